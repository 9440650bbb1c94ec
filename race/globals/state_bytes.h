/*
 * Stores and loads 32-bit values one byte at a time; the signed and float forms all pass through
 * PutU32 and GetU32, so the byte order is settled only there.
 */
#pragma once
// Little-endian words at byte offsets of a stored record, whatever the host's byte order.
#include <cstdint>
#include <cstring>

namespace state_bytes {

inline void PutU32(unsigned char* p, std::uint32_t v) {
  // Lowest byte first: 0x01020304 becomes 04 03 02 01.
  for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
inline std::uint32_t GetU32(const unsigned char* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}
inline void PutI32(unsigned char* p, std::int32_t v) { PutU32(p, static_cast<std::uint32_t>(v)); }
inline std::int32_t GetI32(const unsigned char* p) { return static_cast<std::int32_t>(GetU32(p)); }
inline void PutF32(unsigned char* p, float v) {
  std::uint32_t u;
  // Copies the bits instead of converting the value: 1.0f is stored as 0x3F800000.
  std::memcpy(&u, &v, 4);
  PutU32(p, u);
}
inline float GetF32(const unsigned char* p) {
  const std::uint32_t u = GetU32(p);
  float v;
  std::memcpy(&v, &u, 4);
  return v;
}

}  // namespace state_bytes
