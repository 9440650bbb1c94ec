// Palette and shade-table files from the fixture writers.
#include "engine/display/d3d/d3d_errors.h"
#include "engine/display/d3d/palette.h"
#include "tests/engine/display/d3d_soft/soft_layer_fixture.h"
#include "tests/fixtures/palette_writer.h"

namespace softlayer {
namespace {

// Writes palettes and shade tables into a temporary folder, loads them by relative name through
// LoadPalette or load_palette, and compares the resulting global lookups with values worked out by
// hand. The software mode is set before any load, and the shared palette gives the tests a white,
// a colour with three different components and a second black.
class PaletteTest : public GlobalLayerTest {
 protected:
  void SetUp() override {
    GlobalLayerTest::SetUp();
    Software();
    palette_ = {};
    palette_[1] = {63, 63, 63};
    palette_[2] = {10, 20, 30};
    palette_[17] = {0, 0, 0};
    // Entry 0 stays zero from the reset above, so 0 and 17 are the only blacks and tie for the
    // darkest index.
    for (int i = 3; i < 256; ++i)
      if (i != 17) palette_[i] = {5, 5, 5};
  }
  bool ShownD3DError(int code) const {
    for (const auto& c : boxes_.Calls())
      if (c.text.find(D3DErrorText(code)) != std::string::npos) return true;
    return false;
  }
  fixtures::TempDir data_{true};
  fixtures::Palette6 palette_;
};

TEST_F(PaletteTest, SixBitColoursBecomeScreenPixelsForEachLayout) {
  data_.WriteFile("t.pal", fixtures::PaletteFile(palette_));
  struct Case {
    DWORD r, g, b;
    std::uint16_t white, colour2;
  };
  const Case cases[] = {
      {0xF800, 0x7E0, 0x1F, 0xFFFF, 5 << 11 | 20 << 5 | 15},  // (r >> 1) << 11 | g << 5 | b >> 1
      {0x7C00, 0x3E0, 0x1F, 0x7FFF, 5 << 10 | 10 << 5 | 15},
      {0x1F, 0x7E0, 0xF800, 0xFFFF, 15 << 11 | 20 << 5 | 5},
  };
  for (const Case& c : cases) {
    // The lookups follow the masks in force at the load, so each layout sets its masks first and
    // loads again. With five bits of green, 20 becomes 10.
    g_D3D.m_ScreenFormat.dwRBitMask = c.r;
    g_D3D.m_ScreenFormat.dwGBitMask = c.g;
    g_D3D.m_ScreenFormat.dwBBitMask = c.b;
    ASSERT_TRUE(g_D3D.LoadPalette("T.PAL"));
    EXPECT_EQ(g_D3D.m_pwLookup[1], c.white);
    EXPECT_EQ(g_D3D.m_pwLookup[2], c.colour2);
  }
  EXPECT_EQ(g_D3D.m_iDarkestIndex, 0);  // entries 0 and 17 are both black: the first
  // The six-bit 30 is widened by four: 30 x 4 = 120.
  EXPECT_EQ(g_D3D.m_adwPaletteRGB[2][2], 120u);
}

TEST_F(PaletteTest, MissingOrShortPaletteReportsError37AndKeepsTheLookups) {
  data_.WriteFile("t.pal", fixtures::PaletteFile(palette_));
  ASSERT_TRUE(g_D3D.LoadPalette("t.pal"));
  // 256 entries of three bytes need 768 bytes, so 700 leave the last ones incomplete.
  data_.WriteFile("short.pal", fixtures::PaletteFile(palette_).substr(0, 700));
  EXPECT_FALSE(g_D3D.LoadPalette("short.pal"));
  EXPECT_TRUE(ShownD3DError(37));
  EXPECT_FALSE(g_D3D.LoadPalette("none.pal"));
  // Still the white of the first load: neither failure has overwritten it.
  EXPECT_EQ(g_D3D.m_pwLookup[1], 0xFFFF);
}

TEST_F(PaletteTest, LoadPaletteReadsTheShadeTableAndDoublesItsColours) {
  palette_[0] = {63, 0, 0};
  std::vector<std::uint32_t> shade(65536, 0);
  shade[0] = 0xAB000001;  // only the low byte, a palette index, counts
  shade[65535] = 2;
  data_.WriteFile("tracks/oval.SHD", fixtures::ShadeFile(shade));
  data_.WriteFile("tracks/oval.PAL", fixtures::PaletteFile(palette_));
  // Cut at the first dot of the file name, not of the folders.
  ASSERT_TRUE(load_palette(".\\tracks\\oval.x.y"));
  EXPECT_EQ(g_adwShadeTable[0], 0xFFFFFFFFu);
  // The factor 0x10001 repeats the pixel in both halves: 0x2A8F becomes 0x2A8F2A8F.
  EXPECT_EQ(g_adwShadeTable[65535], std::uint32_t(5 << 11 | 20 << 5 | 15) * 0x10001u);
  EXPECT_EQ(g_adwShadeTable[1], 0xF800F800u);  // index 0: red
}

TEST_F(PaletteTest, MissingOrShortShadeTableIsReportedAndTheCallerGoesOn) {
  data_.WriteFile("a.PAL", fixtures::PaletteFile(palette_));
  EXPECT_FALSE(load_palette("a.trk"));
  data_.WriteFile("a.SHD", fixtures::ShadeFile({}).substr(0, 1000));
  EXPECT_FALSE(load_palette("a"));
  // One box for each failed call; the palette, which is present, adds none.
  ASSERT_EQ(boxes_.Calls().size(), 2u);
  EXPECT_EQ(boxes_.Calls()[0].caption, "engine");
  EXPECT_EQ(boxes_.Calls()[0].text, "load palette");
}

}  // namespace
}  // namespace softlayer
