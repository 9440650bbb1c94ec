// The texture-restore signal: fonts and sprites bring back surfaces they lost before they
// draw again.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/display/lib2d/lib2d_font.h"
#include "engine/display/lib2d/lib2d_sprite.h"
#include "engine/display/lib2d/surface_lock.h"
#include "tests/engine/display/lib2d/lib2d_fixture.h"
#include "tests/fixtures/lib2d_file_writer.h"

namespace {

namespace dx = platform::directx;

// Loads a font or a sprite, makes its surface one that can be lost, loses it and checks what the
// next draw does. MoveToVideoMemory has to run before LoseSurfaces, so that the surface under test
// is among those lost, and RaiseSurfaceRestore has to come before the draw that is expected to
// repair it. The last test needs no loss: it follows the sprite's loaded state through Load,
// Unload and a failed Load.
class RestoreTest : public lib2dtest::DisplayTest {
 protected:
  void SetUp() override { Open(); }
  // A video-memory surface in place of `*s`, with its size and colour key.
  static void MoveToVideoMemory(IDirectDrawSurface4** s, std::uint32_t key) {
    lib2d::SurfaceLock old(*s);
    DDSURFACEDESC2 d{};
    d.dwSize = sizeof d;
    d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
    d.dwWidth = DWORD(old.Width()), d.dwHeight = DWORD(old.Height());
    d.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN;
    IDirectDrawSurface4* video = nullptr;
    // A failed assertion returns from this helper alone; the calling test goes on with the old
    // surface still in place.
    ASSERT_TRUE(g_D3D.CreateSurface(&d, &video, SURFACE_VIDEO_MEMORY));
    lib2d::SurfaceLock fresh(video);
    // Copied row by row because the two surfaces may have different pitches. A pixel takes two
    // bytes.
    for (int y = 0; y < old.Height(); ++y)
      std::memcpy(fresh.Bits() + y * fresh.Pitch(), old.Bits() + y * old.Pitch(), std::size_t(old.Width()) * 2);
    // Both locks are given up by hand, since their destructors run at the end of the function,
    // after the old surface has been released.
    fresh.Unlock();
    old.Unlock();
    // The low and high ends are equal, so the key is one colour. The new surface has none until it
    // is set, and keyed blits depend on it.
    DDCOLORKEY k{key, key};
    video->SetColorKey(DDCKEY_SRCBLT, &k);
    (*s)->Release();
    *s = video;
  }
  // Every video surface lost, then the display's own brought back, as the layer's frame does.
  static void LoseSurfaces() {
    dx::LoseAllSurfaces();
    g_D3D.m_pFront->Restore();
    g_D3D.m_pBack->Restore();
  }
};

TEST_F(RestoreTest, ALostStripSurfaceComesBackOnTheSignal) {
  fixtures::FntFile file;
  file.height = 1;
  file.cellWidth = 2;
  // Two pixels, low byte first: 0x00 0xF8 is 0xF800, full red in 5-6-5.
  file.glyphs['A'] = {2, {0x00, 0xF8, 0x00, 0xF8}};
  dir_.WriteFile("pic.fnt", fixtures::FntBytes(file));
  CLib2dFont f;
  char name[] = "pic.fnt";
  ASSERT_EQ(f.Load(name, 0, 0, 0, 0, 0, 0, 0), 1);
  MoveToVideoMemory(&f.stripSurface, f.colourKey);
  LoseSurfaces();
  ClearBack(0);
  std::string a = "A";
  f.Print(a.data(), 10, 5, 0, 0, 0);
  EXPECT_EQ(CountNot(0), 0) << "a lost strip draws nothing";
  // Clearing the remembered address gives the last check its meaning: a non-null value can then
  // only have been set after the signal.
  f.stripBits = nullptr;
  lib2d::RaiseSurfaceRestore();
  EXPECT_EQ(f.Print(a.data(), 10, 5, 0, 0, 0), 1);
  EXPECT_EQ(Pixel(10, 5), 0xF800);
  EXPECT_EQ(Pixel(11, 5), 0xF800);
  EXPECT_NE(f.stripBits, nullptr) << "the strip's memory is learnt again";
}

TEST_F(RestoreTest, ALostFrameComesBackTransparent) {
  // Both pixels are 0x001F, which is not the key 0x07E0, so they would be visible if their
  // contents had survived.
  dir_.WriteFile("logo.spr", fixtures::SprBytes(SPRITE_KEYED, 0x07E0, {{2, 1, 0, 0, {0x1F, 0x00, 0x1F, 0x00}}}));
  CLib2dSprite s;
  char name[] = "logo.tga";
  ASSERT_EQ(s.Load(name, 0, 0, 1, 1, 0, 0), 1);
  MoveToVideoMemory(&s.frames[0].surface, s.colourKey);
  LoseSurfaces();
  lib2d::RaiseSurfaceRestore();
  // A background that is neither black nor the key shows up both a blank box and a key colour
  // drawn as a pixel.
  ClearBack(0x1234);
  EXPECT_EQ(s.DrawSimple(3, 3, 0, 0xFC000000u, 0), 1);
  EXPECT_EQ(s.frames[0].surface->IsLost(), DD_OK);
  EXPECT_EQ(CountNot(0x1234), 0) << "its pixels are gone: the key, not a blank box";
}

TEST_F(RestoreTest, LoadingMarksTheFramesAsLoadedAndUnloadingClearsIt) {
  dir_.WriteFile("logo.spr", fixtures::SprBytes(SPRITE_KEYED, 0x07E0, {{2, 1, 0, 0, {0x1F, 0x00, 0x1F, 0x00}}}));
  CLib2dSprite s;
  EXPECT_EQ(s.state, 0u);
  char name[] = "logo.tga", missing[] = "none.tga";
  ASSERT_EQ(s.Load(name, 0, 0, 1, 1, 0, 0), 1);
  EXPECT_EQ(s.state, SPRITE_STATE_LOADED);
  s.Unload();
  EXPECT_EQ(s.state, 0u);
  // The same sprite is used again after Unload, so a state left over from the first load would be
  // caught here.
  EXPECT_EQ(s.Load(missing, 0, 0, 1, 1, 0, 0), 0);
  EXPECT_EQ(s.state, 0u) << "a failed load leaves nothing to convert";
}

}  // namespace
