// status: what lies in the folder, what each database holds and what a
// run without argument would do to it.  Reads only.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "arbitrage/arbitrage.h"
#include "doctor/backup_identity.h"
#include "doctor/check.h"
#include "doctor/cli.h"
#include "doctor/commands.h"
#include "doctor/files.h"
#include "doctor/judge.h"
#include "doctor/plan.h"
#include "doctor/repair.h"
#include "ladder/ladder.h"
#include "ladder/starting_version.h"
#include "platform/sqlite_file.h"
#include "platform/text.h"
#include "runner/console.h"
#include "runner/runner.h"
#include "runner/steps.h"

namespace doctor {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr size_t kMaxCheckLines = 20;

struct RunPreview {
  std::vector<int> steps;  // thresholds, in order
  size_t statements = 0;   // statements of those steps (queries included)
  bool stamped = true;     // the run ends with the stamp
  std::string text;
};

// What a run from `start` would send, as plan works it out.
RunPreview PreviewConfiguration(sqlite3* db, int start) {
  RunPreview p;
  for (const PlanGroup& g : ConfigurationGroups(start, db)) {
    if (g.step < 0) continue;  // the stamp
    p.steps.push_back(g.step);
    p.statements += g.statements.size();
  }
  if (!p.steps.empty()) {
    p.text = StepRange(p.steps) + ": " + std::to_string(p.statements) + " statements, then the stamp";
  } else if (start == ladder::kSchemaVersion) {
    p.text = "nothing: current (only the stamp is sent)";
  } else {
    p.text = "no step: the stamp sets version " + std::to_string(ladder::kSchemaVersion) + " over the stored " +
             std::to_string(start);
  }
  return p;
}

// What the arbitrage stage would send to the file as it stands, as plan
// works it out.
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
  if (!ArbitrageStatements(db, &sent, &stamped)) {
    p.text = "cannot be worked out: no memory for a copy";
    return p;
  }
  p.stamped = stamped;
  // The steps' statements: all but the transaction's begin and commit, the
  // version query and the stamp.
  size_t framing = 0;
  for (const PlannedStatement& s : sent) {
    if (s.text == runner::kBeginTransaction || s.text == runner::kCommitTransaction) framing++;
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

// What to make of a database, and what to do about it.  The codes are the
// updater's contract (README, "Verdict codes"): never renamed.
struct Verdict {
  std::string code, text, action;
  std::string database;  // the file it is about
};

// Codes from the most pressing: the folder's verdict is its databases'
// first in this order.
const char* const kRank[] = {"held",        "unreadable",    "read-only",       "disk-full",
                             "interrupted", "damaged",       "newer-than-tool", "stuck",
                             "new",         "needs-upgrade", "current",         "absent"};

size_t RankOf(const std::string& code) {
  for (size_t i = 0; i < sizeof kRank / sizeof kRank[0]; i++) {
    if (code == kRank[i]) return i;
  }
  return sizeof kRank / sizeof kRank[0];
}

constexpr char kRunUpgrade[] = "run veltodb-upgrade";
constexpr char kRunUpgradeFromZero[] = "run veltodb-upgrade 0";
constexpr char kRestore[] = "restore the backup taken before the run (veltodb-doctor restore BACKUP)";
constexpr char kRunRepair[] = "run veltodb-doctor repair";

// Room a run needs beside a file of `size` bytes: its journal may hold every
// page of it, and the steps from 0 make about a quarter of a megabyte.
std::uint64_t RoomNeeded(std::uint64_t size) { return 2 * size + (1u << 20); }

struct DatabaseStatus {
  FileFacts facts;
  std::string problem;  // why it could not be read ("" when read or absent)
  bool held = false;    // another program held it when it was opened or read
  bool read = false;
  bool private_copy = false;
  bool version_stored = false;
  int version = 0;
  std::string product_version;  // UTF-8
  RunPreview run;
  int run_from = 0;  // where a run without argument starts
  std::vector<std::string> quick_check;
  SchemaCheck check;
  bool mendable = false;  // repair can mend its differences (or unstick it)
  bool space_known = false;
  std::uint64_t space = 0;  // bytes free where the file is
  Verdict verdict;
};

bool CheckOk(const DatabaseStatus& s) { return s.quick_check.size() == 1 && s.quick_check[0] == "ok"; }

int Target(const std::string& name) { return DatabaseNamed(name).schema_version; }

Verdict Judge(const DatabaseStatus& s) {
  const FileFacts& f = s.facts;
  const bool config = f.name == kConfigName;
  auto make = [&f](const char* code, const std::string& text, const std::string& action) {
    return Verdict{code, f.name + " " + text, action, f.name};
  };
  if (!f.present && !f.directory && !f.special) {
    if (!config) return make("absent", "is absent: a run leaves it alone", "nothing to do");
    if (s.space_known && s.space < RoomNeeded(0))
      return make("disk-full", "is absent and the disk has " + std::to_string(s.space) + " bytes free",
                  "free disk space, then " + std::string(kRunUpgradeFromZero));
    return make("new", "is absent: a new client folder", kRunUpgradeFromZero);
  }
  // Held when looked at, or by the time it was opened.
  if (f.held || s.held) return make("held", "is held by another program", "close the client, then look again");
  if (!s.read) return make("unreadable", "cannot be read: " + s.problem, kRestore);
  if (f.read_only)
    return make("read-only", "cannot be written (the file or its folder is read-only)",
                "make the file and its folder writable, then look again");
  Verdict v;
  if (f.marker) {
    v = make("interrupted",
             "was left by an upgrade of an earlier build that was interrupted: the steps it ran were kept one by one",
             std::string(kRestore) + ", then " + kRunUpgrade);
  } else if (f.hot_journal) {
    v = make("interrupted",
             "was left by an interrupted upgrade (or another interrupted write), rolled back on the next open: running "
             "the upgrade again is safe",
             kRunUpgrade);
  } else if (!CheckOk(s)) {
    v = make("damaged", "is damaged: quick_check reports problems", kRestore);
  } else if (s.check.checked && (s.check.Faults() > 0 || s.check.Unchecked() > 0)) {
    size_t n = 0;
    for (const Finding& x : s.check.findings) n += x.fault || x.kind == "cannot_check" ? 1 : 0;
    v = make("damaged",
             "claims version " + std::to_string(s.check.claimed) +
                 " but differs from what its ladder makes for it in " + std::to_string(n) +
                 (n == 1 ? " place" : " places") + " (veltodb-doctor verify --rows names them)",
             s.mendable ? kRunRepair : kRestore);
  } else if (s.version_stored && s.version > Target(f.name)) {
    return make("newer-than-tool",
                "is at version " + std::to_string(s.version) + ", newer than this tool's " +
                    std::to_string(Target(f.name)) + ": a run would stamp " + std::to_string(Target(f.name)) +
                    " over it",
                "do not run this veltodb-upgrade; use the one that came with the newer client");
  } else if (!config && !s.run.stamped) {
    v = make("stuck",
             "is at version " + std::to_string(s.version) +
                 " with arpos already there: every run fails on arpos and never stamps " +
                 std::to_string(arbitrage::kSchemaVersion),
             s.mendable ? kRunRepair : kRestore);
  } else if (config && s.check.checked && s.check.claimed == 0) {
    v = make("new", "holds no table yet", kRunUpgradeFromZero);
  } else if (!s.check.pending.empty() || (config && !s.version_stored) || s.version < Target(f.name)) {
    std::string at = s.version_stored ? "is at version " + std::to_string(s.version)
                                      : "has no version stored (a run starts at " + std::to_string(s.run_from) + ")";
    std::string rest = s.check.pending.empty() ? "" : "; " + StepRange(s.check.pending) + " still to run";
    v = make("needs-upgrade", at + rest, kRunUpgrade);
  } else {
    return make("current", "is current", "nothing to do");
  }
  // Whatever a run would write needs room for it.
  if (v.action.find(kRunUpgrade) != std::string::npos && s.space_known && s.space < RoomNeeded(f.size)) {
    return make("disk-full",
                "needs a run, but the disk has " + std::to_string(s.space) + " bytes free where a run needs about " +
                    std::to_string(RoomNeeded(f.size)) + (v.code == "interrupted" ? " (" + v.text + ")" : ""),
                "free disk space, then " + v.action);
  }
  return v;
}

DatabaseStatus Examine(const std::string& folder, const std::string& name) {
  DatabaseStatus s;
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
      if (name == kConfigName) {
        std::string product;
        s.version_stored = ReadStoredVersion(db, ladder::kVersionQuery, &s.version, &product);
        s.product_version = platform::GbkToUtf8(product);
      } else {
        s.version_stored = ReadStoredVersion(db, arbitrage::kVersionQuery, &s.version);
      }
      s.check = CheckDatabase(db, name, true);
      // Missing default rows may be the user's own doing; duplicates and
      // damage are not.
      auto& found = s.check.findings;
      found.erase(std::remove_if(found.begin(), found.end(), [](const Finding& x) { return x.kind == "missing_row"; }),
                  found.end());
      if (name == kConfigName) {
        s.run_from = RunStartWithoutArgument(s.version_stored, s.version, db);
        s.run = PreviewConfiguration(db, s.run_from);
      } else {
        s.run_from = s.version_stored ? s.version : 0;
        s.run = PreviewArbitrage(db);
      }
      auto check = QueryRows(db, "PRAGMA quick_check(" + std::to_string(kMaxCheckLines) + ")", &rc);
      for (const auto& row : check) s.quick_check.push_back(platform::GbkToUtf8(row.empty() ? "" : row[0]));
      if (platform::IsBusy(rc)) {
        // Another program's lock is no damage: the file is held.
        s.read = false;
        s.held = true;
        s.problem = kHeldReason;
        s.verdict = Judge(s);
        return s;
      }
      if (rc != SQLITE_OK) s.quick_check.push_back(std::string("quick_check failed: ") + sqlite3_errstr(rc));
      const bool stuck = name != kConfigName && !s.run.stamped;
      if (CheckOk(s) && (stuck || s.check.Faults() > 0)) s.mendable = RepairCanMend(db, name, stuck);
    }
  } else if (s.facts.directory || s.facts.special) {
    s.problem = s.facts.Unusable();
  }
  s.verdict = Judge(s);
  return s;
}

json VerdictJson(const Verdict& v) {
  return {{"code", v.code}, {"text", v.text}, {"action", v.action}, {"database", v.database}};
}

json ToJson(const DatabaseStatus& s) {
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
                 {"hot_journal", f.hot_journal}};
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
              {"stamp", s.run.stamped ? json(Target(f.name)) : json(nullptr)},
              {"text", s.run.text}};
  j["quick_check"] = s.quick_check;
  size_t differences = 0;
  for (const Finding& x : s.check.findings) differences += x.fault || x.kind == "cannot_check" ? 1 : 0;
  j["schema"] = {{"checked", s.check.checked},
                 {"against_version", std::min(s.check.claimed, s.check.target)},
                 {"differences", differences},
                 {"pending_steps", s.check.pending}};
  return j;
}

std::string Size(std::uint64_t n) { return std::to_string(n) + " bytes"; }

void Describe(const DatabaseStatus& s, std::string* out) {
  const FileFacts& f = s.facts;
  auto line = [out](const char* label, const std::string& text) {
    *out += std::string("  ") + label + std::string(18 - std::string(label).size(), ' ') + text + "\n";
  };
  *out += f.name + "\n";
  if (f.directory || f.special) {
    line("file:", f.directory ? "a folder stands in its place" : "not a regular file (a FIFO, device or socket)");
  } else if (!f.present) {
    line("file:", f.name == kConfigName ? "absent (a run creates it)" : "absent (a run skips it)");
  } else {
    line("file:", f.path + ", " + Size(f.size) + (f.real != f.path ? ", a link to " + f.real : ""));
    if (!f.sqlite) {
      line("format:", "not an SQLite database");
    } else if (f.size == 0) {
      line("format:", "empty (SQLite takes it for an empty database)");
    } else {
      line("format:",
           "SQLite 3, " + f.encoding + ", page size " + std::to_string(f.page_size) + ", " + f.JournalMode());
    }
    std::vector<std::string> beside;
    if (f.marker) beside.push_back(f.name + kMarkerSuffix + " (the upgrade's marker: an interrupted upgrade)");
    if (f.stray_marker)
      beside.push_back(f.name + kMarkerSuffix + " (not written by the upgrade, which leaves it alone)");
    if (f.wal) beside.push_back(f.name + "-wal (" + Size(f.wal_size) + ")");
    if (f.shm) beside.push_back(f.name + "-shm (" + Size(f.shm_size) + ")");
    if (f.journal)
      beside.push_back(f.name + "-journal (" + Size(f.journal_size) +
                       (f.hot_journal ? ", hot: not yet rolled back)" : ", not hot)"));
    if (beside.empty()) {
      line("beside it:", "nothing");
    } else {
      for (size_t i = 0; i < beside.size(); i++) line(i == 0 ? "beside it:" : "", beside[i]);
    }
    line("held:", f.held ? "yes, by another program" : "no");
    if (f.read_only) line("writable:", "no");
    if (!s.read) {
      line("not read:", s.problem);
    } else {
      if (s.private_copy) line("read from:", "a private copy (the file itself is left as it is)");
      if (f.name == kConfigName) {
        line("version:", s.version_stored ? std::to_string(s.version) + ", product version " + s.product_version
                                          : "none stored (a run starts at " + std::to_string(s.run_from) + ")");
      } else {
        line("version:", s.version_stored ? std::to_string(s.version) : "none stored (a run starts at 0)");
      }
      line("a run would do:", s.run.text);
      for (size_t i = 0; i < s.quick_check.size(); i++) line(i == 0 ? "quick_check:" : "", s.quick_check[i]);
    }
  }
  line("verdict:", s.verdict.code + ": " + s.verdict.action);
}

}  // namespace

DatabaseVerdict JudgeDatabase(const std::string& folder, const std::string& name) {
  Verdict v = Examine(folder, name).verdict;
  return {v.code, v.text, v.action};
}

bool CheckFolder(const std::string& folder, std::string* err) {
  std::error_code ec;
  fs::file_status st = fs::status(fs::u8path(folder), ec);
  if (fs::is_directory(st)) return true;
  *err += "veltodb-doctor: " + folder + ": " + (fs::exists(st) ? "not a folder" : "no such folder") + "\n";
  return false;
}

int Status(const Options& options, std::string* out, std::string* err) {
  if (!CheckFolder(options.folder, err)) return kExitCannotCheck;
  std::vector<DatabaseStatus> all = {Examine(options.folder, kConfigName), Examine(options.folder, kArbitrageName)};
  const Verdict* verdict = &all[0].verdict;
  for (const auto& s : all) {
    if (RankOf(s.verdict.code) < RankOf(verdict->code)) verdict = &s.verdict;
  }
  int status = kExitOk;
  for (const auto& s : all) {
    if (!s.problem.empty()) {
      *err += Problem{s.facts.path, s.problem}.Line() + "\n";
      status = kExitCannotCheck;
    }
  }
  // What a backup stopped before it was complete left beside the files:
  // named, and removed by the next backup.
  const std::vector<std::string> leftovers = BackupLeftovers(options.folder);
  if (options.json) {
    json j;
    j["command"] = "status";
    j["folder"] = options.folder;
    j["databases"] = json::array();
    for (const auto& s : all) j["databases"].push_back(ToJson(s));
    j["backup_leftovers"] = leftovers;
    j["verdict"] = VerdictJson(*verdict);
    j["exit"] = status;
    *out += j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
  } else {
    for (const auto& s : all) Describe(s, out);
    for (size_t i = 0; i < leftovers.size(); i++) {
      *out += (i == 0 ? "Left by a stopped backup (the next backup removes it): " : std::string(56, ' ')) +
              leftovers[i] + "\n";
    }
    *out += "Verdict: " + verdict->code + ": " + verdict->text + "\nAction: " + verdict->action + "\n";
  }
  return status;
}

FolderJudged JudgeFolder(const std::string& folder) {
  FolderJudged out;
  for (const char* name : {kConfigName, kArbitrageName}) {
    DatabaseStatus s = Examine(folder, name);
    Judged j;
    j.name = s.facts.name;
    j.path = s.facts.path;
    j.present = s.facts.present;
    j.read = s.read;
    j.version_stored = s.version_stored;
    j.version = s.version;
    j.code = s.verdict.code;
    j.text = s.verdict.text;
    j.action = s.verdict.action;
    j.problem = s.problem;
    if (out.databases.empty() || RankOf(j.code) < RankOf(out.folder.code)) out.folder = j;
    out.databases.push_back(j);
  }
  return out;
}

}  // namespace doctor
