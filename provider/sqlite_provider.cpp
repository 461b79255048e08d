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
// Transactions.  Each ladder of the tool runs as one transaction that it
// begins and commits itself ("BEGIN;" ... "COMMIT;"), in the file's own
// journal mode with SQLite's durable defaults: a run stopped at any moment
// before the commit leaves the file's content as it was (the rollback
// journal, or the WAL, undoes it on the next open), one stopped after it
// keeps the whole upgrade.  A statement that fails inside the transaction
// for a fault of its own (SQLITE_ERROR, SQLITE_CONSTRAINT, ...) undoes only
// itself (SQLite's statement rollback) and the next one runs.  A fault of
// the file or the machine (see AbandonsTheTransaction) gives up the whole
// transaction, whether SQLite ended it itself or, as it mostly does, undid
// only the failing statement and kept the transaction open (then it is
// rolled back here): it is never followed by statements that commit one by
// one.  From then on every statement of the connection fails with the code
// that ended it, and the file stays as it was before the transaction.
//
// The connection holds the database in exclusive locking mode from Open
// until its first transaction commits: no other program reads a
// half-upgraded file or writes between the version read and the upgrade.
// The lock is let go right at that commit (a rollback-journal file goes
// back to normal locking mode when the transaction begins, so SQLite
// releases the lock as the transaction ends), so that the client is not kept
// out during the tool's closing pause.  A WAL file keeps the exclusive locking mode it
// was opened in until Close (SQLite cannot leave it while in WAL mode); no
// -shm file is ever made for it (the log index lives in our memory).
//
// Markers of earlier builds.  Builds before the one-transaction upgrade ran
// a file in WAL mode during the run, with a marker file
// "<database>-upgrading" beside it.  A file that such a run left in WAL mode
// with its marker (a fixed text and the writer's token, veltodb_marker.h)
// is put back to a rollback journal at Open, and the marker removed; a
// marker cut short (its writing failed, no switch followed) is only removed.
// A file of that name holding anything else is someone else's: never read
// as a marker, never removed, and the file's mode is left as it is.
//
// Waiting for locks: Open takes the exclusive lock before it writes
// anything, so a file that another program holds (the client still
// running) fails Open and is left untouched.  While it waits, Open holds
// nothing: each try takes the lock without waiting (SQLite's busy timeout
// is 0) and, when it is busy, releases everything at once; then a pause of
// a few hundredths of a second before the next try (platform::LockWait,
// the rule veltodb-doctor waits by too).  The client keeps reading and
// writing all along (see TakeLock).  The waiting over a connection's whole
// life (the tool opens twice) is bounded by the one budget of its
// LockWait; once that is spent, a lock that is not free fails at once with
// SQLITE_BUSY.  On Windows a file opened elsewhere without sharing
// counts as locked: that is tried before SQLite opens the file, since
// SQLite's own retries for it (meant for virus scanners) would wait 1.4
// seconds per open.
//
// Logs of other databases: a write-ahead log beside a file whose header
// says rollback journal is not that file's (platform::IsStrayLog), and
// SQLite would replay it over the file's pages on open.  Open first gives
// it another name beside the file (D-wal.stray, the first that is free),
// its -shm with it, and prints nothing; the run then upgrades the file's
// own content.  A log that cannot be set aside fails Open, the file
// untouched.
//
// Refused files: a database whose text encoding is not UTF-8 fails Open,
// untouched.  The tool's statements are GBK bytes that SQLite would take for
// UTF-8 and convert into UTF-16, destroying the text.
//
// Integers: GetInt gives the column's 64-bit value saturated to the range
// of int; SQLite converts text and NULL to a number as usual.
#include <sqlite3.h>

#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#define VELTODB_BUILDING_PROVIDER
#include "platform/platform.h"
#include "platform/sqlite_file.h"
#include "veltodb.h"
#include "veltodb_marker.h"

namespace {

// Code reported by GetLastErrorCode while the connection is not open.
constexpr int kNotOpenCode = SQLITE_MISUSE;

// Code of an Open that refuses a database (its text encoding is not UTF-8).
constexpr int kRefusedCode = SQLITE_CANTOPEN;

// The marker an earlier build put beside a database it switched to WAL: its
// name is the database's with this suffix; its content and what counts as
// one are veltodb_marker.h's, which the doctor reads by too.
constexpr const char* kMarkerSuffix = kVeltoMarkerSuffix;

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
      if (t != nullptr)
        texts_[static_cast<size_t>(i)].assign(reinterpret_cast<const char*>(t), static_cast<size_t>(len));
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

// Whether `rc`, failing a statement inside a transaction, gives up the
// whole transaction.  SQLite documents that after SQLITE_FULL, SQLITE_IOERR,
// SQLITE_NOMEM, SQLITE_BUSY and SQLITE_INTERRUPT it may have undone just
// the statement or the whole transaction (sqlite3_get_autocommit tells
// which), and advises a ROLLBACK; the statement undone alone leaves the
// transaction open, the next statement may well succeed (a disk full for a
// moment) and the commit would keep a ladder with holes.  Alike:
// SQLITE_LOCKED (a conflict outside the statement), SQLITE_CORRUPT and
// SQLITE_NOTADB (the file can no longer be read as it was), SQLITE_CANTOPEN
// (its journal or a temporary file cannot be opened), SQLITE_PROTOCOL (the
// WAL's locks) and SQLITE_NOLFS (a file grown beyond what the system
// supports).  The other codes are
// the statement's own (a syntax or schema error, a constraint, a type, a
// size); SQLITE_READONLY refuses every write of the connection alike, so no
// later write can succeed where an earlier one failed.
bool AbandonsTheTransaction(int rc) {
  switch (rc & 0xff) {
    case SQLITE_FULL:
    case SQLITE_IOERR:
    case SQLITE_NOMEM:
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
    case SQLITE_CANTOPEN:
    case SQLITE_PROTOCOL:
    case SQLITE_NOLFS:
    case SQLITE_INTERRUPT:
      return true;
    default:
      return false;
  }
}

// A file of the VFS, opened by the VFS, closed with this object.
class VfsFile {
 public:
  explicit VfsFile(sqlite3_vfs* vfs) : mem_(new (std::nothrow) char[static_cast<size_t>(vfs->szOsFile)]), vfs_(vfs) {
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
// ours that is found was left by a run that has ended.  Markers are only
// read and removed now; none is made.
class Marker {
 public:
  enum class State {
    kNone,     // no file of the marker's name (or an empty one)
    kOurs,     // a whole marker in the provider's format
    kTorn,     // the start of one: a marker whose writing failed midway
    kForeign,  // a file of that name that is neither (or cannot be read)
  };

  Marker(sqlite3_vfs* vfs, const std::string& database)
      : vfs_(vfs), database_(database), path_(database + kMarkerSuffix) {}

  // What lies at the marker's name; `*bytes` is the content of a marker of
  // ours, whole or torn.
  State Read(std::string* bytes) const {
    bytes->clear();
    int found = 0;
    if (vfs_->xAccess(vfs_, path_.c_str(), SQLITE_ACCESS_EXISTS, &found) != SQLITE_OK) return State::kForeign;
    if (found == 0) return State::kNone;
    VfsFile f(vfs_);
    if (f.Open(path_, SQLITE_OPEN_READONLY | SQLITE_OPEN_MAIN_JOURNAL) != SQLITE_OK) return State::kForeign;
    sqlite3_int64 size = 0;
    if (f.file()->pMethods->xFileSize(f.file(), &size) != SQLITE_OK || size <= 0 ||
        size > static_cast<sqlite3_int64>(kVeltoMarkerBytes)) {
      return State::kForeign;
    }
    std::string content(static_cast<size_t>(size), '\0');
    if (f.file()->pMethods->xRead(f.file(), &content[0], static_cast<int>(size), 0) != SQLITE_OK) {
      return State::kForeign;
    }
    // What counts as a marker is the doctor's rule too (veltodb_marker.h).
    switch (VeltoMarkerKindOf(content.data(), content.size())) {
      case VeltoMarkerKind::kWhole:
        *bytes = content;
        return State::kOurs;
      case VeltoMarkerKind::kTorn:
        *bytes = content;
        return State::kTorn;
      case VeltoMarkerKind::kForeign:
        break;
    }
    return State::kForeign;
  }

  // Removes the marker if it still holds exactly `bytes` (a marker of ours
  // that Read or Create gave); true when no marker is left.
  bool Remove(const std::string& bytes) const {
    std::string now;
    State state = Read(&now);
    if (state == State::kNone) return true;
    if ((state != State::kOurs && state != State::kTorn) || now != bytes) return false;
    if (!Delete(path_)) return false;
    // Gone for good: a marker back after a power cut would count a
    // finished run as interrupted.
    std::string why;
    platform::SyncFolderOf(path_, &why);
    return true;
  }

  // Removes the database's file with `suffix`, if there is one.
  void RemoveBeside(const char* suffix) const { Delete(database_ + suffix); }

 private:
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

// What the header of the database file that `db` has open says, read
// without a lock (its encoding and journal mode do not change while the
// file is in use); not valid when there is no header to read.
platform::SqliteHeader ReadHeader(sqlite3* db) {
  sqlite3_file* f = nullptr;
  if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &f) != SQLITE_OK || f == nullptr ||
      f->pMethods == nullptr) {
    return platform::SqliteHeader();
  }
  unsigned char bytes[platform::kSqliteHeaderBytes];
  if (f->pMethods->xRead(f, bytes, sizeof bytes, 0) != SQLITE_OK) return platform::SqliteHeader();
  return platform::ParseSqliteHeader(bytes, sizeof bytes);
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
      wait_.Try();
      rc = TryOpen(path, open_flags, &db, &locked);
      // Busy: nothing is held now.  The try counts as waiting (on Windows
      // SQLite may have slept in it), then a pause, while the budget lasts.
      if (!IsLockError(rc) || !wait_.Pause()) break;
    }
    if (rc != SQLITE_OK) return last_error_ = rc;
    exclusive_ = true;  // TryOpen leaves every open connection in exclusive locking mode
    rc = Prepare(db, locked);
    if (rc != SQLITE_OK) {
      sqlite3_close_v2(db);
      return last_error_ = rc;
    }
    db_ = db;
    return SQLITE_OK;
  }

  int ExecuteDdl(const char* sql) override { return Execute(sql); }
  int ExecuteSql(const char* sql) override { return Execute(sql); }

  int Query(const char* sql, DbResultSet** result) override {
    if (db_ == nullptr) return last_error_ = kNotOpenCode;
    if (sql == nullptr || result == nullptr) return last_error_ = SQLITE_MISUSE;
    if (abandoned_ != SQLITE_OK) return last_error_ = abandoned_;
    const bool in_transaction = sqlite3_get_autocommit(db_) == 0;
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr);
    if (rc != SQLITE_OK) return Fail(in_transaction);
    if (stmt == nullptr) return last_error_ = SQLITE_MISUSE;  // no statement in the text
    auto row = std::make_unique<Row>();
    rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW)
      row->Capture(stmt);
    else if (rc != SQLITE_DONE) {
      sqlite3_finalize(stmt);
      return Fail(in_transaction);
    }
    rc = sqlite3_finalize(stmt);
    if (rc != SQLITE_OK) return Fail(in_transaction);
    row->owner = this;
    *result = row.get();
    rows_.push_back(std::move(row));
    return SQLITE_OK;
  }

  int GetLastErrorCode() override { return last_error_; }

  void Close() override {
    rows_.clear();
    // A transaction still open (its commit failed, or was never sent) is
    // rolled back by the close.
    if (db_ != nullptr) sqlite3_close_v2(db_);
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
    // A file opened elsewhere without sharing (Windows): SQLite would
    // retry its open for over a second before failing.
    if (platform::HeldWithoutSharing(path, (flags & SQLITE_OPEN_READWRITE) != 0)) return SQLITE_BUSY;
    // A log that is not the file's own is kept aside before SQLite would
    // replay it; one that cannot be is never opened with the file.
    switch (platform::SetStrayLogAside(path)) {
      case platform::StrayLog::kBusy:
        return SQLITE_BUSY;
      case platform::StrayLog::kFailed:
        return SQLITE_CANTOPEN;
      case platform::StrayLog::kNone:
      case platform::StrayLog::kSetAside:
        break;
    }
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
    platform::SqliteHeader header = ReadHeader(db);
    if (header.encoding == platform::kUtf16le || header.encoding == platform::kUtf16be) return kRefusedCode;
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
  // ready for the run: a file that an earlier build left in WAL mode with
  // its marker gets its rollback journal back, and markers of ours that
  // nothing needs are removed.  Anything else that fails here leaves the
  // file as it is, usable as it is.  Not SQLITE_OK only when the connection
  // could not get a durable journal back.
  int Prepare(sqlite3* db, bool locked) {
    if (!locked) return SQLITE_OK;
    std::string journal;
    if (QueryText(db, "PRAGMA journal_mode;", &journal) != SQLITE_OK) return SQLITE_OK;
    wal_ = journal == "wal";
    sqlite3_vfs* vfs = nullptr;
    const char* file = sqlite3_db_filename(db, "main");
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_VFS_POINTER, &vfs) != SQLITE_OK || vfs == nullptr ||
        file == nullptr || *file == '\0') {
      return SQLITE_OK;  // no file beside which a marker could lie
    }
    Marker marker(vfs, file);
    std::string found;
    Marker::State state = marker.Read(&found);
    if (state == Marker::State::kNone || state == Marker::State::kForeign) return SQLITE_OK;
    if (state == Marker::State::kOurs && wal_) {
      // Back to a rollback journal: leaving WAL checkpoints the log into
      // the file and deletes it; the header is rewritten from MEMORY mode
      // (the first page is on disk as it stays, and an interrupted write of
      // its header leaves the old header or the new one, both valid), then
      // the connection's journal is made durable again.  Should that fail,
      // the file stays in WAL mode, intact, with its marker.
      if (SetJournalMode(db, "memory") != SQLITE_OK) return SQLITE_OK;
      wal_ = false;
      // Never left without a durable journal: a connection that cannot
      // have one fails to open (the file is a whole rollback-journal file).
      int rc = SetJournalMode(db, "delete");
      if (rc != SQLITE_OK) return rc;
      // A -shm file left by someone who opened the file while it was in
      // WAL mode is stale now: no one else can have it open while we hold
      // the exclusive lock on a rollback-journal file.
      marker.RemoveBeside("-shm");
    }
    // Whole beside a rollback-journal file (the switch back was done, its
    // removal not), or torn (no switch ever followed): stale.
    if (!wal_ || state == Marker::State::kTorn) marker.Remove(found);
    return SQLITE_OK;
  }

  // Runs a journal_mode pragma; SQLITE_OK only if the mode became `want`.
  static int SetJournalMode(sqlite3* db, const char* want) {
    std::string pragma = std::string("PRAGMA journal_mode=") + want + ";", now;
    int rc = QueryText(db, pragma.c_str(), &now);
    if (rc != SQLITE_OK) return rc;
    return now == want ? SQLITE_OK : SQLITE_ERROR;
  }

  // The failure of the statement just run: its code.  One that began inside
  // a transaction gives the transaction up when SQLite ended it or when the
  // code is a fault of the file or the machine; a transaction SQLite kept
  // open then is rolled back now (should that fail too, the close, or the
  // next open's hot journal, rolls it back).
  int Fail(bool in_transaction) {
    last_error_ = sqlite3_extended_errcode(db_);
    if (!in_transaction) return last_error_;
    const bool still_in = sqlite3_get_autocommit(db_) == 0;
    if (still_in && !AbandonsTheTransaction(last_error_)) return last_error_;
    abandoned_ = last_error_;
    if (still_in) Exec(db_, "ROLLBACK;");
    return last_error_;
  }

  int Execute(const char* sql) {
    if (db_ == nullptr) return last_error_ = kNotOpenCode;
    if (sql == nullptr) return last_error_ = SQLITE_MISUSE;
    if (abandoned_ != SQLITE_OK) return last_error_ = abandoned_;
    const bool in_transaction = sqlite3_get_autocommit(db_) == 0;
    int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return Fail(in_transaction);
    if (!in_transaction && sqlite3_get_autocommit(db_) == 0) LetGoAtTheEnd();
    return SQLITE_OK;
  }

  // A transaction has begun: the exclusive lock held since Open stays held
  // until it ends, and is let go right then, so that the client may use the
  // file at once after the commit.  In normal locking mode SQLite keeps the
  // lock it holds until the transaction's end, and then releases it and
  // deletes the rollback journal as usual.  A WAL file cannot leave
  // exclusive locking mode; it keeps it until Close.
  void LetGoAtTheEnd() {
    if (!exclusive_ || wal_) return;
    if (Exec(db_, "PRAGMA locking_mode=NORMAL;") == SQLITE_OK) exclusive_ = false;
  }

  sqlite3* db_ = nullptr;
  int last_error_ = SQLITE_OK;
  platform::LockWait wait_;    // lock waiting, over every Open
  int abandoned_ = SQLITE_OK;  // the code that gave up a transaction
  bool exclusive_ = false;     // in exclusive locking mode (from Open)
  bool wal_ = false;           // the file is in WAL mode
  std::vector<std::unique_ptr<Row>> rows_;
};

void Row::Release() {
  if (owner != nullptr) owner->Drop(this);  // frees this
}

}  // namespace

VELTODB_EXPORT DbConnection* VELTODB_CALL CreateVeltoDB() { return new (std::nothrow) Connection(); }
