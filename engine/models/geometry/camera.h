#pragma once
// The eye of one view (camera) and the screen rectangle it is drawn into (viewport).
//
// Camera space has x to the right and y up and looks along -z. Clip space keeps camera z and
// uses w = -z tan(half field of view); a point is inside when -w <= x, y <= w and
// far <= z <= near.
#include <cstdint>

#include "engine/models/geometry/clip_vertex.h"
#include "engine/models/geometry/maths.h"
#include "engine/models/geometry/ownership.h"

struct frustum_plane {
  float x, y, z;
};

// Side planes in the order left, right, top, bottom; near and far are camera-space z values
// (negative, near > far).
struct frustum {
  frustum_plane left, right, top, bottom;
  float near_z;
  float far_z;
};

// Builds the side planes from the half angle h and stores near; far always becomes -depth (the
// far argument is not used).
void build_frustum_plane(frustum& f, float h, float near_z, float far_z, float depth);

constexpr std::int32_t kCameraEuler = 1;
constexpr std::int32_t kCameraLookAt = 2;

struct camera {
  std::int32_t mode;  // bit 2 selects look-at
  vec4 position;
  vec4 target;
  vec4 angles;  // Euler x, y, z
  float depth;       // far distance of the view
  float base_depth;  // the depth that set_fov restores
  float fov;         // full horizontal opening angle
  float focal;       // 1/tan(fov / 2)
  float aspect;      // applied to clip y
  float shear_x;
  float shear_y;
  vec3 range;
  float range_inv;   // 1/d
  float range_term;  // -2/d^2
  float roll;        // about the viewing axis, look-at mode only
  float half_angle;
  mat4 view;      // world to camera
  mat4 inv_view;  // camera to world
  mat4 proj;
  mat4 inv_proj;  // undoes aspect and shear, not the division by w
  mat4 clip;      // view x proj: world to clip space
  mat4 unclip;    // inv_proj x inv_view
  mat4 billboard;  // rotation that turns geometry towards the camera (filled by the view set-up)
  mat4 inv_billboard;
  std::uint32_t own;

  camera();
  void set_fov(float angle);        // also resets depth to the base depth
  void set_fov_angle(float angle);  // depth is left alone
  void set_range_terms(const vec3& r, float d);
  void update();
  void update_view();
  void update_projection();

  // Polygon clipper. `in` and `out` have room for count + 1 records each; count is updated and
  // is 0 when null is returned. The result is whichever array got the last plane (`in` when
  // `flags` names no plane).
  static clip_vertex* clip_polygon(const frustum& f, clip_vertex* in, clip_vertex* out, int& count,
                                   int flags);
  static int outcode(const frustum& f, const clip_vertex& v);
  // 3 or 4 vertices: kOutOutside when all share an outside plane, else the OR of the outcodes
  // or kOutInside. Any other count is fatal.
  static int clipping(const frustum& f, clip_vertex* const* v, int n);
};

struct viewport {
  void* owner;
  camera* cam;
  std::int32_t user_a;  // not used by the geometry stage
  std::int32_t user_b;
  frustum frust;
  std::int32_t centre_x;  // x0 + W/2 - 1
  std::int32_t centre_y;  // y0 + H/2 - 1
  std::int32_t half_w;    // W/2, truncated
  std::int32_t half_h;
  float aspect;
  std::int32_t spare[4];
  std::uint32_t own;

  viewport(void* owner, std::int32_t a, std::int32_t b, camera* cam, std::int32_t x0,
           std::int32_t y0, std::int32_t w, std::int32_t h);
  // Sets the rectangle: centre and half sizes.
  void set_rect(std::int32_t x0, std::int32_t y0, std::int32_t w, std::int32_t h);
  void set_frustum(float half_angle, float near_z, float far_z);

  // View set-up, once per view and frame (view_setup.cpp).
  void prepare(int mode);
  // Screen values of the view and, with a camera, its frustum and matrices.
  void update_screen();
};
