// Windows: LoadLibraryExA/GetProcAddress and Sleep.
//
// The provider is loaded by its bare name from the program's own folder and
// the system folder only (LOAD_LIBRARY_SEARCH_APPLICATION_DIR |
// LOAD_LIBRARY_SEARCH_SYSTEM32): the current directory and PATH are not
// searched, so a "veltodb.dll" planted beside the database files in the
// folder the tool runs in is never loaded in place of the program's own.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>

#include "platform/platform.h"

namespace platform {

namespace {

// "<system text> (error N)" for a GetLastError code, on one line.
std::string DescribeError(DWORD code) {
  char text[512] = {};
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text,
                           sizeof text, nullptr);
  std::string out(text, n);
  while (!out.empty() && (out.back() == '\r' || out.back() == '\n' || out.back() == ' ' || out.back() == '.')) {
    out.pop_back();
  }
  for (char& c : out) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  char number[32];
  std::snprintf(number, sizeof number, "error %lu", static_cast<unsigned long>(code));
  return out.empty() ? std::string(number) : out + " (" + number + ")";
}

}  // namespace

void* LoadSymbol(const char* name, const char* symbol, std::string* error) {
  HMODULE lib = LoadLibraryExA(name, nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (lib == nullptr) {
    DWORD code = GetLastError();
    *error = std::string("cannot load ") + name +
             " (looked in the program's folder and the system folder): " + DescribeError(code);
    return nullptr;
  }
  FARPROC sym = GetProcAddress(lib, symbol);
  if (sym == nullptr) {
    *error = std::string(name) + " has no export " + symbol;
    return nullptr;
  }
  return reinterpret_cast<void*>(sym);
}

void SleepMilliseconds(unsigned ms) { Sleep(static_cast<DWORD>(ms)); }

}  // namespace platform
