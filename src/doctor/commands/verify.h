// verify: the schema of each database against the one its ladder makes for
// the version the file claims, every missing piece named with the step and
// statement that make it; the steps a run would still send reported apart.
#ifndef VELTODB_DOCTOR_VERIFY_H
#define VELTODB_DOCTOR_VERIFY_H

#include <cstddef>
#include <string>
#include <vector>

#include "doctor/commands/commands.h"
#include "doctor/model/told.h"
#include "doctor/reference/check.h"

namespace doctor {

// One database as verify found it.
struct Verified {
  std::string name, path;
  bool present = false;  // something is there under its name
  Told problem;          // why it could not be checked (nothing when checked or absent)
  SchemaCheck check;
  // What quick_check finds wrong in its pages (UTF-8), or, when it failed
  // without naming any, SQLite's failure of it.
  std::vector<Told> pages;

  // The differences it counts: the schema's faults and the pages'.
  size_t Differences() const { return check.Faults() + pages.size(); }
};

// What verify found.  The outcome's problems are what kept a database or a
// table from being checked; with --json its verdict is the folder's.
struct VerifyResult {
  Outcome outcome;
  bool rows = false;                // the default rows were checked too
  std::vector<Verified> databases;  // veltodb.dat, then NewArbitrage.dat (none when no folder)
  size_t differences = 0;           // of both databases
  bool CannotCheck() const { return outcome.exit == kExitCannotCheck; }
};

VerifyResult Verify(const Options& options);

}  // namespace doctor

#endif  // VELTODB_DOCTOR_VERIFY_H
