// The upgrade steps of the configuration ladder, one function per step.
// Each sends its statements in order through the runner it is given.
#ifndef VELTODB_UPGRADE_STEPS_H
#define VELTODB_UPGRADE_STEPS_H

#include "driver/runner.h"

namespace ladder {

void Step00(driver::Runner& r);
void Step01(driver::Runner& r);
void Step02(driver::Runner& r);
void Step03(driver::Runner& r);
void Step04(driver::Runner& r);
void Step05(driver::Runner& r);
void Step06(driver::Runner& r);
void Step07(driver::Runner& r);
void Step08(driver::Runner& r);
void Step09(driver::Runner& r);
void Step10(driver::Runner& r);
void Step11(driver::Runner& r);
void Step12(driver::Runner& r);
void Step13(driver::Runner& r);
void Step14(driver::Runner& r);
void Step15(driver::Runner& r);
void Step16(driver::Runner& r);
void Step17(driver::Runner& r);
void Step19(driver::Runner& r);
void Step20(driver::Runner& r);
void Step21(driver::Runner& r);
void Step22(driver::Runner& r);
void Step23(driver::Runner& r);
void Step24(driver::Runner& r);
void Step25(driver::Runner& r);
void Step26(driver::Runner& r);
void Step27(driver::Runner& r);
void Step28(driver::Runner& r);
void Step29(driver::Runner& r);
void Step30(driver::Runner& r);
void Step31(driver::Runner& r);
void Step32(driver::Runner& r);
void Step33(driver::Runner& r);
void Step34(driver::Runner& r);
void Step35(driver::Runner& r);
void Step36(driver::Runner& r);
void Step37(driver::Runner& r);
void Step38(driver::Runner& r);
void Step39(driver::Runner& r);
void Step40(driver::Runner& r);
void Step41(driver::Runner& r);
void Step42(driver::Runner& r);
void Step43(driver::Runner& r);
void Step44(driver::Runner& r);
void Step45(driver::Runner& r);
void Step46(driver::Runner& r);
void Step47(driver::Runner& r);
void Step49(driver::Runner& r);
void Step50(driver::Runner& r);
void Step51(driver::Runner& r);
void Step52(driver::Runner& r);
void Step53(driver::Runner& r);
void Step54(driver::Runner& r);
void Step55(driver::Runner& r);

}  // namespace ladder

#endif  // VELTODB_UPGRADE_STEPS_H
