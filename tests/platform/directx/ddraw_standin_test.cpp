#include <gtest/gtest.h>

#include <cstring>

#include "platform/directx/directx_control.h"

namespace {

namespace dx = platform::directx;

class StandInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dx::ResetHardware();
    IDirectDraw* dd1 = nullptr;
    ASSERT_EQ(DirectDrawCreate(nullptr, &dd1, nullptr), DD_OK);
    ASSERT_EQ(dd1->QueryInterface(IID_IDirectDraw4, reinterpret_cast<void**>(&dd_)), DD_OK);
    // The queried interface holds its own reference, so the first one can go.
    dd1->Release();
    ASSERT_EQ(dd_->SetCooperativeLevel(nullptr, DDSCL_NORMAL), DD_OK);
  }
  void TearDown() override {
    if (dd_) dd_->Release();
    // Counted before the hardware is reset, so that a reference leaked by the test shows up here.
    EXPECT_EQ(dx::LiveObjects(), 0);
    dx::ResetHardware();
  }
  // Creates a surface of the given size, in system memory unless told otherwise. No pixel format
  // is passed; At relies on two bytes per pixel. The caller owns the reference.
  IDirectDrawSurface4* Plain(int w, int h, DWORD caps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY) {
    DDSURFACEDESC2 d{};
    d.dwSize = sizeof d;
    d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
    d.dwWidth = DWORD(w);
    d.dwHeight = DWORD(h);
    d.ddsCaps.dwCaps = caps;
    IDirectDrawSurface4* s = nullptr;
    EXPECT_EQ(dd_->CreateSurface(&d, &s, nullptr), DD_OK);
    return s;
  }
  // Reads one pixel. Rows are lPitch bytes apart, which may be more than the width needs, and the
  // value is copied out before Unlock because the pointer holds only while locked.
  static std::uint16_t At(IDirectDrawSurface4* s, int x, int y) {
    DDSURFACEDESC2 d{};
    d.dwSize = sizeof d;
    EXPECT_EQ(s->Lock(nullptr, &d, DDLOCK_WAIT, nullptr), DD_OK);
    std::uint16_t v;
    std::memcpy(&v, static_cast<std::uint8_t*>(d.lpSurface) + y * d.lPitch + 2 * x, 2);
    s->Unlock(nullptr);
    return v;
  }
  IDirectDraw4* dd_ = nullptr;
};

TEST_F(StandInTest, BlitsFillCopyStretchAndSkipTheColourKey) {
  IDirectDrawSurface4* a = Plain(8, 8);
  IDirectDrawSurface4* b = Plain(4, 4);
  DDBLTFX fx{};
  fx.dwSize = sizeof fx;
  fx.dwFillColor = 0xF800;
  // What remains is 0 to 2 with the far edges excluded, so (1, 1) is filled and (2, 2) is not.
  RECT part{-2, -2, 2, 2};  // clipped at the edge
  ASSERT_EQ(a->Blt(&part, nullptr, nullptr, DDBLT_COLORFILL, &fx), DD_OK);
  EXPECT_EQ(At(a, 1, 1), 0xF800);
  EXPECT_EQ(At(a, 2, 2), 0);
  fx.dwFillColor = 0x001F;
  ASSERT_EQ(b->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx), DD_OK);
  fx.dwFillColor = 0x07E0;
  RECT corner{0, 0, 1, 1};
  // Only pixel (0, 0) of b turns green; the other fifteen stay blue.
  b->Blt(&corner, nullptr, nullptr, DDBLT_COLORFILL, &fx);
  DDCOLORKEY key{0x07E0, 0x07E0};
  ASSERT_EQ(b->SetColorKey(DDCKEY_SRCBLT, &key), DD_OK);
  // Stretched to the whole of a, the keyed corner leaves a's pixels.
  ASSERT_EQ(a->Blt(nullptr, b, nullptr, DDBLT_KEYSRC | DDBLT_WAIT, nullptr), DD_OK);
  // Going from 4x4 to 8x8, each source pixel covers 2x2. So (1, 1) comes from the keyed corner and
  // keeps its red, while (2, 0) comes from source pixel (1, 0) and turns blue.
  EXPECT_EQ(At(a, 1, 1), 0xF800);
  EXPECT_EQ(At(a, 7, 7), 0x001F);
  EXPECT_EQ(At(a, 2, 0), 0x001F);
  // BltFast refuses to clip: 6 + 4 passes the edge at 8, while 4 + 4 just fits. The key is off
  // this time, so the green corner is copied as well.
  EXPECT_EQ(a->BltFast(6, 6, b, nullptr, DDBLTFAST_NOCOLORKEY), DDERR_INVALIDRECT);
  ASSERT_EQ(a->BltFast(4, 4, b, nullptr, DDBLTFAST_NOCOLORKEY), DD_OK);
  EXPECT_EQ(At(a, 4, 4), 0x07E0);
  a->Release();
  b->Release();
}

TEST_F(StandInTest, FlipSwapsThePicturesOfTheChainAndNeedsTheExclusiveLevel) {
  DDSURFACEDESC2 d{};
  d.dwSize = sizeof d;
  d.dwFlags = DDSD_CAPS | DDSD_BACKBUFFERCOUNT;
  d.dwBackBufferCount = 1;
  d.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX | DDSCAPS_3DDEVICE;
  IDirectDrawSurface4* front = nullptr;
  // A flip chain needs the exclusive level, so the same description fails here and succeeds once
  // level and mode are set.
  EXPECT_EQ(dd_->CreateSurface(&d, &front, nullptr), DDERR_NOEXCLUSIVEMODE);
  ASSERT_EQ(dd_->SetCooperativeLevel(nullptr, DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN), DD_OK);
  ASSERT_EQ(dd_->SetDisplayMode(640, 480, 16, 0, 0), DD_OK);
  EXPECT_EQ(dd_->SetDisplayMode(641, 480, 16, 0, 0), DDERR_INVALIDMODE);
  ASSERT_EQ(dd_->CreateSurface(&d, &front, nullptr), DD_OK);
  DDSCAPS2 caps{};
  caps.dwCaps = DDSCAPS_BACKBUFFER;
  IDirectDrawSurface4* back = nullptr;
  ASSERT_EQ(front->GetAttachedSurface(&caps, &back), DD_OK);
  DDSURFACEDESC2 fd{};
  front->GetSurfaceDesc(&fd);
  // The description gave no size; the primary surface takes it from the display mode.
  EXPECT_EQ(fd.dwWidth, 640u);
  EXPECT_EQ(fd.ddpfPixelFormat.dwRBitMask, 0xF800u);
  DDBLTFX fx{};
  fx.dwSize = sizeof fx;
  fx.dwFillColor = 0xABCD;
  back->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx);
  ASSERT_EQ(front->Flip(nullptr, DDFLIP_WAIT), DD_OK);
  // The two pointers stay as they were and their pictures change places: the fill made on back now
  // shows through front, and back holds the old empty picture.
  EXPECT_EQ(At(front, 100, 100), 0xABCD);
  EXPECT_EQ(At(back, 100, 100), 0);
  // Only the front of the chain can be flipped.
  EXPECT_EQ(back->Flip(nullptr, 0), DDERR_NOTFLIPPABLE);

  // A second object may not take the level; leaving it gives the desktop its mode back.
  IDirectDraw* other1 = nullptr;
  DirectDrawCreate(nullptr, &other1, nullptr);
  EXPECT_EQ(other1->SetCooperativeLevel(nullptr, DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN), DDERR_HWNDALREADYSET);
  other1->Release();
  back->Release();
  front->Release();
  ASSERT_EQ(dd_->SetCooperativeLevel(nullptr, DDSCL_NORMAL), DD_OK);
  EXPECT_EQ(dx::CurrentDisplay().width, dx::CurrentHardware().desktop_width);
  EXPECT_EQ(dd_->SetDisplayMode(640, 480, 16, 0, 0), DDERR_NOEXCLUSIVEMODE);
}

TEST_F(StandInTest, VideoMemoryIsABudgetAndLostSurfacesComeBackEmpty) {
  // With no surface created yet, the difference between total and free memory is what the display
  // itself takes.
  const DWORD frame_buffer = dx::CurrentHardware().drivers[0].video_memory - dx::FreeVideoMemory();
  // A 64x64 surface at two bytes per pixel needs 8192 bytes. The budget holds two of them and 100
  // bytes more, so a third can't fit.
  dx::SetVideoMemoryBudget(frame_buffer + 2 * 64 * 64 * 2 + 100);
  const DWORD before = dx::FreeVideoMemory();
  IDirectDrawSurface4* v1 = Plain(64, 64, DDSCAPS_OFFSCREENPLAIN | DDSCAPS_VIDEOMEMORY);
  IDirectDrawSurface4* v2 = Plain(64, 64, DDSCAPS_OFFSCREENPLAIN | DDSCAPS_VIDEOMEMORY);
  DDSURFACEDESC2 d{};
  d.dwSize = sizeof d;
  d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
  d.dwWidth = d.dwHeight = 64;
  d.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_VIDEOMEMORY;
  IDirectDrawSurface4* v3 = nullptr;
  // Video memory was asked for by name, so there is no falling back to system memory.
  EXPECT_EQ(dd_->CreateSurface(&d, &v3, nullptr), DDERR_OUTOFVIDEOMEMORY);
  // Without a memory wish the surface lands in system memory.
  d.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN;
  ASSERT_EQ(dd_->CreateSurface(&d, &v3, nullptr), DD_OK);
  DDSURFACEDESC2 got{};
  v3->GetSurfaceDesc(&got);
  EXPECT_TRUE(got.ddsCaps.dwCaps & DDSCAPS_SYSTEMMEMORY);

  DDBLTFX fx{};
  fx.dwSize = sizeof fx;
  fx.dwFillColor = 0x1111;
  v1->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx);
  dx::LoseAllSurfaces();
  EXPECT_EQ(v1->IsLost(), DDERR_SURFACELOST);
  EXPECT_EQ(v3->IsLost(), DD_OK);  // system memory is never lost
  EXPECT_EQ(v1->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL, &fx), DDERR_SURFACELOST);
  DDSURFACEDESC2 ld{};
  ld.dwSize = sizeof ld;
  EXPECT_EQ(v1->Lock(nullptr, &ld, 0, nullptr), DDERR_SURFACELOST);
  ASSERT_EQ(v1->Restore(), DD_OK);
  // Restore brings back the memory but not the picture: the 0x1111 fill is gone and has to be
  // drawn again.
  EXPECT_EQ(At(v1, 3, 3), 0);
  v1->Release();
  v2->Release();
  v3->Release();
  // v2 was lost and never restored, yet releasing it leaves the free memory right.
  EXPECT_EQ(dx::FreeVideoMemory(), before);
}

TEST_F(StandInTest, DeviceDrawsOnlyInAScenePassingEveryCallToTheHook) {
  IDirect3D3* d3d = nullptr;
  ASSERT_EQ(dd_->QueryInterface(IID_IDirect3D3, reinterpret_cast<void**>(&d3d)), DD_OK);
  IDirectDrawSurface4* sys = Plain(32, 32, DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE | DDSCAPS_SYSTEMMEMORY);
  IDirect3DDevice3* dev = nullptr;
  // The hardware device accepts only a target in video memory.
  EXPECT_EQ(d3d->CreateDevice(IID_IDirect3DHALDevice, sys, &dev, nullptr), D3DERR_SURFACENOTINVIDMEM);
  IDirectDrawSurface4* target = Plain(32, 32, DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE | DDSCAPS_VIDEOMEMORY);
  ASSERT_EQ(d3d->CreateDevice(IID_IDirect3DHALDevice, target, &dev, nullptr), D3D_OK);
  std::vector<dx::DrawCall> calls;
  // The hook keeps a copy of each call in a local vector, so it has to be removed before the test
  // returns.
  dx::SetDrawHook([&](const dx::DrawCall& c) { calls.push_back(c); });
  D3DTLVERTEX v[3] = {};
  v[1].sx = 10;
  WORD idx[3] = {2, 1, 0};
  EXPECT_EQ(dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, D3DFVF_TLVERTEX, v, 3, idx, 3, 0), D3DERR_SCENE_NOT_IN_SCENE);
  ASSERT_EQ(dev->BeginScene(), D3D_OK);
  ASSERT_EQ(dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, D3DFVF_TLVERTEX, v, 3, idx, 3, D3DDP_DONOTCLIP), D3D_OK);
  // Three vertices allow indices 0 to 2, so the 3 makes the whole call fail.
  WORD bad[3] = {0, 1, 3};
  EXPECT_EQ(dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, D3DFVF_TLVERTEX, v, 3, bad, 3, 0), DDERR_INVALIDPARAMS);
  ASSERT_EQ(dev->DrawPrimitive(D3DPT_LINESTRIP, D3DFVF_TLVERTEX, v, 2, 0), D3D_OK);
  ASSERT_EQ(dev->EndScene(), D3D_OK);
  // Four draws were tried. The one outside the scene and the one with the bad index never reached
  // the hook.
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(calls[0].indexed);
  EXPECT_EQ(calls[0].indices, (std::vector<WORD>{2, 1, 0}));
  EXPECT_EQ(calls[0].vertices[1].sx, 10.0f);
  EXPECT_EQ(calls[1].type, D3DPT_LINESTRIP);

  // The viewport clears its device's target to a colour in the target's layout.
  IDirect3DViewport3* vp = nullptr;
  ASSERT_EQ(d3d->CreateViewport(&vp, nullptr), D3D_OK);
  D3DVIEWPORT2 data{};
  // A viewport can't be set until a device has it, hence AddViewport before the clear.
  EXPECT_EQ(vp->SetViewport2(&data), D3DERR_VIEWPORTHASNODEVICE);
  ASSERT_EQ(dev->AddViewport(vp), D3D_OK);
  ASSERT_EQ(vp->Clear2(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00u, 1.0f, 0), D3D_OK);
  // Full green in 8 bits becomes 63 in the 6-bit field, which is 0x07E0. With no rectangles given,
  // the clear reaches the last pixel.
  EXPECT_EQ(At(target, 31, 31), 0x07E0);
  dev->DeleteViewport(vp);
  vp->Release();
  dx::SetDrawHook({});
  dev->Release();
  target->Release();
  sys->Release();
  d3d->Release();
}

}  // namespace
