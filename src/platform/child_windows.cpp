// Windows: the program beside this one, found through GetModuleFileNameW
// and started with CreateProcessW; its output read from a pipe until it
// closes.  Only the null device and the pipe's writing end are inherited
// (PROC_THREAD_ATTRIBUTE_HANDLE_LIST, Windows Vista and later): no other
// handle of this process, inheritable or not, reaches the program.  It runs
// without a console (DETACHED_PROCESS): its standard handles are the null
// device and the pipe, and no console host is made for it, none that could
// outlive it when it is ended from outside.
//
// It must not outlive this process: it is started suspended, put in a job
// object of its own that ends every process in it once the job's last
// handle is closed (JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE), and only then let
// run.  This process holds that handle alone (it is not inherited), so the
// run and whatever it started end with this process, however it ends, and
// at the latest when RunBeside returns.  The time limit ends the job too.
// Windows 7 puts no process in a second job: when this process already
// runs in one that allows no breakaway, the program runs in that one (it
// ends with it as its owner decides) and the time limit ends the program.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cstdio>

#include "platform/child.h"
#include "platform/own_folder.h"
#include "platform/text.h"

namespace platform {

namespace {

// The exit code of a program ended at its time limit: ERROR_TIMEOUT.
constexpr UINT kTimedOutCode = 1460;

// A system error by its number, as the system's documentation names it.
std::string ErrorText(DWORD code) {
  char number[32];
  std::snprintf(number, sizeof number, "error %lu", static_cast<unsigned long>(code));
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

// The most characters a process's working folder may have: the current
// directory's limit, MAX_PATH less its trailing backslash and the null.
constexpr size_t kMaxWorkingFolder = MAX_PATH - 2;

// `path` without the "\\?\" prefix ("\\?\UNC\server\share" as
// "\\server\share") and without a trailing backslash, but a root's.
std::wstring Plain(std::wstring path) {
  if (path.compare(0, 8, L"\\\\?\\UNC\\") == 0) {
    path = L"\\\\" + path.substr(8);
  } else if (path.compare(0, 4, L"\\\\?\\") == 0) {
    path = path.substr(4);
  }
  if (path.size() > 3 && path.back() == L'\\') path.pop_back();
  return path;
}

// The form of `folder` that a process can be given as its working folder
// (CreateProcessW takes no "\\?\" path there): its full path, or, when
// that is too long, its short form; "" when it has none, with `*check`
// saying why.
std::wstring WorkingForm(const std::string& folder, WorkingFolder* check) {
  *check = WorkingFolder();
  check->limit = kMaxWorkingFolder;
  const std::wstring path = WidePath(folder);  // "\\?\" when long
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    check->error = ErrorText(attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : ERROR_DIRECTORY);
    return std::wstring();
  }
  std::wstring wide = Widen(folder);
  for (wchar_t& c : wide) {
    if (c == L'/') c = L'\\';
  }
  std::wstring full = wide;
  DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size > 0) {
    std::wstring buffer(size, L'\0');
    DWORD n = GetFullPathNameW(wide.c_str(), size, &buffer[0], nullptr);
    if (n > 0 && n < size) full = buffer.substr(0, n);
  }
  full = Plain(full);
  check->length = full.size();
  if (full.size() <= kMaxWorkingFolder) {
    check->ok = true;
    return full;
  }
  size = GetShortPathNameW(path.c_str(), nullptr, 0);
  if (size == 0) {
    check->error = ErrorText(GetLastError());
    return std::wstring();
  }
  std::wstring buffer(size, L'\0');
  DWORD n = GetShortPathNameW(path.c_str(), &buffer[0], size);
  if (n == 0 || n >= size) {
    check->error = ErrorText(n == 0 ? GetLastError() : ERROR_INSUFFICIENT_BUFFER);
    return std::wstring();
  }
  const std::wstring brief = Plain(buffer.substr(0, n));
  check->length = std::min(full.size(), brief.size());
  check->ok = brief.size() <= kMaxWorkingFolder;
  return check->ok ? brief : std::wstring();
}

}  // namespace

WorkingFolder CheckWorkingFolder(const std::string& folder) {
  WorkingFolder check;
  WorkingForm(folder, &check);
  return check;
}

namespace {

// The command line that starts `program` with `args`, each quoted as the
// runtime takes it apart.
std::wstring CommandLineOf(const std::wstring& program, const std::vector<std::string>& args) {
  std::wstring line;
  AppendQuoted(&line, program);
  for (const std::string& a : args) {
    line += L' ';
    AppendQuoted(&line, Widen(a));
  }
  return line;
}

// The program's standard input (the null device) and a pipe for its
// output, every handle inheritable but the pipe's reading end.  False, with
// why in `*end`, when either cannot be had.
bool OpenHandles(HANDLE* input, HANDLE* read_end, HANDLE* write_end, ChildEnd* end) {
  SECURITY_ATTRIBUTES inherit{};
  inherit.nLength = sizeof inherit;
  inherit.bInheritHandle = TRUE;
  *input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
  if (*input == INVALID_HANDLE_VALUE) {
    end->failure = ChildEnd::Failure::kNullDevice;
    end->error = ErrorText(GetLastError());
    return false;
  }
  *read_end = nullptr;
  *write_end = nullptr;
  if (!CreatePipe(read_end, write_end, &inherit, 0) || !SetHandleInformation(*read_end, HANDLE_FLAG_INHERIT, 0)) {
    end->failure = ChildEnd::Failure::kPipe;
    end->error = ErrorText(GetLastError());
    if (*read_end != nullptr) CloseHandle(*read_end);
    if (*write_end != nullptr) CloseHandle(*write_end);
    CloseHandle(*input);
    return false;
  }
  return true;
}

// A job whose processes end when its last handle is closed; nullptr when
// there is none.
HANDLE KillOnCloseJob() {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (job == nullptr) return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    CloseHandle(job);
    return nullptr;
  }
  return job;
}

// Starts `program` in `where`, suspended until it is in the job made for
// it (`*job`; nullptr when it could not be had or taken), with `input` and
// `output` as its only inherited handles.  0 once it runs, in `*process`;
// else the system's error, the process gone.
DWORD Start(const std::wstring& program, const std::wstring& line, const std::wstring& where, HANDLE input,
            HANDLE output, HANDLE* job, PROCESS_INFORMATION* process) {
  HANDLE handles[2] = {input, output};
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
  // The job, made first: no process runs before it is in it.
  *job = KillOnCloseJob();
  if (*job == nullptr && failed == 0) failed = GetLastError();
  if (failed == 0) {
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input;
    startup.StartupInfo.hStdOutput = output;
    startup.StartupInfo.hStdError = output;
    startup.lpAttributeList = list;
    std::vector<wchar_t> mutable_line(line.begin(), line.end());
    mutable_line.push_back(L'\0');
    if (!CreateProcessW(program.c_str(), mutable_line.data(), nullptr, nullptr, TRUE,
                        EXTENDED_STARTUPINFO_PRESENT | DETACHED_PROCESS | CREATE_SUSPENDED, nullptr, where.c_str(),
                        &startup.StartupInfo, process)) {
      failed = GetLastError();
    } else {
      if (!AssignProcessToJobObject(*job, process->hProcess)) {
        CloseHandle(*job);
        *job = nullptr;
      }
      if (ResumeThread(process->hThread) == static_cast<DWORD>(-1)) {
        failed = GetLastError();
        TerminateProcess(process->hProcess, 1);
        WaitForSingleObject(process->hProcess, INFINITE);
        CloseHandle(process->hThread);
        CloseHandle(process->hProcess);
      }
    }
  }
  if (listed) DeleteProcThreadAttributeList(list);
  return failed;
}

// Whatever the pipe `read_end` holds now, appended to `*output`; false
// once it has ended.
bool Drain(HANDLE read_end, std::string* output) {
  char buffer[4096];
  DWORD ready = 0, n = 0;
  for (;;) {
    if (!PeekNamedPipe(read_end, nullptr, 0, nullptr, &ready, nullptr)) return false;
    if (ready == 0) return true;
    if (!ReadFile(read_end, buffer, ready < sizeof buffer ? ready : sizeof buffer, &n, nullptr) || n == 0) {
      return false;
    }
    output->append(buffer, n);
  }
}

// The running program's output, read while it runs and what is left once
// it has ended, until its end or its time (then it and its job are ended);
// `read_end` is closed once read.  True when the time limit ended it.  A
// process it started itself may hold the pipe open after its end, so the
// end of the pipe alone does not say that it has ended.
bool Follow(HANDLE process, HANDLE job, HANDLE read_end, unsigned time_limit_seconds, std::string* output) {
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(time_limit_seconds) * 1000;
  // Its time is up: it ends now, and everything in its job with it.  A
  // process that ended by itself in the meantime cannot be ended again:
  // only a true end by this process counts as the time limit's.
  bool timed_out = false;
  auto end_it = [&]() {
    timed_out = TerminateProcess(process, kTimedOutCode) != FALSE;
    if (job != nullptr) TerminateJobObject(job, kTimedOutCode);
    WaitForSingleObject(process, INFINITE);
  };
  bool ended = false;
  for (;;) {
    ended = WaitForSingleObject(process, 20) == WAIT_OBJECT_0;
    if (!ended && GetTickCount64() >= deadline) {
      end_it();
      ended = true;
    }
    const bool broken = !Drain(read_end, output);
    if (ended || broken) break;
  }
  CloseHandle(read_end);
  // A program that closed its output goes on until its end or its time.
  if (!ended) {
    ULONGLONG now = GetTickCount64();
    DWORD left = now < deadline ? static_cast<DWORD>(deadline - now < 0xFFFFFFF0u ? deadline - now : 0xFFFFFFF0u) : 0;
    if (WaitForSingleObject(process, left) != WAIT_OBJECT_0) end_it();
  }
  return timed_out;
}

// How the ended `process` ended.
void Ended(HANDLE process, bool timed_out, unsigned time_limit_seconds, ChildEnd* end) {
  DWORD exit_code = 0;
  if (!GetExitCodeProcess(process, &exit_code)) {
    end->how = ChildEnd::How::kUnknown;
    end->error = ErrorText(GetLastError());
  } else if (timed_out) {
    end->how = ChildEnd::How::kTimedOut;
    end->time_limit = time_limit_seconds;
  } else {
    if (exit_code >= 0xC0000000u) end->how = ChildEnd::How::kException;
    end->code = static_cast<int>(exit_code);
  }
}

}  // namespace

ChildEnd RunBeside(const std::string& name, const std::vector<std::string>& args, const std::string& folder,
                   std::string* output, unsigned time_limit_seconds) {
  ChildEnd end;
  DWORD code = 0;
  std::wstring own = ProgramFolder(&code);
  if (own.empty()) {
    end.program = name;
    end.failure = ChildEnd::Failure::kOwnFolder;
    end.error = ErrorText(code);
    return end;
  }
  std::wstring program = own + Widen(name) + L".exe";
  end.program = Narrow(program);
  const std::wstring line = CommandLineOf(program, args);
  // The run works in `folder` or not at all: a working folder that cannot
  // be set would have it start in another.
  WorkingFolder check;
  const std::wstring where = WorkingForm(folder, &check);
  if (where.empty()) {
    end.failure = ChildEnd::Failure::kFolder;
    end.error = check.error.empty() ? ErrorText(ERROR_FILENAME_EXCED_RANGE) : check.error;
    return end;
  }
  HANDLE input = nullptr, read_end = nullptr, write_end = nullptr;
  if (!OpenHandles(&input, &read_end, &write_end, &end)) return end;
  HANDLE job = nullptr;
  PROCESS_INFORMATION process{};
  const DWORD failed = Start(program, line, where, input, write_end, &job, &process);
  CloseHandle(input);
  CloseHandle(write_end);
  if (failed != 0) {
    CloseHandle(read_end);
    if (job != nullptr) CloseHandle(job);
    end.failure = failed == ERROR_FILE_NOT_FOUND || failed == ERROR_PATH_NOT_FOUND ? ChildEnd::Failure::kNotThere
                                                                                   : ChildEnd::Failure::kStart;
    end.error = ErrorText(failed);
    return end;
  }
  end.how = ChildEnd::How::kExited;
  CloseHandle(process.hThread);
  const bool timed_out = Follow(process.hProcess, job, read_end, time_limit_seconds, output);
  // Anything the program started that still runs ends here.
  if (job != nullptr) CloseHandle(job);
  Ended(process.hProcess, timed_out, time_limit_seconds, &end);
  CloseHandle(process.hProcess);
  return end;
}

}  // namespace platform
