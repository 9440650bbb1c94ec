// The per-frame walk over a model's objects: animation, inverse kinematics, world and
// reference matrices, skinning matrices and lattices.
#include <cmath>

#include "engine/models/geometry/camera.h"
#include "engine/models/model/ml_object.h"
#include "engine/world/render_context.h"

namespace {

// Euler rotation mat_rot_x(x) x mat_rot_y(y) x mat_rot_z(z).
mat4& Euler(mat4& out, float x, float y, float z) {
  mat_rot_x(out, x);
  mat_mul_rot_y(out, out, y);
  return mat_mul_rot_z(out, out, z);
}

mat4& RotXThenZ(mat4& out, float x, float z) {
  mat_rot_x(out, x);
  return mat_mul_rot_z(out, out, z);
}

// What step 3 of the walk produces besides the rotation.
struct local_motion {
  bool absolute = false;  // p replaces the relative position
  vec4 p{};
  lattice_anim* lattice = nullptr;
  std::uint32_t node_flags = 0;
};

// For a bone directly under a null object, with ik_done exactly 1, Unanimated uses just the z
// angle, and LocalRotation keeps it out of the camera-aligned case.
bool FirstBoneRule(const ml_object& o) {
  return o.type == kObjBone && o.ik_done == 1 && o.ik_mode <= 2 && o.parent && o.parent->type == kObjNull;
}

bool IkBone(const ml_object& o) { return o.type == kObjBone && o.ik_done != 0 && o.ik_mode <= 2; }

mat4& Unanimated(mat4& R, const ml_object& o) {
  if (FirstBoneRule(o)) return mat_rot_z(R, o.rotation.z);
  return Euler(R, o.rotation.x, o.rotation.y, o.rotation.z);
}

// A packed track: key curves for position and rotation, angles in degrees.
void FromTrack(mat4& R, ml_object& o, const anim_track& tr, float t) {
  for (int c = 0; c < 3; ++c)
    if (tr.pos[c]) (&o.rest_position.x)[c] = EvalKeyCurve(*tr.pos[c], t, tr.flags);
  if (!tr.rot[0] && !tr.rot[1] && !tr.rot[2]) {
    Unanimated(R, o);
    return;
  }
  // The object's angles are already radians and stand in where a curve is absent; curve values are
  // converted, so 90 becomes about 1.5708.
  float a[3] = {o.rotation.x, o.rotation.y, o.rotation.z};
  for (int c = 0; c < 3; ++c)
    if (tr.rot[c]) a[c] = EvalKeyCurve(*tr.rot[c], t, tr.flags) * kDegToRad;
  if (IkBone(o)) RotXThenZ(R, a[0], o.rotation.z);
  else Euler(R, a[0], a[1], a[2]);  // also the IK bone that solves nothing (ik_mode 3 and above)
}

// The world matrix of the object a path is bound to; the identity without one.
mat4 PlacingWorld(const anim_path* path) {
  mat4 m;
  if (path && path->placing && path->placing->is_full()) return path->placing->world;
  return mat_identity(m);
}

vec4 Placed(const vec4& p, const anim_path* path) {
  vec4 out;
  mat4 w = PlacingWorld(path);
  return mat_transform_point(out, vec3{p.x, p.y, p.z}, w);
}

// kChannelCurves takes precedence and stays relative to the parent by writing rest_position. The
// 0x40 form, or a path whose count is at least 2, gives a point carried through the path's placing
// object and marked absolute.
void NodePosition(ml_object& o, const anim_channel& ch, float t, local_motion& m) {
  if (ch.flags & kChannelCurves) {
    fcurve* c[3] = {ch.x, ch.y, ch.z};
    for (int i = 0; i < 3; ++i)
      if (c[i]) (&o.rest_position.x)[i] = c[i]->calc(t);
  } else if (ch.flags & 0x40) {
    vec4 p = o.rest_position;
    fcurve* c[3] = {ch.x, ch.y, ch.z};
    for (int i = 0; i < 3; ++i)
      if (c[i]) (&p.x)[i] = c[i]->calc(t);
    m.absolute = true;
    m.p = Placed(p, ch.path);
  } else if (!(ch.flags & 0x80) && ch.path && ch.path->count >= 2) {
    vec4 p;
    ch.calc_position(p, t);
    m.absolute = true;
    m.p = Placed(p, ch.path);
  }
}

void FromNode(mat4& R, ml_object& o, anim_node& n, float t, local_motion& m) {
  n.time = t;
  m.node_flags = n.flags;
  // An absolute object skips its position channel. transform_step stores m.p back into position,
  // so the value survives from one walk to the next.
  if (o.flags & kObjAbsolute) {
    m.absolute = true;
    m.p = o.position;
  } else if (n.position) {
    NodePosition(o, *n.position, t, m);
  }
  if (!n.rotation) {
    Unanimated(R, o);
  } else if (IkBone(o)) {
    const float x = n.rotation->x ? n.rotation->x->calc(t) * kDegToRad : o.rotation.x;
    RotXThenZ(R, x, o.rotation.z);
  } else {
    n.rotation->calc_rotation(R, t, 0, o.rotation.x, o.rotation.y, o.rotation.z);
  }
  if (n.scale) {
    fcurve* c[3] = {n.scale->x, n.scale->y, n.scale->z};
    for (int i = 0; i < 3; ++i)
      if (c[i]) (&o.rest_scale.x)[i] = c[i]->calc(t);
  }
  m.lattice = n.lattice;
}

// Local rotation R and its inverse Rt.
void LocalRotation(mat4& R, mat4& Rt, ml_object& o, float t, const void* X, local_motion& m) {
  if (!o.track) {
    const camera* cam = current_render_context ? current_render_context->cur_camera : nullptr;
    const ml_mesh* mesh = o.mesh();
    if (!FirstBoneRule(o) && !X && mesh && mesh->subtype == kMeshCameraAligned && cam) {
      o.flags &= ~0x10u;
      R = cam->billboard;
      Rt = cam->inv_billboard;
      return;
    }
    Unanimated(R, o);
  } else if (is_packed_track(o.track)) {
    FromTrack(R, o, *static_cast<const anim_track*>(o.track), t);
  } else {
    FromNode(R, o, *static_cast<anim_node*>(o.track), t, m);
  }
  // R is still a pure rotation here, without translation, so its transpose is its inverse;
  // transform_step adds the position later.
  mat_transpose(Rt, R);
}

// World matrix from W and the accumulated scale.
void StoreWorld(ml_object& o, const mat4& W) {
  // Scale acts before W: it multiplies rows 0 to 2 and leaves the translation row alone. A scale.x
  // of 2 doubles the image of the x axis without moving the object.
  o.world = W;
  for (int c = 0; c < 4; ++c) {
    o.world.m[c] *= o.scale.x;
    o.world.m[4 + c] *= o.scale.y;
    o.world.m[8 + c] *= o.scale.z;
  }
  o.world.m[3] = o.world.m[7] = o.world.m[11] = 0.0f;
  o.world.m[15] = 1.0f;
}

void StoreReference(ml_object& o, const mat4& I) {
  o.reference = I;
  const float k = 1.0f / o.scale.x;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 3; ++c) o.reference.m[r * 4 + c] *= k;
  o.reference.m[3] = o.reference.m[7] = o.reference.m[11] = 0.0f;
  o.reference.m[15] = 1.0f;
}

// The target of an IK root: the object bound to its chain end's first key record.
bool IkTarget(ml_object& o, vec4& target) {
  if (o.type != kObjNull || o.ik_mode > 2 || !o.child || o.child->type != kObjBone) return false;
  ml_object* end = o.chain_end();
  if (!end || !end->keys || end->key_count < 1 || !end->keys[0].target) return false;
  end->keys[0].target_position(target);
  return true;
}

// Takes the rotation from the solver but keeps the place W already had. The object's angles are
// saved and restored around solve_ik, so they are the same afterwards.
void SolveRoot(ml_object& o, const vec4& target, mat4& W, mat4& I) {
  const vec4 p{W.m[12], W.m[13], W.m[14], 0.0f};
  const vec4 kept = o.rotation;
  mat4 M;
  o.solve_ik(M, target.x, target.y, target.z);
  o.rotation = kept;
  W = M;
  W.m[12] = p.x;
  W.m[13] = p.y;
  W.m[14] = p.z;
  W.m[3] = W.m[7] = W.m[11] = 0.0f;
  W.m[15] = 1.0f;
  StoreWorld(o, W);
  mat_identity(I);
  // The transpose inverts the rotation, and the translation is -p taken through it. If M turns 90
  // degrees about z and p is (5, 0, 0), the translation is (0, 5, 0), which brings p back to the
  // origin.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) I.m[r * 4 + c] = M.m[c * 4 + r];
  for (int j = 0; j < 3; ++j) I.m[12 + j] = -(M.m[j * 4] * p.x + M.m[j * 4 + 1] * p.y + M.m[j * 4 + 2] * p.z);
  StoreReference(o, I);
}

bool SkinFlagTest(const ml_bone_data* b) {
  if (!b || b->influence_count < 1 || !b->influences || !b->influences[0].target) return false;
  return (b->influences[0].target->flags & (kHeaderKind5 | kHeaderKind6)) != 0;
}

void SkinBone(ml_object& o, ml_head* level_object, int k) {
  // Levels from 1 up take the bone data from the twin, but the pose still comes from this object's
  // world matrix. A vertex goes through bind_inverse first, then world.
  ml_head* bone = level_object && k >= 1 ? level_object : &o;
  ml_bone_data* b = bone->bone();
  if (!b || b->influence_count < 1 || !SkinFlagTest(b)) return;
  mat_mul_affine(b->skinning, b->bind_inverse(), o.world);
}

}  // namespace

// Siblings get the same A, B and s as this object, while children get its own matrices and
// accumulated scale. A negative k skips the twin test, and a k past the end of twins counts as a
// null entry.
void ml_object::calc_transform(mat4 A, mat4 B, vec4 s, float t, int k, const void* X) {
  // A level whose twin entry is null skips the object and its subtree.
  ml_head* level_object = nullptr;
  if (k >= 0 && twins) {
    level_object = k < twin_count ? twins[k] : nullptr;
    if (!level_object) {
      if (sibling) sibling_full()->calc_transform(A, B, s, t, k, X);
      return;
    }
  } else if (k >= 0) {
    level_object = this;
  }
  mat4 W = A, I = B;
  transform_step(W, I, s, t, k, X);  // W and I become this object's unscaled matrices
  SkinBone(*this, level_object, k);
  if (sibling) sibling_full()->calc_transform(A, B, s, t, k, X);
  if (child) {
    const anim_node* node = track && !is_packed_track(track) ? static_cast<const anim_node*>(track) : nullptr;
    // Children of such a lattice start from identity matrices, so this object's placement does not
    // reach them, though its scale does.
    if (node && node->lattice && (node->flags & kNodeLatticeChildren)) {
      mat_identity(W);
      mat_identity(I);
    }
    child_full()->calc_transform(W, I, scale, t, k, X);
  }
}

// Steps 2 to 9 for this object; A and B come back as its own unscaled world and inverse.
void ml_object::transform_step(mat4& A, mat4& B, const vec4& s, float t, int, const void* X) {
  vec4 ik_target{};
  const bool ik_root = IkTarget(*this, ik_target);
  mat4 R, Rt;
  local_motion m;
  LocalRotation(R, Rt, *this, t, X, m);
  // Read after LocalRotation, which may have just written rest_position from curves. W carries no
  // scale, so the inherited scale goes into the offset: s.x = 2 and a rest x of 3 give T.x = 6.
  vec4 T{s.x * rest_position.x, s.y * rest_position.y, s.z * rest_position.z, 0.0f};
  if (m.absolute) {
    T = {s.x * m.p.x, s.y * m.p.y, s.z * m.p.z, 0.0f};
    // Without the parent's translation the point is no longer an offset from the parent's place;
    // the parent's rotation still acts on it through A.
    A.m[12] = A.m[13] = A.m[14] = 0.0f;
  }
  mat4 L = R, W;
  L.m[12] = T.x;
  L.m[13] = T.y;
  L.m[14] = T.z;
  mat_mul_affine(W, L, A);
  // Has to be set before StoreWorld and StoreReference, which read it.
  scale = {s.x * rest_scale.x, s.y * rest_scale.y, s.z * rest_scale.z, s.w};
  StoreWorld(*this, W);
  // The reverse order of L x A: B first, then minus T, then Rt. Subtracting T from the translation
  // row equals appending that shift to B.
  mat4 I = B, Inv;
  I.m[12] -= T.x;
  I.m[13] -= T.y;
  I.m[14] -= T.z;
  mat_mul_affine(Inv, I, Rt);
  StoreReference(*this, Inv);
  position = m.absolute ? m.p : vec4{W.m[12], W.m[13], W.m[14], 0.0f};
  // Replaces the matrices stored above, and comes before the lattice call and the hand-over to the
  // children so that both see the solved pose.
  if (ik_root) SolveRoot(*this, ik_target, W, Inv);
  if (m.lattice && !(m.node_flags & kNodeLatticeWorld))
    lattice::animate(*m.lattice, W, vec3{scale.x, scale.y, scale.z}, t);
  A = W;
  B = Inv;
}

// Turns offsets from the parent into positions in the space of M: under an identity M, a parent at
// x = 1 with a child at 2 leaves the child at 3. The offsets are overwritten, so a second run
// would add them again.
void ml_object::flatten_positions(const mat4& M, std::int32_t a, std::int32_t b) {
  for (ml_object* o = this; o; o = o->sibling_full()) {
    mat4 T, N;
    mat_identity(T);
    mat_set_translation(T, vec3{o->rest_position.x, o->rest_position.y, o->rest_position.z});
    mat_mul_affine(N, T, M);
    o->rest_position = {N.m[12], N.m[13], N.m[14], 0.0f};
    if (o->child) o->child_full()->flatten_positions(N, a, b);
  }
}
