// The fly-through with the bike grid and the effects: a bike shows its colour where it projects,
// and the road is darker under its shadow than the same frame without shadows.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "engine/display/d3d/screenshot.h"
#include "platform/win32/window.h"
#include "tests/fixtures/scratch_registry.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/track_demo/demo_world.h"

namespace {

struct Rgb {
  int r, g, b;
};

Rgb Channels(std::uint16_t p) {
  Rgb c;
  demo::Channels565(p, &c.r, &c.g, &c.b);
  return c;
}

class TrackGridTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = CreateWindowExA(0, "NoxenClass", "t", WS_POPUP, 0, 0, 800, 600, nullptr, nullptr, nullptr, nullptr);
    fixtures::UseRegistryIn(dir_.Path());
    demo::Options o;
    o.bikes = 25;
    o.effects = true;
    o.software = Software();
    demo::WriteData(".", o.software, true);
    world_ = std::make_unique<demo::DemoWorld>();
    std::string error;
    ASSERT_TRUE(world_->Start(window_, o, &error)) << error;
  }
  void TearDown() override {
    world_.reset();
    DestroyWindow(window_);
  }
  virtual bool Software() const { return false; }
  // Where bike i stands (on the ground) and the heading it faces.
  void Slot(int i, float* p, float* heading) {
    float along, across;
    demo::GridSlot(i, &along, &across);
    demo::CentreLine(along, &p[0], &p[2], heading);
    p[0] += across * std::cos(*heading), p[2] -= across * std::sin(*heading);
    ASSERT_TRUE(world_->GroundAt(p[0], p[2], &p[1]));
  }
  // Renders from `back` metres behind bike i at `height`, looking at the bike.
  std::vector<std::uint16_t> Behind(int i, float back, float height) {
    float p[3], h;
    Slot(i, p, &h);
    const float eye[3] = {p[0] - back * std::sin(h), p[1] + height, p[2] - back * std::cos(h)};
    world_->RenderFrom(eye, p);
    return world_->Pixels();
  }
  // The screen point of a world point in view 0; false when it is not on screen.
  bool Project(const float* p, float* x, float* y) {
    float out[8];
    if (!world_->View(0)->ProjectSegment(p, world_->Eye(), out, out + 4, 0)) return false;
    *x = out[0], *y = out[1];
    return *x >= 0 && *x < 640 && *y >= 0 && *y < 480;
  }
  static std::uint16_t At(const std::vector<std::uint16_t>& px, float x, float y) {
    return px[std::size_t(std::lround(y)) * 640 + std::size_t(std::lround(x))];
  }
  void Save(const std::vector<std::uint16_t>& px, const char* name) {
    if (const char* out = std::getenv("TRACK_GRID_PICTURES")) SaveBmp16(px.data(), 640, 480, (std::string(out) + "/" + name).c_str());
  }

  // The bike's yellow at the middle of its rear face, the rider's blue on his back.
  void ExpectBikeAndRider(const char* picture) {
    const auto px = Behind(0, 6.0f, 1.5f);
    Save(px, picture);
    float p[3], h, x, y;
    Slot(0, p, &h);
    // The middle of the bike's rear face, and the top of its body.
    const float rear[3] = {p[0] - 0.99f * std::sin(h), p[1] + 0.5f, p[2] - 0.99f * std::cos(h)};
    ASSERT_TRUE(Project(rear, &x, &y));
    const Rgb c = Channels(At(px, x, y));
    // The bike's yellow, lit: red and green well above blue.
    EXPECT_GT(c.r, 2 * c.b + 20) << c.r << " " << c.g << " " << c.b;
    EXPECT_GT(c.g, 2 * c.b + 20) << c.r << " " << c.g << " " << c.b;
    // The rider on it: the middle of his back, blue.
    const float back[3] = {p[0] - 0.21f * std::sin(h), p[1] + 0.75f + 0.4f, p[2] - 0.21f * std::cos(h)};
    ASSERT_TRUE(Project(back, &x, &y));
    const Rgb r = Channels(At(px, x, y));
    EXPECT_GT(r.b, 2 * r.r + 20) << r.r << " " << r.g << " " << r.b;
  }

  fixtures::TempDir dir_{true};
  HWND window_ = nullptr;
  std::unique_ptr<demo::DemoWorld> world_;
};

TEST_F(TrackGridTest, AllBikesAndRidersLoad) { EXPECT_EQ(world_->Bikes().size(), 25u); }

TEST_F(TrackGridTest, ABikeShowsItsColourWhereItProjects) { ExpectBikeAndRider("grid_bike"); }

// The software rasteriser draws the bikes, riders and sky in their colours too.
class SoftwareGridTest : public TrackGridTest {
 protected:
  bool Software() const override { return true; }
};

TEST_F(SoftwareGridTest, BikesRidersAndTheSkyShowTheirColours) {
  ExpectBikeAndRider("grid_bike_software");
  // The sky above the horizon: its blue, not black.
  const Rgb sky = Channels(At(world_->Pixels(), 320.0f, 20.0f));
  EXPECT_GT(sky.b, sky.r + 40) << sky.r << " " << sky.g << " " << sky.b;
}

TEST_F(TrackGridTest, TheRoadIsDarkerUnderABikesShadow) {
  // The sun stands across the road (+x in the bike's frame at the start): the shadow falls on
  // the ground beside the bike, away from the sun.
  float p[3], h, x, y;
  Slot(0, p, &h);
  // The shadow of the body's middle (0.5 m up) on the ground, along the sun.
  const float k = 0.5f / demo::kSunDirection[1];
  const float ground[3] = {p[0] - demo::kSunDirection[0] * k, p[1] + 0.01f, p[2] - demo::kSunDirection[2] * k};
  world_->SetShadows(true);
  const auto lit = Behind(0, 6.0f, 1.5f);
  ASSERT_TRUE(Project(ground, &x, &y));
  world_->SetShadows(false);
  const auto plain = Behind(0, 6.0f, 1.5f);
  Save(lit, "grid_shadow");
  Save(plain, "grid_no_shadow");
  const Rgb a = Channels(At(lit, x, y)), b = Channels(At(plain, x, y));
  EXPECT_LT(a.r + a.g + a.b, b.r + b.g + b.b - 30) << "with (" << a.r << ", " << a.g << ", " << a.b << ") without ("
                                                    << b.r << ", " << b.g << ", " << b.b << ")";
  // On the sun's side the road is the same with and without shadows.
  const float sunny[3] = {p[0] + 1.2f, p[1] + 0.01f, p[2]};
  ASSERT_TRUE(Project(sunny, &x, &y));
  EXPECT_EQ(At(lit, x, y), At(plain, x, y));
}

}  // namespace
