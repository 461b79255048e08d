// The configuration database ladder: version-gated upgrade steps, then the
// version stamp, the closing progress line and the pause.
#ifndef VELTODB_UPGRADE_LADDER_H
#define VELTODB_UPGRADE_LADDER_H

#include <cstddef>

#include "driver/console.h"
#include "driver/runner.h"
#include "driver/sleep.h"
#include "veltodb.h"

namespace ladder {

constexpr int kSchemaVersion = 56;
constexpr unsigned kClosingPauseMs = 2000;
constexpr size_t kStatementBufferSize = 1024;

// Step N runs when the starting version is N or lower.
struct Step {
  int threshold;
  void (*run)(driver::Runner& r);
};
extern const Step kSteps[];
extern const size_t kStepCount;

// The frame of the ladder over any step table, ascending by threshold.
int RunLadder(const Step* steps, size_t count, DbConnection* db, int starting_version, driver::Console& console,
              const driver::SleepFn& sleep);

// Runs every step whose threshold is at least `starting_version`, in
// ascending order, stamps version 56, prints "Execute Finished!" and pauses.
// Returns 1.
int UpgradeConfigDatabase(DbConnection* db, int starting_version, driver::Console& console,
                          const driver::SleepFn& sleep);

}  // namespace ladder

#endif  // VELTODB_UPGRADE_LADDER_H
