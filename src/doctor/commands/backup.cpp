#include "doctor/commands/backup.h"

#include <string>

#include "doctor/actions/backup.h"
#include "doctor/commands/commands.h"

namespace doctor {

BackupReport Backup(const Options& options) {
  BackupReport r;
  r.outcome.command = "backup";
  r.outcome.folder = options.folder;
  if (CheckFolder(options.folder, &r.outcome) && (options.to.empty() || CheckFolder(options.to, &r.outcome))) {
    r.made = MakeBackup(options.folder, options.to.empty() ? options.folder : options.to);
    if (!r.made.ok()) {
      r.outcome.problems.push_back(r.made.detail);
      r.outcome.exit = kExitCannotCheck;
    }
  }
  // The verdict after is the JSON report's alone: judging reads every
  // page again.
  if (options.json) JudgeAfter(options.folder, &r.outcome);
  return r;
}

}  // namespace doctor
