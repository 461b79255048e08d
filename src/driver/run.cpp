#include "driver/run.h"

#include <cstdio>
#include <cstring>

#include "arbitrage/arbitrage.h"
#include "ladder/ladder.h"
#include "vu_commit.h"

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

// The arguments that ask for the usage.
constexpr const char* const kUsageRequests[] = {"/?", "-?", "-h", "--help", "--version"};

}  // namespace

bool AsksForUsage(int argc, const char* const* argv) {
  for (int i = 1; i < argc; i++) {
    for (const char* request : kUsageRequests) {
      if (std::strcmp(argv[i], request) == 0) return true;
    }
  }
  return false;
}

std::string UsageText() {
  const std::string config = std::string(ladder::kFileName) + " to version " + std::to_string(ladder::kSchemaVersion);
  const std::string arbitrage =
      std::string(arbitrage::kFileName) + ", if it exists, to version " + std::to_string(arbitrage::kSchemaVersion);
  return std::string("veltodb-upgrade ") + VU_RELEASE_VERSION + " (" + VU_COMMIT_TEXT + ")\n" +
         "Brings the client's database files in the current folder up to the schema\n"
         "the client expects: " +
         config + " (created if missing), and\n" + arbitrage +
         ".\n"
         "Run it in the client's folder, with the client closed.\n"
         "\n"
         "Usage: veltodb-upgrade [VERSION]\n"
         "  no argument  starts from the version stored in " +
         ladder::kFileName +
         ":\n"
         "               only the steps the file has not had yet\n"
         "  VERSION      starts from that version instead. 0 builds the whole\n"
         "               database from the start: only for a new client, never\n"
         "               on a file that holds the user's data\n"
         "  /? -? -h --help --version\n"
         "               prints this and changes nothing\n"
         "\n"
         "veltodb-doctor, beside this program, looks at, checks, backs up and\n"
         "restores these files: veltodb-doctor --help\n";
}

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
  if (AsksForUsage(argc, argv)) {
    const std::string usage = UsageText();
    console.Write(usage.data(), usage.size());
    return 0;
  }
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
