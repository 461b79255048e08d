// Sending statements and reporting their failures.
//
// A statement is sent by ExecuteSql or ExecuteDdl.  A checked statement whose
// result is not 0 prints its failure format, with the statement text in
// place of %s and the connection's error code in place of %d; an unchecked
// statement prints nothing.  No failure stops anything: the next statement
// always runs.
#ifndef VELTODB_UPGRADE_RUNNER_H
#define VELTODB_UPGRADE_RUNNER_H

#include <cstddef>
#include <string>

#include "runner/console.h"
#include "veltodb.h"

namespace runner {

enum class Call { Sql, Ddl };

// One statement exactly as sent.
struct Statement {
  Call call;
  bool checked;
  const char* failure;  // failure format; nullptr when unchecked
  const char* text;
};

// A checked ExecuteSql statement.
constexpr Statement Sql(const char* failure, const char* text) { return {Call::Sql, true, failure, text}; }
// A checked ExecuteDdl statement.
constexpr Statement Ddl(const char* failure, const char* text) { return {Call::Ddl, true, failure, text}; }
// An unchecked ExecuteSql statement.
constexpr Statement Unchecked(const char* text) { return {Call::Sql, false, nullptr, text}; }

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
  int Run(Call call, bool checked, const char* failure, const char* text);

  template <size_t N>
  void Run(const Statement (&list)[N]) {
    for (const Statement& s : list) Run(s);
  }

  // Row statements: each row is rendered into the statement buffer by the
  // Render overload of its row type (found beside the row type), then sent.
  template <typename Row, size_t N>
  void RunRows(const Row (&rows)[N], Call call, bool checked, const char* failure) {
    for (const Row& row : rows) RunRow(row, call, checked, failure);
  }
  template <typename Row>
  int RunRow(const Row& row, Call call, bool checked, const char* failure) {
    Render(buffer_, size_, row);
    return Run(call, checked, failure, buffer_);
  }

  // Formats a statement into the statement buffer and sends it.
  int RunFormatted(Call call, bool checked, const char* failure, const char* format, ...) VU_PRINTF(5, 6);

  // The progress line.
  void Progress() { console_.Print("Execute Finished!"); }

  DbConnection* db() const { return db_; }
  Console& console() const { return console_; }
  char* buffer() const { return buffer_; }
  size_t buffer_size() const { return size_; }

 private:
  DbConnection* db_;
  Console& console_;
  char* buffer_;
  size_t size_;
};

}  // namespace runner

#endif  // VELTODB_UPGRADE_RUNNER_H
