#include "doctor/judge.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>

#include "arbitrage/arbitrage.h"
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

namespace {

constexpr char kRestore[] = "restore the backup taken before the run";
constexpr char kRunRepair[] = "run veltodb-doctor repair";
constexpr char kRunUpgrade[] = "run veltodb-upgrade";

}  // namespace

// The README's table of verdict codes says the same, row for row (a test
// compares them).
const VerdictKind kVerdicts[] = {
    {"held", "held", "close the client, then look again", kExitCannotCheck, true},
    // Only after upgrade's run: the run may be complete, nothing was put back.
    {"held-after-run", "held-after-run", "look again once the client has let go of it (veltodb-doctor status)",
     kExitHeldAfterRun, true},
    {"unreadable", "unreadable", kRestore, kExitCannotCheck, true},
    {"read-only", "read-only", "make the file and its folder writable, then look again", kExitOk, true},
    {"disk-full", "disk-full", "free disk space, then the action of that code", kExitOk, true},
    {"interrupted-journal", "interrupted", kRunUpgrade, kExitOk, false},
    {"interrupted-marker", "interrupted", "restore the backup taken before the run, then run veltodb-upgrade", kExitOk,
     false},
    {"damaged-mendable", "damaged", kRunRepair, kExitOk, false},
    {"damaged", "damaged", kRestore, kExitOk, false},
    {"damaged-pages", "damaged", kRestore, kExitOk, true},
    {"damaged-stamp", "damaged", kRestore, kExitOk, true},
    {"newer-than-tool", "newer-than-tool",
     "do not run this veltodb-upgrade; use the one that came with the newer client", kExitOk, true},
    {"stuck-mendable", "stuck", kRunRepair, kExitOk, true},
    {"stuck", "stuck", kRestore, kExitOk, true},
    {"clash", "clash", "hand the folder to support", kExitOk, true},
    {"new", "new", "run veltodb-upgrade 0", kExitOk, false},
    {"needs-upgrade", "needs-upgrade", kRunUpgrade, kExitOk, false},
    {"current", "current", "nothing to do", kExitOk, false},
    {"absent", "absent", "nothing to do", kExitOk, false},
    // Not of a database: the command line named no command, option or
    // folder that the doctor can take.
    {"bad-usage", "bad-usage", "correct the command line (veltodb-doctor --help)", kExitCannotCheck, true},
};
const size_t kVerdictCount = sizeof kVerdicts / sizeof kVerdicts[0];

const VerdictKind& KindOf(const char* id) {
  for (const VerdictKind& k : kVerdicts) {
    if (std::strcmp(k.id, id) == 0) return k;
  }
  return kVerdicts[0];  // not reached: every id is one of the table's
}

size_t RankOf(const std::string& code) {
  static const char* const kRank[] = {"held",          "unreadable",      "read-only", "disk-full", "interrupted",
                                      "damaged",       "newer-than-tool", "stuck",     "clash",     "new",
                                      "needs-upgrade", "current",         "absent"};
  for (size_t i = 0; i < sizeof kRank / sizeof kRank[0]; i++) {
    if (code == kRank[i]) return i;
  }
  return sizeof kRank / sizeof kRank[0];
}

namespace {

constexpr size_t kMaxCheckLines = 20;

// Room a run needs beside a file of `size` bytes: its journal may hold every
// page of it, and the steps from 0 make about a quarter of a megabyte.
std::uint64_t RoomNeeded(std::uint64_t size) { return 2 * size + (1u << 20); }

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
  if (outcome.worked_out && before.checked) p.clash = Clash(before, outcome.after);
  p.written_known = outcome.worked_out;
  p.written = outcome.written;
  const std::string then = p.stamped ? ", then the stamp" : ", then the stamp, which fails: all is rolled back";
  if (!p.steps.empty()) {
    p.text = StepRange(p.steps) + ": " + std::to_string(p.statements) + " statements" + then;
  } else if (start == ladder::kSchemaVersion) {
    p.text = "nothing: current (only the stamp is sent)";
  } else {
    p.text = "no step: the stamp sets version " + std::to_string(ladder::kSchemaVersion) + " over the stored " +
             std::to_string(start);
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
    p.text = "cannot be worked out: no memory for a copy";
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
  const std::string then = stamped ? ", then the stamp" : "; a statement on arpos would fail, so no stamp";
  if (!version_table) {
    p.text = "creates verInfo, then " + StepRange(p.steps) + ": " + std::to_string(p.statements) + " statements" + then;
  } else if (!p.steps.empty()) {
    p.text = StepRange(p.steps) + ": " + std::to_string(p.statements) + " statements" + then;
  } else if (version == arbitrage::kSchemaVersion) {
    p.text = "nothing: current (only the stamp is sent)";
  } else {
    p.text = "no step: the stamp sets version " + std::to_string(arbitrage::kSchemaVersion) + " over the stored " +
             std::to_string(version);
  }
  return p;
}

Verdict Judge(const Examined& s, const std::string& folder) {
  const FileFacts& f = s.facts;
  const bool config = f.name == kConfigName;
  auto make = [&f](const char* id, const std::string& text) {
    const VerdictKind& k = KindOf(id);
    return Verdict{&k, k.code, f.name + " " + text, k.action, f.name};
  };
  if (!f.present && !f.directory && !f.special) {
    if (!config) return make("absent", "is absent: a run leaves it alone");
    // A run creates it: the folder must take a new file.
    if (platform::ReadOnly(folder))
      return make("read-only", "is absent and its folder cannot be written: a run could not create it");
    Verdict v = make("new", "is absent: a new client folder");
    if (s.space_known && s.space < RoomNeeded(0)) {
      Verdict full = make("disk-full", "is absent and the disk has " + std::to_string(s.space) + " bytes free");
      full.action = "free disk space, then " + v.action;
      return full;
    }
    return v;
  }
  // Held when looked at, by the time it was opened, or while its pages
  // were read.
  if (f.held || s.held || s.pages_locked) return make("held", "is held by another program");
  if (!s.read) return make("unreadable", "cannot be read: " + s.problem);
  if (f.read_only) return make("read-only", "cannot be written (the file or its folder is read-only)");
  if (!s.PagesOk()) return make("damaged-pages", "is damaged: quick_check reports problems in its pages");
  // Whatever else differs: this ladder is not the one to judge it by, nor
  // to run on it.
  if (s.version_stored && s.version > Target(f.name))
    return make("newer-than-tool", "is at version " + std::to_string(s.version) + ", newer than this tool's " +
                                       std::to_string(Target(f.name)) + ": a run would stamp " +
                                       std::to_string(Target(f.name)) + " over it");
  Verdict v;
  if (f.marker) {
    v = make("interrupted-marker",
             "was left by an upgrade of an earlier build that was interrupted: the steps it ran were kept one by one");
  } else if (f.hot_journal) {
    v = make("interrupted-journal",
             "was left by an interrupted upgrade (or another interrupted write), rolled back on the next open: running "
             "the upgrade again is safe");
  } else if (s.check.checked && (s.check.Faults() > 0 || s.check.Unchecked() > 0)) {
    size_t n = 0;
    for (const Finding& x : s.check.findings) n += x.fault || x.kind == "cannot_check" ? 1 : 0;
    return make(s.mendable ? "damaged-mendable" : "damaged", "claims version " + std::to_string(s.check.claimed) +
                                                                 " but differs from what its ladder makes for it in " +
                                                                 std::to_string(n) + (n == 1 ? " place" : " places") +
                                                                 " (veltodb-doctor verify --rows names them)");
  } else if (!config && !s.run.stamped) {
    return make(s.mendable ? "stuck-mendable" : "stuck",
                (s.version_stored ? "is at version " + std::to_string(s.version) : std::string("has no version")) +
                    " with arpos already there: every run fails on arpos and never stamps " +
                    std::to_string(arbitrage::kSchemaVersion));
  } else if (config && s.check.checked && s.check.claimed == 0 && s.tables > 0) {
    return make("damaged-stamp",
                "holds " + std::to_string(s.tables) + " tables but " +
                    (s.version_stored ? "is stamped " + std::to_string(s.version) : std::string("has no version")) +
                    ": a run would make them again from step 0");
  } else if (!s.run.clash.empty()) {
    std::string what;
    for (const std::string& c : s.run.clash) what += (what.empty() ? "" : ", ") + c;
    return make("clash", "would be damaged by a run: a step would find what it makes already there in another shape (" +
                             what + ")");
  } else if (config && s.check.checked && s.check.claimed == 0) {
    v = make("new", "holds no table yet");
  } else if (!s.check.pending.empty() || (config && !s.version_stored) || s.version < Target(f.name)) {
    std::string at = s.version_stored ? "is at version " + std::to_string(s.version)
                                      : "has no version stored (a run starts at " + std::to_string(s.run_from) + ")";
    std::string rest = s.check.pending.empty() ? "" : "; " + StepRange(s.check.pending) + " still to run";
    v = make("needs-upgrade", at + rest);
  } else {
    return make("current", "is current");
  }
  // Whatever a run would write needs room for it.
  if (v.action.find(kRunUpgrade) != std::string::npos && s.space_known && s.space < RoomNeeded(f.size)) {
    Verdict full = make("disk-full", "needs a run, but the disk has " + std::to_string(s.space) +
                                         " bytes free where a run needs about " + std::to_string(RoomNeeded(f.size)) +
                                         (v.code == "interrupted" ? " (" + v.text + ")" : ""));
    full.action = "free disk space, then " + v.action;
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
    if (r != SQLITE_OK && *rc == SQLITE_OK) *rc = r;
  };
  if (scope.whole) {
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

Examined Examine(const std::string& folder, const std::string& name, const PageScope* pages) {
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
      int rc = SQLITE_OK;
      for (const std::string& line : QuickCheck(db, pages != nullptr ? *pages : PageScope(), &rc)) {
        s.quick_check.push_back(platform::GbkToUtf8(line));
      }
      s.quick_check_rc = rc;
      if (rc != SQLITE_OK) s.quick_check.push_back(std::string("quick_check failed: ") + sqlite3_errstr(rc));
      s.pages_locked = platform::IsBusy(rc);
      s.run_from = RunStart(db, name, &s.version_stored, &s.version);
      std::string product;
      if (name == kConfigName && ReadStoredVersion(db, ladder::kDatabase.version_query, &s.version, &product))
        s.product_version = platform::GbkToUtf8(product);
      s.tables = static_cast<size_t>(std::atoll(QueryValue(db, ladder::kTableCountQuery).c_str()));
      s.check = CheckDatabase(db, name, true);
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
    }
  } else if (s.facts.directory || s.facts.special) {
    s.problem = s.facts.Unusable();
  }
  s.verdict = Judge(s, folder);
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
  j.problem = s.problem;
  j.pages = s.quick_check;
  if (s.quick_check_rc != SQLITE_OK && !j.pages.empty()) j.pages.pop_back();  // the failure's line
  j.pages_rc = s.quick_check_rc;
  j.check = s.damage_check;
  j.run_writes = s.run_writes;
  return j;
}

Judged JudgeDatabase(const std::string& folder, const std::string& name, const PageScope* pages) {
  return JudgedOf(Examine(folder, name, pages));
}

FolderJudged JudgeFolder(const std::string& folder, const std::vector<PageScope>* pages) {
  FolderJudged out;
  for (const char* name : {kConfigName, kArbitrageName}) {
    const size_t i = out.databases.size();
    Judged j = JudgeDatabase(folder, name, pages != nullptr && i < pages->size() ? &(*pages)[i] : nullptr);
    if (out.databases.empty() || RankOf(j.code) < RankOf(out.folder.code)) out.folder = j;
    out.databases.push_back(j);
  }
  return out;
}

}  // namespace doctor
