// The engine both ladders run on (runner/steps.h): which steps run from a
// start, and a failed step withholding the stamp when its table says so.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "arbitrage/arbitrage.h"
#include "ladder/ladder.h"
#include "runner/steps.h"
#include "support/recording_connection.h"

namespace {

using runner::OnFailure;
using testing_support::RecordingConnection;

struct TextRow {
  const char* text;
};
int Render(char* buf, size_t size, const TextRow& row) { return std::snprintf(buf, size, "%s", row.text); }

constexpr runner::Statement kLiteral[] = {runner::Sql("[%s]", "literal a"), runner::Sql("[%s]", "literal b")};
constexpr TextRow kRows[] = {{"row a"}, {"row b"}};
constexpr runner::Part kParts[] = {runner::Rows(kRows, runner::Call::Sql, "[%s]")};
constexpr runner::Statement kLoose[] = {runner::Sql("[%s]", "loose")};
constexpr runner::Statement kUnchecked[] = {runner::Unchecked("unchecked")};

// Withholding literal statements at 3, withholding rows at 5, a step whose
// failure only reports at 7, an unchecked withholding step at 9.
constexpr runner::Step kTable[] = {
    runner::MakeStep(3, "literal", u8"字面语句", kLiteral, OnFailure::kStampWithheld),
    runner::MakeStep(5, "rows", u8"行", kParts, OnFailure::kStampWithheld),
    runner::MakeStep(7, "loose", u8"松散", kLoose),
    runner::MakeStep(9, "unchecked", u8"不检查", kUnchecked, OnFailure::kStampWithheld),
};

TEST(StepEngine, AFailedStepWithholdsTheStampWhenItsTableSaysSoAndEveryStepIsStillSent) {
  const std::vector<std::string> all = {"literal a", "literal b", "row a", "row b", "loose", "unchecked"};
  struct Case {
    int start;
    const char* failing;
    bool stamp;
    size_t first_sent;  // index in `all`
  } cases[] = {
      {0, "", true, 0},           {0, "literal b", false, 0}, {0, "row a", false, 0}, {0, "loose", true, 0},
      {0, "unchecked", false, 0}, {4, "literal a", true, 2},  {4, "row b", false, 2}, {6, "row a", true, 4},
      {9, "unchecked", false, 5}, {10, "unchecked", true, 6},
  };
  for (const Case& c : cases) {
    RecordingConnection db;
    db.result = [&c](RecordingConnection::Op, const std::string& text) { return text == c.failing ? 1 : 0; };
    runner::StringConsole console;
    char buffer[64];
    runner::Runner r(&db, console, buffer, sizeof buffer);
    EXPECT_EQ(c.stamp, runner::RunSteps(kTable, std::size(kTable), r, c.start)) << c.start << " " << c.failing;
    EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(c.first_sent), all.end()), db.Statements())
        << c.start << " " << c.failing;
  }
}

// The configuration frame keeps the rule too: a withheld stamp is not sent,
// the transaction still commits, and the progress line and pause follow.
TEST(StepEngine, TheConfigurationFrameCommitsWithoutAWithheldStamp) {
  RecordingConnection db;
  db.result = [](RecordingConnection::Op, const std::string& text) {
    return text == "literal a" || text == "unchecked" ? 1 : 0;
  };
  runner::StringConsole console;
  int pauses = 0;
  ladder::RunLadder(kTable, std::size(kTable), &db, 9, console, [&pauses](unsigned) { pauses++; });
  EXPECT_EQ((std::vector<std::string>{"BEGIN;", "unchecked", "COMMIT;"}), db.Statements());
  db.calls.clear();
  ladder::RunLadder(kTable, std::size(kTable), &db, 0, console, [&pauses](unsigned) { pauses++; });
  EXPECT_EQ(
      (std::vector<std::string>{"BEGIN;", "literal a", "literal b", "row a", "row b", "loose", "unchecked", "COMMIT;"}),
      db.Statements());
  EXPECT_EQ("Execute Finished![literal a]Execute Finished!", console.text);
  EXPECT_EQ(2, pauses);
}

// The arbitrage ladder is a table of the same kind: its steps on arpos
// (0 to 3) withhold the stamp, the steps on tables it does not own do not.
TEST(StepEngine, TheArbitrageTableWithholdsTheStampForItsStepsOnArposOnly) {
  ASSERT_EQ(static_cast<size_t>(arbitrage::kSchemaVersion), arbitrage::kStepCount);
  for (size_t i = 0; i < arbitrage::kStepCount; i++) {
    const runner::Step& s = arbitrage::kSteps[i];
    EXPECT_EQ(static_cast<int>(i), s.threshold);
    ASSERT_EQ(1u, s.statement_count) << s.threshold;
    const bool on_arpos = std::string(s.statements[0].text).find("arpos") != std::string::npos;
    EXPECT_EQ(on_arpos, s.on_failure == OnFailure::kStampWithheld) << s.threshold;
  }
}

}  // namespace
