// The locked replacement: how restore puts a checked copy in the place of
// a database file that another program may open at any moment.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "doctor/actions/backup.h"
#include "doctor/read/progress.h"
#include "platform/platform.h"
#include "platform/sha256.h"
#include "platform/sqlite_file.h"

namespace doctor {

namespace fs = std::filesystem;

namespace {

bool Exists(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::u8path(path), ec);
}

// What shows that a program wrote to the database file `path`: its header
// (SQLite counts every commit there, and a switch to a write-ahead log
// changes it) and its size.
std::string WriteStamp(const std::string& path) {
  std::ifstream in(fs::u8path(path), std::ios::binary);
  char header[platform::kSqliteHeaderBytes] = {};
  in.read(header, sizeof header);
  std::string stamp(header, static_cast<size_t>(in.gcount()));
  std::error_code ec;
  return stamp + "|" + std::to_string(fs::file_size(fs::u8path(path), ec));
}

// Whether the database file `path` has nothing beside it to fold in: its
// header says rollback-journal mode and no journal or log lies beside it.
bool NothingToFold(const std::string& path) {
  std::ifstream in(fs::u8path(path), std::ios::binary);
  unsigned char header[platform::kSqliteHeaderBytes] = {};
  in.read(reinterpret_cast<char*>(header), sizeof header);
  const platform::SqliteHeader h = platform::ParseSqliteHeader(header, static_cast<size_t>(in.gcount()));
  return h.valid && h.read_version == 1 && h.write_version == 1 && !Exists(path + platform::kJournalSuffix) &&
         !Exists(path + platform::kWalSuffix);
}

Told HeldReason(const platform::LockWait& wait) {
  return Tell(Msg::kWaited, {doctor::HeldReason(), std::to_string((wait.waited_ms() + 500) / 1000)});
}

// Writes the pages of `src` as SQLite reads them to a new file `path` and
// syncs it, through SQLite's own file layer (as it writes a database), in
// large writes, hashing them on the way (ImageHash, of the pages as they
// were read): one page in memory at a time and one block of writes.  The
// copy is in rollback-journal mode, whatever the file's.  `*size` is what
// was written.  Nothing told, or why not.
Told WritePages(sqlite3* src, const std::string& path, std::string* content, sqlite3_int64* size) {
  sqlite3_vfs* vfs = sqlite3_vfs_find(nullptr);
  if (vfs == nullptr) return Tell(Msg::kRpCannotWriteIt);
  sqlite3_filename name = sqlite3_create_filename(path.c_str(), "", "", 0, nullptr);
  auto* file = static_cast<sqlite3_file*>(sqlite3_malloc(vfs->szOsFile));
  int rc = name != nullptr && file != nullptr ? SQLITE_OK : SQLITE_NOMEM;
  int opened = 0;
  if (rc == SQLITE_OK) {
    std::memset(file, 0, static_cast<size_t>(vfs->szOsFile));
    rc = vfs->xOpen(vfs, name, file, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_MAIN_DB, &opened);
  }
  const bool open = rc == SQLITE_OK;
  constexpr size_t kBlock = 1 << 20;  // what is gathered before it is written
  constexpr size_t kChunk = 1 << 16;  // what one write of SQLite's file layer takes whole
  std::vector<unsigned char> block;
  block.reserve(kBlock);
  sqlite3_int64 at = 0;
  auto flush = [&] {
    for (size_t done = 0; rc == SQLITE_OK && done < block.size(); done += kChunk) {
      rc = file->pMethods->xWrite(file, block.data() + done, static_cast<int>(std::min(kChunk, block.size() - done)),
                                  at + static_cast<sqlite3_int64>(done));
    }
    at += static_cast<sqlite3_int64>(block.size());
    block.clear();
  };
  ImageHasher hasher;
  int read_rc = SQLITE_OK;
  bool read = !open || ReadPages(
                           src,
                           [&](const unsigned char* page, size_t n) {
                             hasher.Add(page, n);
                             const bool first = at == 0 && block.empty();
                             block.insert(block.end(), page, page + n);
                             if (first && n >= platform::kSqliteHeaderBytes) block[18] = block[19] = 1;
                             if (block.size() >= kBlock) flush();
                             return rc == SQLITE_OK;
                           },
                           &read_rc);
  if (rc == SQLITE_OK && read) flush();
  if (rc == SQLITE_OK && read) rc = file->pMethods->xSync(file, SQLITE_SYNC_NORMAL);
  if (open) file->pMethods->xClose(file);
  sqlite3_free(file);
  sqlite3_free_filename(name);
  if (!read) return Tell(Msg::kBkNotToTheEnd);
  if (rc != SQLITE_OK) return Tell(Msg::kRpCannotWriteItWhy, {sqlite3_errstr(rc)});
  *content = hasher.Hex();
  *size = at;
  return Told();
}

// The end of a copy into `dst` (closed here) at `path`: its
// integrity_check when `check` and nothing went wrong so far, else what
// went wrong (`why`, or the error of `rc`).  A copy that fails is removed.
Told FinishCopy(sqlite3* dst, const std::string& path, int rc, bool check, Told why) {
  if (rc == SQLITE_OK && why.empty() && check) {
    std::string result = QueryValue(dst, "PRAGMA integrity_check", &rc);
    if (rc == SQLITE_OK && result != "ok") why = Tell(Msg::kRpCopyIntegrity, {result});
  }
  if (rc != SQLITE_OK && why.empty()) why = Tell(Msg::kRpCannotWriteItWhy, {sqlite3_errstr(rc)});
  sqlite3_close_v2(dst);
  if (!why.empty()) RemoveDatabase(path);
  return why;
}

// Whether the open copy `dst` reads as pages of `size` bytes in all.
Told ReadsAs(sqlite3* dst, sqlite3_int64 size, int* rc) {
  std::string pages = QueryValue(dst, "PRAGMA page_count", rc);
  std::string page_size = *rc == SQLITE_OK ? QueryValue(dst, "PRAGMA page_size", rc) : std::string();
  if (*rc == SQLITE_OK && std::atoll(pages.c_str()) * std::atoll(page_size.c_str()) != size)
    return Tell(Msg::kRpCopyNotAsRead);
  return Told();
}

}  // namespace

Told CopyReadsAsWritten(const std::string& path, sqlite3_int64 size) {
  sqlite3* dst = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &dst, SQLITE_OPEN_READONLY, nullptr);
  Told why = rc == SQLITE_OK ? ReadsAs(dst, size, &rc) : Told();
  return FinishCopy(dst, path, rc, false, why);
}

std::string FreeName(const std::string& base) {
  for (int n = 1;; n++) {
    std::string name = n == 1 ? base : base + "." + std::to_string(n);
    bool taken = Exists(name) || Exists(name + kMarkerSuffix);
    for (const char* suffix : platform::kSiblingSuffixes) taken = taken || Exists(name + suffix);
    if (!taken) return name;
  }
}

void RemoveDatabase(const std::string& path) {
  std::error_code ec;
  fs::remove(fs::u8path(path), ec);
  for (const char* suffix : platform::kSiblingSuffixes) fs::remove(fs::u8path(path + suffix), ec);
}

Told WriteCopy(sqlite3* src, const std::string& path, std::string* content, bool check) {
  int rc = SQLITE_OK;
  if (QueryValue(src, "PRAGMA page_count", &rc) == "0" && rc == SQLITE_OK) {
    // SQLite would write a first page into the copy of an empty database:
    // an empty file is its copy.
    std::ofstream empty(fs::u8path(path), std::ios::binary | std::ios::trunc);
    empty.close();
    if (!empty) {
      RemoveDatabase(path);
      return Tell(Msg::kRpCannotWriteIt);
    }
    if (content != nullptr) *content = platform::Sha256Hex(nullptr, 0);
    return Told();
  }
  // With its hash asked for, the pages are read once, hashed and written
  // as they are, as a copy of the file would be.
  if (content != nullptr) {
    sqlite3_int64 size = 0;
    Told why;
    {
      DatabasePages progress(src, Msg::kPgCopying);
      why = WritePages(src, path, content, &size);
    }
    sqlite3* dst = nullptr;
    if (why.empty()) {
      // The copy must read as the pages it was written from.
      rc = sqlite3_open_v2(path.c_str(), &dst, SQLITE_OPEN_READONLY, nullptr);
      if (rc == SQLITE_OK) why = ReadsAs(dst, size, &rc);
    }
    return FinishCopy(dst, path, rc, check, why);
  }
  sqlite3* dst = nullptr;
  rc = sqlite3_open_v2(path.c_str(), &dst, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc == SQLITE_OK) {
    // Exclusive locking: a copy of a file in WAL mode passes through WAL
    // mode here without a -shm file.
    rc = sqlite3_exec(dst, "PRAGMA locking_mode=EXCLUSIVE;", nullptr, nullptr, nullptr);
  }
  if (rc == SQLITE_OK) {
    sqlite3_backup* b = sqlite3_backup_init(dst, "main", src, "main");
    if (b == nullptr) {
      rc = sqlite3_errcode(dst);
    } else {
      rc = sqlite3_backup_step(b, -1);
      int fin = sqlite3_backup_finish(b);
      rc = rc == SQLITE_DONE ? fin : rc;
    }
  }
  if (rc == SQLITE_OK) rc = sqlite3_exec(dst, "PRAGMA journal_mode=DELETE;", nullptr, nullptr, nullptr);
  return FinishCopy(dst, path, rc, check, Told());
}

// Only once the copy is checked is the target locked, kept under a second
// name and replaced by one rename, so that at every moment a whole file
// stands under the target's name.  On failure the copy is removed and the
// target left as it was.
namespace {

// One replacement under the target's lock: what it holds, and each of its
// stages.  A stage that fails gives up: the lock let go, the old file's
// second name and its marker undone, the copy removed.
class Replacement {
 public:
  Replacement(const FileFacts& facts, const std::string& temp)
      : temp_(temp), target_(facts.path), into_(facts.present ? facts.real : facts.path) {}
  ~Replacement() { Unlock(); }
  Replacement(const Replacement&) = delete;
  Replacement& operator=(const Replacement&) = delete;

  // The current file locked, checked against `expected` and kept under a
  // second name (`stamp`'s).  False once given up.
  bool Keep(const std::string& stamp, const std::string& expected);
  // The copy renamed over the target under the lock.  False once given up.
  bool RenameLocked();
  // Windows: the copy renamed over the target in the moment the lock is
  // let go, what another program did meanwhile checked.  False once given
  // up.
  bool RenameBetweenLocks();
  // The names made last through a power cut; the result.
  ReplaceResult Finish();
  const ReplaceResult& result() const { return result_; }

 private:
  void Unlock() {
    if (lock_ != nullptr) sqlite3_close_v2(lock_);
    lock_ = nullptr;
  }
  bool GiveUp(ReplaceProblem problem, const std::string& file, const Told& reason);
  Told TakeLock(ReplaceProblem* problem);

  const std::string temp_, target_, into_;
  std::string kept_;     // the current file's second name, once made
  bool linked_ = false;  // kept_ is the current file itself, not a copy of it
  bool marker_moved_ = false;
  sqlite3* lock_ = nullptr;
  // The target's lock, waited for by the one rule, within one budget for
  // every wait of the replacement.
  platform::LockWait wait_;
  ReplaceResult result_;
};

bool Replacement::GiveUp(ReplaceProblem problem, const std::string& file, const Told& reason) {
  // The lock goes first: Windows removes no name of a file still open.
  Unlock();
  std::error_code ignored;
  if (marker_moved_) fs::rename(fs::u8path(kept_ + kMarkerSuffix), fs::u8path(into_ + kMarkerSuffix), ignored);
  Told also;
  if (!kept_.empty() && !fs::remove(fs::u8path(kept_), ignored) && Exists(kept_)) {
    also = Tell(Msg::kRpSecondName, {kept_});
  }
  RemoveDatabase(temp_);
  result_.problem = problem;
  result_.detail = {file, reason + also, problem == ReplaceProblem::kHeld};
  return false;
}

// The target's lock; its log or journal is folded into it first, so that
// nothing beside the new file belongs to the old one.  Nothing told, or
// why not.
Told Replacement::TakeLock(ReplaceProblem* problem) {
  int rc = sqlite3_open_v2(into_.c_str(), &lock_, SQLITE_OPEN_READWRITE, nullptr);
  if (rc == SQLITE_OK) rc = platform::ExecWaiting(lock_, "PRAGMA journal_mode=DELETE; BEGIN EXCLUSIVE;", &wait_);
  // The switch of journal mode reads the schema, which damaged pages can
  // make unreadable; the lock itself reads none.  With nothing to fold
  // in, the lock alone is taken, by the same rule.
  if ((rc & 0xff) == SQLITE_CORRUPT && NothingToFold(into_))
    rc = platform::ExecWaiting(lock_, "BEGIN EXCLUSIVE;", &wait_);
  if (rc == SQLITE_OK) return Told();
  Unlock();
  // A file SQLite does not take for a database no program of SQLite can
  // hold or write: there is no lock to take, and nothing to fold in.
  if ((rc & 0xff) == SQLITE_NOTADB) return Told();
  *problem = platform::IsBusy(rc) ? ReplaceProblem::kHeld : ReplaceProblem::kCannotLock;
  return platform::IsBusy(rc) ? HeldReason(wait_) : Tell(Msg::kRpCannotLock, {sqlite3_errstr(rc)});
}

bool Replacement::Keep(const std::string& stamp, const std::string& expected) {
  const std::string name_kept = FreeName(target_ + ".replaced." + stamp);
  // Windows: no second name is made while another program has the file
  // open, as it could not be removed again if the rename then fails.
  for (wait_.Try(); platform::OpenElsewhere(into_); wait_.Try()) {
    if (!wait_.Pause()) return GiveUp(ReplaceProblem::kHeld, target_, HeldReason(wait_));
  }
  ReplaceProblem problem = ReplaceProblem::kNone;
  Told why_not = TakeLock(&problem);
  if (!why_not.empty()) return GiveUp(problem, target_, why_not);
  if (!expected.empty()) {
    // What was judged is what is replaced: a write since then is someone
    // else's, and stays.
    std::string now;
    if (lock_ == nullptr || !ContentHash(lock_, &now) || now != expected) {
      return GiveUp(ReplaceProblem::kChangedSince, target_, Tell(Msg::kRpWrittenSince));
    }
  }
  std::error_code ec;
  fs::create_hard_link(fs::u8path(into_), fs::u8path(name_kept), ec);
  linked_ = !ec;
  if (ec) {
    ec.clear();
    if (!fs::copy_file(fs::u8path(into_), fs::u8path(name_kept), fs::copy_options::none, ec) || ec)
      return GiveUp(ReplaceProblem::kCannotKeep, name_kept, Tell(Msg::kRpCannotKeep, {ec.message()}));
  }
  kept_ = name_kept;
  if (Exists(into_ + kMarkerSuffix)) {
    fs::rename(fs::u8path(into_ + kMarkerSuffix), fs::u8path(kept_ + kMarkerSuffix), ec);
    marker_moved_ = !ec;
  }
  return true;
}

bool Replacement::RenameLocked() {
  // The rename happens under the lock: whoever opens the target after it
  // gets the restored file, whoever had it open keeps the old one.
  std::string why_not;
  if (platform::RenameOver(temp_, into_, &why_not) != platform::Replaced::kDone)
    return GiveUp(ReplaceProblem::kCannotReplace, target_, Tell(Msg::kRpCannotReplace, {why_not}));
  return true;
}

bool Replacement::RenameBetweenLocks() {
  // Windows renames over no open file, and SQLite opens its files
  // without FILE_SHARE_DELETE: the lock is let go just before the rename.
  // What another program may do in between is checked: a write before
  // the rename is seen in the file and nothing is restored; a program
  // that still has the file open makes the rename fail and it is tried
  // again under the lock while the wait lasts; a write in the moment
  // between the check and the rename goes to the old file, which is the
  // kept one when it has a second name, and is reported then.
  const std::string seen = WriteStamp(into_);
  std::string why_not;
  for (;;) {
    wait_.Try();
    Unlock();
    bool changed = WriteStamp(into_) != seen;
    for (const char* suffix : {platform::kWalSuffix, platform::kJournalSuffix})
      changed = changed || Exists(into_ + suffix);
    if (changed) {
      return GiveUp(ReplaceProblem::kWritten, target_, Tell(Msg::kRpWrittenWhile));
    }
    platform::Replaced done = platform::RenameOver(temp_, into_, &why_not);
    if (done == platform::Replaced::kDone) break;
    if (done == platform::Replaced::kFailed)
      return GiveUp(ReplaceProblem::kCannotReplace, target_, Tell(Msg::kRpCannotReplace, {why_not}));
    if (!wait_.Pause()) {
      return GiveUp(ReplaceProblem::kHeld, target_, Tell(Msg::kRpHeldCannotReplace, {HeldReason(wait_), why_not}));
    }
    ReplaceProblem problem = ReplaceProblem::kNone;
    Told lock_problem = TakeLock(&problem);
    if (!lock_problem.empty()) return GiveUp(problem, target_, lock_problem);
  }
  if (linked_ && WriteStamp(kept_) != seen) result_.slipped = kept_;
  return true;
}

ReplaceResult Replacement::Finish() {
  Unlock();
  // The new file's name, and the old one's second name, last through a
  // power cut: their folders are synced (the rename is done; a folder that
  // cannot be synced leaves them to the system, as any other write).
  std::string ignored;
  platform::SyncFolderOf(into_, &ignored);
  if (!kept_.empty() && fs::u8path(kept_).parent_path() != fs::u8path(into_).parent_path())
    platform::SyncFolderOf(kept_, &ignored);
  result_.kept = kept_;
  return result_;
}

}  // namespace

ReplaceResult ReplaceLocked(const FileFacts& facts, const std::string& temp, const std::string& stamp,
                            const std::string& expected) {
  Replacement r(facts, temp);
  if (facts.present && !r.Keep(stamp, expected)) return r.result();
  const bool renamed = !facts.present || platform::kReplacesOpenFiles ? r.RenameLocked() : r.RenameBetweenLocks();
  if (!renamed) return r.result();
  return r.Finish();
}

}  // namespace doctor
