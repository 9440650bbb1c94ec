// Lens flare: the sun behind, the glare threshold, the tint, ghosts hidden in the shade, frames
// that were not loaded, saturated alphas and the depth test per element.
#include "engine/world/view/lens_flare.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/world/scene/effect_texture.h"
#include "engine/world/scene/flare_table.h"
#include "platform/directx/d3d_states.h"
#include "tests/engine/world/view/track_view_fixture.h"

namespace {

TEST(FlareTintTest, GreenerAndDimmerWithMoreFlarePolygons) {
  struct Case {
    std::int32_t polygons, triangles;
    std::uint32_t rgb;
  } cases[] = {
      {0, 0, 0xFFFFFF},
      {10, 300, 0xA5FFA5},    // t = 0.5: (1 - 0.35) x 255 = 165.75 -> 165
      {1000, 0, 0xA5FFA5},    // t held at 0.5
      {1, 100, 0xEDFFED},     // t = 0.1: 0.93 x 255 = 237.15 -> 237
  };
  for (const Case& c : cases) EXPECT_EQ(FlareTint(c.polygons, c.triangles), c.rgb) << c.polygons;
}

TEST(FlareDirectionTest, HeadingAndElevation) {
  float d[4];
  const float e = 0.5f;
  const float sun_x[4] = {-1.0f, 0.0f, 0.0f, 0.0f};  // heading pi
  FlareDirection(sun_x, e, d);
  EXPECT_NEAR(d[0], -std::sin(e), 1e-5f);
  EXPECT_NEAR(d[1], std::cos(e), 1e-5f);
  EXPECT_NEAR(d[2], 0.0f, 1e-5f);
  const float sun_z[4] = {0.0f, 0.0f, -1.0f, 0.0f};  // cx = 0, cz < 0: heading pi
  FlareDirection(sun_z, e, d);
  EXPECT_NEAR(d[0], -std::sin(e), 1e-5f);
  const float sun_xz[4] = {1.0f, 0.0f, 1.0f, 0.0f};  // heading pi / 4
  FlareDirection(sun_xz, e, d);
  EXPECT_NEAR(d[0], std::sin(e) * 0.70710678f, 1e-4f);
  EXPECT_NEAR(d[2], std::sin(e) * 0.70710678f, 1e-4f);
}

class LensFlareTest : public viewtest::TrackViewTest {
 protected:
  void SetUp() override {
    TrackViewTest::SetUp();
    for (auto& f : frame_textures_) f = std::make_unique<mtr_texture>();
    for (int i = 0; i < 3; ++i) frames_[i] = frame_textures_[i].get();
    table_.iFrames = 3;
    table_.ppFrames = frames_;
    table_.iElements = 3;
    for (int i = 0; i < stFlareTable::kSlots; ++i) {
      table_.afDistance[i] = 1000.0f;
      table_.afHalfSize[i] = 5000.0f;  // every sprite overlaps the view
      table_.afIntensity[i] = 200.0f;
      table_.aiFrame[i] = i < 3 ? i : 1;
    }
    effect_.iFlags = CEffectTexture::kFlare;
    effect_.pFlare = &table_;
    // Record the depth test of each batch beside it.
    g_BatchObserver = [this](const stEmitContext& c) {
      viewtest::Batch b{c.pTexture, std::vector<std::uint16_t>(c.pIndices, c.pIndices + c.iIndexCount), {}};
      for (std::uint16_t i : b.indices) b.vertices.push_back(c.pVertices[i]);
      batches_.push_back(b);
      DWORD z = 0;
      g_D3D.m_pDevice->GetRenderState(D3DRENDERSTATE_ZENABLE, &z);
      depth_test_.push_back(z != 0);
      vertex_alpha_.push_back(g_D3D.m_bBatchVertexAlpha != 0);
    };
  }
  void LoadAndRender(std::uint32_t object_flags = 0, std::uint32_t polygon_flags = 2) {
    viewtest::Quad q = viewtest::Facing(0.0f, 0.0f, -30.0f);
    q.flags = polygon_flags;
    Load({{q}}, {object_flags});
    view_ = View();
    Render(view_);
    batches_.clear();
    depth_test_.clear();
    vertex_alpha_.clear();
  }
  // A flare direction a (cosine) away from the view axis -z.
  void Draw(float a) {
    const float dir[4] = {std::sqrt(1.0f - a * a), 0.0f, -a, 0.0f};
    DrawLensFlare(*view_, effect_, dir, 4);
  }
  int Count(int frame) const {
    int n = 0;
    for (const auto& b : batches_) n += b.texture == frames_[frame];
    return n;
  }

  std::unique_ptr<mtr_texture> frame_textures_[3];
  mtr_texture* frames_[3] = {};
  stFlareTable table_;
  CEffectTexture effect_;
  std::vector<bool> depth_test_, vertex_alpha_;
};

TEST_F(LensFlareTest, NothingWithTheSunBehind) {
  LoadAndRender();
  Draw(-0.2f);
  EXPECT_TRUE(batches_.empty());
  // Only type 8 is drawn.
  effect_.iFlags = CEffectTexture::kEnvironment;
  Draw(1.0f);
  EXPECT_TRUE(batches_.empty());
}

TEST_F(LensFlareTest, GlareOnlyFromAboutHalfwayToTheSun) {
  LoadAndRender();
  Draw(0.5f);  // c^2 = 0.0156
  EXPECT_EQ(Count(0), 1);
  EXPECT_EQ(Count(1), 1);
  EXPECT_EQ(Count(2), 0);
  batches_.clear();
  depth_test_.clear();
  vertex_alpha_.clear();
  Draw(0.52f);  // c^2 = 0.0198
  ASSERT_EQ(batches_.size(), 3u);
  EXPECT_EQ(Count(2), 1);
  // Disc and halo behind the scenery's depth, the glare over everything.
  EXPECT_TRUE(depth_test_[0]);
  EXPECT_TRUE(depth_test_[1]);
  EXPECT_FALSE(depth_test_[2]);
  EXPECT_FLOAT_EQ(batches_[0].vertices[0].sz, 0.9993f);
  EXPECT_EQ(batches_[2].vertices[0].sz, 0.0f);
  // Alphas: c x k for the disc, c^2 x k for the glare.
  const float c = 0.52f * 0.52f * 0.52f;
  EXPECT_EQ(batches_[0].vertices[0].color >> 24, std::uint32_t(c * 200.0f));
  const std::uint32_t glare = std::uint32_t(c * c * 200.0f);
  const std::uint32_t expect_glare = g_D3D.m_bModulatedAlpha ? (glare << 16 | glare << 8 | glare) : (glare << 24 | 0xFFFFFF);
  EXPECT_EQ(batches_[2].vertices[0].color, expect_glare);
  EXPECT_EQ(vertex_alpha_[2], g_D3D.m_bModulatedAlpha != 0);
  DWORD z = 0;
  g_D3D.m_pDevice->GetRenderState(D3DRENDERSTATE_ZENABLE, &z);
  EXPECT_NE(z, 0u);  // on again at the end
}

TEST_F(LensFlareTest, GhostsAlongTheLineThroughTheCentreWithTheTint) {
  // One polygon counted for the flare among two track triangles.
  LoadAndRender(0, 2 | 0x14);
  ASSERT_EQ(view_->FlarePolygons(), 1);
  table_.iElements = 5;
  table_.aiFrame[3] = 2, table_.aiFrame[4] = 1;
  table_.afDistance[3] = table_.afDistance[4] = 0.0f;  // at the screen centre
  table_.afSpread[3] = table_.afSpread[4] = 0.0f;
  table_.afHalfSize[3] = table_.afHalfSize[4] = 10.0f;
  Draw(0.9f);
  ASSERT_EQ(batches_.size(), 5u);
  const std::uint32_t tint = FlareTint(1, view_->Counters().aiCounter[2]);
  EXPECT_NE(tint, 0xFFFFFFu);
  const viewtest::Batch& g3 = batches_[3];
  const viewtest::Batch& g4 = batches_[4];
  EXPECT_EQ(g3.vertices[0].color & 0xFFFFFF, tint);
  EXPECT_EQ(g4.vertices[0].color & 0xFFFFFF, 0xFFFFFFu);
  EXPECT_EQ(g3.vertices[0].color >> 24, std::uint32_t(0.9f * 0.9f * 0.9f * 200.0f));
  // Centred on the screen centre; V along x gives the half size times sqrt(2).
  float lo = 1e9f, hi = -1e9f;
  for (const D3DTLVERTEX& v : g3.vertices) lo = std::fmin(lo, v.sx), hi = std::fmax(hi, v.sx);
  EXPECT_NEAR((lo + hi) * 0.5f, g_ViewScreen.fCentreX, 0.01f);
  EXPECT_NEAR(hi - lo, 2.0f * 10.0f * std::sqrt(2.0f) / 1.001f, 0.05f);
  EXPECT_FALSE(depth_test_[3]);
}

TEST_F(LensFlareTest, SpritesAreCutAtTheViewRectangle) {
  LoadAndRender();
  table_.afHalfSize[0] = 100.0f;
  table_.iElements = 1;
  // The sun 5 degrees to the right of the view axis sits right of the centre, inside the view.
  Draw(std::cos(0.0872665f));
  ASSERT_EQ(batches_.size(), 1u);
  table_.afHalfSize[0] = 2000.0f;  // larger than the view: cut to it, (u, v) in proportion
  batches_.clear();
  Draw(std::cos(0.0872665f));
  ASSERT_EQ(batches_.size(), 1u);
  for (const D3DTLVERTEX& v : batches_[0].vertices) {
    EXPECT_GE(v.sx, 0.0f);
    EXPECT_LE(v.sx, 639.0f);
    EXPECT_GE(v.sy, 0.0f);
    EXPECT_LE(v.sy, 479.0f);
    EXPECT_GT(v.tu, 0.0f);
    EXPECT_LT(v.tu, 1.0f);
    EXPECT_NEAR(v.tv, v.sy < 240.0f ? (2000.0f - 240.0f) / 4000.0f : (2000.0f + 239.0f) / 4000.0f, 0.01f);
  }
}

TEST_F(LensFlareTest, FramesThatWereNotLoadedAreSkippedAndAlphasSaturate) {
  LoadAndRender();
  table_.aiFrame[0] = 4;  // only three frames loaded
  table_.aiFrame[1] = -1;
  table_.afIntensity[2] = 1e20f;
  Draw(1.0f);
  ASSERT_EQ(batches_.size(), 1u);
  EXPECT_EQ(batches_[0].texture, frames_[2]);
  const std::uint32_t c = batches_[0].vertices[0].color;
  EXPECT_EQ(g_D3D.m_bModulatedAlpha ? (c & 0xFF) : (c >> 24), 255u);
}

// A shadow polygon under the camera: the sun elements show, the ghosts do not.
TEST_F(LensFlareTest, ShadeAtTheCameraHidesTheGhosts) {
  // A 2 x 2 texture whose alpha bits mark every texel as shadow, in a surface of its own.
  DDSURFACEDESC2 d{};
  d.dwSize = sizeof d;
  d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
  d.dwWidth = d.dwHeight = 2;
  d.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY;
  viewtest::Quad ground;
  const float xs[4] = {-5, 5, 5, -5}, zs[4] = {5, 5, -5, -5};
  for (int k = 0; k < 4; ++k) ground.x[k] = xs[k], ground.y[k] = -2.0f, ground.z[k] = zs[k];
  ground.material = 1;
  Load({{viewtest::Facing(0.0f, 0.0f, -30.0f)}, {ground}}, {0, 0x201});
  IDirectDrawSurface4* surface = nullptr;
  ASSERT_EQ(g_D3D.m_pDD->CreateSurface(&d, &surface, nullptr), DD_OK);
  DDSURFACEDESC2 locked{};
  locked.dwSize = sizeof locked;
  ASSERT_EQ(surface->Lock(nullptr, &locked, DDLOCK_WAIT, nullptr), DD_OK);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x)
      reinterpret_cast<std::uint16_t*>(static_cast<std::uint8_t*>(locked.lpSurface) + y * locked.lPitch)[x] = 0xF000;
  surface->Unlock(nullptr);
  stTextureSlot slot{};
  slot.pSysSurface = surface;
  textures_[1]->pSlot = &slot;
  view_ = View();
  Render(view_);
  batches_.clear();
  table_.iElements = 5;
  table_.afDistance[3] = table_.afDistance[4] = 0.0f;
  Draw(0.9f);
  EXPECT_EQ(batches_.size(), 3u);  // elements 0-2 only
  textures_[1]->pSlot = nullptr;
  surface->Release();
  // Out of the shade the ghosts are back.
  batches_.clear();
  Draw(0.9f);
  EXPECT_EQ(batches_.size(), 5u);
}

}  // namespace
