// The progress line of long work (checking every page of a database,
// copying it), shown on standard error where it is a terminal, as one line
// that rewrites itself: what, how far, of how much.  Nothing of it is shown
// unless the command line turned it on (a terminal, not --json), nor for
// work that ends within about a second.
#ifndef VELTODB_DOCTOR_PROGRESS_H
#define VELTODB_DOCTOR_PROGRESS_H

#include <sqlite3.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "doctor/words/messages.h"

namespace doctor {

// Turns the progress line on for this process, once: standard error is a
// terminal and the report is not JSON.  `delay_ms`: how long work runs
// before its line shows.  Until then each piece of work costs a check of
// one flag.
void EnableProgress(int delay_ms = 1000);

// A piece of long work on this thread, on the progress line while it
// lasts: `what` (worded here), `total` bytes.  While it lasts the pages of a
// main database this thread reads through SQLite count towards it, each
// once; or Add() counts what the work did itself.
class ProgressWork {
 public:
  ProgressWork(const Told& what, std::uint64_t total, int page_size = 0);
  ~ProgressWork();
  ProgressWork(const ProgressWork&) = delete;
  ProgressWork& operator=(const ProgressWork&) = delete;
  void Add(std::uint64_t bytes);
  // A page at byte `offset` of the file, read: counted the first time.
  void Page(sqlite3_int64 offset);

  const std::string what;
  const std::uint64_t total;
  std::atomic<std::uint64_t> done{0};

 private:
  bool on_ = false;
  int page_size_ = 0;
  std::vector<bool> seen_;
  ProgressWork* outer_ = nullptr;
};

// The pages of `db`'s main database, read on this thread: `what` (a text
// of the message table, {1} the database's name), of the database's size.
class DatabasePages : public ProgressWork {
 public:
  DatabasePages(sqlite3* db, Msg what);
};

}  // namespace doctor

#endif  // VELTODB_DOCTOR_PROGRESS_H
