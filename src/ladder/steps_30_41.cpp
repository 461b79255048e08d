/*
 * Defines the entry points for steps 30 to 41 with empty bodies: each ignores its runner and sends
 * nothing to the database.
 */
#include "ladder/failure_formats.h"
#include "ladder/steps.h"

namespace ladder {

void Step30(driver::Runner&) {}
void Step31(driver::Runner&) {}
void Step32(driver::Runner&) {}
void Step33(driver::Runner&) {}
void Step34(driver::Runner&) {}
void Step35(driver::Runner&) {}
void Step36(driver::Runner&) {}
void Step37(driver::Runner&) {}
void Step38(driver::Runner&) {}
void Step39(driver::Runner&) {}
void Step40(driver::Runner&) {}
void Step41(driver::Runner&) {}

}  // namespace ladder
