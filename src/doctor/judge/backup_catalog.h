// The backups in a folder: which of the files named as backups are
// backups, the order they were taken in, the one a verdict names, the one
// a retry takes again, and which are removed once there are more than a
// folder keeps.
#ifndef VELTODB_DOCTOR_BACKUP_CATALOG_H
#define VELTODB_DOCTOR_BACKUP_CATALOG_H

#include <sqlite3.h>

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "doctor/read/backup_identity.h"
#include "doctor/read/files.h"

namespace doctor {

// A file named as a backup, NAME.v<version>.<stamp>.bak, as its name and
// the identity beside it tell it.  `why_not` is why it is no backup when
// that shows without reading the backup itself: no identity, one that does
// not read as one or says another database or version than the name, a
// journal beside it.  A backup that passes still has to show that its
// content is the identity's (CheckBackupContent) before it is restored.
struct FoundBackup {
  std::string path;  // joined with its folder
  BackupName name;
  BackupIdentity id;
  Told why_not;  // empty while it may be a backup
  bool Identified() const { return why_not.empty(); }
};

// The bare name of the file `path`.
std::string BaseName(const std::string& path);

// Looks at the one file `path` as a backup.
FoundBackup LookAtBackup(const std::string& path);

// Every file in `dir` named as a backup of `database` (of either when ""),
// the leftovers of stopped backups aside (BackupLeftovers names those),
// oldest first: in the order of their identities' sequence, never by the
// stamp in their names or any file's time.  Where the sequence cannot tell
// (no identity, an earlier build's, the two files of one set), their names
// decide, so that the order is always the same.
std::vector<FoundBackup> ListBackups(const std::string& dir, const std::string& database = std::string());

// Why `db`, the backup `b` opened for reading, is not what its identity
// says: content of another hash, another stored version, the other
// database's tables.  Empty when it is; its ContentHash in `*content` when
// asked for.
Told CheckBackupContent(sqlite3* db, const FoundBackup& b, std::string* content = nullptr);
// The same, the backup opened here.
Told CheckBackupFile(const FoundBackup& b);

// The backup of `database` in `dir` that a verdict names: the newest that
// is one, its content read and checked (those in `known_good`, just made,
// are not read again); "" when none is.  Those passed over on the way,
// with why, in `*passed_over`.
std::string ChooseBackup(const std::string& dir, const std::string& database,
                         std::vector<Problem>* passed_over = nullptr,
                         const std::set<std::string>& known_good = std::set<std::string>());

// The sequence the next backup into `dir` takes.
std::uint64_t NextSequence(const std::string& dir);

// The newest set of backups in `dir` (the highest sequence there), when it
// holds a backup of `database` whose identity records `content`, and that
// backup's content is still that: what a backup of the same file takes
// again instead of a new copy.  "" when there is none.
std::string SameContentInNewestSet(const std::string& dir, const std::string& database, const std::string& content);

// How many backups of each database upgrade and repair leave beside the
// files: the one taken before the last run and the two rounds before it,
// so that an updater's three rounds never lose a backup of their own.
constexpr size_t kBackupsKept = 3;

// Removes from `dir` the backups that upgrade and repair took of each
// database beyond the kBackupsKept newest backups of it (of any command),
// never one in `keep`, never the one a verdict names (ChooseBackup), never
// one that `backup` took (a person asked for it) or that does not read as
// a backup (named by status for a person to look at).  The backup goes
// first, then its identity.  What was removed, sorted.
std::vector<std::string> PruneBackups(const std::string& dir, const std::set<std::string>& keep);

}  // namespace doctor

#endif  // VELTODB_DOCTOR_BACKUP_CATALOG_H
