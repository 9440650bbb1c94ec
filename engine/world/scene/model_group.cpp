// Model groups of the track kind: handles, finding, ground, neighbours, vertex colours.
#include "engine/world/scene/model_group.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/display/d3d/d3d_interface.h"
#include "engine/display/d3d/d3d_textures.h"
#include "engine/display/records/mtr_records.h"
#include "engine/models/anim/anim_lib.h"
#include "engine/models/geometry/ownership.h"
#include "engine/models/model/ml_modelinfo.h"
#include "engine/models/model/mtr_lib.h"
#include "engine/models/model/name_code.h"
#include "engine/world/scene/geometry_queries.h"
#include "engine/world/track/collision.h"
#include "engine/world/track/static_scene.h"
#include "engine/world/track/vis_map.h"
#include "platform/mixer/en_file.h"
#include "platform/mixer/whole_file.h"
#include "platform/win32/message_box.h"

namespace {

// A polygon names its material by byte offset into a table of entries this size: offset 192 is
// entry 3.
constexpr std::uint32_t kMaterialEntryBytes = 64;

// A missing material or one without a texture set counts as 0 frames, so callers compare with 2
// and need no null test of their own.
std::int32_t FrameCount(const mtr_material* m) { return m && m->pTexsets ? m->pTexsets->iNumTextures : 0; }

// min(frame, frames - 1) / frames into the set's frame time.
bool SetPhase(mtr_material* m, std::uint32_t frame) {
  const std::int32_t frames = FrameCount(m);
  if (frames < 2) return false;
  const std::uint32_t last = std::uint32_t(frames - 1);
  // With 8 frames, frame 3 gives 0.375, and frame 20 is held to 7 and gives 0.875. The result
  // stays below 1.
  m->pTexsets->fFrameTime = float(std::min(frame, last)) / float(frames);
  return true;
}

}  // namespace

std::string MaterialLibraryPath(const std::string& path, std::int32_t material_type) {
  if (material_type == kSceneHardware) return path + ".MTT";
  return path + (g_bSceneLibraryFormat ? ".MLP" : ".MTP");
}

// A file that does not open yields an empty library and not null, so later lookups simply find
// nothing in it.
std::unique_ptr<mtr_lib> LoadMaterialLibrary(const std::string& file, std::uint32_t texture_flags) {
  auto lib = std::make_unique<mtr_lib>("Mtr");
  if (lib->open_lib_file(file.c_str()) == 1) lib->load(0, texture_flags);
  return lib;
}

// The animation library ends the process on a file that does not open; a library without
// animations is an ordinary case here.
std::unique_ptr<anim_lib> LoadAnimationLibrary(const std::string& file) {
  auto lib = std::make_unique<anim_lib>("Anim");
  if (mixer::FileOpens(file) && lib->open_lib_file(file.c_str()) == 1) lib->load(0);
  return lib;
}

mtr_material* FindMaterialByCode(const mtr_lib& library, std::uint32_t code) {
  // The first material in list order wins when several carry the same code.
  for (mtr_material* m = library.materials; m; m = m->pNext)
    if (std::uint32_t(m->iWord68) == code) return m;
  return nullptr;
}

// The group puts itself at the front of the caller's list and keeps the address of the list head,
// which the destructor uses. The head must therefore outlive the group.
CModelGroupObject::CModelGroupObject(CModelGroupObject** list) : list_(list) {
  next_ = *list_;
  if (next_) next_->previous_ = this;
  *list_ = this;
}

CModelGroupObject::~CModelGroupObject() {
  // Without a predecessor the head moves on only if it still names this group.
  if (previous_) previous_->next_ = next_;
  else if (*list_ == this) *list_ = next_;
  if (next_) next_->previous_ = previous_;
}

bool CModelGroupObject::LoadTrack(const char* path, std::int32_t, std::int32_t material_type, std::int32_t load_flags) {
  type_ = kTrack;
  // Loaded into a local first, so a file that fails leaves the earlier scene and its handles in
  // place.
  auto scene = std::make_unique<stStaticScene>("", path);
  if (!scene->Load(false)) return false;
  scene_ = std::move(scene);
  handles_.clear();
  // Handle i belongs to group i. HandleOf and FindObject index by that rule, so the order must not
  // change.
  for (std::uint32_t i = 0; i < scene_->dwGroupCount; ++i)
    handles_.push_back(std::make_unique<CWorldObjectHandle>(kKindTrackGroup, &scene_->pGroups[i], this, nullptr));
  // This handle without a group follows the last real one; lookups bounded by dwGroupCount do not
  // reach it.
  handles_.push_back(std::make_unique<CWorldObjectHandle>(kKindTrackGroup, nullptr, this, nullptr));
  // Negative load flags ask for the geometry alone: no libraries are read and no polygon gets its
  // material here.
  if (load_flags < 0) return true;
  // Goes to the front because LinkObject, AnimatedCopy and FindTrackTexture take the front entry
  // as the track's own library.
  container_.materials.insert(container_.materials.begin(),
                              LoadMaterialLibrary(MaterialLibraryPath(path, material_type), std::uint32_t(load_flags)));
  container_.animations.insert(container_.animations.begin(), LoadAnimationLibrary(std::string(path) + ".ANM"));
  // One empty slot per entry of the material name table. It has to be sized before LinkMaterials,
  // which fills the slots by entry number.
  animated_.assign(scene_->dwMaterialCount, nullptr);
  return LinkMaterials(material_type);
}

bool CModelGroupObject::LoadScene(const char* path, std::int32_t material_type, std::int32_t load_flags) {
  type_ = kModelScene;
  if (!container_.load(path, material_type, load_flags, 0)) return false;
  handles_.clear();
  // An instance may be placed in several cells; this list keeps its first appearance, so it gets
  // one handle, in the order of the walk.
  std::vector<ml_modelinfo*> seen;
  auto visit = [&](const QV_cCell& cell) {
    for (const auto& list : cell.lists)
      for (const auto& placed : list)
        if (placed->pInstance && std::find(seen.begin(), seen.end(), placed->pInstance) == seen.end())
          seen.push_back(placed->pInstance);
  };
  if (const stSpriteMap* map = container_.map.get())
    for (const auto& level : map->levels)
      for (std::size_t r = 0; level && r < level->rows.size(); ++r)
        for (std::size_t c = 0; level->rows[r] && c < level->rows[r]->cells.size(); ++c)
          if (const QV_cCell* cell = level->rows[r]->cells[c].get()) visit(*cell);
  for (ml_modelinfo* m : seen) handles_.push_back(std::make_unique<CWorldObjectHandle>(kKindInstance, m, this, nullptr));
  // The closing handle carries no instance. SceneObject leaves out the last handle, so this one
  // must be there or the last instance would be lost.
  handles_.push_back(std::make_unique<CWorldObjectHandle>(kKindInstance, nullptr, this, nullptr));
  return true;
}

// Every track object of every group once (bit 0 marks the done ones).
bool CModelGroupObject::LinkMaterials(std::int32_t material_type) {
  for (std::uint32_t i = 0; i < scene_->dwGroupCount; ++i) {
    const stTrackGroup& g = scene_->pGroups[i];
    // Running from 0 to the end of list 2 takes in all three lists. An object can stand in more
    // than one of them, which is why the flag is tested.
    for (std::uint32_t e = 0; e < g.ListEnd(2); ++e) {
      stTrackObject* t = g.ppEntries[e];
      if (!t || (t->dwFlags & kObjMaterialsLinked)) continue;
      t->dwFlags |= kObjMaterialsLinked;
      if (!LinkObject(t, material_type)) return false;
    }
  }
  return true;
}

namespace {

// The track file carries no track-object names, so the boxes name none.
constexpr const char* kNoName = "";

void CaptionBox(const char* format, const char* name) {
  char caption[128];
  std::snprintf(caption, sizeof caption, format, name);
  MessageBoxA(nullptr, " ", caption, MB_OK);
}

}  // namespace

bool CModelGroupObject::LinkObject(stTrackObject* t, std::int32_t material_type) {
  if (t->wPolygonCount == 0) CaptionBox("Object with no polygons: %s", kNoName);
  const mtr_lib& lib = *container_.materials.front();
  const std::uint32_t record = scene_->dwMaterialRecordSize;
  // Starting at -1 lets entry 0 pass the order test below, and 64 bits hold any unsigned entry
  // without a change of sign.
  std::int64_t previous_entry = -1;
  std::uint32_t previous_code = 0;
  mtr_material* previous = nullptr;
  for (std::uint32_t k = 0; k < t->wPolygonCount; ++k) {
    stTrackPolygon& p = t->pFirstPolygon[k];
    const std::uint32_t entry = p.dwMaterial / kMaterialEntryBytes;
    mtr_material* m = nullptr;
    if (entry < scene_->dwMaterialCount) {
      // Names lie in records of fixed size. One that fills its record has no terminator, so the
      // length is bounded by the record and the text copied before NameToCode reads it.
      const char* text = scene_->pMaterialNames.get() + std::size_t(entry) * record;
      const std::uint32_t code = std::uint32_t(NameToCode(std::string(text, strnlen(text, record)).c_str()));
      // An entry below its predecessor's is reported, and linking goes on: entries 3, 5, 4 give
      // one box. The order decides only how often the lookup below can be saved.
      if (std::int64_t(entry) < previous_entry) CaptionBox("Material sort error in: %s", kNoName);
      // Neighbouring polygons often share a material, and reusing the last result spares a walk
      // through the library's list.
      m = previous && code == previous_code ? previous : FindMaterialByCode(lib, code);
      previous_entry = entry, previous_code = code, previous = m;
    }
    if (!m) {  // also a material reference past the name table
      MessageBoxA(nullptr, "Material not found", "Zolvane error", MB_OK | MB_ICONERROR);
      // The false travels through LinkMaterials to LoadTrack. The new scene and its handles are
      // already in place by then and stay there.
      return false;
    }
    // A material with fewer than two frames has no phase to set, so the polygon uses the library's
    // own.
    p.pMaterial = FrameCount(m) < 2 ? m : AnimatedCopy(entry, m, material_type);
    if ((p.dwFlags & kPolyShadowTexture) && material_type == kSceneHardware)
      ForEachMaterialTexture(p.pMaterial, [](mtr_texture* x) {
        if (x->pSlot) x->pSlot->dwFlags |= TEX_VIDEO_NOW;
      });
  }
  return true;
}

// One copy per material name, made once: its own set (type 2, keeping bit 3) over the
// original's frames, so that the track can set its own phase. The library owns it.
mtr_material* CModelGroupObject::AnimatedCopy(std::uint32_t entry, mtr_material* m, std::int32_t material_type) {
  // LinkObject found the material through this entry, so it lies below dwMaterialCount, the size
  // of the table.
  if (animated_[entry]) return animated_[entry];
  auto* copy = new mtr_material(0);
  m->copy_to(copy);
  auto* set = new mtr_texset(0);
  m->pTexsets->copy_to(set);
  // Kind 9 becomes 10 and kind 5 becomes 2: bit 3 survives and the rest is replaced.
  set->iKind = 2 | (set->iKind & 8);
  // The copy has exactly one set, whatever followed the original's first one.
  set->pNext = nullptr;
  set->dwOwnership = kOwnShared;
  copy->pTexsets = set;
  copy->dwOwnership = kOwnShared;
  copy->pNext = nullptr;
  if (material_type == kSceneHardware) {  // frames chained both ways
    mtr_texture* prev = nullptr;
    // The chain already runs forward through pNext; this fills in the way back. The frames are the
    // original's, so the links appear there too.
    for (mtr_texture* x = set->pFirst; x; prev = x, x = x->pNext) x->pPrev = prev;
  }
  container_.materials.front()->link_material(copy);
  animated_[entry] = copy;
  return copy;
}

mtr_texture* CModelGroupObject::FindTrackTexture(std::uint32_t id, std::int32_t width, std::int32_t height) const {
  if (type_ != kTrack || container_.materials.empty()) return nullptr;
  mtr_texture* found = nullptr;
  for (mtr_material* m = container_.materials.front()->materials; m && !found; m = m->pNext)
    ForEachMaterialTexture(m, [&](mtr_texture* x) {
      // Id, width and height must all agree. The walk over a material's textures runs to its end,
      // so found is tested here as well as in the loop.
      if (!found && x->dwId == id && x->iWidth == width && x->iHeight == height) found = x;
    });
  return found;
}

CWorldObject* CModelGroupObject::HandleOf(const stTrackGroup* group) const {
  if (!scene_ || !group) return nullptr;
  // A pointer before the array gives a very large unsigned index, so the one test below turns away
  // both sides.
  const std::size_t i = std::size_t(group - scene_->pGroups.get());
  return i < scene_->dwGroupCount ? handles_[i].get() : nullptr;
}

namespace {

template <typename F>
stTrackObject* FirstObject(const stTrackGroup& g, F match) {
  // The lists are searched in order, so an object of list 0 is preferred to one of list 1 or 2.
  for (std::uint32_t e = 0; e < g.ListEnd(2); ++e)
    if (stTrackObject* t = g.ppEntries[e]; t && match(*t)) return t;
  return nullptr;
}

}  // namespace

bool CModelGroupObject::GroupMatches(std::int32_t mode, std::int32_t key, stTrackGroup* g, stTrackObject** out) const {
  const std::uint32_t k = std::uint32_t(key);
  if (mode == 0) return true;
  if (mode == 1) {
    // Mode 1 tries the codes of the track objects before the group's own id. When only the id
    // matches, out keeps its earlier value, as it does in mode 0.
    if (stTrackObject* t = FirstObject(*g, [&](const stTrackObject& o) { return o.dwCode == k; })) {
      if (out) *out = t;
      return true;
    }
    return g->dwId == k;
  }
  // Mode 2 wants all bits of the key: 6 matches flags 7 and 14 but not 4. With out given the track
  // objects' flags decide, without it the group's.
  if (out) {
    stTrackObject* t = FirstObject(*g, [&](const stTrackObject& o) { return (o.dwFlags & k) == k; });
    if (t) *out = t;
    return t != nullptr;
  }
  return (g->dwFlags & k) == k;
}

ml_modelinfo* CModelGroupObject::SceneObject(std::size_t i) const {
  // Null at the closing handle and beyond it, so callers can count up until they meet null.
  return i + 1 < handles_.size() ? static_cast<ml_modelinfo*>(handles_[i]->pData) : nullptr;
}

CWorldObject* CModelGroupObject::FindSceneObject(std::int32_t mode, std::int32_t key, std::int32_t continue_) {
  const std::uint32_t k = std::uint32_t(key);
  // The cursor holds the index after the last hit, and continue_ resumes from there. A miss leaves
  // it at the end, so continued calls go on giving null until one starts again with 0.
  std::size_t i = continue_ ? find_cursor_ : 0;
  for (; SceneObject(i); ++i) {
    const ml_modelinfo* m = SceneObject(i);
    if (mode == 0 || (mode == 1 && std::uint32_t(m->key.iCode) == k) || (mode == 2 && (m->flags & k) == k)) {
      find_cursor_ = i + 1;
      return handles_[i].get();
    }
  }
  find_cursor_ = i;
  return nullptr;
}

CWorldObject* CModelGroupObject::FindObject(std::int32_t mode, std::int32_t key, std::int32_t continue_,
                                            stTrackObject** out) {
  if (mode < 0 || mode > 2) return nullptr;
  if (type_ == kModelScene) return FindSceneObject(mode, key, continue_);
  if (!scene_) return nullptr;
  // Both kinds of search share one cursor per group, so a second search begun in between moves the
  // place where the first would continue.
  std::size_t i = continue_ ? find_cursor_ : 0;
  for (; i < scene_->dwGroupCount; ++i)
    if (GroupMatches(mode, key, &scene_->pGroups[i], out)) {
      find_cursor_ = i + 1;
      return handles_[i].get();
    }
  find_cursor_ = i;
  return nullptr;
}

std::intptr_t CModelGroupObject::FindNextByTexture(std::int32_t mode, std::int32_t texture_id, std::int32_t continue_) {
  if (mode != 3 || type_ != kTrack) return 0;
  if (!continue_) texture_cursor_ = 0;
  for (; texture_cursor_ < animated_.size(); ++texture_cursor_) {
    mtr_material* m = animated_[texture_cursor_];
    bool match = false;
    ForEachMaterialTexture(m, [&](const mtr_texture* x) { match = match || x->dwId == std::uint32_t(texture_id); });
    // The cursor steps past the hit before the return, or the next continued call would find the
    // same material again. The answer is the material's address as an integer, 0 for none.
    if (match) return reinterpret_cast<std::intptr_t>(animated_[texture_cursor_++]);
  }
  return 0;
}

std::int32_t* CModelGroupObject::GetGroupInfo(std::int32_t* out) {
  // The whole array is copied, so out must have room for all of info_.
  std::memcpy(out, info_, sizeof info_);
  return out;
}

std::int32_t CModelGroupObject::SetGroupInfo(const stGroupInfoRequest* r) {
  if (type_ == kModelScene) {
    for (std::size_t i = 0; SceneObject(i); ++i) {
      ml_modelinfo* m = SceneObject(i);
      if (r->bFlags & 4u) m->set_lod_table(reinterpret_cast<float*>(r->iValue));
      // Setting comes before clearing, so a request with both bits leaves the flags of iSecond
      // cleared.
      if (r->bFlags & 1u) m->set_flags(std::uint32_t(r->iSecond));
      if (r->bFlags & 2u) m->clear_flags(std::uint32_t(r->iSecond));
    }
    if (r->bFlags & 4u) info_[1] = std::int32_t(r->iValue);
    return 1;
  }
  // A track accepts only the table request; bits 0 and 1 on their own give 0 and change nothing.
  if (!(r->bFlags & 4u) || !scene_) return 0;
  info_[1] = std::int32_t(r->iValue);
  // The groups keep this pointer and not a copy of the table, so it must stay alive while they use
  // it. It is taken from iValue at full width, since info_[1] holds only 32 bits.
  const auto* table = reinterpret_cast<const float*>(r->iValue);
  for (std::uint32_t i = 0; i < scene_->dwGroupCount; ++i) scene_->pGroups[i].pLodTable = table;
  return 1;
}

// Model scenes: the first hit of the scene's instances inside the box.
bool CModelGroupObject::SceneGroundAt(stGroundRecord* out, const float* box) const {
  ml_ray ray{{box[0], box[1], box[2]}, 0.0f, {box[3], box[4], box[5]}};
  ml_ray_hit hit{};
  hit.t = 1.0e30f;
  if (!container_.box_query(&hit, &ray, 0)) return false;
  *out = stGroundRecord{};
  out->afPosition[0] = hit.point.x, out->afPosition[1] = hit.point.y, out->afPosition[2] = hit.point.z;
  for (int i = 0; i < 3; ++i) out->afNormal[i] = hit.words[i];
  return true;
}

bool CModelGroupObject::GroundAt(stGroundRecord* out, const float* box) {
  if (type_ == kModelScene) return SceneGroundAt(out, box);
  if (!scene_) return false;
  coColliInfo info{};
  // Only the middle of the box in x and z is tested: 10 and 30 give 20. The box's two heights are
  // not used for a track.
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
  if (const stSpriteMap* map = type_ == kModelScene ? container_.map.get() : nullptr) {
    for (int i = 0; i < 3; ++i) origin[i] = minimum[i] = map->afLow[i], maximum[i] = map->afHigh[i];
    // Origin and minimum are filled as four floats, while the fourth element of maximum is not
    // written.
    origin[3] = minimum[3] = 0.0f;
    return true;
  }
  const CVisMap* g = scene_ ? scene_->pVisMap.get() : nullptr;
  if (!g) return false;
  for (int i = 0; i < 3; ++i) origin[i] = g->vOrigin[i], minimum[i] = g->vOrigin[i], maximum[i] = g->vFarCorner[i];
  origin[3] = minimum[3] = 0.0f;
  return true;
}

std::int32_t CModelGroupObject::SceneObjectsNear(float x, float y, float z, CWorldObject** out) const {
  // The array's size is not passed in, so the caller must provide room for each placed object of
  // the cell. An instance placed there twice is written twice.
  const QV_cCell* cell = container_.map ? container_.cell_at(x, y, z) : nullptr;
  std::int32_t n = 0;
  for (int list = 0; cell && list < kCellObjectLists; ++list)
    for (const auto& placed : cell->lists[list])
      for (std::size_t i = 0; SceneObject(i); ++i)
        if (SceneObject(i) == placed->pInstance) out[n++] = handles_[i].get();
  return n;
}

std::int32_t CModelGroupObject::ObjectsNear(float x, float y, float z, float, CWorldObject** out) {
  if (type_ == kModelScene) return SceneObjectsNear(x, y, z, out);
  CVisMap* g = scene_ ? scene_->pVisMap.get() : nullptr;
  const stVisCell* cell = nullptr;
  // The unnamed last float plays no part: the answer comes from the one cell that holds the point.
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
    // With pivot 0 and base 0 the power is 0 for each channel above zero, so AdjustColour
    // subtracts nothing and the saved colours return. This has to come before the copy is cleared
    // and the vertices are split, since the copy is indexed by the old vertex numbers.
    AdjustVertexColours(0.0f, 0.0f, 1);
    saved_colours_.clear();
    saved_colours_.shrink_to_fit();
  }
  scene_->UnshareVertices();
  // Computed after the split, so that each separated vertex gets a normal of its own.
  scene_->ComputeNormals();
  return true;
}

bool CModelGroupObject::RecomputeNormals() {
  if (scene_) scene_->ComputeNormals();
  return true;
}

// Every group's handle smooths its first list; the answer is false whatever happened.
bool CModelGroupObject::SmoothAll(float angle) {
  if (type_ != kTrack || !scene_) return false;
  for (const auto& h : handles_) h->SmoothNormals(nullptr, scene_.get(), angle);
  return false;
}

std::int32_t CModelGroupObject::GetMaterialProps(void* info) {
  auto* r = static_cast<stMaterialInfo*>(info);
  // The record is both key and result: id and size are read here, before FillMaterialInfo clears
  // and rewrites all of it.
  const mtr_texture* t = r ? FindTrackTexture(r->dwTextureId, r->iWidth, r->iHeight) : nullptr;
  if (!t) return 0;
  FillMaterialInfo(*t, r);
  return 1;
}

// The texture's flag word keeps bit 27 and takes the record's flags.
bool CModelGroupObject::SetMaterialProps(const void* info) {
  const auto* r = static_cast<const stMaterialInfo*>(info);
  mtr_texture* t = r ? FindTrackTexture(r->dwTextureId, r->iWidth, r->iHeight) : nullptr;
  if (!t) return false;
  if (!t->pSlot) return true;  // software textures have no flag word
  std::uint32_t& flags = t->pSlot->dwFlags;
  // The four flags are rebuilt from the record, so a field left at 0 clears its bit, while bOpaque
  // left at 0 sets TEX_POINT_FILTER.
  flags &= TEX_DEPTH_WRITES;
  if (!r->bOpaque) flags |= TEX_POINT_FILTER;
  if (r->bBit8) flags |= TEX_FOG;
  if (r->bBit18) flags |= TEX_MIP_ROOT;
  if (r->bBit9) flags |= 2u << 8;
  return true;
}

std::int32_t CModelGroupObject::SetTextureFrameAll(std::uint32_t frame) {
  if (type_ != kTrack) return 0;
  std::int32_t n = 0;
  // Each material with at least two frames adds 1; empty slots add 0.
  for (mtr_material* m : animated_) n += SetPhase(m, frame);
  return n;
}

std::uint32_t AdjustColour(std::uint32_t colour, float pivot, float base) {
  std::uint32_t result = 0;
  // The three low bytes are handled one at a time; bits 24 to 31 come out as 0.
  for (int shift = 16; shift >= 0; shift -= 8) {
    const float x = float((colour >> shift) & 255u) / 255.0f;
    const float d = x - pivot;
    // Below the pivot d is negative and would turn the power upside down. The sum stays
    // non-negative for a pivot of 0 or more, so a base between 0 and 1 gives a factor of at most
    // 1.
    const float e = d >= 0.0f ? d : pivot + x;
    // Moves the channel towards the pivot by a share of its distance. With pivot and base 0.5,
    // channel 255 has d = 0.5 and a factor of about 0.707, giving 164; channel 51 has d = -0.3 and
    // a factor of about 0.616, giving 98.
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
  // With keep, the first call saves the colours and later calls start from that copy, so
  // adjustments do not pile up. Without it each call works on the current colours and the effects
  // add up.
  if (keep && saved_colours_.empty()) saved_colours_.assign(colours, colours + n);
  const std::uint32_t* source = keep ? saved_colours_.data() : colours;
  for (std::uint32_t i = 0; i < n; ++i) colours[i] = AdjustColour(source[i], pivot, base);
  return true;
}
