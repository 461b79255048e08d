// POSIX: the program beside this one, found through /proc/self/exe and
// started with posix_spawn; its output read from a pipe until it closes.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/child.h"
#include "platform/own_folder.h"

extern char** environ;

namespace platform {

namespace {

// Starts `program` with `argv` in `folder`, its standard output and error
// the descriptor `out`.  0 and its id in `*pid`, or the error number.
int Spawn(const std::string& program, char* const* argv, const std::string& folder, int out, pid_t* pid) {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  int rc = posix_spawn_file_actions_init(&actions);
  if (rc != 0) return rc;
  rc = posix_spawnattr_init(&attributes);
  if (rc != 0) {
    posix_spawn_file_actions_destroy(&actions);
    return rc;
  }
  // A closed pipe is the program's own business: this process ignores
  // SIGPIPE, which it would otherwise inherit.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&attributes, &defaults);
  if (rc == 0) rc = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  if (rc == 0) rc = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, out, 1);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&actions, out, 2);
  if (rc == 0) rc = posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  if (rc == 0) rc = posix_spawn(pid, program.c_str(), &actions, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return rc;
}

}  // namespace

ChildEnd RunBeside(const std::string& name, const std::vector<std::string>& args, const std::string& folder,
                   std::string* output) {
  ChildEnd end;
  std::string why;
  std::string own = ProgramFolder(&why);
  if (own.empty()) {
    end.program = name;
    end.why = "cannot be started: the program's own folder is unknown (" + why + ")";
    return end;
  }
  end.program = own + name;
  std::vector<char*> argv{const_cast<char*>(end.program.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // Both ends close on exec: the program gets its copy as descriptors 1
  // and 2 only, and no other program started meanwhile gets either.
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    end.why = std::string("cannot be started: no pipe: ") + strerror(errno);
    return end;
  }
  pid_t pid = 0;
  int rc = Spawn(end.program, argv.data(), folder, fds[1], &pid);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    end.why = std::string("cannot be started: ") + strerror(rc);
    return end;
  }
  end.started = true;
  char buffer[4096];
  for (;;) {
    ssize_t n = read(fds[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    output->append(buffer, static_cast<size_t>(n));
  }
  close(fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      end.why = std::string("cannot learn how it ended: ") + strerror(errno);
      return end;
    }
  }
  if (WIFEXITED(status)) {
    end.exited = true;
    end.code = WEXITSTATUS(status);
    if (end.code != 0) end.why = "exited with status " + std::to_string(end.code);
  } else if (WIFSIGNALED(status)) {
    const char* signal_name = strsignal(WTERMSIG(status));
    end.why = "killed by signal " + std::to_string(WTERMSIG(status)) +
              (signal_name != nullptr ? std::string(" (") + signal_name + ")" : std::string());
  } else {
    end.why = "ended in an unknown way (wait status " + std::to_string(status) + ")";
  }
  return end;
}

}  // namespace platform
