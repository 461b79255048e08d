/*
 * Counts how far long work has come, in distinct database pages read through SQLite and in bytes
 * the work adds itself, for a sink to show. Installing a sink registers a VFS over the system's
 * and makes it the default; its file methods hand their calls on, and a read or fetch of a main
 * database also reports its offset to the innermost ProgressWork of the thread. That object marks
 * the page as seen and raises `done`, which other threads may read. A connection opened before
 * InstallProgress keeps the VFS it was opened with, so its pages are not counted.
 */
#include "doctor/read/progress.h"

#include <cstring>
#include <string>
#include <utility>

namespace doctor {

namespace {

std::atomic<bool> g_on{false};
// The innermost work of this thread. Being thread-local, it lets Count and Page touch `seen_`
// without a lock.
thread_local ProgressWork* t_current = nullptr;

// Stored after Register(), so a thread can find g_on set and this still null; a ProgressWork begun
// then stays off.
std::atomic<ProgressSink*> g_sink{nullptr};

// The system's VFS, and over it one that counts the pages of main
// databases a thread reads while it has work under way.
sqlite3_vfs* g_real = nullptr;
sqlite3_vfs g_counting;

// SQLite allocates szOsFile bytes and passes them round as a sqlite3_file, so `base` must stay the
// first member for the casts to hold. The system's file object lies right behind this struct in
// the same block.
struct CountedFile {
  sqlite3_file base;
  sqlite3_file* real;
  bool main;
};

sqlite3_file* Real(sqlite3_file* f) { return reinterpret_cast<CountedFile*>(f)->real; }

// Counted before the read is made and whatever its result; `main` keeps journals, logs and
// temporary files out.
void Count(sqlite3_file* f, sqlite3_int64 offset) {
  if (t_current != nullptr && reinterpret_cast<CountedFile*>(f)->main) t_current->Page(offset);
}

int Close(sqlite3_file* f) {
  sqlite3_file* r = Real(f);
  return r->pMethods != nullptr ? r->pMethods->xClose(r) : SQLITE_OK;
}
int Read(sqlite3_file* f, void* buf, int n, sqlite3_int64 at) {
  Count(f, at);
  return Real(f)->pMethods->xRead(Real(f), buf, n, at);
}
int Write(sqlite3_file* f, const void* buf, int n, sqlite3_int64 at) {
  return Real(f)->pMethods->xWrite(Real(f), buf, n, at);
}
int Truncate(sqlite3_file* f, sqlite3_int64 size) { return Real(f)->pMethods->xTruncate(Real(f), size); }
int Sync(sqlite3_file* f, int flags) { return Real(f)->pMethods->xSync(Real(f), flags); }
int FileSize(sqlite3_file* f, sqlite3_int64* size) { return Real(f)->pMethods->xFileSize(Real(f), size); }
int Lock(sqlite3_file* f, int level) { return Real(f)->pMethods->xLock(Real(f), level); }
int Unlock(sqlite3_file* f, int level) { return Real(f)->pMethods->xUnlock(Real(f), level); }
int CheckReserved(sqlite3_file* f, int* out) { return Real(f)->pMethods->xCheckReservedLock(Real(f), out); }
int FileControl(sqlite3_file* f, int op, void* arg) { return Real(f)->pMethods->xFileControl(Real(f), op, arg); }
int SectorSize(sqlite3_file* f) { return Real(f)->pMethods->xSectorSize(Real(f)); }
int Device(sqlite3_file* f) { return Real(f)->pMethods->xDeviceCharacteristics(Real(f)); }
int ShmMap(sqlite3_file* f, int i, int size, int extend, void volatile** p) {
  return Real(f)->pMethods->xShmMap(Real(f), i, size, extend, p);
}
int ShmLock(sqlite3_file* f, int offset, int n, int flags) {
  return Real(f)->pMethods->xShmLock(Real(f), offset, n, flags);
}
void ShmBarrier(sqlite3_file* f) { Real(f)->pMethods->xShmBarrier(Real(f)); }
int ShmUnmap(sqlite3_file* f, int del) { return Real(f)->pMethods->xShmUnmap(Real(f), del); }
// With memory mapping SQLite takes pages from here rather than through xRead. When the fetch
// yields no page and a read follows, the page still counts once, because Page() remembers it.
int Fetch(sqlite3_file* f, sqlite3_int64 at, int n, void** p) {
  Count(f, at);
  return Real(f)->pMethods->xFetch(Real(f), at, n, p);
}
int Unfetch(sqlite3_file* f, sqlite3_int64 at, void* p) { return Real(f)->pMethods->xUnfetch(Real(f), at, p); }

// One table of methods for each version the system's files have.
sqlite3_io_methods g_methods[4];

int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* out_flags) {
  CountedFile* c = reinterpret_cast<CountedFile*>(f);
  c->real = reinterpret_cast<sqlite3_file*>(c + 1);
  c->main = (flags & SQLITE_OPEN_MAIN_DB) != 0;
  // Zeroed so that pMethods is null if the system's xOpen fails without setting it.
  std::memset(c->real, 0, static_cast<size_t>(g_real->szOsFile));
  const int rc = g_real->xOpen(g_real, name, c->real, flags, out_flags);
  const sqlite3_io_methods* m = c->real->pMethods;
  // SQLite calls xClose after a failed open when pMethods is set, so null has to stay null.
  // Otherwise the version is held to 0..3 and picks the table: a version 2 file gets the shared
  // memory methods but no xFetch.
  f->pMethods = m == nullptr ? nullptr : &g_methods[m->iVersion < 0 ? 0 : m->iVersion > 3 ? 3 : m->iVersion];
  return rc;
}

void Register() {
  g_real = sqlite3_vfs_find(nullptr);
  if (g_real == nullptr) return;
  // The copy keeps the system's other methods and its private data, so everything but opening a
  // file works as before.
  g_counting = *g_real;
  g_counting.zName = "veltodb-doctor-progress";
  g_counting.pNext = nullptr;
  // Room for ours and the system's file, aligned as the system's.
  g_counting.szOsFile = static_cast<int>(sizeof(CountedFile) + static_cast<size_t>(g_real->szOsFile));
  g_counting.xOpen = Open;
  for (int v = 0; v < 4; v++) {
    sqlite3_io_methods& m = g_methods[v];
    m = sqlite3_io_methods{v,       Close,      Read,          Write,       Truncate,   Sync,   FileSize,
                           Lock,    Unlock,     CheckReserved, FileControl, SectorSize, Device, ShmMap,
                           ShmLock, ShmBarrier, ShmUnmap,      Fetch,       Unfetch};
    // A table must not offer what the system's file lacks: shared memory begins with version 2,
    // fetching with version 3.
    if (v < 2) m.xShmMap = nullptr, m.xShmLock = nullptr, m.xShmBarrier = nullptr, m.xShmUnmap = nullptr;
    if (v < 3) m.xFetch = nullptr, m.xUnfetch = nullptr;
  }
  sqlite3_vfs_register(&g_counting, 1);
}

}  // namespace

void InstallProgress(ProgressSink* sink) {
  // The exchange lets one caller through even when several threads arrive together; a null sink
  // returns before it and leaves the place free.
  if (sink == nullptr || g_on.exchange(true)) return;
  Register();
  g_sink.store(sink);
}

ProgressWork::ProgressWork(Told w, std::uint64_t t, int page_size) : what(std::move(w)), total(t) {
  ProgressSink* sink = g_sink.load();
  if (sink == nullptr) return;
  on_ = true;
  if (page_size > 0) {
    page_size_ = page_size;
    // The one extra entry takes a partial last page: 10000 bytes in pages of 4096 give 2 + 1 = 3
    // entries, for offsets 0, 4096 and 8192.
    seen_.assign(static_cast<size_t>(total / static_cast<std::uint64_t>(page_size)) + 1, false);
  }
  outer_ = t_current;
  t_current = this;
  sink->Begin(this);
}

// Puts the outer work back, so pieces on a thread must end in the reverse order of their
// beginning. While an inner piece lasts, pages count towards it alone.
ProgressWork::~ProgressWork() {
  ProgressSink* sink = g_sink.load();
  if (!on_ || sink == nullptr) return;
  t_current = outer_;
  sink->End(this);
}

void ProgressWork::Add(std::uint64_t bytes) {
  if (on_) done.fetch_add(bytes, std::memory_order_relaxed);
}

// Any offset inside a page stands for the page: with 4096, reads at 0 and at 24 are both page 0
// and add 4096 once. Pages past the end of `seen_`, as when the file has grown, are ignored.
void ProgressWork::Page(sqlite3_int64 offset) {
  if (page_size_ == 0 || offset < 0) return;
  const size_t page = static_cast<size_t>(offset / page_size_);
  if (page >= seen_.size() || seen_[page]) return;
  seen_[page] = true;
  done.fetch_add(static_cast<std::uint64_t>(page_size_), std::memory_order_relaxed);
}

namespace {

// Gives 0 when progress is off or the query fails; a page size of 0 then turns page counting off.
std::int64_t PragmaOf(sqlite3* db, const char* sql) {
  if (!g_on.load(std::memory_order_relaxed)) return 0;
  sqlite3_stmt* st = nullptr;
  std::int64_t v = 0;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
    v = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  return v;
}

std::string NameOfMain(sqlite3* db) {
  const char* path = sqlite3_db_filename(db, "main");
  std::string name = path != nullptr ? path : "";
  const size_t slash = name.find_last_of("/\\");
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

}  // namespace

DatabasePages::DatabasePages(sqlite3* db, Msg w)
    : ProgressWork(
          g_on.load() ? Tell(w, {NameOfMain(db)}) : Told(),
          static_cast<std::uint64_t>(PragmaOf(db, "PRAGMA main.page_count") * PragmaOf(db, "PRAGMA main.page_size")),
          static_cast<int>(PragmaOf(db, "PRAGMA main.page_size"))) {}

}  // namespace doctor
