#include "driver/run.h"

#include <cstdio>

#include "arbitrage/arbitrage.h"
#include "ladder/ladder.h"

namespace driver {

namespace {

// The second stage: the arbitrage database, opened only if it exists.
int ArbitrageStage(const Factory& factory, runner::Console& console, std::string* error, const Files& files) {
  DbConnection* db = factory();
  if (db == nullptr) {
    *error = VELTODB_FACTORY_NAME " gave no connection for the arbitrage database";
    return 1;
  }
  if (db->Open(files.arbitrage, 1, 2) == 0) arbitrage::UpgradeArbitrageDatabase(db, console);
  db->Close();
  return 0;
}

}  // namespace

int ReadConfigDatabaseVersion(DbConnection* db, runner::Console& console) {
  // The query goes through a 100-byte buffer of its own, as the tool's
  // statements always have; it has no placeholder, so the text arrives as
  // written.
  char query[100];
  // Formatted into a buffer of its own, as every statement the tool sends.
  std::snprintf(query, sizeof query, "%s", ladder::kDatabase.version_query);
  DbResultSet* rs = nullptr;
  db->Query(query, &rs);
  if (rs == nullptr || rs->IsEof()) return ladder::kDatabase.start_without_version(db);
  int version = rs->GetInt(0);
  const char* product = rs->GetString(1);
  console.Printf("%s%d, product version: %s", runner::kVersionLinePrefix, version, product);
  return version;  // the result set stays open until the connection closes
}

int Run(int argc, const char* const* argv, const Factory& factory, runner::Console& console,
        const runner::SleepFn& sleep, std::string* error, const Files& files) {
  DbConnection* config = factory();
  if (config == nullptr) {
    *error = VELTODB_FACTORY_NAME " gave no connection";
    return 1;
  }
  if (config->Open(files.config, 1, 2) != 0) config->Open(files.config, 1, 6);

  int start;
  if (argc <= 1)
    start = ReadConfigDatabaseVersion(config, console);
  else if (argc == 2)
    start = ParseStartingVersion(argv[1]);
  else
    start = 0;

  ladder::UpgradeConfigDatabase(config, start, console, sleep);
  config->Close();

  return ArbitrageStage(factory, console, error, files);
}

}  // namespace driver
