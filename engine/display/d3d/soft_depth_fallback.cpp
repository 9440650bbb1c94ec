// Stand-by depth buffer for builds without the software rasteriser: its own definitions replace
// these (they are weak), so the layer links alone in its tests.
#include <cstdlib>

#include "engine/display/d3d/soft_depth.h"

namespace {
std::uint16_t* g_fallback_depth = nullptr;
}

__attribute__((weak)) std::uint16_t* SoftAllocDepth(std::int32_t count) {
  std::free(g_fallback_depth);
  g_fallback_depth = count > 0 ? static_cast<std::uint16_t*>(std::malloc(std::size_t(count) * 2)) : nullptr;
  return g_fallback_depth;
}

__attribute__((weak)) void SoftFreeDepth() {
  std::free(g_fallback_depth);
  g_fallback_depth = nullptr;
}
