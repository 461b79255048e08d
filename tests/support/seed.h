// The seed of a test's random choices: VU_TEST_SEED's value when it is set
// (to replay a failure), otherwise a new random one.  A test traces it, so
// that a failure names it:
//
//   const unsigned seed = testing_support::TestSeed();
//   SCOPED_TRACE(testing_support::SeedTrace(seed));
//   std::mt19937 rng(seed);
#ifndef VU_TESTS_SEED_H
#define VU_TESTS_SEED_H

#include <string>

namespace testing_support {

// The environment variable that gives every seeded test its seed.
extern const char kSeedVariable[];

unsigned TestSeed();
// "random seed N (VU_TEST_SEED=N replays it)".
std::string SeedTrace(unsigned seed);

}  // namespace testing_support

#endif  // VU_TESTS_SEED_H
