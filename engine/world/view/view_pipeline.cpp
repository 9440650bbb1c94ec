// The shared vertex pipeline: projection, clip codes, sharing of texture coordinates, the
// polygon clipper and the batch flush.
#include "engine/world/view/view_pipeline.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "engine/display/d3d/d3d_interface.h"
#include "engine/display/records/mtr_records.h"
#include "engine/display/soft/soft_raster.h"

// Turns transformed vertices into triangle batches and draws them through the hardware or the
// software path. SetViewScreen first fixes the shared screen values that clip codes, projection
// and clipping read. BeginBatch then points a context at the shared arrays, EmitPolygon settles
// texture coordinates, clips and appends indices, and FlushBatch draws and rewinds the context. An
// emit can fail for lack of room as well as for an invisible polygon. Picking tests projected
// corners instead and keeps the nearest hit in g_PickState.
stViewScreen g_ViewScreen{};
std::function<void(const stEmitContext&)> g_BatchObserver;

namespace {

struct ArrayStore {
  std::unique_ptr<D3DTLVERTEX[]> screen{new D3DTLVERTEX[stViewArrays::kMaxVertices]()};
  std::unique_ptr<stViewVertex[]> view{new stViewVertex[stViewArrays::kMaxVertices]()};
  std::unique_ptr<std::uint16_t[]> indices{new std::uint16_t[stViewArrays::kMaxIndices]()};
  std::unique_ptr<std::uint32_t[]> touched{new std::uint32_t[stViewArrays::kMaxVertices]()};
  stViewArrays arrays;
  ArrayStore() {
    arrays.pScreen = screen.get();
    arrays.pView = view.get();
    arrays.pIndices = indices.get();
    arrays.pTouched = touched.get();
  }
};

// Whole part of a float held in [lo, hi]; NaN gives lo.
int HeldInt(float f, int lo, int hi) {
  if (!(f > float(lo))) return lo;
  if (f >= float(hi)) return hi;
  return int(f);
}

}  // namespace

stViewArrays& ViewArrays() {
  static ArrayStore store;
  return store.arrays;
}

void SetViewVertexCapacity(std::int32_t vertices) {
  stViewArrays& a = ViewArrays();
  a.iVertexCapacity = std::clamp(vertices, 3, stViewArrays::kMaxVertices);
}

float OrthographicW(float focal) {
  // One w serves the whole orthographic view, so size does not change with depth. A focal of 1
  // gives 500 and a focal of 2 gives 62.5; the smaller w enlarges the picture.
  const float inv = 1.0f / focal;
  return 500.0f * inv * inv * inv;
}

void SetViewScreen(const viewport& vp, bool orthographic, float bias) {
  stViewScreen& s = g_ViewScreen;
  s.fCentreX = float(vp.centre_x) + bias;
  s.fCentreY = float(vp.centre_y) + bias;
  s.fHalfW = float(vp.half_w - 1);
  s.fHalfH = float(vp.half_h - 1);
  s.fNear = vp.frust.near_z;
  s.fFar = vp.frust.far_z;
  s.aPlane[0] = vp.frust.left;
  s.aPlane[1] = vp.frust.right;
  s.aPlane[2] = vp.frust.top;
  s.aPlane[3] = vp.frust.bottom;
  s.bOrthographic = orthographic;
  s.fFocal = vp.cam ? vp.cam->focal : 1.0f;
  s.fOrthoW = OrthographicW(s.fFocal);
}

void BeginBatch(stEmitContext& ctx, mtr_texture* texture, std::int32_t first_free) {
  stViewArrays& a = ViewArrays();
  ctx.pTexture = texture;
  ctx.pSlot = texture ? texture->pSlot : nullptr;
  // Copies and clipped corners are added from first_free up, and the flush rewinds to it, so the
  // vertices below survive from batch to batch.
  ctx.iVertexCount = first_free;
  ctx.iFirstFree = first_free;
  ctx.iIndexCount = 0;
  ctx.iVertexCapacity = a.iVertexCapacity;
  ctx.pIndices = a.pIndices;
  ctx.pVertices = a.pScreen;
  ctx.pView = a.pView;
}

bool HasRoom(const stEmitContext& ctx, std::int32_t vertices, std::int32_t indices) {
  const stViewArrays& a = ViewArrays();
  return ctx.iVertexCount + vertices <= a.iVertexCapacity && ctx.iIndexCount + indices <= a.iIndexCapacity;
}

std::uint32_t FogSpecular(float z) {
  const int index = HeldInt(z * g_D3D.m_fFogScale + 0.5f, 0, 255);
  return g_D3D.m_adwFogTable[index];
}

std::uint32_t ClipCode(const stViewVertex& v, bool skip_sides_beyond) {
  if (g_ViewScreen.bOrthographic) return 0;
  std::uint32_t code = 0;
  if (v.z < g_ViewScreen.fFar) code = kClipFar;
  else if (v.z > g_ViewScreen.fNear) code = kClipNear;
  if (code && skip_sides_beyond) return code;
  if (v.y < -v.w) code |= kClipBottom;
  else if (v.y > v.w) code |= kClipTop;
  if (v.x < -v.w) code |= kClipLeft;
  else if (v.x > v.w) code |= kClipRight;
  return code;
}

void ProjectVertex(const stViewVertex& v, D3DTLVERTEX& s) {
  const stViewScreen& k = g_ViewScreen;
  // Depth is 0 on the near plane and nears 1 far away: with fNear -1 a z of -4 gives 1 - 0.25 =
  // 0.75. PickTestPolygon inverts this formula.
  s.sz = 1.0f - k.fNear / v.z;
  s.rhw = 1.0f / v.w;
  s.sx = k.fHalfW * (v.x / v.w) + k.fCentreX;
  s.sy = k.fCentreY - k.fHalfH * (v.y / v.w);
  s.specular = FogSpecular(v.z);
}

void TransformPoint(const float* m, float x, float y, float z, stViewVertex& o) {
  o.x = x * m[0] + y * m[4] + z * m[8] + m[12];
  o.y = x * m[1] + y * m[5] + z * m[9] + m[13];
  o.z = x * m[2] + y * m[6] + z * m[10] + m[14];
  o.w = g_ViewScreen.bOrthographic ? g_ViewScreen.fOrthoW : x * m[3] + y * m[7] + z * m[11] + m[15];
}

bool FrontFacing(const stViewVertex& a, const stViewVertex& b, const stViewVertex& c) {
  // The sign of (a x b) . c tells which side faces the origin, so no division is needed. Corners
  // (0,0,-1), (1,0,-1), (0,1,-1) give -1 and face it; an edge-on polygon gives 0 and does not.
  const float cx = a.y * b.z - a.z * b.y, cy = a.z * b.x - a.x * b.z, cz = a.x * b.y - a.y * b.x;
  return cx * c.x + cy * c.y + cz * c.z < 0.0f;
}

bool ShareTexCoord(stEmitContext& ctx, std::uint16_t* index, float u, float v) {
  stViewArrays& a = ViewArrays();
  const std::uint32_t i = *index;
  stViewVertex& w = ctx.pView[i];
  D3DTLVERTEX& s = ctx.pVertices[i];
  // The first polygon to use a vertex writes its coordinates in place. The index goes on the
  // touched list so that the flush can lift the mark again.
  if (!(w.dwClip & kClipUvSet)) {
    w.dwClip |= kClipUvSet;
    s.tu = u, s.tv = v;
    a.pTouched[a.iTouched++] = i;
    return true;
  }
  if (s.tu == u && s.tv == v) return true;
  if (!HasRoom(ctx, 1, 0)) return false;
  // A vertex already holding other coordinates, as on a texture seam, is copied to the end. The
  // copy inherits the mark and needs no touched entry, because the flush drops it by rewinding the
  // count.
  const std::int32_t n = ctx.iVertexCount++;
  ctx.pView[n] = w;
  ctx.pVertices[n] = s;
  ctx.pVertices[n].tu = u, ctx.pVertices[n].tv = v;
  *index = std::uint16_t(n);
  return true;
}

namespace {

// Every side plane a point lies beyond, each tested on its own.
std::uint32_t SidesBeyond(const stViewVertex& v) {
  std::uint32_t code = 0;
  // With a negative w a point can lie beyond both sides of an axis: w = -2 and x = 0 give left (0
  // < 2) and right (0 > -2).
  if (v.x < -v.w) code |= kClipLeft;
  if (v.x > v.w) code |= kClipRight;
  if (v.y < -v.w) code |= kClipBottom;
  if (v.y > v.w) code |= kClipTop;
  return code;
}

}  // namespace

bool EmitPolygon(stEmitContext& ctx, const std::uint16_t* corners, int n, const float* u, const float* v,
                 int clip_mode) {
  const int indices = n == 4 ? 6 : 3;
  if (!HasRoom(ctx, 0, indices)) return false;
  std::uint32_t and_code = kClipPlanes;
  for (int k = 0; k < n; ++k) and_code &= ctx.pView[corners[k]].dwClip;
  if (and_code & kClipPlanes) return false;  // wholly beyond one plane: not even clipped
  std::uint16_t ix[4];
  std::uint32_t or_code = 0;
  for (int k = 0; k < n; ++k) {
    ix[k] = corners[k];
    if (!ShareTexCoord(ctx, &ix[k], u[k], v[k])) return false;
    or_code |= ctx.pView[ix[k]].dwClip;
  }
  // A corner beyond the near or far plane may carry no side bits (the track routines skip
  // them, and a point behind the camera gets only one per axis); the edges it sends through
  // that plane can still meet it beyond a side, so every side it lies beyond is clipped too.
  if (or_code & (kClipNear | kClipFar))
    for (int k = 0; k < n; ++k)
      if (ctx.pView[ix[k]].dwClip & (kClipNear | kClipFar)) or_code |= SidesBeyond(ctx.pView[ix[k]]);
  // The indices are written behind the counted ones and become part of the batch once iIndexCount
  // moves, so a failed clip leaves no half-written polygon.
  std::uint16_t* out = ctx.pIndices + ctx.iIndexCount;
  out[0] = ix[0], out[1] = ix[1], out[2] = ix[2];
  if (n == 4) out[3] = ix[0], out[4] = ix[2], out[5] = ix[3];
  std::int32_t count = indices;
  if (or_code & kClipPlanes) {
    // The count goes in as corners and comes back as indices.
    count = n;
    if (!ClipEmitPolygon(ctx, &count, or_code & kClipPlanes, nullptr, false, clip_mode)) return false;
  }
  ctx.iIndexCount += count;
  return true;
}

// --- the clipper -------------------------------------------------------------------------

namespace {

enum class Plane { kFar, kNear, kLeft, kRight, kBottom, kTop };

// Signed distance inside >= 0 of a work record to a plane.
float Inside(Plane p, const stViewVertex& v) {
  switch (p) {
    case Plane::kFar: return v.z - g_ViewScreen.fFar;
    case Plane::kNear: return g_ViewScreen.fNear - v.z;
    case Plane::kLeft: return v.x + v.w;
    case Plane::kRight: return v.w - v.x;
    case Plane::kBottom: return v.y + v.w;
    case Plane::kTop: default: return v.w - v.y;
  }
}

// Where the edge a-b crosses the plane, 0..1.
float Crossing(Plane p, const stViewVertex& a, const stViewVertex& b) {
  const stViewScreen& s = g_ViewScreen;
  float t;
  if (p == Plane::kFar || p == Plane::kNear) {
    const float depth = p == Plane::kFar ? s.fFar : s.fNear;
    t = (depth - a.z) / (b.z - a.z);
  } else if (s.bOrthographic) {
    const float da = Inside(p, a), db = Inside(p, b);
    t = da / (da - db);
  } else {
    const frustum_plane& f = s.aPlane[p == Plane::kLeft ? 0 : p == Plane::kRight ? 1 : p == Plane::kTop ? 2 : 3];
    const bool on_x = p == Plane::kLeft || p == Plane::kRight;
    const float k = on_x ? f.x : f.y;
    const float a0 = on_x ? a.x : a.y, b0 = on_x ? b.x : b.y;
    // This solves k x coordinate + z = 0 along the edge.
    t = -(k * a0 + a.z) / (k * (b0 - a0) + (b.z - a.z));
  }
  // Rounding can push t slightly outside 0..1, and a NaN fails the first test and becomes 0.
  return t >= 0.0f ? (t <= 1.0f ? t : 1.0f) : 0.0f;
}

// c0 + ((c1 - c0) x ftol(t x 255)) >> 8 for the channel at `shift`.
std::uint32_t LerpChannel(std::uint32_t c0, std::uint32_t c1, int step, int shift) {
  const int a = int((c0 >> shift) & 255u), b = int((c1 >> shift) & 255u);
  // The step ends at 255 while the shift divides by 256, so the far colour is not quite reached: 0
  // to 255 at t = 1 gives 65025 >> 8 = 254.
  return std::uint32_t(a + (((b - a) * step) >> 8)) << shift;
}

std::uint32_t LerpColour(std::uint32_t c0, std::uint32_t c1, float t, bool keep_alpha) {
  const int step = int(t * 255.0f);  // t is held in 0..1
  std::uint32_t out = LerpChannel(c0, c1, step, 16) | LerpChannel(c0, c1, step, 8) | LerpChannel(c0, c1, step, 0);
  out |= keep_alpha ? LerpChannel(c0, c1, step, 24) : (c0 & 0xFF000000u);
  return out;
}

struct ClipState {
  stEmitContext& ctx;
  int mode;
  bool keep_alpha;
  std::int32_t next;  // next new vertex
};

// The vertex where edge a-b crosses the plane, written at the next free slot.
std::uint32_t NewVertex(ClipState& st, Plane p, std::uint32_t ia, std::uint32_t ib) {
  stEmitContext& c = st.ctx;
  const stViewVertex &a = c.pView[ia], &b = c.pView[ib];
  const D3DTLVERTEX &sa = c.pVertices[ia], &sb = c.pVertices[ib];
  const float t = Crossing(p, a, b);
  const std::uint32_t n = std::uint32_t(st.next++);
  stViewVertex& w = c.pView[n];
  w.x = a.x + (b.x - a.x) * t;
  w.y = a.y + (b.y - a.y) * t;
  w.z = a.z + (b.z - a.z) * t;
  w.w = a.w + (b.w - a.w) * t;
  if (p == Plane::kFar) w.z = g_ViewScreen.fFar;
  if (p == Plane::kNear) w.z = g_ViewScreen.fNear;
  w.dwClip = kClipUvSet;
  w.fEnvU = a.fEnvU, w.fEnvV = a.fEnvV;
  D3DTLVERTEX& s = c.pVertices[n];
  s.tu = sa.tu + (sb.tu - sa.tu) * t;
  s.tv = sa.tv + (sb.tv - sa.tv) * t;
  if (st.mode == kClipShaded) {
    s.color = LerpColour(sa.color, sb.color, t, st.keep_alpha);
    s.specular = FogSpecular(w.z);
  } else {
    s.color = sa.color;
    s.specular = 0xFF000000u;
  }
  return n;
}

// One Sutherland-Hodgman pass from `in` (n indices) into `out`; returns the new count.
int ClipPlane(ClipState& st, Plane p, const std::uint32_t* in, int n, std::uint32_t* out) {
  int m = 0;
  for (int i = 0; i < n; ++i) {
    const std::uint32_t a = in[i], b = in[(i + 1) % n];
    const bool a_in = Inside(p, st.ctx.pView[a]) >= 0.0f, b_in = Inside(p, st.ctx.pView[b]) >= 0.0f;
    // A triangle with one corner outside keeps two corners and gains two crossings, so it becomes
    // a quad. A corner exactly on the plane counts as inside.
    if (a_in) out[m++] = a;
    if (a_in != b_in) out[m++] = NewVertex(st, p, a, b);
  }
  return m;
}

void ProjectNew(ClipState& st, std::int32_t first) {
  stEmitContext& c = st.ctx;
  for (std::int32_t i = first; i < st.next; ++i) {
    const stViewVertex& w = c.pView[i];
    D3DTLVERTEX& s = c.pVertices[i];
    // ProjectVertex writes a fog specular, so the one NewVertex chose is put back afterwards.
    const std::uint32_t spec = s.specular;
    ProjectVertex(w, s);
    s.specular = spec;
    if (st.mode == kClipSky) s.sz = 0.999999f;
  }
}

}  // namespace

bool ClipEmitPolygon(stEmitContext& ctx, std::int32_t* count, std::uint32_t or_code, CEngine* /*engine*/,
                     bool keep_alpha, int mode) {
  // A convex polygon gains at most one corner per plane: 4 + 6 = 10, new vertices at most 12.
  std::uint32_t ping[12], pong[12];
  const std::uint16_t* at = ctx.pIndices + ctx.iIndexCount;
  int n = *count == 4 ? 4 : 3;
  ping[0] = at[0], ping[1] = at[1], ping[2] = at[2];
  // A quad is stored as 0 1 2, 0 2 3, so its fourth corner is the sixth index.
  if (n == 4) ping[3] = at[5];
  if (!HasRoom(ctx, 12, 24)) return false;
  ClipState st{ctx, mode, keep_alpha, ctx.iVertexCount};
  static constexpr struct {
    std::uint32_t bit;
    Plane plane;
  } kOrder[] = {{kClipFar, Plane::kFar},     {kClipNear, Plane::kNear},     {kClipLeft, Plane::kLeft},
                {kClipRight, Plane::kRight}, {kClipBottom, Plane::kBottom}, {kClipTop, Plane::kTop}};
  std::uint32_t* src = ping;
  std::uint32_t* dst = pong;
  // The depth planes go first, so the side planes work on what is left in front of the near plane.
  // Planes without a bit are skipped.
  for (const auto& step : kOrder) {
    if (!(or_code & step.bit)) continue;
    n = ClipPlane(st, step.plane, src, n, dst);
    if (n == 0) return false;
    std::swap(src, dst);
  }
  if (n < 3) return false;
  // ctx.iVertexCount still marks the first new vertex here; it moves only on success, so an early
  // return gives the slots back.
  ProjectNew(st, ctx.iVertexCount);
  std::uint16_t* out = ctx.pIndices + ctx.iIndexCount;
  // The fan overwrites the input indices, already copied to ping. Five corners give three
  // triangles, 9 indices.
  for (int k = 1; k + 1 < n; ++k) {
    out[3 * (k - 1)] = std::uint16_t(src[0]);
    out[3 * (k - 1) + 1] = std::uint16_t(src[k]);
    out[3 * (k - 1) + 2] = std::uint16_t(src[k + 1]);
  }
  *count = 3 * (n - 2);
  ctx.iVertexCount = st.next;
  return true;
}

// --- flush -------------------------------------------------------------------------------

namespace {

void DropDuplicates(stEmitContext& ctx) {
  stViewArrays& a = ViewArrays();
  // Lifting the marks lets the next batch, perhaps with another texture, write coordinates in
  // place again. Copies and clipped corners go by rewinding the count.
  for (std::int32_t i = 0; i < a.iTouched; ++i) ctx.pView[a.pTouched[i]].dwClip &= ~kClipUvSet;
  a.iTouched = 0;
  ctx.iVertexCount = ctx.iFirstFree;
  ctx.iIndexCount = 0;
}

void DrawSoftware(stEmitContext& ctx, std::uint32_t flags) {
  for (std::int32_t i = 0; i + 3 <= ctx.iIndexCount; i += 3) {
    D3DTLVERTEX* tri[3] = {&ctx.pVertices[ctx.pIndices[i]], &ctx.pVertices[ctx.pIndices[i + 1]],
                           &ctx.pVertices[ctx.pIndices[i + 2]]};
    SoftDrawTriangle(tri, ctx.pTexture, flags);
  }
}

}  // namespace

std::int32_t FlushBatch(stEmitContext& ctx, std::uint32_t soft_flags) {
  const std::int32_t triangles = ctx.iIndexCount / 3;
  if (ctx.iIndexCount > 0) {
    if (g_BatchObserver) g_BatchObserver(ctx);
    if (g_D3D.m_iRenderMode == D3DMODE_SOFTWARE) {
      DrawSoftware(ctx, soft_flags);
    } else {
      // The buffer stays locked for writing between batches, so it is released for the draw and
      // locked again.
      g_D3D.UnlockVertexBuffer();
      g_D3D.FlushBucket(&ctx);
      g_D3D.LockVertexBuffer();
    }
  }
  // This runs for an empty batch too: a polygon that was clipped away may still have marked
  // vertices.
  DropDuplicates(ctx);
  return triangles;
}

mtr_texture* MaterialTexture(const mtr_material* material, float texture_time) {
  if (!material || !material->pTexsets) return nullptr;
  const mtr_texset& set = *material->pTexsets;
  mtr_texture* t = set.pFirst;
  const int frames = set.iNumTextures;
  if (!t || frames <= 1) return t;
  // A negative stored frame time hands the choice to the caller's texture_time.
  const float phase = set.fFrameTime < 0.0f ? texture_time : set.fFrameTime;
  // With 4 frames a phase of 0.4 gives 1.6 and so frame 2; a phase of 1 gives 4 and is held at 3.
  const int frame = HeldInt(std::nearbyint(float(frames) * phase), 0, frames - 1);
  for (int k = 0; k < frame && t->pNext; ++k) t = t->pNext;
  return t;
}

// --- picking -----------------------------------------------------------------------------

stPickState g_PickState;

void BeginPick(float x, float y) {
  g_PickState = stPickState{};
  g_PickState.bPicking = true;
  g_PickState.fX = x, g_PickState.fY = y;
}

bool PickTestPolygon(const D3DTLVERTEX* const* c, int n) {
  stPickState& p = g_PickState;
  const float area = (c[1]->sx - c[0]->sx) * (c[2]->sy - c[0]->sy) - (c[2]->sx - c[0]->sx) * (c[1]->sy - c[0]->sy);
  // The sign of area gives the winding used below; corners nearly on a line have no usable one and
  // cannot be hit.
  if (area * area < 0.001f) return false;
  for (int k = 0; k < n; ++k) {
    const D3DTLVERTEX& a = *c[k];
    const D3DTLVERTEX& b = *c[(k + 1) % n];
    // The point is inside when it lies on the same side of every edge, or on it, a test that holds
    // for convex polygons.
    const float cross = (b.sx - a.sx) * (p.fY - a.sy) - (b.sy - a.sy) * (p.fX - a.sx);
    if (area >= 0.0f ? cross < 0.0f : cross > 0.0f) return false;
  }
  float depth = 0.0f;
  // This undoes ProjectVertex: sz 0.75 with fNear -1 gives 1 / 0.25 = 4, a positive distance. The
  // mean over the corners stands for the polygon, not the depth at the point itself.
  for (int k = 0; k < n; ++k) depth += -g_ViewScreen.fNear / (1.0f - std::fabs(c[k]->sz));
  depth /= float(n);
  // An equal depth loses to the earlier hit, and a NaN is refused.
  if (!(depth < p.fBestDepth)) return false;
  p.fBestDepth = depth;
  return true;
}
