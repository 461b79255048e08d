// The configuration database ladder: one table of version-gated upgrade
// steps, then the version stamp, the closing progress line and the pause.
// The ladder layer: it includes the runner and nothing else.
#ifndef VELTODB_UPGRADE_LADDER_H
#define VELTODB_UPGRADE_LADDER_H

#include <cstddef>

#include "runner/console.h"
#include "runner/database.h"
#include "runner/runner.h"
#include "runner/sleep.h"
#include "runner/steps.h"
#include "veltodb.h"

namespace ladder {

// The configuration database, in the client's folder.
constexpr char kFileName[] = "veltodb.dat";

// The version a complete run stamps: one past the last step's threshold.
// Set in ladder.cpp beside the step table, which is checked against it at
// compile time; only ladder.cpp compiles anew when it changes.  The tests
// hold the tripwire: a new version fails them until tests/data has its
// golden files and its frozen fixture (docs/maintainers.md, "Adding an upgrade step").
extern const int kSchemaVersion;
// The version stamp: the stored version becomes kSchemaVersion.
constexpr char kVersionStamp[] = "update verinfo set dbversion=%d;";

constexpr unsigned kClosingPauseMs = 2000;
constexpr size_t kStatementBufferSize = 1024;

// The step table's types and the engine that runs it are the arbitrage
// ladder's too (runner/steps.h).
using runner::Part;
using runner::Runs;
using runner::RunStep;
using runner::Step;

extern const Step kSteps[];
extern const size_t kStepCount;

// All of the above with the version query and the default start
// (starting_version.h), for whoever handles the file.
extern const runner::Database kDatabase;

// The frame of the ladder over any step table, ascending by threshold:
// the transaction's begin, every step that runs from `starting_version`,
// then the stamp (unless a step withheld it) and the commit, the progress
// line and the pause.  A stamp that fails rolls the transaction back
// instead: the file stays as it was.  `hook` is told where each step
// begins (runner::StepHook).  The second form formats into the runner's
// buffer, so that a test may hand it a runner of its own.
void RunLadder(const Step* steps, size_t count, DbConnection* db, int starting_version, runner::Console& console,
               const runner::SleepFn& sleep, const runner::StepHook& hook = nullptr);
void RunLadder(const Step* steps, size_t count, runner::Runner& r, int starting_version, const runner::SleepFn& sleep,
               const runner::StepHook& hook = nullptr);

// The ladder over kSteps: runs every step whose threshold is at least
// `starting_version`, in ascending order, stamps kSchemaVersion, prints
// "Execute Finished!" and pauses.  Returns 1, whatever failed.
int UpgradeConfigDatabase(DbConnection* db, int starting_version, runner::Console& console,
                          const runner::SleepFn& sleep);

}  // namespace ladder

#endif  // VELTODB_UPGRADE_LADDER_H
