// The race library's "paths" loader (see race_data_fuzz.h).
#include "tests/fuzz/race_data_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  race_fuzz::Paths(data, size);
  return 0;
}
