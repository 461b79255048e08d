// verify's result printed: the report for people, or one JSON object.
#ifndef VELTODB_DOCTOR_REPORT_VERIFY_H
#define VELTODB_DOCTOR_REPORT_VERIFY_H

#include "doctor/commands/verify.h"
#include "doctor/report/outcome.h"

namespace doctor {

// A line for each database (its version, what it was checked against and
// the differences), each difference below it, and the result.
Printed VerifyText(const VerifyResult& result);
// The same as one JSON object, the result also as a code for a program.
Printed VerifyJson(const VerifyResult& result);

}  // namespace doctor

#endif  // VELTODB_DOCTOR_REPORT_VERIFY_H
