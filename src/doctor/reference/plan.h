// `plan`: the statements a run of veltodb-upgrade would send to the
// databases of a folder, in order and byte for byte, grouped as the run
// sends them, with what is not sent; and the trial runs on a copy in memory
// that the plan, the judge and repair work them out by.
#ifndef VELTODB_DOCTOR_PLAN_H
#define VELTODB_DOCTOR_PLAN_H

#include <sqlite3.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "doctor/model/told.h"
#include "doctor/reference/check.h"
#include "doctor/reference/plan_connection.h"
#include "doctor/reference/reference.h"

namespace doctor {

// Statements that belong together: one step, the version query, the stamp.
struct PlanGroup {
  enum class Kind {
    kReadingVersion,   // the run reads the stored version
    kBegins,           // the ladder's transaction begins
    kStep,             // a step of the ladder
    kStampCommit,      // the version stamp and the commit
    kStampRolledBack,  // the version stamp, which fails: all is rolled back
    kArbitrageStage,   // the arbitrage stage, whole
  };
  Kind kind = Kind::kStep;
  int step = -1;  // the step's threshold, -1 for the other groups
  // A step's name, in English and in Chinese (UTF-8), when it has one.
  const char* name = nullptr;
  const char* chinese_name = nullptr;
  std::vector<PlannedStatement> statements;
};

// What a run would send to one database.
struct DatabasePlan {
  std::string file;             // the database's path
  bool present = false;         // the file exists
  bool stored = false;          // a version is stored in it
  int stored_version = 0;       // ... and this is it
  std::string product_version;  // configuration database only
  int start = 0;                // where the ladder starts
  std::string start_source;     // "argument", "stored", "empty" or "default"
  std::vector<PlanGroup> groups;
  std::vector<Told> notes;  // what is not sent, and why
};

struct FolderPlan {
  DatabasePlan config;
  DatabasePlan arbitrage;
};

struct PlanRequest {
  std::string folder = ".";
  bool has_from = false;
  std::string from;      // read by the tool's own argument rule
  bool verdict = false;  // the folder's verdict after it is wanted too
};

// Works out the plan for the folder (which exists).  Reads the databases
// without changing them (a file with a journal or a write-ahead log beside
// it is read through a private copy, as the tool's own open would find it).
// False with the problem in `*problem` when a database cannot be read.
bool MakePlan(const PlanRequest& request, FolderPlan* plan, Problem* problem);

// How the configuration ladder's run from a start would end.
struct ConfigurationOutcome {
  bool worked_out = false;        // false: no copy could be made
  bool committed = true;          // false: the stamp fails and the run is rolled back
  SchemaCheck after;              // the copy after the run, checked with its rows (theirs without origins)
  std::set<std::string> written;  // the tables the run writes to (their names as the statements give them)
};

// How a run is tried out on a copy of a file (TryOnCopy): whole or in part
// by the file's size, or always whole, or in part wherever that is exact.
enum class TrialCopy { kBySize, kWhole, kPartial };

// What the configuration ladder sends from `start`: its transaction's
// begin, a group for each step it runs, then the version stamp and the
// commit.  Worked out by the ladder itself on a copy in memory of `db`, the
// database as it stands (nullptr: a new file), so that every query and
// every failure is the run's; how it ends in `*outcome` when asked.
std::vector<PlanGroup> ConfigurationGroups(int start, sqlite3* db, ConfigurationOutcome* outcome = nullptr,
                                           TrialCopy how = TrialCopy::kBySize);
// What the arbitrage stage sends to the database `db` in its present
// state, worked out on a copy in memory, and whether it ends with the stamp
// (a failed statement on arpos withholds it).  False when no copy can be
// made.
bool ArbitrageStatements(sqlite3* db, std::vector<PlannedStatement>* sent, bool* stamped,
                         std::set<std::string>* written = nullptr, TrialCopy how = TrialCopy::kBySize);

// Runs `trial` on a copy in memory of the database `db` and tells which
// tables it wrote to in `*written` when asked.  The copy holds the whole
// schema but only the rows of the tables that `trial` reads or writes:
// what a statement does depends on no other rows, so `trial` sees what it
// would see on a copy of every page, without reading the large tables of
// the user's own data.  (Tried again with more rows until nothing it
// touched was left out; a file whose triggers or SQLite tables could make
// such a copy differ is copied whole, and so is a small one, unless `how`
// says otherwise.)  `trial` may run more than once and must start afresh
// each time.  False when no copy can be made.
bool TryOnCopy(sqlite3* db, const std::function<void(sqlite3* copy)>& trial, std::set<std::string>* written = nullptr,
               TrialCopy how = TrialCopy::kBySize);

// Where a run without argument starts on the configuration database `db`
// (nullptr: absent): the stored version, or the tool's default where none
// is stored.
int RunStartWithoutArgument(bool stored, int stored_version, sqlite3* db);

// One statement as a line of a script for the sqlite3 shell.
std::string ScriptLine(const std::string& statement);

// What a run from `start` sends to a new configuration database, stamp
// included (every query finds nothing, as on a new file).
std::vector<std::string> NewFileStatements(int start);

}  // namespace doctor

#endif  // VELTODB_DOCTOR_PLAN_H
