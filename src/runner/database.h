// What a run knows of one of its databases, in one place beside its ladder
// (ladder::kDatabase, arbitrage::kDatabase): the file, how its stored
// version is read, where a run starts without one, the version it stamps
// and the step table that gets it there.
#ifndef VELTODB_UPGRADE_DATABASE_H
#define VELTODB_UPGRADE_DATABASE_H

#include <climits>
#include <cstddef>

#include "runner/steps.h"
#include "veltodb.h"

namespace runner {

struct Database {
  const char* file_name;      // in the client's folder
  const char* version_query;  // its first row's first column is the stored version
  int default_start;          // the start when no version is stored (a file with tables)
  // The start of the open database `db` when it yields no stored version,
  // asked of the file as a run asks it: the one answer for the run and for
  // whoever looks at the file.
  int (*start_without_version)(DbConnection* db);
  int schema_version;  // what a complete run stamps
  const char* stamp;   // the stamp's statement, %d the schema version
  const Step* steps;   // ascending by threshold
  size_t step_count;
};

// A stored version as the provider hands it back: the column's 64-bit
// integer saturated to the int range.
constexpr int StoredVersion(long long value) {
  return value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : static_cast<int>(value);
}

}  // namespace runner

#endif  // VELTODB_UPGRADE_DATABASE_H
