// repair: adds to a database what verify finds missing, with the ladders'
// own statements, and takes away the copies of default rows that a
// repeated step left; unsticks an arbitrage file whose run can never stamp
// it.  What adding cannot mend is reported and left alone.  Its result says
// what it found, did and concluded; report/ prints it.
#ifndef VELTODB_DOCTOR_REPAIR_H
#define VELTODB_DOCTOR_REPAIR_H

#include <string>
#include <vector>

#include "doctor/commands/commands.h"
#include "doctor/judge/judge.h"
#include "doctor/model/told.h"
#include "doctor/read/files.h"
#include "doctor/reference/mend.h"

namespace doctor {

struct RepairRequest {
  std::string folder = ".";
  bool dry_run = false;  // change nothing: print the script it would run
  bool utf8 = false;     // dry run: texts converted to UTF-8 for reading
  bool json = false;
};

// One database of the folder, through the repair.
struct RepairSubject {
  std::string name, path;
  FileFacts facts;
  bool present = false;
  bool stuck = false;
  bool to_do = false;  // something to repair
  Judged before, after;
  bool judged_after = false;
  bool verifies = false;
  bool unchecked = false;  // could not be read again after the repair
  // quick_check finds damage below the schema: nothing to add can mend it.
  bool pages_damaged = false;
  std::string backup;
  // What was sent (the dry run: what would be, on a scratch copy; the
  // statements are the ladders' own, GBK) and what adding cannot mend.
  Mended mended;  // its failure: why it was not mended, nothing of it changed
};

// What repair came to, for a program: the same in every language.
enum class RepairEnd { kNothing, kFailed, kNotCheckedAgain, kRepairedCopy, kRepaired, kNotRepairable };

// "nothing", "failed", "not-checked-again", "repaired-copy", "repaired",
// "not-repairable".
const char* NameOf(RepairEnd end);

struct RepairResult {
  // The problems and the exit status; for JSON, the folder's verdict where
  // the repair stopped.
  Outcome outcome;
  // Ended before its report, with nothing beside `outcome` to report: no
  // folder, a database it does not touch, or no backup made.
  bool stopped = false;
  bool dry_run = false;
  std::vector<RepairSubject> databases;  // veltodb.dat, then NewArbitrage.dat
  std::vector<std::string> pruned;       // upgrade's and repair's oldest backups, removed
  RepairEnd end = RepairEnd::kNothing;
};

RepairResult Repair(const RepairRequest& request);

}  // namespace doctor

#endif  // VELTODB_DOCTOR_REPAIR_H
