// repair: what verify finds missing, added in one transaction per database
// with the statements the ladders themselves send; the extra copies of
// default rows a repeated step left, taken away; a stuck arbitrage file
// stamped.  A backup of the folder is taken first.
#include "doctor/commands/repair.h"

#include <set>
#include <string>
#include <vector>

#include "arbitrage/arbitrage.h"
#include "doctor/actions/backup.h"
#include "doctor/commands/commands.h"
#include "doctor/judge/backup_catalog.h"
#include "doctor/judge/judge.h"
#include "doctor/read/files.h"
#include "doctor/reference/check.h"
#include "doctor/reference/mend.h"
#include "platform/platform.h"

namespace doctor {

namespace {

using Subject = RepairSubject;

// Why repair does not touch the database of `facts` at all; nothing when it
// may.
Told Refusal(const FileFacts& facts, sqlite3* db) {
  if (facts.stray_log) return Tell(Msg::kRpStrayLog, {facts.name + platform::kWalSuffix});
  if (facts.read_only) return Tell(Msg::kRpReadOnly);
  if (facts.marker) {
    return Tell(Msg::kRpMarker);
  }
  int version = 0;
  const runner::Database& owner = DatabaseNamed(facts.name);
  if (ReadStoredVersion(db, owner.version_query, &version) && version > owner.schema_version) {
    return Tell(Msg::kRpNewer, {std::to_string(version), std::to_string(owner.schema_version)});
  }
  return Told();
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
    s->mended.failure = platform::IsBusy(code) ? Tell(Msg::kWaited, {HeldReason(), "2"})
                                               : Tell(Msg::kRpCannotOpen, {sqlite3_errstr(code)});
    sqlite3_close_v2(db);
    return false;
  }
  bool ok = Mend(db, s->name, s->stuck, &s->mended);
  if (ok && CommitWaiting(db, &wait) != SQLITE_OK) {
    s->mended.failure = Tell(Msg::kRpCannotCommit, {sqlite3_errmsg(db)});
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
    s->mended.failure = Tell(Msg::kRpNoScratchFolder);
    return false;
  }
  sqlite3* copy = ScratchCopy(db, dir, s->name);
  bool ok = copy != nullptr;
  if (!ok) s->mended.failure = Tell(Msg::kRpNoScratch);
  if (ok) {
    sqlite3_exec(copy, "BEGIN IMMEDIATE;", nullptr, nullptr, nullptr);
    ok = Mend(copy, s->name, s->stuck, &s->mended);
    sqlite3_exec(copy, "ROLLBACK;", nullptr, nullptr, nullptr);
  }
  sqlite3_close_v2(copy);
  RemoveTree(dir);
  return ok;
}

// What repair came to.
RepairEnd EndOf(bool any, bool clean, int status, bool dry_run, bool unchecked) {
  if (!any && clean) return RepairEnd::kNothing;
  if (status == kExitIncomplete) return unchecked ? RepairEnd::kNotCheckedAgain : RepairEnd::kFailed;
  if (clean) return dry_run ? RepairEnd::kRepairedCopy : RepairEnd::kRepaired;
  return RepairEnd::kNotRepairable;
}

// Everything that stops the repair, found before anything is written, of
// one database: false, with the problem in `*outcome`, when it stops.
bool LookBefore(const RepairRequest& request, Subject* s, Outcome* outcome) {
  // Judged before repair's own view holds a read lock on it, which the
  // judge would take (on Windows) for another program's.
  s->before = JudgeWaiting(request.folder, s->name);
  // Read in place while other programs read it; waited for while one
  // writes or locks it.
  Problem problem;
  platform::LockWait wait;
  auto view = s->present ? ReadView::OpenWaiting(request.folder, s->name, &wait, &s->facts, &problem)
                         : ReadView::Open(s->facts, &problem);
  Told why = view ? Refusal(s->facts, view->db()) : problem.reason;
  if (!s->present) why = Tell(Msg::kRpNoSuchFile);
  if (!why.empty()) {
    outcome->problems.push_back({s->path, why});
    return false;
  }
  int rc = SQLITE_OK;
  const std::vector<std::string> check = QuickCheck(view->db(), PageScope(), &rc);
  if (rc != SQLITE_OK || check.size() != 1 || check[0] != "ok") {
    // Damage below the schema: nothing to add can mend it.
    s->pages_damaged = true;
    return true;
  }
  s->stuck = Stuck(view->db(), s->name);
  const Reference* ref = nullptr;
  SchemaCheck found = CheckDatabase(view->db(), s->name, true, s->stuck ? arbitrage::kSchemaVersion : -1, &ref);
  if (!found.checked || !ref) {
    outcome->problems.push_back({s->path, found.problem});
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
    outcome->problems.push_back({s->path, s->mended.failure});
    return false;
  }
  return true;
}

// A backup of the folder first, by backup itself, the oldest of upgrade's
// and repair's own backups pruned, then each database mended.  False, with
// the problem in the outcome, when the backup could not be made.
bool BackUpAndMend(const RepairRequest& request, RepairResult* r) {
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
    r->outcome.problems.push_back(made.detail);
    return false;
  }
  std::set<std::string> keep;
  for (const BackupMade& m : made.made) {
    keep.insert(m.copy);
    for (Subject& s : r->databases) {
      if (m.name == s.name) s.backup = m.copy;
    }
  }
  // The oldest of upgrade's and repair's own backups go, never one the
  // verdict before the repair named.
  for (const Subject& s : r->databases) {
    if (s.before.restores && !s.before.backup.empty()) keep.insert(s.before.backup);
  }
  r->pruned = PruneBackups(request.folder, keep);
  for (Subject& s : r->databases) {
    if (!s.to_do) continue;
    if (!MendFile(&s)) {
      r->outcome.problems.push_back({s.path, Tell(Msg::kRpNothingChanged, {s.mended.failure})});
      r->outcome.exit = kExitIncomplete;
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
      s.verifies = !s.pages_damaged && s.mended.left.empty() && s.mended.failure.empty();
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
      s.verifies = !s.pages_damaged && check.checked && check.Faults() == 0 && check.Unchecked() == 0 &&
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

// Stopped before its report, with the problem in the outcome and, for
// JSON, the folder's verdict as it stands.
RepairResult Stopped(const RepairRequest& request, RepairResult r) {
  r.stopped = true;
  r.outcome.exit = kExitCannotCheck;
  if (request.json) JudgeAfter(request.folder, &r.outcome);
  return r;
}

}  // namespace

const char* NameOf(RepairEnd end) {
  switch (end) {
    case RepairEnd::kNothing:
      return "nothing";
    case RepairEnd::kFailed:
      return "failed";
    case RepairEnd::kNotCheckedAgain:
      return "not-checked-again";
    case RepairEnd::kRepairedCopy:
      return "repaired-copy";
    case RepairEnd::kRepaired:
      return "repaired";
    case RepairEnd::kNotRepairable:
      break;
  }
  return "not-repairable";
}

RepairResult Repair(const RepairRequest& request) {
  RepairResult r;
  r.outcome.command = "repair";
  r.outcome.folder = request.folder;
  r.dry_run = request.dry_run;
  if (!CheckFolder(request.folder, &r.outcome)) return Stopped(request, r);
  std::vector<Subject>& all = r.databases;
  all.resize(2);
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
    if (!LookBefore(request, &s, &r.outcome)) return Stopped(request, r);
  }

  bool any = false;
  for (const Subject& s : all) any = any || s.to_do;
  if (!request.dry_run && any && !BackUpAndMend(request, &r)) return Stopped(request, r);

  const bool clean = CheckedAfter(request, &all);
  // A file that could not be read again is not known to be unrepairable.
  bool unchecked = false;
  for (const Subject& s : all) unchecked = unchecked || s.unchecked;
  if (r.outcome.exit == kExitOk && !clean) r.outcome.exit = unchecked ? kExitIncomplete : kExitDifferences;
  r.end = EndOf(any, clean, r.outcome.exit, request.dry_run, unchecked);
  if (request.json) JudgeAfter(request.folder, &r.outcome);
  return r;
}

}  // namespace doctor
