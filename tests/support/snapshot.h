// Everything a folder holds, to show that a command changed nothing in it:
// each entry's bytes, modification time and (on POSIX) owner and change
// time, which a chown or chmod moves even when it sets the same values.
#ifndef VU_TESTS_SNAPSHOT_H
#define VU_TESTS_SNAPSHOT_H

#include <map>
#include <string>

namespace testing_support {

struct Entry {
  std::string bytes;  // regular files only
  long long modified = 0, changed = 0;
  long long owner = 0, group = 0;
  bool operator==(const Entry& o) const {
    return bytes == o.bytes && modified == o.modified && changed == o.changed && owner == o.owner && group == o.group;
  }
};
using Snapshot = std::map<std::string, Entry>;  // by name; folders end in '/'

// Each entry of `folder` (not descending), without opening anything that
// is not a regular file.
Snapshot Take(const std::string& folder);
// Fails the current test for each entry made, gone or changed.
void ExpectSame(const Snapshot& before, const Snapshot& after);

}  // namespace testing_support

#endif  // VU_TESTS_SNAPSHOT_H
