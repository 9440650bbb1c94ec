#pragma once
// The three per-object flags that pass between the model drawing loop, the vertex transform and
// the emitters. The drawing loop resets them before each object; the vertex transform only ever
// sets visible and needs-clip.
#include <cstdint>

namespace object_flags {

extern std::uint8_t cull_enabled;
extern std::uint8_t visible;
extern std::uint8_t needs_clip;

// The drawing loop's reset before an object: cull on and not yet visible, or, for a mesh with
// tracked vertices, cull off and visible.
inline void reset(bool tracked) {
  needs_clip = 0;
  cull_enabled = tracked ? 0 : 1;
  visible = tracked ? 1 : 0;
}

}  // namespace object_flags

// Entries of the current render context's arrays left for the object being drawn, counted from
// its clip-space pointer; 0 without a context.
std::int32_t vertex_room();
// Collecting mode: the running count check and the reservation of n entries (the object's
// arrays then start at the old end). Other modes: whether n entries fit the arrays. False
// refuses the object: nothing may be written.
bool reserve_vertices(std::int32_t n);
