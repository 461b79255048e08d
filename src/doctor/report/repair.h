// repair's report: one JSON object, the dry run's script, or its text, in
// the run's language.
#ifndef VELTODB_DOCTOR_REPORT_REPAIR_H
#define VELTODB_DOCTOR_REPORT_REPAIR_H

#include "doctor/commands/repair.h"
#include "doctor/report/outcome.h"

namespace doctor {

// repair's report as text, as the dry run's script (bytes in GBK unless
// `utf8`), and as one JSON object (the folder's verdict after it is the
// command line's to add).  A repair stopped before its report has its
// problems' lines alone (and the JSON of its outcome, whole).
Printed RepairText(const RepairResult& result);
Printed RepairScript(const RepairResult& result, bool utf8);
Printed RepairJson(const RepairResult& result);

}  // namespace doctor

#endif  // VELTODB_DOCTOR_REPORT_REPAIR_H
