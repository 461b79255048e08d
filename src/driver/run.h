// One whole run of the tool, given its provider factory, console and pause.
// The run layer, at the top: it includes the ladders, the runner and the
// platform; only veltodb-upgrade's main and the tests include it.
#ifndef VELTODB_UPGRADE_RUN_H
#define VELTODB_UPGRADE_RUN_H

#include <functional>
#include <string>

#include "arbitrage/arbitrage.h"
#include "ladder/ladder.h"
#include "ladder/starting_version.h"
#include "runner/console.h"
#include "runner/sleep.h"
#include "veltodb.h"

namespace driver {

using Factory = std::function<DbConnection*()>;

// The database files, by bare relative name: the folder the tool runs in
// decides which files it upgrades.  Tests point them into a temp folder.
struct Files {
  const char* config = ::ladder::kFileName;
  const char* arbitrage = ::arbitrage::kFileName;
};

using ladder::kDefaultStartingVersion;
using ladder::ParseStartingVersion;

// Whether the command line asks for the tool's usage instead of a run: one
// of its arguments is exactly "/?", "-?", "-h", "--help" or "--version".  Any
// other argument is a starting version, as ever (letters alone give 0).
bool AsksForUsage(int argc, const char* const* argv);

// What the tool prints for such a request: what it does, its version, its
// one optional argument and where the doctor is.  Made here alone.
std::string UsageText();

// Runs the whole sequence: open (or create) the configuration database,
// choose the starting version, upgrade it, close it, then the arbitrage
// stage; for a usage request (AsksForUsage) it prints UsageText instead
// and returns 0, without calling the factory.  Returns the exit status: 0, or 1 when the factory gives no object
// (then `*error` says so, naming the factory; the caller, who knows where
// the factory came from, puts the provider's path before it).  When it
// gives none for the configuration database, no file has been touched; when
// it gives none for the arbitrage database, the configuration database has
// already been upgraded and closed.
int Run(int argc, const char* const* argv, const Factory& factory, runner::Console& console,
        const runner::SleepFn& sleep, std::string* error, const Files& files = Files());

// The version stored in VERINFO, with the version line; when there is none,
// 0 for a database without any table, else 11.
int ReadConfigDatabaseVersion(DbConnection* db, runner::Console& console);

}  // namespace driver

#endif  // VELTODB_UPGRADE_RUN_H
