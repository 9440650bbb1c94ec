// Model-library instance drawing: meshes transformed into the frame's arrays, then emitted
// material by material across the meshes.
#include "engine/world/view/instance_draw.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "engine/display/d3d/d3d_interface.h"
#include "engine/display/records/mtr_records.h"
#include "engine/display/soft/soft_raster.h"
#include "engine/models/model/ml_modelinfo.h"
#include "engine/world/render_context.h"
#include "engine/world/scene/effect_texture.h"
#include "engine/world/scene/world.h"
#include "engine/world/scene/world_object.h"
#include "engine/world/view/camera_object.h"
#include "engine/world/view/rigid_draw.h"
#include "engine/world/view/view_object.h"
#include "engine/world/view/visible_list.h"

namespace {

// The instance records carry no colour of their own: they are drawn white.
constexpr std::uint32_t kInstanceWhite = 0xFFFFFFFFu;
// The top byte of a vertex's specular colour is its fog factor, and 255 means no fog.
constexpr std::uint32_t kNoFog = 0xFF000000u;

bool Hardware() { return g_D3D.m_iRenderMode != D3DMODE_SOFTWARE; }

// ftol held to 0..255.
std::uint32_t Channel(float f) {
  // Written as a negated test so that NaN also gives 0 and never reaches the integer conversion.
  if (!(f > 0.0f)) return 0;
  return f >= 255.0f ? 255u : std::uint32_t(f);
}

}  // namespace

std::uint32_t DetailMask(std::int32_t detail) {
  // Detail 0 gives 0x1001 and detail 2 gives 0x4001. A detail that would shift outside 0..31 adds
  // no bit, which leaves the mask at 1.
  const std::int32_t bit = 12 + detail;
  return 1u | (bit >= 0 && bit < 32 ? 1u << bit : 0u);
}

ml_level* InstanceLevel(ml_modelinfo& m) {
  // A missing table, a level outside it and an empty entry all fall back to the instance, which is
  // itself usable as an ml_level.
  if (m.levels && m.level >= 0 && m.level < m.level_count && m.levels[m.level]) return m.levels[m.level];
  return &m;
}

std::uint32_t InstanceColour(std::uint32_t colour, float level) {
  // At level 127.5 the factor is 0.5, so 0xFFFFFFFF becomes 0xFF7F7F7F: 255 x 0.5 = 127.5,
  // truncated to 127.
  const float k = level / 255.0f;
  const std::uint32_t r = Channel(float((colour >> 16) & 0xFFu) * k);
  const std::uint32_t g = Channel(float((colour >> 8) & 0xFFu) * k);
  const std::uint32_t b = Channel(float(colour & 0xFFu) * k);
  return (colour & 0xFF000000u) | r << 16 | g << 8 | b;
}

mtr_texture* InstanceFrameTexture(const mtr_material* material, std::int32_t frame) {
  if (!material || !material->pTexsets || !material->pTexsets->pFirst) return nullptr;
  const mtr_texset& set = *material->pTexsets;
  mtr_texture* t = set.pFirst;
  // A count of 0 or less is treated as one texture, so the clamp range is never inverted. With
  // four textures, frame 9 is held at 3.
  const std::int32_t last = std::max(set.iNumTextures, 1) - 1;
  frame = std::clamp(frame, 0, last);
  // The list may be shorter than its stated count; the walk then stays on its last texture instead
  // of returning null.
  for (std::int32_t k = 0; k < frame && t->pNext; ++k) t = t->pNext;
  return t;
}

namespace {

// Models whose two named meshes are emitted in exchanged order.
struct stMeshSwap {
  std::uint32_t dwModel;
  std::uint32_t dwFirst;      // this mesh's entry
  std::uint32_t adwOther[2];  // exchanges places with the first of these found
};
constexpr stMeshSwap kMeshSwaps[] = {
    {0xD7AF8D60u, 0xE1BE8D64u, {0x1BEEA1BDu, 0x8E6C3EECu}},
    {0x8E6C3EF2u, 0xE1BE8D64u, {0x1BEEA1BDu, 0x8E6C3EECu}},
};

// Returns a pointer into the caller's array, so that SwapNamedMeshes can exchange the entries in
// place.
stMeshEntry* FindMesh(stMeshEntry* entries, std::int32_t count, std::uint32_t code) {
  for (std::int32_t i = 0; i < count; ++i)
    if (std::uint32_t(entries[i].pMesh->id) == code) return &entries[i];
  return nullptr;
}

}  // namespace

bool SwapNamedMeshes(std::uint32_t model_id, stMeshEntry* entries, std::int32_t count) {
  for (const stMeshSwap& s : kMeshSwaps) {
    if (s.dwModel != model_id) continue;
    stMeshEntry* a = FindMesh(entries, count, s.dwFirst);
    stMeshEntry* b = FindMesh(entries, count, s.adwOther[0]);
    if (!b) b = FindMesh(entries, count, s.adwOther[1]);
    if (!a || !b) return false;
    // Mesh and first vertex move together, so each mesh still finds its own transformed vertices;
    // only the order of emission changes.
    std::swap(*a, *b);
    return true;
  }
  return false;
}

namespace {

// Multiplies a row vector by the matrix. With w = 1 a position picks up the translation in m[12]
// to m[14]; with w = 0 a normal is only turned and scaled.
void Put(const float* p, const mat4& M, float w, float* out) {
  const float* m = M.m;
  out[0] = p[0] * m[0] + p[1] * m[4] + p[2] * m[8] + w * m[12];
  out[1] = p[0] * m[1] + p[1] * m[5] + p[2] * m[9] + w * m[13];
  out[2] = p[0] * m[2] + p[1] * m[6] + p[2] * m[10] + w * m[14];
  out[3] = p[0] * m[3] + p[1] * m[7] + p[2] * m[11] + w * m[15];
}

// Every bone pair of the mesh adds its weighted share: positions through `M` x view, normals
// (when asked) through the bone's own rotation.
template <class Add>
void ForEachBoneShare(const ml_head& mesh_object, const mat4& view, Add add) {
  // Skin pairs exist only on full objects, so for other meshes `add` is not called and the
  // caller's cleared output stands.
  if (!mesh_object.is_full()) return;
  const ml_object& o = *static_cast<const ml_object*>(&mesh_object);
  const ml_mesh* mesh = mesh_object.mesh();
  for (std::int32_t p = 0; mesh && o.skin_pairs && p < o.skin_pair_count; ++p) {
    const ml_skin_pair& pair = o.skin_pairs[p];
    if (!pair.bone || !pair.influence) continue;
    mat4 M;
    mat_mul4(M, pair.bone->skinning, view);
    const ml_influence& inf = *pair.influence;
    for (std::int32_t i = 0; i < inf.vertex_count; ++i) {
      const std::uint16_t v = inf.indices[i];
      if (v >= mesh->vertex_count) continue;  // names no vertex of the mesh
      // Weights are percentages: 75 becomes a share of 0.75. A pair without a weight table moves
      // its vertices with full weight.
      add(v, inf.weights ? inf.weights[i] * 0.01f : 1.0f, M, pair.bone->skinning);
    }
  }
}

}  // namespace

void SkinMeshPositions(const ml_level&, const ml_head& mesh_object, const mat4& view, float* out) {
  const ml_mesh* mesh = mesh_object.mesh();
  if (!mesh) return;
  // `out` must hold four floats per vertex. It is cleared first because the bone shares are added
  // to it.
  std::fill(out, out + 4 * std::size_t(mesh->vertex_count), 0.0f);
  ForEachBoneShare(mesh_object, view, [&](std::uint16_t v, float f, const mat4& M, const mat4&) {
    float t[4];
    Put(mesh->vertices[v].pos, M, 1.0f, t);
    for (int k = 0; k < 4; ++k) out[4 * v + k] += f * t[k];
  });
}

namespace {

// The polygon's own material wins over the mesh's slot table. The result can be null, and
// NextMaterial treats null as a material like the others.
mtr_material* PolygonMaterial(ml_head* o, const ml_polygon& p) {
  if (p.material) return p.material;
  std::int32_t n = 0;
  ml_matslot* slots = o->slot_table(&n);
  return slots && p.slot >= 0 && p.slot < n ? slots[p.slot].material : nullptr;
}

void SoftLit(D3DTLVERTEX** v, const mtr_texture* t) { SoftTriAffineLit(v, t, 0); }
void SoftRgb(D3DTLVERTEX** v, const mtr_texture* t) { SoftTriAffineRGB(v, t, 2); }

// Runs in two steps that must keep their order: TransformModelMeshes fills the vertex arrays and
// entries_, then Polygons walks those entries. The view, instance, sun vector and camera are
// borrowed and must outlive the pass. The view must already have a camera, since the constructor
// dereferences it.
class InstancePass {
 public:
  InstancePass(CViewObject& view, ml_modelinfo& instance, std::int32_t mode, float level, const float* sun)
      : view_(view), instance_(instance), mode_(mode), level_(level), sun_(sun),
        cam_(static_cast<CCameraObject*>(view.Desc().pCamera)->Engine()) {}

  stRigidPass& Pass() { return pass_; }

  // Every drawable mesh of the model from vertex `first` on; returns the vertices used.
  std::int32_t TransformModelMeshes(ml_level& model, std::uint32_t mask, std::int32_t first) {
    entries_.clear();
    const std::int32_t capacity = ViewArrays().iVertexCapacity;
    for (ml_head* o = model.objects; o; o = o->next) {
      ml_mesh* mesh = o->mesh();
      if (!mesh || !mesh->vertices || (o->flags & mask) != mask) continue;
      // A mesh that does not fit is left out whole and `first` stays put, so a later, smaller one
      // may still be taken. With a capacity of 16000 and `first` at 15900, a mesh of 200 vertices
      // is skipped and a following one of 50 is placed.
      if (first + mesh->vertex_count > capacity) continue;
      entries_.push_back(stMeshEntry{o, first});
      TransformMesh(*o, *mesh, first);
      Stats().aiCounter[kInstanceCounters.iVertices] += mesh->vertex_count;
      Stats().aiCounter[kInstanceCounters.iPolygons] += mesh->polygon_count;
      first += mesh->vertex_count;
    }
    // Comes after the loop because both named meshes must be in entries_ before they can change
    // places.
    SwapNamedMeshes(std::uint32_t(instance_.key.iCode), entries_.data(), std::int32_t(entries_.size()));
    return first;
  }

  void Polygons(std::int32_t transformed, std::vector<stEnvPolygon>* env) {
    transformed_ = transformed;
    env_ = env;
    // One cursor per entry, counting the polygons already handled; the material loop ends when
    // every cursor has reached the end of its mesh.
    cursor_.assign(entries_.size(), 0);
    const mtr_material* material = nullptr;
    while (NextMaterial(&material)) DrawMaterial(material);
  }

 private:
  stRenderStats& Stats() { return view_.Counters(); }
  bool Lit() const { return (mode_ & kInstanceLit) != 0; }

  // --- vertices ---

  void TransformMesh(ml_head& o, const ml_mesh& mesh, std::int32_t first) {
    stViewArrays& a = ViewArrays();
    stViewVertex* w = a.pView + first;
    D3DTLVERTEX* s = a.pScreen + first;
    float* intensity = ModelIntensities() + first;
    if (mesh.subtype == kMeshBillboard && o.is_full()) {
      SpriteVertices(*o.full(), mesh, w);
      std::fill(intensity, intensity + mesh.vertex_count, 1.0f);
    } else if (o.is_full() && o.full()->skin_pairs) {
      SkinnedVertices(o, mesh, w, intensity);
    } else {
      mat4 M;
      // Simple meshes stand where the visible list tested them: at the instance's position.
      const mat4 W = object_world(&o, instance_.position, instance_.scale);
      mat_mul4(M, W, cam_.clip);
      for (std::int32_t i = 0; i < mesh.vertex_count; ++i) TransformPoint(M.m, mesh.vertices[i].pos[0],
                                                                           mesh.vertices[i].pos[1],
                                                                           mesh.vertices[i].pos[2], w[i]);
      // Has to come before LightRigid, which may store reflection alpha in dwClip; Finish keeps
      // those bits, so stale ones would survive.
      for (std::int32_t i = 0; i < mesh.vertex_count; ++i) w[i].dwClip = 0;
      if (Lit()) LightRigid(o, mesh, W, w, intensity);
    }
    for (std::int32_t i = 0; i < mesh.vertex_count; ++i) Finish(o, mesh, i, w[i], s[i]);
  }

  // A sprite mesh is built in view space, facing the screen.
  void SpriteVertices(const ml_object& o, const ml_mesh& mesh, stViewVertex* w) {
    const float* P = cam_.proj.m;
    float C[4];
    const float position[3] = {o.position.x, o.position.y, o.position.z};
    // Only the object's position goes through the camera matrix. The vertex offsets are added to
    // the result, turned by rotation.z alone, so turning the camera does not turn the sprite.
    Put(position, cam_.clip, 1.0f, C);
    const float a = o.rotation.z, ca = std::cos(a), sa = a == 0.0f ? 0.0f : std::sin(a);
    const float sx = o.scale.x, sy = o.scale.y, sz = o.scale.z;
    for (std::int32_t i = 0; i < mesh.vertex_count; ++i) {
      const float* p = mesh.vertices[i].pos;
      const float zs = p[2] * sz;
      w[i].x = (p[0] * ca - p[1] * sa) * sx + zs * P[8] + C[0];
      w[i].y = (p[0] * sa + p[1] * ca) * sy * P[5] + zs * P[9] + C[1];
      w[i].z = zs + C[2];
      w[i].w = zs * P[11] + C[3];
      w[i].dwClip = 0;
    }
  }

  void SkinnedVertices(const ml_head& o, const ml_mesh& mesh, stViewVertex* w, float* intensity) {
    std::vector<float>& n = normals_;
    // normals_ is a scratch buffer reused from mesh to mesh. It and the vertices start at zero
    // because each bone adds its share to them.
    n.assign(3 * std::size_t(mesh.vertex_count), 0.0f);
    for (std::int32_t i = 0; i < mesh.vertex_count; ++i) w[i].x = w[i].y = w[i].z = w[i].w = 0.0f, w[i].dwClip = 0;
    ForEachBoneShare(o, cam_.clip, [&](std::uint16_t v, float f, const mat4& M, const mat4& B) {
      float t[4], d[4];
      Put(mesh.vertices[v].pos, M, 1.0f, t);
      w[v].x += f * t[0], w[v].y += f * t[1], w[v].z += f * t[2], w[v].w += f * t[3];
      // The normal takes the bone's matrix without the camera's, since it is compared with sun_
      // rather than with anything in view space.
      Put(mesh.vertices[v].normal, B, 0.0f, d);
      for (int k = 0; k < 3; ++k) n[3 * v + k] += f * d[k];
    });
    if (!Lit()) return;
    // Both the instance and the mesh must carry the flag; otherwise the mesh gets full intensity.
    const bool lit = (instance_.flags & o.flags & kInstanceLitMeshes) != 0;
    for (std::int32_t i = 0; i < mesh.vertex_count; ++i) {
      // The blended normal is used as summed, without being normalised again, so bone scale and
      // weight totals affect the brightness.
      const float d = n[3 * i] * sun_[0] + n[3 * i + 1] * sun_[1] + n[3 * i + 2] * sun_[2];
      intensity[i] = lit ? std::max(0.0f, d) : 1.0f;
    }
  }

  // Intensity in the mesh's frame, and the reflection map of environment-mapped instances.
  void LightRigid(const ml_head& o, const ml_mesh& mesh, const mat4& W, stViewVertex* w, float* intensity) {
    const bool lit = (instance_.flags & o.flags & kInstanceLitMeshes) != 0;
    // Must precede the loop, which reads pass_.afSun and hands pass_ to ReflectionTexCoord.
    // Lighting in the mesh's frame lets the stored normals be used without transforming each one.
    BeginRigidPart(pass_, W, cam_.clip, sun_);
    for (std::int32_t i = 0; i < mesh.vertex_count; ++i) {
      const ml_vertex& v = mesh.vertices[i];
      if (!lit) {
        intensity[i] = 1.0f;
        continue;
      }
      const float d = v.normal[0] * pass_.afSun[0] + v.normal[1] * pass_.afSun[1] + v.normal[2] * pass_.afSun[2];
      intensity[i] = std::max(0.0f, d);
      // The top byte of `unused` is the vertex's reflection alpha; 0 means no reflection there.
      if ((instance_.flags & kInstanceEnvMeshes) && (v.unused >> 24)) {
        ReflectionTexCoord(pass_, v.normal, v.pos, &w[i].fEnvU, &w[i].fEnvV);
        // The mask set by DrawObject limits the alpha: for a ghost it is 0x7F000000, which drops
        // the top bit and turns 0xC0 into 0x40.
        w[i].dwClip = pass_.dwAlphaMask & v.unused & kClipAlphaMask;
      }
    }
  }

  // Clip code, colour, texture coordinates and projection.
  void Finish(const ml_head& o, const ml_mesh& mesh, std::int32_t i, stViewVertex& w, D3DTLVERTEX& s) {
    const ml_vertex& v = mesh.vertices[i];
    // The clip planes are computed afresh, while the alpha bits stored by LightRigid are carried
    // over.
    w.dwClip = ClipCode(w, false) | (w.dwClip & kClipAlphaMask);
    const bool lit_mesh = Lit() && (instance_.flags & o.flags & kInstanceLitMeshes);
    // Colour and texture coordinates are set before the clip test because DrawPolygon reads tu and
    // tv of outside corners too, when a polygon straddles a plane.
    s.color = colour_;
    s.tu = v.u, s.tv = v.v;
    if (w.dwClip & kClipPlanes) {
      s.specular = kNoFog;
      return;
    }
    ProjectVertex(w, s);
    // Stands after ProjectVertex so that the unfogged value is the one that remains. It applies to
    // the sky and, in lit mode, to unlit meshes other than billboards.
    if (mode_ == kInstanceSky || (Lit() && !lit_mesh && mesh.subtype != kMeshBillboard)) s.specular = kNoFog;
  }

  // --- polygons ---

  bool NextMaterial(const mtr_material** out) const {
    // Picks the lowest material address among the next polygons of all meshes. If each mesh has
    // its polygons sorted by that address, each material is drawn in one batch; otherwise a
    // material may simply return in a later one. The separate flag is needed because null is a
    // valid choice.
    bool found = false;
    for (std::size_t e = 0; e < entries_.size(); ++e) {
      const ml_mesh& m = *entries_[e].pMesh->mesh();
      if (cursor_[e] >= m.polygon_count) continue;
      const mtr_material* mat = PolygonMaterial(entries_[e].pMesh, m.polygons[cursor_[e]]);
      if (!found || reinterpret_cast<std::uintptr_t>(mat) < reinterpret_cast<std::uintptr_t>(*out)) *out = mat;
      found = true;
    }
    return found;
  }

  void DrawMaterial(const mtr_material* material) {
    texture_ = Texture(material);
    // Without a texture set the factors are 0 and 1, so the sun intensity alone shapes the light.
    ambient_ = material && material->pTexsets ? material->pTexsets->fAmbient : 0.0f;
    diffuse_ = material && material->pTexsets ? material->pTexsets->fDiffuse : 1.0f;
    BeginBatch(ctx_, texture_, transformed_);
    for (std::size_t e = 0; e < entries_.size(); ++e) {
      ml_head* o = entries_[e].pMesh;
      const ml_mesh& m = *o->mesh();
      // The cursor moves on even when DrawPolygon rejects the polygon. Since the material came
      // from some cursor, each call advances at least one, and the loop in Polygons ends.
      while (cursor_[e] < m.polygon_count && PolygonMaterial(o, m.polygons[cursor_[e]]) == material)
        DrawPolygon(entries_[e], m, m.polygons[cursor_[e]++]);
    }
    FlushModelBatch(ctx_, Stats(), kInstanceCounters, SoftRoutine());
  }

  // The frame of a multi-frame material: the instance's frame index, held at the last frame.
  mtr_texture* Texture(const mtr_material* material) const {
    if (!material || !material->pTexsets) return nullptr;
    const mtr_texset& set = *material->pTexsets;
    const float time = current_render_context ? current_render_context->texture_time : 0.0f;
    // A negative frame time means the running texture clock; other values are a fixed phase. With
    // 8 textures, phase 0.5 selects frame 4, while phase 1 gives 8 and is held at 7.
    const float phase = set.fFrameTime < 0.0f ? time : set.fFrameTime;
    const float frame = std::nearbyint(float(set.iNumTextures) * phase);
    // The range is limited before the conversion, because converting an out-of-range float to an
    // integer is undefined. NaN fails the first test and gives frame 0.
    return InstanceFrameTexture(material, frame > 0.0f ? frame < 65536.0f ? std::int32_t(frame) : 65536 : 0);
  }

  SoftTriangle SoftRoutine() const {
    if (Lit()) return SoftLit;
    // Outside lit mode the first mesh of the model decides for all of them: a billboard there
    // selects the RGB routine for the whole batch.
    const ml_head* root = InstanceLevel(instance_)->objects;
    const ml_mesh* m = root ? root->mesh() : nullptr;
    if (m && m->subtype == kMeshBillboard) return SoftRgb;
    return SoftTriAffineNoZ;
  }

  void DrawPolygon(const stMeshEntry& e, const ml_mesh& mesh, const ml_polygon& p) {
    // Any count other than 4 is drawn as a triangle.
    const int n = p.count == 4 ? 4 : 3;
    std::uint16_t corner[4];
    float u[4], v[4];
    for (int k = 0; k < n; ++k) {
      // Corners are stored as byte offsets, so an offset of three strides names vertex 3. The
      // mesh's first vertex is then added to reach its place in the frame's arrays.
      const std::uint32_t index = p.corners[k] / kVertexStride;
      if (index >= std::uint32_t(mesh.vertex_count)) return;  // names no vertex of the mesh
      corner[k] = std::uint16_t(e.iFirst + std::int32_t(index));
      u[k] = ctx_.pVertices[corner[k]].tu, v[k] = ctx_.pVertices[corner[k]].tv;
    }
    const stViewVertex* w = ctx_.pView;
    std::uint32_t and_code = kClipPlanes;
    // A polygon is dropped here only if all its corners lie outside one common plane. Codes 1, 1
    // and 3 share bit 1 and are rejected; 1, 2 and 0 share none and go on to be clipped.
    for (int k = 0; k < n; ++k) and_code &= w[corner[k]].dwClip;
    if (and_code & kClipPlanes) return;
    // Facing is judged from the first three corners, also for a quad. An orthographic view skips
    // the test.
    if (!g_ViewScreen.bOrthographic && !FrontFacing(w[corner[0]], w[corner[1]], w[corner[2]])) return;
    // Done after the rejections, so that only polygons that may be visible are coloured.
    if (Lit()) Colour(corner, n);
    const bool environment = (instance_.flags & kInstanceLitMeshes) &&
                             (std::uint32_t(p.priority) & kInstancePolygonEnvironment);
    if (!EmitModelPolygon(ctx_, corner, n, u, v, environment, mode_ == kInstanceSky ? kClipSky : mode_ & 1))
      return;
    // Only polygons that were really emitted are recorded for the reflection pass, which
    // DrawObject runs after all materials.
    if (environment && env_) {
      stEnvPolygon ep{};
      for (int k = 0; k < n; ++k) ep.awCorner[k] = corner[k], ep.afU[k] = u[k], ep.afV[k] = v[k];
      ep.iCorners = n;
      env_[0].push_back(ep);
    }
  }

  void Colour(const std::uint16_t* corner, int n) {
    const float* intensity = ModelIntensities();
    // Vertices can be shared by polygons of different materials, so the colour is written again
    // for each polygon with the current factors. That works because DrawMaterial flushes one
    // material before starting the next. Corners marked kClipUvSet keep the colour they have.
    for (int k = 0; k < n; ++k)
      if (!(ctx_.pView[corner[k]].dwClip & kClipUvSet))
        ctx_.pVertices[corner[k]].color = RigidGrey(level_, ambient_, diffuse_, intensity[corner[k]]);
  }

 public:
  std::uint32_t colour_ = kInstanceWhite;

 private:
  CViewObject& view_;
  ml_modelinfo& instance_;
  std::int32_t mode_;
  float level_;
  const float* sun_;
  const camera& cam_;
  stRigidPass pass_;
  std::vector<stMeshEntry> entries_;
  std::vector<std::int32_t> cursor_;
  std::vector<float> normals_;
  std::int32_t transformed_ = 0;
  std::vector<stEnvPolygon>* env_ = nullptr;
  stEmitContext ctx_;
  mtr_texture* texture_ = nullptr;
  float ambient_ = 0.0f, diffuse_ = 1.0f;
};

const CEffectTexture* InstanceEffect(CWorld* world, const ml_modelinfo* instance) {
  if (!world) return nullptr;
  // A linear search for the handle that owns this instance. A handle without an effect ends the
  // search with null.
  for (const CWorldObjectHandle* h : static_cast<CWorldScene*>(world)->Handles())
    if (h && h->pData == instance) return h->links.pEffect;
  return nullptr;
}

}  // namespace

void DrawObject(CViewObject& view, const stVisibleEntry& entry, const float* sun, float level,
                std::int32_t first_vertex, std::int32_t mode) {
  const auto* instance = static_cast<const ml_modelinfo*>(entry.pItem);
  DrawObject(view, entry, sun, level, first_vertex, mode, InstanceEffect(view.World(), instance));
}

void DrawObject(CViewObject& view, const stVisibleEntry& entry, const float* sun, float level,
                std::int32_t first_vertex, std::int32_t mode, const CEffectTexture* effect) {
  auto* instance = static_cast<ml_modelinfo*>(entry.pItem);
  // These checks come before the vertex buffer is locked, so an entry that cannot be drawn leaves
  // it alone.
  if (!instance || !sun || !view.Desc().pCamera) return;
  if (Hardware()) g_D3D.LockVertexBuffer();
  instance->flags &= ~kInstanceVisibleUndrawn;
  ml_level* model = InstanceLevel(*instance);
  const bool ghost = (instance->flags & kInstanceGhost) != 0;
  // A ghost is drawn at 60 percent of the light: level 255 becomes 153, and white becomes
  // 0xFF999999. The alpha of the colour is unchanged.
  const float drawn = ghost ? level * 0.6f : level;
  InstancePass pass(view, *instance, mode, drawn, sun);
  // The pass settings and colour_ must be complete before TransformModelMeshes, which uses them
  // while finishing the vertices.
  pass.Pass().dwAlphaMask = ghost ? 0x7F000000u : 0xFF000000u;
  pass.Pass().dwGlintScale = ghost ? 0x3333u : 0xFFFFu;
  pass.Pass().fEnvCos = view.EnvCos(), pass.Pass().fEnvSin = view.EnvSin();
  const camera& cam = static_cast<CCameraObject*>(view.Desc().pCamera)->Engine();
  pass.Pass().afCamera[0] = cam.position.x, pass.Pass().afCamera[1] = cam.position.y;
  pass.Pass().afCamera[2] = cam.position.z;
  pass.colour_ = InstanceColour(kInstanceWhite, drawn);
  // The result is the index after the last vertex used; both polygon passes receive it as the
  // start of the free space.
  const std::int32_t transformed = pass.TransformModelMeshes(*model, DetailMask(view.Desc().iDetail), first_vertex);
  std::vector<stEnvPolygon>* env = BeginEnvironmentLists();
  pass.Polygons(transformed, env);
  // An effect of another kind, such as a flare, is passed on as null.
  const CEffectTexture* used = effect && effect->iFlags == CEffectTexture::kEnvironment ? effect : nullptr;
  DrawEnvironmentList(env[0], 0, used, transformed, view.Counters(), kInstanceCounters);
}
