/*
 * Defines ladder steps with empty bodies: each leaves its runner unnamed and untouched, so a call
 * returns at once, sending no statement and reporting no failure.
 */
#include "ladder/failure_formats.h"
#include "ladder/steps.h"

namespace ladder {

void Step42(driver::Runner&) {}
void Step43(driver::Runner&) {}
void Step44(driver::Runner&) {}
void Step45(driver::Runner&) {}
void Step46(driver::Runner&) {}
void Step47(driver::Runner&) {}
void Step49(driver::Runner&) {}
void Step50(driver::Runner&) {}
void Step51(driver::Runner&) {}
void Step52(driver::Runner&) {}
void Step53(driver::Runner&) {}
void Step54(driver::Runner&) {}
void Step55(driver::Runner&) {}

}  // namespace ladder
