#include "support/holder.h"

#include <sqlite3.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace testing_support {

Holder::Holder(const std::string& path, const char* sql) {
#if defined(_WIN32)
  holding_ = sqlite3_open(path.c_str(), &db_) == SQLITE_OK && sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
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
      if (fd != up[1] && fd != down[0]) close(fd);
    }
    sqlite3* db = nullptr;
    char ok = sqlite3_open(path.c_str(), &db) == SQLITE_OK && sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK
                  ? '1'
                  : '0';
    if (write(up[1], &ok, 1) != 1) _exit(1);
    char c;
    while (read(down[0], &c, 1) > 0) {
    }
    _exit(0);  // the system releases its locks
  }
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
  if (release_ >= 0) close(release_);
  release_ = -1;
  if (pid_ > 0) waitpid(pid_, nullptr, 0);
  pid_ = -1;
#endif
  holding_ = false;
}

}  // namespace testing_support
