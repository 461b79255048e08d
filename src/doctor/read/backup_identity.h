// What names a backup and what it says of itself: the file name a backup
// is written under, and the identity written beside it (which database,
// its stored version or none, a hash of its content, when and by which
// doctor), which restore checks instead of guessing from the tables.
#ifndef VELTODB_DOCTOR_BACKUP_IDENTITY_H
#define VELTODB_DOCTOR_BACKUP_IDENTITY_H

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/sha256.h"

namespace doctor {

// A backup's file name: NAME.v<version>.<stamp>.bak, or NAME.vnone.<stamp>.bak
// for a file without a stored version (an empty file, a never-stamped one,
// a veltodb.dat from before the version table).
struct BackupName {
  std::string database;  // kConfigName or kArbitrageName
  bool stored = false;   // a version was stored
  int version = 0;
  std::string stamp;  // UtcStamp() when it was taken

  std::string File() const;
  // Reads a bare file name; false when it is not such a name.
  static bool Parse(const std::string& base, BackupName* name);
};

// The database a backup file's name starts with ("NAME."), "" for neither;
// how backups of any build, whatever followed the name, are told apart.
std::string DatabaseOfBackupFile(const std::string& base);

// Beside a backup, its identity; a backup or an identity being written
// carries kPartialSuffix until it is complete.
constexpr char kIdentitySuffix[] = ".identity";
constexpr char kPartialSuffix[] = ".partial";

// Which command took a backup: upgrade and repair take theirs on their
// own and remove the oldest of them again (PruneBackups); a backup asked
// for by `backup` stays until a person removes it.
constexpr char kTakenByBackup[] = "backup";
constexpr char kTakenByUpgrade[] = "upgrade";
constexpr char kTakenByRepair[] = "repair";

struct BackupIdentity {
  std::string database;
  bool stored = false;
  int version = 0;
  std::string content;  // ContentHash of the database copied
  // Where it stands among the backups of the folder it was taken into:
  // one more than the highest there when it was taken, the same for both
  // files of a set.  What orders backups, never a clock.  0: an identity
  // of an earlier build, which recorded none.
  std::uint64_t sequence = 0;
  std::string taken_by;  // kTakenBy..., "" in an earlier build's identity
  std::string taken;     // UtcStamp(), for people
  std::string doctor;    // the doctor that took it, with its version

  std::string ToText() const;
  // False when `text` is no identity (empty, cut short, another file, a
  // hash that is not 64 hex digits).
  static bool FromText(const std::string& text, BackupIdentity* identity);
};

// The SHA-256 (platform/sha256.h) of a database's content as SQLite reads
// it (its pages, a write-ahead log's included), as lowercase hex, read
// within the caller's transaction if any, one page at a time.  The
// header's counters that a copy or a change of the journal mode rewrites
// without changing what the database holds are left out: the change
// counter and the version valid for it, the schema cookie, the journal
// mode bytes and the SQLite version.  A database of no pages has the hash
// of no bytes.  False when the pages cannot be read.
bool ContentHash(sqlite3* db, std::string* hash);
// The same of a database's image (its pages in order, as the file holds
// them), which is left as it is.
std::string ImageHash(const unsigned char* bytes, size_t size);

// The same, of an image given in pieces, in order: how a copy is hashed
// while it is written.
class ImageHasher {
 public:
  ImageHasher();
  ~ImageHasher();
  ImageHasher(const ImageHasher&) = delete;
  ImageHasher& operator=(const ImageHasher&) = delete;
  void Add(const unsigned char* bytes, size_t n);
  // ImageHash of every piece given, joined.
  std::string Hex();

 private:
  std::unique_ptr<platform::Sha256> sha_;
  std::string head_;  // the image's first bytes, until it holds the header
};

// Gives `each` the pages of the database "main" of `db` in order, as SQLite
// reads them (through its pager: a write-ahead log's pages included), one
// at a time, within the caller's transaction if any; `each` returns false
// to stop.  False with SQLite's code in `*rc` when a page cannot be read.
bool ReadPages(sqlite3* db, const std::function<bool(const unsigned char*, size_t)>& each, int* rc);

// Files in `dir` that a backup stopped before it was complete left behind:
// partial copies and identities, their journals, and identities whose
// backup is absent.  Sorted, joined with `dir`.
std::vector<std::string> BackupLeftovers(const std::string& dir);

}  // namespace doctor

#endif  // VELTODB_DOCTOR_BACKUP_IDENTITY_H
