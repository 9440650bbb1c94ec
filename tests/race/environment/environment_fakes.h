/*
 * Stands in for the engine so that tests can see the effect of applying the conditions.
 * RecordingEngine hands out its own world and renderer, and the world its own group, sun and sky,
 * so a test reaches each target directly through the engine member. The options, view and camera
 * pairs of getter and setter copy whole structs, so fields that the environment reads and writes
 * back unchanged keep their start values. The call lists only grow, and a test that applies
 * conditions several times clears those it wants to compare afresh.
 */
#pragma once
// A recording engine for the environment's tests: a world with one track group, a renderer,
// views, engine cameras and bikes whose models record what the environment asks of them.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/world/scene/effect_texture.h"
#include "race/bike/bike.h"
#include "tests/fixtures/race/null_engine.h"

namespace environment_test {

struct RecordingObject : fixtures::NullWorldObject {
  // Copies the request, but not what its pointers refer to.
  void SetInfo(const stObjectInfo* info) override { infos.push_back(*info); }
  void SetLod(std::uint32_t level) override { lods.push_back(level); }
  void SetEffectTexture(CEffectTexture* t, std::int32_t slot) override { effects[slot] = t; }
  void ClearEffectTexture(std::int32_t slot) override { effects[slot] = nullptr, ++clears; }
  std::int32_t SetTextureFrame(std::int32_t frame, std::int32_t, void*) override {
    frames.push_back(frame);
    return 1;
  }
  void SetTrackGroup(CModelGroup* g) override { group = g; }
  // The distance table of the last level-of-detail request; null without one.
  const float* LodTable() const {
    // Searches from the newest request backwards, so a later table hides an earlier one. Only the
    // table's address was kept, so the table must still exist when a test reads it.
    for (auto i = infos.rbegin(); i != infos.rend(); ++i)
      if (i->dwRequest == 8) return reinterpret_cast<const float*>(i->iValue3);
    return nullptr;
  }
  std::vector<stObjectInfo> infos;
  std::vector<std::uint32_t> lods;
  std::map<int, CEffectTexture*> effects;
  int clears = 0;
  std::vector<std::int32_t> frames;
  CModelGroup* group = nullptr;
};

struct RecordingGroup : fixtures::NullModelGroup {
  CWorldObject* FindObject(std::int32_t mode, std::int32_t key, std::int32_t continue_, stTrackObject**) override {
    if (mode == 1) {
      // Uses find, not operator[], so a code the test hasn't created gives null instead of a new
      // object.
      auto i = byCode.find(key);
      return i == byCode.end() ? nullptr : &i->second;
    }
    if (mode != 2 || key != 1024) return nullptr;
    // One cursor serves the whole walk. With two objects, a call with continue_ 0 returns the
    // first, the next with continue_ set the second, and a third returns null. A new walk must
    // begin with continue_ 0, and two walks can't be interleaved.
    cursor = continue_ ? cursor + 1 : 0;
    return cursor < weatherObjects.size() ? &weatherObjects[cursor] : nullptr;
  }
  std::int32_t SetGroupInfo(const stGroupInfoRequest* r) override {
    groupInfos.push_back(*r);
    return 1;
  }
  bool AdjustVertexColours(float pivot, float base, std::uint8_t keep) override {
    adjustments.push_back({pivot, base, static_cast<float>(keep)});
    return true;
  }
  std::map<int, RecordingObject> byCode;
  std::vector<RecordingObject> weatherObjects;
  std::size_t cursor = 0;
  std::vector<stGroupInfoRequest> groupInfos;
  std::vector<std::vector<float>> adjustments;
};

struct RecordingWorld : fixtures::NullWorld {
  CModelGroup* GetFirstGroup() override { return &group; }
  CWorldObject* SetSunLight(std::int32_t, float intensity, const float*, const float* direction) override {
    sunIntensity = intensity;
    // Copies the three floats, since the caller's array may be gone when the test looks.
    sunDirection.assign(direction, direction + 3);
    return &sun;
  }
  CWorldObject* LoadObject(const char* name, const char* library, std::int32_t, std::uint8_t) override {
    // Recorded before the outcome is decided, so a load that fails through skyLoads is listed as
    // well.
    loads.push_back(std::string(name) + "@" + library);
    return skyLoads ? &sky : nullptr;
  }
  CEffectTexture* LoadEffectTexture(const char* file, std::int32_t flags) override {
    // Each texture is its own heap object, so the pointers handed out differ from each other and
    // stay valid while the vector grows.
    auto t = std::make_unique<CEffectTexture>();
    std::snprintf(t->szName, sizeof t->szName, "%s", file);
    t->iFlags = flags;
    textures.push_back(std::move(t));
    return textures.back().get();
  }
  // Only notes the pointer and frees nothing, so a test can still compare it with the texture or
  // object it loaded.
  void DestroyEffectTexture(CEffectTexture* t) override { destroyedTextures.push_back(t); }
  void DestroyObject(CWorldObject* o, std::int32_t) override { destroyedObjects.push_back(o); }
  // The names of the effect textures loaded, in order.
  std::vector<std::string> TextureNames() const {
    std::vector<std::string> n;
    for (const auto& t : textures) n.push_back(t->szName);
    return n;
  }
  RecordingGroup group;
  RecordingObject sun, sky;
  bool skyLoads = true;
  float sunIntensity = 0.0f;
  std::vector<float> sunDirection;
  std::vector<std::string> loads;
  std::vector<std::unique_ptr<CEffectTexture>> textures;
  std::vector<CEffectTexture*> destroyedTextures;
  std::vector<CWorldObject*> destroyedObjects;
};

struct RecordingRenderer : fixtures::NullRenderer {
  std::int32_t GetMaxTextureSize() override { return maxTexture; }
  std::int32_t maxTexture = 2048;
};

struct RecordingEngine : fixtures::NullEngine {
  CWorld* GetWorld() override { return &world; }
  CRenderer* GetRenderer() override { return &renderer; }
  stEngineOptions* GetOptions(stEngineOptions* o) override {
    *o = options;
    return o;
  }
  void SetOptions(const stEngineOptions* o) override { options = *o; }
  void LoadTextures(std::int32_t budget) override { textureLoads.push_back(budget); }
  RecordingWorld world;
  RecordingRenderer renderer;
  // The budget of 77 differs from the 300 the tests expect after applying, which shows whether the
  // options have been written.
  stEngineOptions options = {1, 1, 0.5f, 77};
  std::vector<std::int32_t> textureLoads;
};

struct RecordingView : fixtures::NullView {
  void SetDesc(const stViewDesc* d) override { desc = *d; }
  stViewDesc* GetDesc(stViewDesc* d) override {
    *d = desc;
    return d;
  }
  stViewDesc desc = {};
};

struct RecordingCamera : fixtures::NullCamera {
  void SetView(const stCameraParams* p) override { params = *p; }
  stCameraParams* GetView(stCameraParams* p) override {
    *p = params;
    return p;
  }
  stCameraParams params = {1000.0f, -0.5f, 1.0f};
};

// Bikes whose bike and rider models are recording objects, looked up by the bike's number (the
// class adds no member, so an array of them is an array of bikes).
class ModelBike : public CBike {
 public:
  // operator[] makes the pair of models on the first request for a number, so iNumber must be set
  // before; bikes with equal numbers would share their models.
  void* GetBikeModel() override { return &Models()[iNumber].first; }
  void* GetRiderModel() override { return &Models()[iNumber].second; }
  static std::map<int, std::pair<RecordingObject, RecordingObject>>& Models() {
    // Static, so the models outlive a test; the fixture has to clear them.
    static std::map<int, std::pair<RecordingObject, RecordingObject>> models;
    return models;
  }
};
static_assert(sizeof(ModelBike) == sizeof(CBike), "an array of model bikes is an array of bikes");

}  // namespace environment_test
