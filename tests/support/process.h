// A program started in the background (the built veltodb-upgrade by
// default): its standard output thrown away, or a pipe to this process that
// may be closed while it runs; killed or waited for.
#ifndef VU_TESTS_PROCESS_H
#define VU_TESTS_PROCESS_H

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "support/paths.h"

namespace testing_support {

class Child {
 public:
  enum class Output {
    kDiscard,     // standard output and error go nowhere
    kPipe,        // standard output is a pipe to this process (ReadThenClose)
    kClosedPipe,  // standard output is a pipe whose reading end is closed before the start
  };
  struct Options {
    std::string cwd;
    std::vector<std::string> args;
    Output out = Output::kDiscard;
    std::vector<std::string> env;  // "NAME=value", set on top of this process's environment
    std::string exe = testing_support::kUpgradeExe;
  };

  explicit Child(const Options& options);
  ~Child();  // kills it if it still runs
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool started() const { return started_; }
  // Output::kPipe: reads until `n` bytes (or the end of the output) have
  // come, then closes the pipe's reading end; the bytes read.
  std::string ReadThenClose(size_t n);
  // Ends it at once (SIGKILL, TerminateProcess).
  void Kill();
  // Waits for its end: its exit status, or -1 when a signal ended it.
  int Wait();
  // Its process id (0 when it did not start).
  unsigned long id() const;
  // Seconds from its start to the end of Wait.
  double seconds() const { return seconds_; }

 private:
  bool started_ = false;
  bool waited_ = false;
  int status_ = -1;
  double seconds_ = 0;
  std::chrono::steady_clock::time_point start_;
#if defined(_WIN32)
  void* process_ = nullptr;
  void* read_ = nullptr;
#else
  int pid_ = -1;
  int read_ = -1;
#endif
};

#if defined(_WIN32)
// `path` with Windows' separators.
std::string NativePath(const std::string& path);
// The command line that starts `program` with `args`: each quoted so that
// the C runtime's parser gives it back unchanged.
std::string CommandLine(const std::string& program, const std::vector<std::string>& args);
// Wine on a busy machine now and then refuses a start with
// ERROR_INTERNAL_ERROR, making no process.  Calls `start` (one
// CreateProcess, true when it made the process) until it does something
// else, at most ten times, 200 ms apart; its last result, with
// GetLastError() as that call left it.  Each refused start is a line in
// the file VU_RETRY_LOG names, when it names one (see tests/CMakeLists.txt).
bool StartRetrying(const std::function<bool()>& start);
#endif

}  // namespace testing_support

#endif  // VU_TESTS_PROCESS_H
