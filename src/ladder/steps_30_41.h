// Steps 30 to 41: the arbitrage tick, leg order and ensure-order tables, and
// the columns, lists and panes of the arbitrage and horizontal-funds views.
#ifndef VELTODB_UPGRADE_STEPS_30_41_H
#define VELTODB_UPGRADE_STEPS_30_41_H

// clang-format off: the statement tables keep one statement per line, as sent.

#include "ladder/failure_formats.h"
#include "ladder/parts.h"
#include "ladder/rows.h"

namespace ladder::steps {

using runner::Call;
using runner::Ddl;
using runner::Sql;
using runner::Unchecked;

// Step 30: extra ticks per arbitrage leg, legs 0 to 7 at 0.
inline constexpr runner::Statement kStep30[] = {
    Sql(kFailNlSql, "CREATE TABLE ArbitrageAddTick ( LegIndex INTEGER  NOT NULL PRIMARY KEY, AddTick INTEGER  NULL);"),
    Sql(kFailNlSql, "insert into ArbitrageAddTick values(0, 0);"),
    Sql(kFailNlSql, "insert into ArbitrageAddTick values(1, 0);"),
    Sql(kFailNlSql, "insert into ArbitrageAddTick values(2, 0);"),
    Sql(kFailNlSql, "insert into ArbitrageAddTick values(3, 0);"),
    Sql(kFailNlSql, "insert into ArbitrageAddTick values(4, 0);"),
    Sql(kFailNlSql, "insert into ArbitrageAddTick values(5, 0);"),
    Sql(kFailNlSql, "insert into ArbitrageAddTick values(6, 0);"),
    Sql(kFailNlSql, "insert into ArbitrageAddTick values(7, 0);"),
};

// Step 31: display order of combined instruments; the arbitrage order tables.
// ArOrder's CREATE has no closing semicolon.
inline constexpr runner::Statement kStep31[] = {
    Sql(kFailNlSql, "ALTER TABLE CombInstrumentList ADD ShowIndex INTEGER DEFAULT 0;"),
    Sql(kFailNlSql,
        "CREATE TABLE ArLegOrder (id INTEGER  NOT NULL, ArId INTEGER  NOT NULL, LegIndex INTEGER  NOT NULL, DstPos "
        "INTEGER  NOT NULL,CurPos INTEGER  NOT NULL, CurDstPos INTEGER  NOT NULL, SrcPos INTEGER  NOT NULL, "
        "InvestorId VARCHAR(20)  NOT NULL);"),
    Sql(kFailNlSql,
        "CREATE TABLE ArOrder (id INTEGER  NOT NULL, ArId INTEGER  NOT NULL, Type INTEGER  NOT NULL, Direct "
        "VARCHAR(10)  NOT NULL, Offset VARCHAR(10)  NOT NULL, Volume INTEGER  NOT NULL, Price NUMERIC  NOT NULL, "
        "status INTEGER  NOT NULL, CurDstVol INTEGER  NOT NULL, CurPos INTEGER  NOT NULL, LegNum INTEGER  NOT NULL, "
        "OrderTime VARCHAR(20)  NOT NULL,ValidDate INTEGER  NOT NULL, InvestorId VARCHAR(20)  NOT NULL)"),
};

// Step 32: order chasing settings and its batches.  Neither table has a
// key, so running the step again adds its rows again.
inline constexpr runner::Statement kStep32[] = {
    Sql(kFailNlSql,
        "CREATE TABLE EnsureOrder (UseSetup INTEGER  NOT NULL, PriceChg INTEGER  NULL, TimeChg INTEGER  NULL, "
        "NotifyUser INTEGER  NULL, MaxTimes INTEGER  NULL)"),
    Sql(kFailNlSql, "CREATE TABLE EnsureOrderStrategy (BatchIndex INTEGER  NOT NULL,AddTick INTEGER  NOT NULL)"),
    Sql(kFailNlSql, "insert into EnsureOrder values(1, 2, 1000, 0, 0);"),
    Sql(kFailNlSql, "insert into EnsureOrderStrategy values(1,1);"),
    Sql(kFailNlSql, "insert into EnsureOrderStrategy values(2,3);"),
    Sql(kFailNlSql, "insert into EnsureOrderStrategy values(3,5);"),
};

// Step 33: the send-at-open column of list 109, place 10 (no delete first).
inline constexpr runner::Statement kStep33[] = {
    Sql(kFailNlSql,
        "insert into listcolumns values(NULL,109,'开盘自动发送',3289650,13099747,'黑体',20,100,10,1,0,0,0);"),
};

// Step 34: pane 20, the V1 order board.
inline constexpr runner::Statement kStep34[] = {
    Sql(kFailNlSql, "insert into panesconfig values(20,'V1下单板',0,0,0,' ');"),
};

// Step 35: the actual-ratio column of list 118 written anew, place 11.
inline constexpr runner::Statement kStep35[] = {
    Sql(kFailNlSql, "delete from LISTCOLUMNS where listid=118 and name='实际比例';"),
    Sql(kFailNlSql, "insert into LISTCOLUMNS values(NULL, 118,'实际比例',3289650,6579300,'Arial',20,74,11,1,0,400,0);"),
};

// Step 36: list 112's open price column becomes the average position price.
inline constexpr runner::Statement kStep36[] = {
    Sql(kFailNlSqlLower, "update listcolumns set name='持仓均价' where listid=112 and name='开仓价';"),
};

// Step 37: list 119, the funds list, written anew.
inline constexpr runner::Statement kStep37[] = {
    Sql(kFailNlSqlLower, "delete from lists where id=119;"),
    Sql(kFailNlSqlLower,
        "insert into lists values(119,13823727,13099747,'资金信息',548,390,1440,612,16777215,0,'Arial',-14,1,0,400,"
        "9868950,9868950,9868950,0,16777215,' ',0,0);"),
};

// Step 38: the close time column of list 112 written anew, place 9.
inline constexpr runner::Statement kStep38[] = {
    Sql(kFailNlSqlLower, "delete from listcolumns where listid=112 and name='平仓时间';"),
    Sql(kFailNlSqlLower,
        "insert into listcolumns values(NULL,112,'平仓时间',3289650,13099747,'黑体',20,95,9,1,0,0,0);"),
};

// Step 39: pane 21 and list 119 become the horizontal funds view.
inline constexpr runner::Statement kStep39[] = {
    Sql(kFailNlSqlLowerTight, "insert into panesconfig values(21,'横向资金',0,0,0,'');"),
    Sql(kFailNlSqlTight, "update lists set name='横向资金' where id=119;"),
};

// Step 40: the open interest change column of list 100 written anew, place 29.
inline constexpr runner::Statement kStep40[] = {
    Sql(kFailNlSql, "delete from listcolumns where listid=100 and name='仓差';"),
    Sql(kFailNlSql,
        "insert into listcolumns values(NULL, 100, '仓差', 3289650, 6579300, '黑体', 20, 70, 29, 1, 0, 0, 0);"),
};

// Step 41: list 120, the arbitrage positions, with pane 22 and its eleven
// columns, each written anew.
inline constexpr runner::Statement kStep41[] = {
    Sql(kFailNlNoBlank, "delete from lists where id=120;"),
    Sql(kFailNlNoBlank,
        "insert into lists values(120,13823727,13099747,'套利持仓',700,429,700,429,16777215,0,'Arial',-14,1,0,400,"
        "9868950,9868950,9868950,0,16777215,'',0,0);"),
    Sql(kFailNlNoBlankTight, "delete from panesconfig where id=22;"),
    Sql(kFailNlNoBlankTight, "insert into panesconfig values(22,'套利持仓',0,0,0,'');"),
    Sql(kFailNlNoBlankTight, "delete from listcolumns where listid=120;"),
    Sql(kFailNlNoBlankTight, "insert into listcolumns values(NULL,120,'一腿',3289650,6579300,'黑体',20,42,0,1,0,0,0);"),
    Sql(kFailNlNoBlankTight, "insert into listcolumns values(NULL,120,'二腿',3289650,6579300,'黑体',20,42,1,1,0,0,0);"),
    Sql(kFailNlNoBlankTight, "insert into listcolumns values(NULL,120,'一买',3289650,6579300,'黑体',20,42,2,1,0,0,0);"),
    Sql(kFailNlNoBlankTight, "insert into listcolumns values(NULL,120,'二买',3289650,6579300,'黑体',20,42,3,1,0,0,0);"),
    Sql(kFailNlNoBlankTight, "insert into listcolumns values(NULL,120,'一卖',3289650,6579300,'黑体',20,42,4,1,0,0,0);"),
    Sql(kFailNlNoBlankTight, "insert into listcolumns values(NULL,120,'二卖',3289650,6579300,'黑体',20,42,5,1,0,0,0);"),
    Sql(kFailNlNoBlankTight,
        "insert into listcolumns values(NULL,120,'一持盈',3289650,6579300,'黑体',20,42,6,1,0,0,0);"),
    Sql(kFailNlNoBlankTight,
        "insert into listcolumns values(NULL,120,'二持盈',3289650,6579300,'黑体',20,42,7,1,0,0,0);"),
    Sql(kFailNlNoBlankTight,
        "insert into listcolumns values(NULL,120,'总持盈',3289650,6579300,'黑体',20,42,8,1,0,0,0);"),
    Sql(kFailNlNoBlankTight,
        "insert into listcolumns values(NULL,120,'一均价',3289650,6579300,'黑体',20,42,9,1,0,0,0);"),
    Sql(kFailNlNoBlankTight,
        "insert into listcolumns values(NULL,120,'二均价',3289650,6579300,'黑体',20,42,10,1,0,0,0);"),
};

}  // namespace ladder::steps

#endif  // VELTODB_UPGRADE_STEPS_30_41_H
