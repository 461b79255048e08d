// The running program's own folder, for the platform's sources only: the
// provider is loaded from it and the programs beside this one are started
// from it.
#ifndef VELTODB_UPGRADE_OWN_FOLDER_H
#define VELTODB_UPGRADE_OWN_FOLDER_H

#include <string>

namespace platform {

#ifdef _WIN32
// With a trailing backslash; "" if unknown, with the error code in `*code`.
std::wstring ProgramFolder(unsigned long* code);
#else
// With a trailing slash; "" if unknown, with the reason in `*why`.
std::string ProgramFolder(std::string* why);
#endif

}  // namespace platform

#endif  // VELTODB_UPGRADE_OWN_FOLDER_H
