// Rigid-model drawing: vertex routines and the rules of the polygon pass.
#include "engine/world/view/rigid_draw.h"

#include <cmath>
#include <cstring>

#include "engine/display/records/mtr_records.h"

namespace {

enum class Style { kPlain, kNormal, kReflect, kGlint };

struct V3 {
  float x, y, z;
};

float Dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 Cross(V3 a, V3 b) { return V3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
// Lengths of the environment mappings carry 0.001 under the root.
float BiasedLength(V3 a) { return std::sqrt(Dot(a, a) + 0.001f); }

V3 Row(const mat4& m, int r) { return V3{m.m[4 * r], m.m[4 * r + 1], m.m[4 * r + 2]}; }

// The part's axis rows applied to a part-frame direction.
V3 ToWorld(const mat4& m, V3 n) {
  const V3 a = Row(m, 0), b = Row(m, 1), c = Row(m, 2);
  return V3{n.x * a.x + n.y * b.x + n.z * c.x, n.x * a.y + n.y * b.y + n.z * c.y, n.x * a.z + n.y * b.z + n.z * c.z};
}

V3 Normal(const stRmlVertexRecord& r) {
  V3 n;
  std::memcpy(&n, r.w, sizeof n);
  return n;
}

// ftol held to the i32 range.
std::int32_t Ftol(float f) {
  if (!(f == f)) return 0;
  if (f >= 2147483647.0f) return 2147483647;
  if (f <= -2147483648.0f) return -2147483647 - 1;
  return std::int32_t(f);
}

void NormalBased(const stRigidPass& p, V3 n, float* u, float* v) {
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
  const float l = 1.0f / BiasedLength(e);
  e = V3{e.x * l, e.y * l, e.z * l};
  const V3 nw = ToWorld(p.world, n);
  const V3 k = Cross(Cross(nw, e), nw);
  const V3 r{2.0f * k.x - e.x, 2.0f * k.y - e.y, 2.0f * k.z - e.z};
  const float length = std::sqrt(r.x * r.x + r.y * r.y + (r.z + 1.0f) * (r.z + 1.0f));
  // A reflection straight back along -z has no direction on the map: its centre.
  const float m = length > 0.0f ? 1.0f / length : 0.0f;
  *u = (r.x * p.fEnvCos + (r.z + 1.0f) * p.fEnvSin) * m * 0.5f + 0.5f;
  *v = 0.5f - r.y * m * 0.5f;
}

std::uint32_t GlintAlpha(const stRigidPass& p, float intensity, std::uint32_t word) {
  // Modular 32-bit product, as the glint has always been computed.
  const std::uint32_t scaled = std::uint32_t(Ftol((1.0f - intensity) * (float(p.dwGlintScale) * 0.5f)));
  return ((scaled * (word >> 16)) & 0xFF000000u) | 0x01000000u;
}

template <bool Clip, Style S>
void TransformLoop(const stRigidPass& p, const stRigidVertices& in, stViewVertex* view, D3DTLVERTEX* screen) {
  float glint_u = 0.0f, glint_v = 0.0f;
  if constexpr (S == Style::kGlint) GlintTexCoord(p, &glint_u, &glint_v);
  const V3 sun{p.afSun[0], p.afSun[1], p.afSun[2]};
  for (std::int32_t i = 0; i < in.iCount; ++i) {
    stViewVertex& w = view[i];
    D3DTLVERTEX& s = screen[i];
    const V3 n = Normal(in.pNormals[i]);
    const float lit = Dot(n, sun);
    const float intensity = lit > 0.0f ? lit : 0.0f;
    std::memcpy(&s.color, &intensity, sizeof intensity);
    TransformPoint(p.current.m, in.pX[i], in.pY[i], in.pZ[i], w);
    w.dwClip = Clip ? ClipCode(w, false) : 0u;
    if constexpr (S != Style::kPlain) {
      const std::uint32_t word = in.pNormals[i].w[3];
      if (word) {
        if constexpr (S == Style::kNormal) NormalBased(p, n, &w.fEnvU, &w.fEnvV);
        if constexpr (S == Style::kReflect) Reflection(p, n, V3{in.pX[i], in.pY[i], in.pZ[i]}, &w.fEnvU, &w.fEnvV);
        if constexpr (S == Style::kGlint) w.fEnvU = glint_u, w.fEnvV = glint_v;
        const std::uint32_t alpha = S == Style::kGlint ? GlintAlpha(p, lit, word) : p.dwAlphaMask & word;
        w.dwClip |= alpha & kClipAlphaMask;
      }
    }
    if (w.dwClip & kClipPlanes) continue;
    ProjectVertex(w, s);
  }
}

}  // namespace

void TransformRigidClipped(const stRigidPass& p, const stRigidVertices& in, stViewVertex* v, D3DTLVERTEX* s) {
  TransformLoop<true, Style::kPlain>(p, in, v, s);
}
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
  if ((part_flags & instance_flags & kRigidEnvironment) == 0) return clip ? TransformRigidClipped : TransformRigid;
  if (part_flags & kPartGlint) return clip ? TransformRigidGlintClipped : TransformRigidGlint;
  if (instance_flags & kRigidReflection) return clip ? TransformRigidReflectClipped : TransformRigidReflect;
  return clip ? TransformRigidEnvClipped : TransformRigidEnv;
}

void BeginRigidPart(stRigidPass& pass, const mat4& world, const mat4& view, const float* sun) {
  pass.world = world;
  mat_mul4(pass.current, world, view);
  const V3 s{sun[0], sun[1], sun[2]};
  for (int k = 0; k < 3; ++k) pass.afSun[k] = Dot(s, Row(world, k));
}

float SetRigidGhost(stRigidPass& pass, std::uint32_t instance_flags, float level) {
  const bool ghost = (instance_flags & kRigidGhost) != 0;
  pass.dwAlphaMask = ghost ? 0x7F000000u : 0xFF000000u;
  pass.dwGlintScale = ghost ? 0x3333u : 0xFFFFu;
  return ghost ? level * 0.6f : level;
}

float RigidIntensity(const D3DTLVERTEX& v) {
  float i;
  std::memcpy(&i, &v.color, sizeof i);
  return i;
}

std::uint32_t RigidGrey(float level, float ambient, float diffuse, float intensity) {
  std::int32_t g = Ftol(level * diffuse * intensity + level * ambient);
  g = g > 255 ? 255 : g < 0 ? 0 : g;
  return 0xFF000000u | std::uint32_t(g) * 0x010101u;
}

void GlintTexCoord(const stRigidPass& p, float* u, float* v) {
  stViewVertex origin{}, tip{};
  TransformPoint(p.current.m, 0.0f, 0.0f, 0.0f, origin);
  TransformPoint(p.current.m, 0.0f, 0.0f, 1.0f, tip);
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
  return first && part.dwTextureId == first->dwId && part.dwTextureId != 0 ? part.iNodeFrame : part.iTextureFrame;
}

mtr_texture* RigidBatchTexture(const mtr_material& material, std::int32_t part_frame) {
  const mtr_texset* s = material.pTexsets;
  if (!s || !s->pFirst) return nullptr;
  const std::int32_t frames = s->iNumTextures > 0 ? s->iNumTextures : 1;
  std::int32_t frame = s->fFrameTime >= 0.0f ? Ftol(std::nearbyint(float(frames) * s->fFrameTime)) : part_frame;
  frame = frame >= frames ? frames - 1 : frame < 0 ? 0 : frame;
  mtr_texture* t = s->pFirst;
  // The chain is followed no further than it goes.
  for (std::int32_t k = 0; k < frame && t->pNext; ++k) t = t->pNext;
  return t;
}

float ScrolledU(float u, const mtr_material& material, const mtr_texture* scrolling, float offset) {
  return scrolling && FirstTexture(material) == scrolling ? u + offset : u;
}

int EnvironmentList(const mtr_texture* base) { return base && base->iFormat == 4 ? 1 : 0; }
