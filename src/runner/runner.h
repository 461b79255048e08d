// Sending statements and reporting their failures.
//
// A statement is sent by ExecuteSql or ExecuteDdl.  A checked statement (one
// with a failure format) whose result is not 0 prints that format, with the
// statement text in place of %s and the connection's error code in place of
// %d; an unchecked statement prints nothing.  No failure stops anything: the
// next statement always runs.
//
// The runner layer, below both ladders: it includes no other layer
// (cmake/layers.cmake).
#ifndef VELTODB_UPGRADE_RUNNER_H
#define VELTODB_UPGRADE_RUNNER_H

#include <cstddef>
#include <string>
#include <vector>

#include "runner/console.h"
#include "veltodb.h"

namespace runner {

enum class Call { Sql, Ddl };

// One statement exactly as sent.
struct Statement {
  Call call;
  const char* failure;  // failure format; nullptr when unchecked
  const char* text;
};

// The transaction that holds a whole ladder: begun before its first
// statement, committed right after its version stamp.  A statement that
// fails inside it undoes only itself (SQLite's statement rollback) and the
// ladder goes on; a run stopped before the commit leaves the file as it was
// (the journal undoes what was written on the next open).  The begin is
// unchecked: it fails only where every statement after it fails too (no
// open database).
constexpr char kBeginTransaction[] = "BEGIN;";
constexpr char kCommitTransaction[] = "COMMIT;";
// Sent instead of the commit when the stamp fails: a ladder that cannot
// record how far it got keeps nothing, so the next run does not send its
// inserts a second time.  Unchecked: the stamp's failure line is the
// report.
constexpr char kRollbackTransaction[] = "ROLLBACK;";

// A checked ExecuteSql statement.
constexpr Statement Sql(const char* failure, const char* text) { return {Call::Sql, failure, text}; }
// A checked ExecuteDdl statement.
constexpr Statement Ddl(const char* failure, const char* text) { return {Call::Ddl, failure, text}; }
// An unchecked ExecuteSql statement.
constexpr Statement Unchecked(const char* text) { return {Call::Sql, nullptr, text}; }

// The failure line of `format`: %s becomes `text`, %d becomes `code`, %%
// becomes %, everything else is copied byte for byte.
std::string FormatFailure(const char* format, const char* text, int code);
// True when `format` takes the error code.
bool TakesErrorCode(const char* format);

class Runner {
 public:
  // `buffer` is the statement buffer that row statements are formatted
  // into, `size` bytes long.
  Runner(DbConnection* db, Console& console, char* buffer, size_t size)
      : db_(db), console_(console), buffer_(buffer), size_(size) {}

  // Sends one statement; returns the provider's result.
  int Run(const Statement& s);
  int Run(Call call, const char* failure, const char* text);

  template <size_t N>
  void Run(const Statement (&list)[N]) {
    for (const Statement& s : list) Run(s);
  }

  // Row statements: each row is rendered into the statement buffer by the
  // Render overload of its row type (found beside the row type), which
  // returns the length of the whole statement, then sent.
  // Returns false when one of them failed.
  template <typename Row>
  bool RunRows(const Row* rows, size_t count, Call call, const char* failure) {
    bool ok = true;
    for (size_t i = 0; i < count; i++) {
      if (RunRow(rows[i], call, failure) != 0) ok = false;
    }
    return ok;
  }
  template <typename Row>
  int RunRow(const Row& row, Call call, const char* failure) {
    return RunRendered(Render(buffer_, size_, row), call, failure);
  }

  // Formats a statement into the statement buffer and sends it.
  int RunFormatted(Call call, const char* failure, const char* format, ...) VU_PRINTF(4, 5);

  // Begins the ladder's transaction (unchecked).
  void Begin();
  // Commits it.  A commit that fails is the stamp's failure: reported by
  // `failure` (the stamp's failure format; nullptr when the stamp has
  // already been reported or was not sent) with the statement buffer's
  // text, the stamp just formatted there.
  int Commit(const char* failure);
  // Rolls it back (unchecked).
  void Rollback();

  // Prints the failure line of `failure` for `text`, as a failed checked
  // statement does.
  void Report(const char* failure, const char* text);

  // The progress line.
  void Progress() { console_.Print(kProgressLine); }

  // For tests: a statement too long for the statement buffer is not sent;
  // its whole length is added to `*lengths` instead.  Without this the
  // runner sends what fits, as the tool always has (no statement of its own
  // comes near the 1024 bytes).
  void RefuseCutStatements(std::vector<size_t>* lengths) { refused_ = lengths; }

  DbConnection* db() const { return db_; }

 private:
  // Sends the statement just formatted into the buffer; `length` is what
  // formatting it reported.
  int RunRendered(int length, Call call, const char* failure);

  DbConnection* db_;
  Console& console_;
  char* buffer_;
  size_t size_;
  std::vector<size_t>* refused_ = nullptr;
};

}  // namespace runner

#endif  // VELTODB_UPGRADE_RUNNER_H
