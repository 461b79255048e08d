#include "driver/run.h"

#include <climits>
#include <cstdio>

#include "arbitrage/arbitrage.h"
#include "ladder/ladder.h"

namespace driver {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The second stage: the arbitrage database, opened only if it exists.
int ArbitrageStage(const Factory& factory, runner::Console& console, std::string* error, const Files& files) {
  DbConnection* db = factory();
  if (db == nullptr) {
    *error = "the provider's " VELTODB_FACTORY_NAME " gave no connection for the arbitrage database";
    return 1;
  }
  if (db->Open(files.arbitrage, 1, 2) == 0) arbitrage::UpgradeArbitrageDatabase(db, console);
  db->Close();
  return 0;
}

}  // namespace

int ParseStartingVersion(const char* text) {
  const char* p = text;
  while (IsSpace(*p)) p++;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  long long value = 0;  // magnitude, held just past the int range at most
  const long long limit = static_cast<long long>(INT_MAX) + 1;
  for (; *p >= '0' && *p <= '9'; p++) {
    value = value * 10 + (*p - '0');
    if (value > limit) value = limit;
  }
  if (negative) return value >= limit ? INT_MIN : static_cast<int>(-value);
  return value >= limit ? INT_MAX : static_cast<int>(value);
}

int ReadConfigDatabaseVersion(DbConnection* db, runner::Console& console) {
  // The query goes through a 100-byte buffer of its own, as the tool's
  // statements always have; it has no placeholder, so the text arrives as
  // written.
  char query[100];
  std::snprintf(query, sizeof query, "%s", "select dbversion,productver from verinfo;");
  DbResultSet* rs = nullptr;
  db->Query(query, &rs);
  if (rs == nullptr || rs->IsEof()) return kDefaultStartingVersion;
  int version = rs->GetInt(0);
  const char* product = rs->GetString(1);
  console.Printf("dbversion: %d, product version: %s", version, product);
  return version;  // the result set stays open until the connection closes
}

int Run(int argc, const char* const* argv, const Factory& factory, runner::Console& console, const runner::SleepFn& sleep,
        std::string* error, const Files& files) {
  DbConnection* config = factory();
  if (config == nullptr) {
    *error = "the provider's " VELTODB_FACTORY_NAME " gave no connection";
    return 1;
  }
  if (config->Open(files.config, 1, 2) != 0) config->Open(files.config, 1, 6);

  int start;
  if (argc <= 1) start = ReadConfigDatabaseVersion(config, console);
  else if (argc == 2) start = ParseStartingVersion(argv[1]);
  else start = 0;

  ladder::UpgradeConfigDatabase(config, start, console, sleep);
  config->Close();

  return ArbitrageStage(factory, console, error, files);
}

}  // namespace driver
