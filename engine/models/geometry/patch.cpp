// Bicubic patch tessellation: every segment of a patch grid sampled on a 3 x 3 grid by forward
// differencing, lit, projected and handed on as two back-face-tested triangles per cell.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/display/records/mtr_records.h"
#include "engine/models/anim/light.h"
#include "engine/models/geometry/camera.h"
#include "engine/models/geometry/emit_helpers.h"
#include "engine/models/geometry/polygon_fan.h"
#include "engine/models/model/ml_object.h"

namespace {

// Every segment is sampled at 0, 0.5 and 1 in both directions.
constexpr int kSamples = 3;
// The step and its powers. Two steps of 0.5 must span the segment from 0 to 1, so these values and
// kSamples change together.
constexpr float kH = 0.5f, kH2 = 0.25f, kH3 = 0.125f;
constexpr int kGridStride = kSamples * static_cast<int>(sizeof(clip_vertex));

// Leaves w alone, as does vec_scale_by; points and differences carry no meaning in it.
vec4& vec_add_to(vec4& a, const vec4& b) {
  a.x += b.x, a.y += b.y, a.z += b.z;
  return a;
}

vec4& vec_scale_by(vec4& a, float s) {
  a.x *= s, a.y *= s, a.z *= s;
  return a;
}

float vec_length_sq(const vec4& a) { return a.x * a.x + a.y * a.y + a.z * a.z; }

vec4 lin(float a0, const vec4& p0, float a1, const vec4& p1, float a2, const vec4& p2, float a3,
         const vec4& p3) {
  return {a0 * p0.x + a1 * p1.x + a2 * p2.x + a3 * p3.x, a0 * p0.y + a1 * p1.y + a2 * p2.y + a3 * p3.y,
          a0 * p0.z + a1 * p1.z + a2 * p2.z + a3 * p3.z, 0.0f};
}

// The order matters: each line must add the difference as it was before this step. For t cubed
// with step 0.5 the state starts at 0, 0.125, 0.75, 0.75; one step gives p = 0.125 and the next p
// = 1, the exact values at 0.5 and 1.
void step(patch_point_state& s) {
  vec_add_to(s.p, s.dp);
  vec_add_to(s.dp, s.ddp);
  vec_add_to(s.ddp, s.dddp);
}

// The derivative is only quadratic, so its second difference is constant and one level fewer is
// needed.
void step(patch_slope_state& s) {
  vec_add_to(s.s, s.ds);
  vec_add_to(s.ds, s.dds);
}

vec3 xyz(const vec4& v) { return {v.x, v.y, v.z}; }

// Texture mapping and camera values of one call.
struct patch_setup {
  mtr_texture* texture;
  const mtr_texset* ts;
  float u0, v0, du, dv;
  float focal, aspect, shear_x, shear_y;
  std::int32_t nu, nv, basis_u, basis_v;
  float tension_u, tension_v;
};

// Reinterprets the bits of a word that stores a float; a cast would convert the integer value
// instead.
float bits_as_float(std::uint32_t w) {
  float f;
  std::memcpy(&f, &w, sizeof f);
  return f;
}

// A segment needs four consecutive points. Seven points give 4 segments when open; when closed the
// points wrap round and each starts one, giving 7.
int segments(std::int32_t n, bool closed) { return closed ? n : n - 3; }

// Turns a camera-space position into clip space. Visible points have negative z, so w comes out
// positive: z = -4 with focal 2 gives w = 2. z itself is kept.
void project(float* v, const patch_setup& s) {
  const float z = v[kCvZ];
  v[kCvX] = v[kCvX] + s.shear_x * z;
  v[kCvY] = s.aspect * v[kCvY] + s.shear_y * z;
  v[kCvW] = -z / s.focal;
}

// The normal is the cross product of the v and u derivatives, in that order; swapping them would
// turn it to the other side of the surface.
void write_vertex(clip_vertex& r, const vec4& pos, const vec4& dv, const vec4& du, float u, float v,
                  const patch_setup& s, light* const* lights) {
  std::memset(&r, 0, sizeof r);
  vec4 n;
  vec_cross(n, xyz(dv), xyz(du));
  const float len2 = vec_length_sq(n);
  // Parallel or vanishing derivatives have no direction: the normal stays zero.
  if (len2 > 0.0f) vec_scale_by(n, 1.0f / std::sqrt(len2));
  float* f = r.v;
  f[kCvX] = pos.x, f[kCvY] = pos.y, f[kCvZ] = pos.z, f[kCvW] = pos.w;
  f[kCvNx] = n.x, f[kCvNx + 1] = n.y, f[kCvNx + 2] = n.z;
  f[kCvU] = u, f[kCvV] = v;
  vec3 N = xyz(n);
  float out[3];
  // Shading needs the camera-space position, so it must run before project changes x and y in the
  // record.
  light::shade(out, xyz(pos), N, s.ts->fAmbient, s.ts->fDiffuse, lights);
  f[kCvLight] = out[0], f[kCvExtra0] = out[1], f[kCvExtra1] = out[2];
  project(f, s);
}

// For each of the four control rows, the point on its curve and the derivative along v, both at
// the current v. draw_segment advances them together.
struct segment_rows {
  patch_point_state r[4];
  patch_slope_state rs[4];
};

// One grid row (v = m / 2) of segment (i, j).
void sample_row(segment_rows& rows, clip_vertex* grid_row, int i, int j, int m, const patch_setup& s,
                light* const* lights) {
  patch_coeffs c;
  patch_point_state q, t;
  patch_slope_state qs;
  // The four row points at this v act as control points of a curve in u, which yields the position
  // and the u derivative.
  ml_grid::segment_coeffs(c, &rows.r[0].p, &rows.r[1].p, &rows.r[2].p, &rows.r[3].p, s.tension_u, s.basis_u);
  ml_grid::forward_diff_with_slope(c, kH, kH2, kH3, q, qs);
  // Running the row derivatives through the same u basis gives the surface's v derivative. It is
  // only evaluated, so it needs no slope state.
  ml_grid::segment_coeffs(c, &rows.rs[0].s, &rows.rs[1].s, &rows.rs[2].s, &rows.rs[3].s, s.tension_u,
                          s.basis_u);
  ml_grid::forward_diff(c, kH, kH2, kH3, t);
  // Half steps inside a segment: j = 1 and m = 1 give v0 + 1.5 dv. The last row of one segment
  // thus has the same v as the first row of the next.
  const float v = s.v0 + (static_cast<float>(j) + static_cast<float>(m) * 0.5f) * s.dv;
  for (int k = 0; k < kSamples; ++k) {
    const float u = s.u0 + (static_cast<float>(i) + static_cast<float>(k) * 0.5f) * s.du;
    write_vertex(grid_row[k], q.p, t.p, qs.s, u, v, s, lights);
    step(q);
    step(qs);
    step(t);
  }
}

// Needs room for nine records in work, which every segment reuses; its triangles must be emitted
// before the next segment is sampled.
void draw_segment(int i, int j, clip_vertex* work, const vec4* points, const patch_setup& s, viewport* vp,
                  light* const* lights, const vec3& eye) {
  segment_rows rows;
  for (int r = 0; r < 4; ++r) {
    // Points are stored row by row, nv to a row. The modulo closes the grid: with nu = 5 and i = 4
    // the rows are 4, 0, 1, 2. Open directions never reach the wrap.
    const vec4* row = points + ((i + r) % s.nu) * s.nv;
    patch_coeffs c;
    ml_grid::segment_coeffs(c, &row[j % s.nv], &row[(j + 1) % s.nv], &row[(j + 2) % s.nv],
                            &row[(j + 3) % s.nv], s.tension_v, s.basis_v);
    ml_grid::forward_diff_with_slope(c, kH, kH2, kH3, rows.r[r], rows.rs[r]);
  }
  for (int m = 0; m < kSamples; ++m) {
    sample_row(rows, work + m * kSamples, i, j, m, s, lights);
    // Advances to the next v only after the row has been sampled, so m = 0, 1, 2 see v = 0, 0.5
    // and 1.
    for (int r = 0; r < 4; ++r) step(rows.r[r]), step(rows.rs[r]);
  }
  ml_grid::emit_cells(kSamples, kSamples, kGridStride, work, s.texture, vp, eye);
}

// False means there is nothing to draw with: no texture set, no first texture, no viewport or no
// camera. The setup is then only partly filled.
bool setup_of(ml_grid& g, viewport* vp, ml_head* obj, patch_setup& s) {
  s.ts = slot_texset(obj, g.word(kGridSlot));
  s.texture = s.ts ? s.ts->pFirst : nullptr;
  if (!s.texture || !vp || !vp->cam) return false;
  const camera& c = *vp->cam;
  s.focal = c.focal, s.aspect = c.aspect, s.shear_x = c.shear_x, s.shear_y = c.shear_y;
  s.nu = g.rows, s.nv = g.columns;
  s.basis_u = g.word(kGridBasisU), s.basis_v = g.word(kGridBasisV);
  s.tension_u = g.real(kGridTensionU), s.tension_v = g.real(kGridTensionV);
  const bool cu = g.word(kGridClosedU) != 0, cv = g.word(kGridClosedV) != 0;
  s.u0 = bits_as_float(s.ts->adwCarried9[0]);
  s.v0 = bits_as_float(s.ts->adwCarried9[1]);
  // The mapping's whole extent is divided by the segment count, giving the change per segment.
  // Factors 2 and 1.5 over 6 open rows, or 3 segments, give du = -1: u falls as i grows.
  s.du = -(static_cast<float>(s.ts->aiCarried5[0]) * s.ts->afCarried7[0]) / static_cast<float>(segments(s.nu, cu));
  s.dv = -(static_cast<float>(s.ts->aiCarried5[1]) * s.ts->afCarried7[1]) / static_cast<float>(segments(s.nv, cv));
  return true;
}

}  // namespace

// The offset is in bytes from the start of the record; copying avoids any demand on its alignment.
std::int32_t ml_grid::word(int offset) const {
  std::int32_t w;
  std::memcpy(&w, record + offset, sizeof w);
  return w;
}

float ml_grid::real(int offset) const {
  float f;
  std::memcpy(&f, record + offset, sizeof f);
  return f;
}

void ml_grid::set_word(int offset, std::int32_t value) { std::memcpy(record + offset, &value, sizeof value); }

// Transforms each point as a row vector, with the translation in m[12] to m[14], and sets w to 1.
// The output needs rows x columns entries; without points it is left unwritten.
void ml_grid::fill_control_points(vec4* out, const mat4& view) const {
  const int n = rows * columns;
  for (int i = 0; points && i < n; ++i) {
    const vec4& p = points[i];
    const float* m = view.m;
    out[i] = {p.x * m[0] + p.y * m[4] + p.z * m[8] + m[12], p.x * m[1] + p.y * m[5] + p.z * m[9] + m[13],
              p.x * m[2] + p.y * m[6] + p.z * m[10] + m[14], 1.0f};
  }
}

namespace {

// The rows of one component, written as the bases define them.
void bspline_component(float p0, float p1, float p2, float p3, float* r) {
  // Coefficients of t cubed, t squared, t and 1. The curve need not pass through its points: for
  // 0, 6, 0, 0 it starts at 4 and ends at 3 - 6 + 0 + 4 = 1.
  r[0] = (p3 - p0 + 3.0f * (p1 - p2)) / 6.0f;
  r[1] = (p0 - 2.0f * p1 + p2) / 2.0f;
  r[2] = (p2 - p0) / 2.0f;
  r[3] = (p0 + 4.0f * p1 + p2) / 6.0f;
}

// Runs from p1 at t = 0 to p2 at t = 1, whatever m is. The tension m scales the end slopes, m (p2
// - p0) at the start and m (p3 - p1) at the end.
void cardinal_component(float p0, float p1, float p2, float p3, float m, float* r) {
  r[0] = 2.0f * (p1 - p2) + m * (p2 - p0) + m * (p3 - p1);
  r[1] = 3.0f * (p2 - p1) + m * (2.0f * p0 - 2.0f * p2 + p1 - p3);
  r[2] = m * (p2 - p0);
  r[3] = p1;
}

}  // namespace

void ml_grid::segment_coeffs(patch_coeffs& out, const vec4* p0, const vec4* p1, const vec4* p2,
                             const vec4* p3, float m, std::int32_t basis) {
  // An unknown basis ends the whole process; there is no error return.
  if (basis != kBasisBSpline && basis != kBasisCardinal) std::exit(1);
  const float* P[4] = {&p0->x, &p1->x, &p2->x, &p3->x};
  vec4* rows[4] = {&out.a, &out.b, &out.c, &out.d};
  for (int axis = 0; axis < 3; ++axis) {
    float r[4];
    if (basis == kBasisBSpline)
      bspline_component(P[0][axis], P[1][axis], P[2][axis], P[3][axis], r);
    else
      cardinal_component(P[0][axis], P[1][axis], P[2][axis], P[3][axis], m, r);
    // Relies on x, y and z lying one after another in vec4.
    for (int k = 0; k < 4; ++k) (&rows[k]->x)[axis] = r[k];
  }
  for (vec4* row : rows) row->w = 0.0f;
}

// Differences at t = 0 of a t^3 + b t^2 + c t + d for step h. The h2 and h3 passed in must be its
// square and cube. Terms with weight 0 only fill lin's four places.
void ml_grid::forward_diff(const patch_coeffs& c, float h, float h2, float h3, patch_point_state& s) {
  s.p = c.d;
  s.dp = lin(h, c.c, h2, c.b, h3, c.a, 0.0f, c.a);
  s.ddp = lin(2.0f * h2, c.b, 6.0f * h3, c.a, 0.0f, c.a, 0.0f, c.a);
  s.dddp = lin(6.0f * h3, c.a, 0.0f, c.a, 0.0f, c.a, 0.0f, c.a);
}

void ml_grid::forward_diff_with_slope(const patch_coeffs& c, float h, float h2, float h3,
                                      patch_point_state& point, patch_slope_state& slope) {
  forward_diff(c, h, h2, h3, point);
  // The derivative 3a t^2 + 2b t + c equals c at t = 0. It is taken per unit of t, not per step.
  slope.s = c.c;
  slope.ds = lin(2.0f * h, c.b, 3.0f * h2, c.a, 0.0f, c.a, 0.0f, c.a);
  slope.dds = lin(6.0f * h2, c.a, 0.0f, c.a, 0.0f, c.a, 0.0f, c.a);
}

namespace {

// Sign of the eye's distance from the plane through a, p and q; it is 0 for a triangle without
// area or an eye in the plane.
float facing(const float* e, const float* a, const float* p, const float* q) {
  const vec3 ea{e[0] - a[0], e[1] - a[1], e[2] - a[2]};
  vec4 n;
  vec_cross(n, vec3{p[0] - a[0], p[1] - a[1], p[2] - a[2]}, vec3{q[0] - a[0], q[1] - a[1], q[2] - a[2]});
  return vec_dot(ea, xyz(n));
}

}  // namespace

int ml_grid::emit_cells(int rows, int columns, int row_stride, clip_vertex* grid, mtr_texture* texture,
                        viewport* vp, const vec3& eye) {
  // The stride arrives in bytes but the grid is indexed in records.
  const int per_row = row_stride / static_cast<int>(sizeof(clip_vertex));
  const float e[3] = {eye.x, eye.y, eye.z};
  for (int r = 0; r + 1 < rows; ++r) {
    for (int k = 0; k + 1 < columns; ++k) {
      clip_vertex* a = &grid[r * per_row + k];
      clip_vertex* b = a + 1;
      clip_vertex* c = &grid[(r + 1) * per_row + k];
      clip_vertex* d = c + 1;
      // Both triangles share the diagonal a-d but wind in opposite directions, hence the opposite
      // signs. On a flat cell both tests agree, and listing the first as d, b, a gives both the
      // same winding. A result of 0 draws nothing.
      if (facing(e, a->v, b->v, d->v) < 0.0f) {
        clip_vertex* tri[3] = {d, b, a};
        // May write screen values into the shared grid records, but not their x, y or z, so later
        // facing tests are unaffected.
        ClipDrawPolygon(tri, 3, texture, *vp);
      }
      if (facing(e, a->v, c->v, d->v) > 0.0f) {
        clip_vertex* tri[3] = {a, c, d};
        ClipDrawPolygon(tri, 3, texture, *vp);
      }
    }
  }
  return 0;
}

void ml_grid::TessellatePatch(clip_vertex* work, const vec4* points, viewport* vp, ml_head* obj,
                              light* const* lights, const vec3& eye) {
  // The step counts are stored even when the patch is then refused.
  set_word(kGridStepsU, 2);
  set_word(kGridStepsV, 2);
  // Fewer than three points in a direction make no segment, open or closed.
  if (rows < 3 || columns < 3) return;
  patch_setup s;
  if (!work || !points || !setup_of(*this, vp, obj, s)) return;
  const bool cu = word(kGridClosedU) != 0, cv = word(kGridClosedV) != 0;
  const auto draw = [&](int i, int j) { draw_segment(i, j, work, points, s, vp, lights, eye); };
  // Segments whose four points need no wrap. The loops below add the three wrapping starts of each
  // closed direction: with nu = 5 they add 2, 3 and 4 to 0 and 1, the five that segments counts.
  for (int i = 0; i <= s.nu - 4; ++i)
    for (int j = 0; j <= s.nv - 4; ++j) draw(i, j);
  if (cu)
    for (int j = 0; j <= s.nv - 4; ++j)
      for (int i = s.nu - 3; i < s.nu; ++i) draw(i, j);
  if (cv)
    for (int i = 0; i <= s.nu - 4; ++i)
      for (int j = s.nv - 3; j < s.nv; ++j) draw(i, j);
  // The corner where both directions wrap, reached by neither loop above.
  if (cu && cv)
    for (int j = s.nv - 3; j < s.nv; ++j)
      for (int i = s.nu - 3; i < s.nu; ++i) draw(i, j);
}
