// Step 0: the baseline tables of a new configuration database and their
// default rows, 163 statements always sent in the same order.
//
//   1 to 11     create the settings tables               ExecuteDdl, checked
//   12 to 101   the seven list layouts                   baseline_lists.h
//   102 to 131  group, items, quick actions, settings    baseline_settings.h
//   132 to 149  instrument, market-data and order tables unchecked
//   150 to 153  stop-win and stop-loss columns           checked, second format
//   154 to 156  system settings 16 to 18                 checked, second format
//   157         create PANESCONFIG                       ExecuteDdl, checked
//   158 to 163  the six panes                            baseline_settings.h
#ifndef VELTODB_UPGRADE_BASELINE_H
#define VELTODB_UPGRADE_BASELINE_H

#include "ladder/baseline_lists.h"
#include "ladder/baseline_settings.h"
#include "ladder/baseline_tables.h"
#include "ladder/failure_formats.h"
#include "ladder/parts.h"

namespace ladder::steps {

inline constexpr Part kStep00[] = {
    Literal(kCreateSettingsTables),                                    // 1 to 11
    OneRow(kList100, runner::Call::Sql, kFailSqlDotBlankNl),           // 12
    Rows(kList100Columns, runner::Call::Sql, kFailSqlDotBlankNl),      // 13 to 32
    OneRow(kList101, runner::Call::Sql, kFailSqlDotBlankNl),           // 33
    Rows(kList101Columns, runner::Call::Sql, kFailSqlDotBlankNl),      // 34 to 44
    OneRow(kList1000, runner::Call::Sql, kFailSqlDotBlankNl),          // 45
    Rows(kList1000Columns, runner::Call::Sql, kFailSqlDotBlankNl),     // 46 to 59
    OneRow(kList102, runner::Call::Sql, kFailSqlDotBlankNl),           // 60
    Rows(kList102Columns, runner::Call::Sql, kFailSqlDotBlankNl),      // 61 to 70
    OneRow(kList108, runner::Call::Sql, kFailSqlDotBlankNl),           // 71
    Rows(kList108Columns, runner::Call::Sql, kFailSqlDotBlankNl),      // 72 to 80
    OneRow(kList109, runner::Call::Sql, kFailSqlDotBlankNl),           // 81
    Rows(kList109Columns, runner::Call::Sql, kFailSqlDotBlankNl),      // 82 to 91
    OneRow(kList110, runner::Call::Sql, kFailSqlDotBlankNl),           // 92
    Rows(kList110Columns, runner::Call::Sql, kFailSqlDotBlankNl),      // 93 to 101
    Rows(kInstrumentGroups, runner::Call::Sql, kFailSqlDotBlankNl),    // 102
    Rows(kInstruments, runner::Call::Sql, kFailSqlDotBlankNl),         // 103
    Rows(kConfigItems, runner::Call::Sql, kFailSqlDotBlankNl),         // 104 to 109
    OneRow(kFirstQuickAction, runner::Call::Sql, kFailSqlDotBlankNl),  // 110
    Rows(kQuickActions, runner::Call::Sql, kFailSqlDotBlankNl),        // 111 to 116
    Rows(kSystemConfigs, runner::Call::Sql, kFailSqlDotBlankNl),       // 117 to 131
    Literal(kCreateDataTables),                                        // 132 to 149
    Literal(kLateBaseline),                                            // 150 to 157
    Rows(kPanes, runner::Call::Sql, kFailExecuteFail),                 // 158 to 163
};

}  // namespace ladder::steps

#endif  // VELTODB_UPGRADE_BASELINE_H
