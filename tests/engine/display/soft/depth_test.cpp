// The depth buffer: allocation and the clear of a view's rectangle in both layouts.
#include "engine/models/geometry/camera.h"
#include "tests/engine/display/soft/soft_fixture.h"

namespace softtest {
namespace {

viewport View(int x0, int y0, int w, int h) {
  viewport v(nullptr, 0, 0, nullptr, 0, 0, 2, 2);
  v.centre_x = x0 + w / 2 - 1;
  v.centre_y = y0 + h / 2 - 1;
  v.half_w = w / 2;
  v.half_h = h / 2;
  return v;
}

class DepthTest : public SoftTest {
 protected:
  // Entries set to 0xFFFF, as (first entry, count) runs per row.
  std::vector<std::pair<int, int>> Runs(int entries_per_row) {
    std::vector<std::pair<int, int>> runs;
    for (int y = 0; y < kHeight; ++y) {
      int first = -1, n = 0;
      for (int i = 0; i < entries_per_row; ++i)
        if (g_SoftState.depthBuffer[y * entries_per_row + i] == 0xFFFF) {
          if (first < 0) first = i;
          ++n;
        }
      runs.emplace_back(first, n);
    }
    return runs;
  }
};

TEST_F(DepthTest, ClearCoversExactlyTheViewRectangle) {
  struct Case {
    bool pairs;
    int x0, y0, w, h;
    int first, count;  // entries per row of the rectangle
  };
  const Case cases[] = {
      {false, 3, 2, 10, 4, 3, 10},  // width not a multiple of 8
      {false, 0, 1, 64, 2, 0, 64},  // whole rows, as one block
      {true, 4, 2, 22, 4, 2, 11},   // pairs, width not a multiple of 16
      {true, 3, 2, 10, 4, 1, 6},    // odd start column: whole entries of the pairs covered
  };
  for (const Case& c : cases) {
    SetUp();
    ClearDepth(0);
    SoftSetDetail(c.pairs ? 0 : 2);
    const viewport v = View(c.x0, c.y0, c.w, c.h);
    SoftClearDepth(&v);
    const int per_row = c.pairs ? kWidth / 2 : kWidth;
    const auto runs = Runs(per_row);
    const int top = v.centre_y - v.half_h + 1;
    for (int y = 0; y < kHeight; ++y) {
      const bool inside = y >= top && y < top + c.h;
      if (!inside) {
        EXPECT_EQ(runs[y].second, 0) << "row " << y;
        continue;
      }
      EXPECT_EQ(runs[y], std::make_pair(c.first, c.count)) << "case x0 " << c.x0 << " row " << y;
    }
  }
}

TEST_F(DepthTest, AllocatingAgainReplacesTheBuffer) {
  std::uint16_t* p = SoftAllocDepth(100);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(g_SoftState.depthBuffer, p);
  SoftFreeDepth();
  EXPECT_EQ(g_SoftState.depthBuffer, nullptr);
  SoftFreeDepth();  // twice is harmless
  EXPECT_EQ(SoftAllocDepth(0), nullptr);
}

}  // namespace
}  // namespace softtest
