// Model groups of the track kind: handles, finding, ground, neighbours, vertex colours.
#include "engine/world/scene/model_group.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "engine/world/track/collision.h"
#include "engine/world/track/static_scene.h"
#include "engine/world/track/vis_map.h"

CModelGroupObject::CModelGroupObject(CModelGroupObject** list) : list_(list) {
  next_ = *list_;
  if (next_) next_->previous_ = this;
  *list_ = this;
}

CModelGroupObject::~CModelGroupObject() {
  if (previous_) previous_->next_ = next_;
  else if (*list_ == this) *list_ = next_;
  if (next_) next_->previous_ = previous_;
}

bool CModelGroupObject::LoadTrack(const char* path, std::int32_t, std::int32_t, std::int32_t load_flags) {
  type_ = kTrack;
  auto scene = std::make_unique<stStaticScene>("", path);
  if (!scene->Load(false)) return false;
  scene_ = std::move(scene);
  handles_.clear();
  for (std::uint32_t i = 0; i < scene_->dwGroupCount; ++i)
    handles_.push_back(std::make_unique<CWorldObjectHandle>(kKindTrackGroup, &scene_->pGroups[i], this, nullptr));
  handles_.push_back(std::make_unique<CWorldObjectHandle>(kKindTrackGroup, nullptr, this, nullptr));
  return load_flags < 0;
}

CWorldObject* CModelGroupObject::HandleOf(const stTrackGroup* group) const {
  if (!scene_ || !group) return nullptr;
  const std::size_t i = std::size_t(group - scene_->pGroups.get());
  return i < scene_->dwGroupCount ? handles_[i].get() : nullptr;
}

namespace {

template <typename F>
stTrackObject* FirstObject(const stTrackGroup& g, F match) {
  for (std::uint32_t e = 0; e < g.ListEnd(2); ++e)
    if (stTrackObject* t = g.ppEntries[e]; t && match(*t)) return t;
  return nullptr;
}

}  // namespace

bool CModelGroupObject::GroupMatches(std::int32_t mode, std::int32_t key, stTrackGroup* g, stTrackObject** out) const {
  const std::uint32_t k = std::uint32_t(key);
  if (mode == 0) return true;
  if (mode == 1) {
    if (stTrackObject* t = FirstObject(*g, [&](const stTrackObject& o) { return o.dwCode == k; })) {
      if (out) *out = t;
      return true;
    }
    return g->dwId == k;
  }
  if (out) {
    stTrackObject* t = FirstObject(*g, [&](const stTrackObject& o) { return (o.dwFlags & k) == k; });
    if (t) *out = t;
    return t != nullptr;
  }
  return (g->dwFlags & k) == k;
}

CWorldObject* CModelGroupObject::FindObject(std::int32_t mode, std::int32_t key, std::int32_t continue_,
                                            stTrackObject** out) {
  if (mode < 0 || mode > 2 || !scene_) return nullptr;
  std::size_t i = continue_ ? find_cursor_ : 0;
  for (; i < scene_->dwGroupCount; ++i)
    if (GroupMatches(mode, key, &scene_->pGroups[i], out)) {
      find_cursor_ = i + 1;
      return handles_[i].get();
    }
  find_cursor_ = i;
  return nullptr;
}

// The animated materials come with the track's materials.
std::intptr_t CModelGroupObject::FindNextByTexture(std::int32_t, std::int32_t, std::int32_t) { return 0; }

std::int32_t* CModelGroupObject::GetGroupInfo(std::int32_t* out) {
  std::memcpy(out, info_, sizeof info_);
  return out;
}

std::int32_t CModelGroupObject::SetGroupInfo(const stGroupInfoRequest* r) {
  if (!(r->bFlags & 4u) || !scene_) return 0;
  info_[1] = std::int32_t(r->iValue);
  const auto* table = reinterpret_cast<const float*>(r->iValue);
  for (std::uint32_t i = 0; i < scene_->dwGroupCount; ++i) scene_->pGroups[i].pLodTable = table;
  return 1;
}

bool CModelGroupObject::GroundAt(stGroundRecord* out, const float* box) {
  if (!scene_) return false;
  coColliInfo info{};
  const float x = (box[0] + box[3]) / 2.0f, z = (box[2] + box[5]) / 2.0f;
  if (!_InitCollision(&info, scene_.get(), x, z)) return false;
  info.vPos.x = x, info.vPos.z = z;
  _CollisionDetect(&info);
  *out = stGroundRecord{};
  out->afPosition[0] = info.vPos.x, out->afPosition[1] = info.vPos.y, out->afPosition[2] = info.vPos.z;
  out->afNormal[0] = info.vNormal.x, out->afNormal[1] = info.vNormal.y, out->afNormal[2] = info.vNormal.z;
  return true;
}

// The grid's origin, and its box from the origin to the far corner.
bool CModelGroupObject::GetBounds(float* origin, float* minimum, float* maximum) {
  const CVisMap* g = scene_ ? scene_->pVisMap.get() : nullptr;
  if (!g) return false;
  for (int i = 0; i < 3; ++i) origin[i] = g->vOrigin[i], minimum[i] = g->vOrigin[i], maximum[i] = g->vFarCorner[i];
  origin[3] = minimum[3] = 0.0f;
  return true;
}

std::int32_t CModelGroupObject::ObjectsNear(float x, float y, float z, float, CWorldObject** out) {
  CVisMap* g = scene_ ? scene_->pVisMap.get() : nullptr;
  const stVisCell* cell = nullptr;
  if (!g || !g->CellAt(x, y, z, &cell) || !cell) return 0;
  std::int32_t n = 0;
  for (std::uint32_t i = 0; i < cell->dwCountA; ++i)
    if (CWorldObject* h = HandleOf(cell->ListA()[i])) out[n++] = h;
  return n;
}

stStaticScene* CModelGroupObject::GetStaticScene() { return scene_.get(); }

bool CModelGroupObject::RebuildNormals() {
  if (!scene_) return false;
  if (!saved_colours_.empty()) {
    AdjustVertexColours(0.0f, 0.0f, 1);
    saved_colours_.clear();
    saved_colours_.shrink_to_fit();
  }
  scene_->UnshareVertices();
  scene_->ComputeNormals();
  return true;
}

bool CModelGroupObject::RecomputeNormals() {
  if (scene_) scene_->ComputeNormals();
  return true;
}

// Smoothing rests on the handles' geometry queries, which come with the object drawing.
bool CModelGroupObject::SmoothAll(float) { return false; }
bool CModelGroupObject::SetMaterialProps(const void*) { return false; }
std::int32_t CModelGroupObject::GetMaterialProps(void*) { return 0; }
std::int32_t CModelGroupObject::SetTextureFrameAll(std::uint32_t) { return 0; }

std::uint32_t AdjustColour(std::uint32_t colour, float pivot, float base) {
  std::uint32_t result = 0;
  for (int shift = 16; shift >= 0; shift -= 8) {
    const float x = float((colour >> shift) & 255u) / 255.0f;
    const float d = x - pivot;
    const float e = d >= 0.0f ? d : pivot + x;
    const float v = (x - std::pow(base, e) * d) * 255.0f;
    // Held to a byte: a pivot or base outside 0..1 would carry into the next channel.
    const std::uint32_t byte = v >= 255.0f ? 255u : v > 0.0f ? std::uint32_t(v) : 0u;
    result |= byte << shift;
  }
  return result;
}

bool CModelGroupObject::AdjustVertexColours(float pivot, float base, std::uint8_t keep) {
  if (type_ != kTrack || !scene_ || !scene_->pColour) return false;
  const std::uint32_t n = scene_->dwVertexCount;
  std::uint32_t* colours = scene_->pColour;
  if (keep && saved_colours_.empty()) saved_colours_.assign(colours, colours + n);
  const std::uint32_t* source = keep ? saved_colours_.data() : colours;
  for (std::uint32_t i = 0; i < n; ++i) colours[i] = AdjustColour(source[i], pivot, base);
  return true;
}
