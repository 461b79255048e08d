// plan's result printed: the script for the sqlite3 shell (the tool's own
// GBK bytes, or UTF-8) and the JSON object.
#ifndef VELTODB_DOCTOR_REPORT_PLAN_H
#define VELTODB_DOCTOR_REPORT_PLAN_H

#include <string>

#include "doctor/commands/plan.h"
#include "doctor/report/outcome.h"

namespace doctor {

// The plan as a script: comment lines, each statement followed by ';' unless
// it ends with one, and a line break.  GBK bytes, or UTF-8 when `utf8`.
std::string PlanScript(const FolderPlan& plan, bool utf8);
// The result as one JSON object (texts in UTF-8): the outcome's keys, and
// the plan of each database when it was made; the problems' lines for
// standard error.
Printed PlanJson(const PlanResult& result);
// The result as the script (bytes as they are, or UTF-8 with `utf8`), or
// nothing when the plan could not be made; the problems' lines for standard
// error.
Printed PlanText(const PlanResult& result, bool utf8);

}  // namespace doctor

#endif  // VELTODB_DOCTOR_REPORT_PLAN_H
