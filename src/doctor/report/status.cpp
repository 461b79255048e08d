/*
 * Words what was found of each examined database and of the folder around it, as labelled text or
 * as JSON. Each database is reported as far as its examination got: an absent file has little more
 * than its name and verdict, a present one also its file facts, and one whose content was read
 * also its version, the run it would get and the lines of quick_check. Lists that belong to the
 * whole folder come after the databases, and the text closes with the folder's verdict. With no
 * databases in the result, only the outcome is given.
 */
#include "doctor/report/status.h"

#include <algorithm>
#include <string>
#include <vector>

#include "doctor/read/record.h"
#include "doctor/report/text.h"
#include "doctor/report/verdict_json.h"
#include "doctor/report/messages.h"

namespace doctor {

using nlohmann::json;

namespace {

// Each of `told` in words.
std::vector<std::string> Said(const std::vector<Told>& told) {
  std::vector<std::string> said;
  said.reserve(told.size());
  for (const Told& t : told) said.push_back(Say(t));
  return said;
}

// quick_check's lines as shown, why it stopped short last.
std::vector<std::string> QuickCheckLines(const Examined& s) {
  // A copy, because the reason is added to it and the examined result has to stay as it was.
  std::vector<std::string> lines = s.quick_check;
  if (!s.quick_check_failed.empty()) lines.push_back(Say(s.quick_check_failed));
  return lines;
}

json ToJson(const Examined& s) {
  const FileFacts& f = s.facts;
  json j;
  j["name"] = f.name;
  j["path"] = f.path;
  j["present"] = f.present;
  j["verdict"] = VerdictJson(s.verdict);
  // An absent file leaves the function on the next line, so its problem is written here, and only
  // when there is one. A present file gets the key further down, null when nothing went wrong.
  if (!s.problem.empty() && !f.present) j["problem"] = Say(s.problem);
  if (!f.present) return j;
  // The two differ when the path leads to a file elsewhere, as a link does; otherwise the key is
  // left out.
  if (f.real != f.path) j["target"] = f.real;
  j["size"] = f.size;
  j["sqlite"] = f.sqlite;
  j["encoding"] = f.encoding.empty() ? json(nullptr) : json(f.encoding);
  j["page_size"] = f.page_size;
  j["journal_mode"] = f.sqlite ? json(f.wal_mode ? "wal" : "rollback") : json(nullptr);
  // The size of a file that is not there is null and that of an empty one is 0, so a reader can
  // tell an empty log from none.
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
  j["problem"] = s.problem.empty() ? json(nullptr) : json(Say(s.problem));
  // What follows comes from the content of the database. One that could not be read ends here,
  // with "problem" as its last key.
  if (!s.read) return j;
  j["read_from_private_copy"] = s.private_copy;
  j["version"] = s.version_stored ? json(s.version) : json(nullptr);
  if (f.name == kConfigName) j["product_version"] = s.version_stored ? json(s.product_version) : json(nullptr);
  // "stamp" is the schema version known for this database, given only when the run would stamp it,
  // and null otherwise.
  j["run"] = {{"from", s.run_from},
              {"steps", s.run.steps},
              {"statements", s.run.statements},
              {"stamp", s.run.stamped ? json(DatabaseNamed(f.name).schema_version) : json(nullptr)},
              {"clash", Said(s.run.clash)},
              {"text", Say(s.run.text)}};
  j["quick_check"] = QuickCheckLines(s);
  size_t differences = 0;
  // Counts faults and checks that could not be made; other findings are passed over. One fault,
  // one kCannotCheck and one finding that is neither give 2, and a finding that is both adds only
  // 1.
  for (const Finding& x : s.check.findings) differences += x.fault || x.kind == FindingKind::kCannotCheck ? 1 : 0;
  // The lower of the two versions: a database that claims 3 with a target of 5 is reported against
  // 3, and one that claims 7 against 5.
  j["schema"] = {{"checked", s.check.checked},
                 {"against_version", std::min(s.check.claimed, s.check.target)},
                 {"differences", differences},
                 {"pending_steps", s.check.pending}};
  return j;
}

std::string Size(std::uint64_t n) { return Say(Msg::kStBytes, {std::to_string(n)}); }

// Labels padded to one column, however wide their characters.
void Line(std::string* out, const std::string& label, const std::string& text) {
  LabelLine(out, label, text, CurrentLanguage() == Language::kChinese ? 16 : 18);
}

// What lies beside a database file: its marker, logs and journal.
void Beside(const FileFacts& f, std::string* out) {
  std::vector<std::string> beside;
  if (f.marker) beside.push_back(Say(Msg::kStMarker, {f.name + kMarkerSuffix}));
  if (f.stray_marker) beside.push_back(Say(Msg::kStStrayMarker, {f.name + kMarkerSuffix}));
  // A stray log changes only the wording of this line, as a hot journal does below, so the text
  // shows either only when the file itself is there.
  if (f.wal) beside.push_back(Say(f.stray_log ? Msg::kStStrayLog : Msg::kStSized, {f.name + "-wal", Size(f.wal_size)}));
  if (f.shm) beside.push_back(Say(Msg::kStSized, {f.name + "-shm", Size(f.shm_size)}));
  if (f.journal)
    beside.push_back(
        Say(f.hot_journal ? Msg::kStJournalHot : Msg::kStJournalCold, {f.name + "-journal", Size(f.journal_size)}));
  if (beside.empty()) {
    Line(out, Say(Msg::kStBeside), Say(Msg::kStNothing));
  } else {
    // Only the first line carries the label; the others pass an empty one, which is padded to the
    // same column.
    for (size_t i = 0; i < beside.size(); i++) Line(out, i == 0 ? Say(Msg::kStBeside) : "", beside[i]);
  }
}

// What was read of a database's content: its version, what a run would do,
// quick_check's lines.
void Content(const Examined& s, std::string* out) {
  const FileFacts& f = s.facts;
  if (s.private_copy) Line(out, Say(Msg::kStReadFrom), Say(Msg::kStPrivateCopy));
  // Only the configuration has a product version to show. With no version stored, its message
  // takes the version the run would start from, where the other database's message takes 0.
  if (f.name == kConfigName) {
    Line(out, Say(Msg::kStVersion),
         s.version_stored ? Say(Msg::kStVersionProduct, {std::to_string(s.version), s.product_version})
                          : Say(Msg::kStVersionNone, {std::to_string(s.run_from)}));
  } else {
    Line(out, Say(Msg::kStVersion), s.version_stored ? std::to_string(s.version) : Say(Msg::kStVersionNone, {"0"}));
  }
  Line(out, Say(Msg::kStRunWouldDo), Say(s.run.text));
  const std::vector<std::string> checked = QuickCheckLines(s);
  // When quick_check left no lines, the label is not written either.
  for (size_t i = 0; i < checked.size(); i++) Line(out, i == 0 ? Say(Msg::kStQuickCheck) : "", checked[i]);
}

void Describe(const Examined& s, std::string* out) {
  const FileFacts& f = s.facts;
  *out += f.name + "\n";
  // Tested before `present`, so that a folder or special file standing in the database's place is
  // told as such however `present` is set.
  if (f.directory || f.special) {
    Line(out, Say(Msg::kStFile), Say(f.directory ? Msg::kStFolderInPlace : Msg::kStNotRegular));
  } else if (!f.present) {
    Line(out, Say(Msg::kStFile), Say(f.name == kConfigName ? Msg::kStAbsentCreates : Msg::kStAbsentSkips));
  } else {
    Line(out, Say(Msg::kStFile),
         f.real != f.path ? Say(Msg::kStFileLink, {f.path, Size(f.size), f.real})
                          : Say(Msg::kStFileLine, {f.path, Size(f.size)}));
    // An empty file gets words of its own when `sqlite` is set for it: with 0 bytes there is no
    // header to take an encoding or page size from.
    if (!f.sqlite) {
      Line(out, Say(Msg::kStFormat), Say(Msg::kStNotSqlite));
    } else if (f.size == 0) {
      Line(out, Say(Msg::kStFormat), Say(Msg::kStEmpty));
    } else {
      Line(out, Say(Msg::kStFormat),
           Say(Msg::kStFormatLine,
               {f.encoding, std::to_string(f.page_size), Say(f.wal_mode ? Msg::kStWal : Msg::kStRollback)}));
    }
    Beside(f, out);
    Line(out, Say(Msg::kStHeld), Say(f.held ? Msg::kStHeldYes : Msg::kNo));
    // Shown only to say no, whereas the line on whether the file is held is there for each present
    // file.
    if (f.read_only) Line(out, Say(Msg::kStWritable), Say(Msg::kNo));
    if (s.read) {
      Content(s, out);
    } else {
      Line(out, Say(Msg::kStNotRead), Say(s.problem));
    }
  }
  // Outside the branches, so a file that is absent, or is a folder, also ends with its verdict and
  // action.
  Line(out, Say(Msg::kStVerdict), Say(Tell(Msg::kRpCodeLine, {s.verdict.code(), s.verdict.action})));
}

// `lines` under `head`, the first beside it, the others below it indented
// to its width.
void Listed(const std::string& head, const std::vector<std::string>& lines, std::string* out) {
  // An empty list writes nothing, not even its head. The indent is the width on screen and not the
  // length in bytes: four Chinese characters are 12 bytes in UTF-8 but take 8 columns.
  for (size_t i = 0; i < lines.size(); i++) {
    *out += (i == 0 ? head : std::string(DisplayWidth(head), ' ')) + lines[i] + "\n";
  }
}

// The record's last entries, one line each; all of them are in the JSON.
std::vector<std::string> RecordLines(const std::vector<json>& record) {
  std::vector<std::string> lines;
  // Capped at the size of the record, because the subtraction below is unsigned and would wrap
  // round on a short one. If the limit were 10, a record of 30 entries would start at index 20,
  // and one of 3 at index 0.
  const size_t shown = std::min<size_t>(record.size(), kRecordShown);
  for (size_t i = record.size() - shown; i < record.size(); i++) {
    const json& e = record[i];
    const std::string when = e.value("when", std::string());
    // An entry with a "note" is worded as a note whatever else it holds. A note that is not a
    // string reads as empty, since get<std::string>() would throw on it. The exit is dumped as
    // JSON, so the number 2 reads "2", and a missing one reads "?".
    lines.push_back(e.contains("note")
                        ? Say(Msg::kStRecordNote, {when, e["note"].is_string() ? e["note"].get<std::string>() : ""})
                        : Say(Msg::kStRecordCommand,
                              {when, e.value("command", std::string()), e.contains("exit") ? e["exit"].dump() : "?"}));
  }
  return lines;
}

}  // namespace

Printed StatusText(const StatusResult& result) {
  Printed p;
  p.err = ProblemLines(result.outcome);
  // The folder's verdict is asked for only past this point, when there is at least one database to
  // judge.
  if (result.databases.empty()) return p;
  std::string* out = &p.out;
  for (const Examined& s : result.databases) Describe(s, out);
  Listed(Say(Msg::kStLeftovers), result.backup_leftovers, out);
  std::vector<std::string> not_backups;
  for (const Problem& b : result.not_backups) not_backups.push_back(Say(Tell(Msg::kRpCodeLine, {b.file, b.reason})));
  Listed(Say(Msg::kStNotBackups), not_backups, out);
  Listed(Say(Msg::kStRestoreLeftovers), result.restore_leftovers, out);
  Listed(Say(Msg::kStRecord), RecordLines(result.record), out);
  const Verdict& verdict = result.FolderVerdict();
  *out += Say(Tell(Msg::kStVerdictLine, {verdict.code(), verdict.text})) + "\n" +
          Say(Tell(Msg::kStActionLine, {verdict.action})) + "\n";
  // The line on the backup is added only when the folder's verdict asks for a restore.
  if (verdict.restores) *out += Say(BackupLine(verdict.backup, verdict.database)) + "\n";
  return p;
}

Printed StatusJson(const StatusResult& result) {
  // Brings the folder's verdict and exit along, so the code below adds only the databases and the
  // lists.
  json j = OutcomeJson(result.outcome);
  if (!result.databases.empty()) {
    // What kept a database from being read is in its own entry.
    j.erase("error");
    j["databases"] = json::array();
    for (const Examined& s : result.databases) j["databases"].push_back(ToJson(s));
    j["backup_leftovers"] = result.backup_leftovers;
    j["not_backups"] = json::array();
    for (const Problem& b : result.not_backups) j["not_backups"].push_back({{"path", b.file}, {"why", Say(b.reason)}});
    j["restore_leftovers"] = result.restore_leftovers;
    j["record"] = result.record;
  }
  return JsonPrinted(j, ProblemLines(result.outcome));
}

}  // namespace doctor
