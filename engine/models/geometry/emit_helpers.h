#pragma once
// Material look-ups shared by the mesh emitters and the patch tessellator.
#include <cstdint>

struct ml_head;
struct mtr_texset;
struct mtr_texture;

// First texture set of the material in slot `slot` of the object's slot table; null when the
// slot, its material or the set is missing.
mtr_texset* slot_texset(ml_head* obj, std::int32_t slot);
// The animation frame of a texture set: its first texture for one frame, else the member at
// time x count (nearest, ties to even; the time is the set's own or, when that is negative, the
// render context's), held to the last frame; a negative time gives frame 0.
mtr_texture* texture_frame(const mtr_texset* ts);
