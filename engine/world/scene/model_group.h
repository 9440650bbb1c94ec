#pragma once
// Model groups: the loaded track (type 1) with one kind-2 handle per track group and its
// linked materials, or a model scene (type 0) held in the scene container.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/display/records/mtr_records.h"
#include "engine/world/scene/scene.h"
#include "engine/world/scene/world_object.h"
#include "engine/world/zolvane.h"

class stStaticScene;

// What SetMaterialProps takes and GetMaterialProps fills: a track texture (found by id, width
// and height), its pixel layout and four flags of its texture flag word.
struct stMaterialInfo {
  std::uint32_t dwTextureId;
  std::int32_t iWidth;
  std::int32_t iHeight;
  std::int32_t iBitsPerPixel;
  std::int32_t iAlphaBits;
  std::int32_t iPaletted;
  const void* pPalette;
  char szName[32];
  std::uint8_t bOpaque;  // bit 10 clear
  std::uint8_t bBit8;
  std::uint8_t bBit18;
  std::uint8_t bBit9;
};

// The file names of the libraries a track, scene or object library reads: ".MTT" on a
// hardware device (material type 1), ".MTP" (or ".MLP" with the library-format switch) in
// software rendering.
std::string MaterialLibraryPath(const std::string& path, std::int32_t material_type);
// A material library read from `file`; an empty one when the file does not open.
std::unique_ptr<mtr_lib> LoadMaterialLibrary(const std::string& file, std::uint32_t texture_flags);
// Every animation of `file`; an empty library when the file does not open.
std::unique_ptr<anim_lib> LoadAnimationLibrary(const std::string& file);
// Every texture of every texture set of a material (none for null).
template <typename F>
void ForEachMaterialTexture(const mtr_material* m, F f) {
  for (const mtr_texset* s = m ? m->pTexsets : nullptr; s; s = s->pNext)
    for (mtr_texture* t = s->pFirst; t; t = t->pNext) f(t);
}
// The library's material whose name code is `code`, or null.
mtr_material* FindMaterialByCode(const mtr_lib& library, std::uint32_t code);

class CModelGroupObject final : public CModelGroup {
 public:
  static constexpr std::int32_t kModelScene = 0;
  static constexpr std::int32_t kTrack = 1;

  // Links itself at the head of the list.
  explicit CModelGroupObject(CModelGroupObject** list);
  ~CModelGroupObject();
  CModelGroupObject(const CModelGroupObject&) = delete;
  CModelGroupObject& operator=(const CModelGroupObject&) = delete;

  // Reads "<path>.trk" and its grid and builds the handles. Load flags below 0 stop there (no
  // materials); otherwise the track's material and animation libraries load and every polygon
  // is linked to its material (false when one is missing).
  bool LoadTrack(const char* path, std::int32_t mode, std::int32_t material_type, std::int32_t load_flags);
  // A model scene (type 0): the scene container loads "<path>" with its libraries.
  bool LoadScene(const char* path, std::int32_t material_type, std::int32_t load_flags);

  CWorldObject* FindObject(std::int32_t mode, std::int32_t key, std::int32_t continue_, stTrackObject** out) override;
  std::intptr_t FindNextByTexture(std::int32_t mode, std::int32_t texture_id, std::int32_t continue_) override;
  std::int32_t* GetGroupInfo(std::int32_t* out) override;
  std::int32_t SetGroupInfo(const stGroupInfoRequest* request) override;
  bool GroundAt(stGroundRecord* out, const float* box) override;
  bool GetBounds(float* origin, float* minimum, float* maximum) override;
  std::int32_t ObjectsNear(float x, float y, float z, float unused, CWorldObject** out) override;
  stStaticScene* GetStaticScene() override;
  bool RebuildNormals() override;
  bool RecomputeNormals() override;
  bool SmoothAll(float angle) override;
  bool SetMaterialProps(const void* info) override;
  std::int32_t GetMaterialProps(void* info) override;
  std::int32_t SetTextureFrameAll(std::uint32_t frame) override;
  bool AdjustVertexColours(float pivot, float base, std::uint8_t keep) override;

  std::int32_t Type() const { return type_; }
  CModelGroupObject* Next() const { return next_; }
  const std::vector<std::unique_ptr<CWorldObjectHandle>>& Handles() const { return handles_; }
  bool HasSavedColours() const { return !saved_colours_.empty(); }
  scene& Container() { return container_; }
  // One entry per track material name: the per-track copy of a multi-frame material, or null.
  const std::vector<mtr_material*>& AnimatedMaterials() const { return animated_; }

 private:
  CWorldObject* HandleOf(const stTrackGroup* group) const;
  bool GroupMatches(std::int32_t mode, std::int32_t key, stTrackGroup* g, stTrackObject** out) const;
  ml_modelinfo* SceneObject(std::size_t i) const;  // null past the last
  CWorldObject* FindSceneObject(std::int32_t mode, std::int32_t key, std::int32_t continue_);
  bool SceneGroundAt(stGroundRecord* out, const float* box) const;
  std::int32_t SceneObjectsNear(float x, float y, float z, CWorldObject** out) const;
  bool LinkMaterials(std::int32_t material_type);
  bool LinkObject(stTrackObject* object, std::int32_t material_type);
  mtr_material* AnimatedCopy(std::uint32_t entry, mtr_material* material, std::int32_t material_type);
  mtr_texture* FindTrackTexture(std::uint32_t id, std::int32_t width, std::int32_t height) const;

  std::size_t find_cursor_ = 0;
  std::int32_t info_[3] = {};
  std::int32_t type_ = kTrack;
  std::unique_ptr<stStaticScene> scene_;
  scene container_;
  std::vector<mtr_material*> animated_;
  std::size_t texture_cursor_ = 0;  // next entry of animated_ for FindNextByTexture
  CModelGroupObject* next_ = nullptr;
  CModelGroupObject* previous_ = nullptr;
  CModelGroupObject** list_;
  std::vector<std::unique_ptr<CWorldObjectHandle>> handles_;  // the last one's data is null
  std::vector<std::uint32_t> saved_colours_;
  std::uint8_t textures_loaded_ = 0;
};

// One vertex colour moved about the pivot: per channel x = c / 255, d = x - pivot,
// e = d (d >= 0) or pivot + x, x - base^e d, as a byte held to 0..255; top byte 0.
std::uint32_t AdjustColour(std::uint32_t colour, float pivot, float base);
