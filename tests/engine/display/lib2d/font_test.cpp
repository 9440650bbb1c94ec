// Font loading: picture grids, ".fnt" files written and read back, kerning and its ".cfg"
// report, TrueType faces, Japanese glyph files and their cache, and damaged files.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <memory>

#include "engine/display/lib2d/lib2d_font.h"
#include "tests/engine/display/lib2d/font_fixture.h"
#include "tests/engine/display/lib2d/lib2d_fixture.h"
#include "tests/fixtures/lib2d_file_writer.h"

namespace {

using lib2dtest::FontGrid;

// Loads fonts from files written into the test's folder and compares the resulting tables and
// pixels with values worked out by hand. Good input is checked field by field or saved and loaded
// again, and damaged input has to fail, mostly with a message box of the right kind. The box
// recorder keeps its calls, so it is cleared before another failure is checked in the same test.
// The Japanese tests also watch a cache shared by all fonts, where the moment at which a font is
// destroyed matters.
class FontTest : public lib2dtest::DisplayTest {
 protected:
  void SetUp() override { Open(); }
  // Copies the name because Load wants a writable one. The numbers mean different things by
  // source: for a picture they describe the grid, for a face ch is the size, for a Japanese font
  // ch is the number in the glyph file's name, and a plain .fnt is loaded with zeros.
  int LoadFont(CLib2dFont* f, const char* name, int cw, int ch, int columns, int count, int first, int options = 0,
               int style = 0) {
    std::string n = name;
    return f->Load(n.data(), cw, ch, columns, count, first, options, style);
  }
  static void ExpectSameFont(const CLib2dFont& a, const CLib2dFont& b) {
    EXPECT_EQ(a.kind, b.kind);
    EXPECT_EQ(a.glyphCount, b.glyphCount);
    EXPECT_EQ(a.cellWidth, b.cellWidth);
    EXPECT_EQ(a.glyphHeight, b.glyphHeight);
    EXPECT_EQ(a.colourKey, b.colourKey);
    EXPECT_EQ(a.globalDistance, b.globalDistance);
    // The loop below indexes both fonts by this count, so a mismatch must end the comparison here.
    ASSERT_EQ(a.kernCount, b.kernCount);
    // Runs one step past the last pair to compare the closing entry as well: two pairs mean three
    // entries. With no pairs the tables aren't touched.
    for (int i = 0; i <= a.kernCount && a.kernCount; ++i) {
      EXPECT_EQ(a.kernKeys[i], b.kernKeys[i]);
      EXPECT_EQ(a.kernValues[i], b.kernValues[i]);
    }
    for (int c = 0; c < 256; ++c) {
      EXPECT_EQ(a.glyphWidth[c], b.glyphWidth[c]) << c;
      EXPECT_EQ(a.glyphOffset[c], b.glyphOffset[c]) << c;
      // Characters without a glyph have no pixels to compare.
      if (a.Glyph(c)) {
        EXPECT_EQ(std::memcmp(a.Glyph(c), b.Glyph(c), std::size_t(a.glyphWidth[c] * a.glyphHeight * a.BytesPerPixel())), 0);
      }
    }
  }
};

TEST_F(FontTest, PictureGridsAreTrimmedToEvenWidths) {
  // 10 x 12 cells of codes 32-127, 16 to a row; 'A' has ink in columns 2-6, 'B' in 0-9.
  dir_.WriteFile("grid.pcx", fixtures::PcxBytes(FontGrid(10, 12, 16, 96, 32,
      {{'A', {"..#####", "..#...#"}}, {'B', {"##########"}}, {'i', {".#"}}})));
  CLib2dFont f;
  ASSERT_EQ(LoadFont(&f, "grid.pcx", 10, 12, 16, 96, 32), 1);
  EXPECT_EQ(f.kind, FONT_PICTURE16);
  EXPECT_EQ(f.glyphOffset[32], 0);
  EXPECT_EQ(f.glyphWidth[32], 0) << "the space cell has no ink";
  // Five ink columns become six; the added column holds no ink but the key colour, which is
  // checked further down.
  EXPECT_EQ(f.glyphWidth['A'], 6) << "columns 2-6 widened on the right";
  EXPECT_EQ(f.glyphWidth['B'], 10);
  EXPECT_EQ(f.glyphWidth['i'], 2) << "column 1 alone, widened on the right";
  EXPECT_EQ(f.glyphCount, 3);
  EXPECT_EQ(f.cellWidth, 10);
  EXPECT_EQ(f.glyphHeight, 12);
  // Offsets are in bytes: 6 columns x 12 rows x 2 bytes = 144.
  EXPECT_EQ(f.glyphOffset['B'] - f.glyphOffset['A'], 6 * 12 * 2) << "glyphs packed one after the other";
  const std::uint8_t* a = f.Glyph('A');
  std::uint16_t first, widened;
  std::memcpy(&first, a, 2);
  // Column 5 of the first row, the one added to reach an even width.
  std::memcpy(&widened, a + 5 * 2, 2);
  EXPECT_EQ(first, 0xF800) << "palette entry 1 as RGB565";
  EXPECT_EQ(widened, 0x001F) << "the widening column is the key";
  EXPECT_EQ(f.clip[1], 640);
  EXPECT_EQ(f.stripSource[3], 12);
  EXPECT_NE(f.stripSurface, nullptr);
  EXPECT_EQ(f.GetHeight(), 12);
}

TEST_F(FontTest, GridsAreCheckedByShape) {
  // 160 x 12 holds one row of 16 cells: by area it would hold two rows of 8.
  dir_.WriteFile("wide.pcx", fixtures::PcxBytes(FontGrid(10, 12, 16, 16, 32, {})));
  CLib2dFont f;
  // Eight columns of 10 and two rows of 12 would need 80 x 24, which is the same 1920 pixels as
  // 160 x 12. Comparing areas would let this grid through and cut the cells in the wrong places.
  EXPECT_EQ(LoadFont(&f, "wide.pcx", 10, 12, 8, 16, 32), 0);
  EXPECT_TRUE(BoxShown(LIB2D_ERR_PARAMETERS));
  // Without clearing, the box from the previous case would satisfy the next check.
  boxes_.Clear();
  // The shape is right this time, but 250 + 16 - 1 = 265 lies past the 256-entry glyph tables.
  EXPECT_EQ(LoadFont(&f, "wide.pcx", 10, 12, 16, 16, 250), 0) << "codes past 255";
  EXPECT_TRUE(BoxShown(LIB2D_ERR_PARAMETERS));
  boxes_.Clear();
  EXPECT_EQ(LoadFont(&f, "none.pcx", 10, 12, 16, 16, 32), 0);
  EXPECT_TRUE(BoxShown(LIB2D_ERR_FONT_FILE));
  boxes_.Clear();
  EXPECT_EQ(LoadFont(&f, "font.xyz", 10, 12, 16, 16, 32), 0);
  EXPECT_TRUE(BoxShown(LIB2D_ERR_FONT_FILE));
}

TEST_F(FontTest, KerningMeasuresLetterPairsAndReportsThem) {
  const std::map<int, std::vector<std::string>> glyphs = {
      {'A', {".##.", ".##.", "####", "#..#"}},
      {'V', {"#..#", "#..#", ".##.", ".##."}},
      {'B', {"####", "####", "####", "####"}},
      {'1', {"##", "##", "##", "##"}},
  };
  // 48 cells from code 48 reach up to 95, so digits and capitals are in the grid.
  dir_.WriteFile("kern.pcx", fixtures::PcxBytes(FontGrid(8, 4, 8, 48, 48, glyphs)));
  CLib2dFont f;
  ASSERT_EQ(LoadFont(&f, "kern.pcx", 8, 4, 8, 48, 48, FONT_OPT_KERNING), 1);
  // Gaps by hand: A then V and V then A meet at 1, every other pair at 0; so the global
  // distance is 0 and both pairs are moved by -1 (stored doubled).
  EXPECT_EQ(dir_.ReadFile("KERN.cfg"), "# Global distance = 0\n\nAV -1\nVA -1\n");
  EXPECT_EQ(f.globalDistance, 0);
  ASSERT_EQ(f.kernCount, 2);
  // A key is the first character times 256 plus the second: 65 x 256 + 86 = 16726 for AV. The list
  // ends with a zero key.
  EXPECT_EQ(f.kernKeys[0], 'A' * 256 + 'V');
  EXPECT_EQ(f.kernKeys[1], 'V' * 256 + 'A');
  EXPECT_EQ(f.kernKeys[2], 0);
  EXPECT_EQ(f.kernValues[0], -2);
  // kernIndex gives the place of the first pair that starts with a character, or -1 if there is
  // none, so a lookup needn't search the whole list.
  EXPECT_EQ(f.kernIndex['A'], 0);
  EXPECT_EQ(f.kernIndex['B'], -1);
  char text[] = "AV";
  EXPECT_EQ(f.GetTextWidth(text, 4, 0), 3 + 4) << "A advances 4 - 1 before V";

  CLib2dFont digits;
  dir_.WriteFile("digits.pcx", fixtures::PcxBytes(FontGrid(8, 4, 8, 32, 48, {{'1', {"##"}}, {'2', {"#."}}})));
  ASSERT_EQ(LoadFont(&digits, "digits.pcx", 8, 4, 8, 32, 48, FONT_OPT_KERNING), 1);
  EXPECT_EQ(digits.kernCount, 0) << "no letters, no pairs";
  // The report is written even without pairs, with just its heading.
  EXPECT_EQ(dir_.ReadFile("DIGITS.cfg"), "# Global distance = 0\n\n");
}

TEST_F(FontTest, FntFilesComeBackAsTheyWereSaved) {
  dir_.WriteFile("menu/round.pcx", fixtures::PcxBytes(FontGrid(8, 4, 8, 48, 48,
      {{'A', {".##.", "####"}}, {'V', {"#..#", ".##."}}, {'0', {"#"}}})));
  CLib2dFont saved;
  ASSERT_EQ(LoadFont(&saved, "menu\\round.pcx", 8, 4, 8, 48, 48, FONT_OPT_WRITE_FNT | FONT_OPT_KERNING), 1);
  // The saved name is built from the stem in capitals, the height 4 and N; a bold font gets B
  // instead, as in the face test below.
  const std::string bytes = dir_.ReadFile("menu/ROUND4N.fnt");
  // The record is 2160 bytes long; this guards the fixed offsets read next.
  ASSERT_GE(bytes.size(), 2160u);
  std::int32_t kind, pairs, data_size, height;
  std::memcpy(&kind, &bytes[4], 4);
  std::memcpy(&data_size, &bytes[16], 4);
  std::memcpy(&height, &bytes[2108], 4);
  std::memcpy(&pairs, &bytes[2120], 4);
  EXPECT_EQ(kind, FONT_PICTURE16);
  EXPECT_EQ(height, 4);
  // After the record come the kerning tables, if there are pairs, and the pixels. The tables take
  // 8 bytes for each entry, closing one included, and 256 indices of 4 bytes: two pairs would need
  // 8 x 3 + 1024 = 1048.
  EXPECT_EQ(std::size_t(data_size), bytes.size() - 2160 - (pairs ? 8u * (pairs + 1) + 1024 : 0));
  CLib2dFont loaded;
  ASSERT_EQ(LoadFont(&loaded, "menu\\ROUND4N.fnt", 0, 0, 0, 0, 0), 1);
  ExpectSameFont(saved, loaded);
}

TEST_F(FontTest, HandWrittenFntFilesIgnoreTheirPointerWords) {
  fixtures::FntFile file;
  file.kind = FONT_COVERAGE;
  file.height = 2;
  file.cellWidth = 4;
  file.colourKey = 0;
  file.globalDistance = 1;
  file.clip[1] = 320;
  file.glyphs['X'] = {2, {15, 0, 0, 15}};
  // Corrections are stored doubled, so 4 moves the pen by 2.
  file.kerns = {{'X' * 256 + 'X', 4}};
  dir_.WriteFile("hand.fnt", fixtures::FntBytes(file));
  auto f = std::make_unique<CLib2dFont>();
  ASSERT_EQ(LoadFont(f.get(), "hand.fnt", 0, 0, 0, 0, 0, FONT_OPT_STRIP), 1);
  EXPECT_EQ(f->kind, FONT_COVERAGE_STRIP) << "coverage fonts loaded with the strip option";
  EXPECT_EQ(f->glyphWidth['X'], 2);
  EXPECT_EQ(f->Glyph('X')[3], 15);
  EXPECT_EQ(f->clip[1], 320) << "a .fnt keeps its own clip rectangle";
  EXPECT_EQ(f->kernCount, 1);
  // Pointers are rebuilt at load; one taken from the file would point nowhere and be followed on
  // release.
  EXPECT_EQ(f->japaneseEntry, nullptr);
  char text[] = "XX";
  EXPECT_EQ(f->GetTextWidth(text, 0, 0), (2 - 1 + 2) + 2) << "X then X: 2 - 1 + 4 / 2, then the last 2";
  f.reset();  // releases only what it made itself
}

TEST_F(FontTest, DamagedFntFilesAreRefused) {
  fixtures::FntFile good;
  good.height = 2;
  good.glyphs['A'] = {2, std::vector<std::uint8_t>(8, 1)};
  // The intact file from which most of the damaged ones are made, with 2 x 2 pixels of 2 bytes: 8
  // bytes of glyph data.
  const std::string ok = fixtures::FntBytes(good);
  // Overwrites a single 32-bit word, so that each case fails for one reason.
  auto patched = [&](int offset, std::int32_t v) {
    std::string b = ok;
    std::memcpy(&b[std::size_t(offset)], &v, 4);
    return b;
  };
  // The offsets used below are the glyph offsets from 52, the widths from 1076, the height at
  // 2108, the pair count at 2120 and the global distance at 2124. An offset of 6 for 'A' makes its
  // 8 bytes end at 14, past the 8 present. With 1 << 30 pairs at 8 bytes each, the table size no
  // longer fits in 32 bits.
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"shorter than the record", ok.substr(0, 2000)},
      {"pixels cut short", ok.substr(0, ok.size() - 3)},
      {"more pixels stated than written", fixtures::FntBytes(good, 1 << 20)},
      {"glyph outside the pixels", patched(52 + 4 * 'A', 6)},
      {"negative glyph width", patched(1076 + 4 * 'A', -2)},
      {"huge glyph height", patched(2108, 1 << 28)},
      {"kerning pairs without tables", patched(2120, 3)},
      {"absurd pair count", patched(2120, 1 << 30)},
      {"unknown kind", patched(4, 99)},
      {"absurd global distance (a fuzz finding)", patched(2124, 1124073037)},
      {"garbage", std::string(3000, '\x5A')},
  };
  for (const Case& c : cases) {
    boxes_.Clear();
    dir_.WriteFile("bad.fnt", c.bytes);
    CLib2dFont f;
    EXPECT_EQ(LoadFont(&f, "bad.fnt", 0, 0, 0, 0, 0), 0) << c.what;
    EXPECT_TRUE(BoxShown(LIB2D_ERR_FONT_FILE)) << c.what;
    // A refused file must leave no glyph data behind, since the font is destroyed at the end of
    // each pass.
    EXPECT_EQ(f.glyphData, nullptr) << c.what;
  }
  fixtures::FntFile index;
  index.height = 1;
  index.glyphs['A'] = {2, {1, 0, 1, 0}};
  index.kerns = {{'A' * 256 + 'B', 2}};
  std::string bad_index = fixtures::FntBytes(index);
  const std::int32_t v = 77;
  // One pair and the closing entry take 16 bytes after the record, then the index table begins.
  // 'A' is sent to pair 77 where a single pair exists.
  std::memcpy(&bad_index[2160 + 16 + 4 * 'A'], &v, 4);
  dir_.WriteFile("index.fnt", bad_index);
  CLib2dFont f;
  EXPECT_EQ(LoadFont(&f, "index.fnt", 0, 0, 0, 0, 0), 0) << "pair index past the table";
  // The structure is sound here and just the value is out of range; such a correction could
  // overflow the pen position.
  index.kerns = {{'A' * 256 + 'B', 1 << 30}};
  dir_.WriteFile("value.fnt", fixtures::FntBytes(index));
  EXPECT_EQ(LoadFont(&f, "value.fnt", 0, 0, 0, 0, 0), 0) << "absurd pair correction";
}

TEST_F(FontTest, TrueTypeFacesGiveEvenCoverageGrids) {
  EXPECT_EQ(lib2d::CoverageOf(0x001F), 15);
  // The weakest non-zero level stays 1 and isn't rounded away to 0, so faint edges of a glyph keep
  // some ink.
  EXPECT_EQ(lib2d::CoverageOf(0x0001), 1);
  EXPECT_EQ(lib2d::CoverageOf(0x0000), 0);
  EXPECT_EQ(lib2d::CoverageOf(0xFFE0), 0) << "only the low five bits count";

  CLib2dFont f;
  char face[] = "DejaVu Sans";
  // Both ways parameters: size goes in as the font size, and after the call cell and size hold the
  // width and height of one cell.
  int cell = 0, size = 16, bw = 0, bh = 0;
  ASSERT_EQ(f.RenderGdiFont(face, &cell, &size, 16, 20, 'A', &bw, &bh, FONT_STYLE_BOLD), 1);
  const int b = cell, c = size;
  EXPECT_EQ(b % 2, 0);
  EXPECT_EQ(c % 2, 0);
  EXPECT_GT(b, 6);
  EXPECT_EQ(bh, 2 * c) << "20 characters in 16 columns take two rows of cells";
  // The picture is at least one cell wider than its 16 columns.
  EXPECT_GE(bw, (17 * b) & ~1);
  int ink = 0;
  for (int i = 0; i < bw * bh; ++i) {
    // Coverage is stored one byte per pixel over the whole picture; a value above 15 would break
    // the 4-bit scale the blending counts on.
    ASSERT_LE(f.glyphData[i], 15);
    ink += f.glyphData[i] != 0;
  }
  EXPECT_GT(ink, 100);
  EXPECT_FALSE(dir_.ReadFile("DejaVu Sans16B.bmp").empty()) << "the inspection picture";
}

TEST_F(FontTest, FaceFontsSaveAndReloadAndSurviveAnUnwritableFolder) {
  // The inspection picture's name is taken by a folder: it cannot be written, and loading goes on.
  ::mkdir((dir_.Path() + "/DEJAVU SANS16B.bmp").c_str(), 0755);
  CLib2dFont saved;
  ASSERT_EQ(LoadFont(&saved, "DejaVu Sans", 0, 16, 16, 96, 32, FONT_OPT_WRITE_FNT, FONT_STYLE_BOLD), 1);
  EXPECT_EQ(saved.kind, FONT_COVERAGE);
  // Failing to write the inspection picture must not show a box, as the font itself loaded.
  EXPECT_TRUE(boxes_.Calls().empty());
  // The printable codes after the space; the space itself has no ink and so no width.
  for (int c = 33; c < 127; ++c) EXPECT_EQ(saved.glyphWidth[c] % 2, 0) << c;
  EXPECT_EQ(saved.glyphWidth[' '], 0);
  CLib2dFont loaded;
  ASSERT_EQ(LoadFont(&loaded, "DEJAVU SANS16B.fnt", 0, 0, 0, 0, 0), 1);
  ExpectSameFont(saved, loaded);
}

// A Japanese load needs two files, and the helpers write one each: the .fnt record, and the glyph
// file whose number is the size later passed to Load.
class JapaneseFontTest : public FontTest {
 protected:
  // The record file of a Japanese font: its height and clip rectangle.
  void Record(const char* name, int height) {
    fixtures::FntFile r;
    r.height = height;
    // Different from the 640 x 480 screen, so a test can tell the record's rectangle from the
    // default one.
    r.clip[1] = 600;
    r.clip[3] = 400;
    dir_.WriteFile(name, fixtures::FntBytes(r));
  }
  void Glyphs(int number, int w, int h) {
    std::map<int, fixtures::FonGlyph> g;
    // One word per row with column 0 in bit 15: 0xF000 inks the four leftmost of the 8 columns.
    g[0x82A0] = {8, std::vector<std::uint32_t>(std::size_t(h), 0xF000)};
    g['A'] = {5, std::vector<std::uint32_t>(std::size_t(h), 0x8000)};
    dir_.WriteFile("menu/fonts/font" + std::to_string(number) + "j.fon", fixtures::FonBytes(w, h, g));
  }
};

TEST_F(JapaneseFontTest, FontsOfOneNumberShareTheirEntry) {
  Record("jp.fnt", 12);
  Glyphs(12, 12, 12);
  // Held by pointer so each font can be destroyed at a chosen point between the checks.
  auto a = std::make_unique<CLib2dFont>(), b = std::make_unique<CLib2dFont>();
  ASSERT_EQ(LoadFont(a.get(), "jp.fnt", 0, 12, 0, 0, 0, 0, FONT_STYLE_JAPANESE), 1);
  ASSERT_EQ(LoadFont(b.get(), "jp.fnt", 0, 12, 0, 0, 0, 0, FONT_STYLE_JAPANESE), 1);
  EXPECT_EQ(a->kind, FONT_JAPANESE);
  EXPECT_EQ(a->clip[1], 600) << "Japanese fonts keep their record's clip rectangle";
  ASSERT_EQ(lib2d::JapaneseCacheCount(), 1);
  // The second load found the entry for number 12 and raised its count instead of reading the
  // glyphs again.
  EXPECT_EQ(lib2d::JapaneseCacheEntry(0)->refCount, 2);
  a.reset();
  ASSERT_EQ(lib2d::JapaneseCacheCount(), 1);
  EXPECT_EQ(lib2d::JapaneseCacheEntry(0)->refCount, 1);
  b.reset();
  // The last user removes the entry, so the glyphs are freed and the next test starts with an
  // empty cache.
  EXPECT_EQ(lib2d::JapaneseCacheCount(), 0);
}

TEST_F(JapaneseFontTest, LaterFontsKeepTheirGlyphsWhenTheTableClosesUp) {
  Record("jp.fnt", 12);
  // The cell height equals the font number, so the height shows which entry a font really reaches.
  for (int n : {10, 11, 12}) Glyphs(n, 12, n);
  auto first = std::make_unique<CLib2dFont>(), last = std::make_unique<CLib2dFont>();
  CLib2dFont middle;
  ASSERT_EQ(LoadFont(first.get(), "jp.fnt", 0, 10, 0, 0, 0, 0, FONT_STYLE_JAPANESE), 1);
  ASSERT_EQ(LoadFont(&middle, "jp.fnt", 0, 11, 0, 0, 0, 0, FONT_STYLE_JAPANESE), 1);
  ASSERT_EQ(LoadFont(last.get(), "jp.fnt", 0, 12, 0, 0, 0, 0, FONT_STYLE_JAPANESE), 1);
  first.reset();  // the entries behind it move down one place
  ASSERT_EQ(lib2d::JapaneseCacheCount(), 2);
  // The entry for 12 moved from place 2 to place 1. A font that kept its old place or address
  // would now read another font's glyphs or past the end.
  EXPECT_EQ(last->japaneseEntry->fontNumber, 12);
  EXPECT_EQ(last->japaneseEntry->cellHeight, 12);
  last.reset();
  // Releasing 12 must take out its own entry at the new place; if it went by the old one, 11 could
  // be lost or 12 left behind.
  EXPECT_EQ(lib2d::JapaneseCacheCount(), 1);
  EXPECT_EQ(middle.japaneseEntry->fontNumber, 11);
}

TEST_F(JapaneseFontTest, DamagedGlyphFilesAreRefused) {
  Record("jp.fnt", 8);
  std::map<int, fixtures::FonGlyph> none;
  const std::string good = fixtures::FonBytes(8, 8, none);
  // A glyph file has a 12-byte header, so 8 bytes cut into it. Rows are at most 4 bytes, or 32
  // columns, which makes a cell width of 40 impossible. The 1000 replaces the size stated in the
  // header.
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"header cut short", good.substr(0, 8)},
      {"records cut short", good.substr(0, good.size() - 1)},
      {"stated size off the formula", fixtures::FonBytes(8, 8, none, 1000)},
      {"cells wider than a row", fixtures::FonBytes(40, 8, none)},
      {"empty cells", fixtures::FonBytes(0, 8, none)},
  };
  for (const Case& c : cases) {
    boxes_.Clear();
    dir_.WriteFile("menu/fonts/font8j.fon", c.bytes);
    CLib2dFont f;
    EXPECT_EQ(LoadFont(&f, "jp.fnt", 0, 8, 0, 0, 0, 0, FONT_STYLE_JAPANESE), 0) << c.what;
    EXPECT_TRUE(BoxShown(LIB2D_ERR_FONT_FILE)) << c.what;
    // A failed load must not leave an entry, or the next font with this number would share the
    // damaged one.
    EXPECT_EQ(lib2d::JapaneseCacheCount(), 0) << c.what;
  }
}

TEST_F(JapaneseFontTest, TheToolWritesAGlyphFileThatLoadsAndDraws) {
  ::mkdir((dir_.Path() + "/menu").c_str(), 0755);
  ::mkdir((dir_.Path() + "/menu/fonts").c_str(), 0755);
  CLib2dFont tool;
  int size = 10;
  // The size 10 also becomes the number in the name of the file written.
  ASSERT_EQ(tool.RenderJapaneseFont(nullptr, nullptr, &size, 0), 1);
  const std::string file = dir_.ReadFile("menu/fonts/font10j.fon");
  ASSERT_GE(file.size(), 12u);
  std::uint32_t w, h, rest;
  std::memcpy(&w, &file[0], 4);
  std::memcpy(&h, &file[4], 4);
  std::memcpy(&rest, &file[8], 4);
  EXPECT_GT(w, 4u);
  EXPECT_GT(h, 4u);
  // A row takes 2 bytes up to 16 columns and 4 bytes above. For cells 16 wide and 12 high the rest
  // would be 11650 + 12 x 2 x 10882 = 272818 bytes.
  EXPECT_EQ(rest, 11650u + h * (w <= 16 ? 2u : 4u) * 10882u);
  EXPECT_EQ(file.size(), 12u + rest);

  // The cell height comes out of the rendering, so the record can be written once the tool's file
  // has been read.
  Record("jp.fnt", int(h));
  CLib2dFont f;
  ASSERT_EQ(LoadFont(&f, "jp.fnt", 0, 10, 0, 0, 0, 0, FONT_STYLE_JAPANESE), 1);
  char text[] = "\x82\xa0\x82\xa2\x93\xfa";  // three Shift-JIS characters
  EXPECT_EQ(f.Print(text, 20, 30, 0, 0, 0xFCF0F0F0u), 1);
  const int inked = CountNot(0);
  // Lower bounds again: the ink and the widths depend on the face that was rendered.
  EXPECT_GT(inked, 20);
  EXPECT_GT(f.GetTextWidth(text, 0, 0), 3 * 5);
}

}  // namespace
