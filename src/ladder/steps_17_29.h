// Steps 17 to 29: the strategy list and pane, stop-loss columns, settings
// rows 29 and 37 to 39, cancel limits, the current-price columns of the
// quote list, and the arbitrage tables with their lists 117 and 118.
#ifndef VELTODB_UPGRADE_STEPS_17_29_H
#define VELTODB_UPGRADE_STEPS_17_29_H

// clang-format off: the statement tables keep one statement per line, as sent.

#include "ladder/failure_formats.h"
#include "ladder/parts.h"
#include "ladder/rows.h"

namespace ladder::steps {

using runner::Call;
using runner::Ddl;
using runner::Sql;
using runner::Unchecked;

// Step 17: drop the average-fill-price column that step 13 adds to list 1000.
inline constexpr runner::Statement kStep17[] = {
    Sql(kFailSql, "delete from listcolumns where listid=1000 and name='成交均价'"),
};

// No step 18: the ladder goes from 17 to 19.

// Step 19: the trigger order table, list 114 with its ten columns and pane 14.
inline constexpr runner::Statement kStep19Head[] = {
    Sql(kFailSqlDotNl,
        "CREATE TABLE TriggerOrder(ID INTEGER PRIMARY KEY,status INTEGER,ValidDate INTEGER,INSTRUMENTNAMEID "
        "NVARCHAR(32),DIRECTION INTEGER,OpenFlag INTEGER, TriggerPriceTYPE INTEGER,Compare integer, TriggerPrice "
        "double, ExecPriceType integer,addtick integer, execprice double, VOLUME INTEGER, accountid varchar(30) "
        "default '')"),
    Sql(kFailSqlDotNl,
        "insert into lists values(114,13823727,13099747,'策略编辑',0,0,0,0,16777215,0,'黑体',-14,1,0,400,9868950,"
        "9868950,9868950,0,13158600,'黑体',0,0)"),
    // Clears list 113, not 114: the columns below are added without a delete.
    Sql(kFailSqlDotBlankNl, "delete from listcolumns where listid=113"),
};

// The place of a column is the eighth value and runs from 0 to 9 in row order, so a further column
// would take place 10. These rows have twelve values where the ListColumnRow of step 13 has
// thirteen: the ID in front is left out, and the first value is the list number. After the place
// come 1, 1, 1, 0, while the columns of list 110 in step 16 have 1, 0, 0, 0 there. The list number
// 114 must match the LISTS row in kStep19Head, or the columns would belong to another list.
inline constexpr NullIdListColumnRow kStep19Columns[] = {
    {114, "报单编号", 3289650, 6579300, "黑体", 20, 100, 0, 1, 1, 1, 0},
    {114, "报单状态", 3289650, 6579300, "黑体", 20, 100, 1, 1, 1, 1, 0},
    {114, "触发条件", 3289650, 6579300, "黑体", 20, 100, 2, 1, 1, 1, 0},
    {114, "有效期", 3289650, 6579300, "黑体", 20, 100, 3, 1, 1, 1, 0},
    {114, "合约", 3289650, 6579300, "黑体", 20, 100, 4, 1, 1, 1, 0},
    {114, "买卖", 3289650, 6579300, "黑体", 20, 100, 5, 1, 1, 1, 0},
    {114, "开平", 3289650, 6579300, "黑体", 20, 100, 6, 1, 1, 1, 0},
    {114, "数量", 3289650, 6579300, "黑体", 20, 100, 7, 1, 1, 1, 0},
    {114, "执行价格", 3289650, 6579300, "黑体", 20, 100, 8, 1, 1, 1, 0},
    {114, "超价", 3289650, 6579300, "黑体", 20, 100, 9, 1, 1, 1, 0},
};

// The pane has the same name as list 114, but the two are stored apart: the list's name is in
// LISTS and the pane's in PANESCONFIG. Step 20 updates only the list, so a new title has to be
// changed here, in the LISTS insert of kStep19Head and in step 20. Pane 14 follows pane 13 of step
// 16, and step 22 goes on with 17. The last value is an empty text, while panes 17 to 19 store a
// single blank there. A lone row needs no array, which is why it goes through OneRow below.
inline constexpr PaneRow kStep19Pane = {14, "策略编辑", 1, 0, 122, ""};

// The only step in this header built from parts, because it mixes literal statements with rows
// that are formatted from values; the others are plain Statement arrays. The order is table, list
// row and delete from the head, then the columns, then the pane: 3 + 10 + 1 = 14 statements. The
// failure format changes along the way. The columns share the one used by the last head statement,
// and the pane uses kFailExecuteFail, as step 20 does. Moving a statement between parts can
// therefore change the message reported when it fails.
inline constexpr Part kStep19[] = {
    Literal(kStep19Head),
    Rows(kStep19Columns, Call::Sql, kFailSqlDotBlankNl),
    OneRow(kStep19Pane, Call::Sql, kFailExecuteFail),
};

// Step 20: list 114's name once more.
inline constexpr runner::Statement kStep20[] = {
    Sql(kFailExecuteFail, "update lists set name='策略编辑' where id=114"),
};

// Step 21: stop-loss order and configuration columns.  The order table of
// step 16 already has accountid, so after step 16 the first ALTER is refused.
inline constexpr runner::Statement kStep21[] = {
    Sql(kFailSqlDotNl, "alter table lossprofitorder add accountid varchar(30)"),
    Sql(kFailSqlDotNl, "alter table lossprofitorder add dynamicstartprice double"),
    Sql(kFailSqlDotNl, "alter table lossprofitorder add prelastprice double"),
    Sql(kFailSqlDotNl, "alter table lossprofitorder add innerprice double"),
    Sql(kFailSqlDotNl, "alter table lossprofitconfig add dynamiclossctlstarttick integer"),
};

// Step 22: pane 17, the quote depth pane.
inline constexpr runner::Statement kStep22[] = {
    Sql(kFailSqlDotNl, "insert into PANESCONFIG values(17,'行情盘口',1,0,0,' ')"),
};

// Steps 23 to 25: settings rows 37, 38 and 39.
inline constexpr runner::Statement kStep23[] = {
    Sql(kFailSqlDotNl, "insert into systemconfigs values(37,0,'未描述')"),
};
// Across steps 23 to 25 the row number is the step number plus 14, so step 24 writes row 38. There
// is no delete before the insert, unlike step 26, which clears row 29 first; this step therefore
// counts on number 38 being free. Steps 12 and 16 use 30 and 32 to 36, and step 23 uses 37, so
// none of the earlier steps from 8 on takes it. The value starts at 0, and the text '未描述' only
// says that the setting has no description.
inline constexpr runner::Statement kStep24[] = {
    Sql(kFailSqlDotNl, "insert into systemconfigs values(38,0,'未描述')"),
};
// Row 39 is the highest settings number written in steps 8 to 41; step 26 goes back to 29, and
// steps 27 to 41 leave systemconfigs alone. A setting added later must not reuse a number from 29,
// 30 or 32 to 39. As in the two steps before, the insert names no columns, so its three values
// depend on the column order of the table: number, value, description. A column added to
// systemconfigs ahead of this step would make the three values too few.
inline constexpr runner::Statement kStep25[] = {
    Sql(kFailSqlDotNl, "insert into systemconfigs values(39,0,'未描述')"),
};

// Step 26: settings row 29 written anew.
inline constexpr runner::Statement kStep26[] = {
    Sql(kFailSqlDotNl, "delete from systemconfigs where id=29"),
    Sql(kFailSl, "insert into systemconfigs values(29,0,'未描述')"),
};

// Step 27: the cancel-count column of list 100, the per-product cancel
// limits and item 11.
inline constexpr runner::Statement kStep27[] = {
    Sql(kFailNlSql,
        "insert into listcolumns values(1039, 100, '撤单次数', 3289650, 6579300, '黑体', 20, 88, 24, 1, 1, 1, 0);"),
    Sql(kFailNlSql,
        "CREATE TABLE PRODUCTCANCELCONFIG(ID INTEGER PRIMARY KEY,PRODUCTID NVARCHAR(16),CANCELTIMES INTEGER);"),
    Sql(kFailNlSql, "insert into configitems values(11, '撤单限制');"),
};

// Step 28: the current bid/ask columns of list 100, places 25 to 28.
inline constexpr runner::Statement kStep28[] = {
    Sql(kFailNlSql,
        "insert into listcolumns values(1040, 100, '现买价', 3289650, 6579300, '黑体', 20, 59, 25, 1, 0, 0, 0);"),
    Sql(kFailNlSql,
        "insert into listcolumns values(1041, 100, '现买量', 3289650, 6579300, '黑体', 20, 59, 26, 1, 0, 0, 0);"),
    Sql(kFailNlSql,
        "insert into listcolumns values(1042, 100, '现卖价', 3289650, 6579300, '黑体', 20, 59, 27, 1, 0, 0, 0);"),
    Sql(kFailNlSql,
        "insert into listcolumns values(1043, 100, '现卖量', 3289650, 6579300, '黑体', 20, 59, 28, 1, 0, 0, 0);"),
};

// Step 29: the arbitrage instrument tables, lists 117 and 118 (columns
// before their LISTS rows) and panes 18 and 19.  The CREATEs keep their two
// blanks before NULL / NOT NULL.
inline constexpr runner::Statement kStep29[] = {
    Sql(kFailNlSql,
        "CREATE TABLE ArbitrageInstrumentInfo ( CombInstrumentIdentify INTEGER  NOT NULL PRIMARY KEY, InstrumentID "
        "VARCHAR(31)  NULL,InstrumentName VARCHAR(31)  NULL, ExchangeID VARCHAR(9)  NULL, ProductID VARCHAR(31)  "
        "NULL, InstrumentType INTEGER  NULL,TradeContractCount INTEGER  NULL, QuoteContractCount INTEGER  NULL, "
        "PriceTick FLOAT  NULL, PriceFormat VARCHAR(8)  NULL,nVolumeMultiple INTEGER  NULL, IsDeleted INTEGER "
        "DEFAULT 0 NOT NULL);"),
    Sql(kFailNlSql, "CREATE TABLE CombInstrumentList ( ID INTEGER  NOT NULL PRIMARY KEY);"),
    Sql(kFailNlSql,
        "CREATE TABLE QuoteContract ( ID INTEGER  NOT NULL, ParentId INTEGER  NULL, LegIndex INTEGER  NULL, Rate "
        "FLOAT  NULL, Direct INTEGER  NULL);"),
    Sql(kFailNlSql,
        "CREATE TABLE TradeContract ( ID INTEGER  NOT NULL, ParentId INTEGER  NULL, LegIndex INTEGER  NULL, Rate "
        "FLOAT  NULL, Direct INTEGER  NULL, Priority INTEGER  NULL);"),
    Sql(kFailNlSql, "delete from listcolumns where listid=117;"),
    Sql(kFailNlSql,
        "insert into listcolumns values(NULL, 117, '编号1', 3289650, 6579300, 'Arial', 20, 71, 0, 1, 0, 400, 0);"),
    Sql(kFailNlSql,
        "insert into listcolumns values(NULL, 117, '编号2', 3289650, 6579300, 'Arial', 20, 71, 1, 1, 0, 400, 0);"),
    Sql(kFailNlSql,
        "insert into listcolumns values(NULL, 117, '委托状态', 3289650, 6579300, 'Arial', 20, 100, 2, 1, 0, 400, 0);"),
    Sql(kFailNlSql,
        "insert into listcolumns values(NULL, 117, '合约1', 3289650, 6579300, 'Arial', 20, 71, 3, 1, 0, 400, 0);"),
    Sql(kFailNlSql,
        "insert into listcolumns values(NULL, 117, '合约2', 3289650, 6579300, 'Arial', 20, 71, 4, 1, 0, 400, 0);"),
    Sql(kFailNlSql,
        "insert into listcolumns values(NULL, 117, '买卖方向', 3289650, 6579300, 'Arial', 20, 71, 5, 1, 0, 400, 0);"),
    Sql(kFailNlSql,
        "insert into listcolumns values(NULL, 117, '开平方向', 3289650, 6579300, 'Arial', 20, 71, 6, 1, 0, 400, 0);"),
    Sql(kFailNlSql,
        "insert into listcolumns values(NULL, 117, '委托价格', 3289650, 6579300, 'Arial', 20, 71, 7, 1, 0, 400, 0);"),
    Sql(kFailNlSql,
        "insert into listcolumns values(NULL, 117, '委托数量1', 3289650, 6579300, 'Arial', 20, 71, 8, 1, 0, 400, 0);"),
    Sql(kFailNlSql,
        "insert into listcolumns values(NULL, 117, '触发数量1', 3289650, 6579300, 'Arial', 20, 71, 9, 1, 0, 400, 0);"),
    Sql(kFailNlSql,
        "insert into listcolumns values(NULL, 117, '成交数量1', 3289650, 6579300, 'Arial', 20, 71, 10, 1, 0, 400, 0);"),
    Sql(kFailNlSql,
        "insert into listcolumns values(NULL, 117, '委托数量2', 3289650, 6579300, 'Arial', 20, 71, 11, 1, 0, 400, 0);"),
    Sql(kFailNlSql,
        "insert into listcolumns values(NULL, 117, '触发数量2', 3289650, 6579300, 'Arial', 20, 71, 12, 1, 0, 400, 0);"),
    Sql(kFailNlSql,
        "insert into listcolumns values(NULL, 117, '成交数量2', 3289650, 6579300, 'Arial', 20, 71, 13, 1, 0, 400, 0);"),
    Sql(kFailNlSql,
        "insert into listcolumns values(NULL, 117, '委托时间', 3289650, 6579300, 'Arial', 20, 71, 14, 1, 0, 400, 0);"),
    Sql(kFailNlSql, "delete from listcolumns where listid=118;"),
    Sql(kFailNlSql,
        "insert into listcolumns values(NULL, 118, '第一腿', 3289650, 6579300, 'Arial', 20, 71, 0, 1, 0, 400, 0);"),
    Sql(kFailNlSql,
        "insert into listcolumns values(NULL, 118, '第二腿', 3289650, 6579300, 'Arial', 20, 71, 1, 1, 0, 400, 0);"),
    Sql(kFailNlSql,
        "insert into listcolumns values(NULL, 118, '买价', 3289650, 6579300, 'Arial', 20, 71, 2, 1, 0, 400, 0);"),
    Sql(kFailNlSql,
        "insert into listcolumns values(NULL, 118, '买量', 3289650, 6579300, 'Arial', 20, 71, 3, 1, 0, 400, 0);"),
    Sql(kFailNlSql,
        "insert into listcolumns values(NULL, 118, '卖价', 3289650, 6579300, 'Arial', 20, 71, 4, 1, 0, 400, 0);"),
    Sql(kFailNlSql,
        "insert into listcolumns values(NULL, 118, '卖量', 3289650, 6579300, 'Arial', 20, 71, 5, 1, 0, 400, 0);"),
    Sql(kFailNlSql,
        "insert into listcolumns values(NULL, 118, '现买价', 3289650, 6579300, 'Arial', 20, 71, 6, 1, 0, 400, 0);"),
    Sql(kFailNlSql,
        "insert into listcolumns values(NULL, 118, '现买量', 3289650, 6579300, 'Arial', 20, 71, 7, 1, 0, 400, 0);"),
    Sql(kFailNlSql,
        "insert into listcolumns values(NULL, 118, '现卖价', 3289650, 6579300, 'Arial', 20, 71, 8, 1, 0, 400, 0);"),
    Sql(kFailNlSql,
        "insert into listcolumns values(NULL, 118, '现卖量', 3289650, 6579300, 'Arial', 20, 71, 9, 1, 0, 400, 0);"),
    Sql(kFailNlSql,
        "insert into listcolumns values(NULL, 118, '组合类型', 3289650, 6579300, 'Arial', 20, 71, 10, 1, 0, 400, 0);"),
    Sql(kFailNlSql,
        "insert into lists values(117, 13823727, 13099747, '本地套利', 70, 3085, 1436, 3234, 16777215, 255, "
        "'Arial', -21, 1, 0, 400, 9868950, 9868950, 9868950, 0, 16777215, 'Arial', 0, 0);"),
    Sql(kFailNlSql,
        "insert into lists values(118, 13823727, 13099747, '组合行情', 0, 260, 1366, 440, 16777215, 52479, "
        "'Arial', -21, 1, 0, 400, 9868950, 9868950, 9868950, 0, 0, 'Arial', 0, 0);"),
    Sql(kFailNlSql, "insert into panesconfig values(18, '本地套利', 1, 0, 0, ' ');"),
    Sql(kFailNlSql, "insert into panesconfig values(19, '组合行情', 1, 0, 0, ' ');"),
};

}  // namespace ladder::steps

#endif  // VELTODB_UPGRADE_STEPS_17_29_H
