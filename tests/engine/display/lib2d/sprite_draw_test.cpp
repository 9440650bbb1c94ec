// Sprite drawing on the stand-in's 640 x 480 x 16 (5-6-5) display: clipped, keyed, blended,
// opaque-alpha, scaled, rotated, into textures and cross-faded, checked by pixels.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/display/lib2d/lib2d_sprite.h"
#include "engine/display/lib2d/sprite_blend.h"
#include "engine/display/lib2d/surface_lock.h"
#include "engine/display/records/mtr_records.h"
#include "tests/engine/display/lib2d/lib2d_fixture.h"
#include "tests/fixtures/lib2d_file_writer.h"
#include "tests/fixtures/picture_writer.h"

namespace {

namespace dx = platform::directx;
using fixtures::SprFrame;

// Draws tiny sprites with known pixels and compares the back buffer, or a texture, with values
// worked out by hand. Pixels16 and Solid16 build the pixel bytes, and Make writes them as a ".spr"
// file and loads it under its ".tga" name. Drawing goes through the global g_D3D, whose fields the
// tests change to pick the MMX or plain path and to imitate display states. Tests that count
// pixels clear the back buffer first, since CountNot also counts what an earlier draw left.
std::vector<std::uint8_t> Pixels16(std::initializer_list<std::uint16_t> v) {
  std::vector<std::uint8_t> out;
  for (std::uint16_t p : v) {
    // Low byte first, as the surface holds it: 0xF800 becomes 0x00, 0xF8.
    out.push_back(std::uint8_t(p));
    out.push_back(std::uint8_t(p >> 8));
  }
  return out;
}
std::vector<std::uint8_t> Solid16(int n, std::uint16_t v) {
  std::vector<std::uint8_t> out;
  for (int i = 0; i < n; ++i) out.insert(out.end(), {std::uint8_t(v), std::uint8_t(v >> 8)});
  return out;
}

// Full green in 5-6-5: all six green bits set, red and blue 0.
constexpr std::uint16_t kKey = 0x07E0;
// Alpha takes the top six bits of the colour word, so 0xFC000000 is 63 and 0x80000000 is 32.
// Six-bit red starts at bit 18 and green at bit 10; both are 0 here.
constexpr std::uint32_t kOpaque = 0xFC000000u;

class SpriteDrawTest : public lib2dtest::DisplayTest {
 protected:
  void SetUp() override { Open(); }
  // Loads a sprite from a ".spr" file written by hand.
  void Make(CLib2dSprite* s, const char* name, std::uint32_t flags, std::uint32_t key, const std::vector<SprFrame>& f,
            int options = 0) {
    // Just the ".spr" file exists, although the sprite is loaded by a ".tga" name; the loader
    // finds the one from the other.
    dir_.WriteFile(std::string(name) + ".spr", fixtures::SprBytes(flags, key, f));
    std::string n = std::string(name) + ".tga";
    ASSERT_EQ(s->Load(n.data(), 0, 0, 1, 1, 0, options), 1);
  }
};

TEST_F(SpriteDrawTest, KeyedFramesClipAtEveryScreenEdge) {
  // 4 x 4 frame of 0xF800 with its top-left pixel transparent.
  std::vector<std::uint8_t> px = Solid16(16, 0xF800);
  px[0] = std::uint8_t(kKey), px[1] = std::uint8_t(kKey >> 8);
  CLib2dSprite s;
  Make(&s, "block", SPRITE_KEYED, kKey, {{4, 4, 0, 0, px}});
  // The frame has 16 pixels less the key in its corner. At x = -2 two columns of four remain and
  // the key is cut off: 8. At x = 638 the two left columns remain with the key: 7. At (-3, -3) one
  // red pixel is left, and at (639, 479) the key alone, so 0.
  struct Case {
    int x, y, visible;
  } cases[] = {{100, 100, 15}, {-2, 100, 8}, {638, 100, 7}, {100, -3, 4}, {100, 478, 7}, {-3, -3, 1}, {639, 479, 0}};
  for (const Case& c : cases) {
    ClearBack(0);
    EXPECT_EQ(s.DrawSimple(c.x, c.y, 0, kOpaque, 0), 1);
    EXPECT_EQ(CountNot(0), c.visible) << c.x << "," << c.y;
  }
  ClearBack(0);
  // The order is left, right, top, bottom, with right and bottom outside the area: columns 10 and
  // 11, rows 20 to 39. Drawn at (9, 19), the frame keeps 2 columns of 3 rows.
  s.SetClipRect(10, 12, 20, 40);
  s.DrawSimple(9, 19, 0, kOpaque, 0);
  EXPECT_EQ(CountNot(0), 6) << "frame columns 1-2 of rows 1-3";
  EXPECT_EQ(Pixel(10, 20), 0xF800);
  EXPECT_EQ(s.DrawSimple(300, 300, 0, kOpaque, 0), 1) << "clipped away entirely is not a failure";
}

TEST_F(SpriteDrawTest, AFramePartlyLeftOfTheClipStartsFromItsFirstVisibleColumn) {
  CLib2dSprite s;
  Make(&s, "ramp", SPRITE_KEYED, kKey, {{8, 1, 6, 0, Pixels16({1, 2, 3, 4, 5, 6, 7, 8})}});
  s.DrawSimple(-10, 5, 0, kOpaque, 0);  // the frame starts at -4: four columns are cut
  EXPECT_EQ(Pixel(0, 5), 5);
  EXPECT_EQ(Pixel(3, 5), 8);
  // The position remembered is the x the caller passed, before the frame offset of 6 and the
  // clipping.
  EXPECT_EQ(s.frames[0].lastX, -10);
}

TEST_F(SpriteDrawTest, KeyedAlphaWithAndWithoutTheMmxPath) {
  CLib2dSprite s;
  Make(&s, "red", SPRITE_KEYED, kKey, {{2, 1, 0, 0, Pixels16({0xF800, kKey})}});
  // Without MMX there is no blending: bit 31, which means an alpha of 32 or more, decides between
  // a full blit and nothing. With MMX the alpha scales each channel. The tint is a level of six
  // bits starting at bit 2, hence 63 << 2.
  struct Case {
    bool mmx;
    std::uint32_t colour;
    std::uint32_t tint;
    std::uint16_t expect;
  } cases[] = {
      {false, 0xFC000000u, 0, 0xF800},  // bit 31: plain keyed blit
      {false, 0x7C000000u, 0, 0x0000},  // below 32: nothing
      {true, 0xFC000000u, 0, 0xF800},   // alpha 63 without tint: plain keyed blit
      {true, 0x03FFFFFFu, 0, 0x0000},   // alpha 0: nothing
      {true, 0x80000000u, 0, 0x7800},   // A = 32 x 1024 / 63 = 520: red 31 x 520 / 1024 = 15
      {true, 0xFC00FC00u, 63 << 2, 0x07E0},  // tint level 63 to the colour's green 63, blended at A = 1024
  };
  for (const Case& c : cases) {
    ClearBack(0);
    // Set by hand so that both paths run whatever the machine supports.
    g_D3D.m_dwMMX = c.mmx;
    s.DrawSimple(50, 60, 0, c.colour, c.tint);
    EXPECT_EQ(Pixel(50, 60), c.expect) << std::hex << c.colour << " mmx " << c.mmx;
    EXPECT_EQ(Pixel(51, 60), 0) << "the key pixel leaves the back buffer";
  }
}

TEST_F(SpriteDrawTest, AlphaFramesBlendByBothArithmetics) {
  // ARGB4444: alpha 15, red 8, green 4, blue 0, six pixels so MMX does a group of four plus two.
  CLib2dSprite s;
  Make(&s, "glow", SPRITE_ALPHA, 0, {{6, 1, 0, 0, Solid16(6, 0xF840)}});
  ASSERT_EQ(s.spriteFlags, SPRITE_ALPHA);
  struct Case {
    std::uint32_t colour;
    std::uint16_t expect;  // over black, worked out by hand
  } cases[] = {
      {0xFC000000u, 0x8200},  // opacity 1: red 8 x 2 = 16, green 4 x 4 = 16
      {0x80000000u, 0x4100},  // alpha 32: weight 520 / 1024, and level 32 in the tables: 8 and 8
  };
  // Both paths are held to the same values. For alpha 32 the weighted red is 16 x 520 / 1024 = 8
  // and green likewise, giving 8 << 11 | 8 << 5 = 0x4100. All six pixels are read because the last
  // two lie outside the group of four.
  for (const Case& c : cases)
    for (bool mmx : {false, true}) {
      ClearBack(0);
      g_D3D.m_dwMMX = mmx;
      s.DrawSimple(10, 10, 0, c.colour, 0);
      for (int x = 10; x < 16; ++x) EXPECT_EQ(Pixel(x, 10), c.expect) << std::hex << c.colour << " mmx " << mmx;
    }
  // Weights of a = 63, k = 15 are 1024 against 0: the back buffer does not show through.
  EXPECT_EQ(lib2d::AlphaPixelWeights(0xF840, 0xFFFF, 63, 0, 0, lib2d::Layout::k565), 0x8200);
  // A pixel whose own alpha is 0 returns the background unchanged, even at full opacity.
  EXPECT_EQ(lib2d::AlphaPixelWeights(0x0840, 0x1234, 63, 0, 0, lib2d::Layout::k565), 0x1234);
  // A full tint to the colour word's red 63.
  EXPECT_EQ(lib2d::AlphaPixelWeights(0xF840, 0, 63, 63, 63u << 18, lib2d::Layout::k565), 0xF800);
}

TEST_F(SpriteDrawTest, OpaqueAlphaFramesWriteTheirTopBits) {
  CLib2dSprite s;
  Make(&s, "flat", SPRITE_ALPHA, 0, {{2, 1, 0, 0, Pixels16({0x1F84, 0x0FFF})}}, SPRITE_OPT_OPAQUE_ALPHA);
  ASSERT_EQ(s.spriteFlags, SPRITE_OPAQUE_ALPHA);
  ClearBack(0x1111);
  // The colour word is 0, an alpha that would hide another sprite, and the pixel is still written.
  // Its own alpha of 1 is enough: red 15, green 8 and blue 4 are widened to 30, 32 and 8 without
  // any mixing.
  s.DrawSimple(0, 0, 0, 0, 0);
  EXPECT_EQ(Pixel(0, 0), (30 << 11) | (32 << 5) | 8);
  EXPECT_EQ(Pixel(1, 0), 0x1111) << "alpha 0 leaves the pixel";
}

TEST_F(SpriteDrawTest, ScaledSpritesDrawFromThe640Layout) {
  // Frames of "S_" sheets are scaled from 640 x 480; at that size every pixel is its own.
  CLib2dSprite s;
  Make(&s, "S_panel", SPRITE_KEYED, kKey, {{2, 2, 0, 0, Pixels16({0xF800, 0x001F, 0x07E0, 0xFFFF})}});
  // The file says SPRITE_KEYED; the "S_" at the start of the name overrides it at load time.
  ASSERT_EQ(s.spriteFlags, SPRITE_SCALED);
  s.DrawSimple(7, 9, 0, kOpaque, 0);
  EXPECT_EQ(Pixel(7, 9), 0xF800);
  EXPECT_EQ(Pixel(8, 10), 0xFFFF);
  EXPECT_EQ(Pixel(8, 9), 0x001F);
  EXPECT_EQ(Pixel(7, 10), 0x07E0) << "no colour key on the scaled path";
  // Half way between red and black, 16-bit fractions: 31 x 0x8000 / 0xFFFF = 15.
  EXPECT_EQ(lib2d::Bilinear(0xF800, 0, 0xF800, 0, 0x8000, 0, lib2d::Layout::k565), 15 << 11);
}

TEST_F(SpriteDrawTest, ScaledSpritesGrowWithTheMode) {
  // SetUp has already opened a 640 x 480 display, so the layer is rebuilt in place before a second
  // Open. The object keeps its address, which the rest of the code uses.
  g_D3D.~CD3DInterface();
  new (&g_D3D) CD3DInterface();
  Open(1, 1280, 960);
  CLib2dSprite s;
  Make(&s, "S_big", SPRITE_KEYED, kKey, {{2, 2, 0, 0, Solid16(4, 0xF800)}});
  ClearBack(0);
  s.DrawSimple(10, 10, 0, kOpaque, 0);
  EXPECT_EQ(CountNot(0), 16) << "a 2 x 2 frame covers 4 x 4 pixels at twice the size";
  // Position and size are both doubled: (10, 10) moves to (20, 20), and two pixels become four,
  // ending at (23, 23).
  EXPECT_EQ(Pixel(20, 20), 0xF800);
  EXPECT_EQ(Pixel(23, 23), 0xF800);
}

TEST_F(SpriteDrawTest, TextureSpritesDrawAsRotatedQuads) {
  fixtures::TgaPicture pic{8, 8, 32, 2, 0, std::vector<std::uint8_t>(8 * 8 * 4, 0xFF)};
  dir_.WriteFile("X_arrow.tga", fixtures::TgaBytes(pic));
  CLib2dSprite s;
  char name[] = "X_arrow.tga";
  ASSERT_EQ(s.Load(name, 0, 0, 1, 1, 0, 0), 1);
  EXPECT_EQ(s.spriteFlags, SPRITE_ROTATED);
  EXPECT_EQ(s.frameCount, 1);
  ASSERT_NE(s.texture, nullptr);
  ASSERT_NE(s.texture->pSlot, nullptr);
  EXPECT_TRUE(s.texture->pSlot->dwFlags & TEX_MODULATE_ALPHA);
  int draws = 0;
  dx::SetDrawHook([&](const dx::DrawCall&) { ++draws; });
  EXPECT_EQ(s.Draw(100, 100, 0, kOpaque, 0, 104, 102, 0.5f), 1);
  // The hook holds a reference to the local `draws`, so it has to be removed before the test
  // returns.
  dx::SetDrawHook({});
  EXPECT_EQ(draws, 1);
}

TEST_F(SpriteDrawTest, SpritesDrawIntoTextures) {
  mtr_texture target;
  std::strcpy(target.szName, "screen");
  target.iWidth = 16;
  target.iHeight = 16;
  target.iFormat = 1;
  target.iColorKey = -1;
  ASSERT_TRUE(g_D3D.AllocTexture(&target, TEX_DRAWABLE));
  CLib2dSprite s;
  Make(&s, "logo", SPRITE_KEYED, kKey, {{2, 1, 0, 0, Pixels16({0xF800, 0x001F})}});
  s.SetTexture(&target);
  s.SetClipRect(0, 0, 0, 0);  // as the world layer leaves it when it binds a texture
  // Starts the count from zero, so the checks below see the uploads of these draws alone.
  g_D3D.m_iSpriteUploads = 0;
  // At x = 15 the first pixel lands in the last of 16 columns and the second is clipped.
  EXPECT_EQ(s.DrawSimple(15, 3, 0, kOpaque, 0), 1);
  EXPECT_EQ(s.clip[1], 16) << "the clip rectangle becomes the texture's";
  lib2d::SurfaceLock lock(target.pSlot->pSysSurface);
  ASSERT_NE(lock.Bits(), nullptr);
  EXPECT_EQ(reinterpret_cast<std::uint16_t*>(lock.Bits() + 3 * lock.Pitch())[15], 0xF800);
  // The lock is given up before the next draw, which has to write to the same surface.
  lock.Unlock();
  EXPECT_EQ(g_D3D.m_iSpriteUploads, 1);
  s.DrawSimple(0, 0, 0, kOpaque, 0);
  EXPECT_EQ(g_D3D.m_iSpriteUploads, 1) << "a texture enters the list once";
  // `target` is a local variable, so the layer must let go of it before the test ends.
  g_D3D.FreeTexture(&target);
}

TEST_F(SpriteDrawTest, CrossFadesNeedTwoFullScreenFrames) {
  fixtures::TgaPicture a{640, 480, 24, 2, 0, std::vector<std::uint8_t>(640 * 480 * 3, 0)};
  fixtures::TgaPicture b = a;
  // A TGA pixel is stored blue, green, red: byte 2 makes the first picture red and byte 0 makes
  // the second blue.
  for (std::size_t i = 0; i < a.pixels.size(); i += 3) a.pixels[i + 2] = 0xFF, b.pixels[i] = 0xFF;  // red, blue
  dir_.WriteFile("fade_a.tga", fixtures::TgaBytes(a));
  dir_.WriteFile("fade_b.tga", fixtures::TgaBytes(b));
  CLib2dSprite sa, sb;
  char na[] = "fade_a.tga", nb[] = "fade_b.tga";
  ASSERT_EQ(sa.Load(na, 640, 480, 1, 1, 0, 0), 1);
  ASSERT_EQ(sb.Load(nb, 640, 480, 1, 1, 0, 0), 1);
  // Level 63 shows the first sprite alone and 0 the second. At 32 red and blue both come to 15, as
  // weights of 520 and 504 out of 1024 give with fractions dropped. Without MMX nothing is mixed:
  // 40 shows the first picture, 31 the second.
  struct Case {
    bool mmx;
    int level;
    std::uint16_t expect;
  } cases[] = {{true, 63, 0xF800}, {true, 0, 0x001F}, {true, 32, (15 << 11) | 15}, {false, 40, 0xF800}, {false, 31, 0x001F}};
  for (const Case& c : cases) {
    ClearBack(0);
    g_D3D.m_dwMMX = c.mmx;
    EXPECT_EQ(sa.DrawCrossFade(&sb, 0, 0, c.level), 1);
    EXPECT_EQ(Pixel(0, 0), c.expect) << c.level;
    // The opposite corner shows that the fade covers the whole screen.
    EXPECT_EQ(Pixel(639, 479), c.expect) << c.level;
  }
  CLib2dSprite small;
  Make(&small, "small", SPRITE_KEYED, kKey, {{4, 4, 0, 0, Solid16(16, 1)}});
  EXPECT_EQ(sa.DrawCrossFade(&small, 0, 0, 10), 0) << "frames of another size are refused";
  // Each sprite was loaded with one frame, so frame 1 does not exist.
  EXPECT_EQ(sa.DrawCrossFade(&sb, 0, 1, 10), 0);
}

TEST_F(SpriteDrawTest, DrawResultsOfTheDisplayStates) {
  CLib2dSprite s;
  Make(&s, "dot", SPRITE_KEYED, kKey, {{2, 1, 0, 0, Solid16(2, 1)}});
  EXPECT_EQ(s.DrawSimple(0, 0, 1, kOpaque, 0), 0) << "frame out of range";
  g_D3D.m_bPaused = 1;
  EXPECT_EQ(s.DrawSimple(0, 0, 0, kOpaque, 0), 0);
  // The pause is lifted before the next state is set, so that the second result depends on
  // m_bFrameValid alone. The two differ: paused gives 0, no valid frame gives 1, and so a result
  // of 1 does not prove that pixels were drawn.
  g_D3D.m_bPaused = 0;
  g_D3D.m_bFrameValid = 0;
  EXPECT_EQ(s.DrawSimple(0, 0, 0, kOpaque, 0), 1) << "no valid frame: nothing to do";
}

// Has no SetUp that opens a display, because its test needs device 0, the software renderer, from
// the start.
class SoftwareSpriteTest : public lib2dtest::DisplayTest {};

TEST_F(SoftwareSpriteTest, TextureNamesLoadTheirZSheetsInTheSoftwareRenderer) {
  Open(0);
  ASSERT_EQ(g_D3D.m_iRenderMode, D3DMODE_SOFTWARE);
  dir_.WriteFile("Z_FOO.spr", fixtures::SprBytes(SPRITE_KEYED, kKey, {{2, 1, 0, 0, Pixels16({0xF800, 0xF800})}}));
  CLib2dSprite s;
  char name[] = "X_FOO.tga";
  // There is no file named X_FOO, so a successful load proves that the "Z_" sheet was taken. The
  // keyed flag shows that no rotated texture sprite was made.
  ASSERT_EQ(s.Load(name, 2, 1, 1, 1, 0, 0), 1);
  EXPECT_EQ(s.spriteFlags, SPRITE_KEYED);
  s.DrawSimple(3, 0, 0, kOpaque, 0);
  EXPECT_EQ(Pixel(3, 0), 0xF800) << "the software target's drawing area starts one row down";
}

}  // namespace
