// Geometry queries of the object handles: faces, vertices, corners, polygon walks, level masks,
// texture offsets and normal smoothing, for track groups (kind 2) and rigid models (kind 4).
#include "engine/world/scene/geometry_queries.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "engine/display/d3d/d3d_textures.h"
#include "engine/display/records/mtr_records.h"
#include "engine/models/model/ml_modelinfo.h"
#include "engine/world/scene/model_group.h"
#include "engine/world/scene/world.h"
#include "engine/world/scene/world_object.h"

// --- routines ---------------------------------------------------------------------------------

stTrackPolygon* PolygonAt(const stTrackObject& object, std::int32_t n) {
  if (!object.pFirstPolygon || n < 0 || n >= std::int32_t(object.wPolygonCount)) return nullptr;
  return object.pFirstPolygon + n;
}

std::int32_t CornerVertexIndex(const stTrackObject& object, std::int32_t polygon, std::int32_t corner) {
  const stTrackPolygon* p = PolygonAt(object, polygon);
  if (!p || corner < 0 || corner >= p->Corners()) return -1;
  // Corner values are relative to a base: a linked polygon brings its own, any other uses the
  // object's. With base 1200 and corner value 7 the vertex is 1207. The sum is not held against
  // the track's vertex count here; SceneVertex and SmoothObject do that before they index.
  const std::uint32_t base = PolygonLinked(p->dwFlags) ? p->dwVertexBase : object.dwVertexBase;
  return std::int32_t(base + p->awCorner[corner]);
}

namespace {

struct Axis {
  float x, y, z;
};

Axis Normalised(Axis a) {
  // The 0.001 keeps a zero vector from dividing by zero, so it stays zero. The price is a result
  // slightly short of unit length: an input of length 1 comes out at about 0.999.
  const float s = 1.0f / (std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z) + 0.001f);
  return Axis{a.x * s, a.y * s, a.z * s};
}

Axis Cross(Axis a, Axis b) { return Axis{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

// Row vectors: column c of the 3 x 3 holds the axis that gives coordinate c.
void SetColumn(mat4& m, int c, Axis a) { m.m[c] = a.x, m.m[4 + c] = a.y, m.m[8 + c] = a.z; }

}  // namespace

// A direction of (0, 0, 1) gives the horizontal axis (1, 0, 0) and the third axis (0, 1, 0), each
// about 0.999 long, so the result is close to the identity.
mat4& LightSpaceBasis(mat4& out, float x, float y, float z) {
  mat_identity(out);
  out.m[15] = 1.0f;
  const Axis direction = Normalised(Axis{x, y, z});
  const Axis horizontal = Normalised(Axis{z, 0.0f, -x});
  const Axis third = Normalised(Cross(direction, horizontal));
  SetColumn(out, 0, horizontal);
  SetColumn(out, 1, third);
  SetColumn(out, 2, direction);
  return out;
}

std::int32_t SaturatingInt(float value) {
  // NaN is the one value that differs from itself. It has to go first, since both range tests
  // below are false for it and the cast would be undefined.
  if (!(value == value)) return 0;
  // As a float, 2147483647 rounds up to 2147483648, so this test catches exactly the values from
  // the first one that does not fit.
  if (value >= 2147483647.0f) return std::numeric_limits<std::int32_t>::max();
  if (value <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return std::int32_t(value);
}

void FillMaterialInfo(const mtr_texture& t, stMaterialInfo* info) {
  // The cases below set only what differs from zero, so a format that is not listed reports 0 bits
  // per pixel.
  std::memset(info, 0, sizeof *info);
  info->dwTextureId = t.dwId;
  info->iWidth = t.iWidth;
  info->iHeight = t.iHeight;
  switch (t.iFormat) {
    case 1: info->iBitsPerPixel = 16; break;
    case 3: info->iBitsPerPixel = 16, info->iAlphaBits = 4; break;
    case 4:
    case 7: info->iBitsPerPixel = 8; break;
    case 5:
    case 8: info->iBitsPerPixel = 16, info->iPaletted = 1, info->pPalette = t.pPalette; break;
    case 6: info->iBitsPerPixel = 8, info->iPaletted = 1, info->pPalette = t.pPalette; break;
    default: break;
  }
  std::memcpy(info->szName, t.szName, sizeof info->szName);
  // The copy has a fixed length, so a name that fills the field would otherwise end without a
  // terminator.
  info->szName[sizeof info->szName - 1] = '\0';
  const std::uint32_t flags = t.pSlot ? t.pSlot->dwFlags : 0u;
  // This flag is inverted: a texture without a slot reports opaque and the other three as false.
  // SetMaterialProps maps the same four fields back, so a change here needs its counterpart there.
  info->bOpaque = (flags & TEX_POINT_FILTER) == 0;
  info->bBit8 = (flags & TEX_FOG) != 0;
  info->bBit18 = (flags & TEX_MIP_ROOT) != 0;
  info->bBit9 = (flags & TEX_VIDEO_NOW) != 0;
}

// --- helpers of the handle operations -----------------------------------------------------------

namespace {

// Vector answers are four floats with the last one 0, so the caller's buffer must have room for
// four.
float* Write(float* out, float x, float y, float z) {
  out[0] = x, out[1] = y, out[2] = z, out[3] = 0.0f;
  return out;
}

float* Zero(float* out) { return Write(out, 0.0f, 0.0f, 0.0f); }

stTrackObject* TrackObject(void* sub) { return static_cast<stTrackObject*>(sub); }

// The entries of a group's list (0-2), in order.
template <typename F>
void ForEachInList(const stTrackGroup& g, int list, F f) {
  // The lists are half-open ranges of one entry array. Null entries are skipped, so the callback
  // can take a reference.
  if (!g.ppEntries) return;
  for (std::uint32_t i = g.ListBegin(list); i < g.ListEnd(list); ++i)
    if (g.ppEntries[i]) f(*g.ppEntries[i]);
}

// The track object with the code in a group's list, or null.
stTrackObject* WithCode(const stTrackGroup& g, int list, std::uint32_t code) {
  stTrackObject* found = nullptr;
  // ForEachInList has no early exit, so the test of found is what makes the first match win.
  ForEachInList(g, list, [&](stTrackObject& o) {
    if (!found && o.dwCode == code) found = &o;
  });
  return found;
}

// The track object a kind-2 polygon walk runs over: the sub-object itself, or for a level 0-2
// the one with its code in that list.
stTrackObject* WalkedObject(const stTrackGroup& g, stTrackObject* sub, std::int32_t level) {
  if (!sub) return nullptr;
  // A level outside 0 to 2, such as -1, walks the object that was handed in.
  return level >= 0 && level < 3 ? WithCode(g, level, sub->dwCode) : sub;
}

stRmlNode* NodeOf(stRigidModel& m, void* sub) { return sub ? static_cast<stRmlNode*>(sub) : &m.root; }

template <typename F>
void ForEachNode(stRigidModel& m, F f) {
  // dwNodeCount includes the root, which is stored apart from the node array: a count of 4 visits
  // the root and nodes[0] to nodes[2]. Written as i + 1 < count, the test also holds for a count
  // of 0, where count - 1 would wrap.
  f(m.root);
  for (std::uint32_t i = 0; m.nodes && i + 1 < m.dwNodeCount; ++i) f(m.nodes[i]);
}

std::uint32_t Levels(const stRigidModel& m) { return m.dwLevels < kRmlMaxLevels ? m.dwLevels : kRmlMaxLevels; }

// A level's block, when the node has one there and no lower level uses it.
bool OwnBlock(const stRigidModel& m, const stRmlNode& n, std::uint32_t level) {
  if (level >= Levels(m) || !n.levels[level].pPolygons) return false;
  // If levels 0, 1 and 2 point at blocks A, A and B, levels 0 and 2 are own and level 1 is not.
  // Sums over levels therefore count a shared block once.
  for (std::uint32_t l = 0; l < level; ++l)
    if (n.levels[l].pPolygons == n.levels[level].pPolygons) return false;
  return true;
}

// The node's block of a level; a negative level means the last level with polygons.
const stRmlLevel* RigidBlock(const stRigidModel& m, const stRmlNode& n, std::int32_t level) {
  if (level < 0) {
    // The counter is signed so that the loop can end below zero.
    for (std::int32_t l = std::int32_t(Levels(m)) - 1; l >= 0; --l)
      if (n.levels[l].pPolygons && n.levels[l].dwPolygonCount) return &n.levels[l];
    return nullptr;
  }
  // A level asked for by number may come back with no polygons in it, unlike the search above.
  // Callers test dwPolygonCount before they use count - 1.
  if (std::uint32_t(level) >= Levels(m) || !n.levels[level].pPolygons) return nullptr;
  return &n.levels[level];
}

// A vertex normal is replaced by the face normal where they part by more than the angle.
void SmoothObject(stStaticScene& s, const stTrackObject& o, float limit) {
  // Normals belong to vertices, not corners, so polygons that share a vertex work on the same
  // normal in turn. A later face is compared with what an earlier one may have written, which
  // makes the polygon order part of the result.
  for (std::int32_t k = 0; k < std::int32_t(o.wPolygonCount); ++k) {
    std::int32_t v[4];
    const int corners = o.pFirstPolygon[k].Corners();
    bool inside = true;
    for (int c = 0; c < corners; ++c) {
      v[c] = CornerVertexIndex(o, k, c);
      inside &= v[c] >= 0 && std::uint32_t(v[c]) < s.dwVertexCount;
    }
    // One index outside the vertex arrays drops the whole polygon before anything is read through
    // it.
    if (!inside) continue;
    const Axis c0{s.pX[v[0]], s.pY[v[0]], s.pZ[v[0]]};
    const Axis e1{s.pX[v[1]] - c0.x, s.pY[v[1]] - c0.y, s.pZ[v[1]] - c0.z};
    const Axis e2{s.pX[v[2]] - c0.x, s.pY[v[2]] - c0.y, s.pZ[v[2]] - c0.z};
    // The first three corners give the face normal; a quad's fourth corner is judged against that
    // same normal.
    const Axis face = Normalised(Cross(e1, e2));
    for (int c = 0; c < corners; ++c) {
      float* n = s.pNormals.get() + std::size_t(v[c]) * 3;
      // For unit vectors the dot product is the cosine of the angle between them, and it falls as
      // the angle grows. At 60 degrees the limit is 0.5: a product of 0.3 (about 73 degrees) takes
      // the face normal, 0.8 (about 37 degrees) keeps its own.
      if (n[0] * face.x + n[1] * face.y + n[2] * face.z < limit) n[0] = face.x, n[1] = face.y, n[2] = face.z;
    }
  }
}

}  // namespace

// --- operations 55 to 70 -------------------------------------------------------------------------

namespace {

// The track's arrays behind a kind-2 handle.
stStaticScene* SceneOf(CModelGroup* group) { return group ? group->GetStaticScene() : nullptr; }

// The corner's vertex in the scene's arrays, or -1.
std::int32_t SceneVertex(const stStaticScene* s, void* object, std::int32_t polygon, std::int32_t corner) {
  if (!s || !object) return -1;
  const std::int32_t v = CornerVertexIndex(*TrackObject(object), polygon, corner);
  // A valid corner can still lead past the scene's arrays, so the sum is checked here. With -1 for
  // each failure, a null scene or object included, callers have one test to make before they
  // index.
  return v >= 0 && std::uint32_t(v) < s->dwVertexCount ? v : -1;
}

}  // namespace

bool CWorldObjectHandle::SmoothNormals(void* track_object, void* source, float angle) {
  stTrackGroup* g = Group();
  auto* s = static_cast<stStaticScene*>(source);
  if (!g || !s || !s->pNormals) return false;  // nothing to smooth
  // The angle is in degrees; the factor is pi / 180.
  const float limit = std::cos(angle * 0.017453292f);
  // Without a track object the first list alone is smoothed; lists 1 and 2 are reached through
  // their objects.
  if (track_object) SmoothObject(*s, *TrackObject(track_object), limit);
  else ForEachInList(*g, 0, [&](const stTrackObject& o) { SmoothObject(*s, o, limit); });
  return true;
}

// Track groups ignore the level: an object gives its own count, and null sums list 0. Rigid models
// count a level only in nodes that own its block, so a level that reuses a lower one's polygons
// adds 0.
std::int32_t CWorldObjectHandle::GetFaceCount(void* sub, std::int32_t level) {
  if (stTrackGroup* g = Group()) {
    if (sub) return TrackObject(sub)->wPolygonCount;
    std::int32_t sum = 0;
    ForEachInList(*g, 0, [&](const stTrackObject& o) { sum += o.wPolygonCount; });
    return sum;
  }
  stRigidModel* m = Rigid();
  if (!m || level < 0) return 0;
  auto count = [&](const stRmlNode& n) {
    return OwnBlock(*m, n, std::uint32_t(level)) ? std::int32_t(n.levels[level].dwPolygonCount) : 0;
  };
  if (sub) return count(*static_cast<stRmlNode*>(sub));
  std::int32_t sum = 0;
  ForEachNode(*m, [&](const stRmlNode& n) { sum += count(n); });
  return sum;
}

std::int32_t CWorldObjectHandle::GetCount(void* sub) {
  stTrackGroup* g = Group();
  if (!g) return 0;
  if (sub) return TrackObject(sub)->wVertexCount;
  std::int32_t sum = 0;
  ForEachInList(*g, 0, [&](const stTrackObject& o) { sum += o.wVertexCount; });
  return sum;
}

std::int32_t CWorldObjectHandle::GetPolygonCorners(void* track_object, std::int32_t polygon) {
  const stTrackPolygon* p = Group() && track_object ? PolygonAt(*TrackObject(track_object), polygon) : nullptr;
  return p ? p->Corners() : 0;
}

bool CWorldObjectHandle::GetPolygonMaterialInfo(void* polygon, void* info) {
  const auto* p = static_cast<const stTrackPolygon*>(polygon);
  if (!Group() || !p || !info) return false;
  // pMaterial is set by CModelGroupObject::LinkObject while the track loads. The record describes
  // the first texture of the material's first set, also where the set holds several frames.
  const mtr_texset* set = p->pMaterial ? p->pMaterial->pTexsets : nullptr;
  if (!set || !set->pFirst) return false;
  FillMaterialInfo(*set->pFirst, static_cast<stMaterialInfo*>(info));
  return true;
}

bool CWorldObjectHandle::GetPolygonTextureIds(void* track_object, std::int32_t polygon, std::int32_t* ids) {
  const stTrackPolygon* p = Group() && track_object ? PolygonAt(*TrackObject(track_object), polygon) : nullptr;
  if (!p || !p->pMaterial || !ids) return false;
  ids[0] = p->pMaterial->iWord32;
  // This is the word FindMaterialByCode compares with a name's code.
  ids[1] = p->pMaterial->iWord68;
  ids[2] = p->pMaterial->iWord124;
  return true;
}

float* CWorldObjectHandle::GetVertexPosition(float* out, void* track_object, std::int32_t polygon,
                                             std::int32_t corner) {
  const stStaticScene* s = Group() ? SceneOf(pGroup) : nullptr;
  const std::int32_t v = SceneVertex(s, track_object, polygon, corner);
  // SceneVertex answers -1 for a null scene, so the test of v also guards the use of s.
  return v < 0 ? Zero(out) : Write(out, s->pX[v], s->pY[v], s->pZ[v]);
}

float* CWorldObjectHandle::GetVertexNormal(float* out, void* track_object, std::int32_t polygon, std::int32_t corner) {
  const stStaticScene* s = Group() ? SceneOf(pGroup) : nullptr;
  const std::int32_t v = SceneVertex(s, track_object, polygon, corner);
  if (v < 0 || !s->pNormals) return Zero(out);
  // Normals are packed three floats to a vertex, unlike the separate position arrays: vertex 10
  // starts at element 30.
  const float* n = s->pNormals.get() + std::size_t(v) * 3;
  return Write(out, n[0], n[1], n[2]);
}

std::uint32_t CWorldObjectHandle::GetVertexColour(void* track_object, std::int32_t polygon, std::int32_t corner) {
  const stStaticScene* s = Group() ? SceneOf(pGroup) : nullptr;
  const std::int32_t v = SceneVertex(s, track_object, polygon, corner);
  // The answer 0 stands both for a corner that was not found and for a stored colour of 0.
  return v < 0 || !s->pColour ? 0u : s->pColour[v];
}

// The second argument is a polygon index for a track group and a level for a rigid model. In the
// rigid case the corner is a vertex number within that level, and a null sub-object means the root
// node.
bool CWorldObjectHandle::SetVertexColour(void* sub, std::int32_t polygon_or_level, std::int32_t corner,
                                         std::uint32_t colour) {
  if (Group()) {
    stStaticScene* s = SceneOf(pGroup);
    const std::int32_t v = SceneVertex(s, sub, polygon_or_level, corner);
    if (v < 0 || !s->pColour) return false;
    // The colour belongs to the vertex, so it changes in each polygon that uses this vertex.
    s->pColour[v] = colour;
    return true;
  }
  stRigidModel* m = Rigid();
  if (!m || polygon_or_level < 0 || std::uint32_t(polygon_or_level) >= Levels(*m)) return false;
  const stRmlNode& n = *NodeOf(*m, sub);
  const stRmlLevel& l = n.levels[polygon_or_level];
  // The corner counts from the level's first vertex: with offset 40, corner 5 writes record 45.
  // Holding it under the level's own count keeps the write out of the records of other levels.
  if (!n.pRecords || corner < 0 || std::uint32_t(corner) >= l.dwVertexCount) return false;
  // The records are the shared arrays of the model's id; the node only points into them.
  const_cast<stRmlVertexRecord*>(n.pRecords)[l.dwVertexOffset + std::uint32_t(corner)].w[3] = colour;
  return true;
}

bool CWorldObjectHandle::SetVertexNormal(void* track_object, std::int32_t polygon, std::int32_t corner, float x,
                                         float y, float z) {
  stStaticScene* s = Group() ? SceneOf(pGroup) : nullptr;
  const std::int32_t v = SceneVertex(s, track_object, polygon, corner);
  if (v < 0 || !s->pNormals) return false;
  float* n = s->pNormals.get() + std::size_t(v) * 3;
  // Stored as given, without normalising. SmoothObject reads a dot product with this normal as a
  // cosine, so a length other than 1 shifts its limit.
  n[0] = x, n[1] = y, n[2] = z;
  return true;
}

std::uint32_t CWorldObjectHandle::GetPolygonIndex(void* sub, const void* polygon, std::int32_t level) {
  if (!polygon) return 0;
  const auto at = reinterpret_cast<std::uintptr_t>(polygon);
  if (stTrackGroup* g = Group()) {
    const stTrackObject* o = WalkedObject(*g, TrackObject(sub), level);
    if (!o || !o->pFirstPolygon || !o->wPolygonCount) return 0;
    // Unsigned arithmetic turns a pointer before the array into a huge index, so it ends at the
    // last polygon like one past the end. A pointer into the middle of a record rounds down to
    // that record.
    const std::uintptr_t index = (at - reinterpret_cast<std::uintptr_t>(o->pFirstPolygon)) / sizeof(stTrackPolygon);
    return index < o->wPolygonCount ? std::uint32_t(index) : o->wPolygonCount - 1u;
  }
  stRigidModel* m = Rigid();
  const stRmlLevel* b = m ? RigidBlock(*m, *NodeOf(*m, sub), level) : nullptr;
  if (!b || !b->dwPolygonCount) return 0;
  const std::uintptr_t index = (at - reinterpret_cast<std::uintptr_t>(b->pPolygons)) / kRmlPolygonBytes;
  return index < b->dwPolygonCount ? std::uint32_t(index) : b->dwPolygonCount - 1u;
}

void* CWorldObjectHandle::GetPolygon(void* sub, std::int32_t index, std::int32_t level) {
  if (stTrackGroup* g = Group()) {
    const stTrackObject* o = WalkedObject(*g, TrackObject(sub), level);
    return o ? PolygonAt(*o, index) : nullptr;
  }
  stRigidModel* m = Rigid();
  const stRmlLevel* b = m ? RigidBlock(*m, *NodeOf(*m, sub), level) : nullptr;
  if (!b || !b->dwPolygonCount) return nullptr;
  // A rigid block clamps where a track object answers null. The cast makes a negative index large,
  // so with 12 polygons both 50 and -1 give polygon 11.
  const std::uint32_t i = std::uint32_t(index) < b->dwPolygonCount ? std::uint32_t(index) : b->dwPolygonCount - 1u;
  return const_cast<stRmlPolygon*>(b->pPolygons + i);
}

std::uint32_t CWorldObjectHandle::GetLodMask(void* sub) {
  if (stRigidModel* m = Rigid()) {
    // Without a node the answer is the model's level count and not a bit mask.
    if (!sub) return m->dwLevels;
    const stRmlNode& n = *static_cast<stRmlNode*>(sub);
    // Bit 0 is set for any node, whether or not it has polygons at level 0.
    std::uint32_t mask = 1;
    for (std::uint32_t l = 1; l < Levels(*m); ++l)
      if (OwnBlock(*m, n, l)) mask |= 1u << l;
    return mask;
  }
  stTrackGroup* g = Group();
  if (!g) return 0;
  if (!sub) return 7;
  const std::uint32_t code = TrackObject(sub)->dwCode;
  const stTrackObject* lists[3] = {WithCode(*g, 0, code), WithCode(*g, 1, code), WithCode(*g, 2, code)};
  std::uint32_t mask = 1;
  for (int l = 1; l < 3; ++l) {
    bool own = lists[l] != nullptr;
    // An object stands for a level of its own only if its polygons differ from those of each lower
    // list. If list 1 reuses list 0's polygons and list 2 has others, the mask is 1 | 4 = 5.
    for (int k = 0; own && k < l; ++k) own = !lists[k] || lists[k]->pFirstPolygon != lists[l]->pFirstPolygon;
    if (own) mask |= 1u << l;
  }
  return mask;
}

namespace {

// The first texture set of the material of the first polygon of the first node with polygons at
// level 0, root first.
mtr_texset* RigidOffsetSet(stRigidModel& m, const stObjectLibrary* lib) {
  const stRmlPolygon* first = nullptr;
  ForEachNode(m, [&](const stRmlNode& n) {
    if (!first && n.levels[0].pPolygons && n.levels[0].dwPolygonCount) first = n.levels[0].pPolygons;
  });
  // Word 1 of a rigid polygon is an index into the library's materials, so it is held against
  // their number. On null, GetTextureOffset reports 0 and SetTextureOffset does nothing.
  if (!first || !lib || first->w[1] >= lib->materials.size()) return nullptr;
  const mtr_material* mat = lib->materials[first->w[1]];
  return mat ? mat->pTexsets : nullptr;
}

}  // namespace

void CWorldObjectHandle::GetTextureOffset(std::int32_t* u, std::int32_t* v) {
  float a = 0.0f, b = 0.0f;
  // An instance keeps its own offsets. For a rigid model fAmbient and fDiffuse of the texture set
  // carry u and v, so whatever else draws with that set shares them.
  if (ml_modelinfo* i = Instance()) i->get_tex_params(&a, &b);
  else if (stRigidModel* m = Rigid())
    if (const mtr_texset* s = RigidOffsetSet(*m, pLibrary)) a = s->fAmbient, b = s->fDiffuse;
  if (u) *u = SaturatingInt(a);
  if (v) *v = SaturatingInt(b);
}

// The offsets are kept as floats, which hold whole numbers exactly up to 16777216; larger ones may
// come back rounded.
void CWorldObjectHandle::SetTextureOffset(std::int32_t u, std::int32_t v) {
  if (ml_modelinfo* i = Instance()) i->set_tex_params(float(u), float(v));
  else if (stRigidModel* m = Rigid())
    if (mtr_texset* s = RigidOffsetSet(*m, pLibrary)) s->fAmbient = float(u), s->fDiffuse = float(v);
}
