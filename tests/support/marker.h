// The marker file that the provider puts beside a database it switches to
// WAL mode (provider/sqlite_provider.cpp): a fixed text, then a line naming
// its writer by a token of 32 lowercase hex digits.  Only that content
// counts as a marker; tests plant one to stand for a run killed mid-way.
#ifndef VU_TESTS_MARKER_H
#define VU_TESTS_MARKER_H

#include <string>

namespace testing_support {

// The marker's name beside `database`.
inline std::string MarkerPath(const std::string& database) { return database + "-upgrading"; }

// A marker as a run that was killed while the file was switched leaves it.
inline std::string MarkerOfAKilledRun(const std::string& token = "0123456789abcdef0123456789abcdef") {
  return "veltodb-upgrade switched the database beside this file to write-ahead logging for an upgrade.\n"
         "The next run of veltodb-upgrade switches it back to a rollback journal and removes this file.\n"
         "writer: " +
         token + "\n";
}

}  // namespace testing_support

#endif  // VU_TESTS_MARKER_H
