#include "platform/directx/raster/raster.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>

#include <emmintrin.h>  // SSE2: part of every x86-64

namespace platform::raster {
namespace {

// ---------------------------------------------------------------------------
// Small fixed-point helpers

constexpr int kSubBits = 4;               // vertex positions snap to 1/16 pixel
constexpr std::int64_t kSub = 1 << kSubBits;
constexpr float kMaxCoord = 16777216.0f;  // 2^24 pixels: far beyond any guard band, and edge sums fit int64
constexpr float kFix = 65536.0f;

inline std::uint32_t Mul8(std::uint32_t a, std::uint32_t b) {
  const std::uint32_t t = a * b + 128;
  return (t + (t >> 8)) >> 8;  // round(a * b / 255)
}
// round((a * f + b * (255 - f)) / 255)
inline std::uint32_t Lerp8(std::uint32_t a, std::uint32_t b, std::uint32_t f) {
  const std::uint32_t t = a * f + b * (255 - f) + 128;
  return (t + (t >> 8)) >> 8;
}
inline std::uint32_t Sat8(std::uint32_t v) { return v > 255 ? 255 : v; }

inline std::int64_t FloorDiv(std::int64_t n, std::int64_t d) {  // d > 0
  return n >= 0 ? n / d : -((-n + d - 1) / d);
}
inline std::int64_t CeilDiv(std::int64_t n, std::int64_t d) { return -FloorDiv(-n, d); }

// Floor of a value already scaled to 16.16 fixed, range kept well inside int64.
inline std::int64_t ToFix64(float s) {
  s = std::min(std::max(s, -70368744177664.0f), 70368744177664.0f);  // 2^46
  if (s != s) return 0;  // NaN
  const std::int64_t i = static_cast<std::int64_t>(s);
  return static_cast<float>(i) > s ? i - 1 : i;
}

inline float Clamp01(float v) { return !(v > 0.0f) ? 0.0f : (v > 1.0f ? 1.0f : v); }  // NaN gives 0

// Compare functions as three bits: passes on less (1), equal (2), greater (4).
inline unsigned CompareMask(CompareFunc f) {
  switch (f) {
    case CompareFunc::kNever: return 0;
    case CompareFunc::kLess: return 1;
    case CompareFunc::kEqual: return 2;
    case CompareFunc::kLessEqual: return 3;
    case CompareFunc::kGreater: return 4;
    case CompareFunc::kNotEqual: return 5;
    case CompareFunc::kGreaterEqual: return 6;
    case CompareFunc::kAlways: return 7;
  }
  return 7;
}
inline bool Passes(unsigned mask, std::uint32_t a, std::uint32_t b) {
  const unsigned idx = (a > b ? 2u : 0u) + (a == b ? 1u : 0u);
  return ((mask >> idx) & 1u) != 0;
}

// ---------------------------------------------------------------------------
// Colour packing

struct PackTable {
  std::uint16_t r[256], g[256], b[256];
};

PackTable MakePackTable(PixelFormat f) {
  PackTable t{};
  const int gBits = f == PixelFormat::kRgb565 ? 6 : 5;
  const int gMax = (1 << gBits) - 1;
  for (int c = 0; c < 256; ++c) {
    const int r5 = (c * 31 + 127) / 255;
    const int gg = (c * gMax + 127) / 255;
    t.r[c] = static_cast<std::uint16_t>(r5 << (5 + gBits));
    t.g[c] = static_cast<std::uint16_t>(gg << 5);
    t.b[c] = static_cast<std::uint16_t>(r5);
  }
  return t;
}

const PackTable& Pack(PixelFormat f) {
  static const PackTable k565 = MakePackTable(PixelFormat::kRgb565);
  static const PackTable k555 = MakePackTable(PixelFormat::kRgb555);
  return f == PixelFormat::kRgb565 ? k565 : k555;
}

inline std::uint32_t Expand5(std::uint32_t v) { return (v << 3) | (v >> 2); }
inline std::uint32_t Expand6(std::uint32_t v) { return (v << 2) | (v >> 4); }

inline void Unpack(PixelFormat f, std::uint16_t p, std::uint32_t& r, std::uint32_t& g, std::uint32_t& b) {
  if (f == PixelFormat::kRgb565) {
    r = Expand5(p >> 11);
    g = Expand6((p >> 5) & 63);
  } else {
    r = Expand5((p >> 10) & 31);
    g = Expand5((p >> 5) & 31);
  }
  b = Expand5(p & 31);
}

// ---------------------------------------------------------------------------
// Textures

struct TexInfo {
  const std::uint8_t* base = nullptr;
  std::ptrdiff_t pitch = 0;
  int w = 0, h = 0;
  bool pow2u = false, pow2v = false;
  bool clampU = false, clampV = false;
  bool bilinear = false;
  bool key = false;
  std::uint32_t keyValue = 0;
  const std::uint32_t* palette = nullptr;
};

template <TexelFormat F>
inline std::uint32_t RawInRow(const std::uint8_t* row, std::ptrdiff_t x) {
  if constexpr (F == TexelFormat::kPal8) {
    return row[x];
  } else if constexpr (F == TexelFormat::kArgb8888 || F == TexelFormat::kXrgb8888) {
    std::uint32_t v;
    std::memcpy(&v, row + 4 * x, 4);
    return v;
  } else {
    std::uint16_t v;
    std::memcpy(&v, row + 2 * x, 2);
    return v;
  }
}

template <TexelFormat F>
inline std::uint32_t Raw(const TexInfo& t, int x, int y) {
  return RawInRow<F>(t.base + y * t.pitch, x);
}

// Raw texel to 0xAARRGGBB.
template <TexelFormat F>
inline std::uint32_t ToArgb(const TexInfo& t, std::uint32_t p) {
  if constexpr (F == TexelFormat::kRgb565) {
    return 0xFF000000u | (Expand5(p >> 11) << 16) | (Expand6((p >> 5) & 63) << 8) | Expand5(p & 31);
  } else if constexpr (F == TexelFormat::kXrgb1555 || F == TexelFormat::kArgb1555) {
    std::uint32_t a = 0xFF000000u;
    if constexpr (F == TexelFormat::kArgb1555) a = (p & 0x8000) ? 0xFF000000u : 0u;
    return a | (Expand5((p >> 10) & 31) << 16) | (Expand5((p >> 5) & 31) << 8) | Expand5(p & 31);
  } else if constexpr (F == TexelFormat::kArgb4444) {
    return (((p >> 12) & 15) * 0x11u << 24) | (((p >> 8) & 15) * 0x11u << 16) | (((p >> 4) & 15) * 0x11u << 8) |
           ((p & 15) * 0x11u);
  } else if constexpr (F == TexelFormat::kArgb8888) {
    return p;
  } else if constexpr (F == TexelFormat::kXrgb8888) {
    return p | 0xFF000000u;
  } else {
    return t.palette[p & 0xFF];
  }
}

// Texel column or row i (any int64) wrapped or clamped into 0..n-1.
inline int WrapIndex(std::int64_t i, int n, bool pow2, bool clamp) {
  if (clamp) return i < 0 ? 0 : (i >= n ? n - 1 : static_cast<int>(i));
  if (pow2) return static_cast<int>(i & (n - 1));
  const std::int64_t m = i % n;
  return static_cast<int>(m < 0 ? m + n : m);
}

// Packed lerp of the two channels in 0x00FF00FF between a and b, f 0..256.
inline std::uint32_t LerpPair(std::uint32_t a, std::uint32_t b, std::uint32_t f) {
  return (((a & 0x00FF00FFu) * (256 - f) + (b & 0x00FF00FFu) * f) >> 8) & 0x00FF00FFu;
}
inline std::uint32_t LerpArgb(std::uint32_t a, std::uint32_t b, std::uint32_t f) {
  return LerpPair(a, b, f) | (LerpPair(a >> 8, b >> 8, f) << 8);
}

// Samples at 16.16 texel coordinates; false when the texel is keyed out.
template <TexelFormat F>
inline bool Sample(const TexInfo& t, std::int64_t u, std::int64_t v, std::uint32_t& out) {
  if (!t.bilinear) {
    const int x = WrapIndex(u >> 16, t.w, t.pow2u, t.clampU);
    const int y = WrapIndex(v >> 16, t.h, t.pow2v, t.clampV);
    const std::uint32_t p = Raw<F>(t, x, y);
    if (t.key && p == t.keyValue) return false;
    out = ToArgb<F>(t, p);
    return true;
  }
  const std::int64_t uu = u - 0x8000, vv = v - 0x8000;
  const std::uint32_t fx = static_cast<std::uint32_t>((uu >> 8) & 0xFF);
  const std::uint32_t fy = static_cast<std::uint32_t>((vv >> 8) & 0xFF);
  const int x0 = WrapIndex(uu >> 16, t.w, t.pow2u, t.clampU);
  const int y0 = WrapIndex(vv >> 16, t.h, t.pow2v, t.clampV);
  const int x1 = WrapIndex((uu >> 16) + 1, t.w, t.pow2u, t.clampU);
  const int y1 = WrapIndex((vv >> 16) + 1, t.h, t.pow2v, t.clampV);
  std::uint32_t p00 = Raw<F>(t, x0, y0), p10 = Raw<F>(t, x1, y0), p01 = Raw<F>(t, x0, y1), p11 = Raw<F>(t, x1, y1);
  if (t.key) {
    // The nearest texel decides; keyed neighbours take its colour so no key
    // colour bleeds into the edge.
    const std::uint32_t n = fy >= 128 ? (fx >= 128 ? p11 : p01) : (fx >= 128 ? p10 : p00);
    if (n == t.keyValue) return false;
    if (p00 == t.keyValue) p00 = n;
    if (p10 == t.keyValue) p10 = n;
    if (p01 == t.keyValue) p01 = n;
    if (p11 == t.keyValue) p11 = n;
  }
  const std::uint32_t top = LerpArgb(ToArgb<F>(t, p00), ToArgb<F>(t, p10), fx);
  const std::uint32_t bottom = LerpArgb(ToArgb<F>(t, p01), ToArgb<F>(t, p11), fx);
  out = LerpArgb(top, bottom, fy);
  return true;
}

// ---------------------------------------------------------------------------
// Draw context: everything a span needs, resolved once per call.

enum Attr { kZ, kQ, kUQ, kVQ, kDR, kDG, kDB, kDA, kSR, kSG, kSB, kFog, kAttrCount };

struct Tri {
  float x0 = 0, y0 = 0;  // reference point (snapped position of the first vertex)
  float a[kAttrCount] = {}, ax[kAttrCount] = {}, ay[kAttrCount] = {};
  bool affine = true;  // u, v are linear in screen space
};

struct Ctx {
  const RasterState* s = nullptr;
  const RasterTarget* t = nullptr;
  int clipL = 0, clipT = 0, clipR = 0, clipB = 0;
  PixelFormat fmt = PixelFormat::kRgb565;
  const PackTable* pack = nullptr;
  bool zTest = false, zWrite = false;
  unsigned zMask = 7;
  bool alphaTest = false;
  unsigned alphaMask = 7;
  std::uint32_t alphaRef = 0;
  bool blend = false;
  bool blendStdAlpha = false;  // source alpha, inverse source alpha
  bool blendAdd = false;       // one, one
  bool fog = false;
  bool tableFog = false;
  const std::uint8_t* fogTable = nullptr;  // 1024 factors indexed by z16 >> 6
  std::uint32_t fogR = 0, fogG = 0, fogB = 0;
  bool specular = false;
  bool textured = false;
  bool defaultCombine = false;  // colour = texture x diffuse, alpha = texture or texture x diffuse
  bool alphaModulate = false;
  TexInfo tex;
  float texW = 1.0f, texH = 1.0f;
  int texRowShift = 0;  // log2 of the texture width rounded up
  int spanChannels = 8;
  void (*perspectiveSpan)(const Ctx&, const Tri&, int, int, int) = nullptr;  // fast path: spans of perspective triangles  // colour interpolants a span needs: 3 (diffuse colour) or all 8
};

// Factor of one blend operand, per channel.
inline void Factor(BlendFactor f, std::uint32_t sr, std::uint32_t sg, std::uint32_t sb, std::uint32_t sa,
                   std::uint32_t dr, std::uint32_t dg, std::uint32_t db, std::uint32_t& fr, std::uint32_t& fg,
                   std::uint32_t& fb) {
  switch (f) {
    case BlendFactor::kZero: fr = fg = fb = 0; return;
    case BlendFactor::kOne: fr = fg = fb = 255; return;
    case BlendFactor::kSrcColor: fr = sr; fg = sg; fb = sb; return;
    case BlendFactor::kInvSrcColor: fr = 255 - sr; fg = 255 - sg; fb = 255 - sb; return;
    case BlendFactor::kSrcAlpha: fr = fg = fb = sa; return;
    case BlendFactor::kInvSrcAlpha: fr = fg = fb = 255 - sa; return;
    case BlendFactor::kDestAlpha: fr = fg = fb = 255; return;
    case BlendFactor::kInvDestAlpha: fr = fg = fb = 0; return;
    case BlendFactor::kDestColor: fr = dr; fg = dg; fb = db; return;
    case BlendFactor::kInvDestColor: fr = 255 - dr; fg = 255 - dg; fb = 255 - db; return;
    case BlendFactor::kSrcAlphaSat: fr = fg = fb = 0; return;  // min(sa, 1 - da), da being 1
  }
  fr = fg = fb = 255;
}

struct Rgba {
  std::uint32_t r, g, b, a;
};

inline Rgba FromArgb(std::uint32_t c) { return {(c >> 16) & 255, (c >> 8) & 255, c & 255, c >> 24}; }

inline std::uint32_t OpChannel(TextureOp op, std::uint32_t a1, std::uint32_t a2, std::uint32_t texA,
                               std::uint32_t diffA, std::uint32_t diffuse) {
  switch (op) {
    case TextureOp::kDisable: return diffuse;
    case TextureOp::kSelectArg1: return a1;
    case TextureOp::kSelectArg2: return a2;
    case TextureOp::kModulate: return Mul8(a1, a2);
    case TextureOp::kModulate2x: return Sat8(2 * Mul8(a1, a2));
    case TextureOp::kAdd: return Sat8(a1 + a2);
    case TextureOp::kBlendTextureAlpha: return Lerp8(a1, a2, texA);
    case TextureOp::kBlendDiffuseAlpha: return Lerp8(a1, a2, diffA);
  }
  return a1;
}

inline Rgba Arg(TextureArg a, const Rgba& diff, const Rgba& tex, const Rgba& spec) {
  switch (a) {
    case TextureArg::kDiffuse:
    case TextureArg::kCurrent: return diff;
    case TextureArg::kTexture: return tex;
    case TextureArg::kSpecular: return spec;
  }
  return diff;
}

Rgba Combine(const RasterState& s, const Rgba& diff, const Rgba& tex, const Rgba& spec) {
  const Rgba c1 = Arg(s.colorArg1, diff, tex, spec), c2 = Arg(s.colorArg2, diff, tex, spec);
  const Rgba a1 = Arg(s.alphaArg1, diff, tex, spec), a2 = Arg(s.alphaArg2, diff, tex, spec);
  Rgba o;
  o.r = OpChannel(s.colorOp, c1.r, c2.r, tex.a, diff.a, diff.r);
  o.g = OpChannel(s.colorOp, c1.g, c2.g, tex.a, diff.a, diff.g);
  o.b = OpChannel(s.colorOp, c1.b, c2.b, tex.a, diff.a, diff.b);
  o.a = OpChannel(s.alphaOp, a1.a, a2.a, tex.a, diff.a, diff.a);
  return o;
}

// ---------------------------------------------------------------------------
// The span: pixels [xs, xe) of row y, all inside the clip rectangle.

// Start values and per-pixel steps of one span.
struct Span {
  std::uint16_t* crow;
  std::uint16_t* zrow;
  std::int64_t z, dz;  // z x 65535 in 16.16, plus one half so that z >> 16 rounds
  std::int32_t ch[8], dch[8];  // diffuse r g b a, specular r g b, fog: 8.16
  float q, dq, uq, duq, vq, dvq;  // perspective spans
  std::int64_t u, v, du, dv;      // affine spans: 16.16 texels
  bool perspective;
};

// 1 / k as a float, from a table for the usual span lengths.
struct StepReciprocals {
  float r[1024];
  StepReciprocals() {
    r[0] = 0.0f;
    for (int k = 1; k < 1024; ++k) r[k] = 1.0f / static_cast<float>(k);
  }
};
const StepReciprocals kStepReciprocals;
inline float StepReciprocal(int k) { return k < 1024 ? kStepReciprocals.r[k] : 1.0f / static_cast<float>(k); }

// Attributes i to i + 3 at (fx, fy), each computed as a + ax fx + ay fy.
inline __m128 At4(const Tri& t, int i, __m128 fx, __m128 fy) {
  return _mm_add_ps(_mm_add_ps(_mm_loadu_ps(t.a + i), _mm_mul_ps(_mm_loadu_ps(t.ax + i), fx)),
                    _mm_mul_ps(_mm_loadu_ps(t.ay + i), fy));
}
// Colour channel interpolants are 8.16 fixed, 0..255: four at a time, NaN giving 0.
inline __m128i ChannelFix4(__m128 v) {
  const __m128 positive = _mm_cmpgt_ps(v, _mm_setzero_ps());  // false for NaN
  const __m128 held = _mm_min_ps(v, _mm_set1_ps(255.0f));
  const __m128i r = _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(held, _mm_set1_ps(kFix)), _mm_set1_ps(0.5f)));
  return _mm_and_si128(r, _mm_castps_si128(positive));
}

// Colour channels first to first + 3 of a span: start values and steps, 0 beyond `count`.
inline void SpanChannels4(const Tri& t, int first, int count, __m128 fx0, __m128 fx1, __m128 fy, __m128 inv,
                          Span& sp) {
  if (first >= count) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sp.ch + first), _mm_setzero_si128());
    _mm_storeu_si128(reinterpret_cast<__m128i*>(sp.dch + first), _mm_setzero_si128());
    return;
  }
  const __m128i a = ChannelFix4(At4(t, kDR + first, fx0, fy));
  const __m128i b = ChannelFix4(At4(t, kDR + first, fx1, fy));
  const __m128i d = _mm_cvttps_epi32(_mm_mul_ps(_mm_cvtepi32_ps(_mm_sub_epi32(b, a)), inv));
  const __m128i used = _mm_cmplt_epi32(_mm_setr_epi32(0, 1, 2, 3), _mm_set1_epi32(count - first));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(sp.ch + first), _mm_and_si128(a, used));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(sp.dch + first), _mm_and_si128(d, used));
}

template <bool kTex>
inline void SetUpSpan(const Ctx& c, const Tri& t, int y, int xs, int xe, Span& sp) {
  const RasterTarget& tg = *c.t;
  sp.crow = reinterpret_cast<std::uint16_t*>(reinterpret_cast<std::uint8_t*>(tg.color) +
                                             static_cast<std::ptrdiff_t>(y) * tg.colorPitch);
  sp.zrow = nullptr;
  if (c.zTest || c.zWrite)
    sp.zrow = reinterpret_cast<std::uint16_t*>(reinterpret_cast<std::uint8_t*>(tg.depth) +
                                               static_cast<std::ptrdiff_t>(y) * tg.depthPitch);
  const int n = xe - xs;
  const float fx0 = static_cast<float>(xs) - t.x0, fx1 = static_cast<float>(xe - 1) - t.x0;
  const float fy = static_cast<float>(y) - t.y0;
  const float invSteps = n > 1 ? StepReciprocal(n - 1) : 0.0f;
  auto at = [&](int i, float fx) { return t.a[i] + t.ax[i] * fx + t.ay[i] * fy; };

  // Depth and colours: both ends clamped and steps rounded toward zero, so no
  // pixel leaves the range.
  const double z0 = Clamp01(at(kZ, fx0)), z1 = Clamp01(at(kZ, fx1));
  sp.z = static_cast<std::int64_t>(z0 * (65535.0 * 65536.0) + 32768.0);
  const std::int64_t zEnd = static_cast<std::int64_t>(z1 * (65535.0 * 65536.0) + 32768.0);
  sp.dz = static_cast<std::int64_t>(static_cast<double>(zEnd - sp.z) * static_cast<double>(invSteps));
  const __m128 vfx0 = _mm_set1_ps(fx0), vfx1 = _mm_set1_ps(fx1), vfy = _mm_set1_ps(fy), vinv = _mm_set1_ps(invSteps);
  SpanChannels4(t, 0, c.spanChannels, vfx0, vfx1, vfy, vinv, sp);
  SpanChannels4(t, 4, c.spanChannels, vfx0, vfx1, vfy, vinv, sp);
  sp.perspective = kTex && !t.affine;
  if constexpr (kTex) {
    sp.q = at(kQ, fx0);
    sp.dq = t.ax[kQ];
    sp.uq = at(kUQ, fx0);
    sp.duq = t.ax[kUQ];
    sp.vq = at(kVQ, fx0);
    sp.dvq = t.ax[kVQ];
    if (!sp.perspective) {
      sp.u = ToFix64(sp.uq);
      sp.v = ToFix64(sp.vq);
      sp.du = static_cast<std::int64_t>(static_cast<double>(ToFix64(at(kUQ, fx1)) - sp.u) * invSteps);
      sp.dv = static_cast<std::int64_t>(static_cast<double>(ToFix64(at(kVQ, fx1)) - sp.v) * invSteps);
    }
  }
}

inline float SafeRecip(float q) { return 1.0f / (q > 1e-30f ? q : 1e-30f); }  // NaN: the bound

// Every state: pixels [xs, xe) of row y, all inside the clip rectangle.
template <TexelFormat F, bool kTex>
void DrawSpan(const Ctx& c, const Tri& t, int y, int xs, int xe) {
  Span sp;
  SetUpSpan<kTex>(c, t, y, xs, xe, sp);
  std::uint16_t* const crow = sp.crow;
  std::uint16_t* const zrow = sp.zrow;
  std::int64_t z = sp.z, u = sp.u, v = sp.v;
  std::int32_t ch[8];
  for (int k = 0; k < 8; ++k) ch[k] = sp.ch[k];
  float k = 0.0f;  // pixel index within the span, for the perspective terms

  const Rgba fogc{c.fogR, c.fogG, c.fogB, 0};
  const RasterState& s = *c.s;
  for (int x = xs; x < xe; ++x) {
    {
      const std::uint32_t z16 = static_cast<std::uint32_t>(z >> 16);
      do {
        if (c.zTest && !Passes(c.zMask, z16, zrow[x])) break;
        Rgba diff{static_cast<std::uint32_t>(ch[0]) >> 16, static_cast<std::uint32_t>(ch[1]) >> 16,
                  static_cast<std::uint32_t>(ch[2]) >> 16, static_cast<std::uint32_t>(ch[3]) >> 16};
        Rgba out = diff;
        Rgba spec{0, 0, 0, 0};
        if (c.specular || !c.defaultCombine)
          spec = {static_cast<std::uint32_t>(ch[4]) >> 16, static_cast<std::uint32_t>(ch[5]) >> 16,
                  static_cast<std::uint32_t>(ch[6]) >> 16, 0};
        if constexpr (kTex) {
          if (sp.perspective) {
            const float inv = SafeRecip(sp.q + sp.dq * k);
            u = ToFix64((sp.uq + sp.duq * k) * inv);
            v = ToFix64((sp.vq + sp.dvq * k) * inv);
          }
          std::uint32_t texel;
          if (!Sample<F>(c.tex, u, v, texel)) break;
          const Rgba tx = FromArgb(texel);
          if (c.defaultCombine) {
            out.r = Mul8(tx.r, diff.r);
            out.g = Mul8(tx.g, diff.g);
            out.b = Mul8(tx.b, diff.b);
            out.a = c.alphaModulate ? Mul8(tx.a, diff.a) : tx.a;
          } else {
            out = Combine(s, diff, tx, spec);
          }
        } else if (!c.defaultCombine) {
          out = Combine(s, diff, diff, spec);
        }
        if (c.specular) {
          out.r = Sat8(out.r + spec.r);
          out.g = Sat8(out.g + spec.g);
          out.b = Sat8(out.b + spec.b);
        }
        if (c.fog) {
          const std::uint32_t f =
              c.tableFog ? c.fogTable[z16 >> 6] : static_cast<std::uint32_t>(ch[7]) >> 16;
          out.r = Lerp8(out.r, fogc.r, f);
          out.g = Lerp8(out.g, fogc.g, f);
          out.b = Lerp8(out.b, fogc.b, f);
        }
        if (c.alphaTest && !Passes(c.alphaMask, out.a, c.alphaRef)) break;
        if (c.blend) {
          std::uint32_t dr, dg, db;
          Unpack(c.fmt, crow[x], dr, dg, db);
          if (c.blendStdAlpha) {
            out.r = Lerp8(out.r, dr, out.a);
            out.g = Lerp8(out.g, dg, out.a);
            out.b = Lerp8(out.b, db, out.a);
          } else if (c.blendAdd) {
            out.r = Sat8(out.r + dr);
            out.g = Sat8(out.g + dg);
            out.b = Sat8(out.b + db);
          } else {
            std::uint32_t sr, sg, sb, fr, fg, fb;
            Factor(s.srcBlend, out.r, out.g, out.b, out.a, dr, dg, db, sr, sg, sb);
            Factor(s.dstBlend, out.r, out.g, out.b, out.a, dr, dg, db, fr, fg, fb);
            out.r = Sat8(Mul8(out.r, sr) + Mul8(dr, fr));
            out.g = Sat8(Mul8(out.g, sg) + Mul8(dg, fg));
            out.b = Sat8(Mul8(out.b, sb) + Mul8(db, fb));
          }
        }
        crow[x] = static_cast<std::uint16_t>(c.pack->r[out.r] | c.pack->g[out.g] | c.pack->b[out.b]);
        if (c.zWrite) zrow[x] = static_cast<std::uint16_t>(z16);
      } while (false);
      z += sp.dz;
      for (int k = 0; k < 8; ++k) ch[k] += sp.dch[k];
      if constexpr (kTex) {
        if (sp.perspective) {
          k += 1.0f;
        } else {
          u += sp.du;
          v += sp.dv;
        }
      }
    }
  }
}

// Colours of the fast path: the modulating factors m = d x 256 / 255 (0 to
// 256, linear in d) in three 21-bit lanes of 9.12 fixed, r on top. Each lane
// stays within its range over the span, so packed adds of signed steps never
// carry between lanes.
inline std::int64_t ToM(std::int32_t d) {  // 8.16 colour to 9.12 factor
  return (static_cast<std::int64_t>(d) * 256 / 255) >> 4;
}
inline std::int64_t ToMStep(std::int32_t d) {  // rounded toward zero
  const std::int64_t v = static_cast<std::int64_t>(d) * 256 / 255;
  return v >= 0 ? (v >> 4) : -((-v) >> 4);
}

// Pixel values for a factor m (0 to 256): the colour d = m x 255 / 256, rounded.
struct FactorPack {
  std::uint16_t r[257], g[257], b[257];
};
FactorPack MakeFactorPack(PixelFormat f) {
  const PackTable& p = Pack(f);
  FactorPack t{};
  for (int m = 0; m <= 256; ++m) {
    const int d = (m * 255 + 128) / 256;
    t.r[m] = p.r[d];
    t.g[m] = p.g[d];
    t.b[m] = p.b[d];
  }
  return t;
}
const FactorPack& PackByFactor(PixelFormat f) {
  static const FactorPack k565 = MakeFactorPack(PixelFormat::kRgb565);
  static const FactorPack k555 = MakeFactorPack(PixelFormat::kRgb555);
  return f == PixelFormat::kRgb565 ? k565 : k555;
}

enum class ZMode { kNone, kLessEqual, kOther };

// The common state: depth test and write, Gouraud or flat colour, optionally a
// point-sampled wrapped power-of-two texture modulated by the diffuse colour;
// no blending, alpha test, fog, specular or colour key.
// Floor of four floats in int range.
inline __m128i FloorToInt(__m128 x) {
  const __m128i t = _mm_cvttps_epi32(x);
  const __m128 above = _mm_cmpgt_ps(_mm_cvtepi32_ps(t), x);  // truncated up: negative with a fraction
  return _mm_add_epi32(t, _mm_castps_si128(above));       // adds -1 there
}

template <TexelFormat F>
constexpr int TexelShift() {  // log2 of bytes per texel
  return F == TexelFormat::kPal8 ? 0 : ((F == TexelFormat::kArgb8888 || F == TexelFormat::kXrgb8888) ? 2 : 1);
}

template <TexelFormat F, PixelFormat P, bool kTex, ZMode kZ, bool kPersp>
void FastSpan(const Ctx& c, const Tri& t, int y, int xs, int xe) {
  Span sp;
  SetUpSpan<kTex>(c, t, y, xs, xe, sp);
  std::uint16_t* const crow = sp.crow;
  std::uint16_t* const zrow = sp.zrow;
  const bool zWrite = c.zWrite;
  const unsigned zMask = c.zMask;
  std::int64_t z = sp.z;
  const std::int64_t dz = sp.dz;
  // Colour steps rounded toward zero keep every lane inside its range.
  std::int64_t rgb = (ToM(sp.ch[0]) << 42) + (ToM(sp.ch[1]) << 21) + ToM(sp.ch[2]);
  const std::int64_t drgb = ToMStep(sp.dch[0]) * (std::int64_t{1} << 42) + ToMStep(sp.dch[1]) * (std::int64_t{1} << 21) +
                            ToMStep(sp.dch[2]);
  const TexInfo& tx = c.tex;
  const std::uint8_t* const tbase = tx.base;
  const std::ptrdiff_t tpitch = tx.pitch;
  const std::int32_t umask = tx.w - 1, vmask = tx.h - 1;
  const PackTable& pk = *c.pack;
  const FactorPack& pm = PackByFactor(P);

  // One pixel whose texel (when textured) is at `texel`.
  auto pixel = [&](int x, const std::uint8_t* texel) __attribute__((always_inline)) {
    const std::uint32_t z16 = static_cast<std::uint32_t>(z >> 16);
    bool pass = true;
    if constexpr (kZ == ZMode::kLessEqual) pass = z16 <= zrow[x];
    if constexpr (kZ == ZMode::kOther) pass = Passes(zMask, z16, zrow[x]);
    if (pass) {
      // Channels times m / 256, rounded.
      const std::uint32_t mr = static_cast<std::uint32_t>(rgb >> 54) & 511u;
      const std::uint32_t mg = static_cast<std::uint32_t>(rgb >> 33) & 511u;
      const std::uint32_t mb = static_cast<std::uint32_t>(rgb >> 12) & 511u;
      std::uint16_t out;
      if constexpr (kTex) {
        if constexpr (F == TexelFormat::kRgb565 && P == PixelFormat::kRgb565) {
          std::uint16_t p;
          std::memcpy(&p, texel, 2);
          // Stays in 5-6-5: each channel scaled by its modulating factor.
          const std::uint32_t r5 = ((p >> 11) * mr + 128) >> 8;
          const std::uint32_t g6 = (((p >> 5) & 63u) * mg + 128) >> 8;
          const std::uint32_t b5 = ((p & 31u) * mb + 128) >> 8;
          out = static_cast<std::uint16_t>((r5 << 11) | (g6 << 5) | b5);
        } else {
          const std::uint32_t argb = ToArgb<F>(tx, RawInRow<F>(texel, 0));
          out = static_cast<std::uint16_t>(pk.r[(((argb >> 16) & 255) * mr + 128) >> 8] |
                                           pk.g[(((argb >> 8) & 255) * mg + 128) >> 8] |
                                           pk.b[((argb & 255) * mb + 128) >> 8]);
        }
      } else {
        (void)texel;
        out = static_cast<std::uint16_t>(pm.r[mr] | pm.g[mg] | pm.b[mb]);
      }
      crow[x] = out;
      if (kZ != ZMode::kNone && zWrite) zrow[x] = static_cast<std::uint16_t>(z16);
    }
    z += dz;
    rgb += drgb;
  };

  if constexpr (kTex && kPersp) {
    // Four pixels at a time: q, u q and v q evaluated at pixel k of the span as
    // start + step x k, one exact divide per pixel, u and v floored to 24.8
    // fixed texels (the same texels as the general loop), turned into byte
    // offsets of the texels.
    const __m128 q0 = _mm_set1_ps(sp.q), dq = _mm_set1_ps(sp.dq);
    const __m128 uq0 = _mm_set1_ps(sp.uq * (1.0f / 256.0f)), duq = _mm_set1_ps(sp.duq * (1.0f / 256.0f));
    const __m128 vq0 = _mm_set1_ps(sp.vq * (1.0f / 256.0f)), dvq = _mm_set1_ps(sp.dvq * (1.0f / 256.0f));
    const __m128 lo = _mm_set1_ps(-2.0e9f), hi = _mm_set1_ps(2.0e9f), minQ = _mm_set1_ps(1e-30f);
    const __m128 one = _mm_set1_ps(1.0f), four = _mm_set1_ps(4.0f);
    __m128 kv = _mm_setr_ps(0.0f, 1.0f, 2.0f, 3.0f);
    constexpr int kShift = TexelShift<F>();
    const bool tight = tpitch == (static_cast<std::ptrdiff_t>(tx.w) << kShift);
    const int rowShift = c.texRowShift;
    const __m128i um = _mm_set1_epi32(umask), vm = _mm_set1_epi32(vmask);
    const __m128i rowCount = _mm_cvtsi32_si128(rowShift + kShift), colCount = _mm_cvtsi32_si128(kShift);
    alignas(16) std::int32_t off[4], ub[4], vb[4];
    for (int x = xs; x < xe;) {
      // max() puts the bound first so that a NaN lane becomes the bound.
      const __m128 q = _mm_max_ps(_mm_add_ps(q0, _mm_mul_ps(dq, kv)), minQ);
      const __m128 inv = _mm_div_ps(one, q);
      const __m128 u = _mm_mul_ps(_mm_add_ps(uq0, _mm_mul_ps(duq, kv)), inv);
      const __m128 v = _mm_mul_ps(_mm_add_ps(vq0, _mm_mul_ps(dvq, kv)), inv);
      kv = _mm_add_ps(kv, four);
      const __m128i ui = _mm_srai_epi32(FloorToInt(_mm_min_ps(_mm_max_ps(lo, u), hi)), 8);
      const __m128i vi = _mm_srai_epi32(FloorToInt(_mm_min_ps(_mm_max_ps(lo, v), hi)), 8);
      if (tight) {
        const __m128i o = _mm_or_si128(_mm_sll_epi32(_mm_and_si128(vi, vm), rowCount),
                                       _mm_sll_epi32(_mm_and_si128(ui, um), colCount));
        _mm_store_si128(reinterpret_cast<__m128i*>(off), o);
      } else {
        _mm_store_si128(reinterpret_cast<__m128i*>(ub), _mm_and_si128(ui, um));
        _mm_store_si128(reinterpret_cast<__m128i*>(vb), _mm_and_si128(vi, vm));
        for (int k = 0; k < 4; ++k) off[k] = static_cast<std::int32_t>(vb[k] * tpitch + (ub[k] << kShift));
      }
      const int m = std::min(4, xe - x);
      for (int k = 0; k < m; ++k, ++x) pixel(x, tbase + off[k]);
    }
  } else if constexpr (kTex) {
    std::int64_t ua = sp.u, va = sp.v;
    const std::int64_t dua = sp.du, dva = sp.dv;
    for (int x = xs; x < xe; ++x) {
      const std::uint8_t* row = tbase + ((va >> 16) & vmask) * tpitch;
      pixel(x, row + (((ua >> 16) & umask) << TexelShift<F>()));
      ua += dua;
      va += dva;
    }
  } else {
    for (int x = xs; x < xe; ++x) pixel(x, nullptr);
  }
}

// ---------------------------------------------------------------------------
// Four pixels at a time for perspective spans of a point-sampled, wrapped
// power-of-two 5-6-5 texture on a 5-6-5 target. Two states have them:
// - kModulate: the state of FastSpan, with its arithmetic (colours modulated in
//   5-6-5 through 9.12 factors);
// - kBlendFog: texture x diffuse, vertex fog, then source-alpha blending over
//   the target, with the arithmetic of the general loop (DrawSpan).
// Every value is the one those loops compute for the same pixel. Spans are
// walked in groups of four; the last group ends at the span's end, overlapping
// the group before, and spans shorter than four work on a copy.

enum class Quad4 { kModulate, kBlendFog };

// Lanes k, k+1, k+2, k+3 of a 32-bit value stepped by d per pixel (wrapping
// arithmetic gives the exact value wherever it lies in range).
inline __m128i Ramp32(std::uint32_t v, std::uint32_t d) {
  return _mm_setr_epi32(static_cast<int>(v), static_cast<int>(v + d), static_cast<int>(v + 2 * d),
                        static_cast<int>(v + 3 * d));
}

// round(a x b / 255) of 16-bit lanes whose product stays below 65281.
inline __m128i Mul8x(__m128i a, __m128i b) {
  const __m128i t = _mm_add_epi16(_mm_mullo_epi16(a, b), _mm_set1_epi16(128));
  return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
}
// round((a x f + b x (255 - f)) / 255) of 16-bit lanes.
inline __m128i Lerp8x(__m128i a, __m128i b, __m128i f) {
  const __m128i g = _mm_sub_epi16(_mm_set1_epi16(255), f);
  const __m128i t = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(a, f), _mm_mullo_epi16(b, g)), _mm_set1_epi16(128));
  return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
}
// (c x n + 127) / 255 of 8-bit lanes: the nearest level of an n-step channel.
inline __m128i Level(__m128i c, int n) {
  const __m128i x = _mm_add_epi16(_mm_mullo_epi16(c, _mm_set1_epi16(static_cast<short>(n))), _mm_set1_epi16(127));
  return _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(x, _mm_set1_epi16(1)), _mm_srli_epi16(x, 8)), 8);
}
// 5- and 6-bit fields to 8 bits, as Expand5 and Expand6.
inline __m128i Widen5(__m128i v) { return _mm_or_si128(_mm_slli_epi16(v, 3), _mm_srli_epi16(v, 2)); }
inline __m128i Widen6(__m128i v) { return _mm_or_si128(_mm_slli_epi16(v, 2), _mm_srli_epi16(v, 4)); }
// Four 32-bit lanes (each below 32768) as the low four 16-bit lanes.
inline __m128i Narrow(__m128i v) { return _mm_packs_epi32(v, v); }

// 16.16 texel coordinate of the general loop (ToFix64), floored and shifted to
// a texel index; false when a lane needs the general clamp (beyond 2^31 texel
// 256ths, or not a number).
inline bool TexelIndexes(__m128 t, __m128i& out) {
  const __m128 lim = _mm_set1_ps(2.0e9f);
  const __m128 inRange = _mm_and_ps(_mm_cmplt_ps(t, lim), _mm_cmpgt_ps(t, _mm_sub_ps(_mm_setzero_ps(), lim)));
  if (_mm_movemask_ps(inRange) != 15) return false;
  out = _mm_srai_epi32(FloorToInt(t), 8);
  return true;
}

// What the groups of one span share: start values and per-pixel steps.
struct Quad4Span {
  std::uint32_t z, dz;
  std::uint32_t ch[5], dch[5];  // kModulate: 9.12 factors r g b; kBlendFog: 8.16 r g b a, fog
  float q, dq, uq, duq, vq, dvq;  // u q and v q in 256ths of the 16.16 texel units
  const std::uint8_t* tbase;
  std::ptrdiff_t tpitch;
  int umask, vmask;
  std::uint16_t fog[3];
  bool zWrite, alphaModulate;
};

template <Quad4 kMode, ZMode kZ>
void SetUpQuad4(const Ctx& c, const Span& sp, Quad4Span& g) {
  g.z = static_cast<std::uint32_t>(sp.z);
  g.dz = static_cast<std::uint32_t>(sp.dz);
  static constexpr int kChannel[5] = {0, 1, 2, 3, 7};  // diffuse r g b a, fog
  for (int i = 0; i < 5; ++i) {
    if constexpr (kMode == Quad4::kModulate) {
      g.ch[i] = i < 3 ? static_cast<std::uint32_t>(ToM(sp.ch[i])) : 0;
      g.dch[i] = i < 3 ? static_cast<std::uint32_t>(ToMStep(sp.dch[i])) : 0;
    } else {
      g.ch[i] = static_cast<std::uint32_t>(sp.ch[kChannel[i]]);
      g.dch[i] = static_cast<std::uint32_t>(sp.dch[kChannel[i]]);
    }
  }
  g.q = sp.q;
  g.dq = sp.dq;
  g.uq = sp.uq * (1.0f / 256.0f);
  g.duq = sp.duq * (1.0f / 256.0f);
  g.vq = sp.vq * (1.0f / 256.0f);
  g.dvq = sp.dvq * (1.0f / 256.0f);
  g.tbase = c.tex.base;
  g.tpitch = c.tex.pitch;
  g.umask = c.tex.w - 1;
  g.vmask = c.tex.h - 1;
  g.fog[0] = static_cast<std::uint16_t>(c.fogR);
  g.fog[1] = static_cast<std::uint16_t>(c.fogG);
  g.fog[2] = static_cast<std::uint16_t>(c.fogB);
  g.zWrite = kZ != ZMode::kNone && c.zWrite;
  g.alphaModulate = c.alphaModulate;
}

// Per-lane values of a group of four pixels, stepped from group to group.
struct Quad4Lanes {
  __m128i z;      // 16.16 depth
  __m128i ch[5];  // as Quad4Span::ch
  __m128 k;       // pixel index in the span
};

template <Quad4 kMode>
constexpr int Quad4Channels() { return kMode == Quad4::kModulate ? 3 : 5; }

// The lanes of pixel index j onwards.
template <Quad4 kMode>
inline Quad4Lanes LanesAt(const Quad4Span& g, int j) {
  Quad4Lanes l;
  const std::uint32_t uj = static_cast<std::uint32_t>(j);
  l.z = Ramp32(g.z + uj * g.dz, g.dz);
  for (int i = 0; i < Quad4Channels<kMode>(); ++i) l.ch[i] = Ramp32(g.ch[i] + uj * g.dch[i], g.dch[i]);
  l.k = _mm_add_ps(_mm_set1_ps(static_cast<float>(j)), _mm_setr_ps(0.0f, 1.0f, 2.0f, 3.0f));
  return l;
}

// Texel indexes of the four lanes at pixel index j.
template <Quad4 kMode>
inline void Quad4Texels(const Quad4Span& g, __m128 kv, __m128i& ui, __m128i& vi) {
  const __m128 q = _mm_max_ps(_mm_add_ps(_mm_set1_ps(g.q), _mm_mul_ps(_mm_set1_ps(g.dq), kv)), _mm_set1_ps(1e-30f));
  const __m128 inv = _mm_div_ps(_mm_set1_ps(1.0f), q);
  const __m128 u = _mm_mul_ps(_mm_add_ps(_mm_set1_ps(g.uq), _mm_mul_ps(_mm_set1_ps(g.duq), kv)), inv);
  const __m128 v = _mm_mul_ps(_mm_add_ps(_mm_set1_ps(g.vq), _mm_mul_ps(_mm_set1_ps(g.dvq), kv)), inv);
  if constexpr (kMode == Quad4::kModulate) {
    const __m128 lo = _mm_set1_ps(-2.0e9f), hi = _mm_set1_ps(2.0e9f);
    ui = _mm_srai_epi32(FloorToInt(_mm_min_ps(_mm_max_ps(lo, u), hi)), 8);
    vi = _mm_srai_epi32(FloorToInt(_mm_min_ps(_mm_max_ps(lo, v), hi)), 8);
  } else if (!TexelIndexes(u, ui) || !TexelIndexes(v, vi)) {
    // Far outside the texture or not a number: the general loop's own clamp.
    alignas(16) float us[4], vs[4];
    alignas(16) std::int32_t uo[4], vo[4];
    _mm_store_ps(us, u);
    _mm_store_ps(vs, v);
    for (int k = 0; k < 4; ++k) {
      uo[k] = static_cast<std::int32_t>((ToFix64(us[k] * 256.0f) >> 16) & g.umask);
      vo[k] = static_cast<std::int32_t>((ToFix64(vs[k] * 256.0f) >> 16) & g.vmask);
    }
    ui = _mm_load_si128(reinterpret_cast<const __m128i*>(uo));
    vi = _mm_load_si128(reinterpret_cast<const __m128i*>(vo));
  }
}

// The new colours of four pixels whose 5-6-5 texels are `p` and target pixels `d`.
template <Quad4 kMode>
inline __m128i Quad4Colour(const Quad4Span& g, const Quad4Lanes& l, __m128i p, __m128i d) {
  const __m128i m5 = _mm_set1_epi16(31), m6 = _mm_set1_epi16(63);
  const __m128i tr = _mm_srli_epi16(p, 11), tg = _mm_and_si128(_mm_srli_epi16(p, 5), m6), tb = _mm_and_si128(p, m5);
  auto lane = [&](int i, int shift) { return Narrow(_mm_srli_epi32(l.ch[i], shift)); };
  if constexpr (kMode == Quad4::kModulate) {
    const __m128i half = _mm_set1_epi16(128);
    const __m128i r5 = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(tr, lane(0, 12)), half), 8);
    const __m128i g6 = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(tg, lane(1, 12)), half), 8);
    const __m128i b5 = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(tb, lane(2, 12)), half), 8);
    (void)d;
    return _mm_or_si128(_mm_or_si128(_mm_slli_epi16(r5, 11), _mm_slli_epi16(g6, 5)), b5);
  } else {
    __m128i r = Mul8x(Widen5(tr), lane(0, 16));
    __m128i gg = Mul8x(Widen6(tg), lane(1, 16));
    __m128i b = Mul8x(Widen5(tb), lane(2, 16));
    const __m128i a = g.alphaModulate ? Mul8x(_mm_set1_epi16(255), lane(3, 16)) : _mm_set1_epi16(255);
    const __m128i f = lane(4, 16);
    r = Lerp8x(r, _mm_set1_epi16(static_cast<short>(g.fog[0])), f);
    gg = Lerp8x(gg, _mm_set1_epi16(static_cast<short>(g.fog[1])), f);
    b = Lerp8x(b, _mm_set1_epi16(static_cast<short>(g.fog[2])), f);
    r = Lerp8x(r, Widen5(_mm_srli_epi16(d, 11)), a);
    gg = Lerp8x(gg, Widen6(_mm_and_si128(_mm_srli_epi16(d, 5), m6)), a);
    b = Lerp8x(b, Widen5(_mm_and_si128(d, m5)), a);
    return _mm_or_si128(_mm_or_si128(_mm_slli_epi16(Level(r, 31), 11), _mm_slli_epi16(Level(gg, 63), 5)), Level(b, 31));
  }
}

// Pixels j to j + 3 of the span at cp and zp; lanes outside `lanes` keep what they hold.
template <Quad4 kMode, ZMode kZ>
inline void Quad4Group(const Quad4Span& g, const Quad4Lanes& l, std::uint16_t* cp, std::uint16_t* zp, __m128i lanes) {
  const __m128i z16 = _mm_srli_epi32(l.z, 16);
  __m128i pass = lanes;
  if constexpr (kZ == ZMode::kLessEqual) {
    const __m128i stored = _mm_unpacklo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(zp)), _mm_setzero_si128());
    pass = _mm_andnot_si128(_mm_cmpgt_epi32(z16, stored), pass);
  }
  if (_mm_movemask_epi8(pass) == 0) return;
  __m128i ui, vi;
  Quad4Texels<kMode>(g, l.k, ui, vi);
  alignas(16) std::int32_t ub[4], vb[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(ub), _mm_and_si128(ui, _mm_set1_epi32(g.umask)));
  _mm_store_si128(reinterpret_cast<__m128i*>(vb), _mm_and_si128(vi, _mm_set1_epi32(g.vmask)));
  std::uint16_t tex[4];
  for (int k = 0; k < 4; ++k) std::memcpy(&tex[k], g.tbase + vb[k] * g.tpitch + 2 * ub[k], 2);
  const __m128i old = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(cp));
  const __m128i out = Quad4Colour<kMode>(g, l, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(tex)), old);
  // Only the pixels that pass take the new colour and depth.
  const __m128i keep = Narrow(pass);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(cp), _mm_or_si128(_mm_and_si128(keep, out), _mm_andnot_si128(keep, old)));
  if (g.zWrite) {
    const __m128i oldZ = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(zp));
    // z16 lanes reach 65535: narrowed without saturation.
    const __m128i nz = _mm_shufflelo_epi16(_mm_shufflehi_epi16(z16, _MM_SHUFFLE(2, 0, 2, 0)), _MM_SHUFFLE(2, 0, 2, 0));
    const __m128i z4 = _mm_unpacklo_epi32(nz, _mm_srli_si128(nz, 8));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(zp), _mm_or_si128(_mm_and_si128(keep, z4), _mm_andnot_si128(keep, oldZ)));
  }
}

// Lanes k with lo <= index + k < hi.
inline __m128i LaneRange(int index, int lo, int hi) {
  const __m128i k = _mm_add_epi32(_mm_set1_epi32(index), _mm_setr_epi32(0, 1, 2, 3));
  return _mm_andnot_si128(_mm_cmplt_epi32(k, _mm_set1_epi32(lo)), _mm_cmplt_epi32(k, _mm_set1_epi32(hi)));
}

template <Quad4 kMode, ZMode kZ>
void PerspectiveSpan4(const Ctx& c, const Tri& t, int y, int xs, int xe) {
  Span sp;
  SetUpSpan<true>(c, t, y, xs, xe, sp);
  Quad4Span g;
  SetUpQuad4<kMode, kZ>(c, sp, g);
  std::uint16_t* const crow = sp.crow + xs;
  std::uint16_t* const zrow = sp.zrow ? sp.zrow + xs : nullptr;
  const int n = xe - xs;
  if (n >= 4) {
    Quad4Lanes l = LanesAt<kMode>(g, 0);
    const __m128i all = _mm_set1_epi32(-1);
    const __m128i dz4 = _mm_set1_epi32(static_cast<int>(4 * g.dz));
    int j = 0;
    for (; j + 4 <= n; j += 4) {
      Quad4Group<kMode, kZ>(g, l, crow + j, zrow ? zrow + j : nullptr, all);
      l.z = _mm_add_epi32(l.z, dz4);
      for (int i = 0; i < Quad4Channels<kMode>(); ++i)
        l.ch[i] = _mm_add_epi32(l.ch[i], _mm_set1_epi32(static_cast<int>(4 * g.dch[i])));
      l.k = _mm_add_ps(l.k, _mm_set1_ps(4.0f));
    }
    // The last group ends at the span's end and leaves the lanes done before alone.
    if (j < n) Quad4Group<kMode, kZ>(g, LanesAt<kMode>(g, n - 4), crow + n - 4, zrow ? zrow + n - 4 : nullptr, LaneRange(n - 4, j, n));
    return;
  }
  // Fewer than four pixels: the group works on a copy.
  alignas(16) std::uint16_t cbuf[4] = {}, zbuf[4] = {};
  for (int k = 0; k < n; ++k) cbuf[k] = crow[k];
  if (zrow)
    for (int k = 0; k < n; ++k) zbuf[k] = zrow[k];
  Quad4Group<kMode, kZ>(g, LanesAt<kMode>(g, 0), cbuf, zrow ? zbuf : nullptr, LaneRange(0, 0, n));
  for (int k = 0; k < n; ++k) crow[k] = cbuf[k];
  if (zrow)
    for (int k = 0; k < n; ++k) zrow[k] = zbuf[k];
}

using SpanFn = void (*)(const Ctx&, const Tri&, int, int, int);
struct FastPair {
  SpanFn affine, perspective;
};

template <PixelFormat P, ZMode kZ, bool kPersp>
SpanFn PickFastFormat(const Ctx& c) {
  switch (c.s->texture->format) {
    case TexelFormat::kRgb565: return &FastSpan<TexelFormat::kRgb565, P, true, kZ, kPersp>;
    case TexelFormat::kXrgb1555: return &FastSpan<TexelFormat::kXrgb1555, P, true, kZ, kPersp>;
    case TexelFormat::kArgb1555: return &FastSpan<TexelFormat::kArgb1555, P, true, kZ, kPersp>;
    case TexelFormat::kArgb4444: return &FastSpan<TexelFormat::kArgb4444, P, true, kZ, kPersp>;
    case TexelFormat::kArgb8888: return &FastSpan<TexelFormat::kArgb8888, P, true, kZ, kPersp>;
    case TexelFormat::kXrgb8888: return &FastSpan<TexelFormat::kXrgb8888, P, true, kZ, kPersp>;
    case TexelFormat::kPal8: return &FastSpan<TexelFormat::kPal8, P, true, kZ, kPersp>;
  }
  return nullptr;
}

// A triangle's spans are affine or perspective; both fast variants are kept
// and the triangle picks (see FillTriangle).
template <PixelFormat P, ZMode kZ>
FastPair PickFastTex(const Ctx& c) {
  if (!c.textured) return {&FastSpan<TexelFormat::kRgb565, P, false, kZ, false>, &FastSpan<TexelFormat::kRgb565, P, false, kZ, false>};
  return {PickFastFormat<P, kZ, false>(c), PickFastFormat<P, kZ, true>(c)};
}

template <PixelFormat P>
FastPair PickFast(const Ctx& c) {
  // Depth writes without a test still need the depth row: the general compare handles that.
  if (!c.zTest && !c.zWrite) return PickFastTex<P, ZMode::kNone>(c);
  if (c.zTest && c.s->zFunc == CompareFunc::kLessEqual) return PickFastTex<P, ZMode::kLessEqual>(c);
  return PickFastTex<P, ZMode::kOther>(c);
}

// True when the state needs nothing beyond what FastSpan does.
bool FastEligible(const Ctx& c) {
  if (c.blend || c.alphaTest || c.fog || c.specular || !c.defaultCombine) return false;
  if (c.textured) {
    const TexInfo& t = c.tex;
    if (t.bilinear || t.key || t.clampU || t.clampV || !t.pow2u || !t.pow2v) return false;
  }
  return true;
}

// The depth modes the four-pixel spans have: none, or less-or-equal.
bool Quad4Depth(const Ctx& c, bool& lessEqual) {
  lessEqual = c.zTest && c.s->zFunc == CompareFunc::kLessEqual;
  return lessEqual || (!c.zTest && !c.zWrite);
}

// A point-sampled, wrapped power-of-two 5-6-5 texture on a 5-6-5 target.
bool Quad4Texture(const Ctx& c) {
  const TexInfo& t = c.tex;
  return c.textured && c.s->texture->format == TexelFormat::kRgb565 && c.fmt == PixelFormat::kRgb565 &&
         !t.bilinear && !t.key && !t.clampU && !t.clampV && t.pow2u && t.pow2v;
}

// Texture x diffuse, vertex fog and source-alpha blending, nothing else.
bool BlendFogEligible(const Ctx& c) {
  return Quad4Texture(c) && c.blend && c.blendStdAlpha && !c.alphaTest && c.fog && !c.tableFog && !c.specular &&
         c.defaultCombine;
}

// The modulating state: long spans in groups of four, short ones (most spans of small
// triangles) through FastSpan, whose per-pixel loop costs less to start.
template <ZMode kZ>
void ModulateSpan(const Ctx& c, const Tri& t, int y, int xs, int xe) {
  if (xe - xs >= 16)
    PerspectiveSpan4<Quad4::kModulate, kZ>(c, t, y, xs, xe);
  else
    FastSpan<TexelFormat::kRgb565, PixelFormat::kRgb565, true, kZ, true>(c, t, y, xs, xe);
}

template <Quad4 kMode>
SpanFn PickQuad4(const Ctx& c) {
  bool lessEqual = false;
  if (!Quad4Depth(c, lessEqual)) return nullptr;
  if constexpr (kMode == Quad4::kModulate)
    return lessEqual ? &ModulateSpan<ZMode::kLessEqual> : &ModulateSpan<ZMode::kNone>;
  return lessEqual ? &PerspectiveSpan4<kMode, ZMode::kLessEqual> : &PerspectiveSpan4<kMode, ZMode::kNone>;
}

SpanFn PickSpan(Ctx& c) {
  c.spanChannels = 8;
  c.perspectiveSpan = nullptr;
  if (FastEligible(c)) {
    c.spanChannels = 3;
    const FastPair p =
        c.fmt == PixelFormat::kRgb565 ? PickFast<PixelFormat::kRgb565>(c) : PickFast<PixelFormat::kRgb555>(c);
    c.perspectiveSpan = p.perspective;
    if (Quad4Texture(c))
      if (SpanFn q = PickQuad4<Quad4::kModulate>(c)) c.perspectiveSpan = q;
    return p.affine;
  }
  if (BlendFogEligible(c)) c.perspectiveSpan = PickQuad4<Quad4::kBlendFog>(c);
  if (!c.textured) return &DrawSpan<TexelFormat::kRgb565, false>;
  switch (c.s->texture->format) {
    case TexelFormat::kRgb565: return &DrawSpan<TexelFormat::kRgb565, true>;
    case TexelFormat::kXrgb1555: return &DrawSpan<TexelFormat::kXrgb1555, true>;
    case TexelFormat::kArgb1555: return &DrawSpan<TexelFormat::kArgb1555, true>;
    case TexelFormat::kArgb4444: return &DrawSpan<TexelFormat::kArgb4444, true>;
    case TexelFormat::kArgb8888: return &DrawSpan<TexelFormat::kArgb8888, true>;
    case TexelFormat::kXrgb8888: return &DrawSpan<TexelFormat::kXrgb8888, true>;
    case TexelFormat::kPal8: return &DrawSpan<TexelFormat::kPal8, true>;
  }
  return &DrawSpan<TexelFormat::kRgb565, false>;
}

// ---------------------------------------------------------------------------
// Fog table for table fog, rebuilt when its parameters change.

struct FogTable {
  bool valid = false;
  FogMode mode = FogMode::kNone;
  float start = 0, end = 0, density = 0;
  std::uint8_t f[1024] = {};
};

const std::uint8_t* TableFog(const RasterState& s) {
  thread_local FogTable table;
  if (!table.valid || table.mode != s.fogTableMode || table.start != s.fogStart || table.end != s.fogEnd ||
      table.density != s.fogDensity) {
    table.valid = true;
    table.mode = s.fogTableMode;
    table.start = s.fogStart;
    table.end = s.fogEnd;
    table.density = s.fogDensity;
    for (int i = 0; i < 1024; ++i) {
      const float z = (static_cast<float>(i) + 0.5f) / 1024.0f;
      float f = 1.0f;
      switch (s.fogTableMode) {
        case FogMode::kLinear:
          f = s.fogEnd != s.fogStart ? (s.fogEnd - z) / (s.fogEnd - s.fogStart) : (z < s.fogEnd ? 1.0f : 0.0f);
          break;
        case FogMode::kExp: f = std::exp(-s.fogDensity * z); break;
        case FogMode::kExp2: f = std::exp(-(s.fogDensity * z) * (s.fogDensity * z)); break;
        case FogMode::kNone: f = 1.0f; break;
      }
      table.f[i] = static_cast<std::uint8_t>(Clamp01(f) * 255.0f + 0.5f);
    }
  }
  return table.f;
}

// ---------------------------------------------------------------------------
// Set-up

bool TextureUsable(const RasterTexture& t) {
  if (!t.texels || t.width < 1 || t.height < 1 || t.width > 65536 || t.height > 65536) return false;
  int bpp = 2;
  if (t.format == TexelFormat::kPal8) bpp = 1;
  if (t.format == TexelFormat::kArgb8888 || t.format == TexelFormat::kXrgb8888) bpp = 4;
  if (t.pitch < t.width * bpp) return false;
  if (t.format == TexelFormat::kPal8 && !t.palette) return false;
  return true;
}

bool MakeCtx(const RasterState& s, const RasterTarget& tg, Ctx& c) {
  if (!tg.color || tg.width <= 0 || tg.height <= 0 || tg.colorPitch < tg.width * 2) return false;
  c.s = &s;
  c.t = &tg;
  c.clipL = std::max(0, tg.clipLeft);
  c.clipT = std::max(0, tg.clipTop);
  c.clipR = std::min(tg.width, tg.clipRight);
  c.clipB = std::min(tg.height, tg.clipBottom);
  c.fmt = tg.format;
  c.pack = &Pack(tg.format);
  const bool haveDepth = tg.depth && tg.depthPitch >= tg.width * 2;
  if (tg.depth && !haveDepth) return false;
  c.zTest = s.zEnable && haveDepth && s.zFunc != CompareFunc::kAlways;
  c.zWrite = s.zEnable && haveDepth && s.zWriteEnable;
  c.zMask = CompareMask(s.zFunc);
  c.alphaTest = s.alphaTestEnable && s.alphaFunc != CompareFunc::kAlways;
  c.alphaMask = CompareMask(s.alphaFunc);
  c.alphaRef = s.alphaRef;
  c.blend = s.alphaBlendEnable && !(s.srcBlend == BlendFactor::kOne && s.dstBlend == BlendFactor::kZero);
  c.blendStdAlpha = s.srcBlend == BlendFactor::kSrcAlpha && s.dstBlend == BlendFactor::kInvSrcAlpha;
  c.blendAdd = s.srcBlend == BlendFactor::kOne && s.dstBlend == BlendFactor::kOne;
  c.fog = s.fogEnable;
  c.tableFog = s.fogEnable && s.fogTableMode != FogMode::kNone;
  if (c.tableFog) c.fogTable = TableFog(s);
  c.fogR = (s.fogColor >> 16) & 255;
  c.fogG = (s.fogColor >> 8) & 255;
  c.fogB = s.fogColor & 255;
  c.specular = s.specularEnable;

  c.textured = s.texture != nullptr;
  if (c.textured) {
    const RasterTexture& t = *s.texture;
    if (!TextureUsable(t)) return false;
    c.tex.base = static_cast<const std::uint8_t*>(t.texels);
    c.tex.pitch = t.pitch;
    c.tex.w = t.width;
    c.tex.h = t.height;
    c.tex.pow2u = (t.width & (t.width - 1)) == 0;
    c.tex.pow2v = (t.height & (t.height - 1)) == 0;
    c.tex.clampU = s.addressU == TextureAddress::kClamp;
    c.tex.clampV = s.addressV == TextureAddress::kClamp;
    c.tex.bilinear = s.filter == TextureFilter::kLinear;
    c.tex.key = s.colorKeyEnable && t.hasColorKey;
    c.tex.keyValue = t.colorKey;
    c.tex.palette = t.palette;
    c.texW = static_cast<float>(t.width);
    c.texH = static_cast<float>(t.height);
    while ((1 << c.texRowShift) < t.width) ++c.texRowShift;
  }
  const bool colourDefault =
      s.colorOp == TextureOp::kModulate && ((s.colorArg1 == TextureArg::kTexture && s.colorArg2 == TextureArg::kDiffuse) ||
                                            (s.colorArg1 == TextureArg::kDiffuse && s.colorArg2 == TextureArg::kTexture));
  const bool alphaSelect = s.alphaOp == TextureOp::kSelectArg1 && s.alphaArg1 == TextureArg::kTexture;
  const bool alphaMod = s.alphaOp == TextureOp::kModulate &&
                        ((s.alphaArg1 == TextureArg::kTexture && s.alphaArg2 == TextureArg::kDiffuse) ||
                         (s.alphaArg1 == TextureArg::kDiffuse && s.alphaArg2 == TextureArg::kTexture));
  if (c.textured) {
    c.defaultCombine = colourDefault && (alphaSelect || alphaMod);
    c.alphaModulate = alphaMod;
  } else {
    // Untextured: the texture argument reads as diffuse; the common ops then give diffuse.
    c.defaultCombine = (colourDefault || s.colorOp == TextureOp::kDisable) &&
                       (alphaSelect || alphaMod || s.alphaOp == TextureOp::kDisable);
  }
  return true;
}

struct SnapVertex {
  std::int64_t X, Y;  // 1/16 pixel
  const RasterVertex* v;
};

// First pixel column at or right of an edge, row by row: x = ceil(num / den)
// kept exact with an integer remainder.
struct Edge {
  std::int64_t x = 0, r = 0, den = 1, stepX = 0, stepR = 0;
  Edge(const SnapVertex& P, const SnapVertex& Q, int y) {
    const std::int64_t dy = Q.Y - P.Y;  // > 0 for every edge that is walked
    den = dy * kSub;
    const std::int64_t num = P.X * dy + (static_cast<std::int64_t>(y) * kSub - P.Y) * (Q.X - P.X);
    x = CeilDiv(num, den);
    r = x * den - num;  // 0 <= r < den
    const std::int64_t inc = kSub * (Q.X - P.X);  // num grows by this per row
    stepX = FloorDiv(inc, den);
    stepR = inc - stepX * den;  // 0 <= stepR < den
  }
  void Step() {
    x += stepX;
    r -= stepR;
    if (r < 0) {
      ++x;
      r += den;
    }
  }
};

bool Snap(const RasterVertex& v, SnapVertex& out) {
  if (!(std::fabs(v.x) < kMaxCoord) || !(std::fabs(v.y) < kMaxCoord)) return false;
  out.X = static_cast<std::int64_t>(std::lrint(v.x * static_cast<float>(kSub)));
  out.Y = static_cast<std::int64_t>(std::lrint(v.y * static_cast<float>(kSub)));
  out.v = &v;
  return true;
}

// Vertex attributes in set-up order; flat shading copies the provoking colours.
void Attributes(const Ctx& c, const RasterVertex& v, const RasterVertex& provoking, bool flat, bool affine,
                float* a) {
  a[kZ] = v.z;
  if (c.textured) {
    const float q = affine ? 1.0f : v.rhw;
    a[kQ] = q;
    a[kUQ] = v.u * c.texW * kFix * q;  // texel units, 16.16
    a[kVQ] = v.v * c.texH * kFix * q;
  } else {
    a[kQ] = a[kUQ] = a[kVQ] = 0.0f;
  }
  const RasterVertex& col = flat ? provoking : v;
  a[kDR] = static_cast<float>((col.diffuse >> 16) & 255);
  a[kDG] = static_cast<float>((col.diffuse >> 8) & 255);
  a[kDB] = static_cast<float>(col.diffuse & 255);
  a[kDA] = static_cast<float>(col.diffuse >> 24);
  a[kSR] = static_cast<float>((col.specular >> 16) & 255);
  a[kSG] = static_cast<float>((col.specular >> 8) & 255);
  a[kSB] = static_cast<float>(col.specular & 255);
  a[kFog] = static_cast<float>(col.specular >> 24);
}

void FillTriangle(const Ctx& c, SpanFn span, const RasterVertex& v0, const RasterVertex& v1, const RasterVertex& v2) {
  SnapVertex p[3];
  if (!Snap(v0, p[0]) || !Snap(v1, p[1]) || !Snap(v2, p[2])) return;
  const std::int64_t area2 = (p[1].X - p[0].X) * (p[2].Y - p[0].Y) - (p[2].X - p[0].X) * (p[1].Y - p[0].Y);
  if (area2 == 0) return;
  const CullMode cull = c.s->cullMode;
  if ((cull == CullMode::kClockwise && area2 > 0) || (cull == CullMode::kCounterClockwise && area2 < 0)) return;

  // Sort by y: a on top.
  SnapVertex a = p[0], b = p[1], d = p[2];
  if (b.Y < a.Y) std::swap(a, b);
  if (d.Y < a.Y) std::swap(a, d);
  if (d.Y < b.Y) std::swap(b, d);

  int yStart = static_cast<int>(std::max<std::int64_t>(CeilDiv(a.Y, kSub), c.clipT));
  int yEnd = static_cast<int>(std::min<std::int64_t>(CeilDiv(d.Y, kSub), c.clipB));
  if (yStart >= yEnd) return;

  // Plane equations over the snapped positions, relative to the top vertex.
  Tri t;
  const bool affine = !c.textured || !c.s->perspective || (v0.rhw == v1.rhw && v1.rhw == v2.rhw);
  t.affine = affine;
  if (!affine && c.perspectiveSpan) span = c.perspectiveSpan;
  const bool flat = c.s->shadeMode == ShadeMode::kFlat;
  float A[kAttrCount], B[kAttrCount], D[kAttrCount];
  Attributes(c, *a.v, v0, flat, affine, A);
  Attributes(c, *b.v, v0, flat, affine, B);
  Attributes(c, *d.v, v0, flat, affine, D);
  const double ax = static_cast<double>(a.X) / kSub, ay = static_cast<double>(a.Y) / kSub;
  const double e1x = static_cast<double>(b.X) / kSub - ax, e1y = static_cast<double>(b.Y) / kSub - ay;
  const double e2x = static_cast<double>(d.X) / kSub - ax, e2y = static_cast<double>(d.Y) / kSub - ay;
  const double invDet = 1.0 / (e1x * e2y - e2x * e1y);
  t.x0 = static_cast<float>(ax);
  t.y0 = static_cast<float>(ay);
  // Only the colour channels the spans read get their gradients.
  const int used = kDR + c.spanChannels;
  for (int i = 0; i < used; ++i) {
    const double d1 = static_cast<double>(B[i]) - A[i], d2 = static_cast<double>(D[i]) - A[i];
    t.a[i] = A[i];
    t.ax[i] = static_cast<float>((d1 * e2y - d2 * e1y) * invDet);
    t.ay[i] = static_cast<float>((d2 * e1x - d1 * e2x) * invDet);
  }

  // Long edge a-d on the left when b lies to its right.
  const std::int64_t cross = (d.X - a.X) * (b.Y - a.Y) - (d.Y - a.Y) * (b.X - a.X);
  const bool longLeft = cross < 0;
  Edge longEdge(a, d, yStart);
  const int yMid = static_cast<int>(std::min<std::int64_t>(std::max<std::int64_t>(CeilDiv(b.Y, kSub), yStart), yEnd));
  auto rows = [&](Edge& shortEdge, int y0, int y1) {
    for (int y = y0; y < y1; ++y) {
      std::int64_t xl = longLeft ? longEdge.x : shortEdge.x;
      std::int64_t xr = longLeft ? shortEdge.x : longEdge.x;
      if (xl < c.clipL) xl = c.clipL;
      if (xr > c.clipR) xr = c.clipR;
      if (xl < xr) span(c, t, y, static_cast<int>(xl), static_cast<int>(xr));
      longEdge.Step();
      shortEdge.Step();
    }
  };
  if (yStart < yMid) {
    Edge upper(a, b, yStart);
    rows(upper, yStart, yMid);
  }
  if (yMid < yEnd) {
    Edge lower(b, d, yMid);
    rows(lower, yMid, yEnd);
  }
}

// One pixel with the given vertex's attributes (points and lines).
void Fragment(const Ctx& c, SpanFn span, int x, int y, const RasterVertex& v) {
  if (x < c.clipL || x >= c.clipR || y < c.clipT || y >= c.clipB) return;
  Tri t;
  t.x0 = static_cast<float>(x);
  t.y0 = static_cast<float>(y);
  t.affine = true;
  Attributes(c, v, v, false, true, t.a);
  span(c, t, y, x, x + 1);
}

inline int RoundPixel(float v) { return static_cast<int>(std::floor(v + 0.5f)); }

void DrawPoint(const Ctx& c, SpanFn span, const RasterVertex& v) {
  if (!(std::fabs(v.x) < kMaxCoord) || !(std::fabs(v.y) < kMaxCoord)) return;
  Fragment(c, span, RoundPixel(v.x), RoundPixel(v.y), v);
}

std::uint32_t LerpColor(std::uint32_t a, std::uint32_t b, float t) {
  std::uint32_t out = 0;
  for (int sh = 0; sh < 32; sh += 8) {
    const float ca = static_cast<float>((a >> sh) & 255), cb = static_cast<float>((b >> sh) & 255);
    const std::uint32_t v = static_cast<std::uint32_t>(ca + (cb - ca) * t + 0.5f);
    out |= (v > 255 ? 255u : v) << sh;
  }
  return out;
}

// Lines step along their major axis and leave out the last pixel.
void DrawLine(const Ctx& c, SpanFn span, const RasterVertex& v0, const RasterVertex& v1) {
  if (!(std::fabs(v0.x) < kMaxCoord) || !(std::fabs(v0.y) < kMaxCoord) || !(std::fabs(v1.x) < kMaxCoord) ||
      !(std::fabs(v1.y) < kMaxCoord))
    return;
  const int x0 = RoundPixel(v0.x), y0 = RoundPixel(v0.y), x1 = RoundPixel(v1.x), y1 = RoundPixel(v1.y);
  const int n = std::max(std::abs(x1 - x0), std::abs(y1 - y0));
  if (n == 0) return;
  // Only the steps that can reach the clip rectangle are walked.
  double tLo = 0.0, tHi = 1.0;
  auto limit = [&](int p0, int p1, int lo, int hi) {
    const double d = static_cast<double>(p1) - p0;
    if (d == 0.0) {
      if (p0 < lo || p0 >= hi) tHi = -1.0;
      return;
    }
    double ta = (lo - 1 - p0) / d, tb = (hi + 1 - p0) / d;
    if (ta > tb) std::swap(ta, tb);
    tLo = std::max(tLo, ta);
    tHi = std::min(tHi, tb);
  };
  limit(x0, x1, c.clipL, c.clipR);
  limit(y0, y1, c.clipT, c.clipB);
  if (tLo > tHi) return;
  const int iFirst = std::max(0, static_cast<int>(std::floor(tLo * n)) - 1);
  const int iLast = std::min(n, static_cast<int>(std::ceil(tHi * n)) + 1);
  const bool flat = c.s->shadeMode == ShadeMode::kFlat;
  for (int i = iFirst; i < iLast; ++i) {
    const float t = static_cast<float>(i) / static_cast<float>(n);
    const int x = x0 + static_cast<int>(std::lrint(static_cast<float>(x1 - x0) * t));
    const int y = y0 + static_cast<int>(std::lrint(static_cast<float>(y1 - y0) * t));
    if (x < c.clipL || x >= c.clipR || y < c.clipT || y >= c.clipB) continue;
    RasterVertex p = v0;
    p.z = v0.z + (v1.z - v0.z) * t;
    p.u = v0.u + (v1.u - v0.u) * t;
    p.v = v0.v + (v1.v - v0.v) * t;
    if (!flat) {
      p.diffuse = LerpColor(v0.diffuse, v1.diffuse, t);
      p.specular = LerpColor(v0.specular, v1.specular, t);
    }
    Fragment(c, span, x, y, p);
  }
}

void DrawTriangle(const Ctx& c, SpanFn span, const RasterVertex& a, const RasterVertex& b, const RasterVertex& d) {
  switch (c.s->fillMode) {
    case FillMode::kSolid: FillTriangle(c, span, a, b, d); return;
    case FillMode::kWireframe:
      DrawLine(c, span, a, b);
      DrawLine(c, span, b, d);
      DrawLine(c, span, d, a);
      return;
    case FillMode::kPoint:
      DrawPoint(c, span, a);
      DrawPoint(c, span, b);
      DrawPoint(c, span, d);
      return;
  }
}

// Walks a primitive through an index source; false when an index is out of range.
template <class IndexOf>
bool Assemble(Ctx& c, PrimitiveType type, const RasterVertex* v, std::uint32_t vertexCount, std::uint32_t n,
              IndexOf index) {
  const SpanFn span = PickSpan(c);
  bool ok = true;
  auto get = [&](std::uint32_t i, const RasterVertex*& out) {
    const std::uint32_t k = index(i);
    if (k >= vertexCount) {
      ok = false;
      return false;
    }
    out = &v[k];
    return true;
  };
  const RasterVertex *a, *b, *d;
  switch (type) {
    case PrimitiveType::kPointList:
      for (std::uint32_t i = 0; i < n; ++i)
        if (get(i, a)) DrawPoint(c, span, *a);
      break;
    case PrimitiveType::kLineList:
      for (std::uint32_t i = 0; i + 1 < n; i += 2)
        if (get(i, a) && get(i + 1, b)) DrawLine(c, span, *a, *b);
      break;
    case PrimitiveType::kLineStrip:
      for (std::uint32_t i = 0; i + 1 < n; ++i)
        if (get(i, a) && get(i + 1, b)) DrawLine(c, span, *a, *b);
      break;
    case PrimitiveType::kTriangleList:
      for (std::uint32_t i = 0; i + 2 < n; i += 3)
        if (get(i, a) && get(i + 1, b) && get(i + 2, d)) DrawTriangle(c, span, *a, *b, *d);
      break;
    case PrimitiveType::kTriangleStrip:
      for (std::uint32_t i = 0; i + 2 < n; ++i) {
        if (!(get(i, a) && get(i + 1, b) && get(i + 2, d))) continue;
        if (i & 1)
          DrawTriangle(c, span, *a, *d, *b);
        else
          DrawTriangle(c, span, *a, *b, *d);
      }
      break;
    case PrimitiveType::kTriangleFan:
      for (std::uint32_t i = 0; i + 2 < n; ++i)
        if (get(i + 1, a) && get(i + 2, b) && get(0, d)) DrawTriangle(c, span, *a, *b, *d);
      break;
  }
  return ok;
}

}  // namespace

std::uint16_t PackColor(PixelFormat format, std::uint32_t argb) {
  const PackTable& p = Pack(format);
  return static_cast<std::uint16_t>(p.r[(argb >> 16) & 255] | p.g[(argb >> 8) & 255] | p.b[argb & 255]);
}

bool DrawPrimitive(const RasterState& state, const RasterTarget& target, PrimitiveType type,
                   const RasterVertex* vertices, std::uint32_t vertexCount) {
  if (vertexCount == 0) return true;
  Ctx c;
  if (!vertices || !MakeCtx(state, target, c)) return false;
  return Assemble(c, type, vertices, vertexCount, vertexCount, [](std::uint32_t i) { return i; });
}

bool DrawIndexedPrimitive(const RasterState& state, const RasterTarget& target, PrimitiveType type,
                          const RasterVertex* vertices, std::uint32_t vertexCount, const std::uint16_t* indices,
                          std::uint32_t indexCount) {
  if (indexCount == 0) return true;
  Ctx c;
  if (!vertices || !indices || !MakeCtx(state, target, c)) return false;
  return Assemble(c, type, vertices, vertexCount, indexCount,
                  [indices](std::uint32_t i) { return static_cast<std::uint32_t>(indices[i]); });
}

}  // namespace platform::raster
