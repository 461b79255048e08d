// The pauses a loaded DLL takes, counted rather than timed: every call it
// makes to Windows' Sleep, with the milliseconds asked for.  The DLL's
// import of KERNEL32's Sleep is pointed at a counting one for the life of a
// SleepLog (each call still sleeps), and back again after.  Only calls the
// DLL makes through its import table are seen: its own code's, not those
// of the programs or other DLLs it starts or calls.
#ifndef VU_TESTS_SLEEPS_H
#define VU_TESTS_SLEEPS_H

#if defined(_WIN32)
#include <string>
#include <vector>

namespace testing_support {

class SleepLog {
 public:
  explicit SleepLog(const std::string& dll);  // a DLL of this process, by name
  ~SleepLog();
  SleepLog(const SleepLog&) = delete;
  SleepLog& operator=(const SleepLog&) = delete;

  // Whether the DLL's import of Sleep was found and redirected.
  bool counting() const { return slot_ != nullptr; }
  // The milliseconds of each call since the log began (or since Take).
  std::vector<unsigned> Take();

 private:
  void** slot_ = nullptr;
  void* original_ = nullptr;
};

}  // namespace testing_support

#endif
#endif  // VU_TESTS_SLEEPS_H
