// Font drawing and measuring: pen advances, clipping, the strip, coverage blending, spaced
// and fixed-pitch strings, the software renderer, Shift-JIS codes and the 1-bit blitters.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/display/d3d/screenshot.h"
#include "engine/display/lib2d/lib2d_font.h"
#include "engine/display/lib2d/lib2d_sprite.h"
#include "tests/engine/display/lib2d/lib2d_fixture.h"
#include "tests/fixtures/lib2d_file_writer.h"
#include "tests/fixtures/picture_writer.h"

namespace {

// Draws short strings with small hand-made fonts and checks the back buffer pixel by pixel, so
// each expected coordinate can be worked out from glyph widths and spacing. Helpers write a font
// file into the test's folder and load it, a test prints with it, and Pixel and CountNot read the
// result: the first shows where a column lands, the second that nothing else was drawn. ClearBack
// has to run between prints that are counted separately, because the counts cover whatever is
// still in the buffer. Other tests run the 1-bit blitters on a plain memory surface, check
// Shift-JIS numbering and save a whole frame as a bitmap.
constexpr std::uint32_t kWhite = 0xFCF0F0F0u;
// The brightest colour a 4-bit colour word reaches at alpha 63: red 30, green 60, blue 30.
constexpr std::uint16_t kBrightWhite = (30 << 11) | (60 << 5) | 30;

// Writes each pixel low byte first, the order 16-bit glyph pixels have in a font file: 0xF800
// becomes 00 F8.
std::vector<std::uint8_t> Solid16(int n, std::uint16_t v) {
  std::vector<std::uint8_t> out;
  for (int i = 0; i < n; ++i) out.insert(out.end(), {std::uint8_t(v), std::uint8_t(v >> 8)});
  return out;
}

// The display is opened before each test; the font helpers then load through the same file path a
// game font would take. Both use ASSERT inside a helper, which leaves the helper but not the
// calling test.
class FontDrawTest : public lib2dtest::DisplayTest {
 protected:
  void SetUp() override { Open(); }
  // A 16-bit picture font by hand: 'A' 10 wide of colour 0xF800, 'B' 8 wide of 0x07E0, height 2.
  void PictureFont(CLib2dFont* f, int globalDistance = 2) {
    fixtures::FntFile file;
    file.kind = FONT_PICTURE16;
    file.height = 2;
    file.cellWidth = 10;
    file.globalDistance = globalDistance;
    // Pixel counts are width times height: 10 x 2 = 20 for 'A', 8 x 2 = 16 for 'B'. A glyph's
    // width and its data have to be changed together.
    file.glyphs['A'] = {10, Solid16(20, 0xF800)};
    file.glyphs['B'] = {8, Solid16(16, 0x07E0)};
    file.glyphs[0xE9] = {2, Solid16(4, 0x001F)};
    dir_.WriteFile("pic.fnt", fixtures::FntBytes(file));
    char name[] = "pic.fnt";
    ASSERT_EQ(f->Load(name, 0, 0, 0, 0, 0, 0, 0), 1);
  }
  // A coverage font by hand: 'C' 4 wide, height 1, coverage 15, 8, 0, 15.
  void CoverageFont(CLib2dFont* f, int options = 0) {
    fixtures::FntFile file;
    file.kind = FONT_COVERAGE;
    file.height = 1;
    file.colourKey = 0;
    // One byte per pixel here, from 0 (none) to 15 (full), so the four bytes are one row of four
    // columns.
    file.glyphs['C'] = {4, {15, 8, 0, 15}};
    dir_.WriteFile("cov.fnt", fixtures::FntBytes(file));
    char name[] = "cov.fnt";
    ASSERT_EQ(f->Load(name, 0, 0, 0, 0, 0, options, 0), 1);
  }
  // The font calls take a writable char pointer, so the string must be a named object that
  // outlives the call.
  static char* Text(std::string* s) { return s->data(); }
};

TEST_F(FontDrawTest, WidthsFollowThePenAdvance) {
  CLib2dFont f;
  PictureFont(&f);
  std::string ab = "AB", spaced = "A B ", unknown = "AzB";
  // A glyph followed by another advances by width + spacing - global distance, and the last one
  // counts its bare width: A gives 10 + 1 - 2 = 9, B gives 8, together 17.
  EXPECT_EQ(f.GetTextWidth(Text(&ab), 4, 1), 10 + 1 - 2 + 8);
  EXPECT_EQ(f.GetTextWidth(Text(&spaced), 4, 1), 9 + 4 + 7 + 4) << "a space ends the string: no correction";
  EXPECT_EQ(f.GetTextWidth(Text(&unknown), 4, 1), 17) << "characters without glyph take no room";
  // Where char is signed, 0xE9 arrives as a negative number; it must still find glyph 233 and not
  // index in front of the table.
  EXPECT_EQ(f.IsPrintable(char(0xE9)), 1);
  EXPECT_EQ(f.IsPrintable(' '), 1);
  EXPECT_EQ(f.IsPrintable('z'), 0);
}

TEST_F(FontDrawTest, PicturePrintThroughTheStripIsClipped) {
  CLib2dFont f;
  PictureFont(&f);
  std::string ab = "AB";
  ASSERT_EQ(f.Print(Text(&ab), 100, 50, 4, 1, 0), 1);
  EXPECT_EQ(Pixel(100, 50), 0xF800);
  EXPECT_EQ(Pixel(108, 51), 0xF800);
  EXPECT_EQ(Pixel(109, 51), 0x07E0) << "B at 100 + 10 + 1 - 2, over A's last column";
  EXPECT_EQ(Pixel(116, 50), 0x07E0);
  EXPECT_EQ(Pixel(117, 50), 0);
  // A's tenth column is overwritten by B, so A keeps 9 visible columns and B adds 8, over two
  // rows: 34 pixels.
  EXPECT_EQ(CountNot(0), 2 * (9 + 8));

  ClearBack(0);
  // The arguments are left, right, top, bottom, with right and bottom exclusive. Columns 104 to
  // 108 of A and 109 to 111 of B remain, 5 + 3 = 8 in each row.
  f.SetClipRect(104, 112, 0, 480);
  f.Print(Text(&ab), 100, 50, 4, 1, 0);
  EXPECT_EQ(Pixel(103, 50), 0);
  EXPECT_EQ(Pixel(104, 50), 0xF800) << "A drawn from its first visible column";
  EXPECT_EQ(Pixel(111, 50), 0x07E0);
  EXPECT_EQ(Pixel(112, 50), 0);
  EXPECT_EQ(CountNot(0), 2 * 8);

  ClearBack(0);
  f.SetClipRect(0, 109, 0, 480);
  f.Print(Text(&ab), 100, 50, 4, 1, 0);
  EXPECT_EQ(CountNot(0), 2 * 9) << "B's pen is at the clip's right edge: the string stops";
  // The text covers rows 50 and 51, both above the clip's top at 60.
  f.SetClipRect(0, 640, 60, 480);
  EXPECT_EQ(f.Print(Text(&ab), 100, 50, 4, 1, 0), 1) << "wholly clipped rows are not a failure";
}

TEST_F(FontDrawTest, SpacedAndFixedPitchStrings) {
  CLib2dFont f;
  PictureFont(&f);
  std::string text = "A B";
  // Here the space is 3 wide and the gap 2. A fills 10 to 19, the gap 20 and 21, the space 22 to
  // 24, and B 25 to 32.
  ASSERT_EQ(f.PrintSpaced(Text(&text), 10, 5, 3, 2), 1);
  EXPECT_EQ(Pixel(19, 5), 0xF800);
  EXPECT_EQ(Pixel(20, 5), 0) << "two key columns after A, then three of space";
  EXPECT_EQ(Pixel(25, 5), 0x07E0) << "B at 10 + 10 + 2 + 3";
  EXPECT_EQ(Pixel(32, 5), 0x07E0);
  EXPECT_EQ(Pixel(33, 5), 0);

  ClearBack(0);
  std::string ba = "BA";
  // The second cell starts at 10 + 12 = 22; A is 10 wide, so one key column comes first and its
  // ink runs from 23 to 32.
  ASSERT_EQ(f.PrintFixedPitch(Text(&ba), 10, 5, -2), 1);  // cells of 12
  EXPECT_EQ(Pixel(11, 5), 0);
  EXPECT_EQ(Pixel(12, 5), 0x07E0) << "B centred: (12 - 8) / 2 key columns first";
  EXPECT_EQ(Pixel(19, 5), 0x07E0);
  EXPECT_EQ(Pixel(23, 5), 0xF800) << "A at 10 + 12 + 1";
  EXPECT_EQ(Pixel(32, 5), 0xF800);
  EXPECT_EQ(Pixel(33, 5), 0);
  // Near the right edge only what fits is drawn.
  ClearBack(0);
  // B starts at 636 on a 640-wide screen, so 4 of its 8 columns fit in each of the two rows; A
  // would start past the edge.
  f.PrintSpaced(Text(&ba), 636, 0, 0, 0);
  EXPECT_EQ(CountNot(0), 2 * 4);
}

TEST_F(FontDrawTest, CoverageFontsDrawStraightOnlyIn2DMode) {
  CLib2dFont f;
  CoverageFont(&f);
  std::string c = "C";
  ClearBack(0);
  // This print has to come before the 2D mode is set below. It returns 1 although nothing is
  // drawn, so the return value can't be used to tell whether text appeared.
  EXPECT_EQ(f.Print(Text(&c), 10, 10, 0, 0, kWhite), 1);
  EXPECT_EQ(CountNot(0), 0) << "outside the 2D mode kind 2 draws nothing";
  g_D3D.m_i2DKind = SETWINDOWED_2D;
  f.Print(Text(&c), 10, 10, 0, 0, kWhite);
  EXPECT_EQ(Pixel(10, 10), kBrightWhite) << "coverage 15 at alpha 63 is level 63";
  // Coverage 8 at alpha 63: level (63 x 8 / 15 of 0x7E00) >> 9 = 33, over black: 33 x 30 / 63.
  EXPECT_EQ(Pixel(11, 10), (15 << 11) | (31 << 5) | 15);
  EXPECT_EQ(Pixel(12, 10), 0);
  EXPECT_EQ(Pixel(13, 10), kBrightWhite);
  ClearBack(0);
  // The same colour with a zero top byte: alpha is cut to nothing even where coverage is 15.
  f.Print(Text(&c), 10, 10, 0, 0, 0x00F0F0F0u);
  EXPECT_EQ(CountNot(0), 0) << "alpha 0 draws nothing";
}

TEST_F(FontDrawTest, CoverageStripsBlendOverGrey) {
  CLib2dFont f;
  // The strip option turns the file's coverage kind into the strip kind at load and replaces the
  // file's colour key of 0 by 0x781F, so black can be drawn as a colour.
  CoverageFont(&f, FONT_OPT_STRIP);
  ASSERT_EQ(f.kind, FONT_COVERAGE_STRIP);
  EXPECT_EQ(f.colourKey, 0x781Fu);
  std::string c = "C";
  // A background that is neither black nor the key makes untouched pixels recognisable. The 2D
  // mode isn't set here: this kind draws without it.
  ClearBack(0x1234);
  ASSERT_EQ(f.Print(Text(&c), 10, 10, 0, 0, kWhite), 1);
  EXPECT_EQ(Pixel(10, 10), kBrightWhite);
  EXPECT_NE(Pixel(11, 10), 0x1234) << "blended over the fixed grey";
  EXPECT_EQ(Pixel(12, 10), 0x1234) << "coverage 0 stays the key: the back buffer shows";
  EXPECT_EQ(Pixel(14, 10), 0x1234);
  // The destination rectangle is as wide as the text: left 10, right 10 + 4 = 14, exclusive.
  EXPECT_EQ(f.stripDest[0], 10);
  EXPECT_EQ(f.stripDest[2], 14);
}

TEST_F(FontDrawTest, BlittersDrawFromAlpha32On) {
  CLib2dFont f;
  // 16 pixels by 4 rows; the blitters get the row length in bytes, hence the 32 passed as the last
  // argument.
  std::vector<std::uint16_t> surface(16 * 4, 0);
  const std::uint8_t rows16[4] = {0xC0, 0x01, 0x00, 0x00};  // row 0: columns 0, 1 and 15
  // Alpha is the top byte of the colour shifted right by two: 0x7F gives 31, just under the limit,
  // while the 0xFC of kWhite gives 63.
  f.BlitGlyph16(surface.data(), 0, 0, rows16, 16, 2, 0x7FFFFFFFu, 32);
  for (std::uint16_t p : surface) ASSERT_EQ(p, 0) << "alpha 31 draws nothing";
  f.BlitGlyph16(surface.data(), 0, 0, rows16, 16, 2, kWhite, 32);
  EXPECT_EQ(surface[0], kBrightWhite);
  EXPECT_EQ(surface[1], kBrightWhite);
  EXPECT_EQ(surface[2], 0);
  EXPECT_EQ(surface[15], kBrightWhite);
  // Each row is one 32-bit word whose highest bit is column 0. On disk order that bit sits in the
  // fourth byte, unlike the 16-pixel rows above, which are read byte by byte from the left.
  const std::uint8_t rows32[4] = {0x00, 0x00, 0x00, 0x80};  // little-endian: column 0
  std::fill(surface.begin(), surface.end(), 0);
  f.BlitGlyph32(surface.data(), 3, 1, rows32, 16, 1, kWhite, 32);
  EXPECT_EQ(surface[16 + 3], kBrightWhite);
  f.SetClipRect(0, 2, 0, 4);
  std::fill(surface.begin(), surface.end(), 0);
  // Drawn at x = 1, column 0 lands on 1 and is kept, column 1 lands on 2 and is cut by the
  // exclusive right edge.
  f.BlitGlyph16Clipped(surface.data(), 1, 0, rows16, 16, 1, kWhite, 32);
  EXPECT_EQ(surface[1], kBrightWhite);
  EXPECT_EQ(surface[2], 0) << "clipped at x1";
}

TEST_F(FontDrawTest, ShiftJisCodes) {
  CLib2dFont f;
  // Single bytes are their own index, and 0xA0 to 0xDF have no gap. Two-byte codes count straight
  // on from 0x813F, without skipping trail bytes: 0x9FFF - 0x813F = 7872, and 0xE03F takes the
  // next number, 7873.
  struct Case {
    int code, index, gap, accepted;
  } cases[] = {{0x41, 0x41, 1, 1},     {0xA0, 0xA0, 0, 1},     {0xDF, 0xDF, 0, 1},     {0xE0, 0xE0, 1, 1},
               {0x813F, 0, 1, 1},      {0x9FFF, 7872, 1, 1},   {0xE03F, 7873, 1, 1},  {0xEAFF, 10625, 1, 1},
               {0xA040, 0, 0, 0},      {0xEB40, 0, 0, 0}};
  for (const Case& c : cases) {
    int index = -1, gap = -1;
    ASSERT_EQ(f.SjisClassify(c.code, &index, &gap), c.accepted) << std::hex << c.code;
    // For a refused code the outputs carry no meaning, so they aren't compared.
    if (!c.accepted) continue;
    EXPECT_EQ(index, c.index) << std::hex << c.code;
    EXPECT_EQ(gap, c.gap) << std::hex << c.code;
  }
  EXPECT_EQ(f.SjisToIndex(0x8140), 0);
  EXPECT_EQ(f.SjisToIndex(0x8180), 63) << "trail bytes from 0x80 skip 0x7F";
  // A lead byte covers trail bytes 0x40 to 0xFC without 0x7F, which makes 188 places. Leads 0x81
  // to 0x9F are 31 blocks, and 0xE0 follows them directly, hence 188 x 31. This numbering differs
  // from the one SjisClassify gives.
  EXPECT_EQ(f.SjisToIndex(0x8240), 188);
  EXPECT_EQ(f.SjisToIndex(0xE040), 188 * 31);
}

TEST_F(FontDrawTest, JapaneseTextDrawsItsGlyphsAndNotAHalfCode) {
  fixtures::FntFile record;
  record.height = 4;
  dir_.WriteFile("jp.fnt", fixtures::FntBytes(record));
  std::map<int, fixtures::FonGlyph> glyphs;
  glyphs[0x82A0] = {3, {0xE000, 0xE000, 0xE000, 0xE000}};  // three columns of four rows
  glyphs['A'] = {1, {0x8000, 0, 0, 0}};
  // The size 4 passed to Load below picks this file by its name, font4j.fon; the .fnt record alone
  // holds no Japanese glyphs.
  dir_.WriteFile("menu/fonts/font4j.fon", fixtures::FonBytes(8, 4, glyphs));
  // Both ways of drawing must give the same pixels. The font is made anew in each pass, so nothing
  // carries over from the other option.
  for (int options : {0, FONT_OPT_STRIP}) {
    CLib2dFont f;
    char name[] = "jp.fnt";
    ASSERT_EQ(f.Load(name, 0, 4, 0, 0, 0, options, FONT_STYLE_JAPANESE), 1);
    // Japanese fonts keep the clip rectangle of their record, so it is opened to the whole screen
    // here.
    f.SetClipRect(0, 640, 0, 480);
    ClearBack(0);
    std::string text = "A\x82\xa0";
    ASSERT_EQ(f.Print(Text(&text), 10, 20, 0, 0, kWhite), 1) << options;
    EXPECT_EQ(Pixel(10, 20), kBrightWhite) << options;
    EXPECT_EQ(Pixel(12, 20), kBrightWhite) << "A advances 1 plus its gap 1";
    EXPECT_EQ(Pixel(14, 23), kBrightWhite);
    // 'A' inks one pixel, the second glyph 3 columns by 4 rows.
    EXPECT_EQ(CountNot(0), 1 + 12) << options;
    // The gap is counted after the last character too: 1 + 1 for 'A' and 3 + 1 for the other.
    EXPECT_EQ(f.GetTextWidth(Text(&text), 0, 0), 2 + 4);
    ClearBack(0);
    std::string half = "\x82";
    EXPECT_EQ(f.Print(Text(&half), 10, 20, 0, 0, kWhite), 1);
    EXPECT_EQ(CountNot(0), 0) << "a lead byte that ends the string draws nothing";
  }
}

class SoftwareFontTest : public lib2dtest::DisplayTest {};

TEST_F(SoftwareFontTest, PictureFontsWriteTheirColourTableIntoTheFrameBuffer) {
  // This fixture has no SetUp that opens the display, because the test needs the software
  // renderer, chosen by the 0.
  Open(0);
  fixtures::PcxPicture grid;
  grid.width = 4;
  grid.height = 2;
  // One cell of 4 x 2 with ink in columns 1 and 2; trimming leaves a glyph 2 wide.
  grid.pixels = {0, 2, 2, 0, 0, 2, 2, 0};
  grid.palette.assign(768, 0);
  // Palette entries are three bytes each, so byte 6 is the red part of entry 2.
  grid.palette[6] = 0xFF;  // index 2: red
  dir_.WriteFile("soft.pcx", fixtures::PcxBytes(grid));
  CLib2dFont f;
  char name[] = "soft.pcx";
  ASSERT_EQ(f.Load(name, 4, 2, 1, 1, 'Q', 0, 0), 1);
  EXPECT_EQ(f.kind, FONT_PICTURE8);
  EXPECT_EQ(f.colourTable[2], 0xF800);
  std::string q = "QQ";
  ASSERT_EQ(f.Print(q.data(), 5, 7, 0, 1, 0), 1);
  EXPECT_EQ(Pixel(5, 7), 0xF800);
  EXPECT_EQ(Pixel(6, 8), 0xF800);
  EXPECT_EQ(Pixel(8, 7), 0xF800) << "the software pen: width 2 + spacing 1, no global distance";
  // Two glyphs of 2 x 2 pixels, at columns 5 and 6 and columns 8 and 9.
  EXPECT_EQ(CountNot(0), 8);
}

}  // namespace

namespace {

// A whole frame of text and sprites, saved as a picture: with LIB2D_SHOWCASE_DIR set it is
// also left there to be looked at.
TEST_F(FontDrawTest, AFrameOfTextAndSpritesSavesAsAPicture) {
  // The face loaded without the strip option is a coverage font, which draws nothing outside the
  // 2D mode.
  g_D3D.m_i2DKind = SETWINDOWED_2D;
  g_D3D.m_dwMMX = 1;
  ClearBack(0x18E3);
  CLib2dFont face, strip;
  char name[] = "DejaVu Sans";
  ASSERT_EQ(face.Load(name, 0, 14, 16, 96, 32, 0, FONT_STYLE_BOLD), 1);
  ASSERT_EQ(strip.Load(name, 0, 10, 16, 96, 32, FONT_OPT_STRIP, 0), 1);
  std::string title = "Lib2d: fonts and sprites", line = "AV WAVE To 1234 - clipped at the edge of the screen";
  face.Print(title.data(), 20, 20, 6, 1, kWhite);
  face.Print(title.data(), 20, 50, 6, 1, 0xFCF00000u | (15 << 12));  // yellow
  strip.Print(line.data(), 20, 90, 4, 1, kWhite);
  strip.Print(line.data(), 400, 110, 4, 1, 0xFC000000u);  // black over grey, cut by the right edge
  // A round alpha sprite, drawn at full, half and tinted strength, and a keyed block at the corner.
  std::vector<std::uint8_t> disc;
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) {
      // Squared distance from the centre avoids a root: below 14 x 14 = 196 the disc is solid,
      // from there to 16 x 16 = 256 it has a rim of alpha 8, beyond that it is empty.
      const int d2 = (x - 16) * (x - 16) + (y - 16) * (y - 16);
      const int a = d2 < 196 ? 15 : d2 < 256 ? 8 : 0;
      // Four bits each for alpha, red, green and blue from the top down, so a solid pixel is
      // 0xF48F.
      const std::uint16_t p = std::uint16_t((a << 12) | (0x4 << 8) | (0x8 << 4) | 0xF);
      disc.insert(disc.end(), {std::uint8_t(p), std::uint8_t(p >> 8)});
    }
  dir_.WriteFile("disc.spr", fixtures::SprBytes(SPRITE_ALPHA, 0, {{32, 32, 0, 0, disc}}));
  CLib2dSprite s;
  // The folder holds disc.spr, not a .tga: loading by the picture's name finds the sprite file
  // with the same stem.
  char sname[] = "disc.tga";
  ASSERT_EQ(s.Load(sname, 32, 32, 1, 1, 0, 0), 1);
  s.DrawSimple(40, 150, 0, 0xFC000000u, 0);
  s.DrawSimple(90, 150, 0, 0x80000000u, 0);
  s.DrawSimple(140, 150, 0, 0xFCFC0000u, 40 << 2);
  // Only 20 of the 32 columns and rows lie on the 640 x 480 screen, so this draw runs over both
  // edges.
  s.DrawSimple(620, 460, 0, 0xFC000000u, 0);
  std::vector<std::uint16_t> frame(std::size_t(g_D3D.m_iWidth) * g_D3D.m_iHeight);
  // Copied row by row because the surface's rows may be longer than its visible width, while
  // SaveBmp16 is handed tightly packed pixels.
  for (int y = 0; y < g_D3D.m_iHeight; ++y)
    std::memcpy(&frame[std::size_t(y) * g_D3D.m_iWidth], Row(y), std::size_t(g_D3D.m_iWidth) * 2);
  ASSERT_TRUE(SaveBmp16(frame.data(), g_D3D.m_iWidth, g_D3D.m_iHeight, "showcase"));
  // 54 bytes of headers, then three bytes per pixel; 640 x 3 = 1920 is a multiple of 4, so the
  // rows need no padding.
  EXPECT_EQ(dir_.ReadFile("showcase.bmp").size(), 54u + 640u * 480u * 3u);
  // A lower bound, since the exact pixel count depends on how the face is rendered.
  EXPECT_GT(CountNot(0x18E3), 2000);
  if (const char* keep = std::getenv("LIB2D_SHOWCASE_DIR"))
    SaveBmp16(frame.data(), g_D3D.m_iWidth, g_D3D.m_iHeight, (std::string(keep) + "/lib2d_showcase").c_str());
}

}  // namespace
