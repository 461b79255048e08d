// The arbitrage database "NewArbitrage.dat": its own connection, version
// table and ladder, run after the configuration database is closed.
#ifndef VELTODB_UPGRADE_ARBITRAGE_H
#define VELTODB_UPGRADE_ARBITRAGE_H

#include <cstddef>

#include "runner/console.h"
#include "runner/runner.h"
#include "veltodb.h"

namespace arbitrage {

constexpr int kSchemaVersion = 6;
// The stored version: the ver of verInfo's row whose idx is 0.
constexpr char kVersionQuery[] = "select ver from verInfo where idx=0;";
// The statement buffer of this ladder, used for the version stamp only.
constexpr size_t kStatementBufferSize = 300;

// The version stored in verInfo (the ver of the row whose idx is 0).  When
// the query fails, a result set it handed back is released and verInfo is
// created with its row (0, 0); when verInfo has no such row, the row is
// added.  Either way the version is then 0.
int ReadArbitrageVersion(runner::Runner& r);

// Brings the open arbitrage database to version 6: reads its version, runs
// steps 0 to 5 from that version on, and stamps 6 unless a statement on
// arpos (steps 0 to 3) failed.  Prints failure lines only: no progress line,
// no pause.  Returns the success flag.
bool UpgradeArbitrageDatabase(DbConnection* db, runner::Console& console);

}  // namespace arbitrage

#endif  // VELTODB_UPGRADE_ARBITRAGE_H
