// upgrade's report: one JSON object, or its text, in the run's language.
#ifndef VELTODB_DOCTOR_REPORT_UPGRADE_H
#define VELTODB_DOCTOR_REPORT_UPGRADE_H

#include "doctor/commands/upgrade.h"
#include "doctor/report/outcome.h"

namespace doctor {

// upgrade's report as text, and as one JSON object, whole.  An upgrade
// stopped before its report has its problems' lines alone (and the JSON of
// its outcome).
Printed UpgradeText(const UpgradeResult& result);
Printed UpgradeJson(const UpgradeResult& result);

}  // namespace doctor

#endif  // VELTODB_DOCTOR_REPORT_UPGRADE_H
