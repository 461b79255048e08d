// Windows: LoadLibraryExW/GetProcAddress, Sleep, MoveFileExW, CreateFileW,
// FlushFileBuffers, LockFileEx, GetFileAttributesExW, FindFirstFileExW and GetCommandLineW.
// Every file's path passes through WidePath, so that a path of MAX_PATH
// characters or more is taken too.
//
// The provider is loaded only by its full path in the program's own folder,
// found through GetModuleFileNameW: the loader searches nothing for it (not
// the current directory, PATH or the system folders), so a "veltodb.dll"
// planted beside the database files in the folder the tool runs in is never
// loaded in place of the program's own.  LOAD_WITH_ALTERED_SEARCH_PATH has
// the libraries it needs looked for from its folder; no
// LOAD_LIBRARY_SEARCH_* flag is used (Windows 7 rejects those without its
// 2011 loader update, and the tool runs on Windows 7 SP1 and later).
// Paths are wide strings throughout (folder names in any language), shown
// in messages in the system's ANSI code page (text.h converts both ways).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "platform/own_folder.h"
#include "platform/platform.h"
#include "platform/text.h"

namespace platform {

std::wstring ProgramFolder(DWORD* code) {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
    if (n == 0) {
      *code = GetLastError();
      return std::wstring();
    }
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    if (path.size() >= 32768) {
      *code = ERROR_INSUFFICIENT_BUFFER;
      return std::wstring();
    }
    path.resize(path.size() * 2);
  }
  size_t slash = path.find_last_of(L"\\/");
  if (slash == std::wstring::npos) {
    *code = ERROR_BAD_PATHNAME;
    return std::wstring();
  }
  return path.substr(0, slash + 1);
}

namespace {

// The system's text for `code`, on one line, with any insert ("%1") read
// as "the file"; "" if there is none.
std::string SystemText(DWORD code) {
  wchar_t* buffer = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring text = n > 0 && buffer != nullptr ? std::wstring(buffer, n) : std::wstring();
  if (buffer != nullptr) LocalFree(buffer);
  std::wstring out;
  for (size_t i = 0; i < text.size(); i++) {
    wchar_t c = text[i];
    if (c == L'%' && i + 1 < text.size() && text[i + 1] >= L'1' && text[i + 1] <= L'9') {
      out += L"the file";
      i++;
      while (i + 1 < text.size() && text[i + 1] >= L'0' && text[i + 1] <= L'9') i++;
      if (i + 1 < text.size() && text[i + 1] == L'!') {  // a format: %1!s!
        size_t end = text.find(L'!', i + 2);
        if (end != std::wstring::npos) i = end;
      }
      continue;
    }
    out += c == L'\r' || c == L'\n' || c == L'\t' ? L' ' : c;
  }
  while (!out.empty() && (out.back() == L' ' || out.back() == L'.')) out.pop_back();
  size_t start = out.find_first_not_of(L' ');
  return start == std::wstring::npos ? std::string() : Narrow(out.substr(start), kCodePageAnsi);
}

// Why LoadLibraryExW failed with `code` for `path`: our own words where
// the system's are vague, then the system's text, and the code.
std::string DescribeLoadError(DWORD code, const std::wstring& path) {
  std::string why;
  bool exists = GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
  if (!exists && (code == ERROR_MOD_NOT_FOUND || code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)) {
    why = "no such file";
  } else if (code == ERROR_MOD_NOT_FOUND) {
    why = "a library it needs is missing";
  } else if (code == ERROR_BAD_EXE_FORMAT) {
    why = "not a library this program can use (damaged, or built for another system)";
  } else {
    why = SystemText(code);
  }
  char number[32];
  std::snprintf(number, sizeof number, "error %lu", static_cast<unsigned long>(code));
  return why.empty() ? std::string(number) : why + " (" + number + ")";
}

bool IsAbsolute(const char* name) {
  return (((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')) && name[1] == ':') ||
         ((name[0] == '\\' || name[0] == '/') && (name[1] == '\\' || name[1] == '/'));
}

}  // namespace

void* LoadSymbol(const char* name, const char* symbol, std::string* error, std::string* loaded_from) {
  std::wstring path;
  std::string what;
  if (IsAbsolute(name)) {
    path = Widen(name);
  } else {
    DWORD code = 0;
    std::wstring folder = ProgramFolder(&code);
    if (folder.empty()) {
      *error =
          std::string("cannot load ") + name + ": the program's own folder is unknown: " + DescribeLoadError(code, L"");
      return nullptr;
    }
    path = folder + Widen(name);
  }
  for (wchar_t& c : path) {
    if (c == L'/') c = L'\\';
  }
  if (IsAbsolute(name))
    what = "cannot load " + Narrow(path, kCodePageAnsi);
  else
    what = std::string("cannot load ") + name + " from the program's folder: " + Narrow(path, kCodePageAnsi);

  // No message box from the system, whatever is wrong with the file.
  UINT mode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  HMODULE lib = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  DWORD code = lib == nullptr ? GetLastError() : 0;
  SetErrorMode(mode);
  if (lib == nullptr) {
    *error = what + ": " + DescribeLoadError(code, path);
    return nullptr;
  }
  FARPROC sym = GetProcAddress(lib, symbol);
  if (sym == nullptr) {
    *error = Narrow(path, kCodePageAnsi) + " has no export " + symbol;
    return nullptr;
  }
  if (loaded_from != nullptr) *loaded_from = Narrow(path, kCodePageAnsi);
  return reinterpret_cast<void*>(sym);
}

void IgnoreBrokenPipes() {
  // Nothing to do: a write to a closed pipe fails (ERROR_NO_DATA) and the
  // C runtime reports it as a failed write.
}

void SleepMilliseconds(unsigned ms) { Sleep(static_cast<DWORD>(ms)); }

const bool kReplacesOpenFiles = false;
const bool kMapsReadDatabases = false;

Replaced RenameOver(const std::string& from, const std::string& to, std::string* why) {
  std::wstring wide_from = WidePath(from), wide_to = WidePath(to);
  if (MoveFileExW(wide_from.c_str(), wide_to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return Replaced::kDone;
  }
  DWORD code = GetLastError();
  // A file open without FILE_SHARE_DELETE gives ERROR_ACCESS_DENIED, as
  // does a read-only one, which no wait mends.
  DWORD attributes = GetFileAttributesW(wide_to.c_str());
  bool read_only = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
  std::string text = SystemText(code);
  char number[32];
  std::snprintf(number, sizeof number, "error %lu", static_cast<unsigned long>(code));
  *why = text.empty() ? std::string(number) : text + " (" + number + ")";
  if (read_only) {
    *why += ": it is marked read-only";
    return Replaced::kFailed;
  }
  bool busy = code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION;
  return busy ? Replaced::kBusy : Replaced::kFailed;
}

bool RenameToNewName(const std::string& from, const std::string& to, bool* taken, std::string* why) {
  *taken = false;
  if (MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(), MOVEFILE_WRITE_THROUGH)) return true;
  DWORD code = GetLastError();
  *taken = code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS;
  std::string text = SystemText(code);
  char number[32];
  std::snprintf(number, sizeof number, "error %lu", static_cast<unsigned long>(code));
  *why = text.empty() ? std::string(number) : text + " (" + number + ")";
  return false;
}

bool SyncFolderOf(const std::string& path, std::string* why) {
  std::wstring wide = WidePath(path);
  size_t slash = wide.find_last_of(L"\\/");
  std::wstring folder = slash == std::wstring::npos ? std::wstring(L".") : wide.substr(0, slash + 1);
  // A folder is opened as one with FILE_FLAG_BACKUP_SEMANTICS; flushing
  // it needs it opened for writing.
  HANDLE h =
      CreateFileW(folder.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  DWORD code = 0;
  if (h == INVALID_HANDLE_VALUE) {
    code = GetLastError();
  } else {
    if (!FlushFileBuffers(h)) code = GetLastError();
    CloseHandle(h);
  }
  // A file system that flushes no folder (or lets no one open one for
  // writing) has written its names as it could: nothing more to do.
  if (code == 0 || code == ERROR_INVALID_FUNCTION || code == ERROR_ACCESS_DENIED || code == ERROR_NOT_SUPPORTED)
    return true;
  std::string text = SystemText(code);
  char number[32];
  std::snprintf(number, sizeof number, "error %lu", static_cast<unsigned long>(code));
  *why = text.empty() ? std::string(number) : text + " (" + number + ")";
  return false;
}

bool OpenElsewhere(const std::string& path) {
  HANDLE h = CreateFileW(WidePath(path).c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_SHARING_VIOLATION;
  CloseHandle(h);
  return false;
}

bool LastWriteTime(const std::string& path, long long* time) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(WidePath(path).c_str(), GetFileExInfoStandard, &data)) return false;
  *time = static_cast<long long>((static_cast<unsigned long long>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                                 data.ftLastWriteTime.dwLowDateTime);
  return true;
}

std::vector<std::string> Arguments(int, char**) {
  // Split as the C runtime splits a command line: the program's name up to
  // the first blank, or within quotes; then arguments between blanks, where
  // quotes group, 2n backslashes before a quote stand for n and the quote
  // groups, 2n + 1 for n and a quote, and backslashes before anything else
  // stand for themselves; inside quotes "" is one quote.
  const wchar_t* p = GetCommandLineW();
  std::vector<std::string> args;
  if (p == nullptr) return args;
  std::wstring arg;
  if (*p == L'"') {
    for (p++; *p != L'\0' && *p != L'"'; p++) arg += *p;
    if (*p == L'"') p++;
  } else {
    for (; *p != L'\0' && *p != L' ' && *p != L'\t'; p++) arg += *p;
  }
  args.push_back(Narrow(arg));
  for (;;) {
    while (*p == L' ' || *p == L'\t') p++;
    if (*p == L'\0') break;
    arg.clear();
    bool quoted = false;
    for (; *p != L'\0' && (quoted || (*p != L' ' && *p != L'\t')); p++) {
      if (*p == L'\\') {
        size_t backslashes = 0;
        while (*p == L'\\') {
          backslashes++;
          p++;
        }
        if (*p == L'"') {
          arg.append(backslashes / 2, L'\\');
          if (backslashes % 2 == 1) {
            arg += L'"';
            continue;
          }
        } else {
          arg.append(backslashes, L'\\');
        }
        p--;  // the character after them is read next
        continue;
      }
      if (*p == L'"') {
        if (quoted && p[1] == L'"') {
          arg += L'"';
          p++;
        } else {
          quoted = !quoted;
        }
        continue;
      }
      arg += *p;
    }
    args.push_back(Narrow(arg));
  }
  return args;
}

bool RangeLocked(const std::string& path, long long first, long long n) {
  HANDLE h = CreateFileW(WidePath(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(first & 0xffffffff);
  at.OffsetHigh = static_cast<DWORD>(first >> 32);
  DWORD low = static_cast<DWORD>(n & 0xffffffff), high = static_cast<DWORD>(n >> 32);
  bool held = true;
  if (LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, low, high, &at)) {
    UnlockFileEx(h, 0, low, high, &at);
    held = false;
  }
  CloseHandle(h);
  return held;
}

bool HeldWithoutSharing(const std::string& path, bool write) {
  std::wstring wide = WidePath(path);
  const DWORD access[] = {GENERIC_READ | GENERIC_WRITE, GENERIC_READ};
  for (DWORD a : access) {
    if (a != GENERIC_READ && !write) continue;
    HANDLE h = CreateFileW(wide.c_str(), a, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      CloseHandle(h);
      return false;
    }
    DWORD e = GetLastError();
    if (e == ERROR_SHARING_VIOLATION || e == ERROR_LOCK_VIOLATION) return true;
    if (e != ERROR_ACCESS_DENIED) return false;  // missing, say: not held
  }
  return false;
}

bool ListFolder(const std::string& folder, std::vector<std::string>* names, std::string* why) {
  names->clear();
  std::wstring pattern = WidePath(folder.empty() ? std::string(".") : folder);
  if (pattern.empty() || pattern.back() != L'\\') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW entry;
  HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr, 0);
  if (find == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    if (code == ERROR_FILE_NOT_FOUND) return true;  // not even "." (a drive's root)
    char number[32];
    std::snprintf(number, sizeof number, "error %lu", static_cast<unsigned long>(code));
    std::string text = SystemText(code);
    *why = text.empty() ? std::string(number) : text + " (" + number + ")";
    return false;
  }
  do {
    std::wstring name = entry.cFileName;
    if (name != L"." && name != L"..") names->push_back(Narrow(name));
  } while (FindNextFileW(find, &entry));
  DWORD code = GetLastError();
  FindClose(find);
  if (code != ERROR_NO_MORE_FILES) {
    char number[32];
    std::snprintf(number, sizeof number, "error %lu", static_cast<unsigned long>(code));
    *why = std::string("listing stopped: ") + number;
    return false;
  }
  return true;
}

bool ReadOnly(const std::string& path) {
  DWORD attributes = GetFileAttributesW(WidePath(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

unsigned long ProcessId() { return static_cast<unsigned long>(GetCurrentProcessId()); }

bool ProcessRunning(unsigned long id) {
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
  if (h == nullptr) return GetLastError() != ERROR_INVALID_PARAMETER;  // no such process
  const bool running = WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
  CloseHandle(h);
  return running;
}

std::tm UtcTime(std::time_t t) {
  const std::tm* tm = std::gmtime(&t);  // per thread in the Windows C runtime
  return tm != nullptr ? *tm : std::tm{};
}

}  // namespace platform
