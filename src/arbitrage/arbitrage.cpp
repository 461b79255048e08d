#include "arbitrage/arbitrage.h"

namespace arbitrage {

bool UpgradeArbitrageDatabase(DbConnection*, driver::Console&) { return true; }

}  // namespace arbitrage
