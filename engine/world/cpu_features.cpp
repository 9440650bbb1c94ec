/*
 * Collects the compiler's processor checks into one bit word, which stays 0 off x86.
 */
#include "engine/world/cpu_features.h"

std::uint32_t CpuFeatures() {
  std::uint32_t features = 0;
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("mmx")) features |= 1u;
  if (__builtin_cpu_supports("sse")) features |= 2u;
#endif
  return features;
}
