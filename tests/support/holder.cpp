/*
 * Keeps a SQLite database locked for as long as a test needs it. On POSIX a forked child opens the
 * database, reports success or failure as one byte over a pipe, then blocks on a second pipe;
 * closing that pipe's write end ends the child and its locks. On Windows, Holder keeps a
 * connection open in this process, while UnsharedHolder starts a helper program and talks to it
 * over two pipes in the same way. The constructors wait for the outcome, so holding() is settled
 * when they return, and Release() can be repeated.
 */
#include "support/holder.h"

#include <sqlite3.h>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <mutex>

#include "platform/text.h"
#include "support/paths.h"
#include "support/process.h"
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace testing_support {

Holder::Holder(const std::string& path, const char* sql) {
#if defined(_WIN32)
  holding_ =
      sqlite3_open(path.c_str(), &db_) == SQLITE_OK && sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
#else
  int up[2], down[2];
  if (pipe2(up, O_CLOEXEC) != 0) return;
  if (pipe2(down, O_CLOEXEC) != 0) {
    close(up[0]);
    close(up[1]);
    return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    // Keep only its own pipe ends: another holder's release must not be
    // held open here.
    for (int fd = 3; fd < 1024; fd++) {
      // O_CLOEXEC acts only at exec, which this child never calls, so inherited descriptors have
      // to be closed by hand.
      if (fd != up[1] && fd != down[0]) close(fd);
    }
    sqlite3* db = nullptr;
    char ok =
        sqlite3_open(path.c_str(), &db) == SQLITE_OK && sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK
            ? '1'
            : '0';
    if (write(up[1], &ok, 1) != 1) _exit(1);
    char c;
    // Ends at end of file, when the parent closes its write end or dies.
    while (read(down[0], &c, 1) > 0) {
    }
    _exit(0);  // the system releases its locks
  }
  // With this copy left open, the read below would never end if the child died before reporting.
  close(up[1]);
  close(down[0]);
  release_ = down[1];
  char ok = '0';
  holding_ = pid_ > 0 && read(up[0], &ok, 1) == 1 && ok == '1';
  close(up[0]);
#endif
}

void Holder::Release() {
#if defined(_WIN32)
  if (db_ != nullptr) sqlite3_close(db_);
  db_ = nullptr;
#else
  // Must come before waitpid: the child leaves its read loop only once this end is closed.
  if (release_ >= 0) close(release_);
  release_ = -1;
  if (pid_ > 0) waitpid(pid_, nullptr, 0);
  pid_ = -1;
#endif
  holding_ = false;
}

#if defined(_WIN32)
UnsharedHolder::UnsharedHolder(const std::string& path) {
  // Only this holder's pipe ends are inheritable, and only while the lock
  // is held: another program started meanwhile must not keep them open.
  static std::mutex inheritance;
  std::lock_guard<std::mutex> lock(inheritance);
  SECURITY_ATTRIBUTES sa{};
  sa.nLength = sizeof sa;
  sa.bInheritHandle = TRUE;
  HANDLE up_read = nullptr, up_write = nullptr, down_read = nullptr, down_write = nullptr;
  if (!CreatePipe(&up_read, &up_write, &sa, 0)) return;
  if (!CreatePipe(&down_read, &down_write, &sa, 0)) {
    CloseHandle(up_read);
    CloseHandle(up_write);
    return;
  }
  // The helper must not inherit the parent's ends: with its own copy of down_write it would never
  // see its input end.
  SetHandleInformation(up_read, HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(down_write, HANDLE_FLAG_INHERIT, 0);
  std::wstring line = platform::Widen(CommandLine(NativePath(testing_support::kUnsharedHolderExe), {NativePath(path)}));
  line.push_back(L'\0');
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = down_read;
  si.hStdOutput = up_write;
  si.hStdError = up_write;
  PROCESS_INFORMATION pi{};
  bool started = StartRetrying([&]() {
    return CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi) != FALSE;
  });
  CloseHandle(up_write);
  CloseHandle(down_read);
  if (!started) {
    CloseHandle(up_read);
    CloseHandle(down_write);
    return;
  }
  CloseHandle(pi.hThread);
  process_ = pi.hProcess;
  release_ = down_write;
  char ok = '0';
  DWORD n = 0;
  holding_ = ReadFile(up_read, &ok, 1, &n, nullptr) && n == 1 && ok == '1';
  CloseHandle(up_read);
}

void UnsharedHolder::Release() {
  if (release_ != nullptr) CloseHandle(release_);
  release_ = nullptr;
  if (process_ != nullptr) {
    WaitForSingleObject(process_, INFINITE);
    CloseHandle(process_);
  }
  process_ = nullptr;
  holding_ = false;
}
#endif

}  // namespace testing_support
