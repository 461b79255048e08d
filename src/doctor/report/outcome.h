// What every command's report holds, in text and in JSON: the lines of its
// problems for standard error, and the keys every JSON object carries.
#ifndef VELTODB_DOCTOR_REPORT_OUTCOME_H
#define VELTODB_DOCTOR_REPORT_OUTCOME_H

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

#include "doctor/commands/commands.h"

namespace doctor {

// What a command's result gives to write: its report for standard output
// (text, or one JSON object), its problems' lines for standard error, and
// whether the report is bytes to be written as they are (a script in the
// tool's own encoding).
struct Printed {
  std::string out;
  std::string err;
  bool bytes = false;
  std::shared_ptr<const nlohmann::json> report = nullptr;  // the JSON report as an object (none for text)
};

// A JSON report `j` and the lines `err`, as printed.
Printed JsonPrinted(const nlohmann::json& j, std::string err);

// The problems' lines, "veltodb-doctor: FILE: REASON" each, with a line
// break after each.
std::string ProblemLines(const Outcome& outcome);

// `command`, `folder`, `verdict` and `exit`, and `error` (the problems'
// lines) when there are any: the verdict the folder's, or, when there is no
// folder to judge, bad usage.
nlohmann::json OutcomeJson(const Outcome& outcome);

// `j` as the doctor writes JSON: two spaces of indent, a line break after.
std::string Dumped(const nlohmann::json& j);

}  // namespace doctor

#endif  // VELTODB_DOCTOR_REPORT_OUTCOME_H
