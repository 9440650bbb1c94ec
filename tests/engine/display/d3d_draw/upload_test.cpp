// Texture preparation under a video-memory budget, conversions, upload on first use with
// eviction, and the return of textures after a mode change or lost surfaces.
#include "tests/engine/display/d3d_draw/draw_fixture.h"

namespace drawtest {
namespace {

class UploadTest : public DrawTest {
 protected:
  // Draws each texture once in one frame.
  void Frame(const std::vector<mtr_texture*>& ts) {
    ASSERT_TRUE(layer_->BeginFrame(1));
    float x = 0;
    for (mtr_texture* t : ts) {
      Draw(t, Rect(x, 0, x + 20, 20));
      x += 20;
    }
    ASSERT_TRUE(layer_->EndFrame());
  }
  static std::uint16_t SysPixel(const stTextureSlot* s, int x, int y) { return Pixel(s->pSysSurface, x, y); }
};

TEST_F(UploadTest, BudgetWithoutNonLocalMemory) {
  layer_->m_dwFreeLocal = 8000000;
  layer_->m_dwFreeNonLocal = 0;
  EXPECT_EQ(layer_->TextureBudget(100), 8800000);
  EXPECT_EQ(layer_->TextureBudget(0), 7600000);
}

TEST_F(UploadTest, ASetThatFitsKeepsItsSizes) {
  std::vector<mtr_texture*> ts;
  for (int i = 0; i < 5; ++i) ts.push_back(Texture("t", 256, 256));
  ASSERT_TRUE(layer_->ManageTextures(0, MANAGE_NEW_ONLY));
  for (mtr_texture* t : ts) {
    EXPECT_EQ(t->pSlot->iSurfWidth, 256);
    EXPECT_NE(t->pSlot->pSysSurface, nullptr);
    EXPECT_TRUE(t->pSlot->dwFlags & TEX_DONE);
    EXPECT_EQ(t->pSlot->pVidSurface, nullptr);  // uploaded on first use
  }
  EXPECT_EQ(layer_->m_bTexturesChanged, 1);
  EXPECT_TRUE(boxes_.Calls().empty());
}

TEST_F(UploadTest, ATightBudgetShrinksInListOrderFirstRoundedThenHalved) {
  // Five 256x256 textures of 131,072 bytes; the budget (0.95 of the free memory at detail 0)
  // holds 400,000: the second, third and fourth are halved, the first is never shrunk.
  std::vector<mtr_texture*> ts;
  for (int i = 0; i < 5; ++i) ts.push_back(Texture("t", 256, 256));
  LeaveVideoMemory(421052);
  ASSERT_TRUE(layer_->ManageTextures(0, MANAGE_NEW_ONLY));
  EXPECT_LE(layer_->m_llBudget, 400000);
  const int expected[5] = {256, 128, 128, 128, 256};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(ts[std::size_t(i)]->pSlot->iSurfWidth, expected[i]) << i;
    EXPECT_EQ(ts[std::size_t(i)]->pSlot->iSurfHeight, expected[i]) << i;
  }
  // Resampled, not cut: the surface holds the whole picture.
  EXPECT_EQ(SysPixel(ts[1]->pSlot, 127, 127), 0xF800);
}

TEST_F(UploadTest, FittingEndsWhenNothingCanShrinkAnyMore) {
  // The first texture alone takes most of the budget and is never shrunk; the other twenty
  // reach 8 x 8 and the sum still does not fit.
  std::vector<mtr_texture*> ts;
  for (int i = 0; i < 21; ++i) ts.push_back(Texture("t", 64, 64));
  LeaveVideoMemory(10000);
  ASSERT_TRUE(layer_->ManageTextures(0, MANAGE_NEW_ONLY));
  EXPECT_LT(layer_->m_iFitPasses, 200);
  EXPECT_EQ(ts[0]->pSlot->iSurfWidth, 64);
  for (int i = 1; i < 21; ++i) {
    EXPECT_EQ(ts[std::size_t(i)]->pSlot->iSurfWidth, 8) << i;
    EXPECT_EQ(ts[std::size_t(i)]->pSlot->iSurfHeight, 8) << i;
    EXPECT_NE(ts[std::size_t(i)]->pSlot->pSysSurface, nullptr);  // still created
  }
}

TEST_F(UploadTest, TexturesAboveTheDeviceMaximumAreCutToIt) {
  layer_->m_iMaxTextureEdge = 256;
  mtr_texture* big = Texture("big#S#", 512, 1024);
  ASSERT_TRUE(layer_->ManageTextures(100, MANAGE_NEW_ONLY));
  EXPECT_EQ(big->pSlot->iSurfWidth, 256);
  EXPECT_EQ(big->pSlot->iSurfHeight, 256);
}

TEST_F(UploadTest, ConversionsIntoDeviceFormats) {
  // Palette texture expanded to 5-6-5 with its key; 4-byte 4-alpha to 4-4-4-4 with the K key;
  // 4-byte texture on a device without a 4-alpha format goes through the threshold rule.
  mtr_texture* pal = Texture("pal", 16, 16, 6, 0x07E0);
  pal->pSlot->pPixels[0] = 0;
  pal->pSlot->pPalette[0] = 0xFFFF;
  mtr_texture* argb = Texture("argb#K#", 16, 16, 3, 0x80FF0000u);
  reinterpret_cast<std::uint32_t*>(argb->pSlot->pPixels)[1] = 0x00123456u;
  ASSERT_TRUE(layer_->ManageTextures(100, MANAGE_NEW_ONLY));
  EXPECT_EQ(pal->pSlot->iBytesPerPixel, 2);
  EXPECT_EQ(pal->pSlot->iSize, 512);
  EXPECT_EQ(SysPixel(pal->pSlot, 1, 0), 0x07E0);
  EXPECT_EQ(SysPixel(pal->pSlot, 0, 0), 0x0800);  // a white key entry moves off white
  EXPECT_EQ(pal->pSlot->iColorKey, 0x0800);
  EXPECT_EQ(SysPixel(argb->pSlot, 0, 0), 0x8F00);
  EXPECT_EQ(SysPixel(argb->pSlot, 1, 0), 0x0FFF);
  EXPECT_EQ(argb->pSlot->iColorKey, 4095);
}

// P and W textures with four alpha bits take the threshold rule, written in the 4-4-4-4 format
// the device's list gives them: opaque green stays green.
TEST_F(UploadTest, ThresholdedTexturesAreWrittenInTheFormatChosenForThem) {
  ASSERT_EQ(layer_->m_b4AlphaBits, 1);
  for (const char* name : {"leaf#P#", "leaf#W#"}) {
    SCOPED_TRACE(name);
    mtr_texture* t = Texture(name, 16, 16, 3, 0xFF00FF00u);
    reinterpret_cast<std::uint32_t*>(t->pSlot->pPixels)[1] = 0x10FF0000u;  // nearly clear red
    ASSERT_TRUE(layer_->ManageTextures(100, MANAGE_NEW_ONLY));
    DDSURFACEDESC2 d{};
    layer_->GetSurfaceDesc(&d, t->pSlot->pSysSurface);
    ASSERT_EQ(d.ddpfPixelFormat.dwRGBAlphaBitMask, 0xF000u);
    EXPECT_EQ(SysPixel(t->pSlot, 0, 0), 0xF0F0);
    EXPECT_EQ(SysPixel(t->pSlot, 1, 0), 0x0F00);
    EXPECT_EQ(t->pSlot->iAlphaBits, 0);
    Frame({t});
    EXPECT_EQ(Pixel(layer_->m_pFront, 10, 10), 0x07E0);
    layer_->FreeTexture(t);
  }
}

TEST_F(UploadTest, WithoutAFourBitAlphaFormatAlphaBecomesShownOrHidden) {
  auto hs = dx::DefaultHardware();
  hs.drivers[0].devices[1].texture_formats = {dx::RgbFormat(16, 0xF800, 0x07E0, 0x001F),
                                              dx::RgbFormat(16, 0x7C00, 0x03E0, 0x001F, 0x8000),
                                              dx::RgbFormat(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u)};
  layer_.reset();
  dx::SetHardware(hs);
  Restart();
  ASSERT_TRUE(Init());
  ASSERT_TRUE(layer_->SetVideoMode(0, 640, 480, WINDOW_KIND_FULLSCREEN, 1, 16, 0));
  ASSERT_EQ(layer_->m_b4AlphaBits, 0);
  mtr_texture* t = Texture("leaves", 16, 16, 3, 0xFFFF0000u);
  reinterpret_cast<std::uint32_t*>(t->pSlot->pPixels)[1] = 0x10FF0000u;  // nearly clear
  ASSERT_TRUE(layer_->ManageTextures(100, MANAGE_NEW_ONLY));
  // 1-5-5-5: the alpha bit is set where the pixel is shown; the texture is stippled.
  EXPECT_EQ(SysPixel(t->pSlot, 0, 0), 0xFC00);
  EXPECT_EQ(SysPixel(t->pSlot, 1, 0), 0x7C00);
  EXPECT_EQ(t->pSlot->iAlphaBits, -1);
  EXPECT_EQ(t->pSlot->iColorKey, -1);
}

TEST_F(UploadTest, AFormatTheDeviceLacksLeavesTheTextureOutAndDrawsNothing) {
  // A 4-byte texture without alpha needs a 24-bit colour format, which the device lacks.
  mtr_texture* t = Texture("deep", 16, 16, 11, 0xFFFFFFFFu);
  mtr_texture* ok = Texture("ok", 16, 16);
  ASSERT_TRUE(layer_->ManageTextures(100, MANAGE_NEW_ONLY));
  EXPECT_TRUE(BoxShown(43));
  EXPECT_EQ(t->pSlot->pSysSurface, nullptr);
  EXPECT_TRUE(t->pSlot->dwFlags & TEX_DONE);
  EXPECT_NE(ok->pSlot->pSysSurface, nullptr);
  layer_->m_bTexturesChanged = 0;
  Record();
  Frame({t, ok});
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].texture, ok->pSlot->pVidTexture);
}

TEST_F(UploadTest, UploadOnFirstUseEvictsTheOldestUpload) {
  std::vector<mtr_texture*> ts;
  for (int i = 0; i < 3; ++i) ts.push_back(Texture("t", 64, 64));
  ASSERT_TRUE(layer_->ManageTextures(100, MANAGE_NEW_ONLY));
  layer_->m_bTexturesChanged = 0;  // no preloading: uploads happen as the frames draw
  LeaveVideoMemory(2 * 8192 + 100);  // room for two video copies
  Frame({ts[0], ts[1]});
  EXPECT_NE(ts[0]->pSlot->pVidSurface, nullptr);
  EXPECT_NE(ts[1]->pSlot->pVidSurface, nullptr);
  EXPECT_EQ(layer_->m_dwLastFrameUpload, 0u);
  Frame({ts[2]});
  EXPECT_EQ(ts[0]->pSlot->pVidSurface, nullptr);  // oldest upload gone
  EXPECT_NE(ts[1]->pSlot->pVidSurface, nullptr);
  EXPECT_NE(ts[2]->pSlot->pVidSurface, nullptr);
  Frame({ts[0]});
  EXPECT_EQ(ts[1]->pSlot->pVidSurface, nullptr);
  EXPECT_NE(ts[0]->pSlot->pVidSurface, nullptr);
  EXPECT_NE(ts[0]->pSlot->pSysSurface, nullptr);  // the system copy stays for the next upload
  EXPECT_TRUE(boxes_.Calls().empty());
}

TEST_F(UploadTest, TheUploadRingWrapsAndEvictionGoesOnAfterTheLastEvictedEntry) {
  std::vector<mtr_texture*> ts;
  for (int i = 0; i < 3; ++i) ts.push_back(Texture("t", 64, 64));
  ASSERT_TRUE(layer_->ManageTextures(100, MANAGE_NEW_ONLY));
  layer_->m_bTexturesChanged = 0;
  layer_->m_iInsertCursor = layer_->m_iEvictCursor = D3D_TEXTURE_SLOTS - 1;
  LeaveVideoMemory(2 * 8192 + 100);
  Frame({ts[0]});
  Frame({ts[1]});
  EXPECT_EQ(layer_->m_apUploadRing[D3D_TEXTURE_SLOTS - 1], ts[0]->pSlot);
  EXPECT_EQ(layer_->m_apUploadRing[0], ts[1]->pSlot);
  EXPECT_EQ(layer_->m_iInsertCursor, 1);
  Frame({ts[2]});
  EXPECT_EQ(ts[0]->pSlot->pVidSurface, nullptr);
  EXPECT_EQ(layer_->m_apUploadRing[D3D_TEXTURE_SLOTS - 1], nullptr);
  EXPECT_EQ(layer_->m_iEvictCursor, 0);
  EXPECT_EQ(layer_->m_apUploadRing[1], ts[2]->pSlot);
}

TEST_F(UploadTest, WithNonLocalTexturingTexturesGoToNonLocalMemoryDuringPreparation) {
  auto hs = dx::DefaultHardware();
  hs.drivers[0].nonlocal_memory = 4u << 20;
  hs.drivers[0].devices[1].hardware.dwDevCaps |= D3DDEVCAPS_TEXTURENONLOCALVIDMEM;
  layer_.reset();
  dx::SetHardware(hs);
  Restart();
  ASSERT_TRUE(Init());
  ASSERT_TRUE(layer_->SetVideoMode(0, 640, 480, WINDOW_KIND_FULLSCREEN, 1, 16, 0));
  ASSERT_EQ(layer_->m_Device.bNonLocalTextures, 1);
  mtr_texture* t = Texture("t", 64, 64);
  LeaveVideoMemory(200000);  // too little local memory to keep textures there
  ASSERT_TRUE(layer_->ManageTextures(100, MANAGE_NEW_ONLY));
  ASSERT_NE(t->pSlot->pVidSurface, nullptr);
  DDSURFACEDESC2 d{};
  d.dwSize = sizeof d;
  t->pSlot->pVidSurface->GetSurfaceDesc(&d);
  EXPECT_TRUE(d.ddsCaps.dwCaps & DDSCAPS_NONLOCALVIDMEM);
  EXPECT_FALSE(t->pSlot->dwFlags & TEX_VIDEO_NOW);
  EXPECT_GT(layer_->m_llBudget, 200000);  // the budget counts non-local memory
  EXPECT_TRUE(boxes_.Calls().empty());
}

class MipTest : public UploadTest {
 protected:
  // Three levels 64, 32 and 16 wide, linked as the material library links them.
  std::vector<mtr_texture*> Chain() {
    std::vector<mtr_texture*> ts = {Texture("m", 64, 64, 1, 0xF800), Texture("m", 32, 32, 1, 0x07E0),
                                    Texture("m", 16, 16, 1, 0x001F)};
    for (int i = 0; i < 2; ++i) {
      ts[std::size_t(i)]->pSlot->pNextLevel = ts[std::size_t(i) + 1]->pSlot;
      ts[std::size_t(i) + 1]->pSlot->pPrevLevel = ts[std::size_t(i)]->pSlot;
    }
    return ts;
  }
};

TEST_F(MipTest, ADeviceFilteringBetweenLevelsGetsOneMipMappedTexture) {
  auto hs = dx::DefaultHardware();
  hs.drivers[0].devices[1].hardware.dpcTriCaps.dwTextureFilterCaps |= D3DPTFILTERCAPS_LINEARMIPLINEAR;
  layer_.reset();
  dx::SetHardware(hs);
  Restart();
  ASSERT_TRUE(Init());
  ASSERT_TRUE(layer_->SetVideoMode(0, 640, 480, WINDOW_KIND_FULLSCREEN, 1, 16, 0));
  std::vector<mtr_texture*> ts = Chain();
  ASSERT_TRUE(layer_->ManageTextures(100, MANAGE_NEW_ONLY));
  const stTextureSlot* root = ts[0]->pSlot;
  EXPECT_TRUE(root->dwFlags & TEX_MIP_ROOT);
  EXPECT_TRUE(ts[1]->pSlot->dwFlags & TEX_MIP_LEVEL);
  EXPECT_TRUE(ts[2]->pSlot->dwFlags & TEX_DONE);
  DDSURFACEDESC2 d{};
  d.dwSize = sizeof d;
  root->pSysSurface->GetSurfaceDesc(&d);
  EXPECT_EQ(d.dwMipMapCount, 3u);
  EXPECT_EQ(ts[2]->pSlot->iSurfWidth, 16);
  EXPECT_EQ(SysPixel(ts[2]->pSlot, 15, 15), 0x001F);  // the level's pixels are in the chain
  Record();
  Frame({ts[0]});  // preloading draws the root once, then the frame draws it
  ASSERT_EQ(calls_.size(), 2u);
  EXPECT_EQ(calls_[0].texture, root->pVidTexture);
  EXPECT_EQ(calls_[0].stage_states.at({0, D3DTSS_MIPFILTER}), D3DTFP_LINEAR);
  DDSURFACEDESC2 vd{};
  vd.dwSize = sizeof vd;
  root->pVidSurface->GetSurfaceDesc(&vd);
  EXPECT_EQ(vd.dwMipMapCount, 3u);
  EXPECT_EQ(Pixel(layer_->m_pFront, 10, 10), 0xF800);
  EXPECT_TRUE(boxes_.Calls().empty());
}

TEST_F(MipTest, OtherDevicesUseOnlyTheTopLevel) {
  std::vector<mtr_texture*> ts = Chain();
  ASSERT_TRUE(layer_->ManageTextures(100, MANAGE_NEW_ONLY));
  EXPECT_FALSE(ts[0]->pSlot->dwFlags & TEX_MIP_ROOT);
  EXPECT_EQ(ts[0]->pSlot->pNextLevel, nullptr);
  for (int i = 1; i < 3; ++i) {
    EXPECT_TRUE(ts[std::size_t(i)]->pSlot->dwFlags & TEX_DISCARDED);
    EXPECT_EQ(ts[std::size_t(i)]->pSlot->pSysSurface, nullptr);
    EXPECT_EQ(ts[std::size_t(i)]->pPixels, nullptr);
  }
  EXPECT_NE(ts[0]->pSlot->pSysSurface, nullptr);
}

TEST_F(MipTest, AChainWhoseTopLevelWasDroppedDrawsFromItsFirstLevelLeft) {
  auto hs = dx::DefaultHardware();
  hs.drivers[0].devices[1].hardware.dpcTriCaps.dwTextureFilterCaps |= D3DPTFILTERCAPS_LINEARMIPLINEAR;
  layer_.reset();
  dx::SetHardware(hs);
  Restart();
  ASSERT_TRUE(Init());
  ASSERT_TRUE(layer_->SetVideoMode(0, 640, 480, WINDOW_KIND_FULLSCREEN, 1, 16, 0));
  Texture("first", 16, 16);  // listed first, so never shrunk
  std::vector<mtr_texture*> ts = Chain();
  LeaveVideoMemory(9000);  // room for the chain from 32 down, not for its 64 level
  ASSERT_TRUE(layer_->ManageTextures(100, MANAGE_NEW_ONLY));
  ASSERT_TRUE(ts[0]->pSlot->dwFlags & TEX_DISCARDED);
  ASSERT_TRUE(ts[1]->pSlot->dwFlags & TEX_MIP_ROOT);
  Record();
  Frame({ts[0]});  // the model still names the top level
  ASSERT_EQ(calls_.size(), 3u);  // two preloads, then the frame
  EXPECT_EQ(calls_.back().texture, ts[1]->pSlot->pVidTexture);
  EXPECT_EQ(Pixel(layer_->m_pFront, 10, 10), 0x07E0);
  EXPECT_TRUE(boxes_.Calls().empty());
  // Once the level is freed, the dropped top level no longer leads into its slot.
  stTextureSlot* top = ts[0]->pSlot;
  layer_->FreeTexture(ts[1]);
  EXPECT_EQ(top->pNextLevel, nullptr);
}

TEST_F(UploadTest, NothingLeftToEvictReportsError28) {
  mtr_texture* t = Texture("t", 64, 64);
  ASSERT_TRUE(layer_->ManageTextures(100, MANAGE_NEW_ONLY));
  LeaveVideoMemory(100);
  Frame({t});
  EXPECT_TRUE(BoxShown(28));
  EXPECT_EQ(t->pSlot->pVidSurface, nullptr);
}

TEST_F(UploadTest, FreeingATextureInTheRingDropsEveryVideoCopy) {
  mtr_texture* a = Texture("a", 64, 64);
  mtr_texture* b = Texture("b", 64, 64);
  ASSERT_TRUE(layer_->ManageTextures(100, MANAGE_NEW_ONLY));
  Frame({a, b});
  ASSERT_NE(b->pSlot->pVidSurface, nullptr);
  stTextureSlot* bs = b->pSlot;
  layer_->FreeTexture(a);
  EXPECT_EQ(a->pSlot, nullptr);
  EXPECT_EQ(bs->pVidSurface, nullptr);
  EXPECT_NE(bs->pSysSurface, nullptr);
}

// Releasing a slot's surfaces gives the slot back: nothing points into the released surface,
// the other uploads go (the slot was in the upload ring), and the slot takes a new texture.
TEST_F(UploadTest, AReleasedSlotIsClearedAndCanBeUsedAgain) {
  mtr_texture* t = Texture("t", 32, 32, 1, 0x001F);
  mtr_texture* other = Texture("other", 32, 32, 1, 0xF800);
  ASSERT_TRUE(layer_->ManageTextures(100, MANAGE_NEW_ONLY));
  Frame({t, other});
  stTextureSlot* slot = t->pSlot;
  ASSERT_NE(slot->pVidSurface, nullptr);
  ASSERT_NE(other->pSlot->pVidSurface, nullptr);
  layer_->ReleaseTextureSurfaces(slot);
  EXPECT_EQ(slot->iSize, 0);
  EXPECT_EQ(slot->pPixels, nullptr);
  EXPECT_EQ(slot->pSysSurface, nullptr);
  EXPECT_EQ(slot->pVidSurface, nullptr);
  EXPECT_EQ(t->pSlot, nullptr);
  EXPECT_EQ(t->pPixels, nullptr);
  EXPECT_EQ(other->pSlot->pVidSurface, nullptr);
  EXPECT_NE(other->pSlot->pSysSurface, nullptr);
  mtr_texture* again = Texture("again", 16, 16, 1, 0x07E0);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(again->pSlot, slot);
  ASSERT_TRUE(layer_->ManageTextures(100, MANAGE_NEW_ONLY));
  Frame({again});
  EXPECT_EQ(Pixel(layer_->m_pFront, 10, 10), 0x07E0);
}

TEST_F(UploadTest, TexturesComeBackAfterAModeChangeAndAfterLostSurfaces) {
  mtr_texture* t = Texture("t", 64, 64, 1, 0x001F);
  ASSERT_TRUE(layer_->ManageTextures(100, MANAGE_NEW_ONLY));
  Frame({t});
  ASSERT_NE(t->pSlot->pVidSurface, nullptr);
  ASSERT_TRUE(layer_->SetVideoMode(0, 800, 600, WINDOW_KIND_FULLSCREEN, 1, 16, 0));
  EXPECT_EQ(t->pSlot->pVidSurface, nullptr);
  ASSERT_NE(t->pSlot->pSysSurface, nullptr);
  Frame({t});
  EXPECT_NE(t->pSlot->pVidSurface, nullptr);
  EXPECT_EQ(Pixel(layer_->m_pFront, 10, 10), 0x001F);
  dx::LoseAllSurfaces();
  Frame({t});  // restores, drops the lost copy, shows nothing new
  Frame({t});
  EXPECT_NE(t->pSlot->pVidSurface, nullptr);
  EXPECT_EQ(t->pSlot->pVidSurface->IsLost(), DD_OK);
  EXPECT_EQ(Pixel(layer_->m_pFront, 10, 10), 0x001F);
}

// After lost surfaces the upload ring starts again from its beginning, and the mark that makes
// a restore look at every slot is cleared once the lost copies are dropped.
TEST_F(UploadTest, TheRestoreAfterLostSurfacesRestartsTheUploadRing) {
  mtr_texture* a = Texture("a", 32, 32);
  mtr_texture* b = Texture("b", 32, 32);
  ASSERT_TRUE(layer_->ManageTextures(100, MANAGE_NEW_ONLY));
  Frame({a, b});
  ASSERT_EQ(layer_->m_iInsertCursor, 2);
  dx::LoseAllSurfaces();
  layer_->RestoreSurfaces();
  EXPECT_EQ(layer_->m_bTexturesLost, 0);
  EXPECT_EQ(layer_->m_iInsertCursor, 0);
  EXPECT_EQ(layer_->m_iEvictCursor, 0);
  for (stTextureSlot* e : layer_->m_apUploadRing) EXPECT_EQ(e, nullptr);
  EXPECT_EQ(a->pSlot->pVidSurface, nullptr);
  Frame({b});
  Frame({b});
  EXPECT_EQ(layer_->m_apUploadRing[0], b->pSlot);
  EXPECT_EQ(layer_->m_iInsertCursor, 1);
}

// What the window does with the message it gets while textures are prepared.
enum class MidWay { kSoftwareDevice, kLargerMode, kShutdown };
CD3DInterface* g_prep_layer = nullptr;
MidWay g_mid_way = MidWay::kLargerMode;
constexpr UINT kMidWayMessage = WM_USER + 9;

LRESULT MidWayProc(HWND hwnd, UINT message, WPARAM wp, LPARAM lp) {
  if (message != kMidWayMessage || !g_prep_layer) return DefWindowProcA(hwnd, message, wp, lp);
  switch (g_mid_way) {
    case MidWay::kSoftwareDevice: g_prep_layer->SetVideoMode(0, 640, 480, WINDOW_KIND_FULLSCREEN, 0, 16, 0); break;
    case MidWay::kLargerMode: g_prep_layer->SetVideoMode(0, 800, 600, WINDOW_KIND_FULLSCREEN, 1, 16, 0); break;
    case MidWay::kShutdown: g_prep_layer->Shutdown(); break;
  }
  return 0;
}

// Preparation lets window messages through between textures; a mode change or a shut-down
// among them makes the rest of the preparation follow the mode now in place.
TEST_F(UploadTest, AModeChangeArrivingWhileTexturesArePreparedIsFollowed) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = MidWayProc;
  wc.lpszClassName = "MidWayClass";
  RegisterClassA(&wc);
  for (MidWay how : {MidWay::kSoftwareDevice, MidWay::kLargerMode, MidWay::kShutdown}) {
    SCOPED_TRACE(int(how));
    textures_.clear();
    Restart();
    ASSERT_TRUE(Init());
    ASSERT_TRUE(layer_->SetVideoMode(0, 640, 480, WINDOW_KIND_FULLSCREEN, 1, 16, 0));
    std::vector<mtr_texture*> ts;
    for (int i = 0; i < 4; ++i) ts.push_back(Texture("t", 32, 32, 1, 0x07E0));
    HWND w = CreateWindowExA(0, "MidWayClass", "mid", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    g_prep_layer = layer_.get();
    g_mid_way = how;
    PostMessageA(w, kMidWayMessage, 0, 0);
    EXPECT_TRUE(layer_->ManageTextures(100, MANAGE_NEW_ONLY));
    g_prep_layer = nullptr;
    DestroyWindow(w);
    if (how == MidWay::kSoftwareDevice) {
      // Nothing of the preparation runs for the software rasteriser.
      ASSERT_EQ(layer_->m_iRenderMode, D3DMODE_SOFTWARE);
      for (mtr_texture* t : ts) EXPECT_EQ(t->pSlot->pSysSurface, nullptr);
    } else if (how == MidWay::kLargerMode) {
      // Fitted to the memory the new mode leaves, and every texture draws.
      EXPECT_EQ(layer_->m_iWidth, 800);
      EXPECT_EQ(layer_->m_llBudget, layer_->TextureBudget(100));
      for (mtr_texture* t : ts) ASSERT_NE(t->pSlot->pSysSurface, nullptr);
      Frame(ts);
      EXPECT_EQ(Pixel(layer_->m_pFront, 70, 10), 0x07E0);
    } else {
      EXPECT_EQ(layer_->m_pTextureTable, nullptr);
    }
  }
  textures_.clear();
}

TEST_F(UploadTest, VTexturesGetTheirVideoCopyDuringPreparation) {
  mtr_texture* v = Texture("v#V#", 32, 32);
  mtr_texture* n = Texture("n", 32, 32);
  ASSERT_TRUE(layer_->ManageTextures(100, MANAGE_NEW_ONLY));
  EXPECT_NE(v->pSlot->pVidSurface, nullptr);
  EXPECT_EQ(n->pSlot->pVidSurface, nullptr);
  // Preloading draws every new texture once, so the other one is uploaded before its frame.
  ASSERT_TRUE(layer_->BeginFrame(1));
  EXPECT_NE(n->pSlot->pVidSurface, nullptr);
  EXPECT_EQ(layer_->m_bTexturesChanged, 0);
  ASSERT_TRUE(layer_->EndFrame());
}

}  // namespace
}  // namespace drawtest
