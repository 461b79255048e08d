#include "statements.h"

#include "runner/console.h"
#include "runner/runner.h"
#include "ladder/ladder.h"
#include "runner/recording_connection.h"

namespace bench {

namespace {

std::vector<std::string> Recorded(const runner::RecordingConnection& db) { return db.Statements(); }

}  // namespace

std::vector<std::string> RunStatements(int start) {
  runner::RecordingConnection db;
  runner::StringConsole console;
  ladder::UpgradeConfigDatabase(&db, start, console, [](unsigned) {});
  return Recorded(db);
}

std::vector<std::string> StatementsBelow(int stop) {
  runner::RecordingConnection db;
  runner::StringConsole console;
  char buffer[ladder::kStatementBufferSize];
  runner::Runner runner(&db, console, buffer, sizeof buffer);
  for (size_t i = 0; i < ladder::kStepCount; i++) {
    if (ladder::kSteps[i].threshold < stop) ladder::RunStep(ladder::kSteps[i], runner);
  }
  return Recorded(db);
}

std::string Script(const std::vector<std::string>& statements, bool transaction, const std::string& preamble) {
  std::string script = preamble;
  if (transaction) script += "BEGIN;\n";
  for (const std::string& s : statements) {
    script += s;
    size_t end = s.find_last_not_of(" \t\r\n");
    if (end == std::string::npos || s[end] != ';') script += ';';
    script += '\n';
  }
  if (transaction) script += "COMMIT;\n";
  return script;
}

}  // namespace bench
