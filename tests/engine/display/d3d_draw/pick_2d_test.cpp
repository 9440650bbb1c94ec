// Picking through the polygon submission, solid-colour textures, translucent boxes and
// rotated quads.
#include <algorithm>
#include <cmath>

#include "engine/world/render_context.h"
#include "tests/engine/display/d3d_draw/draw_fixture.h"

namespace drawtest {
namespace {

// Runs draws with a render_context of its own behind the global current_render_context, so each
// submission carries the object and polygon numbers a pick reports.
class PickTest : public DrawTest {
 protected:
  // Clears the last result, so a second pick in the same frame cannot inherit the first one's
  // polygon. The starting depth of 1000 is far behind every quad used here, which lets the first
  // hit replace it.
  void StartPick(float x, float y) {
    layer_->m_fPickX = x;
    layer_->m_fPickY = y;
    layer_->m_fPickDepth = 1000.0f;
    layer_->m_dwPickObject = 0;
    layer_->m_iPickPolygon = 0;
    layer_->m_bPickMode = layer_->m_bPickTest = 1;
  }
  // The numbers go into context_ before Draw, because the submission itself has no argument for
  // them. The quad is taken by value, so reversing it changes the winding of this copy and leaves
  // the corners where they were.
  void Submit(Quad q, std::uint32_t object, int polygon, bool reverse = false) {
    context_.object_id = object;
    context_.polygon_index = polygon;
    if (reverse) std::reverse(q.begin(), q.end());
    Draw(texture_, q);
  }
  void SetUp() override {
    DrawTest::SetUp();
    texture_ = Texture("t", 16, 16);
    ASSERT_TRUE(layer_->ManageTextures(100, MANAGE_NEW_ONLY));
    saved_ = current_render_context;
    current_render_context = &context_;
  }
  // The global pointer is put back first: context_ is a member and dies with the fixture.
  void TearDown() override {
    current_render_context = saved_;
    DrawTest::TearDown();
  }
  render_context context_;
  render_context* saved_ = nullptr;
  mtr_texture* texture_ = nullptr;
};

TEST_F(PickTest, TheNearestPolygonUnderThePointWinsAndNothingIsDrawn) {
  ASSERT_TRUE(layer_->BeginFrame(1));
  Record();
  StartPick(50, 50);
  // Depth is the negated z: this quad is hit at 30, then the next one at 20 replaces it.
  Submit(Rect(0, 0, 100, 100, -30.0f), 7, 1);
  Submit(Rect(40, 40, 60, 60, -20.0f), 8, 2, true);  // the other winding
  Submit(Rect(60, 60, 90, 90, -5.0f), 9, 3);         // nearer, but not under the point
  // Both x values are 50, so the point lies on this sliver, and at depth 1 it would win if quads
  // without area were counted.
  Submit(Rect(50, 0, 50, 100, -1.0f), 10, 4);        // no area
  EXPECT_EQ(layer_->m_dwPickObject, 8u);
  EXPECT_EQ(layer_->m_iPickPolygon, 2);
  EXPECT_FLOAT_EQ(layer_->m_fPickDepth, 20.0f);
  // A point on an edge counts as inside.
  StartPick(100, 30);
  // The point (100, 30) is on the right edge of this quad, at x = 100.
  Submit(Rect(0, 0, 100, 100, -30.0f), 7, 5);
  EXPECT_EQ(layer_->m_iPickPolygon, 5);
  // Picking is switched off before the frame ends, so anything wrongly queued during the pick
  // would be drawn by EndFrame and show up in calls_. The empty pBatch confirms that the texture
  // has no polygons waiting.
  layer_->m_bPickMode = layer_->m_bPickTest = 0;
  ASSERT_TRUE(layer_->EndFrame());
  EXPECT_TRUE(calls_.empty());
  EXPECT_EQ(texture_->pSlot->pBatch, nullptr);
}

class BoxTest : public DrawTest {};

TEST_F(BoxTest, SolidTexturesFillTheirColourInTheDeviceFormat) {
  stTextureSlot* s = layer_->CreateSolidTexture(1.0f, 0.0f, 0.0f, 1.0f);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->iAlphaBits, 4);
  EXPECT_EQ(s->iWidth, 8);
  EXPECT_EQ(s->dwFlags, 0xA00u);
  EXPECT_NE(s->pVidSurface, nullptr);
  // In 4-4-4-4 opaque red is alpha 15, red 15, green 0 and blue 0, which gives 0xFF00. Pixel (7,
  // 7) is the far end of the 8-pixel row, so the fill is seen to reach past the first pixels.
  EXPECT_EQ(Pixel(s->pSysSurface, 7, 7), 0xFF00);
  // A device without a 4-alpha format gets 5-6-5.
  auto hs = dx::DefaultHardware();
  hs.drivers[0].devices[1].texture_formats = {dx::RgbFormat(16, 0xF800, 0x07E0, 0x001F),
                                              dx::RgbFormat(32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000u)};
  // The layer is destroyed before the hardware under it changes. Restart, Init and SetVideoMode
  // then work from the new format list.
  layer_.reset();
  dx::SetHardware(hs);
  Restart();
  // The failure text is the last message box shown; the empty check is needed because back() on an
  // empty list is undefined.
  ASSERT_TRUE(Init()) << (boxes_.Calls().empty() ? "" : boxes_.Calls().back().text);
  ASSERT_TRUE(layer_->SetVideoMode(0, 640, 480, WINDOW_KIND_FULLSCREEN, 1, 16, 0))
      << (boxes_.Calls().empty() ? "" : boxes_.Calls().back().text);
  s = layer_->CreateSolidTexture(1.0f, 0.0f, 0.0f, 1.0f);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->iAlphaBits, 0);
  // With no alpha bits in the format, opaque red is just the five red bits, 0xF800.
  EXPECT_EQ(Pixel(s->pSysSurface, 0, 0), 0xF800);
}

TEST_F(BoxTest, ATranslucentBoxBlendsOverTheBackBufferAndIsClippedToTheScreen) {
  stTranslucentBox box{1, 0x80FFFFFFu, layer_->CreateSolidTexture(1.0f, 1.0f, 1.0f, 0.5f)};
  ASSERT_NE(box.pSlot, nullptr);
  layer_->SetBackgroundColor(0, 0, 0);
  ASSERT_TRUE(layer_->BeginFrame(1));
  Record();
  // Columns run from 0 to 639 and rows from 0 to 479, so boxes starting at 640 or 480 are wholly
  // outside. They return false without a draw call.
  EXPECT_FALSE(layer_->DrawTranslucentBox(&box, 640, 10, 20, 20));
  EXPECT_FALSE(layer_->DrawTranslucentBox(&box, 10, 480, 20, 20));
  EXPECT_TRUE(calls_.empty());
  // The box would span 600 to 700; its vertices must stop at 639.
  ASSERT_TRUE(layer_->DrawTranslucentBox(&box, 600, 100, 100, 50));
  ASSERT_EQ(calls_.size(), 1u);
  for (const D3DTLVERTEX& v : calls_[0].vertices) {
    EXPECT_LE(v.sx, 639.0f);
    EXPECT_GE(v.sx, 600.0f);
    EXPECT_FLOAT_EQ(v.sz, 0.99999899f);
  }
  // The depth test is off for the box's own call only. The state read back from the device further
  // down must be TRUE again, or later polygons would be drawn without it.
  EXPECT_EQ(calls_[0].render_states.at(D3DRENDERSTATE_ZENABLE), DWORD(FALSE));
  const std::uint16_t p = Pixel(layer_->m_pBack, 620, 120);
  // Full red is 31, and half of it is 15.5, hence 15 with a tolerance of 1.
  EXPECT_NEAR(p >> 11, 15, 1);  // half of white over black
  EXPECT_EQ(Pixel(layer_->m_pBack, 590, 120), 0);
  DWORD z = 0;
  layer_->m_pDevice->GetRenderState(D3DRENDERSTATE_ZENABLE, &z);
  EXPECT_EQ(z, DWORD(TRUE));
  ASSERT_TRUE(layer_->EndFrame());
  // A box texture that cannot get back into video memory reports that once.
  layer_->DropVideoTextures();
  LeaveVideoMemory(0);
  ASSERT_TRUE(layer_->BeginFrame(1));
  // With its video copy dropped and no video memory left, the box needs an upload that cannot
  // succeed, so the draw returns false.
  EXPECT_FALSE(layer_->DrawTranslucentBox(&box, 10, 10, 20, 20));
  const auto shown = std::count_if(boxes_.Calls().begin(), boxes_.Calls().end(),
                                   [](const auto& c) { return c.text.find(D3DErrorText(28)) != std::string::npos; });
  EXPECT_EQ(shown, 1);
}

TEST_F(BoxTest, InTheSoftwareModeTheBoxBlendsThePixelsItself) {
  ASSERT_TRUE(layer_->SetVideoMode(0, 640, 480, WINDOW_KIND_FULLSCREEN, 0, 16, 0));
  ASSERT_EQ(layer_->m_iRenderMode, D3DMODE_SOFTWARE);
  // No solid texture is made in this mode, which is why the box below has a null slot and is drawn
  // from its colour alone.
  EXPECT_EQ(layer_->CreateSolidTexture(1, 1, 1, 1), nullptr);
  ASSERT_TRUE(layer_->LockBackBuffer());
  // The pitch counts bytes, so the row offset is added to the base before the cast to 16-bit
  // pixels.
  auto pixel = [&](int x, int y) -> std::uint16_t& {
    return reinterpret_cast<std::uint16_t*>(layer_->m_pDrawBase + std::ptrdiff_t(y) * layer_->m_lRenderPitch)[x];
  };
  pixel(20, 20) = 0xFFFF;
  const stTranslucentBox box{1, 0x80000000u, nullptr};  // half-way to black
  EXPECT_TRUE(layer_->DrawTranslucentBox(&box, 10, 10, 700, 20));  // runs past the right edge
  layer_->UnlockBackBuffer();
  // Alpha 0x80 is about half: red falls from 31 to about 15 and green from 63 to about 31.
  EXPECT_NEAR(pixel(20, 20) >> 11, 15, 1);
  EXPECT_NEAR((pixel(20, 20) >> 5) & 63, 31, 1);
  EXPECT_EQ(pixel(9, 20), 0);
  EXPECT_FALSE(layer_->DrawTranslucentBox(&box, 640, 10, 10, 10));
}

TEST_F(BoxTest, TexturesSpritesDrewIntoAreReloadedAtThePresent) {
  stTextureSlot* s = layer_->CreateSolidTexture(0, 0, 0, 1);
  ASSERT_NE(s, nullptr);
  DDSURFACEDESC2 d{};
  d.dwSize = sizeof d;
  ASSERT_EQ(s->pSysSurface->Lock(nullptr, &d, DDLOCK_WAIT, nullptr), DD_OK);
  // The change is made in the system copy only. The video copy can show 0x1234 only after a
  // reload.
  static_cast<std::uint16_t*>(d.lpSurface)[0] = 0x1234;
  s->pSysSurface->Unlock(nullptr);
  layer_->QueueSpriteUpload(s);
  layer_->QueueSpriteUpload(s);  // once is enough
  EXPECT_EQ(layer_->m_iSpriteUploads, 1);
  // An empty frame is enough to carry out the queued reload and bring the counter back to 0.
  ASSERT_TRUE(layer_->BeginFrame(1));
  ASSERT_TRUE(layer_->EndFrame());
  EXPECT_EQ(Pixel(s->pVidSurface, 0, 0), 0x1234);
  EXPECT_EQ(layer_->m_iSpriteUploads, 0);
}

TEST_F(BoxTest, ClipQuadCutsAtTheScreenEdgesAndInterpolatesTextureCoordinates) {
  // The quad runs from x = -100 to 100 while u runs from 0 to 1. The cut at x = 0 is halfway
  // along, so the smallest u left is 0.5.
  const D3DTLVERTEX in[4] = {{-100, 10, 0, 1, 0, 0, 0, 0}, {100, 10, 0, 1, 0, 0, 1, 0},
                             {100, 20, 0, 1, 0, 0, 1, 1}, {-100, 20, 0, 1, 0, 0, 0, 1}};
  // Each of the four screen edges can add at most one corner to a convex quad, so 4 + 4 = 8
  // entries are enough.
  D3DTLVERTEX out[8];
  const int n = layer_->ClipQuad(in, 4, out);
  ASSERT_EQ(n, 4);
  float min_u = 1.0f;
  for (int i = 0; i < n; ++i) {
    EXPECT_GE(out[i].sx, 0.0f);
    min_u = std::min(min_u, out[i].tu);
  }
  EXPECT_FLOAT_EQ(min_u, 0.5f);
  const D3DTLVERTEX off[4] = {{-10, 0, 0, 1, 0, 0, 0, 0}, {-5, 0, 0, 1, 0, 0, 0, 0},
                              {-5, 5, 0, 1, 0, 0, 0, 0}, {-10, 5, 0, 1, 0, 0, 0, 0}};
  EXPECT_EQ(layer_->ClipQuad(off, 4, out), 0);
}

TEST_F(BoxTest, RotatedQuadsTurnAboutTheirPivotAndDraw) {
  mtr_texture* t = Texture("sprite", 64, 32, 1, 0x001F);
  ASSERT_TRUE(layer_->ManageTextures(100, MANAGE_NEW_ONLY));
  layer_->SetBackgroundColor(0, 0, 0);
  ASSERT_TRUE(layer_->BeginFrame(1));
  Record();
  ASSERT_TRUE(layer_->DrawRotatedQuad(100, 100, 132, 116, 0.0f, t));
  // A quarter turn about (332, 116) makes the 64 x 32 quad cover x 316 to 348 and y 84 to 148.
  // Unturned it would cover x 300 to 364 and y 100 to 132, and the pixel checks below use points
  // that lie in only one of the two areas.
  ASSERT_TRUE(layer_->DrawRotatedQuad(300, 100, 332, 116, 1.5707964f, t));
  ASSERT_EQ(calls_.size(), 2u);
  // Width or height of a call's vertices, depending on the member passed in; the turn must swap
  // the two.
  auto extent = [](const dx::DrawCall& c, float D3DTLVERTEX::*axis) {
    float lo = 1e9f, hi = -1e9f;
    for (const D3DTLVERTEX& v : c.vertices) lo = std::min(lo, v.*axis), hi = std::max(hi, v.*axis);
    return hi - lo;
  };
  EXPECT_NEAR(extent(calls_[0], &D3DTLVERTEX::sx), 64.0f, 1e-3f);
  EXPECT_NEAR(extent(calls_[0], &D3DTLVERTEX::sy), 32.0f, 1e-3f);
  EXPECT_NEAR(extent(calls_[1], &D3DTLVERTEX::sx), 32.0f, 1e-3f);
  EXPECT_NEAR(extent(calls_[1], &D3DTLVERTEX::sy), 64.0f, 1e-3f);
  EXPECT_FLOAT_EQ(calls_[0].vertices[0].sx, 100.0f);
  EXPECT_FLOAT_EQ(calls_[0].vertices[0].sy, 100.0f);
  // Clamping applies while the quad is drawn; the device must be back at wrapping afterwards, as
  // the state read below shows.
  EXPECT_EQ(calls_[1].stage_states.at({0, D3DTSS_ADDRESSU}), D3DTADDRESS_CLAMP);
  EXPECT_EQ(Pixel(layer_->m_pBack, 130, 115), 0x001F);
  EXPECT_EQ(Pixel(layer_->m_pBack, 330, 140), 0x001F);  // below the unrotated quad: turned
  EXPECT_EQ(Pixel(layer_->m_pBack, 360, 110), 0);      // right part of the unrotated quad: empty
  DWORD a = 0;
  layer_->m_pDevice->GetTextureStageState(0, D3DTSS_ADDRESSU, &a);
  EXPECT_EQ(a, D3DTADDRESS_WRAP);
  ASSERT_TRUE(layer_->EndFrame());
}

}  // namespace
}  // namespace drawtest
