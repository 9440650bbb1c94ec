#include "engine/display/records/pixel_runs.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// A 4x3 16-bit texture; columns are runs with a step of one row.
TEST(PixelRuns, SixteenBitColumns) {
  std::vector<std::uint16_t> tex = {
      0xF81F, 1, 2, 0xF81F,
      0xF81F, 3, 4, 5,
      0xF81F, 6, 7, 0xF81F,
  };
  EXPECT_TRUE(RunIsUniform(&tex[0], 3, 4, kRunKind16, 0xF81F));
  EXPECT_FALSE(RunIsUniform(&tex[3], 3, 4, kRunKind16, 0xF81F));
  // The whole value is compared: bits above 16 never match.
  EXPECT_FALSE(RunIsUniform(&tex[0], 3, 4, kRunKind16, 0x1F81F));

  RunFill(&tex[3], 3, 4, kRunKind16, 0xABCDF81F);
  EXPECT_TRUE(RunIsUniform(&tex[3], 3, 4, kRunKind16, 0xF81F));
  EXPECT_EQ(tex[7], 0xF81F);
  EXPECT_EQ(tex[6], 4);  // neighbours untouched
}

TEST(PixelRuns, ByteColumns) {
  std::vector<std::uint8_t> tex = {0, 9, 0, 9, 0, 8};  // 2 wide, 3 rows
  EXPECT_TRUE(RunIsUniform(&tex[0], 3, 2, kRunKind8, 0));
  EXPECT_FALSE(RunIsUniform(&tex[1], 3, 2, kRunKind8, 9));
  RunFill(&tex[1], 3, 2, kRunKind8, 0x109);
  EXPECT_EQ(tex, (std::vector<std::uint8_t>{0, 9, 0, 9, 0, 9}));
  // Unit step walks a row.
  EXPECT_FALSE(RunIsUniform(&tex[0], 2, 1, kRunKind8, 0));
}

TEST(PixelRuns, EmptyRunsAndOtherKindsTouchNothing) {
  // A null pointer proves nothing is read or written.
  EXPECT_TRUE(RunIsUniform(nullptr, 5, 1, 3, 0));
  EXPECT_TRUE(RunIsUniform(nullptr, 0, 1, kRunKind16, 0));
  EXPECT_TRUE(RunIsUniform(nullptr, -2, 1, kRunKind8, 0));
  RunFill(nullptr, 5, 1, 0, 0);
  RunFill(nullptr, 0, 1, kRunKind16, 0);
}

}  // namespace
