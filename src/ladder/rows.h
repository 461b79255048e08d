// The row statements that several steps send: a row type per target table,
// its values in column order, with the row format that renders it beside it.
// Render returns the length of the whole statement, which the runner checks
// against the statement buffer.
// A row sent by one file only, or written in a format of its own (the
// 23-value LISTS row of step 7, the quick action whose DIRECTION is a
// character), keeps its type in that file.
#ifndef VELTODB_UPGRADE_ROWS_H
#define VELTODB_UPGRADE_ROWS_H

#include <cstddef>
#include <cstdio>

namespace ladder {

// LISTS as the table stood before step 3, 18 values: ID, ODDLINEBKGCOLOR,
// EVENLINEBKGCOLOR, NAME, LEFT, TOP, RIGHT, BOTTOM, BKGCOLOR, FORECOLOR,
// FONTNAME, FONTSIZE, ISVISIBLE, FLTALIC, WEIGHT, RISECOLOR, DOWNCOLOR,
// VARCOLOR.
struct ListRow {
  int id, odd_line_bkg_color, even_line_bkg_color;
  const char* name;
  int left, top, right, bottom, bkg_color, fore_color;
  const char* font_name;
  int font_size, is_visible, fltalic, weight, rise_color, down_color, var_color;
};
inline int Render(char* buf, size_t size, const ListRow& l) {
  return std::snprintf(buf, size, "insert into lists values(%d,%d,%d,'%s',%d,%d,%d,%d,%d,%d,'%s',%d,%d,%d,%d,%d,%d,%d)",
                       l.id, l.odd_line_bkg_color, l.even_line_bkg_color, l.name, l.left, l.top, l.right, l.bottom,
                       l.bkg_color, l.fore_color, l.font_name, l.font_size, l.is_visible, l.fltalic, l.weight,
                       l.rise_color, l.down_color, l.var_color);
}

// LISTCOLUMNS with its own ID: ID, LISTID, NAME, FORECOLOR, BKGCOLOR,
// FONTNAME, FONTSIZE, WIDTH, IDX, ISVISIBLE, FLTALIC, WEIGHT, USEDEFAULT.
struct ListColumnRow {
  int id, list_id;
  const char* name;
  int fore_color, bkg_color;
  const char* font_name;
  int font_size, width, idx, is_visible, fltalic, weight, use_default;
};
inline int Render(char* buf, size_t size, const ListColumnRow& c) {
  return std::snprintf(buf, size, "insert into listcolumns values(%d,%d,'%s',%d,%d,'%s',%d,%d,%d,%d,%d,%d,%d)", c.id,
                       c.list_id, c.name, c.fore_color, c.bkg_color, c.font_name, c.font_size, c.width, c.idx,
                       c.is_visible, c.fltalic, c.weight, c.use_default);
}

// LISTCOLUMNS whose ID the database gives (NULL): LISTID, NAME, FORECOLOR,
// BKGCOLOR, FONTNAME, FONTSIZE, WIDTH, IDX, ISVISIBLE, FLTALIC, WEIGHT,
// USEDEFAULT.
struct NullIdListColumnRow {
  int list_id;
  const char* name;
  int fore_color, bkg_color;
  const char* font_name;
  int font_size, width, idx, is_visible, fltalic, weight, use_default;
};
inline int Render(char* buf, size_t size, const NullIdListColumnRow& c) {
  return std::snprintf(buf, size, "insert into listcolumns values(NULL,%d,'%s',%d,%d,'%s',%d,%d,%d,%d,%d,%d,%d)",
                       c.list_id, c.name, c.fore_color, c.bkg_color, c.font_name, c.font_size, c.width, c.idx,
                       c.is_visible, c.fltalic, c.weight, c.use_default);
}

// PANESCONFIG: ID, NAME, ISDISPLAY, ISHIDETITLE, HOTKEY, OTHERNAME.
struct PaneRow {
  int id;
  const char* name;
  int is_display, is_hide_title, hot_key;
  const char* other_name;
};
inline int Render(char* buf, size_t size, const PaneRow& p) {
  return std::snprintf(buf, size, "insert into PANESCONFIG values(%d,'%s',%d,%d,%d,'%s')", p.id, p.name, p.is_display,
                       p.is_hide_title, p.hot_key, p.other_name);
}

}  // namespace ladder

#endif  // VELTODB_UPGRADE_ROWS_H
