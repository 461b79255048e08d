#include "runner/console.h"

#include <cstdarg>
#include <cstring>
#include <vector>

namespace runner {

void Console::Print(const char* text) { Write(text, std::strlen(text)); }

void Console::Printf(const char* format, ...) {
  char small[256];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (n < 0) return;
  if (static_cast<size_t>(n) < sizeof small) {
    Write(small, static_cast<size_t>(n));
    return;
  }
  std::vector<char> big(static_cast<size_t>(n) + 1);
  va_start(args, format);
  std::vsnprintf(big.data(), big.size(), format, args);
  va_end(args);
  Write(big.data(), static_cast<size_t>(n));
}

// A console that cannot be written (a pipe closed by its reader, a full
// disk) is no reason to stop the run: the bytes are lost, nothing else.
// The stream's error is cleared so that every later write is tried anew.
void StdoutConsole::Write(const char* data, size_t n) {
  bool written = std::fwrite(data, 1, n, stdout) == n;
  if (std::fflush(stdout) != 0 || !written) std::clearerr(stdout);
}

}  // namespace runner
