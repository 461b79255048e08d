// Building the step table: the parts a step is made of (runner/steps.h),
// named here for the step files.
#ifndef VELTODB_UPGRADE_PARTS_H
#define VELTODB_UPGRADE_PARTS_H

#include "ladder/ladder.h"
#include "runner/steps.h"

namespace ladder {

using runner::kProgress;
using runner::Literal;
using runner::MakeStep;
using runner::OneRow;
using runner::Rows;

}  // namespace ladder

#endif  // VELTODB_UPGRADE_PARTS_H
