// Bone-chain inverse kinematics, ray hits against a model's meshes and the bone box.
#include <cmath>

#include "engine/models/model/ml_modelinfo.h"

namespace {

float Len(const vec4& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }

vec4 Scaled(const vec4& v, float k) { return {v.x * k, v.y * k, v.z * k, 0.0f}; }

vec4 Cross(const vec4& a, const vec4& b) {
  vec4 out;
  return vec_cross(out, vec3{a.x, a.y, a.z}, vec3{b.x, b.y, b.z});
}

// rest x over the nominal length; a zero length counts as no length.
float LengthRatio(const ml_object& o) { return o.ik_length != 0.0f ? o.rest_position.x / o.ik_length : 0.0f; }

bool IsBone(const ml_head* o) { return o && o->type == kObjBone; }

// The bend of a joint is stored in the parent of the object being solved, so both rotations have
// to be cleared.
void Straighten(ml_object& p) {
  p.rotation.z = 0.0f;
  if (p.parent) p.parent_full()->rotation.z = 0.0f;
}

void MarkDone(ml_object& p) {
  p.ik_done = 1;
  if (p.parent) p.parent_full()->ik_done = 1;
}

// The joint angle: of the two solutions, the one farther from the reference angle.
float JointAngle(const ml_object& p, float L, float a, const vec4& acc, const vec4& T, float c) {
  // Looks for the angle at which a link of length L starting at acc ends at distance a from T,
  // solved through the tangent of the half angle. With L = 3, a = 4, acc at the origin, T = (5, 0)
  // and c = 0, K is 0, R is 24 and D is 48, which gives angles of 0.927 and -0.927.
  const float A0 = acc.x, A1 = acc.y, T0 = T.x, T1 = T.y;
  const float K = 2.0f * L * (A1 - T1);
  const float X = L * L - A0 * A0 - A1 * A1;
  const float Y = a * a + 2.0f * A0 * T0 - T0 * T0 + 2.0f * A1 * T1 - T1 * T1;
  // The absolute value keeps the root real when the lengths cannot form a triangle.
  const float R = std::sqrt(std::fabs((2.0f * L * a - X - Y) * (2.0f * L * a + X + Y)));
  const float D = 2.0f * L * T0 - a * a - 2.0f * A1 * T1 + A1 * A1 - 2.0f * L * A0 - 2.0f * A0 * T0 + T1 * T1 +
                  T0 * T0 + A0 * A0 + L * L;
  // c is the turn already made by earlier joints; taking it off leaves the angle relative to the
  // previous link.
  const float q1 = -2.0f * std::atan((K - R) / D) - c;
  const float q2 = -2.0f * std::atan((K + R) / D) - c;
  return std::fabs(p.ik_reference - q1) > std::fabs(p.ik_reference - q2) ? q1 : q2;
}

}  // namespace

ml_object* ml_object::chain_end() {
  ml_head* o = child;
  while (o && o->type == kObjBone) o = o->child;
  // The first object past the bones counts only if it is a full one; a chain that ends in nothing
  // gives null.
  return o && o->is_full() ? o->full() : nullptr;
}

// Solves the bend in a plane with the target laid on the x axis at distance r, then lets aim turn
// the result towards the real target. Without a bone as child, or with ik_mode 3 and above, the
// result is the identity and no joint is touched.
mat4& ml_object::solve_ik(mat4& out, float tx, float ty, float tz) {
  mat_identity(out);
  if (ik_mode >= 3 || !IsBone(child)) return out;
  const vec4 v{tx - world.m[12], ty - world.m[13], tz - world.m[14], 0.0f};
  // The small term keeps r above zero when the target lies on the object itself.
  const float r = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z + 0.001f);
  ml_object* first = child_full();
  // A chain of one bone has no joint to bend and is only aimed.
  if (ml_object* second = first->child_full()) {
    const float offset = ik_mode == 2 ? second->chain_offset(r, r, scale.x) : 0.0f;
    solve_chain(second, r, vec4{0.0f, 0.0f, 0.0f, 0.0f}, vec4{r, 0.0f, 0.0f, 0.0f}, offset, 0.0f, scale.x);
  }
  return first->aim(out, v);
}

// Each bone takes its share of b from a, then the rest of the chain is worked out by recursion.
// The result has a negated, so the sign turns over at each level. A last bone with a ratio of 0.5,
// a = b = 10 and s = 1 returns -5.
float ml_object::chain_offset(float a, float b, float s) const {
  if (type != kObjNull) a = a - b * LengthRatio(*this) * s;
  if (IsBone(child)) a = child_full()->chain_offset(a, b, s);
  const float child_x = child && child->is_full() ? child_full()->rest_position.x : 0.0f;
  return s * child_x - a;
}

// Walks down the chain, with acc as the point reached so far, c as the total turn and a as the
// distance still to cover. An object with ik_mode 1 or less is straightened and ends the walk, so
// the joints after it keep their angles.
void ml_object::solve_chain(ml_object* p, float a, vec4 acc, vec4 T, float offset, float c, float s) {
  while (p) {
    MarkDone(*p);
    if (p->ik_mode <= 1) {
      Straighten(*p);
      return;
    }
    const float tlen = std::sqrt(T.x * T.x + T.y * T.y + T.z * T.z + 0.001f);
    const float L = s * p->rest_position.x;
    // A bone gives up its share of the whole distance, while another type gives up just its own
    // link.
    const float a2 = p->type == kObjBone ? a - tlen * LengthRatio(*p) * s + offset : a - L;
    float q = JointAngle(*p, L, a2, acc, T, c);
    if (s * p->ik_length < tlen) {  // out of reach: the joint stays straight
      q = 0.0f;
      p->rotation.z = 0.0f;
    }
    // The object's own offset is turned by its parent, so the joint angle belongs there.
    if (p->parent) p->parent_full()->rotation.z = q;
    c += q;
    const float M = s * p->rest_position.y, N = s * p->rest_position.z;
    // c must already include q, since the link from the parent to this object is turned by the new
    // angle as well.
    acc = {acc.x + L * std::cos(c) - M * std::sin(c), acc.y + M * std::cos(c) + L * std::sin(c), acc.z + N, 0.0f};
    const ml_head* next_obj = p->child;
    if (p->type != kObjBone || !next_obj || !next_obj->is_full() ||
        (next_obj->type != kObjBone && next_obj->type != kObjNull))
      return;
    p = p->child_full();
    a = a2;
  }
}

mat4& ml_object::aim(mat4& out, const vec4& direction) const {
  // The added 0.001 turns a zero vector into zero rather than a division by zero, at the price of
  // rows slightly shorter than 1.
  const vec4 x = Scaled(direction, 1.0f / (Len(direction) + 0.001f));
  vec4 z0{0.0f, 0.0f, 1.0f, 0.0f};
  // The parent's z row fixes which way the chain bends sideways; without a parent the world z axis
  // does.
  if (const ml_object* p = parent_full()) z0 = {p->world.m[8], p->world.m[9], p->world.m[10], 0.0f};
  z0 = Scaled(z0, 1.0f / (Len(z0) + 0.001f));
  vec4 y = Cross(z0, x);
  y = Scaled(y, 1.0f / (Len(y) + 0.001f));
  vec4 z = Cross(x, y);
  z = Scaled(z, 1.0f / (Len(z) + 0.001f));
  vec4 ty, tz;
  rotate_about_axis(ty, vec3{y.x, y.y, y.z}, vec3{x.x, x.y, x.z}, ik_twist);
  rotate_about_axis(tz, vec3{z.x, z.y, z.z}, vec3{x.x, x.y, x.z}, ik_twist);
  mat_identity(out);
  const vec4 rows[3] = {x, ty, tz};
  for (int r = 0; r < 3; ++r) {
    out.m[r * 4] = rows[r].x;
    out.m[r * 4 + 1] = rows[r].y;
    out.m[r * 4 + 2] = rows[r].z;
  }
  return out;
}

namespace {

// The polygons of a mesh object at rest position `at` against the ray.
void HitMesh(ml_head& o, const vec4& at, const ml_ray& ray, int mode, ml_modelinfo* model, ml_ray_hit& hit) {
  ml_mesh* m = o.mesh();
  if (!m || !m->polygons || !m->vertices) return;
  // The ray is moved into the mesh's space instead of moving each vertex. Only the offset is
  // removed, so the object's rotation and scale play no part, and the hit point is moved back
  // below.
  ml_segment seg{{ray.start[0] - at.x, ray.start[1] - at.y, ray.start[2] - at.z, ray.word},
                 {ray.end[0] - at.x, ray.end[1] - at.y, ray.end[2] - at.z, 0.0f}};
  for (int i = 0; i < m->polygon_count; ++i) {
    ml_hit h{};
    ml_polygon& p = m->polygons[i];
    const int got = mode == 0 ? p.hit_vertical(h, m->vertices, seg, hit.t) : p.hit_segment(h, m->vertices, seg, hit.t);
    if (!got || !(h.t < hit.t)) continue;
    hit.model = model;
    hit.object = o.is_full() ? o.full() : nullptr;
    hit.polygon = &p;
    hit.words[0] = h.normal.x;
    hit.words[1] = h.normal.y;
    hit.words[2] = h.normal.z;
    hit.words[3] = h.normal.w;
    hit.t = h.t;
    hit.point = {h.point.x + at.x, h.point.y + at.y, h.point.z + at.z, h.point.w};
    hit.hit = 1;
    // Mode 0 goes through all the polygons and keeps the smallest t. Other modes take the first
    // polygon accepted, which need not be the nearest.
    if (mode != 0) return;
  }
}

}  // namespace

void ml_object::hit_ray(const ml_ray& ray, int mode, ml_modelinfo* model, ml_ray_hit& hit) {
  HitMesh(*this, rest_position, ray, mode, model, hit);
}

int ml_modelinfo::hit_ray(ml_ray_hit& hit, const ml_ray& ray) {
  // A hit has to lie below this t. hit.hit is not reset here, so the caller must pass it as 0, or
  // the walk ends after the first object.
  hit.t = 1.02f;
  for (ml_head* o = objects; o; o = o->next) {
    if (o->is_full()) o->full()->hit_ray(ray, 1, this, hit);
    else if (o->is_simple()) HitMesh(*o, o->simple()->rest_position, ray, 1, this, hit);
    if (hit.hit) break;
  }
  return hit.hit;
}

bool ml_modelinfo::calc_bone_box(float* x0, float* y0, float* z0, float* x1, float* y1, float* z1) const {
  // With no bone in the model these inverted bounds are handed out as they are, so the box has
  // meaning only when the result is true.
  float lo[3] = {3.4028235e38f, 3.4028235e38f, 3.4028235e38f};
  float hi[3] = {-3.4028235e38f, -3.4028235e38f, -3.4028235e38f};
  bool any = false;
  for (ml_head* o = objects; o; o = o->next) {
    if (o->type != kObjBone || !o->is_full()) continue;
    const vec4& p = o->full()->position;
    const float v[3] = {p.x, p.y, p.z};
    for (int i = 0; i < 3; ++i) {
      if (v[i] < lo[i]) lo[i] = v[i];
      if (v[i] > hi[i]) hi[i] = v[i];
    }
    any = true;
  }
  if (any)
    for (int i = 0; i < 3; ++i) {
      // Grows the box by 30 percent about its centre: bounds of 0 and 10 become -1.5 and 11.5.
      const float c = (lo[i] + hi[i]) / 2.0f;
      lo[i] = c + (lo[i] - c) * 1.3f;
      hi[i] = c + (hi[i] - c) * 1.3f;
    }
  *x0 = lo[0];
  *y0 = lo[1];
  *z0 = lo[2];
  *x1 = hi[0];
  *y1 = hi[1];
  *z1 = hi[2];
  return any;
}
