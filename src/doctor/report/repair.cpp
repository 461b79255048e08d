/*
 * Words the result of a repair as text, as an SQL script or as one JSON object. Each form goes
 * through the databases in turn and gives the verdict before the repair, the statements and the
 * findings left over; text and JSON add the backup, the verdict after it and a closing result from
 * ResultText. Statements and the names in findings are held in GBK and messages in UTF-8, which
 * decides the direction of each conversion. A stopped repair has no report, so the public
 * functions test `stopped` before they build one.
 */
#include "doctor/report/repair.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "doctor/judge/backup_catalog.h"
#include "doctor/judge/judge.h"
#include "doctor/read/files.h"
#include "doctor/reference/check.h"
#include "doctor/reference/mend.h"
#include "doctor/reference/plan.h"
#include "doctor/report/text.h"
#include "doctor/report/verdict_json.h"
#include "doctor/report/messages.h"
#include "platform/text.h"

namespace doctor {

using nlohmann::json;

namespace {

// What quick_check found of a database's pages, as a finding.
Finding PagesFinding() {
  return Finding(FindingKind::kQuickCheck, Say(Msg::kRpItsPages), Tell(Msg::kRpPagesProblems), nullptr);
}

// Converts the object from GBK, so it takes only findings that name something in the database; the
// one from PagesFinding must not come here. "detail" and "step" are left out, not null, when the
// finding has none.
json FindingJson(const Finding& f) {
  json j = {{"kind", NameOf(f.kind)}, {"object", platform::GbkToUtf8(f.object)}};
  if (!f.detail.empty()) j["detail"] = Say(f.detail);
  if (f.has_origin) j["step"] = f.origin.step;
  return j;
}

std::string Script(const std::vector<RepairSubject>& all, bool utf8) {
  // The opposite direction to `words`: this one takes the database's own GBK text, the other takes
  // messages. Using one for the other garbles whatever is not ASCII.
  auto text = [utf8](const std::string& gbk) { return utf8 ? platform::GbkToUtf8(gbk) : gbk; };
  // The script's own words: in the bytes of the rest of it.
  auto words = [utf8](const std::string& text) { return utf8 ? text : platform::Utf8ToGbk(text); };
  std::string out = words(Say(Msg::kRpScriptHead) + Say(utf8 ? Msg::kRpScriptUtf8 : Msg::kRpScriptGbk)) + "\n";
  for (const RepairSubject& s : all) {
    if (!s.present) {
      out += "-- " + words(Say(Msg::kRpNotPresent, {s.path})) + "\n";
      continue;
    }
    out += "-- " + s.path + ": " + s.before.code() + "\n";
    if (!s.to_do && s.mended.left.empty()) {
      out += "-- " + words(Say(Msg::kRpNothing)) + "\n";
      continue;
    }
    // No empty transaction is written: a database with findings left over but no statements gets
    // only comment lines.
    if (!s.mended.statements.empty()) out += "BEGIN;\n";
    std::string why;
    for (const Sent& step : s.mended.statements) {
      // Compared with the previous reason only, so a run of statements shares one line: reasons A,
      // A, B, A give the lines A, B, A. An empty reason on the first statement equals the initial
      // `why` and gets no line.
      if (Say(step.why) != why) out += "-- " + words(Say(step.why)) + "\n";
      why = Say(step.why);
      out += ScriptLine(text(step.text));
    }
    if (!s.mended.statements.empty()) out += "COMMIT;\n";
    for (const Finding& f : s.mended.left)
      out += "-- " + words(Say(Msg::kRpNotRepairable, {Say(DescribeForRepair(f))})) + "\n";
  }
  return out;
}

// What repair came to, in words: with the action of the first database
// left to be restored (the backup's action of the table when none is).
std::string ResultText(const RepairResult& r) {
  switch (r.end) {
    case RepairEnd::kNothing:
      return Say(Msg::kRpNothing);
    case RepairEnd::kFailed:
      return Say(Msg::kRpFailed);
    case RepairEnd::kNotCheckedAgain:
      return Say(Msg::kRpNotCheckedAgain);
    case RepairEnd::kRepairedCopy:
      return Say(Msg::kRpRepairedCopy);
    case RepairEnd::kRepaired:
      return Say(Msg::kRpRepaired);
    case RepairEnd::kNotRepairable:
      break;
  }
  std::string restore;
  for (const RepairSubject& s : r.databases) {
    // A database that was not judged again is passed over, since its `after` tells nothing. If the
    // first was not judged again and the second asks for a restore, the second one's action is
    // used.
    if (restore.empty() && s.judged_after && s.after.restores) restore = Say(s.after.action);
  }
  return Say(Msg::kRpNotRepairableAct,
             {restore.empty() ? Say(ActionText(KindOf(VerdictId::kDamaged).action)) : restore});
}

json SubjectJson(const RepairSubject& s) {
  json d = {{"name", s.name}, {"path", s.path}, {"present", s.present}};
  // The keys below exist only for a database that is present, so a reader of the JSON has to look
  // at "present" first.
  if (!s.present) return d;
  d["before"] = VerdictJson(s.before);
  // Set before the loop so that a repair with no statements gives an empty array and not a missing
  // key; "not_repairable" is set up the same way.
  d["statements"] = json::array();
  for (const Sent& step : s.mended.statements) d["statements"].push_back(platform::GbkToUtf8(step.text));
  d["backup"] = s.backup.empty() ? json(nullptr) : json(s.backup);
  d["not_repairable"] = json::array();
  if (s.pages_damaged) {
    // Its object is worded already, in UTF-8: no name of the file's to convert.
    const Finding f = PagesFinding();
    d["not_repairable"].push_back({{"kind", NameOf(f.kind)}, {"object", f.object}, {"detail", Say(f.detail)}});
  }
  for (const Finding& f : s.mended.left) d["not_repairable"].push_back(FindingJson(f));
  d["failure"] = s.mended.failure.empty() ? json(nullptr) : json(Say(s.mended.failure));
  d["after"] = s.judged_after ? VerdictJson(s.after) : json(nullptr);
  d["verifies"] = s.verifies;
  return d;
}

json ReportJson(const RepairResult& r) {
  json j;
  j["command"] = r.outcome.command;
  j["folder"] = r.outcome.folder;
  j["dry_run"] = r.dry_run;
  j["databases"] = json::array();
  for (const RepairSubject& s : r.databases) j["databases"].push_back(SubjectJson(s));
  j["pruned_backups"] = r.pruned;
  j["result"] = ResultText(r);
  j["result_code"] = NameOf(r.end);  // the same, for a program: in every language
  // A folder that was not judged has no "verdict" key, while "exit" is there either way.
  if (r.outcome.judged) j["verdict"] = VerdictJson(r.outcome.verdict);
  j["exit"] = r.outcome.exit;
  return j;
}

// One database's lines.
void SubjectText(const RepairSubject& s, std::string* out) {
  // Labels padded to one column, however wide their characters.
  auto line = [out](Msg label, const std::string& text) { LabelLine(out, Say(label), text, 16); };
  if (!s.present) {
    *out += Say(Msg::kVfAbsent, {s.name}) + "\n";
    return;
  }
  *out += Say(s.to_do || s.pages_damaged || !s.mended.left.empty() ? Msg::kRpCodeLine : Msg::kRpCodeNothing,
              {s.name, s.before.code()}) +
          "\n";
  if (!s.backup.empty()) line(Msg::kRpBackup, s.backup);
  // The text report is in UTF-8 whatever encoding a script would have, so the conversion here has
  // no condition.
  for (const Sent& step : s.mended.statements) line(Msg::kRpRan, platform::GbkToUtf8(step.text));
  if (s.pages_damaged) {
    const Finding f = PagesFinding();
    line(Msg::kRpNotRepairableLabel, Say(Msg::kRpCodeLine, {f.object, Say(f.detail)}));
  }
  for (const Finding& f : s.mended.left) line(Msg::kRpNotRepairableLabel, Say(DescribeForRepair(f)));
  if (s.judged_after) line(Msg::kRpNow, Say(Msg::kRpCodeLine, {s.after.code(), Say(s.after.action)}));
  if (s.judged_after && s.after.restores) {
    // Without a backup a message naming the database takes the path's place, so a verdict that
    // asks for a restore has this line either way.
    line(Msg::kRpToRestore, s.after.backup.empty() ? Say(Msg::kStNoBackup, {s.name}) : s.after.backup);
  }
}

std::string ReportText(const RepairResult& r) {
  std::string out;
  for (const RepairSubject& s : r.databases) SubjectText(s, &out);
  for (const std::string& p : r.pruned) {
    // The name of the database is worked out from the backup's file name, so the folder part is
    // cut off first.
    out += Say(Msg::kBkPruned, {p, std::to_string(kBackupsKept), DatabaseOfBackupFile(BaseName(p))}) + "\n";
  }
  out += Say(Msg::kVfResult, {ResultText(r)}) + "\n";
  return out;
}

}  // namespace

Printed RepairText(const RepairResult& result) {
  return {result.stopped ? std::string() : ReportText(result), ProblemLines(result.outcome)};
}

Printed RepairScript(const RepairResult& result, bool utf8) {
  if (result.stopped) return {std::string(), ProblemLines(result.outcome)};
  // The last value sets `bytes`: a GBK script has to reach standard output unconverted, while one
  // in UTF-8 is treated like other text.
  return {Script(result.databases, utf8), ProblemLines(result.outcome), !utf8};
}

Printed RepairJson(const RepairResult& result) {
  // ReportJson does not start from OutcomeJson and has no "error" key, so the problems of a repair
  // that was not stopped appear only in the lines for standard error.
  return JsonPrinted(result.stopped ? OutcomeJson(result.outcome) : ReportJson(result), ProblemLines(result.outcome));
}

}  // namespace doctor
