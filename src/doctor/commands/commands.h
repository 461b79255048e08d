// The doctor's commands.  Each writes its report to `*out` (UTF-8 text, or
// one JSON object with `json`) and what stops it to `*err`, one line per
// problem, and returns the exit status.
#ifndef VELTODB_DOCTOR_COMMANDS_H
#define VELTODB_DOCTOR_COMMANDS_H

#include <string>

#include "platform/child.h"

namespace doctor {

struct Options {
  std::string folder = ".";
  bool json = false;
  bool rows = false;   // verify: the default rows too
  std::string to;      // backup: where the copies go ("" = beside the files)
  std::string backup;  // restore: the backup file
  bool force = false;  // restore: over a newer or changed file
  bool set = false;    // restore: both files of the backup set `backup` is one of

  // upgrade: the seconds the run may take before it is ended.
  unsigned timeout = platform::kDefaultTimeLimitSeconds;
};

int Status(const Options& options, std::string* out, std::string* err);
int Verify(const Options& options, std::string* out, std::string* err);
int Backup(const Options& options, std::string* out, std::string* err);
int Restore(const Options& options, std::string* out, std::string* err);
// Looks, backs up, runs veltodb-upgrade, checks, and restores on damage.
int Upgrade(const Options& options, std::string* out, std::string* err);

// Checks that `folder` is a folder; otherwise the problem's line in `*err`.
bool CheckFolder(const std::string& folder, std::string* err);

}  // namespace doctor

#endif  // VELTODB_DOCTOR_COMMANDS_H
