#pragma once
// The world of one race: cameras, groups, object libraries and handles, effect textures, the
// sun and the track's two skid-mark sets.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/models/anim/light.h"
#include "engine/world/scene/effect_texture.h"
#include "engine/world/scene/trackside.h"
#include "engine/world/scene/world_object.h"
#include "engine/world/zolvane.h"

class CCameraObject;
class CD3DInterface;
class CLib2dSprite;
class CModelGroupObject;
class CViewObject;
class model_lib;
struct anim_lib;
struct anim_object;
struct anim_path;
struct mtr_lib;
struct mtr_material;
struct ml_modelinfo;
struct path_key;
struct render_context;

// One per library path, shared by every object loaded from it.
struct stObjectLibrary {
  stObjectLibrary* pNext = nullptr;
  stObjectLibrary* pPrevious = nullptr;
  char szName[64] = {};  // empty for the sun's library
  std::int32_t iListCount = 0;
  std::vector<stRigidModel*> rigidModels;  // newest first; models of one id share geometry
  std::unique_ptr<model_lib> models;       // "%s.mdl", or the sun's
  stQuadRecord* pQuad = nullptr;
  // The material table of rigid models: a polygon's material index picks the code of the
  // ".mtn" file and the library material resolved from it.
  std::vector<mtr_material*> materials;
  std::vector<std::uint32_t> materialCodes;
  std::unique_ptr<mtr_lib> materialLibrary;
  mtr_texture* pQuadTexture = nullptr;  // a quad library's texture
  std::unique_ptr<anim_lib> animations;  // "%s.anm"

  stObjectLibrary();
  ~stObjectLibrary();
  stObjectLibrary(const stObjectLibrary&) = delete;
  stObjectLibrary& operator=(const stObjectLibrary&) = delete;
};

// The data of the world's kind-3 handles: the sun record with its light and the instance that
// carries the light.
struct stWorldSun : stSunRecord {
  light lamp;
  ml_modelinfo* pInstance = nullptr;
};

class CWorldScene final : public CWorld {
 public:
  static constexpr std::size_t kMaxHandles = 5000;
  static constexpr std::int32_t kSkidCapacity = 1024;
  using ViewList = std::function<CViewObject*()>;
  using SpriteList = std::function<const std::vector<CLib2dSprite*>*()>;

  // The display back end that effect, quad and material textures are registered with.
  static CD3DInterface* display;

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

  // The display object's sprites, which lose textures of a released library.
  void SetSprites(SpriteList sprites) { sprites_ = std::move(sprites); }

  CCameraObject* Cameras() const { return cameras_; }
  CEffectTexture* EffectTextures() const { return effects_; }
  anim_object* AnimationCursor() const { return animation_cursor_; }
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

  static bool Hardware();
  stObjectLibrary* FindLibrary(const std::string& name) const;
  stObjectLibrary* NewLibrary(const std::string& name);
  void ReleaseLibrary(stObjectLibrary* library);
  void ForgetSpriteTextures(const stObjectLibrary& library);
  bool LibraryInUse(const stObjectLibrary* library) const;
  void OpenLibraries(stObjectLibrary* library, const std::string& path, bool animated);
  std::unique_ptr<stRigidModel> LoadRigidModel(stObjectLibrary* library, const char* name, const std::string& path,
                                               bool* listed);
  bool ReadMaterialNames(stObjectLibrary* library, const std::string& path, const stRigidModel& model);
  bool CheckMaterialIndices(const stObjectLibrary& library, const stRigidModel& model);
  CWorldObjectHandle* LoadRigidObject(stObjectLibrary* library, const char* name, const std::string& path,
                                      bool new_library);
  CWorldObjectHandle* LoadAnimatedObject(stObjectLibrary* library, const char* name, bool new_library, bool keep);
  CWorldObjectHandle* Append(std::int32_t kind, void* data, stObjectLibrary* library);
  void DestroyHandle(CWorldObjectHandle* handle);
  void DestroyData(CWorldObjectHandle* handle);
  void DestroySkidSets();
  void ForgetSky(const CWorldObject* object);
  CModelGroup* LoadModelScene(const char* path, std::int32_t material_type, std::int32_t load_flags);
  CEffectTexture* LoadFlare(CEffectTexture* effect);
  anim_path* FindPath(const char* name, std::int32_t type) const;

  CCameraObject* cameras_ = nullptr;
  CModelGroupObject* groups_ = nullptr;
  CEngine* engine_;
  stObjectLibrary* libraries_ = nullptr;
  std::vector<CWorldObjectHandle*> handles_;
  CEffectTexture* effects_ = nullptr;
  const path_key* path_cursor_ = nullptr;
  float texture_time_ = 0.0f;
  CWorldObjectHandle* animation_handle_ = nullptr;
  anim_object* animation_cursor_ = nullptr;
  std::size_t find_cursor_ = 0;
  CSkidMarks* skid_marks_ = nullptr;
  CSkidMarks* race_line_ = nullptr;
  render_context* context_;
  ViewList views_;
  SpriteList sprites_;
  TracksideHost trackside_host_{this};
};

// "a\b\lib.x" -> "a\b\lib": the library path cut at its first ".".
std::string LibraryName(const char* path);
// The drive and folder of a path, up to and with its last separator ("" without one).
std::string PathFolder(const std::string& path);

// 0xAARRGGBB as a 4-4-4-4 texel: alpha 0 gives 0, each channel c becomes
// min((c & 0xF8) + 8, 0xF8) & 0xF0; `half_alpha` reads the alpha from bits 25-31.
std::uint16_t EffectTexel(std::uint32_t argb, bool half_alpha);
// An alpha-only texel of the software rasteriser: the alpha's top four bits in bits 8-11,
// rounded as EffectTexel rounds a channel when `rounded` is set (effect textures; quads are not).
std::uint16_t AlphaTexel(std::uint32_t argb, bool rounded);
