/*
 * Checks which calls the runner makes and what it prints when they fail, with a recording
 * connection in place of a database and a string console in place of real output. A test sets how
 * the connection answers, runs statements, then compares the recorded calls and the collected
 * text. The same buffer serves for filling in row statements, and its size decides when one is cut
 * or refused.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "runner/runner.h"
#include "support/recording_connection.h"

using runner::Call;
using testing_support::RecordingConnection;

namespace {

struct RunnerFixture : ::testing::Test {
  RecordingConnection db;
  runner::StringConsole console;
  char buffer[1024];
  // Declared last because members are built in order: it takes the connection, console and buffer
  // above.
  runner::Runner runner{&db, console, buffer, sizeof buffer};
};

TEST_F(RunnerFixture, FailureLinesFollowTheirFormatByteForByte) {
  db.FailEverything();
  db.error_code = -7;
  struct Case {
    const char* format;
    const char* expected;
    bool asks_code;
  } cases[] = {
      {"Execute Sql fail -[%s]. \n", "Execute Sql fail -[X]. \n", false},
      {"Execute Fail! [Sql: %s]\n ", "Execute Fail! [Sql: X]\n ", false},
      {"CREATE TABLE INSTRUMENTPRORITY fail.Error code-[%d]", "CREATE TABLE INSTRUMENTPRORITY fail.Error code-[-7]",
       true},
      {"Execute Sql fail -[%s],error code -[%d].\n", "Execute Sql fail -[X],error code -[-7].\n", true},
      {"\n Execute Sql fail: [%s]", "\n Execute Sql fail: [X]", false},
      {"Save db version fail.", "Save db version fail.", false},
  };
  for (const Case& c : cases) {
    // Text and calls pile up from one run to the next, so both are emptied to make the counts
    // below belong to this format alone.
    console.text.clear();
    db.calls.clear();
    EXPECT_NE(0, runner.Run(runner::Sql(c.format, "X")));
    EXPECT_EQ(c.expected, console.text) << c.format;
    int asked = 0;
    for (auto& call : db.calls) asked += call.op == RecordingConnection::Op::LastError;
    EXPECT_EQ(c.asks_code ? 1 : 0, asked) << c.format;
    if (c.asks_code) {
      // SQLite-style error codes describe the latest call, so a statement run before asking could
      // replace the code to be printed.
      EXPECT_EQ(RecordingConnection::Op::LastError, db.calls.back().op);  // right after the failure
    }
  }
}

TEST_F(RunnerFixture, LinesWithoutBreaksRunTogether) {
  db.result = [](RecordingConnection::Op, const std::string& t) { return t == "ok" ? 0 : 1; };
  runner.Run(runner::Sql("Execute Sql fail -[%s]", "a"));
  runner.Run(runner::Sql("Execute Sql fail -[%s]", "ok"));
  runner.Run(runner::Sql("\nExe Sql fail: [%s]", "b"));
  runner.Progress();
  // The runner adds no line break of its own: the only one here comes from the third format, and
  // the statement that succeeded left no trace.
  EXPECT_EQ("Execute Sql fail -[a]\nExe Sql fail: [b]Execute Finished!", console.text);
}

TEST_F(RunnerFixture, UncheckedFailuresPrintNothing) {
  db.FailEverything();
  EXPECT_NE(0, runner.Run(runner::Unchecked("CREATE TABLE T(ID INTEGER);")));
  EXPECT_EQ("", console.text);
  // One call means the error code was not asked for either, since there is no line to put it in.
  ASSERT_EQ(1u, db.calls.size());
  EXPECT_EQ(RecordingConnection::Op::Sql, db.calls[0].op);
}

TEST_F(RunnerFixture, CallsTheOperationTheStatementNames) {
  runner.Run(runner::Ddl("%s", "d"));
  runner.Run(runner::Sql("%s", "s"));
  ASSERT_EQ(2u, db.calls.size());
  EXPECT_EQ(RecordingConnection::Op::Ddl, db.calls[0].op);
  EXPECT_EQ(RecordingConnection::Op::Sql, db.calls[1].op);
}

struct Pane {
  int id;
  const char* name;
};
// Returns what snprintf returns, the length of the whole statement even if the buffer held less.
// That is how a cut can be noticed and how 60 can be reported from a 56-byte buffer.
int Render(char* buffer, size_t size, const Pane& p) {
  return std::snprintf(buffer, size, "INSERT INTO PANESCONFIG VALUES(%d,'%s',1,0,0,'');", p.id, p.name);
}

TEST_F(RunnerFixture, RowStatementFailureShowsTheFilledInText) {
  db.FailEverything();
  static const Pane rows[] = {{3, "a"}, {-4, "b"}};
  // The first failure does not stop the second row from being sent.
  runner.RunRows(rows, 2, Call::Sql, "[%s]");
  EXPECT_EQ("[INSERT INTO PANESCONFIG VALUES(3,'a',1,0,0,'');][INSERT INTO PANESCONFIG VALUES(-4,'b',1,0,0,'');]",
            console.text);
}

// A row statement longer than the statement buffer: the tool sends what
// fits, as it always has; a runner told to refuse such statements (the
// tests' runners) sends nothing and reports the whole length.
TEST(RowStatement, LongerThanTheBufferIsCutOrRefused) {
  const Pane fits = {1, "abc"};                 // 49 bytes and its NUL
  const Pane too_long = {1, "abcdefghijklmn"};  // 60 bytes
  for (bool refuse : {false, true}) {
    SCOPED_TRACE(refuse ? "refusing" : "as the tool runs");
    RecordingConnection db;
    runner::StringConsole console;
    // Holds 55 characters and the NUL: the 49-byte statement fits, while the 60-byte one loses its
    // last five, the comma, the two quotes, the bracket and the semicolon.
    char buffer[56];
    runner::Runner r(&db, console, buffer, sizeof buffer);
    std::vector<size_t> refused;
    if (refuse) r.RefuseCutStatements(&refused);
    EXPECT_EQ(0, r.RunRow(fits, Call::Sql, "%s"));
    r.RunRow(too_long, Call::Sql, "%s");
    std::vector<std::string> sent = db.Statements();
    if (refuse) {
      EXPECT_EQ(std::vector<std::string>{"INSERT INTO PANESCONFIG VALUES(1,'abc',1,0,0,'');"}, sent);
      EXPECT_EQ(std::vector<size_t>{60}, refused);
    } else {
      EXPECT_EQ((std::vector<std::string>{"INSERT INTO PANESCONFIG VALUES(1,'abc',1,0,0,'');",
                                          "INSERT INTO PANESCONFIG VALUES(1,'abcdefghijklmn',1,0,0"}),
                sent);
    }
  }
}

TEST(FailureFormat, SubstitutesOnlyItsOwnPlaceholders) {
  EXPECT_EQ("a 100% [x] -1", runner::FormatFailure("a 100%% [%s] %d", "x", -1));
  // The statement's own text is put in as it is and not searched for placeholders, so its %d
  // survives and the 5 is not used.
  EXPECT_EQ("%d stays in [%d]", runner::FormatFailure("%%d stays in [%s]", "%d", 5));
  // A doubled percent sign is a literal one, so the d after it asks for nothing.
  EXPECT_FALSE(runner::TakesErrorCode("%%d [%s]"));
  EXPECT_TRUE(runner::TakesErrorCode("code-[%d]"));
}

}  // namespace
