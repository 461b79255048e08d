// Every input kept under tests/fuzz/<target>/ (the seeds, and each input
// that ever found a fault) through its fuzz target's entry, in every test
// build: a fault found once stays found.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "fuzz/entries.h"
#include "support/paths.h"

namespace fuzz {
// A target by its name in the tests' output.
void PrintTo(const Target& target, std::ostream* os) { *os << target.name; }
}  // namespace fuzz

namespace {

namespace fs = std::filesystem;

struct Broken : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void Throw(const std::string& what) { throw Broken(what); }

class FuzzReplay : public testing::TestWithParam<fuzz::Target> {};

TEST_P(FuzzReplay, EveryKeptInputReplaysCleanly) {
  const fuzz::Target& target = GetParam();
  const fs::path folder = fs::u8path(testing_support::kFuzzCorpus) / target.name;
  std::vector<fs::path> inputs;
  for (const auto& e : fs::directory_iterator(folder)) {
    if (e.is_regular_file()) inputs.push_back(e.path());
  }
  std::sort(inputs.begin(), inputs.end());
  ASSERT_FALSE(inputs.empty()) << "no inputs in " << folder.u8string();
  fuzz::SetFailureHandler(Throw);
  for (const fs::path& input : inputs) {
    std::ifstream f(input, std::ios::binary);
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
    try {
      target.run(bytes.data(), bytes.size());
    } catch (const Broken& e) {
      ADD_FAILURE() << input.u8string() << ": " << e.what();
    } catch (const std::exception& e) {
      ADD_FAILURE() << input.u8string() << ": an exception escaped: " << e.what();
    }
  }
  fuzz::SetFailureHandler(nullptr);
}

INSTANTIATE_TEST_SUITE_P(FuzzCorpus, FuzzReplay, testing::ValuesIn(fuzz::Targets()),
                         [](const testing::TestParamInfo<fuzz::Target>& info) { return std::string(info.param.name); });

}  // namespace
