// What the tool needs of the operating system: loading the provider library,
// a console that may be closed under it, and pausing.  One source file per
// system implements it.
#ifndef VELTODB_UPGRADE_PLATFORM_H
#define VELTODB_UPGRADE_PLATFORM_H

#include <string>

namespace platform {

// Loads the library `name` and finds its export `symbol`.  A bare file name
// is loaded only from the program's own folder, by the full path there (no
// search: not the current directory, nor LD_LIBRARY_PATH or PATH, nor the
// system folders); an absolute path is loaded as it is.  Returns the
// symbol's address, or nullptr with a one-line description in `*error`
// that names the full path tried and why it failed.  On success the full
// path the library was loaded from goes to `*path`, when given, for later
// messages about it.  The library stays loaded until the process ends.
void* LoadSymbol(const char* name, const char* symbol, std::string* error, std::string* path = nullptr);

// Makes writing to a closed pipe a failed write instead of the end of the
// process (POSIX: SIGPIPE is ignored; Windows never stops a process for it).
void IgnoreBrokenPipes();

// Suspends the calling thread for `ms` milliseconds.
void SleepMilliseconds(unsigned ms);

}  // namespace platform

#endif  // VELTODB_UPGRADE_PLATFORM_H
