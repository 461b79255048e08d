// Backups and restores as functions that return what happened: the
// backup and restore commands print these results, and upgrade and repair
// call them directly.
#ifndef VELTODB_DOCTOR_BACKUP_H
#define VELTODB_DOCTOR_BACKUP_H

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "doctor/judge/judge.h"
#include "doctor/model/told.h"
#include "doctor/read/backup_identity.h"
#include "doctor/read/files.h"

namespace doctor {

// ---------------------------------------------------------------- backup

enum class BackupProblem {
  kNone,
  kNothing,     // neither database is in the folder
  kUnusable,    // a database cannot be read (not a database, UTF-16, ...)
  kHeld,        // another program held a database for the whole wait
  kExists,      // a backup of that name is there already (one of the same second)
  kCannotWrite  // the copy or its identity could not be written or checked
};

struct BackupMade {
  std::string name;      // kConfigName or kArbitrageName
  std::string source;    // FOLDER/NAME
  std::string copy;      // the backup
  std::string identity;  // beside it
  BackupIdentity id;
};

struct BackupResult {
  BackupProblem problem = BackupProblem::kNone;
  Problem detail;  // the file and why, when problem is not kNone
  std::vector<BackupMade> made;
  bool reused = false;               // `made` is the newest set there, of the same content: nothing written
  std::vector<std::string> cleaned;  // leftovers of stopped backups removed from `dir`
  bool ok() const { return problem == BackupProblem::kNone; }
};

// Copies of the databases of a folder taken into `dir` inside the judge's
// read of each (Examine with this beside it), so that its quick_check of
// every page vouches for the copy: read from the file, hashed and written
// under a backup's partial name in large blocks on a thread of its own
// while the judge reads, and synced.  Taken only of a file that a run
// would change (no version stored, or one below the ladder's), that is no
// larger than a gigabyte and whose pages are all in it.  A copy that
// MakeBackup does not make a backup of is removed with this.
class EarlyCopies final : public Alongside {
 public:
  struct Copy {
    std::string name, source, partial;
    BackupIdentity id;  // its content hashed, not yet when taken
    std::uint64_t size = 0;
    bool ok = false;     // written to the end and synced
    bool taken = false;  // made a backup of: no longer removed here
  };
  explicit EarlyCopies(const std::string& dir);
  ~EarlyCopies() override;
  EarlyCopies(const EarlyCopies&) = delete;
  EarlyCopies& operator=(const EarlyCopies&) = delete;
  void Begin(const FileFacts& facts, sqlite3* db) override;
  void End(const std::string& name) override;
  // The copy of `name` written to the end, nullptr when none was.
  Copy* Of(const std::string& name);
  // The stamp of the backups' names.
  const std::string& stamp() const { return stamp_; }
  // Every copy not taken, removed now.
  void Discard();

 private:
  struct Work;
  std::string dir_, stamp_;
  std::vector<std::unique_ptr<Work>> work_;
};

// What a backup is taken for.
struct BackupHow {
  const char* taken_by = kTakenByBackup;
  // When the newest set of backups in `dir` holds each database present
  // with the content it has now (and no other), that set is the backup:
  // nothing is written.  How a retry after a full disk goes on, and how a
  // second look at an unchanged folder makes no second copy.
  bool reuse = false;
};

// Backs up both databases of `folder` (those present) into `dir`, each
// inside one read transaction once no other program holds it, both under
// the next sequence of `dir` (NextSequence).  All or nothing: on failure
// no backup of this call is left.  `pages_checked`: the caller has just
// checked every page of both files, so the copies are not checked again.
// With `early`, a database it holds a copy of is backed up from that copy,
// named with its stamp.
BackupResult MakeBackup(const std::string& folder, const std::string& dir, bool pages_checked = false,
                        EarlyCopies* early = nullptr, const BackupHow& how = BackupHow());

// ---------------------------------------------------------------- the locked replacement

enum class ReplaceProblem {
  kNone,
  kHeld,           // another program held the target for the whole wait
  kCannotLock,     // the target could not be locked (not a database, ...)
  kCannotKeep,     // the file it replaces could not be kept under a second name
  kCannotReplace,  // the rename failed
  kWritten,        // another program wrote to it while it was being replaced: nothing restored
  kChangedSince,   // its content is no longer the one expected: nothing restored
};

struct ReplaceResult {
  ReplaceProblem problem = ReplaceProblem::kNone;
  Problem detail;
  std::string kept;     // the file it replaced, under its second name ("" when there was none)
  std::string slipped;  // restored, but another program's writes went to this kept file
  bool ok() const { return problem == ReplaceProblem::kNone; }
};

// Copies `src` into a new database file `path` in rollback-journal mode
// and, with `check`, checks it; nothing told on success, else why not (the
// file is removed again).  A database of no pages gives an empty file.
// With `content`, the ContentHash of `src` too, from the same one read of
// its pages.
Told WriteCopy(sqlite3* src, const std::string& path, std::string* content = nullptr, bool check = true);
// Nothing told when the copy at `path` reads as a database of `size`
// bytes, its pages as many as were written; else why not.
Told CopyReadsAsWritten(const std::string& path, sqlite3_int64 size);

// Removes a database file and what SQLite keeps beside it.
void RemoveDatabase(const std::string& path);

// `base`, or the first of `base`.2, `base`.3, ... that names none of the
// files restore makes or SQLite keeps beside a database: a restore stopped
// in the same second may have left its own under `base`.
std::string FreeName(const std::string& base);

// Puts the checked copy `temp` in the place of the file of `target` (as
// looked at): under its lock, waited for by the one rule, the current file
// is kept under a second name made from `stamp` and replaced by one rename.
// With `expected` not empty, the target's content (ContentHash) must still
// be `expected` under the lock, or nothing is replaced (kChangedSince).
// On failure `temp` is removed and the target left as it was.
ReplaceResult ReplaceLocked(const FileFacts& target, const std::string& temp, const std::string& stamp,
                            const std::string& expected);

// ---------------------------------------------------------------- restore

enum class RestoreProblem {
  kNone,
  kNotABackup,   // the backup cannot be read, fails its check, or is no backup of either database
  kIdentity,     // the backup is not what its identity says
  kTarget,       // the target is no file to replace (a folder, a FIFO)
  kNewer,        // the target has a newer version than the backup (without force)
  kChanged,      // the target changed after the backup was taken (without force)
  kSetNotOne,    // restore --set: the set's other file is missing or not one
  kCannotWrite,  // the checked copy could not be written
  kReplace,      // the replacement failed: see `replace`
  kSlipped,      // restored, but another program wrote to the replaced file in the moment before
  kHalfSet,      // restore --set: the first file restored, the second not
};

struct RestoreRequest {
  std::string folder;
  std::string backup;
  bool force = false;
  // The content each target must still have under the lock (ContentHash,
  // by database name); a target that differs is left as it is.
  std::string expected_config, expected_arbitrage;
};

struct RestoredFile {
  std::string name;    // kConfigName or kArbitrageName
  std::string backup;  // as given, or the set's other file
  std::string target;  // FOLDER/NAME
  bool restored = false;
  std::string kept;     // the file it replaced, under its second name
  std::string slipped;  // another program's writes, when they went to the kept file
  // What the file it replaced held, against the backup: kOther when it was
  // written since the backup was taken (`kept` alone holds that now).
  enum class SetAside { kUntold, kSame, kOther } set_aside = SetAside::kUntold;
  bool set_aside_stored = false;  // its stored version, with kOther
  int set_aside_version = 0;
  bool backup_stored = false;  // the backup's
  int backup_version = 0;
};

struct RestoreResult {
  RestoreProblem problem = RestoreProblem::kNone;
  ReplaceProblem replace = ReplaceProblem::kNone;  // with kReplace and kHalfSet
  Problem detail;                                  // the file and why
  std::vector<RestoredFile> files;                 // veltodb.dat first
  std::string absent;                              // restore --set: the database without a backup, absent and left so
  std::vector<std::string> cleaned;                // leftovers of stopped restores removed from the folder
  bool ok() const { return problem == RestoreProblem::kNone; }
};

// Files in `folder` that a restore stopped before it was complete left
// behind: its copies beside the targets (NAME.restoring.<stamp>.<process
// id>, and from earlier builds NAME.restoring.<stamp>) and their journals,
// a copy of a restore that is still running left out (its process is
// alive).  Sorted, joined with `folder`.  A restore that goes ahead
// removes them first: each is a copy of a backup that is still there.
std::vector<std::string> RestoreLeftovers(const std::string& folder);

// Restores one backup over its database in `request.folder`.
RestoreResult RestoreFile(const RestoreRequest& request);
// Restores the backup set `request.backup` is one of: every check of both
// files before either is replaced, veltodb.dat first.
RestoreResult RestoreSet(const RestoreRequest& request);

// The line of writes that went to the file a restore replaced.
Problem SlippedProblem(const RestoredFile& f);

}  // namespace doctor

#endif  // VELTODB_DOCTOR_BACKUP_H
