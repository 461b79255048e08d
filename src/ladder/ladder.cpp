#include "ladder/ladder.h"

#include "ladder/failure_formats.h"
#include "ladder/steps.h"

namespace ladder {

const Step kSteps[] = {
    {0, Step00},
    {1, Step01},
    {2, Step02},
    {3, Step03},
    {4, Step04},
    {5, Step05},
    {6, Step06},
    {7, Step07},
    {8, Step08},
    {9, Step09},
    {10, Step10},
    {11, Step11},
    {12, Step12},
    {13, Step13},
    {14, Step14},
    {15, Step15},
    {16, Step16},
    {17, Step17},
    // no step 18
    {19, Step19},
    {20, Step20},
    {21, Step21},
    {22, Step22},
    {23, Step23},
    {24, Step24},
    {25, Step25},
    {26, Step26},
    {27, Step27},
    {28, Step28},
    {29, Step29},
    {30, Step30},
    {31, Step31},
    {32, Step32},
    {33, Step33},
    {34, Step34},
    {35, Step35},
    {36, Step36},
    {37, Step37},
    {38, Step38},
    {39, Step39},
    {40, Step40},
    {41, Step41},
    {42, Step42},
    {43, Step43},
    {44, Step44},
    {45, Step45},
    {46, Step46},
    {47, Step47},
    // no step 48
    {49, Step49},
    {50, Step50},
    {51, Step51},
    {52, Step52},
    {53, Step53},
    {54, Step54},
    {55, Step55},
};
const size_t kStepCount = sizeof kSteps / sizeof kSteps[0];

void RunStep(const Step& step, runner::Runner& r) { step.run(r); }

int RunLadder(const Step* steps, size_t count, DbConnection* db, int starting_version, runner::Console& console,
              const runner::SleepFn& sleep) {
  char buffer[kStatementBufferSize];
  runner::Runner runner(db, console, buffer, sizeof buffer);
  for (size_t i = 0; i < count; i++) {
    if (starting_version <= steps[i].threshold) RunStep(steps[i], runner);
  }
  runner.RunFormatted(runner::Call::Sql, true, kFailSaveVersion, "update verinfo set dbversion=%d;", kSchemaVersion);
  runner.Progress();
  sleep(kClosingPauseMs);
  return 1;
}

int UpgradeConfigDatabase(DbConnection* db, int starting_version, runner::Console& console,
                          const runner::SleepFn& sleep) {
  return RunLadder(kSteps, kStepCount, db, starting_version, console, sleep);
}

}  // namespace ladder
