#include "doctor/judge.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>

#include "arbitrage/arbitrage.h"
#include "doctor/backup_catalog.h"
#include "doctor/backup_identity.h"
#include "doctor/cli.h"
#include "doctor/mend.h"
#include "doctor/plan.h"
#include "ladder/ladder.h"
#include "ladder/starting_version.h"
#include "platform/platform.h"
#include "platform/sqlite_file.h"
#include "platform/text.h"
#include "runner/runner.h"

namespace doctor {

namespace fs = std::filesystem;

// The README's table of verdict codes says the same, row for row (a test
// compares them).
const VerdictKind kVerdicts[] = {
    {"held", "held", Msg::kActClose, kExitCannotCheck, true},
    // Only after upgrade's run: the run may be complete, nothing was put back.
    {"held-after-run", "held-after-run", Msg::kActLookAgain, kExitHeldAfterRun, true},
    // Whatever else the file holds: opening it would replay the log.
    {"stray-log", "stray-log", Msg::kActSupport, kExitOk, true},
    {"unreadable", "unreadable", Msg::kActRestore, kExitCannotCheck, true},
    {"read-only", "read-only", Msg::kActWritable, kExitOk, true},
    {"disk-full", "disk-full", Msg::kActFreeSpace, kExitOk, true},
    {"interrupted-journal", "interrupted", Msg::kActRunUpgrade, kExitOk, false},
    {"interrupted-marker", "interrupted", Msg::kActRestoreThenUpgrade, kExitOk, false},
    {"damaged-mendable", "damaged", Msg::kActRunRepair, kExitOk, false},
    {"damaged", "damaged", Msg::kActRestore, kExitOk, false},
    {"damaged-pages", "damaged", Msg::kActRestore, kExitOk, true},
    {"damaged-stamp", "damaged", Msg::kActRestore, kExitOk, true},
    {"newer-than-tool", "newer-than-tool", Msg::kActNewerTool, kExitOk, true},
    {"stuck-mendable", "stuck", Msg::kActRunRepair, kExitOk, true},
    {"stuck", "stuck", Msg::kActRestore, kExitOk, true},
    {"clash", "clash", Msg::kActSupport, kExitOk, true},
    // Only after upgrade put a backup back: the run damaged the file.
    {"clash-put-back", "clash", Msg::kActSupport, kExitOk, true},
    {"new", "new", Msg::kActUpgradeNew, kExitOk, false},
    {"needs-upgrade", "needs-upgrade", Msg::kActRunUpgrade, kExitOk, false},
    {"current", "current", Msg::kActNothing, kExitOk, false},
    {"absent", "absent", Msg::kActNothing, kExitOk, false},
    // Not of a database: the command line named no command, option or
    // folder that the doctor can take.
    {"bad-usage", "bad-usage", Msg::kActBadUsage, kExitCannotCheck, true},
};
// The header declares the array without a size, so code elsewhere cannot work out the count with
// sizeof and needs this constant.
const size_t kVerdictCount = sizeof kVerdicts / sizeof kVerdicts[0];

// Looks up by id, not by code, because several kinds share a code such as "damaged". The reference
// is to a table entry that lives as long as the program, so a Verdict can keep a pointer to it.
const VerdictKind& KindOf(const char* id) {
  for (const VerdictKind& k : kVerdicts) {
    if (std::strcmp(k.id, id) == 0) return k;
  }
  return kVerdicts[0];  // not reached: every id is one of the table's
}

size_t RankOf(const std::string& code) {
  static const char* const kRank[] = {"held",        "stray-log",     "unreadable",      "read-only", "disk-full",
                                      "interrupted", "damaged",       "newer-than-tool", "stuck",     "clash",
                                      "new",         "needs-upgrade", "current",         "absent"};
  for (size_t i = 0; i < sizeof kRank / sizeof kRank[0]; i++) {
    if (code == kRank[i]) return i;
  }
  return sizeof kRank / sizeof kRank[0];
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
  // Two schemas are compared here, the one found and the one the run would leave, so both must
  // have been worked out. Otherwise clash stays empty and Judge goes on to its later tests.
  if (outcome.worked_out && before.checked) p.clash = Clash(before, outcome.after);
  p.written_known = outcome.worked_out;
  p.written = outcome.written;
  if (!p.steps.empty()) {
    p.text = Say(p.stamped ? Msg::kRunStamp : Msg::kRunStampFails, {StepRange(p.steps), std::to_string(p.statements)});
  } else if (start == ladder::kSchemaVersion) {
    p.text = Say(Msg::kRunNothing);
  } else {
    p.text = Say(Msg::kRunNoStep, {std::to_string(ladder::kSchemaVersion), std::to_string(start)});
  }
  return p;
}

// What the arbitrage stage would send to the file as it stands.
RunPreview PreviewArbitrage(sqlite3* db) {
  RunPreview p;
  int version = 0;
  int rc = SQLITE_OK;
  // Only the result code is wanted. An empty version table still gives SQLITE_OK, which tells "no
  // row" apart from "the query cannot run", the case taken below as no version table.
  QueryRows(db, arbitrage::kVersionQuery, &rc);
  const bool version_table = rc == SQLITE_OK;
  // With no stored version to read, the steps are chosen as from 0.
  ReadStoredVersion(db, arbitrage::kVersionQuery, &version);
  for (size_t i = 0; i < arbitrage::kStepCount; i++) {
    if (runner::Runs(arbitrage::kSteps[i], version)) p.steps.push_back(arbitrage::kSteps[i].threshold);
  }
  std::vector<PlannedStatement> sent;
  bool stamped = false;
  // On this early return stamped keeps its default of true and written_known its default of false.
  // Judge therefore does not call the file stuck for it, and Examine leaves run_writes at every
  // page.
  if (!ArbitrageStatements(db, &sent, &stamped, &p.written)) {
    p.text = Say(Msg::kRunNoMemory);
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
  // One for the version query, and one more for the stamp when it was sent. Nine statements made
  // of begin, version query, five of the steps, stamp and commit give a framing of 2 + 2 = 4 and a
  // count of 5.
  framing += 1 + (stamped ? 1 : 0);
  // The sizes are unsigned, so a list shorter than its framing must give 0 and not wrap round to a
  // huge count.
  p.statements = sent.size() >= framing ? sent.size() - framing : 0;
  auto steps = [&p, stamped] {
    return Say(stamped ? Msg::kRunStamp : Msg::kRunArposFails, {StepRange(p.steps), std::to_string(p.statements)});
  };
  if (!version_table) {
    p.text = Say(Msg::kRunCreatesVerInfo, {steps()});
  } else if (!p.steps.empty()) {
    p.text = steps();
  } else if (version == arbitrage::kSchemaVersion) {
    p.text = Say(Msg::kRunNothing);
  } else {
    p.text = Say(Msg::kRunNoStep, {std::to_string(arbitrage::kSchemaVersion), std::to_string(version)});
  }
  return p;
}

Verdict Judge(const Examined& s, const std::string& folder) {
  const FileFacts& f = s.facts;
  const bool config = f.name == kConfigName;
  const std::string name = f.name;
  auto make = [&f](const char* id, const std::string& text) {
    const VerdictKind& k = KindOf(id);
    return Verdict{&k, k.code, text, Say(k.action), f.name, false, std::string(), {}};
  };
  auto n = [](std::uint64_t v) { return std::to_string(v); };
  if (!f.present && !f.directory && !f.special) {
    if (!config) return make("absent", Say(Msg::kVAbsent, {name}));
    // A run creates it: the folder must take a new file.
    if (platform::ReadOnly(folder)) return make("read-only", Say(Msg::kVAbsentReadOnly, {name}));
    Verdict v = make("new", Say(Msg::kVAbsentNew, {name}));
    if (s.space_known && s.space < RoomNeeded(0)) {
      Verdict full = make("disk-full", Say(Msg::kVAbsentFull, {name, n(s.space)}));
      full.action = Say(Msg::kActFreeSpaceThen, {v.action});
      return full;
    }
    return v;
  }
  // Held when looked at, by the time it was opened, or while its pages
  // were read.
  if (f.held || s.held || s.pages_locked) return make("held", Say(Msg::kVHeld, {name}));
  if (f.stray_log) return make("stray-log", Say(Msg::kVStrayLog, {name, f.name + platform::kWalSuffix}));
  if (!s.read) return make("unreadable", Say(Msg::kVUnreadable, {name, s.problem}));
  if (f.read_only) return make("read-only", Say(Msg::kVReadOnly, {name}));
  if (!s.PagesOk()) return make("damaged-pages", Say(Msg::kVDamagedPages, {name}));
  // Whatever else differs: this ladder is not the one to judge it by, nor
  // to run on it.
  if (s.version_stored && s.version > Target(f.name))
    return make("newer-than-tool",
                Say(Msg::kVNewer, {name, std::to_string(s.version), std::to_string(Target(f.name))}));
  Verdict v;
  if (f.marker) {
    v = make("interrupted-marker", Say(Msg::kVMarker, {name}));
  } else if (f.hot_journal) {
    v = make("interrupted-journal", Say(Msg::kVJournal, {name}));
  } else if (s.check.checked && (s.check.Faults() > 0 || s.check.Unchecked() > 0)) {
    size_t places = 0;
    for (const Finding& x : s.check.findings) places += x.fault || x.kind == "cannot_check" ? 1 : 0;
    return make(s.mendable ? "damaged-mendable" : "damaged",
                Say(places == 1 ? Msg::kVDamagedPlace : Msg::kVDamagedPlaces,
                    {name, std::to_string(s.check.claimed), n(places)}));
  } else if (!config && !s.run.stamped) {
    return make(s.mendable ? "stuck-mendable" : "stuck",
                s.version_stored
                    ? Say(Msg::kVStuckAt, {name, std::to_string(s.version), std::to_string(arbitrage::kSchemaVersion)})
                    : Say(Msg::kVStuckNone, {name, std::to_string(arbitrage::kSchemaVersion)}));
  } else if (config && s.check.checked && s.check.claimed == 0 && s.tables > 0) {
    return make("damaged-stamp", s.version_stored ? Say(Msg::kVStampAt, {name, n(s.tables), std::to_string(s.version)})
                                                  : Say(Msg::kVStampNone, {name, n(s.tables)}));
  } else if (!s.run.clash.empty()) {
    std::string what;
    for (const std::string& c : s.run.clash) what += (what.empty() ? "" : ", ") + c;
    return make("clash", Say(Msg::kVClash, {name, what}));
  } else if (config && s.check.checked && s.check.claimed == 0) {
    v = make("new", Say(Msg::kVNoTable, {name}));
  } else if (!s.check.pending.empty() || (config && !s.version_stored) || s.version < Target(f.name)) {
    std::string at = s.version_stored ? Say(Msg::kVAt, {name, std::to_string(s.version)})
                                      : Say(Msg::kVNoVersion, {name, std::to_string(s.run_from)});
    v = make("needs-upgrade", s.check.pending.empty() ? at : Say(Msg::kVStillToRun, {at, StepRange(s.check.pending)}));
  } else {
    return make("current", Say(Msg::kVCurrent, {name}));
  }
  // Whatever a run would write needs room for it.
  const bool runs = v.kind->action == Msg::kActRunUpgrade || v.kind->action == Msg::kActRestoreThenUpgrade ||
                    v.kind->action == Msg::kActUpgradeNew;
  const std::uint64_t room = RoomNeeded(f.size, s.backup_reusable);
  if (runs && s.space_known && s.space < room) {
    Verdict full = v.code == "interrupted"
                       ? make("disk-full", Say(Msg::kVDiskFullInterrupted, {name, n(s.space), n(room), v.text}))
                       : make("disk-full", Say(Msg::kVDiskFull, {name, n(s.space), n(room)}));
    full.action = Say(Msg::kActFreeSpaceThen, {v.action});
    return full;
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
      std::string line = row.empty() ? std::string() : row[0];
      if ((scope.whole || line != "ok") && lines.size() < kMaxCheckLines) lines.push_back(line);
    }
    // Keeps the first failure; later parts still run but do not replace its code.
    if (r != SQLITE_OK && *rc == SQLITE_OK) *rc = r;
  };
  if (scope.whole) {
    run("PRAGMA main.quick_check(" + std::to_string(kMaxCheckLines) + ")");
    return lines;
  }
  // Names are folded on both sides so that letter case does not matter. A table in the scope that
  // the file does not hold is skipped, not reported as damage.
  std::set<std::string> present;
  for (const auto& row : QueryRows(db, "SELECT name FROM main.sqlite_master WHERE type='table'")) {
    present.insert(Fold(row[0]));
  }
  run("PRAGMA main.quick_check(sqlite_master)");
  for (const std::string& table : scope.tables) {
    if (present.count(Fold(table)) != 0) run("PRAGMA main.quick_check(" + SqlName(table) + ")");
  }
  // With an error code and no lines, the list stays empty so that a check that failed does not
  // read as passed.
  if (lines.empty() && *rc == SQLITE_OK) lines.push_back("ok");
  return lines;
}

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
      if (rc != SQLITE_OK) s.quick_check.push_back(Say(Msg::kQuickCheckFailed, {sqlite3_errstr(rc)}));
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
      found.erase(std::remove_if(found.begin(), found.end(), [](const Finding& x) { return x.kind == "missing_row"; }),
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
  const Msg act = s.verdict.kind->action;
  s.verdict.restores = act == Msg::kActRestore || act == Msg::kActRestoreThenUpgrade ||
                       s.verdict.action == Say(Msg::kActFreeSpaceThen, {Say(Msg::kActRestoreThenUpgrade)});
  if (s.verdict.restores) s.verdict.backup = ChooseBackup(folder, s.facts.name, &s.verdict.passed_over);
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
  j.code = s.verdict.code;
  j.text = s.verdict.text;
  j.action = s.verdict.action;
  j.restores = s.verdict.restores;
  j.backup = s.verdict.backup;
  j.problem = s.problem;
  j.pages = s.quick_check;
  if (s.quick_check_rc != SQLITE_OK && !j.pages.empty()) j.pages.pop_back();  // the failure's line
  j.pages_rc = s.quick_check_rc;
  j.check = s.damage_check;
  j.run_writes = s.run_writes;
  return j;
}

std::string BackupLine(const std::string& backup, const std::string& database) {
  return Say(Msg::kStBackupLine, {backup.empty() ? Say(Msg::kStNoBackup, {database}) : backup});
}

Judged JudgeDatabase(const std::string& folder, const std::string& name, const PageScope* pages, Alongside* alongside) {
  return JudgedOf(Examine(folder, name, pages, alongside));
}

FolderJudged JudgeFolder(const std::string& folder, const std::vector<PageScope>* pages, Alongside* alongside) {
  FolderJudged out;
  for (const char* name : {kConfigName, kArbitrageName}) {
    const size_t i = out.databases.size();
    Judged j = JudgeDatabase(folder, name, pages != nullptr && i < pages->size() ? &(*pages)[i] : nullptr, alongside);
    if (out.databases.empty() || RankOf(j.code) < RankOf(out.folder.code)) out.folder = j;
    out.databases.push_back(j);
  }
  return out;
}

}  // namespace doctor
