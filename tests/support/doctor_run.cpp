#include "support/doctor_run.h"

#include <gtest/gtest.h>

#include "doctor/cli.h"

namespace testing_support {

nlohmann::json DoctorResult::Json() const {
  nlohmann::json j = nlohmann::json::parse(out, nullptr, false);
  EXPECT_FALSE(j.is_discarded()) << "not JSON:\n" << out << err;
  return j.is_discarded() ? nlohmann::json::object() : j;
}

DoctorResult Doctor(const std::vector<std::string>& args) {
  std::vector<const char*> argv{"veltodb-doctor"};
  for (const std::string& a : args) argv.push_back(a.c_str());
  DoctorResult r;
  r.status = doctor::Main(static_cast<int>(argv.size()), argv.data(), &r.out, &r.err, &r.bytes);
  return r;
}

}  // namespace testing_support
