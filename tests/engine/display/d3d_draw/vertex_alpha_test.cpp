#include <gtest/gtest.h>

#include "tests/engine/display/d3d_draw/draw_fixture.h"

namespace drawtest {
namespace {

using VertexAlphaTest = DrawTest;

// The one-batch vertex-alpha switch: that batch blends by the vertices' alpha with the
// texture's alpha left out; the next batch is drawn with the standard states again.
TEST_F(VertexAlphaTest, TheSwitchHoldsForOneBatch) {
  mtr_texture* t = Texture("skid", 16, 16);
  ASSERT_NE(t, nullptr);
  ASSERT_TRUE(layer_->ManageTextures(100, MANAGE_NEW_ONLY));
  ASSERT_TRUE(layer_->BeginFrame(1));
  Record();
  D3DTLVERTEX v[3] = {{0, 0, 0.5f, 1, 0x80FFFFFF, 0xFF000000, 0, 0}, {10, 0, 0.5f, 1, 0x80FFFFFF, 0xFF000000, 1, 0},
                      {0, 10, 0.5f, 1, 0x80FFFFFF, 0xFF000000, 0, 1}};
  std::uint16_t ix[3] = {0, 1, 2};
  stBatch own{t->pSlot, 3, 3, 3, ix, v};
  EXPECT_TRUE(layer_->FlushBucket(&own));  // the texture's own states
  layer_->m_bBatchVertexAlpha = 1;
  EXPECT_TRUE(layer_->FlushBucket(&own));
  EXPECT_EQ(layer_->m_bBatchVertexAlpha, 0);
  EXPECT_TRUE(layer_->FlushBucket(&own));
  ASSERT_EQ(calls_.size(), 3u);
  EXPECT_EQ(calls_[1].render_states.at(D3DRENDERSTATE_ALPHABLENDENABLE), DWORD(TRUE));
  EXPECT_EQ(calls_[1].render_states.at(D3DRENDERSTATE_SRCBLEND), D3DBLEND_SRCALPHA);
  EXPECT_EQ(calls_[1].stage_states.at({0, D3DTSS_ALPHAOP}), D3DTOP_SELECTARG2);
  EXPECT_EQ(calls_[1].stage_states.at({0, D3DTSS_ALPHAARG2}), D3DTA_DIFFUSE);
  for (DWORD state : {D3DRENDERSTATE_ALPHABLENDENABLE, D3DRENDERSTATE_SRCBLEND, D3DRENDERSTATE_DESTBLEND})
    EXPECT_EQ(calls_[2].render_states.at(state), calls_[0].render_states.at(state)) << state;
  EXPECT_EQ(calls_[2].stage_states.at({0, D3DTSS_ALPHAOP}), calls_[0].stage_states.at({0, D3DTSS_ALPHAOP}));
  EXPECT_NE(calls_[0].stage_states.at({0, D3DTSS_ALPHAOP}), D3DTOP_SELECTARG2);
  ASSERT_TRUE(layer_->EndFrame());
}

}  // namespace
}  // namespace drawtest
