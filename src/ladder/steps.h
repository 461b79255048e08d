// The upgrade steps of the configuration ladder, one function per step.
// Each sends its statements in order through the runner it is given.
#ifndef VELTODB_UPGRADE_STEPS_H
#define VELTODB_UPGRADE_STEPS_H

#include "runner/runner.h"

namespace ladder {

// The number matches a threshold in kSteps: a run starting at N takes the steps from N upward, so
// 0 is reached only from version 0 or lower.
void Step00(runner::Runner& r);
void Step01(runner::Runner& r);
void Step02(runner::Runner& r);
void Step03(runner::Runner& r);
void Step04(runner::Runner& r);
void Step05(runner::Runner& r);
void Step06(runner::Runner& r);
void Step07(runner::Runner& r);
void Step08(runner::Runner& r);
void Step09(runner::Runner& r);
void Step10(runner::Runner& r);
// A database with tables but no stored version starts at 11 by default, past 0 to 10.
void Step11(runner::Runner& r);
void Step12(runner::Runner& r);
void Step13(runner::Runner& r);
void Step14(runner::Runner& r);
void Step15(runner::Runner& r);
void Step16(runner::Runner& r);
void Step17(runner::Runner& r);
// No step 18 exists: a run starting at 18 begins with 19.
void Step19(runner::Runner& r);
// List 114 arrives at threshold 19, so its renaming at 20 has to follow.
void Step20(runner::Runner& r);
void Step21(runner::Runner& r);
void Step22(runner::Runner& r);
void Step23(runner::Runner& r);
void Step24(runner::Runner& r);
void Step25(runner::Runner& r);
void Step26(runner::Runner& r);
void Step27(runner::Runner& r);
void Step28(runner::Runner& r);
void Step29(runner::Runner& r);
void Step30(runner::Runner& r);
void Step31(runner::Runner& r);
void Step32(runner::Runner& r);
void Step33(runner::Runner& r);
void Step34(runner::Runner& r);
void Step35(runner::Runner& r);
void Step36(runner::Runner& r);
void Step37(runner::Runner& r);
void Step38(runner::Runner& r);
void Step39(runner::Runner& r);
void Step40(runner::Runner& r);
void Step41(runner::Runner& r);
void Step42(runner::Runner& r);
void Step43(runner::Runner& r);
void Step44(runner::Runner& r);
void Step45(runner::Runner& r);
void Step46(runner::Runner& r);
void Step47(runner::Runner& r);
// 48 is a gap too, so a run starting there begins with 49.
void Step49(runner::Runner& r);
void Step50(runner::Runner& r);
void Step51(runner::Runner& r);
void Step52(runner::Runner& r);
void Step53(runner::Runner& r);
void Step54(runner::Runner& r);
// The last threshold: kSchemaVersion is 55 + 1 = 56, so a run starting from the stamped version
// runs no step.
void Step55(runner::Runner& r);

}  // namespace ladder

#endif  // VELTODB_UPGRADE_STEPS_H
