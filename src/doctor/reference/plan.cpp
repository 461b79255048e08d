#include "doctor/reference/plan.h"

#include <sqlite3.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <utility>

#include "arbitrage/arbitrage.h"
#include "doctor/read/files.h"
#include "doctor/reference/check.h"
#include "doctor/reference/plan_connection.h"
#include "ladder/ladder.h"
#include "ladder/starting_version.h"
#include "runner/console.h"
#include "runner/runner.h"

namespace doctor {

namespace {

PlanGroup Group(PlanGroup::Kind kind, std::vector<PlannedStatement> statements = {}) {
  PlanGroup g;
  g.kind = kind;
  g.statements = std::move(statements);
  return g;
}

bool PlanConfig(const PlanRequest& request, DatabasePlan* plan, Problem* problem) {
  FileFacts facts = LookAt(request.folder, kConfigName);
  plan->file = facts.path;
  plan->present = facts.present || facts.directory || facts.special;
  std::unique_ptr<ReadView> view;
  if (plan->present) {
    view = ReadView::Open(facts, problem);
    if (!view) return false;
    plan->stored = ReadStoredVersion(view->db(), ladder::kVersionQuery, &plan->stored_version, &plan->product_version);
  } else {
    plan->notes.push_back(Tell(Msg::kPlNoConfig));
  }

  if (request.has_from) {
    plan->start = ladder::ParseStartingVersion(request.from.c_str());
    plan->start_source = "argument";
  } else {
    PlanGroup reading =
        Group(PlanGroup::Kind::kReadingVersion, {{PlannedStatement::Call::Query, ladder::kVersionQuery}});
    // No version: the run asks whether the file holds any table, by the
    // ladder's own rule (a file the run creates holds none).
    if (!plan->stored) reading.statements.push_back({PlannedStatement::Call::Query, ladder::kTableCountQuery});
    plan->groups.push_back(reading);
    plan->start = RunStartWithoutArgument(plan->stored, plan->stored_version, view ? view->db() : nullptr);
    plan->start_source = plan->stored                                           ? "stored"
                         : plan->start == ladder::kEmptyDatabaseStartingVersion ? "empty"
                                                                                : "default";
  }
  ConfigurationOutcome outcome;
  for (PlanGroup& g : ConfigurationGroups(plan->start, view ? view->db() : nullptr, &outcome))
    plan->groups.push_back(g);
  if (!outcome.committed) plan->notes.push_back(Tell(Msg::kPlStampFails));
  SchemaCheck before;
  if (view) before = CheckDatabase(view->db(), kConfigName, true);
  for (const Told& object : Clash(before, outcome.after)) plan->notes.push_back(Tell(Msg::kPlClash, {object}));
  return true;
}

bool PlanArbitrage(const PlanRequest& request, DatabasePlan* plan, Problem* problem) {
  FileFacts facts = LookAt(request.folder, kArbitrageName);
  plan->file = facts.path;
  plan->present = facts.present || facts.directory || facts.special;
  if (!plan->present) {
    plan->notes.push_back(Tell(Msg::kPlNoArbitrage));
    return true;
  }
  std::unique_ptr<ReadView> view = ReadView::Open(facts, problem);
  if (!view) return false;
  plan->start = RunStart(view->db(), kArbitrageName, &plan->stored, &plan->stored_version);
  plan->start_source = plan->stored ? "stored" : "default";
  PlanGroup group = Group(PlanGroup::Kind::kArbitrageStage);
  bool stamped = false;
  if (!ArbitrageStatements(view->db(), &group.statements, &stamped)) {
    *problem = {plan->file, Tell(Msg::kPlCannotCopy)};
    return false;
  }
  plan->groups.push_back(group);
  if (!stamped) plan->notes.push_back(Tell(Msg::kPlArposFails));
  return true;
}

// Files up to this size are tried out on a copy of every page.
constexpr long long kWholeCopyBytes = 4ll << 20;
// Tables of fewer rows than this are copied in part copies from the start.
constexpr long long kSmallTableRows = 10000;

// Tables a statement touched, told by SQLite's authorizer as each statement
// is prepared (a view's and a trigger's tables included).
struct Touched {
  std::set<std::string> read, written;  // folded names
  std::set<std::string> written_names;  // as the statements name them
};

int Authorize(void* data, int action, const char* a, const char* b, const char* db_name, const char*) {
  auto* touched = static_cast<Touched*>(data);
  if (db_name != nullptr && std::string(db_name) != "main") return SQLITE_OK;
  const char* table = nullptr;
  bool write = true;
  switch (action) {
    case SQLITE_READ:
      table = a;
      write = false;
      break;
    case SQLITE_INSERT:
    case SQLITE_UPDATE:
    case SQLITE_DELETE:
    case SQLITE_CREATE_TABLE:
    case SQLITE_DROP_TABLE:
    case SQLITE_ANALYZE:
      table = a;
      break;
    case SQLITE_ALTER_TABLE:
    case SQLITE_CREATE_INDEX:
    case SQLITE_DROP_INDEX:
    case SQLITE_CREATE_TRIGGER:
    case SQLITE_DROP_TRIGGER:
      table = b;
      break;
    default:
      return SQLITE_OK;
  }
  if (table == nullptr || *table == '\0') return SQLITE_OK;
  const std::string folded = Fold(table);
  touched->read.insert(folded);
  if (write && folded.compare(0, 7, "sqlite_") != 0) {
    touched->written.insert(folded);
    touched->written_names.insert(table);
  }
  return SQLITE_OK;
}

bool CopyEveryPage(sqlite3* db, sqlite3* copy) {
  sqlite3_backup* b = sqlite3_backup_init(copy, "main", db, "main");
  int rc = b != nullptr ? sqlite3_backup_step(b, -1) : SQLITE_ERROR;
  sqlite3_backup_finish(b);
  return rc == SQLITE_DONE;
}

// The rows of `table` from `db` into `copy`, each with its rowid; false
// when a column's name or kind would make the copy differ.
bool CopyRows(sqlite3* db, sqlite3* copy, const std::string& table, bool without_rowid) {
  std::vector<std::string> columns;
  int rc = SQLITE_OK;
  for (const auto& row : QueryRows(db, "SELECT name, hidden FROM pragma_table_xinfo(?1)", {table}, &rc)) {
    const std::string folded = Fold(row[0]);
    if (row[1] != "0" || folded == "rowid" || folded == "_rowid_" || folded == "oid") return false;
    columns.push_back(SqlName(row[0]));
  }
  if (rc != SQLITE_OK || columns.empty()) return false;
  std::string list, marks;
  if (!without_rowid) {
    list = "_rowid_";
    marks = "?";
  }
  for (const std::string& c : columns) {
    list += (list.empty() ? "" : ",") + c;
    marks += marks.empty() ? "?" : ",?";
  }
  sqlite3_stmt* from = nullptr;
  sqlite3_stmt* into = nullptr;
  rc = sqlite3_prepare_v2(db, ("SELECT " + list + " FROM main." + SqlName(table)).c_str(), -1, &from, nullptr);
  if (rc == SQLITE_OK) {
    rc = sqlite3_prepare_v2(copy,
                            ("INSERT INTO main." + SqlName(table) + "(" + list + ") VALUES(" + marks + ")").c_str(), -1,
                            &into, nullptr);
  }
  while (rc == SQLITE_OK && (rc = sqlite3_step(from)) == SQLITE_ROW) {
    const int n = sqlite3_column_count(from);
    rc = SQLITE_OK;
    for (int i = 0; i < n && rc == SQLITE_OK; i++) rc = sqlite3_bind_value(into, i + 1, sqlite3_column_value(from, i));
    if (rc == SQLITE_OK) rc = sqlite3_step(into) == SQLITE_DONE ? SQLITE_OK : SQLITE_ERROR;
    sqlite3_reset(into);
  }
  sqlite3_finalize(from);
  sqlite3_finalize(into);
  return rc == SQLITE_DONE;
}

// A copy of `db` with its whole schema and the rows of the tables in
// `rows` (folded names); false when it cannot be made exactly so.
bool CopySchemaAndRows(sqlite3* db, sqlite3* copy, const std::set<std::string>& rows) {
  int rc = SQLITE_OK;
  auto schema = QueryRows(db, "SELECT type, name, sql FROM main.sqlite_master ORDER BY rowid", &rc);
  if (rc != SQLITE_OK) return false;
  for (const char* pragma : {"user_version", "application_id"}) {
    const std::string value = QueryValue(db, std::string("PRAGMA main.") + pragma, &rc);
    if (rc != SQLITE_OK || value.empty()) return false;
    if (sqlite3_exec(copy, ("PRAGMA main." + std::string(pragma) + "=" + value).c_str(), nullptr, nullptr, nullptr) !=
        SQLITE_OK)
      return false;
  }
  if (sqlite3_exec(copy, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
  bool ok = true;
  std::vector<std::pair<std::string, bool>> tables;  // name, WITHOUT ROWID
  for (const auto& entry : schema) {
    const std::string& type = entry[0];
    const std::string& name = entry[1];
    const std::string& sql = entry[2];
    if (Fold(name) == "sqlite_sequence") continue;  // made with the first AUTOINCREMENT table
    if (sql.empty()) continue;                      // an index SQLite makes for a constraint
    if (sqlite3_exec(copy, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
      ok = false;
      break;
    }
    if (type == "table" && rows.count(Fold(name)) != 0) {
      // A table without a rowid has none to select (no column of the name
      // is copied at all).
      int has_rowid = SQLITE_OK;
      QueryRows(db, "SELECT _rowid_ FROM main." + SqlName(name) + " LIMIT 0", &has_rowid);
      tables.push_back({name, has_rowid != SQLITE_OK});
    }
  }
  for (size_t i = 0; ok && i < tables.size(); i++) ok = CopyRows(db, copy, tables[i].first, tables[i].second);
  if (ok) {
    int has = SQLITE_OK;
    QueryRows(copy, "SELECT 1 FROM main.sqlite_sequence LIMIT 0", &has);
    if (has == SQLITE_OK) {
      // Where AUTOINCREMENT goes on: always the file's.
      sqlite3_exec(copy, "DELETE FROM main.sqlite_sequence", nullptr, nullptr, nullptr);
      for (const auto& row : QueryRows(db, "SELECT name, seq FROM main.sqlite_sequence")) {
        ok = ok &&
             QueryRows(copy, "INSERT INTO main.sqlite_sequence(name, seq) VALUES(?1, CAST(?2 AS INTEGER))", row, &has)
                 .empty() &&
             has == SQLITE_OK;
      }
    }
  }
  return sqlite3_exec(copy, ok ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr) == SQLITE_OK && ok;
}

}  // namespace

bool TryOnCopy(sqlite3* db, const std::function<void(sqlite3* copy)>& trial, std::set<std::string>* written,
               TrialCopy how) {
  // Only a file whose every table is the user's or the ladder's, without
  // triggers (a statement would write where it names no table), is copied
  // in part.
  int rc = SQLITE_OK;
  std::set<std::string> tables;
  bool whole = false;
  for (const auto& row : QueryRows(db, "SELECT type, name FROM main.sqlite_master", &rc)) {
    const std::string folded = Fold(row[1]);
    if (row[0] == "trigger") whole = true;
    if (row[0] != "table") continue;
    if (folded.compare(0, 7, "sqlite_") == 0 && folded != "sqlite_sequence") whole = true;
    tables.insert(folded);
  }
  if (rc != SQLITE_OK) whole = true;
  // A small file is copied whole at once: as cheap as a few tries.
  if (how == TrialCopy::kWhole) whole = true;
  if (how == TrialCopy::kBySize && std::atoll(QueryValue(db, "PRAGMA main.page_count").c_str()) *
                                           std::atoll(QueryValue(db, "PRAGMA main.page_size").c_str()) <=
                                       kWholeCopyBytes)
    whole = true;
  // The rows of the small tables go into the first copy (a rowid table's
  // largest rowid, found without reading its rows, bounds how many it
  // holds), so that one try is usually enough.
  std::set<std::string> rows;
  for (const std::string& table : tables) {
    if (whole) break;
    int has = SQLITE_OK;
    const std::string largest = QueryValue(db, "SELECT max(_rowid_) FROM main." + SqlName(table), &has);
    if (has != SQLITE_OK || std::atoll(largest.c_str()) < kSmallTableRows) rows.insert(table);
  }
  for (;;) {
    sqlite3* copy = nullptr;
    if (sqlite3_open_v2(":memory:", &copy, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      sqlite3_close(copy);
      return false;
    }
    bool made = whole ? CopyEveryPage(db, copy) : CopySchemaAndRows(db, copy, rows);
    if (!made) {
      sqlite3_close(copy);
      if (whole) return false;
      whole = true;
      continue;
    }
    Touched touched;
    sqlite3_set_authorizer(copy, Authorize, &touched);
    trial(copy);
    sqlite3_set_authorizer(copy, nullptr, nullptr);
    sqlite3_close(copy);
    bool more = false;
    for (const std::string& t : touched.read) {
      if (!whole && tables.count(t) != 0 && rows.insert(t).second) more = true;
    }
    if (!more) {
      if (written != nullptr) *written = touched.written_names;
      return true;
    }
  }
}

std::vector<PlanGroup> ConfigurationGroups(int start, sqlite3* db, ConfigurationOutcome* outcome, TrialCopy how) {
  // The real ladder, on a copy of the file in memory (an empty one for a
  // file the run creates): what it sends depends on what succeeds, the
  // stamp's failure rolling it all back.  The hook marks where each step's
  // statements begin.
  std::vector<PlanGroup> groups;
  auto trial = [&](sqlite3* scratch) {
    groups.clear();
    std::vector<PlannedStatement> sent;
    SqliteConnection connection(scratch);
    connection.after = [&sent](PlannedStatement::Call call, const char* sql, int) { sent.push_back({call, sql}); };
    runner::StringConsole console;
    groups.push_back(Group(PlanGroup::Kind::kBegins));
    size_t begun = 0;
    ladder::RunLadder(
        ladder::kSteps, ladder::kStepCount, &connection, start, console, [](unsigned) {},
        [&](const ladder::Step* step) {
          groups.back().statements.assign(sent.begin() + static_cast<std::ptrdiff_t>(begun), sent.end());
          begun = sent.size();
          if (step == nullptr) {
            groups.push_back(Group(PlanGroup::Kind::kStampCommit));
            return;
          }
          PlanGroup g = Group(PlanGroup::Kind::kStep);
          g.step = step->threshold;
          g.name = step->name;
          g.chinese_name = step->chinese_name;
          groups.push_back(g);
        });
    groups.back().statements.assign(sent.begin() + static_cast<std::ptrdiff_t>(begun), sent.end());
    const bool committed = sent.empty() || sent.back().text != runner::kRollbackTransaction;
    if (!committed) groups.back().kind = PlanGroup::Kind::kStampRolledBack;
    if (outcome != nullptr) {
      outcome->worked_out = true;
      outcome->committed = committed;
      outcome->after = CheckDatabase(scratch, kConfigName, true, -1, nullptr, false);
    }
  };
  if (db != nullptr) {
    if (!TryOnCopy(db, trial, outcome != nullptr ? &outcome->written : nullptr, how)) groups.clear();
    return groups;
  }
  sqlite3* scratch = nullptr;
  if (sqlite3_open_v2(":memory:", &scratch, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) trial(scratch);
  sqlite3_close(scratch);
  return groups;
}

bool ArbitrageStatements(sqlite3* db, std::vector<PlannedStatement>* sent, bool* stamped,
                         std::set<std::string>* written, TrialCopy how) {
  // The stage's statements depend on what succeeds (a failed step on arpos
  // withholds the stamp): run them on a copy of the file in memory.
  return TryOnCopy(
      db,
      [&](sqlite3* scratch) {
        sent->clear();
        SqliteConnection connection(scratch);
        connection.after = [sent](PlannedStatement::Call call, const char* sql, int) { sent->push_back({call, sql}); };
        runner::StringConsole console;
        *stamped = arbitrage::UpgradeArbitrageDatabase(&connection, console);
      },
      written, how);
}

int RunStartWithoutArgument(bool stored, int stored_version, sqlite3* db) {
  if (stored) return stored_version;
  if (db == nullptr) return ladder::kEmptyDatabaseStartingVersion;  // the run creates the file
  SqliteConnection connection(db);
  return ladder::kDatabase.start_without_version(&connection);
}

std::string ScriptLine(const std::string& statement) {
  std::string line = statement;
  size_t end = line.find_last_not_of(" \t\r\n");
  if (end == std::string::npos || line[end] != ';') line += ';';
  return line + '\n';
}

bool MakePlan(const PlanRequest& request, FolderPlan* plan, Problem* problem) {
  return PlanConfig(request, &plan->config, problem) && PlanArbitrage(request, &plan->arbitrage, problem);
}

std::vector<std::string> NewFileStatements(int start) {
  std::vector<std::string> out;
  for (const PlanGroup& g : ConfigurationGroups(start, nullptr))
    for (const PlannedStatement& s : g.statements) out.push_back(s.text);
  return out;
}

}  // namespace doctor
