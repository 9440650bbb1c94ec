// The object pass: models far to near, each with its shadow.
#include "engine/world/view/object_pass.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "engine/display/d3d/d3d_interface.h"
#include "engine/models/model/ml_modelinfo.h"
#include "engine/world/scene/world.h"
#include "engine/world/scene/world_object.h"
#include "engine/world/view/instance_draw.h"
#include "engine/world/view/rigid_draw.h"
#include "engine/world/view/view_object.h"
#include "engine/world/view/view_pipeline.h"

// Walks a view's visible entries from far to near and draws each rigid model or instance after its
// shadow. DrawObjects makes a CObjectPass for one run; Run hands a depth node to Rigid or
// Instance, which choose between a projected shadow, a far one and none. The drawing leaves
// through CObjectPassCalls, whose defaults forward to global functions, the leading :: keeping
// them from calling themselves. An instance marks its shadow model with kShadowModelSeen, and the
// rigid model it rides on reads and clears that mark when its own turn comes.
void CObjectPassCalls::DrawRigidModel(CViewObject& view, const float* sun, float level, std::int32_t first_vertex,
                                      stVisibleEntry* entries, std::int32_t count) {
  ::DrawRigidModel(view, entries, count, sun, level, first_vertex);
}
void CObjectPassCalls::DrawObject(CViewObject& view, const float* sun, float level, std::int32_t first_vertex,
                                  const stVisibleEntry& entry, std::int32_t mode) {
  ::DrawObject(view, entry, sun, level, first_vertex, mode);
}
void CObjectPassCalls::DrawFlatShadow(CViewObject& view, const float* sun, std::int32_t first_vertex,
                                      stQuadRecord& quad) {
  ::DrawFlatShadow(view, sun, first_vertex, quad);
}
void CObjectPassCalls::ShadowBounds(CWorld* world, const float* sun, int mode, const stShadowPart& part,
                                    float* rect) {
  ::ShadowBounds(world, sun, mode, part, rect);
}
void CObjectPassCalls::RenderShadowTexture(CViewObject& view, CWorld* world, const float* sun,
                                           std::int32_t first_vertex, float* rect, std::int32_t position,
                                           const stShadowPart& part) {
  ::RenderShadowTexture(view, world, sun, first_vertex, rect, position, part);
}
void CObjectPassCalls::DrawProjectedShadow(CViewObject& view, CWorld* world, const float* sun,
                                           std::int32_t first_vertex, const float* rect, const float* caster) {
  ::DrawProjectedShadow(view, world, sun, first_vertex, rect, caster);
}

// A null shadow comes back null and a handle without a rigid model comes back unchanged.
CWorldObject* FarShadow(CWorldObject* shadow) {
  auto* h = static_cast<CWorldObjectHandle*>(shadow);
  const stRigidModel* m = h ? h->Rigid() : nullptr;
  if (!m) return shadow;
  return m->pSecondShadow ? m->pSecondShadow : shadow;
}

namespace {

// The cast is unchecked, so the object must really be a handle; null stays null.
CWorldObjectHandle* HandleOf(CWorldObject* object) { return static_cast<CWorldObjectHandle*>(object); }

// Where a rigid model stands (its placement, or the explicit matrix's translation).
void RigidPosition(const stRigidModel& m, float* out) {
  // Elements 12 to 14 are the translation, row 3 of a matrix laid out for row vectors.
  for (int a = 0; a < 3; ++a) out[a] = m.bExplicitMatrix ? m.root.matrix.m[12 + a] : m.root.afPosition[a];
}

// A shadow model's nodes stand where the nodes or objects of its owner that they are bound to
// stand; unbound nodes follow the model's own placement.
void FollowOwner(stRigidModel& shadow) {
  // Has to come first: the matrices copied from pFollow below must be the ones left standing.
  ComputeRigidMatrices(shadow);
  auto follow = [](stRmlNode& n) {
    if (n.pFollow) n.matrix = *n.pFollow;
  };
  follow(shadow.root);
  // The root counts in dwNodeCount, so a count of 3 visits nodes[0] and nodes[1]. Writing the test
  // as i + 1 keeps a count of 0 from wrapping round.
  for (std::uint32_t i = 0; i + 1 < shadow.dwNodeCount; ++i) follow(shadow.nodes[i]);
}

// Model-library instances of the world by their handles, sorted by instance for the lookup; the
// array is kept from frame to frame.
class CInstanceHandles {
 public:
  void Build(CWorld* world) {
    // Cleared before the world is tested, so without a world every lookup fails instead of finding
    // last frame's handles.
    pairs_.clear();
    if (!world) return;
    for (CWorldObjectHandle* h : static_cast<CWorldScene*>(world)->Handles())
      if (h && h->Instance()) pairs_.emplace_back(h->Instance(), h);
    std::sort(pairs_.begin(), pairs_.end());
  }
  CWorldObjectHandle* Find(const ml_modelinfo* m) const {
    // A null handle sorts before any real one, so the search lands on the first pair of this
    // instance, if there is one.
    auto it = std::lower_bound(pairs_.begin(), pairs_.end(), std::make_pair(m, static_cast<CWorldObjectHandle*>(nullptr)));
    return it != pairs_.end() && it->first == m ? it->second : nullptr;
  }

 private:
  std::vector<std::pair<const ml_modelinfo*, CWorldObjectHandle*>> pairs_;
};

class CObjectPass {
 public:
  CObjectPass(CViewObject& view, CWorld* world, const float* sun, float level, std::int32_t first_vertex,
              CObjectPassCalls& calls)
      : view_(view), world_(world), sun_(sun), level_(level), n_(first_vertex), calls_(calls) {
    // A pick pass tests polygons only; shadows draw nothing it could hit.
    shadows_ = view.Desc().bShadows != 0 && !g_PickState.bPicking;
    // Read once, so the choice of far shadows holds for the whole pass.
    software_ = g_D3D.m_iRenderMode == D3DMODE_SOFTWARE;
    // Without a camera the eye stays at the origin and distances are measured from there.
    if (const camera* c = view.Viewport().cam)
      for (int a = 0; a < 3; ++a) eye_[a] = (&c->position.x)[a];
  }

  void Run(stVisibleList& list) {
    if (shadows_) handles_.Build(world_);
    ForEachFarToNear(list, [&](const stDepthNode& node) {
      // A node with no entries, or whose first entry lies outside the array, is passed over.
      if (node.iFirst < 0 || node.iFirst >= stVisibleList::kEntries || node.iCount <= 0) return true;
      stVisibleEntry* e = &list.aEntries[node.iFirst];
      // Cuts the run at the end of the array: with iFirst at kEntries - 2 and iCount 5, two
      // entries are left.
      const std::int32_t count = std::min(node.iCount, stVisibleList::kEntries - node.iFirst);
      // The first entry's kind decides for the node: a rigid model takes the whole run, an
      // instance just this entry.
      if (e->iKind == kVisibleRigid) Rigid(e, count);
      // An instance whose animation asks for a pass of its own has no other pass: drawn here.
      else if ((e->iKind == kVisibleInstance || e->iKind == kVisibleAnimatedInstance) && e->pItem) Instance(*e);
      return true;
    });
  }

 private:
  // Beyond the view's shadow distance, or in software mode, the far-distance shadows are drawn.
  bool FarFrom(const float* position) const {
    if (software_) return true;
    const float dx = position[0] - eye_[0], dy = position[1] - eye_[1], dz = position[2] - eye_[2];
    // A caster exactly at the shadow distance already counts as far: an offset of (3, 0, 4) is 5
    // long and far when the limit is 5.
    return std::sqrt(dx * dx + dy * dy + dz * dz) >= view_.Desc().fShadowDistance;
  }

  const std::vector<mtr_material*>* Materials(const CWorldObjectHandle& h) const {
    return h.pLibrary ? &h.pLibrary->materials : nullptr;
  }

  // The entries of one caster part; false when it has none (the part is dropped).
  bool Collect(CWorldObjectHandle& shadow, ml_modelinfo* rider, stShadowPart& part) {
    stRigidModel* m = shadow.Rigid();
    // Reset before the first return, so a failed call leaves an empty part in a slot the caller
    // may use again.
    part = stShadowPart{};
    if (!m) return false;
    // The parts are collected after the nodes have moved to their owner, or the shadow would stand
    // where the model was before.
    FollowOwner(*m);
    CollectShadowParts(*m, Materials(shadow), part);
    part.pRider = rider;
    return part.iCount > 0;
  }

  void CastProjected(stShadowPart* parts, const int* modes, int count, const float* caster) {
    float rect[4];
    ResetShadowRectangle(rect);
    // The rectangle has to span all casters before the first is rendered, so the bounds get a loop
    // of their own.
    for (int k = 0; k < count; ++k) calls_.ShadowBounds(world_, sun_, modes[k], parts[k], rect);
    for (int k = 0; k < count; ++k) {
      // One part gets -2; two parts get 0 and then -1, which tells RenderShadowTexture which one
      // is last.
      const std::int32_t position = count == 1 ? kShadowOnlyPart : k == count - 1 ? kShadowLastPart : k;
      calls_.RenderShadowTexture(view_, world_, sun_, n_, rect, position, parts[k]);
    }
    calls_.DrawProjectedShadow(view_, world_, sun_, n_, rect, caster);
  }

  // A projected shadow of the model and, with a visible rider on it, of the rider: one caster.
  void ProjectedRigidShadow(CWorldObjectHandle& shadow, CWorldObjectHandle* rider, const float* position) {
    // 0 casts nothing, 1 casts the model alone, 2 casts model and rider into one shadow.
    int wanted = 1;
    ml_modelinfo* ri = rider ? rider->Instance() : nullptr;
    CWorldObjectHandle* rider_shadow = ri ? HandleOf(rider->links.pShadow) : nullptr;
    if (ri) {
      const stRigidModel* rs = rider_shadow ? rider_shadow->Rigid() : nullptr;
      // A rider linked to the model while he rides on nothing takes the model's shadow away too.
      if (!rider->links.pLinked) wanted = 0;
      else if ((ri->flags & kInstanceVisibleUndrawn) || (rs && (rs->dwFlags & kShadowModelSeen))) wanted = 2;
    }
    if (wanted == 0) return;
    stShadowPart parts[2];
    int modes[2];
    // Indexes both arrays and grows only when Collect succeeds, so a rider takes slot 0 if the
    // model had no parts, and modes stay in step.
    int count = 0;
    if (Collect(shadow, nullptr, parts[count])) modes[count++] = kShadowBoundsParts;
    if (wanted == 2 && rider_shadow && rider_shadow->Rigid()) {
      // Uses up the mark, so the rider must be seen again before it counts another time.
      rider_shadow->Rigid()->dwFlags &= ~kShadowModelSeen;
      if (Collect(*rider_shadow, ri, parts[count])) modes[count++] = kShadowBoundsBones;
    }
    if (count > 0) CastProjected(parts, modes, count, position);
  }

  void RigidShadow(stRigidModel& m) {
    CWorldObjectHandle* shadow = HandleOf(m.pShadow);
    // Has to be read before the next line clears the link.
    CWorldObjectHandle* rider = HandleOf(m.pLinked);
    m.pLinked = nullptr;  // the model's owner links its rider again each frame
    float position[3];
    RigidPosition(m, position);
    // Only a rigid shadow depends on distance; a quad goes straight to the flat draw below.
    if (shadow->Rigid() && FarFrom(position)) {
      shadow = HandleOf(FarShadow(shadow));
      // The far shadow is cast for the model alone.
      rider = nullptr;
    }
    if (!shadow) return;
    // A far shadow that is itself a rigid model still takes the projected path here, unlike an
    // instance's, which DrawShadowModel draws as a model.
    if (stQuadRecord* q = shadow->Quad()) calls_.DrawFlatShadow(view_, sun_, n_, *q);
    else if (shadow->Rigid()) ProjectedRigidShadow(*shadow, rider, position);
  }

  void Rigid(stVisibleEntry* e, std::int32_t count) {
    auto* m = static_cast<stRigidModel*>(e->pOwner);
    // Entries without an owner get no shadow but are still handed on to the draw.
    if (m && m->pShadow && shadows_) RigidShadow(*m);
    calls_.DrawRigidModel(view_, sun_, level_, n_, e, count);
  }

  // The far-distance shadow model of an instance, drawn as a model of its root at level 0.
  void DrawShadowModel(CWorldObjectHandle& far) {
    stRigidModel* m = far.Rigid();
    if (!m) {
      if (stQuadRecord* q = far.Quad()) calls_.DrawFlatShadow(view_, sun_, n_, *q);
      return;
    }
    // The drawing code picks the level from iCurrentLevel, so it must agree with the level 0 put
    // in the entry below.
    m->iCurrentLevel = 0;
    FollowOwner(*m);
    m->dwFlags &= ~kShadowModelSeen;
    const stRmlLevel& l = m->root.levels[0];
    if (!l.pPolygons || l.dwPolygonCount == 0) return;
    // Nothing here has tested the root against the view, so it asks for the vertex routine that
    // computes clip codes.
    m->root.dwFlags |= kPartClipped;
    // The entry lives on the stack and covers the root only; the model's other nodes are not
    // drawn.
    stVisibleEntry entry{kVisibleRigid, &m->root, l.pPolygons, std::int32_t(l.dwVertexOffset),
                         std::int32_t(l.dwPolygonCount), m};
    calls_.DrawRigidModel(view_, sun_, level_, n_, &entry, 1);
  }

  void InstanceShadow(ml_modelinfo& inst, CWorldObjectHandle& shadow) {
    float position[3] = {inst.position.x, inst.position.y, inst.position.z};
    // An explicit matrix overrides the position field.
    if (inst.matrix)
      for (int a = 0; a < 3; ++a) position[a] = inst.matrix->m[12 + a];
    if (FarFrom(position)) {
      if (CWorldObjectHandle* far = HandleOf(FarShadow(&shadow))) DrawShadowModel(*far);
      return;
    }
    stShadowPart part;
    const int mode = kShadowBoundsBones;
    if (Collect(shadow, &inst, part)) CastProjected(&part, &mode, 1, position);
  }

  void Instance(const stVisibleEntry& e) {
    auto& inst = *static_cast<ml_modelinfo*>(e.pItem);
    CWorldObjectHandle* h = shadows_ ? handles_.Find(&inst) : nullptr;
    CWorldObjectHandle* shadow = h ? HandleOf(h->links.pShadow) : nullptr;
    // Marked before the link is tested: a linked rider casts nothing here, and the mark lets the
    // model he rides on include him.
    if (shadow && shadow->Rigid()) shadow->Rigid()->dwFlags |= kShadowModelSeen;
    if (shadow && shadow->Rigid() && !h->links.pLinked) InstanceShadow(inst, *shadow);
    // The flag is bit 1, so it is turned into 0 or 1 rather than passed as 2.
    calls_.DrawObject(view_, sun_, level_, n_, e, (inst.flags & kInstanceLighting) ? 1 : 0);
  }

  CViewObject& view_;
  CWorld* world_;
  const float* sun_;
  float level_;
  std::int32_t n_;
  CObjectPassCalls& calls_;
  bool shadows_ = false;
  bool software_ = false;
  float eye_[3] = {};
  // Shared by all passes to keep its storage; each run with shadows rebuilds it, so two passes
  // must not run at once.
  static CInstanceHandles handles_;
};

CInstanceHandles CObjectPass::handles_;

}  // namespace

void DrawObjects(CViewObject& view, CWorld* world, const float* sun, float level, std::int32_t first_vertex,
                 CObjectPassCalls& calls) {
  stVisibleList* list = view.VisibleList();
  // A view without a visible list draws nothing.
  if (!list) return;
  CObjectPass(view, world, sun, level, first_vertex, calls).Run(*list);
}

void DrawObjects(CViewObject& view, CWorld* world, const float* sun, float level, std::int32_t first_vertex) {
  CObjectPassCalls calls;
  DrawObjects(view, world, sun, level, first_vertex, calls);
}
