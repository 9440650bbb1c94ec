/*
 * Drives SetVideoMode and the calls around it against a simulated DirectX whose display, memory
 * budget and counters the tests can read and change. The fixture initialises the layer without
 * choosing a mode; a test then asks for one and compares layer_'s fields with what dx reports
 * about the display and its surfaces. Message boxes land in boxes_, so failure tests can check the
 * text shown and several success tests that nothing was shown. Conditions such as a small memory
 * budget or lost surfaces have to be set before the call they should affect.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "tests/engine/display/d3d/d3d_fixture.h"

namespace {

namespace dx = platform::directx;

class ModeTest : public d3dtest::LayerTest {
 protected:
  // Counters are reset after Init, so whatever start-up creates is not counted. A failed ASSERT
  // here makes googletest skip the test body, so no test runs on a half-initialised layer.
  void SetUp() override {
    LayerTest::SetUp();
    ASSERT_TRUE(Init());
    dx::ResetCounters();
  }
};

TEST_F(ModeTest, FullScreenHardwareModeBuildsFlipChainZBufferDeviceAndViewport) {
  // The fifth argument picks the renderer: 1 gives D3DMODE_HARDWARE here, 0 gives D3DMODE_SOFTWARE
  // in the software test below. The sixth is the colour depth.
  ASSERT_TRUE(layer_->SetVideoMode(0, 640, 480, WINDOW_KIND_FULLSCREEN, 1, 16, 0));
  EXPECT_TRUE(boxes_.Calls().empty());
  EXPECT_EQ(layer_->m_iRenderMode, D3DMODE_HARDWARE);
  EXPECT_EQ(layer_->m_iWindowKind, WINDOW_KIND_FULLSCREEN);
  EXPECT_EQ(layer_->m_bExclusive, 1);
  const dx::DisplayState display = dx::CurrentDisplay();
  EXPECT_EQ(display.width, 640);
  EXPECT_EQ(display.height, 480);
  EXPECT_EQ(display.bpp, 16);
  // Fatal rather than EXPECT, because m_pBack is dereferenced further down.
  ASSERT_TRUE(layer_->m_pFront && layer_->m_pBack && layer_->m_pZBuffer && layer_->m_pDevice);
  EXPECT_TRUE(layer_->m_pViewport && layer_->m_pBackground);
  EXPECT_EQ(layer_->m_pExtra, nullptr);
  EXPECT_EQ(layer_->m_pRender, layer_->m_pBack);
  EXPECT_EQ(layer_->m_bBackInVideo, 1);
  EXPECT_EQ(layer_->m_bZInVideo, 1);
  EXPECT_EQ(layer_->m_ScreenFormat.dwRBitMask, 0xF800u);
  EXPECT_EQ(layer_->m_ScreenFormat.dwGBitMask, 0x07E0u);
  EXPECT_EQ(layer_->m_ScreenFormat.dwBBitMask, 0x001Fu);
  EXPECT_EQ(layer_->m_iTexFormatCount, 3);
  EXPECT_EQ(layer_->m_b4AlphaBits, 1);
  // The index fills the three colour bytes under an opaque alpha: 10 is 0x0A, hence 0xFF0A0A0A.
  EXPECT_EQ(layer_->m_adwGrey[10], 0xFF0A0A0Au);
  EXPECT_EQ(layer_->m_iMaxTextureEdge, 1024);
  EXPECT_EQ(layer_->m_ViewportData.dwWidth, 640u);
  EXPECT_EQ(layer_->m_dwZFunc, 4u);
  EXPECT_EQ(layer_->m_bFrameValid, 1);
  EXPECT_EQ(layer_->m_bSurfacesExist, 1);
  EXPECT_EQ(layer_->m_bModulatedAlpha, 1);
  DDSCAPS2 caps{};
  caps.dwCaps = DDSCAPS_ZBUFFER;
  IDirectDrawSurface4* z = nullptr;
  ASSERT_EQ(layer_->m_pBack->GetAttachedSurface(&caps, &z), DD_OK);
  EXPECT_EQ(z, layer_->m_pZBuffer);
  // GetAttachedSurface adds a reference. Without this release the LiveObjects check after Shutdown
  // would not reach 0.
  z->Release();

  ASSERT_TRUE(layer_->Shutdown());
  EXPECT_EQ(dx::CurrentDisplay().width, 1024);
  EXPECT_FALSE(dx::CurrentDisplay().exclusive);
  EXPECT_EQ(dx::LiveObjects(), 0);
  // A second Shutdown has nothing left to release and must still report success.
  EXPECT_TRUE(layer_->Shutdown());
}

TEST_F(ModeTest, ClearedBackBufferFlipsOntoThePrimaryAsA565Value) {
  ASSERT_TRUE(layer_->SetVideoMode(0, 640, 480, WINDOW_KIND_FULLSCREEN, 1, 16, 0));
  const DDPIXELFORMAT& f = layer_->m_ScreenFormat;
  // Orange: 255, 128, 64 in the screen's layout.
  const DWORD r = 255 >> 3, g = 128 >> 2, b = 64 >> 3;
  // 255 >> 3 is 31, 128 >> 2 is 32 and 64 >> 3 is 8, so the value is 0xF800 + 0x0400 + 0x0008 =
  // 0xFC08.
  const DWORD value = (r << 11) | (g << 5) | b;
  ASSERT_EQ(f.dwRBitMask, 0xF800u);
  DDBLTFX fx{};
  fx.dwSize = sizeof fx;
  fx.dwFillColor = value;
  const int presents = platform::PresentCount();
  ASSERT_EQ(layer_->m_pBack->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx), DD_OK);
  // The surface pointers keep their roles across the flip while the pixels change places: m_pFront
  // now reads the filled memory and m_pBack the former front.
  ASSERT_EQ(layer_->m_pFront->Flip(nullptr, DDFLIP_WAIT), DD_OK);
  EXPECT_EQ(Pixel(layer_->m_pFront, 0, 0), 0xFC08);
  EXPECT_EQ(Pixel(layer_->m_pFront, 639, 479), 0xFC08);
  EXPECT_EQ(Pixel(layer_->m_pBack, 320, 240), 0);  // the old front, cleared at set-up
  EXPECT_GT(platform::PresentCount(), presents);
}

TEST_F(ModeTest, WindowedHardwareModeUsesAClippedPrimaryAndAnOffScreenBackBuffer) {
  ASSERT_TRUE(layer_->SetVideoMode(0, 640, 480, WINDOW_KIND_WINDOW, 1, 16, 0));
  EXPECT_EQ(layer_->m_iWindowKind, WINDOW_KIND_WINDOW);
  EXPECT_EQ(layer_->m_bExclusive, 0);
  EXPECT_EQ(dx::CurrentDisplay().width, 1024);  // the desktop stays
  ASSERT_TRUE(layer_->m_pClipper);
  EXPECT_EQ(layer_->m_iVisibleWidth, 640);
  EXPECT_EQ(layer_->m_iVisibleHeight, 480);
  DDSURFACEDESC2 d;
  ASSERT_TRUE(layer_->GetSurfaceDesc(&d, layer_->m_pFront));
  // In a window the primary surface is the whole desktop, 1024 wide, so the requested size shows
  // only in the back buffer and the visible width and height.
  EXPECT_EQ(d.dwWidth, 1024u);
  ASSERT_TRUE(layer_->GetSurfaceDesc(&d, layer_->m_pBack));
  EXPECT_EQ(d.dwWidth, 640u);
  EXPECT_EQ(d.dwHeight, 480u);
  EXPECT_TRUE(d.ddsCaps.dwCaps & DDSCAPS_3DDEVICE);
  EXPECT_TRUE(layer_->m_pDevice);
}

TEST_F(ModeTest, TheTwoDModeAddsASystemMemoryRenderTarget) {
  // The kind has to be chosen before SetVideoMode, which is where the extra surface gets built.
  layer_->SetWindowed(SETWINDOWED_2D, 0);
  ASSERT_TRUE(layer_->SetVideoMode(0, 640, 480, WINDOW_KIND_FULLSCREEN, 1, 16, 0));
  ASSERT_TRUE(layer_->m_pExtra);
  EXPECT_EQ(layer_->m_pRender, layer_->m_pExtra);
  EXPECT_EQ(layer_->m_bExtraInVideo, 0);
  ASSERT_TRUE(layer_->LockBackBuffer());
  EXPECT_EQ(layer_->m_pDrawBase, layer_->m_pExtraMem);
  EXPECT_EQ(layer_->m_bBackLocked, 1);
  layer_->UnlockBackBuffer();
  // Back to the 3D kind: a rebuild without the extra surface.
  layer_->SetWindowed(SETWINDOWED_3D, 1);
  const int created = dx::GetCounters().surfaces_created;
  // The arguments equal those of the first call, so it is the SetWindowed change alone that forces
  // new surfaces instead of the shortcut for an unchanged mode.
  ASSERT_TRUE(layer_->SetVideoMode(0, 640, 480, WINDOW_KIND_FULLSCREEN, 1, 16, 0));
  EXPECT_GT(dx::GetCounters().surfaces_created, created);
  EXPECT_EQ(layer_->m_pExtra, nullptr);
}

TEST_F(ModeTest, EngineSoftwareDeviceRendersIntoATallerSystemMemorySurface) {
  ASSERT_TRUE(layer_->SetVideoMode(0, 640, 480, WINDOW_KIND_FULLSCREEN, 0, 16, 0));
  EXPECT_EQ(layer_->m_iRenderMode, D3DMODE_SOFTWARE);
  EXPECT_EQ(layer_->m_pDevice, nullptr);
  EXPECT_EQ(layer_->m_pZBuffer, nullptr);
  DDSURFACEDESC2 d;
  ASSERT_TRUE(layer_->GetSurfaceDesc(&d, layer_->m_pBack));
  // 480 rows plus one spare row above and one below. Row 0 is the spare one at the top, which is
  // why the draw base below is one pitch past the start of the memory.
  EXPECT_EQ(d.dwHeight, 482u);
  EXPECT_TRUE(d.ddsCaps.dwCaps & DDSCAPS_SYSTEMMEMORY);
  EXPECT_EQ(layer_->m_pRender, layer_->m_pBack);
  ASSERT_TRUE(layer_->LockBackBuffer());
  EXPECT_EQ(layer_->m_pDrawBase, layer_->m_pRenderMem + layer_->m_lRenderPitch);  // drawing starts on row 1
  layer_->UnlockBackBuffer();
  // The right strip starts 3 pixels before 640 and the lower one 3 rows before 480, while the top
  // strip is a single row high.
  EXPECT_EQ(layer_->m_rcBorders[0].left, 637);
  EXPECT_EQ(layer_->m_rcBorders[1].top, 477);
  EXPECT_EQ(layer_->m_rcBorders[2].bottom, 1);
  // The desktop is 16-bit: the window asked for is kept.
  ASSERT_TRUE(layer_->SetVideoMode(0, 640, 480, WINDOW_KIND_WINDOW, 0, 16, 0));
  EXPECT_EQ(layer_->m_iWindowKind, WINDOW_KIND_WINDOW);
}

TEST_F(ModeTest, TheSameKeyRebuildsNothingAndOddSizesRoundDown) {
  ASSERT_TRUE(layer_->SetVideoMode(0, 641, 481, WINDOW_KIND_FULLSCREEN, 1, 16, 0));
  EXPECT_EQ(layer_->m_Key.iWidth, 640);
  EXPECT_EQ(layer_->m_Key.iHeight, 480);
  EXPECT_EQ(layer_->m_iWidth, 640);
  const dx::Counters before = dx::GetCounters();
  IDirectDrawSurface4* front = layer_->m_pFront;
  // The key was stored with the reduced size, so 640x480 matches the earlier 641x481 request.
  // Device, mode and front surface stay, but the default states are requested again.
  ASSERT_TRUE(layer_->SetVideoMode(0, 640, 480, WINDOW_KIND_FULLSCREEN, 1, 16, 0));
  EXPECT_EQ(dx::GetCounters().devices_created, before.devices_created);
  EXPECT_EQ(dx::GetCounters().display_mode_sets, before.display_mode_sets);
  EXPECT_EQ(layer_->m_pFront, front);
  EXPECT_EQ(layer_->m_bDefaultStatesRequested, 1);
  // Another size tears down and builds again.
  ASSERT_TRUE(layer_->SetVideoMode(0, 800, 600, WINDOW_KIND_FULLSCREEN, 1, 16, 0));
  EXPECT_EQ(dx::CurrentDisplay().width, 800);
  EXPECT_GT(dx::GetCounters().devices_created, before.devices_created);
}

TEST_F(ModeTest, HardwareDeviceOnADesktopOfAnotherDepthRunsFullScreen) {
  // The layer from SetUp goes before the simulated hardware is replaced, and Init runs again
  // afterwards so that the layer sees the 32-bit desktop.
  layer_.reset();
  dx::HardwareSpec hs = dx::DefaultHardware();
  hs.desktop_bpp = 32;
  hs.drivers[0].modes.push_back({1024, 768, 32});
  dx::SetHardware(hs);
  Restart();
  ASSERT_TRUE(Init());
  EXPECT_EQ(layer_->m_iDesktopBpp, 32);
  ASSERT_TRUE(layer_->SetVideoMode(0, 640, 480, WINDOW_KIND_WINDOW, 1, 16, 0));
  // A window would have to share the 32-bit desktop, so the 16-bit hardware request is turned into
  // full screen, and Shutdown has to bring the desktop depth back.
  EXPECT_EQ(layer_->m_iWindowKind, WINDOW_KIND_FULLSCREEN);
  EXPECT_EQ(dx::CurrentDisplay().bpp, 16);
  layer_->Shutdown();
  EXPECT_EQ(dx::CurrentDisplay().bpp, 32);
}

TEST_F(ModeTest, ShortVideoMemoryShrinksTheWindowedBackBufferByATenthPerAttempt) {
  SetWindowPos(window_, nullptr, 0, 0, 1000, 700, SWP_NOMOVE | SWP_NOZORDER);
  // The desktop takes 1,572,864 bytes; 720x540 back buffer and Z need 1,555,200 more, 800x600 1,920,000.
  dx::SetVideoMemoryBudget(1572864 + 1600000);
  // With 1,600,000 bytes left, 800x600 is 320,000 short. A tenth less per side gives 720x540,
  // which fits with 44,800 to spare.
  ASSERT_TRUE(layer_->SetVideoMode(0, 800, 600, WINDOW_KIND_WINDOW, 1, 16, 0));
  EXPECT_EQ(layer_->m_iWidth, 720);
  EXPECT_EQ(layer_->m_iHeight, 540);
  DDSURFACEDESC2 d;
  ASSERT_TRUE(layer_->GetSurfaceDesc(&d, layer_->m_pBack));
  EXPECT_EQ(d.dwWidth, 720u);
  EXPECT_TRUE(boxes_.Calls().empty());
}

TEST_F(ModeTest, NoRoomAtAllEndsWithOneSurfaceError) {
  dx::SetVideoMemoryBudget(1572864);  // the desktop alone fills it
  EXPECT_FALSE(layer_->SetVideoMode(0, 640, 480, WINDOW_KIND_WINDOW, 1, 16, 0));
  // One box in total: attempts that fail along the way do not add boxes of their own.
  ASSERT_EQ(boxes_.Calls().size(), 1u);
  EXPECT_EQ(boxes_.Calls()[0].text, "PrimarySurface creation error!\r\n");
}

TEST_F(ModeTest, ADeviceThatDoesNotExistIsReportedAsUnavailable) {
  EXPECT_FALSE(layer_->SetVideoMode(0, 640, 480, WINDOW_KIND_FULLSCREEN, 5, 16, 0));
  ASSERT_EQ(boxes_.Calls().size(), 1u);
  EXPECT_EQ(boxes_.Calls()[0].text, "Render Software not available\r\n");
}

TEST_F(ModeTest, ExclusiveModeOfAnotherApplicationIsAcceptedAndTheModeChangeFails) {
  dx::SetForeignExclusive(true);
  EXPECT_FALSE(layer_->SetVideoMode(0, 640, 480, WINDOW_KIND_FULLSCREEN, 1, 16, 0));
  ASSERT_EQ(boxes_.Calls().size(), 1u);
  // The text belongs to the mode change, which shows that being refused exclusive use did not end
  // the call by itself.
  EXPECT_EQ(boxes_.Calls()[0].text, "Invalid video mode!\r\n");
  dx::SetForeignExclusive(false);
}

TEST_F(ModeTest, LostSurfacesAreRestoredAndClearedAndTheFrameStaysValid) {
  ASSERT_TRUE(layer_->SetVideoMode(0, 640, 480, WINDOW_KIND_FULLSCREEN, 1, 16, 0));
  DDBLTFX fx{};
  fx.dwSize = sizeof fx;
  // A non-zero fill, so that the 0 read after restoring proves the surface was cleared and not
  // merely left alone.
  fx.dwFillColor = 0x1234;
  layer_->m_pBack->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx);
  dx::LoseAllSurfaces();
  EXPECT_EQ(layer_->m_pFront->IsLost(), DDERR_SURFACELOST);
  // Two restore attempts are refused before one works, so RestoreSurfaces has to try again instead
  // of giving up at the first refusal. The 100 used later outlasts its attempts.
  dx::SetRestoreWrongModeCount(2);
  layer_->RestoreSurfaces();
  EXPECT_EQ(layer_->m_pFront->IsLost(), DD_OK);
  EXPECT_EQ(layer_->m_pBack->IsLost(), DD_OK);
  EXPECT_EQ(layer_->m_pZBuffer->IsLost(), DD_OK);
  EXPECT_EQ(layer_->m_bTexturesLost, 0);  // marked while restoring, cleared once done
  EXPECT_EQ(layer_->m_bFrameValid, 1);
  EXPECT_EQ(Pixel(layer_->m_pBack, 5, 5), 0);
  EXPECT_TRUE(boxes_.Calls().empty());

  // A surface that will not come back invalidates the frame; once it does, the frame is rebuilt.
  dx::LoseAllSurfaces();
  dx::SetRestoreWrongModeCount(100);
  layer_->RestoreSurfaces();
  EXPECT_EQ(layer_->m_bFrameValid, 0);
  dx::SetRestoreWrongModeCount(0);
  layer_->RestoreSurfaces();
  EXPECT_EQ(layer_->m_pFront->IsLost(), DD_OK);
  EXPECT_EQ(layer_->m_bRebuildFrame, 1);
}

TEST_F(ModeTest, PauseInvalidatesTheFrameAndResumingRequestsStates) {
  ASSERT_TRUE(layer_->SetVideoMode(0, 640, 480, WINDOW_KIND_FULLSCREEN, 1, 16, 0));
  // This flag, and m_bRebuildFrame below, are first set to the opposite of the expected result, so
  // the checks prove that Pause(0) wrote them.
  layer_->m_bDefaultStatesRequested = 0;
  layer_->Pause(1);
  EXPECT_EQ(layer_->m_bPaused, 1);
  EXPECT_EQ(layer_->m_bFrameValid, 0);
  layer_->m_bRebuildFrame = 1;
  layer_->Pause(0);
  EXPECT_EQ(layer_->m_bPaused, 0);
  EXPECT_EQ(layer_->m_bRebuildFrame, 0);
  EXPECT_EQ(layer_->m_bDefaultStatesRequested, 1);
  EXPECT_EQ(layer_->m_bPaletteReapply, 1);
  EXPECT_EQ(layer_->LockVertexBuffer(), nullptr);  // nothing creates one
}

TEST_F(ModeTest, BlendTablesFollowTheScreenLayout) {
  ASSERT_TRUE(layer_->SetVideoMode(0, 640, 480, WINDOW_KIND_FULLSCREEN, 1, 16, 0));
  // Level 63 gives the target, level 0 the source, in the component's place.
  EXPECT_EQ(layer_->m_awBlendRed[63][5][7], 10 << 11);
  // The indices are level, target and source. Targets run in 16 steps and are scaled by 2 for red
  // and blue and by 4 for green: 5 becomes 10 or 20, and 15 becomes 30. The source is used
  // unscaled.
  EXPECT_EQ(layer_->m_awBlendRed[0][5][7], 7 << 11);
  EXPECT_EQ(layer_->m_awBlendGreen[63][5][7], 20 << 5);
  EXPECT_EQ(layer_->m_awBlendGreen[0][5][63], 63 << 5);
  EXPECT_EQ(layer_->m_awBlendBlue[63][15][0], 30);
  EXPECT_EQ(layer_->m_awBlendLevel[63][15], 0x7E00);
  EXPECT_EQ(layer_->m_awBlendLevel[0][15], 0);
  // The division truncates before the shift: level 10 with step 7 is 70 / 15 = 4, stored as 4 << 9
  // = 0x0800.
  for (int i = 0; i < 64; ++i)
    for (int k = 0; k < 16; ++k) EXPECT_EQ(layer_->m_awBlendLevel[i][k], ((i * k) / 15) << 9) << i << " " << k;
}

}  // namespace
