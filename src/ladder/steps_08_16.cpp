#include "ladder/failure_formats.h"
#include "ladder/steps.h"

namespace ladder {

void Step08(driver::Runner&) {}
void Step09(driver::Runner&) {}
void Step10(driver::Runner&) {}
void Step11(driver::Runner&) {}
void Step12(driver::Runner&) {}
void Step13(driver::Runner&) {}
void Step14(driver::Runner&) {}
void Step15(driver::Runner&) {}
void Step16(driver::Runner&) {}

}  // namespace ladder
