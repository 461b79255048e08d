// The console the tool reports to: bytes in, nothing else.
#ifndef VELTODB_UPGRADE_CONSOLE_H
#define VELTODB_UPGRADE_CONSOLE_H

#include <cstddef>
#include <cstdio>
#include <string>

#if defined(__GNUC__)
#define VU_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))
#else
#define VU_PRINTF(fmt, args)
#endif

namespace runner {

// The lines a run prints besides its failures: the progress line after
// each step, and the start of the line of the stored version.
constexpr char kProgressLine[] = "Execute Finished!";
constexpr char kVersionLinePrefix[] = "dbversion: ";

class Console {
 public:
  virtual ~Console() = default;
  // Writes `n` bytes exactly as given; they reach the console at once.
  virtual void Write(const char* data, size_t n) = 0;

  void Print(const char* text);
  void Printf(const char* format, ...) VU_PRINTF(2, 3);
};

// Standard output, flushed after every write so each line is visible the
// moment it is printed (the last one stays on screen during the pause).  A
// write that fails is lost and nothing else: the run goes on.
class StdoutConsole final : public Console {
 public:
  void Write(const char* data, size_t n) override;
};

// Keeps everything written, for tests.
class StringConsole final : public Console {
 public:
  void Write(const char* data, size_t n) override { text.append(data, n); }
  std::string text;
};

}  // namespace runner

#endif  // VELTODB_UPGRADE_CONSOLE_H
