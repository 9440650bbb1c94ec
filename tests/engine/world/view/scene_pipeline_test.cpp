#include "engine/world/view/scene_pipeline.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "engine/display/d3d/d3d_interface.h"
#include "engine/display/records/mtr_records.h"
#include "engine/models/geometry/camera.h"
#include "engine/models/geometry/mesh.h"
#include "engine/models/model/ml_modelinfo.h"
#include "engine/models/model/model_lib.h"
#include "engine/world/render_context.h"
#include "engine/world/scene/scene.h"
#include "engine/world/view_projection.h"
#include "tests/fixtures/message_box_recorder.h"
#include "tests/fixtures/scene_writer.h"

namespace {

using namespace fixtures;

constexpr std::uint32_t kCaster = 0x10000;
constexpr std::uint32_t kDrawnInView0 = 0x1000 | 1;

// Cells of 10 x 10 on a 4 x 4 grid; the camera stands at (15, 5, 38) looking along -z, far 60.
//   roof  (15, 0, 15) radius 8, cell (1, 1): the shadow caster
//   box   (15, 0, 15) radius 1, cell (1, 1): stands under the roof
//   open  (25, 0, 15) radius 1, cell (2, 1): in the open
//   behind (15, 0, 39.5) cell (1, 3): behind the near plane
//   free  (15, 0, 20): a model of the scene placed in no cell
class ScenePipelineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    current_render_context = &rc_;
    rc_.mode = kModeHardware;
    rc_.cell_pass = 1;
    rc_.flagged_objects = 1;
    rc_.view_number = 0;
    saved_mode_ = g_D3D.m_iRenderMode;
    SceneFiles s = EmptyScene(4, 4);
    Place(s, "roof", 15, 15, 8.0f, 1, 1);
    Place(s, "box", 15, 15, 1.0f, 1, 1);
    Place(s, "open", 25, 15, 1.0f, 2, 1);
    Place(s, "behind", 15, 39.5f, 1.0f, 1, 3);
    s.models.models.push_back(PlacedModel("free", {15.0f, 0.0f, 20.0f}, 1.0f));
    s.map.margin = {4, 4, 4};
    WriteScene(dir_, "gfx/Ring", s, false);
    ASSERT_TRUE(scene_.load("Gfx\\Ring", kSceneSoftware, 0, 0));
    cam_.mode = kCameraEuler;
    cam_.position = {15.0f, 5.0f, 38.0f, 0.0f};
    cam_.base_depth = 60.0f;
    cam_.set_fov(1.0471976f);
    vp_.frust.near_z = -1.0f;
    SetViewportScene(&vp_, &scene_);
    // The roof casts: the instance and its mesh object carry the caster flag; the mesh's
    // corners are at the caster's place once transformed.
    Roof().flags |= kCaster;
    Roof().objects->flags |= kCaster;
    for (ml_modelinfo* m : {&Roof(), &Model("box"), &Model("open")}) m->calc_transform(0.0f);
  }
  void TearDown() override {
    g_D3D.m_iRenderMode = saved_mode_;
    SetViewportScene(nullptr, nullptr);
    current_render_context = nullptr;
  }
  static void Place(SceneFiles& s, const char* name, float x, float z, float radius, std::uint32_t cx, std::uint32_t cz) {
    s.models.models.push_back(PlacedModel(name, {x, 0.0f, z}, radius));
    SceneCell(s, cx, cz).lists[0].push_back(PlacedRecord(name));
  }
  ml_modelinfo& Model(const std::string& name) { return *scene_.models.front()->find_model(FixtureNameCode(name)); }
  ml_modelinfo& Roof() { return Model("roof"); }
  ml_mesh& RoofMesh() { return *Roof().objects->mesh(); }
  void Shades(float a, float b, float c) {
    const float s[3] = {a, b, c};
    for (int i = 0; i < 3; ++i) RoofMesh().vertices[i].intensity = s[i];
  }
  std::set<std::string> Names(ml_modelinfo* const* list) {
    std::set<std::string> out;
    for (; *list; ++list) out.insert((*list)->key.szName);
    return out;
  }

  TempDir dir_;
  MessageBoxRecorder boxes_;
  render_context rc_;
  camera cam_;
  viewport vp_{nullptr, 0, 0, &cam_, 0, 0, 640, 480};
  scene scene_;
  int saved_mode_ = 0;
};

TEST_F(ScenePipelineTest, ShadeAverageAtTheThresholdCastsNoShadow) {
  ml_modelinfo& box = Model("box");
  struct Case {
    float a, b, c;
    float want;
  } cases[] = {
      {0.6f, 0.6f, 0.6f, 1.0f},  // (0.6 + 0.6 + 0.6) / 3 = 0.6: not below the threshold
      {0.59f, 0.59f, 0.59f, 0.5f},
      {0.7f, 0.7f, 0.7f, 1.0f},
      {0.0f, 0.0f, 1.7f, 0.5f},
  };
  for (const Case& c : cases) {
    Shades(c.a, c.b, c.c);
    box.shadow_caster = nullptr;
    EXPECT_EQ(TestInShadow(box, &scene_), c.want) << c.a << " " << c.b << " " << c.c;
    EXPECT_EQ(box.light_factor, c.want);
    EXPECT_EQ(box.shadow_caster, c.want == 0.5f ? &Roof() : nullptr);
  }
  rc_.shadow_threshold = 0.7f;
  Shades(0.6f, 0.6f, 0.6f);
  EXPECT_EQ(TestInShadow(box, &scene_), 0.5f);
  EXPECT_EQ(TestInShadow(Model("open"), &scene_), 1.0f);
}

TEST_F(ScenePipelineTest, RememberedCasterIsTestedFirstAndForgottenWhenItMisses) {
  ml_modelinfo& box = Model("box");
  Shades(0.1f, 0.1f, 0.1f);
  ASSERT_EQ(TestInShadow(box, &scene_), 0.5f);
  // Without a scene only the remembered caster can shade.
  EXPECT_EQ(TestInShadow(box, nullptr), 0.5f);
  box.position.x += 30.0f;  // out of the roof's sphere
  EXPECT_EQ(TestInShadow(box, nullptr), 1.0f);
  EXPECT_EQ(box.shadow_caster, nullptr);
}

TEST_F(ScenePipelineTest, TexturedCasterDecidesByTheTexelInHardwareRendering) {
  g_D3D.m_iRenderMode = D3DMODE_HARDWARE;
  Roof().objects->flags |= 0x8000;
  Shades(1.0f, 1.0f, 1.0f);  // the shade rule alone would give light
  std::uint16_t pixels[4] = {0, 0, 0, 0};
  mtr_texture texture;
  texture.iWidth = 2, texture.iHeight = 2, texture.iColorKey = -1;
  texture.pPixels = reinterpret_cast<std::uint8_t*>(pixels);
  mtr_texset set;
  set.iNumTextures = 1, set.pFirst = &texture, set.fFrameTime = 0.0f;
  mtr_material material;
  material.pTexsets = &set;
  RoofMesh().polygons[0].material = &material;
  ml_modelinfo& box = Model("box");
  // Corners at u = v = 0: the texel (0, 0) decides.
  struct Case {
    std::int32_t key;
    std::uint16_t texel;
    float want;
  } cases[] = {
      {-1, 0x0FFF, 1.0f},    // below 4096: transparent
      {-1, 0x1000, 0.5f},
      {0xF81F, 0xF81F, 1.0f},  // the colour key
      {0xF81F, 0x0000, 0.5f},
  };
  for (const Case& c : cases) {
    texture.iColorKey = c.key;
    pixels[0] = c.texel;
    box.shadow_caster = nullptr;
    EXPECT_EQ(TestInShadow(box, &scene_), c.want) << c.key << " " << c.texel;
  }
  // Coordinates far outside any int give a texel inside the texture.
  for (int i = 0; i < 3; ++i) RoofMesh().vertices[i].u = 3.0e30f, RoofMesh().vertices[i].v = -1.0e38f;
  pixels[0] = 0x1000;
  texture.iColorKey = -1;
  box.shadow_caster = nullptr;
  EXPECT_EQ(TestInShadow(box, &scene_), 0.5f);
  RoofMesh().polygons[0].material = nullptr;
}

TEST_F(ScenePipelineTest, ModeTwoListsAndDrawsTheVisibleInstances) {
  for (ml_modelinfo* m = scene_.models.front()->models; m; m = static_cast<ml_modelinfo*>(m->next)) {
    m->set_flags(kDrawnInView0);
    m->minus_one = 0.0f;
  }
  ml_modelinfo& free = Model("free");
  free.minus_one = -1.0f;  // no time: keeps its transform
  free.flags &= ~0x8u;
  Model("box").flags &= ~0x8u;
  vp_.prepare(2);  // runs the scene steps for the viewport's scene
  const std::set<std::string> visible = {"roof", "box", "open", "free"};
  EXPECT_EQ(Names(VisibleInstances()), visible);
  std::set<std::string> placed;
  for (stPlacedObject* const* o = PlacedObjectsInView(); *o; ++o) placed.insert((*o)->pInstance->key.szName);
  EXPECT_EQ(placed, (std::set<std::string>{"roof", "box", "open"}));
  EXPECT_FALSE(free.flags & 0x8u);
  EXPECT_TRUE(Model("box").flags & 0x8u);

  const int meshes = g_frame_stats.meshes;
  DrawModelScene(vp_, 2);
  for (const std::string& n : visible) EXPECT_TRUE(Model(n).flags & kSceneDrawn) << n;
  EXPECT_FALSE(Model("behind").flags & kSceneDrawn);
  EXPECT_GT(g_frame_stats.meshes, meshes);
  EXPECT_EQ(view_projection::far_z, -60.0f);
}

TEST_F(ScenePipelineTest, ModeTwoWithoutCameraListsNothing) {
  vp_.cam = nullptr;
  vp_.prepare(2);
  PrepareModelScene(vp_);  // the stage alone empties the lists too
  EXPECT_EQ(VisibleInstances()[0], nullptr);
  EXPECT_EQ(PlacedObjectsInView()[0], nullptr);
  EXPECT_EQ(SceneLightCount(), 0);
  DrawModelScene(vp_, 2);
}

}  // namespace
