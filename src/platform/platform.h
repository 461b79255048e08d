// What the tool needs of the operating system: loading the provider library
// and pausing.  One source file per system implements it.
#ifndef VELTODB_UPGRADE_PLATFORM_H
#define VELTODB_UPGRADE_PLATFORM_H

#include <string>

namespace platform {

// Loads the library `name` by bare file name from the program's own folder
// or the system library folders (never the current directory) and finds
// the export `symbol`.  Returns the symbol's address, or nullptr with a
// one-line description of what is missing in `*error`.  The library stays
// loaded until the process ends.
void* LoadSymbol(const char* name, const char* symbol, std::string* error);

// Suspends the calling thread for `ms` milliseconds.
void SleepMilliseconds(unsigned ms);

}  // namespace platform

#endif  // VELTODB_UPGRADE_PLATFORM_H
