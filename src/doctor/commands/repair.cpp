// repair: what verify finds missing, added in one transaction per database
// with the statements the ladders themselves send; the extra copies of
// default rows a repeated step left, taken away; a stuck arbitrage file
// stamped.  A backup of the folder is taken first.
#include "doctor/commands/repair.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "arbitrage/arbitrage.h"
#include "doctor/actions/backup.h"
#include "doctor/commands/commands.h"
#include "doctor/judge/backup_catalog.h"
#include "doctor/judge/judge.h"
#include "doctor/read/files.h"
#include "doctor/reference/check.h"
#include "doctor/reference/mend.h"
#include "doctor/reference/plan.h"
#include "doctor/shapes/text.h"
#include "doctor/shapes/verdict_json.h"
#include "doctor/read/progress.h"
#include "doctor/words/messages.h"
#include "platform/platform.h"
#include "platform/text.h"

namespace doctor {

using nlohmann::json;

namespace {

// One database of the folder, through the run.
struct Subject {
  std::string name, path;
  FileFacts facts;
  bool present = false;
  bool stuck = false;
  bool to_do = false;  // something to repair
  Judged before, after;
  bool judged_after = false;
  bool verifies = false;
  bool unchecked = false;  // could not be read again after the repair
  std::string backup;
  Mended mended;
  std::vector<Finding> pages;  // quick_check's complaints, as findings
};

// Why repair does not touch the database of `facts` at all; "" when it may.
std::string Refusal(const FileFacts& facts, sqlite3* db) {
  if (facts.stray_log) return Say(Msg::kRpStrayLog, {facts.name + platform::kWalSuffix});
  if (facts.read_only) return Say(Msg::kRpReadOnly);
  if (facts.marker) {
    return Say(Msg::kRpMarker);
  }
  int version = 0;
  const runner::Database& owner = DatabaseNamed(facts.name);
  if (ReadStoredVersion(db, owner.version_query, &version) && version > owner.schema_version) {
    return Say(Msg::kRpNewer, {std::to_string(version), std::to_string(owner.schema_version)});
  }
  return "";
}

// COMMIT, tried again through every busy answer by the one rule of waiting
// for a lock, within `wait`: a busy COMMIT leaves the transaction open, its
// pending lock keeping new readers out while those there finish.
int CommitWaiting(sqlite3* db, platform::LockWait* wait) {
  for (;;) {
    wait->Try();
    const int rc = sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK || !platform::IsBusy(rc) || !wait->Pause()) return rc;
  }
}

// Mends the file of `s` in one transaction: committed when every statement
// went through, rolled back otherwise.  False with the reason in
// `s->mended.failure`.
bool MendFile(Subject* s) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(s->facts.real.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
  platform::LockWait wait;
  if (rc == SQLITE_OK) rc = platform::ExecWaiting(db, "BEGIN IMMEDIATE;", &wait);
  if (rc != SQLITE_OK) {
    int code = db != nullptr ? sqlite3_extended_errcode(db) : rc;
    s->mended.failure = platform::IsBusy(code) ? Say(Msg::kWaited, {Say(HeldReason()), "2"})
                                               : Say(Msg::kRpCannotOpen, {sqlite3_errstr(code)});
    sqlite3_close_v2(db);
    return false;
  }
  bool ok = Mend(db, s->name, s->stuck, &s->mended);
  if (ok && CommitWaiting(db, &wait) != SQLITE_OK) {
    s->mended.failure = Say(Msg::kRpCannotCommit, {sqlite3_errmsg(db)});
    ok = false;
  }
  if (!ok) {
    sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
    s->mended.statements.clear();
    s->mended.left.clear();
  }
  sqlite3_close_v2(db);
  return ok;
}

// The database `name` judged once no other program holds it, by the one
// rule of waiting for a lock (as upgrade judges).
Judged JudgeWaiting(const std::string& folder, const std::string& name) {
  platform::LockWait wait;
  for (;;) {
    wait.Try();
    Judged j = JudgeDatabase(folder, name);
    if (!j.Is(VerdictCode::kHeld) || !wait.Pause()) return j;
  }
}

// What a dry run would do to `s`: the same, on a scratch copy.
bool MendCopy(Subject* s, sqlite3* db) {
  std::string dir = MakeTempDir();
  if (dir.empty()) {
    s->mended.failure = Say(Msg::kRpNoScratchFolder);
    return false;
  }
  sqlite3* copy = ScratchCopy(db, dir, s->name);
  bool ok = copy != nullptr;
  if (!ok) s->mended.failure = Say(Msg::kRpNoScratch);
  if (ok) {
    sqlite3_exec(copy, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr);
    ok = Mend(copy, s->name, s->stuck, &s->mended);
    sqlite3_exec(copy, "ROLLBACK;", nullptr, nullptr, nullptr);
  }
  sqlite3_close_v2(copy);
  RemoveTree(dir);
  return ok;
}

json FindingJson(const Finding& f) {
  json j = {{"kind", NameOf(f.kind)}, {"object", platform::GbkToUtf8(f.object)}};
  if (!f.detail.empty()) j["detail"] = Say(f.detail);
  if (f.has_origin) j["step"] = f.origin.step;
  return j;
}

std::string Script(const std::vector<Subject>& all, bool utf8) {
  auto text = [utf8](const std::string& gbk) { return utf8 ? platform::GbkToUtf8(gbk) : gbk; };
  // The script's own words: in the bytes of the rest of it.
  auto words = [utf8](const std::string& text) { return utf8 ? text : platform::Utf8ToGbk(text); };
  std::string out = words(Say(Msg::kRpScriptHead) + Say(utf8 ? Msg::kRpScriptUtf8 : Msg::kRpScriptGbk)) + "\n";
  for (const Subject& s : all) {
    if (!s.present) {
      out += "-- " + words(Say(Msg::kRpNotPresent, {s.path})) + "\n";
      continue;
    }
    out += "-- " + s.path + ": " + s.before.code() + "\n";
    if (!s.to_do && s.mended.left.empty()) {
      out += "-- " + words(Say(Msg::kRpNothing)) + "\n";
      continue;
    }
    if (!s.mended.statements.empty()) out += "BEGIN;\n";
    std::string why;
    for (const Sent& step : s.mended.statements) {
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

// What repair came to, for a program (the same in every language), and in
// words.
const char* ResultCode(bool any, bool clean, int status, bool dry_run, bool unchecked) {
  if (!any && clean) return "nothing";
  if (status == kExitIncomplete) return unchecked ? "not-checked-again" : "failed";
  if (clean) return dry_run ? "repaired-copy" : "repaired";
  return "not-repairable";
}

// `restore`: the action of a database left to be restored ("" for the
// backup's action of the table).
std::string ResultText(const std::string& code, const std::string& restore) {
  if (code == "nothing") return Say(Msg::kRpNothing);
  if (code == "failed") return Say(Msg::kRpFailed);
  if (code == "not-checked-again") return Say(Msg::kRpNotCheckedAgain);
  if (code == "repaired-copy") return Say(Msg::kRpRepairedCopy);
  if (code == "repaired") return Say(Msg::kRpRepaired);
  return Say(Msg::kRpNotRepairableAct,
             {restore.empty() ? Say(ActionText(KindOf(VerdictId::kDamaged).action)) : restore});
}

}  // namespace

namespace {

// Everything that stops the repair, found before anything is written, of
// one database: false, with the problem's line in `*err`, when it stops.
bool LookBefore(const RepairRequest& request, Subject* s, std::string* err) {
  // Judged before repair's own view holds a read lock on it, which the
  // judge would take (on Windows) for another program's.
  s->before = JudgeWaiting(request.folder, s->name);
  // Read in place while other programs read it; waited for while one
  // writes or locks it.
  Problem problem;
  platform::LockWait wait;
  auto view = s->present ? ReadView::OpenWaiting(request.folder, s->name, &wait, &s->facts, &problem)
                         : ReadView::Open(s->facts, &problem);
  std::string why = view ? Refusal(s->facts, view->db()) : Say(problem.reason);
  if (!s->present) why = Say(Msg::kRpNoSuchFile);
  if (!why.empty()) {
    *err += ProblemLine(Problem{s->path, why}) + "\n";
    return false;
  }
  int rc = SQLITE_OK;
  const std::vector<std::string> check = QuickCheck(view->db(), PageScope(), &rc);
  if (rc != SQLITE_OK || check.size() != 1 || check[0] != "ok") {
    // Damage below the schema: nothing to add can mend it.
    s->pages.push_back({FindingKind::kQuickCheck, Say(Msg::kRpItsPages), Say(Msg::kRpPagesProblems), nullptr});
    return true;
  }
  s->stuck = Stuck(view->db(), s->name);
  const Reference* ref = nullptr;
  SchemaCheck found = CheckDatabase(view->db(), s->name, true, s->stuck ? arbitrage::kSchemaVersion : -1, &ref);
  if (!found.checked || !ref) {
    *err += ProblemLine(Problem{s->path, found.problem}) + "\n";
    return false;
  }
  // Only what adding can mend is worth a backup and a transaction.
  std::set<std::string> foreign = ForeignTables(found, *ref);
  s->to_do = s->stuck;
  for (const Finding& f : found.findings) {
    if (PhaseOf(f, *ref, foreign) != 0) s->to_do = true;
  }
  // Tried on a copy first: where mending would send nothing (copies of
  // other content, an arpos of another shape), nothing is written, not
  // even a backup.
  if (!request.dry_run && s->to_do) {
    Subject probe = *s;
    if (MendCopy(&probe, view->db()) && probe.mended.statements.empty()) s->to_do = false;
  }
  if (!s->to_do) {
    for (const Finding& f : found.findings) {
      if (f.fault || f.kind == FindingKind::kCannotCheck) s->mended.left.push_back(f);
    }
  }
  if (request.dry_run && s->to_do && !MendCopy(s, view->db())) {
    *err += ProblemLine(Problem{s->path, s->mended.failure}) + "\n";
    return false;
  }
  return true;
}

// A backup of the folder first, by backup itself, the oldest of upgrade's
// and repair's own backups pruned, then each database mended.  False, with
// the problem's line in `*err`, when the backup could not be made.
bool BackUpAndMend(const RepairRequest& request, std::vector<Subject>* all, std::vector<std::string>* pruned,
                   int* status, std::string* err) {
  // A backup of the folder first, by backup itself.
  BackupHow how;
  how.taken_by = kTakenByRepair;
  how.reuse = true;
  BackupResult made = MakeBackup(request.folder, request.folder, false, nullptr, how);
  if (made.problem == BackupProblem::kExists) {
    // Its names are taken, by a backup of the same second: the next
    // second's are not.
    platform::SleepMilliseconds(1000);
    made = MakeBackup(request.folder, request.folder, false, nullptr, how);
  }
  if (!made.ok()) {
    *err += ProblemLine(made.detail) + "\n";
    return false;
  }
  std::set<std::string> keep;
  for (const BackupMade& m : made.made) {
    keep.insert(m.copy);
    for (Subject& s : *all) {
      if (m.name == s.name) s.backup = m.copy;
    }
  }
  // The oldest of upgrade's and repair's own backups go, never one the
  // verdict before the repair named.
  for (const Subject& s : *all) {
    if (s.before.restores && !s.before.backup.empty()) keep.insert(s.before.backup);
  }
  *pruned = PruneBackups(request.folder, keep);
  for (Subject& s : *all) {
    if (!s.to_do) continue;
    if (!MendFile(&s)) {
      *err += ProblemLine(Problem{s.path, Say(Msg::kRpNothingChanged, {Say(s.mended.failure)})}) + "\n";
      *status = kExitIncomplete;
    }
  }
  return true;
}

// Each database checked again, as verify --rows checks.  True when all
// verify.
bool CheckedAfter(const RepairRequest& request, std::vector<Subject>* all) {
  bool clean = true;
  for (Subject& s : *all) {
    if (!s.present) continue;
    if (request.dry_run) {
      s.verifies = s.pages.empty() && s.mended.left.empty() && s.mended.failure.empty();
    } else {
      s.after = JudgeWaiting(request.folder, s.name);
      s.judged_after = true;
      Problem problem;
      platform::LockWait wait;
      FileFacts facts;
      auto view = ReadView::OpenWaiting(request.folder, s.name, &wait, &facts, &problem);
      SchemaCheck check;
      if (view) check = CheckDatabase(view->db(), s.name, true);
      s.unchecked = !check.checked;
      // Verifies, and the judge has nothing left for repair either.
      s.verifies = s.pages.empty() && check.checked && check.Faults() == 0 && check.Unchecked() == 0 &&
                   !s.after.Is(VerdictCode::kDamaged) && !s.after.Is(VerdictCode::kStuck);
      if (!s.mended.failure.empty()) s.verifies = false;
      s.mended.left.clear();
      for (const Finding& f : check.findings) {
        if (f.fault || f.kind == FindingKind::kCannotCheck) s.mended.left.push_back(f);
      }
    }
    clean = clean && s.verifies;
  }
  return clean;
}

json RepairJson(const RepairRequest& request, const std::vector<Subject>& all, const std::vector<std::string>& pruned,
                const std::string& result, const char* result_code, int status) {
  json j;
  j["command"] = "repair";
  j["folder"] = request.folder;
  j["dry_run"] = request.dry_run;
  j["databases"] = json::array();
  for (const Subject& s : all) {
    json d = {{"name", s.name}, {"path", s.path}, {"present", s.present}};
    if (s.present) {
      d["before"] = VerdictJson(s.before);
      d["statements"] = json::array();
      for (const Sent& step : s.mended.statements) d["statements"].push_back(platform::GbkToUtf8(step.text));
      d["backup"] = s.backup.empty() ? json(nullptr) : json(s.backup);
      d["not_repairable"] = json::array();
      for (const Finding& f : s.pages) d["not_repairable"].push_back(FindingJson(f));
      for (const Finding& f : s.mended.left) d["not_repairable"].push_back(FindingJson(f));
      d["failure"] = s.mended.failure.empty() ? json(nullptr) : json(Say(s.mended.failure));
      d["after"] = s.judged_after ? VerdictJson(s.after) : json(nullptr);
      d["verifies"] = s.verifies;
    }
    j["databases"].push_back(d);
  }
  j["pruned_backups"] = pruned;
  j["result"] = result;
  j["result_code"] = result_code;  // the same, for a program: in every language
  j["exit"] = status;
  return j;
}

void RepairText(const std::vector<Subject>& all, const std::vector<std::string>& pruned, const std::string& result,
                std::string* out) {
  // Labels padded to one column, however wide their characters.
  auto line = [out](Msg label, const std::string& text) { LabelLine(out, Say(label), text, 16); };
  for (const Subject& s : all) {
    if (!s.present) {
      *out += Say(Msg::kVfAbsent, {s.name}) + "\n";
      continue;
    }
    *out += Say(s.to_do || !s.pages.empty() || !s.mended.left.empty() ? Msg::kRpCodeLine : Msg::kRpCodeNothing,
                {s.name, s.before.code()}) +
            "\n";
    if (!s.backup.empty()) line(Msg::kRpBackup, s.backup);
    for (const Sent& step : s.mended.statements) line(Msg::kRpRan, platform::GbkToUtf8(step.text));
    for (const Finding& f : s.pages) line(Msg::kRpNotRepairableLabel, Say(Msg::kRpCodeLine, {f.object, Say(f.detail)}));
    for (const Finding& f : s.mended.left) line(Msg::kRpNotRepairableLabel, Say(DescribeForRepair(f)));
    if (s.judged_after) line(Msg::kRpNow, Say(Msg::kRpCodeLine, {s.after.code(), Say(s.after.action)}));
    if (s.judged_after && s.after.restores) {
      line(Msg::kRpToRestore, s.after.backup.empty() ? Say(Msg::kStNoBackup, {s.name}) : s.after.backup);
    }
  }
  for (const std::string& p : pruned) {
    *out += Say(Msg::kBkPruned, {p, std::to_string(kBackupsKept), DatabaseOfBackupFile(BaseName(p))}) + "\n";
  }
  *out += Say(Msg::kVfResult, {result}) + "\n";
}

}  // namespace

int Repair(const RepairRequest& request, std::string* out, std::string* err, bool* out_is_bytes) {
  if (!CheckFolder(request.folder, err)) return kExitCannotCheck;
  std::vector<Subject> all(2);
  all[0].name = kConfigName;
  all[1].name = kArbitrageName;

  // Everything that stops the repair is found before anything is written.
  for (Subject& s : all) {
    s.facts = LookAt(request.folder, s.name);
    s.path = s.facts.path;
    s.present = s.facts.present || s.facts.directory || s.facts.special;
  }
  for (Subject& s : all) {
    // An absent database has nothing to repair (a run makes veltodb.dat);
    // a folder with neither is no client's.
    if (!s.present && (s.name == kArbitrageName || all[1].present)) continue;
    if (!LookBefore(request, &s, err)) return kExitCannotCheck;
  }

  bool any = false;
  std::vector<std::string> pruned;  // upgrade's and repair's oldest backups, removed
  for (const Subject& s : all) any = any || s.to_do;
  int status = kExitOk;
  if (!request.dry_run && any && !BackUpAndMend(request, &all, &pruned, &status, err)) return kExitCannotCheck;

  const bool clean = CheckedAfter(request, &all);
  // A file that could not be read again is not known to be unrepairable.
  bool unchecked = false;
  for (const Subject& s : all) unchecked = unchecked || s.unchecked;
  if (status == kExitOk && !clean) status = unchecked ? kExitIncomplete : kExitDifferences;
  const char* result_code = ResultCode(any, clean, status, request.dry_run, unchecked);
  std::string restore;
  for (const Subject& s : all) {
    if (restore.empty() && s.judged_after && s.after.restores) restore = Say(s.after.action);
  }
  const std::string result = ResultText(result_code, restore);

  if (request.json) {
    *out += RepairJson(request, all, pruned, result, result_code, status)
                .dump(2, ' ', false, json::error_handler_t::replace) +
            "\n";
    return status;
  }
  if (request.dry_run) {
    *out += Script(all, request.utf8);
    if (!request.utf8 && out_is_bytes != nullptr) *out_is_bytes = true;
    return status;
  }
  RepairText(all, pruned, result, out);
  return status;
}

}  // namespace doctor
