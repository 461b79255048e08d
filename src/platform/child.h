// Running another program of this build: the one that sits in the running
// program's own folder, never one found on PATH or in the current folder.
#ifndef VELTODB_UPGRADE_CHILD_H
#define VELTODB_UPGRADE_CHILD_H

#include <cstddef>
#include <string>
#include <vector>

namespace platform {

// How a program run by RunBeside ended, as facts for the caller to put in
// words: what kind of end, its numbers, and the system's own text for an
// error where there is one.
struct ChildEnd {
  enum class How {
    kNotStarted,  // it could not be started: `failure` says where, `error` why
    kExited,      // it ended by itself with the exit status `code`
    kSignal,      // POSIX: ended by the signal `signal`
    kException,   // Windows: ended by the exception `code` (0xC0000000 and above)
    kTimedOut,    // still running at its time limit of `time_limit` seconds and ended then (POSIX: by `signal`)
    kUnknown,     // how it ended cannot be learned: `error`
    kOddStatus,   // POSIX: a wait status that tells neither an exit nor a signal: `code`
  };
  // Where a start failed.
  enum class Failure {
    kNone,
    kOwnFolder,   // the running program's own folder is unknown
    kNotThere,    // no such program beside this one
    kNullDevice,  // the null device cannot be opened
    kPipe,        // no pipe for its output
    kFolder,      // it cannot be given `folder` as its working folder
    kStart,       // the system refused to start it
  };
  std::string program;  // the full path it was started from (UTF-8)
  How how = How::kNotStarted;
  Failure failure = Failure::kNone;
  int code = 0;             // kExited: its exit status; kException, kOddStatus: the value
  int signal = 0;           // kSignal, kTimedOut (POSIX): the signal's number
  std::string signal_name;  // its name ("SIGKILL"), empty when unknown
  unsigned time_limit = 0;  // kTimedOut: the limit in seconds
  std::string error;        // kNotStarted, kUnknown: the system's text for the error
  bool started() const { return how != How::kNotStarted; }
  bool exited() const { return how == How::kExited; }
  bool timed_out() const { return how == How::kTimedOut; }
  // It ran and ended by itself with status 0.
  bool ok() const { return how == How::kExited && code == 0; }
};

// Whether a program started by RunBeside can work in `folder`.  POSIX: the
// folder can be entered.  Windows: a process's working folder is a full
// path of at most kMaxWorkingFolder characters (no "\\?\" form); a
// longer path is given in its short form (8.3 names, where the file
// system has them), and a folder whose shortest form is still too long
// cannot be one.
struct WorkingFolder {
  bool ok = false;
  size_t length = 0;  // Windows: the characters of its shortest full path
  size_t limit = 0;   // Windows: the most a working folder may have
  std::string error;  // the system's text, when the folder cannot be looked at or entered
};
WorkingFolder CheckWorkingFolder(const std::string& folder);

// How long a program run by RunBeside may run by default before it is
// ended: far longer than any real run takes, short of for ever.
constexpr unsigned kDefaultTimeLimitSeconds = 3600;

// Runs `name` (a bare file name; ".exe" is added on Windows) from the
// running program's own folder, by its full path there, with `args` after
// the program's name, in the folder `folder` (UTF-8; never started
// anywhere else: kFolder when it cannot work there), and waits for its end
// for at most `time_limit_seconds`: a program still running then is ended,
// with whatever it started, and `how` says so.  Its standard input is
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
