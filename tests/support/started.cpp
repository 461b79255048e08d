// Under Wine, the test program says that it has started: when the variable
// VU_STARTED_FILE names a file, the program makes it before main runs.  The
// script that runs the program under Wine (see tests/CMakeLists.txt) starts
// a program again that ended without making it: Wine ended that one before
// it ran.  A program that made it and failed is a failed test, reported as
// it is.
#if defined(_WIN32)

#include <windows.h>

namespace {

struct StartedFile {
  StartedFile() {
    wchar_t path[MAX_PATH + 1];
    DWORD n = GetEnvironmentVariableW(L"VU_STARTED_FILE", path, MAX_PATH + 1);
    if (n == 0 || n > MAX_PATH) return;
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  }
};

const StartedFile started;

}  // namespace

#endif  // _WIN32
