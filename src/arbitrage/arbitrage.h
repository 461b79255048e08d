// The arbitrage database "NewArbitrage.dat": its own connection, version
// table and ladder, run after the configuration database is closed.
#ifndef VELTODB_UPGRADE_ARBITRAGE_H
#define VELTODB_UPGRADE_ARBITRAGE_H

#include "driver/console.h"
#include "veltodb.h"

namespace arbitrage {

constexpr int kSchemaVersion = 6;

// Brings the open arbitrage database to version 6.  Returns its success flag.
bool UpgradeArbitrageDatabase(DbConnection* db, driver::Console& console);

}  // namespace arbitrage

#endif  // VELTODB_UPGRADE_ARBITRAGE_H
