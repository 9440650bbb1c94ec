// Pixel checks of the drawn race: the chase camera keeps the followed bike near the middle of
// its view, in one view and in each half of a split screen.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/win32/registry.h"
#include "platform/win32/window.h"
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
    const std::string registry = dir_.Path() + "/registry";
    setenv("TARVEX_REGISTRY", registry.c_str(), 1);
    platform::ReloadRegistry();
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
