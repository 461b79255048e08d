// Step 0: the baseline of a new configuration database.
//
// Texts that must match byte for byte spell their Chinese as GBK hex
// escapes.  The database checks write Chinese as ordinary literals, which
// this file's build turns into GBK like the tool's own; the hex-pinned texts
// are what make sure that conversion happens at all.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/fixtures.h"

using testing_support::Db;
using testing_support::TempDir;
using Rows = std::vector<std::string>;

namespace {

// Every statement's call, text and failure line is in the golden all-fail
// transcript; these pin what the transcript shows as UTF-8: the GBK bytes.
constexpr int kStatements = 163;

// Fixture for the checks on statement text. It opens no database, and Run builds a fresh vector on
// each call, so the two tests that use it share nothing.
struct Step00Recorded : ::testing::Test {
  // Runs step 0; the statement numbered n is at index n - 1.
  std::vector<std::string> Run() { return testing_support::StatementsOf(0, 0); }
};

// The numbers in the table are statement positions counted from 1, so adding, dropping or moving a
// statement in step 0 means renumbering the entries after it, as well as kStatements.
TEST_F(Step00Recorded, SendsTheseTextsByteForByte) {
  std::vector<std::string> sent = Run();
  // Asserted rather than expected, because the loop below indexes into the vector without a bounds
  // check and a shorter list would be read past its end.
  ASSERT_EQ(static_cast<size_t>(kStatements), sent.size());
  // A \x escape swallows every hex digit that follows it, so each run of GBK bytes is placed to
  // end right before a quote character. A letter from A to F or a digit put there would change the
  // last byte.
  const std::pair<int, const char*> cases[] = {
      {4,
       "CREATE TABLE [QUICKACTIONORDER] ([ID] INTEGER  PRIMARY KEY,[KEYCODE] INTEGER  NULL,[ACTIONTYPE] INTEGER "
       "NULL,[MOUSEEVENT] INTEGER  NULL,[CLICKAREA] INTEGER  NULL,[DIRECTION] INTEGER  NULL,[INSTRUMENTID] VARCHAR  "
       "NULL,[MODIFYTYPE] INTEGER  NULL,[ADJUSTTYPE] INTEGER  NULL);"},
      {5,
       "CREATE TABLE QUICKINSERTORDER(ID INTEGER PRIMARY KEY,KEYCODE INTEGER,MOUSEEVENT INTEGER,CLICKAREA "
       "INTEGER,ACTIONTYPE INTEGER,DIRECTION INTEGER,PRICETYPE INTEGER,ADDPRICE INTEGER,DEFAULTVOLUME "
       "INTEGER,INSTRUMENTID NVARCHAR(16),\tAUTOOFFSET INTEGER,OFFSETTYPE INTEGER,OFFSETVOLUME INTEGER,DIVIDEDVOLUME "
       "INTEGER,STARTTICK INTEGER,TICKSTEP INTEGER)"},
      // 行情, 黑体
      {12,
       "insert into lists values(100,13823727,13099747,'\xD0\xD0\xC7\xE9',0,0,0,0,15395562,0,'\xBA\xDA\xCC\xE5',20,1,"
       "0,0,255,65280,65535)"},
      // 合约, 黑体
      {13,
       "insert into listcolumns values(0,100,'\xBA\xCF\xD4\xBC',3289650,6579300,'\xBA\xDA\xCC\xE5',20,100,0,1,1,1,0)"},
      // 类型, 黑体
      {93,
       "insert into listcolumns values(NULL,110,'\xC0\xE0\xD0\xCD',3289650,13099747,'\xBA\xDA\xCC\xE5',20,100,0,1,0,0,"
       "0)"},
      {110, "insert into QUICKACTIONORDER values(1,0,2,1,1,0,'rb1010',1,1)"},
      {144, "INSERT INTO COOKIEDATA VALUES(0,'0',2)"},
      // 未描述
      {154, "insert into systemconfigs values(16, 0 ,'\xCE\xB4\xC3\xE8\xCA\xF6');"},
      {157,
       "CREATE TABLE PANESCONFIG(ID INTEGER PRIMARY KEY,NAME NVARHCAR(50),ISDISPLAY INTEGER,ISHIDETITLE INTEGER,HOTKEY "
       "INTEGER,OTHERNAME NVARCHAR(50));"},
      // 持仓信息
      {158, "insert into PANESCONFIG values(6,'\xB3\xD6\xB2\xD6\xD0\xC5\xCF\xA2',1,0,112,'')"},
  };
  // Statement 4 is read from sent[3]. The comparison is by content although text is a plain char
  // pointer, because the other side is a std::string.
  for (const auto& [n, text] : cases) EXPECT_EQ(text, sent[static_cast<size_t>(n - 1)]) << "statement " << n;
}

// Semicolons are checked from statement 12, the first list row, up to the last one. The second
// half pins the order in which the panes are sent, which a query sorted by ID cannot show.
TEST_F(Step00Recorded, RowStatementsEndWithoutSemicolonAndPanesGoOutOfIdOrder) {
  std::vector<std::string> sent = Run();
  ASSERT_EQ(static_cast<size_t>(kStatements), sent.size());
  for (int n = 12; n <= kStatements; n++) {
    // This range mixes both endings: statement 154 closes with a semicolon while statement 144
    // does not, so one rule cannot cover it. Statement 157, the CREATE of PANESCONFIG, is the last
    // one skipped, and the pane rows after it are checked again.
    if (n >= 132 && n <= 157) continue;  // literal statements, most with a semicolon
    EXPECT_NE(';', sent[static_cast<size_t>(n - 1)].back()) << "statement " << n;
  }
  // The comma is part of the prefix so that the whole ID is compared: "(6," does not match a row
  // that starts with "(60,".
  const char* pane_starts[] = {"(6,", "(5,", "(3,", "(7,", "(2,", "(8,"};
  // Index 157 is statement 158, the first pane row, and i = 5 reaches index 162, which is
  // statement 163, the last of the step.
  for (int i = 0; i < 6; i++) {
    const std::string& s = sent[157 + static_cast<size_t>(i)];
    // rfind with position 0 can match at the very start and nowhere else, so a result of 0 means
    // that s begins with the prefix.
    EXPECT_EQ(0u, s.rfind(std::string("insert into PANESCONFIG values") + pane_starts[i], 0)) << s;
  }
}

// Step 0 alone, through the real provider, on a new database shared by the
// tests below (they only read it).
class Step00Database : public ::testing::Test {
 protected:
  // gtest calls this once, before the first test of the suite. The directory has to exist before
  // RunSteps writes the database into it, and the console text is kept for EveryStatementSucceeds.
  static void SetUpTestSuite() {
    dir_ = new TempDir();
    console_ = new std::string(testing_support::RunSteps(dir_->File("veltodb.dat"), 0, 0));
  }
  // By now the db_ of each test has been destroyed along with its fixture object, so no connection
  // of this suite is still open on the file when the directory object goes.
  static void TearDownTestSuite() {
    delete console_;
    delete dir_;
  }
  // Each test gets its own connection to the shared file. A test that wrote to it would change
  // what the later ones see, whatever order gtest runs them in.
  void SetUp() override { db_ = std::make_unique<Db>(dir_->File("veltodb.dat")); }

  // A row comes back as one string with its values joined by |, so text and numbers look alike.
  // Queries that must tell them apart, or an empty string from NULL, use quote() or typeof().
  Rows Query(const std::string& sql) { return db_->Rows(sql); }

  // Static because SetUpTestSuite runs before any fixture object exists. They are plain pointers,
  // so the suite teardown has to delete them.
  static TempDir* dir_;
  static std::string* console_;
  std::unique_ptr<Db> db_;
};
TempDir* Step00Database::dir_ = nullptr;
std::string* Step00Database::console_ = nullptr;

// A statement that fails prints its failure line to the console, so empty text means that none of
// the statements was rejected.
TEST_F(Step00Database, EveryStatementSucceeds) { EXPECT_EQ("", *console_); }

// Column order matters as much as the names: the row inserts pinned above give no column list, so
// their values land by position. QUICKINSERTORDER shows 20 columns, the 16 of its CREATE in
// statement 5 followed by the four added afterwards.
TEST_F(Step00Database, CreatesTheTwentyTwoTablesWithTheirColumnsInOrder) {
  const std::pair<const char*, Rows> tables[] = {
      {"PRODUCTCONFIG", {"ID", "PRODUCTID", "DEFAULTVOLUME"}},
      {"INSTRUMENTGROUP", {"ID", "GROUPNAME", "KEYCODE"}},
      {"INSTRUMENTLIST", {"ID", "INSTRUMENTID", "GROUPID"}},
      {"QUICKACTIONORDER",
       {"ID", "KEYCODE", "ACTIONTYPE", "MOUSEEVENT", "CLICKAREA", "DIRECTION", "INSTRUMENTID", "MODIFYTYPE",
        "ADJUSTTYPE"}},
      {"QUICKINSERTORDER",
       {"ID",        "KEYCODE",       "MOUSEEVENT",    "CLICKAREA",   "ACTIONTYPE",     "DIRECTION",    "PRICETYPE",
        "ADDPRICE",  "DEFAULTVOLUME", "INSTRUMENTID",  "AUTOOFFSET",  "OFFSETTYPE",     "OFFSETVOLUME", "DIVIDEDVOLUME",
        "STARTTICK", "TICKSTEP",      "ISAUTOSTOPWIN", "STOPWINRATE", "ISAUTOSTOPLOST", "STOPLOSTRATE"}},
      {"LISTS",
       {"ID", "ODDLINEBKGCOLOR", "EVENLINEBKGCOLOR", "NAME", "LEFT", "TOP", "RIGHT", "BOTTOM", "BKGCOLOR", "FORECOLOR",
        "FONTNAME", "FONTSIZE", "ISVISIBLE", "FLTALIC", "WEIGHT", "RISECOLOR", "DOWNCOLOR", "VARCOLOR"}},
      {"LISTCOLUMNS",
       {"ID", "LISTID", "NAME", "FORECOLOR", "BKGCOLOR", "FONTNAME", "FONTSIZE", "WIDTH", "IDX", "ISVISIBLE", "FLTALIC",
        "WEIGHT", "USEDEFAULT"}},
      {"CONFIGITEMS", {"ID", "NAME"}},
      {"SUBCONFIGITEMS", {"ID", "NAME", "PARENTID"}},
      {"SYSTEMCONFIGS", {"ID", "VALUE", "MEMO"}},
      {"CONDITIONDATA",
       {"ID", "ORDERTYPE", "ORDERSYSID", "INSTRUMENTID", "DIRECTION", "PRICE", "DEADLINEPRICE", "PRICETYPE", "ADDTICKS",
        "VOLUMN", "OPTIME", "EXCHANGE"}},
      {"INSTRUMENT",
       {"ID", "INSTRUMENTNAMEID", "INSTRUMENTNAME", "EXCHANGEID", "PRODUCTID", "MAXMARKETORDERVOLUME",
        "MINMARKETORDERVOLUME", "MAXLIMITORDERVOLUME", "MINLIMITORDERVOLUME", "VOLUMEMULTIPLE", "PRICETICK", "OPENDATE",
        "ENDDATE", "STARTDELIVDATE", "ENDELIVEDATE", "LIFEPHASE", "ISTRADING", "LONGMARGINRATION",
        "SHORTMARGINRATION"}},
      {"INSTRUMENTMARGIN",
       {"ID", "INSTRUMENTID", "BROKERID", "INVESTORID", "HEDGEFLAG", "LONGMARGINRATIOBYVOLUME",
        "LONGMARGINRATIONBYMONEY", "SHORTMARGINRATIOBYVOLUME", "SHORTMARGINRATIONBYMONEY"}},
      {"INSTRUMENTCOMMISSION",
       {"ID", "INSTRUMENTID", "BROKERID", "INVESTORID", "OPENRATIOBYMONEY", "OPENRATIONBYVOLUME", "CLOSERATIOBYVOLUME",
        "CLOSERATIONBYMONEY", "CLOSETODAYRATIOBYMONEY", "CLOSETODAYRATIOBYVOLUME"}},
      {"TABLEUPDATETIME", {"ID", "UPDATEDATE", "DESCRIPTION"}},
      {"PRODUCT", {"IDX", "productid"}},
      {"EXCHANGE", {"IDX", "exchangeid", "exchangename"}},
      {"COOKIEDATA", {"ID", "VALUE", "DATATYPE"}},
      {"MULTIPLEVOLUME", {"ID", "QUICKKEY", "VALUE"}},
      {"MARKETINFO", {"IDX",          "INSTRUMENTID",   "LATESTPRICE",    "BUYPRICE",    "SELLPRICE",
                      "BUYVOLUME",    "SELLVOLUME",     "POSITIONVOLUME", "TRADEVOLUME", "AVERAGEPRICE",
                      "OPENPRICE",    "PRESETTLEPRICE", "UPSTOPPRICE",    "DOWNSTOP",    "NOWVOLUME",
                      "HIGHESTPRICE", "LOWESTPRICE",    "SETTLEPRICE",    "YDPRICE",     "UPDATETIME"}},
      {"ALLORDERS",
       {"IDX", "ORDERREF", "FRONTID", "SESSIONID", "INSTRUMENTID", "DIRECTION", "OFFSETFLAG", "ORDERSTATUS",
        "LIMITPRICE", "ORDERVOLUME", "UNTRADEVOLUME", "TRADEVOLUME", "DETAILMESSAGE", "INSERTTIME", "UPDATETIME",
        "HEDGEFLAG", "EXCHAGECODE"}},
      {"PANESCONFIG", {"ID", "NAME", "ISDISPLAY", "ISHIDETITLE", "HOTKEY", "OTHERNAME"}},
  };
  // The loop below looks up known names and would not notice an extra table, so the total is
  // checked as well. It equals the number of entries above. SQLite's own sqlite_sequence, which
  // appears once a table uses AUTOINCREMENT, would count too.
  EXPECT_EQ("22", db_->Value("SELECT count(*) FROM sqlite_master WHERE type='table'"));
  for (const auto& [table, columns] : tables) EXPECT_EQ(columns, db_->Columns(table)) << table;
}

// SQLite accepts any type name, stores it as given and derives the column's affinity from parts of
// it. INTGER contains INT and gets integer affinity; NVARHCAR(50) contains none of the known parts
// and gets numeric affinity, under which a pane name that does not look like a number stays text.
TEST_F(Step00Database, KeepsTheDeclaredTypesAsWritten) {
  auto type = [this](const char* table, const char* column) {
    return db_->Value(std::string("SELECT type FROM pragma_table_info('") + table + "') WHERE name='" + column + "'");
  };
  EXPECT_EQ("INTGER", type("LISTS", "DOWNCOLOR"));
  EXPECT_EQ("INTGER", type("LISTS", "VARCOLOR"));
  EXPECT_EQ("NVARHCAR(50)", type("PANESCONFIG", "NAME"));
  EXPECT_EQ("VARCHAR", type("QUICKACTIONORDER", "INSTRUMENTID"));
  EXPECT_EQ("INT", type("COOKIEDATA", "DATATYPE"));
  EXPECT_EQ("VARCHAR(10)", type("ALLORDERS", "EXCHAGECODE"));
  // The four columns added afterwards: integers with default 0.
  EXPECT_EQ(
      (Rows{"ISAUTOSTOPWIN|INTEGER|0", "STOPWINRATE|INTEGER|0", "ISAUTOSTOPLOST|INTEGER|0", "STOPLOSTRATE|INTEGER|0"}),
      Query("SELECT name, type, dflt_value FROM pragma_table_info('QUICKINSERTORDER') WHERE cid >= 16"));
}

// The values follow the column order of LISTS. In statement 12 the last three, 255, 65280 and
// 65535, land in RISECOLOR, DOWNCOLOR and VARCOLOR, which gives the row for list 100 here; the
// other six lists have 9868950 in all three.
TEST_F(Step00Database, WritesTheSevenListRows) {
  EXPECT_EQ(
      (Rows{"100|行情|255|65280|65535", "101|持仓|9868950|9868950|9868950", "102|未成交单|9868950|9868950|9868950",
            "108|成交记录|9868950|9868950|9868950", "109|预埋单|9868950|9868950|9868950",
            "110|止盈止损|9868950|9868950|9868950", "1000|所有委托|9868950|9868950|9868950"}),
      Query("SELECT ID, NAME, RISECOLOR, DOWNCOLOR, VARCOLOR FROM LISTS ORDER BY ID"));
  // What every list row shares.
  EXPECT_EQ("7", db_->Value("SELECT count(*) FROM LISTS WHERE ODDLINEBKGCOLOR=13823727 AND EVENLINEBKGCOLOR=13099747 "
                            "AND LEFT=0 AND TOP=0 AND RIGHT=0 AND BOTTOM=0 AND BKGCOLOR=15395562 AND FORECOLOR=0 "
                            "AND FONTNAME='黑体' AND FONTSIZE=20 AND ISVISIBLE=1 AND FLTALIC=0 AND WEIGHT=0"));
}

// The total of 83 is 74 rows with fixed IDs plus 9 of list 110, and the group counts below add up
// to the same number. In the numbering check a row's expected IDX is the count of rows in its list
// with a smaller ID, so an empty result means that no row deviates.
TEST_F(Step00Database, WritesEightyThreeListColumns) {
  EXPECT_EQ("83", db_->Value("SELECT count(*) FROM LISTCOLUMNS"));
  std::string ids;
  // Builds "0,1,...,21,23,...,74": 75 numbers less the unused 22 make 74 IDs.
  for (int id = 0; id <= 74; id++)
    if (id != 22) ids += (ids.empty() ? "" : ",") + std::to_string(id);
  // The inner SELECT sorts because group_concat joins rows in the order they reach it. List 110 is
  // left out and merely counted below; its row in statement 93 is sent with NULL in place of an
  // ID.
  EXPECT_EQ(ids, db_->Value("SELECT group_concat(ID) FROM (SELECT ID FROM LISTCOLUMNS WHERE LISTID<>110 ORDER BY ID)"));
  EXPECT_EQ("9", db_->Value("SELECT count(*) FROM LISTCOLUMNS WHERE LISTID=110"));
  // Columns per list and their backgrounds; list 108's alternate.
  EXPECT_EQ((Rows{"100|6579300|19", "100|16711680|1", "101|6579300|11", "102|6579300|10", "108|13099747|5",
                  "108|13823727|4", "109|13099747|10", "110|13099747|9", "1000|6579300|14"}),
            Query("SELECT LISTID, BKGCOLOR, count(*) FROM LISTCOLUMNS GROUP BY LISTID, BKGCOLOR "
                  "ORDER BY LISTID, BKGCOLOR"));
  // Nine columns that start and end with 13099747 give five of that colour and four of the other,
  // matching the two groups of list 108 above.
  EXPECT_EQ("13099747,13823727,13099747,13823727,13099747,13823727,13099747,13823727,13099747",
            db_->Value("SELECT group_concat(BKGCOLOR) FROM (SELECT BKGCOLOR FROM LISTCOLUMNS WHERE LISTID=108 "
                       "ORDER BY IDX)"));
  // Outside list 110, each list numbers its columns 0, 1, 2, ... in ID order.
  EXPECT_EQ(Rows{}, Query("SELECT a.ID FROM LISTCOLUMNS a WHERE a.LISTID<>110 AND a.IDX <> "
                          "(SELECT count(*) FROM LISTCOLUMNS b WHERE b.LISTID=a.LISTID AND b.ID<a.ID)"));
  // What every column row shares.
  EXPECT_EQ("83", db_->Value("SELECT count(*) FROM LISTCOLUMNS WHERE FONTNAME='黑体' AND FONTSIZE=20 AND WIDTH=100 "
                             "AND ISVISIBLE=1 AND USEDEFAULT=0"));
}

// The queries select by deviation from the common value, so another row that strays from it shows
// up as an extra result and fails the test.
TEST_F(Step00Database, ListColumnsThatStandOut) {
  // 合约 in GBK, as stored.
  EXPECT_EQ((Rows{"0|100|\xBA\xCF\xD4\xBC|3289650|6579300"}),
            Query("SELECT ID, LISTID, NAME, FORECOLOR, BKGCOLOR FROM LISTCOLUMNS WHERE FLTALIC<>0 OR WEIGHT<>0"));
  // The query above uses OR and would accept a row with one of the two set; this pins both to 1,
  // as sent in statement 13.
  EXPECT_EQ("1|1", db_->Value("SELECT FLTALIC, WEIGHT FROM LISTCOLUMNS WHERE ID=0"));
  // The same row is the single one counted under background 16711680 for list 100.
  EXPECT_EQ((Rows{"2|100|买价|65280|16711680"}),
            Query("SELECT ID, LISTID, NAME, FORECOLOR, BKGCOLOR FROM LISTCOLUMNS WHERE FORECOLOR<>3289650"));
  // List 110: two columns at IDX 0, then 1 to 7.
  EXPECT_EQ(
      (Rows{"类型|0", "临界价格|0", "报单编号|1", "合约|2", "买卖|3", "成交价|4", "手数|5", "成交时间|6", "交易所|7"}),
      Query("SELECT NAME, IDX FROM LISTCOLUMNS WHERE LISTID=110 ORDER BY ID"));
}

// Most queries here return whole tables, so an additional row fails as surely as a wrong one.
// DIRECTION is also read through typeof() because text '0' and integer 0 would print the same.
TEST_F(Step00Database, WritesTheSettingsRows) {
  EXPECT_EQ((Rows{"1|group1|23"}), Query("SELECT * FROM INSTRUMENTGROUP"));
  // The last value, the GROUPID, equals the ID of the one group row checked just before.
  EXPECT_EQ((Rows{"1|zn1010|1"}), Query("SELECT * FROM INSTRUMENTLIST"));
  EXPECT_EQ((Rows{"1|行情组配置", "2|产品配置", "3|下单配置", "4|撤单配置", "5|显示配置", "6|系统配置"}),
            Query("SELECT * FROM CONFIGITEMS ORDER BY ID"));
  // DIRECTION is the integer 0 in all seven, the first one written through %c.
  EXPECT_EQ((Rows{"1|0|2|1|1|0|integer|rb1010|1|1", "2|0|1|1|1|0|integer|rb1010|1|1", "3|0|0|1|1|0|integer|rb1010|1|1",
                  "4|0|3|1|1|0|integer|rb1010|1|1", "5|0|4|1|1|0|integer|rb1010|1|1", "6|0|5|1|1|0|integer|rb1010|1|1",
                  "7|0|6|1|1|0|integer|rb1010|1|1"}),
            Query("SELECT ID, KEYCODE, ACTIONTYPE, MOUSEEVENT, CLICKAREA, DIRECTION, typeof(DIRECTION), INSTRUMENTID, "
                  "MODIFYTYPE, ADJUSTTYPE FROM QUICKACTIONORDER ORDER BY ID"));
  Rows settings;
  // Settings 16 and 18 start at 0 and the other sixteen at 1; statement 154, which sends 16 and 0,
  // becomes "16|0".
  for (int id = 1; id <= 18; id++) settings.push_back(std::to_string(id) + (id == 16 || id == 18 ? "|0" : "|1"));
  EXPECT_EQ(settings, Query("SELECT ID, VALUE FROM SYSTEMCONFIGS ORDER BY ID"));
  // Grouping by MEMO gives one row with a count of 18, which shows that all the settings carry the
  // same text.
  EXPECT_EQ((Rows{"\xCE\xB4\xC3\xE8\xCA\xF6|18"}), Query("SELECT MEMO, count(*) FROM SYSTEMCONFIGS GROUP BY MEMO"));
  // Panes 1 and 4 are not written; no hot key 116; OTHERNAME is empty, not NULL.
  EXPECT_EQ((Rows{"2|下单面板|1|0|117|''", "3|未成交单|1|0|114|''", "5|所有委托|1|0|113|''", "6|持仓信息|1|0|112|''",
                  "7|成交单|1|0|115|''", "8|预埋单|1|0|118|''"}),
            Query("SELECT ID, NAME, ISDISPLAY, ISHIDETITLE, HOTKEY, quote(OTHERNAME) FROM PANESCONFIG ORDER BY ID"));
}

TEST_F(Step00Database, SeedsUpdateTimesAndCookiesAndLeavesTheRestEmpty) {
  EXPECT_EQ((Rows{"1|20100810|''", "2|20100810|''", "3|20100810|''", "4|20100810|''", "5|20100810|''"}),
            Query("SELECT ID, UPDATEDATE, quote(DESCRIPTION) FROM TABLEUPDATETIME ORDER BY ID"));
  // quote() shows VALUE in quotation marks, so it is stored as the text '0' and not as a number,
  // while DATATYPE differs from row to row.
  EXPECT_EQ((Rows{"0|'0'|2", "1|'0'|0", "2|'0'|1"}),
            Query("SELECT ID, quote(VALUE), DATATYPE FROM COOKIEDATA ORDER BY ID"));
  // These twelve tables and the ten in which the tests above find rows make up the 22 of step 0,
  // so a table added to the step belongs in one group or the other.
  for (const char* table :
       {"INSTRUMENT", "INSTRUMENTMARGIN", "INSTRUMENTCOMMISSION", "PRODUCT", "EXCHANGE", "MULTIPLEVOLUME", "MARKETINFO",
        "ALLORDERS", "CONDITIONDATA", "SUBCONFIGITEMS", "PRODUCTCONFIG", "QUICKINSERTORDER"})
    EXPECT_EQ("0", db_->Value(std::string("SELECT count(*) FROM ") + table)) << table;
}

}  // namespace
