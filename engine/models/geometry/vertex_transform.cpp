// The CPU vertex stage: meshes of hierarchy objects into the render context's clip-space array,
// with the bounding-sphere cull and clip tests. Each variant folds its matrices into one and
// runs a vertex loop of its own.
#include <cmath>
#include <cstring>

#include "engine/models/anim/lattice.h"
#include "engine/models/geometry/object_flags.h"
#include "engine/models/model/ml_object.h"
#include "engine/world/render_context.h"
#include "engine/world/vertex_limit.h"
#include "engine/world/view_projection.h"

namespace object_flags {
// In this stage visible and needs_clip are only raised, so the values of the previous object stand
// until a caller clears both. cull_enabled is only read here.
std::uint8_t cull_enabled = 1;
std::uint8_t visible = 0;
std::uint8_t needs_clip = 0;
}  // namespace object_flags

// Entries left between the current clip array and the limit, counted from clip_base. Without a
// context or its arrays the answer is 0, so any mesh with vertices is refused.
std::int32_t vertex_room() {
  const render_context* rc = current_render_context;
  if (!rc || !rc->clip_array || !rc->proj_array) return 0;
  const std::int32_t used = static_cast<std::int32_t>(rc->clip_array - rc->clip_base);
  return vertex_limit - used;
}

// Has to succeed before out_array is used. In collect mode each mesh gets a slice of its own: with
// vertex_count at 100, a request for 20 starts at the old clip_end and leaves the count at 120.
// The slice stays taken even if the sphere test then culls the object. In other modes the room is
// only checked and the arrays do not move.
bool reserve_vertices(std::int32_t n) {
  render_context* rc = current_render_context;
  if (!rc) return false;
  if (rc->mode != kModeCollect) return n <= vertex_room();
  // A request that would exactly reach the limit is refused here, while the check for the other
  // modes accepts it.
  if (rc->vertex_count + n >= vertex_limit) return false;
  rc->clip_array = rc->clip_end;
  rc->proj_array = rc->proj_end;
  rc->clip_end += n;
  rc->proj_end += n;
  rc->vertex_count += n;
  return true;
}

namespace {

using object_flags::cull_enabled;
using object_flags::needs_clip;
using object_flags::visible;

void copy_surface(clip_space_entry& e, const ml_vertex& v) {
  e.u = v.u;
  e.v = v.v;
  // Copied as raw bytes, so the value passes through without conversion whatever the two field
  // types are.
  std::memcpy(&e.intensity, &v.intensity, sizeof e.intensity);
}

// Row vector times matrix with an implied fourth coordinate of 1, so the translation sits in m[12]
// to m[15]. An identity matrix with m[12] = 5 takes (1, 2, 3) to (6, 2, 3, 1).
void put_position(clip_space_entry& e, const float* p, const mat4& M) {
  const float* m = M.m;
  e.x = p[0] * m[0] + p[1] * m[4] + p[2] * m[8] + m[12];
  e.y = p[0] * m[1] + p[1] * m[5] + p[2] * m[9] + m[13];
  e.z = p[0] * m[2] + p[1] * m[6] + p[2] * m[10] + m[14];
  e.w = p[0] * m[3] + p[1] * m[7] + p[2] * m[11] + m[15];
}

// Uses the upper three rows only, because a direction must not pick up the translation. The result
// is not normalised, so any scale in M stays in it.
void put_normal(clip_space_entry& e, const float* n, const mat4& M) {
  const float* m = M.m;
  e.nx = n[0] * m[0] + n[1] * m[4] + n[2] * m[8];
  e.ny = n[0] * m[1] + n[1] * m[5] + n[2] * m[9];
  e.nz = n[0] * m[2] + n[1] * m[6] + n[2] * m[10];
}

// The loops of the rigid, animated rigid, billboard and simple variants.
void loop_positions(const ml_mesh& mesh, const mat4& M, clip_space_entry* out) {
  for (int i = 0; i < mesh.vertex_count; ++i) {
    put_position(out[i], mesh.vertices[i].pos, M);
    copy_surface(out[i], mesh.vertices[i]);
  }
}

void loop_with_normals(const ml_mesh& mesh, const mat4& M, clip_space_entry* out) {
  for (int i = 0; i < mesh.vertex_count; ++i) {
    put_position(out[i], mesh.vertices[i].pos, M);
    put_normal(out[i], mesh.vertices[i].normal, M);
    copy_surface(out[i], mesh.vertices[i]);
  }
}

void run_loop(const ml_mesh& mesh, const mat4& M, clip_space_entry* out, bool normals) {
  if (normals)
    loop_with_normals(mesh, M, out);
  else
    loop_positions(mesh, M, out);
}

struct sphere {
  float x, y, z, w, r;
};

// The radius is handed on as given: M does not scale it, so the caller has to include the object's
// scale.
sphere centre_through(const ml_mesh& mesh, const mat4& M, float r) {
  clip_space_entry c;
  const float p[3] = {mesh.centre.x, mesh.centre.y, mesh.centre.z};
  put_position(c, p, M);
  return {c.x, c.y, c.z, c.w, r};
}

// Culling looks at the far, near and right planes only.
bool culled(const sphere& s) {
  using namespace view_projection;
  // Depth falls with distance here, so far_z is the smaller bound. With near_z = -1, far_z = -100,
  // k = -1 and a sphere at z = -10 with r = 2, the right limit is 12: x = 5 gives 3 and is kept, x
  // = 15 gives 13 and is culled. Being a negated test, it also culls a sphere with NaN values.
  return !(s.z + s.r > far_z && s.z - s.r < near_z && s.x - s.r < k * (s.z - s.r));
}

bool may_cross(const sphere& s) {
  using namespace view_projection;
  // True as soon as the sphere sticks out of one of the six planes. With w = 10 and r = 2, a
  // centre at x = 9 reaches 11 and calls for clipping.
  return s.z + s.r > near_z || s.z - s.r < far_z || s.x - s.r < -s.w || s.x + s.r > s.w ||
         s.y - s.r < -s.w || s.y + s.r > s.w;
}

// The sphere tests of the rigid and simple variants; false when the object is culled.
bool sphere_tests(const ml_mesh& mesh, const mat4& M, float r) {
  // For so few vertices the sphere test is skipped, and the mesh goes on to the clipper even if it
  // lies out of view.
  if (mesh.vertex_count <= 3) {
    visible = needs_clip = 1;
    return true;
  }
  const sphere s = centre_through(mesh, M, r);
  // A culled object leaves visible as it was, so the caller sees the cull only if it had cleared
  // the flag.
  if (cull_enabled && culled(s)) return false;
  visible = 1;
  if (may_cross(s)) needs_clip = 1;
  return true;
}

// Read this only after reserve_vertices has succeeded: that call proves the context exists and, in
// collect mode, moves clip_array to the new slice.
clip_space_entry* out_array() { return current_render_context->clip_array; }

// Clip with its translation row replaced by (t, 1) x Clip.
mat4 translated_clip(const mat4& clip, const float* t) {
  // A pure translation leaves the first three rows of the product equal to those of clip, so one
  // transformed point replaces a full matrix multiply.
  mat4 M = clip;
  clip_space_entry e;
  put_position(e, t, clip);
  M.m[12] = e.x, M.m[13] = e.y, M.m[14] = e.z, M.m[15] = e.w;
  return M;
}

// The result is 0 on each path, so the outcome has to be read from visible. The object's scale
// does not enter, neither in the matrix nor in the radius, and no normals are written.
std::int32_t transform_translated(const ml_mesh* mesh, const mat4& clip, const vec4& p) {
  if (!mesh || !reserve_vertices(mesh->vertex_count)) return 0;
  const float t[3] = {p.x, p.y, p.z};
  const mat4 M = translated_clip(clip, t);
  if (!sphere_tests(*mesh, M, mesh->radius)) return 0;
  loop_positions(*mesh, M, out_array());
  return 0;
}

}  // namespace

namespace {

// Combined matrix of a billboard; the rolled form also stores the object's world matrix.
mat4 billboard_matrix(ml_object& o, const mat4& clip, const mat4& proj, const mat4& cam_to_world) {
  const float sx = o.scale.x, sy = o.scale.y, sz = o.scale.z;
  mat4 M;
  if (o.rotation.z == 0.0f) {
    // The axes are scaled and sent through proj without any camera rotation, which keeps the shape
    // facing the viewer. Only the position goes through the full clip matrix.
    const float* P = proj.m;
    const float p[3] = {o.position.x, o.position.y, o.position.z};
    clip_space_entry t;
    put_position(t, p, clip);
    const float rows[16] = {sx, 0, 0, 0, 0, sy * P[5], 0, 0, sz * P[8], sz * P[9], sz, sz * P[11],
                            t.x, t.y, t.z, t.w};
    std::memcpy(M.m, rows, sizeof rows);
    return M;
  }
  const float s = std::sin(o.rotation.z), c = std::cos(o.rotation.z);
  mat4 A;
  mat_identity(A);
  A.m[0] = c * sx, A.m[1] = s * sy;
  A.m[4] = -s * sx, A.m[5] = c * sy;
  A.m[10] = sz;
  mat4 W;
  mat_mul4(W, A, cam_to_world);
  // Set after the product, because the multiply brings in the translation of cam_to_world and the
  // object has to stand at its own position.
  W.m[12] = o.position.x, W.m[13] = o.position.y, W.m[14] = o.position.z;
  o.world = W;
  return mat_mul4(M, W, clip);
}

// (W x Q) x R x Clip, or R x Clip for a bone whose parent is the mesh object itself.
mat4 pair_matrix(const ml_object& o, const ml_skin_pair& pair, const mat4& clip) {
  const mat4& R = pair.bone->skinning;
  const ml_head* bone_parent = pair.bone_object ? pair.bone_object->parent : nullptr;
  mat4 M;
  // A pair without a bone object, a bone object without a parent and a parent that is not a full
  // object take this short form too. The last test is also what makes the downcast below valid.
  if (bone_parent == &o || !bone_parent || !bone_parent->is_full()) return mat_mul4(M, R, clip);
  mat4 WQ, WQR;
  mat_mul4(WQ, o.world, static_cast<const ml_object*>(bone_parent)->reference);
  mat_mul_affine(WQR, WQ, R);
  return mat_mul4(M, WQR, clip);
}

// skin_weighted adds to what is in the array, so its entries must start from zero. Influences
// without weights are passed over, since skin_owned writes its entries outright.
void skin_zero_pass(const ml_object& o, const ml_mesh& mesh, clip_space_entry* out) {
  for (int p = 0; p < o.skin_pair_count; ++p) {
    const ml_influence* inf = o.skin_pairs[p].influence;
    if (!inf || !inf->weights) continue;
    for (int i = 0; i < inf->vertex_count; ++i) {
      const std::uint16_t v = inf->indices[i];
      // Clears the four position and three normal floats, which have to stand first in the entry.
      // The surface values are written later by copy_surface.
      if (v < mesh.vertex_count) std::memset(&out[v], 0, 7 * sizeof(float));
    }
  }
}

// Indices past the mesh's vertices are passed over: they name no entry of the array.
void skin_owned(const ml_mesh& mesh, const ml_influence& inf, const mat4& M, clip_space_entry* out) {
  // Entries are overwritten, not added to, so if two such influences name the same vertex, the
  // later pair wins.
  for (int i = 0; i < inf.vertex_count; ++i) {
    const std::uint16_t v = inf.indices[i];
    if (v >= mesh.vertex_count) continue;
    put_position(out[v], mesh.vertices[v].pos, M);
    put_normal(out[v], mesh.vertices[v].normal, M);
    copy_surface(out[v], mesh.vertices[v]);
  }
}

void skin_weighted(const ml_mesh& mesh, const ml_influence& inf, const mat4& M, clip_space_entry* out) {
  for (int i = 0; i < inf.vertex_count; ++i) {
    const std::uint16_t v = inf.indices[i];
    if (v >= mesh.vertex_count) continue;
    // Weights are percentages. Influences of 60 and 40 that place a vertex at x = 10 and x = 20
    // add up to 14. Nothing normalises the sum, so weights that do not total 100 shrink or stretch
    // the result.
    const float f = inf.weights[i] * 0.01f;
    clip_space_entry t;
    put_position(t, mesh.vertices[v].pos, M);
    put_normal(t, mesh.vertices[v].normal, M);
    clip_space_entry& e = out[v];
    e.x += f * t.x, e.y += f * t.y, e.z += f * t.z, e.w += f * t.w;
    e.nx += f * t.nx, e.ny += f * t.ny, e.nz += f * t.nz;
    copy_surface(e, mesh.vertices[v]);
  }
}

// Skinned objects are not culled: visible is set before any test, and the spheres below decide
// about clipping only.
void transform_skinned(const ml_object& o, const ml_mesh& mesh, const mat4& clip) {
  visible = 1;
  clip_space_entry* out = out_array();
  skin_zero_pass(o, mesh, out);
  const float r = mesh.radius * o.scale.x;
  for (int p = 0; p < o.skin_pair_count; ++p) {
    const ml_skin_pair& pair = o.skin_pairs[p];
    if (!pair.bone || !pair.influence) continue;
    const mat4 M = pair_matrix(o, pair, clip);
    // The sphere of the whole mesh is tried under each bone's matrix, so a single bone that moves
    // it across a plane is enough to request clipping.
    if (may_cross(centre_through(mesh, M, r))) needs_clip = 1;
    if (pair.influence->weights)
      skin_weighted(mesh, *pair.influence, M, out);
    else
      skin_owned(mesh, *pair.influence, M, out);
  }
}

void lattice_loop_world(const ml_mesh& mesh, const mat4& W, const lattice& work, const mat4& clip,
                        clip_space_entry* out) {
  for (int i = 0; i < mesh.vertex_count; ++i) {
    const float* p = mesh.vertices[i].pos;
    vec4 q;
    // The lattice works on world positions here, so its result needs only clip afterwards.
    mat_transform_point(q, vec3{p[0], p[1], p[2]}, W);
    vec4 d;
    lattice::deform_vertex(d, work, vec3{q.x, q.y, q.z});
    const float dp[3] = {d.x, d.y, d.z};
    put_position(out[i], dp, clip);
    copy_surface(out[i], mesh.vertices[i]);
  }
}

void lattice_loop_object(const ml_mesh& mesh, const vec4& s, const lattice& work, const mat4& clip,
                         clip_space_entry* out) {
  for (int i = 0; i < mesh.vertex_count; ++i) {
    const float* p = mesh.vertices[i].pos;
    vec4 d;
    // Only the scale is applied before the lattice, neither rotation nor translation. The deformed
    // point then goes straight through clip, as in the world loop.
    lattice::deform_vertex(d, work, vec3{p[0] * s.x, p[1] * s.y, p[2] * s.z});
    const float dp[3] = {d.x, d.y, d.z};
    put_position(out[i], dp, clip);
    copy_surface(out[i], mesh.vertices[i]);
  }
}

std::int32_t transform_lattice(const ml_object& o, const ml_mesh& mesh, const anim_node& node,
                               const mat4& clip) {
  const lattice* work = node.lattice->working;
  // A lattice the cell table cannot hold leaves the object undrawn rather than half-written.
  if (!work || !lattice::prepare(*work)) return 1;
  // The deformed vertices may leave the mesh's own sphere, so no sphere test is made and clipping
  // is requested outright.
  visible = needs_clip = 1;
  if (node.flags & kNodeLatticeWorld)
    lattice_loop_world(mesh, o.world, *work, clip, out_array());
  else
    lattice_loop_object(mesh, o.scale, *work, clip, out_array());
  return 1;
}

const anim_node* lattice_node(const void* track) {
  // The packed test has to come before the cast, because a packed track is not an anim_node.
  if (!track || is_packed_track(track)) return nullptr;
  const anim_node* n = static_cast<const anim_node*>(track);
  return n->lattice ? n : nullptr;
}

}  // namespace

// The first case that fits wins, in the order billboard, lattice, skin, animated, rigid; a skinned
// object with a lattice track is therefore drawn by the lattice alone. The result is 1 for the
// lattice case, even when nothing was drawn, and 0 otherwise. proj and cam_to_world are read for
// billboards only.
std::int32_t ml_object::transform_vertices(const mat4* clip, const mat4* proj, const mat4* cam_to_world,
                                           std::int32_t translation_only, std::uint32_t /*model_flags*/) {
  ml_mesh* m = mesh();
  if (!m || !reserve_vertices(m->vertex_count)) return 0;
  const bool normals = (flags & kObjNormals) != 0;
  if (m->subtype == kMeshBillboard) {
    const mat4 M = billboard_matrix(*this, *clip, *proj, *cam_to_world);
    visible = needs_clip = 1;
    run_loop(*m, M, out_array(), normals);
    return 0;
  }
  if (const anim_node* node = lattice_node(track)) return transform_lattice(*this, *m, *node, *clip);
  if (skin_pairs) {
    transform_skinned(*this, *m, *clip);
    return 0;
  }
  mat4 M;
  // An animated object gets its normals whatever kObjNormals says, and translation_only is not
  // consulted.
  if (track) {
    mat_mul4(M, world, *clip);
    if (sphere_tests(*m, M, m->radius * scale.x)) loop_with_normals(*m, M, out_array());
    return 0;
  }
  // The caller vouches that world holds nothing but a translation: any rotation or scale in it is
  // ignored on this path.
  if (translation_only == 1)
    M = translated_clip(*clip, &world.m[12]);
  else
    mat_mul4(M, world, *clip);
  if (sphere_tests(*m, M, m->radius * scale.x)) run_loop(*m, M, out_array(), normals);
  return 0;
}

std::int32_t ml_lodobject::transform_vertices(const mat4*, const mat4*, const mat4*, std::int32_t,
                                              std::uint32_t) {
  return 0;
}

std::int32_t ml_lodobject::transform_vertices_simple(const mat4* clip, const mat4*, const mat4*,
                                                     std::uint32_t) {
  // The mesh is the copy's own, but the place comes from the simple object it stands for. Until
  // link_lod_twins has set twin, nothing is transformed.
  if (!twin || !twin->is_simple()) return 0;
  return transform_translated(mesh(), *clip, twin->simple()->rest_position);
}

std::int32_t ml_simpleobject::transform_vertices(const mat4* clip, const mat4*, const mat4*, std::uint32_t) {
  return transform_translated(mesh(), *clip, rest_position);
}
