// What the tool knows of SQLite's database files, in one place for the
// provider and veltodb-doctor alike: the header at the start of every
// database file, how a program of the tool waits for a lock that another
// program holds, and how a lock held elsewhere is seen without taking it.
#ifndef VELTODB_UPGRADE_SQLITE_FILE_H
#define VELTODB_UPGRADE_SQLITE_FILE_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

struct sqlite3;

namespace platform {

// ---------------------------------------------------------------- the header

// The header fills the first 100 bytes of a database file; it starts with
// "SQLite format 3" and its NUL.
constexpr std::size_t kSqliteHeaderBytes = 100;

// The text encodings, as the header stores them.
constexpr int kUtf8 = 1;
constexpr int kUtf16le = 2;
constexpr int kUtf16be = 3;

// The fields of the header the tool uses, read as SQLite reads them.
struct SqliteHeader {
  bool valid = false;     // 100 bytes that start with the magic text
  int page_size = 0;      // bytes 16-17, big-endian; 1 stands for 65536
  int write_version = 0;  // byte 18: 1 rollback journal, 2 WAL; above 2 SQLite only reads the file
  int read_version = 0;   // byte 19: 1 rollback journal, 2 WAL; above 2 SQLite refuses the file
  // Byte 19 alone decides: SQLite opens the file in WAL mode when the read
  // version is 2, whatever byte 18 says.
  bool wal = false;
  // Bytes 56-59, a big-endian integer of which SQLite takes the low two
  // bits only: 2 is UTF-16le, 3 UTF-16be, anything else UTF-8 (kUtf8).
  int encoding = 0;
  // Bytes 24-27, big-endian: SQLite adds one at every commit to a file in
  // rollback-journal mode (in WAL mode only at checkpoints).
  std::uint32_t change_counter = 0;
};

// Reads the header from the first `n` bytes of a file (`n` may be less than
// 100: a file too short for a header).  valid is false, and every other
// field 0, when the bytes are no header.
SqliteHeader ParseSqliteHeader(const unsigned char* bytes, std::size_t n);

// "UTF-8", "UTF-16le" or "UTF-16be" for an encoding of the header; "" for 0.
const char* EncodingName(int encoding);

// ---------------------------------------------------------------- the files beside it

// What SQLite keeps beside a database file, by the suffix added to its name.
constexpr const char* kJournalSuffix = "-journal";
constexpr const char* kWalSuffix = "-wal";
constexpr const char* kShmSuffix = "-shm";
constexpr const char* kSiblingSuffixes[] = {kJournalSuffix, kWalSuffix, kShmSuffix};

// A rollback journal starts with these 8 bytes while it holds pages to put
// back; SQLite zeroes or truncates the header once the transaction is over.
constexpr std::size_t kJournalMagicBytes = 8;
// Whether the first `n` bytes of a journal make it hot: SQLite rolls it back
// on the next open when no one holds the database file (that the caller
// knows) and the database file is not empty.
bool JournalHeaderIntact(const unsigned char* bytes, std::size_t n);

// ---------------------------------------------------------------- a log that is not the file's

// SQLite opens a write-ahead log that lies beside a database file, and
// replays what it holds over the file's pages, whatever the file's header
// says: a log copied in with another database's file replaces the rows.
// A file in WAL mode says so in its header (read version 2, byte 19:
// SQLite writes it into the file itself, in rollback-journal mode, before
// any frame is logged, and leaves WAL mode by deleting the log before it
// writes 1 there).  So a log is stray, never the file's own, when:
// - the database file has a whole header (a new file, empty or shorter
//   than a header, has none yet: its first pages may live in its log),
//   whose read version is not 2;
// - and the log holds something to replay: a log header (its magic, a
//   page size SQLite takes) and room for at least one frame (24 bytes of
//   frame header and a page).  An empty log, or one too short or of other
//   bytes, gives SQLite nothing to replay.
// A -shm file is no log: it indexes one, and SQLite reads it only with
// the log, so one beside a rollback-journal file (or beside a stray log)
// replays nothing.
constexpr std::size_t kWalHeaderBytes = 32;
constexpr std::size_t kWalFrameHeaderBytes = 24;
// The kept name of a stray log of database D: D-wal.stray (then
// D-wal.stray.2, .3, ...: the first name that no file has).  Its -shm
// goes along under the same ending.
constexpr const char* kStraySuffix = ".stray";

// The rule above, on the first `db_n` bytes of the database file and the
// first `log_n` bytes of the log beside it, which holds `log_size` bytes.
bool IsStrayLog(const unsigned char* db, std::size_t db_n, const unsigned char* log, std::size_t log_n,
                std::uint64_t log_size);

// Whether the database file `path` (UTF-8; a link is followed to the file
// SQLite opens) has a stray log beside it, read without taking any lock.
bool HasStrayLog(const std::string& path);

enum class StrayLog {
  kNone,      // no stray log beside the file (or no file)
  kSetAside,  // one was, and is now kept under another name
  kBusy,      // another program holds the file, or has the log open
  kFailed,    // one is there and could not be given another name
};

// Gives a stray log beside the database file `path` its kept name, and its
// -shm file too, under a shared lock on the database file (no program can
// switch the file to WAL mode meanwhile).  The kept name of the log in
// `*kept` when there was one.  Nothing is deleted, nothing replaced.
StrayLog SetStrayLogAside(const std::string& path, std::string* kept = nullptr);

// ---------------------------------------------------------------- waiting for a lock

// How the tool waits for a database that another program holds: each try
// takes the lock without waiting; when it is busy, the program lets go of
// everything it took and pauses between kPauseMinMs and kPauseMinMs +
// kPauseSpreadMs - 1 milliseconds (the random part keeps two programs that
// wait for each other from trying in step), then tries again.  The tries
// count as waiting too; once the budget is spent, the lock is given up.
class LockWait {
 public:
  static constexpr int kBudgetMs = 2000;
  static constexpr int kPauseMinMs = 30;
  static constexpr int kPauseSpreadMs = 40;

  explicit LockWait(int budget_ms = kBudgetMs) : budget_ms_(budget_ms) {}

  // A try begins.
  void Try() { try_start_ = std::chrono::steady_clock::now(); }
  // The try found the lock busy: counts it as waiting, then pauses (cut to
  // what is left of the budget) and returns true; false, at once, when the
  // budget is spent.
  bool Pause();
  // The milliseconds waited so far, tries and pauses.
  int waited_ms() const { return waited_ms_; }
  // The pauses every LockWait of this program has taken so far: what never
  // waits leaves it as it was.
  static unsigned long PausesTaken();

 private:
  int budget_ms_;
  int waited_ms_ = 0;
  std::chrono::steady_clock::time_point try_start_ = std::chrono::steady_clock::now();
};

// Whether an SQLite result code (extended or not) says that another
// connection holds what was asked for: SQLITE_BUSY or SQLITE_LOCKED.
bool IsBusy(int rc);

// Runs `sql` (a BEGIN, or a pragma and a BEGIN) on `db` by the rule above:
// while another program holds the file, tries again until `wait`'s budget is
// spent.  SQLite's result code of the last try; IsBusy of it when the budget
// ran out.  A busy try leaves no transaction open.
int ExecWaiting(sqlite3* db, const char* sql, LockWait* wait);

// ---------------------------------------------------------------- locks held elsewhere

// Whether another program holds the database file `path` (UTF-8), found
// without taking any lock that it keeps: a connection that writes or holds
// the file exclusively (RESERVED or more, asked of SQLite's own file layer,
// which tests it the way its locking protocol needs on each system), any
// other lock on SQLite's lock bytes (a reader; an exclusive lock taken
// straight from SHARED; every connection to a file in WAL mode), a lock on
// the "DMS" byte of the -shm file beside it, or, on Windows, a handle that
// was opened without sharing the file (HeldWithoutSharing).
bool SqliteFileHeld(const std::string& path);

}  // namespace platform

#endif  // VELTODB_UPGRADE_SQLITE_FILE_H
