// Fault injection below SQLite: a VFS wrapped around the system's default
// one, made the default while a FaultVfs lives, that counts the writes,
// syncs and locks of every database file (and the files beside it) and
// fails the Nth of them with an I/O error or a disk-full error.
//
// The tests' SQLite is the provider's (it exports SQLite's API on Linux),
// so every connection the provider opens in the test process goes through
// it; the tool itself has no way to reach it.
#ifndef VU_TESTS_FAULT_VFS_H
#define VU_TESTS_FAULT_VFS_H

#include <sqlite3.h>

#include <string>
#include <vector>

namespace testing_support {

class FaultVfs {
 public:
  // What fails, and how.
  enum class Error {
    kIo,    // the operation fails with its I/O error code, nothing written
    kFull,  // a write puts down half its bytes then fails with SQLITE_FULL;
            // a sync or truncate fails with SQLITE_FULL, a lock with an I/O error
  };

  // Registers the VFS as the default.  Real syncs are skipped unless
  // `real_syncs` (the tests simulate process faults, not power loss).
  explicit FaultVfs(bool real_syncs = false);
  // Makes the wrapped VFS the default again.  Every connection opened
  // through this one must be closed by then.
  ~FaultVfs();
  FaultVfs(const FaultVfs&) = delete;
  FaultVfs& operator=(const FaultVfs&) = delete;

  // Counts from 0 again; the `nth` counted operation (from 1) fails with
  // `error`, and with `persistent` every later one too.  `nth` 0 fails none.
  void Arm(long nth, Error error, bool persistent);
  // Fails nothing more; the counts stay as they are.
  void Disarm();

  // Counted operations (writes, truncates, deletes, syncs, locks) since Arm.
  long count() const;
  // Operations failed since Arm.
  long failures() const;
  // The files synced since Arm, in order, each by the name it was opened
  // with (a temporary file's is "").
  std::vector<std::string> synced() const;
};

}  // namespace testing_support

#endif  // VU_TESTS_FAULT_VFS_H
