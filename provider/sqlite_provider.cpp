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
// A file that was in WAL mode before the run (the client's own choice) is
// left in WAL mode.  A file the tool switches to WAL gets a marker file
// beside it, "<database>-upgrading", made before the switch and removed
// after the switch back.  If the run is killed in between (the user closing
// the console during the pause, say), the next Open finds the file in WAL
// mode with the marker, knows that it was a rollback-journal file, and its
// Close switches it back.
//
// Waiting for locks: Open takes the exclusive lock before it changes
// anything, so a file that another program holds (the client still
// running) fails Open and is left untouched.  Open waits for such a lock,
// but the waiting over a connection's whole life (the tool opens twice) is
// bounded by kBusyBudgetMs; once that is spent, a lock that is not free
// fails at once with SQLITE_BUSY.
#include <sqlite3.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "veltodb.h"

#if defined(_WIN32)
#define VELTODB_EXPORT extern "C" __declspec(dllexport)
#else
#define VELTODB_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace {

// Code reported by GetLastErrorCode while the connection is not open.
constexpr int kNotOpenCode = SQLITE_MISUSE;

// The most a connection waits for locks held by others, over its whole life.
constexpr int kBusyBudgetMs = 2000;

// Suffix of the marker file of a database switched to WAL by the tool.
constexpr char kMarkerSuffix[] = "-upgrading";
constexpr char kMarkerText[] =
    "veltodb-upgrade switched the database beside this file to write-ahead logging for an upgrade.\n"
    "The next run of veltodb-upgrade switches it back to a rollback journal and removes this file.\n";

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
      ints_[static_cast<size_t>(i)] = sqlite3_column_int(stmt, i);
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

bool IsLockError(int rc) { return (rc & 0xff) == SQLITE_BUSY || (rc & 0xff) == SQLITE_LOCKED; }

// The marker file beside a database, reached through the connection's own
// VFS so that it behaves (and fails) like the database's other files.
class Marker {
 public:
  Marker(sqlite3_vfs* vfs, const std::string& database)
      : vfs_(vfs), database_(database), path_(database + kMarkerSuffix) {}

  bool Exists() const {
    int found = 0;
    return vfs_->xAccess(vfs_, path_.c_str(), SQLITE_ACCESS_EXISTS, &found) == SQLITE_OK && found != 0;
  }

  // Creates the marker.  It is not synced on its own: what must survive a
  // power loss is its folder entry, and the switch to WAL that follows
  // syncs the folder (the rollback journal of that switch is new in the
  // same folder, and a new journal's first sync syncs its folder too).
  bool Write() const {
    std::unique_ptr<char[]> mem(new (std::nothrow) char[static_cast<size_t>(vfs_->szOsFile)]);
    if (!mem) return false;
    sqlite3_file* file = reinterpret_cast<sqlite3_file*>(mem.get());
    std::memset(file, 0, static_cast<size_t>(vfs_->szOsFile));
    int out_flags = 0;
    // Opened as a journal: created with the database's permissions.
    int rc = vfs_->xOpen(vfs_, path_.c_str(), file,
                         SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MAIN_JOURNAL, &out_flags);
    if (rc != SQLITE_OK) {
      if (file->pMethods != nullptr) file->pMethods->xClose(file);
      return false;
    }
    rc = file->pMethods->xTruncate(file, 0);
    if (rc == SQLITE_OK) rc = file->pMethods->xWrite(file, kMarkerText, static_cast<int>(sizeof kMarkerText - 1), 0);
    int closed = file->pMethods->xClose(file);
    if (rc == SQLITE_OK && closed == SQLITE_OK) return true;
    Remove();
    return false;
  }

  bool Remove() const { return Delete(path_); }

  // Removes the database's file with `suffix`, if there is one.
  void RemoveBeside(const char* suffix) const { Delete(database_ + suffix); }

 private:
  bool Delete(const std::string& path) const {
    int found = 0;
    if (vfs_->xAccess(vfs_, path.c_str(), SQLITE_ACCESS_EXISTS, &found) == SQLITE_OK && found == 0) return true;
    return vfs_->xDelete(vfs_, path.c_str(), 0) == SQLITE_OK;
  }

  sqlite3_vfs* vfs_;
  std::string database_;
  std::string path_;
};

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
    int rc = sqlite3_open_v2(path, &db, open_flags | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc == SQLITE_OK) {
      sqlite3_extended_result_codes(db, 1);
      sqlite3_busy_handler(db, &Connection::OnBusy, this);
      rc = Prepare(db);
    } else if (db != nullptr) {
      rc = sqlite3_extended_errcode(db);
    }
    if (rc != SQLITE_OK) {
      if (db != nullptr) sqlite3_close_v2(db);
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
        marker_->Remove();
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

  // Makes a newly opened database ready for the run: checks that it is a
  // database and sets up the commit strategy.  A file that is not a
  // database, or that another program holds, fails here untouched.
  int Prepare(sqlite3* db) {
    int rc = sqlite3_exec(db, "PRAGMA locking_mode=EXCLUSIVE;", nullptr, nullptr, nullptr);
    // SQLite opens files lazily: read the schema now, so that a file that
    // is not a database (or cannot be read, or is locked) fails here.
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, "SELECT count(*) FROM sqlite_master;", nullptr, nullptr, nullptr);
    std::string journal;
    if (rc == SQLITE_OK) rc = QueryText(db, "PRAGMA journal_mode;", &journal);
    if (rc != SQLITE_OK) return sqlite3_extended_errcode(db);
    if (sqlite3_db_readonly(db, "main") == 1) return SQLITE_OK;  // every write fails anyway

    sqlite3_vfs* vfs = nullptr;
    const char* file = sqlite3_db_filename(db, "main");
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_VFS_POINTER, &vfs) != SQLITE_OK || vfs == nullptr ||
        file == nullptr || *file == '\0') {
      return SQLITE_OK;  // no file to put a marker beside: keep SQLite's defaults
    }
    auto marker = std::make_unique<Marker>(vfs, file);

    if (journal == "wal") {
      // Already in WAL mode: the client's choice, unless an interrupted run
      // of ours left its marker.
      if (marker->Exists()) marker_ = std::move(marker);
      rc = TakeExclusiveLock(db);
      if (rc != SQLITE_OK) return FailSetup(db);
      sqlite3_exec(db, "PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
      return SQLITE_OK;
    }

    // A rollback-journal file.  Take the exclusive lock first (held until
    // Close), so that a file in use elsewhere fails before anything changes.
    // (A new, empty file is left to the switch to WAL, which takes the lock
    // itself: on an empty file even an empty transaction writes.)
    std::string pages;
    if (QueryText(db, "PRAGMA page_count;", &pages) != SQLITE_OK || pages != "0") {
      rc = TakeExclusiveLock(db);
      if (rc != SQLITE_OK) return FailSetup(db);
    }
    if (!marker->Write()) return SQLITE_OK;  // stays with SQLite's durable defaults
    rc = SwitchJournalMode(db, true, pages == "0");
    if (rc != SQLITE_OK) {
      // Still a rollback-journal file, untouched; usable with SQLite's
      // durable defaults unless another program holds it.
      marker->Remove();
      return IsLockError(rc) ? rc : SQLITE_OK;
    }
    marker_ = std::move(marker);
    sqlite3_exec(db, "PRAGMA synchronous=NORMAL;", nullptr, nullptr, nullptr);
    return SQLITE_OK;
  }

  // In exclusive locking mode a lock, once taken, is kept until Close.  An
  // empty transaction takes the exclusive lock without writing anything
  // (a commit would write the first page of a new file).
  static int TakeExclusiveLock(sqlite3* db) {
    int rc = sqlite3_exec(db, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
    return rc;
  }

  // A failure while preparing: a lock held by another program fails Open;
  // anything else leaves the file as it is, usable with SQLite's defaults.
  static int FailSetup(sqlite3* db) {
    int rc = sqlite3_extended_errcode(db);
    sqlite3_exec(db, "ROLLBACK;", nullptr, nullptr, nullptr);
    return IsLockError(rc) ? rc : SQLITE_OK;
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

  // Busy handler: waits while the connection's budget lasts.
  static int OnBusy(void* self, int attempt) {
    Connection* c = static_cast<Connection*>(self);
    static const int kDelaysMs[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
    constexpr int kCount = static_cast<int>(sizeof kDelaysMs / sizeof kDelaysMs[0]);
    int left = kBusyBudgetMs - c->waited_ms_;
    if (left <= 0) return 0;
    int delay = kDelaysMs[attempt < kCount ? attempt : kCount - 1];
    if (delay > left) delay = left;
    auto start = std::chrono::steady_clock::now();
    sqlite3_sleep(delay);
    auto slept = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    c->waited_ms_ += slept.count() > delay ? static_cast<int>(slept.count()) : delay;
    return 1;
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
  std::vector<std::unique_ptr<Row>> rows_;
};

void Row::Release() {
  if (owner != nullptr) owner->Drop(this);  // frees this
}

}  // namespace

VELTODB_EXPORT DbConnection* VELTODB_CALL CreateVeltoDB() { return new (std::nothrow) Connection(); }
