// The arbitrage database "NewArbitrage.dat": version table, steps 0 to 5 and
// the stamp 6, on the real provider and on a recording connection.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "arbitrage/arbitrage.h"
#include "driver/run.h"
#include "support/fixtures.h"
#include "ladder/ladder.h"
#include "support/recording_connection.h"

using testing_support::Db;
using testing_support::FakeResultSet;
using testing_support::RecordingConnection;
using testing_support::RunInProcess;
using testing_support::TempDir;
using Op = RecordingConnection::Op;
using Lines = std::vector<std::string>;

namespace {

// These texts are matched byte for byte, both as statements sent and inside the expected failure
// lines, so their letter case and spacing, such as the two spaces after ADD in kStep4, are part of
// what is tested.
const std::string kQuery = "select ver from verInfo where idx=0;";
const std::string kCreateVerInfo = "create table verInfo(idx integer PRIMARY KEY,ver integer);";
const std::string kFirstRow = "insert into verInfo values(0,0);";
// Nine columns; steps 1 to 3 append one each, which gives the twelve of kArposColumns.
const std::string kStep0 =
    "create table arpos(objid integer,instrument1 varchar(30),instrument2 varchar(30),buyvol1 integer,"
    "sellvol1 integer,buyvol2 integer,sellvol2 integer,avgprice1 float,avgprice2 float);";
const std::string kStep1 = "alter table arpos add date integer;";
const std::string kStep2 = "alter table arpos add orderid integer;";
const std::string kStep3 = "alter table arpos add direction integer;";
const std::string kStep4 = "ALTER TABLE ArLegOrder ADD  ValidDate INTEGER DEFAULT 0;";
const std::string kStep5 = "alter table arorder add detail varchar(500) default '-';";
// An update changes nothing when row 0 is absent, so the ladder has to insert kFirstRow before
// this can record a version.
const std::string kStamp = "update verInfo set ver=6 where idx=0;";
const std::string kBegin = "BEGIN;";
const std::string kCommit = "COMMIT;";

// In table order, since ColumnsWithTypes sorts by column position: a step run out of turn would
// show here as a difference.
const Lines kArposColumns = {"objid integer",    "instrument1 varchar(30)", "instrument2 varchar(30)",
                             "buyvol1 integer",  "sellvol1 integer",        "buyvol2 integer",
                             "sellvol2 integer", "avgprice1 float",         "avgprice2 float",
                             "date integer",     "orderid integer",         "direction integer"};

// The client's own tables, which the ladder widens but never creates, each
// with one row already in it.
const char kClientTables[] =
    "CREATE TABLE ArLegOrder(id integer); INSERT INTO ArLegOrder VALUES(1);"
    "CREATE TABLE arorder(id integer); INSERT INTO arorder VALUES(1);";
// With all twelve columns present, step 0 fails because the table exists and steps 1 to 3 fail
// because their columns do.
const char kFullArpos[] =
    "CREATE TABLE arpos(objid integer,instrument1 varchar(30),instrument2 varchar(30),buyvol1 integer,"
    "sellvol1 integer,buyvol2 integer,sellvol2 integer,avgprice1 float,avgprice2 float,date integer,"
    "orderid integer,direction integer);";

std::string ArbitrageFile(const TempDir& dir) { return dir.File("NewArbitrage.dat"); }

// The handle is local and gone on return, before the caller starts the stage on the same file.
void MakeArbitrageDatabase(const TempDir& dir, const std::string& setup) {
  Db db(ArbitrageFile(dir));
  db.Exec(setup);
}

// Column names with their declared types (the types in lower case).
Lines ColumnsWithTypes(Db& db, const std::string& table) {
  // Lowering just the type lets the INTEGER of step 4 compare equal to "integer", while the column
  // name keeps its case, as in "ValidDate integer". A table that does not exist yields an empty
  // list.
  return db.Rows("SELECT name||' '||lower(type) FROM pragma_table_info('" + table + "') ORDER BY cid");
}

bool HasColumn(Db& db, const std::string& table, const std::string& column) {
  // The comparison is exact, although SQLite itself ignores case in column names.
  for (const std::string& c : db.Columns(table))
    if (c == column) return true;
  return false;
}

// Runs the whole tool with the argument 99, so the configuration ladder runs
// no step and prints only its stamp line and "Execute Finished!"; returns
// what the arbitrage stage printed after that.
std::string RunArbitrageStage(const TempDir& dir) {
  testing_support::RunResult r = RunInProcess(dir, {"99"});
  // Status 0 is required of each caller's run, so a failed arbitrage step may print its line but
  // must not change the exit status.
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(std::vector<unsigned>{2000}, r.sleeps);
  const std::string progress = "Execute Finished!";
  size_t at = r.out.find(progress);
  // Without this branch, npos plus the marker's 17 characters would wrap round to 16, and the
  // substr below would return an unrelated tail of the output.
  if (at == std::string::npos) {
    ADD_FAILURE() << "no progress line in: " << r.out;
    return r.out;
  }
  return r.out.substr(at + progress.size());
}

// ---------------------------------------------------------------- real provider

TEST(ArbitrageStage, AMissingOrUnreadableFileIsLeftAloneSilently) {
  {
    TempDir dir;
    EXPECT_EQ("", RunArbitrageStage(dir));
    // A nonzero result from access means that no such file exists.
    EXPECT_NE(0, access(ArbitrageFile(dir).c_str(), F_OK)) << "the arbitrage database must not be created";
  }
  {
    TempDir dir;
    // The text does not start with SQLite's file header, so it cannot be read as a database;
    // comparing the bytes after the run shows that nothing was written into it.
    const std::string junk = "not a database, not even close......................................";
    testing_support::WriteFile(ArbitrageFile(dir), junk);
    EXPECT_EQ("", RunArbitrageStage(dir));
    EXPECT_EQ(junk, testing_support::ReadFile(ArbitrageFile(dir)));
  }
}

TEST(ArbitrageStage, ADatabaseWithoutVerInfoIsBuiltUpToVersion6) {
  TempDir dir;
  // The setup has no verInfo, so the version query fails and the ladder must create the table and
  // its row 0 before running all six steps. The client's tables are there, so steps 4 and 5
  // succeed and nothing is printed.
  MakeArbitrageDatabase(dir, kClientTables);
  EXPECT_EQ("", RunArbitrageStage(dir));

  Db db(ArbitrageFile(dir));
  EXPECT_EQ(Lines{"0|6"}, db.Rows("SELECT idx, ver FROM verInfo"));
  EXPECT_EQ((Lines{"idx integer", "ver integer"}), ColumnsWithTypes(db, "verInfo"));
  EXPECT_EQ(kArposColumns, ColumnsWithTypes(db, "arpos"));
  // The client's rows receive the new columns' defaults.
  EXPECT_EQ(Lines{"1|0"}, db.Rows("SELECT id, ValidDate FROM ArLegOrder"));
  EXPECT_EQ(Lines{"1|-"}, db.Rows("SELECT id, detail FROM arorder"));
  EXPECT_EQ((Lines{"id integer", "ValidDate integer"}), ColumnsWithTypes(db, "ArLegOrder"));
  EXPECT_EQ((Lines{"id integer", "detail varchar(500)"}), ColumnsWithTypes(db, "arorder"));
}

TEST(ArbitrageStage, TheStoredVersionDecidesWhichStepsRun) {
  const std::string no_client_tables =
      "\n Execute Sql fail: [" + kStep4 + "]" + "\n Execute Sql fail: [" + kStep5 + "]";
  // A stored version v means that steps v to 5 are still due: 3 leaves steps 3, 4 and 5, while 6
  // or more leaves none.
  struct Case {
    int stored;
    std::string setup;  // besides verInfo with the stored version
    std::string out;
    // Checked just where the client's tables exist, so its value has no effect in the -1 case.
    bool client_columns_added;
  } cases[] = {
      // Steps 0 to 2 would fail on this arpos and print: only 3, 4 and 5 run.
      {3,
       std::string(kClientTables) +
           "CREATE TABLE arpos(objid integer,instrument1 varchar(30),instrument2 varchar(30),buyvol1 integer,"
           "sellvol1 integer,buyvol2 integer,sellvol2 integer,avgprice1 float,avgprice2 float,date integer,"
           "orderid integer);",
       "", true},
      // Nothing runs, the stamp still writes 6, also over a higher version.
      {6, std::string(kClientTables) + kFullArpos, "", false},
      {9, std::string(kClientTables) + kFullArpos, "", false},
      // Signed comparison: a negative version runs every step; without the
      // client's tables steps 4 and 5 fail, which does not withhold the stamp.
      {-1, "", no_client_tables, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("stored version " + std::to_string(c.stored));
    TempDir dir;
    MakeArbitrageDatabase(dir,
                          "CREATE TABLE verInfo(idx integer PRIMARY KEY,ver integer);"
                          "INSERT INTO verInfo VALUES(0," +
                              std::to_string(c.stored) + ");" + c.setup);
    EXPECT_EQ(c.out, RunArbitrageStage(dir));

    Db db(ArbitrageFile(dir));
    EXPECT_EQ(Lines{"0|6"}, db.Rows("SELECT idx, ver FROM verInfo"));
    // The same twelve columns result by different routes: steps 0 to 3 build them for -1, step 3
    // adds the last for 3, and for 6 and 9 the setup had them all.
    EXPECT_EQ(kArposColumns, ColumnsWithTypes(db, "arpos"));
    // ArLegOrder stands for both client tables, because kClientTables creates them together.
    if (db.HasTable("ArLegOrder")) {
      EXPECT_EQ(c.client_columns_added, HasColumn(db, "ArLegOrder", "ValidDate"));
      EXPECT_EQ(c.client_columns_added, HasColumn(db, "arorder", "detail"));
    }
  }
}

TEST(ArbitrageStage, AFailureOnArposWithholdsTheStampOnEveryRun) {
  TempDir dir;
  MakeArbitrageDatabase(dir, std::string("CREATE TABLE verInfo(idx integer PRIMARY KEY,ver integer);"
                                         "INSERT INTO verInfo VALUES(0,0);") +
                                 kClientTables + kFullArpos);
  // The spacing differs on purpose of the match: step 0's line has a space before the bracket,
  // those of steps 1 to 3 have none, and none of the four starts with a newline.
  const std::string arpos_failures = "ExeSql fail. [" + kStep0 + "]" + "ExeSql fail.[" + kStep1 + "]" +
                                     "ExeSql fail.[" + kStep2 + "]" + "ExeSql fail.[" + kStep3 + "]";
  // Steps 4 and 5 still run after the failures: the first time they succeed,
  // the second time their columns are there already.
  EXPECT_EQ(arpos_failures, RunArbitrageStage(dir));
  // The version is still 0, so the second run repeats all six steps, and now steps 4 and 5 fail
  // too, on the columns the first run added.
  EXPECT_EQ(arpos_failures + "\n Execute Sql fail: [" + kStep4 + "]" + "\n Execute Sql fail: [" + kStep5 + "]",
            RunArbitrageStage(dir));

  Db db(ArbitrageFile(dir));
  // The version stays 0 while the new client columns persist: the transaction is committed even
  // when the stamp is withheld.
  EXPECT_EQ(Lines{"0|0"}, db.Rows("SELECT idx, ver FROM verInfo"));
  EXPECT_TRUE(HasColumn(db, "ArLegOrder", "ValidDate"));
  EXPECT_TRUE(HasColumn(db, "arorder", "detail"));
}

TEST(ArbitrageStage, VerInfoWithoutItsRowZeroStartsFromZeroAndGainsTheRow) {
  TempDir dir;
  // The 4 belongs to idx 1 and must be ignored. Taken as the version, it would skip steps 0 to 3
  // and arpos would not exist.
  MakeArbitrageDatabase(dir, std::string("CREATE TABLE verInfo(idx integer PRIMARY KEY,ver integer);"
                                         "INSERT INTO verInfo VALUES(1,4);") +
                                 kClientTables);
  EXPECT_EQ("", RunArbitrageStage(dir));

  Db db(ArbitrageFile(dir));
  // Row 0 is inserted and stamped, and the stamp's where clause leaves row 1 at 4.
  EXPECT_EQ((Lines{"0|6", "1|4"}), db.Rows("SELECT idx, ver FROM verInfo ORDER BY idx"));
  EXPECT_EQ(kArposColumns, ColumnsWithTypes(db, "arpos"));
}

// ---------------------------------------------------------------- recording connection

struct RecordedLadder : ::testing::Test {
  // GoogleTest builds a new fixture for each test, but not for each case in a loop, so the looping
  // tests below make their own connection and console to keep recorded calls apart.
  RecordingConnection db;
  runner::StringConsole console;

  int CountOf(Op op) const {
    int n = 0;
    // The comparison adds 1 or 0 to the count.
    for (const auto& c : db.calls) n += c.op == op;
    return n;
  }
};

TEST_F(RecordedLadder, AFreshDatabaseGetsEveryStatementInOrderAndAFailedQuerysResultSetIsReleased) {
  FakeResultSet handed_back;
  // A nonzero result is a failure: the query fails yet still hands back a result set, which the
  // ladder then has to release itself.
  db.result = [](Op op, const std::string&) { return op == Op::Query ? 1 : 0; };
  db.query_result = [&handed_back](const std::string&) { return &handed_back; };

  EXPECT_TRUE(arbitrage::UpgradeArbitrageDatabase(&db, console));

  EXPECT_TRUE(handed_back.released);
  EXPECT_EQ((Lines{kBegin, kQuery, kCreateVerInfo, kFirstRow, kStep0, kStep1, kStep2, kStep3, kStep4, kStep5, kStamp,
                   kCommit}),
            db.Statements());
  for (size_t i = 0; i < db.calls.size(); i++) {
    // The version query is the one text sent as a Query; the begin and the commit go through Sql
    // like the steps.
    EXPECT_EQ(db.calls[i].text == kQuery ? Op::Query : Op::Sql, db.calls[i].op) << db.calls[i].text;
  }
  EXPECT_EQ("", console.text);  // no progress line
  EXPECT_EQ(0, CountOf(Op::LastError));
}

TEST_F(RecordedLadder, EachFailureHasItsOwnLineAndOnlyArposFailuresWithholdTheStamp) {
  struct Case {
    std::string failing;
    std::string line;
    // Doubles as the expected return value, since in each of these cases the flag is true exactly
    // when the stamp was sent, even if the stamp or the commit then failed.
    bool stamp_sent;
  } cases[] = {
      {kCreateVerInfo, "Exesql fail. [" + kCreateVerInfo + "]", true},
      {kFirstRow, "ExeSql fail. [" + kFirstRow + "]", true},
      {kStep0, "ExeSql fail. [" + kStep0 + "]", false},
      {kStep1, "ExeSql fail.[" + kStep1 + "]", false},
      {kStep2, "ExeSql fail.[" + kStep2 + "]", false},
      {kStep3, "ExeSql fail.[" + kStep3 + "]", false},
      {kStep4, "\n Execute Sql fail: [" + kStep4 + "]", true},
      {kStep5, "\n Execute Sql fail: [" + kStep5 + "]", true},
      {kStamp, "ExeSql fail.[" + kStamp + "]", true},
      // A commit that fails is the stamp's failure: its line, once.
      {kCommit, "ExeSql fail.[" + kStamp + "]", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing);
    RecordingConnection conn;
    runner::StringConsole out;
    // The query fails in each case to force the path that creates verInfo and its row; one further
    // statement fails with it.
    conn.result = [&c](Op op, const std::string& text) { return op == Op::Query || text == c.failing ? 1 : 0; };

    bool flag = arbitrage::UpgradeArbitrageDatabase(&conn, out);

    // Comparing the whole output also proves that the other steps, and a skipped first row, print
    // nothing.
    EXPECT_EQ(c.line, out.text);
    Lines sent = conn.Statements();
    // One transaction around everything, committed whatever failed but
    // the stamp, whose failure rolls it back.
    EXPECT_EQ(kBegin, sent.front());
    // After a failed commit the last statement is still the commit: no rollback follows it.
    EXPECT_EQ(c.failing == kStamp ? "ROLLBACK;" : kCommit, sent.back());
    // With the closing statement removed, the last entry is the stamp if it was sent, otherwise
    // step 5.
    sent.pop_back();
    EXPECT_EQ(c.stamp_sent, sent.back() == kStamp);
    EXPECT_EQ(c.stamp_sent, flag);  // a failed stamp or commit leaves the flag as it was
    // A failed verInfo creation skips its row; nothing else is ever skipped.
    bool row_sent = false;
    for (const std::string& s : sent) row_sent = row_sent || s == kFirstRow;
    EXPECT_EQ(c.failing != kCreateVerInfo, row_sent);
    // Step 5 is second to last when the stamp follows it and last when it does not, so it ran
    // whichever statement failed.
    EXPECT_EQ(kStep5, sent[sent.size() - (c.stamp_sent ? 2 : 1)]);
  }
}

TEST_F(RecordedLadder, AnAnsweredQueryGivesTheVersionOrZeroWithoutARow) {
  // Here the query succeeds, so verInfo exists and must not be created again; a missing row or
  // result set counts as version 0 and adds just the row. The two extreme numbers are the limits
  // of a 32-bit int: the largest runs no step, the smallest runs all six.
  struct Case {
    const char* what;
    bool has_result_set;
    FakeResultSet rs;
    Lines after_query;
  } cases[] = {
      {"version 3", true, FakeResultSet({"3"}), {kStep3, kStep4, kStep5, kStamp}},
      {"version 2147483647", true, FakeResultSet({"2147483647"}), {kStamp}},
      {"version -2147483648",
       true,
       FakeResultSet({"-2147483648"}),
       {kStep0, kStep1, kStep2, kStep3, kStep4, kStep5, kStamp}},
      {"no row of idx 0",
       true,
       FakeResultSet({}, true),
       {kFirstRow, kStep0, kStep1, kStep2, kStep3, kStep4, kStep5, kStamp}},
      {"no result set", false, FakeResultSet(), {kFirstRow, kStep0, kStep1, kStep2, kStep3, kStep4, kStep5, kStamp}},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingConnection conn;
    runner::StringConsole out;
    // Points into the cases array, which outlives the connection, so the released flag can be read
    // after the call.
    FakeResultSet* rs = c.has_result_set ? &c.rs : nullptr;
    conn.query_result = [rs](const std::string&) -> DbResultSet* { return rs; };

    EXPECT_TRUE(arbitrage::UpgradeArbitrageDatabase(&conn, out));

    Lines expected{kBegin, kQuery};
    expected.insert(expected.end(), c.after_query.begin(), c.after_query.end());
    expected.push_back(kCommit);
    EXPECT_EQ(expected, conn.Statements());
    EXPECT_FALSE(c.rs.released);  // only a failed query's result set is released
    EXPECT_EQ("", out.text);
  }
}

TEST(ArbitrageStageDriver, TheLadderRunsOnTheSecondConnectionBetweenItsOpenAndClose) {
  RecordingConnection config, arb;
  arb.FailEverything();  // every statement of the ladder shows by its failure line
  // The factory hands these out in order, the configuration's connection first; a third request
  // would make at() throw.
  std::vector<RecordingConnection*> made{&config, &arb};
  size_t next = 0;
  runner::StringConsole out;
  std::string error;
  const char* argv[] = {"veltodb-upgrade", "99"};
  int status = driver::Run(
      2, argv, [&] { return static_cast<DbConnection*>(made.at(next++)); }, out, [](unsigned) {}, &error);

  EXPECT_EQ(0, status);
  // Fatal, because the checks below read the calls of arb, which has none unless the second
  // connection was asked for.
  ASSERT_EQ(2u, next);
  EXPECT_EQ(Op::Close, config.calls.back().op);
  // Open (never creating), the begin, the query, verInfo's creation, steps 0
  // to 5 (all failing: no first row, no stamp), the commit, Close.
  std::vector<Op> ops;
  for (const auto& c : arb.calls) ops.push_back(c.op);
  // Eight Sql calls follow the Query: one for creating verInfo, six for the steps and one for the
  // commit.
  EXPECT_EQ((std::vector<Op>{Op::Open, Op::Sql, Op::Query, Op::Sql, Op::Sql, Op::Sql, Op::Sql, Op::Sql, Op::Sql,
                             Op::Sql, Op::Sql, Op::Close}),
            ops);
  EXPECT_EQ("NewArbitrage.dat", arb.calls.front().text);
  EXPECT_EQ(2, arb.calls.front().flags);
  const std::string progress = "Execute Finished!";
  const std::string arbitrage_lines = out.text.substr(out.text.find(progress) + progress.size());
  // Searching backwards from position 0 can match just at the start, so this asks whether the
  // arbitrage output begins with that line.
  EXPECT_EQ(0u, arbitrage_lines.rfind("Exesql fail. [" + kCreateVerInfo + "]", 0)) << out.text;
}

// ---------------------------------------------------------------- the built program

TEST(ArbitrageProgram, BothDatabasesAreUpgradedInTurnOnTheConsole) {
  TempDir dir;
  {
    // The inner scope ends this handle's life before the program is started on the file.
    Db config(dir.File("veltodb.dat"));
    // Storing the current schema version leaves the configuration ladder no step to run, so its
    // part of the output is short and predictable. The quoted 'null' is plain text and is printed
    // as such.
    config.Exec("CREATE TABLE VERINFO(DBVERSION INTEGER,PRODUCTVER VARCHAR(20)); INSERT INTO VERINFO VALUES(" +
                std::to_string(ladder::kSchemaVersion) + ",'null');");
  }
  // An unrelated table makes this a real database with neither verInfo nor the client's tables:
  // the ladder builds arpos from nothing, while steps 4 and 5 fail.
  MakeArbitrageDatabase(dir, "CREATE TABLE something(id integer);");

  testing_support::ExeResult r = testing_support::RunExecutable(dir.path(), {});

  EXPECT_EQ(0, r.status);
  EXPECT_EQ("", r.err);
  // The whole output is compared, including the missing line break between the product version and
  // the progress text.
  EXPECT_EQ("dbversion: " + std::to_string(ladder::kSchemaVersion) +
                ", product version: nullExecute Finished!"
                "\n Execute Sql fail: [" +
                kStep4 + "]" + "\n Execute Sql fail: [" + kStep5 + "]",
            r.out);
  Db arb(ArbitrageFile(dir));
  // The two failed steps on the client's tables do not hold back the stamp.
  EXPECT_EQ(Lines{"0|6"}, arb.Rows("SELECT idx, ver FROM verInfo"));
  EXPECT_EQ(kArposColumns, ColumnsWithTypes(arb, "arpos"));
}

}  // namespace
