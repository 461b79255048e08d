// What each step of the configuration database's ladder does, in Chinese,
// beside its English name in the step table (src/ladder/ladder.cpp): plan
// names the steps with them.  A new step adds its row here too, in the
// glossary's words (messages.h); table, column and pane names stay as
// they are.
#include <iterator>

#include "doctor/messages.h"

namespace doctor {

namespace {

struct StepName {
  int threshold;
  const char* chinese;  // UTF-8
};

const StepName kStepNames[] = {
    {0, u8"基础表及其默认行"},
    {1, u8"平仓成交列表 111，列表 108 的两列"},
    {2, u8"设置项 19 到 24，手续费和保证金的更新时间"},
    {3, u8"LISTS 的表头列，设置项 25 到 27，WINDOWPOSTION"},
    {4, u8"列表 109 的列，PARKEDORDER，RUNDATE 及其占位行"},
    {5, u8"INSTRUMENTPRORITY"},
    {6, u8"资金窗格 11，列表 100 的成交额列"},
    {7, u8"已平仓窗格 12 和列表 112，列表 100 的隐藏列"},
    {8, u8"登录信息中的用户和经纪公司，删除 LISTS 的行 110"},
    {9, u8"FOCUSROWSTYLE"},
    {10, u8"手续费、保证金和合约上的索引"},
    {11, u8"VERINFO 设为版本 11"},
    {12, u8"设置项 30，配置项 7"},
    {13, u8"列表 1000 的成交均价列"},
    {14, u8"SOUNDTIP，配置项改名"},
    {15, u8"MOUSESETTING，配置项 9"},
    {16, u8"止损表，列表 110 和窗格 13，配置项 1 到 10"},
    {17, u8"删除列表 1000 的成交均价列"},
    {19, u8"TriggerOrder，策略列表 114 和窗格 14"},
    {20, u8"列表 114 改名"},
    {21, u8"止损单和配置的列"},
    {22, u8"行情深度窗格 17"},
    {23, u8"设置项 37"},
    {24, u8"设置项 38"},
    {25, u8"设置项 39"},
    {26, u8"重写设置项 29"},
    {27, u8"撤单次数列，PRODUCTCANCELCONFIG，配置项 11"},
    {28, u8"列表 100 的买价和卖价列"},
    {29, u8"套利合约表，列表 117 和 118，窗格 18 和 19"},
    {30, u8"ArbitrageAddTick 及其第 0 到 7 腿"},
    {31, u8"ShowIndex、ArLegOrder 和 ArOrder"},
    {32, u8"EnsureOrder 和 EnsureOrderStrategy"},
    {33, u8"列表 109 的开盘自动发送列"},
    {34, u8"V1 下单板窗格 20"},
    {35, u8"列表 118 的实际比例列"},
    {36, u8"列表 112 的持仓均价列"},
    {37, u8"资金列表 119"},
    {38, u8"列表 112 的平仓时间列"},
    {39, u8"横向资金窗格 21 和列表 119"},
    {40, u8"列表 100 的仓差列"},
    {41, u8"套利持仓列表 120 和窗格 22"},
    {42, u8"重写策略列表 114"},
    {43, u8"配置项 12"},
    {44, u8"列表 101 的保证金列"},
    {45, u8"重写列表 101 的保证金列"},
    {46, u8"各表的更新日期"},
    {47, u8"列表 117 改名"},
    {49, u8"窗格 18 改名"},
    {50, u8"PARKEDORDER 的发送标志"},
    {51, u8"列表 117 的详细状态列"},
    {52, u8"列表 117 的委托类型列"},
    {53, u8"列表 119 的十一列"},
    {54, u8"V2 下单板窗格 23"},
    {55, u8"止损单的有效日期和时间，列表 110 重新排序"},
};

}  // namespace

const char* ChineseStepName(int threshold) {
  for (const StepName& s : kStepNames) {
    if (s.threshold == threshold) return s.chinese;
  }
  return nullptr;
}

}  // namespace doctor
