/*
 * Defines the entry points for steps 17 and 19 to 29 with empty bodies, so calling one sends
 * nothing to the database.
 */
#include "ladder/failure_formats.h"
#include "ladder/steps.h"

namespace ladder {

void Step17(driver::Runner&) {}
void Step19(driver::Runner&) {}
void Step20(driver::Runner&) {}
void Step21(driver::Runner&) {}
void Step22(driver::Runner&) {}
void Step23(driver::Runner&) {}
void Step24(driver::Runner&) {}
void Step25(driver::Runner&) {}
void Step26(driver::Runner&) {}
void Step27(driver::Runner&) {}
void Step28(driver::Runner&) {}
void Step29(driver::Runner&) {}

}  // namespace ladder
