#pragma once
// Model groups: the loaded track (type 1) with one kind-2 handle per track group.
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/world/scene/world_object.h"
#include "engine/world/zolvane.h"

class stStaticScene;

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
  // materials); linking the track's materials comes with the world, so other flags fail.
  bool LoadTrack(const char* path, std::int32_t mode, std::int32_t material_type, std::int32_t load_flags);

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

 private:
  CWorldObject* HandleOf(const stTrackGroup* group) const;
  bool GroupMatches(std::int32_t mode, std::int32_t key, stTrackGroup* g, stTrackObject** out) const;

  std::size_t find_cursor_ = 0;
  std::int32_t info_[3] = {};
  std::int32_t type_ = kTrack;
  std::unique_ptr<stStaticScene> scene_;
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
