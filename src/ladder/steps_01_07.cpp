/*
 * Defines Step01 to Step07 with empty bodies, so calling them sends no statement.
 */
#include "ladder/failure_formats.h"
#include "ladder/steps.h"

namespace ladder {

void Step01(driver::Runner&) {}
void Step02(driver::Runner&) {}
void Step03(driver::Runner&) {}
void Step04(driver::Runner&) {}
void Step05(driver::Runner&) {}
void Step06(driver::Runner&) {}
void Step07(driver::Runner&) {}

}  // namespace ladder
