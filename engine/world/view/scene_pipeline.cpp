// The per-view pipeline of a model scene and the in-shadow test of an instance.
#include "engine/world/view/scene_pipeline.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/display/d3d/d3d_interface.h"
#include "engine/display/records/mtr_records.h"
#include "engine/models/geometry/camera.h"
#include "engine/models/geometry/mesh.h"
#include "engine/models/model/ml_modelinfo.h"
#include "engine/models/model/model_lib.h"
#include "engine/world/render_context.h"
#include "engine/world/scene/scene.h"
#include "engine/world/view/instance_sphere.h"
#include "engine/world/view_projection.h"

namespace {

// Cleared in this file whenever an instance takes a new time, just before calc_transform runs for
// that time.
constexpr std::uint32_t kInstTransformed = 0x8u;
constexpr std::uint32_t kInstDrawParent = 0x20u;
constexpr std::uint32_t kInstAttached = 0x40u;
constexpr std::uint32_t kInstFollowsTime = 0x400u;
constexpr std::uint32_t kTexturedShadow = 0x8000u;
// Tested on both kinds of record: on an instance in SearchScene and on each of its objects in
// ObjectShadows. Both must carry it for a placed instance to be found as a caster.
constexpr std::uint32_t kShadowCaster = 0x10000u;
constexpr std::uint32_t kFormat16Alpha4 = 10;
constexpr std::uint16_t kColourKeyTexel = 0xF81F;
constexpr float kInShadow = 0.5f;
constexpr float kLit = 1.0f;
// An instance whose minus_one holds this has no time of its own: PlaceInstance leaves it
// untransformed, and GatherLights then uses the context time for placed ones.
constexpr float kNoTime = -1.0f;

// Holds one pair only: a second SetViewportScene replaces the first, and ViewportScene then
// answers null for the earlier viewport. Neither pointer is owned.
struct SceneOfViewport {
  const viewport* vp = nullptr;
  scene* chain = nullptr;
} g_viewport_scene;

// The lists of the last mode-2 preparation; reused from frame to frame.
struct SceneLists {
  // The first three lists start with a single null because readers walk them until null; that
  // makes them valid, and the light count 0, before any preparation. The sorted list has no
  // terminator and is walked by its size.
  std::vector<ml_modelinfo*> instances{nullptr};
  std::vector<stPlacedObject*> placed{nullptr};
  std::vector<light*> lights{nullptr};
  std::vector<ml_modelinfo*> sorted;
} g_lists;

float ContextTime() { return current_render_context ? current_render_context->texture_time : 0.0f; }

// --- the in-shadow test ---

struct Corner2 {
  // Position on the ground plane: y is dropped, so the shadow test looks straight along the
  // vertical axis.
  double x, z, u, v;
  float shade;
};

// Object space to world space: a full object's world matrix; a simple object stands at the
// instance position plus its rest position, translated only.
struct ObjectPlacement {
  // Null for a simple object, and only then are offset and scale read. It points into the object's
  // own record, so a placement must not outlive the object.
  const mat4* world;
  vec3 offset;
  vec3 scale;
};

// For a simple object with position x 10, scale 2 and rest x 3 the offset is 16, so a local x of 1
// lands at 16 + 2 x 1 = 18.
ObjectPlacement PlacementOf(const ml_modelinfo& m, const ml_head& head) {
  if (head.is_full()) return {&const_cast<ml_head&>(head).full()->world, {}, {}};
  const vec4& rest = const_cast<ml_head&>(head).simple()->rest_position;
  return {nullptr,
          {m.position.x + m.scale.x * rest.x, m.position.y + m.scale.y * rest.y, m.position.z + m.scale.z * rest.z},
          {m.scale.x, m.scale.y, m.scale.z}};
}

// A polygon's corner is a byte offset into the vertex array, not an index; dividing by the stride
// gives the vertex that holds u, v and the intensity.
Corner2 CornerOf(const ml_mesh& mesh, const ml_polygon& p, int i, const ObjectPlacement& at) {
  const std::uint32_t offset = p.corners[i];
  const float* local = corner_position(mesh.vertices, offset);
  vec4 w;
  if (at.world) {
    mat_transform_point(w, vec3{local[0], local[1], local[2]}, *at.world);
  } else {
    // The height stays 0 because only x and z are passed on.
    w = {at.offset.x + at.scale.x * local[0], 0.0f, at.offset.z + at.scale.z * local[2], 0.0f};
  }
  const ml_vertex& v = mesh.vertices[offset / kVertexStride];
  return {w.x, w.z, v.u, v.v, v.intensity};
}

// Inside when the point is on the inner side of every edge or on it, for either winding.
bool Inside(const Corner2* c, int n, double x, double z) {
  bool below = false, above = false;
  for (int i = 0; i < n; ++i) {
    const Corner2& a = c[i];
    const Corner2& b = c[(i + 1) % n];
    // The sign tells the side of edge a-b. For the square (0,0) (2,0) (2,2) (0,2), the point (1,1)
    // gives -2 on every edge and is inside; (3,1) gives -2 on the first and +2 on the second, so
    // it is outside.
    const double e = (x - a.x) * (b.z - a.z) - (z - a.z) * (b.x - a.x);
    below |= e < 0.0, above |= e > 0.0;
  }
  return !(below && above);
}

// Texture coordinates at the point over the triangle of the polygon that holds it.
bool TexturePoint(const Corner2* c, int n, double x, double z, double* u, double* v) {
  int t[3] = {0, 1, 2};
  if (n == 4 && (x - c[2].x) * (c[0].z - c[2].z) - (z - c[2].z) * (c[0].x - c[2].x) < 0.0) t[1] = 2, t[2] = 3;
  const Corner2 &a = c[t[0]], &b = c[t[1]], &d = c[t[2]];
  // Twice the signed area of the flattened triangle. It is 0 when the corners fall on one line; u
  // and v are then left unset, so the caller must check the result first.
  const double den = (b.x - a.x) * (d.z - a.z) - (d.x - a.x) * (b.z - a.z);
  if (den == 0.0) return false;
  // l1 and l2 are the weights of b and d, and a takes the rest. With a (0,0), b (4,0), d (0,4) and
  // the point (1,2), den is 16, l1 is 4/16 = 0.25 and l2 is 8/16 = 0.5.
  const double l1 = ((x - a.x) * (d.z - a.z) - (d.x - a.x) * (z - a.z)) / den;
  const double l2 = ((b.x - a.x) * (z - a.z) - (x - a.x) * (b.z - a.z)) / den;
  *u = a.u + l1 * (b.u - a.u) + l2 * (d.u - a.u);
  *v = a.v + l1 * (b.v - a.v) + l2 * (d.v - a.v);
  return true;
}

// int(coordinate x size) & (size - 1), without overflow for any coordinate.
std::uint32_t TexelIndex(double coord, std::int32_t size) {
  // The mask below makes coordinates repeat when the size is a power of two: at size 64, 1.25
  // gives 80 & 63 = 16 and -0.25 gives -16 & 63 = 48. The size must be positive.
  double f = std::trunc(coord * size);
  // Written as a negated comparison so that NaN also fails it and becomes 0, along with values too
  // large for the mask.
  if (!(std::fabs(f) < 2147483648.0)) f = 0.0;
  return std::uint32_t(std::int64_t(f) & std::int64_t(size - 1)) % std::uint32_t(size);
}

// The animation frame of a material's first texture set at its time.
const mtr_texture* CurrentFrame(const mtr_material* m) {
  const mtr_texset* set = m ? m->pTexsets : nullptr;
  if (!set || !set->pFirst) return nullptr;
  // A negative frame time means that the set follows the context's texture time.
  const float time = set->fFrameTime < 0.0f ? ContextTime() : set->fFrameTime;
  const int count = std::max(set->iNumTextures, 1);
  const float scaled = std::round(float(count) * time);
  // Rounds to the nearest frame and holds the last: with 4 frames, time 0.6 gives 2.4 and frame 2,
  // while 0.9 gives 3.6, rounds to 4 and is held at 3. Negative times and NaN give frame 0. The
  // walk below also stops early if the list is shorter than the count.
  int frame = scaled >= 0.0f && scaled < float(count) ? int(scaled) : (scaled >= float(count) ? count - 1 : 0);
  const mtr_texture* t = set->pFirst;
  while (frame-- > 0 && t->pNext) t = t->pNext;
  return t;
}

// Whether the texel under the point is opaque (casts shadow).
bool OpaqueTexel(const ml_polygon& p, const Corner2* c, int n, double x, double z) {
  const mtr_texture* t = CurrentFrame(p.material);
  double u, v;
  // Without a usable texture or texture point the polygon casts nothing. The size checks also
  // protect TexelIndex, which divides by the size.
  if (!t || !t->pPixels || t->iWidth <= 0 || t->iHeight <= 0 || !TexturePoint(c, n, x, z, &u, &v)) return false;
  const std::uint32_t row = TexelIndex(v, t->iHeight), col = TexelIndex(u, t->iWidth);
  std::uint16_t texel;
  // Texels are two bytes each in rows packed without padding. Copying the bytes avoids an
  // unaligned 16-bit read.
  std::memcpy(&texel, t->pPixels + 2 * (std::size_t(row) * std::uint32_t(t->iWidth) + col), 2);
  // With a colour key set, only the key texel is a hole. Otherwise the top four bits decide:
  // 0x0FFF lets light through, 0x1000 casts shadow.
  if (t->iColorKey != -1) return texel != kColourKeyTexel;
  return texel >= 4096;
}

// The point's height plays no part here; only the sphere test in TestShadowObject limits it
// vertically.
bool PolygonShadows(const ml_head& obj, const ObjectPlacement& at, const ml_mesh& mesh, const ml_polygon& p,
                    const float* point) {
  const int n = p.count == 4 ? 4 : 3;
  Corner2 c[4];
  for (int i = 0; i < n; ++i) c[i] = CornerOf(mesh, p, i, at);
  if (!Inside(c, n, point[0], point[2])) return false;
  // The texel decides only in hardware mode; in other modes the same object falls through to the
  // corner intensities.
  if ((obj.flags & kTexturedShadow) && g_D3D.m_iRenderMode == D3DMODE_HARDWARE) return OpaqueTexel(p, c, n, point[0], point[2]);
  float shade = 0.0f;
  for (int i = 0; i < n; ++i) shade += c[i].shade;
  const float threshold = current_render_context ? current_render_context->shadow_threshold : 0.6f;
  // A polygon casts when its mean corner intensity is below the threshold: 0.2, 0.5 and 0.8
  // average 0.5, which is under the default 0.6.
  return shade / float(n) < threshold;
}

bool ObjectShadows(const ml_modelinfo& m, const ml_head& head, const float* point) {
  if (!(head.flags & kShadowCaster) || head.is_lod() || !head.mesh()) return false;
  const ObjectPlacement at = PlacementOf(m, head);
  const ml_mesh& mesh = *head.mesh();
  for (std::int32_t i = 0; i < mesh.polygon_count; ++i)
    if (PolygonShadows(head, at, mesh, mesh.polygons[i], point)) return true;
  return false;
}

bool InsideSphere(const ml_modelinfo& caster, const float* point) {
  vec3 c;
  float r;
  InstanceSphere(caster, &c, &r);
  const float dx = point[0] - c.x, dy = point[1] - c.y, dz = point[2] - c.z;
  return dx * dx + dy * dy + dz * dz <= r * r;
}

// Level-0 cell range of one axis around a value, inside the stored count, at least one cell.
void CellSpan(float lo, float hi, float low, float size, std::uint32_t count, std::uint32_t* first, std::uint32_t* last) {
  auto index = [&](float v) -> std::uint32_t {
    const float f = std::floor((v - low) / size);
    return f >= 0.0f && f < float(count) ? std::uint32_t(f) : (f >= float(count) && count ? count - 1 : 0u);
  };
  *first = index(lo);
  *last = std::max(*first, index(hi));
}

ml_modelinfo* SearchScene(const scene& s, const float* point, const ml_modelinfo* self) {
  const stSpriteMap* m = s.map.get();
  if (!m) return nullptr;
  std::uint32_t x0, x1, z0, z1;
  // The search reaches half the map's margin to each side of the point.
  const float mx = float(m->aiMargin[0]) * 0.5f, mz = float(m->aiMargin[2]) * 0.5f;
  CellSpan(std::max(point[0] - mx, m->afLow[0]), std::min(point[0] + mx, m->afHigh[0]), m->afLow[0], m->afCellSize[0],
           m->dwCells, &x0, &x1);
  CellSpan(std::max(point[2] - mz, m->afLow[2]), std::min(point[2] + mz, m->afHigh[2]), m->afLow[2], m->afCellSize[2],
           m->dwRows, &z0, &z1);
  for (std::uint32_t z = z0; z <= z1; ++z)
    for (std::uint32_t x = x0; x <= x1; ++x) {
      const QV_cCell* cell = s.get_cell(x, 0, z);
      for (const stPlacedObject* o = cell ? cell->Head(0) : nullptr; o; o = o->pNext) {
        ml_modelinfo* caster = o->pInstance;
        // The cheap flag tests come before the sphere and polygon tests, and self is left out so
        // that an instance never shadows itself.
        if (caster && caster != self && (caster->flags & kSceneActive) && (caster->flags & kShadowCaster) &&
            TestShadowObject(*caster, point, true, nullptr))
          return caster;
      }
    }
  return nullptr;
}

// --- mode 2 ---

// Places one instance for this view at its time.
void PlaceInstance(ml_modelinfo& m, const camera* cam, bool follow_time) {
  m.select_lod(cam);
  // The transformed flag is dropped only when the time really changes, so a second view at the
  // same context time leaves it as it is.
  if (follow_time && (m.flags & kInstFollowsTime) && m.minus_one != ContextTime()) {
    m.minus_one = ContextTime();
    m.flags &= ~kInstTransformed;
  }
  if (m.minus_one != kNoTime) m.calc_transform(m.minus_one);
}

void GatherInstances(viewport& vp, const scene* chain) {
  std::size_t room = 1;
  for (const scene* s = chain; s; s = s->next)
    for (const auto& lib : s->models) room += scene::instance_count(lib->models);
  // Sized before any pointer is taken, because the gathering writes through raw pointers.
  // PrepareModelScene has cut the list to one null, so the slots added here are null too.
  g_lists.instances.resize(room);
  ml_modelinfo** end = g_lists.instances.data();
  *end = nullptr;
  for (const scene* s = chain; s; s = s->next)
    for (const auto& lib : s->models)
      end = scene::get_vis_list(end, room - std::size_t(end - g_lists.instances.data()), chain, lib->models, 2, vp);
  for (ml_modelinfo** m = g_lists.instances.data(); *m; ++m) {
    // Attached instances wait for the second loop, after all the free ones have been placed.
    if ((*m)->flags & kInstAttached) continue;
    if ((*m)->shadow_test) TestInShadow(**m, chain);
    PlaceInstance(**m, vp.cam, true);
  }
  // Attached instances ride on a parent this record does not name: their own time only.
  for (ml_modelinfo** m = g_lists.instances.data(); *m; ++m) {
    if (!((*m)->flags & kInstAttached)) continue;
    if (((*m)->flags & kInstFollowsTime) && (*m)->minus_one != ContextTime()) {
      (*m)->minus_one = ContextTime();
      (*m)->flags &= ~kInstTransformed;
    }
    (*m)->calc_transform((*m)->minus_one);
  }
}

void GatherPlaced(viewport& vp, const scene* chain) {
  std::size_t room = 1;
  for (const scene* s = chain; s; s = s->next) room += s->placed_object_count();
  // One slot more than the placed objects of all scenes; the calls below are offered room less
  // that slot, which takes the final null.
  g_lists.placed.resize(room);
  stPlacedObject** end = g_lists.placed.data();
  for (const scene* s = chain; s; s = s->next)
    end = s->get_ref_list(end, room - 1 - std::size_t(end - g_lists.placed.data()), vp);
  *end = nullptr;
}

// Keeps each light once, in order of first appearance, by a linear search. It must not run after
// GatherLights has added the closing null.
void AddLight(light* l) {
  if (std::find(g_lists.lights.begin(), g_lists.lights.end(), l) == g_lists.lights.end()) g_lists.lights.push_back(l);
}

void GatherLights(viewport& vp) {
  g_lists.lights.clear();
  std::vector<light*> buffer;
  for (ml_modelinfo** m = g_lists.instances.data(); *m; ++m) {
    const anim_object* a = (*m)->current_anim;
    // Cleared for each instance, with one slot beyond the animation's light count.
    buffer.assign(std::size_t(a && a->lights ? a->light_count : 0) + 1, nullptr);
    const int n = (*m)->update_anim_objects(buffer.data(), vp.cam->view);
    for (int i = 0; i < n; ++i) AddLight(buffer[i]);
  }
  light* const* source = current_render_context ? current_render_context->lights : nullptr;
  std::size_t sources = 0;
  while (source && source[sources]) ++sources;
  for (stPlacedObject** o = g_lists.placed.data(); *o; ++o) {
    ml_modelinfo* inst = (*o)->pInstance;
    if (!inst || !(inst->flags & kSceneActive)) continue;
    PlaceInstance(*inst, vp.cam, false);
    // PlaceInstance skipped instances without a time, so they are transformed here, before lights
    // are selected for them.
    if (inst->minus_one == kNoTime) inst->calc_transform(ContextTime());
    // Comes after the placing on purpose: with no lights in the context the placed instances still
    // need their transforms.
    if (!sources) continue;
    buffer.assign(sources + 1, nullptr);
    inst->select_lights(buffer.data(), source);
    for (light** l = buffer.data(); *l; ++l) AddLight(*l);
  }
  g_lists.lights.push_back(nullptr);
}

float ViewDepth(const camera& cam, const ml_modelinfo& m) {
  vec4 v;
  return mat_transform_point(v, vec3{m.position.x, m.position.y, m.position.z}, cam.view).z;
}

// Draws with the light buffer of the view in the render context.
void DrawInstance(ml_modelinfo& m, viewport& vp) {
  render_context* rc = current_render_context;
  light** saved = rc ? rc->lights : nullptr;
  if (rc) rc->lights = g_lists.lights.data();
  m.draw(&vp, 0);
  m.flags |= kSceneDrawn;
  if (rc) rc->lights = saved;
}

// A field-of-view curve sets the camera for the one instance; the frustum comes back after it.
void DrawWithCurve(ml_modelinfo& m, viewport& vp) {
  camera& cam = *vp.cam;
  const frustum saved = vp.frust;
  const float fov = cam.fov;
  // A negative instance time falls back to the context time. The new angle is set before the
  // frustum planes are built from the camera's half angle; near, far and depth stay as they were.
  cam.set_fov_angle(m.curve->calc(m.minus_one < 0.0f ? ContextTime() : m.minus_one));
  build_frustum_plane(vp.frust, cam.half_angle, vp.frust.near_z, vp.frust.far_z, cam.depth);
  cam.update();
  DrawInstance(m, vp);
  cam.set_fov_angle(fov);
  vp.frust = saved;
  cam.update();
}

// Draws in gathered order without sorting. Field-of-view curves take effect only on this path;
// DrawSorted uses the view's camera for everything.
void DrawSoftware(viewport& vp) {
  for (ml_modelinfo** m = g_lists.instances.data(); *m; ++m) {
    if (!((*m)->flags & kSceneActive)) continue;
    if ((*m)->curve) DrawWithCurve(**m, vp);
    else DrawInstance(**m, vp);
  }
}

// Far to near, the free instances first, then those that ride on others.
void DrawSorted(viewport& vp) {
  g_lists.sorted.clear();
  for (ml_modelinfo** m = g_lists.instances.data(); *m; ++m) g_lists.sorted.push_back(*m);
  const camera& cam = *vp.cam;
  // Smaller view z is farther, so depth -50 is drawn before -10. The stable sort keeps the
  // gathered order at equal depths, and sorting a copy leaves the null-terminated list untouched.
  std::stable_sort(g_lists.sorted.begin(), g_lists.sorted.end(),
                   [&](const ml_modelinfo* a, const ml_modelinfo* b) { return ViewDepth(cam, *a) < ViewDepth(cam, *b); });
  for (ml_modelinfo* m : g_lists.sorted)
    if ((m->flags & kSceneActive) && !(m->flags & kInstAttached)) DrawInstance(*m, vp);
  for (ml_modelinfo* m : g_lists.sorted)
    if (!(m->flags & kSceneDrawn)) DrawInstance(*m, vp);
}

}  // namespace

// Also installs PrepareModelScene as the model scene stage, so registering a viewport is what
// connects this pipeline.
void SetViewportScene(viewport* vp, scene* chain) {
  g_viewport_scene = {vp, chain};
  g_pModelSceneStage = &PrepareModelScene;
}

scene* ViewportScene(const viewport* vp) { return vp && vp == g_viewport_scene.vp ? g_viewport_scene.chain : nullptr; }

// The pointers returned here and by the next accessors last only until the next preparation, which
// may reallocate the lists.
ml_modelinfo* const* VisibleInstances() { return g_lists.instances.data(); }
stPlacedObject* const* PlacedObjectsInView() { return g_lists.placed.data(); }
// Leaves out the closing null.
std::int32_t SceneLightCount() { return std::int32_t(g_lists.lights.size()) - 1; }
light* const* SceneLights() { return g_lists.lights.data(); }

// The lists are emptied before the camera check, so a view without a camera gets empty lists, not
// those of the previous view. Lights come last because they are collected from the instances and
// placed objects gathered before.
void PrepareModelScene(viewport& vp) {
  g_lists.instances.assign(1, nullptr);
  g_lists.placed.assign(1, nullptr);
  g_lists.lights.assign(1, nullptr);
  if (!vp.cam) return;
  const scene* chain = ViewportScene(&vp);
  GatherInstances(vp, chain);
  GatherPlaced(vp, chain);
  GatherLights(vp);
}

// Draws whatever the latest PrepareModelScene left in the lists, so that must have run for this
// same view. The near and far planes are published even without a camera. Placed objects are drawn
// only in mode 2, ahead of the instances.
void DrawModelScene(viewport& vp, std::int32_t mode) {
  view_projection::near_z = vp.frust.near_z;
  view_projection::far_z = vp.frust.far_z;
  if (!vp.cam) return;
  view_projection::k = -1.0f / vp.cam->focal;
  if (mode == 2)
    for (stPlacedObject** o = g_lists.placed.data(); *o; ++o)
      if ((*o)->pInstance && ((*o)->pInstance->flags & kSceneActive)) DrawInstance(*(*o)->pInstance, vp);
  if (g_D3D.m_iRenderMode == D3DMODE_HARDWARE) DrawSorted(vp);
  else DrawSoftware(vp);
}

// Tries the caster remembered from last time first and searches the scenes only if it no longer
// shadows the centre of the instance's sphere. The remembered pointer must therefore still be
// alive. The result, 0.5 or 1, is also stored as the light factor.
float TestInShadow(ml_modelinfo& m, const scene* chain) {
  vec3 c;
  float r;
  InstanceSphere(m, &c, &r);
  const float point[3] = {c.x, c.y, c.z};
  if (m.shadow_caster && TestShadowObject(*m.shadow_caster, point, true, nullptr)) return m.light_factor = kInShadow;
  m.shadow_caster = nullptr;
  m.light_factor = kLit;
  for (const scene* s = chain; s; s = s->next)
    if (ml_modelinfo* caster = SearchScene(*s, point, &m)) {
      m.shadow_caster = caster;
      return m.light_factor = kInShadow;
    }
  return m.light_factor;
}

// With sphere false the quick rejection is skipped and each object is tested until one shadows the
// point. The hit is written only when the result is true.
bool TestShadowObject(const ml_modelinfo& caster, const float* point, bool sphere, const ml_object** hit) {
  if (sphere && !InsideSphere(caster, point)) return false;
  for (const ml_head* o = caster.objects; o; o = o->next)
    if (ObjectShadows(caster, *o, point)) {
      if (hit) *hit = static_cast<const ml_object*>(o);
      return true;
    }
  return false;
}
