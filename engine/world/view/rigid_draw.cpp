// Rigid-model drawing: vertex routines and the rules of the polygon pass.
#include "engine/world/view/rigid_draw.h"

#include <cmath>
#include <cstring>

#include <algorithm>

#include "engine/display/d3d/d3d_interface.h"
#include "engine/display/records/mtr_records.h"
#include "engine/display/soft/soft_raster.h"
#include "engine/world/scene/effect_texture.h"
#include "engine/world/scene/world.h"
#include "engine/world/view/camera_object.h"
#include "engine/world/view/view_frame.h"
#include "engine/world/view/view_object.h"
#include "engine/world/view/visible_list.h"
#include "platform/directx/d3d_states.h"

namespace {

// Turns the visible parts of a rigid model into lit, clipped and batched triangles, then lays
// environment polygons over them. DrawRigidModel fills an stRigidPass, and Transform runs the
// vertex routine that ChooseRigidRoutine picks for each part. Polygons then draws material by
// material, while DrawPolygon sets aside environment polygons for DrawEnvironmentList. The steps
// share the frame's vertex arrays: a vertex's colour first carries its light intensity as float
// bits, and the top byte of dwClip carries its environment alpha. Vertices must therefore be
// transformed first, and base batches flushed before environment colours replace the greys.
enum class Style { kPlain, kNormal, kReflect, kGlint };

struct V3 {
  float x, y, z;
};

float Dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 Cross(V3 a, V3 b) { return V3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
// Lengths of the environment mappings carry 0.001 under the root.
float BiasedLength(V3 a) { return std::sqrt(Dot(a, a) + 0.001f); }

// Rows 0 to 2 are the axes and row 3 the translation; the fourth element of a row is left out.
V3 Row(const mat4& m, int r) { return V3{m.m[4 * r], m.m[4 * r + 1], m.m[4 * r + 2]}; }

// The part's axis rows applied to a part-frame direction.
V3 ToWorld(const mat4& m, V3 n) {
  // Neither moves nor normalises: scaled axes give a scaled direction.
  const V3 a = Row(m, 0), b = Row(m, 1), c = Row(m, 2);
  return V3{n.x * a.x + n.y * b.x + n.z * c.x, n.x * a.y + n.y * b.y + n.z * c.y, n.x * a.z + n.y * b.z + n.z * c.z};
}

V3 Normal(const stRmlVertexRecord& r) {
  V3 n;
  // The first three words hold float bits, hence the memcpy; the fourth, w[3], is the environment
  // word and is read apart.
  std::memcpy(&n, r.w, sizeof n);
  return n;
}

// ftol held to the i32 range.
std::int32_t Ftol(float f) {
  // NaN is the one value unequal to itself and becomes 0. The range tests come before the cast
  // because converting a float outside the i32 range is undefined.
  if (!(f == f)) return 0;
  // As a float this constant is 2 to the power 31, the first value that does not fit, so equality
  // must be caught too.
  if (f >= 2147483647.0f) return 2147483647;
  if (f <= -2147483648.0f) return -2147483647 - 1;
  return std::int32_t(f);
}

void NormalBased(const stRigidPass& p, V3 n, float* u, float* v) {
  // Maps components from -1..1 to 0..1. A unit normal pointing straight up has w.y = 1 and gives u
  // = 0.5, v = 0; one pointing down gives v = 1.
  const V3 w = ToWorld(p.world, n);
  *u = (w.x * p.fEnvCos + w.z * p.fEnvSin + 1.0f) * 0.5f;
  *v = 0.5f - w.y * 0.5f;
}

void Reflection(const stRigidPass& p, V3 n, V3 position, float* u, float* v) {
  const V3 o = Row(p.world, 3), a = Row(p.world, 0), b = Row(p.world, 1), c = Row(p.world, 2);
  const V3 world{position.x * a.x + position.y * b.x + position.z * c.x + o.x,
                 position.x * a.y + position.y * b.y + position.z * c.y + o.y,
                 position.x * a.z + position.y * b.z + position.z * c.z + o.z};
  V3 e{world.x - p.afCamera[0], world.y - p.afCamera[1], world.z - p.afCamera[2]};
  // The bias keeps the divisor above zero: a vertex right at the camera divides by about 0.0316.
  const float l = 1.0f / BiasedLength(e);
  e = V3{e.x * l, e.y * l, e.z * l};
  const V3 nw = ToWorld(p.world, n);
  // For a unit normal this is the part of e that lies in the surface, so 2k - e is e mirrored at
  // the surface. Seen head-on, e is opposite to the normal, k is 0 and r is -e.
  const V3 k = Cross(Cross(nw, e), nw);
  const V3 r{2.0f * k.x - e.x, 2.0f * k.y - e.y, 2.0f * k.z - e.z};
  // Sphere mapping: adding 1 to z before normalising gives the half-way direction, whose x and y
  // index the map.
  const float length = std::sqrt(r.x * r.x + r.y * r.y + (r.z + 1.0f) * (r.z + 1.0f));
  // A reflection straight back along -z has no direction on the map: its centre.
  const float m = length > 0.0f ? 1.0f / length : 0.0f;
  *u = (r.x * p.fEnvCos + (r.z + 1.0f) * p.fEnvSin) * m * 0.5f + 0.5f;
  *v = 0.5f - r.y * m * 0.5f;
}

std::uint32_t GlintAlpha(const stRigidPass& p, float intensity, std::uint32_t word) {
  // Modular 32-bit product, as the glint has always been computed.
  const std::uint32_t scaled = std::uint32_t(Ftol((1.0f - intensity) * (float(p.dwGlintScale) * 0.5f)));
  // The top byte of the product is the alpha, and its lowest bit is forced on so that it never
  // reads as no environment. With scale 0xFFFF, intensity 0 and a high half of 0xFFFF, scaled is
  // 0x7FFF, the product 0x7FFE8001 and the alpha 0x7F.
  return ((scaled * (word >> 16)) & 0xFF000000u) | 0x01000000u;
}

template <bool Clip, Style S>
void TransformLoop(const stRigidPass& p, const stRigidVertices& in, stViewVertex* view, D3DTLVERTEX* screen) {
  // The glint coordinate depends on the part's matrix alone, so one computation serves all its
  // vertices.
  float glint_u = 0.0f, glint_v = 0.0f;
  if constexpr (S == Style::kGlint) GlintTexCoord(p, &glint_u, &glint_v);
  // BeginRigidPart has already turned the sun into the part's frame, so normals are used as
  // stored.
  const V3 sun{p.afSun[0], p.afSun[1], p.afSun[2]};
  for (std::int32_t i = 0; i < in.iCount; ++i) {
    stViewVertex& w = view[i];
    D3DTLVERTEX& s = screen[i];
    const V3 n = Normal(in.pNormals[i]);
    const float lit = Dot(n, sun);
    const float intensity = lit > 0.0f ? lit : 0.0f;
    // The colour field lends its 32 bits to the float until Transform copies the value out with
    // RigidIntensity.
    std::memcpy(&s.color, &intensity, sizeof intensity);
    TransformPoint(p.current.m, in.pX[i], in.pY[i], in.pZ[i], w);
    // Assigns rather than ors, which also wipes the marks of whatever used this slot before.
    w.dwClip = Clip ? ClipCode(w, false) : 0u;
    if constexpr (S != Style::kPlain) {
      const std::uint32_t word = in.pNormals[i].w[3];
      // A zero word leaves the alpha at zero, and DrawEnvironmentList then ignores the environment
      // coordinates.
      if (word) {
        if constexpr (S == Style::kNormal) NormalBased(p, n, &w.fEnvU, &w.fEnvV);
        if constexpr (S == Style::kReflect) Reflection(p, n, V3{in.pX[i], in.pY[i], in.pZ[i]}, &w.fEnvU, &w.fEnvV);
        if constexpr (S == Style::kGlint) w.fEnvU = glint_u, w.fEnvV = glint_v;
        // The glint takes the light before it is held at zero, so a vertex turned away from the
        // sun gets a stronger alpha than one edge-on to it.
        const std::uint32_t alpha = S == Style::kGlint ? GlintAlpha(p, lit, word) : p.dwAlphaMask & word;
        w.dwClip |= alpha & kClipAlphaMask;
      }
    }
    // A vertex outside a plane is not projected. Its environment values are set before this point
    // because a polygon crossing the plane still uses the vertex.
    if (w.dwClip & kClipPlanes) continue;
    ProjectVertex(w, s);
  }
}

}  // namespace

// These wrappers give each template case a name of its own with one shared signature, so
// ChooseRigidRoutine can return any of them as a function pointer.
void TransformRigidClipped(const stRigidPass& p, const stRigidVertices& in, stViewVertex* v, D3DTLVERTEX* s) {
  TransformLoop<true, Style::kPlain>(p, in, v, s);
}
// For parts wholly inside the view: the plane codes stay 0, so every vertex is projected and no
// polygon is clipped later.
void TransformRigid(const stRigidPass& p, const stRigidVertices& in, stViewVertex* v, D3DTLVERTEX* s) {
  TransformLoop<false, Style::kPlain>(p, in, v, s);
}
void TransformRigidEnvClipped(const stRigidPass& p, const stRigidVertices& in, stViewVertex* v, D3DTLVERTEX* s) {
  TransformLoop<true, Style::kNormal>(p, in, v, s);
}
void TransformRigidEnv(const stRigidPass& p, const stRigidVertices& in, stViewVertex* v, D3DTLVERTEX* s) {
  TransformLoop<false, Style::kNormal>(p, in, v, s);
}
void TransformRigidReflectClipped(const stRigidPass& p, const stRigidVertices& in, stViewVertex* v, D3DTLVERTEX* s) {
  TransformLoop<true, Style::kReflect>(p, in, v, s);
}
void TransformRigidReflect(const stRigidPass& p, const stRigidVertices& in, stViewVertex* v, D3DTLVERTEX* s) {
  TransformLoop<false, Style::kReflect>(p, in, v, s);
}
void TransformRigidGlintClipped(const stRigidPass& p, const stRigidVertices& in, stViewVertex* v, D3DTLVERTEX* s) {
  TransformLoop<true, Style::kGlint>(p, in, v, s);
}
void TransformRigidGlint(const stRigidPass& p, const stRigidVertices& in, stViewVertex* v, D3DTLVERTEX* s) {
  TransformLoop<false, Style::kGlint>(p, in, v, s);
}

RigidVertexRoutine ChooseRigidRoutine(std::uint32_t part_flags, std::uint32_t instance_flags) {
  const bool clip = (part_flags & kPartClipped) != 0;
  // Part and instance must both carry the environment bit; if either lacks it the plain routine
  // runs. After that a glint part wins over the instance's reflection flag.
  if ((part_flags & instance_flags & kRigidEnvironment) == 0) return clip ? TransformRigidClipped : TransformRigid;
  if (part_flags & kPartGlint) return clip ? TransformRigidGlintClipped : TransformRigidGlint;
  if (instance_flags & kRigidReflection) return clip ? TransformRigidReflectClipped : TransformRigidReflect;
  return clip ? TransformRigidEnvClipped : TransformRigidEnv;
}

void BeginRigidPart(stRigidPass& pass, const mat4& world, const mat4& view, const float* sun) {
  pass.world = world;
  // World comes first and view second, the order for row vectors.
  mat_mul4(pass.current, world, view);
  const V3 s{sun[0], sun[1], sun[2]};
  // Dotting with the axis rows takes the sun into the part's frame, which saves turning every
  // normal. If the part's x axis points along world z, a sun of (0, 0, 1) becomes x = 1.
  for (int k = 0; k < 3; ++k) pass.afSun[k] = Dot(s, Row(world, k));
}

float SetRigidGhost(stRigidPass& pass, std::uint32_t instance_flags, float level) {
  const bool ghost = (instance_flags & kRigidGhost) != 0;
  // The ghost mask drops the top alpha bit: 0xFF becomes 0x7F and 0x40 stays 0x40.
  pass.dwAlphaMask = ghost ? 0x7F000000u : 0xFF000000u;
  // 0x3333 is a fifth of 0xFFFF, so a ghost's glint is five times weaker.
  pass.dwGlintScale = ghost ? 0x3333u : 0xFFFFu;
  // A level of 200 comes back as 120 for a ghost.
  return ghost ? level * 0.6f : level;
}

// Valid only between the vertex routine and the first real colour written to the vertex.
float RigidIntensity(const D3DTLVERTEX& v) {
  float i;
  std::memcpy(&i, &v.color, sizeof i);
  return i;
}

std::uint32_t RigidGrey(float level, float ambient, float diffuse, float intensity) {
  std::int32_t g = Ftol(level * diffuse * intensity + level * ambient);
  // Held to one byte before the multiplication copies it into three channels, or a larger value
  // would spill into the next one. Level 255, ambient 0.25, diffuse 0.5 and intensity 0.5 give
  // 127.5, cut to 127: 0xFF7F7F7F.
  g = g > 255 ? 255 : g < 0 ? 0 : g;
  return 0xFF000000u | std::uint32_t(g) * 0x010101u;
}

void GlintTexCoord(const stRigidPass& p, float* u, float* v) {
  stViewVertex origin{}, tip{};
  TransformPoint(p.current.m, 0.0f, 0.0f, 0.0f, origin);
  TransformPoint(p.current.m, 0.0f, 0.0f, 1.0f, tip);
  // Subtracting the transformed origin cancels the translation and leaves the direction of the
  // part's z axis.
  const V3 o{origin.x, origin.y, origin.z}, d{tip.x - o.x, tip.y - o.y, tip.z - o.z};
  const float dl = BiasedLength(d);
  *u = 0.1f * (o.z * d.x - o.x * d.z) / (dl * BiasedLength(V3{o.x, d.y, o.z}));
  *v = 0.6f - 0.6f * d.z * (d.y + o.y) / (dl * BiasedLength(V3{d.x, o.y, d.z}));
}

namespace {

const mtr_texture* FirstTexture(const mtr_material& m) { return m.pTexsets ? m.pTexsets->pFirst : nullptr; }

}  // namespace

std::int32_t PartFrame(const stRmlNode& part, const mtr_material& material) {
  const mtr_texture* first = FirstTexture(material);
  // The node frame counts only when the part names the material's first texture; id 0 names none
  // and falls back to the texture frame.
  return first && part.dwTextureId == first->dwId && part.dwTextureId != 0 ? part.iNodeFrame : part.iTextureFrame;
}

mtr_texture* RigidBatchTexture(const mtr_material& material, std::int32_t part_frame) {
  const mtr_texset* s = material.pTexsets;
  if (!s || !s->pFirst) return nullptr;
  // A set with a zero or negative count is treated as one frame, so the clamp below has a valid
  // range.
  const std::int32_t frames = s->iNumTextures > 0 ? s->iNumTextures : 1;
  // A frame time of zero or more overrides the part's frame; a negative one leaves the choice to
  // the part. With 4 frames, 0.6 gives 2.4, rounded to 2, and 1.0 gives 4, which the next line
  // holds to 3.
  std::int32_t frame = s->fFrameTime >= 0.0f ? Ftol(std::nearbyint(float(frames) * s->fFrameTime)) : part_frame;
  frame = frame >= frames ? frames - 1 : frame < 0 ? 0 : frame;
  mtr_texture* t = s->pFirst;
  // The chain is followed no further than it goes.
  for (std::int32_t k = 0; k < frame && t->pNext; ++k) t = t->pNext;
  return t;
}

float ScrolledU(float u, const mtr_material& material, const mtr_texture* scrolling, float offset) {
  // Compares textures, not materials, so every material that starts with the scrolling texture
  // moves.
  return scrolling && FirstTexture(material) == scrolling ? u + offset : u;
}

int EnvironmentList(const mtr_texture* base) { return base && base->iFormat == 4 ? 1 : 0; }

// --- shared batch helpers -------------------------------------------------------------------

float* ModelIntensities() {
  // Allocated at the first call and shared by all models; an entry has the same index as its
  // vertex in the frame's arrays.
  static std::vector<float> values(stViewArrays::kMaxVertices);
  return values.data();
}

void ReflectionTexCoord(const stRigidPass& pass, const float* normal, const float* position, float* u, float* v) {
  Reflection(pass, V3{normal[0], normal[1], normal[2]}, V3{position[0], position[1], position[2]}, u, v);
}

bool EmitModelPolygon(stEmitContext& ctx, const std::uint16_t* corners, int n, const float* u, const float* v,
                      bool keep_alpha, int mode) {
  const int indices = n == 4 ? 6 : 3;
  // Room is checked first, because the indices are written below without another test.
  if (!HasRoom(ctx, 0, indices)) return false;
  std::uint32_t and_code = kClipPlanes, or_code = 0;
  std::uint16_t ix[4];
  for (int k = 0; k < n; ++k) {
    // A bit survives only if all corners lie outside the same plane, and then nothing of the
    // polygon can show. Corners outside different planes leave 0 and go on to clipping.
    and_code &= ctx.pView[corners[k]].dwClip;
    ix[k] = corners[k];
  }
  if (and_code & kClipPlanes) return false;
  for (int k = 0; k < n; ++k) {
    // May redirect the corner to another vertex for this coordinate, so from here on the codes and
    // indices come from ix rather than corners.
    if (!ShareTexCoord(ctx, &ix[k], u[k], v[k])) return false;
    or_code |= ctx.pView[ix[k]].dwClip;
  }
  // Written past the current count, which moves only at the end, so a polygon that fails to clip
  // leaves no indices in the batch.
  std::uint16_t* out = ctx.pIndices + ctx.iIndexCount;
  out[0] = ix[0], out[1] = ix[1], out[2] = ix[2];
  // A quad becomes the triangles 0, 1, 2 and 0, 2, 3.
  if (n == 4) out[3] = ix[0], out[4] = ix[2], out[5] = ix[3];
  // Carries two meanings: for a polygon crossing a plane it is set to the corner count on the way
  // into ClipEmitPolygon and comes back as the number of indices to add.
  std::int32_t count = indices;
  // The model routines test every plane of every vertex: the codes are complete.
  if ((or_code & kClipPlanes) && !ClipEmitPolygon(ctx, &(count = n), or_code & kClipPlanes, nullptr, keep_alpha, mode))
    return false;
  ctx.iIndexCount += count;
  return true;
}

void FlushModelBatch(stEmitContext& ctx, stRenderStats& stats, const stModelCounters& c, SoftTriangle soft) {
  if (ctx.iIndexCount > 0) {
    // Counts the vertices added behind the transformed ones by shared coordinates or clipping.
    stats.aiCounter[c.iExtra] += ctx.iVertexCount - ctx.iFirstFree;
    stats.aiCounter[c.iBatches] += 1;
  }
  if (g_D3D.m_iRenderMode == D3DMODE_SOFTWARE && ctx.iIndexCount > 0) {
    if (g_BatchObserver) g_BatchObserver(ctx);
    for (std::int32_t i = 0; i + 3 <= ctx.iIndexCount; i += 3) {
      D3DTLVERTEX* tri[3] = {&ctx.pVertices[ctx.pIndices[i]], &ctx.pVertices[ctx.pIndices[i + 1]],
                             &ctx.pVertices[ctx.pIndices[i + 2]]};
      // Without a texture nothing is rasterised, though the triangles below are counted all the
      // same.
      if (ctx.pTexture) soft(tri, ctx.pTexture);
    }
    stats.aiCounter[c.iTriangles] += ctx.iIndexCount / 3;
    // Emptied so that FlushBatch has nothing left to draw or count a second time.
    ctx.iIndexCount = 0;
  }
  stats.aiCounter[c.iTriangles] += FlushBatch(ctx, 0);
}

namespace {

std::vector<stEnvPolygon> g_EnvLists[2][2];

std::uint32_t EnvColour(std::uint32_t alpha, int which, bool vertex_alpha) {
  // Alpha 0x80 gives 0x80FFFFFF without vertex alpha; with it, list 0 gets 0x00808080 and list 1
  // gets 0x80808080.
  if (!vertex_alpha) return alpha << 24 | 0xFFFFFFu;
  return which == 0 ? alpha * 0x010101u : alpha * 0x01010101u;
}

}  // namespace

std::vector<stEnvPolygon>* BeginEnvironmentLists() {
  // Frames alternate between two pairs of lists. A pair is emptied each time it is asked for, so
  // its contents last only until the next model of the same frame.
  const int parity = DrawnFrame() & 1;
  for (auto& l : g_EnvLists[parity]) l.clear();
  return g_EnvLists[parity];
}

void DrawEnvironmentList(std::vector<stEnvPolygon>& list, int which, const CEffectTexture* effect,
                         std::int32_t transformed, stRenderStats& stats, const stModelCounters& counters) {
  // Returning here in software mode is also what allows the null rasteriser passed to
  // FlushModelBatch below.
  if (list.empty() || g_D3D.m_iRenderMode == D3DMODE_SOFTWARE) return;
  const bool vertex_alpha = g_D3D.m_bModulatedAlpha != 0;
  // A specular effect on list 1 shifts the polygon's own coordinates by the environment's;
  // otherwise the environment's replace them.
  const bool add = which == 1 && effect && effect->iFlags == CEffectTexture::kSpecular;
  stEmitContext ctx;
  BeginBatch(ctx, effect ? effect->pTexture : nullptr, transformed);
  for (const stEnvPolygon& p : list) {
    float u[4], v[4];
    for (int k = 0; k < p.iCorners; ++k) {
      stViewVertex& w = ctx.pView[p.awCorner[k]];
      const std::uint32_t alpha = w.dwClip >> 24;
      u[k] = p.afU[k], v[k] = p.afV[k];
      // A corner without alpha keeps its own coordinates and the colour it already has.
      if (!alpha) continue;
      ctx.pVertices[p.awCorner[k]].color = EnvColour(alpha, which, vertex_alpha);
      u[k] = add ? p.afU[k] + w.fEnvU : w.fEnvU;
      v[k] = add ? p.afV[k] + w.fEnvV : w.fEnvV;
      if (which == 1) w.dwClip &= ~kClipAlphaMask;
    }
    EmitModelPolygon(ctx, p.awCorner, p.iCorners, u, v, true, kClipShaded);
  }
  const bool flushed = effect && (effect->iFlags == CEffectTexture::kEnvironment || effect->iFlags == CEffectTexture::kSpecular);
  IDirect3DDevice3* device = g_D3D.m_pDevice;
  if (flushed) {
    if (vertex_alpha) g_D3D.m_bBatchVertexAlpha = 1;
    // Applies to this batch only; the stage goes back to modulate right after the flush.
    if (device && !g_D3D.m_bBatchVertexAlpha) device->SetTextureStageState(0, D3DTSS_COLOROP, g_D3D.m_dwTextureColorOp);
    FlushModelBatch(ctx, stats, counters, nullptr);
    if (device) device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  } else {
    // An effect of another kind draws nothing: the indices are dropped, but the batch is still
    // closed.
    ctx.iIndexCount = 0;
    FlushBatch(ctx, 0);
  }
  g_D3D.m_bBatchVertexAlpha = 0;
}

// --- the rigid model ------------------------------------------------------------------------

int RigidCorners(const stRmlPolygon& p, std::uint32_t* corner, float* u, float* v) {
  // Bit 0 of the first word marks a quad. Corners are packed two to a word, low half first: w[2] =
  // 0x00050003 names corners 3 and 5.
  const int n = (p.w[0] & 1u) ? 4 : 3;
  corner[0] = p.w[2] & 0xFFFFu, corner[1] = p.w[2] >> 16;
  // A triangle's third corner takes the whole word, and the caller has to check its range.
  corner[2] = n == 4 ? p.w[3] & 0xFFFFu : p.w[3];
  corner[3] = p.w[3] >> 16;
  std::memcpy(u, &p.w[4], 4 * sizeof(float));
  std::memcpy(v, &p.w[8], 4 * sizeof(float));
  return n;
}

// Searches every library's list, so callers that already know the library should use the
// DrawRigidModel overload that takes it. Null means no library holds the model.
const stObjectLibrary* FindRigidLibrary(CWorld* world, const stRigidModel* model) {
  if (!world || !model) return nullptr;
  for (const stObjectLibrary* l = static_cast<CWorldScene*>(world)->Libraries(); l; l = l->pNext)
    if (std::find(l->rigidModels.begin(), l->rigidModels.end(), model) != l->rigidModels.end()) return l;
  return nullptr;
}

namespace {

constexpr std::uint32_t kHighlighted = 0x40000000u;
constexpr std::uint32_t kHighlightBlue = 0xFF0000FFu, kHighlightRed = 0xFFFF0000u;
constexpr std::uint32_t kHighlightYellow = 0xFFFFFF00u;
constexpr std::uint32_t kPolygonHighlighted = 0x40u;
constexpr std::int32_t kPickRigid = 4;

bool Hardware() { return g_D3D.m_iRenderMode != D3DMODE_SOFTWARE; }

// Gives the rasteriser the two-argument shape FlushModelBatch expects.
void SoftLit(D3DTLVERTEX** v, const mtr_texture* t) { SoftTriAffineLit(v, t, 0); }


// A cursor over one part's polygons: polygon and remaining move together as materials are drawn,
// while first turns the part's own corner numbers into frame indices.
struct RigidPart {
  stRmlNode* node;
  const stRmlPolygon* polygon;  // the next to emit
  std::int32_t remaining;
  std::int32_t first;       // first vertex in the frame's arrays
  std::int32_t vertices;
};

class RigidModelPass {
 public:
  RigidModelPass(CViewObject& view, stRigidModel& model, const stObjectLibrary* library, float level)
      : view_(view), model_(model), library_(library), level_(SetRigidGhost(pass_, model.dwFlags, level)) {}

  // Step 2 and 3: the parts' vertices from `first` on; returns the vertex count used.
  std::int32_t Transform(stVisibleEntry* entries, std::int32_t count, const float* sun, const mat4& view_matrix,
                         std::int32_t first) {
    stViewArrays& a = ViewArrays();
    // Stops at the first entry of another model, even if count goes further.
    for (std::int32_t i = 0; i < count && entries[i].pOwner == &model_; ++i) {
      stRmlNode& node = *static_cast<stRmlNode*>(entries[i].pItem);
      const std::int32_t level = std::clamp<std::int32_t>(model_.iCurrentLevel, 0, kRmlMaxLevels - 1);
      const stRmlLevel& l = node.levels[level];
      const std::int32_t n = std::int32_t(l.dwVertexCount);
      // A part that has no polygons or positions, or does not fit in the arrays, is left out;
      // later, smaller parts may still fit.
      if (!l.pPolygons || !node.pX || first + n > a.iVertexCapacity) continue;
      BeginRigidPart(pass_, node.matrix, view_matrix, sun);
      const std::uint32_t o = l.dwVertexOffset;
      const stRigidVertices in{node.pX + o, node.pY + o, node.pZ + o, node.pRecords + o, n};
      ChooseRigidRoutine(node.dwFlags, model_.dwFlags)(pass_, in, a.pView + first, a.pScreen + first);
      float* intensity = ModelIntensities();
      // Copied out at once because the greys overwrite the colour field, while another material
      // may need the intensity again.
      for (std::int32_t k = 0; k < n; ++k) intensity[first + k] = RigidIntensity(a.pScreen[first + k]);
      parts_.push_back(RigidPart{&node, l.pPolygons, std::int32_t(l.dwPolygonCount), first, n});
      Stats().aiCounter[kRigidCounters.iPolygons] += std::int32_t(l.dwPolygonCount);
      Stats().aiCounter[kRigidCounters.iVertices] += n;
      first += n;
    }
    return first;
  }

  // The caller sets the environment angle and camera through this before Transform, whose routines
  // read them.
  stRigidPass& Pass() { return pass_; }

  // Step 4 to 8: material by material.
  void Polygons(std::int32_t transformed, std::vector<stEnvPolygon>* env) {
    transformed_ = transformed;
    env_ = env;
    scrolling_ = ScrollingTexture();
    // Each round draws at least one polygon of the material it finds, so the loop ends even when
    // parts with another frame wait for a later round.
    const mtr_material* material = nullptr;
    while (NextMaterial(&material)) DrawMaterial(material);
  }

 private:
  stRenderStats& Stats() { return view_.Counters(); }

  const mtr_material* Material(const stRmlPolygon& p) const {
    // A missing library or an index past its end gives null, which is drawn without a texture,
    // with ambient 0 and diffuse 1.
    return library_ && p.w[1] < library_->materials.size() ? library_->materials[p.w[1]] : nullptr;
  }

  const mtr_texture* ScrollingTexture() const {
    // Key 0 stands for no scrolling material.
    if (!library_ || model_.iMaterialKey == 0) return nullptr;
    for (std::size_t i = 0; i < library_->materialCodes.size() && i < library_->materials.size(); ++i)
      if (std::int32_t(library_->materialCodes[i]) == model_.iMaterialKey && library_->materials[i] &&
          library_->materials[i]->pTexsets)
        return library_->materials[i]->pTexsets->pFirst;
    return nullptr;
  }

  bool NextMaterial(const mtr_material** out) const {
    // Null is a valid material here, so a separate flag is needed to tell it from nothing found.
    bool found = false;
    for (const RigidPart& p : parts_) {
      if (p.remaining <= 0) continue;
      const mtr_material* m = Material(*p.polygon);
      // The lowest address wins, which brings together parts whose next polygons share a material;
      // null comes first.
      if (!found || reinterpret_cast<std::uintptr_t>(m) < reinterpret_cast<std::uintptr_t>(*out)) *out = m;
      found = true;
    }
    return found;
  }

  std::int32_t Frame(const RigidPart& p, const mtr_material* m) const { return m ? PartFrame(*p.node, *m) : 0; }

  void DrawMaterial(const mtr_material* material) {
    std::int32_t frame = 0;
    bool first = true;
    for (RigidPart& p : parts_) {
      if (p.remaining <= 0 || Material(*p.polygon) != material) continue;
      // The first part that matches fixes the frame, texture and light factors for the whole
      // batch.
      if (first) {
        frame = Frame(p, material);
        texture_ = material ? RigidBatchTexture(*material, frame) : nullptr;
        BeginBatch(ctx_, texture_, transformed_);
        ambient_ = material && material->pTexsets ? material->pTexsets->fAmbient : 0.0f;
        diffuse_ = material && material->pTexsets ? material->pTexsets->fDiffuse : 1.0f;
        first = false;
      } else if (Frame(p, material) != frame) {
        continue;  // drawn in a batch of its own frame
      }
      while (p.remaining > 0 && Material(*p.polygon) == material) {
        // Counted off before drawing, so a polygon that DrawPolygon rejects is used up as well.
        --p.remaining;
        DrawPolygon(p, *p.polygon, material);
        ++p.polygon;
      }
    }
    FlushModelBatch(ctx_, Stats(), kRigidCounters, SoftLit);
  }

  void DrawPolygon(const RigidPart& part, const stRmlPolygon& polygon, const mtr_material* material) {
    std::uint32_t c[4];
    float u[4], v[4];
    const int n = RigidCorners(polygon, c, u, v);
    std::uint16_t corner[4];
    for (int k = 0; k < n; ++k) {
      // Checked before the index is used: a bad corner drops the whole polygon.
      if (c[k] >= std::uint32_t(part.vertices)) return;  // names no vertex of the part
      corner[k] = std::uint16_t(part.first + std::int32_t(c[k]));
    }
    const stViewVertex* w = ctx_.pView;
    std::uint32_t and_code = kClipPlanes;
    for (int k = 0; k < n; ++k) and_code &= w[corner[k]].dwClip;
    if (and_code & kClipPlanes) return;
    // An orthographic view shows both sides, so back faces are dropped in perspective only.
    if (!g_ViewScreen.bOrthographic && !FrontFacing(w[corner[0]], w[corner[1]], w[corner[2]])) return;
    if (material && scrolling_)
      for (int k = 0; k < n; ++k) u[k] = ScrolledU(u[k], *material, scrolling_, model_.fPhase);
    // Picking branches off after the same culling and scrolling, so it can hit only what would be
    // drawn.
    if (g_PickState.bPicking) return Pick(part, polygon, corner, n, u, v);
    // Has to precede the emit, which gives the corners their texture coordinates: Colour skips
    // vertices that already have one.
    Colour(part, corner, n);
    const bool environment = (polygon.w[0] & kRigidPolygonEnvironment) != 0;
    // A polygon that could not be emitted gets no environment layer either.
    if (!EmitModelPolygon(ctx_, corner, n, u, v, environment, kClipShaded)) return;
    if (Hardware() && (polygon.w[0] & kPolygonHighlighted)) DrawHighlighted(corner, n, u, v);
    if (environment && (model_.dwFlags & kRigidEnvironment) && env_) {
      // Keeps the original corners, not the shared or clipped vertices, since those belong to the
      // base batch.
      stEnvPolygon e{};
      for (int k = 0; k < n; ++k) e.awCorner[k] = corner[k], e.afU[k] = u[k], e.afV[k] = v[k];
      e.iCorners = n;
      env_[EnvironmentList(texture_)].push_back(e);
    }
  }

  // Step 5: the grey of the batch's material at a vertex's first use; highlighted models and
  // parts take the editor's colour.
  void Colour(const RigidPart& part, const std::uint16_t* corner, int n) {
    const bool highlighted = Hardware() && ((model_.dwFlags | part.node->dwFlags) & kHighlighted);
    const std::uint32_t mark = texture_ && texture_->iFormat == 4 ? kHighlightRed : kHighlightBlue;
    const float* intensity = ModelIntensities();
    for (int k = 0; k < n; ++k) {
      if (ctx_.pView[corner[k]].dwClip & kClipUvSet) continue;
      ctx_.pVertices[corner[k]].color = highlighted ? mark : RigidGrey(level_, ambient_, diffuse_, intensity[corner[k]]);
    }
  }

  // The batch so far is drawn, then the polygon again alone in the highlight colour; the
  // vertices take their greys again at their next use.
  void DrawHighlighted(const std::uint16_t* corner, int n, const float* u, const float* v) {
    // Flushed first, or polygons waiting in the batch would take yellow at the corners they share.
    FlushModelBatch(ctx_, Stats(), kRigidCounters, SoftLit);
    for (int k = 0; k < n; ++k) ctx_.pVertices[corner[k]].color = kHighlightYellow;
    EmitModelPolygon(ctx_, corner, n, u, v, false, kClipShaded);
    FlushModelBatch(ctx_, Stats(), kRigidCounters, SoftLit);
  }

  void Pick(const RigidPart& part, const stRmlPolygon& polygon, const std::uint16_t* corner, int n, const float* u,
            const float* v) {
    // Remembered so that the triangles emitted for the test can be taken back.
    const std::int32_t before = ctx_.iIndexCount;
    if (!EmitModelPolygon(ctx_, corner, n, u, v, false, kClipShaded)) return;
    bool hit = false;
    const D3DTLVERTEX* s = ctx_.pVertices;
    const std::uint16_t* ix = ctx_.pIndices;
    for (std::int32_t i = before; i + 3 <= ctx_.iIndexCount; i += 3) {
      const D3DTLVERTEX* t[3] = {&s[ix[i]], &s[ix[i + 1]], &s[ix[i + 2]]};
      // The call stands left of the ||, so every triangle is tested even after a hit.
      hit = PickTestPolygon(t, 3) || hit;
    }
    ctx_.iIndexCount = before;
    if (!hit) return;
    // Written after a hit only, so a miss leaves the earlier pick as it was.
    g_PickState.iKind = kPickRigid;
    g_PickState.pObject = &model_;
    g_PickState.pOwner = part.node;
    g_PickState.pPolygon = &polygon;
  }

  CViewObject& view_;
  stRigidModel& model_;
  const stObjectLibrary* library_;
  // Must stay declared before level_: members are built in this order, and level_'s initialiser
  // writes into pass_.
  stRigidPass pass_;
  float level_;
  std::vector<RigidPart> parts_;
  std::int32_t transformed_ = 0;
  std::vector<stEnvPolygon>* env_ = nullptr;
  const mtr_texture* scrolling_ = nullptr;
  stEmitContext ctx_;
  mtr_texture* texture_ = nullptr;
  float ambient_ = 0.0f, diffuse_ = 1.0f;
};

}  // namespace

void DrawRigidModel(CViewObject& view, stVisibleEntry* entries, std::int32_t count, const float* sun, float level,
                    std::int32_t first_vertex) {
  // Without entries the model is null, and so is the library; the overload below then returns
  // early.
  const stRigidModel* model = count > 0 && entries ? static_cast<const stRigidModel*>(entries[0].pOwner) : nullptr;
  DrawRigidModel(view, entries, count, sun, level, first_vertex, FindRigidLibrary(view.World(), model));
}

void DrawRigidModel(CViewObject& view, stVisibleEntry* entries, std::int32_t count, const float* sun, float level,
                    std::int32_t first_vertex, const stObjectLibrary* library) {
  auto* cam_object = static_cast<CCameraObject*>(view.Desc().pCamera);
  if (!entries || count <= 0 || !entries[0].pOwner || !cam_object || !sun) return;
  // Locked before Transform writes the first vertex.
  if (Hardware()) g_D3D.LockVertexBuffer();
  stRigidModel& model = *static_cast<stRigidModel*>(entries[0].pOwner);
  const camera& cam = cam_object->Engine();
  model.dwFlags &= ~kRigidDrawn;
  RigidModelPass pass(view, model, library, level);
  pass.Pass().fEnvCos = view.EnvCos(), pass.Pass().fEnvSin = view.EnvSin();
  pass.Pass().afCamera[0] = cam.position.x, pass.Pass().afCamera[1] = cam.position.y;
  pass.Pass().afCamera[2] = cam.position.z;
  const std::int32_t transformed = pass.Transform(entries, count, sun, cam.clip, first_vertex);
  // Emptied before Polygons fills them, so no polygon of the previous model is drawn again.
  std::vector<stEnvPolygon>* env = BeginEnvironmentLists();
  pass.Polygons(transformed, env);
  CEffectTexture* first = model.apEffect[0];
  // A model with a single effect uses it for both lists.
  CEffectTexture* second = model.apEffect[1] ? model.apEffect[1] : first;
  // Drawn after all base batches, because these draws recolour the same vertices; list 0 comes
  // before list 1, which clears alpha as it goes.
  DrawEnvironmentList(env[0], 0, first, transformed, view.Counters(), kRigidCounters);
  DrawEnvironmentList(env[1], 1, second, transformed, view.Counters(), kRigidCounters);
}
