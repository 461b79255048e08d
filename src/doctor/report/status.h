// status's result printed: the report for people, or one JSON object.
#ifndef VELTODB_DOCTOR_REPORT_STATUS_H
#define VELTODB_DOCTOR_REPORT_STATUS_H

#include "doctor/commands/status.h"
#include "doctor/report/outcome.h"

namespace doctor {

// Each database's facts under its labels, what lies beside them, the last
// entries of the folder's record, and the folder's verdict with its action.
Printed StatusText(const StatusResult& result);
// The same as one JSON object (the updater's contract gives its shape),
// the folder's whole record in it.
Printed StatusJson(const StatusResult& result);

}  // namespace doctor

#endif  // VELTODB_DOCTOR_REPORT_STATUS_H
