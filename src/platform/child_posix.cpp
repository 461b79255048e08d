// POSIX: the program beside this one, found through /proc/self/exe and
// started with fork and execve; its output read from a pipe until it
// closes, within its time limit.
//
// The program must not outlive this one.  A process group of its own lets
// the time limit end it together with anything it started; the
// parent-death signal (Linux's PR_SET_PDEATHSIG, SIGKILL) ends it when this
// process ends, however it ends: a SIGKILL that no handler of ours could
// see included.  posix_spawn cannot set that signal, so the process is made
// with fork, which sets it between fork and execve, where nothing but
// system calls is made.  The signal is tied to the thread that forked: the
// caller waits for the program on that same thread.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <chrono>

#include "platform/child.h"
#include "platform/own_folder.h"

extern char** environ;

namespace platform {

namespace {

// Writes the error number `e` to `fd` and ends the process made by fork
// (no exit handlers, no buffers of the parent's flushed twice).
[[noreturn]] void Fail(int fd, int e) {
  ssize_t ignored = write(fd, &e, sizeof e);
  (void)ignored;
  _exit(127);
}

// Starts `program` with `argv` in `folder`, its standard output and error
// the descriptor `out` (3 or above).  0 and its id in `*pid`, or the error
// number (negated when `folder` could not be entered).
int Spawn(const char* program, char* const* argv, const char* folder, int out, pid_t* pid) {
  // The new process writes why execve failed into this pipe; its end closes
  // on execve, so an end of the pipe with no bytes is a start.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) return errno;
  const pid_t parent = getpid();
  pid_t child = fork();
  if (child < 0) {
    int e = errno;
    close(report[0]);
    close(report[1]);
    return e;
  }
  if (child == 0) {
    close(report[0]);
    setpgid(0, 0);
#if defined(__linux__)
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) Fail(report[1], errno);
    // This process ended before the signal was set: no signal will come.
    if (getppid() != parent) _exit(127);
#else
    (void)parent;
#endif
    // A closed pipe is the program's own business: this process ignores
    // SIGPIPE, which it would otherwise inherit; no signal stays blocked.
    struct sigaction defaults;
    memset(&defaults, 0, sizeof defaults);
    defaults.sa_handler = SIG_DFL;
    sigemptyset(&defaults.sa_mask);
    sigaction(SIGPIPE, &defaults, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    int null = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null < 0) Fail(report[1], errno);
    // dup2 clears close-on-exec on the copies it makes.
    if (dup2(null, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0) Fail(report[1], errno);
    // Told apart from a failed start: the folder is the caller's to name.
    if (chdir(folder) != 0) Fail(report[1], -errno);
    execve(program, argv, environ);
    Fail(report[1], errno);
  }
  // Set here too, so that the group exists whichever process runs first.
  setpgid(child, child);
  close(report[1]);
  int e = 0;
  ssize_t n;
  do {
    n = read(report[0], &e, sizeof e);
  } while (n < 0 && errno == EINTR);
  close(report[0]);
  if (n == static_cast<ssize_t>(sizeof e)) {
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
    }
    return e != 0 ? e : ECHILD;
  }
  *pid = child;
  return 0;
}

// Whatever the pipe `fd` (non-blocking) holds now, appended to `*output`;
// false once it has ended.
bool Drain(int fd, std::string* output) {
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      output->append(buffer, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }
}

// A signal's name, as <signal.h> spells it; empty for one not listed.
std::string SignalName(int sig) {
  switch (sig) {
#define VU_SIGNAL(name) \
  case name:            \
    return #name;
    VU_SIGNAL(SIGHUP)
    VU_SIGNAL(SIGINT)
    VU_SIGNAL(SIGQUIT)
    VU_SIGNAL(SIGILL)
    VU_SIGNAL(SIGTRAP)
    VU_SIGNAL(SIGABRT)
    VU_SIGNAL(SIGBUS)
    VU_SIGNAL(SIGFPE)
    VU_SIGNAL(SIGKILL)
    VU_SIGNAL(SIGUSR1)
    VU_SIGNAL(SIGSEGV)
    VU_SIGNAL(SIGUSR2)
    VU_SIGNAL(SIGPIPE)
    VU_SIGNAL(SIGALRM)
    VU_SIGNAL(SIGTERM)
    VU_SIGNAL(SIGXCPU)
    VU_SIGNAL(SIGXFSZ)
    VU_SIGNAL(SIGSYS)
#undef VU_SIGNAL
    default:
      return std::string();
  }
}

}  // namespace

WorkingFolder CheckWorkingFolder(const std::string& folder) {
  WorkingFolder check;
  check.ok = access(folder.c_str(), X_OK) == 0;
  if (!check.ok) check.error = strerror(errno);
  return check;
}

namespace {

// A pipe for the program's output: its reading end, non-blocking, in
// `fds[0]`, its writing end in `*write_end`.  Both ends close on exec: the
// program gets its copy as descriptors 1 and 2 only, and no other program
// started meanwhile gets either.  The writing end is moved to 3 or above,
// where the program's standard descriptors cannot overwrite it (this
// process may have been started with some of them closed).  False, with
// why in `*end`, when there is none.
bool OpenPipe(int fds[2], int* write_end, ChildEnd* end) {
  if (pipe2(fds, O_CLOEXEC) != 0) {
    end->failure = ChildEnd::Failure::kPipe;
    end->error = strerror(errno);
    return false;
  }
  *write_end = fds[1] > 2 ? fds[1] : fcntl(fds[1], F_DUPFD_CLOEXEC, 3);
  if (*write_end != fds[1]) close(fds[1]);
  if (*write_end < 0 || fcntl(fds[0], F_SETFL, O_NONBLOCK) != 0) {
    end->failure = ChildEnd::Failure::kPipe;
    end->error = strerror(errno);
    close(fds[0]);
    if (*write_end >= 0) close(*write_end);
    return false;
  }
  return true;
}

// The program `pid`'s output from `fd` as it comes, until it has ended or
// its time is up (then it and its group are killed), and its wait status
// in `*status`.  The end of the pipe alone does not tell its end (a program
// it started may hold the pipe; it may close its output and go on), so its
// state is asked too.  `end->how` is kUnknown when its end cannot be
// learnt.
void Follow(pid_t pid, int fd, unsigned time_limit_seconds, std::string* output, ChildEnd* end, int* status,
            bool* timed_out) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::seconds(time_limit_seconds);
  bool open = true, reaped = false;
  for (;;) {
    pid_t done = waitpid(pid, status, WNOHANG);
    if (done == pid) {
      reaped = true;
      break;
    }
    if (done < 0 && errno != EINTR) {
      end->how = ChildEnd::How::kUnknown;
      end->error = strerror(errno);
      break;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      // Its time is up: it and its group end now; a stopped process ends
      // too, SIGKILL needs no cooperation.
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      *timed_out = true;
      break;
    }
    // Woken at least every 100 ms while the pipe is open, every 10 ms once
    // it has ended, to see whether the program has ended.
    int wait_ms = static_cast<int>(left < 100 ? left : 100);
    if (!open && wait_ms > 10) wait_ms = 10;
    struct pollfd p = {fd, POLLIN, 0};
    int ready = poll(&p, open ? 1 : 0, wait_ms);
    if (ready > 0 && open) open = Drain(fd, output);
  }
  if (!reaped && end->how != ChildEnd::How::kUnknown) {
    while (waitpid(pid, status, 0) < 0) {
      if (errno != EINTR) {
        end->how = ChildEnd::How::kUnknown;
        end->error = strerror(errno);
        break;
      }
    }
  }
  if (open) Drain(fd, output);
}

// How the program ended, from its wait status.
void Ended(int status, bool timed_out, unsigned time_limit_seconds, ChildEnd* end) {
  if (WIFEXITED(status)) {
    // It ended by itself in the moment before its time was up.
    end->code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    end->how = timed_out ? ChildEnd::How::kTimedOut : ChildEnd::How::kSignal;
    end->signal = WTERMSIG(status);
    end->signal_name = SignalName(end->signal);
    end->time_limit = time_limit_seconds;
  } else {
    end->how = ChildEnd::How::kOddStatus;
    end->code = status;
  }
}

}  // namespace

ChildEnd RunBeside(const std::string& name, const std::vector<std::string>& args, const std::string& folder,
                   std::string* output, unsigned time_limit_seconds) {
  ChildEnd end;
  std::string why;
  std::string own = ProgramFolder(&why);
  if (own.empty()) {
    end.program = name;
    end.failure = ChildEnd::Failure::kOwnFolder;
    end.error = why;
    return end;
  }
  end.program = own + name;
  std::vector<char*> argv{const_cast<char*>(end.program.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  int fds[2];
  int write_end = -1;
  if (!OpenPipe(fds, &write_end, &end)) return end;
  pid_t pid = 0;
  int rc = Spawn(end.program.c_str(), argv.data(), folder.c_str(), write_end, &pid);
  close(write_end);
  if (rc != 0) {
    close(fds[0]);
    end.failure = rc < 0         ? ChildEnd::Failure::kFolder
                  : rc == ENOENT ? ChildEnd::Failure::kNotThere
                                 : ChildEnd::Failure::kStart;
    end.error = strerror(rc < 0 ? -rc : rc);
    return end;
  }
  end.how = ChildEnd::How::kExited;
  int status = 0;
  bool timed_out = false;
  Follow(pid, fds[0], time_limit_seconds, output, &end, &status, &timed_out);
  close(fds[0]);
  if (end.how != ChildEnd::How::kUnknown) Ended(status, timed_out, time_limit_seconds, &end);
  return end;
}

}  // namespace platform
