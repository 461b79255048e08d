// The statement texts of a run, as veltodb-doctor's plan gives them for a
// new file (every query finds no row), and the databases runs start on.
#ifndef VU_BENCH_STATEMENTS_H
#define VU_BENCH_STATEMENTS_H

#include <string>
#include <vector>

namespace bench {

// What a run from `start` sends to the configuration database, in order:
// every step at or above `start`, then the version stamp (the run's own
// begin and commit left out).
std::vector<std::string> RunStatements(int start);

// What steps below `stop` send: the database a run from `stop` starts on.
std::vector<std::string> StatementsBelow(int stop);

// The statements as an SQL script for the sqlite3 shell, each ended by a
// semicolon and a line break; in one transaction when `transaction`, after
// the `preamble` lines.
std::string Script(const std::vector<std::string>& statements, bool transaction, const std::string& preamble = "");

}  // namespace bench

#endif  // VU_BENCH_STATEMENTS_H
