// Steps 42 to 55: what each step sends, the ladder around the missing step
// 48, and what the steps leave in a real database, also when run again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "ladder/failure_formats.h"
#include "ladder/ladder.h"
#include "runner/console.h"
#include "runner/runner.h"
#include "support/fixtures.h"
#include "support/recording_connection.h"

using testing_support::Db;
using testing_support::ReadFile;
using testing_support::RecordingConnection;
using testing_support::RunInProcess;
using testing_support::TempDir;
using testing_support::WriteFile;

namespace {

constexpr char kStep47Rename[] = "update LISTS set NAME ='本地组合' where ID = 117 ;";
constexpr char kStep49Rename[] = "update PANESCONFIG set NAME ='本地组合' where ID = 18 ;";
constexpr char kMarginName[] = "保证金:动态权益";

// The order list layout 110 reads in after step 55, place by place.
const std::vector<std::string> kList110Order = {
    "报单类型", "合约",     "多空",     "仓位类型", "数量",   "触发价格", "有效期",
    "有效时间", "执行价格", "执行超价", "成交编号", "交易所", "报单编号",
};

// Runs step `n` on the database file `path` through the real provider and
// returns what it printed.
std::string RunStepOn(const std::string& path, int n) { return testing_support::RunSteps(path, n, n); }

std::string FailureLine(const char* text) { return runner::FormatFailure(ladder::kFailNlSql, text, 0); }

// ---------------------------------------------------------------------------
// Against a recording connection

// (Each statement's call, text and failure line: the all-fail transcript.)

TEST(Steps42To55, Step55InsertsTheValidTimeThenSetsThirteenPlacesInTableOrder) {
  std::vector<std::string> sent = testing_support::StatementsOf(55, 55);
  ASSERT_EQ(17u, sent.size());
  EXPECT_EQ("alter table LOSSPROFITORDER add strValidDate varchar(50) default '-';", sent[0]);
  EXPECT_EQ("alter table LOSSPROFITORDER add strValTime varchar(20) default '-';", sent[1]);
  EXPECT_EQ("delete from listcolumns where listid=110 and name='有效时间';", sent[2]);
  EXPECT_EQ("insert into listcolumns values(NULL,110,'有效时间',3289650,6579300,'Arial',20,96,12,1,0,400,0);", sent[3]);
  for (size_t i = 0; i < kList110Order.size(); i++) {
    int idx = -1;
    char name[64] = {0};
    const std::string& text = sent[4 + i];
    ASSERT_EQ(
        2, std::sscanf(text.c_str(), "update listcolumns set idx=%d where listid=110 and name='%63[^']';", &idx, name))
        << text;
    EXPECT_EQ(static_cast<int>(i), idx) << text;
    EXPECT_EQ(kList110Order[i], name) << text;
    EXPECT_EQ("update listcolumns set idx=" + std::to_string(i) + " where listid=110 and name='" + name + "';", text);
  }
}

// Starting versions around the missing step 48: only steps 42 to 55 can run
// from these versions, so everything sent is theirs, then the stamp.
TEST(Steps42To55, TheLadderGoesFrom47To49AndStartsAt49From48) {
  struct Case {
    int start;
    const char* first;
  } cases[] = {
      {46, "update TABLEUPDATETIME set UPDATEDATE=20140910;"},
      {47, kStep47Rename},
      {48, kStep49Rename},
      {49, kStep49Rename},
  };
  for (const Case& c : cases) {
    RecordingConnection db;
    runner::StringConsole console;
    std::vector<unsigned> sleeps;
    ladder::UpgradeConfigDatabase(&db, c.start, console, [&](unsigned ms) { sleeps.push_back(ms); });
    std::vector<std::string> sent = testing_support::InsideTransaction(db.Statements());
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(c.first, sent.front()) << "from " << c.start;
    EXPECT_EQ("update verinfo set dbversion=" + std::to_string(ladder::kSchemaVersion) + ";", sent.back())
        << "from " << c.start;
    size_t renames47 = 0, renames49 = 0;
    for (size_t i = 0; i < sent.size(); i++) {
      if (sent[i] == kStep47Rename) {
        renames47++;
        ASSERT_LT(i + 1, sent.size());
        EXPECT_EQ(kStep49Rename, sent[i + 1]) << "step 49 follows step 47";
      }
      if (sent[i] == kStep49Rename) renames49++;
    }
    EXPECT_EQ(c.start <= 47 ? 1u : 0u, renames47) << "from " << c.start;
    EXPECT_EQ(c.start <= 49 ? 1u : 0u, renames49) << "from " << c.start;
    EXPECT_EQ("Execute Finished!", console.text) << "from " << c.start;
    EXPECT_EQ(std::vector<unsigned>{2000}, sleeps);
  }
}

// ---------------------------------------------------------------------------
// Against the real provider, on databases built by the whole ladder

// What steps 42 to 55 leave behind, whichever way the database got there.
// `version`: the version the database is stamped with by then.
void ExpectLastStepsLayouts(Db& db, int version) {
  // List layout 114: ten columns, places 0 to 9, all 64 wide.
  EXPECT_EQ("10|0|9|64|64", db.Value("select count(*),min(idx),max(idx),min(width),max(width) from listcolumns "
                                     "where listid=114"));
  EXPECT_EQ("10", db.Value("select count(distinct idx) from listcolumns where listid=114"));
  // List layout 101: one margin column, place 13, 70 wide.
  EXPECT_EQ(std::vector<std::string>{"13|70"},
            db.Rows(std::string("select idx,width from listcolumns where listid=101 and name='") + kMarginName + "'"));
  // List layout 110: thirteen columns in the order of step 55, places 0 to 12 once each.
  std::vector<std::string> list110 = db.Rows("select name from listcolumns where listid=110 order by idx");
  EXPECT_EQ(kList110Order, list110);
  EXPECT_EQ("13|0|12", db.Value("select count(distinct idx),min(idx),max(idx) from listcolumns where listid=110"));
  // List layout 117: one row each for the detailed status and the order type.
  EXPECT_EQ(std::vector<std::string>{"15|96"},
            db.Rows("select idx,width from listcolumns where listid=117 and name='详细状态'"));
  EXPECT_EQ(std::vector<std::string>{"16|96"},
            db.Rows("select idx,width from listcolumns where listid=117 and name='委托类型'"));
  // List layout 119: eleven columns, places 0 to 10.
  EXPECT_EQ("11|11|0|10", db.Value("select count(*),count(distinct idx),min(idx),max(idx) from listcolumns "
                                   "where listid=119"));
  EXPECT_EQ("静态权益", db.Value("select name from listcolumns where listid=119 and idx=0"));
  EXPECT_EQ("冻结手续费", db.Value("select name from listcolumns where listid=119 and idx=10"));
  // Names, item, pane, dates, columns.
  EXPECT_EQ("本地组合", db.Value("select name from lists where id=117"));
  EXPECT_EQ("本地组合", db.Value("select name from panesconfig where id=18"));
  EXPECT_EQ("下单版设置", db.Value("select name from configitems where id=12"));
  EXPECT_EQ(std::vector<std::string>{"23|V2下单板|0|0|0| "},
            db.Rows("select ID, NAME, ISDISPLAY, ISHIDETITLE, HOTKEY, OTHERNAME from panesconfig where id=23"));
  EXPECT_EQ("20140910|20140910|5", db.Value("select min(updatedate),max(updatedate),count(*) from tableupdatetime"));
  // The columns of steps 50 and 55, once each, in their order (a later
  // step may add more after them).
  std::vector<std::string> parked = db.Columns("PARKEDORDER");
  EXPECT_EQ(1, std::count(parked.begin(), parked.end(), "sendflag"));
  auto send_flag = std::find(parked.begin(), parked.end(), "sendflag");
  ASSERT_NE(parked.end(), send_flag);
  ASSERT_NE(parked.begin(), send_flag);
  EXPECT_EQ("DELETEFLAG", *(send_flag - 1));
  std::vector<std::string> stops = db.Columns("lossprofitorder");
  auto valid_date = std::find(stops.begin(), stops.end(), "strValidDate");
  ASSERT_NE(stops.end(), valid_date);
  ASSERT_NE(stops.end(), valid_date + 1);
  EXPECT_EQ("strValTime", *(valid_date + 1));
  EXPECT_EQ(1, std::count(stops.begin(), stops.end(), "strValTime"));
  EXPECT_EQ(std::to_string(version), db.Value("select dbversion from verinfo"));
}

// Each test gets its own copy of one database at version 56: every step
// up to 55 run.  (The version is pinned: the steps these tests run again
// insert by position, which a later step widening a table would make fail.)
struct Steps42To55Db : ::testing::Test {
  static void SetUpTestSuite() {
    built = new TempDir;
    testing_support::BuildAtVersion(built->File("veltodb.dat"), 56);
  }
  static void TearDownTestSuite() {
    delete built;
    built = nullptr;
  }
  void SetUp() override { WriteFile(path, ReadFile(built->File("veltodb.dat"))); }

  static TempDir* built;
  TempDir dir;
  std::string path = dir.File("veltodb.dat");
};
TempDir* Steps42To55Db::built = nullptr;

TEST_F(Steps42To55Db, AFullRunEndsWithTheLayoutsOfTheLastSteps) {
  Db db(path);
  ExpectLastStepsLayouts(db, 56);
  // The margin column's colon is the one-byte ASCII colon.
  EXPECT_NE(std::string::npos, db.Value("select name from listcolumns where listid=101 and idx=13").find(':'));
  // A new stop order row takes the defaults of the added columns.
  db.Exec("insert into lossprofitorder(id) values(1)");
  EXPECT_EQ("-|-", db.Value("select strValidDate,strValTime from lossprofitorder where id=1"));
}

// Steps 43 to 55 again on a database that has them: the fixed-ID inserts and
// the ALTERs are rejected with their failure lines, everything else leaves
// one row per name.  (A run from 43 also runs any later step: what those
// print is their own tests' business.)
TEST_F(Steps42To55Db, RunningSteps43To55AgainReportsOnlyTheRejectedStatements) {
  EXPECT_EQ(FailureLine("insert into configitems values(12, '下单版设置');") +
                FailureLine("ALTER TABLE PARKEDORDER ADD sendflag INTEGER DEFAULT 0;") +
                FailureLine("insert into panesconfig values(23,'V2下单板',0,0,0,' ');") +
                FailureLine("alter table LOSSPROFITORDER add strValidDate varchar(50) default '-';") +
                FailureLine("alter table LOSSPROFITORDER add strValTime varchar(20) default '-';"),
            testing_support::RunSteps(path, 43, 55));
  Db db(path);
  ExpectLastStepsLayouts(db, 56);
  EXPECT_EQ("1", db.Value("select count(*) from configitems where id=12"));
  EXPECT_EQ("1", db.Value("select count(*) from panesconfig where id=23"));
}

TEST_F(Steps42To55Db, Step44AgainAddsASecondMarginColumnAndStep45LeavesOne) {
  const std::string margin_rows =
      std::string("select idx,width from listcolumns where listid=101 and name='") + kMarginName + "' order by id";
  EXPECT_EQ("", RunStepOn(path, 44));
  {
    Db db(path);
    EXPECT_EQ((std::vector<std::string>{"13|70", "29|59"}), db.Rows(margin_rows));
  }
  EXPECT_EQ("", RunStepOn(path, 45));
  Db db(path);
  EXPECT_EQ(std::vector<std::string>{"13|70"}, db.Rows(margin_rows));
}

TEST_F(Steps42To55Db, FromVersion45TheMarginColumnIsTheSameWithOrWithoutStep44sRow) {
  {
    Db db(path);
    db.Exec(std::string("delete from listcolumns where listid=101 and name='") + kMarginName + "'");
  }
  RunInProcess(dir, {"45"});
  Db db(path);
  ExpectLastStepsLayouts(db, ladder::kSchemaVersion);
}

TEST_F(Steps42To55Db, Step42LeavesTenColumnsAfterStep19AddedASecondSet) {
  RunStepOn(path, 19);
  {
    Db db(path);
    ASSERT_EQ("20", db.Value("select count(*) from listcolumns where listid=114"));
  }
  EXPECT_EQ("", RunStepOn(path, 42));
  Db db(path);
  EXPECT_EQ((std::vector<std::string>{"报单编号|0|64", "报单状态|1|64", "触发条件|2|64", "有效期|3|64", "合约|4|64",
                                      "买卖|5|64", "开平|6|64", "数量|7|64", "执行价格|8|64", "超价|9|64"}),
            db.Rows("select name,idx,width from listcolumns where listid=114 order by idx"));
}

TEST_F(Steps42To55Db, Step55PlacesTheColumnsItFindsWhenOneNameIsMissing) {
  {
    Db db(path);
    db.Exec("delete from listcolumns where listid=110 and name='交易所'");
    db.Exec("update listcolumns set idx=99 where listid=110");
  }
  EXPECT_EQ(FailureLine("alter table LOSSPROFITORDER add strValidDate varchar(50) default '-';") +
                FailureLine("alter table LOSSPROFITORDER add strValTime varchar(20) default '-';"),
            RunStepOn(path, 55));
  std::vector<std::string> expected;
  for (size_t i = 0; i < kList110Order.size(); i++)
    if (kList110Order[i] != "交易所") expected.push_back(std::to_string(i) + "|" + kList110Order[i]);
  Db db(path);
  EXPECT_EQ(expected, db.Rows("select idx,name from listcolumns where listid=110 order by idx"));
}

}  // namespace
