#pragma once
// The polygon vertex that the geometry stage clips and hands to the display back end.

// Field indices of clip_vertex::v.
enum : int {
  kCvX = 0,       // clip x
  kCvY = 1,       // clip y
  kCvZ = 2,       // camera-space z, negative in front
  kCvW = 3,       // clip w, positive in front
  kCvNx = 4,      // unit surface normal of patch vertices (4 to 6)
  kCvU = 8,
  kCvV = 9,
  kCvSx = 12,     // screen x in pixels
  kCvSy = 13,     // screen y in pixels
  kCvRhw = 14,    // 1/w
  kCvLight = 19,  // intensity; above 1.0 the back end adds a highlight
  kCvExtra0 = 20,
  kCvExtra1 = 21,
  kClipVertexFloats = 23
};

struct clip_vertex {
  float v[kClipVertexFloats];
};
static_assert(sizeof(clip_vertex) == 92, "clip_vertex is 23 floats");

// Outcode bits; kOutInside and kOutOutside are the polygon-level results of camera::clipping.
enum : int {
  kOutLeft = 1,
  kOutRight = 2,
  kOutTop = 4,
  kOutBottom = 8,
  kOutNear = 16,
  kOutFar = 32,
  kOutSides = kOutLeft | kOutRight | kOutTop | kOutBottom,
  kOutInside = 64,
  kOutOutside = 128
};
