#pragma once
// Walking the polygons of track objects and rigid models, and the light-space basis of the
// shadow drawing.
#include <cstdint>

#include "engine/models/geometry/maths.h"
#include "engine/world/track/static_scene.h"

struct mtr_texture;
struct stMaterialInfo;

// The n-th polygon record of a track object, or null past its polygon count.
stTrackPolygon* PolygonAt(const stTrackObject& object, std::int32_t n);

// The vertex (into the track's shared arrays) of a corner of the track object's polygon; -1 for
// a polygon past the count or a corner past the polygon's last (3 for a triangle, 4 for a quad).
std::int32_t CornerVertexIndex(const stTrackObject& object, std::int32_t polygon, std::int32_t corner);

// Identity with element 15 = 1, its upper 3 x 3 turned so that a point's light-space x and y are
// its coordinates along the horizontal axis (z, 0, -x) and the cross product of the direction
// with it, and its z along the direction; every axis normalised by 1 / (length + 0.001).
mat4& LightSpaceBasis(mat4& out, float x, float y, float z);

// Fills the record from a texture: id, size, pixel layout by format, name and the four flags of
// its slot's flag word (a texture without a slot has a clear flag word).
void FillMaterialInfo(const mtr_texture& texture, stMaterialInfo* info);

// Held to the i32 range: NaN gives 0.
std::int32_t SaturatingInt(float value);
