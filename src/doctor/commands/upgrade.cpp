// upgrade: the one command a client's updater calls.  It looks first and
// refuses what a run cannot mend, backs both databases up, runs the real
// veltodb-upgrade that sits beside the doctor in the client's folder, checks
// both databases again and puts the backup back when the run damaged them.
#include <nlohmann/json.hpp>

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
#include "doctor/shapes/text.h"
#include "doctor/shapes/verdict_json.h"
#include "doctor/words/messages.h"
#include "ladder/failure_formats.h"
#include "platform/child.h"
#include "platform/platform.h"
#include "platform/text.h"
#include "runner/console.h"

namespace doctor {

using nlohmann::json;

namespace {

constexpr char kUpgradeProgram[] = "veltodb-upgrade";
constexpr const char* kProgress = runner::kProgressLine;
constexpr const char* kVersionLine = runner::kVersionLinePrefix;

// A piece of damage: a fault that verify --rows finds, a table whose rows
// cannot be read, or a line of quick_check other than "ok".
struct Damage {
  FindingKind kind;
  std::string object, detail;  // UTF-8
  std::string Key() const { return NameOf(kind) + std::string(" ") + object; }
};

// The damage in a database: the faults of its check against the ladder
// (with its rows), then quick_check's lines and SQLite's result code for
// it; `*busy` when quick_check found the file held by another program,
// which is no damage.
std::vector<Damage> DamageOf(const SchemaCheck& check, const std::vector<std::string>& pages, int rc, bool* busy) {
  std::vector<Damage> found;
  for (const Finding& f : check.findings) {
    if (f.fault || f.kind == FindingKind::kCannotCheck)
      found.push_back({f.kind, platform::GbkToUtf8(f.object), Say(f.detail)});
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

// One database as it stood at one moment.
struct Side {
  bool present = false;
  bool read = false;
  bool held = false;  // another program held it for the whole wait: not read
  bool stored = false;
  int version = 0;
  const VerdictKind* verdict = nullptr;  // its verdict
  std::vector<Damage> damage;
  std::string content;            // ContentHash, when read
  platform::SqliteHeader header;  // as that same read saw it
};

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

struct Database {
  std::string name, path;
  Side before, after;  // before the run, after it (before any restore)
  RunState state = RunState::kBefore;
  std::vector<Damage> introduced;  // damage after the run that was not there before it
  std::string backup;              // "" when it had none
  bool restored = false;
  bool put_back_failed = false;  // damaged by the run, and its backup could not be put back
  std::string replaced;          // where restore kept the file the run left
  bool written_since = false;    // another program wrote to it besides the run: not restored
  bool since_unknown = false;    // whether another program did cannot be told: not restored
};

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

json DamageJson(const std::vector<Damage>& damage) {
  json list = json::array();
  for (const Damage& d : damage) {
    json e = {{"kind", NameOf(d.kind)}, {"object", d.object}};
    if (!d.detail.empty()) e["detail"] = d.detail;
    list.push_back(e);
  }
  return list;
}

json SideJson(const Side& s) {
  json j = {{"present", s.present}, {"verdict", NameOf(s.verdict->code)}};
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

std::string StateText(RunState state) {
  switch (state) {
    case RunState::kAfter:
      return Say(Msg::kUpAfterState);
    case RunState::kBefore:
      return Say(Msg::kUpBeforeState);
    case RunState::kAbsent:
      return Say(Msg::kUpAbsent);
    case RunState::kHeld:
      return Say(Msg::kUpHeldState);
    case RunState::kNeither:
      break;
  }
  return Say(Msg::kUpNeitherState);
}

// How the run ended, in the run's language.
std::string EndText(const platform::ChildEnd& end) {
  using How = platform::ChildEnd::How;
  using Failure = platform::ChildEnd::Failure;
  switch (end.how) {
    case How::kExited:
      return Say(Msg::kChildExited, {std::to_string(end.code)});
    case How::kSignal:
      return end.signal_name.empty() ? Say(Msg::kChildSignalNumber, {std::to_string(end.signal)})
                                     : Say(Msg::kChildSignal, {std::to_string(end.signal), end.signal_name});
    case How::kException: {
      char hex[16];
      std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(end.code));
      return Say(Msg::kChildException, {hex});
    }
    case How::kTimedOut: {
      const std::string limit = std::to_string(end.time_limit);
      if (end.signal == 0) return Say(Msg::kChildTimedOut, {limit});
      platform::ChildEnd by = end;
      by.how = How::kSignal;
      return Say(Msg::kChildTimedOutBy, {limit, EndText(by)});
    }
    case How::kUnknown:
      return Say(Msg::kChildUnknown, {end.error});
    case How::kOddStatus:
      return Say(Msg::kChildOddStatus, {std::to_string(end.code)});
    case How::kNotStarted:
      break;
  }
  switch (end.failure) {
    case Failure::kOwnFolder:
      return Say(Msg::kChildNotStarted, {Say(Msg::kChildOwnFolder, {end.error})});
    case Failure::kNotThere:
      return Say(Msg::kChildNotStarted, {Say(Msg::kChildNotThere)});
    case Failure::kFolder:
      return Say(Msg::kChildNotStarted, {Say(Msg::kChildFolder, {end.error})});
    case Failure::kNullDevice:
      return Say(Msg::kChildNotStarted, {Say(Msg::kChildNullDevice, {end.error})});
    case Failure::kPipe:
      return Say(Msg::kChildNotStarted, {Say(Msg::kChildPipe, {end.error})});
    default:
      return Say(Msg::kChildNotStarted, {end.error});
  }
}

void Line(std::string* out, const std::string& label, const std::string& text) { LabelLine(out, label, text, 18); }

// The folder's verdict at the end: the put-back's where a backup was put
// back, current where the judge found a file held that was read complete
// and undamaged by its content (each such database's verdict with it), or
// held after the run.
Judged Conclude(std::vector<Database>* dbs, const FolderJudged& final_judged, bool held_after, bool restored_any,
                bool restore_failed) {
  Judged verdict = final_judged.folder;
  // Put back: as before the run, whose steps a new run would repeat, with
  // the same outcome.  The verdict names what the run made of the file and
  // hands the folder on; it never sends the updater round again.
  for (size_t i = 0; i < dbs->size() && !restore_failed; i++) {
    const Database& d = (*dbs)[i];
    if (!d.restored && !d.written_since && !d.since_unknown) continue;
    std::string what;
    for (const Damage& x : d.introduced) what += (what.empty() ? "" : ", ") + x.Key();
    const VerdictKind& k = KindOf(VerdictId::kClashPutBack);
    verdict = final_judged.databases[i];
    verdict.kind = &k;
    // Left as it is: the backup would undo another program's write, and
    // a new run would damage the file the same way; support decides.
    const Msg text = d.restored ? Msg::kUpClashPutBack : d.written_since ? Msg::kUpClashLeft : Msg::kUpClashUnknown;
    verdict.text = Say(text, {d.name, what.empty() ? StateText(d.state) : what, d.backup});
    verdict.action = Say(ActionText(k.action));
    verdict.restores = false;
    verdict.backup.clear();
    break;
  }
  // Not put back: the file is as the run left it, damaged, whatever a
  // look at it finds now; its backup is what to restore.
  for (size_t i = 0; i < dbs->size(); i++) {
    const Database& d = (*dbs)[i];
    if (!d.put_back_failed) continue;
    std::string what;
    for (const Damage& x : d.introduced) what += (what.empty() ? "" : ", ") + x.Key();
    const VerdictKind& k = KindOf(VerdictId::kDamaged);
    verdict = final_judged.databases[i];
    verdict.kind = &k;
    verdict.text = Say(Msg::kUpNotPutBack, {d.name, what.empty() ? StateText(d.state) : what, d.backup});
    verdict.action = Say(ActionText(k.action));
    verdict.restores = true;
    verdict.backup = d.backup;
    break;
  }
  if (!held_after && verdict.Is(VerdictCode::kHeld) && !restored_any) {
    // Judged held, though each file was read by its content after the run:
    // another program reads it still.  Complete and undamaged is current.
    std::vector<LeftByRun> left_by_run;
    for (const Database& d : *dbs) left_by_run.push_back({d.state, !d.after.damage.empty()});
    if (CompleteThoughHeld(left_by_run)) {
      verdict.kind = &KindOf(VerdictId::kCurrent);
      verdict.text = Say(Msg::kUpCurrent, {verdict.name});
      verdict.action = Say(ActionText(verdict.kind->action));
      // One truth: each database read after the run is what the folder is.
      for (Database& d : *dbs) {
        if (d.after.present && d.after.read) d.after.verdict = verdict.kind;
      }
    }
  }
  if (held_after || verdict.Is(VerdictCode::kHeld)) {
    for (size_t i = 0; i < dbs->size(); i++) {
      if ((*dbs)[i].state != RunState::kHeld && !final_judged.databases[i].Is(VerdictCode::kHeld)) continue;
      verdict = final_judged.databases[i];
      verdict.kind = &KindOf(VerdictId::kHeldAfterRun);
      verdict.text = Say(Msg::kUpHeldAfter, {(*dbs)[i].name});
      verdict.action = Say(ActionText(verdict.kind->action));
      break;
    }
  }
  return verdict;
}

}  // namespace

bool CompleteThoughHeld(const std::vector<LeftByRun>& left) {
  for (const LeftByRun& d : left) {
    if ((d.state != RunState::kAfter && d.state != RunState::kAbsent) || d.damaged) return false;
  }
  return true;
}

namespace {

// The run works in the folder or nowhere (Windows starts a program whose
// working folder cannot be set in another): refused before anything is
// written.  True when refused.
bool FolderRefused(const Options& options, std::string* out, std::string* err) {
  const platform::WorkingFolder working = platform::CheckWorkingFolder(options.folder);
  if (working.ok) return false;
  const std::string line = ProblemLine(Problem{
      options.folder, working.limit > 0 && working.error.empty()
                          ? Say(Msg::kUpFolderTooLong, {std::to_string(working.length), std::to_string(working.limit)})
                          : Say(Msg::kUpFolderNotEntered, {working.error})});
  *err += line + "\n";
  if (options.json) {
    json r = {{"command", "upgrade"}, {"error", line}, {"verdict", BadUsageJson(line)}, {"exit", kExitCannotCheck}};
    *out += r.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
  }
  return true;
}

// What one upgrade found, did and concluded, stage by stage.
struct UpgradeRun {
  FolderJudged looked;  // the look before anything is written
  std::vector<Database> dbs;
  bool run = false;  // a run was due: the folder was not current
  bool backup_reused = false;
  std::vector<std::string> pruned;
  std::vector<std::string> args;  // the run's
  platform::ChildEnd end;
  std::string console;
  bool finished = true;  // no run, or one that ended well
  std::vector<PageScope> scopes;
  FolderJudged after;
  bool held_after = false;
  bool restore = false;  // the run made damage: a put-back was due
  bool restore_failed = false;
  bool restored_any = false;
  std::string left;     // files another program wrote besides the run, left as they are
  std::string unknown;  // files of which that cannot be told, left as they are
  Judged verdict;
  int status = kExitOk;
};

// Refuses a folder a run cannot mend, with the refused database's verdict,
// which need not be the folder's most pressing one.  True when refused.
bool Refused(const Options& options, const FolderJudged& looked, std::string* out, std::string* err) {
  for (const Judged& j : looked.databases) {
    if (!j.kind->run_refused) continue;
    const Told action = j.restores ? Tell(Msg::kStSized, {j.action, BackupLine(j.backup, j.name)}) : j.action;
    const std::string line = ProblemLine(Problem{j.path, Tell(Msg::kUpNotUpgraded, {j.code(), j.text, action})});
    *err += line + "\n";
    if (options.json) {
      json r = {{"command", "upgrade"}, {"error", line}, {"verdict", VerdictJson(j)}, {"exit", kExitCannotCheck}};
      *out += r.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
    }
    return true;
  }
  return false;
}

// Both files backed up, by backup itself, and the oldest of upgrade's and
// repair's own backups pruned.  False, with the problem's line in `*err`,
// when the backup could not be made.
bool BackUp(const Options& options, EarlyCopies* early, UpgradeRun* u, std::string* err) {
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
    *err += ProblemLine(made.detail) + "\n";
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
void PutBackOne(const Options& options, Database* d, UpgradeRun* u, std::string* err) {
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
    *err += ProblemLine(done.detail) + "\n";
    u->restore_failed = true;
    d->put_back_failed = true;
    return;
  }
  if (done.problem == RestoreProblem::kSlipped) {
    *err += ProblemLine(done.detail) + "\n";
    u->restore_failed = true;
  }
  d->restored = true;
  u->restored_any = true;
  d->replaced = done.files.empty() ? std::string() : done.files[0].kept;
}

// Damage the run made: each damaged file back as it was, then the folder's
// verdict.
void PutBack(const Options& options, UpgradeRun* u, std::string* err) {
  for (Database& d : u->dbs) {
    if (!PutBackDue(d, u->held_after)) continue;
    u->restore = true;
    if (!d.backup.empty()) PutBackOne(options, &d, u, err);
  }
  FolderJudged final_judged = u->restored_any ? JudgeSteady(options.folder) : u->after;
  u->verdict = Conclude(&u->dbs, final_judged, u->held_after, u->restored_any, u->restore_failed);
}

// The lines of damage the run made and what became of it.
int DamageConcluded(const UpgradeRun& u, const std::string& states, std::string* err) {
  std::string what;
  for (const Database& d : u.dbs) {
    for (const Damage& x : d.introduced) what += (what.empty() ? "" : ", ") + x.Key();
  }
  const std::string& path = u.dbs[0].path;
  if (u.restored_any || (u.left.empty() && u.unknown.empty())) {
    *err += ProblemLine(Problem{path, Say(Msg::kUpDamagedRestored, {what.empty() ? states : what})}) + "\n";
  }
  if (!u.left.empty()) {
    *err += ProblemLine(Problem{path, Say(Msg::kUpDamagedLeft, {u.left, what.empty() ? states : what})}) + "\n";
  }
  if (!u.unknown.empty()) {
    *err += ProblemLine(Problem{path, Say(Msg::kUpDamagedUnknown, {u.unknown, what.empty() ? states : what})}) + "\n";
  }
  return u.left.empty() && u.unknown.empty() ? kExitDifferences : kExitIncomplete;
}

// The exit status and what stopped the upgrade, if anything did.
int Concluded(const UpgradeRun& u, std::string* err) {
  std::string states;
  for (const Database& d : u.dbs) {
    const std::string state =
        d.restored ? Say(Msg::kUpRestoredState, {d.name}) : Say(Msg::kUpState, {d.name, StateText(d.state)});
    states = states.empty() ? state : Say(Msg::kPair, {states, state});
  }
  const Judged& verdict = u.verdict;
  if (verdict.Is(VerdictCode::kHeldAfterRun)) {
    *err += ProblemLine(Problem{verdict.path, Tell(Msg::kUpNothingPutBack, {verdict.text, verdict.action})}) + "\n";
    return u.finished ? kExitHeldAfterRun : kExitIncomplete;
  }
  if (!u.finished) {
    *err += ProblemLine(Problem{u.end.program, Say(Msg::kRpCodeLine, {EndText(u.end), states})}) + "\n";
    return kExitIncomplete;
  }
  if (u.restore_failed) return kExitIncomplete;
  if (u.restore) return DamageConcluded(u, states, err);
  if (verdict.Is(VerdictCode::kDamaged) || verdict.Is(VerdictCode::kStuck)) {
    // Damaged before the run, which made nothing worse: kept.
    *err += ProblemLine(Problem{verdict.path, Tell(Msg::kUpDamagedBefore, {verdict.text, verdict.action})}) + "\n";
    return kExitDifferences;
  }
  if (!verdict.Is(VerdictCode::kCurrent)) {
    *err += ProblemLine(Problem{verdict.path, Tell(Msg::kUpNotFinished, {verdict.text, verdict.action})}) + "\n";
    return kExitIncomplete;
  }
  return kExitOk;
}

json UpgradeJson(const Options& options, const UpgradeRun& u, const std::vector<std::string>& failures,
                 const std::string& console_text) {
  json j;
  j["command"] = "upgrade";
  j["folder"] = options.folder;
  j["before"] = VerdictJson(u.looked.folder);
  j["databases"] = json::array();
  for (const Database& d : u.dbs) {
    json e = {{"name", d.name},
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
    j["databases"].push_back(e);
  }
  if (u.run) {
    const platform::ChildEnd& end = u.end;
    j["run"] = {{"program", end.program},
                {"arguments", u.args},
                {"started", end.started()},
                {"exit_status", end.exited() ? json(end.code) : json(nullptr)},
                {"signal", end.signal != 0 ? json(end.signal) : json(nullptr)},
                {"ended", EndText(end)},
                {"time_limit", options.timeout},
                {"timed_out", end.timed_out()},
                {"output", console_text},
                {"failures", failures}};
  } else {
    j["run"] = nullptr;
  }
  j["backup_reused"] = u.backup_reused;
  j["pruned_backups"] = u.pruned;
  j["restored"] = u.restored_any;
  j["verdict"] = VerdictJson(u.verdict);
  j["exit"] = u.status;
  return j;
}

// One database's lines: before, and after a run, what it left.
void DatabaseText(const UpgradeRun& u, const Database& d, std::string* out) {
  *out += d.name + "\n";
  Line(out, Say(Msg::kUpBefore), SideText(d.before));
  if (!u.run) return;
  if (d.state == RunState::kAbsent) {
    Line(out, Say(Msg::kUpAfter), Say(Msg::kUpAbsent));
    return;
  }
  Line(out, Say(Msg::kUpAfter), Say(Msg::kStSized, {SideText(d.after), StateText(d.state)}));
  if (d.introduced.empty()) {
    Line(out, Say(Msg::kUpNewDamage), Say(Msg::kUpNone));
  } else {
    for (size_t i = 0; i < d.introduced.size(); i++) {
      const Damage& x = d.introduced[i];
      Line(out, i == 0 ? Say(Msg::kUpNewDamage) : std::string(),
           x.detail.empty() ? x.Key() : Say(Msg::kStSized, {x.Key(), x.detail}));
    }
  }
  Line(out, Say(Msg::kUpBackup),
       d.backup.empty()  ? Say(Msg::kUpNoBackup)
       : u.backup_reused ? Say(Msg::kUpBackupReused, {d.backup})
                         : d.backup);
  if (d.restored) Line(out, Say(Msg::kUpRestored), Say(Msg::kUpRestoredKept, {d.replaced}));
}

void UpgradeText(const UpgradeRun& u, const std::vector<std::string>& failures, std::string* out) {
  for (const Database& d : u.dbs) DatabaseText(u, d, out);
  for (const std::string& p : u.pruned) {
    *out += Say(Msg::kBkPruned, {p, std::to_string(kBackupsKept), DatabaseOfBackupFile(BaseName(p))}) + "\n";
  }
  if (u.run) {
    std::string ran = u.args.empty() ? Say(Msg::kUpNoArgument, {u.end.program}) : u.end.program + " " + u.args[0];
    *out += Say(Msg::kUpRun, {ran, EndText(u.end)}) + "\n";
    *out += Say(failures.empty() ? Msg::kUpFailuresNone : Msg::kUpFailures) + "\n";
    for (const std::string& f : failures) *out += "  " + f + "\n";
    *out += Say(u.restored_any ? Msg::kUpRestoredYes : Msg::kUpRestoredNo) + "\n";
  } else {
    *out += Say(Msg::kUpNothingToRun) + "\n";
  }
  const Judged& verdict = u.verdict;
  *out += Say(Msg::kStVerdictLine, {verdict.code(), Say(verdict.text)}) + "\n" +
          Say(Msg::kStActionLine, {Say(verdict.action)}) + "\n";
  if (verdict.restores) *out += Say(BackupLine(verdict.backup, verdict.name)) + "\n";
}

}  // namespace

int Upgrade(const Options& options, std::string* out, std::string* err) {
  if (!CheckFolder(options.folder, err)) return kExitCannotCheck;
  if (FolderRefused(options, out, err)) return kExitCannotCheck;

  // Look first: nothing is left written on a folder a run cannot mend.
  // The backup's copies are taken inside the look's own read of each file,
  // while it checks every page of it, and removed again if no run follows.
  EarlyCopies early(options.folder);
  UpgradeRun u;
  u.looked = JudgeFolder(options.folder, nullptr, &early);
  if (Refused(options, u.looked, out, err)) return kExitCannotCheck;
  for (const Judged& j : u.looked.databases) {
    Database d;
    d.name = j.name;
    d.path = j.path;
    d.before = SideJudged(j);
    u.dbs.push_back(d);
  }
  u.run = !u.looked.folder.Is(VerdictCode::kCurrent);

  if (!BackUp(options, &early, &u, err)) return kExitCannotCheck;
  RunTool(options, &u);
  ReadAfter(options, &u);
  PutBack(options, &u, err);
  u.status = Concluded(u, err);

  const std::string console_text = platform::GbkToUtf8(u.console);
  const std::vector<std::string> failures = FailureLines(console_text);
  if (options.json) {
    *out += UpgradeJson(options, u, failures, console_text).dump(2, ' ', false, json::error_handler_t::replace) + "\n";
  } else {
    UpgradeText(u, failures, out);
  }
  return u.status;
}

}  // namespace doctor
