// The track pass of a view: the visible track objects' pre-lit vertices transformed once, then
// their polygons emitted material by material across all objects, each material flushed once.
#include <cstdint>
#include <cstring>

#include "engine/display/d3d/d3d_interface.h"
#include "engine/display/records/mtr_records.h"
#include "engine/world/render_context.h"
#include "engine/world/track/static_scene.h"
#include "engine/world/view/camera_object.h"
#include "engine/world/view/view_object.h"
#include "engine/world/view/view_pipeline.h"
#include "engine/world/view/visible_list.h"
#include "platform/directx/d3d_states.h"

namespace {

// Draws the visible track in two stages that share the view's vertex arrays. DrawTrack first
// transforms every entry that fits, camera-facing objects before the rest, and leaves each entry's
// first slot in iExtra. TrackPolygonPass then takes one material at a time, and each entry's pData
// and iCount serve as a cursor that moves on as polygons are used. The list is therefore spent
// after one run and has to be rebuilt before the next. In pick mode polygons take the same path up
// to the facing test, then are hit-tested instead of drawn.
constexpr std::uint32_t kObjFacing = 0x18;
constexpr std::uint32_t kObjHighlighted = 0x40000000u;
// Objects without this bit skip the clip test altogether, so it must be set on any object that may
// cross a clip plane.
constexpr std::uint32_t kObjClip = 0x80000000u;
constexpr std::uint32_t kPolySplitPartly = 0x20;
constexpr std::uint32_t kPolyHighlighted = 0x40;
constexpr std::uint32_t kPolySplitAlways = 0x100000;
// Compares bits 2 to 4 together: bits 2 and 4 must be set and bit 3 clear, so 0x14 matches while
// 0x1C and 0x04 don't.
constexpr std::uint32_t kFlareMask = 0x1C, kFlareValue = 0x14;
constexpr std::uint32_t kHighlightBlue = 0xFF0000FFu, kHighlightRed = 0xFFFF0000u;
constexpr std::uint32_t kOverlayColour = 0xFFFFFF00u;
constexpr std::int32_t kWallEdgeColour = 0xFFFF00;

// Counters of the track pass in a view's statistics.
enum : int { kTrackTriangles = 2, kTrackPolygons = 3, kTrackVertices = 4, kTrackExtra = 5, kTrackBatches = 6 };

stTrackObject* ObjectOf(const stVisibleEntry& e) { return static_cast<stTrackObject*>(e.pItem); }
stTrackGroup* GroupOf(const stVisibleEntry& e) { return static_cast<stTrackGroup*>(e.pOwner); }
const stTrackPolygon* CurrentPolygon(const stVisibleEntry& e) { return static_cast<const stTrackPolygon*>(e.pData); }

bool Hardware() { return g_D3D.m_iRenderMode != D3DMODE_SOFTWARE; }

// In perspective the device culls nothing because FacesCamera has already rejected back faces.
// That test is skipped for orthographic views, where the device does the culling instead.
void SetTrackCulling() {
  if (!Hardware() || !g_D3D.m_pDevice) return;
  g_D3D.m_pDevice->SetRenderState(D3DRENDERSTATE_CULLMODE, g_ViewScreen.bOrthographic ? D3DCULL_CW : D3DCULL_NONE);
}

// The polygon of the track pass being worked on.
struct PolygonJob {
  const stVisibleEntry& entry;
  const stTrackPolygon& polygon;
  std::uint16_t corner[4];
  int n;
};

// The whole state of one polygon pass.
class TrackPolygonPass {
 public:
  TrackPolygonPass(CViewObject& view, stVisibleEntry* entries, std::int32_t count, std::int32_t transformed)
      : view_(view), entries_(entries), count_(count), transformed_(transformed) {}

  // Ends because each DrawMaterial call uses up at least the polygon that NextMaterial found.
  void Run() {
    const mtr_material* material = nullptr;
    while (NextMaterial(&material)) DrawMaterial(material);
  }

 private:
  // Picks the lowest material address among the entries' current polygons. With A holding m1, m1,
  // m3 and B holding m2, m3, the order is m1, m2, m3, and both m3 runs share a batch. This relies
  // on each object's polygons being sorted by material address; an unsorted object is still drawn,
  // but a material may then need more than one batch.
  bool NextMaterial(const mtr_material** out) const {
    // A separate flag, because a null material is a valid result and sorts first.
    bool found = false;
    for (std::int32_t i = 0; i < count_; ++i) {
      const stVisibleEntry& e = entries_[i];
      if (e.iCount <= 0) continue;
      const mtr_material* m = CurrentPolygon(e)->pMaterial;
      if (!found || reinterpret_cast<std::uintptr_t>(m) < reinterpret_cast<std::uintptr_t>(*out)) *out = m;
      found = true;
    }
    return found;
  }

  void DrawMaterial(const mtr_material* material) {
    const float time = current_render_context ? current_render_context->texture_time : 0.0f;
    texture_ = MaterialTexture(material, time);
    // Each material starts again right after the transformed vertices, so clip vertices of the
    // previous material are overwritten while the shared ones stay.
    BeginBatch(ctx_, texture_, transformed_);
    emitted_ = 0;
    last_flags_ = 0;
    soft_flags_ = 0;
    bool first = true;
    for (std::int32_t i = 0; i < count_; ++i) {
      stVisibleEntry& e = entries_[i];
      if (e.iCount <= 0 || CurrentPolygon(e)->pMaterial != material) continue;
      // The first object contributing to the material decides for the whole batch, through bit 9
      // of its flags.
      if (first) soft_flags_ = (ObjectOf(e)->dwFlags >> 9) & 1u;
      first = false;
      const stTrackPolygon* p = CurrentPolygon(e);
      // The count is checked before the material, as p points past the last polygon once it
      // reaches zero.
      while (e.iCount > 0 && p->pMaterial == material) {
        // Counted down before drawing, so culled and clipped polygons are used up as well.
        --e.iCount;
        DrawPolygon(e, *p);
        ++p;
      }
      // Saves the cursor, so that NextMaterial sees the first polygon of the entry's next
      // material.
      e.pData = p;
    }
    Flush();
  }

  // The last emitted polygon's flags stand for the whole batch when flares are counted. An empty
  // batch is still passed to FlushBatch to end it, but adds nothing to the statistics.
  void Flush() {
    if (!Hardware() && !texture_) {
      ctx_.iIndexCount = 0;  // the software rasteriser draws nothing untextured
    } else if (Hardware() && emitted_ && (last_flags_ & kFlareMask) == kFlareValue) {
      flare_ += emitted_;
    }
    if (ctx_.iIndexCount == 0) {
      FlushBatch(ctx_, soft_flags_);
      return;
    }
    stRenderStats& s = view_.Counters();
    // Counts only vertices added during emission: with 500 transformed and a final count of 512,
    // 12 are added.
    s.aiCounter[kTrackExtra] += ctx_.iVertexCount - transformed_;
    s.aiCounter[kTrackTriangles] += FlushBatch(ctx_, soft_flags_);
    s.aiCounter[kTrackBatches] += 1;
  }

  void DrawPolygon(const stVisibleEntry& e, const stTrackPolygon& p) {
    PolygonJob job{e, p, {}, p.Corners()};
    std::uint32_t and_code = kClipPlanes, or_code = 0;
    for (int k = 0; k < job.n; ++k) {
      // iExtra moves the object's own corner number to its place in the shared arrays: base 120
      // and corner 3 give slot 123.
      job.corner[k] = std::uint16_t(e.iExtra + p.awCorner[k]);
      const std::uint32_t c = ctx_.pView[job.corner[k]].dwClip & kClipPlanes;
      and_code &= c, or_code |= c;
    }
    // A bit left in and_code means that all corners lie outside the same plane. or_code, by
    // contrast, tells whether at least one corner is outside some plane.
    if (and_code) return;
    if (!g_ViewScreen.bOrthographic && !FacesCamera(job)) return;
    if (g_PickState.bPicking) return Pick(job, or_code);
    const bool highlighted = (ObjectOf(e)->dwFlags & kObjHighlighted) || (GroupOf(e)->dwFlags & kObjHighlighted);
    const bool view_outline = view_.Desc().bOutline != 0;
    if (highlighted && Hardware() && !view_outline) Colour(job, HighlightColour());
    if (!Emit(job, highlighted, or_code)) return;
    ++emitted_;
    last_flags_ = p.dwFlags;
    if (Hardware()) EditorAids(job, highlighted, view_outline);
  }

  // The halves of a quad that is split anyway may face different ways, so either one is enough to
  // keep it. Other quads are judged by their first three corners.
  bool FacesCamera(const PolygonJob& j) const {
    const stViewVertex* v = ctx_.pView;
    const bool first = FrontFacing(v[j.corner[0]], v[j.corner[1]], v[j.corner[2]]);
    if (j.n == 4 && (j.polygon.dwFlags & kPolySplitAlways))
      return first || FrontFacing(v[j.corner[0]], v[j.corner[2]], v[j.corner[3]]);
    return first;
  }

  // A partly splitting quad is split only when a corner is clipped: with flag 0x20 and or_code 0
  // it goes out whole. Outline mode and highlighting keep it whole in either case.
  bool Split(const PolygonJob& j, bool highlighted, std::uint32_t or_code) const {
    if (j.n != 4 || g_iOutlineMode || highlighted || (j.polygon.dwFlags & kPolyHighlighted)) return false;
    return (j.polygon.dwFlags & kPolySplitAlways) || ((j.polygon.dwFlags & kPolySplitPartly) && or_code);
  }

  bool Emit(const PolygonJob& j, bool highlighted, std::uint32_t or_code) {
    const stTrackPolygon& p = j.polygon;
    if (!Split(j, highlighted, or_code)) return EmitPolygon(ctx_, j.corner, j.n, p.afU, p.afV, kClipShaded);
    const std::uint16_t a[3] = {j.corner[0], j.corner[1], j.corner[2]}, b[3] = {j.corner[0], j.corner[2], j.corner[3]};
    const float ua[3] = {p.afU[0], p.afU[1], p.afU[2]}, va[3] = {p.afV[0], p.afV[1], p.afV[2]};
    const float ub[3] = {p.afU[0], p.afU[2], p.afU[3]}, vb[3] = {p.afV[0], p.afV[2], p.afV[3]};
    const bool first = EmitPolygon(ctx_, a, 3, ua, va, kClipShaded);
    // Both halves are emitted before the results are combined; calling them inside the || would
    // skip the second whenever the first succeeded.
    const bool second = EmitPolygon(ctx_, b, 3, ub, vb, kClipShaded);
    return first || second;
  }

  std::uint32_t HighlightColour() const { return texture_ && texture_->iFormat == 4 ? kHighlightRed : kHighlightBlue; }

  void Colour(const PolygonJob& j, std::uint32_t colour) {
    for (int k = 0; k < j.n; ++k) ctx_.pVertices[j.corner[k]].color = colour;
  }

  // Pick mode: the polygon is tested, clipped corners through its clipped fan.
  void Pick(const PolygonJob& j, std::uint32_t or_code) {
    // The batch only serves as scratch space here: the triangles are emitted, tested and then cut
    // off again at this index, so picking draws nothing.
    const std::int32_t before = ctx_.iIndexCount;
    if (!EmitPolygon(ctx_, j.corner, j.n, j.polygon.afU, j.polygon.afV, kClipShaded)) return;
    bool hit = false;
    const D3DTLVERTEX* s = ctx_.pVertices;
    const std::uint16_t* ix = ctx_.pIndices;
    if (!or_code) {
      const std::uint16_t* q = ix + before;
      // An unclipped quad is emitted as 0, 1, 2, 0, 2, 3, so its fourth corner is found at the
      // sixth index.
      const D3DTLVERTEX* c[4] = {&s[q[0]], &s[q[1]], &s[q[2]], &s[q[j.n == 4 ? 5 : 2]]};
      hit = PickTestPolygon(c, j.n);
    } else {
      for (std::int32_t i = before; i + 3 <= ctx_.iIndexCount; i += 3) {
        const D3DTLVERTEX* c[3] = {&s[ix[i]], &s[ix[i + 1]], &s[ix[i + 2]]};
        // The test stands before the || so that it runs for each triangle, even after a hit.
        hit = PickTestPolygon(c, 3) || hit;
      }
    }
    ctx_.iIndexCount = before;
    if (!hit) return;
    g_PickState.iKind = kPickTrack;
    g_PickState.pObject = j.entry.pItem;
    g_PickState.pOwner = j.entry.pOwner;
    g_PickState.pPolygon = &j.polygon;
  }

  void EditorAids(const PolygonJob& j, bool highlighted, bool view_outline) {
    // A highlighted object in an outline view is drawn filled, without its outline.
    if (highlighted && view_outline) return FlushNow();
    const bool polygon_highlighted = (j.polygon.dwFlags & kPolyHighlighted) != 0;
    // The batch is flushed first so that the textured polygon is on screen before its overlay
    // covers it.
    if (polygon_highlighted) {
      FlushNow();
      DrawOverlay(j);
    }
    if (g_iOutlineMode && view_outline) DrawOutline(j);
    // In outline mode the filled triangles are thrown away, leaving just the lines drawn directly.
    // After a highlighted polygon the batch is already empty.
    if (g_iOutlineMode || polygon_highlighted) ctx_.iIndexCount = 0;
  }

  // Draws what the batch holds now; its duplicates stay for the polygons still to come.
  void FlushNow() {
    if (ctx_.iIndexCount <= 0) return;
    if (g_BatchObserver) g_BatchObserver(ctx_);
    // The vertex buffer can't be drawn from while locked; it is locked again afterwards because
    // later polygons still write to it.
    g_D3D.UnlockVertexBuffer();
    g_D3D.FlushBucket(&ctx_);
    g_D3D.LockVertexBuffer();
    stRenderStats& s = view_.Counters();
    s.aiCounter[kTrackTriangles] += ctx_.iIndexCount / 3;
    s.aiCounter[kTrackBatches] += 1;
    // Only the indices are cleared. The vertex count stays, so the transformed vertices remain
    // usable and Flush can still count the added ones.
    ctx_.iIndexCount = 0;
  }

  void DrawOverlay(const PolygonJob& j) {
    HRESULT lost = S_OK;
    if (!g_D3D.BeginSceneIfNeeded(&lost)) return;
    // Works on copies, as recolouring the shared vertices would also tint neighbouring polygons.
    D3DTLVERTEX v[6];
    int n = 0;
    const int order[6] = {0, 1, 2, 0, 2, 3};
    for (int k = 0; k < (j.n == 4 ? 6 : 3); ++k) {
      v[n] = ctx_.pVertices[j.corner[order[k]]];
      v[n].color = kOverlayColour;
      // With vertex fog the specular alpha is the fog factor, and 255 means no fog, so the overlay
      // keeps its full colour.
      v[n].specular = 0xFF000000u;
      ++n;
    }
    g_D3D.m_pDevice->SetTexture(0, nullptr);
    g_D3D.m_pDevice->DrawPrimitive(D3DPT_TRIANGLELIST, D3DFVF_TLVERTEX, v, DWORD(n), D3DDP_DONOTCLIP);
  }

  void DrawOutline(const PolygonJob& j) {
    HRESULT lost = S_OK;
    if (!g_D3D.BeginSceneIfNeeded(&lost)) return;
    D3DTLVERTEX v[5];
    for (int k = 0; k < j.n; ++k) {
      v[k] = ctx_.pVertices[j.corner[k]];
      v[k].color = 0xFF000000u;
    }
    // Repeats the first corner to close the strip: a quad needs five vertices, which is the size
    // of v.
    v[j.n] = v[0];
    g_D3D.m_pDevice->SetTexture(0, nullptr);
    g_D3D.m_pDevice->DrawPrimitive(D3DPT_LINESTRIP, D3DFVF_TLVERTEX, v, DWORD(j.n + 1), D3DDP_DONOTCLIP);
    if (PolygonLinked(j.polygon.dwFlags)) DrawWallEdges(j);
  }

  // Edges without a neighbour, as lines through the view's projection.
  void DrawWallEdges(const PolygonJob& j) {
    CEngine* engine = view_.Engine();
    CRenderer* renderer = engine ? engine->GetRenderer() : nullptr;
    CWorld* world = view_.World();
    CModelGroup* group = world ? world->GetFirstGroup() : nullptr;
    stStaticScene* scene = group ? group->GetStaticScene() : nullptr;
    if (!renderer || !scene) return;
    const stTrackObject& o = *ObjectOf(j.entry);
    for (int k = 0; k < j.n; ++k) {
      if (j.polygon.apLink[k]) continue;
      // Scene positions are indexed from dwVertexBase, unlike the batch's slots, which start at
      // iExtra. The modulo closes the loop: edge 3 of a quad runs from corner 3 to corner 0.
      const std::uint32_t a = o.dwVertexBase + j.polygon.awCorner[k], b = o.dwVertexBase + j.polygon.awCorner[(k + 1) % j.n];
      const float p0[3] = {scene->pX[a], scene->pY[a], scene->pZ[a]}, p1[3] = {scene->pX[b], scene->pY[b], scene->pZ[b]};
      float s0[4], s1[4];
      if (view_.ProjectSegment(p0, p1, s0, s1, 1))
        renderer->DrawLine(s0[0], s0[1], s0[2], s0[3], s1[0], s1[1], s1[2], s1[3], kWallEdgeColour, 1);
    }
  }

 public:
  std::int32_t flare_ = 0;

 private:
  CViewObject& view_;
  stVisibleEntry* entries_;
  std::int32_t count_;
  // First slot behind the transformed vertices, where each batch begins to add its own.
  std::int32_t transformed_;
  stEmitContext ctx_;
  mtr_texture* texture_ = nullptr;
  std::int32_t emitted_ = 0;
  std::uint32_t last_flags_ = 0;
  std::uint32_t soft_flags_ = 0;
};

}  // namespace

void CViewObject::TransformTrackObjectClipped(const float* m, const float* x, const float* y, const float* z,
                                              const std::uint32_t* colour, std::int32_t count, std::int32_t first) {
  stViewArrays& a = ViewArrays();
  for (std::int32_t i = 0; i < count; ++i) {
    stViewVertex& v = a.pView[first + i];
    D3DTLVERTEX& s = a.pScreen[first + i];
    TransformPoint(m, x[i], y[i], z[i], v);
    v.dwClip = ClipCode(v, true);
    s.color = colour[i] | 0xFF000000u;
    // A vertex outside keeps whatever screen position its slot held before, so it must not be used
    // without clipping.
    if (v.dwClip == 0) ProjectVertex(v, s);
  }
}

void CViewObject::TransformTrackObject(const float* m, const float* x, const float* y, const float* z,
                                       const std::uint32_t* colour, std::int32_t count, std::int32_t first) {
  stViewArrays& a = ViewArrays();
  for (std::int32_t i = 0; i < count; ++i) {
    stViewVertex& v = a.pView[first + i];
    D3DTLVERTEX& s = a.pScreen[first + i];
    TransformPoint(m, x[i], y[i], z[i], v);
    // The slots are reused, so an old clip code must be cleared or DrawPolygon could reject the
    // polygon by it.
    v.dwClip = 0;
    s.color = colour[i] | 0xFF000000u;
    ProjectVertex(v, s);
  }
}

// One vertex pass over the track entries: the camera-facing objects or the others. An object
// that would pass the vertex capacity is left out (its polygons with it).
std::int32_t CViewObject::TransformTrackEntries(bool facing, std::int32_t first, const float* sx, const float* sy,
                                                const float* sz, const std::uint32_t* colour) {
  camera& cam = static_cast<CCameraObject*>(desc_.pCamera)->Engine();
  mat4 facing_matrix;
  mat_mul4(facing_matrix, cam.billboard, current_matrix_);
  stVisibleEntry* entries = visible_->aEntries;
  const std::int32_t count = visible_->aiSection[kSectionTrack];
  const std::int32_t capacity = ViewArrays().iVertexCapacity;
  for (std::int32_t i = 0; i < count; ++i) {
    stVisibleEntry& e = entries[i];
    stTrackObject& o = *ObjectOf(e);
    // Done before the facing filter and in one of the two passes only, so each entry's object is
    // cleared once, camera-facing ones included.
    if (!facing) o.dwFlags &= ~kObjInVisibleList;
    if (bool(o.dwFlags & kObjFacing) != facing) continue;
    if (first + o.wVertexCount > capacity) {
      // With no polygons left the entry is passed over by NextMaterial and DrawMaterial, so its
      // unset iExtra is not read. A smaller object later in the list may still fit: at capacity
      // 4096 and first 4000, 120 vertices are refused but 90 are taken.
      e.iCount = 0;
      continue;
    }
    e.iExtra = first;
    const float* m = current_matrix_.m;
    mat4 placed;
    if (facing) {
      placed = facing_matrix;
      stViewVertex centre;
      TransformPoint(current_matrix_.m, o.vCentre[0], o.vCentre[1], o.vCentre[2], centre);
      // The translation row becomes the transformed centre, so the object turns about that point;
      // its vertices are thus taken as offsets from vCentre.
      placed.m[12] = centre.x, placed.m[13] = centre.y, placed.m[14] = centre.z, placed.m[15] = centre.w;
      m = placed.m;
    }
    const std::uint32_t b = o.dwVertexBase;
    if (o.dwFlags & kObjClip) TransformTrackObjectClipped(m, sx + b, sy + b, sz + b, colour + b, o.wVertexCount, first);
    else TransformTrackObject(m, sx + b, sy + b, sz + b, colour + b, o.wVertexCount, first);
    // Counts polygons handed to the polygon pass, before any of them is culled.
    counters_.aiCounter[kTrackPolygons] += e.iCount;
    counters_.aiCounter[kTrackVertices] += o.wVertexCount;
    first += o.wVertexCount;
  }
  return first;
}

std::int32_t CViewObject::DrawTrack(const float* /*sun*/, float /*level*/) {
  if (Hardware()) g_D3D.LockVertexBuffer();
  auto* cam_object = static_cast<CCameraObject*>(desc_.pCamera);
  if (!cam_object) return 0;
  camera& cam = cam_object->Engine();
  // Must be set before TransformTrackEntries, which builds both the plain and the camera-facing
  // matrix from it.
  current_matrix_ = cam.clip;
  camera_position_[0] = cam.position.x, camera_position_[1] = cam.position.y;
  camera_position_[2] = cam.position.z, camera_position_[3] = cam.position.w;
  SetTrackCulling();
  CModelGroup* group = world_ ? world_->GetFirstGroup() : nullptr;
  stStaticScene* scene = group ? group->GetStaticScene() : nullptr;
  float *x, *y, *z;
  std::uint32_t* colour;
  if (!visible_ || !scene || !scene->GetVertexArrays(&x, &y, &z, &colour)) return 0;
  // Camera-facing objects get the rotation that keeps them turned towards the camera.
  std::int32_t n = TransformTrackEntries(true, 0, x, y, z, colour);
  // Continues at the slot where the camera-facing objects ended, which also gives those first
  // claim on the vertex capacity. The result is the total, and the polygon pass appends from
  // there.
  n = TransformTrackEntries(false, n, x, y, z, colour);
  TrackPolygonPass pass(*this, visible_->aEntries, visible_->aiSection[kSectionTrack], n);
  pass.Run();
  flare_polygons_ += pass.flare_;
  return n;
}
