// Steps 1 to 7: the closed-trades list (111) and the closed-positions list
// (112) with their panes, the header columns of LISTS, the tables
// WINDOWPOSTION, PARKEDORDER, RUNDATE and INSTRUMENTPRORITY, and system
// settings 19 to 28.
#ifndef VELTODB_UPGRADE_STEPS_01_07_H
#define VELTODB_UPGRADE_STEPS_01_07_H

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

// A LISTS row from step 3 on: the 18 columns, then HEADERFORECOLOR,
// HEADERBACKCOLOR, HEADERFONTNAME, HEADERFONTSIZE and HEADERFONTWEIGHT.
struct HeadedListRow {
  int id, odd_line_bkg_color, even_line_bkg_color;
  const char* name;
  int left, top, right, bottom, bkg_color, fore_color;
  const char* font_name;
  int font_size, is_visible, fltalic, weight, rise_color, down_color, var_color;
  int header_fore_color, header_back_color;
  const char* header_font_name;
  int header_font_size, header_font_weight;
};
inline int Render(char* buf, size_t size, const HeadedListRow& r) {
  return std::snprintf(
      buf, size, "insert into LISTS values(%d,%d,%d,'%s',%d,%d,%d,%d,%d,%d,'%s',%d,%d,%d,%d,%d,%d,%d,%d,%d,'%s',%d,%d)",
      r.id, r.odd_line_bkg_color, r.even_line_bkg_color, r.name, r.left, r.top, r.right, r.bottom, r.bkg_color,
      r.fore_color, r.font_name, r.font_size, r.is_visible, r.fltalic, r.weight, r.rise_color, r.down_color,
      r.var_color, r.header_fore_color, r.header_back_color, r.header_font_name, r.header_font_size,
      r.header_font_weight);
}

// Step 1: list layout 111 with seven columns, and two more columns of list 108.
inline constexpr ListRow kStep01List[] = {
    {111, 13823727, 13099747, "成交合计", 0, 0, 0, 0, 15395562, 0, "黑体", 20, 1, 0, 0, 255, 65280, 65535},
};

inline constexpr NullIdListColumnRow kStep01Columns[] = {
    {111, "合约", 3289650, 13099747, "黑体", 20, 100, 0, 1, 0, 0, 0},
    {111, "买卖", 3289650, 13099747, "黑体", 20, 100, 1, 1, 0, 0, 0},
    {111, "开平", 3289650, 13099747, "黑体", 20, 100, 2, 1, 0, 0, 0},
    {111, "均价", 3289650, 13099747, "黑体", 20, 100, 3, 1, 0, 0, 0},
    {111, "数量", 3289650, 13099747, "黑体", 20, 100, 4, 1, 0, 0, 0},
    {111, "投保", 3289650, 13099747, "黑体", 20, 100, 5, 1, 0, 0, 0},
    {111, "手续费", 3289650, 13099747, "黑体", 20, 100, 6, 1, 0, 0, 0},
    {108, "成交编号", 3289650, 13099747, "黑体", 20, 100, 9, 1, 0, 0, 0},
    {108, "委托编号", 3289650, 13099747, "黑体", 20, 100, 10, 1, 0, 0, 0},
};

inline constexpr Part kStep01[] = {
    Rows(kStep01List, Call::Sql, kFailSqlDotBlankNl),
    Rows(kStep01Columns, Call::Sql, kFailSqlDotBlankNl),
    kProgress,
};

// Step 2: system settings 19 to 24 and the UPDATETIME column of the commission and
// margin tables.  Nothing is checked.
inline constexpr runner::Statement kStep02[] = {
    Unchecked("insert into systemconfigs values(19,1,'未描述')"),
    Unchecked("insert into systemconfigs values(20,450,'未描述')"),
    Unchecked("insert into SYSTEMCONFIGS values(21,0,'未描述')"),
    Unchecked("insert into SYSTEMCONFIGS values(22,0,'未描述')"),
    Unchecked("insert into SYSTEMCONFIGS values(23,500,'未描述');"),
    Unchecked("ALTER TABLE INSTRUMENTCOMMISSION ADD UPDATETIME INTEGER DEFAULT 0 ;"),
    Unchecked("ALTER TABLE INSTRUMENTMARGIN ADD UPDATETIME INTEGER DEFAULT 0  ;"),
    Unchecked("insert into SYSTEMCONFIGS values(24,1,'未描述');"),
};

// Step 3: the five header columns of LISTS, system settings 25 to 27, column 94 of
// list 102, and WINDOWPOSTION with its row.  Nothing is checked.
inline constexpr runner::Statement kStep03[] = {
    Unchecked("ALTER TABLE LISTS ADD HEADERFORECOLOR INTEGER DEFAULT 0;"),
    Unchecked("ALTER TABLE LISTS ADD HEADERBACKCOLOR INTEGER DEFAULT 0;"),
    Unchecked("ALTER TABLE LISTS ADD HEADERFONTNAME VARCHAR(32) DEFAULT '';"),
    Unchecked("ALTER TABLE LISTS ADD HEADERFONTSIZE INTEGER DEFAULT 0;"),
    Unchecked("ALTER TABLE LISTS ADD HEADERFONTWEIGHT INTEGER DEFAULT 0;"),
    Unchecked("insert into SYSTEMCONFIGS values(25,500,'未描述');"),
    Unchecked("insert into SYSTEMCONFIGS values(26,0,'未描述');"),
    Unchecked("insert into SYSTEMCONFIGS values(27,1,'未描述');"),
    Unchecked("insert into listcolumns values(94,102,'锁定',3289650,6579300,'黑体',20,100,10,1,1,1,0)"),
    Unchecked("CREATE TABLE WINDOWPOSTION(LEFT FLOAT,TOP FLOAT,RIGHT FLOAT,BOTTOM FLOAT);"),
    Unchecked("INSERT INTO WINDOWPOSTION VALUES(0,0,0.6,0.6);"),
};

// Step 4: columns 74, 93 and 100 of list 109 in place of 74, 65 and 66; PARKEDORDER;
// system setting 28; column 95 of list 102; RUNDATE with a placeholder row
// when it has none.
inline constexpr runner::Statement kStep04Deletes[] = {
    Unchecked("delete from listcolumns where id = 74;"),
    Unchecked("delete from listcolumns where id=65 or id=66"),
};

inline constexpr ListColumnRow kStep04Columns[] = {
    {74, 109, "有效", 3289650, 13099747, "黑体", 20, 20, 0, 1, 0, 0, 0},
    {93, 109, "发送状态", 3289650, 13099747, "黑体", 20, 20, 9, 1, 0, 0, 0},
    {100, 109, "删除", 3289650, 13099747, "黑体", 20, 20, 1, 1, 0, 0, 0},
};

inline constexpr runner::Statement kStep04ParkedOrder[] = {
    Unchecked("CREATE TABLE PARKEDORDER(IDX INTEGER PRIMARY KEY,INSTRUMENTID VARCHAR(32),DIRECTION INTEGER,VOLUME "
              "INTEGER,PRICE FLOAT,OFFSETFLAG INTEGER,HEDGEFLAG INTEGER,EXCHANGEID VARCHAR(10),SELECTEDSTATUS "
              "INTEGER,DELETEFLAG INTEGER);"),
    Unchecked("insert into SYSTEMCONFIGS values(28,1,'未描述');"),
};

// Column 95: its statement always writes the ID 95.
inline constexpr ListColumnRow kStep04Column95[] = {
    {95, 102, "委托量", 3289650, 13099747, "黑体", 20, 100, 11, 1, 0, 0, 0},
};

inline constexpr runner::Statement kStep04CreateRunDate[] = {
    Sql(kFailSqlDotBlankNl, "CREATE TABLE RUNDATE (THISDATE VARCHAR(10),FIRSTDATE VARCHAR(10))"),
};
inline constexpr const char kStep04QueryRunDate[] = "select * from RUNDATE";
inline constexpr runner::Statement kStep04RunDatePlaceholder =
    Sql(kFailSqlDotBlankNl, "INSERT INTO RUNDATE VALUES('no date','no date')");

// The one step with logic: the placeholder row goes in only when RUNDATE has
// no row.  Only that matters: nothing is read from the result set, and it
// stays with the connection (its lifetime is the provider's).
inline bool AddRunDatePlaceholderToEmptyTable(runner::Runner& r, const Part&) {
  DbResultSet* rows = nullptr;
  r.db()->Query(kStep04QueryRunDate, &rows);
  if (rows == nullptr || rows->IsEof()) return r.Run(kStep04RunDatePlaceholder) == 0;
  return true;
}

inline constexpr Part kStep04[] = {
    Literal(kStep04Deletes),       Rows(kStep04Columns, Call::Sql, kFailSqlDotBlankNl),
    Literal(kStep04ParkedOrder),   Rows(kStep04Column95, Call::Sql, kFailSqlDotBlankNl),
    Literal(kStep04CreateRunDate), {AddRunDatePlaceholderToEmptyTable, nullptr, 0, Call::Sql, nullptr},
};

// Step 5: INSTRUMENTPRORITY; its failure line carries the error code.
inline constexpr runner::Statement kStep05[] = {
    Sql(kFailInstrumentPrority,
        "CREATE TABLE INSTRUMENTPRORITY(IDX INTEGER PRIMARY KEY,INSTRUMENTID VARCHAR(32),PRODUCTID VARCHAR(32))"),
};

// Step 6: pane 11 and column 1000 of list 100.
inline constexpr PaneRow kStep06Pane[] = {
    {11, "资金信息查询", 1, 0, 111, ""},
};

inline constexpr ListColumnRow kStep06Column[] = {
    {1000, 100, "成交额", 3289650, 6579300, "黑体", 20, 100, 20, 1, 0, 0, 0},
};

inline constexpr Part kStep06[] = {
    Rows(kStep06Pane, Call::Sql, kFailSqlDotNl),
    Rows(kStep06Column, Call::Sql, kFailSqlDotBlankNl),
};

// Step 7: pane 12, list layout 112 with nine columns, and three hidden columns of
// list 100.
inline constexpr PaneRow kStep07Pane[] = {
    {12, "平仓信息", 1, 0, 0, ""},
};

inline constexpr HeadedListRow kStep07List[] = {
    {112, 13823727, 13099747, "平仓信息", 510,   399,   1280, 674,      15395562, 0,   "黑体", -19,
     1,   0,        400,      255,        65280, 65535, 0,    13158600, "黑体",   -19, 400},
};

inline constexpr ListColumnRow kStep07Columns[] = {
    {101, 112, "序号", 3289650, 13099747, "黑体", 20, 20, 0, 1, 0, 0, 0},
    {102, 112, "合约", 3289650, 13099747, "黑体", 20, 20, 1, 1, 0, 0, 0},
    {103, 112, "买卖", 3289650, 13099747, "黑体", 20, 20, 2, 1, 0, 0, 0},
    {104, 112, "数量", 3289650, 13099747, "黑体", 20, 20, 3, 1, 0, 0, 0},
    {105, 112, "平仓价", 3289650, 13099747, "黑体", 20, 20, 4, 1, 0, 0, 0},
    {106, 112, "开仓价", 3289650, 13099747, "黑体", 20, 20, 5, 1, 0, 0, 0},
    {107, 112, "投保", 3289650, 13099747, "黑体", 20, 20, 6, 1, 0, 0, 0},
    {108, 112, "平仓总盈亏", 3289650, 13099747, "黑体", 20, 20, 7, 1, 0, 0, 0},
    {109, 112, "平仓日期", 3289650, 13099747, "黑体", 20, 20, 8, 1, 0, 0, 0},
    {1001, 100, "合约名", 3289650, 13099747, "黑体", 20, 20, 21, 0, 0, 0, 0},
    {1002, 100, "涨跌幅", 3289650, 13099747, "黑体", 20, 20, 22, 0, 0, 0, 0},
    {1003, 100, "交易所", 3289650, 13099747, "黑体", 20, 20, 23, 0, 0, 0, 0},
};

inline constexpr Part kStep07[] = {
    Rows(kStep07Pane, Call::Sql, kFailSqlDotNl),
    Rows(kStep07List, Call::Sql, kFailSqlDotNl),
    Rows(kStep07Columns, Call::Sql, kFailSqlDotNl),
};

}  // namespace ladder::steps

#endif  // VELTODB_UPGRADE_STEPS_01_07_H
