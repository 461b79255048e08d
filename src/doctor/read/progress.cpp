#include "doctor/read/progress.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "doctor/words/messages.h"
#include "platform/text.h"

namespace doctor {

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<bool> g_on{false};
thread_local ProgressWork* t_current = nullptr;

// The line: the work under way, drawn by a thread of its own ten times a
// second at most, so that the work itself only counts.
class Line {
 public:
  explicit Line(int delay_ms) : delay_(delay_ms), drawer_([this] { Draw(); }) {}
  ~Line() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    drawer_.join();
  }
  void Begin(ProgressWork* w) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (works_.empty()) since_ = Clock::now();
    works_.push_back(w);
    // The burst's line names each of its works once.
    if (!w->what.empty() && std::find(names_.begin(), names_.end(), w->what) == names_.end()) {
      names_.push_back(w->what);
      what_ = what_.empty() ? w->what : Say(Msg::kPgBoth, {what_, w->what});
    }
    // No delay: shown from the start, however short the work.
    if (delay_ <= 0 && !shown_) {
      shown_ = true;
      drawn_ = Clock::now();
      Write(Text(false));
    }
  }
  void End(ProgressWork* w) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (size_t i = 0; i < works_.size(); i++) {
      if (works_[i] == w) works_.erase(works_.begin() + static_cast<std::ptrdiff_t>(i));
    }
    // Work that ended while other work goes on stays counted, as done.
    ended_ += w->total;
    if (!works_.empty()) return;
    const std::string last = shown_ ? Text(true) : std::string();
    ended_ = 0;
    what_.clear();
    names_.clear();
    if (!shown_) return;
    // The whole burst's line, complete, stays; the next starts anew.
    Write(Say(Msg::kPgDone, {last}) + "\n");
    shown_ = false;
    width_ = 0;
  }

 private:
  // What, how far, of how much: all the work of this burst.
  std::string Text(bool complete) {
    std::uint64_t done = ended_, total = ended_;
    for (const ProgressWork* w : works_) {
      done += std::min(w->done.load(std::memory_order_relaxed), w->total);
      total += w->total;
    }
    if (complete) done = total;
    const std::uint64_t percent = total == 0 ? 100 : done * 100 / total;
    // In MB, or in KB below 10 MB.
    const unsigned shift = total >= (10u << 20) ? 20 : 10;
    const auto size = [shift](std::uint64_t n) { return std::to_string((n + (1u << (shift - 1))) >> shift); };
    return Say(Msg::kPgLine, {what_, std::to_string(percent), size(done), size(total), shift == 20 ? "MB" : "KB"});
  }
  void Write(const std::string& text) {
    const std::string pad = width_ > text.size() ? std::string(width_ - text.size(), ' ') : std::string();
    platform::WriteForReading(stderr, "\r" + text + pad);
    std::fflush(stderr);
    width_ = text.size();
  }
  void Draw() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
      // Ten times a second at most.
      wake_.wait_for(lock, std::chrono::milliseconds(100));
      if (stop_ || works_.empty()) continue;
      if (shown_ && Clock::now() - drawn_ < std::chrono::milliseconds(100)) continue;
      drawn_ = Clock::now();
      if (!shown_ && Clock::now() - since_ < std::chrono::milliseconds(delay_)) continue;
      shown_ = true;
      Write(Text(false));
    }
  }

  const int delay_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<ProgressWork*> works_;
  Clock::time_point since_, drawn_;
  bool stop_ = false, shown_ = false;
  size_t width_ = 0;
  std::uint64_t ended_ = 0;  // the bytes of the work of this burst that ended
  std::string what_;
  std::vector<std::string> names_;
  std::thread drawer_;
};

std::atomic<Line*> g_line{nullptr};

// The system's VFS, and over it one that counts the pages of main
// databases a thread reads while it has work on the line.
sqlite3_vfs* g_real = nullptr;
sqlite3_vfs g_counting;

struct CountedFile {
  sqlite3_file base;
  sqlite3_file* real;
  bool main;
};

sqlite3_file* Real(sqlite3_file* f) { return reinterpret_cast<CountedFile*>(f)->real; }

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
  std::memset(c->real, 0, static_cast<size_t>(g_real->szOsFile));
  const int rc = g_real->xOpen(g_real, name, c->real, flags, out_flags);
  const sqlite3_io_methods* m = c->real->pMethods;
  f->pMethods = m == nullptr ? nullptr : &g_methods[m->iVersion < 0 ? 0 : m->iVersion > 3 ? 3 : m->iVersion];
  return rc;
}

void Register() {
  g_real = sqlite3_vfs_find(nullptr);
  if (g_real == nullptr) return;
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
    if (v < 2) m.xShmMap = nullptr, m.xShmLock = nullptr, m.xShmBarrier = nullptr, m.xShmUnmap = nullptr;
    if (v < 3) m.xFetch = nullptr, m.xUnfetch = nullptr;
  }
  sqlite3_vfs_register(&g_counting, 1);
}

}  // namespace

void EnableProgress(int delay_ms) {
  if (g_on.exchange(true)) return;
  Register();
  static Line line(delay_ms);
  g_line.store(&line);
}

ProgressWork::ProgressWork(const Told& w, std::uint64_t t, int page_size) : what(Say(w)), total(t) {
  Line* line = g_line.load();
  if (line == nullptr) return;
  on_ = true;
  if (page_size > 0) {
    page_size_ = page_size;
    seen_.assign(static_cast<size_t>(total / static_cast<std::uint64_t>(page_size)) + 1, false);
  }
  outer_ = t_current;
  t_current = this;
  line->Begin(this);
}

ProgressWork::~ProgressWork() {
  Line* line = g_line.load();
  if (!on_ || line == nullptr) return;
  t_current = outer_;
  line->End(this);
}

void ProgressWork::Add(std::uint64_t bytes) {
  if (on_) done.fetch_add(bytes, std::memory_order_relaxed);
}

void ProgressWork::Page(sqlite3_int64 offset) {
  if (page_size_ == 0 || offset < 0) return;
  const size_t page = static_cast<size_t>(offset / page_size_);
  if (page >= seen_.size() || seen_[page]) return;
  seen_[page] = true;
  done.fetch_add(static_cast<std::uint64_t>(page_size_), std::memory_order_relaxed);
}

namespace {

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
          g_on.load() ? Say(w, {NameOfMain(db)}) : std::string(),
          static_cast<std::uint64_t>(PragmaOf(db, "PRAGMA main.page_count") * PragmaOf(db, "PRAGMA main.page_size")),
          static_cast<int>(PragmaOf(db, "PRAGMA main.page_size"))) {}

}  // namespace doctor
