// Another program holding a database, as the running client (or an upgrade)
// would.  POSIX locks belong to a process: the holder is a child process.
// Windows locks belong to an open file: a connection of this process will do.
#ifndef VU_TESTS_HOLDER_H
#define VU_TESTS_HOLDER_H

#include <string>

struct sqlite3;

namespace testing_support {

class Holder {
 public:
  static constexpr const char* kExclusive = "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; COMMIT;";

  // Opens `path` and runs `sql` there, then keeps it all (an open
  // transaction included) until released.
  explicit Holder(const std::string& path, const char* sql = kExclusive);
  ~Holder() { Release(); }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;

  void Release();
  bool holding() const { return holding_; }

 private:
#if defined(_WIN32)
  sqlite3* db_ = nullptr;
#else
  int pid_ = -1;
  int release_ = -1;
#endif
  bool holding_ = false;
};

#if defined(_WIN32)
// Another program that has a file open without sharing it (share mode 0):
// opening the file fails with ERROR_SHARING_VIOLATION until it lets go.
// A process of its own (tests/support/unshared_holder.c).
class UnsharedHolder {
 public:
  explicit UnsharedHolder(const std::string& path);
  ~UnsharedHolder() { Release(); }
  UnsharedHolder(const UnsharedHolder&) = delete;
  UnsharedHolder& operator=(const UnsharedHolder&) = delete;

  void Release();
  bool holding() const { return holding_; }

 private:
  void* process_ = nullptr;
  void* release_ = nullptr;  // its standard input: closed to release
  bool holding_ = false;
};
#endif

}  // namespace testing_support

#endif  // VU_TESTS_HOLDER_H
