#include "support/doctor_run.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "doctor/cli/cli.h"

namespace testing_support {

namespace {

// The tests compare the doctor's English texts: the programs they start
// speak English whatever the language of the machine the tests run on (a
// test of the language choice sets its own environment).
#if !defined(_WIN32)
[[maybe_unused]] const bool kEnglishEnvironment = setenv("LC_ALL", "C", 1) == 0;
#endif

}  // namespace

nlohmann::json DoctorResult::Json() const {
  nlohmann::json j = nlohmann::json::parse(out, nullptr, false);
  EXPECT_FALSE(j.is_discarded()) << "not JSON:\n" << out << err;
  return j.is_discarded() ? nlohmann::json::object() : j;
}

DoctorResult Doctor(const std::vector<std::string>& args) {
  std::vector<const char*> argv{"veltodb-doctor"};
  // English unless the test names a language.
  bool named = false;
  for (const std::string& a : args) named = named || a == "--lang" || a.rfind("--lang=", 0) == 0;
  if (!named) argv.insert(argv.end(), {"--lang", "en"});
  for (const std::string& a : args) argv.push_back(a.c_str());
  DoctorResult r;
  r.status = doctor::Main(static_cast<int>(argv.size()), argv.data(), &r.out, &r.err, &r.bytes);
  return r;
}

}  // namespace testing_support
