// backup's report: the backups made, as text (one path a line) or JSON.
#ifndef VELTODB_DOCTOR_REPORT_BACKUP_H
#define VELTODB_DOCTOR_REPORT_BACKUP_H

#include "doctor/commands/backup.h"
#include "doctor/report/outcome.h"

namespace doctor {

Printed BackupText(const BackupReport& r);
Printed BackupJson(const BackupReport& r);

}  // namespace doctor

#endif  // VELTODB_DOCTOR_REPORT_BACKUP_H
