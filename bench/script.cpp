// vu_script: writes the statements that a run of veltodb-upgrade sends to
// the configuration database as an SQL script for the sqlite3 shell.
//
//   vu_script [STARTING-VERSION] [--transaction]
//
// STARTING-VERSION defaults to 0 (a new file, the whole baseline).  With
// --transaction the script runs in one transaction.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "statements.h"

int main(int argc, char** argv) {
  int start = 0;
  bool transaction = false;
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--transaction") == 0) transaction = true;
    else if (argv[i][0] != '-' || (argv[i][1] >= '0' && argv[i][1] <= '9')) start = std::atoi(argv[i]);
    else {
      std::fprintf(stderr, "usage: vu_script [STARTING-VERSION] [--transaction]\n");
      return 2;
    }
  }
  std::string script = bench::Script(bench::RunStatements(start), transaction);
  std::fwrite(script.data(), 1, script.size(), stdout);
  return 0;
}
