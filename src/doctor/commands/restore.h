// restore: a backup put back over its database, one file or a backup set.
#ifndef VELTODB_DOCTOR_COMMANDS_RESTORE_H
#define VELTODB_DOCTOR_COMMANDS_RESTORE_H

#include <string>

#include "doctor/actions/backup.h"
#include "doctor/commands/commands.h"

namespace doctor {

// What restore did: each file it restored or checked (`done`, veltodb.dat
// first), the leftovers it removed, and, in `outcome`, what stopped it or
// went wrong besides (another program's writes to a replaced file, the
// set's second file not restored).
struct RestoreReport {
  Outcome outcome;
  std::string backup;  // the backup file as given
  bool set = false;    // both files of its set
  RestoreResult done;
  // The file of `done` restored from `backup` itself (nullptr when none is).
  const RestoredFile* Own() const;
  // Whether any file was put back.
  bool Restored() const;
};

// Restores `options.backup` (with `options.set`, its set) over its
// database in `options.folder`.  With `options.json`, the folder's verdict
// after it.
RestoreReport Restore(const Options& options);

}  // namespace doctor

#endif  // VELTODB_DOCTOR_COMMANDS_RESTORE_H
