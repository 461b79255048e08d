// The one JSON shape of a verdict, whichever command gives it: its code and
// action code (the updater's contract, the same in every language), its
// text and action for people, the database it is about and the backup its
// action restores.
#ifndef VELTODB_DOCTOR_VERDICT_JSON_H
#define VELTODB_DOCTOR_VERDICT_JSON_H

#include <nlohmann/json.hpp>

#include <string>

#include "doctor/judge/judge.h"

namespace doctor {

nlohmann::json VerdictJson(const Judged& v);
nlohmann::json VerdictJson(const Verdict& v);
// The verdict of a command line that names nothing the doctor can take.
nlohmann::json BadUsageJson(const std::string& text);

}  // namespace doctor

#endif  // VELTODB_DOCTOR_VERDICT_JSON_H
