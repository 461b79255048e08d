// Steps 8 to 16: the cookie columns, FOCUSROWSTYLE, three indexes, the
// version table VERINFO, SOUNDTIP, MOUSESETTING, the stop-loss tables with
// list layout 110 and pane 13 rebuilt, and the configuration items 1 to 10.
#ifndef VELTODB_UPGRADE_STEPS_08_16_H
#define VELTODB_UPGRADE_STEPS_08_16_H

// clang-format off: the statement tables keep one statement per line, as sent.

#include <cstddef>
#include <cstdio>

#include "ladder/failure_formats.h"
#include "ladder/parts.h"
#include "ladder/rows.h"

namespace ladder::steps {

using runner::Call;
using runner::Ddl;
using runner::Sql;
using runner::Unchecked;

// A FOCUSROWSTYLE row; its STYLE is always 2.
struct FocusRowStyleRow {
  int id, color;
};
inline int Render(char* buf, size_t size, const FocusRowStyleRow& r) {
  return std::snprintf(buf, size, "INSERT INTO FOCUSROWSTYLE VALUES(%d,2,%d)", r.id, r.color);
}

// Step 8: two COOKIEDATA columns (the second really is "brokenid"); the LISTS row
// of list 110 goes, its columns stay until step 16.
inline constexpr runner::Statement kStep08[] = {
    Sql(kFailSqlDotNl, "ALTER TABLE COOKIEDATA ADD userid VARCHAR(32) DEFAULT '';"),
    Sql(kFailSqlDotNl, "ALTER TABLE COOKIEDATA ADD brokenid VARCHAR(16) DEFAULT '';"),
    Sql(kFailSqlDotNl, "delete from LISTS where ID=110;"),
};

// Step 9: FOCUSROWSTYLE with its one row.
inline constexpr runner::Statement kStep09Create[] = {
    Sql(kFailSqlDotNl, "CREATE TABLE FOCUSROWSTYLE(ID INTEGER,STYLE INTEGER,COLOR INTEGER);"),
};

inline constexpr FocusRowStyleRow kStep09Rows[] = {
    {100, 16360713},
};

inline constexpr Part kStep09[] = {
    Literal(kStep09Create),
    Rows(kStep09Rows, Call::Sql, kFailSqlDotNl),
};

// Step 10: two blanks before every DESC and ASC.
inline constexpr runner::Statement kStep10[] = {
    Sql(kFailSqlDotNl,
        "CREATE INDEX [IDX_INSTRUMENTCOMMISSION_BROKERID] ON [INSTRUMENTCOMMISSION]([BROKERID]  DESC,[INVESTORID]  "
        "DESC)"),
    Sql(kFailSqlDotNl,
        "CREATE INDEX [IDX_INSTRUMENTMARGIN_INVESTORID] ON [INSTRUMENTMARGIN]([INVESTORID]  DESC,[INSTRUMENTID]  "
        "DESC)"),
    Sql(kFailSqlDotNl, "CREATE INDEX [IDX_INSTRUMENT_INSTRUMENTNAMEID] ON [INSTRUMENT]([INSTRUMENTNAMEID]  ASC)"),
};

// Step 11: the version table, born at version 11; the insert's failure line carries
// the error code.
inline constexpr runner::Statement kStep11[] = {
    Sql(kFailSqlDotNl, "CREATE TABLE VERINFO(IDX INTEGER PRIMARY KEY,DBVERSION INTEGER,PRODUCTVER VARCHAR(12));"),
    Sql(kFailSqlErrorCode, "insert into verinfo values(0,11,'null');"),
};

// Step 12: settings row 30 and item 7.
inline constexpr runner::Statement kStep12[] = {
    Sql(kFailSqlDotNl, "insert into SYSTEMCONFIGS values(30,2,'未描述');"),
    Sql(kFailSqlDotNl, "insert into configitems values(7,'软件更新');"),
};

// Step 13: column 1004 of list 1000 (step 17 takes it away again).
inline constexpr ListColumnRow kStep13Columns[] = {
    {1004, 1000, "成交均价", 3289650, 6579300, "黑体", 20, 100, 14, 1, 0, 0, 0},
};

inline constexpr Part kStep13[] = {
    Rows(kStep13Columns, Call::Sql, kFailSqlDotBlankNl),
};

// Step 14: SOUNDTIP with rows 0 to 4, item 8, and items 5 to 7 renamed.
inline constexpr runner::Statement kStep14Create[] = {
    Ddl(kFailSqlDotBlankNl,
        "CREATE TABLE SOUNDTIP(ID integer PRIMARY KEY NOT NULL,SoundType integer NOT NULL,FileName varchar(300))"),
};
// SOUNDTIP rows 0 to 4, unchecked.
struct SoundTipRow {
  int id;
};
inline int Render(char* buf, size_t size, const SoundTipRow& s) {
  return std::snprintf(buf, size, "insert into SOUNDTIP values(%d,0,'')", s.id);
}
inline constexpr SoundTipRow kStep14SoundTips[] = {{0}, {1}, {2}, {3}, {4}};
inline constexpr runner::Statement kStep14Items[] = {
    Sql(kFailSqlDotNl, "insert into configitems values(8,'系统配置')"),
    Sql(kFailSqlDotNl, "update configitems set name='提示音配置' where id=5"),
    Sql(kFailSqlDotNl, "update configitems set name='显示配置' where id=6"),
    Sql(kFailSqlDotNl, "update configitems set name='软件更新' where id=7"),
};

// The progress line comes between the rows and the items.
inline constexpr Part kStep14[] = {
    Literal(kStep14Create),
    Rows(kStep14SoundTips, Call::Sql, nullptr),
    kProgress,
    Literal(kStep14Items),
};

// Step 15: MOUSESETTING with rows 0 and 1, and item 9.
inline constexpr runner::Statement kStep15Create[] = {
    Ddl(kFailSqlDotBlankNl,
        "CREATE TABLE MOUSESETTING(ControlPaneID integer PRIMARY KEY NOT NULL,ClickType integer NOT NULL,DbClickType "
        "integer NOT NULL)"),
};
// MOUSESETTING rows 0 and 1, unchecked.
struct MouseSettingRow {
  int control_pane_id;
};
inline int Render(char* buf, size_t size, const MouseSettingRow& m) {
  return std::snprintf(buf, size, "insert into MOUSESETTING values(%d,0,0)", m.control_pane_id);
}
inline constexpr MouseSettingRow kStep15MouseSettings[] = {{0}, {1}};
inline constexpr runner::Statement kStep15Items[] = {
    Sql(kFailSqlDotNl, "insert into configitems values(9,'鼠标快捷配置')"),
};

inline constexpr Part kStep15[] = {
    Literal(kStep15Create),
    Rows(kStep15MouseSettings, Call::Sql, nullptr),
    kProgress,
    Literal(kStep15Items),
};

// Step 16: the stop-loss tables, list layout 110 again with twelve columns, pane 13,
// configuration items 1 to 10 in place of all others, and system settings 32
// to 36.  None of the failure formats ends in a line break.
inline constexpr runner::Statement kStep16[] = {
    Ddl(kFailSq,
        "create table lossprofitconfig(id integer primary key,productid nvarchar(16),direction integer,losstick "
        "integer,profittick integer)"),
    Ddl(kFailSqlLower,
        "create table lossprofitorder(id integer primary key,type integer,validdate integer,instrumentnameid "
        "nvarchar(32),direction integer,positiontype integer,volume integer,triggerprice double,orderprice "
        "double,exchangeid nvarchar(31),tradeid nvarchar(22),pricetype integer,pricetick integer,accountid "
        "varchar(30))"),
    Sql(kFailSql,
        "insert into lists "
        "values(110,13823727,13099747,'止盈止损',0,38,0,38,16777215,0,'黑体',-14,1,0,400,9868950,9868950,9868950,0,"
        "13158600,'黑体',0,0)"),
    Sql(kFailSql, "delete from listcolumns where listid=110"),
    Sql(kFailSql, "insert into listcolumns values(null,110,'报单编号',3289650,6579300,'黑体',20,100,0,1,0,0,0)"),
    Sql(kFailSql, "insert into listcolumns values(null,110,'报单类型',3289650,6579300,'黑体',20,100,1,1,0,0,0)"),
    Sql(kFailSql, "insert into listcolumns values(null,110,'有效期',3289650,6579300,'黑体',20,100,2,1,0,0,0)"),
    Sql(kFailSql, "insert into listcolumns values(null,110,'合约',  3289650,6579300,'黑体',20,100,3,1,0,0,0)"),
    Sql(kFailSql, "insert into listcolumns values(null,110,'多空',  3289650,6579300,'黑体',20,100,4,1,0,0,0)"),
    Sql(kFailSql, "insert into listcolumns values(null,110,'仓位类型',3289650,6579300,'黑体',20,100,5,1,0,0,0)"),
    Sql(kFailSql, "insert into listcolumns values(null,110,'数量',  3289650,6579300,'黑体',20,100,6,1,0,0,0)"),
    Sql(kFailSql, "insert into listcolumns values(null,110,'触发价格',3289650,6579300,'黑体',20,100,7,1,0,0,0)"),
    Sql(kFailSql, "insert into listcolumns values(null,110,'执行价格',3289650,6579300,'黑体',20,100,8,1,0,0,0)"),
    Sql(kFailSql, "insert into listcolumns values(null,110,'执行超价',3289650,6579300,'黑体',20,100,9,1,0,0,0)"),
    Sql(kFailSql, "insert into listcolumns values(null,110,'交易所',3289650,6579300,'黑体',20,100,10,1,0,0,0)"),
    Sql(kFailSql, "insert into listcolumns values(null,110,'成交编号',3289650,6579300,'黑体',20,100,11,1,0,0,0)"),
    Sql(kFailSql, "insert into panesconfig values(13,'止盈止损',0,1,123,'')"),
    Sql(kFailSql, "delete from configitems"),
    Sql(kFailSql, "insert into configitems values(1,'行情组配置')"),
    Sql(kFailSql, "insert into configitems values(2,'产品配置')"),
    Sql(kFailSql, "insert into configitems values(3,'下单配置')"),
    Sql(kFailSql, "insert into configitems values(4,'撤单配置')"),
    Sql(kFailSql, "insert into configitems values(5,'止盈止损配置')"),
    Sql(kFailSql, "insert into configitems values(6,'提示音配置')"),
    Sql(kFailSql, "insert into configitems values(7,'显示配置')"),
    Sql(kFailSql, "insert into configitems values(8,'系统配置')"),
    Sql(kFailSql, "insert into configitems values(9,'软件更新')"),
    Sql(kFailSql, "insert into configitems values(10,'鼠标快捷配置')"),
    Sql(kFailSql, "insert into systemconfigs values(32,52,'')"),
    Sql(kFailSql, "insert into systemconfigs values(33,0,'')"),
    Sql(kFailSql, "insert into systemconfigs values(34,0,'')"),
    Sql(kFailSql, "insert into systemconfigs values(35,0,'')"),
    Sql(kFailSql, "insert into systemconfigs values(36,0,'')"),
};

}  // namespace ladder::steps

#endif  // VELTODB_UPGRADE_STEPS_08_16_H
