#include <gtest/gtest.h>

#include <climits>
#include <regex>
#include <string>
#include <vector>

#include "arbitrage/arbitrage.h"
#include "driver/run.h"
#include "ladder/ladder.h"
#include "support/recording_connection.h"
#include "vu_version.h"

using testing_support::FakeResultSet;
using testing_support::RecordingConnection;

namespace {

TEST(StartingVersion, ReadsTheArgumentLikeADecimalNumber) {
  struct Case {
    const char* text;
    int value;
  } cases[] = {
      {"7", 7},
      {" +7x", 7},
      {"-3", -3},
      {"\t\n\v\f\r 12", 12},
      {"abc", 0},
      {"", 0},
      {"+", 0},
      {"- 4", 0},
      {"0042", 42},
      {"2147483647", INT_MAX},
      {"-2147483648", INT_MIN},
      {"2147483648", INT_MAX},
      {"99999999999999999999999", INT_MAX},
      {"-2147483649", INT_MIN},
      {"-99999999999999999999999", INT_MIN},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value, driver::ParseStartingVersion(c.text)) << '"' << c.text << '"';
}

// One run of the driver over two recording connections: the first factory
// call gives the configuration connection, the second the arbitrage one.
struct DriverRun {
  RecordingConnection config;
  RecordingConnection arbitrage;
  int factory_calls = 0;
  runner::StringConsole console;
  std::string error;
  int status = -1;

  void Go(const std::vector<const char*>& args) {
    std::vector<const char*> argv{"veltodb-upgrade"};
    argv.insert(argv.end(), args.begin(), args.end());
    status = driver::Run(
        static_cast<int>(argv.size()), argv.data(),
        [this]() -> DbConnection* { return ++factory_calls == 1 ? &config : &arbitrage; }, console, [](unsigned) {},
        &error);
  }
  // Whether the version was asked for (step 4 sends a query of its own).
  bool Queried() const {
    for (auto& c : config.calls)
      if (c.op == RecordingConnection::Op::Query && c.text == "select dbversion,productver from verinfo;") return true;
    return false;
  }
};

TEST(Driver, ArgumentCountDecidesWhereTheStartingVersionComesFrom) {
  struct Case {
    std::vector<const char*> args;
    bool asks_database;
    int start;  // the starting version the ladder must be given
  } cases[] = {
      {{}, true, 30}, {{"7"}, false, 7}, {{"abc"}, false, 0}, {{"45", "2"}, false, 0}, {{"60", "70", "80"}, false, 0},
  };
  auto stored = [](const std::string&) -> DbResultSet* {
    static FakeResultSet row({"30", "v2.1"});
    return &row;
  };
  for (const Case& c : cases) {
    DriverRun run;
    run.config.query_result = stored;
    run.Go(c.args);
    EXPECT_EQ(0, run.status);
    EXPECT_EQ(c.asks_database, run.Queried()) << c.args.size();
    // The ladder saw exactly the statements of a run from the expected
    // start, and the console shows the version line (when asked) followed
    // by exactly what that run prints.
    RecordingConnection reference;
    reference.query_result = stored;
    runner::StringConsole ladder_output;
    ladder::UpgradeConfigDatabase(&reference, c.start, ladder_output, [](unsigned) {});
    std::vector<std::string> sent = run.config.Statements();
    if (c.asks_database) sent.erase(sent.begin());  // the version query
    EXPECT_EQ(reference.Statements(), sent) << "expected start " << c.start;
    EXPECT_EQ((c.asks_database ? "dbversion: 30, product version: v2.1" : "") + ladder_output.text, run.console.text);
  }
}

// A help or version request, alone or among other arguments: the usage and
// status 0, and nothing else: no connection asked for, no pause, no error.
TEST(Driver, AHelpOrVersionRequestPrintsTheUsageAndTouchesNothing) {
  const std::vector<std::vector<const char*>> requests = {
      {"/?"}, {"-?"}, {"-h"}, {"--help"}, {"--version"}, {"30", "--help"}, {"-h", "0"},
  };
  for (const std::vector<const char*>& args : requests) {
    std::vector<const char*> argv{"veltodb-upgrade"};
    argv.insert(argv.end(), args.begin(), args.end());
    SCOPED_TRACE(std::string(args[0]) + (args.size() > 1 ? std::string(" ") + args[1] : ""));
    int factory_calls = 0, sleeps = 0;
    runner::StringConsole console;
    std::string error;
    int status = driver::Run(
        static_cast<int>(argv.size()), argv.data(),
        [&factory_calls]() -> DbConnection* {
          factory_calls++;
          return nullptr;
        },
        console, [&sleeps](unsigned) { sleeps++; }, &error);
    EXPECT_EQ(0, status);
    EXPECT_EQ(0, factory_calls);
    EXPECT_EQ(0, sleeps);
    EXPECT_EQ("", error);
    EXPECT_EQ(driver::UsageText(), console.text);
  }
  // What the usage says: the version first, the one optional argument, the
  // warning about 0, the doctor.
  const std::string usage = driver::UsageText();
  // The version, marked when the sources differed from their commit, and
  // the commit (unknown only where the build had no git).
  EXPECT_TRUE(std::regex_search(usage, std::regex(std::string("^veltodb-upgrade ") + VU_VERSION +
                                                  "(-modified)? \\(commit ([0-9a-f]{12}|unknown)\\)\n")))
      << usage;
  for (const std::string& part :
       {std::string("Usage: veltodb-upgrade [VERSION]\n"), std::string("0 builds the whole"),
        std::string("veltodb-doctor --help\n"), "veltodb.dat to version " + std::to_string(ladder::kSchemaVersion),
        "NewArbitrage.dat, if it exists, to version " + std::to_string(arbitrage::kSchemaVersion)}) {
    EXPECT_NE(std::string::npos, usage.find(part)) << part;
  }
}

// Any other argument is a starting version as ever, letters alone and near
// misses of a request included: a run from 0, no usage.
TEST(Driver, NearMissesOfAHelpRequestAreStartingVersionsAsEver) {
  RecordingConnection reference;
  runner::StringConsole from_zero;
  ladder::UpgradeConfigDatabase(&reference, 0, from_zero, [](unsigned) {});
  for (const char* arg : {"help", "/h", "/help", "-H", "--HELP", "-help", "-?x", "--help=1", " -h", "--versio", "-v"}) {
    SCOPED_TRACE(arg);
    DriverRun run;
    run.Go({arg});
    EXPECT_EQ(0, run.status);
    EXPECT_EQ(2, run.factory_calls);
    EXPECT_EQ(reference.Statements(), run.config.Statements());
    EXPECT_EQ(from_zero.text, run.console.text);
  }
}

TEST(Driver, VersionQueryIsExactAndItsLineHasNoBreak) {
  DriverRun run;
  FakeResultSet row({"-4", "null"});
  run.config.query_result = [&row](const std::string&) -> DbResultSet* { return &row; };
  run.Go({});
  ASSERT_GE(run.config.calls.size(), 2u);
  EXPECT_EQ(RecordingConnection::Op::Query, run.config.calls[1].op);
  EXPECT_EQ("select dbversion,productver from verinfo;", run.config.calls[1].text);
  // The version line, then at once what the ladder from -4 prints (its
  // progress lines): no line break or anything else between them.
  RecordingConnection reference;
  reference.query_result = run.config.query_result;
  runner::StringConsole ladder_output;
  ladder::UpgradeConfigDatabase(&reference, -4, ladder_output, [](unsigned) {});
  EXPECT_EQ("dbversion: -4, product version: null" + ladder_output.text, run.console.text);
  EXPECT_FALSE(row.released);  // stays open until the connection closes
}

TEST(Driver, NoVersionRowMeansElevenAndNoLine) {
  for (bool eof : {false, true}) {
    DriverRun run;
    FakeResultSet empty({}, true);
    if (eof) run.config.query_result = [&empty](const std::string&) -> DbResultSet* { return &empty; };
    run.Go({});
    EXPECT_EQ(std::string::npos, run.console.text.find("dbversion")) << eof;
  }
}

TEST(Driver, OpensThenCreatesThenClosesBeforeTheArbitrageStage) {
  DriverRun run;
  run.config.open_result = 14;
  run.arbitrage.open_result = 14;
  run.Go({"99"});
  using Op = RecordingConnection::Op;
  ASSERT_GE(run.config.calls.size(), 3u);
  EXPECT_EQ(Op::Open, run.config.calls[0].op);
  EXPECT_EQ("veltodb.dat", run.config.calls[0].text);
  EXPECT_EQ(2, run.config.calls[0].flags);
  EXPECT_EQ(Op::Open, run.config.calls[1].op);
  EXPECT_EQ(6, run.config.calls[1].flags);
  EXPECT_EQ(Op::Close, run.config.calls.back().op);
  // The arbitrage database is opened, never created, and closed even when it did not open.
  ASSERT_EQ(2u, run.arbitrage.calls.size());
  EXPECT_EQ("NewArbitrage.dat", run.arbitrage.calls[0].text);
  EXPECT_EQ(2, run.arbitrage.calls[0].flags);
  EXPECT_EQ(Op::Close, run.arbitrage.calls[1].op);
  EXPECT_EQ(2, run.factory_calls);
}

TEST(Driver, OpenedDatabaseIsNotOpenedAgain) {
  DriverRun run;
  run.Go({"99"});
  int opens = 0;
  for (auto& c : run.config.calls) opens += c.op == RecordingConnection::Op::Open;
  EXPECT_EQ(1, opens);
}

// No object for the arbitrage database: by then the configuration database
// has been upgraded and closed; the run ends with status 1 and says why.
TEST(Driver, FactoryWithoutObjectForTheSecondDatabaseEndsTheRunWithStatusOne) {
  RecordingConnection config;
  int factory_calls = 0;
  runner::StringConsole console;
  std::string error;
  const char* argv[] = {"veltodb-upgrade", "99"};
  std::vector<unsigned> sleeps;
  int status = driver::Run(
      2, argv, [&]() -> DbConnection* { return ++factory_calls == 1 ? &config : nullptr; }, console,
      [&sleeps](unsigned ms) { sleeps.push_back(ms); }, &error);
  EXPECT_EQ(1, status);
  EXPECT_EQ(2, factory_calls);
  EXPECT_NE(std::string::npos, error.find("CreateVeltoDB")) << error;
  EXPECT_NE(std::string::npos, error.find("arbitrage")) << error;
  EXPECT_EQ("Execute Finished!", console.text);
  EXPECT_EQ(std::vector<unsigned>{2000}, sleeps);
  ASSERT_FALSE(config.calls.empty());
  EXPECT_EQ((std::vector<std::string>{
                "BEGIN;", "update verinfo set dbversion=" + std::to_string(ladder::kSchemaVersion) + ";", "COMMIT;"}),
            config.Statements());
  EXPECT_EQ(RecordingConnection::Op::Close, config.calls.back().op);
}

TEST(Driver, FactoryWithoutObjectIsAClearErrorAndStatusOne) {
  runner::StringConsole console;
  std::string error;
  const char* argv[] = {"veltodb-upgrade", "0"};
  int slept = 0;
  int status = driver::Run(
      2, argv, [] { return static_cast<DbConnection*>(nullptr); }, console, [&slept](unsigned) { slept++; }, &error);
  EXPECT_EQ(1, status);
  EXPECT_NE(std::string::npos, error.find("CreateVeltoDB"));
  EXPECT_EQ("", console.text);
  EXPECT_EQ(0, slept);
}

}  // namespace
