/*
 * Sorts out which files in a folder are usable backups of a database, and picks, numbers and
 * removes them. The work goes in two passes: a cheap one lists the folder and compares each file's
 * name with the identity beside it, and a costly one opens the backup and hashes its content.
 * ListBackups does the first and gives the order that choosing, numbering and pruning rest on;
 * CheckBackupFile does the second, just for candidates about to be named or reused. Nothing is
 * cached between calls, so each call sees the folder as it stands.
 */
#include "doctor/judge/backup_catalog.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <system_error>

#include "platform/platform.h"
#include "platform/sqlite_file.h"

namespace doctor {

namespace fs = std::filesystem;

namespace {

// An identity is a few hundred bytes: a larger file is none.
constexpr std::uintmax_t kIdentityLimit = 1u << 16;

// A folder that cannot be listed gives the same empty set as an empty one; the reason is dropped,
// so callers simply find no backups.
std::set<std::string> Names(const std::string& dir) {
  std::vector<std::string> listed;
  std::string why;
  std::set<std::string> names;
  if (platform::ListFolder(dir, &listed, &why)) names.insert(listed.begin(), listed.end());
  return names;
}

Told VersionText(bool stored, int version) { return stored ? Told(std::to_string(version)) : Tell(Msg::kRsNone); }

// The cheap look at `base` in `dir`, `names` the folder's files.
FoundBackup Describe(const std::string& dir, const std::string& base, const BackupName& name, bool identity_there,
                     bool journal_there) {
  // The first reason found is the one told. The id may be filled in even when why_not is set, as
  // when its database differs from the name's, so callers must ask Identified() before they rely
  // on it.
  FoundBackup f;
  f.path = Join(dir, base);
  f.name = name;
  const std::string identity = f.path + kIdentitySuffix;
  if (journal_there) {
    f.why_not = Tell(Msg::kBnJournal, {base + platform::kJournalSuffix});
    return f;
  }
  if (!identity_there) {
    f.why_not = Tell(Msg::kBnNoIdentity, {identity});
    return f;
  }
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(fs::u8path(identity), ec);
  std::string text;
  // The size is tested before the read, so an oversized file is never loaded into memory.
  if (!ec && size <= kIdentityLimit) {
    std::ifstream in(fs::u8path(identity), std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  if (ec || size > kIdentityLimit || !BackupIdentity::FromText(text, &f.id)) {
    f.why_not = Tell(Msg::kBnIdentityUnread, {identity});
  } else if (f.id.database != name.database) {
    f.why_not = Tell(Msg::kBnIdentityOtherDatabase, {identity, f.id.database, name.database});
  } else if (f.id.stored != name.stored || (name.stored && f.id.version != name.version)) {
    // Version numbers are compared only when both sides have one stored; two that agree on having
    // none match whatever their number fields hold.
    f.why_not = Tell(Msg::kBnIdentityOtherVersion,
                     {identity, VersionText(f.id.stored, f.id.version), VersionText(name.stored, name.version)});
  }
  return f;
}

bool Older(const FoundBackup& a, const FoundBackup& b) {
  // Backups that are not identified count as sequence 0 and so sort before identified ones with a
  // higher number. Paths within one folder differ, which settles every tie: two files of sequence
  // 7 come in path order.
  const std::uint64_t sa = a.Identified() ? a.id.sequence : 0, sb = b.Identified() ? b.id.sequence : 0;
  if (sa != sb) return sa < sb;
  return a.path < b.path;
}

}  // namespace

std::string BaseName(const std::string& path) { return fs::u8path(path).filename().u8string(); }

FoundBackup LookAtBackup(const std::string& path) {
  const fs::path p = fs::u8path(path);
  const std::string base = p.filename().u8string();
  const std::string dir = p.has_parent_path() ? p.parent_path().u8string() : ".";
  BackupName name;
  if (!BackupName::Parse(base, &name)) {
    FoundBackup f;
    f.path = path;
    f.why_not = Tell(Msg::kBnNotABackupName);
    return f;
  }
  std::error_code ec;
  FoundBackup f = Describe(dir, base, name, fs::exists(fs::u8path(path + kIdentitySuffix), ec),
                           fs::exists(fs::u8path(path + platform::kJournalSuffix), ec));
  // Describe joined the folder and the bare name; the caller gets back the path exactly as it was
  // given.
  f.path = path;
  return f;
}

std::vector<FoundBackup> ListBackups(const std::string& dir, const std::string& database) {
  // One listing answers for the backups, their journals and their identities alike, without asking
  // the disk again for each file.
  const std::set<std::string> names = Names(dir);
  std::vector<FoundBackup> found;
  for (const std::string& base : names) {
    BackupName name;
    if (!BackupName::Parse(base, &name) || (!database.empty() && name.database != database)) continue;
    // A copy stopped while it was written under its final name: a leftover.
    if (names.count(base + platform::kJournalSuffix) > 0) continue;
    found.push_back(Describe(dir, base, name, names.count(base + kIdentitySuffix) > 0, false));
  }
  std::sort(found.begin(), found.end(), Older);
  return found;
}

Told CheckBackupContent(sqlite3* db, const FoundBackup& b, std::string* content) {
  std::string hash;
  if (!ContentHash(db, &hash)) return Tell(Msg::kBkNotToTheEnd);
  if (content != nullptr) *content = hash;
  // Past this point the content is what the identity recorded, so the checks below test the
  // identity's own claims about database and version.
  if (hash != b.id.content) return Tell(Msg::kRsChangedIdentity, {b.path + kIdentitySuffix});
  const runner::Database& own = DatabaseNamed(b.id.database);
  const std::string other_name = b.id.database == kConfigName ? kArbitrageName : kConfigName;
  // Its own version table does not answer, the other database's does: the
  // other database's file, whatever its identity says.
  int rc_own = SQLITE_OK, rc_other = SQLITE_OK;
  QueryRows(db, own.version_query, &rc_own);
  QueryRows(db, DatabaseNamed(other_name).version_query, &rc_other);
  if (rc_own != SQLITE_OK && rc_other == SQLITE_OK) return Tell(Msg::kBnOtherTables, {other_name, b.id.database});
  int version = 0;
  const bool stored = ReadStoredVersion(db, own.version_query, &version);
  if (stored != b.id.stored || (stored && version != b.id.version)) {
    return Tell(Msg::kBnContentVersion,
                {VersionText(stored, version), VersionText(b.id.stored, b.id.version), b.path + kIdentitySuffix});
  }
  return Told();
}

Told CheckBackupFile(const FoundBackup& b) {
  const fs::path p = fs::u8path(b.path);
  Problem problem;
  auto view =
      ReadView::Open(LookAt(p.has_parent_path() ? p.parent_path().u8string() : ".", p.filename().u8string()), &problem);
  if (!view) return problem.reason;
  return CheckBackupContent(view->db(), b);
}

std::string ChooseBackup(const std::string& dir, const std::string& database, std::vector<Problem>* passed_over,
                         const std::set<std::string>& known_good) {
  std::vector<FoundBackup> all = ListBackups(dir, database);
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    if (!it->Identified()) continue;
    // Paths are compared as text, so known_good must hold them spelled as ListBackups joins them
    // from dir and the bare name.
    if (known_good.count(it->path) > 0) return it->path;
    const Told why = CheckBackupFile(*it);
    if (why.empty()) return it->path;
    if (passed_over != nullptr) passed_over->push_back({it->path, why});
  }
  return std::string();
}

std::uint64_t NextSequence(const std::string& dir) {
  std::uint64_t highest = 0;
  for (const FoundBackup& b : ListBackups(dir)) {
    if (b.Identified()) highest = std::max(highest, b.id.sequence);
  }
  // The highest number is repeated rather than wrapped round to 0, which would sort the newest
  // backup as the oldest. A folder with no identified backup gives 1.
  return highest == UINT64_MAX ? highest : highest + 1;
}

std::string SameContentInNewestSet(const std::string& dir, const std::string& database, const std::string& content) {
  std::vector<FoundBackup> all = ListBackups(dir);
  std::uint64_t newest = 0;
  for (const FoundBackup& b : all) {
    if (b.Identified()) newest = std::max(newest, b.id.sequence);
  }
  if (newest == 0) return std::string();  // no set an identity tells
  for (const FoundBackup& b : all) {
    if (!b.Identified() || b.id.sequence != newest || b.id.database != database || b.id.content != content) continue;
    // The identity's hash only picks the candidate; the file is read again here, since it may have
    // changed after its identity was written.
    if (CheckBackupFile(b).empty()) return b.path;
  }
  return std::string();
}

std::vector<std::string> PruneBackups(const std::string& dir, const std::set<std::string>& keep) {
  std::vector<std::string> removed;
  for (const char* database : {kConfigName, kArbitrageName}) {
    std::set<std::string> kept = keep;
    // Passing keep as known good spares reading those files again. When no backup qualifies this
    // inserts an empty string, which matches no path.
    kept.insert(ChooseBackup(dir, database, nullptr, keep));
    std::vector<FoundBackup> all = ListBackups(dir, database);
    size_t newer = 0;
    for (auto it = all.rbegin(); it != all.rend(); ++it) {
      if (!it->Identified()) continue;
      // The count goes up for each identified backup, also for those that stay for another reason.
      // With sequences 5, 4, 3, 2, 1 and three kept, 5, 4 and 3 stay by count, while 2 and 1 go
      // only if neither is in kept and upgrade or repair took them.
      if (newer++ < kBackupsKept || kept.count(it->path) > 0) continue;
      if (it->id.taken_by != kTakenByUpgrade && it->id.taken_by != kTakenByRepair) continue;
      std::error_code ec;
      // A backup that could not be removed keeps its identity, so it still counts as a backup next
      // time. In the other order, a failure here would leave a backup without its identity.
      if (!fs::remove(fs::u8path(it->path), ec)) continue;
      fs::remove(fs::u8path(it->path + kIdentitySuffix), ec);
      removed.push_back(it->path);
    }
  }
  std::sort(removed.begin(), removed.end());
  return removed;
}

}  // namespace doctor
