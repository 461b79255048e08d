#include "statements.h"

#include "driver/console.h"
#include "driver/runner.h"
#include "ladder/ladder.h"
#include "support/recording_connection.h"

namespace bench {

namespace {

std::vector<std::string> Recorded(const testing_support::RecordingConnection& db) { return db.Statements(); }

}  // namespace

std::vector<std::string> RunStatements(int start) {
  testing_support::RecordingConnection db;
  driver::StringConsole console;
  ladder::UpgradeConfigDatabase(&db, start, console, [](unsigned) {});
  return Recorded(db);
}

std::vector<std::string> StatementsBelow(int stop) {
  testing_support::RecordingConnection db;
  driver::StringConsole console;
  char buffer[ladder::kStatementBufferSize];
  driver::Runner runner(&db, console, buffer, sizeof buffer);
  for (size_t i = 0; i < ladder::kStepCount; i++) {
    if (ladder::kSteps[i].threshold < stop) ladder::kSteps[i].run(runner);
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
