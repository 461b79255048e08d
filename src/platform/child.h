// Running another program of this build: the one that sits in the running
// program's own folder, never one found on PATH or in the current folder.
#ifndef VELTODB_UPGRADE_CHILD_H
#define VELTODB_UPGRADE_CHILD_H

#include <string>
#include <vector>

namespace platform {

// How a program run by RunBeside ended.
struct ChildEnd {
  std::string program;   // the full path it was started from (UTF-8)
  bool started = false;  // false: it could not be started, `why` says why
  bool exited = false;   // it ended by itself, with `code`
  int code = 0;          // its exit status
  std::string why;       // when it did not start or did not exit with 0: what happened
  // It was still running at its time limit and was ended then.
  bool timed_out = false;
};

// How long a program run by RunBeside may run by default before it is
// ended: far longer than any real run takes, short of for ever.
constexpr unsigned kDefaultTimeLimitSeconds = 3600;

// Runs `name` (a bare file name; ".exe" is added on Windows) from the
// running program's own folder, by its full path there, with `args` after
// the program's name, in the folder `folder` (UTF-8), and waits for its end
// for at most `time_limit_seconds`: a program still running then is ended,
// with whatever it started, and `timed_out` says so.  Its standard input is
// the null device; its standard output and standard error are one pipe
// whose bytes are appended to `*output` as they come.  The program never
// outlives the caller: should the caller end first, killed or not, the
// system ends the program too.
// POSIX: fork and execve with an argument array (no shell), SIGPIPE back to
// its default, in a process group of its own and (Linux) with SIGKILL as
// its parent-death signal.  Windows: CreateProcessW with each argument
// quoted for the C runtime's parser, no console at all (DETACHED_PROCESS),
// only the null device and the pipe inherited, in a job object that ends
// every process in it when the caller's handle to it closes.
ChildEnd RunBeside(const std::string& name, const std::vector<std::string>& args, const std::string& folder,
                   std::string* output, unsigned time_limit_seconds = kDefaultTimeLimitSeconds);

}  // namespace platform

#endif  // VELTODB_UPGRADE_CHILD_H
