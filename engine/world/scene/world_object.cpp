// Object handles: the operations each kind serves; every other kind gets the neutral value.
// Kind 1 (animated instances) is served through InstanceOps.
#include "engine/world/scene/world_object.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/display/d3d/d3d_interface.h"
#include "engine/display/lib2d/lib2d_sprite.h"
#include "engine/display/records/mtr_records.h"
#include "engine/models/model/ml_modelinfo.h"
#include "engine/world/scene/effect_texture.h"
#include "engine/world/scene/world.h"
#include "engine/world/scene/world_object_instance.h"
#include "engine/world/track/static_scene.h"

namespace {

// Fills all four floats and hands the buffer back, so a getter can write and return in one
// statement. The caller's buffer must hold four floats even where three carry the answer.
float* Write(float* out, float x, float y, float z, float w) {
  out[0] = x, out[1] = y, out[2] = z, out[3] = w;
  return out;
}

float* Zero(float* out) { return Write(out, 0.0f, 0.0f, 0.0f, 0.0f); }

// A null sub selects the root, which is stored inside the model itself. The cast is unchecked, so
// a non-null sub must really be a node.
stRmlNode* NodeOf(stRigidModel* m, void* sub) { return sub ? static_cast<stRmlNode*>(sub) : &m->root; }

template <typename F>
void ForEachNode(stRigidModel& m, F f) {
  f(m.root);
  // dwNodeCount includes the root, which lives outside the array: with a count of 4 the loop
  // visits nodes[0] to nodes[2]. Comparing i + 1 with the count, rather than i with the count less
  // one, keeps a count of 0 from wrapping.
  for (std::uint32_t i = 0; m.nodes && i + 1 < m.dwNodeCount; ++i) f(m.nodes[i]);
}

// A level outside 0 to kRmlMaxLevels - 1 counts as having no polygons, so a negative level cannot
// index the array.
std::uint32_t PolygonCount(const stRmlNode& n, std::int32_t level) {
  return level >= 0 && level < std::int32_t(kRmlMaxLevels) ? n.levels[level].dwPolygonCount : 0;
}

// Every track object entry of a group's three lists, in list order.
template <typename F>
void ForEachEntry(stTrackGroup& g, F f) {
  // adwListEnd[2] is where the third list ends, so one index from 0 covers all three lists. Null
  // entries are skipped, and a missing array yields no calls.
  for (std::uint32_t i = 0; g.ppEntries && i < g.adwListEnd[2]; ++i)
    if (g.ppEntries[i]) f(*g.ppEntries[i]);
}

// The entry `step` places from the first entry holding `o` (null outside the lists).
stTrackObject* EntryBeside(const stTrackGroup& g, const stTrackObject* o, int step) {
  const std::uint32_t n = g.ppEntries ? g.adwListEnd[2] : 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    if (g.ppEntries[i] != o) continue;
    // Signed 64-bit arithmetic lets a step of -1 from entry 0 become -1 and fail the range test
    // instead of wrapping to a huge index.
    const std::int64_t k = std::int64_t(i) + step;
    return k >= 0 && k < std::int64_t(n) ? g.ppEntries[k] : nullptr;
  }
  return nullptr;
}

// Visits the textures of all the material's sets. A null material has none, so callers can pass
// one without testing.
template <typename F>
void ForEachTexture(const mtr_material* m, F f) {
  for (mtr_texset* s = m ? m->pTexsets : nullptr; s; s = s->pNext)
    for (mtr_texture* t = s->pFirst; t; t = t->pNext) f(t);
}

// An animated material shows frame min(frame, frames - 1) of its frames; 0 when it has one frame.
std::int32_t SetMaterialPhase(mtr_material* m, std::int32_t frame) {
  mtr_texset* s = m ? m->pTexsets : nullptr;
  if (!s || s->iNumTextures <= 1) return 0;
  const std::int32_t last = s->iNumTextures - 1;
  // The phase is the frame as a fraction of the count: with 4 textures, frame 2 gives 0.5, and
  // frame 9 is clamped to 3 and gives 0.75. Because the last frame is the count less one, the
  // phase stays below 1. Only the first texture set is changed.
  s->fFrameTime = float(std::clamp(frame, 0, last)) / float(s->iNumTextures);
  return s->iNumTextures;
}

// The library material of a rigid polygon's material index, or null.
mtr_material* PolygonMaterial(const stObjectLibrary* lib, const stRmlPolygon& p) {
  // The polygon's second word is an index into the library's materials. An index past the end
  // gives null, as does a missing library, so callers must be ready for it.
  if (!lib || p.w[1] >= lib->materials.size()) return nullptr;
  return lib->materials[p.w[1]];
}

bool HasTextureId(const mtr_material* m, std::uint32_t id) {
  bool found = false;
  ForEachTexture(m, [&](const mtr_texture* t) { found |= t->dwId == id; });
  return found;
}

}  // namespace

// Moves bit 512 to 0x40000000 and keeps the other low 32 bits: 0x201 becomes 0x40000001.
// SetRigidInfo uses it for setting and clearing alike, so a flag is cleared with the same value
// that set it.
std::uint32_t TranslateRigidFlags(std::intptr_t value) {
  std::uint32_t v = std::uint32_t(value);
  if (v & 512u) v = (v & ~512u) | 0x40000000u;
  return v;
}

std::uint32_t TranslateGroupFlags(std::intptr_t value) {
  const std::uint32_t v = std::uint32_t(value);
  // This test comes first, so 0x1200 passes through with its 512 bit in place, whereas 0x206 has
  // no bit in 0x7000 and comes out as 0x40000000 with its 2 and 4 dropped.
  if (v & 0x7000u) return v;
  return (v & 1u) | ((v & 512u) ? 0x40000000u : 0u);
}

float ScrollPhase(float phase) {
  if (phase < 0.0f) return 0.0f;
  return phase >= 1.0f ? phase - std::floor(phase) : phase;
}

// --- information requests --------------------------------------------------------------------

namespace {

// The corners of a rigid polygon: indices 0 and 1 in the third word, 2 (a whole word for a
// triangle) and 3 in the fourth.
int RigidCorners(const stRmlPolygon& p, std::uint32_t* out) {
  // Bit 0 of the first word tells a quad from a triangle. A third word of 0x00020001 yields
  // corners 1 and 2.
  const bool quad = (p.w[0] & 1u) != 0;
  out[0] = p.w[2] & 0xFFFFu;
  out[1] = p.w[2] >> 16;
  out[2] = quad ? (p.w[3] & 0xFFFFu) : p.w[3];
  // For a triangle this is merely the high half of the third corner's word; the returned count of
  // 3 keeps the caller from using it.
  out[3] = p.w[3] >> 16;
  return quad ? 4 : 3;
}

// The node's level whose polygon block holds the polygon.
const stRmlLevel* LevelHolding(const stRigidModel& m, const stRmlNode& n, const stRmlPolygon* p) {
  for (std::uint32_t l = 0; l < m.dwLevels && l < kRmlMaxLevels; ++l) {
    const stRmlLevel& lv = n.levels[l];
    // A level's polygons form one contiguous block, so the polygon's address alone tells its
    // level. The level is needed because corner indices count from that level's vertex offset.
    if (lv.pPolygons && p >= lv.pPolygons && p < lv.pPolygons + lv.dwPolygonCount) return &lv;
  }
  return nullptr;
}

// The value's alpha (bits 24-31) into the node's vertex colours at the polygon's corners.
void SetCornerAlpha(stRigidModel& m, const stRmlNode& n, const stRmlPolygon& p, std::uint32_t value) {
  const stRmlLevel* lv = LevelHolding(m, n, &p);
  if (!lv || !n.pRecords) return;
  const auto* first = m.geometry->records.data();
  // Corner indices are relative to the level, and the level's offset to the node's first record,
  // so both are added: a node starting at record 100 with a level offset of 20 puts corner 3 at
  // record 123. The subtraction requires pRecords to point into the geometry's record array.
  const std::size_t base = std::size_t(n.pRecords - first) + lv->dwVertexOffset;
  std::uint32_t corners[4];
  const int k = RigidCorners(p, corners);
  for (int i = 0; i < k; ++i) {
    const std::size_t at = base + corners[i];
    // A corner beyond the record array is skipped, and the remaining corners are still written.
    if (at >= m.geometry->records.size()) continue;
    // The colour belongs to the vertex record, so another polygon that indexes the same record
    // takes the new alpha too.
    std::uint32_t& colour = m.geometry->records[at].w[3];
    colour = (colour & 0x00FFFFFFu) | (value & 0xFF000000u);
  }
}

// Polygon bits of a rigid model on one polygon: 0x800 bits 8-15 take the value, 0x200 sets and
// 0x400 clears the value's bits below 24.
void ChangePolygon(stRmlPolygon& p, std::uint32_t request, std::uint32_t value) {
  // One request bit is served per call, 0x800 before 0x200 before 0x400. For 0x800, value 0x12
  // turns flags 0x0301 into 0x1201. Bits 24-31 of the value do not reach the flags in any branch,
  // which leaves them free to carry the alpha.
  std::uint32_t& flags = p.w[0];
  if (request & 0x800u) flags = (flags & ~0xFF00u) | ((value & 0xFFu) << 8);
  else if (request & 0x200u) flags |= value & 0x00FFFFFFu;
  else if (request & 0x400u) flags &= ~(value & 0x00FFFFFFu);
}

void ChangeAllPolygons(stRigidModel& m, const stRmlNode* only, std::uint32_t request, std::uint32_t value) {
  // Without a node the geometry's whole polygon array is changed directly, with no walk over nodes
  // or levels.
  if (!only) {
    for (stRmlPolygon& p : m.geometry->polygons) ChangePolygon(p, request, value);
    return;
  }
  ForEachNode(m, [&](stRmlNode& n) {
    // Nodes are matched by id rather than by address, so all nodes sharing the id change. The loop
    // below covers all the model's levels, so the flags do not depend on which level is current.
    if (n.dwId != only->dwId) return;
    for (std::uint32_t l = 0; l < m.dwLevels; ++l) {
      const stRmlLevel& lv = n.levels[l];
      if (!lv.pPolygons) continue;
      auto* first = const_cast<stRmlPolygon*>(lv.pPolygons);
      for (std::uint32_t i = 0; i < lv.dwPolygonCount; ++i) ChangePolygon(first[i], request, value);
    }
  });
}

void ChangeRigidPolygons(stRigidModel& m, const stObjectInfo& in, std::uint32_t r) {
  auto* node = static_cast<stRmlNode*>(in.pSub);
  const std::uint32_t value = std::uint32_t(in.iValue);
  auto* polygon = static_cast<stRmlPolygon*>(in.pPolygon);
  // A given polygon takes precedence over the sweep; the node then serves merely to locate the
  // polygon's vertices.
  if (!polygon) return ChangeAllPolygons(m, node, r, value);
  ChangePolygon(*polygon, r, value);
  // Value bit 0x10000 asks for the corner alpha as well, and the node is needed to find the
  // polygon's level. With request 0x200, value 0x80010000 sets polygon flag 0x10000 and gives the
  // corners alpha 0x80.
  if ((value & 0x10000u) && node) SetCornerAlpha(m, *node, *polygon, value);
}

}  // namespace

void CWorldObjectHandle::SetRigidInfo(const stObjectInfo& in) {
  stRigidModel& m = *Rigid();
  const std::uint32_t r = in.dwRequest;
  auto* node = static_cast<stRmlNode*>(in.pSub);
  // The branches are exclusive and the first matching bit wins, so a request of 0x3 sets flags and
  // clears none. Each kind of change needs its own call.
  if (r & 0x2000u) {
    iUserValue = in.iValue;
  } else if (r & 0x4u) {
    SetRigidTextureFrame(m, std::int32_t(in.iValue2));
  } else if (r & 0x8u) {
    // iValue3 carries a pointer that the model keeps, so the table must stay alive until another
    // replaces it or SetLod drops it. The level restarts at 0 with the new table.
    m.pLodTable = reinterpret_cast<const float*>(in.iValue3);
    m.iCurrentLevel = 0;
  } else if (r & 0x1u) {
    m.dwFlags |= TranslateRigidFlags(in.iValue);
  } else if (r & 0x2u) {
    m.dwFlags &= ~TranslateRigidFlags(in.iValue);
  } else if (r & 0x10u) {
    // A null pSub makes the two node requests do nothing; they do not fall back to the root.
    if (node) node->dwFlags |= TranslateRigidFlags(in.iValue);
  } else if (r & 0x20u) {
    if (node) node->dwFlags &= ~TranslateRigidFlags(in.iValue);
  } else if (r & 0xE00u) {
    ChangeRigidPolygons(m, in, r);
  }
}

namespace {

// Kind 2 polygon requests: 0x200 / 0x400 set or clear flag 0x40, 0x800 writes bits 8-15 of one
// polygon or of every polygon of the group's track objects (those with the sub-object's code).
void ChangeGroupPolygons(stTrackGroup& g, const stObjectInfo& in, std::uint32_t r) {
  const std::uint32_t value = std::uint32_t(in.iValue);
  auto* polygon = static_cast<stTrackPolygon*>(in.pPolygon);
  const auto* sub = static_cast<const stTrackObject*>(in.pSub);
  auto bits = [&](stTrackPolygon& p) { p.dwFlags = (p.dwFlags & ~0xFF00u) | ((value & 0xFFu) << 8); };
  // 0x800 is tested first, so 0x200 or 0x400 beside it has no effect here.
  if (r & 0x800u) {
    if (polygon) return bits(*polygon);
    ForEachEntry(g, [&](stTrackObject& o) {
      if (sub && o.dwCode != sub->dwCode) return;
      for (std::uint32_t i = 0; o.pFirstPolygon && i < o.wPolygonCount; ++i) bits(o.pFirstPolygon[i]);
    });
  } else if (polygon && (value & 0x40u)) {
    if (r & 0x200u) polygon->dwFlags |= 0x40u;
    else polygon->dwFlags &= ~0x40u;
  }
}

}  // namespace

void CWorldObjectHandle::SetGroupInfo(const stObjectInfo& in) {
  stTrackGroup& g = *Group();
  const std::uint32_t r = in.dwRequest;
  const auto* sub = static_cast<const stTrackObject*>(in.pSub);
  std::uint32_t bits = TranslateGroupFlags(in.iValue);
  if (r & 0x2000u) {
    iUserValue = in.iValue;
  } else if (r & 0x3u) {
    // In this branch 0x400 is a modifier and not the polygon request, because 0x3 is tested before
    // 0xE00: request 0x401 with value 1 sets 0x20000001.
    if (r & 0x400u) bits |= 0x20000000u;
    const bool set = (r & 0x1u) != 0;
    // The group's word and those of its objects receive the same change, which keeps them in step
    // for these bits.
    g.dwFlags = set ? g.dwFlags | bits : g.dwFlags & ~bits;
    ForEachEntry(g, [&](stTrackObject& o) { o.dwFlags = set ? o.dwFlags | bits : o.dwFlags & ~bits; });
  } else if (r & 0x30u) {
    // Without a sub-object the request is dropped rather than applied to the whole group.
    if (!sub) return;
    const bool set = (r & 0x10u) != 0;
    // Entries are matched by code, so several objects sharing the code of pSub change together.
    ForEachEntry(g, [&](stTrackObject& o) {
      if (o.dwCode == sub->dwCode) o.dwFlags = set ? o.dwFlags | bits : o.dwFlags & ~bits;
    });
  } else if (r & 0xE00u) {
    ChangeGroupPolygons(g, in, r);
  }
}

// The kind accessors double as tests: at most one returns a pointer, so the order of the branches
// does not matter. The request structure must not be null.
void CWorldObjectHandle::SetInfo(const stObjectInfo* in) {
  if (Rigid()) return SetRigidInfo(*in);
  if (Group()) return SetGroupInfo(*in);
  if (ml_modelinfo* m = Instance()) return InstanceOps::SetInfo(*this, *m, *in);
  // Kinds 3 and 5 arrive here; the user value is the one thing this call can store for them.
  if (in->dwRequest & 0x2000u) iUserValue = in->iValue;
}

void CWorldObjectHandle::GetRigidInfo(stObjectInfo* io) {
  stRigidModel& m = *Rigid();
  const std::uint32_t r = io->dwRequest;
  const auto* node = static_cast<const stRmlNode*>(io->pSub);
  const auto* polygon = static_cast<const stRmlPolygon*>(io->pPolygon);
  // Requests add up here, unlike in SetRigidInfo: 0x4 and 0x8 fill fields of their own and can
  // accompany one request that fills iValue.
  if (r & 0x4u) io->iValue2 = m.root.iTextureFrame;
  if (r & 0x8u) io->iValue3 = reinterpret_cast<std::intptr_t>(m.pLodTable);
  // iValue has room for one answer, so 0x40 and then 0x80 return at once and take precedence over
  // the polygon requests below.
  if (r & 0x40u) return void(io->iValue = std::intptr_t(m.dwFlags));
  if (r & 0x80u) return void(io->iValue = node ? std::intptr_t(node->dwFlags) : 0);
  // Without a polygon iValue keeps what the caller had in it, whereas 0x80 without a node writes
  // 0.
  if ((r & 0x100u) && polygon) io->iValue = std::intptr_t(polygon->w[0]);
  // Bits 8 and up come back unmasked: flags 0x00011203 give 0x112. When 0x100 is requested too,
  // this answer replaces it.
  if ((r & 0x1000u) && polygon) io->iValue = std::intptr_t(polygon->w[0] >> 8);
}

void CWorldObjectHandle::GetGroupInfo(stObjectInfo* io) {
  const stTrackGroup& g = *Group();
  const std::uint32_t r = io->dwRequest;
  const auto* sub = static_cast<const stTrackObject*>(io->pSub);
  const auto* polygon = static_cast<const stTrackPolygon*>(io->pPolygon);
  // A group has no texture frame or level table to report, so 0 replaces whatever the caller's
  // fields held.
  if (r & 0x4u) io->iValue2 = 0;
  if (r & 0x8u) io->iValue3 = 0;
  if (r & 0x40u) return void(io->iValue = std::intptr_t(g.dwFlags));
  if (r & 0x80u) return void(io->iValue = sub ? std::intptr_t(sub->dwFlags) : 0);
  // 0x40 is the one polygon flag reported, matching the one that ChangeGroupPolygons can set and
  // clear.
  if ((r & 0x100u) && polygon) io->iValue = (polygon->dwFlags & 0x40u) ? 64 : 0;
  if ((r & 0x1000u) && polygon) io->iValue = std::intptr_t(polygon->dwFlags >> 8);
}

void CWorldObjectHandle::GetInfo(stObjectInfo* io) {
  if (Rigid()) return GetRigidInfo(io);
  if (Group()) return GetGroupInfo(io);
  // Kinds 3 and 5 fall through and leave the caller's structure as it came.
  if (ml_modelinfo* m = Instance()) return InstanceOps::GetInfo(*this, *m, io);
}

// --- names, hierarchy ------------------------------------------------------------------------

std::uintptr_t CWorldObjectHandle::GetName(std::int32_t zero) {
  if (zero) return 0;
  if (auto* m = Rigid()) return m->dwName;
  if (auto* g = Group()) return g->dwWord28;
  // Kinds 4 and 2 return a stored number, but kind 1 returns an address cast to an integer, so the
  // caller must know the kind before using the result.
  if (auto* i = Instance()) return reinterpret_cast<std::uintptr_t>(i->key.szName);
  return 0;
}

// sub is cast to the part type of this handle's kind without a check, so it must come from the
// same handle, for example from FirstSub or FindSub. Null asks for the id of the whole object.
std::int32_t CWorldObjectHandle::GetId(void* sub) {
  if (auto* m = Rigid()) return std::int32_t(sub ? static_cast<stRmlNode*>(sub)->dwId : m->dwId);
  if (auto* g = Group()) return std::int32_t(sub ? static_cast<stTrackObject*>(sub)->dwCode : g->dwId);
  if (auto* i = Instance()) return sub ? static_cast<ml_head*>(sub)->id : i->key.iCode;
  return 0;
}

// A null sub gives the top of the hierarchy. For kinds 4 and 1 a given part leads to its first
// child, from where NextSub goes through the siblings.
void* CWorldObjectHandle::FirstSub(void* sub) {
  if (auto* m = Rigid()) return sub ? static_cast<stRmlNode*>(sub)->pChild : &m->root;
  // A group is a flat list: entry 0 comes back whatever sub is, so a walk over a group must
  // advance with NextSub alone.
  if (auto* g = Group()) return g->ppEntries && g->adwListEnd[2] ? g->ppEntries[0] : nullptr;
  if (auto* i = Instance()) return sub ? static_cast<ml_head*>(sub)->child : i->objects;
  return nullptr;
}

void* CWorldObjectHandle::NextSub(void* sub) {
  if (!sub) return nullptr;
  if (Rigid()) return static_cast<stRmlNode*>(sub)->pSibling;
  // EntryBeside gives null past the last entry and also for an empty entry, so a walk stops at
  // either.
  if (auto* g = Group()) return EntryBeside(*g, static_cast<stTrackObject*>(sub), 1);
  if (Instance()) return static_cast<ml_head*>(sub)->sibling;
  return nullptr;
}

void* CWorldObjectHandle::GetParent(void* sub) {
  if (!sub) return nullptr;
  // In a group the entry before sub stands for its parent, so the first entry has none. Rigid
  // nodes have no branch here and get null.
  if (auto* g = Group()) return EntryBeside(*g, static_cast<stTrackObject*>(sub), -1);
  if (Instance()) return static_cast<ml_head*>(sub)->parent;
  return nullptr;
}

float CWorldObjectHandle::GetRadius(void* sub) {
  if (auto* m = Rigid()) return sub ? static_cast<stRmlNode*>(sub)->fRadius : m->fRadius;
  if (auto* g = Group()) return sub ? static_cast<stTrackObject*>(sub)->fRadius : g->fRadius;
  if (auto* i = Instance()) return InstanceOps::Radius(*i, static_cast<ml_head*>(sub));
  return 0.0f;
}

// The argument is ignored, and pGroup stays as it was.
void CWorldObjectHandle::SetTrackGroup(CModelGroup*) {}

// --- effect textures -------------------------------------------------------------------------

void CWorldObjectHandle::SetEffectTexture(CEffectTexture* t, std::int32_t slot) {
  if (!t) return;
  // Kind 1 takes the texture before the slot is looked at, so the slot number has no meaning
  // there.
  if (auto* i = Instance()) return InstanceOps::SetEffectTexture(*this, *i, t);
  stRigidModel* m = Rigid();
  if (!m || slot < 0 || slot >= stRigidModel::kEffectSlots) return;
  // The slot holds a bare pointer and nothing is released when it is replaced, so the texture must
  // stay alive while it sits here.
  m->apEffect[slot] = t;
  // kModelSpecular (0x810000) includes the environment bit 0x10000, so a specular texture raises
  // both bits. A texture of another type fills the slot without touching the flags.
  if (t->iFlags == CEffectTexture::kEnvironment) m->dwFlags |= kModelEnvironment;
  else if (t->iFlags == CEffectTexture::kSpecular) m->dwFlags |= kModelSpecular;
}

CEffectTexture* CWorldObjectHandle::GetEffectTexture(std::int32_t slot) {
  stRigidModel* m = Rigid();
  return m && slot >= 0 && slot < stRigidModel::kEffectSlots ? m->apEffect[slot] : nullptr;
}

void CWorldObjectHandle::ClearEffectTexture(std::int32_t slot) {
  stRigidModel* m = Rigid();
  if (!m || slot < 0 || slot >= stRigidModel::kEffectSlots) return;
  m->apEffect[slot] = nullptr;
  // The mask covers the bits that SetEffectTexture can raise in a rigid model, 0x10000 and
  // 0x800000, and drops them whichever slot was emptied.
  m->dwFlags &= ~(0x10000u | 0x40000u | 0x800000u);
}

// --- placement -------------------------------------------------------------------------------

namespace {

// An explicit matrix is drawn by its translation row: a new root position moves it too.
void PlaceExplicitMatrix(stRigidModel& m) {
  if (!m.bExplicitMatrix) return;
  for (int c = 0; c < 3; ++c) m.root.matrix.m[12 + c] = m.root.afPosition[c];
}

}  // namespace

void CWorldObjectHandle::SetPositionXYZ(float x, float y, float z, void* sub) {
  if (auto* m = Rigid()) {
    float* p = NodeOf(m, sub)->afPosition;
    p[0] = x, p[1] = y, p[2] = z;
    // The explicit matrix belongs to the whole model, so it is moved when sub is null and left
    // alone when a node is named.
    if (!sub) PlaceExplicitMatrix(*m);
  } else if (auto* i = Instance()) {
    InstanceOps::SetPositionXYZ(*i, x, y, z, static_cast<ml_head*>(sub));
  }
}

// v must supply three floats for kinds 4 and 3, and four for kind 5. A group has no branch here
// and stays where it is.
void CWorldObjectHandle::SetPosition(const float* v) {
  if (auto* m = Rigid()) {
    std::memcpy(m->root.afPosition, v, 3 * sizeof(float));
    PlaceExplicitMatrix(*m);
  } else if (auto* i = Instance()) {
    InstanceOps::SetPosition(*i, v);
  } else if (auto* s = Sun()) {
    // A sun has a direction in place of a position, so the vector is normalised. The added 0.001
    // keeps the divisor above zero: (3, 0, 4) gives about (0.6, 0, 0.8), and a zero vector stays
    // zero.
    const float k = 1.0f / std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2] + 0.001f);
    s->direction = {v[0] * k, v[1] * k, v[2] * k, 0.0f};
  } else if (auto* q = Quad()) {
    q->position = {v[0], v[1], v[2], v[3]};
  }
}

void CWorldObjectHandle::SetRotationXYZ(float x, float y, float z, void* sub) {
  if (auto* m = Rigid()) {
    float* a = NodeOf(m, sub)->afAngles;
    a[0] = x, a[1] = y, a[2] = z;
    // Root angles and an explicit matrix exclude each other: SetMatrix raises the flag and a new
    // root rotation lowers it. Turning a named node leaves it as it is.
    if (!sub) m->bExplicitMatrix = false;
  } else if (auto* i = Instance()) {
    InstanceOps::SetRotationXYZ(*i, x, y, z, static_cast<ml_head*>(sub));
  }
}

// For kind 5 the fourth float is read as well; kind 4 needs three.
void CWorldObjectHandle::SetRotation(const float* v) {
  if (auto* m = Rigid()) {
    std::memcpy(m->root.afAngles, v, 3 * sizeof(float));
    m->bExplicitMatrix = false;
  } else if (auto* i = Instance()) {
    InstanceOps::SetRotation(*i, v);
  } else if (auto* q = Quad()) {
    q->rotation = {v[0], v[1], v[2], v[3]};
  }
}

void CWorldObjectHandle::SetQuadVector(const float* v) {
  if (auto* q = Quad()) q->vector = {v[0], v[1], v[2], v[3]};
}

void CWorldObjectHandle::SetScale(const float* v) {
  if (auto* i = Instance()) return InstanceOps::SetScale(*i, v);
  stRigidModel* m = Rigid();
  if (!m) return;
  std::memcpy(m->afScale, v, 3 * sizeof(float));
  if (v[0] + v[1] + v[2] != 3.0f) m->dwFlags |= kRmlScaled;
  else m->dwFlags &= ~kRmlScaled;
}

void CWorldObjectHandle::SetSubPosition(void* sub, float x, float y, float z, float w) {
  if (Instance()) return InstanceOps::SetSubPosition(static_cast<ml_head*>(sub), x, y, z, w);
  // w is dropped on this path. For kind 4 a null sub moves the whole model, including its explicit
  // matrix; the remaining kinds are left unchanged.
  SetPositionXYZ(x, y, z, sub);
}

float* CWorldObjectHandle::GetPosition(float* out) {
  if (auto* m = Rigid()) return Write(out, m->root.afPosition[0], m->root.afPosition[1], m->root.afPosition[2], 0.0f);
  if (auto* i = Instance()) return InstanceOps::Position(*i, out);
  if (auto* g = Group()) return Write(out, g->vCentre[0], g->vCentre[1], g->vCentre[2], 0.0f);
  // A sun returns the normalised direction that SetPosition stored, so the vector passed in does
  // not come back at its former length.
  if (auto* s = Sun()) return Write(out, s->direction.x, s->direction.y, s->direction.z, s->direction.w);
  if (auto* q = Quad()) return Write(out, q->position.x, q->position.y, q->position.z, q->position.w);
  return Zero(out);
}

float* CWorldObjectHandle::GetWorldPosition(float* out) {
  if (auto* m = Rigid())
    return Write(out, m->afWorldPosition[0], m->afWorldPosition[1], m->afWorldPosition[2], 0.0f);
  // Kind 4 alone has a separate world position to read here; for the others both calls give the
  // same answer.
  return GetPosition(out);
}

// Kind 4 reads the node directly and kind 1 goes through a local buffer. The remaining kinds
// ignore sub and use the value of GetPosition. GetY and GetZ take the same path.
float CWorldObjectHandle::GetX(void* sub) {
  if (auto* m = Rigid()) return NodeOf(m, sub)->afPosition[0];
  float p[4];
  if (auto* i = Instance()) return InstanceOps::SubPosition(*i, p, static_cast<ml_head*>(sub))[0];
  return GetPosition(p)[0];
}

float CWorldObjectHandle::GetY(void* sub) {
  if (auto* m = Rigid()) return NodeOf(m, sub)->afPosition[1];
  float p[4];
  if (auto* i = Instance()) return InstanceOps::SubPosition(*i, p, static_cast<ml_head*>(sub))[1];
  return GetPosition(p)[1];
}

float CWorldObjectHandle::GetZ(void* sub) {
  if (auto* m = Rigid()) return NodeOf(m, sub)->afPosition[2];
  float p[4];
  if (auto* i = Instance()) return InstanceOps::SubPosition(*i, p, static_cast<ml_head*>(sub))[2];
  return GetPosition(p)[2];
}

float CWorldObjectHandle::GetBoundRadius() {
  if (auto* m = Rigid()) return m->fRadius;
  if (auto* g = Group()) return g->fRadius;
  // Kind 1 lands here too, although GetRadius does serve it. Where a kind has no radius, GetRadius
  // answers 0 and this call answers -1.
  return -1.0f;
}

// The stored radius itself is multiplied, so calls accumulate: 10 scaled twice by 2 becomes 40.
// For kinds 4 and 2 the radii of nodes and track objects stay as they are.
void CWorldObjectHandle::ScaleRadius(float factor) {
  if (auto* m = Rigid()) m->fRadius *= factor;
  else if (auto* g = Group()) g->fRadius *= factor;
  else if (auto* i = Instance()) InstanceOps::ScaleRadius(*i, factor);
}

float* CWorldObjectHandle::GetRotation(float* out) {
  if (auto* m = Rigid()) return Write(out, m->root.afAngles[0], m->root.afAngles[1], m->root.afAngles[2], 0.0f);
  if (auto* i = Instance()) return InstanceOps::Rotation(*i, out);
  return Zero(out);
}

void CWorldObjectHandle::SetMatrix(const float* matrix) {
  if (auto* i = Instance()) return InstanceOps::SetMatrix(*this, *i, matrix);
  stRigidModel* m = Rigid();
  if (!m) return;
  // The stored position and angles are not updated, so GetPosition does not report this matrix's
  // translation. A later SetPosition overwrites the translation row, and a later SetRotation ends
  // the use of the matrix.
  std::memcpy(m->root.matrix.m, matrix, sizeof m->root.matrix.m);
  m->bExplicitMatrix = true;
}

const float* CWorldObjectHandle::GetMatrix() {
  if (auto* i = Instance()) return InstanceOps::Matrix(*i);
  stRigidModel* m = Rigid();
  if (!m) return nullptr;
  // The matrices are computed on each call before the root's is handed out. The result points into
  // the model, so later changes show through it.
  ComputeRigidMatrices(*m);
  return m->root.matrix.m;
}

const float* CWorldObjectHandle::GetSubMatrix(void* sub) {
  if (auto* i = Instance()) return InstanceOps::SubMatrix(*i, static_cast<ml_head*>(sub));
  // Rigid nodes get null here as well; their matrices are not handed out by this call.
  return nullptr;
}

float* CWorldObjectHandle::GetSubPosition(float* out, void* sub) {
  if (auto* m = Rigid()) {
    const float* p = NodeOf(m, sub)->afPosition;
    return Write(out, p[0], p[1], p[2], 0.0f);
  }
  if (auto* i = Instance()) return InstanceOps::SubPosition(*i, out, static_cast<ml_head*>(sub));
  if (auto* g = Group()) {
    const float* c = sub ? static_cast<stTrackObject*>(sub)->vCentre : g->vCentre;
    return Write(out, c[0], c[1], c[2], 0.0f);
  }
  // Kinds 3 and 5 leave the buffer unwritten, unlike in GetPosition, so a caller that may hold one
  // must fill it beforehand.
  return out;
}

float* CWorldObjectHandle::GetCentre(float* out, void* sub) {
  // A rigid model has no separate centre: the position of the node, or of the root for a null sub,
  // stands in for it.
  if (auto* m = Rigid()) return GetSubPosition(out, NodeOf(m, sub));
  if (auto* i = Instance()) return InstanceOps::Centre(*i, out, static_cast<ml_head*>(sub));
  if (Group()) return GetSubPosition(out, sub);
  return out;
}

float* CWorldObjectHandle::GetSubRotation(float* out, void* sub) {
  if (auto* m = Rigid()) {
    const float* a = NodeOf(m, sub)->afAngles;
    return Write(out, a[0], a[1], a[2], 0.0f);
  }
  if (auto* i = Instance()) return InstanceOps::SubRotation(*i, out, static_cast<ml_head*>(sub));
  return out;
}

void CWorldObjectHandle::GetAnimatedRotation(float* out, void* sub) {
  // A rigid model has no animated angles of its own, so the ones that were set are the answer.
  // Kinds other than 4 and 1 leave the buffer unwritten.
  if (Rigid()) GetSubRotation(out, sub);
  else if (auto* i = Instance()) InstanceOps::AnimatedRotation(*i, out, static_cast<ml_head*>(sub));
}

void CWorldObjectHandle::GetSubWorldPosition(float* out, void* sub) {
  if (auto* i = Instance()) InstanceOps::SubWorldPosition(*i, out, static_cast<ml_head*>(sub));
}

std::int32_t CWorldObjectHandle::GetPolygonCount(void* sub) {
  if (auto* i = Instance()) return InstanceOps::PolygonCount(*i, static_cast<ml_head*>(sub));
  if (auto* g = Group()) {
    if (sub) return static_cast<stTrackObject*>(sub)->wPolygonCount;
    std::int32_t sum = 0;
    ForEachEntry(*g, [&](const stTrackObject& o) { sum += o.wPolygonCount; });
    return sum;
  }
  stRigidModel* m = Rigid();
  if (!m) return 0;
  // Rigid counts are those of the current level, so SetLod can change the result, both for one
  // node and for the sum below.
  if (sub) return std::int32_t(PolygonCount(*static_cast<stRmlNode*>(sub), m->iCurrentLevel));
  std::int32_t sum = 0;
  ForEachNode(*m, [&](stRmlNode& n) { sum += std::int32_t(PolygonCount(n, m->iCurrentLevel)); });
  return sum;
}

// --- animation -------------------------------------------------------------------------------

bool CWorldObjectHandle::GetPositionAtTime(void* sub, float* out, float time) {
  auto* i = Instance();
  // Kinds without animation return false before the buffer is touched.
  return i && InstanceOps::PositionAtTime(*i, static_cast<ml_head*>(sub), out, time);
}

bool CWorldObjectHandle::GetRotationAtTime(void* sub, std::int32_t time, float* out) {
  auto* i = Instance();
  return i && InstanceOps::RotationAtTime(*i, static_cast<ml_head*>(sub), time, out);
}

std::int32_t CWorldObjectHandle::SetAnimationPtr(void* animation) {
  auto* i = Instance();
  if (!i) return 0;
  // The pointer is stored as given, null included, and the cast is unchecked, so it must really be
  // an anim_object.
  i->current_anim = static_cast<anim_object*>(animation);
  return 1;
}

// The result is true whatever the kind or key, so it does not tell whether an animation was found.
bool CWorldObjectHandle::SetAnimation(std::uint32_t key) {
  if (auto* i = Instance()) i->set_curanim(std::int32_t(key));
  return true;
}

bool CWorldObjectHandle::SetTime(float time) {
  if (auto* i = Instance()) return InstanceOps::SetTime(*i, time);
  return true;
}

void CWorldObjectHandle::SetPolygonPriority(std::int32_t priority) {
  if (auto* i = Instance()) i->set_priority(float(priority));
}

namespace {

// Every polygon material of the rigid model whose texture has the id shows the frame.
void SetRigidMaterialFrames(const stRigidModel& m, const stObjectLibrary* lib, std::int32_t frame,
                            std::uint32_t id) {
  // Many polygons can share one material; the ones already handled are remembered so that each is
  // set once.
  std::vector<mtr_material*> done;
  for (const stRmlPolygon& p : m.geometry->polygons) {
    mtr_material* mat = PolygonMaterial(lib, p);
    if (!mat || !HasTextureId(mat, id) || std::find(done.begin(), done.end(), mat) != done.end()) continue;
    // The phase is written into the library's own material, so whatever else draws with that
    // material shows the same frame.
    SetMaterialPhase(mat, frame);
    done.push_back(mat);
  }
}

// Kind 2: every animated polygon material of the group's track objects (or of one) shows the
// frame; the frame count of the last one changed.
std::int32_t SetGroupFrames(stTrackGroup& g, const stTrackObject* only, std::int32_t frame) {
  // A material without several frames returns 0 and is passed over, so the result stays 0 when
  // nothing animated was met.
  std::int32_t frames = 0;
  auto object = [&](const stTrackObject& o) {
    for (std::uint32_t i = 0; o.pFirstPolygon && i < o.wPolygonCount; ++i)
      if (std::int32_t n = SetMaterialPhase(o.pFirstPolygon[i].pMaterial, frame)) frames = n;
  };
  if (only) object(*only);
  else ForEachEntry(g, object);
  return frames;
}

}  // namespace

// Rigid models: id 0 sets the model's (or one node's) frame; a texture id moves the frame of
// every polygon material showing that texture, or is remembered by a node.
std::int32_t CWorldObjectHandle::SetTextureFrame(std::int32_t frame, std::int32_t texture_id, void* sub) {
  if (auto* i = Instance()) {
    // Kind 1 takes a frame for id 0 alone; a request for a particular texture is ignored.
    if (texture_id == 0) i->set_tex_time(frame);
    return 0;
  }
  // The texture id plays no part for a group. This is the one path that returns a frame count; the
  // others return 0.
  if (auto* g = Group()) return SetGroupFrames(*g, static_cast<stTrackObject*>(sub), frame);
  stRigidModel* m = Rigid();
  if (!m) return 0;
  auto* node = static_cast<stRmlNode*>(sub);
  if (texture_id == 0) {
    if (node) node->iTextureFrame = frame;
    else SetRigidTextureFrame(*m, frame);
  } else if (node) {
    // The node merely stores the id and frame; no library material is changed on this path.
    node->dwTextureId = std::uint32_t(texture_id);
    node->iNodeFrame = frame;
  } else {
    SetRigidMaterialFrames(*m, pLibrary, frame, std::uint32_t(texture_id));
  }
  return 0;
}

void CWorldObjectHandle::SetMaterialScroll(float phase, std::int32_t key, void* sub) {
  stRigidModel* m = Rigid();
  if (!m) return;
  m->iMaterialKey = key;
  // The wrapped phase goes into the model even when a node is named, and the node then gets a
  // copy: 3.5 leaves 0.5 in both.
  m->fPhase = ScrollPhase(phase);
  if (auto* node = static_cast<stRmlNode*>(sub)) node->iMaterialKey = key, node->fPhase = m->fPhase;
}

// The texture of the last polygon material showing the id; the sprite draws into it from now on.
mtr_texture* CWorldObjectHandle::BindSpriteToMaterial(CLib2dSprite* sprite, std::int32_t texture_id) {
  stRigidModel* m = Rigid();
  if (!m) return nullptr;
  mtr_texture* found = nullptr;
  // The search runs over all polygons without stopping, which is why a later match replaces an
  // earlier one. A polygon without a material contributes nothing.
  for (const stRmlPolygon& p : m->geometry->polygons)
    ForEachTexture(PolygonMaterial(pLibrary, p), [&](mtr_texture* t) {
      if (t->dwId == std::uint32_t(texture_id)) found = t;
    });
  // With a null sprite this is a plain lookup. When nothing matches, the sprite keeps its texture
  // and state.
  if (found && sprite) {
    sprite->texture = found;
    sprite->state = SPRITE_STATE_LOADED;
  }
  return found;
}

void CWorldObjectHandle::Reserved(std::int32_t, std::int32_t) {}

void CWorldObjectHandle::Animate(float time) {
  if (auto* i = Instance()) InstanceOps::Animate(*i, time);
}

bool CWorldObjectHandle::BlendAnimations(std::uint32_t key_a, float weight_a, std::uint32_t key_b, float weight_b,
                                         std::uint32_t result_key) {
  auto* i = Instance();
  return i && InstanceOps::Blend(*this, *i, key_a, weight_a, key_b, weight_b, result_key);
}

void CWorldObjectHandle::EvaluateBlend() {
  if (auto* i = Instance()) InstanceOps::EvaluateBlend(*this, *i);
}

void CWorldObjectHandle::SetLod(std::uint32_t level) {
  if (auto* i = Instance()) return InstanceOps::SetLod(*i, level);
  stRigidModel* m = Rigid();
  if (!m) return;
  // The test keeps a model with no levels from wrapping to a huge last level. With 3 levels, a
  // request for level 7 becomes 2.
  const std::uint32_t last = m->dwLevels ? m->dwLevels - 1 : 0;
  m->iCurrentLevel = std::int32_t(std::min(level, last));
  // A chosen level and a level table replace each other: request 0x8 of SetInfo installs a table
  // and resets the level, and this call removes the table.
  m->pLodTable = nullptr;
}

// The caller gets the sun record itself and not a copy; other kinds give null.
void* CWorldObjectHandle::GetLight() { return Sun(); }

// --- attachments -----------------------------------------------------------------------------

// Each node of `model` follows this handle's node (kind 4) or object (kind 1) of the same id;
// a node without one is reported and stays unbound. False when any node stayed unbound.
bool CWorldObjectHandle::BindNodes(stRigidModel& model, const char* error) {
  bool all = true;
  ForEachNode(model, [&](stRmlNode& n) {
    // Cleared first, so that a node finding no match does not go on following a former owner.
    n.pFollow = nullptr;
    void* match = FindSub(std::int32_t(n.dwId));
    // The address of the matrix is kept, not its contents. The node thus sees later changes, and
    // the followed node must outlive the binding.
    if (match && Rigid()) n.pFollow = &static_cast<stRmlNode*>(match)->matrix;
    // An object that is not full offers no world matrix to follow here, so it counts as unmatched.
    if (match && Instance() && static_cast<ml_head*>(match)->is_full())
      n.pFollow = &static_cast<ml_head*>(match)->full()->world;
    if (n.pFollow) return;
    all = false;
    CD3DInterface::ReportError(&g_D3D, "%s", error);
  });
  return all;
}

bool CWorldObjectHandle::AttachLowDetailModel(CWorldObject* model) {
  auto* h = static_cast<CWorldObjectHandle*>(model);
  stRigidModel* r = h ? h->Rigid() : nullptr;
  // The owner must be kind 1 and the attached model kind 4. Nothing is changed before both are
  // known.
  if (!Instance() || !r) return false;
  r->dwFlags |= kModelLowDetail;
  r->pOwner = this;
  links.lowDetail.push_back(model);
  // The result is not used: nodes without a counterpart are reported, and the attachment stands
  // all the same.
  BindNodes(*r, "AttachLowDetailModel error!");
  return true;
}

// Kind 4 and kind 1 remember the shadow; a kind-4 shadow remembers its owner (and the second
// shadow) and follows the owner's nodes or objects by id.
bool CWorldObjectHandle::AttachShadowModel(CWorldObject* shadow, CWorldObject* second) {
  stRigidModel* m = Rigid();
  // Kinds that cannot hold a shadow report success and store nothing.
  if (!m && !Instance()) return true;
  // Either argument can stand in for the other, so the call fails for a kind 4 or 1 owner only
  // when both are null.
  if (!shadow) shadow = second;
  if (!second) second = shadow;
  if (!shadow) return false;
  if (m) m->pShadow = shadow;
  else links.pShadow = shadow;
  auto* h = static_cast<CWorldObjectHandle*>(shadow);
  if (stRigidModel* s = h->Rigid()) {
    s->pOwner = this;
    // Equal pointers mean that a single shadow was given, so no second one is recorded.
    if (second != shadow) s->pSecondShadow = second;
    BindNodes(*s, "AttachShadowModel error!");
    s->dwFlags |= kModelShadowModel;
  }
  // A quad has no nodes to bind, so it is marked as a shadow and gets neither an owner nor a
  // second shadow.
  if (h->Quad()) h->Quad()->dwFlags |= kModelShadowModel;
  return true;
}

namespace {

// Where a kind-1 or kind-4 handle keeps its linked handle.
CWorldObject** LinkSlot(CWorldObjectHandle* h) {
  // Returning the address of the slot lets Link write both ends in the same way, whichever kinds
  // the two handles have.
  if (stRigidModel* m = h->Rigid()) return &m->pLinked;
  if (h->Instance()) return &h->links.pLinked;
  return nullptr;
}

}  // namespace

bool CWorldObjectHandle::Link(CWorldObject* other) {
  CWorldObject** mine = LinkSlot(this);
  // A kind without a slot stores nothing, leaves the other handle alone and still reports success.
  if (!mine) return true;
  *mine = other;
  // Both ends are set, so either handle leads to the other. A null partner empties this handle's
  // slot and touches no other handle.
  if (CWorldObject** theirs = other ? LinkSlot(static_cast<CWorldObjectHandle*>(other)) : nullptr) *theirs = this;
  return true;
}

void* CWorldObjectHandle::FindSub(std::int32_t id) {
  if (auto* i = Instance()) return InstanceOps::Find(*i, id);
  stRigidModel* m = Rigid();
  if (!m) return nullptr;
  stRmlNode* found = nullptr;
  ForEachNode(*m, [&](stRmlNode& n) {
    // The first match in root-first order is kept, and later nodes with the same id are ignored.
    // Ids are compared as unsigned, so -1 matches 0xFFFFFFFF.
    if (!found && n.dwId == std::uint32_t(id)) found = &n;
  });
  return found;
}

// The geometry queries (SmoothNormals to SetTextureOffset) are in geometry_queries.cpp.

float* CWorldObjectHandle::GetScale(float* out) {
  if (auto* m = Rigid()) return Write(out, m->afScale[0], m->afScale[1], m->afScale[2], 0.0f);
  if (auto* i = Instance()) return InstanceOps::Scale(*i, out);
  // A group has no scale of its own, so it reports 1 on each axis. Kinds 3 and 5 leave the buffer
  // unwritten.
  if (Group()) return Write(out, 1.0f, 1.0f, 1.0f, 0.0f);
  return out;
}
