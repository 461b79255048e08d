/*
 * Defines step 0's function with an empty body, so calling it sends nothing.
 */
#include "ladder/failure_formats.h"
#include "ladder/steps.h"

namespace ladder {

void Step00(driver::Runner&) {}

}  // namespace ladder
