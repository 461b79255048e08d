// Steps 17 to 41 of the configuration ladder: what they send, in which
// order, how their failures read, and what they leave in a real database,
// on a first run and when run again over their own results.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ladder/ladder.h"
#include "runner/console.h"
#include "support/fixtures.h"
#include "support/recording_connection.h"

using testing_support::Db;
using testing_support::RecordingConnection;
using testing_support::TempDir;

namespace {

using testing_support::RunSteps;
using testing_support::StatementsOf;
using testing_support::StepsBetween;

// ------------------------------------------------------------ recording
// (each statement's call, text and failure line: the all-fail transcript)

// All statements of steps 17 to 41 that a ladder from `start` sends, in order.
std::vector<std::string> OwnTextsFrom(int start) { return StatementsOf(start < 17 ? 17 : start, 41); }

// Steps 17 to 41 come before every later step, and no step below 17 runs
// from these starting versions, so their statements open the ladder's.
TEST(Steps17To41, LadderRunsThemInThresholdOrderWithNoStep18) {
  const std::string step17 = "delete from listcolumns where listid=1000 and name='成交均价'";
  const std::string step19 = StatementsOf(19, 19).front();
  for (int start : {17, 18, 19, 30, 41, 42}) {
    RecordingConnection db;
    runner::StringConsole console;
    ladder::UpgradeConfigDatabase(&db, start, console, [](unsigned) {});
    std::vector<std::string> sent = testing_support::InsideTransaction(db.Statements());
    std::vector<std::string> own = OwnTextsFrom(start);
    ASSERT_GE(sent.size(), own.size()) << "start " << start;
    EXPECT_EQ(own, std::vector<std::string>(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(own.size())))
        << "start " << start;
    // Past step 41 none of them is sent again.
    std::vector<std::string> all = OwnTextsFrom(0);
    std::set<std::string> own_set(all.begin(), all.end());
    for (size_t i = own.size(); i < sent.size(); i++) {
      EXPECT_EQ(0u, own_set.count(sent[i])) << "start " << start << ": " << sent[i];
    }
  }
  RecordingConnection db17, db18;
  runner::StringConsole console;
  ladder::UpgradeConfigDatabase(&db17, 17, console, [](unsigned) {});
  ladder::UpgradeConfigDatabase(&db18, 18, console, [](unsigned) {});
  std::vector<std::string> from17 = testing_support::InsideTransaction(db17.Statements());
  ASSERT_GE(from17.size(), 2u);
  EXPECT_EQ(step17, from17[0]);
  EXPECT_EQ(step19, from17[1]);
  EXPECT_EQ(step19, testing_support::InsideTransaction(db18.Statements()).at(0));  // 18 starts at step 19
}

// ------------------------------------------------------------ real provider

// The statements of steps 17 to 41 whose failure line is in `out`, as
// (step, index within the step).
std::set<std::pair<int, size_t>> FailedOwnStatements(const std::string& out) {
  std::set<std::pair<int, size_t>> failed;
  for (const ladder::Step* s : StepsBetween(17, 41)) {
    std::vector<std::string> texts = StatementsOf(s->threshold, s->threshold);
    for (size_t i = 0; i < texts.size(); i++) {
      // "[text]" in most formats, "[Sql: text]" in steps 19 and 20.
      if (out.find("[" + texts[i] + "]") != std::string::npos ||
          out.find("[Sql: " + texts[i] + "]") != std::string::npos) {
        failed.insert({s->threshold, i});
      }
    }
  }
  return failed;
}

using Rows = std::vector<std::string>;

// A new database taken through steps 0 to 41, shared by the tests below.
class FromZeroTo41 : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    out_ = new std::string(RunSteps(dir_->File("veltodb.dat"), 0, 41));
  }
  static void TearDownTestSuite() {
    delete out_;
    delete dir_;
    out_ = nullptr;
    dir_ = nullptr;
  }
  Db db{dir_->File("veltodb.dat")};
  static TempDir* dir_;
  static std::string* out_;
};
TempDir* FromZeroTo41::dir_ = nullptr;
std::string* FromZeroTo41::out_ = nullptr;

TEST_F(FromZeroTo41, OnlyStep21sFirstAlterFailsAndTheOtherColumnsAreAdded) {
  std::set<std::pair<int, size_t>> expected = {{21, 0}};
  EXPECT_EQ(expected, FailedOwnStatements(*out_)) << *out_;
  EXPECT_NE(std::string::npos,
            out_->find("Execute Sql fail -[alter table lossprofitorder add accountid varchar(30)].\n"));
  Rows order = db.Columns("lossprofitorder");
  ASSERT_GE(order.size(), 4u);
  EXPECT_EQ((Rows{"dynamicstartprice", "prelastprice", "innerprice"}), Rows(order.end() - 3, order.end()));
  EXPECT_EQ(1, std::count(order.begin(), order.end(), "accountid"));
  EXPECT_EQ("dynamiclossctlstarttick", db.Columns("lossprofitconfig").back());
}

TEST_F(FromZeroTo41, CreatesTheArbitrageTablesWithTheirColumns) {
  struct Case {
    const char* table;
    Rows columns;
  } cases[] = {
      {"TriggerOrder",
       {"ID", "status", "ValidDate", "INSTRUMENTNAMEID", "DIRECTION", "OpenFlag", "TriggerPriceTYPE", "Compare",
        "TriggerPrice", "ExecPriceType", "addtick", "execprice", "VOLUME", "accountid"}},
      {"PRODUCTCANCELCONFIG", {"ID", "PRODUCTID", "CANCELTIMES"}},
      {"ArbitrageInstrumentInfo",
       {"CombInstrumentIdentify", "InstrumentID", "InstrumentName", "ExchangeID", "ProductID", "InstrumentType",
        "TradeContractCount", "QuoteContractCount", "PriceTick", "PriceFormat", "nVolumeMultiple", "IsDeleted"}},
      {"CombInstrumentList", {"ID", "ShowIndex"}},
      {"QuoteContract", {"ID", "ParentId", "LegIndex", "Rate", "Direct"}},
      {"TradeContract", {"ID", "ParentId", "LegIndex", "Rate", "Direct", "Priority"}},
      {"ArbitrageAddTick", {"LegIndex", "AddTick"}},
      {"ArLegOrder", {"id", "ArId", "LegIndex", "DstPos", "CurPos", "CurDstPos", "SrcPos", "InvestorId"}},
      {"ArOrder",
       {"id", "ArId", "Type", "Direct", "Offset", "Volume", "Price", "status", "CurDstVol", "CurPos", "LegNum",
        "OrderTime", "ValidDate", "InvestorId"}},
      {"EnsureOrder", {"UseSetup", "PriceChg", "TimeChg", "NotifyUser", "MaxTimes"}},
      {"EnsureOrderStrategy", {"BatchIndex", "AddTick"}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.columns, db.Columns(c.table)) << c.table;
  // The keyed ones and the keyless ones.
  EXPECT_EQ("1", db.Value("SELECT pk FROM pragma_table_info('ArbitrageAddTick') WHERE name='LegIndex'"));
  for (const char* keyless :
       {"QuoteContract", "TradeContract", "ArLegOrder", "ArOrder", "EnsureOrder", "EnsureOrderStrategy"}) {
    EXPECT_EQ("0", db.Value(std::string("SELECT max(pk) FROM pragma_table_info('") + keyless + "')")) << keyless;
  }
  EXPECT_EQ("0", db.Value("SELECT dflt_value FROM pragma_table_info('CombInstrumentList') WHERE name='ShowIndex'"));
  EXPECT_EQ((Rows{"0|0", "1|0", "2|0", "3|0", "4|0", "5|0", "6|0", "7|0"}),
            db.Rows("SELECT * FROM ArbitrageAddTick ORDER BY LegIndex"));
  EXPECT_EQ((Rows{"1|2|1000|0|0"}), db.Rows("SELECT * FROM EnsureOrder"));
  EXPECT_EQ((Rows{"1|1", "2|3", "3|5"}), db.Rows("SELECT * FROM EnsureOrderStrategy"));
}

Rows ColumnNames(Db& db, int list) {
  return db.Rows("SELECT NAME FROM LISTCOLUMNS WHERE LISTID=" + std::to_string(list) + " ORDER BY IDX, ID");
}

TEST_F(FromZeroTo41, ListLayouts114And117To120) {
  EXPECT_EQ((Rows{"114|策略编辑", "117|本地套利", "118|组合行情", "119|横向资金", "120|套利持仓"}),
            db.Rows("SELECT ID, NAME FROM LISTS WHERE ID BETWEEN 114 AND 120 ORDER BY ID"));
  EXPECT_EQ((Rows{"报单编号", "报单状态", "触发条件", "有效期", "合约", "买卖", "开平", "数量", "执行价格", "超价"}),
            ColumnNames(db, 114));
  EXPECT_EQ((Rows{"编号1", "编号2", "委托状态", "合约1", "合约2", "买卖方向", "开平方向", "委托价格", "委托数量1",
                  "触发数量1", "成交数量1", "委托数量2", "触发数量2", "成交数量2", "委托时间"}),
            ColumnNames(db, 117));
  EXPECT_EQ((Rows{"第一腿", "第二腿", "买价", "买量", "卖价", "卖量", "现买价", "现买量", "现卖价", "现卖量",
                  "组合类型", "实际比例"}),
            ColumnNames(db, 118));
  EXPECT_EQ((Rows{"一腿", "二腿", "一买", "二买", "一卖", "二卖", "一持盈", "二持盈", "总持盈", "一均价", "二均价"}),
            ColumnNames(db, 120));
  EXPECT_EQ("0", db.Value("SELECT count(*) FROM LISTCOLUMNS WHERE LISTID=119"));  // written by step 53
  // Whole rows where the values differ from list to list (23 values each).
  EXPECT_EQ((Rows{"117|13823727|13099747|本地套利|70|3085|1436|3234|16777215|255|Arial|-21|1|0|400|9868950|9868950|"
                  "9868950|0|16777215|Arial|0|0",
                  "119|13823727|13099747|横向资金|548|390|1440|612|16777215|0|Arial|-14|1|0|400|9868950|9868950|"
                  "9868950|0|16777215| |0|0"}),
            db.Rows("SELECT * FROM LISTS WHERE ID IN (117, 119) ORDER BY ID"));
  EXPECT_EQ((Rows{"NULL|114|报单编号|3289650|6579300|黑体|20|100|0|1|1|1|0"}),
            db.Rows("SELECT NULL, LISTID, NAME, FORECOLOR, BKGCOLOR, FONTNAME, FONTSIZE, WIDTH, IDX, ISVISIBLE, "
                    "FLTALIC, WEIGHT, USEDEFAULT FROM LISTCOLUMNS WHERE LISTID=114 AND IDX=0"));
}

TEST_F(FromZeroTo41, Panes14And17To22) {
  EXPECT_EQ((Rows{"14|策略编辑|1|0|122|", "17|行情盘口|1|0|0| ", "18|本地套利|1|0|0| ", "19|组合行情|1|0|0| ",
                  "20|V1下单板|0|0|0| ", "21|横向资金|0|0|0|", "22|套利持仓|0|0|0|"}),
            db.Rows("SELECT * FROM PANESCONFIG WHERE ID=14 OR ID BETWEEN 17 AND 22 ORDER BY ID"));
}

TEST_F(FromZeroTo41, ColumnAndSettingsRowsOfTheOtherSteps) {
  struct Case {
    const char* query;
    Rows rows;
  } cases[] = {
      // step 17 takes back what step 13 added
      {"SELECT count(*) FROM LISTCOLUMNS WHERE LISTID=1000 AND NAME='成交均价'", {"0"}},
      {"SELECT ID, VALUE, MEMO FROM SYSTEMCONFIGS WHERE ID IN (29, 37, 38, 39) ORDER BY ID",
       {"29|0|未描述", "37|0|未描述", "38|0|未描述", "39|0|未描述"}},
      {"SELECT * FROM CONFIGITEMS WHERE ID=11", {"11|撤单限制"}},
      {"SELECT ID, NAME, WIDTH, IDX, FLTALIC, WEIGHT FROM LISTCOLUMNS WHERE ID BETWEEN 1039 AND 1043 ORDER BY ID",
       {"1039|撤单次数|88|24|1|1", "1040|现买价|59|25|0|0", "1041|现买量|59|26|0|0", "1042|现卖价|59|27|0|0",
        "1043|现卖量|59|28|0|0"}},
      {"SELECT LISTID FROM LISTCOLUMNS WHERE ID BETWEEN 1039 AND 1043", {"100", "100", "100", "100", "100"}},
      {"SELECT IDX, WIDTH FROM LISTCOLUMNS WHERE LISTID=109 AND NAME='开盘自动发送'", {"10|100"}},
      {"SELECT count(*) FROM LISTCOLUMNS WHERE LISTID=112 AND NAME='开仓价'", {"0"}},
      {"SELECT count(*) FROM LISTCOLUMNS WHERE LISTID=112 AND NAME='持仓均价'", {"1"}},
      {"SELECT IDX, WIDTH FROM LISTCOLUMNS WHERE LISTID=112 AND NAME='平仓时间'", {"9|95"}},
      {"SELECT IDX, WIDTH FROM LISTCOLUMNS WHERE LISTID=100 AND NAME='仓差'", {"29|70"}},
      {"SELECT IDX, WIDTH FROM LISTCOLUMNS WHERE LISTID=118 AND NAME='实际比例'", {"11|74"}},
      {"SELECT count(*) FROM LISTCOLUMNS WHERE LISTID=113", {"0"}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.rows, db.Rows(c.query)) << c.query;
}

// ------------------------------------------------------------ running again

// The statements that a database already through step 41 rejects when
// steps from `start` on run again: the CREATEs, the ALTER of an existing
// column and the inserts of keys it already holds.
std::set<std::pair<int, size_t>> RejectedOnRerun(int start) {
  std::set<std::pair<int, size_t>> rejected = {
      {30, 0}, {30, 1}, {30, 2}, {30, 3}, {30, 4}, {30, 5}, {30, 6}, {30, 7}, {30, 8},  // table, legs 0-7
      {31, 0}, {31, 1}, {31, 2},                                                        // ShowIndex, tables
      {32, 0}, {32, 1},                                                                 // tables only
      {34, 0},                                                                          // pane 20
      {39, 0},                                                                          // pane 21
  };
  if (start <= 29) {
    for (size_t i : {0u, 1u, 2u, 3u, 32u, 33u, 34u, 35u}) rejected.insert({29, i});  // tables, lists, panes
  }
  return rejected;
}

// A database at version 56 (every step up to 55 run), run again with the
// argument 29 or 30.  (Pinned: the steps run again insert by position, which
// a later step widening a table would make fail.)
class RunAgain : public ::testing::TestWithParam<int> {};

TEST_P(RunAgain, RejectsWhatExistsAndKeepsOneRowPerNameWhereItDeletesFirst) {
  const int start = GetParam();
  TempDir dir;
  testing_support::BuildAtVersion(dir.File("veltodb.dat"), 56);
  testing_support::RunResult again = testing_support::RunInProcess(dir, {std::to_string(start)});
  const std::string& out = again.out;

  EXPECT_EQ(RejectedOnRerun(start), FailedOwnStatements(out)) << out;
  // Each rejected statement prints its line in its own format.
  EXPECT_NE(std::string::npos, out.find("\n Execute Sql fail: [insert into ArbitrageAddTick values(7, 0);]"));
  EXPECT_NE(std::string::npos,
            out.find("\n Execute sql fail:[insert into panesconfig values(21,'横向资金',0,0,0,'');]"));
  if (start <= 29) {
    EXPECT_NE(std::string::npos,
              out.find("\n Execute Sql fail: [CREATE TABLE CombInstrumentList ( ID INTEGER  NOT NULL "
                       "PRIMARY KEY);]"));
  }

  Db db(dir.File("veltodb.dat"));
  struct Case {
    const char* query;
    std::string value;
  } cases[] = {
      {"SELECT count(*) FROM ArbitrageAddTick", "8"},
      {"SELECT count(*) FROM EnsureOrder", "2"},  // keyless: its rows twice
      {"SELECT count(*) FROM EnsureOrderStrategy", "6"},
      {"SELECT count(*) FROM LISTCOLUMNS WHERE LISTID=109 AND NAME='开盘自动发送'", "2"},  // no delete before it
      {"SELECT count(*) FROM LISTCOLUMNS WHERE LISTID=118 AND NAME='实际比例'", "1"},
      {"SELECT count(*) FROM LISTCOLUMNS WHERE LISTID=112 AND NAME='平仓时间'", "1"},
      {"SELECT count(*) FROM LISTCOLUMNS WHERE LISTID=112 AND NAME='持仓均价'", "1"},
      {"SELECT count(*) FROM LISTCOLUMNS WHERE LISTID=100 AND NAME='仓差'", "1"},
      {"SELECT count(*) FROM LISTS WHERE ID=119", "1"},
      {"SELECT count(*) FROM LISTS WHERE ID=120", "1"},
      {"SELECT count(*) FROM PANESCONFIG WHERE ID=22", "1"},
      {"SELECT count(*) FROM LISTCOLUMNS WHERE LISTID=118", "12"},
      {"SELECT count(*) FROM LISTCOLUMNS WHERE LISTID=120", "11"},
      {"SELECT NAME FROM LISTS WHERE ID=119", "横向资金"},
      {"SELECT DBVERSION FROM VERINFO", std::to_string(ladder::kSchemaVersion)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.value, db.Value(c.query)) << c.query;
  // One set of column rows each, whatever later steps add to list 117.
  EXPECT_EQ(Rows{}, db.Rows("SELECT LISTID, NAME FROM LISTCOLUMNS WHERE LISTID IN (117, 118, 120) "
                            "GROUP BY LISTID, NAME HAVING count(*) > 1"));
}

INSTANTIATE_TEST_SUITE_P(Steps17To41, RunAgain, ::testing::Values(29, 30),
                         [](const ::testing::TestParamInfo<int>& info) { return "From" + std::to_string(info.param); });

// A database whose steps stopped at 29 takes steps 30 to 41 without a
// single failure, ShowIndex going onto the CombInstrumentList it holds.
TEST(Steps17To41, DatabaseAt30TakesTheRestCleanly) {
  TempDir dir;
  std::string path = dir.File("veltodb.dat");
  RunSteps(path, 0, 29);
  {
    Db db(path);
    EXPECT_EQ((Rows{"ID"}), db.Columns("CombInstrumentList"));
    db.Exec("INSERT INTO CombInstrumentList VALUES(5)");
  }
  std::string out = RunSteps(path, 30, 41);
  EXPECT_EQ((std::set<std::pair<int, size_t>>{}), FailedOwnStatements(out)) << out;
  Db db(path);
  EXPECT_EQ((Rows{"5|0"}), db.Rows("SELECT * FROM CombInstrumentList"));
}

}  // namespace
