// status: what lies in the folder, what each database holds and what a
// run without argument would do to it.  Reads only.
#ifndef VELTODB_DOCTOR_STATUS_H
#define VELTODB_DOCTOR_STATUS_H

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <vector>

#include "doctor/commands/commands.h"
#include "doctor/judge/judge.h"
#include "doctor/model/told.h"

namespace doctor {

// What status found.  The outcome's problems are the databases' that could
// not be read; its verdict is the folder's, the most pressing of theirs.
struct StatusResult {
  Outcome outcome;
  std::vector<Examined> databases;  // veltodb.dat, then NewArbitrage.dat (none when no folder)
  size_t folder_verdict = 0;        // the database whose verdict is the folder's
  // What a backup stopped before it was complete left beside the files:
  // removed by the next backup.
  std::vector<std::string> backup_leftovers;
  // Files named as backups that are none, with why: what shows without
  // reading them, and those a verdict passed over.
  std::vector<Problem> not_backups;
  // What a stopped restore left, removed by the next restore.
  std::vector<std::string> restore_leftovers;
  // The folder's record: what the doctor's writing commands did here, and
  // support's notes, oldest first, as they are kept.
  std::vector<nlohmann::json> record;

  const Verdict& FolderVerdict() const { return databases[folder_verdict].verdict; }
};

StatusResult Status(const Options& options);

}  // namespace doctor

#endif  // VELTODB_DOCTOR_STATUS_H
