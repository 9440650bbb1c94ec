// Texture slots: registration flags and buckets, edge rounding, a full table, format choice.
#include "tests/engine/display/d3d_draw/draw_fixture.h"

namespace drawtest {
namespace {

class SlotTest : public DrawTest {};

TEST_F(SlotTest, NameFlagsFormatsAndDefaultsSetTheSlot) {
  // One row per registration: the first four fields go in, the rest is expected in the slot. A
  // flag listed in neither mask is not checked, so a row states only what it is about.
  struct Case {
    const char* name;
    int format;
    int key;
    std::uint32_t defaults;
    std::uint32_t flags_set;    // must be set
    std::uint32_t flags_clear;  // must be clear
    int bucket;
    int key_out;
    int alpha_out;
    float priority;
  };
  // Digits between the marks choose the bucket: #12# is taken whole as 12, while #13# ends at 3.
  // In the defaults 0x00400007 the low bits are bucket 7 and the high bit is TEX_PASS_A; a bucket
  // in the name replaces both, as "named#4#" shows.
  const Case cases[] = {
      {"wall#S2#", 1, -1, 0, TEX_FOG | TEX_DEPTH_WRITES, 0, 2, -1, 0, 1.0f},
      {"road#12#", 1, -1, 0, 0, 0, 12, -1, 0, -1.0f},
      {"x#13#", 1, -1, 0, 0, 0, 3, -1, 0, -1.0f},  // the last bucket given wins
      {"sky_skynf", 1, -1, 0, 0, TEX_FOG, 0, -1, 0, -1.0f},
      {"a#VWFKP#", 1, -1, 0, TEX_VIDEO_NOW | TEX_KEEP_SYSTEM | TEX_P | TEX_POINT_FILTER | TEX_K, 0, 0, -1, 0, -1.0f},
      {"tree#Z#", 1, -1, 0, TEX_SHARED_ENTRIES, 0, 12, -1, 0, -1.0f},
      {"plain", 1, -1, 0x00400007u, TEX_PASS_A, 0, 7, -1, 0, -1.0f},  // defaults when no bucket is named
      {"named#4#", 1, -1, 0x00400007u, 0, TEX_PASS_A, 4, -1, 0, -1.0f},
      {"keyed", 5, 0x1234, 0, 0, 0, 0, 0x1234, 0, -1.0f},
      {"indexed", 6, -1, 0, 0, 0, 0, 0, 0, -1.0f},
      {"onebit", 2, -1, 0, TEX_HAS_ALPHA, 0, 0, -1, 1, -1.0f},
      {"glass", 3, 0, 0, TEX_HAS_ALPHA, TEX_DEPTH_WRITES, 0, -1, 4, -1.0f},
      {"opaque32", 12, 7, 0, 0, TEX_HAS_ALPHA, 0, 7, 0, -1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mtr_texture* t = Texture(c.name, 16, 32, c.format, 0, c.key, c.defaults);
    ASSERT_NE(t, nullptr);
    const stTextureSlot& s = *t->pSlot;
    EXPECT_EQ(s.dwFlags & c.flags_set, c.flags_set);
    EXPECT_EQ(s.dwFlags & c.flags_clear, 0u);
    EXPECT_EQ(int(s.dwFlags & TEX_BUCKET_MASK), c.bucket);
    EXPECT_EQ(s.iColorKey, c.key_out);
    EXPECT_EQ(s.iAlphaBits, c.alpha_out);
    EXPECT_EQ(s.fPriority, c.priority);
    // The size follows from the format's bytes per pixel: at 2 bytes, 16 x 32 gives 1024.
    EXPECT_EQ(s.iSize, 16 * 32 * mtr_format(c.format)->iLayerBytes);
    // The texture and its slot point at the same pixel buffer, so writing through either changes
    // both.
    EXPECT_EQ(t->pPixels, s.pPixels);
    ASSERT_NE(s.pPixels, nullptr);
    // Only the S row has a positive priority, and its surface width is already settled at
    // registration, before any preparation.
    if (c.priority > 0.0f) {
      EXPECT_EQ(s.iSurfWidth, 16);
    }
  }
  EXPECT_TRUE(boxes_.Calls().empty());
}

TEST_F(SlotTest, RefusedTexturesReportTheGeneralErrorAndLeaveTheSlotFree) {
  // Three separate reasons for refusal: a mark that is never closed, an edge of 7, and an unknown
  // format number. Each shows one box.
  EXPECT_EQ(Texture("open#1", 16, 16), nullptr);
  EXPECT_EQ(Texture("thin", 7, 64), nullptr);
  EXPECT_EQ(Texture("bad format", 16, 16, 99), nullptr);
  ASSERT_EQ(boxes_.Calls().size(), 3u);
  EXPECT_TRUE(BoxShown(-1));
  // A size of 0 marks a slot as free, so a refused texture must not leave one behind.
  EXPECT_EQ(layer_->m_pTextureTable[0].iSize, 0);
}

TEST_F(SlotTest, ATextureTheCallerDrawsIntoGetsItsSystemSurfaceAtOnce) {
  mtr_texture* t = Texture("picture", 64, 32, 10, 0, -1, TEX_DRAWABLE);
  ASSERT_NE(t, nullptr);
  const stTextureSlot& s = *t->pSlot;
  // TEX_DRAWABLE is only a request: registration turns it into TEX_UNMANAGED and does not keep it
  // in the slot.
  EXPECT_TRUE(s.dwFlags & TEX_UNMANAGED);
  EXPECT_EQ(s.dwFlags & TEX_DRAWABLE, 0u);
  EXPECT_EQ(s.iSurfWidth, 64);
  ASSERT_NE(s.pSysSurface, nullptr);
  ASSERT_NE(s.pSysTexture, nullptr);
  DDSURFACEDESC2 d{};
  d.dwSize = sizeof d;
  s.pSysSurface->GetSurfaceDesc(&d);
  EXPECT_EQ(d.ddpfPixelFormat.dwRGBAlphaBitMask, 0xF000u);
  EXPECT_TRUE(d.ddsCaps.dwCaps & DDSCAPS_SYSTEMMEMORY);
  // Preparation leaves it alone.
  ASSERT_TRUE(layer_->ManageTextures(100, MANAGE_NEW_ONLY));
  EXPECT_EQ(s.pVidSurface, nullptr);
  EXPECT_EQ(s.dwFlags & TEX_DONE, 0u);
}

TEST_F(SlotTest, EdgesRoundToTheSizesTheCacheUses) {
  // The pairs sit on both sides of the switching points, which are not midway between the powers
  // of two: 200 still goes down to 128, and 201 goes up to 256.
  const int cases[][2] = {{200, 128}, {201, 256}, {90, 64}, {91, 128}, {10, 8}, {11, 16}, {39, 64}, {601, 1024}};
  for (const auto& c : cases) EXPECT_EQ(layer_->RoundTextureSize(c[0]), c[1]) << c[0];
  // The ramp mode has a lower ceiling: 1000 becomes 512, although 601 already went to 1024 above.
  // The mode is set by hand without changing the device, so it is put back before teardown.
  layer_->m_iRenderMode = D3DMODE_RAMP;
  EXPECT_EQ(layer_->RoundTextureSize(1000), 512);
  EXPECT_EQ(layer_->RoundTextureSize(300), 256);
  layer_->m_iRenderMode = D3DMODE_HARDWARE;
}

TEST_F(SlotTest, AFullTableRaisesError39AndNothingIsOverrun) {
  for (int i = 0; i < D3D_TEXTURE_SLOTS; ++i) ASSERT_NE(Texture("t", 8, 8), nullptr) << i;
  EXPECT_TRUE(boxes_.Calls().empty());
  textures_.emplace_back();
  mtr_texture* extra = &textures_.back();
  extra->iWidth = extra->iHeight = 8;
  extra->iFormat = 1;
  // The texture is built by hand so that the result of AllocTexture itself can be checked. On
  // failure it must return false and leave pSlot null.
  EXPECT_FALSE(layer_->AllocTexture(extra, 0));
  EXPECT_EQ(extra->pSlot, nullptr);
  ASSERT_EQ(boxes_.Calls().size(), 1u);
  EXPECT_TRUE(BoxShown(39));
  // Solid textures take their slots from the same table, so they fail too.
  EXPECT_EQ(layer_->CreateSolidTexture(1, 1, 1, 1), nullptr);
  // Freeing one makes room again, in the freed slot.
  stTextureSlot* freed = textures_[5].pSlot;
  // The slot's address is taken beforehand because freeing clears the texture's pSlot. It is then
  // the only free slot, so the next allocation must land there.
  layer_->FreeTexture(&textures_[5]);
  EXPECT_EQ(freed->iSize, 0);
  EXPECT_TRUE(layer_->AllocTexture(extra, 0));
  EXPECT_EQ(extra->pSlot, freed);
}

TEST_F(SlotTest, FormatChoiceFollowsTheDeviceFormatList) {
  stTextureSlot s{};
  stTextureFormat f{};
  int bits = 0;
  // The device offers 5-6-5, 1-5-5-5 and 4-4-4-4, in that order.
  s.iBytesPerPixel = 2;
  // Without alpha bits 5-6-5 is chosen; the steps below raise iAlphaBits to 1 and then 4, and the
  // alpha mask moves to 0x8000 and then 0xF000.
  ASSERT_TRUE(layer_->FindTextureFormat(&s, &f, &bits, 16, false));
  EXPECT_EQ(f.ddpf.dwRBitMask, 0xF800u);
  s.iAlphaBits = 1;
  ASSERT_TRUE(layer_->FindTextureFormat(&s, &f, &bits, 16, false));
  EXPECT_EQ(f.ddpf.dwRGBAlphaBitMask, 0x8000u);
  s.iAlphaBits = 4;
  ASSERT_TRUE(layer_->FindTextureFormat(&s, &f, &bits, 16, false));
  EXPECT_EQ(f.ddpf.dwRGBAlphaBitMask, 0xF000u);
  s.iBytesPerPixel = 4;
  // A 4-byte source with four alpha bits does not need a 32-bit format: it is given one with 4
  // alpha bits.
  ASSERT_TRUE(layer_->FindTextureFormat(&s, &f, &bits, 32, false));
  EXPECT_EQ(f.iAlphaBits, 4);
  // No 8-bit palettised format and no 32-bit one: error 43.
  s.iBytesPerPixel = 1;
  s.iAlphaBits = 0;
  EXPECT_FALSE(layer_->FindTextureFormat(&s, &f, &bits, 8, false));
  // With the last argument true, the same 1-byte slot is accepted at 16 bits and gets 5-6-5, the
  // format palette textures are expanded into.
  ASSERT_TRUE(layer_->FindTextureFormat(&s, &f, &bits, 16, true));
  EXPECT_EQ(f.ddpf.dwRBitMask, 0xF800u);
  s.iBytesPerPixel = 4;
  s.iAlphaBits = 8;
  // Eight alpha bits at 32 bits match nothing in the list, so the search fails and does not settle
  // for 4-4-4-4.
  EXPECT_FALSE(layer_->FindTextureFormat(&s, &f, &bits, 32, false));
  EXPECT_TRUE(BoxShown(43));
}

}  // namespace
}  // namespace drawtest
