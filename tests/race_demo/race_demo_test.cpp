// Checks of the drawn race: the chase camera keeps the followed bike near the middle of its
// view, in one view and in each half of a split screen; the television cameras film it from
// near it; the cockpit's display shows the speed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/win32/window.h"
#include "race/bike/bike.h"
#include "race/camera/camera_flight.h"
#include "race/camera/camera_mng.h"
#include "race/camera/race_camera.h"
#include "engine/display/d3d/d3d_textures.h"
#include "engine/display/lib2d/lib2d_sprite.h"
#include "engine/display/lib2d/surface_lock.h"
#include "engine/display/records/mtr_records.h"
#include "engine/world/zolvane.h"
#include "race/bike/cockpit.h"
#include "race/race_globals.h"
#include "tests/fixtures/race/bike_graphics_writer.h"
#include "tests/fixtures/scratch_registry.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/race_demo/race_world.h"

namespace {

// Frames until the field is well under way (the start comes at about frame 200).
constexpr int kRacingFrames = 450;
// Rows below the horizon band, where only the road, kerbs, grass and bikes show.
constexpr int kFirstRow = 260;

// The bikes' solid yellow, lit on any face; the sand and walls stay above kFirstRow.
bool BikeColoured(std::uint16_t p) {
  const int r = ((p >> 11) & 31) * 255 / 31, g = ((p >> 5) & 63) * 255 / 63, b = (p & 31) * 255 / 31;
  return r > 80 && r - b > 50 && g - b > 30 && std::abs(r - g) < 60;
}

struct Blob {
  int count = 0;
  float x = 0.0f, y = 0.0f;  // centroid
};

Blob BikePixels(const std::vector<std::uint16_t>& px, int x0, int x1) {
  Blob b;
  for (int y = kFirstRow; y < racedemo::kHeight; ++y)
    for (int x = x0; x < x1; ++x)
      if (BikeColoured(px[std::size_t(y) * racedemo::kWidth + std::size_t(x)])) {
        ++b.count;
        b.x += float(x);
        b.y += float(y);
      }
  if (b.count) b.x /= float(b.count), b.y /= float(b.count);
  return b;
}

class RaceDemoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = CreateWindowExA(0, "NoxenClass", "t", WS_POPUP, 0, 0, 800, 600, nullptr, nullptr, nullptr, nullptr);
    fixtures::UseRegistryIn(dir_.Path());
  }
  void TearDown() override { DestroyWindow(window_); }
  std::unique_ptr<racedemo::RaceWorld> Race(racedemo::Options o) {
    auto w = std::make_unique<racedemo::RaceWorld>();
    std::string error;
    EXPECT_TRUE(w->Start(window_, o, &error)) << error;
    for (int i = 0; i < kRacingFrames; ++i) w->Frame();
    return w;
  }

  fixtures::TempDir dir_{false};
  HWND window_ = nullptr;
};

TEST_F(RaceDemoTest, TheChaseCameraKeepsTheFollowedBikeNearTheMiddle) {
  racedemo::Options o;
  o.look = racedemo::Look::kChase;
  auto w = Race(o);
  ASSERT_GT(w->Followed(0)->fSpeed, 20.0f) << "the bike is racing";
  const Blob b = BikePixels(w->Pixels(), 0, racedemo::kWidth);
  EXPECT_GT(b.count, 1000) << "the bike fills a good part of the view";
  EXPECT_NEAR(b.x, racedemo::kWidth / 2, 40.0f);
  EXPECT_GT(b.y, racedemo::kHeight / 2);  // below the camera's eye
}

// The engine camera's pitch and yaw toward a point, the way the cameras aim.
void AnglesTo(const float* eye, const stVector3& p, float* pitch, float* yaw) {
  const float dx = p.x - eye[0], dy = p.y - eye[1], dz = p.z - eye[2];
  const float r = std::sqrt(dx * dx + dy * dy + dz * dz);
  *yaw = std::atan2(dx, dz) + kCameraPi;
  *pitch = std::asin(dy / r);
}

float WrappedDifference(float a, float b) { return std::remainder(a - b, 2.0f * kCameraPi); }

TEST_F(RaceDemoTest, TheTelevisionCamerasFilmTheFollowedBikeFromNearItRoundTheLap) {
  racedemo::Options o;
  o.look = racedemo::Look::kTv;
  auto w = Race(o);  // the field under way
  CCamera* camera = w->Cameras(0).psCamera;
  const CBike& bike = *w->Followed(0);
  int cuts = 0;
  const CRaceCamera* last = nullptr;
  float farthest = 0.0f, worstAim = 0.0f;  // aim: the angle off the bike over the half field of view
  // 30 s: more than half the lap, a cut every 100 m or so.
  for (int i = 0; i < 1500; ++i) {
    w->Simulate();
    if (w->Cameras(0).psCurrent != last) {
      last = w->Cameras(0).psCurrent;
      ++cuts;
    }
    float eye[4];
    camera->GetPosition(eye);
    const stVector3& p = bike.sBody.vPosition;
    const float r = std::hypot(p.x - eye[0], p.y - eye[1], p.z - eye[2]);
    farthest = std::max(farthest, r);
    float pitch, yaw;
    AnglesTo(eye, p, &pitch, &yaw);
    const float* rotation = camera->GetRotationPtr();
    stCameraParams view = {};
    camera->GetView(&view);
    const float aim = std::max(std::fabs(WrappedDifference(yaw, rotation[1])), std::fabs(pitch - rotation[0]));
    worstAim = std::max(worstAim, aim / (0.5f * view.fFov));
  }
  EXPECT_GE(cuts, 8) << "the director cuts as the bike goes from window to window";
  // A window is about 100 m with its camera at its middle 25 m aside, held 2 s after a cut.
  EXPECT_LT(farthest, 100.0f);
  EXPECT_LT(worstAim, 1.0f) << "the bike stays inside the field of view";
}

// The cockpit's display: a frame drawn at 100 km/h and one at 200 km/h from the same place
// differ only in the display panel straight ahead, below the middle of the view.
TEST_F(RaceDemoTest, TheCockpitDisplayShowsTheSpeed) {
  racedemo::Options o;
  o.look = racedemo::Look::kCockpit;
  auto w = Race(o);
  CBike& bike = *w->Followed(0);
  ASSERT_TRUE(bike.dwFlags & BIKE_COCKPIT_VIEW);
  const auto at = [&](float kmh) {
    bike.fSpeed = kmh / 3.6f + 0.001f;
    bike.UpdateVisuals(0.0f);
    w->Present();  // the display textures the sprites drew into go up as a frame is presented
    w->Draw();
    return w->Pixels();
  };
  const std::vector<std::uint16_t> slow = at(100.0f), again = at(100.0f), fast = at(200.0f);
  EXPECT_EQ(slow, again) << "the same speed draws the same frame";
  int changed = 0, outside = 0;
  for (int y = 0; y < racedemo::kHeight; ++y)
    for (int x = 0; x < racedemo::kWidth; ++x) {
      const std::size_t i = std::size_t(y) * racedemo::kWidth + std::size_t(x);
      if (slow[i] == fast[i]) continue;
      ++changed;
      if (y < racedemo::kHeight / 2 || std::abs(x - racedemo::kWidth / 2) > racedemo::kWidth / 4) ++outside;
    }
  EXPECT_GT(changed, 20) << "the hundreds digit changes from 1 to 2";
  EXPECT_EQ(outside, 0);
}

// The display texture itself at 100 km/h: the first make's digits 1 0 0 at (113, 186), 18
// pixels apart (16-pixel frames and a gap of 2). The fixture's font lights the upper
// (digit + 1) x 28 / 10 rows of a frame: 5 rows for a 1, 2 rows for a 0.
TEST_F(RaceDemoTest, TheDisplayTextureHoldsTheSpeedDigits) {
  racedemo::Options o;
  o.look = racedemo::Look::kCockpit;
  auto w = Race(o);
  CBike& bike = *w->Followed(0);
  ASSERT_EQ(bike.psEntry->iBike, 0);
  bike.fSpeed = 100.0f / 3.6f + 0.001f;
  bike.UpdateVisuals(0.0f);
  const CLib2dSprite* digits = g_race.apCockpitSprites[0][COCKPIT_DIGITS];
  ASSERT_TRUE(digits && digits->texture && digits->texture->pSlot);
  const stTextureSlot* slot = digits->texture->pSlot;
  lib2d::SurfaceLock lock(slot->pSysSurface ? slot->pSysSurface : slot->pVidSurface);
  ASSERT_NE(lock.Bits(), nullptr);
  ASSERT_EQ(lock.BitsPerPixel(), 16);
  const auto px = [&](int x, int y) {
    return reinterpret_cast<const std::uint16_t*>(lock.Bits() + std::size_t(y) * std::size_t(lock.Pitch()))[x];
  };
  const std::uint16_t lit = px(113, 186);
  EXPECT_NE(lit, 0);
  EXPECT_NE(lit, fixtures::kDisplayBackground);
  const struct {
    int x, litRows;
  } cases[] = {{113, 5}, {131, 2}, {149, 2}};
  for (const auto& c : cases)
    for (int dx : {0, 15}) {
      SCOPED_TRACE(c.x + dx);
      EXPECT_EQ(px(c.x + dx, 186), lit);
      EXPECT_EQ(px(c.x + dx, 186 + c.litRows - 1), lit);
      EXPECT_EQ(px(c.x + dx, 186 + c.litRows), 0);
      EXPECT_EQ(px(c.x + dx, 186 + 27), 0);
    }
  EXPECT_EQ(px(112, 186), fixtures::kDisplayBackground) << "left of the digits";
}

TEST_F(RaceDemoTest, EachHalfOfASplitScreenFollowsItsOwnBike) {
  racedemo::Options o;
  o.views = 2;
  auto w = Race(o);
  const std::vector<std::uint16_t> px = w->Pixels();
  const int half = racedemo::kWidth / 2;
  for (int k = 0; k < 2; ++k) {
    const Blob b = BikePixels(px, k * half, (k + 1) * half);
    EXPECT_GT(b.count, 200) << "view " << k;
    EXPECT_NEAR(b.x, k * half + half / 2, 40.0f) << "view " << k;
  }
  EXPECT_NE(w->Followed(0), w->Followed(1));
}

}  // namespace
