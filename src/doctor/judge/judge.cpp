#include "doctor/judge/judge.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>

#include "arbitrage/arbitrage.h"
#include "doctor/judge/backup_catalog.h"
#include "doctor/read/backup_identity.h"
#include "doctor/reference/mend.h"
#include "doctor/reference/plan.h"
#include "doctor/read/progress.h"
#include "ladder/ladder.h"
#include "ladder/starting_version.h"
#include "platform/platform.h"
#include "platform/sqlite_file.h"
#include "platform/text.h"
#include "runner/runner.h"

namespace doctor {

namespace fs = std::filesystem;

// The updater's contract's table of verdict codes says the same, row for row (a test
// compares them).  In the order of the folder's verdict: the first row of a
// code ranks it, and a code's rows are side by side.
const VerdictKind kVerdicts[] = {
    {VerdictId::kHeld, VerdictCode::kHeld, Action::kCloseClient, kExitCannotCheck, true},
    // Only after upgrade's run: the run may be complete, nothing was put back.
    {VerdictId::kHeldAfterRun, VerdictCode::kHeldAfterRun, Action::kLookAgain, kExitHeldAfterRun, true},
    // Whatever else the file holds: opening it would replay the log.
    {VerdictId::kStrayLog, VerdictCode::kStrayLog, Action::kSupport, kExitOk, true},
    {VerdictId::kUnreadable, VerdictCode::kUnreadable, Action::kRestoreBackup, kExitCannotCheck, true},
    // A folder, FIFO or device in the file's place: nothing the doctor
    // does replaces it (restore refuses it), so a backup is no way out.
    {VerdictId::kUnreadableInPlace, VerdictCode::kUnreadable, Action::kSupport, kExitCannotCheck, true},
    {VerdictId::kReadOnly, VerdictCode::kReadOnly, Action::kMakeWritable, kExitOk, true},
    {VerdictId::kDiskFull, VerdictCode::kDiskFull, Action::kFreeSpace, kExitOk, true},
    {VerdictId::kInterruptedJournal, VerdictCode::kInterrupted, Action::kUpgrade, kExitOk, false},
    // An earlier build's marker: its steps were committed one by one; a run
    // would take the marker, the only evidence, away.
    {VerdictId::kInterruptedMarker, VerdictCode::kInterrupted, Action::kRestoreThenUpgrade, kExitOk, true},
    // Damage from before a run is no run's to mend, nor to put back.
    {VerdictId::kDamagedMendable, VerdictCode::kDamaged, Action::kRepair, kExitOk, true},
    {VerdictId::kDamaged, VerdictCode::kDamaged, Action::kRestoreBackup, kExitOk, true},
    {VerdictId::kDamagedPages, VerdictCode::kDamaged, Action::kRestoreBackup, kExitOk, true},
    {VerdictId::kDamagedStamp, VerdictCode::kDamaged, Action::kRestoreBackup, kExitOk, true},
    {VerdictId::kNewerThanTool, VerdictCode::kNewerThanTool, Action::kUseNewerTool, kExitOk, true},
    {VerdictId::kStuckMendable, VerdictCode::kStuck, Action::kRepair, kExitOk, true},
    {VerdictId::kStuck, VerdictCode::kStuck, Action::kRestoreBackup, kExitOk, true},
    {VerdictId::kClash, VerdictCode::kClash, Action::kSupport, kExitOk, true},
    // Only after upgrade put a backup back: the run damaged the file.
    {VerdictId::kClashPutBack, VerdictCode::kClash, Action::kSupport, kExitOk, true},
    {VerdictId::kNew, VerdictCode::kNew, Action::kUpgradeNew, kExitOk, false},
    {VerdictId::kNeedsUpgrade, VerdictCode::kNeedsUpgrade, Action::kUpgrade, kExitOk, false},
    {VerdictId::kCurrent, VerdictCode::kCurrent, Action::kNothing, kExitOk, false},
    {VerdictId::kAbsent, VerdictCode::kAbsent, Action::kNothing, kExitOk, false},
    // Not of a database: the command line named no command, option or
    // folder that the doctor can take.
    {VerdictId::kBadUsage, VerdictCode::kBadUsage, Action::kFixCommandLine, kExitCannotCheck, true},
};
const size_t kVerdictCount = sizeof kVerdicts / sizeof kVerdicts[0];

const VerdictKind& KindOf(VerdictId id) {
  for (const VerdictKind& k : kVerdicts) {
    if (k.id == id) return k;
  }
  std::abort();  // a kind without its row is a fault of the table above
}

size_t RankOf(VerdictCode code) {
  for (size_t i = 0; i < kVerdictCount; i++) {
    if (kVerdicts[i].code == code) return i;
  }
  std::abort();  // likewise
}

// The updater's contract's table of action codes says the same, row for row.
Msg ActionText(Action action) {
  static const struct {
    Action action;
    Msg text;
  } kTexts[] = {
      {Action::kCloseClient, Msg::kActClose},
      {Action::kLookAgain, Msg::kActLookAgain},
      {Action::kRestoreBackup, Msg::kActRestore},
      {Action::kMakeWritable, Msg::kActWritable},
      {Action::kFreeSpace, Msg::kActFreeSpace},
      {Action::kUpgrade, Msg::kActRunUpgrade},
      {Action::kRestoreThenUpgrade, Msg::kActRestoreThenUpgrade},
      {Action::kRepair, Msg::kActRunRepair},
      {Action::kUseNewerTool, Msg::kActNewerTool},
      {Action::kSupport, Msg::kActSupport},
      {Action::kUpgradeNew, Msg::kActUpgradeNew},
      {Action::kNothing, Msg::kActNothing},
      {Action::kFixCommandLine, Msg::kActBadUsage},
  };
  for (const auto& t : kTexts) {
    if (t.action == action) return t.text;
  }
  std::abort();  // every action has its words
}

namespace {

constexpr size_t kMaxCheckLines = 20;

// Room a run needs beside a file of `size` bytes: the backup's copy of it,
// a journal that may hold every page of it, and the steps from 0 make about
// a quarter of a megabyte.  Without the copy where the backup is taken again.
std::uint64_t RoomNeeded(std::uint64_t size, bool backup_reusable = false) {
  return (backup_reusable ? 1 : 2) * size + (1u << 20);
}

int Target(const std::string& name) { return DatabaseNamed(name).schema_version; }

// What a run from `start` would send, by the ladder itself on a copy.
RunPreview PreviewConfiguration(sqlite3* db, int start, const SchemaCheck& before) {
  RunPreview p;
  ConfigurationOutcome outcome;
  for (const PlanGroup& g : ConfigurationGroups(start, db, &outcome)) {
    if (g.step < 0) continue;  // the frame
    p.steps.push_back(g.step);
    p.statements += g.statements.size();
  }
  p.stamped = outcome.committed;
  if (outcome.worked_out && before.checked) {
    p.clash = Clash(before, outcome.after);
  }
  p.written_known = outcome.worked_out;
  p.written = outcome.written;
  if (!p.steps.empty()) {
    p.text = Tell(p.stamped ? Msg::kRunStamp : Msg::kRunStampFails, {StepRange(p.steps), std::to_string(p.statements)});
  } else if (start == ladder::kSchemaVersion) {
    p.text = Tell(Msg::kRunNothing);
  } else {
    p.text = Tell(Msg::kRunNoStep, {std::to_string(ladder::kSchemaVersion), std::to_string(start)});
  }
  return p;
}

// What the arbitrage stage would send to the file as it stands.
RunPreview PreviewArbitrage(sqlite3* db) {
  RunPreview p;
  int version = 0;
  int rc = SQLITE_OK;
  QueryRows(db, arbitrage::kVersionQuery, &rc);
  const bool version_table = rc == SQLITE_OK;
  ReadStoredVersion(db, arbitrage::kVersionQuery, &version);
  for (size_t i = 0; i < arbitrage::kStepCount; i++) {
    if (runner::Runs(arbitrage::kSteps[i], version)) p.steps.push_back(arbitrage::kSteps[i].threshold);
  }
  std::vector<PlannedStatement> sent;
  bool stamped = false;
  if (!ArbitrageStatements(db, &sent, &stamped, &p.written)) {
    p.text = Tell(Msg::kRunNoMemory);
    return p;
  }
  p.written_known = true;
  p.stamped = stamped;
  // The steps' statements: all but the transaction's frame, the version
  // query and the stamp.
  size_t framing = 0;
  for (const PlannedStatement& s : sent) {
    if (s.text == runner::kBeginTransaction || s.text == runner::kCommitTransaction ||
        s.text == runner::kRollbackTransaction)
      framing++;
  }
  framing += 1 + (stamped ? 1 : 0);
  p.statements = sent.size() >= framing ? sent.size() - framing : 0;
  auto steps = [&p, stamped] {
    return Tell(stamped ? Msg::kRunStamp : Msg::kRunArposFails, {StepRange(p.steps), std::to_string(p.statements)});
  };
  if (!version_table) {
    p.text = Tell(Msg::kRunCreatesVerInfo, {steps()});
  } else if (!p.steps.empty()) {
    p.text = steps();
  } else if (version == arbitrage::kSchemaVersion) {
    p.text = Tell(Msg::kRunNothing);
  } else {
    p.text = Tell(Msg::kRunNoStep, {std::to_string(arbitrage::kSchemaVersion), std::to_string(version)});
  }
  return p;
}

// A verdict of the kind `id` on the database `f` names.
Verdict Make(const FileFacts& f, VerdictId id, const Told& text) {
  const VerdictKind& k = KindOf(id);
  return Verdict{&k, text, Tell(ActionText(k.action)), f.name, k.action, false, std::string(), {}};
}

// A run needs room on the disk first; what to do after is `v`'s.
Verdict Full(const FileFacts& f, const Verdict& v, const Told& text) {
  Verdict out = Make(f, VerdictId::kDiskFull, text);
  out.action = Tell(Msg::kActFreeSpaceThen, {v.action});
  out.then = v.kind->action;
  return out;
}

Told Number(std::uint64_t v) { return std::to_string(v); }

// The verdict on a database whose file is not there.
Verdict JudgeAbsent(const Examined& s, const std::string& folder) {
  const FileFacts& f = s.facts;
  if (f.name != kConfigName) return Make(f, VerdictId::kAbsent, Tell(Msg::kVAbsent, {f.name}));
  // A run creates it: the folder must take a new file.
  if (platform::ReadOnly(folder)) return Make(f, VerdictId::kReadOnly, Tell(Msg::kVAbsentReadOnly, {f.name}));
  Verdict v = Make(f, VerdictId::kNew, Tell(Msg::kVAbsentNew, {f.name}));
  if (s.space_known && s.space < RoomNeeded(0)) return Full(f, v, Tell(Msg::kVAbsentFull, {f.name, Number(s.space)}));
  return v;
}

// The verdict on a database read whole, its pages sound and its version
// this ladder's or older; `*final` false when a run would be made on it and
// so needs room.
Verdict JudgeContent(const Examined& s, bool* final) {
  const FileFacts& f = s.facts;
  const bool config = f.name == kConfigName;
  const Told name = f.name;
  *final = true;
  if (s.check.checked && (s.check.Faults() > 0 || s.check.Unchecked() > 0)) {
    size_t places = 0;
    for (const Finding& x : s.check.findings) places += x.fault || x.kind == FindingKind::kCannotCheck ? 1 : 0;
    return Make(f, s.mendable ? VerdictId::kDamagedMendable : VerdictId::kDamaged,
                Tell(places == 1 ? Msg::kVDamagedPlace : Msg::kVDamagedPlaces,
                     {name, std::to_string(s.check.claimed), Number(places)}));
  }
  if (!config && !s.run.stamped) {
    return Make(f, s.mendable ? VerdictId::kStuckMendable : VerdictId::kStuck,
                s.version_stored
                    ? Tell(Msg::kVStuckAt, {name, std::to_string(s.version), std::to_string(arbitrage::kSchemaVersion)})
                    : Tell(Msg::kVStuckNone, {name, std::to_string(arbitrage::kSchemaVersion)}));
  }
  if (config && s.check.checked && s.check.claimed == 0 && s.tables > 0) {
    return Make(f, VerdictId::kDamagedStamp,
                s.version_stored ? Tell(Msg::kVStampAt, {name, Number(s.tables), std::to_string(s.version)})
                                 : Tell(Msg::kVStampNone, {name, Number(s.tables)}));
  }
  if (!s.run.clash.empty()) {
    Told what;
    for (const Told& c : s.run.clash) what += what.empty() ? c : ", " + c;
    return Make(f, VerdictId::kClash, Tell(Msg::kVClash, {name, what}));
  }
  *final = false;
  if (config && s.check.checked && s.check.claimed == 0) return Make(f, VerdictId::kNew, Tell(Msg::kVNoTable, {name}));
  if (!s.check.pending.empty() || (config && !s.version_stored) || s.version < Target(f.name)) {
    const Told at = s.version_stored ? Tell(Msg::kVAt, {name, std::to_string(s.version)})
                                     : Tell(Msg::kVNoVersion, {name, std::to_string(s.run_from)});
    return Make(f, VerdictId::kNeedsUpgrade,
                s.check.pending.empty() ? at : Tell(Msg::kVStillToRun, {at, StepRange(s.check.pending)}));
  }
  *final = true;
  return Make(f, VerdictId::kCurrent, Tell(Msg::kVCurrent, {name}));
}

Verdict Judge(const Examined& s, const std::string& folder) {
  const FileFacts& f = s.facts;
  const Told name = f.name;
  if (!f.present && !f.directory && !f.special) return JudgeAbsent(s, folder);
  // Held when looked at, by the time it was opened, or while its pages
  // were read.
  if (f.held || s.held || s.pages_locked) return Make(f, VerdictId::kHeld, Tell(Msg::kVHeld, {name}));
  if (f.stray_log) return Make(f, VerdictId::kStrayLog, Tell(Msg::kVStrayLog, {name, f.name + platform::kWalSuffix}));
  if (!s.read) {
    return Make(f, f.directory || f.special ? VerdictId::kUnreadableInPlace : VerdictId::kUnreadable,
                Tell(Msg::kVUnreadable, {name, s.problem}));
  }
  if (f.read_only) return Make(f, VerdictId::kReadOnly, Tell(Msg::kVReadOnly, {name}));
  if (!s.PagesOk()) return Make(f, VerdictId::kDamagedPages, Tell(Msg::kVDamagedPages, {name}));
  // Whatever else differs: this ladder is not the one to judge it by, nor
  // to run on it.
  if (s.version_stored && s.version > Target(f.name))
    return Make(f, VerdictId::kNewerThanTool,
                Tell(Msg::kVNewer, {name, std::to_string(s.version), std::to_string(Target(f.name))}));
  Verdict v;
  if (f.marker) {
    v = Make(f, VerdictId::kInterruptedMarker, Tell(Msg::kVMarker, {name}));
  } else if (f.hot_journal) {
    v = Make(f, VerdictId::kInterruptedJournal, Tell(Msg::kVJournal, {name}));
  } else {
    bool final = true;
    v = JudgeContent(s, &final);
    if (final) return v;
  }
  // Whatever a run would write needs room for it.
  const Action a = v.kind->action;
  const bool runs = a == Action::kUpgrade || a == Action::kRestoreThenUpgrade || a == Action::kUpgradeNew;
  const std::uint64_t room = RoomNeeded(f.size, s.backup_reusable);
  if (runs && s.space_known && s.space < room) {
    return Full(f, v,
                v.Is(VerdictCode::kInterrupted)
                    ? Tell(Msg::kVDiskFullInterrupted, {name, Number(s.space), Number(room), v.text})
                    : Tell(Msg::kVDiskFull, {name, Number(s.space), Number(room)}));
  }
  return v;
}

}  // namespace

std::vector<std::string> QuickCheck(sqlite3* db, const PageScope& scope, int* rc) {
  std::vector<std::string> lines;
  *rc = SQLITE_OK;
  auto run = [&](const std::string& sql) {
    int r = SQLITE_OK;
    for (const auto& row : QueryRows(db, sql, &r)) {
      // A row may hold several problems, one a line, after a header that
      // names the database ("*** in database main ***"): no problem itself.
      const std::string text = row.empty() ? std::string() : row[0];
      for (size_t start = 0; start <= text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        const bool header =
            line.rfind("*** in database ", 0) == 0 && line.size() > 4 && line.compare(line.size() - 4, 4, " ***") == 0;
        if (header || (line.empty() && !text.empty())) continue;
        if ((scope.whole || line != "ok") && lines.size() < kMaxCheckLines) lines.push_back(line);
      }
    }
    if (r != SQLITE_OK && *rc == SQLITE_OK) *rc = r;
  };
  if (scope.whole) {
    DatabasePages progress(db, Msg::kPgChecking);
    run("PRAGMA main.quick_check(" + std::to_string(kMaxCheckLines) + ")");
    return lines;
  }
  std::set<std::string> present;
  for (const auto& row : QueryRows(db, "SELECT name FROM main.sqlite_master WHERE type='table'")) {
    present.insert(Fold(row[0]));
  }
  run("PRAGMA main.quick_check(sqlite_master)");
  for (const std::string& table : scope.tables) {
    if (present.count(Fold(table)) != 0) run("PRAGMA main.quick_check(" + SqlName(table) + ")");
  }
  if (lines.empty() && *rc == SQLITE_OK) lines.push_back("ok");
  return lines;
}

namespace {

// The backup a verdict whose action restores one names, chosen in
// `folder` for the database `name`.
void NameTheBackup(const std::string& folder, const std::string& name, Verdict* v) {
  const Action act = v->then;
  v->restores = act == Action::kRestoreBackup || act == Action::kRestoreThenUpgrade;
  if (v->restores) v->backup = ChooseBackup(folder, name, &v->passed_over);
  // A backup stamped NULL, 0 or below is the same fault as a file so
  // stamped: restoring it would bring back this verdict, round after round.
  // None is named; the action then hands the folder on.
  BackupName named;
  if (v->kind == &KindOf(VerdictId::kDamagedStamp) && !v->backup.empty() &&
      BackupName::Parse(fs::u8path(v->backup).filename().u8string(), &named) && (!named.stored || named.version <= 0))
    v->backup.clear();
  // No backup beside it: the action names none, and says what to do instead.
  if (v->restores && v->backup.empty() && v->kind->action == act) {
    v->action =
        Tell(act == Action::kRestoreBackup ? Msg::kActRestoreElsewhere : Msg::kActRestoreElsewhereThenUpgrade, {name});
  }
}

}  // namespace

Examined Examine(const std::string& folder, const std::string& name, const PageScope* pages, Alongside* alongside) {
  Examined s;
  s.facts = LookAt(folder, name);
  std::error_code ec;
  fs::path where = fs::u8path(s.facts.present ? s.facts.real : folder);
  if (s.facts.present) where = where.parent_path().empty() ? fs::path(".") : where.parent_path();
  fs::space_info space = fs::space(where, ec);
  s.space_known = !ec;
  s.space = space.available;
  if (s.facts.present) {
    Problem problem;
    auto view = ReadView::Open(s.facts, &problem);
    if (!view) {
      s.problem = problem.reason;
      s.held = problem.held;
    } else {
      s.read = true;
      s.private_copy = view->private_copy();
      s.header = view->Header();
      sqlite3* db = view->db();
      const bool beside = alongside != nullptr && !s.private_copy && !s.facts.read_only && s.space_known &&
                          s.space >= RoomNeeded(s.facts.size);
      if (beside) alongside->Begin(s.facts, db);
      // What the file is checked against is made while its pages are read.
      bool claimed_stored = false;
      int claimed_version = 0;
      ReferencesAhead ahead(name, ClaimedVersion(db, name, &claimed_stored, &claimed_version));
      int rc = SQLITE_OK;
      for (const std::string& line : QuickCheck(db, pages != nullptr ? *pages : PageScope(), &rc)) {
        s.quick_check.push_back(platform::GbkToUtf8(line));
      }
      s.quick_check_rc = rc;
      if (rc != SQLITE_OK) s.quick_check_failed = Tell(Msg::kQuickCheckFailed, {sqlite3_errstr(rc)});
      s.pages_locked = platform::IsBusy(rc);
      s.run_from = RunStart(db, name, &s.version_stored, &s.version);
      std::string product;
      if (name == kConfigName && ReadStoredVersion(db, ladder::kDatabase.version_query, &s.version, &product))
        s.product_version = platform::GbkToUtf8(product);
      s.tables = static_cast<size_t>(std::atoll(QueryValue(db, ladder::kTableCountQuery).c_str()));
      // Its findings are counted and compared, never shown with their origin.
      s.check = CheckDatabase(db, name, true, -1, nullptr, false);
      s.damage_check = s.check;
      // Missing default rows may be the user's own doing; duplicates and
      // damage are not.
      auto& found = s.check.findings;
      found.erase(std::remove_if(found.begin(), found.end(),
                                 [](const Finding& x) { return x.kind == FindingKind::kMissingRow; }),
                  found.end());
      s.run = name == kConfigName ? PreviewConfiguration(db, s.run_from, s.check) : PreviewArbitrage(db);
      const bool stuck = name != kConfigName && !s.run.stamped;
      if (s.PagesOk() && (stuck || s.check.Faults() > 0)) s.mendable = MendsCompletely(db, name);
      // A run writes through SQLite to the tables its preview names, and
      // moves no other page unless the file vacuums itself.
      if (s.PagesOk() && s.run.written_known && QueryValue(db, "PRAGMA main.auto_vacuum") == "0") {
        s.run_writes.whole = false;
        s.run_writes.tables = s.run.written;
      }
      // Short of room for a copy, but not for the rest: a backup of this
      // content already made (a run stopped by a full disk left it) would
      // be taken again.
      if (s.space_known && s.space < RoomNeeded(s.facts.size) && s.space >= RoomNeeded(s.facts.size, true)) {
        std::string content;
        s.backup_reusable = ContentHash(db, &content) && !SameContentInNewestSet(folder, name, content).empty();
      }
      if (beside) alongside->End(name);
    }
  } else if (s.facts.directory || s.facts.special) {
    s.problem = s.facts.Unusable();
  }
  s.verdict = Judge(s, folder);
  NameTheBackup(folder, s.facts.name, &s.verdict);
  return s;
}

Judged JudgedOf(const Examined& s) {
  Judged j;
  j.name = s.facts.name;
  j.path = s.facts.path;
  j.present = s.facts.present;
  j.read = s.read;
  j.version_stored = s.version_stored;
  j.version = s.version;
  j.kind = s.verdict.kind;
  j.text = s.verdict.text;
  j.action = s.verdict.action;
  j.restores = s.verdict.restores;
  j.backup = s.verdict.backup;
  j.problem = s.problem;
  j.pages = s.quick_check;
  j.pages_rc = s.quick_check_rc;
  j.check = s.damage_check;
  j.run_writes = s.run_writes;
  j.header = s.header;
  return j;
}

Told BackupLine(const std::string& backup, const std::string& database) {
  return Tell(Msg::kStBackupLine, {backup.empty() ? Tell(Msg::kStNoBackup, {database}) : Told(backup)});
}

Judged JudgeDatabase(const std::string& folder, const std::string& name, const PageScope* pages, Alongside* alongside) {
  return JudgedOf(Examine(folder, name, pages, alongside));
}

FolderJudged JudgeFolder(const std::string& folder, const std::vector<PageScope>* pages, Alongside* alongside) {
  FolderJudged out;
  for (const char* name : {kConfigName, kArbitrageName}) {
    const size_t i = out.databases.size();
    Judged j = JudgeDatabase(folder, name, pages != nullptr && i < pages->size() ? &(*pages)[i] : nullptr, alongside);
    if (out.databases.empty() || RankOf(j.kind->code) < RankOf(out.folder.kind->code)) out.folder = j;
    out.databases.push_back(j);
  }
  return out;
}

}  // namespace doctor
