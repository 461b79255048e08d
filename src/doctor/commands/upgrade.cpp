// upgrade's stages: look and refuse, back up, run, read after, decide and
// put back, conclude.  What each finds goes into the run's result, as facts.
#include "doctor/commands/upgrade.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "doctor/actions/backup.h"
#include "doctor/commands/commands.h"
#include "doctor/commands/upgrade_guard.h"
#include "doctor/judge/backup_catalog.h"
#include "doctor/judge/judge.h"
#include "doctor/read/files.h"
#include "doctor/reference/check.h"
#include "ladder/failure_formats.h"
#include "platform/child.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "runner/console.h"

namespace doctor {

namespace {

constexpr char kUpgradeProgram[] = "veltodb-upgrade";
constexpr const char* kProgress = runner::kProgressLine;
constexpr const char* kVersionLine = runner::kVersionLinePrefix;

using Database = UpgradeDatabase;

// The damage in a database: the faults of its check against the ladder
// (with its rows), then quick_check's lines and SQLite's result code for
// it; `*busy` when quick_check found the file held by another program,
// which is no damage.
std::vector<Damage> DamageOf(const SchemaCheck& check, const std::vector<std::string>& pages, int rc, bool* busy) {
  std::vector<Damage> found;
  for (const Finding& f : check.findings) {
    if (f.fault || f.kind == FindingKind::kCannotCheck)
      found.push_back({f.kind, platform::GbkToUtf8(f.object), f.detail});
  }
  for (const std::string& line : pages) {
    if (line != "ok") found.push_back({FindingKind::kQuickCheck, line, ""});
  }
  *busy = platform::IsBusy(rc);
  if (rc != SQLITE_OK && !*busy)
    found.push_back({FindingKind::kQuickCheck, std::string("failed: ") + sqlite3_errstr(rc), ""});
  return found;
}

// The damage of the database `name` read through `db`, quick_check reading
// the pages of `scope`.
std::vector<Damage> DamageIn(sqlite3* db, const std::string& name, const PageScope& scope, bool* busy) {
  int rc = SQLITE_OK;
  std::vector<std::string> pages;
  for (const std::string& line : QuickCheck(db, scope, &rc)) pages.push_back(platform::GbkToUtf8(line));
  return DamageOf(CheckDatabase(db, name, true, -1, nullptr, false), pages, rc, busy);
}

// Whether a side's content is to be hashed: only what may be put back needs
// it, to tell a later write by another program.
using WantsContent = std::function<bool(const Side&)>;

// The database `name` in `folder` as it stands now, its version, damage
// (quick_check reading the pages of `scope`) and, when `wants` says so,
// content, read inside one read transaction once no other program holds it
// (waited for by the one rule, within `wait`).
Side ReadSide(const std::string& folder, const std::string& name, const PageScope& scope, const WantsContent& wants,
              platform::LockWait* wait) {
  for (;;) {
    Side s;
    FileFacts facts;
    Problem problem;
    auto view = ReadView::OpenWaiting(folder, name, wait, &facts, &problem);
    s.present = facts.present;
    if (!view) {
      s.held = problem.held;
      return s;
    }
    s.read = true;
    s.header = view->Header();
    s.stored = ReadStoredVersion(view->db(), DatabaseNamed(name).version_query, &s.version);
    bool busy = false;
    s.damage = DamageIn(view->db(), name, scope, &busy);
    if (!busy && (!wants(s) || ContentHash(view->db(), &s.content))) return s;
    view.reset();
    if (!wait->Pause()) {
      s.read = false;
      s.held = true;
      s.damage.clear();
      return s;
    }
  }
}

// The folder judged once no database in it is held, within one wait.
FolderJudged JudgeSteady(const std::string& folder, const std::vector<PageScope>* pages = nullptr) {
  platform::LockWait wait;
  for (;;) {
    wait.Try();
    FolderJudged judged = JudgeFolder(folder, pages);
    bool held = false;
    for (const Judged& j : judged.databases) held = held || j.Is(VerdictCode::kHeld);
    if (!held || !wait.Pause()) return judged;
  }
}

// The database as the judge read it, inside one read transaction.
Side SideJudged(const Judged& j) {
  Side s;
  s.present = j.present;
  s.verdict = j.kind;
  if (!j.present) return s;
  s.read = j.read;
  s.held = !j.read && j.Is(VerdictCode::kHeld);
  if (!j.read) return s;
  s.stored = j.version_stored;
  s.version = j.version;
  s.header = j.header;
  bool busy = false;
  s.damage = DamageOf(j.check, j.pages, j.pages_rc, &busy);
  return s;
}

// The database read again once no other program holds it, quick_check
// reading the pages of `scope`.
Side SideOf(const Judged& j, const std::string& folder, const PageScope& scope, const WantsContent& wants) {
  platform::LockWait wait;
  Side s = j.present ? ReadSide(folder, j.name, scope, wants, &wait) : Side();
  s.verdict = j.kind;
  return s;
}

// Which the run left: the file as before it, as a complete run leaves it
// (its stamp), or neither.  A run is one transaction per database, so the
// stored version tells.
RunState StateOf(const Database& d) {
  if (d.after.held) return RunState::kHeld;
  if (!d.before.present && !d.after.present) return RunState::kAbsent;
  if (d.before.present && (!d.after.present || !d.after.read)) return RunState::kNeither;
  if (!d.after.present) return RunState::kBefore;
  if (d.after.stored && d.after.version == DatabaseNamed(d.name).schema_version) return RunState::kAfter;
  if (d.after.stored == d.before.stored && d.after.version == d.before.version) return RunState::kBefore;
  return RunState::kNeither;
}

// Whether the file after the run holds the run's own commit alone on top of
// what the look read (its backup's content), told by the file's content:
// the run commits each database once, and in rollback-journal mode every
// commit adds one to the change counter in the header.  A count beyond one
// is another program's commit, before the run or after it.  In WAL mode the
// counter moves only with a commit that writes the first page (at a
// checkpoint), so the header cannot tell.
enum class Writers { kRunAlone, kOthersToo, kUnknown };

Writers WritersOf(const Database& d) {
  // Nothing there to lose: the run made the file, removed it, or left
  // nothing readable.
  if (!d.before.present || !d.before.read || !d.after.present || !d.after.read) return Writers::kRunAlone;
  const platform::SqliteHeader& b = d.before.header;
  const platform::SqliteHeader& a = d.after.header;
  if (b.wal || a.wal) return Writers::kUnknown;
  // An empty file has no header: its first commit makes the counter 1.
  const std::uint32_t from = b.valid ? b.change_counter : 0;
  if (!a.valid) return from == 0 ? Writers::kRunAlone : Writers::kUnknown;
  return a.change_counter - from <= 1 ? Writers::kRunAlone : Writers::kOthersToo;
}

// The damage of `after` that `before` did not have.
std::vector<Damage> Introduced(const Side& before, const Side& after) {
  std::set<std::string> known;
  for (const Damage& x : before.damage) known.insert(x.Key());
  std::vector<Damage> introduced;
  for (const Damage& x : after.damage) {
    if (known.count(x.Key()) == 0) introduced.push_back(x);
  }
  return introduced;
}

// A hot journal that a stopped run left is rolled back, as the next open
// would do anyway: the folder is left as the files read.
void Settle(const std::string& folder, const std::string& name) {
  FileFacts facts = LookAt(folder, name);
  if (!facts.present || !facts.hot_journal || facts.stray_log) return;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(facts.real.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
    sqlite3_exec(db, "SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr);
  }
  sqlite3_close_v2(db);
}

bool Trimmable(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Where a failure line of the configuration ladder starts: each failure
// format's text before its first conversion, without the line breaks and
// blanks it begins with.
const std::vector<std::string>& FailureLineStarts() {
  static const std::vector<std::string> starts = [] {
    std::vector<std::string> out;
    for (const char* format : ladder::kFailureFormats) {
      std::string text(format);
      text = text.substr(0, text.find('%'));
      size_t first = 0;
      while (first < text.size() && Trimmable(text[first])) first++;
      if (first < text.size()) out.push_back(text.substr(first));
    }
    return out;
  }();
  return starts;
}

// The failure lines of the run's console (UTF-8): its lines without the
// progress lines and the version line, which run together with what follows
// them.  Failures that end without a line break stay on one line, as on the
// console.
std::vector<std::string> FailureLines(const std::string& console) {
  std::string text = console;
  const std::string progress = kProgress;
  for (size_t at = text.find(progress); at != std::string::npos; at = text.find(progress, at)) {
    text.replace(at, progress.size(), "\n");
  }
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    start = end + 1;
    if (line.compare(0, std::strlen(kVersionLine), kVersionLine) == 0) {
      // What follows the version line: a failure of the first step, or of
      // the stamp.
      size_t cut = std::string::npos;
      for (const std::string& next : FailureLineStarts()) {
        size_t at = line.find(next);
        if (at < cut) cut = at;
      }
      line = cut == std::string::npos ? std::string() : line.substr(cut);
    }
    size_t first = 0, last = line.size();
    while (first < last && Trimmable(line[first])) first++;
    while (last > first && Trimmable(line[last - 1])) last--;
    if (last > first) lines.push_back(line.substr(first, last - first));
  }
  return lines;
}

// What one upgrade found, did and concluded, stage by stage: the result,
// and what the stages hand on to each other.
struct UpgradeRun : UpgradeResult {
  std::string console;  // the run's, as it wrote it
  std::vector<PageScope> scopes;
  FolderJudged after;
  bool held_after = false;
  bool restore = false;  // the run made damage: a put-back was due
  bool restore_failed = false;
  std::string left;     // files another program wrote besides the run, left as they are
  std::string unknown;  // files of which that cannot be told, left as they are
};

// The names of the damage the run made to `d`, one after the other; else
// what it left of it.
Told WhatTheRunDid(const Database& d) {
  std::string what;
  for (const Damage& x : d.introduced) what += (what.empty() ? "" : ", ") + x.Key();
  return what.empty() ? StateTold(d.state) : Told(what);
}

// The verdict told as upgrade concludes it: its kind `id`, on the database
// `i` as the final look judged it, with `text`.
void Retold(UpgradeRun* u, const FolderJudged& final_judged, size_t i, VerdictId id, const Told& text) {
  const VerdictKind& k = KindOf(id);
  u->outcome.verdict = final_judged.databases[i];
  u->outcome.verdict.kind = &k;
  u->outcome.verdict.text = text;
  u->outcome.verdict.action = Tell(ActionText(k.action));
}

// Put back: as before the run, whose steps a new run would repeat, with
// the same outcome.  The verdict names what the run made of the file and
// hands the folder on; it never sends the updater round again.
void ConcludePutBack(UpgradeRun* u, const FolderJudged& final_judged) {
  for (size_t i = 0; i < u->dbs.size() && !u->restore_failed; i++) {
    const Database& d = u->dbs[i];
    if (!d.restored && !d.written_since && !d.since_unknown) continue;
    // Left as it is: the backup would undo another program's write, and
    // a new run would damage the file the same way; support decides.
    const Msg text = d.restored ? Msg::kUpClashPutBack : d.written_since ? Msg::kUpClashLeft : Msg::kUpClashUnknown;
    Retold(u, final_judged, i, VerdictId::kClashPutBack, Tell(text, {d.name, WhatTheRunDid(d), d.backup}));
    u->outcome.verdict.restores = false;
    u->outcome.verdict.backup.clear();
    break;
  }
  // Not put back: the file is as the run left it, damaged, whatever a
  // look at it finds now; its backup is what to restore.
  for (size_t i = 0; i < u->dbs.size(); i++) {
    const Database& d = u->dbs[i];
    if (!d.put_back_failed) continue;
    Retold(u, final_judged, i, VerdictId::kDamaged, Tell(Msg::kUpNotPutBack, {d.name, WhatTheRunDid(d), d.backup}));
    u->outcome.verdict.restores = true;
    u->outcome.verdict.backup = d.backup;
    break;
  }
}

// The folder's verdict at the end: the put-back's where a backup was put
// back, current where the judge found a file held that was read complete
// and undamaged by its content (each such database's verdict with it), or
// held after the run.
void Conclude(UpgradeRun* u, const FolderJudged& final_judged) {
  u->outcome.verdict = final_judged.folder;
  u->outcome.judged = true;
  ConcludePutBack(u, final_judged);
  Judged& verdict = u->outcome.verdict;
  if (!u->held_after && verdict.Is(VerdictCode::kHeld) && !u->restored_any) {
    // Judged held, though each file was read by its content after the run:
    // another program reads it still.  Complete and undamaged is current.
    std::vector<LeftByRun> left_by_run;
    for (const Database& d : u->dbs) left_by_run.push_back({d.state, !d.after.damage.empty()});
    if (CompleteThoughHeld(left_by_run)) {
      verdict.kind = &KindOf(VerdictId::kCurrent);
      verdict.text = Tell(Msg::kUpCurrent, {verdict.name});
      verdict.action = Tell(ActionText(verdict.kind->action));
      // One truth: each database read after the run is what the folder is.
      for (Database& d : u->dbs) {
        if (d.after.present && d.after.read) d.after.verdict = verdict.kind;
      }
    }
  }
  if (u->held_after || verdict.Is(VerdictCode::kHeld)) {
    for (size_t i = 0; i < u->dbs.size(); i++) {
      if (u->dbs[i].state != RunState::kHeld && !final_judged.databases[i].Is(VerdictCode::kHeld)) continue;
      Retold(u, final_judged, i, VerdictId::kHeldAfterRun, Tell(Msg::kUpHeldAfter, {u->dbs[i].name}));
      break;
    }
  }
}

}  // namespace

bool CompleteThoughHeld(const std::vector<LeftByRun>& left) {
  for (const LeftByRun& d : left) {
    if ((d.state != RunState::kAfter && d.state != RunState::kAbsent) || d.damaged) return false;
  }
  return true;
}

Told StateTold(RunState state) {
  switch (state) {
    case RunState::kAfter:
      return Tell(Msg::kUpAfterState);
    case RunState::kBefore:
      return Tell(Msg::kUpBeforeState);
    case RunState::kAbsent:
      return Tell(Msg::kUpAbsent);
    case RunState::kHeld:
      return Tell(Msg::kUpHeldState);
    case RunState::kNeither:
      break;
  }
  return Tell(Msg::kUpNeitherState);
}

namespace {

// Why a run could not start.
Told NotStarted(const platform::ChildEnd& end) {
  using Failure = platform::ChildEnd::Failure;
  switch (end.failure) {
    case Failure::kOwnFolder:
      return Tell(Msg::kChildNotStarted, {Tell(Msg::kChildOwnFolder, {end.error})});
    case Failure::kNotThere:
      return Tell(Msg::kChildNotStarted, {Tell(Msg::kChildNotThere)});
    case Failure::kFolder:
      return Tell(Msg::kChildNotStarted, {Tell(Msg::kChildFolder, {end.error})});
    case Failure::kNullDevice:
      return Tell(Msg::kChildNotStarted, {Tell(Msg::kChildNullDevice, {end.error})});
    case Failure::kPipe:
      return Tell(Msg::kChildNotStarted, {Tell(Msg::kChildPipe, {end.error})});
    default:
      return Tell(Msg::kChildNotStarted, {end.error});
  }
}

}  // namespace

Told EndTold(const platform::ChildEnd& end) {
  using How = platform::ChildEnd::How;
  switch (end.how) {
    case How::kExited:
      return Tell(Msg::kChildExited, {std::to_string(end.code)});
    case How::kSignal:
      return end.signal_name.empty() ? Tell(Msg::kChildSignalNumber, {std::to_string(end.signal)})
                                     : Tell(Msg::kChildSignal, {std::to_string(end.signal), end.signal_name});
    case How::kException: {
      char hex[16];
      std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(end.code));
      return Tell(Msg::kChildException, {hex});
    }
    case How::kTimedOut: {
      const std::string limit = std::to_string(end.time_limit);
      if (end.signal == 0) return Tell(Msg::kChildTimedOut, {limit});
      platform::ChildEnd by = end;
      by.how = How::kSignal;
      return Tell(Msg::kChildTimedOutBy, {limit, EndTold(by)});
    }
    case How::kUnknown:
      return Tell(Msg::kChildUnknown, {end.error});
    case How::kOddStatus:
      return Tell(Msg::kChildOddStatus, {std::to_string(end.code)});
    case How::kNotStarted:
      break;
  }
  return NotStarted(end);
}

namespace {

// The run works in the folder or nowhere (Windows starts a program whose
// working folder cannot be set in another): refused before anything is
// written.  True when refused.
bool FolderRefused(const Options& options, UpgradeResult* u) {
  const platform::WorkingFolder working = platform::CheckWorkingFolder(options.folder);
  if (working.ok) return false;
  u->outcome.problems.push_back({options.folder, working.limit > 0 && working.error.empty()
                                                     ? Tell(Msg::kUpFolderTooLong, {std::to_string(working.length),
                                                                                    std::to_string(working.limit)})
                                                     : Tell(Msg::kUpFolderNotEntered, {working.error})});
  u->outcome.exit = kExitCannotCheck;
  u->stopped = true;
  return true;
}

// Refuses a folder a run cannot mend, with the refused database's verdict,
// which need not be the folder's most pressing one.  True when refused.
bool Refused(const FolderJudged& looked, UpgradeResult* u) {
  for (const Judged& j : looked.databases) {
    if (!j.kind->run_refused) continue;
    const Told action = j.restores ? Tell(Msg::kStSized, {j.action, BackupLine(j.backup, j.name)}) : Told(j.action);
    u->outcome.problems.push_back({j.path, Tell(Msg::kUpNotUpgraded, {j.code(), j.text, action})});
    u->outcome.verdict = j;
    u->outcome.judged = true;
    u->outcome.exit = kExitCannotCheck;
    u->stopped = true;
    return true;
  }
  return false;
}

// Both files backed up, by backup itself, and the oldest of upgrade's and
// repair's own backups pruned.  False, with the problem in the outcome,
// when the backup could not be made.
bool BackUp(const Options& options, EarlyCopies* early, UpgradeRun* u) {
  bool any_present = false;
  for (const Database& d : u->dbs) any_present = any_present || d.before.present;
  if (!u->run || !any_present) return true;
  // The judge has just read every page of both files with quick_check:
  // the copies are not read again to check them.
  // A retry after a run stopped by a full disk takes the backup it left
  // again, where the files are as they were.
  BackupHow how;
  how.taken_by = kTakenByUpgrade;
  how.reuse = true;
  BackupResult made = MakeBackup(options.folder, options.folder, true, early, how);
  if (made.problem == BackupProblem::kExists) {
    // Its names are taken, by an upgrade of the same second: the next
    // second's are not.
    early->Discard();
    platform::SleepMilliseconds(1000);
    made = MakeBackup(options.folder, options.folder, true, nullptr, how);
  }
  if (!made.ok()) {
    u->outcome.problems.push_back(made.detail);
    return false;
  }
  u->backup_reused = made.reused;
  std::set<std::string> keep;
  for (const BackupMade& m : made.made) {
    keep.insert(m.copy);
    for (Database& d : u->dbs) {
      if (m.name == d.name) d.backup = m.copy;
    }
  }
  // The oldest of upgrade's and repair's own backups go before the run,
  // never one the look's verdict named.
  for (const Judged& j : u->looked.databases) {
    if (j.restores && !j.backup.empty()) keep.insert(j.backup);
  }
  u->pruned = PruneBackups(options.folder, keep);
  return true;
}

// The run: 0 for a new file, as the verdict's action says; what a run that
// did not finish left in a journal settled.
void RunTool(const Options& options, UpgradeRun* u) {
  if (u->looked.databases[0].Is(VerdictCode::kNew)) u->args.push_back("0");
  if (u->run) u->end = platform::RunBeside(kUpgradeProgram, u->args, options.folder, &u->console, options.timeout);
  u->finished = !u->run || u->end.ok();
  if (!u->finished) {
    for (const Database& d : u->dbs) Settle(options.folder, d.name);
  }
}

// What the run left, against what was there before it: each file read
// by its content once no other program holds it.  A file held through
// the whole wait is not judged at all.
// After a run that finished, only the pages it can have written are read
// again: those of the tables the judge saw it would write to (every page
// where the judge could not tell, or found the pages damaged).
void ReadAfter(const Options& options, UpgradeRun* u) {
  for (const Judged& j : u->looked.databases) u->scopes.push_back(u->finished ? j.run_writes : PageScope());
  u->after = u->run ? JudgeSteady(options.folder, &u->scopes) : u->looked;
  for (size_t i = 0; i < u->dbs.size(); i++) {
    Database& d = u->dbs[i];
    // Only a file that may be put back is hashed, to tell a write by
    // another program since.
    auto wants = [&d](const Side& s) {
      Database probe = d;
      probe.after = s;
      return !Introduced(d.before, s).empty() || StateOf(probe) == RunState::kNeither;
    };
    d.after = u->run ? SideOf(u->after.databases[i], options.folder, u->scopes[i], wants) : d.before;
    d.introduced = Introduced(d.before, d.after);
    d.state = u->run ? StateOf(d) : d.before.present ? RunState::kBefore : RunState::kAbsent;
    u->held_after = u->held_after || d.state == RunState::kHeld;
  }
}

// Whether the database is put back: the run damaged it, or left it
// neither as it was nor as a run leaves it.  Nothing is put back while a
// file cannot be read.
bool PutBackDue(const Database& d, bool held_after) {
  return !held_after && (!d.introduced.empty() || d.state == RunState::kNeither);
}

// Puts one database back from its backup, unless another program wrote to
// it since the run ended (a put-back never replaces what another program
// committed).
void PutBackOne(const Options& options, Database* d, UpgradeRun* u) {
  const Writers writers = WritersOf(*d);
  if (writers != Writers::kRunAlone) {
    (writers == Writers::kOthersToo ? d->written_since : d->since_unknown) = true;
    std::string& names = writers == Writers::kOthersToo ? u->left : u->unknown;
    names += (names.empty() ? "" : ", ") + d->name;
    return;
  }
  RestoreRequest put_back;
  put_back.folder = options.folder;
  put_back.backup = d->backup;
  put_back.force = true;
  (d->name == kConfigName ? put_back.expected_config : put_back.expected_arbitrage) = d->after.content;
  RestoreResult done = RestoreFile(put_back);
  if (done.replace == ReplaceProblem::kChangedSince) {
    d->written_since = true;
    u->left += (u->left.empty() ? "" : ", ") + d->name;
    return;
  }
  if (!done.ok() && done.problem != RestoreProblem::kSlipped) {
    u->outcome.problems.push_back(done.detail);
    u->restore_failed = true;
    d->put_back_failed = true;
    return;
  }
  if (done.problem == RestoreProblem::kSlipped) {
    u->outcome.problems.push_back(done.detail);
    u->restore_failed = true;
  }
  d->restored = true;
  u->restored_any = true;
  d->replaced = done.files.empty() ? std::string() : done.files[0].kept;
}

// Damage the run made: each damaged file back as it was, then the folder's
// verdict.
void PutBack(const Options& options, UpgradeRun* u) {
  for (Database& d : u->dbs) {
    if (!PutBackDue(d, u->held_after)) continue;
    u->restore = true;
    if (!d.backup.empty()) PutBackOne(options, &d, u);
  }
  Conclude(u, u->restored_any ? JudgeSteady(options.folder) : u->after);
}

// The problems of damage the run made and what became of it.
int DamageConcluded(UpgradeRun* u, const Told& states) {
  std::string what;
  for (const Database& d : u->dbs) {
    for (const Damage& x : d.introduced) what += (what.empty() ? "" : ", ") + x.Key();
  }
  const Told made = what.empty() ? states : Told(what);
  const std::string& path = u->dbs[0].path;
  std::vector<Problem>& problems = u->outcome.problems;
  if (u->restored_any || (u->left.empty() && u->unknown.empty())) {
    problems.push_back({path, Tell(Msg::kUpDamagedRestored, {made})});
  }
  if (!u->left.empty()) problems.push_back({path, Tell(Msg::kUpDamagedLeft, {u->left, made})});
  if (!u->unknown.empty()) problems.push_back({path, Tell(Msg::kUpDamagedUnknown, {u->unknown, made})});
  return u->left.empty() && u->unknown.empty() ? kExitDifferences : kExitIncomplete;
}

// The exit status and what stopped the upgrade, if anything did.
int Concluded(UpgradeRun* u) {
  Told states;
  for (const Database& d : u->dbs) {
    const Told state =
        d.restored ? Tell(Msg::kUpRestoredState, {d.name}) : Tell(Msg::kUpState, {d.name, StateTold(d.state)});
    states = states.empty() ? state : Tell(Msg::kPair, {states, state});
  }
  const Judged& verdict = u->outcome.verdict;
  std::vector<Problem>& problems = u->outcome.problems;
  if (verdict.Is(VerdictCode::kHeldAfterRun)) {
    problems.push_back({verdict.path, Tell(Msg::kUpNothingPutBack, {verdict.text, verdict.action})});
    return u->finished ? kExitHeldAfterRun : kExitIncomplete;
  }
  if (!u->finished) {
    problems.push_back({u->end.program, Tell(Msg::kRpCodeLine, {EndTold(u->end), states})});
    return kExitIncomplete;
  }
  if (u->restore_failed) return kExitIncomplete;
  if (u->restore) return DamageConcluded(u, states);
  if (verdict.Is(VerdictCode::kDamaged) || verdict.Is(VerdictCode::kStuck)) {
    // Damaged before the run, which made nothing worse: kept.
    problems.push_back({verdict.path, Tell(Msg::kUpDamagedBefore, {verdict.text, verdict.action})});
    return kExitDifferences;
  }
  if (!verdict.Is(VerdictCode::kCurrent)) {
    problems.push_back({verdict.path, Tell(Msg::kUpNotFinished, {verdict.text, verdict.action})});
    return kExitIncomplete;
  }
  return kExitOk;
}

// Stopped before the run's report, with the problem in the outcome and,
// for JSON, the folder's verdict as it stands.
UpgradeResult Stopped(const Options& options, UpgradeResult u) {
  u.stopped = true;
  u.outcome.exit = kExitCannotCheck;
  if (options.json) JudgeAfter(options.folder, &u.outcome);
  return u;
}

}  // namespace

UpgradeResult Upgrade(const Options& options) {
  UpgradeRun u;
  u.outcome.command = "upgrade";
  u.outcome.folder = options.folder;
  u.time_limit = options.timeout;
  if (!CheckFolder(options.folder, &u.outcome)) return Stopped(options, u);
  if (FolderRefused(options, &u)) return std::move(u);

  // Look first: nothing is left written on a folder a run cannot mend.
  // The backup's copies are taken inside the look's own read of each file,
  // while it checks every page of it, and removed again if no run follows.
  EarlyCopies early(options.folder);
  u.looked = JudgeFolder(options.folder, nullptr, &early);
  if (Refused(u.looked, &u)) return std::move(u);
  for (const Judged& j : u.looked.databases) {
    Database d;
    d.name = j.name;
    d.path = j.path;
    d.before = SideJudged(j);
    u.dbs.push_back(d);
  }
  u.run = !u.looked.folder.Is(VerdictCode::kCurrent);

  if (!BackUp(options, &early, &u)) return Stopped(options, u);
  RunTool(options, &u);
  ReadAfter(options, &u);
  PutBack(options, &u);
  u.outcome.exit = Concluded(&u);
  u.output = platform::GbkToUtf8(u.console);
  u.failures = FailureLines(u.output);
  return std::move(u);
}

}  // namespace doctor
