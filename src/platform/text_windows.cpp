// Windows: GBK is code page 936; a console is written in UTF-16.
#include <io.h>
#include <windows.h>

#include <string>

#include "platform/text.h"

namespace platform {

// Without MB_ERR_INVALID_CHARS a byte that is not text in the code page
// becomes U+FFFD (or the system's default character), never a failure.
std::wstring Widen(const std::string& text, unsigned code_page) {
  if (text.empty()) return std::wstring();
  int n = MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring wide(static_cast<size_t>(n), L'\0');
  if (MultiByteToWideChar(code_page, 0, text.data(), static_cast<int>(text.size()), &wide[0], n) != n)
    return std::wstring();
  return wide;
}

std::string Narrow(const std::wstring& wide, unsigned code_page) {
  if (wide.empty()) return std::string();
  int n = WideCharToMultiByte(code_page, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string out(static_cast<size_t>(n), '\0');
  if (WideCharToMultiByte(code_page, 0, wide.data(), static_cast<int>(wide.size()), &out[0], n, nullptr, nullptr) != n)
    return std::string();
  return out;
}

std::wstring WidePath(const std::string& path) {
  std::wstring wide = Widen(path);
  for (wchar_t& c : wide) {
    if (c == L'/') c = L'\\';
  }
  if (wide.compare(0, 4, L"\\\\?\\") == 0 || wide.compare(0, 4, L"\\\\.\\") == 0) return wide;
  DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) return wide;
  std::wstring full(size, L'\0');
  DWORD n = GetFullPathNameW(wide.c_str(), size, &full[0], nullptr);
  if (n == 0 || n >= size) return wide;
  full.resize(n);
  // Shorter paths stay as given: every function takes them.
  constexpr size_t kLongestShortPath = 247;
  if (full.size() <= kLongestShortPath) return wide;
  if (full.compare(0, 4, L"\\\\?\\") == 0 || full.compare(0, 4, L"\\\\.\\") == 0) return full;
  if (full.compare(0, 2, L"\\\\") == 0) return L"\\\\?\\UNC\\" + full.substr(2);
  return L"\\\\?\\" + full;
}

std::string GbkToUtf8(const std::string& gbk) { return Narrow(Widen(gbk, kCodePageGbk)); }

bool WriteUtf8(std::FILE* stream, const std::string& utf8) {
  std::fflush(stream);
  HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  DWORD mode = 0;
  if (handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode)) {
    std::wstring wide = Widen(utf8);
    const wchar_t* p = wide.data();
    size_t left = wide.size();
    while (left > 0) {
      DWORD chunk = left > 8192 ? 8192 : static_cast<DWORD>(left);
      DWORD written = 0;
      if (!WriteConsoleW(handle, p, chunk, &written, nullptr) || written == 0) return false;
      p += written;
      left -= written;
    }
    return true;
  }
  bool written = std::fwrite(utf8.data(), 1, utf8.size(), stream) == utf8.size();
  return std::fflush(stream) == 0 && written;
}

namespace {

HANDLE HandleOf(std::FILE* stream) { return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream))); }

bool IsConsole(std::FILE* stream) {
  HANDLE handle = HandleOf(stream);
  DWORD mode = 0;
  return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode);
}

// `wide` in `code_page`, or false when the code page lacks a character of
// it (no best fit: a character is never shown as a look-alike).
bool NarrowExactly(const std::wstring& wide, unsigned code_page, std::string* out) {
  out->clear();
  if (wide.empty()) return true;
  if (code_page == kCodePageUtf8) {
    *out = Narrow(wide);
    return true;
  }
  BOOL used_default = FALSE;
  const int size = static_cast<int>(wide.size());
  int n = WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, wide.data(), size, nullptr, 0, nullptr, &used_default);
  if (n <= 0 || used_default) return false;
  out->assign(static_cast<size_t>(n), '\0');
  if (WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, wide.data(), size, &(*out)[0], n, nullptr, &used_default) !=
          n ||
      used_default)
    return false;
  return true;
}

bool WriteBytes(std::FILE* stream, const std::string& bytes) {
  bool written = std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size();
  return std::fflush(stream) == 0 && written;
}

}  // namespace

bool IsTerminal(std::FILE* stream) { return IsConsole(stream); }

unsigned ReadingCodePage(std::FILE* stream) {
  if (IsConsole(stream)) return 0;
  // Redirected: the code page of the console this program was started
  // from, or, with none, the system's ANSI code page.
  unsigned cp = GetConsoleOutputCP();
  if (cp == 0) cp = GetACP();
  return cp == kCodePageUtf8 ? 0 : cp;
}

bool CanShow(std::FILE* stream, const std::string& utf8) {
  unsigned cp = ReadingCodePage(stream);
  std::string bytes;
  return cp == 0 || NarrowExactly(Widen(utf8), cp, &bytes);
}

bool WriteForReading(std::FILE* stream, const std::string& utf8) {
  unsigned cp = ReadingCodePage(stream);
  if (cp == 0) return WriteUtf8(stream, utf8);
  std::fflush(stream);
  std::string bytes;
  // What the code page cannot show is written as it is, in UTF-8, never
  // as question marks.
  if (!NarrowExactly(Widen(utf8), cp, &bytes)) return WriteBytes(stream, utf8);
  return WriteBytes(stream, bytes);
}

std::string Utf8ToGbk(const std::string& utf8) { return Narrow(Widen(utf8), kCodePageGbk); }

bool UserLanguageIsChinese() { return PRIMARYLANGID(GetUserDefaultUILanguage()) == LANG_CHINESE; }

}  // namespace platform
