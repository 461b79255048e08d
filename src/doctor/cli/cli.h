// veltodb-doctor's command line: which command, on which folder, how to
// report.
#ifndef VELTODB_DOCTOR_CLI_H
#define VELTODB_DOCTOR_CLI_H

#include <cstddef>
#include <string>

#include "doctor/model/model.h"
#include "doctor/report/messages.h"

namespace doctor {

// The exit statuses and what each means, as the updater's contract's table and
// --help give them.
struct ExitStatus {
  int status;
  Msg meaning;
};
extern const ExitStatus kExitStatuses[];
extern const size_t kExitStatusCount;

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
