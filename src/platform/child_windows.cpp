// Windows: the program beside this one, found through GetModuleFileNameW
// and started with CreateProcessW; its output read from a pipe until it
// closes.  Only the null device and the pipe's writing end are inherited
// (PROC_THREAD_ATTRIBUTE_HANDLE_LIST, Windows Vista and later): no other
// handle of this process, inheritable or not, reaches the program.  It runs
// without a console (DETACHED_PROCESS): its standard handles are the null
// device and the pipe, and no console host is made for it, none that could
// outlive it when it is ended from outside.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>

#include "platform/child.h"
#include "platform/own_folder.h"
#include "platform/text.h"

namespace platform {

namespace {

std::string ErrorText(DWORD code) {
  char number[32];
  std::snprintf(number, sizeof number, "error %lu", static_cast<unsigned long>(code));
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return std::string("no such file, ") + number;
  return number;
}

// One argument quoted so that the C runtime's parser gives it back
// unchanged: backslashes are literal except before a quote.
void AppendQuoted(std::wstring* line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    *line += arg;
    return;
  }
  *line += L'"';
  size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      backslashes++;
      continue;
    }
    *line += std::wstring(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    *line += c;
  }
  *line += std::wstring(backslashes * 2, L'\\');
  *line += L'"';
}

// How a process that ended with `code` ended, in words: an exception's
// code (a crash, or a process ended from outside) in hexadecimal.
std::string Ending(DWORD code) {
  char text[64];
  if (code >= 0xC0000000u) {
    std::snprintf(text, sizeof text, "ended by exception 0x%08lX", static_cast<unsigned long>(code));
  } else {
    std::snprintf(text, sizeof text, "exited with status %lu", static_cast<unsigned long>(code));
  }
  return text;
}

}  // namespace

ChildEnd RunBeside(const std::string& name, const std::vector<std::string>& args, const std::string& folder,
                   std::string* output) {
  ChildEnd end;
  DWORD code = 0;
  std::wstring own = ProgramFolder(&code);
  if (own.empty()) {
    end.program = name;
    end.why = "cannot be started: the program's own folder is unknown (" + ErrorText(code) + ")";
    return end;
  }
  std::wstring program = own + Widen(name) + L".exe";
  end.program = Narrow(program);
  std::wstring line;
  AppendQuoted(&line, program);
  for (const std::string& a : args) {
    line += L' ';
    AppendQuoted(&line, Widen(a));
  }
  // CreateProcessW wants the working folder as a full path.
  std::wstring where = Widen(folder);
  for (wchar_t& c : where) {
    if (c == L'/') c = L'\\';
  }
  DWORD full_size = GetFullPathNameW(where.c_str(), 0, nullptr, nullptr);
  if (full_size > 0) {
    std::wstring full(full_size, L'\0');
    DWORD n = GetFullPathNameW(where.c_str(), full_size, &full[0], nullptr);
    if (n > 0 && n < full_size) where = full.substr(0, n);
  }

  SECURITY_ATTRIBUTES inherit{};
  inherit.nLength = sizeof inherit;
  inherit.bInheritHandle = TRUE;
  HANDLE input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
  if (input == INVALID_HANDLE_VALUE) {
    end.why = "cannot be started: cannot open the null device (" + ErrorText(GetLastError()) + ")";
    return end;
  }
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherit, 0) || !SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0)) {
    end.why = "cannot be started: no pipe (" + ErrorText(GetLastError()) + ")";
    if (read_end != nullptr) CloseHandle(read_end);
    if (write_end != nullptr) CloseHandle(write_end);
    CloseHandle(input);
    return end;
  }
  HANDLE handles[2] = {input, write_end};
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> list_bytes(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_bytes.data());
  bool listed = size > 0 && InitializeProcThreadAttributeList(list, 1, 0, &size);
  DWORD failed = 0;
  if (!listed) {
    failed = GetLastError();
  } else if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, sizeof handles, nullptr,
                                        nullptr)) {
    failed = GetLastError();
  }
  PROCESS_INFORMATION process{};
  if (failed == 0) {
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input;
    startup.StartupInfo.hStdOutput = write_end;
    startup.StartupInfo.hStdError = write_end;
    startup.lpAttributeList = list;
    std::vector<wchar_t> mutable_line(line.begin(), line.end());
    mutable_line.push_back(L'\0');
    if (!CreateProcessW(program.c_str(), mutable_line.data(), nullptr, nullptr, TRUE,
                        EXTENDED_STARTUPINFO_PRESENT | DETACHED_PROCESS, nullptr, where.c_str(), &startup.StartupInfo,
                        &process)) {
      failed = GetLastError();
    }
  }
  if (listed) DeleteProcThreadAttributeList(list);
  CloseHandle(input);
  CloseHandle(write_end);
  if (failed != 0) {
    CloseHandle(read_end);
    end.why = "cannot be started (" + ErrorText(failed) + ")";
    return end;
  }
  end.started = true;
  CloseHandle(process.hThread);
  // Read while it runs, and what is left once it has ended: a process it
  // started itself may hold the pipe open after its end, so the end of the
  // pipe alone does not say that it has ended.
  char buffer[4096];
  for (;;) {
    bool ended = WaitForSingleObject(process.hProcess, 20) == WAIT_OBJECT_0;
    DWORD ready = 0, n = 0;
    bool broken = false;
    while (!broken) {
      if (!PeekNamedPipe(read_end, nullptr, 0, nullptr, &ready, nullptr)) {
        broken = true;
      } else if (ready == 0) {
        break;
      } else if (ReadFile(read_end, buffer, ready < sizeof buffer ? ready : sizeof buffer, &n, nullptr) && n > 0) {
        output->append(buffer, n);
      } else {
        broken = true;
      }
    }
    if (ended || broken) break;
  }
  CloseHandle(read_end);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exit_code = 0;
  if (!GetExitCodeProcess(process.hProcess, &exit_code)) {
    end.why = "cannot learn how it ended (" + ErrorText(GetLastError()) + ")";
  } else if (exit_code >= 0xC0000000u) {
    end.why = Ending(exit_code);
  } else {
    end.exited = true;
    end.code = static_cast<int>(exit_code);
    if (exit_code != 0) end.why = Ending(exit_code);
  }
  CloseHandle(process.hProcess);
  return end;
}

}  // namespace platform
