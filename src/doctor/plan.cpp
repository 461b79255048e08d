/*
 * Works out which SQL an upgrade would send to the configuration and arbitrage databases and
 * renders it as a script or as JSON. MakePlan fills one DatabasePlan per file through a ReadView;
 * the statements come from running the real upgrade code on an in-memory copy while a hook on the
 * connection records what is sent. PlanScript and PlanJson work from the finished plan alone.
 * Statement texts are held in GBK and the program's own words in UTF-8, so the two are converted
 * in opposite directions on output.
 */
#include "doctor/plan.h"

#include <sqlite3.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>

#include "arbitrage/arbitrage.h"
#include "doctor/check.h"
#include "doctor/files.h"
#include "doctor/plan_connection.h"
#include "ladder/ladder.h"
#include "ladder/starting_version.h"
#include "platform/text.h"
#include "runner/console.h"
#include "runner/runner.h"

namespace doctor {

namespace {

// Opens the database of `facts` for reading; false with the reason.
std::unique_ptr<ReadView> OpenForReading(const FileFacts& facts, std::string* error) {
  // `error` is written only when null is returned; the view owns its handle, so the caller must
  // keep it alive while it uses db().
  Problem problem;
  std::unique_ptr<ReadView> view = ReadView::Open(facts, &problem);
  if (!view) *error = problem.file + ": " + problem.reason;
  return view;
}

// Fails only when something is there that cannot be opened for reading. An absent file is planned
// as one the run creates, with a null database passed on to the ladder.
bool PlanConfig(const PlanRequest& request, DatabasePlan* plan, std::string* error) {
  FileFacts facts = LookAt(request.folder, kConfigName);
  plan->file = facts.path;
  // A folder or a special file counts as present, so that opening it below fails with a reason
  // instead of the plan treating it as a file still to be created.
  plan->present = facts.present || facts.directory || facts.special;
  std::unique_ptr<ReadView> view;
  if (plan->present) {
    view = OpenForReading(facts, error);
    if (!view) return false;
    // False when the query fails or gives no row; neither output is written then.
    plan->stored = ReadStoredVersion(view->db(), ladder::kVersionQuery, &plan->stored_version, &plan->product_version);
  } else {
    plan->notes.push_back(Say(Msg::kPlNoConfig));
  }

  if (request.has_from) {
    plan->start = ladder::ParseStartingVersion(request.from.c_str());
    plan->start_source = "argument";
  } else {
    // The reads that settle the starting version come before the ladder's groups. They are listed
    // only here, because a version given as an argument needs none of them. Step -1 stands for a
    // group without a step number, which the JSON shows as null.
    PlanGroup reading{Say(Msg::kPlReadingVersion), -1, {{PlannedStatement::Call::Query, ladder::kVersionQuery}}};
    // No version: the run asks whether the file holds any table, by the
    // ladder's own rule (a file the run creates holds none).
    if (!plan->stored) reading.statements.push_back({PlannedStatement::Call::Query, ladder::kTableCountQuery});
    plan->groups.push_back(reading);
    plan->start = RunStartWithoutArgument(plan->stored, plan->stored_version, view ? view->db() : nullptr);
    // The source is told from the value itself: without a stored version, a start equal to the
    // empty-database version is called "empty", whether the file is absent or the ladder's rule
    // chose it.
    plan->start_source = plan->stored                                           ? "stored"
                         : plan->start == ladder::kEmptyDatabaseStartingVersion ? "empty"
                                                                                : "default";
  }
  ConfigurationOutcome outcome;
  for (PlanGroup& g : ConfigurationGroups(plan->start, view ? view->db() : nullptr, &outcome))
    plan->groups.push_back(g);
  if (!outcome.committed) plan->notes.push_back(Say(Msg::kPlStampFails));
  SchemaCheck before;
  // Both sides of the comparison come from the same check: `before` from the file as it is,
  // `outcome.after` from the scratch copy once the ladder has run. For an absent file `before`
  // stays as constructed.
  if (view) before = CheckDatabase(view->db(), kConfigName, true);
  for (const std::string& object : Clash(before, outcome.after)) plan->notes.push_back(Say(Msg::kPlClash, {object}));
  return true;
}

// An absent file is a success here: the plan gets a note and no groups, and start_source stays
// empty, which makes both renderers leave the start out.
bool PlanArbitrage(const PlanRequest& request, DatabasePlan* plan, std::string* error) {
  FileFacts facts = LookAt(request.folder, kArbitrageName);
  plan->file = facts.path;
  plan->present = facts.present || facts.directory || facts.special;
  if (!plan->present) {
    plan->notes.push_back(Say(Msg::kPlNoArbitrage));
    return true;
  }
  std::unique_ptr<ReadView> view = OpenForReading(facts, error);
  if (!view) return false;
  plan->start = RunStart(view->db(), kArbitrageName, &plan->stored, &plan->stored_version);
  plan->start_source = plan->stored ? "stored" : "default";
  PlanGroup group{Say(Msg::kPlArbitrageStage), -1, {}};
  bool stamped = false;
  // False means the copy could not be made. A stage that ran but withheld its stamp still returns
  // true and is reported through `stamped`, as a note.
  if (!ArbitrageStatements(view->db(), &group.statements, &stamped)) {
    *error = plan->file + ": " + Say(Msg::kPlCannotCopy);
    return false;
  }
  plan->groups.push_back(group);
  if (!stamped) plan->notes.push_back(Say(Msg::kPlArposFails));
  return true;
}

// These names go into the JSON; a call that is neither Ddl nor Query is given as "sql".
const char* CallName(PlannedStatement::Call call) {
  switch (call) {
    case PlannedStatement::Call::Ddl:
      return "ddl";
    case PlannedStatement::Call::Query:
      return "query";
    default:
      return "sql";
  }
}

void AppendScript(const DatabasePlan& plan, bool utf8, std::string* out) {
  // The script's own words: in the bytes of the rest of it.
  auto words = [utf8](const std::string& text) { return utf8 ? text : platform::Utf8ToGbk(text); };
  *out += "-- " + (plan.present ? plan.file : words(Say(Msg::kRpNotPresent, {plan.file}))) + "\n";
  if (plan.stored) *out += "-- " + words(Say(Msg::kPlStoredVersion, {std::to_string(plan.stored_version)})) + "\n";
  if (!plan.start_source.empty())
    *out += "-- " + words(Say(Msg::kPlStartsAt, {std::to_string(plan.start), plan.start_source})) + "\n";
  for (const std::string& note : plan.notes) *out += "-- " + words(note) + "\n";
  for (const PlanGroup& g : plan.groups) {
    *out += "-- " + words(g.title) + "\n";
    // Statement texts are already GBK, so they are converted only for a UTF-8 script, the reverse
    // of what `words` does.
    for (const PlannedStatement& s : g.statements) *out += ScriptLine(utf8 ? platform::GbkToUtf8(s.text) : s.text);
  }
}

nlohmann::json JsonOf(const DatabasePlan& plan) {
  nlohmann::json j;
  j["file"] = plan.file;
  j["present"] = plan.present;
  // Null rather than 0, so that a file without a version differs from one that stores 0.
  j["stored_version"] = plan.stored ? nlohmann::json(plan.stored_version) : nlohmann::json();
  if (!plan.start_source.empty()) {
    j["start"] = plan.start;
    j["start_source"] = plan.start_source;
  }
  j["notes"] = plan.notes;
  nlohmann::json groups = nlohmann::json::array();
  size_t count = 0;
  for (const PlanGroup& g : plan.groups) {
    nlohmann::json statements = nlohmann::json::array();
    for (const PlannedStatement& s : g.statements)
      statements.push_back({{"call", CallName(s.call)}, {"text", platform::GbkToUtf8(s.text)}});
    count += g.statements.size();
    groups.push_back({{"title", g.title},
                      {"step", g.step >= 0 ? nlohmann::json(g.step) : nlohmann::json()},
                      {"statements", statements}});
  }
  j["groups"] = groups;
  j["statement_count"] = count;
  return j;
}

}  // namespace

// `db` may be null, which stands for an empty database. If the scratch database cannot be opened
// or filled, the result is empty and `outcome` is left untouched.
std::vector<PlanGroup> ConfigurationGroups(int start, sqlite3* db, ConfigurationOutcome* outcome) {
  // The real ladder, on a copy of the file in memory (an empty one for a
  // file the run creates): what it sends depends on what succeeds, the
  // stamp's failure rolling it all back.  The hook marks where each step's
  // statements begin.
  std::vector<PlanGroup> groups;
  sqlite3* scratch = nullptr;
  if (sqlite3_open_v2(":memory:", &scratch, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    // SQLite can hand back a handle even when opening fails, so it is closed here too; closing
    // null does nothing.
    sqlite3_close(scratch);
    return groups;
  }
  // Starting as done lets the case without a file take the same path as a completed copy.
  int rc = SQLITE_DONE;
  if (db != nullptr) {
    sqlite3_backup* copy = sqlite3_backup_init(scratch, "main", db, "main");
    // -1 copies every page in one call, so any code but SQLITE_DONE means an incomplete copy.
    rc = copy != nullptr ? sqlite3_backup_step(copy, -1) : SQLITE_ERROR;
    // Must come before the ladder runs: SQLite forbids using the destination connection until the
    // backup is finished.
    sqlite3_backup_finish(copy);
  }
  if (rc == SQLITE_DONE) {
    std::vector<PlannedStatement> sent;
    SqliteConnection connection(scratch);
    connection.after = [&sent](PlannedStatement::Call call, const char* sql, int) { sent.push_back({call, sql}); };
    runner::StringConsole console;
    groups.push_back({Say(Msg::kPlBegins), -1, {}});
    // Index in `sent` of the open group's first statement. If two statements precede the first
    // step and that step sends three, the first hook call gives [0,2) to the opening group and the
    // second gives [2,5) to the step.
    size_t begun = 0;
    ladder::RunLadder(
        ladder::kSteps, ladder::kStepCount, &connection, start, console, [](unsigned) {},
        [&](const ladder::Step* step) {
          // Each hook call closes the group before it, then opens the next; a null step opens the
          // stamp's group.
          groups.back().statements.assign(sent.begin() + static_cast<std::ptrdiff_t>(begun), sent.end());
          begun = sent.size();
          if (step == nullptr) {
            groups.push_back({Say(Msg::kPlStampCommit), -1, {}});
            return;
          }
          std::string title = Say(Msg::kStep, {std::to_string(step->threshold)});
          if (step->name != nullptr) title += ": " + std::string(step->name);
          groups.push_back({title, step->threshold, {}});
        });
    // No further hook call closes the last group, so it takes the remaining statements here.
    groups.back().statements.assign(sent.begin() + static_cast<std::ptrdiff_t>(begun), sent.end());
    // The outcome is read from the last statement sent: a rollback there means nothing was kept. A
    // ladder that sent nothing counts as committed.
    const bool committed = sent.empty() || sent.back().text != runner::kRollbackTransaction;
    if (!committed) groups.back().title = Say(Msg::kPlStampRolledBack);
    if (outcome != nullptr) {
      outcome->worked_out = true;
      outcome->committed = committed;
      // Must be read before the scratch database is closed; after a rollback it shows the schema
      // as it was rolled back to.
      outcome->after = CheckDatabase(scratch, kConfigName, true);
    }
  }
  sqlite3_close(scratch);
  return groups;
}

// `db` must be open. Statements are appended to `sent`, and `stamped` is written only when the
// copy succeeded.
bool ArbitrageStatements(sqlite3* db, std::vector<PlannedStatement>* sent, bool* stamped) {
  // The stage's statements depend on what succeeds (a failed step on arpos
  // withholds the stamp): run them on a copy of the file in memory.
  sqlite3* scratch = nullptr;
  if (sqlite3_open_v2(":memory:", &scratch, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(scratch);
    return false;
  }
  sqlite3_backup* copy = sqlite3_backup_init(scratch, "main", db, "main");
  int rc = copy != nullptr ? sqlite3_backup_step(copy, -1) : SQLITE_ERROR;
  sqlite3_backup_finish(copy);
  if (rc == SQLITE_DONE) {
    SqliteConnection connection(scratch);
    connection.after = [sent](PlannedStatement::Call call, const char* sql, int) { sent->push_back({call, sql}); };
    runner::StringConsole console;
    *stamped = arbitrage::UpgradeArbitrageDatabase(&connection, console);
  }
  sqlite3_close(scratch);
  return rc == SQLITE_DONE;
}

// A stored version wins over everything else; the ladder's own rule is asked only for a file that
// exists without one. This connection has no recording hook, so its queries do not enter the plan.
int RunStartWithoutArgument(bool stored, int stored_version, sqlite3* db) {
  if (stored) return stored_version;
  if (db == nullptr) return ladder::kEmptyDatabaseStartingVersion;  // the run creates the file
  SqliteConnection connection(db);
  return ladder::kDatabase.start_without_version(&connection);
}

// Adds a semicolon only where the last character that is not blank is something else: "COMMIT"
// becomes "COMMIT;", while "COMMIT; " keeps its text. A blank statement gets one too.
std::string ScriptLine(const std::string& statement) {
  std::string line = statement;
  size_t end = line.find_last_not_of(" \t\r\n");
  if (end == std::string::npos || line[end] != ';') line += ';';
  return line + '\n';
}

// Stops at the first failure: if the configuration cannot be planned, the arbitrage file is not
// looked at and `plan` is left partly filled.
bool MakePlan(const PlanRequest& request, Plan* plan, std::string* error) {
  return PlanConfig(request, &plan->config, error) && PlanArbitrage(request, &plan->arbitrage, error);
}

std::string PlanScript(const Plan& plan, bool utf8) {
  std::string out = Say(Msg::kPlScriptHead) + Say(utf8 ? Msg::kRpScriptUtf8 : Msg::kRpScriptGbk);
  // Only the heading is converted here. AppendScript encodes its own lines, so converting the
  // whole text at the end would encode them twice.
  out = (utf8 ? out : platform::Utf8ToGbk(out)) + "\n";
  AppendScript(plan.config, utf8, &out);
  AppendScript(plan.arbitrage, utf8, &out);
  return out;
}

std::string PlanJson(const Plan& plan) {
  nlohmann::json j;
  j["command"] = "plan";
  j["configuration"] = JsonOf(plan.config);
  j["arbitrage"] = JsonOf(plan.arbitrage);
  // Bytes that are not valid UTF-8, as a path may hold, are replaced; the default handler would
  // throw.
  return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

// Flattens the groups of a run on an empty database, in the order sent. The list is also empty
// when the scratch database could not be opened.
std::vector<std::string> NewFileStatements(int start) {
  std::vector<std::string> out;
  for (const PlanGroup& g : ConfigurationGroups(start, nullptr))
    for (const PlannedStatement& s : g.statements) out.push_back(s.text);
  return out;
}

}  // namespace doctor
