// Steps 8 to 16: the cookie columns, FOCUSROWSTYLE, three indexes, the
// version table VERINFO, SOUNDTIP, MOUSESETTING, the stop-loss tables with
// list layout 110 and pane 13 rebuilt, and the configuration items 1 to 10.
#include <cstddef>
#include <cstdio>

#include "ladder/failure_formats.h"
#include "ladder/rows.h"
#include "ladder/steps.h"

namespace ladder {
namespace {

using runner::Call;
using runner::Ddl;
using runner::Sql;

// A FOCUSROWSTYLE row; its STYLE is always 2.
struct FocusRowStyleRow {
  // Only the two values that vary are kept, so the step's row {100, 16360713} is sent as
  // VALUES(100,2,16360713).
  int id, color;
};
// Writes one row as a complete INSERT. The fixed text is 37 characters and a 32-bit int takes at
// most 11, so 60 bytes with the closing null hold any row; snprintf cuts the text short in a
// smaller buffer, and no length is returned.
void Render(char* buf, size_t size, const FocusRowStyleRow& r) {
  // The INSERT names no columns, so the values must stay in the order of the CREATE TABLE in
  // kStep09: ID, STYLE, COLOR.
  std::snprintf(buf, size, "INSERT INTO FOCUSROWSTYLE VALUES(%d,2,%d)", r.id, r.color);
}

// ---------------------------------------------------------------- step 8
// Two COOKIEDATA columns (the second really is "brokenid"); the LISTS row
// of list 110 goes, its columns stay until step 16.

constexpr runner::Statement kStep08[] = {
    Sql(kFailSqlDotNl, "ALTER TABLE COOKIEDATA ADD userid VARCHAR(32) DEFAULT '';"),
    Sql(kFailSqlDotNl, "ALTER TABLE COOKIEDATA ADD brokenid VARCHAR(16) DEFAULT '';"),
    Sql(kFailSqlDotNl, "delete from LISTS where ID=110;"),
};

// ---------------------------------------------------------------- step 9

constexpr runner::Statement kStep09[] = {
    Sql(kFailSqlDotNl, "CREATE TABLE FOCUSROWSTYLE(ID INTEGER,STYLE INTEGER,COLOR INTEGER);"),
};

// FOCUSROWSTYLE has no key, so the table itself would not refuse a second row with ID 100.
constexpr FocusRowStyleRow kStep09Rows[] = {
    {100, 16360713},
};

// ---------------------------------------------------------------- step 10
// Two blanks before every DESC and ASC.

constexpr runner::Statement kStep10[] = {
    Sql(kFailSqlDotNl, "CREATE INDEX [IDX_INSTRUMENTCOMMISSION_BROKERID] ON [INSTRUMENTCOMMISSION]([BROKERID]  DESC,[INVESTORID]  DESC)"),
    Sql(kFailSqlDotNl, "CREATE INDEX [IDX_INSTRUMENTMARGIN_INVESTORID] ON [INSTRUMENTMARGIN]([INVESTORID]  DESC,[INSTRUMENTID]  DESC)"),
    Sql(kFailSqlDotNl, "CREATE INDEX [IDX_INSTRUMENT_INSTRUMENTNAMEID] ON [INSTRUMENT]([INSTRUMENTNAMEID]  ASC)"),
};

// ---------------------------------------------------------------- step 11
// The version table, born at version 11; the insert's failure line carries
// the error code.

constexpr runner::Statement kStep11[] = {
    Sql(kFailSqlDotNl, "CREATE TABLE VERINFO(IDX INTEGER PRIMARY KEY,DBVERSION INTEGER,PRODUCTVER VARCHAR(12));"),
    Sql(kFailSqlErrorCode, "insert into verinfo values(0,11,'null');"),
};

// ---------------------------------------------------------------- step 12

constexpr runner::Statement kStep12[] = {
    Sql(kFailSqlDotNl, "insert into SYSTEMCONFIGS values(30,2,'未描述');"),
    Sql(kFailSqlDotNl, "insert into configitems values(7,'软件更新');"),
};

// ---------------------------------------------------------------- step 13
// Column 1004 of list 1000 (step 17 takes it away again).

constexpr ListColumnRow kStep13Columns[] = {
    {1004, 1000, "成交均价", 3289650, 6579300, "黑体", 20, 100, 14, 1, 0, 0, 0},
};

// ---------------------------------------------------------------- step 14
// SOUNDTIP with rows 0 to 4, item 8, and items 5 to 7 renamed.

constexpr runner::Statement kStep14Create =
    Ddl(kFailSqlDotBlankNl, "CREATE TABLE SOUNDTIP(ID integer PRIMARY KEY NOT NULL,SoundType integer NOT NULL,FileName varchar(300))");
// Loop bound in Step14, not the highest ID: 5 gives the IDs 0 to 4.
constexpr int kSoundTipCount = 5;
// The updates match by id and change nothing, without an error, where that item is absent. Item 7
// already gets this name in step 12. Step 16 later replaces all these items and moves the names up
// by one, so '提示音配置' goes from 5 to 6.
constexpr runner::Statement kStep14Items[] = {
    Sql(kFailSqlDotNl, "insert into configitems values(8,'系统配置')"),
    Sql(kFailSqlDotNl, "update configitems set name='提示音配置' where id=5"),
    Sql(kFailSqlDotNl, "update configitems set name='显示配置' where id=6"),
    Sql(kFailSqlDotNl, "update configitems set name='软件更新' where id=7"),
};

// ---------------------------------------------------------------- step 15
// MOUSESETTING with rows 0 and 1, and item 9.

constexpr runner::Statement kStep15Create =
    Ddl(kFailSqlDotBlankNl, "CREATE TABLE MOUSESETTING(ControlPaneID integer PRIMARY KEY NOT NULL,ClickType integer NOT NULL,DbClickType integer NOT NULL)");
// Loop bound in Step15: 2 gives the ControlPaneID values 0 and 1.
constexpr int kMouseSettingCount = 2;
// The number 9 holds only until step 16, which puts this name at item 10 and gives 9 to '软件更新'.
constexpr runner::Statement kStep15Items[] = {
    Sql(kFailSqlDotNl, "insert into configitems values(9,'鼠标快捷配置')"),
};

// ---------------------------------------------------------------- step 16
// The stop-loss tables, list layout 110 again with twelve columns, pane 13,
// configuration items 1 to 10 in place of all others, and system settings 32
// to 36.  None of the failure formats ends in a line break.

constexpr runner::Statement kStep16[] = {
    Ddl(kFailSq, "create table lossprofitconfig(id integer primary key,productid nvarchar(16),direction integer,losstick integer,profittick integer)"),
    Ddl(kFailSqlLower, "create table lossprofitorder(id integer primary key,type integer,validdate integer,instrumentnameid nvarchar(32),direction integer,positiontype integer,volume integer,triggerprice double,orderprice double,exchangeid nvarchar(31),tradeid nvarchar(22),pricetype integer,pricetick integer,accountid varchar(30))"),
    Sql(kFailSql, "insert into lists values(110,13823727,13099747,'止盈止损',0,38,0,38,16777215,0,'黑体',-14,1,0,400,9868950,9868950,9868950,0,13158600,'黑体',0,0)"),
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

}  // namespace

// Step 16 inserts list 110 without deleting it first, so it relies on the delete made here.
void Step08(runner::Runner& r) { r.Run(kStep08); }

// The table has to exist before its row goes in, so the literal statements run ahead of the rows.
void Step09(runner::Runner& r) {
  r.Run(kStep09);
  r.RunRows(kStep09Rows, Call::Sql, true, kFailSqlDotNl);
}

// Steps 8 to 16 do not create the three indexed tables, so they must be there already. The
// statements have no IF NOT EXISTS: an index name already in use makes its CREATE fail.
void Step10(runner::Runner& r) { r.Run(kStep10); }

// The version row sits at IDX 0, and the primary key allows it only once. The product version is
// the four-letter text 'null', not an SQL NULL.
void Step11(runner::Runner& r) { r.Run(kStep11); }

// Step 14 renames item 7 by its id and so needs the row inserted here.
void Step12(runner::Runner& r) { r.Run(kStep12); }

// Step 17 finds this column by list 1000 and its name, not by the ID 1004, so the name in the row
// must stay the same as the one in that delete.
void Step13(runner::Runner& r) { r.RunRows(kStep13Columns, Call::Sql, true, kFailSqlDotBlankNl); }

// Runs in four stages: the table, its five rows, one progress call, then the item changes. The
// rows depend on the table; the items do not touch it.
void Step14(runner::Runner& r) {
  r.Run(kStep14Create);
  for (int id = 0; id < kSoundTipCount; id++) {
    // No failure format is passed for these rows, unlike the step's other statements. The first
    // text is "insert into SOUNDTIP values(0,0,'')", the last has ID 4.
    r.RunFormatted(Call::Sql, false, nullptr, "insert into SOUNDTIP values(%d,0,'')", id);
  }
  // Called once after the loop, not once for each row.
  r.Progress();
  r.Run(kStep14Items);
}

// Same shape as Step14: the table first, then its rows, the progress call and the new item.
void Step15(runner::Runner& r) {
  r.Run(kStep15Create);
  for (int id = 0; id < kMouseSettingCount; id++) {
    // The loop number becomes ControlPaneID and both click types start at 0, which gives
    // values(0,0,0) and values(1,0,0).
    r.RunFormatted(Call::Sql, false, nullptr, "insert into MOUSESETTING values(%d,0,0)", id);
  }
  r.Progress();
  r.Run(kStep15Items);
}

// The order inside the table matters. The columns of list 110 left over by step 8 are deleted
// before the twelve new ones go in at places 0 to 11, and configitems is emptied before items 1 to
// 10 are inserted, because steps 12 to 15 have already used the numbers 7, 8 and 9.
void Step16(runner::Runner& r) { r.Run(kStep16); }

}  // namespace ladder
