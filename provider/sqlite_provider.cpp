// veltodb.dll: the database provider of veltodb-upgrade, built on SQLite.
//
// The database files are ordinary SQLite 3 files.  Statement texts are handed
// to SQLite exactly as given; GBK bytes pass through unchanged.
//
// Result sets: the interface has no "next row", so a query copies the
// values of its first row and finishes its statement at once.  No statement
// is ever left pending, so a result set that is never released cannot hold
// a read transaction open or keep later statements from committing.  The
// connection owns its result sets; Close frees those still open.
//
// Commit strategy.  The tool sends no transactions: every statement commits
// on its own, and a run sends some 450 of them.  In SQLite's default
// rollback-journal mode each commit costs several fsyncs (a full run takes
// tens of times as long as the same statements in one transaction);
// instead, while a connection is open the database runs in write-ahead-log
// mode with synchronous=NORMAL, where a commit is an append to the -wal
// file with no fsync (a full run then takes under twice the time of one
// transaction; bench/ measures both):
//   - a statement reported as successful is in the -wal file (in the
//     system's file cache) before the call returns, so it survives the
//     process being killed at any later moment, the closing pause included;
//   - a kill or a power loss never corrupts the file; a power loss may lose
//     the statements committed since the last checkpoint, always a tail of
//     the run, never one from the middle;
//   - Close checkpoints the log into the database, syncs it, and switches
//     the file back to a rollback journal, removing the -wal file.
// The connection holds the database in exclusive locking mode from Open to
// Close: no other program reads a half-upgraded file or writes into one,
// and no -shm file is ever made (the log index lives in our memory).
//
// A file that was in WAL mode before the run (the client's choice) is
// left in WAL mode.  A file the tool switches to WAL gets a marker file
// beside it, "<database>-upgrading", made before the switch and removed
// after the switch back.  Its content is a fixed text and a random token
// naming the connection that wrote it, and only that content counts: a file
// of that name holding anything else is someone else's, never read as a
// marker, never removed or overwritten (the file then stays with SQLite's
// durable defaults).  (A marker of ours cut short, its writing having
// failed, is known by its start: never trusted, only removed.)  If the run
// is killed in between (the user closing
// the console during the pause, say), the next Open finds the file in WAL
// mode with a marker of ours, knows that it was a rollback-journal file,
// and its Close switches it back and removes that marker.  Every step of
// this happens under the exclusive lock, so two copies of the tool started
// together never act on one marker: the one that waits has not touched it.
//
// Waiting for locks: Open takes the exclusive lock before it writes
// anything, so a file that another program holds (the client still
// running) fails Open and is left untouched.  While it waits, Open holds
// nothing: each try takes the lock without waiting (SQLite's busy timeout
// is 0) and, when it is busy, releases everything at once; then a pause of
// a few hundredths of a second before the next try.  The client keeps
// reading and writing all along (see TakeLock).  The waiting over a
// connection's whole life (the tool opens twice) is bounded by
// kBusyBudgetMs; once that is spent, a lock that is not free fails at once
// with SQLITE_BUSY.  On Windows a file opened elsewhere without sharing
// counts as locked: that is tried before SQLite opens the file, since
// SQLite's own retries for it (meant for virus scanners) would wait 1.4
// seconds per open.
//
// Refused files: a database whose text encoding is not UTF-8 fails Open,
// untouched.  The tool's statements are GBK bytes that SQLite would take for
// UTF-8 and convert into UTF-16, destroying the text.
//
// Integers: GetInt gives the column's 64-bit value saturated to the range
// of int; SQLite converts text and NULL to a number as usual.
#include <sqlite3.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

#include "veltodb.h"
#include "veltodb_marker.h"

#if defined(_WIN32)
#define VELTODB_EXPORT extern "C" __declspec(dllexport)
#else
#define VELTODB_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

// Code reported by GetLastErrorCode while the connection is not open.
constexpr int kNotOpenCode = SQLITE_MISUSE;

// Code of an Open that refuses a database (its text encoding is not UTF-8).
constexpr int kRefusedCode = SQLITE_CANTOPEN;

// The most a connection waits for locks held by others, over its whole life.
constexpr int kBusyBudgetMs = 2000;
// The pause between two tries of a lock, in milliseconds: at least the
// first figure, plus a random part below the second (so that two copies
// of the tool never try in step).
constexpr int kRetryMinMs = 30;
constexpr int kRetrySpreadMs = 40;

// The marker beside a database switched to WAL by the tool: its name is the
// database's with this suffix; its content is kMarkerText, then
// kMarkerWriter, the writer's token (kTokenBytes random bytes in lowercase
// hex) and a line break, nothing else.
// (veltodb_marker.h: the doctor reads it too.)
constexpr const char* kMarkerSuffix = kVeltoMarkerSuffix;
constexpr const char* kMarkerText = kVeltoMarkerText;
constexpr const char* kMarkerWriter = kVeltoMarkerWriter;
constexpr int kTokenBytes = 16;

int SaturateToInt(sqlite3_int64 v) {
  if (v > INT_MAX) return INT_MAX;
  if (v < INT_MIN) return INT_MIN;
  return static_cast<int>(v);
}

class Row final : public DbResultSet {
 public:
  Row() = default;
  Row(const Row&) = delete;
  Row& operator=(const Row&) = delete;

  // Copies the current row of `stmt`, which must have returned SQLITE_ROW.
  void Capture(sqlite3_stmt* stmt) {
    eof_ = false;
    int n = sqlite3_column_count(stmt);
    ints_.resize(static_cast<size_t>(n));
    texts_.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) {
      // The 64-bit value, saturated (sqlite3_column_int would keep only
      // its low 32 bits: 4294967326 would read as 30).
      ints_[static_cast<size_t>(i)] = SaturateToInt(sqlite3_column_int64(stmt, i));
      const unsigned char* t = sqlite3_column_text(stmt, i);
      int len = sqlite3_column_bytes(stmt, i);
      if (t != nullptr) texts_[static_cast<size_t>(i)].assign(reinterpret_cast<const char*>(t), static_cast<size_t>(len));
    }
  }

  bool IsEof() override { return eof_; }
  int GetInt(int col) override {
    if (eof_ || col < 0 || static_cast<size_t>(col) >= ints_.size()) return 0;
    return ints_[static_cast<size_t>(col)];
  }
  const char* GetString(int col) override {
    if (eof_ || col < 0 || static_cast<size_t>(col) >= texts_.size()) return "";
    return texts_[static_cast<size_t>(col)].c_str();
  }
  void Release() override;

  class Connection* owner = nullptr;

 private:
  bool eof_ = true;
  std::vector<int> ints_;
  std::vector<std::string> texts_;
};

// The first column of the first row of `sql` as text ("" when none).
int QueryText(sqlite3* db, const char* sql, std::string* out) {
  out->clear();
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
  if (rc != SQLITE_OK) return rc;
  rc = sqlite3_step(stmt);
  if (rc == SQLITE_ROW) {
    const unsigned char* t = sqlite3_column_text(stmt, 0);
    if (t != nullptr) out->assign(reinterpret_cast<const char*>(t));
  }
  int fin = sqlite3_finalize(stmt);
  if (rc == SQLITE_ROW || rc == SQLITE_DONE) rc = fin;
  return rc;
}

int Exec(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

bool IsLockError(int rc) { return (rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED; }

// A file of the VFS, opened by the VFS, closed with this object.
class VfsFile {
 public:
  explicit VfsFile(sqlite3_vfs* vfs)
      : mem_(new (std::nothrow) char[static_cast<size_t>(vfs->szOsFile)]), vfs_(vfs) {
    if (mem_) std::memset(mem_.get(), 0, static_cast<size_t>(vfs->szOsFile));
  }
  VfsFile(const VfsFile&) = delete;
  VfsFile& operator=(const VfsFile&) = delete;
  ~VfsFile() { Close(); }

  int Open(const std::string& path, int flags) {
    if (!mem_) return SQLITE_NOMEM;
    int out_flags = 0;
    int rc = vfs_->xOpen(vfs_, path.c_str(), file(), flags, &out_flags);
    open_ = file()->pMethods != nullptr;
    return rc;
  }
  int Close() {
    int rc = open_ ? file()->pMethods->xClose(file()) : SQLITE_OK;
    open_ = false;
    return rc;
  }
  sqlite3_file* file() { return reinterpret_cast<sqlite3_file*>(mem_.get()); }

 private:
  std::unique_ptr<char[]> mem_;
  sqlite3_vfs* vfs_;
  bool open_ = false;
};

// The marker file beside a database, reached through the connection's own
// VFS so that it behaves (and fails) like the database's other files.
// Every call is made under the database's exclusive lock, so any marker of
// ours that is found was left by a run that has ended.
class Marker {
 public:
  enum class State {
    kNone,     // no file of the marker's name (or an empty one: see Create)
    kOurs,     // a whole marker in the provider's format
    kTorn,     // the start of one: a marker whose writing failed midway
    kForeign,  // a file of that name that is neither (or cannot be read)
  };

  Marker(sqlite3_vfs* vfs, const std::string& database)
      : vfs_(vfs), database_(database), path_(database + kMarkerSuffix) {}

  // A new, random token naming a marker's writer.
  static std::string NewToken() {
    unsigned char bytes[kTokenBytes];
    sqlite3_randomness(kTokenBytes, bytes);
    static const char kHex[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
      token += kHex[b >> 4];
      token += kHex[b & 15];
    }
    return token;
  }

  // What lies at the marker's name; `*bytes` is the content of a marker of
  // ours, whole or torn.
  State Read(std::string* bytes) const {
    bytes->clear();
    int found = 0;
    if (vfs_->xAccess(vfs_, path_.c_str(), SQLITE_ACCESS_EXISTS, &found) != SQLITE_OK) return State::kForeign;
    if (found == 0) return State::kNone;
    VfsFile f(vfs_);
    if (f.Open(path_, SQLITE_OPEN_READONLY | SQLITE_OPEN_MAIN_JOURNAL) != SQLITE_OK) return State::kForeign;
    const size_t whole = Content(std::string(2 * kTokenBytes, '0')).size();
    sqlite3_int64 size = 0;
    if (f.file()->pMethods->xFileSize(f.file(), &size) != SQLITE_OK || size <= 0 ||
        size > static_cast<sqlite3_int64>(whole)) {
      return State::kForeign;
    }
    std::string content(static_cast<size_t>(size), '\0');
    if (f.file()->pMethods->xRead(f.file(), &content[0], static_cast<int>(size), 0) != SQLITE_OK) {
      return State::kForeign;
    }
    // The fixed text, then hex digits where the token goes, then a line
    // break: whole, or cut short anywhere.
    const std::string fixed = Content("");
    for (size_t i = 0; i < content.size(); i++) {
      char c = content[i];
      bool fits = i < fixed.size() ? c == fixed[i]
                  : i + 1 < whole  ? (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')
                                   : c == '\n';
      if (!fits) return State::kForeign;
    }
    *bytes = content;
    return content.size() == whole ? State::kOurs : State::kTorn;
  }

  // Creates the marker with `token` as a new file and syncs it, with its
  // folder entry: a marker must not lose its content while the file it
  // speaks for is in WAL mode.  It fails if anything of that name exists
  // (an empty file too, which Read does not see), leaving it alone.
  // `*bytes` is the content written.
  bool Create(const std::string& token, std::string* bytes) const {
    *bytes = Content(token);
    VfsFile f(vfs_);
    // Opened as a journal: created with the database's permissions.
    int rc = f.Open(path_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_EXCLUSIVE |
                               SQLITE_OPEN_MAIN_JOURNAL);
    if (rc != SQLITE_OK) return false;  // nothing of ours was made
    rc = f.file()->pMethods->xWrite(f.file(), bytes->data(), static_cast<int>(bytes->size()), 0);
    if (rc == SQLITE_OK) rc = f.file()->pMethods->xSync(f.file(), SQLITE_SYNC_NORMAL);
    int closed = f.Close();
    if (rc == SQLITE_OK && closed == SQLITE_OK) return true;
    Delete(path_);  // ours, made just now; if that fails too, the next run sees it torn
    return false;
  }

  // Removes the marker if it still holds exactly `bytes` (a marker of ours
  // that Read or Create gave); true when no marker is left.
  bool Remove(const std::string& bytes) const {
    std::string now;
    State state = Read(&now);
    if (state == State::kNone) return true;
    if ((state != State::kOurs && state != State::kTorn) || now != bytes) return false;
    return Delete(path_);
  }

  // Removes the database's file with `suffix`, if there is one.
  void RemoveBeside(const char* suffix) const { Delete(database_ + suffix); }

 private:
  // The marker's content for `token` ("": its fixed text alone).
  static std::string Content(const std::string& token) {
    std::string content = kMarkerText;
    content += kMarkerWriter;
    if (token.empty()) return content;
    content += token;
    content += '\n';
    return content;
  }

  // Deletes `path`; true when it is gone.  (Not asked first whether it
  // exists: SQLite's VFS reports an empty file as missing.)
  bool Delete(const std::string& path) const {
    int rc = vfs_->xDelete(vfs_, path.c_str(), 0);
    return rc == SQLITE_OK || rc == SQLITE_IOERR_DELETE_NOENT;
  }

  sqlite3_vfs* vfs_;
  std::string database_;
  std::string path_;
};

#if defined(_WIN32)
// True when `path` (UTF-8, as SQLite takes it) exists and is open elsewhere
// without sharing it: SQLite would retry its open for over a second before
// failing, so the file counts as locked and is tried again later.
bool HeldWithoutSharing(const char* path, int flags) {
  int n = MultiByteToWideChar(CP_UTF8, 0, path, -1, nullptr, 0);
  if (n <= 0) return false;
  std::wstring wide(static_cast<size_t>(n), L'\0');
  if (MultiByteToWideChar(CP_UTF8, 0, path, -1, &wide[0], n) != n) return false;
  DWORD access[] = {GENERIC_READ | GENERIC_WRITE, GENERIC_READ};
  for (DWORD a : access) {
    if (a != GENERIC_READ && (flags & SQLITE_OPEN_READWRITE) == 0) continue;
    HANDLE h = CreateFileW(wide.c_str(), a, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      CloseHandle(h);
      return false;
    }
    DWORD e = GetLastError();
    if (e == ERROR_SHARING_VIOLATION || e == ERROR_LOCK_VIOLATION) return true;
    if (e != ERROR_ACCESS_DENIED) return false;  // missing, say: SQLite says what it says
  }
  return false;
}
#endif

// What the header of the database file that `db` has open says, read
// without a lock (neither field changes while the file is in use):
// `encoding` as SQLite reads it (the low two bits: 2 and 3 are UTF-16le and
// UTF-16be, anything else UTF-8) and whether the file is in WAL mode.  Both
// 0 and false when there is no header to read.
struct Header {
  int encoding = 0;
  bool wal = false;
};
Header ReadHeader(sqlite3* db) {
  Header h;
  sqlite3_file* f = nullptr;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &f) != SQLITE_OK || f == nullptr ||
      f->pMethods == nullptr) {
    return h;
  }
  unsigned char bytes[100];
  if (f->pMethods->xRead(f, bytes, sizeof bytes, 0) != SQLITE_OK) return h;
  if (std::memcmp(bytes, "SQLite format 3", 16) != 0) return h;
  h.encoding = bytes[59] & 3;
  h.wal = bytes[19] == 2;
  return h;
}

// The size in bytes of the database file that `db` has open; -1 if unknown.
sqlite3_int64 FileSize(sqlite3* db) {
  sqlite3_file* f = nullptr;
  sqlite3_int64 size = -1;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &f) != SQLITE_OK || f == nullptr ||
      f->pMethods == nullptr || f->pMethods->xFileSize(f, &size) != SQLITE_OK) {
    return -1;
  }
  return size;
}

class Connection final : public DbConnection {
 public:
  Connection() = default;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  int Open(const char* path, int mode, int flags) override {
    if (db_ != nullptr) return last_error_ = SQLITE_MISUSE;  // already open
    if (path == nullptr || mode != 1) return last_error_ = SQLITE_MISUSE;
    int open_flags = flags & (SQLITE_OPEN_READONLY | SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    if ((open_flags & (SQLITE_OPEN_READONLY | SQLITE_OPEN_READWRITE)) == 0) return last_error_ = SQLITE_MISUSE;
    sqlite3* db = nullptr;
    bool locked = false;
    int rc;
    for (;;) {
      auto start = std::chrono::steady_clock::now();
      rc = TryOpen(path, open_flags, &db, &locked);
      if (!IsLockError(rc)) break;
      // Busy: nothing is held now.  The try counts as waiting (on Windows
      // SQLite may have slept in it), then a pause, while the budget lasts.
      waited_ms_ += ElapsedMs(start);
      int left = kBusyBudgetMs - waited_ms_;
      if (left <= 0) break;
      unsigned char r = 0;
      sqlite3_randomness(1, &r);
      int pause = kRetryMinMs + r % kRetrySpreadMs;
      if (pause > left) pause = left;
      start = std::chrono::steady_clock::now();
      sqlite3_sleep(pause);
      int slept = ElapsedMs(start);
      waited_ms_ += slept > pause ? slept : pause;
    }
    if (rc != SQLITE_OK) return last_error_ = rc;
    Prepare(db, locked);
    db_ = db;
    return SQLITE_OK;
  }

  int ExecuteDdl(const char* sql) override { return Execute(sql); }
  int ExecuteSql(const char* sql) override { return Execute(sql); }

  int Query(const char* sql, DbResultSet** result) override {
    if (db_ == nullptr) return last_error_ = kNotOpenCode;
    if (sql == nullptr || result == nullptr) return last_error_ = SQLITE_MISUSE;
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr);
    if (rc != SQLITE_OK) return Fail();
    if (stmt == nullptr) return last_error_ = SQLITE_MISUSE;  // no statement in the text
    auto row = std::make_unique<Row>();
    rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) row->Capture(stmt);
    else if (rc != SQLITE_DONE) {
      sqlite3_finalize(stmt);
      return Fail();
    }
    rc = sqlite3_finalize(stmt);
    if (rc != SQLITE_OK) return Fail();
    row->owner = this;
    *result = row.get();
    rows_.push_back(std::move(row));
    return SQLITE_OK;
  }

  int GetLastErrorCode() override { return last_error_; }

  void Close() override {
    rows_.clear();
    if (db_ != nullptr) {
      // Back to a rollback journal: checkpoints the log into the file,
      // deletes it, and rewrites the header (see SwitchJournalMode).
      // Should that fail, the file stays in WAL mode (intact) and keeps its
      // marker, and the next run switches it back.
      if (marker_ && SwitchJournalMode(db_, false, false) == SQLITE_OK) {
        // A -shm file left by someone who opened the file while it was in
        // WAL mode is stale now: no one else can have it open while we hold
        // the exclusive lock on a rollback-journal file.
        marker_->RemoveBeside("-shm");
        marker_->Remove(marker_bytes_);
      }
      sqlite3_close_v2(db_);
    }
    db_ = nullptr;
    delete this;
  }

  void Drop(Row* row) {
    for (auto it = rows_.begin(); it != rows_.end(); ++it) {
      if (it->get() == row) {
        rows_.erase(it);
        return;
      }
    }
  }

 private:
  ~Connection() = default;

  static int ElapsedMs(std::chrono::steady_clock::time_point since) {
    return static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - since).count());
  }

  // One try at opening `path` and taking its exclusive lock, without
  // waiting.  On success `*out` is the open connection in exclusive locking
  // mode, where a lock, once taken, is kept until the connection closes;
  // `*locked` tells whether it holds the exclusive lock (see TakeLock).  On
  // failure everything is closed again, every lock released: SQLITE_BUSY (or
  // SQLITE_LOCKED) when the lock is held elsewhere, another code when the
  // file cannot be opened or is refused.
  static int TryOpen(const char* path, int flags, sqlite3** out, bool* locked) {
    *out = nullptr;
    *locked = false;
#if defined(_WIN32)
    if (HeldWithoutSharing(path, flags)) return SQLITE_BUSY;
#endif
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path, &db, flags | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
      if (db != nullptr) rc = sqlite3_extended_errcode(db);
    } else {
      sqlite3_extended_result_codes(db, 1);
      sqlite3_busy_timeout(db, 0);  // no waiting inside SQLite: we wait holding nothing
      rc = TakeLock(db, locked);
    }
    if (rc != SQLITE_OK) {
      sqlite3_close_v2(db);
      return rc;
    }
    *out = db;
    return SQLITE_OK;
  }

  // Checks a newly opened file and takes its exclusive lock: the file's
  // encoding from its header first (before SQLite reads anything), then,
  // under the lock, that it is a readable database in UTF-8.  The
  // connection ends in exclusive locking mode.  A read-only file gets the
  // shared lock of a read (every write fails anyway).  Should taking the
  // lock fail for a reason other than another program's lock (an I/O
  // error), the file is used as it is, unlocked (`*locked` false), with
  // SQLite's durable defaults.
  //
  // The lock is tried in normal locking mode, where SQLite releases what a
  // failed try took at once, inside the try: another program's lock
  // attempts then find ours for a few microseconds at most.  A WAL file is
  // the exception: in normal locking mode SQLite would use (and make) a
  // -shm file beside it, so it is opened in exclusive locking mode from the
  // start, and a failed try ends with the connection's close.  (WAL clients
  // keep their shared lock while they run: a try takes nothing from them.)
  static int TakeLock(sqlite3* db, bool* locked) {
    *locked = false;
    Header header = ReadHeader(db);
    if (header.encoding == 2 || header.encoding == 3) return kRefusedCode;
    bool exclusive_from_start = header.wal || sqlite3_db_readonly(db, "main") == 1;
    if (exclusive_from_start) {
      int rc = Exec(db, "PRAGMA locking_mode=EXCLUSIVE;");
      if (rc != SQLITE_OK) return rc;
    }
    if (sqlite3_db_readonly(db, "main") != 1) {
      // On a new, empty file even an empty transaction writes its first
      // page (in the page cache) and so makes a rollback journal beside
      // it: there the lock is taken with the journal in memory.  The
      // transaction around the switch refuses to switch a file that has
      // just become a WAL database (by another program, since its size was
      // read).
      bool in_memory = false;
      if (FileSize(db) == 0) {
        int rc = Exec(db, "BEGIN;");
        if (rc == SQLITE_OK) {
          std::string mode;
          rc = QueryText(db, "PRAGMA journal_mode=MEMORY;", &mode);
          in_memory = rc == SQLITE_OK && mode == "memory";
          Exec(db, "ROLLBACK;");
        }
        if (IsLockError(rc)) return rc;
      }
      // An empty transaction takes the exclusive lock without writing;
      // exclusive locking mode, set while it is held, keeps it.
      int lock = Exec(db, "BEGIN EXCLUSIVE;");
      if (lock == SQLITE_OK && !exclusive_from_start) {
        std::string mode;
        lock = QueryText(db, "PRAGMA journal_mode;", &mode);
        // A file that has become a WAL file since its header was read:
        // tried again, from its header.
        if (lock == SQLITE_OK && mode == "wal") lock = SQLITE_BUSY;
        if (lock == SQLITE_OK) lock = Exec(db, "PRAGMA locking_mode=EXCLUSIVE;");
      }
      if (sqlite3_get_autocommit(db) == 0) {
        int end = Exec(db, "ROLLBACK;");
        if (lock == SQLITE_OK) lock = end;
      }
      if (in_memory) {
        int rc = SetJournalMode(db, "delete");  // never left without a durable journal
        if (rc != SQLITE_OK) return IsLockError(lock) ? lock : rc;
      }
      if (IsLockError(lock)) return lock;
      *locked = lock == SQLITE_OK;
      if (!*locked && !exclusive_from_start) {
        int rc = Exec(db, "PRAGMA locking_mode=EXCLUSIVE;");
        if (rc != SQLITE_OK) return rc;
      }
    }
    // SQLite opens files lazily: read the schema now, so that a file that
    // is not a database (or cannot be read) fails here.
    int rc = Exec(db, "SELECT count(*) FROM sqlite_master;");
    if (rc != SQLITE_OK) return rc;
    std::string text;
    rc = QueryText(db, "PRAGMA encoding;", &text);
    if (rc != SQLITE_OK) return rc;
    return text == "UTF-8" ? SQLITE_OK : kRefusedCode;
  }

  // Makes a newly opened database that the connection holds (`locked`)
  // ready for the run: sets up the commit strategy.  Anything that fails
  // here leaves the file as it is, usable with SQLite's durable defaults.
  void Prepare(sqlite3* db, bool locked) {
    if (!locked) return;
    std::string journal, pages;
    if (QueryText(db, "PRAGMA journal_mode;", &journal) != SQLITE_OK ||
        QueryText(db, "PRAGMA page_count;", &pages) != SQLITE_OK) {
      return;
    }
    sqlite3_vfs* vfs = nullptr;
    const char* file = sqlite3_db_filename(db, "main");
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_VFS_POINTER, &vfs) != SQLITE_OK || vfs == nullptr ||
        file == nullptr || *file == '\0') {
      return;  // no file to put a marker beside: keep SQLite's defaults
    }
    auto marker = std::make_unique<Marker>(vfs, file);
    std::string found;
    Marker::State state = marker->Read(&found);

    if (journal == "wal") {
      // Already in WAL mode: the client's choice, unless an interrupted run
      // of ours left its marker.  That one is taken over: Close switches the
      // file back and removes it.  (A torn marker was never followed by a
      // switch: it is only removed.)
      if (state == Marker::State::kOurs) {
        marker_ = std::move(marker);
        marker_bytes_ = found;
      } else if (state == Marker::State::kTorn) {
        marker->Remove(found);
      }
      Exec(db, "PRAGMA synchronous=NORMAL;");
      return;
    }

    // A rollback-journal file.  A marker of ours beside it is stale (a run
    // was interrupted before its switch or after its switch back, or could
    // not finish writing it): it is replaced.  Anything else of that name
    // is not ours to touch: the file then stays with SQLite's durable
    // defaults.
    if (state == Marker::State::kForeign) return;
    if (state != Marker::State::kNone && !marker->Remove(found)) return;
    std::string bytes;
    if (!marker->Create(Marker::NewToken(), &bytes)) return;
    if (SwitchJournalMode(db, true, pages == "0") != SQLITE_OK) {
      // Still a rollback-journal file, untouched; usable with SQLite's
      // durable defaults.
      marker->Remove(bytes);
      return;
    }
    marker_ = std::move(marker);
    marker_bytes_ = bytes;
    Exec(db, "PRAGMA synchronous=NORMAL;");
  }

  // Runs a journal_mode pragma; SQLITE_OK only if the mode became `want`.
  static int SetJournalMode(sqlite3* db, const char* want) {
    std::string pragma = std::string("PRAGMA journal_mode=") + want + ";", now;
    int rc = QueryText(db, pragma.c_str(), &now);
    if (rc != SQLITE_OK) return rc;
    return now == want ? SQLITE_OK : SQLITE_ERROR;
  }

  // Switches the file to WAL (`to_wal`) or back to a rollback journal.
  // SQLite records the mode in two bytes of the file's header and rewrites
  // the first page for it in a transaction of its own, guarded by a
  // rollback journal (three fsyncs more) unless the connection's journal is
  // in memory.  That guard is not needed where the first page exists and is
  // on disk as it stays: the rewrite then changes nothing but header bytes,
  // all in the page's first sector, and an interrupted write leaves the old
  // header or the new one, both valid.  So, except for a new, empty file
  // (`journaled`), the switch is made from MEMORY mode.  Leaving WAL first
  // checkpoints the whole log into the file and syncs it, so that the first
  // page on disk is then the one in memory.
  static int SwitchJournalMode(sqlite3* db, bool to_wal, bool journaled) {
    if (!to_wal) return SetJournalMode(db, "memory");  // from WAL, the header goes without journal
    if (journaled) return SetJournalMode(db, "wal");
    int rc = SetJournalMode(db, "memory");
    if (rc == SQLITE_OK) rc = SetJournalMode(db, "wal");
    if (rc != SQLITE_OK) SetJournalMode(db, "delete");  // a durable rollback journal again
    return rc;
  }

  int Fail() { return last_error_ = sqlite3_extended_errcode(db_); }

  int Execute(const char* sql) {
    if (db_ == nullptr) return last_error_ = kNotOpenCode;
    if (sql == nullptr) return last_error_ = SQLITE_MISUSE;
    int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return Fail();
    return SQLITE_OK;
  }

  sqlite3* db_ = nullptr;
  int last_error_ = SQLITE_OK;
  int waited_ms_ = 0;               // lock waiting so far, over every Open
  std::unique_ptr<Marker> marker_;  // set while the file is in WAL mode for us
  std::string marker_bytes_;        // that marker's content
  std::vector<std::unique_ptr<Row>> rows_;
};

void Row::Release() {
  if (owner != nullptr) owner->Drop(this);  // frees this
}

}  // namespace

VELTODB_EXPORT DbConnection* VELTODB_CALL CreateVeltoDB() { return new (std::nothrow) Connection(); }
