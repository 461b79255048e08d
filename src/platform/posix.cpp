// POSIX: dlopen/dlsym and nanosleep.
//
// The provider is looked for in the program's own folder first, by full
// path, then by bare name, which searches the program's RUNPATH ($ORIGIN,
// the program's folder again) and the system library folders.  The current
// directory is never searched.  (The explicit first try keeps the program's
// folder in the search even where dlopen is called through an interposer,
// such as a sanitizer runtime, whose own RUNPATH would apply instead.)
#include <dlfcn.h>
#include <errno.h>
#include <time.h>
#include <unistd.h>

#include <vector>

#include "platform/platform.h"

namespace platform {

namespace {

// The folder of the running program, with a trailing slash; "" if unknown.
std::string ProgramFolder() {
  std::vector<char> path(4096);
  ssize_t n = readlink("/proc/self/exe", path.data(), path.size() - 1);
  if (n <= 0 || static_cast<size_t>(n) >= path.size() - 1) return "";
  std::string p(path.data(), static_cast<size_t>(n));
  size_t slash = p.rfind('/');
  return slash == std::string::npos ? "" : p.substr(0, slash + 1);
}

}  // namespace

void* LoadSymbol(const char* name, const char* symbol, std::string* error) {
  std::string path = ProgramFolder() + name;
  if (path == name || access(path.c_str(), F_OK) != 0) path = name;
  void* lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    const char* why = dlerror();
    *error = std::string("cannot load ") + name +
             " (looked in the program's folder and the system library folders)";
    if (why != nullptr) *error += std::string(": ") + why;
    return nullptr;
  }
  dlerror();
  void* sym = dlsym(lib, symbol);
  if (sym == nullptr) {
    *error = std::string(name) + " has no export " + symbol;
    return nullptr;
  }
  return sym;
}

void SleepMilliseconds(unsigned ms) {
  struct timespec left;
  left.tv_sec = static_cast<time_t>(ms / 1000);
  left.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace platform
