// Material library files in both loading forms: Direct3D slots with their pixels and palettes,
// the software pixel block with the colour tables, sharing, regrouping, and damaged files.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/display/d3d/d3d_textures.h"
#include "engine/display/records/mtr_records.h"
#include "engine/models/model/mtr_lib.h"
#include "engine/world/render_context.h"
#include "tests/engine/display/d3d/d3d_fixture.h"
#include "tests/fixtures/byte_writer.h"
#include "tests/fixtures/mtp_writer.h"

namespace {

using namespace fixtures;

// Pixel bytes count up from first and wrap at 256, so byte i is (first + i) mod 256 and a test can
// name any byte it expects. Palette entry c is 0x1000 + c, so entry 5 is 0x1005.
MtpPicture Picture(const std::string& name, int w, int h, int bpp, std::uint8_t first) {
  MtpPicture p;
  p.name = name;
  for (int i = 0; i < w * h * bpp; ++i) p.pixels.push_back(std::uint8_t(first + i));
  p.palette.resize(256);
  for (int c = 0; c < 256; ++c) p.palette[c] = std::uint16_t(0x1000 + c);
  return p;
}

MtpMaterial Material(const std::string& name, std::int32_t key, std::vector<MtpTexture> textures) {
  MtpMaterial m;
  m.name = name;
  m.key = key;
  m.textures = std::move(textures);
  return m;
}

// Block placement is left at the writer's defaults; the software tests set block_x and block_y
// themselves. The id matters as much as the name: records with the same id share one slot.
MtpTexture Tex(const std::string& name, std::uint32_t id, int format, int w = 8, int h = 8) {
  MtpTexture t;
  t.name = name;
  t.id = id;
  t.format = format;
  t.width = w;
  t.height = h;
  return t;
}

// A slot counts as used when its iSize is not zero. The tests compare this with a count taken
// before loading, so slots that were already in use do not disturb them.
int UsedSlots(const CD3DInterface& d) {
  int n = 0;
  for (int i = 0; i < D3D_TEXTURE_SLOTS; ++i) n += d.m_pTextureTable[i].iSize != 0;
  return n;
}

class MaterialHardwareTest : public d3dtest::LayerTest {
 protected:
  TempDir files_;
  void SetUp() override {
    LayerTest::SetUp();
    ASSERT_TRUE(Init());
    ASSERT_TRUE(layer_->SetVideoMode(0, 640, 480, WINDOW_KIND_FULLSCREEN, 1, 16, 0));
    // The library reaches its display through a static member, so it has to be redirected before a
    // test creates a mtr_lib.
    mtr_lib::display = layer_.get();
  }
  void TearDown() override {
    // Put back before the base fixture ends, so that no later test finds the static pointing at
    // this fixture's layer.
    mtr_lib::display = &g_D3D;
    LayerTest::TearDown();
  }
  // The caller's library is a local of the test body and so is destroyed before TearDown, while
  // the static display still points at layer_. A frame other than 0 matters to sets of kind 10.
  std::unique_ptr<mtr_lib> Load(const MtpLibrary& lib, int frame = 0) {
    files_.WriteFile("mats.mtp", WriteMtp(lib));
    auto m = std::make_unique<mtr_lib>("mats");
    // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function that
    // returns void.
    EXPECT_EQ(m->open_lib_file("mats.mtp"), 1);
    m->load(frame, 0);
    return m;
  }
};

// Materials are looked up by key because loading regroups the list, so file order says nothing
// about list order. The first match wins. Callers use the result without a null test, so a key has
// to exist in the library.
mtr_material* ByKey(mtr_lib& lib, std::int32_t key) {
  for (mtr_material* m = lib.materials; m; m = m->pNext)
    if (m->iWord68 == key) return m;
  return nullptr;
}

TEST_F(MaterialHardwareTest, SlotsReceivePixelsAndPalettes) {
  MtpLibrary lib;
  lib.pictures = {Picture("wall", 8, 8, 2, 10), Picture("glass", 8, 8, 1, 50)};
  // "WALL" has to find the picture "wall": picture names match without regard to case. Format 1
  // goes with the picture of two bytes per pixel, format 4 with the one of one byte per pixel and
  // a palette.
  lib.materials = {Material("m1", 1, {Tex("WALL", 7, 1)}), Material("m2", 2, {Tex("glass", 8, 4)}),
                   Material("m3", 3, {Tex("nothing", 9, 1)})};
  const int before = UsedSlots(*layer_);
  auto m = Load(lib);
  EXPECT_EQ(m->material_count, 3);
  mtr_texture* wall = ByKey(*m, 1)->pTexsets->pFirst;
  ASSERT_NE(wall->pSlot, nullptr);
  EXPECT_EQ(wall->pPixels[0], 10);
  // 8 x 8 x 2 bytes make 128, so 127 is the last byte and holds 137.
  EXPECT_EQ(wall->pPixels[127], std::uint8_t(10 + 127));
  EXPECT_EQ(wall->dwUMask, 7u);
  // The V mask is height - 1 shifted by log2(width), 7 << 3 = 56, so a masked V is already a
  // multiple of the 8-pixel row.
  EXPECT_EQ(wall->dwVMask, 7u << 3);
  mtr_texture* glass = ByKey(*m, 2)->pTexsets->pFirst;
  ASSERT_NE(glass->pPalette, nullptr);
  EXPECT_EQ(glass->pPixels[63], std::uint8_t(50 + 63));
  EXPECT_EQ(static_cast<std::uint16_t*>(glass->pPalette)[5], 0x1005);
  EXPECT_EQ(ByKey(*m, 3)->pTexsets->pFirst->pPixels, nullptr);  // its picture is missing
  // Three materials take only two slots, since the texture without a picture gets none.
  EXPECT_EQ(UsedSlots(*layer_), before + 2);
  m.reset();
  EXPECT_EQ(UsedSlots(*layer_), before);
}

TEST_F(MaterialHardwareTest, SharedIdentifiersShareOneSlotAndAreFreedOnce) {
  MtpLibrary lib;
  lib.pictures = {Picture("wall", 8, 8, 2, 10)};
  // Three texture records in two materials all carry id 7.
  lib.materials = {Material("m1", 1, {Tex("wall", 7, 1), Tex("wall", 7, 1)}), Material("m2", 2, {Tex("wall", 7, 1)})};
  const int before = UsedSlots(*layer_);
  auto m = Load(lib);
  mtr_texture* a = ByKey(*m, 1)->pTexsets->pFirst;
  mtr_texture* b = a->pNext;
  mtr_texture* c = ByKey(*m, 2)->pTexsets->pFirst;
  EXPECT_EQ(a->pPixels, b->pPixels);
  EXPECT_EQ(a->pSlot, c->pSlot);
  EXPECT_EQ(UsedSlots(*layer_), before + 1);
  // Releasing by id clears the pixel pointer of each record that shared the slot, across both
  // materials, and gives the slot back once. An unknown id is reported as false.
  EXPECT_TRUE(m->release_texture_id(7));
  EXPECT_EQ(a->pPixels, nullptr);
  EXPECT_EQ(c->pPixels, nullptr);
  EXPECT_EQ(UsedSlots(*layer_), before);
  EXPECT_FALSE(m->release_texture_id(99));
}

TEST_F(MaterialHardwareTest, KindTenKeepsTheTextureOfTheFrame) {
  MtpLibrary lib;
  lib.pictures = {Picture("f0", 8, 8, 2, 0), Picture("f1", 8, 8, 2, 0), Picture("f2", 8, 8, 2, 0)};
  MtpMaterial anim = Material("anim", 1, {Tex("f0", 1, 1), Tex("f1", 2, 1), Tex("f2", 3, 1)});
  anim.set_kind = 10;
  lib.materials = {anim};
  // The frame counts from zero: frame 1 of f0, f1, f2 keeps f1. The other two leave the list, so
  // the count drops to 1 and the kept texture has no successor.
  auto m = Load(lib, 1);
  mtr_texset* s = ByKey(*m, 1)->pTexsets;
  EXPECT_EQ(s->iNumTextures, 1);
  EXPECT_STREQ(s->pFirst->szName, "f1");
  EXPECT_EQ(s->pFirst->pNext, nullptr);
}

TEST_F(MaterialHardwareTest, RegroupingPutsTheFormatGroupsInOrder) {
  MtpLibrary lib;
  lib.pictures = {Picture("a", 8, 8, 2, 0)};
  lib.materials = {Material("two", 2, {Tex("a", 1, 2)}), Material("five", 5, {Tex("a", 2, 5)}),
                   Material("one", 1, {Tex("a", 3, 1)}), Material("bare", 9, {})};
  lib.materials[3].has_set = false;
  auto m = Load(lib);
  std::vector<int> keys;
  for (mtr_material* x = m->materials; x; x = x->pNext) keys.push_back(x->iWord68);
  // The file order is keys 2, 5, 1, 9. The groups do not follow the format numbers: format 1 comes
  // first, then 5, then 2, and the material without a texture set goes last.
  EXPECT_EQ(keys, (std::vector<int>{1, 5, 2, 9}));
}

TEST_F(MaterialHardwareTest, MlpIsRetriedAsMtpAndMtpIsNot) {
  // An empty library is still a valid file, which is enough for testing how names are tried.
  files_.WriteFile("track.mtp", WriteMtp({}));
  mtr_lib m("track");
  EXPECT_EQ(m.open_lib_file("Data\\..\\track.mlp"), -1);  // no folder of that name
  // Only track.mtp exists. The failed open is repeated with the extension replaced, and path keeps
  // the name that worked.
  EXPECT_EQ(m.open_lib_file("track.MLP"), 1);
  EXPECT_STREQ(m.path, "track.MTP");
  EXPECT_EQ(m.open_lib_file("other.mtp"), -1);
  // Even with other.mlp present, a missing .mtp is not looked for under the other extension.
  files_.WriteFile("other.mlp", WriteMtp({}));
  EXPECT_EQ(m.open_lib_file("other.mtp"), -1);
}

// --- the software form ---

// No box recorder: nothing here shows a box unless it fails, and the death tests read them.
class MaterialSoftwareTest : public ::testing::Test {
 protected:
  TempDir files_;
  render_context context_;
  // No video mode is set on this display; the software tests fill in only the channel masks of its
  // screen format.
  CD3DInterface display_;

  void SetUp() override {
    context_.mode = kModeCollect;
    current_render_context = &context_;
    Screen(0xF800, 0x07E0, 0x001F);
    mtr_lib::display = &display_;
  }
  void TearDown() override {
    current_render_context = nullptr;
    mtr_lib::display = &g_D3D;
  }
  // Has to be called before Load, because the shade and blend tables are built from these masks
  // while the library is loaded.
  void Screen(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
    display_.m_ScreenFormat.dwRBitMask = r;
    display_.m_ScreenFormat.dwGBitMask = g;
    display_.m_ScreenFormat.dwBBitMask = b;
  }
  std::unique_ptr<mtr_lib> Load(const MtpLibrary& lib) {
    files_.WriteFile("soft.mtp", WriteMtp(lib));
    // Palette components run from 0 to 63. Entries 1 to 4 are white, red, green and a mixed colour
    // for the spot values; the rest stay black.
    std::vector<std::array<std::uint8_t, 3>> pal(256, {0, 0, 0});
    pal[1] = {63, 63, 63};
    pal[2] = {63, 0, 0};
    pal[3] = {0, 63, 0};
    pal[4] = {32, 16, 8};
    files_.WriteFile("SOFT.PAL", WritePal(pal));
    auto m = std::make_unique<mtr_lib>("soft");
    EXPECT_EQ(m->open_lib_file("soft.mtp"), 1);
    m->load(0, 0);
    return m;
  }
};

// A valid library with one picture for each software format used here. The damaged cases start
// from it and change one thing, so it must itself load without an error.
MtpLibrary SoftLibrary() {
  MtpLibrary lib;
  lib.block_rows = 16;
  MtpPicture eight = Picture("eight", 64, 4, 1, 0);
  MtpPicture blend = Picture("blend", 4, 2, 2, 100);
  MtpPicture tint = Picture("tint#P#", 4, 2, 1, 0);
  // The values lie on both sides of the limit of 224: 223 is the largest that is kept, while 224,
  // 230 and 255 are cleared.
  tint.pixels = {1, 223, 224, 255, 5, 230, 6, 7};
  lib.pictures = {eight, blend, tint};
  MtpTexture t8 = Tex("eight", 1, 4, 64, 4);
  // Column 64 of row 2 in a block with rows of 256 bytes: the picture starts at byte 2 x 256 + 64
  // = 576.
  t8.block_x = 64;
  t8.block_y = 2;
  MtpTexture t10 = Tex("blend", 2, 10, 4, 2);
  MtpTexture t9 = Tex("tint#P#", 3, 9, 4, 2);
  t9.block_x = 200;
  t9.block_y = 8;
  lib.materials = {Material("a", 1, {t8}), Material("b", 2, {t10}), Material("c", 3, {t9})};
  return lib;
}

TEST_F(MaterialSoftwareTest, PicturesShareThePixelBlock) {
  auto m = Load(SoftLibrary());
  ASSERT_NE(m->pixel_block, nullptr);
  EXPECT_EQ(m->pixel_block_rows, 16);
  mtr_texture* t8 = ByKey(*m, 1)->pTexsets->pFirst;
  EXPECT_EQ(t8->pPixels, m->pixel_block + 2 * 256 + 64);
  // Rows are 256 bytes apart in the block whatever the picture's width, so the mask is (4 - 1) x
  // 256 = 768.
  EXPECT_EQ(t8->dwVMask, 3u * 256u);
  EXPECT_EQ(m->pixel_block[2 * 256 + 64 + 63], 63);        // row 0 ends at byte 63 of its row
  EXPECT_EQ(m->pixel_block[3 * 256 + 64], 64);             // row 1 starts 256 bytes on
  EXPECT_EQ(t8->pPalette, m->shade_table);
  mtr_texture* t10 = ByKey(*m, 2)->pTexsets->pFirst;
  EXPECT_EQ(t10->pPixels, m->pixel_block);
  // A row of 4 pixels at two bytes each is 8 bytes, or 1 << 3. The V mask below is therefore a
  // plain row number, unlike the one for the 64 x 4 picture.
  EXPECT_EQ(t10->iRowShift, 3);  // log2(4) + 1
  EXPECT_EQ(t10->dwVMask, 1u);
  EXPECT_EQ(t10->pPixels[15], 115);  // 4 x 2 x 2 bytes read in one piece
  EXPECT_EQ(t10->pBlendTable, m->blend_table);
  mtr_texture* t9 = ByKey(*m, 3)->pTexsets->pFirst;
  EXPECT_EQ(t9->iFormat, 6);  // the "P" flag: values of 224 and more become 0
  const std::uint8_t* row0 = m->pixel_block + 8 * 256 + 200;
  EXPECT_EQ(row0[1], 223);
  EXPECT_EQ(row0[2], 0);
  // Byte 1 of the second row was 230.
  EXPECT_EQ(row0[256 + 1], 0);
}

TEST_F(MaterialSoftwareTest, ShadeAndBlendSpotValuesInEachLayout) {
  struct layout_case {
    const char* what;
    std::uint32_t r, g, b;
    // A shade entry holds the 16-bit pixel twice, so 32 << 5 = 0x0400 is stored as 0x04000400. The
    // blend value for full green is the channel's maximum times 256: 63 x 256 = 16128, or 31 x 256
    // = 7936 with five bits.
    std::uint32_t white63, red63, green32, blend_green_15;
  } cases[] = {
      // green at level 32 in 565: 63/63 x 32/63 x 63 = 32 -> 32 << 5
      {"565", 0xF800, 0x07E0, 0x001F, 0xFFFFFFFF, 0xF800F800, 0x04000400, 16128},
      // 555: 31 for green, 31 x 32/63 = 15.7 -> 15 << 5
      {"555", 0x7C00, 0x03E0, 0x001F, 0x7FFF7FFF, 0x7C007C00, 0x01E001E0, 7936},
      {"bgr565", 0x001F, 0x07E0, 0xF800, 0xFFFFFFFF, 0x001F001F, 0x04000400, 16128},
  };
  for (const layout_case& c : cases) {
    SCOPED_TRACE(c.what);
    Screen(c.r, c.g, c.b);
    // Each layout needs a fresh library, since the tables keep the layout they were built for.
    // Shade entries are found at level x 256 + palette index, with level 63 the brightest.
    auto m = Load(SoftLibrary());
    EXPECT_EQ(m->shade_table[63 * 256 + 1], c.white63);
    EXPECT_EQ(m->shade_table[63 * 256 + 2], c.red63);
    EXPECT_EQ(m->shade_table[32 * 256 + 3], c.green32);
    EXPECT_EQ(m->shade_table[0 * 256 + 1], 0u);
    // The green part of the blend table starts at entry 4096 and has 256 entries per level, with
    // 15 the highest level.
    EXPECT_EQ(m->blend_table[4096 + 15 * 256 + 3], c.blend_green_15);
    // red 32/63 at level 8: 32/63 x 8/15 x 7936 = 2149.9 -> 2149
    EXPECT_EQ(m->blend_table[8 * 256 + 4], 2149u);
    // palette_rgb keeps the component as it is in the file, not scaled to the screen format.
    EXPECT_EQ(m->palette_rgb[4][1], 16);
  }
}

// --- damaged files ---

using MaterialDeathTest = MaterialSoftwareTest;

struct damaged_case {
  const char* what;
  MtpLibrary lib;
  // A regular expression searched for in the error output of the child process, hence the ".*"
  // between the two parts of some messages.
  const char* message;
};

std::vector<damaged_case> DamagedCases() {
  std::vector<damaged_case> v;
  MtpLibrary version = SoftLibrary();
  version.version = 111;
  v.push_back({"version", version, "mtr_lib::open_lib_file.*Incorrect MATERIAL library version!"});
  MtpLibrary magic = SoftLibrary();
  magic.magic = "MTLX";
  v.push_back({"magic", magic, "mtr_lib:: Error in file structure!"});
  MtpLibrary tag = SoftLibrary();
  tag.material_tag = "MTDX";
  v.push_back({"material tag", tag, "mtr_lib:: Error in file structure!"});
  MtpLibrary none = SoftLibrary();
  // Changes only the count written to the file; the texture record itself is still there.
  none.materials[0].texture_count_override = 0;
  v.push_back({"no textures", none, "mtr_lib:: Error in file structure!"});
  MtpLibrary pal = SoftLibrary();
  pal.palette_count_override = 2001;
  v.push_back({"2001 palettes", pal, "mtr_lib:: Error in file structure!"});
  MtpLibrary outside = SoftLibrary();
  outside.materials[0].textures[0].block_y = 14;  // 4 rows from row 14 pass the 16-row block
  v.push_back({"placement below the block", outside, "mtrlib::add_material.*ERROR Incompatible loading format!"});
  MtpLibrary wide = SoftLibrary();
  // 200 + 64 = 264, which is more than the 256 bytes of a row, although the rows themselves fit in
  // the block.
  wide.materials[0].textures[0].block_x = 200;  // 64 bytes from column 200 pass the row
  v.push_back({"placement past the row", wide, "ERROR Incompatible loading format!"});
  MtpLibrary neg = SoftLibrary();
  neg.materials[0].textures[0].block_x = -1;
  v.push_back({"negative column", neg, "ERROR Incompatible loading format!"});
  // The file ends after this many bytes, so reading stops in several different places, and each
  // must give the same message.
  for (std::size_t at : {10u, 40u, 150u, 400u, 900u}) {
    MtpLibrary cut = SoftLibrary();
    cut.stop_at = at;
    v.push_back({"truncated", cut, "mtr_lib:: Error in file structure!"});
  }
  return v;
}

TEST_F(MaterialDeathTest, DamagedFilesEndWithTheirMessage) {
  for (const damaged_case& c : DamagedCases()) {
    SCOPED_TRACE(c.what);
    files_.WriteFile("bad.mtp", WriteMtp(c.lib));
    // The block runs in a child process, so the exit does not end the test run. Some damage shows
    // on opening and some may show only on loading, so both calls are made; a child that gets
    // through both fails the case.
    EXPECT_EXIT(
        {
          mtr_lib lib("bad");
          lib.open_lib_file("bad.mtp");
          lib.load(0, 0);
        },
        testing::ExitedWithCode(1), c.message);
  }
}

}  // namespace
