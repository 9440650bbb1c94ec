#pragma once
// Little-endian words of the sound files.
#include <cstdint>

namespace sound {

inline std::uint32_t ReadU32(const unsigned char* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | std::uint32_t(p[3]) << 24;
}

}  // namespace sound
