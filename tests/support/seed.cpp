#include "support/seed.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <random>

namespace testing_support {

const char kSeedVariable[] = "VU_TEST_SEED";

unsigned TestSeed() {
  const char* given = std::getenv(kSeedVariable);
  if (given != nullptr && *given != '\0') {
    char* end = nullptr;
    errno = 0;
    unsigned long value = std::strtoul(given, &end, 10);
    if (errno == 0 && *end == '\0' && value <= 0xffffffffUL) return static_cast<unsigned>(value);
    ADD_FAILURE() << kSeedVariable << "=" << given << " is not a seed (a number from 0 to 4294967295)";
  }
  return std::random_device{}();
}

std::string SeedTrace(unsigned seed) {
  return "random seed " + std::to_string(seed) + " (" + kSeedVariable + "=" + std::to_string(seed) + " replays it)";
}

}  // namespace testing_support
