// veltodb-doctor's command line: which command, on which folder, how to
// report.
#ifndef VELTODB_DOCTOR_CLI_H
#define VELTODB_DOCTOR_CLI_H

#include <cstddef>
#include <string>

#include "doctor/messages.h"

namespace doctor {

// Exit statuses shared by every command, each with one meaning whatever
// the command and whether --json was given (kExitStatuses says which).
constexpr int kExitOk = 0;
// Differences from what the ladder makes, found or left, that the command
// does not mend.
constexpr int kExitDifferences = 1;
// Nothing was changed: bad use of the command line, a file that cannot be
// checked, or a refusal.
constexpr int kExitCannotCheck = 2;
// upgrade: the run ended, but a database stayed held by another program
// and could not be read after it; the run may be complete, nothing was put
// back.
constexpr int kExitHeldAfterRun = 3;
// The command had begun to write and did not end as it should: the run
// did not end by itself with status 0, a put-back or restore failed or
// went in part, or the folder was left short of what the command was for.
constexpr int kExitIncomplete = 4;

// The exit statuses and what each means, as the README's table and
// --help give them.
struct ExitStatus {
  int status;
  Msg meaning;
};
extern const ExitStatus kExitStatuses[];
extern const size_t kExitStatusCount;

// The verdict of a database that stayed held after the run.
constexpr char kHeldAfterRun[] = "held-after-run";

// The language the command line asks for (--lang zh|en), or else the
// user's own: Chinese when the user's language is Chinese, else English.
Language ChooseLanguage(int argc, const char* const* argv);

// Runs the doctor with its arguments; what it reports goes to `*out`
// (UTF-8, or JSON with --json) and `*err`.  Returns the exit status.
// `*out_is_bytes` is set when `*out` holds bytes to be written unchanged
// rather than UTF-8 text (plan's GBK script).  With `english_only` the
// texts are English whatever the command line or the user's language asks
// (where they are read cannot show Chinese).
int Main(int argc, const char* const* argv, std::string* out, std::string* err, bool* out_is_bytes = nullptr,
         bool english_only = false);

}  // namespace doctor

#endif  // VELTODB_DOCTOR_CLI_H
