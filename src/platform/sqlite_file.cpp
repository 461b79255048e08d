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

namespace {

constexpr std::uint32_t kWalMagicLittle = 0x377f0682;  // the two magic numbers of a log header
constexpr std::uint32_t kWalMagicBig = 0x377f0683;

std::uint32_t BigEndian32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

// A file of the default VFS, closed with this object.  A database's name
// keeps the two NULs that end one while the file is open.
class VfsFile {
 public:
  explicit VfsFile(sqlite3_vfs* vfs) : vfs_(vfs), mem_(new (std::nothrow) char[static_cast<size_t>(vfs->szOsFile)]) {
    if (mem_) std::memset(mem_.get(), 0, static_cast<size_t>(vfs->szOsFile));
  }
  VfsFile(const VfsFile&) = delete;
  VfsFile& operator=(const VfsFile&) = delete;
  ~VfsFile() { Close(); }

  bool Open(const std::string& path, int flags) {
    if (!mem_) return false;
    name_.assign(path.begin(), path.end());
    name_.insert(name_.end(), 2, '\0');
    int out = 0;
    int rc = vfs_->xOpen(vfs_, name_.data(), file(), flags, &out);
    open_ = file()->pMethods != nullptr;
    return rc == SQLITE_OK && open_;
  }
  void Close() {
    if (open_) file()->pMethods->xClose(file());
    open_ = false;
  }
  sqlite3_file* file() { return reinterpret_cast<sqlite3_file*>(mem_.get()); }
  // Up to `n` first bytes; false when they cannot be read.
  bool Head(std::size_t n, std::vector<unsigned char>* bytes, sqlite3_int64* size) {
    bytes->clear();
    if (file()->pMethods->xFileSize(file(), size) != SQLITE_OK || *size < 0) return false;
    bytes->resize(static_cast<std::size_t>(*size) < n ? static_cast<std::size_t>(*size) : n);
    if (bytes->empty()) return true;
    return file()->pMethods->xRead(file(), bytes->data(), static_cast<int>(bytes->size()), 0) == SQLITE_OK;
  }

 private:
  sqlite3_vfs* vfs_;
  std::unique_ptr<char[]> mem_;
  std::vector<char> name_;
  bool open_ = false;
};

// The path of the file SQLite opens for `path`: its full path, a link
// followed; "" when there is none.
std::string FullPath(sqlite3_vfs* vfs, const std::string& path) {
  std::string full(static_cast<size_t>(vfs->mxPathname) + 1, '\0');
  if (vfs->xFullPathname(vfs, path.c_str(), vfs->mxPathname + 1, &full[0]) != SQLITE_OK) return std::string();
  full.resize(std::strlen(full.c_str()));
  return full;
}

// Whether something of `path`'s name is there (SQLite's own test: an empty
// file counts as none, as SQLite opens no empty log).
bool Exists(sqlite3_vfs* vfs, const std::string& path) {
  int found = 0;
  return vfs->xAccess(vfs, path.c_str(), SQLITE_ACCESS_EXISTS, &found) == SQLITE_OK && found != 0;
}

// The rule of IsStrayLog on the open database file `db` (UTF-8 full path
// `full`) and the log beside it.
bool StrayBeside(sqlite3_vfs* vfs, VfsFile* db, const std::string& full) {
  const std::string log_path = full + kWalSuffix;
  if (!Exists(vfs, log_path)) return false;
  std::vector<unsigned char> head, log_head;
  sqlite3_int64 size = 0, log_size = 0;
  if (!db->Head(kSqliteHeaderBytes, &head, &size)) return false;
  VfsFile log(vfs);
  // Opened as a file of no kind that SQLite gives its database's owner (as
  // root, SQLite makes a log or journal it opens the database's): looking
  // changes nothing, not even the log's change time.
  if (!log.Open(log_path, SQLITE_OPEN_READONLY | SQLITE_OPEN_SUBJOURNAL) ||
      !log.Head(kWalHeaderBytes, &log_head, &log_size)) {
    return false;
  }
  return IsStrayLog(head.data(), head.size(), log_head.data(), log_head.size(), static_cast<std::uint64_t>(log_size));
}

}  // namespace

bool IsStrayLog(const unsigned char* db, std::size_t db_n, const unsigned char* log, std::size_t log_n,
                std::uint64_t log_size) {
  SqliteHeader header = ParseSqliteHeader(db, db_n);
  if (!header.valid || header.wal) return false;
  if (log_n < kWalHeaderBytes) return false;
  std::uint32_t magic = BigEndian32(log);
  if (magic != kWalMagicLittle && magic != kWalMagicBig) return false;
  std::uint32_t page = BigEndian32(log + 8);
  if (page < 512 || page > 65536 || (page & (page - 1)) != 0) return false;
  return log_size >= kWalHeaderBytes + kWalFrameHeaderBytes + page;
}

bool HasStrayLog(const std::string& path) {
  sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
  if (vfs == nullptr) return false;
  const std::string full = FullPath(vfs, path);
  if (full.empty() || !Exists(vfs, full + kWalSuffix)) return false;
  VfsFile db(vfs);
  if (!db.Open(full, SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_READONLY)) return false;
  return StrayBeside(vfs, &db, full);
}

StrayLog SetStrayLogAside(const std::string& path, std::string* kept) {
  if (kept != nullptr) kept->clear();
  sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
  if (vfs == nullptr) return StrayLog::kNone;
  const std::string full = FullPath(vfs, path);
  // No log at all, the common case: nothing is opened.
  if (full.empty() || !Exists(vfs, full + kWalSuffix)) return StrayLog::kNone;
  VfsFile db(vfs);
  if (!db.Open(full, SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_READONLY)) return StrayLog::kNone;
  // A shared lock: whoever writes the file, or switches it to WAL mode,
  // holds more.  Released by the close.
  int rc = db.file()->pMethods->xLock(db.file(), SQLITE_LOCK_SHARED);
  if (IsBusy(rc)) return StrayLog::kBusy;
  if (!StrayBeside(vfs, &db, full)) return StrayLog::kNone;
  // A program that opened the file while the log lay beside it reads the
  // log now, and holds its -shm file's DMS byte.
  const std::string log = full + kWalSuffix, shm = full + kShmSuffix;
  if (RangeLocked(shm, kShmDms, 1)) return StrayLog::kBusy;
  std::string why;
  for (int n = 1; n < 1000; n++) {
    const std::string ending = std::string(kStraySuffix) + (n == 1 ? "" : "." + std::to_string(n));
    bool taken = false;
    if (!RenameToNewName(log, log + ending, &taken, &why)) {
      if (taken) continue;
      return StrayLog::kFailed;
    }
    // Its index goes with it where that name is free; left, it would do
    // no harm (nothing reads a -shm file without its log).
    if (Exists(vfs, shm)) RenameToNewName(shm, shm + ending, &taken, &why);
    // Set aside for good: back after a power cut, it would be replayed.
    SyncFolderOf(log, &why);
    if (kept != nullptr) *kept = log + ending;
    return StrayLog::kSetAside;
  }
  return StrayLog::kFailed;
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
