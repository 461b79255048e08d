// The doctor's commands.  Each is a function from its request to a typed
// result, which holds an Outcome: what every command's result says beside
// its own.  report/ prints a result (text, or one JSON object); nothing here
// is in words.
#ifndef VELTODB_DOCTOR_COMMANDS_H
#define VELTODB_DOCTOR_COMMANDS_H

#include <string>
#include <vector>

#include "doctor/judge/judge.h"
#include "doctor/model/model.h"
#include "doctor/model/told.h"
#include "platform/child.h"

namespace doctor {

// What every command's result holds beside its own: the command, the
// folder it was given, what stopped it or went wrong (a line each on
// standard error), the folder's verdict after it where there is a folder
// to judge, and the exit status.
struct Outcome {
  std::string command;
  std::string folder;
  std::vector<Problem> problems;
  bool judged = false;  // `verdict` is the folder's
  Judged verdict;
  int exit = kExitOk;
};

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

// Checks that `folder` is a folder; otherwise the problem in `*outcome`,
// with exit status kExitCannotCheck.
bool CheckFolder(const std::string& folder, Outcome* outcome);
// The verdict on `folder` after the command, in `*outcome` (none when it is
// no folder).
void JudgeAfter(const std::string& folder, Outcome* outcome);

}  // namespace doctor

#endif  // VELTODB_DOCTOR_COMMANDS_H
