// Pixel checks on chosen frames of the fly-through. Expected colours come from the circuit's
// own geometry (the generator's formulas), the textures' colours and the layer's fog table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "engine/display/d3d/d3d_interface.h"
#include "platform/win32/window.h"
#include "tests/fixtures/scratch_registry.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/track_demo/demo_world.h"

namespace {

constexpr float kPi = 3.14159265f;
constexpr int kSegments = 160;  // rows of the generated circuit
constexpr float kHalfWidth = 14.5f;

struct Rgb {
  int r, g, b;
};

Rgb Of(std::uint32_t c) { return {int((c >> 16) & 255), int((c >> 8) & 255), int(c & 255)}; }

// A colour as a 5-6-5 texel holds it.
Rgb Texel(std::uint32_t c) {
  Rgb t;
  const std::uint16_t p = std::uint16_t(((c >> 8) & 0xF800) | ((c >> 5) & 0x7E0) | ((c >> 3) & 0x1F));
  demo::Channels565(p, &t.r, &t.g, &t.b);
  return t;
}

// The fog table's blend of a texture colour: factor f of the texel, the rest fog.
Rgb Fogged(std::uint32_t colour, int index) {
  const int f = int(g_D3D.m_adwFogTable[std::clamp(index, 0, 255)] >> 24);
  const Rgb c = Texel(colour), k = Of(demo::kFog);
  return {(c.r * f + k.r * (255 - f)) / 255, (c.g * f + k.g * (255 - f)) / 255, (c.b * f + k.b * (255 - f)) / 255};
}

// The pixel lies between the fogged colours of table entries index - 1 and index + 1 (with the
// display's 5-6-5 steps of slack).
::testing::AssertionResult FoggedWithinOneStep(std::uint16_t pixel, std::uint32_t colour, int index) {
  Rgb p;
  demo::Channels565(pixel, &p.r, &p.g, &p.b);
  const Rgb a = Fogged(colour, index - 1), b = Fogged(colour, index + 1);
  auto within = [](int v, int x, int y, int slack) { return v >= std::min(x, y) - slack && v <= std::max(x, y) + slack; };
  if (within(p.r, a.r, b.r, 9) && within(p.g, a.g, b.g, 5) && within(p.b, a.b, b.b, 9))
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "pixel (" << p.r << ", " << p.g << ", " << p.b << ") not between (" << a.r
                                       << ", " << a.g << ", " << a.b << ") and (" << b.r << ", " << b.g << ", " << b.b
                                       << ") at fog index " << index;
}

// The generator's ground point of row s at lateral offset (the centre line moved across).
void Edge(int row, float offset, float* p) {
  float x, z, h;
  demo::CentreLine(demo::LapLength() * float(row) / float(kSegments), &x, &z, &h);
  p[0] = x + offset * std::cos(h);
  p[1] = 1.0f * std::sin(2.0f * 2.0f * kPi * float(row) / float(kSegments));
  p[2] = z - offset * std::sin(h);
}

// A flat colour as the rasteriser or a fill leaves it: within one 5-6-5 step per channel.
::testing::AssertionResult Near(std::uint16_t pixel, std::uint32_t colour) {
  Rgb p;
  demo::Channels565(pixel, &p.r, &p.g, &p.b);
  const Rgb c = Of(colour);
  if (std::abs(p.r - c.r) <= 9 && std::abs(p.g - c.g) <= 5 && std::abs(p.b - c.b) <= 9) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "pixel (" << p.r << ", " << p.g << ", " << p.b << ") is not " << std::hex << colour;
}

// The middle of row `row`'s road.
void RoadMiddle(int row, float* p) {
  float next[3];
  Edge(row, 0.0f, p);
  Edge(row + 1, 0.0f, next);
  for (int k = 0; k < 3; ++k) p[k] = 0.5f * (p[k] + next[k]);
}

// On the outer wall of row `row`, an eighth along the quad and `up` of its height: at 0.125 the
// middle of texel (4, 4), the first check.
void WallPoint(int row, float up, float* p) {
  float a[3], b[3];
  Edge(row, kHalfWidth, a);
  Edge(row + 1, kHalfWidth, b);
  for (int k = 0; k < 3; ++k) p[k] = a[k] + 0.125f * (b[k] - a[k]);
  p[1] += up * 1.5f;
}

class TrackDemoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = CreateWindowExA(0, "NoxenClass", "t", WS_POPUP, 0, 0, 800, 600, nullptr, nullptr, nullptr, nullptr);
  }
  void TearDown() override { DestroyWindow(window_); }
  // Every world starts from an empty registry, as a first start of the program does.
  std::unique_ptr<demo::DemoWorld> Start(demo::Options o) {
    std::remove((dir_.Path() + "/registry").c_str());
    fixtures::UseRegistryIn(dir_.Path());
    demo::WriteData(".", o.software);
    auto w = std::make_unique<demo::DemoWorld>();
    std::string error;
    EXPECT_TRUE(w->Start(window_, o, &error)) << error;
    return w;
  }
  // Screen position and view depth of a world point in view k.
  static bool Project(demo::DemoWorld& w, int k, const float* p, float* out) {
    const float* e = w.Eye();
    return w.View(k)->ProjectSegment(p, e, out, out + 4, 0);
  }
  static int FogIndex(float view_z) { return int(std::lround(view_z * g_D3D.m_fFogScale)); }
  static std::uint16_t At(const std::vector<std::uint16_t>& px, float x, float y) {
    return px[std::size_t(std::lround(y)) * 640 + std::size_t(std::lround(x))];
  }

  fixtures::TempDir dir_{true};
  HWND window_ = nullptr;
};

TEST_F(TrackDemoTest, RoadSkyAndWallOnAStraight) {
  auto w = Start({});
  w->Render(50);  // on the first straight, about row 20
  const auto px = w->Pixels();
  // Above the horizon: the background.
  EXPECT_EQ(px[20 * 640 + 320], g_D3D.ScreenColour(demo::kSky[0]));
  // The road ahead of the camera: the middle of row 24, some 14 m on.
  float road[3], s[8];
  RoadMiddle(24, road);
  ASSERT_TRUE(Project(*w, 0, road, s));
  ASSERT_GT(s[1], 240.0f);
  EXPECT_TRUE(FoggedWithinOneStep(At(px, s[0], s[1]), demo::kRoad, FogIndex(s[2])));
  // A wall check's middle on row 26, then the other colour half a check further up.
  float wall[3];
  WallPoint(26, 0.125f, wall);
  ASSERT_TRUE(Project(*w, 0, wall, s));
  EXPECT_TRUE(FoggedWithinOneStep(At(px, s[0], s[1]), demo::kWall[0], FogIndex(s[2])));
  WallPoint(26, 0.375f, wall);
  ASSERT_TRUE(Project(*w, 0, wall, s));
  EXPECT_TRUE(FoggedWithinOneStep(At(px, s[0], s[1]), demo::kWall[1], FogIndex(s[2])));
}

TEST_F(TrackDemoTest, NothingPastTheFarPlane) {
  // The outer wall 1.2 m up at row 26, 90 m ahead of the start: wall with a far distance of
  // 400, the background with 60 (the road within 60 m rises to just below it).
  for (float depth : {400.0f, 60.0f}) {
    demo::Options o;
    o.depth = depth;
    auto w = Start(o);
    w->Render(0);
    const auto px = w->Pixels();
    float p[3], s[8];
    Edge(26, kHalfWidth, p);
    p[1] += 1.2f;
    ASSERT_TRUE(Project(*w, 0, p, s));
    ASSERT_LT(s[2], -80.0f);
    const std::uint16_t pixel = At(px, s[0], s[1]);
    if (depth < 100.0f) EXPECT_EQ(pixel, g_D3D.ScreenColour(demo::kSky[0]));
    else EXPECT_FALSE(Near(pixel, demo::kSky[0]));
  }
}

TEST_F(TrackDemoTest, TwoViewsEachFillTheirHalf) {
  demo::Options o;
  o.views = 2;
  auto w = Start(o);
  w->Render(50);
  const auto px = w->Pixels();
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    const int x0 = 320 * k;
    EXPECT_TRUE(Near(px[5 * 640 + x0 + 1], demo::kSky[k]));
    EXPECT_TRUE(Near(px[5 * 640 + x0 + 318], demo::kSky[k]));
    // Each half shows the road below its own middle.
    float p[3], s[8];
    RoadMiddle(24, p);
    ASSERT_TRUE(Project(*w, k, p, s));
    EXPECT_GE(s[0], float(x0));
    EXPECT_LT(s[0], float(x0 + 320));
    EXPECT_TRUE(FoggedWithinOneStep(At(px, s[0], s[1]), demo::kRoad, FogIndex(s[2])));
  }
}

TEST_F(TrackDemoTest, OneFrameOfTheSoftwareRasteriser) {
  demo::Options o;
  o.software = true;
  auto w = Start(o);
  ASSERT_EQ(g_D3D.m_iRenderMode, D3DMODE_SOFTWARE);
  w->Render(50);
  const auto px = w->Pixels();
  EXPECT_EQ(px[20 * 640 + 320], g_D3D.ScreenColour(demo::kSky[0]));
  // The software rasteriser shades the palette's colours and has no fog: the road stays
  // grey, well apart from sky, grass and walls.
  float road[3], s[8];
  RoadMiddle(24, road);
  ASSERT_TRUE(Project(*w, 0, road, s));
  int r, g, b;
  demo::Channels565(At(px, s[0], s[1]), &r, &g, &b);
  EXPECT_NEAR(r, 0x60, 24);
  EXPECT_NEAR(g, 0x60, 24);
  EXPECT_NEAR(b, 0x60, 24);
  // The grass beside the kerb, and the blue check of the wall.
  float grass[3];
  Edge(24, 11.0f, grass);
  ASSERT_TRUE(Project(*w, 0, grass, s));
  demo::Channels565(At(px, s[0], s[1]), &r, &g, &b);
  EXPECT_GT(g, r + 40);
  EXPECT_GT(g, b + 40);
  float wall[3];
  WallPoint(26, 0.125f, wall);
  ASSERT_TRUE(Project(*w, 0, wall, s));
  demo::Channels565(At(px, s[0], s[1]), &r, &g, &b);
  EXPECT_GT(b, r + 60);
  EXPECT_GT(b, g + 40);
}

}  // namespace
