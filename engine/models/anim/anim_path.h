#pragma once
// Animation paths (cubic Bezier splines through keys, with measured segment lengths) and the
// position and rotation channels that move an animated node.
#include <cstdint>

#include "engine/models/anim/fcurve.h"
#include "engine/models/geometry/maths.h"

struct ml_object;

// A name and its name code, laid out as the animation file gives them.
struct anim_name {
  char text[32];
  std::int32_t code;
};

struct path_key {
  std::int32_t word = 1;
  vec4 in_handle{};   // control point before the key
  vec4 position{};
  vec4 out_handle{};  // control point after the key
  float distance = 0.0f;        // arc length from the first key
  float segment_length = 0.0f;  // arc length to the next key (0 for the last)
  float extra = 0.0f;           // cleared whenever the segment length is set
  path_key* prev = nullptr;
  path_key* next = nullptr;
  std::uint32_t state = 0;

  void set_state(std::uint32_t value) { state = replaced_state(state, value); }
};

// One row of a segment's length table: parameter u and arc length s from the segment's start.
struct path_length_pair {
  float u;
  float s;
};

// Paths longer than this are not searched for the nearest point.
constexpr int kNearestMaxKeys = 512;
// The path's closed flag.
constexpr std::uint32_t kPathClosed = 8;

struct anim_path {
  anim_name name;
  anim_name name2;
  std::uintptr_t word0;
  ml_object* placing;  // object whose world matrix places the points (read by the hierarchy)
  float tolerance;     // -16: segments are measured by the fixed six-chord rule
  std::uint32_t flags;
  path_key* first;
  path_key* last;
  std::int32_t count;
  std::uint32_t word1;
  std::uint32_t word2;
  std::uint32_t state;
  path_key* key_block;  // the array the keys live in, handed back as one block

  anim_path() { reset(); }
  ~anim_path() { destroy(); }
  anim_path(const anim_path&) = delete;
  anim_path& operator=(const anim_path&) = delete;

  void reset();
  // A block of n keys owned by this path (freed by destroy with the frees-parts bit).
  path_key* alloc_keys(int n);
  void destroy();
  void set_state(std::uint32_t value);

  // Negative index: in front of the first key; 1 .. count-1: in front of key `index`;
  // 0 or count and above: appended.
  void insert_key(path_key* key, int index);
  void segment_length(path_key* key) const;
  void finish(path_key* first_key) const;
  // Seven (u, s) pairs of the segment that starts at `key`; false (nothing written) without a
  // next key.
  bool build_length_table(const path_key* key, path_length_pair table[7]) const;
  // Point at a distance along the path, clamped to its ends; (0, 0, 0, 0) for a path without keys.
  vec4& point_at(vec4& out, float distance) const;
  // Distance along the path of its point nearest to (x, y, z); 0 without keys, with one key or
  // with more than kNearestMaxKeys keys.
  float nearest_distance(float x, float y, float z) const;
  // Total length: the last key's distance.
  float length() const { return last ? last->distance : 0.0f; }
};

// Point of the segment from a to a->next at u (x, y, z; w 0).
vec4& path_segment_point(vec4& out, const path_key& a, float u);

// Channel flags.
constexpr std::uint32_t kChannelPathFollow = 2;
constexpr std::uint32_t kChannelCurves = 4;

// A position channel (per-coordinate curves or a path-follow) or a rotation channel (curves of
// angles in degrees).
struct anim_channel {
  std::uint32_t flags;
  anim_path* path;    // position: the travelled path (owned by the node); rotation: unused
  fcurve fraction;    // fraction of the path's length travelled
  fcurve* x;
  fcurve* y;
  fcurve* z;
  std::uint32_t word0;
  std::uint32_t word1;
  std::uint32_t state = 0;

  anim_channel() { init(); }
  anim_channel(const anim_channel&) = delete;
  anim_channel& operator=(const anim_channel&) = delete;

  void init();
  void set_state(std::uint32_t value);
  // With the frees-parts bit: the curves' keys and the x, y, z curves. A rotation channel also
  // destroys its path; a position channel never does.
  void destroy_position();
  void destroy_rotation();

  vec4& calc_position(vec4& out, float t) const;
  // ax, ay, az: the caller's default angles in radians.
  mat4& calc_rotation(mat4& out, float t, int x_only, float ax, float ay, float az) const;
};
