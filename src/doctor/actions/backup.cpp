// backup: whole-database copies through SQLite's online backup API, each
// with its identity beside it, written under a temporary name and renamed
// once complete.
#include "doctor/actions/backup.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "doctor/judge/backup_catalog.h"
#include "doctor/read/progress.h"
#include "platform/platform.h"
#include "platform/sqlite_file.h"
#include "vu_version.h"

namespace doctor {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

bool Exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::u8path(path), ec);
}

// A file opened through SQLite's own file layer, as SQLite opens a
// database.  A database read this way while this process holds SQLite's
// lock on it keeps that lock: SQLite closes the descriptor only once the
// lock is let go, where a plain close would drop the process's POSIX lock
// on the file with it.
class VfsFile {
 public:
  VfsFile() = default;
  ~VfsFile() { Close(); }
  VfsFile(const VfsFile&) = delete;
  VfsFile& operator=(const VfsFile&) = delete;

  int Open(const std::string& path, int flags) {
    sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
    if (vfs == nullptr) return SQLITE_ERROR;
    name_ = sqlite3_create_filename(path.c_str(), "", "", 0, nullptr);
    file_ = static_cast<sqlite3_file*>(sqlite3_malloc(vfs->szOsFile));
    if (name_ == nullptr || file_ == nullptr) return SQLITE_NOMEM;
    std::memset(file_, 0, static_cast<size_t>(vfs->szOsFile));
    int opened = 0;
    return vfs->xOpen(vfs, name_, file_, flags, &opened);
  }
  sqlite3_file* get() const { return file_; }
  void Close() {
    if (file_ != nullptr && file_->pMethods != nullptr) file_->pMethods->xClose(file_);
    sqlite3_free(file_);
    sqlite3_free_filename(name_);
    file_ = nullptr;
    name_ = nullptr;
  }

 private:
  sqlite3_filename name_ = nullptr;
  sqlite3_file* file_ = nullptr;
};

// Writes `text` as the whole of the file `path` and syncs it, through
// SQLite's file layer as the copy beside it is written: an identity stands
// under its name only once it is on the disk.
bool WriteSynced(const std::string& path, const std::string& text) {
  VfsFile f;
  if (f.Open(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MAIN_DB) != SQLITE_OK) return false;
  sqlite3_file* file = f.get();
  int rc = file->pMethods->xTruncate(file, 0);
  if (rc == SQLITE_OK) rc = file->pMethods->xWrite(file, text.data(), static_cast<int>(text.size()), 0);
  if (rc == SQLITE_OK) rc = file->pMethods->xSync(file, SQLITE_SYNC_NORMAL);
  return rc == SQLITE_OK;
}

// Writes the identity of `m` beside it and gives the complete copy
// `partial` its name: the identity first, then the copy, so that a backup
// that stands under its name has its identity.  The folder is synced
// after each rename, so that through a power cut too the identity's name
// lasts before the copy's, and the backup's once it is reported.  Nothing
// told, or why not (nothing of it left).
Told Name(const BackupMade& m, const std::string& partial) {
  const std::string identity_partial = m.identity + kPartialSuffix;
  std::string system_why;  // the system's own words
  Told why;
  if (!WriteSynced(identity_partial, m.id.ToText())) {
    why = Tell(Msg::kBkCannotWrite, {m.identity});
  } else if (platform::RenameOver(identity_partial, m.identity, &system_why) != platform::Replaced::kDone ||
             !platform::SyncFolderOf(m.identity, &system_why)) {
    why = Tell(Msg::kBkCannotName, {m.identity, system_why});
  } else if (platform::RenameOver(partial, m.copy, &system_why) != platform::Replaced::kDone ||
             !platform::SyncFolderOf(m.copy, &system_why)) {
    why = Tell(Msg::kBkCannotBeNamed, {system_why});
  }
  if (!why.empty()) {
    std::error_code ec;
    RemoveDatabase(partial);
    fs::remove(fs::u8path(identity_partial), ec);
    fs::remove(fs::u8path(m.identity), ec);
  }
  return why;
}

void RemoveMade(const BackupMade& m) {
  std::error_code ec;
  RemoveDatabase(m.copy);
  fs::remove(fs::u8path(m.identity), ec);
}

// Databases up to this size are copied early: a larger one has SQLite's
// lock page in it, which Windows does not let another handle read.
constexpr std::uint64_t kEarlyCopyLimit = 1ull << 30;
// What one read of the copy takes, and one write (what SQLite's file layer
// writes whole).
constexpr std::uint64_t kCopyBlock = 1u << 20;
constexpr int kWriteBytes = 1 << 16;

// The newest set of backups in `dir`, when it holds each of `names` with
// the content it has now, checked, and no other database: taken again as
// this call's backup.  The databases copied during the look are compared
// first, by the hash taken while they were copied.
bool ReuseNewest(const std::string& folder, const std::string& dir, std::vector<std::string> names, EarlyCopies* early,
                 BackupResult* result) {
  const std::vector<FoundBackup> all = ListBackups(dir);
  std::uint64_t newest = 0;
  for (const FoundBackup& b : all) {
    if (b.Identified()) newest = std::max(newest, b.id.sequence);
  }
  if (newest == 0) return false;
  std::vector<const FoundBackup*> set;
  for (const FoundBackup& b : all) {
    if (b.Identified() && b.id.sequence == newest) set.push_back(&b);
  }
  if (set.size() != names.size()) return false;
  std::stable_partition(names.begin(), names.end(),
                        [early](const std::string& n) { return early != nullptr && early->Of(n) != nullptr; });
  std::vector<BackupMade> made;
  for (const std::string& name : names) {
    const FoundBackup* b = nullptr;
    for (const FoundBackup* c : set) {
      if (c->id.database == name) b = c;
    }
    if (b == nullptr) return false;
    std::string content;
    bool stored = false;
    int version = 0;
    EarlyCopies::Copy* copy = early != nullptr ? early->Of(name) : nullptr;
    if (copy != nullptr) {
      stored = copy->id.stored;
      version = copy->id.version;
      content = copy->id.content;
    } else {
      platform::LockWait wait;
      FileFacts facts;
      Problem problem;
      auto view = ReadView::OpenWaiting(folder, name, &wait, &facts, &problem);
      if (!view) return false;
      stored = ReadStoredVersion(view->db(), DatabaseNamed(name).version_query, &version);
      if (stored != b->id.stored || (stored && version != b->id.version)) return false;
      if (!ContentHash(view->db(), &content)) return false;
    }
    if (stored != b->id.stored || (stored && version != b->id.version) || content != b->id.content) return false;
    if (!CheckBackupFile(*b).empty()) return false;
    BackupMade m;
    m.name = name;
    m.source = Join(folder, name);
    m.copy = b->path;
    m.identity = b->path + kIdentitySuffix;
    m.id = b->id;
    made.push_back(m);
  }
  if (early != nullptr) early->Discard();
  std::sort(made.begin(), made.end(),
            [](const BackupMade& a, const BackupMade& b) { return (a.name == kConfigName) > (b.name == kConfigName); });
  result->made = made;
  result->reused = true;
  return true;
}

}  // namespace

struct EarlyCopies::Work {
  Copy copy;
  VfsFile from, to;
  std::thread thread;
  int rc = SQLITE_OK;
  bool created = false;  // the partial file is there

  // Reads the file to the end, hashing it and writing it to the copy, then
  // syncs the copy.  Touches nothing of the judge's connection.
  void Run() {
    ImageHasher hasher;
    std::vector<unsigned char> block(kCopyBlock);
    ProgressWork progress(Tell(Msg::kPgCopying, {copy.name}), copy.size);
    for (std::uint64_t at = 0; rc == SQLITE_OK && at < copy.size; at += kCopyBlock) {
      const int n = static_cast<int>(std::min(kCopyBlock, copy.size - at));
      rc = from.get()->pMethods->xRead(from.get(), block.data(), n, static_cast<sqlite3_int64>(at));
      if (rc != SQLITE_OK) break;
      progress.Add(static_cast<std::uint64_t>(n));
      hasher.Add(block.data(), static_cast<size_t>(n));
      // A copy in rollback-journal mode, whatever the file's.
      if (at == 0 && static_cast<size_t>(n) >= platform::kSqliteHeaderBytes) block[18] = block[19] = 1;
      for (int done = 0; rc == SQLITE_OK && done < n; done += kWriteBytes) {
        rc = to.get()->pMethods->xWrite(to.get(), block.data() + done, std::min(kWriteBytes, n - done),
                                        static_cast<sqlite3_int64>(at) + done);
      }
    }
    if (rc == SQLITE_OK) rc = to.get()->pMethods->xSync(to.get(), SQLITE_SYNC_NORMAL);
    if (rc == SQLITE_OK) copy.id.content = hasher.Hex();
  }
};

EarlyCopies::EarlyCopies(const std::string& dir) : dir_(dir), stamp_(UtcStamp()) {}

EarlyCopies::~EarlyCopies() { Discard(); }

void EarlyCopies::Begin(const FileFacts& facts, sqlite3* db) {
  auto w = std::make_unique<Work>();
  Copy& c = w->copy;
  c.name = facts.name;
  c.source = facts.path;
  c.id.database = facts.name;
  const runner::Database& owner = DatabaseNamed(facts.name);
  c.id.stored = ReadStoredVersion(db, owner.version_query, &c.id.version);
  if (!c.id.stored) c.id.version = 0;
  if (c.id.stored && c.id.version >= owner.schema_version) return;  // a run leaves it as it is
  int rc = SQLITE_OK;
  const long long pages = std::atoll(QueryValue(db, "PRAGMA page_count", &rc).c_str());
  const long long page_size = rc == SQLITE_OK ? std::atoll(QueryValue(db, "PRAGMA page_size", &rc).c_str()) : 0;
  if (rc != SQLITE_OK || pages <= 0 || page_size <= 0) return;
  c.size = static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
  if (c.size > kEarlyCopyLimit) return;
  // The file as SQLite reads it under the judge's lock: every page in it.
  sqlite3_int64 file_size = 0;
  if (w->from.Open(facts.real, SQLITE_OPEN_READONLY | SQLITE_OPEN_MAIN_DB) != SQLITE_OK ||
      w->from.get()->pMethods->xFileSize(w->from.get(), &file_size) != SQLITE_OK ||
      static_cast<std::uint64_t>(file_size) < c.size)
    return;
  c.partial = Join(dir_, BackupName{c.name, c.id.stored, c.id.version, stamp_}.File()) + kPartialSuffix;
  if (w->to.Open(c.partial, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_EXCLUSIVE | SQLITE_OPEN_MAIN_DB) !=
      SQLITE_OK)
    return;  // a file of that name is there: MakeBackup tells
  w->created = true;
  Work* work = w.get();
  try {
    w->thread = std::thread([work] { work->Run(); });
  } catch (const std::system_error&) {
    work->Run();  // no second thread: the copy is made before the judge reads on
  }
  work_.push_back(std::move(w));
}

void EarlyCopies::End(const std::string& name) {
  for (auto& w : work_) {
    if (w->copy.name != name || !w->created) continue;
    if (w->thread.joinable()) w->thread.join();
    w->from.Close();
    w->to.Close();
    w->copy.ok = w->rc == SQLITE_OK;
    if (!w->copy.ok) {
      // Not written to the end (a full disk): MakeBackup copies it its own way.
      RemoveDatabase(w->copy.partial);
      w->created = false;
    }
  }
}

EarlyCopies::Copy* EarlyCopies::Of(const std::string& name) {
  for (auto& w : work_) {
    if (w->copy.name == name && w->copy.ok && !w->copy.taken && !w->thread.joinable()) return &w->copy;
  }
  return nullptr;
}

void EarlyCopies::Discard() {
  for (auto& w : work_) {
    if (w->thread.joinable()) w->thread.join();
    w->from.Close();
    w->to.Close();
    if (w->created && !w->copy.taken) RemoveDatabase(w->copy.partial);
    w->created = false;
    w->copy.ok = false;
  }
}

namespace {

// The identity's place in the folder's order, who took it and when, and
// the names of the backup `m` and its identity in `dir`.
void NameMade(const std::string& dir, std::uint64_t sequence, const BackupHow& how, const std::string& stamp,
              BackupMade* m) {
  m->id.sequence = sequence;
  m->id.taken_by = how.taken_by;
  m->id.taken = stamp;
  m->id.doctor = std::string("veltodb-doctor ") + VU_VERSION;
  m->copy = Join(dir, BackupName{m->name, m->id.stored, m->id.version, stamp}.File());
  m->identity = m->copy + kIdentitySuffix;
}

// Removes what stopped backups left in `dir`, but the files of `own`; the
// files removed.
std::vector<std::string> RemoveLeftovers(const std::string& dir, const std::set<std::string>& own) {
  std::vector<std::string> removed;
  for (const std::string& leftover : BackupLeftovers(dir)) {
    std::error_code ec;
    if (own.count(leftover) == 0 && fs::remove(fs::u8path(leftover), ec)) removed.push_back(leftover);
  }
  return removed;
}

}  // namespace

BackupResult MakeBackup(const std::string& folder, const std::string& dir, bool pages_checked, EarlyCopies* early,
                        const BackupHow& how) {
  BackupResult result;
  auto fail = [&result](BackupProblem problem, const std::string& file, const Told& why, bool held = false) {
    for (const BackupMade& m : result.made) RemoveMade(m);
    result.made.clear();
    result.problem = problem;
    result.detail = {file, why, held};
    return result;
  };

  // Everything that can be told before writing is told first.
  std::vector<std::string> names;
  for (const char* name : {kConfigName, kArbitrageName}) {
    FileFacts facts = LookAt(folder, name);
    if (!facts.present && !facts.directory && !facts.special) continue;
    Told why = facts.Unusable();
    if (!why.empty() && !facts.held) return fail(BackupProblem::kUnusable, facts.path, why);
    names.push_back(name);
  }
  if (names.empty()) return fail(BackupProblem::kNothing, Join(folder, kConfigName), Tell(Msg::kBkNoSuchFile));

  // What backups stopped before they were complete left here goes first
  // (the early copies of this backup aside).
  std::set<std::string> own;
  for (const std::string& name : names) {
    if (early != nullptr && early->Of(name) != nullptr) own.insert(early->Of(name)->partial);
  }
  result.cleaned = RemoveLeftovers(dir, own);
  if (how.reuse && ReuseNewest(folder, dir, names, early, &result)) return result;

  // Both files of this backup stand at one place in the folder's order.
  const std::uint64_t sequence = NextSequence(dir);

  const std::string stamp = own.empty() || early == nullptr ? UtcStamp() : early->stamp();
  for (const std::string& name : names) {
    EarlyCopies::Copy* copy = early != nullptr ? early->Of(name) : nullptr;
    if (copy != nullptr) {
      // Taken inside the judge's read, whose quick_check vouches for it.
      BackupMade m;
      m.name = name;
      m.source = copy->source;
      m.id = copy->id;
      NameMade(dir, sequence, how, stamp, &m);
      if (Exists(m.copy) || Exists(m.identity)) return fail(BackupProblem::kExists, m.copy, Tell(Msg::kBkExists));
      copy->taken = true;  // from here on removed as this backup's own
      Told why = CopyReadsAsWritten(copy->partial, static_cast<sqlite3_int64>(copy->size));
      if (!why.empty()) return fail(BackupProblem::kCannotWrite, m.copy, why);
      why = Name(m, copy->partial);
      if (!why.empty()) return fail(BackupProblem::kCannotWrite, m.copy, why);
      result.made.push_back(m);
      continue;
    }
    platform::LockWait wait;
    FileFacts facts;
    Problem problem;
    auto view = ReadView::OpenWaiting(folder, name, &wait, &facts, &problem);
    if (!view) {
      return fail(problem.held ? BackupProblem::kHeld : BackupProblem::kUnusable, problem.file, problem.reason,
                  problem.held);
    }
    BackupMade m;
    m.name = name;
    m.source = facts.path;
    m.id.database = name;
    m.id.stored = ReadStoredVersion(view->db(), DatabaseNamed(name).version_query, &m.id.version);
    if (!m.id.stored) m.id.version = 0;
    NameMade(dir, sequence, how, stamp, &m);
    if (Exists(m.copy) || Exists(m.identity)) return fail(BackupProblem::kExists, m.copy, Tell(Msg::kBkExists));
    const std::string partial = m.copy + kPartialSuffix;
    Told why = WriteCopy(view->db(), partial, &m.id.content, !pages_checked);
    if (!why.empty()) return fail(BackupProblem::kCannotWrite, m.copy, why);
    why = Name(m, partial);
    if (!why.empty()) return fail(BackupProblem::kCannotWrite, m.copy, why);
    result.made.push_back(m);
  }
  return result;
}

}  // namespace doctor
