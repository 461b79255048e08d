#include "ladder/ladder.h"

#include <iterator>

#include "ladder/baseline.h"
#include "ladder/failure_formats.h"
#include "ladder/parts.h"
#include "ladder/starting_version.h"
#include "ladder/steps_01_07.h"
#include "ladder/steps_08_16.h"
#include "ladder/steps_17_29.h"
#include "ladder/steps_30_41.h"
#include "ladder/steps_42_55.h"

namespace ladder {

using namespace steps;

// The ladder: each step's threshold, what it does, and its statements (in
// the step files).  Ascending by threshold; a new step goes at the end.
constexpr Step kSteps[] = {
    MakeStep(0, "baseline tables and their default rows", u8"基础表及其默认行", kStep00),
    MakeStep(1, "closed-trades list 111, two columns of list 108", u8"平仓成交列表 111，列表 108 的两列", kStep01),
    MakeStep(2, "settings 19 to 24, update times of commission and margin",
             u8"设置项 19 到 24，手续费和保证金的更新时间", kStep02),
    MakeStep(3, "header columns of LISTS, settings 25 to 27, WINDOWPOSTION",
             u8"LISTS 的表头列，设置项 25 到 27，WINDOWPOSTION", kStep03),
    MakeStep(4, "list 109's columns, PARKEDORDER, RUNDATE and its placeholder row",
             u8"列表 109 的列，PARKEDORDER，RUNDATE 及其占位行", kStep04),
    MakeStep(5, "INSTRUMENTPRORITY", u8"INSTRUMENTPRORITY", kStep05),
    MakeStep(6, "funds pane 11, turnover column of list 100", u8"资金窗格 11，列表 100 的成交额列", kStep06),
    MakeStep(7, "closed-positions pane 12 and list 112, hidden columns of list 100",
             u8"已平仓窗格 12 和列表 112，列表 100 的隐藏列", kStep07),
    MakeStep(8, "cookie user and broker, LISTS row 110 removed", u8"登录信息中的用户和经纪公司，删除 LISTS 的行 110",
             kStep08),
    MakeStep(9, "FOCUSROWSTYLE", u8"FOCUSROWSTYLE", kStep09),
    MakeStep(10, "indexes on commission, margin and instrument", u8"手续费、保证金和合约上的索引", kStep10),
    MakeStep(11, "VERINFO at version 11", u8"VERINFO 设为版本 11", kStep11),
    MakeStep(12, "setting 30, item 7", u8"设置项 30，配置项 7", kStep12),
    MakeStep(13, "average fill price column of list 1000", u8"列表 1000 的成交均价列", kStep13),
    MakeStep(14, "SOUNDTIP, configuration items renamed", u8"SOUNDTIP，配置项改名", kStep14),
    MakeStep(15, "MOUSESETTING, item 9", u8"MOUSESETTING，配置项 9", kStep15),
    MakeStep(16, "stop-loss tables, list 110 and pane 13, items 1 to 10",
             u8"止损表，列表 110 和窗格 13，配置项 1 到 10", kStep16),
    MakeStep(17, "average fill price column of list 1000 removed", u8"删除列表 1000 的成交均价列", kStep17),
    // 18: no step has this threshold.
    MakeStep(19, "TriggerOrder, strategy list 114 and pane 14", u8"TriggerOrder，策略列表 114 和窗格 14", kStep19),
    MakeStep(20, "list 114 renamed", u8"列表 114 改名", kStep20),
    MakeStep(21, "stop-loss order and configuration columns", u8"止损单和配置的列", kStep21),
    MakeStep(22, "quote depth pane 17", u8"行情深度窗格 17", kStep22),
    MakeStep(23, "setting 37", u8"设置项 37", kStep23),
    MakeStep(24, "setting 38", u8"设置项 38", kStep24),
    MakeStep(25, "setting 39", u8"设置项 39", kStep25),
    MakeStep(26, "setting 29 written anew", u8"重写设置项 29", kStep26),
    MakeStep(27, "cancel count column, PRODUCTCANCELCONFIG, item 11", u8"撤单次数列，PRODUCTCANCELCONFIG，配置项 11",
             kStep27),
    MakeStep(28, "current bid and ask columns of list 100", u8"列表 100 的买价和卖价列", kStep28),
    MakeStep(29, "arbitrage instrument tables, lists 117 and 118, panes 18 and 19",
             u8"套利合约表，列表 117 和 118，窗格 18 和 19", kStep29),
    MakeStep(30, "ArbitrageAddTick with legs 0 to 7", u8"ArbitrageAddTick 及其第 0 到 7 腿", kStep30),
    MakeStep(31, "ShowIndex, ArLegOrder and ArOrder", u8"ShowIndex、ArLegOrder 和 ArOrder", kStep31),
    MakeStep(32, "EnsureOrder and EnsureOrderStrategy", u8"EnsureOrder 和 EnsureOrderStrategy", kStep32),
    MakeStep(33, "send-at-open column of list 109", u8"列表 109 的开盘自动发送列", kStep33),
    MakeStep(34, "V1 order board pane 20", u8"V1 下单板窗格 20", kStep34),
    MakeStep(35, "actual ratio column of list 118", u8"列表 118 的实际比例列", kStep35),
    MakeStep(36, "average position price column of list 112", u8"列表 112 的持仓均价列", kStep36),
    MakeStep(37, "funds list 119", u8"资金列表 119", kStep37),
    MakeStep(38, "close time column of list 112", u8"列表 112 的平仓时间列", kStep38),
    MakeStep(39, "horizontal funds pane 21 and list 119", u8"横向资金窗格 21 和列表 119", kStep39),
    MakeStep(40, "open interest change column of list 100", u8"列表 100 的仓差列", kStep40),
    MakeStep(41, "arbitrage positions list 120 and pane 22", u8"套利持仓列表 120 和窗格 22", kStep41),
    MakeStep(42, "strategy list 114 written anew", u8"重写策略列表 114", kStep42),
    MakeStep(43, "item 12", u8"配置项 12", kStep43),
    MakeStep(44, "margin column of list 101", u8"列表 101 的保证金列", kStep44),
    MakeStep(45, "margin column of list 101 written anew", u8"重写列表 101 的保证金列", kStep45),
    MakeStep(46, "table update dates", u8"各表的更新日期", kStep46),
    MakeStep(47, "list 117 renamed", u8"列表 117 改名", kStep47),
    // 48: no step has this threshold.
    MakeStep(49, "pane 18 renamed", u8"窗格 18 改名", kStep49),
    MakeStep(50, "send flag of PARKEDORDER", u8"PARKEDORDER 的发送标志", kStep50),
    MakeStep(51, "detailed status column of list 117", u8"列表 117 的详细状态列", kStep51),
    MakeStep(52, "order type column of list 117", u8"列表 117 的委托类型列", kStep52),
    MakeStep(53, "list 119's eleven columns", u8"列表 119 的十一列", kStep53),
    MakeStep(54, "V2 order board pane 23", u8"V2 下单板窗格 23", kStep54),
    MakeStep(55, "stop order valid date and time, list 110 in order", u8"止损单的有效日期和时间，列表 110 重新排序",
             kStep55),
};

const size_t kStepCount = std::size(kSteps);

// One past the last step's threshold (ladder.h).
constexpr int kSchemaVersion = 56;

const runner::Database kDatabase = {kFileName,
                                    kVersionQuery,
                                    kDefaultStartingVersion,
                                    StartingVersionWithoutStoredVersion,
                                    kSchemaVersion,
                                    kVersionStamp,
                                    kSteps,
                                    kStepCount};

static_assert(runner::Ascending(kSteps, std::size(kSteps)), "the steps go in ascending order of threshold");
static_assert(kSteps[std::size(kSteps) - 1].threshold + 1 == kSchemaVersion,
              "kSchemaVersion is one past the last step's threshold");

void RunLadder(const Step* steps, size_t count, runner::Runner& r, int starting_version, const runner::SleepFn& sleep,
               const runner::StepHook& hook) {
  r.Begin();
  if (runner::RunSteps(steps, count, r, starting_version, hook)) {
    int stamp = r.RunFormatted(runner::Call::Sql, kFailSaveVersion, kVersionStamp, kSchemaVersion);
    if (stamp == 0) {
      // Committed before the progress line and the pause: from here on, a
      // run stopped keeps the whole upgrade.
      r.Commit(kFailSaveVersion);
    } else {
      // No version to show how far the file got (a VERINFO of the user's
      // own, say): kept, the steps would run again on the next run and add
      // their rows a second time.  The file stays as it was.
      r.Rollback();
    }
  } else {
    // No configuration step withholds the stamp; a table that has one keeps
    // what the other statements did.
    r.Commit(nullptr);
  }
  // The progress line is on the console before the pause starts: it stays
  // readable for the whole pause.
  r.Progress();
  sleep(kClosingPauseMs);
}

void RunLadder(const Step* steps, size_t count, DbConnection* db, int starting_version, runner::Console& console,
               const runner::SleepFn& sleep, const runner::StepHook& hook) {
  char buffer[kStatementBufferSize];
  runner::Runner r(db, console, buffer, sizeof buffer);
  RunLadder(steps, count, r, starting_version, sleep, hook);
}

int UpgradeConfigDatabase(DbConnection* db, int starting_version, runner::Console& console,
                          const runner::SleepFn& sleep) {
  RunLadder(kSteps, kStepCount, db, starting_version, console, sleep);
  return 1;
}

}  // namespace ladder
