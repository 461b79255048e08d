/*
 * Starts a program with chosen arguments, folder, environment changes and standard output, then
 * lets a test read from it, kill it or wait for it. Each platform has its own Child, with the same
 * order of work: the constructor prepares everything, starts the process and closes the ends that
 * belong to the child; ReadThenClose() takes some output, and Wait() collects the status once and
 * remembers it. A failed start is reported as a test failure and leaves started_ false, which
 * turns the other calls into harmless no-ops. Input and standard error always go to the null
 * device.
 */
#include "support/process.h"

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <map>
#include <mutex>
#else
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include <gtest/gtest.h>

namespace testing_support {

#if defined(_WIN32)

namespace {

// One argument quoted so that the C runtime's parser gives it back unchanged.
void AppendQuoted(std::string* line, const std::string& arg) {
  // An empty argument must be quoted too, or it would vanish from the line.
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) {
    *line += arg;
    return;
  }
  *line += '"';
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      backslashes++;
      continue;
    }
    if (c == '"')
      *line += std::string(backslashes * 2 + 1, '\\');
    else
      *line += std::string(backslashes, '\\');
    backslashes = 0;
    *line += c;
  }
  *line += std::string(backslashes * 2, '\\');
  *line += '"';
}

// This process's environment with `changes` applied, as CreateProcessA
// takes it.
std::string Environment(const std::vector<std::string>& changes) {
  // Windows ignores case in variable names, so a change to Path has to replace an inherited PATH
  // rather than stand beside it. The map also hands the entries back sorted by name.
  std::map<std::string, std::string> vars;  // by upper-case name
  char* block = GetEnvironmentStringsA();
  for (const char* p = block; p != nullptr && *p != '\0'; p += std::strlen(p) + 1) {
    // The search starts at 1 because Windows keeps entries whose name itself begins with an equals
    // sign: =C:=C:\work has the name =C:, not an empty one.
    std::string entry = p, name = entry.substr(0, entry.find('=', 1));
    for (char& c : name) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    vars[name] = entry;
  }
  if (block != nullptr) FreeEnvironmentStringsA(block);
  for (const std::string& entry : changes) {
    std::string name = entry.substr(0, entry.find('='));
    for (char& c : name) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    vars[name] = entry;
  }
  std::string out;
  for (const auto& v : vars) {
    out += v.second;
    out += '\0';
  }
  // Each entry ends in a null character, and one more marks the end of the block.
  out += '\0';
  return out;
}

std::mutex inheritance;  // the inheritable handles live only while it is held

}  // namespace

std::string NativePath(const std::string& path) {
  std::string native = path;
  for (char& c : native) {
    if (c == '/') c = '\\';
  }
  return native;
}

std::string CommandLine(const std::string& program, const std::vector<std::string>& args) {
  std::string line;
  AppendQuoted(&line, program);
  for (const std::string& a : args) {
    line += ' ';
    AppendQuoted(&line, a);
  }
  return line;
}

namespace {

// One line for a start Wine refused, at the end of the file VU_RETRY_LOG
// names (wine-run.sh names one when the run counts them).
void NoteRefusedStart(int attempt) {
  const char* log = std::getenv("VU_RETRY_LOG");
  if (log == nullptr || *log == '\0') return;
  HANDLE h = CreateFileA(log, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return;
  std::string line = "CreateProcess refused (ERROR_INTERNAL_ERROR), try " + std::to_string(attempt) + "\n";
  DWORD written = 0;
  WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  CloseHandle(h);
}

}  // namespace

bool StartRetrying(const std::function<bool()>& start) {
  for (int attempt = 1;; attempt++) {
    if (start()) return true;
    if (GetLastError() != ERROR_INTERNAL_ERROR || attempt == 10) return false;
    NoteRefusedStart(attempt);
    Sleep(200);
  }
}

Child::Child(const Options& options) {
  std::string program = NativePath(options.exe);
  std::string line = CommandLine(program, options.args);
  // CreateProcess takes a writable, null-terminated command line, hence a buffer of its own.
  std::vector<char> mutable_line(line.begin(), line.end());
  mutable_line.push_back('\0');
  std::string env = Environment(options.env);

  std::lock_guard<std::mutex> lock(inheritance);
  SECURITY_ATTRIBUTES sa{};
  sa.nLength = sizeof sa;
  sa.bInheritHandle = TRUE;
  HANDLE null_in = CreateFileA("NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
  HANDLE null_out =
      CreateFileA("NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
  HANDLE out = null_out;
  HANDLE pipe_read = nullptr, pipe_write = nullptr;
  if (options.out != Output::kDiscard) {
    if (!CreatePipe(&pipe_read, &pipe_write, &sa, 0)) {
      ADD_FAILURE() << "CreatePipe failed";
      CloseHandle(null_in);
      CloseHandle(null_out);
      return;
    }
    // Only the write end is for the child. If it inherited the read end as well, closing ours
    // would not break the pipe.
    SetHandleInformation(pipe_read, HANDLE_FLAG_INHERIT, 0);
    // With no reader left before the program starts, its very first write to standard output
    // fails.
    if (options.out == Output::kClosedPipe) {
      CloseHandle(pipe_read);
      pipe_read = nullptr;
    }
    out = pipe_write;
  }
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = null_in;
  si.hStdOutput = out;
  si.hStdError = null_out;
  PROCESS_INFORMATION pi{};
  start_ = std::chrono::steady_clock::now();
  bool ok = StartRetrying([&]() {
    return CreateProcessA(program.c_str(), mutable_line.data(), nullptr, nullptr, TRUE, 0, &env[0], options.cwd.c_str(),
                          &si, &pi) != FALSE;
  });
  CloseHandle(null_in);
  CloseHandle(null_out);
  // The child has its own copy by now. Keeping this one would stop ReadThenClose() from ever
  // seeing the end of the output.
  if (pipe_write != nullptr) CloseHandle(pipe_write);
  if (!ok) {
    ADD_FAILURE() << "cannot start " << program << " (error " << GetLastError() << ")";
    if (pipe_read != nullptr) CloseHandle(pipe_read);
    return;
  }
  CloseHandle(pi.hThread);
  process_ = pi.hProcess;
  read_ = pipe_read;
  started_ = true;
}

Child::~Child() {
  // A child still running is killed and waited for, so none outlives its test.
  if (started_ && !waited_) {
    Kill();
    Wait();
  }
  if (read_ != nullptr) CloseHandle(read_);
  if (process_ != nullptr) CloseHandle(process_);
}

std::string Child::ReadThenClose(size_t n) {
  std::string got;
  // One read may return less than asked, so this loops until n bytes have come or the output ends.
  // For n = 300 the first request is for 256 bytes; if all arrive, the next asks for 44. Closing
  // afterwards leaves the child writing to a pipe without a reader.
  while (read_ != nullptr && got.size() < n) {
    char buffer[256];
    DWORD want = static_cast<DWORD>(std::min(sizeof buffer, n - got.size())), read = 0;
    if (!ReadFile(read_, buffer, want, &read, nullptr) || read == 0) break;
    got.append(buffer, read);
  }
  if (read_ != nullptr) CloseHandle(read_);
  read_ = nullptr;
  return got;
}

void Child::Kill() {
  if (started_ && !waited_) TerminateProcess(process_, 137);
}

unsigned long Child::id() const { return started_ ? GetProcessId(process_) : 0; }

int Child::Wait() {
  if (!started_) return -1;
  // The time and status are taken on the first call only; later calls return the same status.
  if (!waited_) {
    WaitForSingleObject(process_, INFINITE);
    seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    DWORD code = 0;
    status_ = GetExitCodeProcess(process_, &code) ? static_cast<int>(code) : -1;
    waited_ = true;
  }
  return status_;
}

#else

Child::Child(const Options& options) {
  // Everything the child needs is made before fork: between fork and exec
  // it may only make system calls.
  std::vector<char*> argv{const_cast<char*>(options.exe.c_str())};
  for (const std::string& a : options.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<std::string> env_text;
  for (char** e = environ; *e != nullptr; e++) {
    // The name keeps its equals sign, so that a change to PATH= replaces only PATH and not
    // PATHEXT, say.
    std::string entry = *e, name = entry.substr(0, entry.find('=') + 1);
    bool replaced = false;
    for (const std::string& change : options.env) replaced = replaced || change.compare(0, name.size(), name) == 0;
    if (!replaced) env_text.push_back(entry);
  }
  for (const std::string& change : options.env) env_text.push_back(change);
  std::vector<char*> envp;
  envp.reserve(env_text.size() + 1);
  // These pointers reach into env_text, which must not grow or change from here until execve.
  for (std::string& e : env_text) envp.push_back(&e[0]);
  envp.push_back(nullptr);

  int pipe_fds[2] = {-1, -1};
  if (options.out != Output::kDiscard) {
    // The close-on-exec flag removes both original descriptors at execve; the copy that dup2 puts
    // on standard output does not carry the flag and survives.
    if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe failed";
      return;
    }
    if (options.out == Output::kClosedPipe) {
      close(pipe_fds[0]);
      pipe_fds[0] = -1;
    }
  }
  start_ = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    int null = open("/dev/null", O_RDWR);
    // The parent has no other word of a failure in here: started_ is set regardless, and Wait()
    // then returns 127.
    if (chdir(options.cwd.c_str()) != 0 || null < 0) _exit(127);
    dup2(null, 0);
    dup2(pipe_fds[1] >= 0 ? pipe_fds[1] : null, 1);
    dup2(null, 2);
    execve(options.exe.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  // Needed for end of file: while the parent held a write end, ReadThenClose() could wait for ever
  // on a finished child.
  if (pipe_fds[1] >= 0) close(pipe_fds[1]);
  if (pid < 0) {
    ADD_FAILURE() << "fork failed";
    if (pipe_fds[0] >= 0) close(pipe_fds[0]);
    return;
  }
  pid_ = pid;
  read_ = pipe_fds[0];
  started_ = true;
}

Child::~Child() {
  if (started_ && !waited_) {
    Kill();
    Wait();
  }
  if (read_ >= 0) close(read_);
}

std::string Child::ReadThenClose(size_t n) {
  std::string got;
  while (read_ >= 0 && got.size() < n) {
    char buffer[256];
    ssize_t r = read(read_, buffer, std::min(sizeof buffer, n - got.size()));
    if (r <= 0) break;
    got.append(buffer, static_cast<size_t>(r));
  }
  if (read_ >= 0) close(read_);
  read_ = -1;
  return got;
}

void Child::Kill() {
  // Once waited for, the process number may belong to another process, so no signal is sent then.
  if (started_ && !waited_) kill(pid_, SIGKILL);
}

unsigned long Child::id() const { return started_ ? static_cast<unsigned long>(pid_) : 0; }

int Child::Wait() {
  if (!started_) return -1;
  if (!waited_) {
    int status = 0;
    waitpid(pid_, &status, 0);
    seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    // A child that exits with 3 gives 3; one ended by a signal, as after Kill(), gives -1.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    waited_ = true;
  }
  return status_;
}

#endif  // _WIN32

}  // namespace testing_support
