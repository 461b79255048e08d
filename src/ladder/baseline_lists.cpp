// Step 0, statements 12 to 101: the seven default list layouts.  Each list
// is its LISTS row followed by its LISTCOLUMNS rows, one statement per row,
// all checked with the first failure format.  No statement ends with a
// semicolon.  List 110's columns go in with a NULL ID, and two of them share
// IDX 0.
#include <cstddef>
#include <cstdio>

#include "ladder/baseline.h"
#include "ladder/failure_formats.h"

namespace ladder {
namespace {

// LISTS: ID, ODDLINEBKGCOLOR, EVENLINEBKGCOLOR, NAME, LEFT, TOP, RIGHT,
// BOTTOM, BKGCOLOR, FORECOLOR, FONTNAME, FONTSIZE, ISVISIBLE, FLTALIC,
// WEIGHT, RISECOLOR, DOWNCOLOR, VARCOLOR.
struct ListRow {
  // Rows are filled by position, and neighbouring fields are mostly int, so two swapped fields
  // would still compile and put values in the wrong columns. Keep the field order equal to the
  // column order above.
  int id, odd_line_bkg_color, even_line_bkg_color;
  // Goes between single quotes without escaping, so the text must not contain a single quote; the
  // same holds for the font name and for the names in the column rows.
  const char* name;
  int left, top, right, bottom, bkg_color, fore_color;
  const char* font_name;
  int font_size, is_visible, fltalic, weight, rise_color, down_color, var_color;
};
// Turns one row into a complete insert. The buffer must hold the whole statement, since snprintf
// cuts whatever goes past size and nothing is returned to tell the caller.
void Render(char* buf, size_t size, const ListRow& l) {
  // The insert names no columns, so its 18 values must match the table's columns in number and
  // order. List 100 gives values(100,13823727,13099747,'行情',0,0,0,0, and so on to
  // 255,65280,65535).
  std::snprintf(buf, size, "insert into lists values(%d,%d,%d,'%s',%d,%d,%d,%d,%d,%d,'%s',%d,%d,%d,%d,%d,%d,%d)",
                l.id, l.odd_line_bkg_color, l.even_line_bkg_color, l.name, l.left, l.top, l.right, l.bottom,
                l.bkg_color, l.fore_color, l.font_name, l.font_size, l.is_visible, l.fltalic, l.weight, l.rise_color,
                l.down_color, l.var_color);
}

// LISTCOLUMNS: ID, LISTID, NAME, FORECOLOR, BKGCOLOR, FONTNAME, FONTSIZE,
// WIDTH, IDX, ISVISIBLE, FLTALIC, WEIGHT, USEDEFAULT.
struct ListColumnRow {
  // The id runs on from one list to the next and doesn't restart at 0: list 100 uses 0 to 19 and
  // list 109 ends at 74. The list_id ties the row to its list, while idx starts again at 0 in each
  // list.
  int id, list_id;
  const char* name;
  int fore_color, bkg_color;
  const char* font_name;
  int font_size, width, idx, is_visible, fltalic, weight, use_default;
};
// An overload beside the one for ListRow: the row's type alone selects the table and the value
// layout, so a new kind of row needs its own Render.
void Render(char* buf, size_t size, const ListColumnRow& c) {
  std::snprintf(buf, size, "insert into listcolumns values(%d,%d,'%s',%d,%d,'%s',%d,%d,%d,%d,%d,%d,%d)", c.id,
                c.list_id, c.name, c.fore_color, c.bkg_color, c.font_name, c.font_size, c.width, c.idx, c.is_visible,
                c.fltalic, c.weight, c.use_default);
}

// LISTCOLUMNS without its ID, which the database gives: LISTID, NAME,
// FORECOLOR, BKGCOLOR, FONTNAME, FONTSIZE, WIDTH, IDX, ISVISIBLE, FLTALIC,
// WEIGHT, USEDEFAULT.
struct NullIdListColumnRow {
  // Has one field fewer than ListColumnRow, so each value sits one place earlier; a row copied
  // from another list must lose its first number.
  int list_id;
  const char* name;
  int fore_color, bkg_color;
  const char* font_name;
  int font_size, width, idx, is_visible, fltalic, weight, use_default;
};
void Render(char* buf, size_t size, const NullIdListColumnRow& c) {
  // NULL is fixed in the text and keeps the count at 13 values, the same as for rows that carry an
  // ID: one NULL and twelve fields.
  std::snprintf(buf, size, "insert into listcolumns values(NULL,%d,'%s',%d,%d,'%s',%d,%d,%d,%d,%d,%d,%d)", c.list_id,
                c.name, c.fore_color, c.bkg_color, c.font_name, c.font_size, c.width, c.idx, c.is_visible, c.fltalic,
                c.weight, c.use_default);
}

// List 100, "行情".
constexpr ListRow kList100 = {100, 13823727, 13099747, "行情", 0, 0, 0, 0, 15395562, 0, "黑体", 20, 1, 0, 0, 255, 65280, 65535};
// IDX equals ID here, which is true of this list alone. The first column is the only one with
// FLTALIC and WEIGHT set to 1, and 买价 the only one with its own pair of colours.
constexpr ListColumnRow kList100Columns[] = {
    {0, 100, "合约", 3289650, 6579300, "黑体", 20, 100, 0, 1, 1, 1, 0},
    {1, 100, "最新价", 3289650, 6579300, "黑体", 20, 100, 1, 1, 0, 0, 0},
    {2, 100, "买价", 65280, 16711680, "黑体", 20, 100, 2, 1, 0, 0, 0},
    {3, 100, "买量", 3289650, 6579300, "黑体", 20, 100, 3, 1, 0, 0, 0},
    {4, 100, "卖价", 3289650, 6579300, "黑体", 20, 100, 4, 1, 0, 0, 0},
    {5, 100, "卖量", 3289650, 6579300, "黑体", 20, 100, 5, 1, 0, 0, 0},
    {6, 100, "涨跌", 3289650, 6579300, "黑体", 20, 100, 6, 1, 0, 0, 0},
    {7, 100, "持仓量", 3289650, 6579300, "黑体", 20, 100, 7, 1, 0, 0, 0},
    {8, 100, "成交量", 3289650, 6579300, "黑体", 20, 100, 8, 1, 0, 0, 0},
    {9, 100, "均价", 3289650, 6579300, "黑体", 20, 100, 9, 1, 0, 0, 0},
    {10, 100, "开盘价", 3289650, 6579300, "黑体", 20, 100, 10, 1, 0, 0, 0},
    {11, 100, "昨结算价", 3289650, 6579300, "黑体", 20, 100, 11, 1, 0, 0, 0},
    {12, 100, "跌停价", 3289650, 6579300, "黑体", 20, 100, 12, 1, 0, 0, 0},
    {13, 100, "涨停价", 3289650, 6579300, "黑体", 20, 100, 13, 1, 0, 0, 0},
    {14, 100, "现手", 3289650, 6579300, "黑体", 20, 100, 14, 1, 0, 0, 0},
    {15, 100, "最高价", 3289650, 6579300, "黑体", 20, 100, 15, 1, 0, 0, 0},
    {16, 100, "最低价", 3289650, 6579300, "黑体", 20, 100, 16, 1, 0, 0, 0},
    {17, 100, "结算价", 3289650, 6579300, "黑体", 20, 100, 17, 1, 0, 0, 0},
    {18, 100, "昨收盘价", 3289650, 6579300, "黑体", 20, 100, 18, 1, 0, 0, 0},
    {19, 100, "更新时间", 3289650, 6579300, "黑体", 20, 100, 19, 1, 0, 0, 0},
};

// List 101, "持仓".
constexpr ListRow kList101 = {101, 13823727, 13099747, "持仓", 0, 0, 0, 0, 15395562, 0, "黑体", 20, 1, 0, 0, 9868950, 9868950, 9868950};
// ID 22 is left out while IDX has no gap: IDs 20, 21 and 23 have IDX 0, 1 and 2. One can't be
// worked out from the other by a single subtraction across the list.
constexpr ListColumnRow kList101Columns[] = {
    {20, 101, "合约", 3289650, 6579300, "黑体", 20, 100, 0, 1, 0, 0, 0},
    {21, 101, "总持仓", 3289650, 6579300, "黑体", 20, 100, 1, 1, 0, 0, 0},
    {23, 101, "昨仓", 3289650, 6579300, "黑体", 20, 100, 2, 1, 0, 0, 0},
    {24, 101, "买卖", 3289650, 6579300, "黑体", 20, 100, 3, 1, 0, 0, 0},
    {25, 101, "可平量", 3289650, 6579300, "黑体", 20, 100, 4, 1, 0, 0, 0},
    {26, 101, "今仓", 3289650, 6579300, "黑体", 20, 100, 5, 1, 0, 0, 0},
    {27, 101, "持仓盈亏", 3289650, 6579300, "黑体", 20, 100, 6, 1, 0, 0, 0},
    {28, 101, "持仓均价", 3289650, 6579300, "黑体", 20, 100, 7, 1, 0, 0, 0},
    {29, 101, "占用保证金", 3289650, 6579300, "黑体", 20, 100, 8, 1, 0, 0, 0},
    {30, 101, "投保", 3289650, 6579300, "黑体", 20, 100, 9, 1, 0, 0, 0},
    {31, 101, "交易所", 3289650, 6579300, "黑体", 20, 100, 10, 1, 0, 0, 0},
};

// List 1000, "所有委托".
constexpr ListRow kList1000 = {1000, 13823727, 13099747, "所有委托", 0, 0, 0, 0, 15395562, 0, "黑体", 20, 1, 0, 0, 9868950, 9868950, 9868950};
// The IDs follow on from list 101, not from the list's own number, because this list is sent
// before list 102. IDX is ID minus 32, so 45 has IDX 13.
constexpr ListColumnRow kList1000Columns[] = {
    {32, 1000, "报单编号", 3289650, 6579300, "黑体", 20, 100, 0, 1, 0, 0, 0},
    {33, 1000, "合约", 3289650, 6579300, "黑体", 20, 100, 1, 1, 0, 0, 0},
    {34, 1000, "买卖", 3289650, 6579300, "黑体", 20, 100, 2, 1, 0, 0, 0},
    {35, 1000, "开平", 3289650, 6579300, "黑体", 20, 100, 3, 1, 0, 0, 0},
    {36, 1000, "报单状态", 3289650, 6579300, "黑体", 20, 100, 4, 1, 0, 0, 0},
    {37, 1000, "报单价格", 3289650, 6579300, "黑体", 20, 100, 5, 1, 0, 0, 0},
    {38, 1000, "委托量", 3289650, 6579300, "黑体", 20, 100, 6, 1, 0, 0, 0},
    {39, 1000, "未成交量", 3289650, 6579300, "黑体", 20, 100, 7, 1, 0, 0, 0},
    {40, 1000, "成交量", 3289650, 6579300, "黑体", 20, 100, 8, 1, 0, 0, 0},
    {41, 1000, "详细状态", 3289650, 6579300, "黑体", 20, 100, 9, 1, 0, 0, 0},
    {42, 1000, "报单时间", 3289650, 6579300, "黑体", 20, 100, 10, 1, 0, 0, 0},
    {43, 1000, "最后更新时间", 3289650, 6579300, "黑体", 20, 100, 11, 1, 0, 0, 0},
    {44, 1000, "投保", 3289650, 6579300, "黑体", 20, 100, 12, 1, 0, 0, 0},
    {45, 1000, "交易所", 3289650, 6579300, "黑体", 20, 100, 13, 1, 0, 0, 0},
};

// List 102, "未成交单".
constexpr ListRow kList102 = {102, 13823727, 13099747, "未成交单", 0, 0, 0, 0, 15395562, 0, "黑体", 20, 1, 0, 0, 9868950, 9868950, 9868950};
// Continues the numbering at 46, with IDX equal to ID minus 46.
constexpr ListColumnRow kList102Columns[] = {
    {46, 102, "序号", 3289650, 6579300, "黑体", 20, 100, 0, 1, 0, 0, 0},
    {47, 102, "报单编号", 3289650, 6579300, "黑体", 20, 100, 1, 1, 0, 0, 0},
    {48, 102, "合约", 3289650, 6579300, "黑体", 20, 100, 2, 1, 0, 0, 0},
    {49, 102, "买卖", 3289650, 6579300, "黑体", 20, 100, 3, 1, 0, 0, 0},
    {50, 102, "开平", 3289650, 6579300, "黑体", 20, 100, 4, 1, 0, 0, 0},
    {51, 102, "未成交量", 3289650, 6579300, "黑体", 20, 100, 5, 1, 0, 0, 0},
    {52, 102, "报单价格", 3289650, 6579300, "黑体", 20, 100, 6, 1, 0, 0, 0},
    {53, 102, "报单时间", 3289650, 6579300, "黑体", 20, 100, 7, 1, 0, 0, 0},
    {54, 102, "冻结保证金", 3289650, 6579300, "黑体", 20, 100, 8, 1, 0, 0, 0},
    {55, 102, "冻结手续费", 3289650, 6579300, "黑体", 20, 100, 9, 1, 0, 0, 0},
};

// List 108, "成交记录".
constexpr ListRow kList108 = {108, 13823727, 13099747, "成交记录", 0, 0, 0, 0, 15395562, 0, "黑体", 20, 1, 0, 0, 9868950, 9868950, 9868950};
// The background alternates between the list's two line colours: even IDX takes the even-line
// value 13099747, odd IDX the odd-line value 13823727. A column inserted in the middle would break
// the pattern for those after it.
constexpr ListColumnRow kList108Columns[] = {
    {56, 108, "合约", 3289650, 13099747, "黑体", 20, 100, 0, 1, 0, 0, 0},
    {57, 108, "买卖", 3289650, 13823727, "黑体", 20, 100, 1, 1, 0, 0, 0},
    {58, 108, "开平", 3289650, 13099747, "黑体", 20, 100, 2, 1, 0, 0, 0},
    {59, 108, "成交价格", 3289650, 13823727, "黑体", 20, 100, 3, 1, 0, 0, 0},
    {60, 108, "成交量", 3289650, 13099747, "黑体", 20, 100, 4, 1, 0, 0, 0},
    {61, 108, "成交时间", 3289650, 13823727, "黑体", 20, 100, 5, 1, 0, 0, 0},
    {62, 108, "手续费", 3289650, 13099747, "黑体", 20, 100, 6, 1, 0, 0, 0},
    {63, 108, "投保", 3289650, 13823727, "黑体", 20, 100, 7, 1, 0, 0, 0},
    {64, 108, "成交类型", 3289650, 13099747, "黑体", 20, 100, 8, 1, 0, 0, 0},
};

// List 109, "预埋单".
constexpr ListRow kList109 = {109, 13823727, 13099747, "预埋单", 0, 0, 0, 0, 15395562, 0, "黑体", 20, 1, 0, 0, 9868950, 9868950, 9868950};
// The last list with written IDs, 65 to 74. Every column has the even-line background 13099747,
// without the alternation of list 108.
constexpr ListColumnRow kList109Columns[] = {
    {65, 109, "类型", 3289650, 13099747, "黑体", 20, 100, 0, 1, 0, 0, 0},
    {66, 109, "状态", 3289650, 13099747, "黑体", 20, 100, 1, 1, 0, 0, 0},
    {67, 109, "合约", 3289650, 13099747, "黑体", 20, 100, 2, 1, 0, 0, 0},
    {68, 109, "方向", 3289650, 13099747, "黑体", 20, 100, 3, 1, 0, 0, 0},
    {69, 109, "开平", 3289650, 13099747, "黑体", 20, 100, 4, 1, 0, 0, 0},
    {70, 109, "价格", 3289650, 13099747, "黑体", 20, 100, 5, 1, 0, 0, 0},
    {71, 109, "数量", 3289650, 13099747, "黑体", 20, 100, 6, 1, 0, 0, 0},
    {72, 109, "投机", 3289650, 13099747, "黑体", 20, 100, 7, 1, 0, 0, 0},
    {73, 109, "交易所", 3289650, 13099747, "黑体", 20, 100, 8, 1, 0, 0, 0},
    {74, 109, "预埋时间", 3289650, 13099747, "黑体", 20, 100, 9, 1, 0, 0, 0},
};

// List 110, "止盈止损".
constexpr ListRow kList110 = {110, 13823727, 13099747, "止盈止损", 0, 0, 0, 0, 15395562, 0, "黑体", 20, 1, 0, 0, 9868950, 9868950, 9868950};
// Because the first two rows share an IDX, the nine rows end at 7 and not 8. IDX alone therefore
// doesn't settle which of 类型 and 临界价格 comes first.
constexpr NullIdListColumnRow kList110Columns[] = {
    {110, "类型", 3289650, 13099747, "黑体", 20, 100, 0, 1, 0, 0, 0},
    {110, "临界价格", 3289650, 13099747, "黑体", 20, 100, 0, 1, 0, 0, 0},
    {110, "报单编号", 3289650, 13099747, "黑体", 20, 100, 1, 1, 0, 0, 0},
    {110, "合约", 3289650, 13099747, "黑体", 20, 100, 2, 1, 0, 0, 0},
    {110, "买卖", 3289650, 13099747, "黑体", 20, 100, 3, 1, 0, 0, 0},
    {110, "成交价", 3289650, 13099747, "黑体", 20, 100, 4, 1, 0, 0, 0},
    {110, "手数", 3289650, 13099747, "黑体", 20, 100, 5, 1, 0, 0, 0},
    {110, "成交时间", 3289650, 13099747, "黑体", 20, 100, 6, 1, 0, 0, 0},
    {110, "交易所", 3289650, 13099747, "黑体", 20, 100, 7, 1, 0, 0, 0},
};

// Sends one list with its columns. Column is deduced, so both kinds of column row fit, and N comes
// from the array, so adding a row needs no count changed here.
template <typename Column, size_t N>
void WriteLayout(driver::Runner& r, const ListRow& list, const Column (&columns)[N]) {
  // The list's own row goes first, so the LISTID in the columns that follow refers to a list
  // already sent.
  r.RunRow(list, driver::Call::Sql, true, kFailSqlDotBlankNl);
  r.RunRows(columns, driver::Call::Sql, true, kFailSqlDotBlankNl);
}

}  // namespace

// The order of these calls fixes the statement numbers: each list takes one statement plus one per
// column, 7 + 83 = 90 in all, which fills 12 to 101. Adding, removing or moving a row shifts every
// statement after it.
void step00::WriteListLayouts(driver::Runner& r) {
  // One list row and 20 columns make 21 statements, so the next list starts at 12 + 21 = 33.
  WriteLayout(r, kList100, kList100Columns);    // 12 to 32
  WriteLayout(r, kList101, kList101Columns);    // 33 to 44
  WriteLayout(r, kList1000, kList1000Columns);  // 45 to 59
  WriteLayout(r, kList102, kList102Columns);    // 60 to 70
  WriteLayout(r, kList108, kList108Columns);    // 71 to 80
  WriteLayout(r, kList109, kList109Columns);    // 81 to 91
  // The only call whose columns are NullIdListColumnRow; its 1 + 9 statements close the range.
  WriteLayout(r, kList110, kList110Columns);    // 92 to 101
}

}  // namespace ladder
