// SQLite's files: the header, the wait for a lock, locks held elsewhere.
// The same on every system; what differs lives in posix.cpp and
// windows.cpp.
#include "platform/sqlite_file.h"

#include <atomic>
#include <sqlite3.h>

#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "platform/platform.h"

namespace platform {

namespace {

constexpr char kMagic[] = "SQLite format 3";  // and its NUL: 16 bytes

// SQLite's lock bytes in a database file: PENDING, RESERVED, then the
// SHARED range, from 1 GiB on.
constexpr long long kLockFirst = 0x40000000;
constexpr long long kLockBytes = 2 + 510;
// The -shm file's "DMS" byte, after the eight WAL locks at 120: every
// connection to a file in WAL mode holds it.
constexpr long long kShmDms = 128;

// Whether any connection holds a RESERVED or stronger lock on `path`, asked
// through SQLite's own file layer.  Where the system can test a lock
// without taking it, it does; otherwise the lock is tried once without
// waiting and released at once.
bool ReservedLockHeld(const std::string& path) {
  sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
  if (vfs == nullptr) return false;
  std::unique_ptr<char[]> mem(new (std::nothrow) char[static_cast<size_t>(vfs->szOsFile)]);
  if (!mem) return false;
  sqlite3_file* file = reinterpret_cast<sqlite3_file*>(mem.get());
  std::memset(file, 0, static_cast<size_t>(vfs->szOsFile));
  std::string full(static_cast<size_t>(vfs->mxPathname) + 1, '\0');
  if (vfs->xFullPathname(vfs, path.c_str(), vfs->mxPathname + 1, &full[0]) != SQLITE_OK) return false;
  full.resize(std::strlen(full.c_str()));
  // The name must stay valid while the file is open, with the two NULs
  // that end a database name.
  std::vector<char> name(full.size() + 2, '\0');
  std::memcpy(name.data(), full.data(), full.size());
  int out = 0;
  int rc = vfs->xOpen(vfs, name.data(), file, SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_READONLY, &out);
  if (rc != SQLITE_OK) {
    if (file->pMethods != nullptr) file->pMethods->xClose(file);
    return false;
  }
  int reserved = 0;
  if (file->pMethods->xCheckReservedLock(file, &reserved) != SQLITE_OK) reserved = 0;
  file->pMethods->xClose(file);
  return reserved != 0;
}

}  // namespace

SqliteHeader ParseSqliteHeader(const unsigned char* bytes, std::size_t n) {
  SqliteHeader h;
  if (n < kSqliteHeaderBytes || std::memcmp(bytes, kMagic, sizeof kMagic) != 0) return h;
  h.valid = true;
  unsigned page = static_cast<unsigned>(bytes[16]) << 8 | bytes[17];
  h.page_size = page == 1 ? 65536 : static_cast<int>(page);
  h.write_version = bytes[18];
  h.read_version = bytes[19];
  h.wal = bytes[19] == 2;
  h.change_counter = static_cast<std::uint32_t>(bytes[24]) << 24 | static_cast<std::uint32_t>(bytes[25]) << 16 |
                     static_cast<std::uint32_t>(bytes[26]) << 8 | bytes[27];
  int low = bytes[59] & 3;
  h.encoding = low == kUtf16le || low == kUtf16be ? low : kUtf8;
  return h;
}

const char* EncodingName(int encoding) {
  switch (encoding) {
    case kUtf8:
      return "UTF-8";
    case kUtf16le:
      return "UTF-16le";
    case kUtf16be:
      return "UTF-16be";
    default:
      return "";
  }
}

namespace {
std::atomic<unsigned long> pauses_taken{0};
}  // namespace

unsigned long LockWait::PausesTaken() { return pauses_taken.load(); }

bool LockWait::Pause() {
  auto since = [](std::chrono::steady_clock::time_point start) {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count());
  };
  waited_ms_ += since(try_start_);
  int left = budget_ms_ - waited_ms_;
  if (left <= 0) return false;
  unsigned char r = 0;
  sqlite3_randomness(1, &r);
  int pause = kPauseMinMs + r % kPauseSpreadMs;
  if (pause > left) pause = left;
  auto start = std::chrono::steady_clock::now();
  pauses_taken++;
  SleepMilliseconds(static_cast<unsigned>(pause));
  int slept = since(start);
  waited_ms_ += slept > pause ? slept : pause;
  try_start_ = std::chrono::steady_clock::now();
  return true;
}

bool JournalHeaderIntact(const unsigned char* bytes, std::size_t n) {
  static const unsigned char kJournalMagic[kJournalMagicBytes] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
  return n >= kJournalMagicBytes && std::memcmp(bytes, kJournalMagic, kJournalMagicBytes) == 0;
}

bool IsBusy(int rc) { return (rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED; }

int ExecWaiting(sqlite3* db, const char* sql, LockWait* wait) {
  for (;;) {
    wait->Try();
    int rc = sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) return rc;
    // A statement after the BEGIN may have failed inside the transaction.
    if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
    if (!IsBusy(rc) || !wait->Pause()) return rc;
  }
}

bool SqliteFileHeld(const std::string& path) {
  return HeldWithoutSharing(path, true) || ReservedLockHeld(path) || RangeLocked(path, kLockFirst, kLockBytes) ||
         RangeLocked(path + "-shm", kShmDms, 1);
}

}  // namespace platform
