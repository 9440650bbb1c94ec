/*
 * Checks or overwrites a column or row of texture pixels in place, with one loop per element width
 * so that the step counts whole elements. Both functions share the kind codes, and neither touches
 * memory for an empty run or an unknown kind.
 */
#include "engine/display/records/pixel_runs.h"

#include <cstddef>

bool RunIsUniform(const void* pointer, int count, int step, int kind, std::uint32_t value) {
  if (count <= 0) return true;
  if (kind == kRunKind16) {
    const std::uint16_t* p = static_cast<const std::uint16_t*>(pointer);
    // The index is widened to ptrdiff_t before the multiplication, so a long run with a large step
    // does not overflow int.
    for (int i = 0; i < count; ++i)
      if (static_cast<std::uint32_t>(p[static_cast<std::ptrdiff_t>(i) * step]) != value) return false;
  } else if (kind == kRunKind8) {
    const std::uint8_t* p = static_cast<const std::uint8_t*>(pointer);
    for (int i = 0; i < count; ++i)
      if (static_cast<std::uint32_t>(p[static_cast<std::ptrdiff_t>(i) * step]) != value) return false;
  }
  return true;
}

void RunFill(void* pointer, int count, int step, int kind, std::uint32_t value) {
  if (count <= 0) return;
  if (kind == kRunKind16) {
    std::uint16_t* p = static_cast<std::uint16_t*>(pointer);
    for (int i = 0; i < count; ++i) p[static_cast<std::ptrdiff_t>(i) * step] = static_cast<std::uint16_t>(value);
  } else if (kind == kRunKind8) {
    std::uint8_t* p = static_cast<std::uint8_t*>(pointer);
    for (int i = 0; i < count; ++i) p[static_cast<std::ptrdiff_t>(i) * step] = static_cast<std::uint8_t>(value);
  }
}
