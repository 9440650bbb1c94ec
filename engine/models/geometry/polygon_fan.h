#pragma once
// Last steps to the display back end: classify, project, clip and submit polygons.
#include "engine/models/geometry/camera.h"
#include "engine/models/geometry/clip_vertex.h"

struct mtr_texture;

// Work-array capacity of every caller of the clipper.
constexpr int kClipWorkRecords = 50;

// A triangle or quadrilateral in clip space (n = 3 or 4 pointers). Wholly inside: projected in
// place and submitted by pointers; crossing: copied, clipped and submitted as a fan.
void ClipDrawPolygon(clip_vertex* const* v, int n, mtr_texture* texture, const viewport& vp);

// n projected records one after another: one call of n pointers while outlines are on,
// otherwise the fan (0, k, k + 1).
void DrawPolygonFan(clip_vertex* records, int n, mtr_texture* texture, int priority);

// Screen size of the frame, kept for the record only; drawing does not depend on it.
void SetClipViewport(float width, float height);

struct clip_viewport_state {
  float width;
  float height;
  int width_whole;
  int half_width;
  float half_w_minus1;
  float half_h_minus1;
};
extern clip_viewport_state g_clip_viewport;
