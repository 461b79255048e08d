// Step 0, statements 102 to 131 and 158 to 163: the default settings rows.
// Statements 102 to 131 are checked with the first failure format, 158 to
// 163 with the second; none ends with a semicolon.
#ifndef VELTODB_UPGRADE_BASELINE_SETTINGS_H
#define VELTODB_UPGRADE_BASELINE_SETTINGS_H

// clang-format off: the statement tables keep one statement per line, as sent.

#include <cstddef>
#include <cstdio>

#include "ladder/failure_formats.h"
#include "ladder/parts.h"
#include "ladder/rows.h"

namespace ladder::steps {

// INSTRUMENTGROUP: ID, GROUPNAME, KEYCODE.
struct InstrumentGroupRow {
  int id;
  const char* group_name;
  int key_code;
};
inline int Render(char* buf, size_t size, const InstrumentGroupRow& g) {
  return std::snprintf(buf, size, "insert into instrumentgroup values(%d,'%s',%d)", g.id, g.group_name, g.key_code);
}

// INSTRUMENTLIST: ID, INSTRUMENTID, GROUPID.
struct InstrumentListRow {
  int id;
  const char* instrument_id;
  int group_id;
};
inline int Render(char* buf, size_t size, const InstrumentListRow& i) {
  return std::snprintf(buf, size, "insert into instrumentlist values(%d,'%s',%d)", i.id, i.instrument_id, i.group_id);
}

// CONFIGITEMS: ID, NAME.
struct ConfigItemRow {
  int id;
  const char* name;
};
inline int Render(char* buf, size_t size, const ConfigItemRow& c) {
  return std::snprintf(buf, size, "insert into configitems values(%d,'%s')", c.id, c.name);
}

// QUICKACTIONORDER: ID, KEYCODE, ACTIONTYPE, MOUSEEVENT, CLICKAREA,
// DIRECTION, INSTRUMENTID, MODIFYTYPE, ADJUSTTYPE.
struct QuickActionRow {
  int id, key_code, action_type, mouse_event, click_area, direction;
  const char* instrument_id;
  int modify_type, adjust_type;
};
inline int Render(char* buf, size_t size, const QuickActionRow& q) {
  return std::snprintf(buf, size, "insert into QUICKACTIONORDER values(%d,%d,%d,%d,%d,%d,'%s',%d,%d)", q.id, q.key_code,
                       q.action_type, q.mouse_event, q.click_area, q.direction, q.instrument_id, q.modify_type,
                       q.adjust_type);
}
// The first quick action writes DIRECTION as a character: code 48, "0".
struct QuickActionCharRow {
  int id, key_code, action_type, mouse_event, click_area, direction_char;
  const char* instrument_id;
  int modify_type, adjust_type;
};
inline int Render(char* buf, size_t size, const QuickActionCharRow& q) {
  return std::snprintf(buf, size, "insert into QUICKACTIONORDER values(%d,%d,%d,%d,%d,%c,'%s',%d,%d)", q.id, q.key_code,
                       q.action_type, q.mouse_event, q.click_area, q.direction_char, q.instrument_id, q.modify_type,
                       q.adjust_type);
}

// SYSTEMCONFIGS: ID, VALUE, MEMO.
struct SystemConfigRow {
  int id, value;
  const char* memo;
};
inline int Render(char* buf, size_t size, const SystemConfigRow& s) {
  return std::snprintf(buf, size, "insert into SYSTEMCONFIGS values(%d,%d,'%s')", s.id, s.value, s.memo);
}

// Statement 102.
inline constexpr InstrumentGroupRow kInstrumentGroups[] = {
    {1, "group1", 23},
};

// Statement 103.
inline constexpr InstrumentListRow kInstruments[] = {
    {1, "zn1010", 1},
};

// Statements 104 to 109.
inline constexpr ConfigItemRow kConfigItems[] = {
    {1, "行情组配置"}, {2, "产品配置"}, {3, "下单配置"}, {4, "撤单配置"}, {5, "显示配置"}, {6, "系统配置"},
};

// Statement 110.
inline constexpr QuickActionCharRow kFirstQuickAction = {1, 0, 2, 1, 1, 48, "rb1010", 1, 1};
// Statements 111 to 116.
inline constexpr QuickActionRow kQuickActions[] = {
    {2, 0, 1, 1, 1, 0, "rb1010", 1, 1}, {3, 0, 0, 1, 1, 0, "rb1010", 1, 1}, {4, 0, 3, 1, 1, 0, "rb1010", 1, 1},
    {5, 0, 4, 1, 1, 0, "rb1010", 1, 1}, {6, 0, 5, 1, 1, 0, "rb1010", 1, 1}, {7, 0, 6, 1, 1, 0, "rb1010", 1, 1},
};

// Statements 117 to 131: system settings 1 to 15 (16 to 18 are fixed
// statements sent after the data tables).
inline constexpr SystemConfigRow kSystemConfigs[] = {
    {1, 1, "未描述"},  {2, 1, "未描述"},  {3, 1, "未描述"},  {4, 1, "未描述"},  {5, 1, "未描述"},
    {6, 1, "未描述"},  {7, 1, "未描述"},  {8, 1, "未描述"},  {9, 1, "未描述"},  {10, 1, "未描述"},
    {11, 1, "未描述"}, {12, 1, "未描述"}, {13, 1, "未描述"}, {14, 1, "未描述"}, {15, 1, "未描述"},
};

// Statements 158 to 163, out of ID order; OTHERNAME is the empty text.
inline constexpr PaneRow kPanes[] = {
    {6, "持仓信息", 1, 0, 112, ""}, {5, "所有委托", 1, 0, 113, ""}, {3, "未成交单", 1, 0, 114, ""},
    {7, "成交单", 1, 0, 115, ""},   {2, "下单面板", 1, 0, 117, ""}, {8, "预埋单", 1, 0, 118, ""},
};

}  // namespace ladder::steps

#endif  // VELTODB_UPGRADE_BASELINE_SETTINGS_H
