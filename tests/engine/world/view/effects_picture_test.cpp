// The effects drawn through the display layer into the back buffer: skid-mark tiles on the road,
// a projected shadow through either render-to-texture route and a flat shadow, each darkening
// or colouring the pixels where it projects. With ZV_PICTURES set the frames are written there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "engine/display/d3d/screenshot.h"
#include "engine/world/scene/rigid_model.h"
#include "engine/world/scene/world_object.h"
#include "engine/world/view/shadow.h"
#include "engine/world/view/skid_draw.h"
#include "tests/engine/world/view/track_view_fixture.h"
#include "tests/fixtures/effect_pictures.h"
#include "tests/fixtures/world_writer.h"

namespace {

struct Rgb {
  int r, g, b;
};
// Expands a 5-6-5 pixel to 0..255 per channel, cutting fractions. A channel of 240 is stored as 30
// in five bits and comes back as 246, or as 60 in six bits and comes back as 242, so colour checks
// need a tolerance.
Rgb Channels(std::uint16_t p) { return Rgb{((p >> 11) & 31) * 255 / 31, ((p >> 5) & 63) * 255 / 63, (p & 31) * 255 / 31}; }
int Brightness(const Rgb& c) { return c.r + c.g + c.b; }

// Shared steps for the picture tests: load the road, begin a frame, draw one effect, copy the back
// buffer and sample it at world points. An effect goes after BeginFrame, which clears the buffer
// and draws the road, and before Pixels, which takes the copy.
class EffectsPictureTest : public viewtest::TrackViewTest {
 protected:
  void SetUp() override {
    TrackViewTest::SetUp();
    const char* out = std::getenv("ZV_PICTURES");
    if (out) out_ = out;
  }
  // A grey road from z -2 to -14 (y = -2) drawn with a texture of the world.
  void LoadRoad() {
    viewtest::Quad road;
    const float xs[4] = {-5, 5, 5, -5}, zs[4] = {-2, -2, -14, -14};
    for (int k = 0; k < 4; ++k) road.x[k] = xs[k], road.y[k] = -2.0f, road.z[k] = zs[k];
    road.flags = 0x40000 | 2;
    Load({{road}});
    // The road's middle in z is -8 and its half diagonal is sqrt(25 + 36), about 7.8, so a radius
    // of 8 covers it. The scene has to be loaded before this can be set.
    scene_->pObjects[0].vCentre[2] = -8.0f, scene_->pObjects[0].fRadius = 8.0f;
    data_->WriteFile("road.tga", fixtures::SolidTga(16, 16, 0xFFA0A0A0u));
    CEffectTexture* road_texture = world_->LoadEffectTexture("road.tga", 0);
    ASSERT_NE(road_texture, nullptr);
    sets_[0]->pFirst = road_texture->pTexture;
    view_ = View(0.0f, -1.0f, -1.0f);
    stViewDesc d;
    view_->GetDesc(&d);
    // Without fog, samples at different distances can be compared by brightness alone.
    d.bFog = 0;
    view_->SetDesc(&d);
  }
  void BeginFrame() {
    ASSERT_TRUE(renderer_->Clear(1));
    Render(view_);
  }
  // Counts object 0 alone, which serves because the road is the scene's single quad.
  std::int32_t Transformed() const { return scene_->pObjects[0].wVertexCount; }
  std::vector<std::uint16_t> Pixels(const char* name) {
    std::vector<std::uint16_t> out(640 * 480);
    std::uint16_t* p = nullptr;
    std::int32_t pitch = 0;
    EXPECT_TRUE(view_->LockBackBuffer(&p, &pitch));
    // A failed lock has already failed the test; the caller still gets a full-size black image
    // that it can index.
    if (!p) return out;
    // The pitch is in bytes and may exceed the 1280 bytes of a row's pixels, so each row is found
    // from a byte pointer before it is read as 16-bit pixels.
    for (int y = 0; y < 480; ++y)
      for (int x = 0; x < 640; ++x) out[std::size_t(y * 640 + x)] = reinterpret_cast<const std::uint16_t*>(
                                         reinterpret_cast<const std::uint8_t*>(p) + std::size_t(y) * pitch)[x];
    view_->UnlockBackBuffer();
    if (!out_.empty()) SaveBmp16(out.data(), 640, 480, (out_ + "/" + name).c_str());
    return out;
  }
  // The pixel a world point projects onto.
  Rgb At(const std::vector<std::uint16_t>& pixels, float x, float y, float z) {
    stViewVertex v;
    D3DTLVERTEX s;
    // Uses the camera's current matrix, so the camera must not move between drawing the frame and
    // sampling it.
    TransformPoint(static_cast<CCameraObject*>(camera_)->Engine().clip.m, x, y, z, v);
    ProjectVertex(v, s);
    const int px = int(s.sx), py = int(s.sy);
    EXPECT_TRUE(px >= 0 && px < 640 && py >= 0 && py < 480);
    return Channels(pixels[std::size_t(py * 640 + px)]);
  }

  std::string out_;
};

TEST_F(EffectsPictureTest, SkidTilesShowTheirQuarterOnTheRoad) {
  LoadRoad();
  const std::uint32_t tiles[4] = {0xFFF00000u, 0xFF00F000u, 0xFF0000F0u, 0xFFF0F000u};
  data_->WriteFile("skid.tga", fixtures::SkidTilesTga(32, tiles));
  CEffectTexture* skid = world_->LoadEffectTexture("skid.tga", 48);
  ASSERT_NE(skid, nullptr);
  CSkidMarks* set = world_->GetSkidMarks();
  set->pTexture = skid->pTexture;
  set->SetWidth(0.8f);
  const float up[3] = {0.0f, 1.0f, 0.0f};
  // Marks are centred at x -1.8, -0.6, 0.6 and 1.8. The 1.2 spacing exceeds the 0.8 width, so
  // neighbours do not cover each other's sample points, which lie halfway along at z -5.5.
  for (int t = 0; t < 4; ++t) {
    const float p0[3] = {float(t) * 1.2f - 1.8f, -2.0f, -5.0f}, p1[3] = {p0[0], -2.0f, -6.0f};
    set->StartMark(p0, p1, up, t);
  }
  BeginFrame();
  DrawSkidMarks(*view_, world_, Transformed(), set);
  const auto pixels = Pixels("skid_tiles");
  const Rgb expect[4] = {{240, 0, 0}, {0, 240, 0}, {0, 0, 240}, {240, 240, 0}};
  for (int t = 0; t < 4; ++t) {
    const Rgb c = At(pixels, float(t) * 1.2f - 1.8f, -2.0f, -5.5f);
    EXPECT_NEAR(c.r, expect[t].r, 24) << t;
    EXPECT_NEAR(c.g, expect[t].g, 24) << t;
    EXPECT_NEAR(c.b, expect[t].b, 24) << t;
  }
  // The road beside the marks keeps its grey.
  const Rgb road = At(pixels, 3.5f, -2.0f, -5.5f);
  // Channels are compared with each other because the check is for a neutral grey. The texture's
  // own grey is 160, so the limit of 120 also expects the road to be drawn darker than its
  // texture.
  EXPECT_NEAR(road.r, road.b, 12);
  EXPECT_NEAR(road.g, road.b, 12);
  EXPECT_LT(road.r, 120);
}

class ProjectedPictureTest : public EffectsPictureTest, public ::testing::WithParamInterface<bool> {};

TEST_P(ProjectedPictureTest, RoadDarkerUnderTheCaster) {
  const bool offscreen = GetParam();
  // The driver's value steers which route is taken, so it is set before RenderTextureShadows; the
  // assertion on the route flag confirms the choice.
  g_D3D.m_aDrivers[g_D3D.m_iDriver].devices[g_D3D.m_iDevice].iRenderTextureState = offscreen ? 0 : -1;
  LoadRoad();
  stViewDesc d;
  view_->GetDesc(&d);
  d.fShadowDistance = 50.0f;
  view_->SetDesc(&d);
  ASSERT_TRUE(view_->RenderTextureShadows());
  ASSERT_EQ(g_D3D.m_bRTTextureRoute == 0, offscreen);
  // A black box a metre across floating half a metre over the road.
  data_->WriteFile("caster.tga", fixtures::SolidTga(8, 8, 0xFF000000u));
  CEffectTexture* caster_texture = world_->LoadEffectTexture("caster.tga", 0);
  ASSERT_NE(caster_texture, nullptr);
  mtr_texset set;
  set.iNumTextures = 1;
  set.pFirst = caster_texture->pTexture;
  mtr_material material;
  material.pTexsets = &set;
  std::vector<mtr_material*> materials{&material};
  stRigidModel model{};
  model.dwNodeCount = 1;
  // Eight corners of the box and its six faces as quads (outward, counter-clockwise).
  std::vector<float> xyz(24);
  for (int c = 0; c < 8; ++c) {
    // Bits 0, 1 and 2 of the corner number choose x, y and z, so corner 5 is (0.5, -1.5, -7.5).
    // The array holds eight x, then eight y, then eight z.
    xyz[std::size_t(c)] = (c & 1) ? 0.5f : -0.5f;
    xyz[std::size_t(8 + c)] = (c & 2) ? -1.0f : -1.5f;
    xyz[std::size_t(16 + c)] = (c & 4) ? -7.5f : -8.5f;
  }
  const std::uint16_t faces[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  std::vector<stRmlPolygon> polygons(6);
  for (int f = 0; f < 6; ++f) {
    stRmlPolygon& p = polygons[std::size_t(f)];
    p = stRmlPolygon{};
    p.w[0] = 1;
    // Two 16-bit corners share a word, the earlier one in the low half: face {4, 5, 7, 6} gives
    // 0x00050004 and 0x00060007.
    p.w[2] = faces[f][0] | std::uint32_t(faces[f][1]) << 16;
    p.w[3] = faces[f][2] | std::uint32_t(faces[f][3]) << 16;
  }
  stRmlNode& n = model.root;
  n.pOwner = &model;
  n.pX = xyz.data(), n.pY = xyz.data() + 8, n.pZ = xyz.data() + 16;
  // Identity, because the corners are already in world coordinates.
  n.matrix = mat4{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
  n.levels[0] = stRmlLevel{8, 6, 0, 0, polygons.data()};
  stShadowPart part;
  ASSERT_EQ(CollectShadowParts(model, &materials, part), 1);

  const float sun[4] = {0.3f, 0.9f, 0.2f, 0.0f};
  BeginFrame();
  float rect[4];
  // The rectangle starts uninitialised, so it is reset before ShadowBounds works on it; the same
  // rectangle then serves both making the shadow texture and drawing it.
  ResetShadowRectangle(rect);
  ShadowBounds(world_, sun, kShadowBoundsParts, part, rect);
  RenderShadowTexture(*view_, world_, sun, Transformed(), rect, -2, part);
  const float caster[3] = {0.0f, -1.25f, -8.0f};
  DrawProjectedShadow(*view_, world_, sun, Transformed(), rect, caster);
  const auto pixels = Pixels(offscreen ? "shadow_offscreen" : "shadow_texture_route");
  // The box's centre seen from the sun lands 0.75 / 0.9 along the light's ground share.
  const float t = 0.75f / 0.9f;
  // With t about 0.83 the sample is at x -0.25, z -8.17.
  const Rgb under = At(pixels, 0.0f - 0.3f * t, -2.0f, -8.0f - 0.2f * t);
  const Rgb away = At(pixels, 3.5f, -2.0f, -4.0f);
  EXPECT_LT(Brightness(under), Brightness(away) * 85 / 100);
}

INSTANTIATE_TEST_SUITE_P(Routes, ProjectedPictureTest, ::testing::Values(false, true));

TEST_F(EffectsPictureTest, FlatShadowBlobUnderTheQuad) {
  LoadRoad();
  data_->WriteFile("blob.tga", fixtures::ShadowBlobTga(32, 0xA0000000u));
  CWorldObject* quad = world_->CreateQuadObject(nullptr, "blob.tga");
  ASSERT_NE(quad, nullptr);
  stQuadRecord* record = static_cast<CWorldObjectHandle*>(quad)->Quad();
  ASSERT_NE(record, nullptr);
  record->position = vec4{0.0f, -2.0f, -8.0f, 0.0f};
  record->vector = vec4{0.0f, 1.0f, 0.0f, 0.0f};
  // A zero light takes away any shift along the ground, leaving the blob's place to the record
  // alone.
  const float sun[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  BeginFrame();
  DrawFlatShadow(*view_, sun, Transformed(), *record);
  const auto pixels = Pixels("flat_shadow");
  // With no light share the blob spans x -0.3 .. 0.3 and z -8.2 .. -6.35 (the 3 x 2 grid).
  const Rgb centre = At(pixels, 0.0f, -2.0f, -7.3f);
  // Same depth as the centre sample, so distance cannot account for a difference in brightness.
  const Rgb away = At(pixels, 3.5f, -2.0f, -7.3f);
  EXPECT_LT(Brightness(centre), Brightness(away) * 70 / 100);
}

}  // namespace
