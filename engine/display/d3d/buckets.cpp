// Polygon submission: clipped polygons become transformed vertices in per-texture batches,
// kept in 13 texture buckets and drawn in three passes per bucket. Picking and outlines take
// the same entry.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

#include "engine/display/d3d/d3d_interface.h"
#include "engine/display/soft/soft_raster.h"
#include "engine/display/records/mtr_records.h"
#include "engine/models/geometry/polygon_sink.h"
#include "engine/world/render_context.h"
#include "engine/world/view_projection.h"
#include "platform/directx/d3d_states.h"

namespace {

struct BucketShape {
  int vertices, indices, batches;
};
// One row per bucket, picked by the bucket bits of a texture's flags. DrawPolygon checks only the
// vertex count, so every row keeps at least 1.5 indices per vertex, the ratio of a quadrilateral
// (6 to 4). The tightest row, 600 vertices, can end at 603 and so needs at most 904 of its 1000
// indices.
constexpr BucketShape kBuckets[D3D_BUCKETS] = {
    {100, 200, 70},  {200, 400, 20},  {800, 1600, 15}, {600, 1200, 5},  {1600, 3000, 10},
    {390, 800, 5},   {1500, 3000, 8}, {400, 800, 15},  {400, 800, 20},  {600, 1000, 8},
    {1000, 2000, 6}, {390, 800, 25},  {1590, 3200, 30},
};

constexpr DWORD kBatchFlags = D3DDP_DONOTCLIP | D3DDP_DONOTUPDATEEXTENTS | D3DDP_DONOTLIGHT;

// The layer whose buckets the geometry stage's polygons go to: the last one set up.
CD3DInterface* g_sink_layer = nullptr;

// The sink holds a plain function pointer, so this forwards to whichever layer is registered; with
// none the polygon is refused with false.
bool SinkDrawPolygon(int count, clip_vertex* records, clip_vertex** pointers, mtr_texture* texture, int priority) {
  return g_sink_layer ? g_sink_layer->DrawPolygon(count, records, pointers, texture, priority) : false;
}

// The pointer list wins when both forms are given; records is then not touched and may be null.
const clip_vertex& Corner(clip_vertex* records, clip_vertex** pointers, int k) {
  return pointers ? *pointers[k] : records[k];
}

// The pass of the frame's flush that draws a texture: opaque, keyed, then the rest.
int PassOf(const stTextureSlot* s) { return s->iAlphaBits != 0 ? 2 : s->iColorKey >= 0 ? 1 : 0; }

// The batch a full bucket gives up: the last one of the earliest pass among those queued, so
// that drawing it now comes before nothing it would be drawn after at the flush.
stBatch* BatchToFlushEarly(stBucket& bucket) {
  // Only meant for a full bucket, where every entry is in use. The scan runs from the end and
  // replaces its choice only for a strictly earlier pass, so passes 2, 1, 1, 2 give entry 2; a
  // pass 0 batch ends the search at once.
  stBatch* best = &bucket.pBatches[bucket.iMaxBatches - 1];
  int best_pass = best->pSlot ? PassOf(best->pSlot) : 0;
  for (int i = bucket.iMaxBatches - 2; i >= 0 && best_pass > 0; --i) {
    stBatch& b = bucket.pBatches[i];
    const int pass = b.pSlot ? PassOf(b.pSlot) : 0;
    if (pass < best_pass) best = &b, best_pass = pass;
  }
  return best;
}

// Intensity in [0, 4): beyond it the highlight would wrap to black.
float ClampIntensity(float i) {
  // Written as a negated test so that a NaN also becomes 0.
  if (!(i > 0.0f)) return 0.0f;
  return i < 4.0f ? i : 3.999f;
}

}  // namespace

// Sets the limits of each bucket and allocates its arrays once; a repeated call keeps arrays that
// already exist.
void CD3DInterface::InitBuckets() {
  for (int b = 0; b < D3D_BUCKETS; ++b) {
    stBucket& k = m_aBuckets[b];
    k.iInUse = 0;
    k.iVertexCapacity = kBuckets[b].vertices;
    k.iIndexCapacity = kBuckets[b].indices;
    k.iMaxBatches = kBuckets[b].batches;
    if (k.pBatches) continue;
    k.pBatches = new stBatch[std::size_t(k.iMaxBatches)]();
    for (int i = 0; i < k.iMaxBatches; ++i) {
      stBatch& batch = k.pBatches[i];
      batch.iVertexCapacity = k.iVertexCapacity;
      // The slack takes the last polygon: a batch one vertex short of its capacity still accepts
      // four more, ending three above it.
      batch.pVertices = new D3DTLVERTEX[std::size_t(k.iVertexCapacity + D3D_BATCH_VERTEX_SLACK)]();
      batch.pIndices = new std::uint16_t[std::size_t(k.iIndexCapacity + D3D_BATCH_INDEX_SLACK)]();
    }
  }
  // The sink keeps addresses of this layer's own members, so FreeBuckets has to run before the
  // layer goes away.
  g_sink_layer = this;
  g_polygon_sink.draw_polygon = &SinkDrawPolygon;
  g_polygon_sink.outline_switch = &m_iOutline;
  g_polygon_sink.flat_depth_switch = &m_iFlatDepth;
}

bool CD3DInterface::FreeBucketArrays() {
  for (stBucket& k : m_aBuckets) {
    if (k.pBatches) {
      for (int i = 0; i < k.iMaxBatches; ++i) {
        // The texture outlives its batch here; without this its slot would keep pointing into the
        // deleted array and DrawPolygon would write there.
        if (k.pBatches[i].pSlot) k.pBatches[i].pSlot->pBatch = nullptr;
        delete[] k.pBatches[i].pVertices;
        delete[] k.pBatches[i].pIndices;
      }
      delete[] k.pBatches;
    }
    k.pBatches = nullptr;
    k.iInUse = 0;
  }
  std::free(m_pRenderTextureScratch);
  m_pRenderTextureScratch = nullptr;
  return true;
}

void CD3DInterface::FreeBuckets() {
  FreeBucketArrays();
  // A layer set up later has taken over the sink, and its hooks must survive the release of this
  // one.
  if (g_sink_layer == this) {
    g_sink_layer = nullptr;
    g_polygon_sink.draw_polygon = nullptr;
    g_polygon_sink.outline_switch = nullptr;
    g_polygon_sink.flat_depth_switch = nullptr;
  }
}

// Drops everything queued without drawing it. Both directions of the link between texture slot and
// batch are cut, so the next polygon of a texture has to claim a batch again.
void CD3DInterface::DetachAllBatches() {
  for (stBucket& k : m_aBuckets) {
    for (int i = 0; k.pBatches && i < k.iMaxBatches; ++i) {
      stBatch& b = k.pBatches[i];
      if (b.pSlot && b.pSlot->pBatch == &b) b.pSlot->pBatch = nullptr;
      b.pSlot = nullptr;
      b.iVertexCount = b.iIndexCount = 0;
    }
    k.iInUse = 0;
  }
}

void CD3DInterface::ClearBuckets() {
  // In software mode DrawPolygon draws at once and queues nothing, so there is nothing to drop.
  if (m_iRenderMode == D3DMODE_SOFTWARE) return;
  EndOpenScene();
  DetachAllBatches();
}

void CD3DInterface::ResetDrawState() {
  ClearBuckets();
  m_iEvictCursor = 0;
  m_iInsertCursor = 0;
  // Only a request: the next flush that binds a texture sets the default states.
  m_bDefaultStatesRequested = 1;
}

// Routes one polygon: pick test or outline in pick mode, immediate drawing in software mode,
// otherwise the batch of its texture. Polygons that cannot be queued are dropped and still answer
// true, so the result does not tell whether anything will appear.
bool CD3DInterface::DrawPolygon(int count, clip_vertex* corners, clip_vertex** pointers, mtr_texture* texture,
                                int /*priority*/) {
  m_bPolygonsSubmitted = 1;
  if (count < 3 || (!corners && !pointers)) return true;
  if (m_bPickMode) {
    if (m_bPickTest) {
      PickTest(count, corners, pointers);
      m_bPolygonsSubmitted = 0;
      return true;
    }
    if (m_iOutline) {
      DrawPolygonOutline(count, corners, pointers);
      return true;
    }
  }
  if (m_iRenderMode == D3DMODE_SOFTWARE) return DrawSoftPolygon(count, corners, pointers, texture);
  // The index pattern below and the slack of the arrays cover triangles and quadrilaterals only.
  if (count > 4 || !texture || !texture->pSlot) return true;
  stTextureSlot* slot = texture->pSlot;
  stBatch* b = slot->pBatch;
  if (!b) {
    std::uint32_t bucket_index = slot->dwFlags & TEX_BUCKET_MASK;
    if (bucket_index >= std::uint32_t(D3D_BUCKETS)) bucket_index = 0;
    stBucket& bucket = m_aBuckets[bucket_index];
    if (!bucket.pBatches) return true;
    if (bucket.iInUse < bucket.iMaxBatches) {
      b = &bucket.pBatches[bucket.iInUse++];
    } else {
      // The bucket is full: one of its batches is drawn now and goes to this texture.
      b = BatchToFlushEarly(bucket);
      // FlushBucket leaves the link and the counts alone, so the old texture is unlinked here and
      // the counts are cleared below, before the new texture moves in.
      FlushBucket(b);
      if (b->pSlot && b->pSlot->pBatch == b) b->pSlot->pBatch = nullptr;
    }
    b->pSlot = slot;
    slot->pBatch = b;
    b->iVertexCount = b->iIndexCount = 0;
  } else if (b->iVertexCount >= b->iVertexCapacity) {
    // Same texture, full batch: its content is drawn and the batch refilled in place, so the link
    // stays.
    FlushBucket(b);
    b->iVertexCount = b->iIndexCount = 0;
  }
  // Indices count from the vertices already in the batch. With 8 present, a quadrilateral adds
  // vertices 8 to 11 and indices 10, 9, 8 and 11, 10, 8, which share the edge from 8 to 10.
  const int n = b->iVertexCount;
  for (int k = 0; k < count; ++k) CornerToVertex(Corner(corners, pointers, k).v, &b->pVertices[n + k]);
  std::uint16_t* ix = b->pIndices + b->iIndexCount;
  const auto w = [](int x) { return std::uint16_t(x); };
  ix[0] = w(n + 2);
  ix[1] = w(n + 1);
  ix[2] = w(n);
  if (count == 4) {
    ix[3] = w(n + 3);
    ix[4] = w(n + 2);
    ix[5] = w(n);
  }
  b->iVertexCount += count;
  b->iIndexCount += count == 4 ? 6 : 3;
  return true;
}

// Builds a screen-space vertex from a clipped corner. Position, texture coordinates and rhw are
// taken by magnitude, so a negative sign on them has no effect.
void CD3DInterface::CornerToVertex(const float* v, D3DTLVERTEX* out) const {
  D3DTLVERTEX& t = *out;
  t.sx = std::fabs(v[kCvSx]);
  t.sy = std::fabs(v[kCvSy]);
  t.tu = std::fabs(v[kCvU]);
  t.tv = std::fabs(v[kCvV]);
  t.rhw = std::fabs(v[kCvRhw]);
  // Flat depth replaces the lit colour with one fixed colour and scales z linearly; the light
  // value is ignored.
  if (m_iFlatDepth != 0) {
    t.sz = v[kCvZ] * m_fFlatDepthScale;
    t.color = 0xFF00FFFF;
    t.specular = 0xFF000000;
    return;
  }
  // Gives 0 at the near plane and approaches 1 with distance: with a near plane of 10, a z of 40
  // gives 0.75.
  t.sz = 1.0f - view_projection::near_z / v[kCvZ];
  const float i = ClampIntensity(v[kCvLight]);
  // The same intensity is scaled to the byte position of each channel. Up to full brightness it
  // goes to the diffuse colour; above that diffuse stays at 255 and a quarter of the intensity
  // goes to specular. So 0.5 gives diffuse 0xFF808080 and black specular, while 2.0 gives diffuse
  // 0xFFFFFFFF and specular 0xFF808080.
  const std::uint32_t R = std::uint32_t(i * 16777216.0f);
  const std::uint32_t G = std::uint32_t(i * 65536.0f);
  const std::uint32_t B = std::uint32_t(i * 256.0f);
  std::uint32_t diffuse = 0xFF000000u, specular = 0xFF000000u;
  if (R <= 0xFF0000u) diffuse |= R & 0xFF0000u;
  else diffuse |= 0xFF0000u, specular |= (R / 4) & 0xFF0000u;
  if (G <= 0xFF00u) diffuse |= G & 0xFF00u;
  else diffuse |= 0xFF00u, specular |= (G / 4) & 0xFF00u;
  if (B <= 0xFFu) diffuse |= B & 0xFFu;
  else diffuse |= 0xFFu, specular |= (B / 4) & 0xFFu;
  t.color = diffuse;
  t.specular = specular;
}

bool CD3DInterface::DrawSoftPolygon(int count, clip_vertex* corners, clip_vertex** pointers,
                                    const mtr_texture* texture) {
  // The local array holds four corners, so larger polygons must be turned away before the loop.
  if (count > 4 || !texture) return true;
  D3DTLVERTEX v[4];
  for (int k = 0; k < count; ++k) CornerToVertex(Corner(corners, pointers, k).v, &v[k]);
  // The batches' index order: (2, 1, 0), then (3, 2, 0) for a quadrilateral.
  D3DTLVERTEX* first[3] = {&v[2], &v[1], &v[0]};
  SoftDrawTriangle(first, texture, 0);
  if (count == 4) {
    D3DTLVERTEX* second[3] = {&v[3], &v[2], &v[0]};
    SoftDrawTriangle(second, texture, 0);
  }
  return true;
}

// Draws one batch ahead of the frame's flush. The batch keeps its texture and counts; the caller
// resets them before reuse.
bool CD3DInterface::FlushBucket(stBatch* batch) {
  if (!batch) return false;
  if (m_bPaused || !RenderingOn()) {
    DetachAllBatches();
    return true;
  }
  UnlockVertexBuffer();
  RestoreSurfaces();
  if (!m_bFrameValid) return true;
  stTextureSlot* slot = batch->pSlot;
  if (!slot || !m_pDevice) return false;
  // When the top level has no video surface, the first level not discarded stands in for it; a
  // chain with none left cannot be drawn.
  if ((slot->dwFlags & TEX_MIP_ROOT) && !slot->pVidSurface) {
    stTextureSlot* l = slot;
    while (l && (l->dwFlags & TEX_DISCARDED)) l = l->pNextLevel;
    if (!l) return false;
    slot = l;
  }
  if (!slot->pVidSurface || slot->pVidSurface->IsLost() == DDERR_SURFACELOST) {
    if (!MakeVideoCopy(slot, false)) return false;
  }
  HRESULT lost = S_OK;
  if (!BeginSceneIfNeeded(&lost)) return false;
  m_pDevice->SetTexture(0, slot->pVidTexture);
  // Defaults go first, since set afterwards they could undo the states this texture needs.
  if (m_bDefaultStatesRequested) SetDefaultRenderStates();
  ApplyTextureStates(slot, true);
  const bool vertex_alpha = m_bBatchVertexAlpha != 0;
  // For this one batch alpha comes from the vertices alone instead of being combined with the
  // texture's; the flag is cleared after the draw, so it has to be set again for another batch.
  if (vertex_alpha) {
    CacheBlend(true);
    CacheAlphaOp(D3DTOP_SELECTARG2);
    m_pDevice->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
  }
  if (batch->iIndexCount > 0)
    m_pDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, D3DFVF_TLVERTEX, batch->pVertices, DWORD(batch->iVertexCount),
                                    batch->pIndices, DWORD(batch->iIndexCount), kBatchFlags);
  if (vertex_alpha) {
    m_bBatchVertexAlpha = 0;
    CacheAlphaOp(D3DTOP_MODULATE);
    CacheBlend(false);
  }
  // Puts the ordinary alpha blend factors and the diffuse colour argument back, so that additive
  // drawing does not carry over to what is drawn next.
  if (m_bAdditive) {
    m_pDevice->SetRenderState(D3DRENDERSTATE_SRCBLEND, D3DBLEND_SRCALPHA);
    m_pDevice->SetRenderState(D3DRENDERSTATE_DESTBLEND, D3DBLEND_INVSRCALPHA);
    m_pDevice->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
  }
  m_dwTriangles += DWORD(batch->iIndexCount / 3);
  return true;
}

// Fallback for a failed indexed draw: copies the vertices out in index order and draws them as a
// plain triangle list.
bool CD3DInterface::DrawUnindexed(D3DTLVERTEX* vertices, int vertex_count, std::uint16_t* indices, int index_count) {
  if (!m_pDevice || !vertices || !indices) return true;
  // In pieces of whole triangles that fit the plain buffer.
  constexpr int kChunk = D3D_UNINDEXED_VERTICES / 3 * 3;
  // Leftover indices that make no whole triangle are ignored: with pieces of 99, 200 indices are
  // drawn as 99 and 99, and the last two are left.
  for (int start = 0; start + 3 <= index_count; start += kChunk) {
    const int n = std::min(kChunk, (index_count - start) / 3 * 3);
    int out = 0;
    for (int i = 0; i < n; ++i) {
      const int ix = indices[start + i];
      if (ix >= vertex_count) continue;
      m_aUnindexed[out++] = vertices[ix];
    }
    out = out / 3 * 3;
    if (out) m_pDevice->DrawPrimitive(D3DPT_TRIANGLELIST, D3DFVF_TLVERTEX, m_aUnindexed, DWORD(out), D3DDP_DONOTCLIP);
  }
  return true;
}

// Draws all queued batches in two sweeps, first the textures already in video memory, then those
// that need a copy made, and hands every batch back.
bool CD3DInterface::FlushAllBuckets() {
  if (m_iRenderMode == D3DMODE_SOFTWARE || !RenderingOn()) return true;
  if (m_bPaused) {
    DetachAllBatches();
    return true;
  }
  RestoreSurfaces();
  if (!m_bFrameValid || !m_bPolygonsSubmitted || !m_pDevice) return true;
  m_bPolygonsSubmitted = 0;
  HRESULT lost = S_OK;
  // False is kept for a scene that failed without a loss code; a reported loss counts as handled
  // and returns true.
  if (!BeginSceneIfNeeded(&lost)) return lost == S_OK ? false : true;
  auto draw = [&](stBatch& b, stTextureSlot* s) {
    // Restore brings back only the surface memory, not its pixels, so the texture is loaded again
    // from its system copy.
    if (s->pVidSurface->IsLost() == DDERR_SURFACELOST) {
      s->pVidSurface->Restore();
      if (s->pSysTexture) s->pVidTexture->Load(s->pSysTexture);
    }
    m_pDevice->SetTexture(0, s->pVidTexture);
    if (m_bDefaultStatesRequested) SetDefaultRenderStates();
    ApplyTextureStates(s, false);
    if (b.iIndexCount > 0 &&
        FAILED(m_pDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, D3DFVF_TLVERTEX, b.pVertices, DWORD(b.iVertexCount),
                                               b.pIndices, DWORD(b.iIndexCount), D3DDP_DONOTCLIP)))
      DrawUnindexed(b.pVertices, b.iVertexCount, b.pIndices, b.iIndexCount);
    m_dwTriangles += DWORD(b.iIndexCount / 3);
    // Goes through the batch's own slot, not s, because s may be a lower mip level that the batch
    // was never linked to.
    if (b.pSlot && b.pSlot->pBatch == &b) b.pSlot->pBatch = nullptr;
    b.pSlot = nullptr;
  };
  for (stBucket& k : m_aBuckets) {
    for (int pass = 0; pass < 3; ++pass) {
      for (int i = 0; i < k.iInUse; ++i) {
        stBatch& b = k.pBatches[i];
        stTextureSlot* s = b.pSlot;
        if (!s || !s->pVidSurface) continue;
        // The last pass takes whatever the first two left; a drawn batch has lost its slot and is
        // skipped, so none is drawn twice.
        if (pass < 2 && PassOf(s) != pass) continue;
        draw(b, s);
      }
    }
  }
  bool ok = true;
  for (stBucket& k : m_aBuckets) {
    for (int i = 0; i < k.iInUse; ++i) {
      stBatch& b = k.pBatches[i];
      stTextureSlot* s = b.pSlot;
      if (!s) continue;
      // A chain whose top level was dropped is drawn from its first level left.
      if ((s->dwFlags & TEX_MIP_ROOT) && !s->pVidSurface)
        while (s && (s->dwFlags & TEX_DISCARDED)) s = s->pNextLevel;
      if (!s || !s->pSysSurface) {
        // The walk may have ended at null or further down the chain, so the link is cut through
        // the slot the batch belongs to.
        s = b.pSlot;
        // Never prepared (no device format): nothing to draw.
        if (s->pBatch == &b) s->pBatch = nullptr;
        b.pSlot = nullptr;
        continue;
      }
      // A failed copy loses only this batch; the others are still drawn and the failure shows in
      // the result.
      if (!MakeVideoCopy(s, true)) {
        if (b.pSlot->pBatch == &b) b.pSlot->pBatch = nullptr;
        b.pSlot = nullptr;
        ok = false;
        continue;
      }
      draw(b, s);
    }
  }
  for (stBucket& k : m_aBuckets) k.iInUse = 0;
  return ok;
}

// Tests the pick point against a convex polygon by checking its side of each edge, and remembers
// the object and polygon when it is the nearest hit yet.
bool CD3DInterface::PickTest(int count, clip_vertex* corners, clip_vertex** pointers) {
  if (count < 3) return true;
  auto at = [&](int k) -> const float* { return Corner(corners, pointers, k).v; };
  const float x0 = std::fabs(at(0)[kCvSx]), y0 = std::fabs(at(0)[kCvSy]);
  const float x1 = std::fabs(at(1)[kCvSx]), y1 = std::fabs(at(1)[kCvSy]);
  const float x2 = std::fabs(at(2)[kCvSx]), y2 = std::fabs(at(2)[kCvSy]);
  // For corners (0,0), (10,0), (0,10) this is -100, so the inner side is positive. Point (2,2)
  // gives 20, 60 and 20 along the edges and is inside; (20,2) gives -120 at the second edge and is
  // rejected.
  const float winding = (x2 - x0) * (y1 - y0) - (y2 - y0) * (x1 - x0);
  // A polygon without area covers no point.
  if (winding == 0.0f) return true;
  for (int k = 0; k < count; ++k) {
    const float* a = at(k);
    const float* c = at((k + 1) % count);
    const float ax = std::fabs(a[kCvSx]), ay = std::fabs(a[kCvSy]);
    const float ex = std::fabs(c[kCvSx]) - ax, ey = std::fabs(c[kCvSy]) - ay;
    const float cross = ex * (m_fPickY - ay) - ey * (m_fPickX - ax);
    // The first three corners' winding, taken the same way, tells the inner side.
    const float inner = -winding;
    // Zero means the point lies on the edge's line, which does not exclude it.
    if (cross != 0.0f && (cross > 0.0f) != (inner > 0.0f)) return true;
  }
  float depth = 0.0f;
  for (int k = 0; k < count; ++k) depth += std::fabs(at(k)[kCvZ]);
  depth /= float(count);
  // The mean corner depth decides; on a tie the earlier polygon stays.
  if (depth < m_fPickDepth) {
    m_fPickDepth = depth;
    if (current_render_context) {
      m_dwPickObject = current_render_context->object_id;
      m_iPickPolygon = current_render_context->polygon_index;
    }
  }
  return true;
}

void CD3DInterface::DrawPolygonOutline(int count, clip_vertex* corners, clip_vertex** pointers) {
  if (m_iRenderMode != D3DMODE_HARDWARE || !m_pDevice || count < 2) return;
  // The line buffer has room for 39 corners and the closing one.
  if (count > D3D_OUTLINE_VERTICES - 1) count = D3D_OUTLINE_VERTICES - 1;
  D3DTLVERTEX v[D3D_OUTLINE_VERTICES];
  for (int k = 0; k < count; ++k) {
    const float* c = Corner(corners, pointers, k).v;
    v[k] = D3DTLVERTEX{std::fabs(c[kCvSx]), std::fabs(c[kCvSy]), 0.9999f, 0.01f, 0xFF000000u, 0xFF000000u, 0.0f, 0.0f};
  }
  // Repeating the first corner closes the strip: a quadrilateral takes five points for four lines.
  v[count] = v[0];
  m_dwTriangles += DWORD(count - 2);
  HRESULT lost = S_OK;
  if (!BeginSceneIfNeeded(&lost)) {
    // Only a reported loss is worth a second attempt, and only one is made after restoring the
    // surfaces.
    if (lost == S_OK) return;
    RestoreSurfaces();
    lost = S_OK;
    if (!BeginSceneIfNeeded(&lost)) return;
  }
  // Without a texture the lines show the black vertex colour, and with the depth test off they are
  // not hidden by what is already drawn.
  m_pDevice->SetTexture(0, nullptr);
  m_pDevice->SetRenderState(D3DRENDERSTATE_ZENABLE, FALSE);
  CacheZWrite(false);
  CacheBlend(false);
  CacheFog(false);
  m_pDevice->SetRenderState(D3DRENDERSTATE_FILLMODE, D3DFILL_WIREFRAME);
  m_pDevice->DrawPrimitive(D3DPT_LINESTRIP, D3DFVF_TLVERTEX, v, DWORD(count + 1), kBatchFlags);
  m_pDevice->SetRenderState(D3DRENDERSTATE_FILLMODE, D3DFILL_SOLID);
  if (m_pZBuffer) {
    m_pDevice->SetRenderState(D3DRENDERSTATE_ZENABLE, TRUE);
    CacheZWrite(true);
  }
}
