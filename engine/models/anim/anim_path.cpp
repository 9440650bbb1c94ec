/*
 * Computes where an animated node is and how it is turned, from function curves or from a cubic
 * Bezier path. A path's keys form a linked list that must be measured before use: insert_key links
 * them, segment_length measures each segment, and finish sums the lengths into distances. point_at
 * and nearest_distance then convert between distance and curve parameter through the same length
 * table, so they agree with the stored lengths. calc_position picks the path or the curves by the
 * channel's flags, and calc_rotation builds a matrix from angle curves.
 */
#include "engine/models/anim/anim_path.h"

#include <cmath>
#include <initializer_list>
#include <cstring>

void anim_path::reset() {
  std::memset(&name, 0, sizeof name);
  std::memset(&name2, 0, sizeof name2);
  word0 = 0;
  placing = nullptr;
  tolerance = -16.0f;
  flags = 0;
  first = last = nullptr;
  count = 0;
  word1 = word2 = 0;
  state = 2;
  key_block = nullptr;
}

// Any earlier block is deleted, so none of its keys may still be linked in the list. With n below
// 1 the old block stays and null comes back.
path_key* anim_path::alloc_keys(int n) {
  if (n < 1) return nullptr;
  delete[] key_block;
  key_block = new path_key[n];
  key_block[0].state = kStateBlockHead;
  return key_block;
}

// Clearing key_block makes a second call harmless, which matters because the destructor calls this
// again.
void anim_path::destroy() {
  if (!(state & kStateFreesParts)) return;
  delete[] key_block;
  key_block = nullptr;
  first = last = nullptr;
  count = 0;
}

void anim_path::set_state(std::uint32_t value) {
  for (path_key* k = first; k; k = k->next) k->set_state(value);
  state = replaced_state(state, value);
}

// Only links the key. Distances are stale afterwards until segment_length and finish have run. An
// empty path ignores the index.
void anim_path::insert_key(path_key* key, int index) {
  if (!first) {
    key->prev = key->next = nullptr;
    key->distance = key->segment_length = key->extra = 0.0f;
    first = last = key;
  } else if (index < 0) {
    key->prev = nullptr;
    key->next = first;
    first->prev = key;
    first = key;
  } else if (index >= 1 && index < count) {
    // The index is at least 1 here, so the key found has a predecessor. With three keys and index
    // 2, the new key becomes the third of four.
    path_key* at = first;
    for (int i = 0; i < index; ++i) at = at->next;
    key->next = at;
    key->prev = at->prev;
    at->prev->next = key;
    at->prev = key;
  } else {
    key->next = nullptr;
    key->prev = last;
    last->next = key;
    last = key;
  }
  ++count;
}

namespace {

float Chord(const vec4& p, const vec4& q) {
  float dx = q.x - p.x, dy = q.y - p.y, dz = q.z - p.z;
  // The 0.001 keeps each chord above zero: coincident points still measure about 0.032. The
  // interpolations in point_at and nearest_distance divide by differences between table rows and
  // rely on this.
  return std::sqrt(dx * dx + dy * dy + dz * dz + 0.001f);
}

// The Bezier polynomial in power form, evaluated by nested multiplication. Control values 0, 1, 2,
// 3 give c = 3 and a = b = 0, so u = 0.5 yields 1.5.
float BezierAt(float p0, float p1, float p2, float p3, float u) {
  float c = 3.0f * p1 - 3.0f * p0;
  float b = 3.0f * p0 - 6.0f * p1 + 3.0f * p2;
  float a = p3 - 3.0f * p2 + 3.0f * p1 - p0;
  return p0 + u * (c + u * (b + u * a));
}

// The segment measured at u = 0, 1/6 ... 5/6 and 1. Both the stored segment length and the
// length table come from here, so the table always ends at the segment length. The last chord
// ends at the next key's own position, not at the power form's (rounded) value at u = 1.
void MeasureSegment(const path_key& a, path_length_pair table[7]) {
  vec4 prev;
  path_segment_point(prev, a, 0.0f);
  table[0] = {0.0f, 0.0f};
  float u = 0.0f;
  float s = 0.0f;
  for (int j = 1; j <= 6; ++j) {
    // Repeated addition of a rounded sixth need not land on 1, so the last row is given 1
    // outright.
    u = j < 6 ? u + 0.16666667f : 1.0f;
    vec4 p;
    if (j < 6)
      path_segment_point(p, a, u);
    else
      p = a.next->position;
    s += Chord(prev, p);
    table[j] = {u, s};
    prev = p;
  }
}

}  // namespace

// Reads a.next without a test, so the caller must pass a key that has a successor.
vec4& path_segment_point(vec4& out, const path_key& a, float u) {
  const path_key& b = *a.next;
  out.x = BezierAt(a.position.x, a.out_handle.x, b.in_handle.x, b.position.x, u);
  out.y = BezierAt(a.position.y, a.out_handle.y, b.in_handle.y, b.position.y, u);
  out.z = BezierAt(a.position.z, a.out_handle.z, b.in_handle.z, b.position.z, u);
  out.w = 0.0f;
  return out;
}

void anim_path::segment_length(path_key* key) const {
  if (!key->next) {
    key->distance = key->segment_length = key->extra = 0.0f;
    return;
  }
  path_length_pair table[7];
  MeasureSegment(*key, table);
  key->segment_length = table[6].s;
  key->extra = 0.0f;
}

// Needs the segment lengths set beforehand. Lengths 4, 6 and 0 give distances 0, 4 and 10, and the
// last of these is what length() returns.
void anim_path::finish(path_key* first_key) const {
  if (!first_key) return;
  first_key->distance = 0.0f;
  for (path_key* k = first_key->next; k; k = k->next) k->distance = k->prev->distance + k->prev->segment_length;
}

bool anim_path::build_length_table(const path_key* key, path_length_pair table[7]) const {
  if (!key || !key->next) return false;
  MeasureSegment(*key, table);
  return true;
}

vec4& anim_path::point_at(vec4& out, float d) const {
  if (!first) {
    out = {0.0f, 0.0f, 0.0f, 0.0f};
    return out;
  }
  if (!first->next) {
    out = first->position;
    return out;
  }
  float total = last->distance;
  if (d < first->distance) d = first->distance;
  if (!(d < total)) {  // at the end, beyond it, or not a number
    out = last->position;
    return out;
  }
  // Looks for the first key beyond d. As d is at least the first key's distance, that key has a
  // predecessor. With distances 0, 4, 10 and d = 7, k0 is the second key and r is 3.
  const path_key* k1 = first;
  while (k1 && !(k1->distance > d)) k1 = k1->next;
  if (!k1) {
    out = last->position;
    return out;
  }
  const path_key* k0 = k1->prev;
  path_length_pair t[7];
  MeasureSegment(*k0, t);
  float r = d - k0->distance;
  // Finds the row whose arc lengths enclose r. Stopping at 5 keeps t[j + 1] inside the table even
  // if rounding puts r past the last row.
  int j = 0;
  if (r > 0.0f) {
    while (j < 5 && !(t[j].s < r && r <= t[j + 1].s)) ++j;
  }
  float u = t[j].u + (r - t[j].s) / (t[j + 1].s - t[j].s) * (t[j + 1].u - t[j].u);
  return path_segment_point(out, *k0, u);
}

float anim_path::nearest_distance(float x, float y, float z) const {
  if (!first || !first->next || count > kNearestMaxKeys) return 0.0f;
  float sq[kNearestMaxKeys];
  int n = 0;
  float m = 4294967296.0f;
  const path_key* nearest_key = first;
  for (const path_key* k = first; k && n < kNearestMaxKeys; k = k->next, ++n) {
    float dx = k->position.x - x, dy = k->position.y - y, dz = k->position.z - z;
    sq[n] = dx * dx + dy * dy + dz * dz;
    if (sq[n] < m) {
      m = sq[n];
      nearest_key = k;
    }
  }
  // The values are squared distances, so a segment is searched only if one of its end keys is
  // within about 1.45 times the nearest key's distance. For a nearest key 10 away, m is 100 and
  // the bound 210.01. The added 0.01 keeps the bound above zero when the point sits on a key.
  const float bound = m * 2.1f + 0.01f;
  float best = bound;
  const path_key* best_seg = nullptr;
  float best_u = 0.0f;

  int i = 0;
  for (const path_key* k = first; k && k->next && i + 1 < n; k = k->next, ++i) {
    if (!(sq[i] < bound || sq[i + 1] < bound)) continue;
    // Coarse to fine: up to four passes, each with a tenth of the previous step. A best u of 0.4
    // from the first pass narrows the second to 0.35 to 0.45 in steps of 0.01.
    float start = 0.0f, end = 1.0f, step = 0.1f;
    for (int pass = 0; pass < 4; ++pass) {
      bool improved = false;
      for (float u = start; u < end; u += step) {
        vec4 p;
        path_segment_point(p, *k, u);
        float dx = p.x - x, dy = p.y - y, dz = p.z - z;
        float d2 = dx * dx + dy * dy + dz * dz;
        if (d2 < best) {
          best = d2;
          best_seg = k;
          best_u = u;
          improved = true;
        }
      }
      // best is shared by all segments, so best_u belongs to this one only after a pass that
      // improved it. Without this exit the window could be centred on another segment's u.
      if (!improved) break;
      float half = step / 2.0f;
      start = best_u - half > 0.0f ? best_u - half : 0.0f;
      end = best_u + half;
      step = step / 10.0f;
    }
  }

  // No sample came inside the bound: the nearest key is the best answer there is.
  if (!best_seg) return nearest_key->distance;

  path_length_pair t[7];
  MeasureSegment(*best_seg, t);
  int j = 0;
  if (best_u > 0.0f) {
    while (j < 5 && !(t[j].u < best_u && best_u <= t[j + 1].u)) ++j;
  }
  // The reverse of the step in point_at: u is known and arc length is interpolated. For best_u =
  // 0.25, j is 1 and the result lies midway between the second and third rows.
  return best_seg->distance + t[j].s + (best_u - t[j].u) * (t[j + 1].s - t[j].s) / (t[j + 1].u - t[j].u);
}

void anim_channel::init() {
  flags = 1;
  path = nullptr;
  fraction.reset();
  fraction.code = 0;
  x = y = z = nullptr;
  word0 = word1 = 0;
  // Keeps the block-head bit, so a channel that heads an array is still marked after a repeated
  // init(). Curves and path are dropped without being freed.
  state = (state & kStateBlockHead) | 2;
}

void anim_channel::set_state(std::uint32_t value) {
  if (path) path->set_state(value);
  fraction.set_state(value);
  for (fcurve* c : {x, y, z})
    if (c) c->set_state(value);
  state = replaced_state(state, value);
}

void anim_channel::destroy_position() {
  if (!(state & kStateFreesParts)) return;
  fraction.free_keys();
  delete_curve(x);
  delete_curve(y);
  delete_curve(z);
}

void anim_channel::destroy_rotation() {
  if (!(state & kStateFreesParts)) return;
  fraction.free_keys();
  delete_curve(x);
  delete_curve(y);
  delete_curve(z);
  // Deletes the path as a single object, so it must not be an element of an array.
  delete path;
  path = nullptr;
}

vec4& anim_channel::calc_position(vec4& out, float t) const {
  // A path-follow without a path (no path names the node) falls back to the curves.
  if ((flags & kChannelPathFollow) && fraction.first && path) {
    float f = fraction.calc(t);
    // Keeps the distance strictly inside the path. For a length of 10, a fraction of 0 gives about
    // 0.01 and a fraction of 1 gives 9.999, just short of where point_at returns the last key.
    if (f == 0.0f) f = 0.001f;
    float distance = f * (path->length() - 0.001f);
    return path->point_at(out, distance);
  }
  if (flags & kChannelCurves) {
    out.x = x ? x->calc(t) : 0.0f;
    out.y = y ? y->calc(t) : 0.0f;
    out.z = z ? z->calc(t) : 0.0f;
    out.w = 0.0f;
    return out;
  }
  out = {0.0f, 0.0f, 0.0f, 0.0f};
  return out;
}

mat4& anim_channel::calc_rotation(mat4& out, float t, int x_only, float ax, float ay, float az) const {
  if (!(flags & kChannelCurves)) return mat_identity(out);
  if (x_only) ax = ay = az = 0.0f;
  // Curves hold degrees and the defaults are radians, so only curve values are converted. An axis
  // without a curve keeps the caller's angle, or 0 with x_only.
  if (x) ax = x->calc(t) * kDegToRad;
  if (!x_only) {
    if (y) ay = y->calc(t) * kDegToRad;
    if (z) az = z->calc(t) * kDegToRad;
  }
  float cx = std::cos(ax), sx = std::sin(ax);
  float cy = std::cos(ay), sy = std::sin(ay);
  float cz = std::cos(az), sz = std::sin(az);
  // Each row is the image of one axis, turned about x first, then y, then z. A z angle of 90
  // degrees alone gives m[1] = 1 and m[4] = -1, so x turns to y and y to minus x.
  float* m = out.m;
  m[0] = cy * cz;
  m[1] = cy * sz;
  m[2] = -sy;
  m[3] = 0.0f;
  m[4] = sx * sy * cz - cx * sz;
  m[5] = sx * sy * sz + cx * cz;
  m[6] = sx * cy;
  m[7] = 0.0f;
  m[8] = cx * sy * cz + sx * sz;
  m[9] = cx * sy * sz - sx * cz;
  m[10] = cx * cy;
  m[11] = 0.0f;
  m[12] = m[13] = m[14] = 0.0f;
  m[15] = 1.0f;
  return out;
}
