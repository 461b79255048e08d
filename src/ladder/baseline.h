// Step 0 writes the baseline of a new configuration database.  Its literal
// statements and its order are in baseline.cpp; the row statements are in
// baseline_lists.cpp (the seven list layouts) and baseline_settings.cpp
// (instrument group and list, configuration items, quick actions, system
// settings, panes).
#ifndef VELTODB_UPGRADE_BASELINE_H
#define VELTODB_UPGRADE_BASELINE_H

#include "runner/runner.h"

namespace ladder::step00 {

// Statements 12 to 101: lists 100, 101, 1000, 102, 108, 109 and 110, each
// its LISTS row followed by its LISTCOLUMNS rows.
void WriteListLayouts(runner::Runner& r);
// Statements 102 to 131: instrument group and list, configuration items,
// quick actions and system settings 1 to 15.
void WriteSettings(runner::Runner& r);
// Statements 158 to 163: the six panes.
void WritePanes(runner::Runner& r);

}  // namespace ladder::step00

#endif  // VELTODB_UPGRADE_BASELINE_H
