// The render-to-texture target: the texture route tested once per device, the off-screen
// fallback, and a view drawn into the target coming back as a texture.
#include "engine/display/d3d/d3d_errors.h"
#include "engine/display/records/mtr_records.h"
#include "platform/directx/d3d_states.h"
#include "tests/engine/display/d3d_soft/soft_layer_fixture.h"

namespace softlayer {
namespace {

namespace dx = platform::directx;

// Sets the hardware mode with or without the wish for a render texture, then checks which route
// the layer took, what its slot holds and which pixels arrive. Setting the mode with the wish
// already creates the target, so the tests call CreateRenderTexture themselves only to try again
// or to see it refused. The result of the device's test is read from the driver table, where it
// outlasts the target.
class RenderTextureTest : public GlobalLayerTest {
 protected:
  bool Hardware(int wish = 1) {
    return g_D3D.SetVideoMode(0, 640, 480, WINDOW_KIND_FULLSCREEN, kHardwareDevice, 16, wish);
  }
  stD3DDevice& Record() { return g_D3D.m_aDrivers[0].devices[kHardwareDevice]; }
  // Expects a 16-bit surface. The pitch counts bytes, so the row offset is added before the cast
  // to pixels.
  static std::uint16_t Read(IDirectDrawSurface4* s, int x, int y) {
    DDSURFACEDESC2 d{};
    d.dwSize = sizeof d;
    EXPECT_EQ(s->Lock(nullptr, &d, DDLOCK_WAIT, nullptr), DD_OK);
    const std::uint16_t v = reinterpret_cast<std::uint16_t*>(static_cast<std::uint8_t*>(d.lpSurface) + y * d.lPitch)[x];
    s->Unlock(nullptr);
    return v;
  }
};

TEST_F(RenderTextureTest, TheTextureRoutePassesItsTestAndTheSlotBecomesTheTarget) {
  ASSERT_TRUE(Hardware());
  ASSERT_NE(g_D3D.m_pRTSurface, nullptr);
  EXPECT_EQ(g_D3D.m_bRTTextureRoute, 1);
  EXPECT_EQ(g_iRenderTextureEdge, 256);
  EXPECT_EQ(Record().iRenderTextureState, 1);
  EXPECT_EQ(g_D3D.m_bRT16BitTest, 1);
  // Kept in a local so that the same slot can be looked at after the release, when a size of 0
  // marks it free.
  const stTextureSlot* slot = g_D3D.m_pRenderTextureSlot;
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(slot->dwFlags, 0x02004800u);
  EXPECT_EQ(slot->iAlphaBits, 4);
  // The size is the edge squared: 256 x 256 = 65536.
  EXPECT_EQ(slot->iSize, 65536);
  EXPECT_EQ(slot->pVidSurface, g_D3D.m_pRTSurface);
  g_D3D.ReleaseRenderTexture();
  EXPECT_EQ(g_D3D.m_pRTSurface, nullptr);
  EXPECT_EQ(slot->iSize, 0);
}

TEST_F(RenderTextureTest, AViewDrawnIntoTheTargetComesBackAsATexture) {
  ASSERT_TRUE(Hardware());
  ASSERT_NE(g_D3D.m_pRTSurface, nullptr);
  // The view renderer points the device at the target and draws; here a white box.
  IDirect3DDevice3* dev = g_D3D.m_pDevice;
  ASSERT_EQ(dev->SetRenderTarget(g_D3D.m_pRTSurface, 0), D3D_OK);
  ASSERT_EQ(dev->SetCurrentViewport(g_D3D.m_pRTViewport), D3D_OK);
  D3DRECT all{0, 0, 256, 256};
  g_D3D.m_pRTViewport->Clear2(1, &all, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
  stTextureSlot* white = g_D3D.CreateSolidTexture(1, 1, 1, 1);
  ASSERT_NE(white, nullptr);
  const stTranslucentBox box{1, 0xFFFFFFFFu, white};
  ASSERT_TRUE(g_D3D.BeginFrame(0));
  ASSERT_TRUE(g_D3D.DrawTranslucentBox(&box, 0, 0, 64, 64));
  // The scene is closed while the target is still selected, so the box lands there and not on the
  // back buffer.
  g_D3D.EndOpenScene();
  dev->SetRenderTarget(g_D3D.m_pBack, 0);
  dev->SetCurrentViewport(g_D3D.m_pViewport);
  g_D3D.ReleaseSolidTexture(white);
  // (10, 10) lies inside the 64 x 64 box; (100, 100) lies outside and keeps the black of the
  // clear.
  EXPECT_EQ(Read(g_D3D.m_pRenderTextureSlot->pVidSurface, 10, 10), 0xFFFF);
  EXPECT_EQ(Read(g_D3D.m_pRenderTextureSlot->pVidSurface, 100, 100), 0);
  // Drawn as the texture of an ordinary quad, its white reaches the back buffer.
  mtr_texture shadow;
  shadow.pSlot = g_D3D.m_pRenderTextureSlot;
  clip_vertex q[4]{};
  // The quad is 256 pixels wide and high with u and v from 0 to 1, so one texel covers one pixel,
  // starting at (300, 100).
  const float xs[4] = {300, 556, 556, 300}, ys[4] = {100, 100, 356, 356}, us[4] = {0, 1, 1, 0}, vs[4] = {0, 0, 1, 1};
  for (int k = 0; k < 4; ++k) {
    q[k].v[kCvSx] = xs[k], q[k].v[kCvSy] = ys[k], q[k].v[kCvU] = us[k], q[k].v[kCvV] = vs[k];
    q[k].v[kCvZ] = -10.0f, q[k].v[kCvRhw] = 0.1f, q[k].v[kCvLight] = 1.0f;
  }
  D3DRECT screen{0, 0, 640, 480};
  // Depth is cleared together with colour, so no earlier depth value can hide the quad.
  g_D3D.m_pViewport->Clear2(1, &screen, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
  ASSERT_TRUE(g_D3D.DrawPolygon(4, q, nullptr, &shadow, 0));
  ASSERT_TRUE(g_D3D.FlushAllBuckets());
  g_D3D.EndOpenScene();
  // Screen (320, 120) shows texel (20, 20), inside the white box; (500, 300) shows (200, 200),
  // which is black.
  EXPECT_EQ(Read(g_D3D.m_pBack, 320, 120), 0xFFFF);
  EXPECT_EQ(Read(g_D3D.m_pBack, 500, 300), 0);
}

TEST_F(RenderTextureTest, ADeviceFailingTheTestUsesTheOffscreenRouteFromThenOn) {
  dx::SetRasterise(false);  // the test's box draws nothing, so the pixels stay black
  ASSERT_TRUE(Hardware());
  // Switched back on right after the mode is set, so the second attempt below would pass if the
  // test were run again.
  dx::SetRasterise(true);
  EXPECT_EQ(Record().iRenderTextureState, 0);
  ASSERT_NE(g_D3D.m_pRTSurface, nullptr);
  EXPECT_EQ(g_D3D.m_bRTTextureRoute, 0);
  EXPECT_NE(g_D3D.m_pRTDevice, nullptr);
  EXPECT_EQ(g_iRenderTextureEdge, 128);
  EXPECT_EQ(g_D3D.m_pRenderTextureSlot->iSize, 128 * 128);
  // On this route the slot holds a separate texture surface; on the texture route it holds the
  // target itself.
  EXPECT_EQ(g_D3D.m_pRenderTextureSlot->pVidSurface, g_D3D.m_pRTTextureSurface);
  // Again, now with a device that would pass: no new test, the off-screen route again.
  g_D3D.ReleaseRenderTexture();
  ASSERT_TRUE(g_D3D.CreateRenderTexture());
  EXPECT_EQ(g_D3D.m_bRTTextureRoute, 0);
  EXPECT_EQ(Record().iRenderTextureState, 0);
}

// The three obstacles are tried one at a time: each earlier one is lifted before the next is set
// up, so a refusal has a single cause.
TEST_F(RenderTextureTest, NoTargetWithoutTheWishOnDisallowedDevicesOrWithoutSlots) {
  ASSERT_TRUE(Hardware(0));
  EXPECT_FALSE(g_D3D.CreateRenderTexture());
  g_D3D.m_bRenderTextureWanted = 1;
  g_D3D.m_Device.bRenderTextureAllowed = 0;
  EXPECT_FALSE(g_D3D.CreateRenderTexture());
  g_D3D.m_Device.bRenderTextureAllowed = 1;
  // Slots with size 0 count as free, so a size of 1 makes the table look full without creating any
  // texture.
  for (int i = 0; i < D3D_TEXTURE_SLOTS; ++i)
    if (g_D3D.m_pTextureTable[i].iSize == 0) g_D3D.m_pTextureTable[i].iSize = 1;
  EXPECT_FALSE(g_D3D.CreateRenderTexture());
  bool shown = false;
  // The boxes are searched after all three refusals, so this shows that error 39 was reported, not
  // by which call.
  for (const auto& c : boxes_.Calls()) shown |= c.text.find(D3DErrorText(39)) != std::string::npos;
  EXPECT_TRUE(shown);
  // Only the slots marked above go back to free, before the layer is shut down; the sizes of real
  // textures stay as they were.
  for (int i = 0; i < D3D_TEXTURE_SLOTS; ++i)
    if (g_D3D.m_pTextureTable[i].iSize == 1) g_D3D.m_pTextureTable[i].iSize = 0;
}

}  // namespace
}  // namespace softlayer
