// POSIX: dlopen/dlsym and nanosleep.
//
// dlopen with a bare name searches the program's RUNPATH, which the build
// sets to $ORIGIN (the program's own folder), then the system library
// folders; the current directory is not searched.
#include <dlfcn.h>
#include <errno.h>
#include <time.h>

#include "platform/platform.h"

namespace platform {

void* LoadSymbol(const char* name, const char* symbol, std::string* error) {
  void* lib = dlopen(name, RTLD_NOW | RTLD_LOCAL);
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
