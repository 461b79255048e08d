// status: what lies in the folder, what each database holds and what a
// run without argument would do to it.  Reads only.
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "arbitrage/arbitrage.h"
#include "doctor/cli.h"
#include "doctor/commands.h"
#include "doctor/files.h"
#include "doctor/plan.h"
#include "ladder/ladder.h"
#include "ladder/starting_version.h"
#include "platform/text.h"
#include "runner/console.h"
#include "runner/recording_connection.h"
#include "runner/runner.h"

namespace doctor {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

constexpr size_t kMaxCheckLines = 20;

struct RunPreview {
  std::vector<int> steps;  // thresholds, in order
  size_t statements = 0;   // statements of those steps (queries included)
  std::string text;
};

std::string StepRange(const std::vector<int>& steps) {
  if (steps.size() == 1) return "step " + std::to_string(steps[0]);
  return "steps " + std::to_string(steps.front()) + " to " + std::to_string(steps.back());
}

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
  for (int s = 0; s < arbitrage::kSchemaVersion; s++) {
    if (version <= s) p.steps.push_back(s);
  }
  std::vector<PlannedStatement> sent;
  bool stamped = false;
  if (!ArbitrageStatements(db, &sent, &stamped)) {
    p.text = "cannot be worked out: no memory for a copy";
    return p;
  }
  // Everything but the version query and the stamp.
  p.statements = sent.size() - 1 - (stamped ? 1 : 0);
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

struct DatabaseStatus {
  FileFacts facts;
  std::string problem;  // why it could not be read ("" when read or absent)
  bool read = false;
  bool private_copy = false;
  bool version_stored = false;
  int version = 0;
  std::string product_version;  // UTF-8
  RunPreview run;
  std::vector<std::string> quick_check;
};

DatabaseStatus Examine(const std::string& folder, const std::string& name) {
  DatabaseStatus s;
  s.facts = LookAt(folder, name);
  if (!s.facts.present && !s.facts.directory) return s;
  Problem problem;
  auto view = ReadView::Open(s.facts, &problem);
  if (!view) {
    s.problem = problem.reason;
    return s;
  }
  s.read = true;
  s.private_copy = view->private_copy();
  sqlite3* db = view->db();
  int rc = SQLITE_OK;
  if (name == kConfigName) {
    std::string product;
    s.version_stored = ReadStoredVersion(db, ladder::kVersionQuery, &s.version, &product);
    if (!s.version_stored) s.version = ladder::kDefaultStartingVersion;
    s.product_version = platform::GbkToUtf8(product);
    s.run = PreviewConfiguration(db, s.version);
  } else {
    s.version_stored = ReadStoredVersion(db, arbitrage::kVersionQuery, &s.version);
    if (!s.version_stored) s.version = 0;
    s.run = PreviewArbitrage(db);
  }
  auto check = QueryRows(db, "PRAGMA quick_check(" + std::to_string(kMaxCheckLines) + ")", &rc);
  for (const auto& row : check) s.quick_check.push_back(platform::GbkToUtf8(row.empty() ? "" : row[0]));
  if (rc != SQLITE_OK) s.quick_check.push_back(std::string("quick_check failed: ") + sqlite3_errstr(rc));
  return s;
}

bool CheckOk(const DatabaseStatus& s) { return s.quick_check.size() == 1 && s.quick_check[0] == "ok"; }

int Target(const std::string& name) { return name == kConfigName ? ladder::kSchemaVersion : arbitrage::kSchemaVersion; }

// One line: the most pressing thing about the folder.
std::string Verdict(const std::vector<DatabaseStatus>& all) {
  for (const auto& s : all) {
    if (s.facts.held) return s.facts.name + " is held by another program: close the client, then look again";
  }
  for (const auto& s : all) {
    if ((s.facts.present || s.facts.directory) && !s.read) return s.facts.name + " cannot be used (" + s.problem + ")";
  }
  for (const auto& s : all) {
    if (s.read && !CheckOk(s)) return s.facts.name + " is damaged: quick_check reports problems; restore a backup";
  }
  for (const auto& s : all) {
    if (s.facts.marker) return "an upgrade of " + s.facts.name + " was interrupted: run veltodb-upgrade again";
  }
  for (const auto& s : all) {
    if (s.facts.hot_journal)
      return s.facts.name + " has a hot journal: an interrupted write that SQLite rolls back when the file is next opened";
  }
  const DatabaseStatus& config = all[0];
  if (!config.facts.present) return "no veltodb.dat: a run creates it (run with 0 to build the whole schema)";
  for (const auto& s : all) {
    if (s.read && s.version < Target(s.facts.name)) return s.facts.name + " needs an upgrade: run veltodb-upgrade";
  }
  return "current: a run would only stamp the versions";
}

json ToJson(const DatabaseStatus& s) {
  const FileFacts& f = s.facts;
  json j;
  j["name"] = f.name;
  j["path"] = f.path;
  j["present"] = f.present;
  if (f.directory) j["problem"] = "a folder, not a database file";
  if (!f.present) return j;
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
  j["problem"] = s.problem.empty() ? json(nullptr) : json(s.problem);
  if (!s.read) return j;
  j["read_from_private_copy"] = s.private_copy;
  j["version"] = s.version_stored ? json(s.version) : json(nullptr);
  if (f.name == kConfigName) j["product_version"] = s.version_stored ? json(s.product_version) : json(nullptr);
  j["run"] = {{"from", s.version},
              {"steps", s.run.steps},
              {"statements", s.run.statements},
              {"stamp", Target(f.name)},
              {"text", s.run.text}};
  j["quick_check"] = s.quick_check;
  return j;
}

std::string Size(std::uint64_t n) { return std::to_string(n) + " bytes"; }

void Describe(const DatabaseStatus& s, std::string* out) {
  const FileFacts& f = s.facts;
  auto line = [out](const char* label, const std::string& text) {
    *out += std::string("  ") + label + std::string(18 - std::string(label).size(), ' ') + text + "\n";
  };
  *out += f.name + "\n";
  if (f.directory) {
    line("file:", "a folder stands in its place");
    return;
  }
  if (!f.present) {
    line("file:", f.name == kConfigName ? "absent (a run creates it)" : "absent (a run skips it)");
    return;
  }
  line("file:", f.path + ", " + Size(f.size));
  if (!f.sqlite) {
    line("format:", "not an SQLite database");
  } else if (f.size == 0) {
    line("format:", "empty (SQLite takes it for an empty database)");
  } else {
    line("format:", "SQLite 3, " + f.encoding + ", page size " + std::to_string(f.page_size) + ", " + f.JournalMode());
  }
  std::vector<std::string> beside;
  if (f.marker) beside.push_back(f.name + kMarkerSuffix + " (the upgrade's marker: an interrupted upgrade)");
  if (f.stray_marker)
    beside.push_back(f.name + kMarkerSuffix + " (not written by the upgrade, which leaves it alone; a run then keeps "
                     "SQLite's slower default journal settings)");
  if (f.wal) beside.push_back(f.name + "-wal (" + Size(f.wal_size) + ")");
  if (f.shm) beside.push_back(f.name + "-shm (" + Size(f.shm_size) + ")");
  if (f.journal)
    beside.push_back(f.name + "-journal (" + Size(f.journal_size) + (f.hot_journal ? ", hot: not yet rolled back)" : ", not hot)"));
  if (beside.empty()) {
    line("beside it:", "nothing");
  } else {
    for (size_t i = 0; i < beside.size(); i++) line(i == 0 ? "beside it:" : "", beside[i]);
  }
  line("held:", f.held ? "yes, by another program" : "no");
  if (!s.read) {
    line("not read:", s.problem);
    return;
  }
  if (s.private_copy) line("read from:", "a private copy (the file itself is left as it is)");
  if (f.name == kConfigName) {
    line("version:", s.version_stored ? std::to_string(s.version) + ", product version " + s.product_version
                                      : "none stored (a run starts at " + std::to_string(ladder::kDefaultStartingVersion) + ")");
  } else {
    line("version:", s.version_stored ? std::to_string(s.version) : "none stored (a run starts at 0)");
  }
  line("a run would do:", s.run.text);
  for (size_t i = 0; i < s.quick_check.size(); i++) line(i == 0 ? "quick_check:" : "", s.quick_check[i]);
}

}  // namespace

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
  std::string verdict = Verdict(all);
  int status = kExitOk;
  for (const auto& s : all) {
    if ((s.facts.present || s.facts.directory) && !s.read) {
      *err += Problem{s.facts.path, s.problem}.Line() + "\n";
      status = kExitCannotCheck;
    }
  }
  if (options.json) {
    json j;
    j["command"] = "status";
    j["folder"] = options.folder;
    j["databases"] = json::array();
    for (const auto& s : all) j["databases"].push_back(ToJson(s));
    j["verdict"] = verdict;
    *out += j.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
  } else {
    for (const auto& s : all) Describe(s, out);
    *out += "Verdict: " + verdict + "\n";
  }
  return status;
}

}  // namespace doctor
