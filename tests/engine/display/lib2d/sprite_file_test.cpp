// Sprite sheets: cutting pictures into trimmed frames, the pixel conversions, the ".spr" file
// and GetSpriteInfo.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/display/lib2d/lib2d_sprite.h"
#include "tests/engine/display/lib2d/lib2d_fixture.h"
#include "tests/fixtures/lib2d_file_writer.h"
#include "tests/fixtures/picture_writer.h"

namespace {

using fixtures::TgaPicture;

// A 32-bit picture of w x h, transparent, with the given opaque-ish pixels (x, y, alpha).
TgaPicture Picture32(int w, int h, std::initializer_list<std::array<int, 3>> dots, int blue = 0x10) {
  // Zero bytes also mean alpha 0, so everything but the dots is transparent and gets trimmed away.
  TgaPicture p{w, h, 32, 2, 0, std::vector<std::uint8_t>(std::size_t(w) * h * 4, 0)};
  for (const auto& d : dots) {
    // Rows count from the top: the dot at (3, 5) comes back as offsetY 5 in the trimming test. A
    // dot outside w x h would write past the vector.
    std::uint8_t* px = &p.pixels[(std::size_t(d[1]) * w + d[0]) * 4];
    // Bytes go in the file's order: blue, green, red, alpha.
    px[0] = std::uint8_t(blue);
    px[1] = 0x80;
    px[2] = 0xF8;
    px[3] = std::uint8_t(d[2]);
  }
  return p;
}

std::uint16_t FramePixel(const CLib2dSprite& s, int f, int x, int y) {
  std::uint16_t v;
  // The row length is the trimmed width, not the cell's, and x and y count from the frame's
  // trimmed corner. They must lie inside the frame; one of width 0 has no pixel to read.
  std::memcpy(&v, s.frames[f].pixels + (std::size_t(y) * s.frames[f].width + x) * 2, 2);
  return v;
}

// Opens no display on its own. Cutting pictures and reading file records work without one; the
// tests that call Load open it first, since loading creates surfaces.
class SpriteFileTest : public lib2dtest::DisplayTest {};

TEST_F(SpriteFileTest, FrameRowsAndTrimmingToTheVisiblePixels) {
  // 4 columns of 10 x 10 cells; 10 frames need 3 rows (10 / 4 + 0.9), 8 frames 2.
  for (auto [frames, rows] : {std::pair{10, 3}, std::pair{8, 2}}) {
    dir_.WriteFile("grid.tga", fixtures::TgaBytes(Picture32(40, 10 * rows, {{3, 5, 255}})));
    CLib2dSprite s;
    ASSERT_EQ(GenerateSpriteFile("grid.tga", 10, 10, 4, frames, 0, &s), 1);
    // The picture is exactly as high as the expected rows. One row too many would make it too
    // small and raise the size warning, so an empty list confirms the rounding.
    EXPECT_TRUE(boxes_.Calls().empty()) << frames;
    EXPECT_EQ(s.frameCount, frames);
  }
  CLib2dSprite s;
  // Uses the picture left by the last pass of the loop, 40 x 20 for 8 frames.
  ASSERT_EQ(GenerateSpriteFile("grid.tga", 10, 10, 4, 8, 0, &s), 1);
  EXPECT_EQ(s.frames[0].offsetX, 3);
  EXPECT_EQ(s.frames[0].offsetY, 5);
  EXPECT_EQ(s.frames[0].height, 1);
  EXPECT_EQ(s.frames[0].width, 2) << "one visible column, widened to an even width";
  EXPECT_EQ(FramePixel(s, 0, 0, 0), 0xFC02);
  EXPECT_EQ(FramePixel(s, 0, 1, 0), 0x07E0) << "the widening column is transparent";
  EXPECT_EQ(s.frames[1].width, 0) << "an empty cell keeps a record of zeros";
}

TEST_F(SpriteFileTest, AlphaModeDependsOnTheAlphasAndTheName) {
  // The first sheet has alphas of 0 and 255 alone and stays keyed; one value between them, 128,
  // switches to alpha frames. The prefixes "S_" and "A_" keep the key all the same, and the third
  // name shows that the prefix is looked for after the folder.
  struct Case {
    const char* name;
    std::initializer_list<std::array<int, 3>> dots;
    std::uint32_t flags, key;
  } cases[] = {
      {"two.tga", {{0, 0, 255}, {1, 0, 255}}, SPRITE_KEYED, 0x07E0},
      {"three.tga", {{0, 0, 128}, {1, 0, 255}}, SPRITE_ALPHA, 0},
      {"menu\\S_three.tga", {{0, 0, 128}, {1, 0, 255}}, SPRITE_KEYED, 0x07E0},
      {"A_three.tga", {{0, 0, 128}, {1, 0, 255}}, SPRITE_KEYED, 0x07E0},
  };
  for (const Case& c : cases) {
    // The file is stored under a forward slash, while the generator is asked for the name with a
    // backslash.
    dir_.WriteFile(std::string(c.name).find('\\') != std::string::npos ? "menu/S_three.tga" : c.name,
                   fixtures::TgaBytes(Picture32(4, 4, c.dots)));
    CLib2dSprite s;
    ASSERT_EQ(GenerateSpriteFile(c.name, 4, 4, 1, 1, 0, &s), 1) << c.name;
    EXPECT_EQ(s.spriteFlags, c.flags) << c.name;
    EXPECT_EQ(s.colourKey, c.key) << c.name;
    if (c.flags == SPRITE_ALPHA) {
      // (a >> 4) << 12 | (r >> 4) << 8 | (g >> 4) << 4 | b >> 4 of (0x10, 0x80, 0xF8, 128).
      EXPECT_EQ(FramePixel(s, 0, 0, 0), 0x8F81);
    } else {
      // ((r & 0xF8) << 8) | ((g & 0xFC) << 3) | (b >> 3) of red 0xF8, green 0x80, blue 0x10.
      EXPECT_EQ(FramePixel(s, 0, 0, 0), 0xFC02);
    }
  }
}

TEST_F(SpriteFileTest, ConversionsOfThePictureTypes) {
  // 8-bit PCX: index 0 is the key, others their palette entry; a 3-plane PCX uses its formula;
  // a 24-bit TGA is opaque and keeps the former key.
  fixtures::PcxPicture p8{2, 1, 1, 0, {0, 1}, std::vector<std::uint8_t>(768, 0)};
  // Makes palette entry 1 white. Entry 0 stays black in the palette but must turn into the key
  // rather than into black.
  p8.palette[3] = 0xFF, p8.palette[4] = 0xFF, p8.palette[5] = 0xFF;
  dir_.WriteFile("eight.pcx", fixtures::PcxBytes(p8));
  CLib2dSprite s8;
  ASSERT_EQ(GenerateSpriteFile("eight.tga", 2, 1, 1, 1, 0, &s8), 1) << "falls back to the .pcx name";
  EXPECT_EQ(s8.colourKey, 0x07E0u);
  EXPECT_EQ(s8.frames[0].offsetX, 0) << "the key cell column stays inside the even frame";
  EXPECT_EQ(FramePixel(s8, 0, 1, 0), 0xFFFF);

  fixtures::PcxPicture p24{2, 1, 3, 0, {255, 255, 255, 255, 255, 255}, {}};
  dir_.WriteFile("planes.pcx", fixtures::PcxBytes(p24));
  CLib2dSprite s24;
  ASSERT_EQ(GenerateSpriteFile("planes.pcx", 2, 1, 1, 1, 0, &s24), 1);
  // 0xFFDF is white without bit 5, the lowest of the six green bits.
  EXPECT_EQ(FramePixel(s24, 0, 0, 0), 0xFFDF) << "green takes five bits in the planes' formula";

  // Green 0x84 tells the two formulas apart: six bits give 33, while five bits widened to six
  // would give 32.
  TgaPicture t{2, 1, 24, 2, 0, {0x10, 0x84, 0xF8, 0x10, 0x84, 0xF8}};
  dir_.WriteFile("rgb.tga", fixtures::TgaBytes(t));
  CLib2dSprite st;
  // Set to a value the loader would not choose, so the check below proves that a 24-bit picture
  // leaves the field alone.
  st.colourKey = 0x1234;
  ASSERT_EQ(GenerateSpriteFile("rgb.tga", 2, 1, 1, 1, 0, &st), 1);
  EXPECT_EQ(st.colourKey, 0x1234u);
  EXPECT_EQ(FramePixel(st, 0, 0, 0), (0xF8 >> 3) << 11 | (0x84 >> 2) << 5 | (0x10 >> 3));
}

TEST_F(SpriteFileTest, SmallPicturesWarnAndShrinkTheFrames) {
  // Two columns of 16 x 16 would need 32 x 16 pixels. With 20 x 10 the cells shrink to 10 x 10,
  // and the second dot falls on the last pixel of cell 1.
  dir_.WriteFile("small.tga", fixtures::TgaBytes(Picture32(20, 10, {{0, 0, 255}, {19, 9, 255}})));
  CLib2dSprite s;
  ASSERT_EQ(GenerateSpriteFile("small.tga", 16, 16, 2, 2, 0, &s), 1);
  ASSERT_EQ(boxes_.Calls().size(), 1u);
  EXPECT_EQ(boxes_.Calls()[0].caption, "GenerateSpriteFile");
  EXPECT_EQ(boxes_.Calls()[0].text, "Wrong size of picture: small.tga");
  // The one visible column is the cell's last, 9. Widening it to two columns has to go to the
  // left, to offset 8, or the frame would leave its cell.
  EXPECT_EQ(s.frames[1].offsetX + s.frames[1].width, 10) << "frames of 10 x 10";
  boxes_.Clear();
  // Written in lower case and requested in mixed case, so neither finding the file nor the
  // exception for its name may depend on case.
  dir_.WriteFile("menu/bitmap/darkbox.tga", fixtures::TgaBytes(Picture32(8, 8, {{1, 1, 255}})));
  ASSERT_EQ(GenerateSpriteFile("menu\\Bitmap\\DARKBOX.tga", 16, 16, 1, 1, 0, &s), 1);
  EXPECT_TRUE(boxes_.Calls().empty()) << "the dark box is expected to be small";
  EXPECT_EQ(GenerateSpriteFile("missing.tga", 4, 4, 1, 1, 0, &s), 0);
  EXPECT_TRUE(BoxShown(LIB2D_ERR_SPRITE_FILE));
}

TEST_F(SpriteFileTest, SprFileRoundTripAndGetSpriteInfo) {
  Open();
  // Cell 0 holds the dots (3, 2) and (8, 7), which trim to 6 x 6 at offset 3, 2. Cell 1 has a
  // single dot, widened to 2 x 1. The other three frames are empty.
  dir_.WriteFile("sheet.tga", fixtures::TgaBytes(Picture32(40, 20, {{3, 2, 255}, {8, 7, 255}, {12, 4, 255}})));
  CLib2dSprite made;
  char name[] = "sheet.tga";
  ASSERT_EQ(GenerateSpriteFile(name, 10, 10, 4, 5, SPRITE_OPT_WRITE_FILE, &made), 1);
  long w = -1, h = -1, n = -1;
  char spr[] = "SHEET.SPR";
  GetSpriteInfo(spr, &w, &h, &n);
  EXPECT_EQ(w, 9) << "width 6 + offsetX 3";
  EXPECT_EQ(h, 8) << "height 6 + offsetY 2";
  EXPECT_EQ(n, 5);
  // The file by hand: record 44, five frame records, the two frames' pixels.
  const std::string bytes = dir_.ReadFile("sheet.spr");
  // 44 + 160 + 76 = 280 bytes. Empty frames have a record too but add no pixels.
  EXPECT_EQ(bytes.size(), 44u + 5 * 32 + (6 * 6 + 2 * 1) * 2);
  std::int32_t flags, width1;
  std::memcpy(&flags, &bytes[36], 4);
  // The second frame's record starts at 44 + 32, and its width lies 8 bytes in. memcpy is used
  // because a string's bytes need not be aligned for an int32.
  std::memcpy(&width1, &bytes[44 + 32 + 8], 4);
  EXPECT_EQ(std::uint32_t(flags), SPRITE_KEYED);
  EXPECT_EQ(width1, 2);

  dir_.WriteFile("sheet.tga", "");  // the loader must take the .spr file now
  CLib2dSprite loaded;
  ASSERT_EQ(loaded.Load(name, 10, 10, 4, 5, 0, 0), 1);
  ASSERT_EQ(loaded.frameCount, 5);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(loaded.frames[i].width, made.frames[i].width) << i;
    EXPECT_EQ(loaded.frames[i].offsetY, made.frames[i].offsetY) << i;
    // An empty frame must stay without a surface, so code that goes through the frames has to
    // check for null.
    EXPECT_EQ(loaded.frames[i].surface != nullptr, made.frames[i].width > 0) << i;
  }
  EXPECT_EQ(loaded.texture, nullptr);
}

TEST_F(SpriteFileTest, GetSpriteInfoOfAHandMadeFile) {
  dir_.WriteFile("a.spr", fixtures::SprBytes(SPRITE_KEYED, 0x07E0,
                                             {{20, 10, 6, 2, std::vector<std::uint8_t>(400, 1)}, {2, 1, 0, 0, {1, 2, 3, 4}}}));
  long w = 0, h = 0, n = 0;
  char name[] = "A.SPR";
  GetSpriteInfo(name, &w, &h, &n);
  EXPECT_EQ(w, 26);
  EXPECT_EQ(h, 12);
  EXPECT_EQ(n, 2);
  // One variable serves as all three outputs, so a write to any of them on the two failing calls
  // would change the 99.
  long untouched = 99;
  char missing[] = "none.spr";
  GetSpriteInfo(missing, &untouched, &untouched, &untouched);
  // 60 bytes hold the whole 44-byte record but just half of the first frame's 32.
  dir_.WriteFile("short.spr", fixtures::SprBytes(SPRITE_KEYED, 0, {{20, 10, 6, 2, {}}}).substr(0, 60));
  char cut[] = "short.spr";
  GetSpriteInfo(cut, &untouched, &untouched, &untouched);
  EXPECT_EQ(untouched, 99);
}

TEST_F(SpriteFileTest, DamagedSprFilesAreRefused) {
  Open();
  const std::vector<fixtures::SprFrame> one = {{2, 2, 0, 0, std::vector<std::uint8_t>(8, 0x11)}};
  const std::string good = fixtures::SprBytes(SPRITE_KEYED, 0x07E0, one);
  // 30000 x 30000 pixels of two bytes would be 1.8 billion bytes, while the file carries none of
  // them.
  std::string huge = fixtures::SprBytes(SPRITE_KEYED, 0x07E0, {{30000, 30000, 0, 0, {}}});
  // The last argument of SprBytes writes a frame count that differs from the records present. The
  // offset 0x7FFFFFF0 is close to the largest int: adding a screen position of 16 would already
  // overflow.
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"shorter than its record", good.substr(0, 30)},
      {"pixels cut short", good.substr(0, good.size() - 1)},
      {"more frames than records", fixtures::SprBytes(SPRITE_KEYED, 0, one, 1000)},
      {"negative frame count", fixtures::SprBytes(SPRITE_KEYED, 0, one, -3)},
      {"a frame larger than any surface", huge},
      {"a frame offset far outside its cell", fixtures::SprBytes(SPRITE_KEYED, 0, {{2, 2, 0x7FFFFFF0, 0, std::vector<std::uint8_t>(8, 1)}})},
      {"unknown frame kind", fixtures::SprBytes(0x12345, 0, one)},
      {"garbage", std::string(500, '\xA7')},
  };
  for (const Case& c : cases) {
    // Emptied for each case, so a message from the case before cannot satisfy the check.
    boxes_.Clear();
    dir_.WriteFile("bad.spr", c.bytes);
    CLib2dSprite s;
    // No "bad.tga" exists, so a refused ".spr" cannot be covered up by cutting the picture again.
    char name[] = "bad.tga";
    EXPECT_EQ(s.Load(name, 2, 2, 1, 1, 0, 0), 0) << c.what;
    EXPECT_TRUE(BoxShown(LIB2D_ERR_SPRITE_FILE)) << c.what;
    // After a refusal the sprite must be empty, with no frames counted from a file that was given
    // up halfway.
    EXPECT_EQ(s.frameCount, 0) << c.what;
  }
}

}  // namespace
