// repair's engine: what verify finds missing, added with the statements the
// ladders themselves send; the extra copies of default rows a repeated step
// left, taken away; a stuck arbitrage file stamped.  Used by the repair
// command, and by the judge to tell whether repair would mend a file.
#ifndef VELTODB_DOCTOR_MEND_H
#define VELTODB_DOCTOR_MEND_H

#include <sqlite3.h>

#include <set>
#include <string>
#include <vector>

#include "doctor/model/told.h"
#include "doctor/reference/check.h"
#include "doctor/reference/reference.h"

namespace doctor {

// One statement repair runs, and why.
struct Sent {
  Told why;          // names in it UTF-8
  std::string text;  // as sent (GBK)
};

// What repair did (or would do) to one database.
struct Mended {
  std::vector<Sent> statements;
  std::vector<Finding> left;  // what adding cannot mend
  Told failure;               // a statement that failed: all was rolled back
};

// The phase that mends `f` (tables, columns, indexes, copies, rows), or 0
// when adding cannot mend it.
int PhaseOf(const Finding& f, const Reference& ref, const std::set<std::string>& foreign);
// Tables that are not the ladder's: nothing of them is touched.
std::set<std::string> ForeignTables(const SchemaCheck& check, const Reference& ref);
// "missing table X: step N" (the object in UTF-8).
Told DescribeForRepair(const Finding& f);

// Whether `db` is a stuck arbitrage database: stamped below the ladder's
// version (or not stamped at all), and a run of the stage would fail on
// arpos and never stamp it.
bool Stuck(sqlite3* db, const std::string& name);

// Mends the open database `db`, named `name`, inside the caller's
// transaction; false when a statement failed (the caller rolls back).  A
// `stuck` arbitrage file is mended to the ladder's own version and stamped.
bool Mend(sqlite3* db, const std::string& name, bool stuck, Mended* out);

// Opens a scratch copy of `db` in the folder `dir`; nullptr on failure.
sqlite3* ScratchCopy(sqlite3* db, const std::string& dir, const std::string& name);

// Whether repair leaves `db` with nothing for it to do: mended on a copy in
// memory, the copy has no difference left that status counts (missing
// default rows aside) and, were it stuck, a run of the stage stamps it.
bool MendsCompletely(sqlite3* db, const std::string& name);

}  // namespace doctor

#endif  // VELTODB_DOCTOR_MEND_H
