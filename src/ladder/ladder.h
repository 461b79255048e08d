// The configuration database ladder: one table of version-gated upgrade
// steps, then the version stamp, the closing progress line and the pause.
#ifndef VELTODB_UPGRADE_LADDER_H
#define VELTODB_UPGRADE_LADDER_H

#include <cstddef>

#include "runner/console.h"
#include "runner/runner.h"
#include "runner/sleep.h"
#include "veltodb.h"

namespace ladder {

// The version a complete run stamps: one past the last step's threshold
// (ladder.cpp checks that at compile time).
constexpr int kSchemaVersion = 56;
// A deliberate tripwire for whoever adds a step: the reviewed golden files
// in tests/data (the full run's dump and report, the all-fail transcript)
// were made at this version.  Raise the number here with kSchemaVersion,
// then regenerate them with VU_UPDATE_GOLDEN=1 and read their diff (README,
// "Adding an upgrade step").
static_assert(kSchemaVersion == 56,
              "new schema version: regenerate the golden files in tests/data with VU_UPDATE_GOLDEN=1, review "
              "their diff, then update this check");

constexpr unsigned kClosingPauseMs = 2000;
constexpr size_t kStatementBufferSize = 1024;

// One piece of a step, sent in order with the others: a list of literal
// statements, a list of typed rows rendered by their row format, the
// progress line, or the one piece of logic of step 4.
struct Part {
  void (*send)(runner::Runner& r, const Part& part);
  const void* items;    // the statements or rows `send` takes
  size_t count;         // how many
  runner::Call call;    // rows: how each is sent
  const char* failure;  // rows: failure format, nullptr when unchecked
};

// Step N runs when the starting version is N or lower.  A step is either a
// list of literal statements or a list of parts.
struct Step {
  int threshold;
  const char* name;  // what the step does, for readers and failing tests
  const runner::Statement* statements;
  size_t statement_count;
  const Part* parts;
  size_t part_count;
};
extern const Step kSteps[];
extern const size_t kStepCount;

// Sends the statements of one step (what the ladder does for it).
void RunStep(const Step& step, runner::Runner& r);

// The frame of the ladder over any step table, ascending by threshold:
// every step whose threshold is at least `starting_version`, then the stamp,
// the progress line and the pause.  The second form formats into the
// runner's buffer, so that a test may hand it a runner of its own.
void RunLadder(const Step* steps, size_t count, DbConnection* db, int starting_version, runner::Console& console,
               const runner::SleepFn& sleep);
void RunLadder(const Step* steps, size_t count, runner::Runner& r, int starting_version, const runner::SleepFn& sleep);

// The ladder over kSteps: runs every step whose threshold is at least
// `starting_version`, in ascending order, stamps kSchemaVersion, prints
// "Execute Finished!" and pauses.  Returns 1, whatever failed.
int UpgradeConfigDatabase(DbConnection* db, int starting_version, runner::Console& console,
                          const runner::SleepFn& sleep);

}  // namespace ladder

#endif  // VELTODB_UPGRADE_LADDER_H
