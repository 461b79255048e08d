// The check behind verify and status: a database's schema (and, when asked,
// its default rows) against what its ladder makes for the version the file
// claims, the steps still to run kept apart from damage.
#ifndef VELTODB_DOCTOR_CHECK_H
#define VELTODB_DOCTOR_CHECK_H

#include <sqlite3.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "doctor/model/model.h"
#include "doctor/model/told.h"
#include "doctor/reference/reference.h"

namespace doctor {

// A difference (its kinds: model.h).
struct Finding {
  Finding(FindingKind k, std::string o, Told d, const Origin* from, bool is_fault = true)
      : kind(k), object(std::move(o)), detail(std::move(d)), fault(is_fault) {
    if (from != nullptr) {
      has_origin = true;
      origin = *from;  // kept: the reference goes before the report is written
    }
  }
  FindingKind kind;
  std::string object;  // TABLE, TABLE.COLUMN, index name, or the row's key (GBK)
  Told detail;         // what differs (names in it UTF-8)
  bool fault = true;
  bool has_origin = false;
  Origin origin;
  std::string table, key;  // rows: the table and the row's key, as RowKey gives it (GBK)
  bool one_row = false;    // rows: the table's one row, which has no key (`object` is the table)
};

struct SchemaCheck {
  bool checked = false;
  Told problem;  // why it could not be checked at all
  bool version_stored = false;
  int version = 0;           // the stored version
  int claimed = 0;           // what the file has had: the steps below it
  int target = 0;            // what a run stamps
  std::vector<int> pending;  // the steps a run would still send (not damage)
  std::vector<Finding> findings;

  size_t Faults() const;
  // Tables whose rows could not be read.
  size_t Unchecked() const;
  bool Newer() const { return version_stored && version > target; }
};

// Checks the open database `db`, named `name` (kConfigName or
// kArbitrageName); with `rows`, the default rows too.  Against the version
// the file claims, or against `version` when it is not negative; the
// reference it was checked against is given in `*reference` when asked
// for: the process's own, made once, only to be read.  Without
// `row_origins`, a finding of a default row has no origin (finding that
// out runs the ladder again): for a caller that looks at its kind and
// object only.
SchemaCheck CheckDatabase(sqlite3* db, const std::string& name, bool rows, int version = -1,
                          const Reference** reference = nullptr, bool row_origins = true);

// The references a check of the database `name` claiming version
// `claimed` asks for, its own and that of the file a complete run leaves,
// made ahead on a thread of their own while the caller reads the file.
// Waits for them when it goes.
class ReferencesAhead {
 public:
  ReferencesAhead(const std::string& name, int claimed);
  ~ReferencesAhead();
  ReferencesAhead(const ReferencesAhead&) = delete;
  ReferencesAhead& operator=(const ReferencesAhead&) = delete;

 private:
  std::thread thread_;
};

// What is stored in the open database `db`, named `name` (`*stored`,
// `*version`), and where a run without argument starts on it: the stored
// version, or the start its owner (runner::Database) gives a file without
// one, asked of the file as the run asks it.
int RunStart(sqlite3* db, const std::string& name, bool* stored, int* version);

// The version a file claims to have reached: its stored version, or where
// the tool starts without one (11 for a configuration database with tables,
// 0 for one without any and for the arbitrage database).
int ClaimedVersion(sqlite3* db, const std::string& name, bool* stored, int* version);

// What a run would damage: each fault of `after` (the file after the run,
// checked with its rows) that `before` (the file as it stands) has not,
// missing default rows aside, as "KIND OBJECT" (the object in UTF-8).  A
// step that fails on an object already there in another shape leaves these.
std::vector<Told> Clash(const SchemaCheck& before, const SchemaCheck& after);

// "step 40" or "steps 40 to 55" (consecutive thresholds as the ladder has them).
Told StepRange(const std::vector<int>& steps);
// A finding's kind (missing_table ...), as it is told to people.
Told KindText(FindingKind kind);

}  // namespace doctor

#endif  // VELTODB_DOCTOR_CHECK_H
