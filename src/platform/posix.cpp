// POSIX: dlopen/dlsym, SIGPIPE, nanosleep, rename, a folder's fsync, stat,
// access, readdir and fcntl's lock test.
//
// The provider is loaded only by its full path in the program's own folder,
// found through /proc/self/exe.  dlopen is never given a bare name: that
// would search LD_LIBRARY_PATH (whose empty entries stand for the current
// directory), the program's RUNPATH and the system library folders.
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <vector>

#include "platform/own_folder.h"
#include "platform/platform.h"

namespace platform {

// The link's target is cut after its last slash: "/opt/tool/run" gives "/opt/tool/", so a bare
// file name can be appended directly.
std::string ProgramFolder(std::string* why) {
  std::vector<char> path(4096);
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    if (n < 0) {
      *why = std::string("/proc/self/exe: ") + strerror(errno);
      return "";
    }
    // readlink cuts a long target silently and adds no null, so only a count below the buffer's
    // size proves that the path is whole.
    if (static_cast<size_t>(n) < path.size()) {
      std::string p(path.data(), static_cast<size_t>(n));
      size_t slash = p.rfind('/');
      if (p.empty() || p[0] != '/' || slash == std::string::npos) {
        *why = "/proc/self/exe gives no absolute path";
        return "";
      }
      return p.substr(0, slash + 1);
    }
    // The buffer doubles from 4096 bytes; one of 1048576 that is still filled ends the search,
    // which bounds the loop.
    if (path.size() >= (1u << 20)) {
      *why = "/proc/self/exe gives too long a path";
      return "";
    }
    path.resize(path.size() * 2);
  }
}

namespace {

// dlerror's text without the path it starts with, if it does.
std::string Reason(const std::string& path) {
  // dlerror hands out its message once and clears it, so it is read a single time, right after the
  // failed dlopen.
  const char* text = dlerror();
  std::string why = text != nullptr ? text : "unknown error";
  if (why.compare(0, path.size() + 2, path + ": ") == 0) why.erase(0, path.size() + 2);
  // Line breaks become spaces to keep the caller's message on one line.
  for (char& c : why) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  return why;
}

}  // namespace

void* LoadSymbol(const char* name, const char* symbol, std::string* error, std::string* loaded_from) {
  std::string path, what;
  if (name[0] == '/') {
    path = name;
    what = std::string("cannot load ") + path;
  } else {
    std::string why;
    std::string folder = ProgramFolder(&why);
    if (folder.empty()) {
      *error = std::string("cannot load ") + name + ": the program's own folder is unknown (" + why + ")";
      return nullptr;
    }
    path = folder + name;
    what = std::string("cannot load ") + name + " from the program's folder: " + path;
  }
  // RTLD_NOW resolves the library's undefined functions here, so a missing one fails the load
  // instead of a later call. RTLD_LOCAL keeps its symbols out of the lookup of libraries loaded
  // afterwards.
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    *error = what + ": " + Reason(path);
    return nullptr;
  }
  dlerror();
  void* sym = dlsym(lib, symbol);
  if (sym == nullptr) {
    *error = path + " has no export " + symbol;
    return nullptr;
  }
  if (loaded_from != nullptr) *loaded_from = path;
  return sym;
}

void IgnoreBrokenPipes() {
  struct sigaction ignore;
  memset(&ignore, 0, sizeof ignore);
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  // The setting holds for the whole process, and an ignored signal stays ignored across exec.
  sigaction(SIGPIPE, &ignore, nullptr);
}

void SleepMilliseconds(unsigned ms) {
  struct timespec left;
  left.tv_sec = static_cast<time_t>(ms / 1000);
  // The remainder keeps tv_nsec below one second, as nanosleep demands: 2500 ms is 2 s and
  // 500000000 ns.
  left.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  // A signal handler cuts the sleep short; nanosleep then leaves the unslept time in `left`, so
  // the next round sleeps only the rest.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

// The extern declarations in platform.h give these constants external linkage; a namespace-level
// const alone would be local to this source.
const bool kReplacesOpenFiles = true;
const bool kMapsReadDatabases = true;

// kBusy is never answered here: an open target does not stop rename, so each failure is kFailed.
Replaced RenameOver(const std::string& from, const std::string& to, std::string* why) {
  if (rename(from.c_str(), to.c_str()) == 0) return Replaced::kDone;
  *why = strerror(errno);
  return Replaced::kFailed;
}

bool RenameToNewName(const std::string& from, const std::string& to, bool* taken, std::string* why) {
  *taken = false;
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  // Only these two errors lead to the fallback; EEXIST goes straight to `*taken` below.
  if (errno == EINVAL || errno == ENOSYS) {
    // A file system without the flag: a second name, then the first goes.
    if (link(from.c_str(), to.c_str()) == 0) {
      if (unlink(from.c_str()) == 0) return true;
      // Both names now stand for the file. The new one is withdrawn so that a failed call leaves
      // just the old name, and errno is kept for the report because this unlink may change it.
      int saved = errno;
      unlink(to.c_str());
      errno = saved;
    }
  }
  *taken = errno == EEXIST;
  *why = strerror(errno);
  return false;
}

bool SyncFolderOf(const std::string& path, std::string* why) {
  std::string folder = ".";
  size_t slash = path.rfind('/');
  // "a/b" gives "a", "/b" gives "/" rather than an empty name, and a bare "b" keeps ".".
  if (slash != std::string::npos) folder = slash == 0 ? "/" : path.substr(0, slash);
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    *why = folder + ": " + strerror(errno);
    return false;
  }
  int rc = fsync(fd);
  // Saved before close, which may set errno itself.
  int e = errno;
  close(fd);
  if (rc != 0 && e != EINVAL) {
    *why = folder + ": " + strerror(e);
    return false;
  }
  return true;
}

bool OpenElsewhere(const std::string&) { return false; }

// Seconds and nanoseconds are joined in one count: 2 s and 5 ns give 2000000005.
bool LastWriteTime(const std::string& path, long long* time) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  *time = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  return true;
}

std::vector<std::string> Arguments(int argc, char** argv) {
  std::vector<std::string> args;
  // A negative argc would turn into a huge size_t, so it reserves nothing.
  args.reserve(static_cast<size_t>(argc > 0 ? argc : 0));
  for (int i = 0; i < argc; i++) args.emplace_back(argv[i] != nullptr ? argv[i] : "");
  return args;
}

bool RangeLocked(const std::string& path, long long first, long long n) {
  // The descriptor is closed again at once: a process lets go of its
  // locks on a file when it closes any descriptor of it, and the caller
  // holds none on this file.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct flock probe;
  memset(&probe, 0, sizeof probe);
  // A write lock conflicts with read and write locks alike, so probing for one finds either kind.
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = static_cast<off_t>(first);
  probe.l_len = static_cast<off_t>(n);
  // F_GETLK sets l_type to F_UNLCK when nothing stands in the way, and otherwise describes a
  // conflicting lock. The process's own locks never conflict, and a failed query counts as not
  // locked.
  bool held = fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
  close(fd);
  return held;
}

bool HeldWithoutSharing(const std::string&, bool) { return false; }

bool ListFolder(const std::string& folder, std::vector<std::string>* names, std::string* why) {
  names->clear();
  DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
  if (dir == nullptr) {
    *why = strerror(errno);
    return false;
  }
  for (;;) {
    // readdir returns null both at the end and on an error; only errno, cleared before each call,
    // tells them apart.
    errno = 0;
    struct dirent* entry = readdir(dir);
    if (entry == nullptr) break;
    std::string name = entry->d_name;
    if (name != "." && name != "..") names->push_back(name);
  }
  // Taken before closedir can change it. On an error `*names` may hold part of the list.
  int e = errno;
  closedir(dir);
  if (e != 0) {
    *why = strerror(e);
    return false;
  }
  return true;
}

bool ReadOnly(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return false;
  // Tested apart from access, which lets root write whatever the mode says: a file of mode 0444
  // counts as read-only for root too.
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return true;
  std::string folder = ".";
  size_t slash = path.rfind('/');
  if (slash != std::string::npos) folder = slash == 0 ? "/" : path.substr(0, slash);
  // Making a file in a folder takes both write and search permission there.
  return access(path.c_str(), W_OK) != 0 || access(folder.c_str(), W_OK | X_OK) != 0;
}

unsigned long ProcessId() { return static_cast<unsigned long>(getpid()); }

bool ProcessRunning(unsigned long id) {
  const pid_t pid = static_cast<pid_t>(id);
  // kill takes 0 and negative numbers for process groups, so they are never passed on. The cast
  // back catches an id that pid_t cannot hold: with 32 bits, 4294967297 would become process 1.
  if (pid <= 0 || static_cast<unsigned long>(pid) != id) return true;
  // Signal 0 only checks and sends nothing. EPERM means that the process exists but belongs to
  // someone else, so ESRCH alone counts as not running.
  return kill(pid, 0) == 0 || errno != ESRCH;
}

std::tm UtcTime(std::time_t t) {
  std::tm tm;
  memset(&tm, 0, sizeof tm);
  // gmtime_r fills this local struct, where gmtime would use a static one shared between threads.
  gmtime_r(&t, &tm);
  return tm;
}

}  // namespace platform
