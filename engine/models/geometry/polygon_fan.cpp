/*
 * Takes polygons from clip space to the sink. ClipDrawPolygon sorts them by the frustum test:
 * those inside are projected and submitted directly, those outside are dropped, and the rest pass
 * through the clipper to DrawPolygonFan. That function does no projection, so its callers must
 * have filled in the screen fields. The sink is a global shared by both paths, and its outline
 * switch decides whether a clipped polygon leaves whole or as triangles.
 */
#include "engine/models/geometry/polygon_fan.h"

#include <cstring>

#include "engine/models/geometry/polygon_sink.h"

polygon_sink g_polygon_sink;

clip_viewport_state g_clip_viewport = {640.0f, 0.0f, 640, 320, 319.0f, 0.0f};

namespace {

struct projection {
  float sx, sy, cx, cy;
};

// With half_w = 320, x / w = 1 lands 319 pixels right of the centre.
projection projection_of(const viewport& vp) {
  return {static_cast<float>(vp.half_w - 1), static_cast<float>(vp.half_h - 1),
          static_cast<float>(vp.centre_x), static_cast<float>(vp.centre_y)};
}

void project(clip_vertex& c, const projection& p) {
  float* v = c.v;
  v[kCvRhw] = 1.0f / v[kCvW];
  v[kCvSx] = v[kCvRhw] * v[kCvX] * p.sx + p.cx;
  v[kCvSy] = p.cy - v[kCvRhw] * v[kCvY] * p.sy;
}

}  // namespace

void ClipDrawPolygon(clip_vertex* const* v, int n, mtr_texture* texture, const viewport& vp) {
  const projection p = projection_of(vp);
  const int code = camera::clipping(vp.frust, v, n);
  if (code == kOutInside) {
    // Four pointers are all there is room for, so n must not exceed 4.
    clip_vertex* ptrs[4];
    for (int i = 0; i < n; ++i) {
      project(*v[i], p);
      ptrs[i] = v[i];
    }
    submit_polygon(n, nullptr, ptrs, texture, 0);
    return;
  }
  if (code == kOutOutside) return;
  clip_vertex work_a[kClipWorkRecords];
  clip_vertex work_b[kClipWorkRecords];
  // The clipper needs its records one after another, and the copy leaves the caller's vertices,
  // which neighbours may share, unclipped.
  for (int i = 0; i < n; ++i) std::memcpy(&work_a[i], v[i], sizeof(clip_vertex));
  int count = n;
  clip_vertex* out = camera::clip_polygon(vp.frust, work_a, work_b, count, code);
  if (!out || count == 0) return;
  for (int i = 0; i < count; ++i) project(out[i], p);
  DrawPolygonFan(out, count, texture, 0);
}

void DrawPolygonFan(clip_vertex* records, int n, mtr_texture* texture, int priority) {
  // A point or an edge left by the clipper is no polygon, outlined or filled.
  if (n < 3) return;
  if (outline_on()) {
    clip_vertex* ptrs[kClipWorkRecords];
    if (n > kClipWorkRecords) n = kClipWorkRecords;
    for (int i = 0; i < n; ++i) ptrs[i] = &records[i];
    submit_polygon(n, nullptr, ptrs, texture, priority);
    return;
  }
  clip_vertex tri[3];
  // Five records give (0, 1, 2), (0, 2, 3) and (0, 3, 4).
  for (int k = 1; k <= n - 2; ++k) {
    std::memcpy(&tri[0], &records[0], sizeof(clip_vertex));
    std::memcpy(&tri[1], &records[k], sizeof(clip_vertex));
    std::memcpy(&tri[2], &records[k + 1], sizeof(clip_vertex));
    submit_polygon(3, tri, nullptr, texture, priority);
  }
}

void SetClipViewport(float width, float height) {
  g_clip_viewport.width = width;
  g_clip_viewport.height = height;
  // Truncated before halving: a width of 641 gives half_width 320, but half_w_minus1 319.5.
  g_clip_viewport.width_whole = static_cast<int>(width);
  g_clip_viewport.half_width = g_clip_viewport.width_whole / 2;
  g_clip_viewport.half_w_minus1 = width / 2.0f - 1.0f;
  g_clip_viewport.half_h_minus1 = height / 2.0f - 1.0f;
}
