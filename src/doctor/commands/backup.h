// backup: the copies of both databases of the folder, beside them or where
// --to says.
#ifndef VELTODB_DOCTOR_COMMANDS_BACKUP_H
#define VELTODB_DOCTOR_COMMANDS_BACKUP_H

#include "doctor/actions/backup.h"
#include "doctor/commands/commands.h"

namespace doctor {

// What backup did: the backups it made and the leftovers it removed
// (`made`), or what stopped it (in `outcome`).
struct BackupReport {
  Outcome outcome;
  BackupResult made;
};

// Backs up the databases of `options.folder` into `options.to` (beside
// them when empty).  With `options.json`, the folder's verdict after it.
BackupReport Backup(const Options& options);

}  // namespace doctor

#endif  // VELTODB_DOCTOR_COMMANDS_BACKUP_H
