/*
 * Sends statements over the connection and turns a nonzero result into one console line when a
 * failure format is given. Formatted and row statements are first written to the shared buffer,
 * then go through RunRendered to Run. Commit reports whatever that buffer holds, so nothing else
 * may be formatted between the stamp and the commit.
 */
#include "runner/runner.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace runner {

std::string FormatFailure(const char* format, const char* text, int code) {
  std::string line;
  for (const char* p = format; *p != '\0'; p++) {
    if (p[0] == '%' && p[1] == 's') {
      // Appended whole and not scanned again, so a %d inside the statement itself stays as
      // written.
      line += text;
      p++;
    } else if (p[0] == '%' && p[1] == 'd') {
      line += std::to_string(code);
      p++;
    } else if (p[0] == '%' && p[1] == '%') {
      line += '%';
      p++;
    } else {
      line += *p;
    }
  }
  return line;
}

bool TakesErrorCode(const char* format) {
  for (const char* p = format; *p != '\0'; p++) {
    // Skipping both characters keeps "%%d" from counting as %d: it prints a percent sign and a d.
    if (p[0] == '%' && p[1] == '%') {
      p++;
    } else if (p[0] == '%' && p[1] == 'd') {
      return true;
    }
  }
  return false;
}

int Runner::Run(const Statement& s) { return Run(s.call, s.failure, s.text); }

int Runner::Run(Call call, const char* failure, const char* text) {
  int rc = call == Call::Ddl ? db_->ExecuteDdl(text) : db_->ExecuteSql(text);
  if (rc != 0 && failure != nullptr) Report(failure, text);
  return rc;
}

void Runner::Report(const char* failure, const char* text) {
  int code = TakesErrorCode(failure) ? db_->GetLastErrorCode() : 0;
  std::string line = FormatFailure(failure, text, code);
  console_.Write(line.data(), line.size());
}

void Runner::Begin() { db_->ExecuteSql(kBeginTransaction); }

int Runner::Commit(const char* failure) {
  int rc = db_->ExecuteSql(kCommitTransaction);
  if (rc != 0 && failure != nullptr) Report(failure, buffer_);
  return rc;
}

void Runner::Rollback() { db_->ExecuteSql(kRollbackTransaction); }

int Runner::RunRendered(int length, Call call, const char* failure) {
  // The length excludes the terminator: with 1024 bytes, 1023 fits and 1024 is cut. The -1 makes
  // RunRows count the row as failed.
  if (refused_ != nullptr && length >= 0 && static_cast<size_t>(length) >= size_) {
    refused_->push_back(static_cast<size_t>(length));
    return -1;
  }
  return Run(call, failure, buffer_);
}

int Runner::RunFormatted(Call call, const char* failure, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int length = std::vsnprintf(buffer_, size_, format, args);
  va_end(args);
  return RunRendered(length, call, failure);
}

}  // namespace runner
