// Bind pose of skinned models: each bone's chain root and the inverse of its rest matrix.
#include "engine/models/model/ml_object.h"

namespace {

constexpr std::uint32_t kNoInverse = 0x10;

// How an object takes part in the walk.
enum class bind_role { bone, under_bone, chain_root, restart };

bool HeaderKind5(const ml_bone_data* b) {
  return b && b->influence_count > 0 && b->influences && b->influences[0].target &&
         (b->influences[0].target->flags & kHeaderKind5);
}

bind_role Classify(const ml_head& o) {
  if (o.type == kObjBone) return bind_role::bone;
  if (o.type == kObjNull && o.parent && o.parent->type == kObjBone) return bind_role::under_bone;
  if (o.type == kObjNull && o.child && o.child->type == kObjBone) return bind_role::chain_root;
  return bind_role::restart;
}

// A chain root hanging below a null under a bone stays in the outer chain.
bool KeptInOuterChain(const ml_head& o) {
  return o.parent && o.parent->type == kObjNull && o.parent->parent && o.parent->parent->type == kObjBone;
}

// S x Rot x T x M from a pose; without a pose the object sits at the parent's matrix.
mat4 PoseMatrix(const ml_pose* pose, const mat4& M) {
  if (!pose) return M;
  mat4 rot, st, out;
  mat_rot_x(rot, pose->angles.x);
  mat_mul_rot_y(rot, rot, pose->angles.y);
  mat_mul_rot_z(rot, rot, pose->angles.z);
  const float s[3] = {pose->scale.x, pose->scale.y, pose->scale.z};
  mat_identity(st);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) st.m[r * 4 + c] = s[r] * rot.m[r * 4 + c];
  st.m[12] = pose->position.x;
  st.m[13] = pose->position.y;
  st.m[14] = pose->position.z;
  return mat_mul4(out, st, M);
}

// A bone under a null with a child that is neither null nor bone binds at the identity.
bool BoneBindsAtIdentity(const ml_head& o, const ml_bone_data* b) {
  if (!o.parent || o.parent->type != kObjNull || !HeaderKind5(b)) return false;
  for (const ml_head* c = o.child; c; c = c->sibling)
    if (c->type != kObjNull && c->type != kObjBone) return true;
  return false;
}

mat4 InverseByAdjugate(const mat4& B) {
  mat4 a = B;
  const float det = mat_det4(B);
  mat_adjugate(a);
  for (float& v : a.m) v /= det;
  return a;
}

// One object of either walk; `use_pose` false leaves B = M; returns the matrix its children get.
template <typename Inverse>
bool BindOne(ml_head& o, const ml_pose* pose, bool use_pose, const mat4& M, ml_head*& R, bool store,
             Inverse inverse, mat4& B) {
  const bind_role role = Classify(o);
  if (role == bind_role::restart) return false;
  bool kept = false;
  if (role == bind_role::chain_root) {
    kept = KeptInOuterChain(o);
    if (!kept) R = &o;
  }
  B = use_pose ? PoseMatrix(pose, M) : M;
  if (ml_bone_data* b = o.bone()) {
    if (BoneBindsAtIdentity(o, b)) mat_identity(B);
    b->chain_root = R;
    if (store) b->inverse_bind = inverse(B);
  } else if (role == bind_role::chain_root && !kept && o.child && HeaderKind5(o.child->bone())) {
    mat_identity(B);
  }
  return true;
}

}  // namespace

void ml_object::calc_bind_pose(mat4 M, ml_head* R, std::uint32_t F) {
  if (sibling) sibling_full()->calc_bind_pose(M, R, F);
  mat4 B, I;
  if (!BindOne(*this, pose, true, M, R, !(F & kNoInverse), InverseByAdjugate, B)) {
    if (child) child_full()->calc_bind_pose(mat_identity(I), R, F);
    return;
  }
  if (child) child_full()->calc_bind_pose(B, R, F);
}

void ml_lodobject::calc_bind_pose(mat4 M, ml_head* R, int X, std::uint32_t F) {
  if (sibling) sibling->lod()->calc_bind_pose(M, R, X, F);
  auto inverse = [](const mat4& B) {
    mat4 out;
    return mat_inverse(out, B);
  };
  mat4 B, I;
  if (!BindOne(*this, pose, X != 0, M, R, X != 0 && !(F & kNoInverse), inverse, B)) {
    if (child) child->lod()->calc_bind_pose(mat_identity(I), R, X, F);
    return;
  }
  if (child) child->lod()->calc_bind_pose(B, R, X, F);
}

void ml_object::free_poses() {
  for (ml_head* o = this; o; o = o->sibling) {
    if (!o->is_simple() && o->is_full()) {
      delete o->full()->pose;
      o->full()->pose = nullptr;
    }
    if (o->child && o->child->is_full()) o->child->full()->free_poses();
  }
}

void ml_lodobject::free_poses() {
  for (ml_head* o = this; o; o = o->sibling) {
    delete o->lod()->pose;
    o->lod()->pose = nullptr;
    if (o->child) o->child->lod()->free_poses();
  }
}
