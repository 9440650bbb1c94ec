// End to end: model, material and animation files from the fixture writers load; an instance is
// placed, animated, transformed at two times and drawn by ml_modelinfo::draw into the back
// surface of a 640x480 hardware mode. The frames are written as BMP files for a person to look
// at (into $ZV_SCENE_DIR when set).
#include <cmath>
#include <cstdlib>

#include "engine/display/d3d/screenshot.h"
#include "engine/models/anim/anim_lib.h"
#include "engine/models/anim/light.h"
#include "engine/models/geometry/camera.h"
#include "engine/models/model/model_lib.h"
#include "engine/models/model/mtr_lib.h"
#include "tests/engine/display/d3d_draw/draw_fixture.h"
#include "tests/engine/models/geometry/draw_stage_fixture.h"
#include "tests/engine/models/model/model_fixture.h"
#include "tests/fixtures/mtp_writer.h"

namespace scenetest {
namespace {

using namespace fixtures;
using modeltest::Find;
using modeltest::Obj;
using modeltest::V;

constexpr std::uint16_t kRed = 0xF800, kYellow = 0xFFE0;
constexpr std::uint32_t kShown = kObjActive | 0x1000;

// A cube of half size s around c: 24 vertices (four per face, with the face's normal), 12
// triangles wound counter-clockwise seen from outside.
MdlMesh Cube(float s, float cx, float cy, float cz) {
  MdlMesh m;
  const float n[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  for (int f = 0; f < 6; ++f) {
    // Two axes across the face, chosen so that (a x b) = n.
    float a[3] = {n[f][1], n[f][2], n[f][0]}, b[3];
    b[0] = n[f][1] * a[2] - n[f][2] * a[1];
    b[1] = n[f][2] * a[0] - n[f][0] * a[2];
    b[2] = n[f][0] * a[1] - n[f][1] * a[0];
    const float corner[4][2] = {{-1, -1}, {1, -1}, {1, 1}, {-1, 1}};
    for (int k = 0; k < 4; ++k) {
      MdlVertex v;
      for (int i = 0; i < 3; ++i) {
        v.pos[i] = (i == 0 ? cx : i == 1 ? cy : cz) + s * (n[f][i] + corner[k][0] * a[i] + corner[k][1] * b[i]);
        v.normal[i] = n[f][i];
      }
      v.u = corner[k][0] > 0 ? 1.0f : 0.0f;
      v.v = corner[k][1] > 0 ? 1.0f : 0.0f;
      v.intensity = 1.0f;
      m.vertices.push_back(v);
    }
    const std::uint32_t o = std::uint32_t(4 * f);
    m.polygons.push_back(modeltest::Tri(o, o + 1, o + 2, 0));
    m.polygons.push_back(modeltest::Tri(o, o + 2, o + 3, 0));
  }
  return m;
}

// root -> body (lit cube) | arm (box turned by the animation) | flag (quad skinned by bone) |
// bone | sail (patch grid).
MdlLibrary SceneModels() {
  MdlLevel l;
  l.name = "bike";
  MdlObject root = Obj(0, "root", 0, -1, -1, 1);
  root.radius = 4.0f;
  MdlObject body = Obj(1, "body", 4, 0, 2, -1);
  body.mesh = Cube(1.0f, 0, 0, 0);
  body.flags = kObjNormals;
  body.slots = {{"check", 0x11}};
  MdlObject arm = Obj(2, "arm", 4, 0, 3, -1);
  arm.mesh = Cube(0.35f, 1.9f, 0, 0);  // sticks out to the right of its pivot at the body's centre
  arm.slots = {{"plain", 0x22}};
  MdlObject flag = Obj(3, "flag", 4, 0, 4, -1);
  flag.kind = 5;
  flag.mesh.vertices = {V(-0.6f, 1.2f, 1.01f), V(0.6f, 1.2f, 1.01f), V(0.6f, 1.9f, 1.01f), V(-0.6f, 1.9f, 1.01f)};
  flag.mesh.polygons = {modeltest::Tri(0, 1, 2, 0), modeltest::Tri(0, 2, 3, 0)};
  flag.slots = {{"plain", 0x22}};
  MdlObject bone = Obj(4, "bone", 5, 0, 5, -1);
  bone.bone.influences = {{"flag", {0, 1, 2, 3}, {}}};
  MdlObject sail = Obj(5, "sail", 1, 0, -1, -1);
  MdlGrid& g = sail.grid;
  g.rows = g.columns = 4;
  g.basis_u = g.basis_v = 2;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      g.points.push_back({-2.8f + 0.45f * float(c), -1.6f + 0.9f * float(r), 0.3f * float((r + c) % 2), 1.0f});
  sail.slots = {{"check", 0x11}};
  l.objects = {root, body, arm, flag, bone, sail};
  MdlModel m;
  m.name = "bike";
  m.levels = {l};
  MdlLibrary lib;
  lib.models = {m};
  return lib;
}

MtpPicture Checker(const std::string& name, std::uint16_t a, std::uint16_t b) {
  MtpPicture p;
  p.name = name;
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      const std::uint16_t c = ((x / 2 + y / 2) % 2) ? a : b;
      p.pixels.push_back(std::uint8_t(c & 0xFF));
      p.pixels.push_back(std::uint8_t(c >> 8));
    }
  return p;
}

MtpLibrary SceneMaterials() {
  MtpLibrary lib;
  lib.pictures = {Checker("check", kRed, kYellow), Checker("plain", 0x07FF, 0x07FF)};
  MtpMaterial check;
  check.name = "check";
  check.key = 0x11;
  check.ambient = 0.35f;
  check.diffuse = 0.65f;
  check.textures = {{"check", 1, 8, 8, 1, -1, 0, 0}};
  MtpMaterial plain;
  plain.name = "plain";
  plain.key = 0x22;
  plain.textures = {{"plain", 2, 8, 8, 1, -1, 0, 0}};
  lib.materials = {check, plain};
  return lib;
}

// The arm turns 90 degrees about z in one second.
AnmLibrary SceneAnimation() {
  AnmAnimation a;
  a.name = "turn";
  a.packed = true;
  AnmChannel c;
  c.target = "arm";
  c.code = 6;
  c.keys = {{0, 0, 0, 0}, {1, 90, 0, 0}};
  a.objects.push_back({"arm", {c}, {}, {}, -1});
  return {{a}};
}

struct screen_point {
  int x, y;
};

class ModelSceneTest : public drawtest::DrawTest {
 protected:
  TempDir files_;
  render_context context_;
  camera cam_;
  viewport vp_{nullptr, 0, 0, &cam_, 0, 0, 640, 480};
  light sun_;
  light* lights_[2] = {&sun_, nullptr};
  std::unique_ptr<mtr_lib> materials_;
  std::unique_ptr<anim_lib> anims_;
  std::unique_ptr<model_lib> models_;
  ml_modelinfo* bike_ = nullptr;

  void SetUp() override {
    DrawTest::SetUp();
    current_render_context = &context_;
    context_.mode = kModeHardware;
    context_.lights = lights_;
    mtr_lib::display = layer_.get();
    files_.WriteFile("scene.mtp", WriteMtp(SceneMaterials()));
    files_.WriteFile("scene.mdl", WriteMdl(SceneModels()));
    files_.WriteFile("scene.anm", WriteAnm(SceneAnimation()));
    materials_ = std::make_unique<mtr_lib>("scene");
    ASSERT_EQ(materials_->open_lib_file("scene.mtp"), 1);
    materials_->load(0, 0);
    anims_ = std::make_unique<anim_lib>("scene");
    anims_->open_lib_file("scene.anm");
    anims_->load(0);
    models_ = std::make_unique<model_lib>("scene");
    ASSERT_EQ(models_->open_lib_file("scene.mdl"), 1);
    ASSERT_EQ(models_->load_model("bike", 1), 1);
    bike_ = models_->create_instance("bike", materials_.get(), 1);
    ASSERT_NE(bike_, nullptr);
    ASSERT_EQ(bike_->bind_anim_lib(anims_.get(), models_.get()), 1);
    bike_->set_curanim(FixtureNameCode("turn"));
    for (ml_head* o = bike_->objects; o; o = o->next) o->flags |= kShown;
    ASSERT_TRUE(layer_->ManageTextures(100, MANAGE_NEW_ONLY));
    layer_->SetBackgroundColor(0, 0, 0);
    // The camera sits at the origin looking along -z; the light comes from the upper right.
    drawtest::set_up_view(cam_, vp_);
    sun_.type = kLightDirectional;
    sun_.position = {0.8f, 0.45f, 0.4f, 0};
    sun_.colour[0] = 1.0f;
  }
  void TearDown() override {
    bike_->anims = nullptr;
    models_.reset();
    anims_.reset();
    materials_.reset();
    mtr_lib::display = &g_D3D;
    current_render_context = nullptr;
    DrawTest::TearDown();
  }
  // The bike at (0, 0, -9), turned to show its front, right and top faces, posed at time t.
  std::vector<std::uint16_t> Frame(float t, const std::string& name) {
    bike_->angles[0] = 0.45f;
    bike_->angles[1] = -0.6f;
    bike_->angles[2] = 0.0f;
    bike_->set_position({0, 0, -9, 0});
    bike_->clear_flags(kModelTransformed);
    bike_->calc_transform(t);
    EXPECT_TRUE(layer_->BeginFrame(1));
    bike_->draw(&vp_, 0);
    EXPECT_TRUE(layer_->EndFrame());
    std::vector<std::uint16_t> px(640 * 480);
    for (int y = 0; y < 480; ++y)
      for (int x = 0; x < 640; ++x) px[y * 640 + x] = Pixel(layer_->m_pFront, x, y);
    const char* dir = std::getenv("ZV_SCENE_DIR");
    const std::string path = (dir ? std::string(dir) + "/" : files_.Path() + "/") + name;
    EXPECT_TRUE(SaveBmp16(px.data(), 640, 480, path.c_str()));
    return px;
  }
  // Where a point of an object's own space lands on the screen.
  screen_point Screen(const char* object, float x, float y, float z) {
    const mat4& W = Find(bike_, object)->full()->world;
    vec4 w, c;
    mat_transform_point(w, vec3{x, y, z}, W);
    const float* M = cam_.clip.m;
    c.x = w.x * M[0] + w.y * M[4] + w.z * M[8] + M[12];
    c.y = w.x * M[1] + w.y * M[5] + w.z * M[9] + M[13];
    c.w = w.x * M[3] + w.y * M[7] + w.z * M[11] + M[15];
    return {int(c.x / c.w * 319.0f + 319.0f), int(239.0f - c.y / c.w * 239.0f)};
  }
};

int Brightness(std::uint16_t p) { return (p >> 11) + ((p >> 5) & 63) / 2 + (p & 31); }

// The brightest pixel within 6 pixels of a point (checker squares differ in colour).
std::uint16_t Around(const std::vector<std::uint16_t>& px, screen_point s) {
  std::uint16_t best = 0;
  for (int dy = -6; dy <= 6; ++dy)
    for (int dx = -6; dx <= 6; ++dx) {
      const int x = s.x + dx, y = s.y + dy;
      if (x < 0 || y < 0 || x >= 640 || y >= 480) continue;
      if (Brightness(px[y * 640 + x]) > Brightness(best)) best = px[y * 640 + x];
    }
  return best;
}

TEST_F(ModelSceneTest, AnimatedLitTexturedModelIsDrawnWhereTheCameraPutsIt) {
  const std::vector<std::uint16_t> t0 = Frame(0.0f, "scene_t0");
  const screen_point centre = Screen("body", 0, 0, 0);
  EXPECT_NEAR(centre.x, 319, 3);
  EXPECT_NEAR(centre.y, 239, 3);
  EXPECT_NE(t0[centre.y * 640 + centre.x], 0);
  EXPECT_EQ(t0[10 * 640 + 10], 0);    // background in the corners
  EXPECT_EQ(t0[470 * 640 + 630], 0);
  // Both checker colours appear on the cube, each with red the strongest component.
  int reds = 0, yellows = 0;
  for (int y = centre.y - 60; y < centre.y + 60; ++y)
    for (int x = centre.x - 60; x < centre.x + 60; ++x) {
      const std::uint16_t p = t0[y * 640 + x];
      const int r = p >> 11, g = (p >> 5) & 63, b = p & 31;
      if (r > 8 && b == 0 && g < 8) ++reds;
      if (r > 8 && b == 0 && g > r) ++yellows;
    }
  EXPECT_GT(reds, 200);
  EXPECT_GT(yellows, 200);
  // The right face (towards the light) is brighter than the front face (mostly away from it).
  const std::uint16_t right = Around(t0, Screen("body", 1.0f, 0.0f, 0.3f));
  const std::uint16_t front = Around(t0, Screen("body", -0.3f, -0.3f, 1.0f));
  EXPECT_GT(right >> 11, (front >> 11) + 2) << std::hex << right << " " << front;

  // A second later the arm has turned up: where its tip was is now empty, its new place is not.
  const screen_point tip0 = Screen("arm", 2.1f, 0, 0);
  const std::vector<std::uint16_t> t1 = Frame(1.0f, "scene_t1");
  const screen_point tip1 = Screen("arm", 2.1f, 0, 0);
  EXPECT_GT(std::abs(tip1.y - tip0.y) + std::abs(tip1.x - tip0.x), 40);
  EXPECT_NE(t0[tip0.y * 640 + tip0.x], 0);
  EXPECT_EQ(t1[tip0.y * 640 + tip0.x], 0);
  EXPECT_NE(t1[tip1.y * 640 + tip1.x], 0);
  EXPECT_EQ(t1[centre.y * 640 + centre.x] != 0, true);
  // The skinned flag and the patch grid are drawn too. The flag lands where its unskinned mesh
  // would (its world matrix), in its own colour (no red, unlike the cube behind it).
  const screen_point flag = Screen("flag", 0, 1.55f, 1.01f);
  EXPECT_NE(t1[flag.y * 640 + flag.x], 0);
  const std::uint16_t flag0 = t0[flag.y * 640 + flag.x];
  EXPECT_TRUE(flag0 != 0 && (flag0 >> 11) == 0) << std::hex << flag0;
  const screen_point sail = Screen("sail", -2.1f, -0.25f, 0.15f);
  EXPECT_NE(t1[sail.y * 640 + sail.x], 0);
}

}  // namespace
}  // namespace scenetest
