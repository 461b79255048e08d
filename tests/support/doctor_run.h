// veltodb-doctor run in this process, as the tests of its commands use it.
#ifndef VU_TESTS_DOCTOR_RUN_H
#define VU_TESTS_DOCTOR_RUN_H

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace testing_support {

// What one command of the doctor gave back.
struct DoctorResult {
  int status = -1;
  std::string out, err;
  bool bytes = false;  // `out` is the GBK bytes of a script, not UTF-8 text
  // `out` as JSON; fails the test, and gives an empty object, when it is
  // not JSON.
  nlohmann::json Json() const;
};

// The doctor's command line `args` (after the program's name), run in this
// process.
DoctorResult Doctor(const std::vector<std::string>& args);

}  // namespace testing_support

#endif  // VU_TESTS_DOCTOR_RUN_H
