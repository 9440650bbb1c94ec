// Outcodes and the Sutherland-Hodgman polygon clipper against a view frustum.
#include <cstring>

#include "engine/models/geometry/camera.h"
#include "platform/win32/process.h"

namespace {

enum class plane { far_p, near_p, left, right, bottom, top };

bool inside(const frustum& f, plane p, const clip_vertex& c) {
  const float* v = c.v;
  switch (p) {
    case plane::far_p: return v[kCvZ] >= f.far_z;
    case plane::near_p: return v[kCvZ] <= f.near_z;
    case plane::left: return -v[kCvX] <= v[kCvW];
    case plane::right: return v[kCvX] <= v[kCvW];
    case plane::bottom: return -v[kCvY] <= v[kCvW];
    case plane::top: return v[kCvY] <= v[kCvW];
  }
  return true;
}

// Side planes are intersected in (clip x or y, camera z), not through w.
float crossing(const frustum& f, plane p, const clip_vertex& a, const clip_vertex& b) {
  const float* P = a.v;
  const float* C = b.v;
  float k;
  int axis;
  switch (p) {
    case plane::far_p: return (f.far_z - P[kCvZ]) / (C[kCvZ] - P[kCvZ]);
    case plane::near_p: return (f.near_z - P[kCvZ]) / (C[kCvZ] - P[kCvZ]);
    case plane::left: k = f.left.x, axis = kCvX; break;
    case plane::right: k = f.right.x, axis = kCvX; break;
    case plane::bottom: k = f.bottom.y, axis = kCvY; break;
    case plane::top: default: k = f.top.y, axis = kCvY; break;
  }
  return -(k * P[axis] + P[kCvZ]) / (k * (C[axis] - P[axis]) + (C[kCvZ] - P[kCvZ]));
}

// Only these fields are carried to a new vertex; the others keep what the destination held.
constexpr int kLerped[] = {kCvX, kCvY, kCvZ, kCvW, kCvU, kCvV, kCvLight, kCvExtra0, kCvExtra1};

void lerp_into(clip_vertex& d, const clip_vertex& a, const clip_vertex& b, float t) {
  for (int i : kLerped) d.v[i] = a.v[i] + t * (b.v[i] - a.v[i]);
}

// One plane from s (n records, room for n + 1) into d; returns the new count.
int clip_plane(const frustum& f, plane p, clip_vertex* s, int n, clip_vertex* d) {
  std::memcpy(&s[n], &s[0], sizeof(clip_vertex));
  int m = 0;
  bool prev_in = inside(f, p, s[0]);
  if (prev_in) std::memcpy(&d[m++], &s[0], sizeof(clip_vertex));
  bool cur_in = prev_in;
  for (int i = 0; i < n; ++i) {
    cur_in = inside(f, p, s[i + 1]);
    if (cur_in != prev_in) lerp_into(d[m++], s[i], s[i + 1], crossing(f, p, s[i], s[i + 1]));
    if (cur_in) std::memcpy(&d[m++], &s[i + 1], sizeof(clip_vertex));
    prev_in = cur_in;
  }
  // The closing copy of s[0] was appended a second time.
  if (cur_in) --m;
  return m;
}

}  // namespace

clip_vertex* camera::clip_polygon(const frustum& f, clip_vertex* in, clip_vertex* out, int& count,
                                  int flags) {
  static constexpr struct {
    int bit;
    plane p;
  } kOrder[] = {{kOutFar, plane::far_p},   {kOutNear, plane::near_p},
                {kOutLeft, plane::left},   {kOutRight, plane::right},
                {kOutBottom, plane::bottom}, {kOutTop, plane::top}};
  clip_vertex* src = in;
  clip_vertex* dst = out;
  int n = count;
  for (const auto& step : kOrder) {
    if (!(flags & step.bit)) continue;
    n = clip_plane(f, step.p, src, n, dst);
    if (n == 0) {
      count = 0;
      return nullptr;
    }
    // A near clip can push vertices past any side plane.
    if (step.bit == kOutNear) flags |= kOutSides;
    clip_vertex* t = src;
    src = dst;
    dst = t;
  }
  count = n;
  return src;
}

int camera::outcode(const frustum& f, const clip_vertex& c) {
  const float* v = c.v;
  int code = 0;
  if (v[kCvZ] > f.near_z)
    code = kOutNear;
  else if (v[kCvZ] < f.far_z)
    code = kOutFar;
  if (-v[kCvX] > v[kCvW])
    code |= kOutLeft;
  else if (v[kCvX] > v[kCvW])
    code |= kOutRight;
  if (-v[kCvY] > v[kCvW])
    code |= kOutBottom;
  else if (v[kCvY] > v[kCvW])
    code |= kOutTop;
  return code;
}

int camera::clipping(const frustum& f, clip_vertex* const* v, int n) {
  if (n != 3 && n != 4) platform::FatalExit("camera!", "clipping", 1);
  int all = ~0, any = 0;
  for (int i = 0; i < n; ++i) {
    const int c = outcode(f, *v[i]);
    all &= c;
    any |= c;
  }
  if (all) return kOutOutside;
  return any ? any : kOutInside;
}
