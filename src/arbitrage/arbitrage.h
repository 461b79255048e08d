// The arbitrage database "NewArbitrage.dat": its own connection, version
// table and ladder, run after the configuration database is closed.
// The arbitrage layer: it includes the runner and nothing else.
#ifndef VELTODB_UPGRADE_ARBITRAGE_H
#define VELTODB_UPGRADE_ARBITRAGE_H

#include <cstddef>

#include "runner/console.h"
#include "runner/database.h"
#include "runner/runner.h"
#include "runner/steps.h"
#include "veltodb.h"

namespace arbitrage {

// The arbitrage database, in the client's folder.
constexpr char kFileName[] = "NewArbitrage.dat";
// Without a stored version (no verInfo or no row of idx 0) a run starts
// from 0.
constexpr int kDefaultStartingVersion = 0;

constexpr int kSchemaVersion = 6;
// The stored version: the ver of verInfo's row whose idx is 0.
constexpr char kVersionQuery[] = "select ver from verInfo where idx=0;";
// The version stamp: the stored version becomes kSchemaVersion.
constexpr char kVersionStamp[] = "update verInfo set ver=%d where idx=0;";
// The statement buffer of this ladder, used for the version stamp only.
constexpr size_t kStatementBufferSize = 300;

// The ladder: steps 0 to 5, one statement each, run by the engine of the
// configuration ladder (runner/steps.h).  A failure of steps 0 to 3 (on
// arpos, this database's own table) withholds the stamp, so that they are
// tried again on the next run; steps 4 and 5 widen tables the tool never
// creates, and their failure is only reported.
extern const runner::Step kSteps[];
extern const size_t kStepCount;

// All of the above, for whoever handles the file.
extern const runner::Database kDatabase;

// The version stored in verInfo (the ver of the row whose idx is 0).  When
// the query fails, a result set it handed back is released and verInfo is
// created with its row (0, 0); when verInfo has no such row, the row is
// added.  Either way the version is then 0.
int ReadArbitrageVersion(runner::Runner& r);

// Brings the open arbitrage database to version 6: reads its version, runs
// the steps of kSteps that run from that version, and stamps 6 unless a
// step that withholds the stamp failed.  Prints failure lines only: no progress line,
// no pause.  Returns the success flag.
bool UpgradeArbitrageDatabase(DbConnection* db, runner::Console& console);

}  // namespace arbitrage

#endif  // VELTODB_UPGRADE_ARBITRAGE_H
