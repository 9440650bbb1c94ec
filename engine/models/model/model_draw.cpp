// Drawing of one model in one view: its shown objects through the vertex transform, back-face
// culling and the emitters, patch grids through the tessellator, then its shadow model placed
// under it or projected onto the ground along the first light; and the choice of its lights.
#include <cmath>
#include <vector>

#include "engine/models/anim/lattice.h"
#include "engine/models/geometry/camera.h"
#include "engine/models/geometry/object_flags.h"
#include "engine/models/model/ml_modelinfo.h"
#include "engine/world/render_context.h"
#include "engine/world/vertex_limit.h"
#include "engine/world/view_projection.h"

// Draws the object list of the level chosen for a model, sending each shown mesh through
// transform, culling and emission by way of the arrays in the current render context. Those arrays
// and the work lists here are reused, so a result must be consumed before the next mesh starts. A
// model's level is a request for one drawing: draw and draw_shadow set it back to -1 when they
// finish. The shadow comes last, either as a normal draw of the shadow model or flattened onto a
// plane by draw_shadow.
frame_statistics g_frame_stats = {0, 0};

namespace {

// Work lists of the drawing, grown as needed and kept.
std::vector<light*> g_chosen(1, nullptr);
std::vector<ml_polygon*> g_visible;

// Gives room for all the lights plus the closing null that select_lights writes. The list is
// shared, so a nested draw of the shadow model overwrites it.
light** chosen_lights_for(light* const* lights) {
  std::size_t n = 0;
  while (lights && lights[n]) ++n;
  if (g_chosen.size() < n + 1) g_chosen.resize(n + 1);
  return g_chosen.data();
}

ml_polygon** visible_list_for(const ml_mesh& m) {
  const std::size_t n = static_cast<std::size_t>(m.polygon_count > 0 ? m.polygon_count : 0) + 1;
  if (g_visible.size() < n) g_visible.resize(n);
  return g_visible.data();
}

// A level of -1, a level past the end or an empty entry falls back to the model itself, which
// serves as level 0.
ml_level* level_to_draw(ml_modelinfo& m) {
  if (m.levels && m.level >= 0 && m.level < m.level_count && m.levels[m.level]) return m.levels[m.level];
  return &m;
}

bool shown_in_view(const ml_head& o, std::int32_t view) {
  // View 0 reads bit 12 and view 19 bit 31; for view 20 the range test stops the shift and the
  // object is not shown.
  const int bit = 12 + view;
  const bool in_view = bit >= 0 && bit < 32 && ((o.flags >> bit) & 1u);
  return in_view && (o.flags & kObjActive);
}

void draw_grid(ml_head* o, viewport* vp, light* const* lights) {
  render_context& rc = *current_render_context;
  auto* g = static_cast<ml_grid*>(o->data);
  if (!g || !vp->cam || rc.mode == kModeCollect) return;
  // A grid whose points do not fit the arrays is not drawn.
  const std::int32_t n = g->rows * g->columns;
  // Both signs are tested because two negative sizes give a positive product: -2 by -3 would pass
  // as 6 points.
  if (g->rows < 0 || g->columns < 0 || n > vertex_room()) return;
  mat4 M;
  // The grid stands where the vertex transform puts the model's meshes: simple objects by their
  // rest position alone.
  mat_mul4(M, object_world(o, vec4{0.0f, 0.0f, 0.0f, 0.0f}, vec4{1.0f, 1.0f, 1.0f, 0.0f}), vp->cam->view);
  vec4* points = reinterpret_cast<vec4*>(rc.clip_array);
  g->fill_control_points(points, M);
  g->TessellatePatch(rc.patch_work, points, vp, o, lights, view_projection::eye_point);
}

void transform_mesh(ml_head* o, const ml_level& L, const camera& cam, ml_modelinfo& m, int allow_aligned) {
  // The root's kind speaks for the whole level, which holds because DecideKinds leaves level 0 all
  // simple or not simple at all.
  if (L.root() && L.root()->is_simple()) {
    if (o->is_lod())
      o->lod()->transform_vertices_simple(&cam.clip, &cam.proj, &cam.inv_view, m.flags);
    else
      o->simple()->transform_vertices(&cam.clip, &cam.proj, &cam.inv_view, m.flags);
    return;
  }
  if (o->is_lod()) {
    o->lod()->transform_vertices(&cam.clip, &cam.proj, &cam.inv_view, 0, m.flags);
    return;
  }
  const ml_mesh* mesh = o->mesh();
  const bool aligned = mesh->subtype == kMeshBillboard || mesh->subtype == kMeshCameraAligned;
  o->full()->transform_vertices(&cam.clip, &cam.proj, &cam.inv_view, aligned && allow_aligned ? 1 : 0,
                                m.flags);
}

void copy_tracked(const ml_mesh& mesh, const clip_space_entry* clip) {
  for (int t = 0; t < mesh.tracked_count; ++t) {
    const std::int32_t i = mesh.tracked_index ? mesh.tracked_index[t] : -1;
    if (i < 0 || i >= mesh.vertex_count || !mesh.tracked_dest || !mesh.tracked_dest[t]) continue;
    *mesh.tracked_dest[t] = {clip[i].x, clip[i].y, clip[i].z, clip[i].w};
  }
}

// Collecting mode: the outcode word of every vertex, with the top bit set.
void collect_outcodes(const ml_mesh& mesh, clip_space_entry* clip) {
  using namespace view_projection;
  for (int i = 0; i < mesh.vertex_count; ++i) {
    clip_space_entry& e = clip[i];
    // With w = 4, x = 5 and y = -6 the side bits are 2 and 8, so a vertex inside the depth range
    // gets 0x8000000A. Depth falls with distance: above near_z is too near, below far_z too far.
    std::uint32_t code = 0x80000000u;
    if (e.z > near_z) code |= 0x10;
    if (e.z < far_z) code |= 0x20;
    if (-e.x > e.w) code |= 1;
    if (e.x > e.w) code |= 2;
    if (-e.y > e.w) code |= 8;
    if (e.y > e.w) code |= 4;
    e.outcode = code;
  }
}

void emit_mesh(ml_modelinfo& m, ml_head* o, ml_mesh& mesh, viewport* vp, light* const* lights) {
  render_context& rc = *current_render_context;
  ++g_frame_stats.meshes;
  g_frame_stats.vertices += mesh.vertex_count;
  mesh.calc_face_normals(rc.clip_array);
  // The level is scaled for this mesh alone and put back at the end; left at 0.8 * 0.5 = 0.4, it
  // would shrink again with the next mesh.
  const float saved_level = rc.light_level;
  if (m.shadow_test) rc.light_level *= m.light_factor;
  if (rc.mode == kModeCollect) {
    collect_outcodes(mesh, rc.clip_array);
    mesh.emit_nothing(nullptr, rc.clip_array, vp, o->full(), lights);
  } else {
    ml_polygon** visible = visible_list_for(mesh);
    mesh.cull_backfaces(rc.clip_array, visible);
    if (m.key.iCode == kBackModelCode)
      mesh.emit_polys_plain(visible, rc.clip_array, vp, o);
    else
      mesh.emit_polys(visible, rc.clip_array, vp, o, lights);
  }
  rc.light_level = saved_level;
}

void draw_mesh(ml_modelinfo& m, ml_head* o, const ml_level& L, viewport* vp, int allow_aligned,
               light* const* lights) {
  render_context& rc = *current_render_context;
  ml_mesh* mesh = o->mesh();
  if (!mesh || !vp->cam) return;
  // Outside the collecting mode the arrays must hold the whole mesh, or it is not drawn.
  if (rc.mode != kModeCollect && mesh->vertex_count > vertex_room()) return;
  // In the collecting mode a changed vertex count is the sign that the transform wrote this mesh;
  // in the other modes it is taken as written.
  const std::int32_t before = rc.vertex_count;
  object_flags::reset(mesh->tracked_count > 0);
  rc.object = o->full();
  transform_mesh(o, L, *vp->cam, m, allow_aligned);
  const bool written = rc.vertex_count != before || rc.mode != kModeCollect;
  // Done before the visibility test, so tracked points are updated even for a mesh that is then
  // not emitted.
  if (written) copy_tracked(*mesh, rc.clip_array);
  if (object_flags::visible && written) emit_mesh(m, o, *mesh, vp, lights);
}

// Root of the shadow model placed under the model: the shadow's own matrix or angles, moved to
// its position plus the turned rest position.
void place_shadow_root(ml_modelinfo& s) {
  ml_head* root = s.objects;
  if (!root || !root->is_full()) return;
  ml_object& r = *root->full();
  mat4 R;
  if (s.matrix) {
    R = *s.matrix;
  } else {
    mat4 t;
    mat_rot_x(R, s.angles[0]);
    mat_mul4(R, R, mat_rot_y(t, s.angles[1]));
    mat_mul4(R, R, mat_rot_z(t, s.angles[2]));
  }
  // The translation is cleared so that the rest position is only turned; the sum is then written
  // back. With no turn, rest (0,1,0) and position (10,0,5) give a translation of (10,1,5).
  R.m[12] = R.m[13] = R.m[14] = 0.0f;
  vec4 turned;
  mat_transform_point(turned, vec3{r.rest_position.x, r.rest_position.y, r.rest_position.z}, R);
  r.world = R;
  r.world.m[12] = s.position.x + turned.x;
  r.world.m[13] = s.position.y + turned.y;
  r.world.m[14] = s.position.z + turned.z;
}

void draw_shadow_model(ml_modelinfo& m, viewport* vp) {
  ml_modelinfo* s = m.shadow_model;
  if (!s || !(s->flags & kModelShadowDrawn)) return;
  if (s->shadow_caster) {
    s->draw_shadow(vp);
    return;
  }
  // A negative level means no shadow here, not the fallback of level_to_draw.
  if (s->level < 0) return;
  if (level_to_draw(*s)->flags & kModelShadowDrawn) return;
  place_shadow_root(*s);
  s->draw(vp, 0);
}

void prepare_shadow_level(ml_modelinfo& m, const ml_level& L) {
  ml_modelinfo* s = m.shadow_model;
  if (!s || !(m.flags & kModelShadowLevel)) return;
  // Runs while the model's level is still set. At level 2 a shadow model with two levels gets -1
  // and is left out; the projected case below takes such a level as it is, since level_to_draw
  // falls back.
  s->level = m.level < s->level_count ? m.level : -1;
  if (L.flags & kModelShadowLevel) {
    s->shadow_caster = &m;
    s->level = m.level > 0 ? m.level : 0;
  }
}

}  // namespace

void ml_modelinfo::select_lights(light** out, light* const* lights) const {
  int n = 0;
  // The root of the model itself places it, even when a lower level is drawn. A root neither
  // simple nor full leaves a point at the origin with no radius.
  const ml_head* root = objects;
  if (lights && root) {
    vec4 p{};
    float radius = 0.0f;
    if (root->is_simple()) {
      p = static_cast<const ml_simpleobject*>(root)->rest_position;
      radius = static_cast<const ml_simpleobject*>(root)->radius;
    } else if (root->is_full()) {
      const ml_object* r = static_cast<const ml_object*>(root);
      p = {r->world.m[12], r->world.m[13], r->world.m[14], 0.0f};
      radius = r->radius;
    }
    for (light* const* it = lights; *it; ++it) {
      const light& l = **it;
      const float dx = l.last_position.x - p.x, dy = l.last_position.y - p.y, dz = l.last_position.z - p.z;
      const float d2 = dx * dx + dy * dy + dz * dz;
      // Range enters under a square root: with range 100 and radius 2 a light reaches 12 units, so
      // one at distance 11 is taken and one at 13 is not. Directional lights pass at any distance.
      // The input order is kept, and draw_shadow uses the first light chosen.
      if (l.type == kLightDirectional || std::sqrt(d2 + 0.001f) < std::sqrt(l.range) + radius) out[n++] = *it;
    }
  }
  out[n] = nullptr;
}

void ml_modelinfo::draw(viewport* vp, int allow_aligned) {
  render_context* rc = current_render_context;
  if (!rc || !vp) return;
  lattice::forget_prepared();
  light** lights = chosen_lights_for(rc->lights);
  if (rc->mode != kModeCollect) select_lights(lights, rc->lights);
  ml_level* L = level_to_draw(*this);
  prepare_shadow_level(*this, *L);
  rc->model = this;
  for (ml_head* o = L->objects; o; o = o->next) {
    if (!shown_in_view(*o, rc->view_number)) continue;
    if (o->type == kObjGrid)
      draw_grid(o, vp, lights);
    else if (o->type == kObjMesh)
      draw_mesh(*this, o, *L, vp, allow_aligned, lights);
  }
  level = -1;
  draw_shadow_model(*this, vp);
}

namespace {

// px, py, pz act as the plane's normal and the model's position as a point on it. kx and kz are
// the sideways shift per unit of height along the light; A, B and C gather the terms that are the
// same for all vertices.
struct ground_plane {
  float px, py, pz, kx, kz, A, B, C;
};

// False without a chosen light, with a light level with the model (no direction to the ground)
// or with a plane the light runs along.
bool ground_of(const ml_modelinfo& s, const light* first, ground_plane& g) {
  if (!first || !s.matrix || first->last_position.y == 0.0f) return false;
  const float* m = s.matrix->m;
  g.px = m[12] + m[4], g.py = m[13] + m[5], g.pz = m[14] + m[6];
  const vec4& L = first->last_position;
  g.kx = L.x / L.y, g.kz = L.z / L.y;
  g.A = g.py * s.position.y;
  g.B = g.px * g.kx + g.pz * g.kz;
  if (g.py + g.B == 0.0f) return false;
  g.C = 1.0f / (g.py + g.B);
  return true;
}

void project_shadow(const ml_modelinfo& s, const ml_mesh& mesh, const camera& cam, const ground_plane& g,
                    clip_space_entry* out) {
  for (int i = 0; i < mesh.vertex_count; ++i) {
    const ml_vertex& v = mesh.vertices[i];
    const float p4[4] = {v.pos[0], v.pos[1], v.pos[2], 1.0f};
    float W[4];
    for (int c = 0; c < 4; ++c)
      W[c] = p4[0] * cam.unclip.m[c] + p4[1] * cam.unclip.m[4 + c] + p4[2] * cam.unclip.m[8 + c] +
             p4[3] * cam.unclip.m[12 + c];
    // Height at which the light's line through W meets the plane. With normal (0,1,0), position at
    // the origin and a light at (2,4,0), kx is 0.5, B is 0 and C is 1, so W = (3,2,0) lands at y =
    // 0 and x = 3 - 2 * 0.5 = 2.
    const float y = (W[1] * g.B + (s.position.x - W[0]) * g.px + (s.position.z - W[2]) * g.pz + g.A) * g.C;
    const float x = W[0] - (W[1] - y) * g.kx;
    const float z = W[2] - (W[1] - y) * g.kz;
    const float* M = cam.clip.m;
    clip_space_entry& e = out[i];
    e.x = x * M[0] + y * M[4] + z * M[8] + M[12];
    e.y = x * M[1] + y * M[5] + z * M[9] + M[13];
    e.z = x * M[2] + y * M[6] + z * M[10] + M[14];
    e.w = x * M[3] + y * M[7] + z * M[11] + M[15];
    e.u = v.u, e.v = v.v;
    e.intensity = 0;
  }
}

}  // namespace

int ml_modelinfo::draw_shadow(viewport* vp) {
  render_context* rc = current_render_context;
  if (!rc || !vp || !vp->cam) return 0;
  lattice::forget_prepared();
  // The caster counts for one drawing; prepare_shadow_level sets it anew for the next.
  shadow_caster = nullptr;
  light** lights = chosen_lights_for(rc->lights);
  select_lights(lights, rc->lights);
  ml_level* L = level_to_draw(*this);
  ml_head* root = L->root();
  ml_mesh* mesh = root ? root->mesh() : nullptr;
  ground_plane g;
  const bool drawable = mesh && ground_of(*this, lights[0], g);
  // The reservation reads the mesh, which may be null unless drawable is true, so the order of the
  // two tests matters. A refusal still uses up the level.
  if (!drawable || !reserve_vertices(mesh->vertex_count)) {
    level = -1;
    return 0;
  }
  const camera& cam = *vp->cam;
  project_shadow(*this, *mesh, cam, g, rc->clip_array);
  mesh->calc_face_normals(rc->clip_array);
  if (rc->mode == kModeCollect) {
    collect_outcodes(*mesh, rc->clip_array);
    mesh->emit_nothing(nullptr, rc->clip_array, vp, root->full(), lights);
  } else {
    ml_polygon** visible = visible_list_for(*mesh);
    mesh->cull_backfaces(rc->clip_array, visible);
    vec4 c;
    const float* M = cam.clip.m;
    // Depth of the model's position by the formula project_shadow uses for e.z; the emitter gets
    // one value, 5 lower, for the whole mesh.
    c.z = position.x * M[2] + position.y * M[6] + position.z * M[10] + M[14];
    mesh->emit_shadow_polys(visible, rc->clip_array, vp, root, c.z - 5.0f);
  }
  level = -1;
  return 1;
}
