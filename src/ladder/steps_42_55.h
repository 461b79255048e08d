// Steps 42 to 55, the last steps of the configuration ladder: list layouts
// 114, 101, 117, 119 and 110 rewritten, item 12, pane 23, the table update
// date, the local combination names and the new columns of PARKEDORDER and
// LOSSPROFITORDER.  There is no step 48.
//
// Every statement is a literal, checked, sent with ExecuteSql.  Step 42
// reports failures as "\nExe Sql fail: [%s]", the later steps as
// "\n Execute Sql fail: [%s]".
#ifndef VELTODB_UPGRADE_STEPS_42_55_H
#define VELTODB_UPGRADE_STEPS_42_55_H

// clang-format off: the statement tables keep one statement per line, as sent.

#include "ladder/failure_formats.h"
#include "ladder/parts.h"
#include "ladder/rows.h"

namespace ladder::steps {

using runner::Call;
using runner::Ddl;
using runner::Sql;
using runner::Unchecked;

// Step 42: list layout 114 written anew: the ten columns of step 19, now 64 wide.
inline constexpr runner::Statement kStep42[] = {
    Sql(kFailExe, "delete from listcolumns where listid=114;"),
    Sql(kFailExe, "insert into listcolumns values(NULL,114,'报单编号',3289650,6579300,'黑体',20,64,0,1,1,1,0);"),
    Sql(kFailExe, "insert into listcolumns values(NULL,114,'报单状态',3289650,6579300,'黑体',20,64,1,1,1,1,0);"),
    Sql(kFailExe, "insert into listcolumns values(NULL,114,'触发条件',3289650,6579300,'黑体',20,64,2,1,1,1,0);"),
    Sql(kFailExe, "insert into listcolumns values(NULL,114,'有效期',3289650,6579300,'黑体',20,64,3,1,1,1,0);"),
    Sql(kFailExe, "insert into listcolumns values(NULL,114,'合约',3289650,6579300,'黑体',20,64,4,1,1,1,0);"),
    Sql(kFailExe, "insert into listcolumns values(NULL,114,'买卖',3289650,6579300,'黑体',20,64,5,1,1,1,0);"),
    Sql(kFailExe, "insert into listcolumns values(NULL,114,'开平',3289650,6579300,'黑体',20,64,6,1,1,1,0);"),
    Sql(kFailExe, "insert into listcolumns values(NULL,114,'数量',3289650,6579300,'黑体',20,64,7,1,1,1,0);"),
    Sql(kFailExe, "insert into listcolumns values(NULL,114,'执行价格',3289650,6579300,'黑体',20,64,8,1,1,1,0);"),
    Sql(kFailExe, "insert into listcolumns values(NULL,114,'超价',3289650,6579300,'黑体',20,64,9,1,1,1,0);"),
};

// Step 43: item 12.
inline constexpr runner::Statement kStep43[] = {
    Sql(kFailNlSql, "insert into configitems values(12, '下单版设置');"),
};

// Step 44: list layout 101 gains the margin/dynamic equity column at place 29.  The
// colon is the ASCII one.
inline constexpr runner::Statement kStep44[] = {
    Sql(kFailNlSql,
        "insert into listcolumns values(NULL, 101, '保证金:动态权益', 3289650, 6579300, '黑体', 20, 59, 29, 1, 0, 0, "
        "0);"),
};

// Step 45: the same column written anew at place 13, 70 wide; the delete also takes
// any second copy left by running step 44 again.
inline constexpr runner::Statement kStep45[] = {
    Sql(kFailNlSql, "delete from listcolumns where listid=101 and name='保证金:动态权益';"),
    Sql(kFailNlSql,
        "insert into listcolumns values(NULL, 101, '保证金:动态权益', 3289650, 6579300, '黑体', 20, 70, 13, 1, 0, 0, "
        "0);"),
};

// Step 46: every table update date.
inline constexpr runner::Statement kStep46[] = {
    Sql(kFailNlSql, "update TABLEUPDATETIME set UPDATEDATE=20140910;"),
};

// Step 47: list layout 117 renamed (its blanks stand as the statement was written).
inline constexpr runner::Statement kStep47[] = {
    Sql(kFailNlSql, "update LISTS set NAME ='本地组合' where ID = 117 ;"),
};

// No step 48: the ladder goes from 47 to 49.

// Step 49: pane 18 renamed like list layout 117.
inline constexpr runner::Statement kStep49[] = {
    Sql(kFailNlSql, "update PANESCONFIG set NAME ='本地组合' where ID = 18 ;"),
};

// Step 50: parked orders gain their send flag.
inline constexpr runner::Statement kStep50[] = {
    Sql(kFailNlSql, "ALTER TABLE PARKEDORDER ADD sendflag INTEGER DEFAULT 0;"),
};

// Step 51: list layout 117: the detailed status column written anew at place 15.
inline constexpr runner::Statement kStep51[] = {
    Sql(kFailNlSql, "delete from listcolumns where listid=117 and name='详细状态';"),
    Sql(kFailNlSql, "insert into listcolumns values(NULL,117,'详细状态',3289650,6579300,'Arial',20,96,15,1,0,400,0);"),
};

// Step 52: list layout 117: the order type column written anew at place 16.
inline constexpr runner::Statement kStep52[] = {
    Sql(kFailNlSql, "delete from listcolumns where listid=117 and name='委托类型';"),
    Sql(kFailNlSql, "insert into listcolumns values(NULL,117,'委托类型',3289650,6579300,'Arial',20,96,16,1,0,400,0);"),
};

// Step 53: list layout 119 written anew with its eleven columns.
inline constexpr runner::Statement kStep53[] = {
    Sql(kFailNlSql, "delete from listcolumns where listid=119;"),
    Sql(kFailNlSql, "insert into listcolumns values(NULL,119,'静态权益',3289650,6579300,'Arial',20,96,0,1,0,400,0);"),
    Sql(kFailNlSql, "insert into listcolumns values(NULL,119,'动态权益',3289650,6579300,'Arial',20,96,1,1,0,400,0);"),
    Sql(kFailNlSql, "insert into listcolumns values(NULL,119,'保证金',3289650,6579300,'Arial',20,96,2,1,0,400,0);"),
    Sql(kFailNlSql, "insert into listcolumns values(NULL,119,'持盈',3289650,6579300,'Arial',20,96,3,1,0,400,0);"),
    Sql(kFailNlSql, "insert into listcolumns values(NULL,119,'平盈',3289650,6579300,'Arial',20,96,4,1,0,400,0);"),
    Sql(kFailNlSql, "insert into listcolumns values(NULL,119,'可用',3289650,6579300,'Arial',20,96,5,1,0,400,0);"),
    Sql(kFailNlSql, "insert into listcolumns values(NULL,119,'风险度',3289650,6579300,'Arial',20,96,6,1,0,400,0);"),
    Sql(kFailNlSql, "insert into listcolumns values(NULL,119,'手续费',3289650,6579300,'Arial',20,96,7,1,0,400,0);"),
    Sql(kFailNlSql, "insert into listcolumns values(NULL,119,'净盈利',3289650,6579300,'Arial',20,96,8,1,0,400,0);"),
    Sql(kFailNlSql, "insert into listcolumns values(NULL,119,'冻结保证金',3289650,6579300,'Arial',20,96,9,1,0,400,0);"),
    Sql(kFailNlSql,
        "insert into listcolumns values(NULL,119,'冻结手续费',3289650,6579300,'Arial',20,96,10,1,0,400,0);"),
};

// Step 54: pane 23.
inline constexpr runner::Statement kStep54[] = {
    Sql(kFailNlSql, "insert into panesconfig values(23,'V2下单板',0,0,0,' ');"),
};

// Step 55: stop orders gain their valid date and time; list layout 110 gets the
// valid time column at place 12, then its thirteen columns are put in order
// (the valid time moves to 7, the order number from 0 to 12).
inline constexpr runner::Statement kStep55[] = {
    Sql(kFailNlSql, "alter table LOSSPROFITORDER add strValidDate varchar(50) default '-';"),
    Sql(kFailNlSql, "alter table LOSSPROFITORDER add strValTime varchar(20) default '-';"),
    Sql(kFailNlSql, "delete from listcolumns where listid=110 and name='有效时间';"),
    Sql(kFailNlSql, "insert into listcolumns values(NULL,110,'有效时间',3289650,6579300,'Arial',20,96,12,1,0,400,0);"),
    Sql(kFailNlSql, "update listcolumns set idx=0 where listid=110 and name='报单类型';"),
    Sql(kFailNlSql, "update listcolumns set idx=1 where listid=110 and name='合约';"),
    Sql(kFailNlSql, "update listcolumns set idx=2 where listid=110 and name='多空';"),
    Sql(kFailNlSql, "update listcolumns set idx=3 where listid=110 and name='仓位类型';"),
    Sql(kFailNlSql, "update listcolumns set idx=4 where listid=110 and name='数量';"),
    Sql(kFailNlSql, "update listcolumns set idx=5 where listid=110 and name='触发价格';"),
    Sql(kFailNlSql, "update listcolumns set idx=6 where listid=110 and name='有效期';"),
    Sql(kFailNlSql, "update listcolumns set idx=7 where listid=110 and name='有效时间';"),
    Sql(kFailNlSql, "update listcolumns set idx=8 where listid=110 and name='执行价格';"),
    Sql(kFailNlSql, "update listcolumns set idx=9 where listid=110 and name='执行超价';"),
    Sql(kFailNlSql, "update listcolumns set idx=10 where listid=110 and name='成交编号';"),
    Sql(kFailNlSql, "update listcolumns set idx=11 where listid=110 and name='交易所';"),
    Sql(kFailNlSql, "update listcolumns set idx=12 where listid=110 and name='报单编号';"),
};

}  // namespace ladder::steps

#endif  // VELTODB_UPGRADE_STEPS_42_55_H
