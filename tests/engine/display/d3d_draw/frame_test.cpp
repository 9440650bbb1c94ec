// Frames, fog, polygon submission, the bucket passes and the state cache, and real pixels
// through the stand-in device's rasteriser.
#include <cmath>
#include <map>

#include "engine/models/geometry/polygon_sink.h"
#include "tests/engine/display/d3d_draw/draw_fixture.h"

namespace drawtest {
namespace {

// The tests share one path: register textures, let ManageTextures take them in, then BeginFrame,
// Draw and EndFrame. Draw only queues corners in the batch of the texture's slot; device calls
// normally come at a flush or in EndFrame, or earlier when a batch or bucket is full. Record
// therefore has to be installed before the flush whose calls are to be examined.
class FrameTest : public DrawTest {
 protected:
  // Call this after the textures are registered, since it handles those known so far. Tests that
  // count on BeginFrame(1) to preload textures call ManageTextures directly and leave
  // m_bTexturesChanged alone.
  void Prepare() {
    ASSERT_TRUE(layer_->ManageTextures(100, MANAGE_NEW_ONLY));
    layer_->m_bTexturesChanged = 0;
  }
};

TEST_F(FrameTest, FogTableAndFogColour) {
  layer_->SetFogRange(0.9f, -100.0f, -1000.0f, -1000.0f);
  auto factor = [&](int i) { return int(layer_->m_adwFogTable[i] >> 24); };
  // The table spreads 256 entries over the depth range at 255 / -1000 = -0.255 per unit. The start
  // at -100 falls on 25.5, so entry 25 is still unfogged (255) and entry 26 is the first with fog.
  for (int i = 0; i <= 25; ++i) EXPECT_EQ(factor(i), 255) << i;
  const int expected[][2] = {{26, 253}, {50, 226}, {100, 179}, {200, 112}, {254, 87}, {255, 87}};
  for (const auto& e : expected) EXPECT_EQ(factor(e[0]), e[1]) << e[0];
  EXPECT_FLOAT_EQ(layer_->m_fFogScale, -0.255f);
  EXPECT_FLOAT_EQ(layer_->m_fFlatDepthScale, -0.001f);
  // The scale is read right after the table.
  EXPECT_EQ(static_cast<const void*>(&layer_->m_adwFogTable[256]), static_cast<const void*>(&layer_->m_fFogScale));
  layer_->SetFogRange(0.5f, -50.0f, -50.0f, -50.0f);  // far = start = end: nothing changes
  EXPECT_EQ(factor(200), 112);
  // A start beyond the end moves to half the end.
  layer_->SetFogRange(0.9f, -900.0f, -100.0f, -1000.0f);
  // The end is -100, so the start of -900 lies behind it and becomes -50.
  EXPECT_FLOAT_EQ(layer_->m_fFogStart, -50.0f);
  // A far of 0 has no depth steps: the table stays unfogged instead of converting infinities.
  layer_->SetFogRange(0.9f, 0.0f, -1000.0f, 0.0f);
  for (int i : {0, 128, 255}) EXPECT_EQ(factor(i), 255) << i;

  Record();
  EXPECT_TRUE(layer_->SetFogColor(256, 1.0f, 0.5f, 0.0f));
  // Components are scaled by 255 and truncated: 0.5 gives 127.5, stored as 0x7F. The top byte
  // stays 0.
  EXPECT_EQ(layer_->m_dwFogColor, 0x00FF7F00u);
  EXPECT_EQ(layer_->m_bFog, 1);
  DWORD v = 0;
  // Read back from the device, which shows that the colour was sent and not just kept in the
  // layer.
  layer_->m_pDevice->GetRenderState(D3DRENDERSTATE_FOGCOLOR, &v);
  EXPECT_EQ(v, 0x00FF7F00u);
  layer_->m_pDevice->GetRenderState(D3DRENDERSTATE_FOGENABLE, &v);
  EXPECT_EQ(v, DWORD(TRUE));
  layer_->SetFogColor(1, 0, 0, 0);
  EXPECT_EQ(layer_->m_bFog, 0);
}

TEST_F(FrameTest, AFrameClearsDrawsItsBucketsInThreePassesAndFlips) {
  // A number between # signs in the name selects the bucket, and a name without one goes to bucket
  // 0. Format and colour key decide the pass: opaque, keyed or alpha.
  mtr_texture* alpha0 = Texture("alpha0", 16, 16, 10, 0x8F00);  // bucket 0, 4 alpha bits
  mtr_texture* keyed0 = Texture("keyed0", 16, 16, 5, 0x07E0, 0);
  mtr_texture* opaque0 = Texture("opaque0", 16, 16);
  mtr_texture* opaque2 = Texture("opaque#2#", 16, 16);
  mtr_texture* keyed2 = Texture("keyed#2#", 16, 16, 5, 0x001F, 0);
  ASSERT_TRUE(layer_->ManageTextures(100, MANAGE_NEW_ONLY));
  layer_->SetBackgroundColor(0, 0, 255);
  layer_->SetFogRange(0.9f, -100.0f, -1000.0f, -1000.0f);
  layer_->SetFogColor(256, 0.5f, 0.5f, 0.5f);
  EXPECT_EQ(layer_->m_rcBorders[2].right, 637);  // the top border row ends at the right strip
  const int flips = dx::GetCounters().flips;
  ASSERT_TRUE(layer_->BeginFrame(1));  // preloads: every texture is in video memory
  Record();
  EXPECT_EQ(Pixel(layer_->m_pBack, 5, 5), 0x001F);  // cleared to the background
  // Submitted out of order on purpose, so the expected order can only come from the sorting:
  // bucket 0 with opaque, keyed and alpha, then bucket 2 with opaque and keyed.
  for (mtr_texture* t : {keyed2, alpha0, opaque2, keyed0, opaque0}) Draw(t, Rect(0, 0, 10, 10));
  EXPECT_TRUE(calls_.empty());  // nothing is drawn before the flush
  // Taken before EndFrame flips, to be compared with the address that the next lock returns.
  std::uint8_t* const back_memory = layer_->m_pBackMem;
  ASSERT_TRUE(layer_->EndFrame());
  EXPECT_EQ(dx::GetCounters().flips, flips + 1);
  ASSERT_TRUE(layer_->LockBackBuffer());
  EXPECT_EQ(layer_->m_pRenderMem, back_memory);  // surfaces keep their memory across flips
  layer_->UnlockBackBuffer();
  std::vector<IDirect3DTexture2*> order;
  for (const auto& c : calls_) order.push_back(c.texture);
  const std::vector<IDirect3DTexture2*> expected = {opaque0->pSlot->pVidTexture, keyed0->pSlot->pVidTexture,
                                                    alpha0->pSlot->pVidTexture, opaque2->pSlot->pVidTexture,
                                                    keyed2->pSlot->pVidTexture};
  EXPECT_EQ(order, expected);
  ASSERT_EQ(calls_.size(), 5u);
  EXPECT_EQ(calls_[2].render_states.at(D3DRENDERSTATE_ALPHABLENDENABLE), DWORD(TRUE));
  EXPECT_EQ(calls_[2].render_states.at(D3DRENDERSTATE_SRCBLEND), D3DBLEND_SRCALPHA);
  // The opaque draw comes right after an alpha one, so blending must have been switched off again
  // between them.
  EXPECT_EQ(calls_[3].render_states.at(D3DRENDERSTATE_ALPHABLENDENABLE), DWORD(FALSE));
  EXPECT_EQ(calls_[0].render_states.at(D3DRENDERSTATE_FOGCOLOR), 0x007F7F7Fu);
  EXPECT_EQ(calls_[0].type, D3DPT_TRIANGLELIST);
  EXPECT_EQ(calls_[0].flags, D3DDP_DONOTCLIP);
  // Every batch is free again for the next frame.
  for (const stBucket& b : layer_->m_aBuckets) EXPECT_EQ(b.iInUse, 0);
  EXPECT_EQ(opaque0->pSlot->pBatch, nullptr);
}

TEST_F(FrameTest, InAWindowThePresentBlitsTheRenderTargetToTheScreen) {
  ASSERT_TRUE(layer_->SetVideoMode(0, 640, 480, WINDOW_KIND_WINDOW, 1, 16, 0));
  ASSERT_EQ(layer_->m_bExclusive, 0);
  mtr_texture* t = Texture("t", 16, 16, 1, 0x07E0);
  ASSERT_TRUE(layer_->ManageTextures(100, MANAGE_NEW_ONLY));
  // Sampled after the mode change, so presents made while setting up the window are not counted.
  const int flips = dx::GetCounters().flips, blts = dx::GetCounters().primary_blts;
  ASSERT_TRUE(layer_->BeginFrame(1));
  Draw(t, Rect(0, 0, 50, 50));
  ASSERT_TRUE(layer_->EndFrame());
  EXPECT_EQ(dx::GetCounters().flips, flips);
  EXPECT_EQ(dx::GetCounters().primary_blts, blts + 1);
  // A blit copies instead of swapping, so the picture can still be read from the back buffer after
  // EndFrame. In full screen it would be in m_pFront.
  EXPECT_EQ(Pixel(layer_->m_pBack, 20, 20), 0x07E0);
  EXPECT_TRUE(boxes_.Calls().empty());
}

TEST_F(FrameTest, WithoutPolygonsTheFrameDoesNotFlush) {
  Texture("t", 16, 16);
  Prepare();
  Record();
  ASSERT_TRUE(layer_->BeginFrame(1));
  ASSERT_TRUE(layer_->EndFrame());
  EXPECT_TRUE(calls_.empty());
  // Not even an empty scene is opened. The counters were reset after the mode was set.
  EXPECT_EQ(dx::GetCounters().scenes, 0);
}

TEST_F(FrameTest, PolygonsOfAFrameThatCouldNotBeDrawnDoNotShowUpInTheNext) {
  mtr_texture* old_t = Texture("old", 16, 16);
  mtr_texture* new_t = Texture("new", 16, 16);
  Prepare();
  layer_->m_bFrameValid = 0;  // e.g. the exclusive mode was lost
  ASSERT_TRUE(layer_->BeginFrame(1));
  // While the frame is invalid, polygons are still accepted and both frame calls still succeed,
  // but what was queued has to be dropped.
  Draw(old_t, Rect(0, 0, 10, 10));
  ASSERT_TRUE(layer_->EndFrame());
  layer_->m_bFrameValid = 1;
  Record();
  ASSERT_TRUE(layer_->BeginFrame(1));
  Draw(new_t, Rect(0, 0, 10, 10));
  ASSERT_TRUE(layer_->EndFrame());
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].texture, new_t->pSlot->pVidTexture);
}

TEST_F(FrameTest, EqualStatesAreNotSentAgain) {
  std::vector<mtr_texture*> ts;
  for (int i = 0; i < 4; ++i) ts.push_back(Texture("t", 16, 16));
  Prepare();
  std::vector<int> state_sets;
  // The hook runs at the moment of a draw, so a sample contains the state calls made up to that
  // draw.
  dx::SetDrawHook([&](const dx::DrawCall&) {
    state_sets.push_back(dx::GetCounters().render_state_sets + dx::GetCounters().stage_state_sets);
  });
  for (int frame = 0; frame < 2; ++frame) {
    ASSERT_TRUE(layer_->BeginFrame(1));
    for (mtr_texture* t : ts) Draw(t, Rect(0, 0, 10, 10));
    ASSERT_TRUE(layer_->EndFrame());
  }
  ASSERT_EQ(state_sets.size(), 8u);
  // The four textures share one format and need the same states, so neither a texture change nor
  // the start of the second frame may raise the count.
  for (std::size_t i = 1; i < state_sets.size(); ++i) EXPECT_EQ(state_sets[i], state_sets[i - 1]) << i;
}

TEST_F(FrameTest, SubmittedCornersBecomeTransformedVertices) {
  mtr_texture* t = Texture("t", 16, 16);
  Prepare();
  ASSERT_TRUE(layer_->BeginFrame(1));
  struct Case {
    float light;
    D3DCOLOR diffuse, specular;
  };
  // Up to 1.0 the light goes into the diffuse colour. From 1.0 on diffuse stays white and specular
  // is the light times 64: 1.0 gives 0x40 and 1.5 gives 0x60. At 4.0 that would be 256, one more
  // than a byte holds, hence the limit.
  const Case cases[] = {{0.5f, 0xFF808080u, 0xFF000000u},
                        {1.0f, 0xFFFFFFFFu, 0xFF404040u},
                        {1.5f, 0xFFFFFFFFu, 0xFF606060u},
                        {9.0f, 0xFFFFFFFFu, 0xFFFFFFFFu},  // held below 4.0
                        {-1.0f, 0xFF000000u, 0xFF000000u}};
  int n = 0;
  for (const Case& c : cases) {
    Quad q = Rect(-10, 20, 30, -40, -4.0f, c.light);  // signs are dropped
    Draw(t, q);
    const stBatch* b = t->pSlot->pBatch;
    ASSERT_NE(b, nullptr);
    const D3DTLVERTEX& v = b->pVertices[n];
    EXPECT_EQ(v.color, c.diffuse) << c.light;
    EXPECT_EQ(v.specular, c.specular) << c.light;
    EXPECT_FLOAT_EQ(v.sx, 10.0f);
    EXPECT_FLOAT_EQ(v.sy, 20.0f);
    // The fixture sets near_z to -1 and the corners lie at -4, so this is 1 - 1/4.
    EXPECT_FLOAT_EQ(v.sz, 0.75f);  // 1 - near / z
    EXPECT_FLOAT_EQ(v.rhw, 0.25f);
    // Two triangles fan out from the quad's first corner in reversed order. The second quad, with
    // n = 4, gives 6, 5, 4 and 7, 6, 4. Indices count from the start of the batch, since the quads
    // share one.
    const std::uint16_t want[6] = {std::uint16_t(n + 2), std::uint16_t(n + 1), std::uint16_t(n),
                                   std::uint16_t(n + 3), std::uint16_t(n + 2), std::uint16_t(n)};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(b->pIndices[b->iIndexCount - 6 + k], want[k]);
    n += 4;
  }
  // Flat depth: z scaled by 1 / far, fixed colours; a triangle adds three indices.
  layer_->m_iFlatDepth = 1;
  Quad q = Rect(0, 0, 10, 10, -500.0f);
  // The corners come as an array of pointers here, with the plain array null; Draw uses the other
  // form.
  layer_->DrawPolygon(3, nullptr, std::array<clip_vertex*, 3>{&q[0], &q[1], &q[2]}.data(), t, 0);
  layer_->m_iFlatDepth = 0;
  const stBatch* b = t->pSlot->pBatch;
  EXPECT_FLOAT_EQ(b->pVertices[n].sz, 0.5f);
  EXPECT_EQ(b->pVertices[n].color, 0xFF00FFFFu);
  EXPECT_EQ(b->iIndexCount, 5 * 6 + 3);
  ASSERT_TRUE(layer_->EndFrame());
}

TEST_F(FrameTest, TheSeventyFirstTextureOfBucketZeroFlushesTheLastBatchEarly) {
  std::vector<mtr_texture*> ts;
  // The names carry no bucket number, so all 71 land in bucket 0, which has 70 batches.
  for (int i = 0; i < 71; ++i) ts.push_back(Texture("t", 8, 8));
  Prepare();
  ASSERT_TRUE(layer_->BeginFrame(1));
  Record();
  for (int i = 0; i < 70; ++i) Draw(ts[std::size_t(i)], Rect(0, 0, 4, 4));
  EXPECT_TRUE(calls_.empty());
  Draw(ts[70], Rect(0, 0, 4, 4));
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].texture, ts[69]->pSlot->pVidTexture);
  EXPECT_EQ(ts[69]->pSlot->pBatch, nullptr);
  // The freed batch goes straight to the new texture. The one early draw and the 70 batches still
  // queued make the 71 calls counted after EndFrame.
  EXPECT_EQ(ts[70]->pSlot->pBatch, &layer_->m_aBuckets[0].pBatches[69]);
  ASSERT_TRUE(layer_->EndFrame());
  EXPECT_EQ(calls_.size(), 71u);
}

// A full bucket gives up a batch of its earliest pass queued, so no keyed or alpha texture is
// drawn before an opaque one of its bucket.
TEST_F(FrameTest, AFullBucketKeepsItsPassesInOrder) {
  mtr_texture* a = Texture("a#3#", 8, 8);  // bucket 3: 5 batches
  mtr_texture* k = Texture("k#3#", 8, 8, 5, 0x07E0, 0);
  mtr_texture* x = Texture("x#3#", 8, 8, 10, 0x8F00);
  mtr_texture* b = Texture("b#3#", 8, 8);
  mtr_texture* y = Texture("y#3#", 8, 8, 10, 0x8F00);
  mtr_texture* n = Texture("n#3#", 8, 8);
  ASSERT_TRUE(layer_->ManageTextures(100, MANAGE_NEW_ONLY));
  ASSERT_TRUE(layer_->BeginFrame(1));  // preloads: every texture is in video memory
  Record();
  for (mtr_texture* t : {a, k, x, b, y}) Draw(t, Rect(0, 0, 4, 4));
  EXPECT_TRUE(calls_.empty());
  Draw(n, Rect(0, 0, 4, 4));
  ASSERT_EQ(calls_.size(), 1u);
  // The batches hold a, k, x, b, y in that order. The earliest pass queued is the opaque one, and
  // of its batches 0 and 3 the later is given up, so b is drawn and n takes over batch 3. Giving
  // up y instead would have drawn an alpha texture before a.
  EXPECT_EQ(calls_[0].texture, b->pSlot->pVidTexture);
  EXPECT_EQ(n->pSlot->pBatch, &layer_->m_aBuckets[3].pBatches[3]);
  ASSERT_TRUE(layer_->EndFrame());
  std::map<IDirect3DTexture2*, int> pass = {{a->pSlot->pVidTexture, 0}, {b->pSlot->pVidTexture, 0},
                                            {n->pSlot->pVidTexture, 0}, {k->pSlot->pVidTexture, 1},
                                            {x->pSlot->pVidTexture, 2}, {y->pSlot->pVidTexture, 2}};
  ASSERT_EQ(calls_.size(), 6u);
  for (std::size_t i = 1; i < calls_.size(); ++i)
    EXPECT_LE(pass.at(calls_[i - 1].texture), pass.at(calls_[i].texture)) << i;
}

TEST_F(FrameTest, AFullBatchIsDrawnAndRestarted) {
  mtr_texture* t = Texture("t", 8, 8);  // bucket 0: 100 vertices
  Prepare();
  ASSERT_TRUE(layer_->BeginFrame(1));
  Record();
  // 25 quads fill the 100 vertices exactly and stay queued. The 26th does not fit, so the batch is
  // drawn first and starts again with just those 4 vertices.
  for (int i = 0; i < 26; ++i) Draw(t, Rect(0, 0, 4, 4));
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].vertices.size(), 100u);
  EXPECT_EQ(t->pSlot->pBatch->iVertexCount, 4);
  ASSERT_TRUE(layer_->EndFrame());
}

TEST_F(FrameTest, ATexturedPolygonFromTheGeometryStageBecomesBackBufferPixels) {
  mtr_texture* t = Texture("t", 16, 16, 1, 0x07E0);
  Prepare();
  // The geometry code reaches the layer only through this sink, so both its function pointer and
  // its outline switch must be connected before submit_polygon is used.
  ASSERT_NE(g_polygon_sink.draw_polygon, nullptr);
  ASSERT_EQ(g_polygon_sink.outline_switch, &layer_->m_iOutline);
  layer_->SetBackgroundColor(0, 0, 0);
  ASSERT_TRUE(layer_->BeginFrame(1));
  Quad q = Rect(100, 100, 200, 150);
  submit_polygon(4, q.data(), nullptr, t, 0);
  // Polygons are only queued until a flush, so the pixels can't be read before this. The frame
  // stays open, and the dim quad is added to it afterwards.
  ASSERT_TRUE(layer_->FlushAllBuckets());
  EXPECT_EQ(Pixel(layer_->m_pBack, 150, 120), 0x07E0);
  EXPECT_EQ(Pixel(layer_->m_pBack, 99, 120), 0x0000);
  EXPECT_EQ(Pixel(layer_->m_pBack, 150, 151), 0x0000);
  // Half intensity halves the colour.
  Quad dim = Rect(300, 100, 400, 150, -10.0f, 0.5f);
  submit_polygon(4, dim.data(), nullptr, t, 0);
  ASSERT_TRUE(layer_->EndFrame());
  const std::uint16_t p = Pixel(layer_->m_pFront, 350, 120);
  // 0xF81F covers red and blue, which must stay empty. Full green is 63, so half is about 32, with
  // one step allowed for rounding.
  EXPECT_EQ(p & 0xF81F, 0);
  EXPECT_NEAR((p >> 5) & 63, 32, 1);
  EXPECT_EQ(Pixel(layer_->m_pFront, 150, 120), 0x07E0);
}

TEST_F(FrameTest, TheAdditiveSwitchBlendsOneToOneForOneBatch) {
  mtr_texture* t = Texture("glow", 16, 16);
  ASSERT_TRUE(layer_->ManageTextures(100, MANAGE_NEW_ONLY));
  ASSERT_TRUE(layer_->BeginFrame(1));
  Record();
  D3DTLVERTEX v[3] = {{0, 0, 0.5f, 1, 0xFFFFFFFF, 0xFF000000, 0, 0}, {10, 0, 0.5f, 1, 0xFFFFFFFF, 0xFF000000, 1, 0},
                      {0, 10, 0.5f, 1, 0xFFFFFFFF, 0xFF000000, 0, 1}};
  std::uint16_t ix[3] = {0, 1, 2};
  // A batch built by hand and held by no bucket, so it is drawn by the direct FlushBucket call and
  // not again by EndFrame.
  stBatch own{t->pSlot, 3, 3, 3, ix, v};
  // The switch is read during the flush, so it has to be set around the call.
  layer_->m_bAdditive = 1;
  EXPECT_TRUE(layer_->FlushBucket(&own));
  layer_->m_bAdditive = 0;
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0].render_states.at(D3DRENDERSTATE_SRCBLEND), D3DBLEND_ONE);
  EXPECT_EQ(calls_[0].render_states.at(D3DRENDERSTATE_DESTBLEND), D3DBLEND_ONE);
  EXPECT_EQ(calls_[0].stage_states.at({0, D3DTSS_COLORARG2}), D3DTA_CURRENT);
  EXPECT_EQ(calls_[0].flags, D3DDP_DONOTCLIP | D3DDP_DONOTUPDATEEXTENTS | D3DDP_DONOTLIGHT);
  DWORD value = 0;
  // The hook saw the additive states during the draw. Afterwards the device must be back on the
  // usual ones, or later batches would be blended additively too.
  layer_->m_pDevice->GetRenderState(D3DRENDERSTATE_SRCBLEND, &value);
  EXPECT_EQ(value, D3DBLEND_SRCALPHA);
  layer_->m_pDevice->GetTextureStageState(0, D3DTSS_COLORARG2, &value);
  EXPECT_EQ(value, D3DTA_DIFFUSE);
  EXPECT_EQ(own.iVertexCount, 3);  // the caller's batch is left as it was
  ASSERT_TRUE(layer_->EndFrame());
}

TEST_F(FrameTest, TheUnindexedFallbackDrawsLongBatchesInPieces) {
  std::vector<D3DTLVERTEX> v(1600);
  std::vector<std::uint16_t> ix(3200);
  for (std::size_t i = 0; i < ix.size(); ++i) ix[i] = std::uint16_t(i % 1600);
  ASSERT_TRUE(layer_->BeginFrame(1));
  HRESULT lost = S_OK;
  // DrawUnindexed is called directly here, without the flush that would otherwise open the scene.
  ASSERT_TRUE(layer_->BeginSceneIfNeeded(&lost));
  Record();
  EXPECT_TRUE(layer_->DrawUnindexed(v.data(), 1600, ix.data(), 3200));
  std::size_t drawn = 0;
  for (const auto& c : calls_) {
    EXPECT_FALSE(c.indexed);
    // 999 is a multiple of three, so a full piece ends on a whole triangle. 3200 indices hold 1066
    // triangles, or 3198 vertices; the last two indices form none and are left out.
    EXPECT_LE(c.vertices.size(), 999u);
    drawn += c.vertices.size();
  }
  EXPECT_EQ(drawn, 3198u);  // every whole triangle
  ASSERT_TRUE(layer_->EndFrame());
}

TEST_F(FrameTest, OutlinesDrawLineStripsAndNeverOverrunTheirBuffer) {
  mtr_texture* t = Texture("t", 16, 16);
  Prepare();
  ASSERT_TRUE(layer_->BeginFrame(1));
  Record();
  layer_->m_bPickMode = 1;
  layer_->m_iOutline = 1;
  std::vector<clip_vertex> ring(60);
  for (int i = 0; i < 60; ++i) {
    ring[std::size_t(i)].v[kCvSx] = 100.0f + 50.0f * std::cos(float(i) * 0.1f);
    ring[std::size_t(i)].v[kCvSy] = 100.0f + 50.0f * std::sin(float(i) * 0.1f);
  }
  // Five corners give six vertices, because the first is repeated to close the strip.
  layer_->DrawPolygon(5, ring.data(), nullptr, t, 0);
  // 60 corners would need 61 vertices; the strip is cut at 40.
  layer_->DrawPolygon(60, ring.data(), nullptr, t, 0);
  layer_->m_bPickMode = 0;
  layer_->m_iOutline = 0;
  // Checked before EndFrame: outlines go to the device at once instead of being queued in a batch.
  ASSERT_EQ(calls_.size(), 2u);
  EXPECT_EQ(calls_[0].type, D3DPT_LINESTRIP);
  EXPECT_EQ(calls_[0].vertices.size(), 6u);
  EXPECT_EQ(calls_[0].vertices.back().sx, calls_[0].vertices.front().sx);
  EXPECT_EQ(calls_[1].vertices.size(), 40u);
  ASSERT_TRUE(layer_->EndFrame());
}

}  // namespace
}  // namespace drawtest
