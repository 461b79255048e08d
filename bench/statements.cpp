#include "statements.h"

#include "doctor/reference/plan.h"
#include "doctor/reference/plan_connection.h"
#include "ladder/ladder.h"
#include "runner/console.h"
#include "runner/runner.h"

namespace bench {

std::vector<std::string> RunStatements(int start) {
  // The run's own transaction statements are left out: each script below
  // chooses how the statements commit.
  std::vector<std::string> out;
  for (const std::string& s : doctor::NewFileStatements(start)) {
    if (s != runner::kBeginTransaction && s != runner::kCommitTransaction) out.push_back(s);
  }
  return out;
}

std::vector<std::string> StatementsBelow(int stop) {
  // As the plan works them out for a new file: every query finds nothing.
  doctor::PlanConnection db(nullptr);
  runner::StringConsole console;
  char buffer[ladder::kStatementBufferSize];
  runner::Runner runner(&db, console, buffer, sizeof buffer);
  for (size_t i = 0; i < ladder::kStepCount; i++) {
    if (!ladder::Runs(ladder::kSteps[i], stop)) ladder::RunStep(ladder::kSteps[i], runner);
  }
  std::vector<std::string> out;
  for (const doctor::PlannedStatement& s : db.sent()) out.push_back(s.text);
  return out;
}

std::string Script(const std::vector<std::string>& statements, bool transaction, const std::string& preamble) {
  std::string script = preamble;
  if (transaction) script += "BEGIN;\n";
  for (const std::string& s : statements) script += doctor::ScriptLine(s);
  if (transaction) script += "COMMIT;\n";
  return script;
}

}  // namespace bench
