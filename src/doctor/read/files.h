// What lies in a client folder, found out without changing anything: the
// two database files, their headers, the files beside them and whether
// another program holds them; and a way to read a database without
// writing to its folder.
#ifndef VELTODB_DOCTOR_FILES_H
#define VELTODB_DOCTOR_FILES_H

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "arbitrage/arbitrage.h"
#include "doctor/model/told.h"
#include "ladder/ladder.h"
#include "platform/sqlite_file.h"
#include "runner/database.h"
#include "veltodb_marker.h"

namespace doctor {

// The two databases' files (their owners: ladder.h, arbitrage.h).
constexpr const char* kConfigName = ladder::kFileName;
constexpr const char* kArbitrageName = arbitrage::kFileName;
// What the run knows of the database named `name` (kConfigName or
// kArbitrageName).
inline const runner::Database& DatabaseNamed(const std::string& name) {
  return name == kConfigName ? ladder::kDatabase : arbitrage::kDatabase;
}
// The upgrade's marker beside a database it switched to write-ahead logging.
constexpr const char* kMarkerSuffix = kVeltoMarkerSuffix;

// The facts about one database file that need no SQL.
struct FileFacts {
  std::string name;  // bare name
  std::string path;  // folder joined with the name
  std::string real;  // the file itself: a symbolic link's target, beside
                     // which SQLite keeps its journal and log
  bool present = false;
  bool directory = false;  // a folder sits where the file should be
  bool special = false;    // a FIFO, device or socket: never opened
  bool read_only = false;  // the file (or its folder) cannot be written
  std::uint64_t size = 0;
  bool sqlite = false;        // a database header, or an empty file
  std::string encoding;       // "UTF-8", "UTF-16le", "UTF-16be" ("" when not a database)
  int page_size = 0;          // 0 for an empty file
  bool wal_mode = false;      // the header says write-ahead logging
  bool marker = false;        // the upgrade's marker: an interrupted upgrade
  bool stray_marker = false;  // a file of the marker's name that the upgrade
                              // did not write: it leaves such a file alone
  bool wal = false, shm = false, journal = false;
  std::uint64_t wal_size = 0, shm_size = 0, journal_size = 0;
  bool hot_journal = false;  // a journal SQLite would roll back on the next open
  // The -wal beside it is another database's (platform::IsStrayLog):
  // never read with the file, and nothing is done that opens the file
  // with it in place.
  bool stray_log = false;
  bool held = false;  // another program holds a lock on it
  Told unreadable;    // why the file cannot be read at all (empty when it can)

  std::string JournalMode() const { return wal_mode ? "wal" : "rollback journal"; }
  // Why the file cannot be examined with SQL; empty when it can (or is absent).
  Told Unusable() const;
};

// Looks at `name` in `folder`.  Reads the first bytes of the files and
// tests locks without taking them; changes nothing.
FileFacts LookAt(const std::string& folder, const std::string& name);

// Why a file is not read while another program holds it.
inline Told HeldReason() { return Tell(Msg::kHeldReason); }

// A database opened for reading only, inside one read transaction that
// lasts as long as the view: every query sees the same content, and a
// program that takes and lets go of the file in between cannot make one
// of them fail.  A file with anything beside it that
// SQLite would open, write or recover (a write-ahead log, a journal, hot or
// not) is read from a private copy of the file and the log or hot journal in
// a temporary folder, where SQLite may recover it (a stray log stays out of
// the copy: the file is read as its own pages hold it); any other is opened
// read-only in place.  Neither way creates, writes or changes the owner of
// any file in the client's folder.
class ReadView {
 public:
  ~ReadView();
  ReadView(const ReadView&) = delete;
  ReadView& operator=(const ReadView&) = delete;
  sqlite3* db() const { return db_; }
  bool private_copy() const { return !temp_dir_.empty(); }
  // The header of the file read, as it stands inside the view's read
  // transaction (the same content every query sees).  valid is false when
  // it cannot be read.
  platform::SqliteHeader Header() const;

  // Opens the database of `facts`; nullptr with `*problem` when it cannot
  // be read (absent, not a database, UTF-16, held, unreadable).
  static std::unique_ptr<ReadView> Open(const FileFacts& facts, Problem* problem);
  // The same, once the database `name` in `folder` can be read: a file
  // with nothing beside it is read in place under SQLite's own locks while
  // another program reads it too; otherwise once it is no longer held:
  // looked at and opened again, by the one rule of waiting for a lock
  // (platform::LockWait), until `wait`'s budget is spent; `*facts` as last
  // looked at.  Held then: nullptr with `problem->held`.
  static std::unique_ptr<ReadView> OpenWaiting(const std::string& folder, const std::string& name,
                                               platform::LockWait* wait, FileFacts* facts, Problem* problem);

 private:
  ReadView() = default;
  sqlite3* db_ = nullptr;
  std::string temp_dir_;
};

// Runs `sql` and gives its rows, each value as text (NULL as ""); the
// SQLite result code in `*rc` when asked for.
std::vector<std::vector<std::string>> QueryRows(sqlite3* db, const std::string& sql, int* rc = nullptr);
// The same with the parameters ?1, ?2, ... of `sql` bound to `params`, as
// text: how a value read from a file (a table's name) goes into a query.
std::vector<std::vector<std::string>> QueryRows(sqlite3* db, const std::string& sql,
                                                const std::vector<std::string>& params, int* rc = nullptr);
// The first value of the first row of `sql`, "" when none.
std::string QueryValue(sqlite3* db, const std::string& sql, int* rc = nullptr);
std::string QueryValue(sqlite3* db, const std::string& sql, const std::vector<std::string>& params, int* rc = nullptr);

// The version in the first column of the first row of `query`, read as the
// provider reads a stored integer: through 64 bits, saturated to the int
// range.  The second column's text in `*second` when asked for.  False when
// the query fails or finds no row.
bool ReadStoredVersion(sqlite3* db, const char* query, int* version, std::string* second = nullptr);

// The current time in UTC as yyyymmddThhmmss.
std::string UtcStamp();

// A new, empty folder under the system's temporary folder ("" on failure).
std::string MakeTempDir();
void RemoveTree(const std::string& path);

// `base` joined with `name`.
std::string Join(const std::string& base, const std::string& name);

}  // namespace doctor

#endif  // VELTODB_DOCTOR_FILES_H
