// Object handles: the operations each kind serves; every other kind gets the neutral value.
// Animated instances (kind 1) are served by the object-drawing work; until then their handle
// answers as a kind that is not served.
#include "engine/world/scene/world_object.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/world/scene/effect_texture.h"
#include "engine/world/track/static_scene.h"

namespace {

float* Write(float* out, float x, float y, float z, float w) {
  out[0] = x, out[1] = y, out[2] = z, out[3] = w;
  return out;
}

float* Zero(float* out) { return Write(out, 0.0f, 0.0f, 0.0f, 0.0f); }

stRmlNode* NodeOf(stRigidModel* m, void* sub) { return sub ? static_cast<stRmlNode*>(sub) : &m->root; }

template <typename F>
void ForEachNode(stRigidModel& m, F f) {
  f(m.root);
  for (std::uint32_t i = 0; m.nodes && i + 1 < m.dwNodeCount; ++i) f(m.nodes[i]);
}

std::uint32_t PolygonCount(const stRmlNode& n, std::int32_t level) {
  return level >= 0 && level < std::int32_t(kRmlMaxLevels) ? n.levels[level].dwPolygonCount : 0;
}

}  // namespace

std::uint32_t TranslateRigidFlags(std::intptr_t value) {
  std::uint32_t v = std::uint32_t(value);
  if (v & 512u) v = (v & ~512u) | 0x40000000u;
  return v;
}

float ScrollPhase(float phase) {
  if (phase < 0.0f) return 0.0f;
  return phase >= 1.0f ? phase - std::floor(phase) : phase;
}

// --- information requests --------------------------------------------------------------------

namespace {

// Polygon bits of a rigid model on one polygon: 0x800 bits 8-15 take the value, 0x200 sets and
// 0x400 clears the value's bits below 24.
void ChangePolygon(stRmlPolygon& p, std::uint32_t request, std::uint32_t value) {
  std::uint32_t& flags = p.w[0];
  if (request & 0x800u) flags = (flags & ~0xFF00u) | ((value & 0xFFu) << 8);
  else if (request & 0x200u) flags |= value & 0x00FFFFFFu;
  else if (request & 0x400u) flags &= ~(value & 0x00FFFFFFu);
}

void ChangeAllPolygons(stRigidModel& m, const stRmlNode* only, std::uint32_t request, std::uint32_t value) {
  if (!only) {
    for (stRmlPolygon& p : m.geometry->polygons) ChangePolygon(p, request, value);
    return;
  }
  ForEachNode(m, [&](stRmlNode& n) {
    if (n.dwId != only->dwId) return;
    for (std::uint32_t l = 0; l < m.dwLevels; ++l) {
      const stRmlLevel& lv = n.levels[l];
      if (!lv.pPolygons) continue;
      auto* first = const_cast<stRmlPolygon*>(lv.pPolygons);
      for (std::uint32_t i = 0; i < lv.dwPolygonCount; ++i) ChangePolygon(first[i], request, value);
    }
  });
}

}  // namespace

void CWorldObjectHandle::SetRigidInfo(const stObjectInfo& in) {
  stRigidModel& m = *Rigid();
  const std::uint32_t r = in.dwRequest;
  auto* node = static_cast<stRmlNode*>(in.pSub);
  if (r & 0x2000u) {
    iUserValue = in.iValue;
  } else if (r & 0x4u) {
    SetRigidTextureFrame(m, std::int32_t(in.iValue2));
  } else if (r & 0x8u) {
    m.pLodTable = reinterpret_cast<const float*>(in.iValue3);
    m.iCurrentLevel = 0;
  } else if (r & 0x1u) {
    m.dwFlags |= TranslateRigidFlags(in.iValue);
  } else if (r & 0x2u) {
    m.dwFlags &= ~TranslateRigidFlags(in.iValue);
  } else if (r & 0x10u) {
    if (node) node->dwFlags |= TranslateRigidFlags(in.iValue);
  } else if (r & 0x20u) {
    if (node) node->dwFlags &= ~TranslateRigidFlags(in.iValue);
  } else if (r & 0xE00u) {
    if (in.pPolygon) ChangePolygon(*static_cast<stRmlPolygon*>(in.pPolygon), r, std::uint32_t(in.iValue));
    else ChangeAllPolygons(m, node, r, std::uint32_t(in.iValue));
  }
}

void CWorldObjectHandle::SetInfo(const stObjectInfo* in) {
  if (Rigid()) return SetRigidInfo(*in);
  if (in->dwRequest & 0x2000u) iUserValue = in->iValue;
}

void CWorldObjectHandle::GetRigidInfo(stObjectInfo* io) {
  stRigidModel& m = *Rigid();
  const std::uint32_t r = io->dwRequest;
  const auto* node = static_cast<const stRmlNode*>(io->pSub);
  const auto* polygon = static_cast<const stRmlPolygon*>(io->pPolygon);
  if (r & 0x4u) io->iValue2 = m.root.iTextureFrame;
  if (r & 0x8u) io->iValue3 = reinterpret_cast<std::intptr_t>(m.pLodTable);
  if (r & 0x40u) return void(io->iValue = std::intptr_t(m.dwFlags));
  if (r & 0x80u) return void(io->iValue = node ? std::intptr_t(node->dwFlags) : 0);
  if ((r & 0x100u) && polygon) io->iValue = std::intptr_t(polygon->w[0]);
  if ((r & 0x1000u) && polygon) io->iValue = std::intptr_t(polygon->w[0] >> 8);
}

void CWorldObjectHandle::GetInfo(stObjectInfo* io) {
  if (Rigid()) return GetRigidInfo(io);
  if (Group()) {
    if (io->dwRequest & 0x4u) io->iValue2 = 0;
    if (io->dwRequest & 0x8u) io->iValue3 = 0;
  }
}

// --- names, hierarchy ------------------------------------------------------------------------

std::uintptr_t CWorldObjectHandle::GetName(std::int32_t zero) {
  if (zero) return 0;
  if (auto* m = Rigid()) return m->dwName;
  if (auto* g = Group()) return g->dwWord28;
  return 0;
}

std::int32_t CWorldObjectHandle::GetId(void* sub) {
  if (auto* m = Rigid()) return std::int32_t(sub ? static_cast<stRmlNode*>(sub)->dwId : m->dwId);
  if (auto* g = Group()) return sub ? 0 : std::int32_t(g->dwId);
  return 0;
}

void* CWorldObjectHandle::FirstSub(void* sub) {
  if (auto* m = Rigid()) return sub ? static_cast<stRmlNode*>(sub)->pChild : &m->root;
  return nullptr;
}

void* CWorldObjectHandle::NextSub(void* sub) {
  if (Rigid() && sub) return static_cast<stRmlNode*>(sub)->pSibling;
  return nullptr;
}

void* CWorldObjectHandle::GetParent(void*) { return nullptr; }

float CWorldObjectHandle::GetRadius(void* sub) {
  if (auto* m = Rigid()) return sub ? static_cast<stRmlNode*>(sub)->fRadius : m->fRadius;
  if (auto* g = Group()) return sub ? 0.0f : g->fRadius;
  return 0.0f;
}

void CWorldObjectHandle::SetTrackGroup(CModelGroup*) {}

// --- effect textures -------------------------------------------------------------------------

void CWorldObjectHandle::SetEffectTexture(CEffectTexture* t, std::int32_t slot) {
  stRigidModel* m = Rigid();
  if (!m || !t || slot < 0 || slot >= stRigidModel::kEffectSlots) return;
  m->apEffect[slot] = t;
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
  m->dwFlags &= ~(0x10000u | 0x40000u | 0x800000u);
}

// --- placement -------------------------------------------------------------------------------

void CWorldObjectHandle::SetPositionXYZ(float x, float y, float z, void* sub) {
  if (auto* m = Rigid()) {
    float* p = NodeOf(m, sub)->afPosition;
    p[0] = x, p[1] = y, p[2] = z;
  }
}

void CWorldObjectHandle::SetPosition(const float* v) {
  if (auto* m = Rigid()) {
    std::memcpy(m->root.afPosition, v, 3 * sizeof(float));
  } else if (auto* s = Sun()) {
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
    if (!sub) m->bExplicitMatrix = false;
  }
}

void CWorldObjectHandle::SetRotation(const float* v) {
  if (auto* m = Rigid()) {
    std::memcpy(m->root.afAngles, v, 3 * sizeof(float));
    m->bExplicitMatrix = false;
  } else if (auto* q = Quad()) {
    q->rotation = {v[0], v[1], v[2], v[3]};
  }
}

void CWorldObjectHandle::SetQuadVector(const float* v) {
  if (auto* q = Quad()) q->vector = {v[0], v[1], v[2], v[3]};
}

void CWorldObjectHandle::SetScale(const float* v) {
  stRigidModel* m = Rigid();
  if (!m) return;
  std::memcpy(m->afScale, v, 3 * sizeof(float));
  if (v[0] + v[1] + v[2] != 3.0f) m->dwFlags |= kRmlScaled;
  else m->dwFlags &= ~kRmlScaled;
}

void CWorldObjectHandle::SetSubPosition(void* sub, float x, float y, float z, float) {
  SetPositionXYZ(x, y, z, sub);
}

float* CWorldObjectHandle::GetPosition(float* out) {
  if (auto* m = Rigid()) return Write(out, m->root.afPosition[0], m->root.afPosition[1], m->root.afPosition[2], 0.0f);
  if (auto* g = Group()) return Write(out, g->vCentre[0], g->vCentre[1], g->vCentre[2], 0.0f);
  if (auto* s = Sun()) return Write(out, s->direction.x, s->direction.y, s->direction.z, s->direction.w);
  if (auto* q = Quad()) return Write(out, q->position.x, q->position.y, q->position.z, q->position.w);
  return Zero(out);
}

float* CWorldObjectHandle::GetWorldPosition(float* out) {
  if (auto* m = Rigid())
    return Write(out, m->afWorldPosition[0], m->afWorldPosition[1], m->afWorldPosition[2], 0.0f);
  return GetPosition(out);
}

float CWorldObjectHandle::GetX(void* sub) {
  if (auto* m = Rigid()) return NodeOf(m, sub)->afPosition[0];
  float p[4];
  return GetPosition(p)[0];
}

float CWorldObjectHandle::GetY(void* sub) {
  if (auto* m = Rigid()) return NodeOf(m, sub)->afPosition[1];
  float p[4];
  return GetPosition(p)[1];
}

float CWorldObjectHandle::GetZ(void* sub) {
  if (auto* m = Rigid()) return NodeOf(m, sub)->afPosition[2];
  float p[4];
  return GetPosition(p)[2];
}

float CWorldObjectHandle::GetBoundRadius() {
  if (auto* m = Rigid()) return m->fRadius;
  if (auto* g = Group()) return g->fRadius;
  return -1.0f;
}

void CWorldObjectHandle::ScaleRadius(float factor) {
  if (auto* m = Rigid()) m->fRadius *= factor;
  else if (auto* g = Group()) g->fRadius *= factor;
}

float* CWorldObjectHandle::GetRotation(float* out) {
  if (auto* m = Rigid()) return Write(out, m->root.afAngles[0], m->root.afAngles[1], m->root.afAngles[2], 0.0f);
  return Zero(out);
}

void CWorldObjectHandle::SetMatrix(const float* matrix) {
  stRigidModel* m = Rigid();
  if (!m) return;
  std::memcpy(m->root.matrix.m, matrix, sizeof m->root.matrix.m);
  m->bExplicitMatrix = true;
}

const float* CWorldObjectHandle::GetMatrix() {
  stRigidModel* m = Rigid();
  if (!m) return nullptr;
  ComputeRigidMatrices(*m);
  return m->root.matrix.m;
}

const float* CWorldObjectHandle::GetSubMatrix(void*) { return nullptr; }

float* CWorldObjectHandle::GetSubPosition(float* out, void* sub) {
  if (auto* m = Rigid()) {
    const float* p = NodeOf(m, sub)->afPosition;
    return Write(out, p[0], p[1], p[2], 0.0f);
  }
  if (auto* g = Group()) return sub ? Zero(out) : Write(out, g->vCentre[0], g->vCentre[1], g->vCentre[2], 0.0f);
  return out;
}

float* CWorldObjectHandle::GetCentre(float* out, void* sub) {
  if (auto* m = Rigid()) return GetSubPosition(out, NodeOf(m, sub));
  return out;
}

float* CWorldObjectHandle::GetSubRotation(float* out, void* sub) {
  if (auto* m = Rigid()) {
    const float* a = NodeOf(m, sub)->afAngles;
    return Write(out, a[0], a[1], a[2], 0.0f);
  }
  return out;
}

void CWorldObjectHandle::GetAnimatedRotation(float* out, void* sub) {
  if (Rigid()) GetSubRotation(out, sub);
}

void CWorldObjectHandle::GetSubWorldPosition(float*, void*) {}

std::int32_t CWorldObjectHandle::GetPolygonCount(void* sub) {
  stRigidModel* m = Rigid();
  if (!m) return 0;
  if (sub) return std::int32_t(PolygonCount(*static_cast<stRmlNode*>(sub), m->iCurrentLevel));
  std::int32_t sum = 0;
  ForEachNode(*m, [&](stRmlNode& n) { sum += std::int32_t(PolygonCount(n, m->iCurrentLevel)); });
  return sum;
}

// --- animation -------------------------------------------------------------------------------

bool CWorldObjectHandle::GetPositionAtTime(void*, float*, float) { return false; }
bool CWorldObjectHandle::GetRotationAtTime(void*, std::int32_t, float*) { return false; }
std::int32_t CWorldObjectHandle::SetAnimationPtr(void*) { return 0; }
bool CWorldObjectHandle::SetAnimation(std::uint32_t) { return iKind != kKindInstance; }
bool CWorldObjectHandle::SetTime(float) { return iKind != kKindInstance; }
void CWorldObjectHandle::SetPolygonPriority(std::int32_t) {}

// Rigid models: id 0 sets the model's (or one node's) frame; a texture id needs the materials
// of the object drawing and is remembered by a node.
std::int32_t CWorldObjectHandle::SetTextureFrame(std::int32_t frame, std::int32_t texture_id, void* sub) {
  stRigidModel* m = Rigid();
  if (!m) return 0;
  auto* node = static_cast<stRmlNode*>(sub);
  if (texture_id == 0) {
    if (node) node->iTextureFrame = frame;
    else SetRigidTextureFrame(*m, frame);
  } else if (node) {
    node->dwTextureId = std::uint32_t(texture_id);
    node->iNodeFrame = frame;
  }
  return 0;
}

void CWorldObjectHandle::SetMaterialScroll(float phase, std::int32_t key, void* sub) {
  stRigidModel* m = Rigid();
  if (!m) return;
  m->iMaterialKey = key;
  m->fPhase = ScrollPhase(phase);
  if (auto* node = static_cast<stRmlNode*>(sub)) node->iMaterialKey = key, node->fPhase = m->fPhase;
}

mtr_texture* CWorldObjectHandle::BindSpriteToMaterial(CLib2dSprite*, std::int32_t) { return nullptr; }
void CWorldObjectHandle::Reserved(std::int32_t, std::int32_t) {}
void CWorldObjectHandle::Animate(float) {}
bool CWorldObjectHandle::BlendAnimations(std::uint32_t, float, std::uint32_t, float, std::uint32_t) { return false; }
void CWorldObjectHandle::EvaluateBlend() {}

void CWorldObjectHandle::SetLod(std::uint32_t level) {
  stRigidModel* m = Rigid();
  if (!m) return;
  const std::uint32_t last = m->dwLevels ? m->dwLevels - 1 : 0;
  m->iCurrentLevel = std::int32_t(std::min(level, last));
  m->pLodTable = nullptr;
}

void* CWorldObjectHandle::GetLight() { return Sun(); }

// --- attachments -----------------------------------------------------------------------------

bool CWorldObjectHandle::AttachLowDetailModel(CWorldObject*) { return false; }

// A kind-4 shadow remembers its owner; node binding by id comes with the object drawing.
bool CWorldObjectHandle::AttachShadowModel(CWorldObject* shadow, CWorldObject* second) {
  stRigidModel* m = Rigid();
  if (!m) return iKind != kKindInstance;
  if (!shadow) shadow = second;
  if (!second) second = shadow;
  if (!shadow) return false;
  m->pShadow = shadow;
  auto* h = static_cast<CWorldObjectHandle*>(shadow);
  if (stRigidModel* s = h->Rigid()) {
    s->pOwner = this;
    if (second != shadow) s->pSecondShadow = second;
  }
  if (h->Rigid()) h->Rigid()->dwFlags |= kModelShadowModel;
  if (h->Quad()) h->Quad()->dwFlags |= kModelShadowModel;
  return true;
}

bool CWorldObjectHandle::Link(CWorldObject* other) {
  stRigidModel* m = Rigid();
  if (!m) return iKind != kKindInstance;
  m->pLinked = other;
  if (stRigidModel* o = static_cast<CWorldObjectHandle*>(other)->Rigid()) o->pLinked = this;
  return true;
}

void* CWorldObjectHandle::FindSub(std::int32_t id) {
  stRigidModel* m = Rigid();
  if (!m) return nullptr;
  stRmlNode* found = nullptr;
  ForEachNode(*m, [&](stRmlNode& n) {
    if (!found && n.dwId == std::uint32_t(id)) found = &n;
  });
  return found;
}

// --- geometry queries: they come with the object drawing --------------------------------------

bool CWorldObjectHandle::SmoothNormals(void*, void*, float) { return false; }
std::int32_t CWorldObjectHandle::GetFaceCount(void*, std::int32_t) { return 0; }
std::int32_t CWorldObjectHandle::GetCount(void*) { return 0; }
std::int32_t CWorldObjectHandle::GetPolygonCorners(void*, std::int32_t) { return 0; }
bool CWorldObjectHandle::GetPolygonMaterialInfo(void*, void*) { return false; }
bool CWorldObjectHandle::GetPolygonTextureIds(void*, std::int32_t, std::int32_t*) { return false; }
float* CWorldObjectHandle::GetVertexPosition(float* out, void*, std::int32_t, std::int32_t) { return Zero(out); }
float* CWorldObjectHandle::GetVertexNormal(float* out, void*, std::int32_t, std::int32_t) { return Zero(out); }
std::uint32_t CWorldObjectHandle::GetVertexColour(void*, std::int32_t, std::int32_t) { return 0; }
bool CWorldObjectHandle::SetVertexColour(void*, std::int32_t, std::int32_t, std::uint32_t) { return false; }
bool CWorldObjectHandle::SetVertexNormal(void*, std::int32_t, std::int32_t, float, float, float) { return false; }
std::uint32_t CWorldObjectHandle::GetPolygonIndex(void*, const void*, std::int32_t) { return 0; }
void* CWorldObjectHandle::GetPolygon(void*, std::int32_t, std::int32_t) { return nullptr; }
std::uint32_t CWorldObjectHandle::GetLodMask(void*) { return 0; }

void CWorldObjectHandle::GetTextureOffset(std::int32_t* u, std::int32_t* v) {
  if (u) *u = 0;
  if (v) *v = 0;
}

void CWorldObjectHandle::SetTextureOffset(std::int32_t, std::int32_t) {}

float* CWorldObjectHandle::GetScale(float* out) {
  if (auto* m = Rigid()) return Write(out, m->afScale[0], m->afScale[1], m->afScale[2], 0.0f);
  if (Group()) return Write(out, 1.0f, 1.0f, 1.0f, 0.0f);
  return out;
}
