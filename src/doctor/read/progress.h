// The progress of long work (checking every page of a database, copying
// it), counted as it goes: what, how far, of how much.  Nothing counts
// until the program installs a sink to report it to (report/progress.h
// draws it on a terminal); until then each piece of work costs a check of
// one flag.
#ifndef VELTODB_DOCTOR_PROGRESS_H
#define VELTODB_DOCTOR_PROGRESS_H

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "doctor/model/told.h"

namespace doctor {

class ProgressWork;

// Where the work goes while it lasts: each piece when it begins and when
// it ends, on the thread that does it.  A sink reads a piece's `done` from
// any thread while the piece lasts.  The default reports to no one.
class ProgressSink {
 public:
  virtual ~ProgressSink() = default;
  virtual void Begin(ProgressWork* /*work*/) {}
  virtual void End(ProgressWork* /*work*/) {}
};

// Has the work of this process from now on reported to `sink`, once (the
// first sink stays; it must last as long as the process).  The pages
// SQLite reads count from then.
void InstallProgress(ProgressSink* sink);

// A piece of long work on this thread, reported while it lasts: `what`,
// `total` bytes.  While it lasts the pages of a main database this thread
// reads through SQLite count towards it, each once; or Add() counts what
// the work did itself.
class ProgressWork {
 public:
  ProgressWork(Told what, std::uint64_t total, int page_size = 0);
  ~ProgressWork();
  ProgressWork(const ProgressWork&) = delete;
  ProgressWork& operator=(const ProgressWork&) = delete;
  void Add(std::uint64_t bytes);
  // A page at byte `offset` of the file, read: counted the first time.
  void Page(sqlite3_int64 offset);

  const Told what;
  const std::uint64_t total;
  std::atomic<std::uint64_t> done{0};

 private:
  bool on_ = false;
  int page_size_ = 0;
  std::vector<bool> seen_;
  ProgressWork* outer_ = nullptr;
};

// The pages of `db`'s main database, read on this thread: `what` (told of
// the database's name), of the database's size.
class DatabasePages : public ProgressWork {
 public:
  DatabasePages(sqlite3* db, Msg what);
};

}  // namespace doctor

#endif  // VELTODB_DOCTOR_PROGRESS_H
