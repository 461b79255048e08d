/*
 * Turns a finished UpgradeResult into printed output and decides nothing itself: states, verdict
 * and exit status are read from the result. For text, ReportText runs DatabaseText over the
 * databases and then adds the pruned backups, the run and the verdict. For JSON, ReportJson
 * gathers the same facts through DatabaseJson, RunJson and SideJson. Sentences for people go
 * through Say, while NameOf gives the codes. The problem lines travel beside either report.
 */
#include "doctor/report/upgrade.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "doctor/judge/backup_catalog.h"
#include "doctor/judge/judge.h"
#include "doctor/read/files.h"
#include "doctor/report/text.h"
#include "doctor/report/verdict_json.h"
#include "doctor/report/messages.h"

namespace doctor {

using nlohmann::json;

namespace {

json DamageJson(const std::vector<Damage>& damage) {
  json list = json::array();
  for (const Damage& d : damage) {
    json e = {{"kind", NameOf(d.kind)}, {"object", d.object}};
    if (!d.detail.empty()) e["detail"] = Say(d.detail);
    list.push_back(e);
  }
  return list;
}

json SideJson(const Side& s) {
  // The verdict pointer is followed even for an absent file, so a Side must have its verdict set
  // before it is printed.
  json j = {{"present", s.present}, {"verdict", NameOf(s.verdict->code)}};
  // A side that was not read has no version or damage key at all. A null version means something
  // else: the database was read and stores none.
  if (s.read) {
    j["version"] = s.stored ? json(s.version) : json(nullptr);
    j["damage"] = DamageJson(s.damage);
  }
  return j;
}

std::string SideText(const Side& s) {
  if (!s.present) return Say(Msg::kUpAbsent);
  if (!s.read) return Say(Msg::kUpCannotRead, {NameOf(s.verdict->code)});
  return Say(Msg::kUpSide, {s.stored ? Say(Msg::kVfVersion, {std::to_string(s.version)}) : Say(Msg::kVfNoVersion),
                            NameOf(s.verdict->code)});
}

json DatabaseJson(const UpgradeDatabase& d) {
  return {{"name", d.name},
          {"path", d.path},
          {"before", SideJson(d.before)},
          {"after", SideJson(d.after)},
          {"state", NameOf(d.state)},
          {"introduced", DamageJson(d.introduced)},
          {"backup", d.backup.empty() ? json(nullptr) : json(d.backup)},
          {"restored", d.restored},
          {"written_since_the_run", d.written_since},
          {"writers_unknown", d.since_unknown},
          {"replaced", d.replaced.empty() ? json(nullptr) : json(d.replaced)}};
}

json RunJson(const UpgradeResult& u) {
  // The key stays in the report as null, so a reader can tell that nothing was run from a run that
  // failed.
  if (!u.run) return nullptr;
  const platform::ChildEnd& end = u.end;
  // A signal of 0 stands for none and becomes null. The exit status is null unless the child
  // exited, so that end.code is not taken for a real status.
  return {{"program", end.program},
          {"arguments", u.args},
          {"started", end.started()},
          {"exit_status", end.exited() ? json(end.code) : json(nullptr)},
          {"signal", end.signal != 0 ? json(end.signal) : json(nullptr)},
          {"ended", Say(EndTold(end))},
          {"time_limit", u.time_limit},
          {"timed_out", end.timed_out()},
          {"output", u.output},
          {"failures", u.failures}};
}

json ReportJson(const UpgradeResult& u) {
  json j;
  j["command"] = u.outcome.command;
  j["folder"] = u.outcome.folder;
  j["before"] = VerdictJson(u.looked.folder);
  // Set to an array first: without it, an empty list of databases would print as null instead of
  // [].
  j["databases"] = json::array();
  for (const UpgradeDatabase& d : u.dbs) j["databases"].push_back(DatabaseJson(d));
  j["run"] = RunJson(u);
  j["backup_reused"] = u.backup_reused;
  j["pruned_backups"] = u.pruned;
  j["restored"] = u.restored_any;
  j["verdict"] = VerdictJson(u.outcome.verdict);
  j["exit"] = u.outcome.exit;
  return j;
}

// Text starts after 20 columns: the two leading spaces and a label padded to 18. A label of 18
// columns or more pushes its own text further right.
void Line(std::string* out, const std::string& label, const std::string& text) { LabelLine(out, label, text, 18); }

// One database's lines: before, and after a run, what it left.
void DatabaseText(const UpgradeResult& u, const UpgradeDatabase& d, std::string* out) {
  *out += d.name + "\n";
  Line(out, Say(Msg::kUpBefore), SideText(d.before));
  // The lines below compare against what a run left, so without a run only the state before is
  // told.
  if (!u.run) return;
  // With no file before or after, there is no damage or backup to tell of.
  if (d.state == RunState::kAbsent) {
    Line(out, Say(Msg::kUpAfter), Say(Msg::kUpAbsent));
    return;
  }
  Line(out, Say(Msg::kUpAfter), Say(Msg::kStSized, {SideText(d.after), Say(StateTold(d.state))}));
  if (d.introduced.empty()) {
    Line(out, Say(Msg::kUpNewDamage), Say(Msg::kUpNone));
  } else {
    for (size_t i = 0; i < d.introduced.size(); i++) {
      const Damage& x = d.introduced[i];
      // Only the first piece of damage carries the label. With three pieces, the second and third
      // get an empty label, padded like the first, so their texts stay in the same column.
      Line(out, i == 0 ? Say(Msg::kUpNewDamage) : std::string(),
           x.detail.empty() ? x.Key() : Say(Msg::kStSized, {x.Key(), Say(x.detail)}));
    }
  }
  // The empty backup is tested first because backup_reused belongs to the whole upgrade: a
  // database without a backup must not be told as having a reused one.
  Line(out, Say(Msg::kUpBackup),
       d.backup.empty()  ? Say(Msg::kUpNoBackup)
       : u.backup_reused ? Say(Msg::kUpBackupReused, {d.backup})
                         : d.backup);
  if (d.restored) Line(out, Say(Msg::kUpRestored), Say(Msg::kUpRestoredKept, {d.replaced}));
}

std::string ReportText(const UpgradeResult& u) {
  std::string out;
  for (const UpgradeDatabase& d : u.dbs) DatabaseText(u, d, &out);
  for (const std::string& p : u.pruned) {
    // The pruned list holds only paths, so the database is worked out from the backup's file name.
    out += Say(Msg::kBkPruned, {p, std::to_string(kBackupsKept), DatabaseOfBackupFile(BaseName(p))}) + "\n";
  }
  if (u.run) {
    // Only the first argument is shown here; the JSON report carries the whole list.
    std::string ran = u.args.empty() ? Say(Msg::kUpNoArgument, {u.end.program}) : u.end.program + " " + u.args[0];
    out += Say(Msg::kUpRun, {ran, Say(EndTold(u.end))}) + "\n";
    out += Say(u.failures.empty() ? Msg::kUpFailuresNone : Msg::kUpFailures) + "\n";
    for (const std::string& f : u.failures) out += "  " + f + "\n";
    out += Say(u.restored_any ? Msg::kUpRestoredYes : Msg::kUpRestoredNo) + "\n";
  } else {
    out += Say(Msg::kUpNothingToRun) + "\n";
  }
  const Judged& verdict = u.outcome.verdict;
  out += Say(Msg::kStVerdictLine, {verdict.code(), Say(verdict.text)}) + "\n" +
         Say(Msg::kStActionLine, {Say(verdict.action)}) + "\n";
  // Printed only when the action restores something, to name the backup it would use.
  if (verdict.restores) out += Say(BackupLine(verdict.backup, verdict.name)) + "\n";
  return out;
}

}  // namespace

Printed UpgradeText(const UpgradeResult& result) {
  return {result.stopped ? std::string() : ReportText(result), ProblemLines(result.outcome)};
}

Printed UpgradeJson(const UpgradeResult& result) {
  return JsonPrinted(result.stopped ? OutcomeJson(result.outcome) : ReportJson(result), ProblemLines(result.outcome));
}

}  // namespace doctor
