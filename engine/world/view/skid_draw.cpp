// Skid-mark drawing: the grid cells inside the view's frustum box and horizontal cone are
// visited, their quads transformed and emitted into one batch with the set's texture.
#include "engine/world/view/skid_draw.h"

#include <cmath>

#include "engine/display/d3d/d3d_interface.h"
#include "engine/display/soft/soft_raster.h"
#include "engine/world/scene/model_group.h"
#include "engine/world/track/static_scene.h"
#include "engine/world/track/vis_map.h"
#include "engine/world/view/camera_object.h"
#include "engine/world/view/view_object.h"
#include "engine/world/view/view_pipeline.h"

// Draws one set of marks as a single batch. DrawSkidMarks bounds the view with one box and hands
// each group's grid to a SkidPass, which walks the cells under the box, skips those outside the
// cone and looks up the set's own cell at each remaining centre. Quads are transformed into vertex
// slots that are claimed just before emission. A false result climbs from DrawQuad to
// DrawSkidMarks and discards the whole batch; otherwise FlushAlphaBatch ends it. Depths in front
// of the camera are negative throughout.
const float kSkidTileUV[4][4][2] = {
    {{0.03f, 0.03f}, {0.47f, 0.03f}, {0.47f, 0.47f}, {0.03f, 0.47f}},
    {{0.53f, 0.03f}, {0.97f, 0.03f}, {0.97f, 0.47f}, {0.53f, 0.47f}},
    {{0.53f, 0.53f}, {0.98f, 0.53f}, {0.98f, 0.98f}, {0.53f, 0.98f}},
    {{0.03f, 0.53f}, {0.47f, 0.53f}, {0.47f, 0.97f}, {0.03f, 0.97f}},
};

void FlushAlphaBatch(stEmitContext& ctx) {
  if (ctx.iIndexCount > 0 && g_D3D.m_iRenderMode == D3DMODE_SOFTWARE) {
    if (g_BatchObserver) g_BatchObserver(ctx);
    for (std::int32_t i = 0; i + 3 <= ctx.iIndexCount; i += 3) {
      D3DTLVERTEX* tri[3] = {&ctx.pVertices[ctx.pIndices[i]], &ctx.pVertices[ctx.pIndices[i + 1]],
                             &ctx.pVertices[ctx.pIndices[i + 2]]};
      SoftTriAffine(tri, ctx.pTexture, 1);
    }
    // The triangles are drawn by now, so FlushBatch below must find an empty batch or they would
    // be drawn twice.
    ctx.iIndexCount = 0;
  }
  FlushBatch(ctx, 1);
}

namespace {

// Taken off the screen depth so that marks lying in the road's plane don't fight with it.
constexpr float kSkidDepthBias = 0.0005f;

struct Box {
  float lo[3], hi[3];
};

// The box around the camera and the four far corners of its frustum.
Box FrustumBox(const camera& cam, float far_depth) {
  const float* iv = cam.inv_view.m;  // rows: right, up, backward, eye
  // far_depth is negative, so side and up are too; the signs cancel out because both sx and sy
  // take -1 and 1. Far -1000, focal 2 and aspect 1.25 give side -500 and up -400.
  const float side = far_depth / cam.focal;
  const float up = side / (cam.aspect != 0.0f ? cam.aspect : 1.0f);
  Box b;
  const float eye[3] = {cam.position.x, cam.position.y, cam.position.z};
  for (int k = 0; k < 3; ++k) b.lo[k] = b.hi[k] = eye[k];
  for (int sx = -1; sx <= 1; sx += 2)
    for (int sy = -1; sy <= 1; sy += 2)
      for (int k = 0; k < 3; ++k) {
        const float p = eye[k] + far_depth * iv[8 + k] + float(sx) * side * iv[k] + float(sy) * up * iv[4 + k];
        b.lo[k] = std::fmin(b.lo[k], p);
        b.hi[k] = std::fmax(b.hi[k], p);
      }
  return b;
}

// Cell range [lo, hi) of one axis of the grid covering [a, b]; empty when outside.
void CellRange(float a, float b, float origin, float inv, std::uint32_t cells, std::int64_t* lo, std::int64_t* hi) {
  const float fl = std::floor((a - origin) * inv), fh = std::ceil((b - origin) * inv);
  const float n = float(cells);
  *lo = std::int64_t(std::fmax(0.0f, std::fmin(n, fl == fl ? fl : n)));
  *hi = std::int64_t(std::fmax(0.0f, std::fmin(n, fh == fh ? fh : 0.0f)));
}

class SkidPass {
 public:
  SkidPass(CSkidMarks& set, std::int32_t first_vertex, const camera& cam, float near_depth)
      : set_(set), cam_(cam), near_(near_depth) {
    BeginBatch(ctx_, set.pTexture, first_vertex);
  }

  // False when a quad with a tile outside 0-3 ended the set.
  bool DrawGroup(const CVisMap& grid, const Box& box) {
    std::int64_t x0, x1, z0, z1;
    CellRange(box.lo[0], box.hi[0], grid.vOrigin[0], grid.vInvCellSize[0], grid.dwNx, &x0, &x1);
    CellRange(box.lo[2], box.hi[2], grid.vOrigin[2], grid.vInvCellSize[2], grid.dwNz, &z0, &z1);
    // Cells are taken at the height of the part of the box inside the grid.
    const float grid_top = grid.vOrigin[1] + float(grid.dwNy) * grid.vCellSize[1];
    const float y = 0.5f * (std::fmax(box.lo[1], grid.vOrigin[1]) + std::fmin(box.hi[1], grid_top));
    // Half the cell's diagonal, the radius of a circle around the whole cell: a 30 by 40 cell
    // gives 25.
    const float r = 0.5f * std::sqrt(grid.vCellSize[0] * grid.vCellSize[0] + grid.vCellSize[2] * grid.vCellSize[2]);
    for (std::int64_t cz = z0; cz < z1; ++cz)
      for (std::int64_t cx = x0; cx < x1; ++cx) {
        const float x = grid.vOrigin[0] + (float(cx) + 0.5f) * grid.vCellSize[0];
        const float z = grid.vOrigin[2] + (float(cz) + 0.5f) * grid.vCellSize[2];
        if (!CellInCone(x, y, z, r)) continue;
        const stSkidCell* cell = SetCell(x, z);
        if (cell && !DrawCell(*cell)) return false;
      }
    return true;
  }

  void Flush() { FlushAlphaBatch(ctx_); }
  // Ends the batch without triangles; quads from earlier groups are lost with it.
  void Drop() {
    ctx_.iIndexCount = 0;
    FlushBatch(ctx_, 0);
  }

 private:
  bool CellInCone(float x, float y, float z, float r) const {
    const float* m = cam_.view.m;
    const float vx = x * m[0] + y * m[4] + z * m[8] + m[12];
    const float vz = x * m[2] + y * m[6] + z * m[10] + m[14];
    // The side limit is taken at the cell's farthest depth, where the cone is widest, so cells on
    // the border are kept. With vz -100, r 5 and focal 2 the limit is 52.5: vx 55 passes with 50,
    // vx 60 fails with 55. Height isn't tested.
    return vz + r > g_ViewScreen.fFar && vz - r < near_ && std::fabs(vx) - r < (vz - r) * (-1.0f / cam_.focal);
  }

  const stSkidCell* SetCell(float x, float z) const {
    const float fx = std::floor((x - set_.vOrigin[0]) * set_.vInvCellSize[0]);
    const float fz = std::floor((z - set_.vOrigin[2]) * set_.vInvCellSize[2]);
    // Written as negated ranges so that NaN is refused too, before the casts to an unsigned index.
    if (!(fx >= 0.0f && fx < float(set_.dwNx)) || !(fz >= 0.0f && fz < float(set_.dwNz))) return nullptr;
    return &set_.pCells[std::size_t(fz) * set_.dwNx + std::size_t(fx)];
  }

  // The list stops at its end or after iCount quads, whichever comes first.
  bool DrawCell(const stSkidCell& cell) {
    const stSkidQuad* q = cell.pHead;
    for (std::int32_t i = 0; q && i < cell.iCount; ++i, q = q->pNext)
      if (!DrawQuad(*q)) return false;
    return true;
  }

  void TransformCorner(std::uint16_t index, std::int32_t slot) {
    stViewVertex& v = ctx_.pView[slot];
    D3DTLVERTEX& s = ctx_.pVertices[slot];
    TransformPoint(cam_.clip.m, set_.pX[index], set_.pY[index], set_.pZ[index], v);
    v.dwClip = ClipCode(v, false);
    s.color = 0xFFFFFFFFu;
    s.specular = FogSpecular(v.z);
    // A corner outside a plane gets colour and fog but no projection, so its screen position is
    // not valid here.
    if (v.dwClip) return;
    ProjectVertex(v, s);
    s.sz = std::fmax(0.0f, s.sz - kSkidDepthBias);
  }

  bool DrawQuad(const stSkidQuad& q) {
    const std::int32_t base = ctx_.iVertexCount;
    if (!HasRoom(ctx_, 4 + 12, 6 + 24)) return true;  // the arrays are full: the rest is left out
    const std::uint32_t limit = std::uint32_t(set_.iCapacity) * 4u;
    // Starts with every plane set and keeps the bits shared by all four corners; one left over
    // means the quad lies wholly outside that plane.
    std::uint32_t and_code = kClipPlanes;
    for (int k = 0; k < 4; ++k) {
      if (q.awCorner[k] >= limit) return true;
      TransformCorner(q.awCorner[k], base + k);
      and_code &= ctx_.pView[base + k].dwClip;
    }
    if (and_code & kClipPlanes) return true;  // its slots are reused
    // Tested after the clip check, so a bad tile ends the set only when its quad isn't rejected as
    // out of view.
    if (q.iTile < 0 || q.iTile > 3) return false;
    const float(*tile)[2] = kSkidTileUV[q.iTile];
    const float u[4] = {tile[0][0], tile[1][0], tile[2][0], tile[3][0]};
    const float v[4] = {tile[0][1], tile[1][1], tile[2][1], tile[3][1]};
    const std::uint16_t corners[4] = {std::uint16_t(base), std::uint16_t(base + 1), std::uint16_t(base + 2),
                                      std::uint16_t(base + 3)};
    // The corners are claimed before EmitPolygon so that vertices added by clipping land behind
    // them; with nothing emitted the count goes back and the next quad reuses the slots.
    ctx_.iVertexCount = base + 4;
    if (!EmitPolygon(ctx_, corners, 4, u, v, kClipShaded)) ctx_.iVertexCount = base;
    return true;
  }

  CSkidMarks& set_;
  const camera& cam_;
  float near_;
  stEmitContext ctx_;
};

}  // namespace

void DrawSkidMarks(CViewObject& view, CWorld* world, std::int32_t first_vertex, CSkidMarks* set) {
  if (view.Desc().bOrthographic || !set || !set->pTexture || !world) return;
  auto* cam_object = static_cast<CCameraObject*>(view.Desc().pCamera);
  if (!cam_object) return;
  const camera& cam = cam_object->Engine();
  view.Viewport().frust.near_z = cam_object->Near();
  const Box box = FrustumBox(cam, g_ViewScreen.fFar);
  set->ResetCounter();
  SkidPass pass(*set, first_vertex, cam, cam_object->Near());
  for (auto* g = static_cast<CModelGroupObject*>(world->GetFirstGroup()); g; g = g->Next()) {
    stStaticScene* scene = g->GetStaticScene();
    if (!scene || !scene->pVisMap) continue;
    if (!pass.DrawGroup(*scene->pVisMap, box)) return pass.Drop();
  }
  pass.Flush();
}
