/*
 * Renders an outcome as newline-ended problem lines or as JSON, whose error text is built from
 * those same lines.
 */
#include "doctor/report/outcome.h"

#include "doctor/report/verdict_json.h"
#include "doctor/report/messages.h"

namespace doctor {

std::string ProblemLines(const Outcome& outcome) {
  std::string lines;
  for (const Problem& p : outcome.problems) lines += ProblemLine(p) + "\n";
  return lines;
}

nlohmann::json OutcomeJson(const Outcome& outcome) {
  nlohmann::json j;
  if (!outcome.command.empty()) j["command"] = outcome.command;
  if (!outcome.folder.empty()) j["folder"] = outcome.folder;
  // Trimming turns "a\nb\n" into "a\nb", so breaks between problems stay.
  std::string error = ProblemLines(outcome);
  while (!error.empty() && error.back() == '\n') error.pop_back();
  if (!error.empty()) j["error"] = error;
  // A judged verdict wins even when problems exist; with neither, the key is absent.
  if (outcome.judged) {
    j["verdict"] = VerdictJson(outcome.verdict);
  } else if (!error.empty()) {
    j["verdict"] = BadUsageJson(error);
  }
  j["exit"] = outcome.exit;
  return j;
}

Printed JsonPrinted(const nlohmann::json& j, std::string err) {
  return {Dumped(j), std::move(err), false, std::make_shared<const nlohmann::json>(j)};
}

std::string Dumped(const nlohmann::json& j) {
  // Invalid UTF-8 becomes U+FFFD here, where the default strict handler would throw.
  return j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

}  // namespace doctor
