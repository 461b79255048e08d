// The configuration database ladder: version-gated upgrade steps, then the
// version stamp, the closing progress line and the pause.
#ifndef VELTODB_UPGRADE_LADDER_H
#define VELTODB_UPGRADE_LADDER_H

#include <cstddef>

#include "runner/console.h"
#include "runner/runner.h"
#include "runner/sleep.h"
#include "veltodb.h"

namespace ladder {

constexpr int kSchemaVersion = 56;
constexpr unsigned kClosingPauseMs = 2000;
constexpr size_t kStatementBufferSize = 1024;

// Step N runs when the starting version is N or lower.
struct Step {
  int threshold;
  void (*run)(runner::Runner& r);
};
extern const Step kSteps[];
extern const size_t kStepCount;

// Sends the statements of one step (what the ladder does for it).
void RunStep(const Step& step, runner::Runner& r);

// The frame of the ladder over any step table, ascending by threshold.
int RunLadder(const Step* steps, size_t count, DbConnection* db, int starting_version, runner::Console& console,
              const runner::SleepFn& sleep);

// Runs every step whose threshold is at least `starting_version`, in
// ascending order, stamps version 56, prints "Execute Finished!" and pauses.
// Returns 1.
int UpgradeConfigDatabase(DbConnection* db, int starting_version, runner::Console& console,
                          const runner::SleepFn& sleep);

}  // namespace ladder

#endif  // VELTODB_UPGRADE_LADDER_H
