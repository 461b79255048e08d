// One libFuzzer program per target: VU_FUZZ_TARGET names its entry.
#include <cstddef>
#include <cstdint>

#include "entries.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::VU_FUZZ_TARGET(data, size);
  return 0;
}
