// The race library's "rules" loader (see race_data_fuzz.h).
#include "tests/fuzz/race_data_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  race_fuzz::Rules(data, size);
  return 0;
}
