// Steps 1 to 16 of the configuration ladder: what each sends, how each
// failure is reported, and what the steps leave in a real database.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ladder/ladder.h"
#include "runner/runner.h"
#include "support/fixtures.h"
#include "support/recording_connection.h"

using testing_support::Db;
using testing_support::RecordingConnection;
using testing_support::TempDir;
using Op = RecordingConnection::Op;

namespace {

// One step driven against a recording connection.
struct Recorded {
  // Declared before runner together with console and buffer, because members are built in
  // declaration order and runner takes the address of db, a reference to console and the buffer
  // itself.
  RecordingConnection db;
  runner::StringConsole console;
  // Takes its size from the ladder's own constant, so a change to that constant changes the room
  // these tests render in as well.
  char buffer[ladder::kStatementBufferSize];
  // It keeps working on the three members above, so a Recorded has to stay where it was built: a
  // copy's runner would still point at the first object's db and buffer.
  runner::Runner runner{&db, console, buffer, sizeof buffer};

  // Runs the one step alone, outside the ladder's frame: no starting version is compared, and no
  // BEGIN, COMMIT or stamp appears among the calls. That is why the tests below can list a step's
  // calls exactly.
  void Step(int n) { ladder::RunStep(testing_support::StepAt(n), runner); }
  // Keeps only the calls that carry a statement, in the order they were made. Calls such as
  // LastError are dropped, so a position in the returned list is the position of a statement
  // within the step; read db.calls directly where the other calls matter.
  std::vector<RecordingConnection::Call> Sent() const {
    std::vector<RecordingConnection::Call> out;
    for (const auto& c : db.calls)
      if (c.op == Op::Sql || c.op == Op::Ddl || c.op == Op::Query) out.push_back(c);
    return out;
  }
  int Count(Op op) const {
    int n = 0;
    for (const auto& c : db.calls) n += c.op == op;
    return n;
  }
};

// The search resumes one character after the last hit, so overlapping hits count too: "aa" occurs
// twice in "aaa". The progress line cannot overlap itself, so for it the result is the plain
// number of lines printed.
int Occurrences(const std::string& haystack, const std::string& needle) {
  int n = 0;
  for (size_t at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) n++;
  return n;
}

// Texts are compared whole, after rendering, so spacing and closing semicolons count: statement 6
// of step 2 ends in "0 ;" and statement 7 in "0  ;". Adding or removing a statement within a step
// shifts the index of the ones after it in this table.
TEST(Steps01To16, RenderedRowsAndTrickyTextsAreExact) {
  struct Case {
    int step;
    size_t index;  // from 0, among the statements the step sends
    const char* text;
  } cases[] = {
      {1, 0,
       "insert into lists values(111,13823727,13099747,'成交合计',0,0,0,0,15395562,0,'黑体',20,1,0,0,255,65280,65535)"},
      {1, 1, "insert into listcolumns values(NULL,111,'合约',3289650,13099747,'黑体',20,100,0,1,0,0,0)"},
      {1, 9, "insert into listcolumns values(NULL,108,'委托编号',3289650,13099747,'黑体',20,100,10,1,0,0,0)"},
      {2, 5, "ALTER TABLE INSTRUMENTCOMMISSION ADD UPDATETIME INTEGER DEFAULT 0 ;"},
      {2, 6, "ALTER TABLE INSTRUMENTMARGIN ADD UPDATETIME INTEGER DEFAULT 0  ;"},
      {4, 3, "insert into listcolumns values(93,109,'发送状态',3289650,13099747,'黑体',20,20,9,1,0,0,0)"},
      {4, 7, "insert into listcolumns values(95,102,'委托量',3289650,13099747,'黑体',20,100,11,1,0,0,0)"},
      {4, 9, "select * from RUNDATE"},
      {4, 10, "INSERT INTO RUNDATE VALUES('no date','no date')"},
      {6, 0, "insert into PANESCONFIG values(11,'资金信息查询',1,0,111,'')"},
      {7, 1,
       "insert into LISTS "
       "values(112,13823727,13099747,'平仓信息',510,399,1280,674,15395562,0,'黑体',-19,1,0,400,255,65280,65535,0,"
       "13158600,'黑体',-19,400)"},
      {7, 13, "insert into listcolumns values(1003,100,'交易所',3289650,13099747,'黑体',20,20,23,0,0,0,0)"},
      {9, 1, "INSERT INTO FOCUSROWSTYLE VALUES(100,2,16360713)"},
      {11, 1, "insert into verinfo values(0,11,'null');"},
      {13, 0, "insert into listcolumns values(1004,1000,'成交均价',3289650,6579300,'黑体',20,100,14,1,0,0,0)"},
      {14, 1, "insert into SOUNDTIP values(0,0,'')"},
      {14, 5, "insert into SOUNDTIP values(4,0,'')"},
      {15, 1, "insert into MOUSESETTING values(0,0,0)"},
      {15, 2, "insert into MOUSESETTING values(1,0,0)"},
      {16, 2,
       "insert into lists "
       "values(110,13823727,13099747,'止盈止损',0,38,0,38,16777215,0,'黑体',-14,1,0,400,9868950,9868950,9868950,0,"
       "13158600,'黑体',0,0)"},
      {16, 7, "insert into listcolumns values(null,110,'合约',  3289650,6579300,'黑体',20,100,3,1,0,0,0)"},
      {16, 10, "insert into listcolumns values(null,110,'数量',  3289650,6579300,'黑体',20,100,6,1,0,0,0)"},
  };
  // A new Recorded for each case empties the call list, so index 0 is the first statement of that
  // case's step and not of an earlier one.
  for (const Case& c : cases) {
    Recorded r;
    r.Step(c.step);
    std::vector<RecordingConnection::Call> sent = r.Sent();
    // Guards the subscript below. A failed ASSERT leaves the whole test function, so the cases
    // after it are not tried.
    ASSERT_LT(c.index, sent.size()) << "step " << c.step;
    // The message counts from 1 while the table counts from 0: index 9 is reported as statement
    // 10.
    EXPECT_EQ(c.text, sent[c.index].text) << "step " << c.step << " statement " << c.index + 1;
  }
}

// A result set that counts what is asked of it.
class WatchedResultSet final : public DbResultSet {
 public:
  // The answer of IsEof is fixed here for the object's life; it never advances to an end, so code
  // that looped until the end over a set built with false would not stop.
  explicit WatchedResultSet(bool eof) : eof_(eof) {}
  bool IsEof() override { return eof_; }
  // The comma expression counts the read first and then yields 0. IsEof is not counted, so reads
  // stays 0 as long as a step only asks whether there is a row.
  int GetInt(int) override { return ++reads, 0; }
  const char* GetString(int) override { return ++reads, ""; }
  // Only notes the call and frees nothing, since the test below keeps the object on its stack.
  void Release() override { released = true; }
  int reads = 0;
  bool released = false;

 private:
  bool eof_;
};

// The insert depends on two things only: no result set, or one already at its end. The query's
// return code plays no part, as the second case shows: it fails with 1, hands back nothing, and
// the placeholder is still inserted.
TEST(Step04, PlaceholderRowOnlyWhenRunDateHasNoRow) {
  struct Case {
    const char* name;
    bool hands_back_rows;
    bool eof;
    int query_result;
    bool inserts;
  } cases[] = {
      {"no result set", false, false, 0, true},
      {"failed query, no result set", false, false, 1, true},
      {"result set at its end", true, true, 0, true},
      {"result set with a row", true, false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorded r;
    WatchedResultSet rows(c.eof);
    // Captures by reference, so c and rows must outlive the call to Step; both live for the whole
    // loop iteration.
    r.db.query_result = [&](const std::string&) { return c.hands_back_rows ? &rows : nullptr; };
    // Only the query can fail; every other statement of the step returns 0. Whatever reached the
    // console would therefore come from the query, and the empty text expected below shows that
    // its failure is not reported.
    r.db.result = [&](Op op, const std::string&) { return op == Op::Query ? c.query_result : 0; };
    r.Step(4);
    std::vector<RecordingConnection::Call> sent = r.Sent();
    // Nine statements come before the query, so the query is number 10 and the insert, when there
    // is one, number 11. The ASSERT also protects the subscripts 9 and 10 below.
    ASSERT_EQ(c.inserts ? 11u : 10u, sent.size());
    EXPECT_EQ(Op::Query, sent[9].op);
    EXPECT_EQ("select * from RUNDATE", sent[9].text);
    if (c.inserts) {
      EXPECT_EQ("INSERT INTO RUNDATE VALUES('no date','no date')", sent[10].text);
    }
    EXPECT_EQ(0, rows.reads);
    EXPECT_FALSE(rows.released);
    EXPECT_EQ("", r.console.text);
  }
}

// Only the statements whose text starts with `failing` fail: each failure
// line, and the error code asked exactly where a line takes it.
TEST(Steps05And11, FailureLinesCarryTheErrorCode) {
  // In the last case the CREATE fails and the insert is still sent, hence two Sql calls: a failure
  // is reported but does not end the step.
  struct Case {
    int step;
    const char* failing;
    int code;
    const char* out;
    std::vector<Op> calls;
  } cases[] = {
      {5, "CREATE", -19, "CREATE TABLE INSTRUMENTPRORITY fail.Error code-[-19]", {Op::Sql, Op::LastError}},
      {11,
       "insert",
       -2147483647,
       "Execute Sql fail -[insert into verinfo values(0,11,'null');],error code -[-2147483647].\n",
       {Op::Sql, Op::Sql, Op::LastError}},
      {11,
       "CREATE",
       5,  // its line takes no code: none is asked
       "Execute Sql fail -[CREATE TABLE VERINFO(IDX INTEGER PRIMARY KEY,DBVERSION INTEGER,PRODUCTVER "
       "VARCHAR(12));].\n",
       {Op::Sql, Op::Sql}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("step " + std::to_string(c.step) + ", failing " + c.failing);
    Recorded r;
    // Differs from the 19 that a failing statement returns below, so the number in the console
    // text can only have come from asking for the last error. In the first case the line shows
    // -19, not 19.
    r.db.error_code = c.code;
    // rfind with position 0 can match only at the very start, which makes this a prefix test:
    // "insert" picks the second statement of step 11 and leaves its CREATE to succeed.
    r.db.result = [&c](Op, const std::string& t) { return t.rfind(c.failing, 0) == 0 ? 19 : 0; };
    r.Step(c.step);
    EXPECT_EQ(c.out, r.console.text);
    std::vector<Op> calls;
    // Walks db.calls and not Sent(), which would drop LastError. The order matters as well: the
    // code is asked right after the failing statement, before another call could replace it.
    for (const auto& call : r.db.calls) calls.push_back(call.op);
    EXPECT_EQ(c.calls, calls);
  }
}

// The ladder runs step N of this group exactly when the starting version is
// N or lower, in ascending order; each step is found by its first statement.
TEST(Steps01To16, LadderRunsTheStepsAtOrAboveTheStartingVersion) {
  // A marker must match a statement's full text, and that text may occur only once in a whole run,
  // later steps included; a second copy anywhere would make times 2. When a step's first statement
  // changes, its marker has to change with it.
  struct Marker {
    int step;
    const char* text;
  } markers[] = {
      {1,
       "insert into lists values(111,13823727,13099747,'成交合计',0,0,0,0,15395562,0,'黑体',20,1,0,0,255,65280,65535)"},
      {2, "insert into systemconfigs values(19,1,'未描述')"},
      {3, "ALTER TABLE LISTS ADD HEADERFORECOLOR INTEGER DEFAULT 0;"},
      {4, "delete from listcolumns where id = 74;"},
      {5, "CREATE TABLE INSTRUMENTPRORITY(IDX INTEGER PRIMARY KEY,INSTRUMENTID VARCHAR(32),PRODUCTID VARCHAR(32))"},
      {6, "insert into PANESCONFIG values(11,'资金信息查询',1,0,111,'')"},
      {7, "insert into PANESCONFIG values(12,'平仓信息',1,0,0,'')"},
      {8, "ALTER TABLE COOKIEDATA ADD userid VARCHAR(32) DEFAULT '';"},
      {9, "CREATE TABLE FOCUSROWSTYLE(ID INTEGER,STYLE INTEGER,COLOR INTEGER);"},
      {10,
       "CREATE INDEX [IDX_INSTRUMENTCOMMISSION_BROKERID] ON [INSTRUMENTCOMMISSION]([BROKERID]  DESC,[INVESTORID]  "
       "DESC)"},
      {11, "CREATE TABLE VERINFO(IDX INTEGER PRIMARY KEY,DBVERSION INTEGER,PRODUCTVER VARCHAR(12));"},
      {12, "insert into SYSTEMCONFIGS values(30,2,'未描述');"},
      {13, "insert into listcolumns values(1004,1000,'成交均价',3289650,6579300,'黑体',20,100,14,1,0,0,0)"},
      {14, "CREATE TABLE SOUNDTIP(ID integer PRIMARY KEY NOT NULL,SoundType integer NOT NULL,FileName varchar(300))"},
      {15,
       "CREATE TABLE MOUSESETTING(ControlPaneID integer PRIMARY KEY NOT NULL,ClickType integer NOT NULL,DbClickType "
       "integer NOT NULL)"},
      {16,
       "create table lossprofitconfig(id integer primary key,productid nvarchar(16),direction integer,losstick "
       "integer,profittick integer)"},
  };
  // Start 1 covers the whole group, while 17 lies above it, so all sixteen markers must then be
  // absent.
  for (int start : {1, 5, 8, 11, 14, 15, 17}) {
    SCOPED_TRACE("starting version " + std::to_string(start));
    RecordingConnection db;
    runner::StringConsole console;
    // The pause callback does nothing, so the run does not wait.
    ladder::UpgradeConfigDatabase(&db, start, console, [](unsigned) {});
    std::vector<std::string> sent = db.Statements();
    // Position of the latest marker found so far. Markers are listed by step, so positions that
    // never go back mean that the steps were sent in ascending order.
    size_t last = 0;
    for (const Marker& m : markers) {
      int times = 0;
      size_t at = 0;
      for (size_t i = 0; i < sent.size(); i++)
        if (sent[i] == m.text) times++, at = i;
      EXPECT_EQ(m.step >= start ? 1 : 0, times) << "step " << m.step;
      // Order is judged only for a marker found exactly once. Otherwise at is either 0 or the last
      // of several hits, and the count check above has already dealt with that case.
      if (times == 1) {
        EXPECT_GE(at, last) << "step " << m.step << " out of order";
        last = at;
      }
    }
    // Steps 1, 14 and 15 each print the progress line once, and the ladder
    // closes with it.
    int progress = (start <= 1) + (start <= 14) + (start <= 15) + 1;
    // By the sum above, start 1 gives 4 lines, start 8 gives 3, start 15 gives 2 and start 17 only
    // the closing one. A step after 16 that printed the same text would upset these numbers.
    EXPECT_EQ(progress, Occurrences(console.text, "Execute Finished!"));
  }
}

// ---------------------------------------------------------------------------
// The real provider.

using testing_support::RunSteps;

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; i++) out += s;
  return out;
}

TEST(Steps01To16Database, LeaveTheirTablesAndRows) {
  TempDir dir;
  std::string path = dir.File("veltodb.dat");
  // Step 0 lays down the tables that the following steps alter and fill, so it has to run first,
  // and it prints nothing.
  EXPECT_EQ("", RunSteps(path, 0, 0));
  // Nothing fails; only the progress lines of steps 1, 14 and 15 appear.
  EXPECT_EQ(Repeat("Execute Finished!", 3), RunSteps(path, 1, 16));

  Db db(path);
  std::vector<std::string> lists = db.Columns("LISTS");
  // 18 columns plus the five that step 3 starts adding with HEADERFORECOLOR. Step 1's insert names
  // no columns and gives 18 values, so it fits only before that step; step 7's gives 23 and fits
  // only after. The ASSERT also keeps begin() + 18 below within the vector.
  ASSERT_EQ(23u, lists.size());
  EXPECT_EQ((std::vector<std::string>{"HEADERFORECOLOR", "HEADERBACKCOLOR", "HEADERFONTNAME", "HEADERFONTSIZE",
                                      "HEADERFONTWEIGHT"}),
            std::vector<std::string>(lists.begin() + 18, lists.end()));
  // ALTER TABLE ADD puts a new column at the end, so the last name is the one step 2 added.
  EXPECT_EQ("UPDATETIME", db.Columns("INSTRUMENTCOMMISSION").back());
  EXPECT_EQ("UPDATETIME", db.Columns("INSTRUMENTMARGIN").back());
  EXPECT_EQ((std::vector<std::string>{"0.0|0.0|0.6|0.6"}), db.Rows("select * from WINDOWPOSTION"));
  EXPECT_EQ(10u, db.Columns("PARKEDORDER").size());
  EXPECT_EQ((std::vector<std::string>{"no date|no date"}), db.Rows("select * from RUNDATE"));
  EXPECT_TRUE(db.HasTable("INSTRUMENTPRORITY"));
  EXPECT_EQ((std::vector<std::string>{"ID", "VALUE", "DATATYPE", "userid", "brokenid"}), db.Columns("COOKIEDATA"));
  EXPECT_EQ((std::vector<std::string>{"100|2|16360713"}), db.Rows("select * from FOCUSROWSTYLE"));
  EXPECT_EQ((std::vector<std::string>{"IDX_INSTRUMENTCOMMISSION_BROKERID", "IDX_INSTRUMENTMARGIN_INVESTORID",
                                      "IDX_INSTRUMENT_INSTRUMENTNAMEID"}),
            db.Rows("select name from sqlite_master where type='index' and name like 'IDX%' order by name"));
  // DBVERSION is still the 11 that step 11 inserted although step 16 has run: driving steps
  // through RunSteps does not stamp the version. The null is the four-letter text 'null' from that
  // insert, not an SQL NULL.
  EXPECT_EQ((std::vector<std::string>{"0|11|null"}), db.Rows("select IDX, DBVERSION, PRODUCTVER from VERINFO"));
  EXPECT_EQ((std::vector<std::string>{"0|0|", "1|0|", "2|0|", "3|0|", "4|0|"}),
            db.Rows("select * from SOUNDTIP order by ID"));
  EXPECT_EQ((std::vector<std::string>{"0|0|0", "1|0|0"}), db.Rows("select * from MOUSESETTING order by 1"));
  EXPECT_EQ(14u, db.Columns("lossprofitorder").size());
  EXPECT_EQ(5u, db.Columns("lossprofitconfig").size());

  // Item 7 of step 12 and the items and names of steps 14 and 15 are gone:
  // exactly items 1 to 10 with step 16's captions remain.
  EXPECT_EQ((std::vector<std::string>{"1|行情组配置", "2|产品配置", "3|下单配置", "4|撤单配置", "5|止盈止损配置",
                                      "6|提示音配置", "7|显示配置", "8|系统配置", "9|软件更新", "10|鼠标快捷配置"}),
            db.Rows("select * from CONFIGITEMS order by ID"));
  // The whole list is compared, so an unexpected row fails the test just as a missing one does; no
  // rows 29 and 31 are expected.
  EXPECT_EQ((std::vector<std::string>{"19|1", "20|450", "21|0", "22|0", "23|500", "24|1", "25|500", "26|0", "27|1",
                                      "28|1", "30|2", "32|52", "33|0", "34|0", "35|0", "36|0"}),
            db.Rows("select ID, VALUE from SYSTEMCONFIGS where ID > 18 order by ID"));
  EXPECT_EQ((std::vector<std::string>{"11|资金信息查询|1|0|111|", "12|平仓信息|1|0|0|", "13|止盈止损|0|1|123|"}),
            db.Rows("select * from PANESCONFIG where ID >= 11 order by ID"));

  // List layout 110: the row of step 16 and its twelve columns, the nine old
  // ones gone.
  EXPECT_EQ((std::vector<std::string>{
                "110|13823727|13099747|止盈止损|0|38|0|38|16777215|0|黑体|-14|1|0|400|9868950|9868950|9868950|0|"
                "13158600|黑体|0|0"}),
            db.Rows("select * from LISTS where ID=110"));
  EXPECT_EQ((std::vector<std::string>{"0|报单编号", "1|报单类型", "2|有效期", "3|合约", "4|多空", "5|仓位类型",
                                      "6|数量", "7|触发价格", "8|执行价格", "9|执行超价", "10|交易所", "11|成交编号"}),
            db.Rows("select IDX, NAME from LISTCOLUMNS where LISTID=110 order by IDX"));
  // Layouts 111 and 112 with their negative font sizes, list 109's replaced
  // columns, and the columns added to lists 100, 102, 108 and 1000.
  EXPECT_EQ((std::vector<std::string>{"111|成交合计|20|0|0|", "112|平仓信息|-19|0|13158600|黑体"}),
            db.Rows("select ID, NAME, FONTSIZE, HEADERFORECOLOR, HEADERBACKCOLOR, HEADERFONTNAME from LISTS "
                    "where ID in (111, 112) order by ID"));
  // Layout 111 was inserted before the header columns existed and so shows their defaults above,
  // 0, 0 and an empty name. Layout 112 was inserted afterwards with its own values, among them
  // this size.
  EXPECT_EQ("-19", db.Value("select HEADERFONTSIZE from LISTS where ID=112"));
  EXPECT_EQ((std::vector<std::string>{"0|合约", "1|买卖", "2|开平", "3|均价", "4|数量", "5|投保", "6|手续费"}),
            db.Rows("select IDX, NAME from LISTCOLUMNS where LISTID=111 order by IDX"));
  // Step 1 inserts these columns with NULL as ID. count(distinct) skips NULLs, so 7 for seven rows
  // means that each was given an ID of its own.
  EXPECT_EQ("7", db.Value("select count(distinct ID) from LISTCOLUMNS where LISTID=111"));
  EXPECT_EQ(9u, db.Rows("select ID from LISTCOLUMNS where LISTID=112").size());
  // 65 and 66 are asked for but not expected, which checks that they are gone. 74 is deleted by
  // step 4's first statement, yet a row with that ID must be there at the end.
  EXPECT_EQ((std::vector<std::string>{"74|有效|0", "93|发送状态|9", "100|删除|1"}),
            db.Rows("select ID, NAME, IDX from LISTCOLUMNS where ID in (65, 66, 74, 93, 100) order by ID"));
  // Sorting by LISTID first puts list 100 ahead of 102 and 1000, so IDs 1000 to 1003 come before
  // 94 and 95.
  EXPECT_EQ((std::vector<std::string>{"1000|100|20|1", "1001|100|21|0", "1002|100|22|0", "1003|100|23|0", "94|102|10|1",
                                      "95|102|11|1", "1004|1000|14|1"}),
            db.Rows("select ID, LISTID, IDX, ISVISIBLE from LISTCOLUMNS where ID in (94, 95, 1000, 1001, 1002, 1003, "
                    "1004) order by LISTID, IDX"));
  EXPECT_EQ((std::vector<std::string>{"9|成交编号", "10|委托编号"}),
            db.Rows("select IDX, NAME from LISTCOLUMNS where LISTID=108 and IDX >= 9 order by IDX"));
}

// Steps sent a second time: unchecked failures stay silent, RUNDATE keeps a
// single row, VERINFO keeps its values.
TEST(Steps01To16Database, RunAgainOnTheirOwnTables) {
  TempDir dir;
  std::string path = dir.File("veltodb.dat");
  RunSteps(path, 0, 16);
  {
    Db db(path);
    // Both values differ from what the steps insert, so a repeated step that replaced a row would
    // show up below as 'no date' or 11.
    db.Exec("update RUNDATE set THISDATE='20240102'; update VERINFO set DBVERSION=14;");
  }

  EXPECT_EQ("", RunSteps(path, 3, 3));                                 // nothing of step 3 is checked
  EXPECT_EQ(2u, Db(path).Rows("select * from WINDOWPOSTION").size());  // the table has no key

  // Searched for and not compared whole, because other statements of step 4 may print failure
  // lines of their own on a second run. This line ends in a space before its newline, unlike those
  // of step 11.
  std::string out = RunSteps(path, 4, 4);
  EXPECT_NE(std::string::npos, out.find("Execute Sql fail -[CREATE TABLE RUNDATE (THISDATE VARCHAR(10),FIRSTDATE "
                                        "VARCHAR(10))]. \n"));
  // RUNDATE has a row, so the step's query is not at its end and the placeholder insert is left
  // out.
  EXPECT_EQ((std::vector<std::string>{"20240102|no date"}), Db(path).Rows("select * from RUNDATE"));

  // With the table empty the same query finds nothing, and the step puts the placeholder back.
  Db(path).Exec("delete from RUNDATE");
  RunSteps(path, 4, 4);
  EXPECT_EQ((std::vector<std::string>{"no date|no date"}), Db(path).Rows("select * from RUNDATE"));

  // Both statements fail this time: the table exists, and IDX 0 is already taken in its primary
  // key. The output is therefore the two failure lines, one after the other.
  out = RunSteps(path, 11, 11);
  const std::string create_line =
      "Execute Sql fail -[CREATE TABLE VERINFO(IDX INTEGER PRIMARY KEY,DBVERSION INTEGER,PRODUCTVER VARCHAR(12));].\n";
  const std::string insert_line = "Execute Sql fail -[insert into verinfo values(0,11,'null');],error code -[";
  // These two must be ASSERTs: the substr calls further down start at offsets that exist only if
  // both lines are really there, and substr throws when its start lies beyond the end.
  ASSERT_EQ(create_line, out.substr(0, create_line.size()));
  ASSERT_EQ(insert_line, out.substr(create_line.size(), insert_line.size()));
  EXPECT_NE("0].\n", out.substr(create_line.size() + insert_line.size()));  // the provider's code, not 0
  EXPECT_EQ("].\n", out.substr(out.size() - 3));
  EXPECT_EQ((std::vector<std::string>{"0|14|null"}), Db(path).Rows("select IDX, DBVERSION, PRODUCTVER from VERINFO"));
}

// Step 16 where list layout 110's LISTS row was never deleted: the insert
// fails, its columns are replaced all the same.
TEST(Steps01To16Database, Step16ReplacesList110ColumnsWhenItsRowRemains) {
  TempDir dir;
  std::string path = dir.File("veltodb.dat");
  RunSteps(path, 0, 7);
  RunSteps(path, 9, 15);  // without step 8, which deletes the row
  // This is the complete output, so the LISTS insert is the only failure reported. Its line
  // carries neither an error code nor a newline.
  EXPECT_EQ(
      "Execute Sql fail -[insert into lists values(110,13823727,13099747,'止盈止损',0,38,0,38,16777215,0,'黑体',-14,1,"
      "0,400,9868950,9868950,9868950,0,13158600,'黑体',0,0)]",
      RunSteps(path, 16, 16));
  Db db(path);
  // The two columns are joined so that a single value can be read. Step 16's own row would have
  // given a font size of -14, so 20 shows that the old row was kept.
  EXPECT_EQ("20|0", db.Value("select FONTSIZE || '|' || TOP from LISTS where ID=110"));  // step 0's row
  EXPECT_EQ((std::vector<std::string>{"0|报单编号", "1|报单类型", "2|有效期", "3|合约", "4|多空", "5|仓位类型",
                                      "6|数量", "7|触发价格", "8|执行价格", "9|执行超价", "10|交易所", "11|成交编号"}),
            db.Rows("select IDX, NAME from LISTCOLUMNS where LISTID=110 order by IDX"));
}

// Whole runs without an argument: the starting version comes from VERINFO,
// or is 11 where there is none.
TEST(Steps01To16Database, UpgradeFromVersion11And14) {
  {  // steps 0 to 10 done, no VERINFO yet: starts at 11, which creates it
    TempDir dir;
    RunSteps(dir.File("veltodb.dat"), 0, 10);
    testing_support::RunResult run = testing_support::RunInProcess(dir, {});
    EXPECT_EQ(0, run.status);
    // The progress line has 17 characters, so two of them make 34. Only the start of the output is
    // compared, as later steps and the end of the run print more. No version line comes first,
    // unlike in the run from version 14 below.
    EXPECT_EQ("Execute Finished!Execute Finished!", run.out.substr(0, 34));  // steps 14 and 15, nothing failed
    // Unlike RunSteps, a whole run ends by stamping: the row that step 11 created with 11 now
    // holds the ladder's current version, and PRODUCTVER is left alone.
    EXPECT_EQ((std::vector<std::string>{"0|" + std::to_string(ladder::kSchemaVersion) + "|null"}),
              Db(dir.File("veltodb.dat")).Rows("select IDX, DBVERSION, PRODUCTVER from VERINFO"));
    EXPECT_EQ(5u, Db(dir.File("veltodb.dat")).Rows("select * from SOUNDTIP").size());
  }
  {  // at version 14: steps 14 and up
    TempDir dir;
    RunSteps(dir.File("veltodb.dat"), 0, 13);
    // Needed because RunSteps leaves DBVERSION at the 11 from step 11. Without this the run would
    // start at 11 and send steps 11 to 13 a second time.
    Db(dir.File("veltodb.dat")).Exec("update VERINFO set DBVERSION=14");
    testing_support::RunResult run = testing_support::RunInProcess(dir, {});
    // The version line has no newline, so the progress lines of steps 14 and 15 follow directly
    // after "null".
    const std::string start = "dbversion: 14, product version: nullExecute Finished!Execute Finished!";
    EXPECT_EQ(start, run.out.substr(0, start.size()));
    Db db(dir.File("veltodb.dat"));
    EXPECT_EQ((std::vector<std::string>{"0|" + std::to_string(ladder::kSchemaVersion) + "|null"}),
              db.Rows("select IDX, DBVERSION, PRODUCTVER from VERINFO"));
    // Step 15 inserts two rows, and the table of step 16 checked next shows that the run went on
    // past it.
    EXPECT_EQ(2u, db.Rows("select * from MOUSESETTING").size());
    EXPECT_TRUE(db.HasTable("lossprofitorder"));
  }
}

}  // namespace
