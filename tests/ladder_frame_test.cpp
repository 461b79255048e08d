#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ladder/ladder.h"
#include "runner/recording_connection.h"

using runner::RecordingConnection;

namespace {

// Step N of the test table sends "step N", so the statements show which steps ran.
template <int N>
void Mark(runner::Runner& r) {
  static const std::string text = "step " + std::to_string(N);
  r.Run(runner::Unchecked(text.c_str()));
}
template <int... I>
std::vector<void (*)(runner::Runner&)> Marks(std::integer_sequence<int, I...>) {
  return {Mark<I>...};
}

// The real threshold list, each step replaced by its marker.
std::vector<ladder::Step> MarkedSteps() {
  auto marks = Marks(std::make_integer_sequence<int, 64>());
  std::vector<ladder::Step> steps;
  for (size_t i = 0; i < ladder::kStepCount; i++) {
    int n = ladder::kSteps[i].threshold;
    steps.push_back({n, marks[static_cast<size_t>(n)]});
  }
  return steps;
}

std::vector<std::string> Expected(int from) {
  std::vector<std::string> out;
  for (int n = from < 0 ? 0 : from; n <= 55; n++) {
    if (n != 18 && n != 48) out.push_back("step " + std::to_string(n));
  }
  out.push_back("update verinfo set dbversion=56;");
  return out;
}

TEST(LadderFrame, ThresholdsAreZeroToFiftyFiveWithoutEighteenAndFortyEight) {
  std::vector<int> thresholds;
  for (size_t i = 0; i < ladder::kStepCount; i++) thresholds.push_back(ladder::kSteps[i].threshold);
  std::vector<int> expected;
  for (int n = 0; n <= 55; n++) {
    if (n != 18 && n != 48) expected.push_back(n);
  }
  EXPECT_EQ(expected, thresholds);
}

TEST(LadderFrame, RunsEveryStepAtOrAboveTheStartingVersionThenStamps) {
  std::vector<ladder::Step> steps = MarkedSteps();
  for (int start : {-5, 0, 17, 18, 47, 48, 55, 56, 99}) {
    RecordingConnection db;
    runner::StringConsole console;
    std::vector<unsigned> sleeps;
    int rc = ladder::RunLadder(steps.data(), steps.size(), &db, start, console,
                               [&sleeps](unsigned ms) { sleeps.push_back(ms); });
    EXPECT_EQ(1, rc);
    EXPECT_EQ(Expected(start), db.Statements()) << "starting version " << start;
    EXPECT_EQ("Execute Finished!", console.text);
    EXPECT_EQ(std::vector<unsigned>{2000}, sleeps);
  }
}

TEST(LadderFrame, StampFailureIsFollowedOnTheSameLineByTheProgressLine) {
  RecordingConnection db;
  db.FailEverything();
  runner::StringConsole console;
  int slept = 0;
  EXPECT_EQ(1, ladder::UpgradeConfigDatabase(&db, 99, console, [&slept](unsigned ms) { slept += static_cast<int>(ms); }));
  EXPECT_EQ("Save db version fail.Execute Finished!", console.text);
  EXPECT_EQ(2000, slept);
  ASSERT_EQ(1u, db.Statements().size());
  EXPECT_EQ(RecordingConnection::Op::Sql, db.calls[0].op);
}

}  // namespace
