/*
 * Records a folder's direct entries in a map keyed by name and compares two such maps by key, so
 * directory iteration order has no effect. The comparison runs in both directions, since an added
 * entry shows only in the later map. Its checks do not abort, so one call reports every difference
 * it finds.
 */
#include "support/snapshot.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/fixtures.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#endif

namespace testing_support {

namespace fs = std::filesystem;

Snapshot Take(const std::string& folder) {
  Snapshot s;
  for (const auto& e : fs::directory_iterator(folder)) {
    std::string name = e.path().filename().string();
    Entry entry;
    std::error_code ec;
    // A file replaced by a folder of the same name thus counts as one entry gone and one made.
    if (e.is_directory(ec)) name += "/";
    // is_regular_file follows links; the is_symlink test keeps a target's bytes from being stored
    // as the link's.
    if (e.is_regular_file(ec) && !e.is_symlink(ec)) entry.bytes = ReadFile(e.path().string());
#if defined(_WIN32)
    entry.modified = static_cast<long long>(fs::last_write_time(e.path(), ec).time_since_epoch().count());
#else
    struct stat st;
    if (lstat(e.path().c_str(), &st) == 0) {
      // Seconds and nanoseconds join into one count: 2 s and 5 ns give 2000000005.
      entry.modified = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
      entry.changed = static_cast<long long>(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec;
      entry.owner = st.st_uid;
      entry.group = st.st_gid;
    }
#endif
    s[name] = entry;
  }
  return s;
}

void ExpectSame(const Snapshot& before, const Snapshot& after) {
  for (const auto& [name, entry] : after) {
    if (before.count(name) == 0) ADD_FAILURE() << name << " was made";
  }
  for (const auto& [name, entry] : before) {
    auto it = after.find(name);
    if (it == after.end()) {
      ADD_FAILURE() << name << " is gone";
      continue;
    }
    EXPECT_TRUE(entry.bytes == it->second.bytes) << name << " changed its bytes";
    EXPECT_EQ(entry.modified, it->second.modified) << name << " changed its modification time";
    EXPECT_EQ(entry.changed, it->second.changed) << name << " changed its owner, mode or change time";
    EXPECT_EQ(entry.owner, it->second.owner) << name << " changed its owner";
  }
}

}  // namespace testing_support
