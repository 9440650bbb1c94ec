// The particles' models loaded by the engine itself from the fixture library: every emitter gets
// its "EFFECT", and a kind of several frames walks the model through them as it ages.
#include <memory>
#include <string>
#include <vector>

#include "engine/display/records/mtr_records.h"
#include "engine/world/scene/rigid_model.h"
#include "engine/world/scene/world.h"
#include "engine/world/scene/world_object.h"
#include "engine/world/view/rigid_draw.h"
#include "engine/world/zolvane.h"
#include "race/core/library_state.h"
#include "race/effects/effects.h"
#include "tests/fixtures/engine_start.h"
#include "tests/engine/display/d3d/d3d_fixture.h"
#include "tests/fixtures/race/effect_models_writer.h"
#include "tests/fixtures/race/effects_writer.h"
#include "tests/fixtures/world_writer.h"

namespace {

constexpr const char* kDir = "Gfx\\Bikes\\Effects";

class EffectModelsEngineTest : public d3dtest::LayerTest {
 protected:
  void SetUp() override {
    LayerTest::SetUp();
    ResetRaceLibraryForTest();
    data_ = std::make_unique<fixtures::TempDir>(true);
    data_->WriteFile("Gfx/Bikes/Effects/Effects.bhv", fixtures::EffectsFileBytes(fixtures::SampleEffects()));
    data_->WriteFile("Gfx/Bikes/Effects/Skid.tga", fixtures::SolidTga(16, 16, 0x80404040u));
  }
  void Start() {
    engine_ = CreateEngine();
    renderer_ = engine_->Init(window_, "Software\\Orvath\\Tarvex");
    ASSERT_NE(renderer_, nullptr);
    ASSERT_TRUE(fixtures::SetHardwareMode(renderer_));
    ASSERT_NE(engine_->CreateWorld(), nullptr);
    ASSERT_TRUE(LoadEffects(engine_, kDir, nullptr));
  }
  void TearDown() override {
    UnloadEffects(engine_);
    if (engine_) engine_->Release();
    data_.reset();
    ResetRaceLibraryForTest();
    LayerTest::TearDown();
  }

  std::unique_ptr<fixtures::TempDir> data_;
  CEngine* engine_ = nullptr;
  CRenderer* renderer_ = nullptr;
};

std::int32_t Frame(CWorldObject* model) {
  stObjectInfo info{};
  info.dwRequest = 0x4;  // the model's texture frame
  model->GetInfo(&info);
  return std::int32_t(info.iValue2);
}

// The id of the texture the quad is drawn with at the model's present frame.
std::uint32_t DrawnTextureId(CWorldObject* model) {
  auto* handle = static_cast<CWorldObjectHandle*>(model);
  const stRigidModel* m = handle->Rigid();
  if (!m || !handle->pLibrary || m->geometry->polygons.empty()) return 0;
  const std::uint32_t index = m->geometry->polygons[0].w[1];
  if (index >= handle->pLibrary->materials.size()) return 0;
  const mtr_material* material = handle->pLibrary->materials[index];
  const mtr_texture* t = material ? RigidBatchTexture(*material, PartFrame(m->root, *material)) : nullptr;
  return t ? t->dwId : 0;
}

TEST_F(EffectModelsEngineTest, EveryEmitterLoadsItsModel) {
  fixtures::WriteEffectModels(data_->Path());
  Start();
  EXPECT_EQ(boxes_.Lines(), "");
  for (const stEmitter& e : g_particles.asEmitters) ASSERT_NE(e.psModel, nullptr);
  // Two hundred models of their own, not one shared.
  EXPECT_NE(g_particles.asEmitters[0].psModel, g_particles.asEmitters[199].psModel);
}

TEST_F(EffectModelsEngineTest, WithoutTheLibraryNoModelLoads) {
  Start();
  EXPECT_NE(boxes_.Lines().find("EFFECT"), std::string::npos) << boxes_.Lines();
  for (const stEmitter& e : g_particles.asEmitters) EXPECT_EQ(e.psModel, nullptr);
}

// Kind 0 lives 1.5 s over four frames: a new frame every 0.375 s, in order, ending on the last.
TEST_F(EffectModelsEngineTest, AnAgingSmokeParticleStepsThroughTheFrames) {
  fixtures::WriteEffectModels(data_->Path());
  Start();
  stEmission em = {};
  em.fSpeed = 20.0f;
  em.vPosition[1] = 1.0f;
  em.fStrength = 1.0f;
  float timer = 0.0f;
  EmitEffect(em, 0, timer);
  const stEmitter& e = g_particles.asEmitters[0];
  ASSERT_TRUE(e.bActive);
  ASSERT_EQ(e.psKind->iNumFrame, fixtures::kEffectFrames);
  std::vector<std::int32_t> seen = {Frame(e.psModel)};
  std::vector<std::uint32_t> drawn = {DrawnTextureId(e.psModel)};
  std::vector<int> changed_at;
  for (int tick = 1; e.bActive && tick < 200; ++tick) {
    UpdateEffects();
    if (e.bActive && Frame(e.psModel) != seen.back()) {
      seen.push_back(Frame(e.psModel));
      drawn.push_back(DrawnTextureId(e.psModel));
      changed_at.push_back(tick);
    }
  }
  EXPECT_FALSE(e.bActive);
  EXPECT_EQ(seen, (std::vector<std::int32_t>{0, 1, 2, 3}));
  // The picture drawn follows the frame: the material does not run on the clock.
  const std::uint32_t first = fixtures::kEffectFirstTextureId;
  EXPECT_EQ(drawn, (std::vector<std::uint32_t>{first, first + 1, first + 2, first + 3}));
  // Ages 0.38, 0.75 and 1.13 s, give or take the single-precision sum of the ticks.
  ASSERT_EQ(changed_at.size(), 3u);
  EXPECT_NEAR(changed_at[0], 38, 1);
  EXPECT_NEAR(changed_at[1], 75, 1);
  EXPECT_NEAR(changed_at[2], 113, 1);
}

}  // namespace
