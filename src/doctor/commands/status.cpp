// status: what lies in the folder, what each database holds and what a
// run without argument would do to it.  Reads only.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>

#include "doctor/actions/backup.h"
#include "doctor/commands/commands.h"
#include "doctor/judge/backup_catalog.h"
#include "doctor/judge/judge.h"
#include "doctor/read/backup_identity.h"
#include "doctor/read/files.h"
#include "doctor/read/record.h"
#include "doctor/reference/check.h"
#include "doctor/shapes/text.h"
#include "doctor/shapes/verdict_json.h"
#include "platform/text.h"

namespace doctor {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

json ToJson(const Examined& s) {
  const FileFacts& f = s.facts;
  json j;
  j["name"] = f.name;
  j["path"] = f.path;
  j["present"] = f.present;
  j["verdict"] = VerdictJson(s.verdict);
  if (!s.problem.empty() && !f.present) j["problem"] = s.problem;
  if (!f.present) return j;
  if (f.real != f.path) j["target"] = f.real;
  j["size"] = f.size;
  j["sqlite"] = f.sqlite;
  j["encoding"] = f.encoding.empty() ? json(nullptr) : json(f.encoding);
  j["page_size"] = f.page_size;
  j["journal_mode"] = f.sqlite ? json(f.wal_mode ? "wal" : "rollback") : json(nullptr);
  j["beside"] = {{"marker", f.marker},
                 {"stray_marker", f.stray_marker},
                 {"wal", f.wal ? json(f.wal_size) : json(nullptr)},
                 {"shm", f.shm ? json(f.shm_size) : json(nullptr)},
                 {"journal", f.journal ? json(f.journal_size) : json(nullptr)},
                 {"hot_journal", f.hot_journal},
                 {"stray_log", f.stray_log}};
  j["held"] = f.held;
  j["read_only"] = f.read_only;
  j["free_space"] = s.space_known ? json(s.space) : json(nullptr);
  j["problem"] = s.problem.empty() ? json(nullptr) : json(s.problem);
  if (!s.read) return j;
  j["read_from_private_copy"] = s.private_copy;
  j["version"] = s.version_stored ? json(s.version) : json(nullptr);
  if (f.name == kConfigName) j["product_version"] = s.version_stored ? json(s.product_version) : json(nullptr);
  j["run"] = {{"from", s.run_from},
              {"steps", s.run.steps},
              {"statements", s.run.statements},
              {"stamp", s.run.stamped ? json(DatabaseNamed(f.name).schema_version) : json(nullptr)},
              {"clash", s.run.clash},
              {"text", s.run.text}};
  j["quick_check"] = s.quick_check;
  size_t differences = 0;
  for (const Finding& x : s.check.findings) differences += x.fault || x.kind == FindingKind::kCannotCheck ? 1 : 0;
  j["schema"] = {{"checked", s.check.checked},
                 {"against_version", std::min(s.check.claimed, s.check.target)},
                 {"differences", differences},
                 {"pending_steps", s.check.pending}};
  return j;
}

std::string Size(std::uint64_t n) { return Say(Msg::kStBytes, {std::to_string(n)}); }

void Describe(const Examined& s, std::string* out) {
  const FileFacts& f = s.facts;
  // Labels padded to one column, however wide their characters.
  auto line = [out](const std::string& label, const std::string& text) {
    LabelLine(out, label, text, CurrentLanguage() == Language::kChinese ? 16 : 18);
  };
  *out += f.name + "\n";
  if (f.directory || f.special) {
    line(Say(Msg::kStFile), Say(f.directory ? Msg::kStFolderInPlace : Msg::kStNotRegular));
  } else if (!f.present) {
    line(Say(Msg::kStFile), Say(f.name == kConfigName ? Msg::kStAbsentCreates : Msg::kStAbsentSkips));
  } else {
    line(Say(Msg::kStFile), f.real != f.path ? Say(Msg::kStFileLink, {f.path, Size(f.size), f.real})
                                             : Say(Msg::kStFileLine, {f.path, Size(f.size)}));
    if (!f.sqlite) {
      line(Say(Msg::kStFormat), Say(Msg::kStNotSqlite));
    } else if (f.size == 0) {
      line(Say(Msg::kStFormat), Say(Msg::kStEmpty));
    } else {
      line(Say(Msg::kStFormat), Say(Msg::kStFormatLine, {f.encoding, std::to_string(f.page_size),
                                                         Say(f.wal_mode ? Msg::kStWal : Msg::kStRollback)}));
    }
    std::vector<std::string> beside;
    if (f.marker) beside.push_back(Say(Msg::kStMarker, {f.name + kMarkerSuffix}));
    if (f.stray_marker) beside.push_back(Say(Msg::kStStrayMarker, {f.name + kMarkerSuffix}));
    if (f.wal)
      beside.push_back(Say(f.stray_log ? Msg::kStStrayLog : Msg::kStSized, {f.name + "-wal", Size(f.wal_size)}));
    if (f.shm) beside.push_back(Say(Msg::kStSized, {f.name + "-shm", Size(f.shm_size)}));
    if (f.journal)
      beside.push_back(
          Say(f.hot_journal ? Msg::kStJournalHot : Msg::kStJournalCold, {f.name + "-journal", Size(f.journal_size)}));
    if (beside.empty()) {
      line(Say(Msg::kStBeside), Say(Msg::kStNothing));
    } else {
      for (size_t i = 0; i < beside.size(); i++) line(i == 0 ? Say(Msg::kStBeside) : "", beside[i]);
    }
    line(Say(Msg::kStHeld), Say(f.held ? Msg::kStHeldYes : Msg::kNo));
    if (f.read_only) line(Say(Msg::kStWritable), Say(Msg::kNo));
    if (!s.read) {
      line(Say(Msg::kStNotRead), s.problem);
    } else {
      if (s.private_copy) line(Say(Msg::kStReadFrom), Say(Msg::kStPrivateCopy));
      if (f.name == kConfigName) {
        line(Say(Msg::kStVersion), s.version_stored
                                       ? Say(Msg::kStVersionProduct, {std::to_string(s.version), s.product_version})
                                       : Say(Msg::kStVersionNone, {std::to_string(s.run_from)}));
      } else {
        line(Say(Msg::kStVersion), s.version_stored ? std::to_string(s.version) : Say(Msg::kStVersionNone, {"0"}));
      }
      line(Say(Msg::kStRunWouldDo), s.run.text);
      for (size_t i = 0; i < s.quick_check.size(); i++) line(i == 0 ? Say(Msg::kStQuickCheck) : "", s.quick_check[i]);
    }
  }
  line(Say(Msg::kStVerdict), Say(Msg::kRpCodeLine, {s.verdict.code(), s.verdict.action}));
}

}  // namespace

int Status(const Options& options, std::string* out, std::string* err) {
  if (!CheckFolder(options.folder, err)) return kExitCannotCheck;
  std::vector<Examined> all = {Examine(options.folder, kConfigName), Examine(options.folder, kArbitrageName)};
  const Verdict* verdict = &all[0].verdict;
  for (const auto& s : all) {
    if (RankOf(s.verdict.kind->code) < RankOf(verdict->kind->code)) verdict = &s.verdict;
  }
  int status = kExitOk;
  for (const auto& s : all) {
    if (!s.problem.empty()) *err += ProblemLine(Problem{s.facts.path, s.problem}) + "\n";
    status = std::max(status, s.verdict.kind->exit);
  }
  // What a backup stopped before it was complete left beside the files:
  // named, and removed by the next backup.
  const std::vector<std::string> leftovers = BackupLeftovers(options.folder);
  // Files named as backups that are none, named for a person to look at:
  // what shows without reading them, and those a verdict passed over.
  std::vector<Problem> not_backups;
  for (const FoundBackup& b : ListBackups(options.folder)) {
    if (!b.Identified()) not_backups.push_back({b.path, b.why_not});
  }
  for (const auto& s : all) {
    not_backups.insert(not_backups.end(), s.verdict.passed_over.begin(), s.verdict.passed_over.end());
  }
  // And what a stopped restore left, removed by the next restore.
  const std::vector<std::string> restore_leftovers = RestoreLeftovers(options.folder);
  // What the doctor's writing commands did here, and support's notes.
  const std::vector<json> record = ReadRecord(options.folder);
  if (options.json) {
    json j;
    j["command"] = "status";
    j["folder"] = options.folder;
    j["databases"] = json::array();
    for (const auto& s : all) j["databases"].push_back(ToJson(s));
    j["backup_leftovers"] = leftovers;
    j["not_backups"] = json::array();
    for (const Problem& p : not_backups) j["not_backups"].push_back({{"path", p.file}, {"why", Say(p.reason)}});
    j["restore_leftovers"] = restore_leftovers;
    j["record"] = record;
    j["verdict"] = VerdictJson(*verdict);
    j["exit"] = status;
    *out += j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
  } else {
    for (const auto& s : all) Describe(s, out);
    for (size_t i = 0; i < leftovers.size(); i++) {
      const std::string head = Say(Msg::kStLeftovers);
      *out += (i == 0 ? head : std::string(DisplayWidth(head), ' ')) + leftovers[i] + "\n";
    }
    for (size_t i = 0; i < not_backups.size(); i++) {
      const std::string head = Say(Msg::kStNotBackups);
      *out += (i == 0 ? head : std::string(DisplayWidth(head), ' ')) +
              Say(Msg::kRpCodeLine, {not_backups[i].file, Say(not_backups[i].reason)}) + "\n";
    }
    for (size_t i = 0; i < restore_leftovers.size(); i++) {
      const std::string head = Say(Msg::kStRestoreLeftovers);
      *out += (i == 0 ? head : std::string(DisplayWidth(head), ' ')) + restore_leftovers[i] + "\n";
    }
    // The last entries, one line each; all of them in --json.
    const size_t shown = std::min<size_t>(record.size(), kRecordShown);
    for (size_t i = record.size() - shown; i < record.size(); i++) {
      const json& e = record[i];
      const std::string head = Say(Msg::kStRecord);
      const std::string when = e.value("when", std::string());
      const std::string text =
          e.contains("note")
              ? Say(Msg::kStRecordNote, {when, e["note"].is_string() ? e["note"].get<std::string>() : ""})
              : Say(Msg::kStRecordCommand,
                    {when, e.value("command", std::string()), e.contains("exit") ? e["exit"].dump() : "?"});
      *out += (i == record.size() - shown ? head : std::string(DisplayWidth(head), ' ')) + text + "\n";
    }
    *out += Say(Msg::kStVerdictLine, {verdict->code(), verdict->text}) + "\n" +
            Say(Msg::kStActionLine, {verdict->action}) + "\n";
    if (verdict->restores) *out += BackupLine(verdict->backup, verdict->database) + "\n";
  }
  return status;
}

}  // namespace doctor
