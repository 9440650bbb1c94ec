// The race library's "default_set" loader (see race_data_fuzz.h).
#include "tests/fuzz/race_data_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  race_fuzz::Setups(data, size);
  return 0;
}
