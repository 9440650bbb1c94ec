#pragma once
// The world of one race: cameras, groups, object libraries and handles, effect textures, the
// sun and the track's two skid-mark sets.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/world/scene/effect_texture.h"
#include "engine/world/scene/trackside.h"
#include "engine/world/scene/world_object.h"
#include "engine/world/zolvane.h"

class CCameraObject;
class CModelGroupObject;
class CViewObject;
struct render_context;

// One per library path, shared by every object loaded from it.
struct stObjectLibrary {
  stObjectLibrary* pNext = nullptr;
  stObjectLibrary* pPrevious = nullptr;
  char szName[64] = {};  // empty for the sun's library
  std::int32_t iListCount = 0;
  std::vector<stRigidModel*> rigidModels;  // newest first; models of one id share geometry
  stQuadRecord* pQuad = nullptr;
  std::vector<std::uint32_t> materialCodes;  // the name codes of the ".mtn" file
};

class CWorldScene final : public CWorld {
 public:
  static constexpr std::size_t kMaxHandles = 5000;
  static constexpr std::int32_t kSkidCapacity = 1024;
  using ViewList = std::function<CViewObject*()>;

  // `views` gives the head of the display object's views (null without one); `context` takes
  // the texture time and the sun intensity.
  CWorldScene(CEngine* engine, render_context* context, ViewList views);
  ~CWorldScene();
  CWorldScene(const CWorldScene&) = delete;
  CWorldScene& operator=(const CWorldScene&) = delete;

  std::int32_t GetObjectCount() override;
  CCamera* CreateCamera() override;
  void DestroyCamera(CCamera* camera) override;
  CModelGroup* LoadTrack(const char* path, void* ignored, std::int32_t load_flags) override;
  void DestroyGroup(CModelGroup* group) override;
  CWorldObject* LoadObject(const char* name, const char* library, std::int32_t keep, std::uint8_t report) override;
  CEffectTexture* LoadEffectTexture(const char* file, std::int32_t flags) override;
  CEffectTexture* GetEnvironmentTexture(std::int32_t flags) override;
  CWorldObject* CreateQuadObject(void* ignored, const char* picture) override;
  void DestroyEffectTexture(CEffectTexture* texture) override;
  void DestroyObject(CWorldObject* object, std::int32_t mode) override;
  CWorldObject* SetSunLight(std::int32_t skip, float intensity, const float* colour, const float* direction) override;
  bool GetPathPoint(const char* path, float distance, float* out, std::int32_t type) override;
  float GetPathLength(const char* path, std::int32_t type) override;
  bool NextPathKey(const char* path, std::int32_t type, std::int32_t continue_, float* out) override;
  float GetPathDistance(const char* path, std::int32_t type, float x, float y, float z, float w) override;
  CColObjectGrid* CreateTracksideObjects() override;
  void DestroyTracksideObjects(CColObjectGrid* grid) override;
  CModelGroup* GetFirstGroup() override;
  float GetTextureTime() override;
  void SetTextureTime(float time) override;
  std::int32_t StepAnimationCursor(CWorldObject* object, std::int32_t step) override;
  bool SetMaterialProps(const void* info) override;
  bool GetMaterialProps(void* info) override;
  CWorldObject* FindObject(std::int32_t mode, std::int32_t key, std::int32_t continue_, void* ignored) override;
  CSkidMarks* GetSkidMarks() override;
  CSkidMarks* GetRaceLine() override;

  CCameraObject* Cameras() const { return cameras_; }
  stObjectLibrary* Libraries() const { return libraries_; }
  const std::vector<CWorldObjectHandle*>& Handles() const { return handles_; }

 private:
  // The trackside grid loads and gives back its models through the world.
  class TracksideHost final : public ITracksideHost {
   public:
    explicit TracksideHost(CWorldScene* world) : world_(world) {}
    CWorldObject* LoadObject(const char* name, const char* folder, bool keep, bool report) override;
    void DestroyObject(CWorldObject* object) override;

   private:
    CWorldScene* world_;
  };

  stObjectLibrary* FindLibrary(const std::string& name) const;
  stObjectLibrary* NewLibrary(const std::string& name);
  void ReleaseLibrary(stObjectLibrary* library);
  bool LibraryInUse(const stObjectLibrary* library) const;
  std::unique_ptr<stRigidModel> LoadRigidModel(stObjectLibrary* library, const char* name, const std::string& path,
                                               bool* listed);
  bool ReadMaterialNames(stObjectLibrary* library, const std::string& path, const stRigidModel& model);
  CWorldObjectHandle* Append(std::int32_t kind, void* data, stObjectLibrary* library);
  void DestroyHandle(CWorldObjectHandle* handle);
  void DestroyData(CWorldObjectHandle* handle);
  void DestroySkidSets();
  void ForgetSky(const CWorldObject* object);

  CCameraObject* cameras_ = nullptr;
  CModelGroupObject* groups_ = nullptr;
  CEngine* engine_;
  stObjectLibrary* libraries_ = nullptr;
  std::vector<CWorldObjectHandle*> handles_;
  CEffectTexture* effects_ = nullptr;
  float texture_time_ = 0.0f;
  std::size_t find_cursor_ = 0;
  CSkidMarks* skid_marks_ = nullptr;
  CSkidMarks* race_line_ = nullptr;
  render_context* context_;
  ViewList views_;
  TracksideHost trackside_host_{this};
};

// "a\b\lib.x" -> "a\b\lib": the library path cut at its first ".".
std::string LibraryName(const char* path);
// The drive and folder of a path, up to and with its last separator ("" without one).
std::string PathFolder(const std::string& path);
