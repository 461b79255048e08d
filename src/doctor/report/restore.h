// restore's report: what was put back and what was kept of the files it
// replaced, as text or JSON.
#ifndef VELTODB_DOCTOR_REPORT_RESTORE_H
#define VELTODB_DOCTOR_REPORT_RESTORE_H

#include "doctor/commands/restore.h"
#include "doctor/report/outcome.h"

namespace doctor {

Printed RestoreText(const RestoreReport& r);
Printed RestoreJson(const RestoreReport& r);

}  // namespace doctor

#endif  // VELTODB_DOCTOR_REPORT_RESTORE_H
