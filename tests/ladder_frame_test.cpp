// The frame of the configuration ladder: which steps run from a starting
// version, the stamp, the progress line and the pause.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ladder/ladder.h"
#include "support/recording_connection.h"

using testing_support::RecordingConnection;

namespace {

// The real step table, each step replaced by one statement "step N" that
// shows which steps ran.
struct MarkedSteps {
  std::vector<std::string> texts;
  std::vector<runner::Statement> statements;
  std::vector<ladder::Step> steps;

  MarkedSteps() {
    texts.reserve(ladder::kStepCount);
    statements.reserve(ladder::kStepCount);
    for (size_t i = 0; i < ladder::kStepCount; i++) {
      texts.push_back("step " + std::to_string(ladder::kSteps[i].threshold));
      statements.push_back(runner::Unchecked(texts.back().c_str()));
      steps.push_back({ladder::kSteps[i].threshold, ladder::kSteps[i].name, ladder::kSteps[i].chinese_name,
                       &statements.back(), 1, nullptr, 0, runner::OnFailure::kStampStill});
    }
  }
};

const std::string kStamp = "update verinfo set dbversion=" + std::to_string(ladder::kSchemaVersion) + ";";

std::vector<std::string> Expected(int from) {
  std::vector<std::string> out{"BEGIN;"};
  for (int n = from < 0 ? 0 : from; n < ladder::kSchemaVersion; n++) {
    if (n != 18 && n != 48) out.push_back("step " + std::to_string(n));
  }
  out.push_back(kStamp);
  out.push_back("COMMIT;");
  return out;
}

// Every threshold from 0 up, once, in order, but 18 and 48, which never had
// a step; the last one is just below the schema version.
TEST(LadderFrame, ThresholdsRunFromZeroToJustBelowTheSchemaVersionWithoutEighteenAndFortyEight) {
  std::vector<int> thresholds;
  for (size_t i = 0; i < ladder::kStepCount; i++) thresholds.push_back(ladder::kSteps[i].threshold);
  std::vector<int> expected;
  for (int n = 0; n < ladder::kSchemaVersion; n++) {
    if (n != 18 && n != 48) expected.push_back(n);
  }
  EXPECT_EQ(expected, thresholds);
}

TEST(LadderFrame, RunsEveryStepAtOrAboveTheStartingVersionThenStamps) {
  MarkedSteps marked;
  const int last = ladder::kSchemaVersion - 1;
  for (int start : {-5, 0, 17, 18, 47, 48, last, ladder::kSchemaVersion, 99}) {
    RecordingConnection db;
    runner::StringConsole console;
    std::vector<unsigned> sleeps;
    ladder::RunLadder(marked.steps.data(), marked.steps.size(), &db, start, console,
                      [&sleeps](unsigned ms) { sleeps.push_back(ms); });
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
  EXPECT_EQ(1,
            ladder::UpgradeConfigDatabase(&db, 99, console, [&slept](unsigned ms) { slept += static_cast<int>(ms); }));
  // The stamp's line once; the ladder is rolled back, reporting nothing.
  EXPECT_EQ("Save db version fail.Execute Finished!", console.text);
  EXPECT_EQ(2000, slept);
  EXPECT_EQ((std::vector<std::string>{"BEGIN;", kStamp, "ROLLBACK;"}), db.Statements());
  for (const auto& c : db.calls) EXPECT_EQ(RecordingConnection::Op::Sql, c.op);
}

// The whole ladder is one transaction, committed right after the stamp and
// before the progress line and the pause; a commit that fails is reported
// as the stamp's failure, on the line the stamp's own failure would take.
TEST(LadderFrame, TheCommitFollowsTheStampAndItsFailureIsTheStampsLine) {
  struct Case {
    const char* failing;
    const char* console;
  } cases[] = {
      {"", "Execute Finished!"},
      {"COMMIT;", "Save db version fail.Execute Finished!"},
  };
  for (const Case& c : cases) {
    RecordingConnection db;
    runner::StringConsole console;
    std::string at_commit = "(not sent)";
    db.result = [&](RecordingConnection::Op, const std::string& text) {
      if (text == "COMMIT;") at_commit = console.text;
      return text == c.failing ? 5 : 0;
    };
    ladder::UpgradeConfigDatabase(&db, 99, console, [](unsigned) {});
    EXPECT_EQ(c.console, console.text) << c.failing;
    EXPECT_EQ("", at_commit) << "the commit goes before the progress line";
    EXPECT_EQ("COMMIT;", db.Statements().back());
  }
}

// A stamp that fails takes the steps' work with it: rolled back, never
// committed.  The hook sees each step that runs, then the close.
TEST(LadderFrame, AStampThatFailsRollsTheLadderBackAndTheHookSeesEachStep) {
  MarkedSteps marked;
  for (bool stamp_fails : {false, true}) {
    RecordingConnection db;
    db.result = [&](RecordingConnection::Op, const std::string& text) { return stamp_fails && text == kStamp ? 1 : 0; };
    runner::StringConsole console;
    std::vector<int> seen;
    ladder::RunLadder(
        marked.steps.data(), marked.steps.size(), &db, 54, console, [](unsigned) {},
        [&](const ladder::Step* step) { seen.push_back(step != nullptr ? step->threshold : -1); });
    std::vector<std::string> expected = Expected(54);
    if (stamp_fails) expected.back() = "ROLLBACK;";
    EXPECT_EQ(expected, db.Statements()) << stamp_fails;
    std::vector<int> from_54;  // the steps a run from 54 takes, then the close
    for (size_t i = 0; i < ladder::kStepCount; i++) {
      if (ladder::Runs(ladder::kSteps[i], 54)) from_54.push_back(ladder::kSteps[i].threshold);
    }
    from_54.push_back(-1);
    EXPECT_EQ(from_54, seen);
    EXPECT_EQ(stamp_fails ? "Save db version fail.Execute Finished!" : "Execute Finished!", console.text);
  }
}

// The closing progress line is on the console when the pause starts, so it
// can be read during the pause; nothing is sent or printed after the pause.
TEST(LadderFrame, TheProgressLineIsWrittenBeforeThePause) {
  for (int start : {0, 99}) {
    RecordingConnection db;
    runner::StringConsole console;
    std::string seen_at_pause;
    size_t calls_at_pause = 0;
    ladder::UpgradeConfigDatabase(&db, start, console, [&](unsigned) {
      seen_at_pause = console.text;
      calls_at_pause = db.calls.size();
    });
    ASSERT_GE(seen_at_pause.size(), 17u) << start;
    EXPECT_EQ("Execute Finished!", seen_at_pause.substr(seen_at_pause.size() - 17)) << start;
    EXPECT_EQ(console.text, seen_at_pause) << start;
    EXPECT_EQ(db.calls.size(), calls_at_pause) << start;
  }
}

}  // namespace
