// Screenshots "scre%03d.bmp" and the BMP writer, read back by the tests' own reader.
#include <unistd.h>

#include "engine/display/d3d/screenshot.h"
#include "tests/engine/display/d3d_soft/soft_layer_fixture.h"
#include "tests/fixtures/bmp_reader.h"

namespace softlayer {
namespace {

class ScreenshotTest : public GlobalLayerTest {
 protected:
  void SetUp() override {
    GlobalLayerTest::SetUp();
    Software();
    g_iScreenshotCounter = 0;
  }
  bool Exists(const std::string& name) { return access((data_.Path() + "/" + name).c_str(), F_OK) == 0; }
  fixtures::TempDir data_{true};
};

TEST_F(ScreenshotTest, ScreenshotsTakeTheNextFreeNumberAndHoldThePicture) {
  FillPicture(0x1234);
  At(0, 0) = 0xFFFF;      // top-left
  At(639, 479) = 0xF800;  // bottom-right
  ASSERT_TRUE(SaveRaw());
  ASSERT_TRUE(SaveRaw());
  EXPECT_TRUE(Exists("scre000.bmp"));
  EXPECT_TRUE(Exists("scre001.bmp"));
  const std::string bytes = data_.ReadFile("scre000.bmp");
  EXPECT_EQ(bytes.size(), 921654u);
  fixtures::Bmp24 bmp;
  ASSERT_TRUE(fixtures::ReadBmp24(bytes, &bmp));
  EXPECT_EQ(bmp.width, 640);
  EXPECT_EQ(bmp.height, 480);
  EXPECT_EQ(bmp.file_size, 921654u);
  // 0xFFFF on 565 is F8 FC F8; the picture starts at the frame buffer's first row.
  EXPECT_EQ(bmp.At(0, 0)[0], 0xF8);
  EXPECT_EQ(bmp.At(0, 0)[1], 0xFC);
  EXPECT_EQ(bmp.At(0, 0)[2], 0xF8);
  EXPECT_EQ(bmp.At(639, 479)[0], 0xF8);
  EXPECT_EQ(bmp.At(639, 479)[1], 0);
  // 0x1234: red 2, green 17, blue 20.
  EXPECT_EQ(bmp.At(320, 240)[0], 0x10);
  EXPECT_EQ(bmp.At(320, 240)[1], 0x44);
  EXPECT_EQ(bmp.At(320, 240)[2], 0xA0);
  // The bottom row is stored first, right after the header.
  EXPECT_EQ(std::uint8_t(bytes[54 + 639 * 3 + 2]), 0xF8);
}

TEST_F(ScreenshotTest, NamesFoundTakenAreSkippedAndNeverProbedAgain) {
  for (int i = 0; i < 5; ++i) data_.WriteFile("scre00" + std::to_string(i) + ".bmp", "x");
  ASSERT_TRUE(SaveRaw());
  EXPECT_TRUE(Exists("scre005.bmp"));
  unlink((data_.Path() + "/scre000.bmp").c_str());
  ASSERT_TRUE(SaveRaw());
  EXPECT_TRUE(Exists("scre006.bmp"));
  EXPECT_FALSE(Exists("scre000.bmp"));
  g_iScreenshotCounter = 1000;
  ASSERT_TRUE(SaveRaw());
  EXPECT_TRUE(Exists("scre1000.bmp"));
  g_iScreenshotCounter = 1000;
  EXPECT_FALSE(SaveRaw());  // 1000 is taken and the counter passes 1000
  EXPECT_EQ(g_iScreenshotCounter, 1001);
}

TEST_F(ScreenshotTest, AFileThatCannotBeCreatedIsReportedWithoutEndingTheProcess) {
  ASSERT_EQ(symlink("missing-folder/x.bmp", (data_.Path() + "/scre000.bmp").c_str()), 0);
  testing::internal::CaptureStdout();
  EXPECT_FALSE(SaveRaw());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "errore !! scre000.bmp");
  EXPECT_EQ(g_iScreenshotCounter, 0);
  EXPECT_FALSE(SaveBmp16(nullptr, 1, 1, "x"));
  std::uint16_t p = 0;
  EXPECT_FALSE(SaveBmp16(&p, 1, 1, "missing-folder/y"));
}

TEST_F(ScreenshotTest, SixteenBitBlocksAreWrittenBottomUpWithPaddedRows) {
  // 5 x 2 on a 555 screen: rows of 15 bytes of pixels and 1 of padding.
  g_D3D.m_ScreenFormat.dwRBitMask = 0x7C00;
  g_D3D.m_ScreenFormat.dwGBitMask = 0x3E0;
  g_D3D.m_ScreenFormat.dwBBitMask = 0x1F;
  const std::uint16_t pixels[10] = {0x7FFF, 0, 0, 0, 0, 0, 0, 0, 0, 0x001F};
  ASSERT_TRUE(SaveBmp16(pixels, 5, 2, "glyphs"));
  const std::string bytes = data_.ReadFile("glyphs.bmp");
  ASSERT_EQ(bytes.size(), 54u + 32u);
  EXPECT_EQ(std::uint8_t(bytes[34]), 32);  // image size 16 x 2
  // Bottom row first: its last pixel is pure blue (F8 00 00 as blue, green, red).
  EXPECT_EQ(std::uint8_t(bytes[54 + 12]), 0xF8);
  EXPECT_EQ(std::uint8_t(bytes[54 + 13]), 0);
  EXPECT_EQ(std::uint8_t(bytes[54 + 15]), 0);  // padding
  // Then the top row: 0x7FFF is F8 F8 F8.
  EXPECT_EQ(bytes.substr(54 + 16, 3), "\xF8\xF8\xF8");
}

}  // namespace
}  // namespace softlayer
