// The span fillers. One template holds their common structure; every named filler is one
// instance of it, so each inner loop carries only the tests its own features need.
#include <cstring>

#include "engine/display/soft/soft_spans.h"

// Running total of the divisions made by perspective spans: two per span plus one for each full
// block of 16, so a span of 40 adds 4. Nothing here resets it.
std::int64_t g_SoftReciprocals = 0;

namespace {

enum class Texels {
  kShade,      // 8-bit palette index at level 63, depth written on pass
  kKey,        // the same with index 0 transparent
  kLit,        // 8-bit at the interpolated intensity
  kLitKey,
  kNoDepth,    // 8-bit at level 63, no depth buffer
  kBlend,      // format 10 through the blend table
  kDarken,     // format 10 alpha darkens the destination
  kArgb,       // format 13
  kTint,       // format 10 alpha over the interpolated vertex colour
};

constexpr bool Uses16BitTexels(Texels k) {
  return k == Texels::kBlend || k == Texels::kDarken || k == Texels::kArgb || k == Texels::kTint;
}
// The 16-bit kinds test depth but leave it unchanged, so something drawn later behind a
// translucent surface is still judged against the opaque depth. It also means such surfaces do not
// hide each other.
constexpr bool WritesDepth(Texels k) {
  return k == Texels::kShade || k == Texels::kKey || k == Texels::kLit || k == Texels::kLitKey;
}
constexpr bool Keyed(Texels k) { return k == Texels::kKey || k == Texels::kLitKey; }
constexpr bool Lit(Texels k) { return k == Texels::kLit || k == Texels::kLitKey; }

// The running values of a span besides u and v (16.16 and 1.31, wrapping like the registers
// they stand for).
struct Running {
  // shade and red both start from the state's red value; a span kind steps the one it uses.
  std::uint32_t z, shade, red, green, blue;
};

struct Channels {
  std::uint32_t r, g, b;
};

template <SoftScreen S>
inline Channels Split(std::uint16_t p) {
  if constexpr (S == kSoftScreen565) return {std::uint32_t(p >> 11), std::uint32_t((p >> 5) & 63), std::uint32_t(p & 31)};
  else if constexpr (S == kSoftScreen555)
    return {std::uint32_t((p >> 10) & 31), std::uint32_t((p >> 5) & 31), std::uint32_t(p & 31)};
  else return {std::uint32_t(p & 31), std::uint32_t((p >> 5) & 63), std::uint32_t(p >> 11)};
}

template <SoftScreen S>
inline std::uint16_t Join(std::uint32_t r, std::uint32_t g, std::uint32_t b) {
  // The masks cut each channel to its width and do not clamp, so callers must pass values already
  // in range.
  if constexpr (S == kSoftScreen565) return std::uint16_t(((r & 31) << 11) | ((g & 63) << 5) | (b & 31));
  else if constexpr (S == kSoftScreen555) return std::uint16_t(((r & 31) << 10) | ((g & 31) << 5) | (b & 31));
  else return std::uint16_t((r & 31) | ((g & 63) << 5) | ((b & 31) << 11));
}

constexpr bool kWideGreen(SoftScreen s) { return s != kSoftScreen555; }

// The alpha level of a format-10 texel; levels past the blend table's 16 are held at 15.
inline std::uint32_t Level10(std::uint16_t t) {
  const std::uint32_t a = t >> 8;
  return a > 15 ? 15 : a;
}

inline std::uint16_t Texel16(const SoftRasterState& st, std::uint32_t u, std::uint32_t v) {
  // Here the v mask selects a row number and the shift turns it into bytes. With 64 two-byte
  // texels per row the shift is 7, and texel (5, 3) lies at 3 x 128 + 10 = 394. Masking makes
  // coordinates repeat, which needs power-of-two sizes.
  const std::uint32_t off = (((v >> 16) & st.texVMask) << st.texRowShift) + 2 * ((u >> 16) & st.texUMask);
  std::uint16_t t;
  // Copying two bytes reads the texel without assuming that the pixel bytes are aligned for 16-bit
  // access.
  std::memcpy(&t, st.texPixels + off, 2);
  return t;
}

inline std::uint8_t Texel8(const SoftRasterState& st, std::uint32_t u, std::uint32_t v) {
  // Rows lie 256 bytes apart, so shifting v by 8 instead of 16 gives the row already multiplied:
  // 3.5 is 0x38000, shifted 0x380, and a mask of 0x3F00 leaves 0x300, row 3. The mask's low eight
  // bits must be clear, or the fraction of v would leak into the column.
  return st.texPixels[((v >> 8) & st.texVMask) + ((u >> 16) & st.texUMask)];
}

inline void Put(std::uint16_t* px, bool pair, std::uint16_t c) {
  px[0] = c;
  if (pair) px[1] = c;
}

// Colour of a computing span for texel t over destination pixel p.
template <Texels K, SoftScreen S>
inline std::uint16_t Compute(const SoftRasterState& st, std::uint16_t t, std::uint16_t p, const Running& run) {
  const auto& W = g_SoftBlendWeights;
  const Channels d = Split<S>(p);
  if constexpr (K == Texels::kBlend) {
    const std::uint32_t a = Level10(t);
    // Alpha and the low colour byte form an index of at most 4095, which is why the planes are
    // 4096 apart. The table values must use the same 8 fraction bits as the weights they are added
    // to.
    const std::uint32_t i = (a << 8) | (t & 0xFF);
    const std::uint32_t* bt = st.texBlendTable;
    return Join<S>((bt[i] + W[0][a][d.r]) >> 8, (bt[4096 + i] + W[1][a][d.g]) >> 8, (bt[8192 + i] + W[2][a][d.b]) >> 8);
  } else if constexpr (K == Texels::kDarken) {
    const std::uint32_t a = Level10(t);
    // The entries are already in place within the pixel, so no Join is needed.
    return std::uint16_t(g_SoftDarken[0][a][d.r] | g_SoftDarken[1][a][d.g] | g_SoftDarken[2][a][d.b]);
  } else if constexpr (K == Texels::kArgb) {
    const std::uint32_t a = t >> 12;
    // Four-bit channels are widened by shifting, so full red becomes 30 of 31 and full green 60 of
    // 63 on a 565 screen.
    const std::uint32_t sr = ((t >> 8) & 15) << 1, sb = (t & 15) << 1;
    const std::uint32_t sg = ((t >> 4) & 15) << (kWideGreen(S) ? 2 : 1);
    // Index 15 - a weighs the source by a/15 and index a weighs the destination by the rest. With
    // a = 5, source 30 over destination 15 gives 10 + 10, about 20.
    return Join<S>((W[0][15 - a][sr] + W[0][a][d.r]) >> 8, (W[1][15 - a][sg] + W[1][a][d.g]) >> 8,
                   (W[2][15 - a][sb] + W[2][a][d.b]) >> 8);
  } else {  // tint
    const std::uint32_t a = Level10(t);
    // Levels run up to 63, so one extra bit of shift brings them to five bits; green keeps all six
    // where the screen has them.
    const std::uint32_t sr = (run.red >> 17) & 31, sb = (run.blue >> 17) & 31;
    const std::uint32_t sg = kWideGreen(S) ? (run.green >> 16) & 63 : (run.green >> 17) & 31;
    return Join<S>((W[0][15 - a][sr] + W[0][a][d.r]) >> 8, (W[1][15 - a][sg] + W[1][a][d.g]) >> 8,
                   (W[2][15 - a][sb] + W[2][a][d.b]) >> 8);
  }
}

template <bool kPair, Texels K, SoftScreen S>
inline void Pixel(const SoftRasterState& st, std::uint16_t* px, std::uint16_t* zp, std::uint32_t u, std::uint32_t v,
                  const Running& run) {
  if constexpr (K != Texels::kNoDepth) {
    const std::uint16_t d = std::uint16_t(run.z >> 15);
    // Equal depth passes, so a second triangle on the same surface draws over the first.
    if (d > *zp) return;
    if constexpr (Uses16BitTexels(K)) {
      const std::uint16_t t = K == Texels::kDarken || K == Texels::kTint ? std::uint16_t(Texel16(st, u, v) & 0xFF00)
                                                                          : Texel16(st, u, v);
      // For a pair, the blend reads only the left destination pixel and writes the result to both.
      Put(px, kPair, Compute<K, S>(st, t, px[0], run));
      return;
    } else {
      const std::uint8_t t = Texel8(st, u, v);
      if constexpr (Keyed(K)) {
        // Leaving before the depth write keeps transparent texels from hiding what is drawn behind
        // them later.
        if (t == 0) return;
      }
      if constexpr (WritesDepth(K)) *zp = d;
      const std::uint32_t level = Lit(K) ? (run.shade >> 16) & 63 : 63;
      // An entry packs two screen pixels: the low half for the first, the high half for the second
      // of a pair. Full resolution uses the low half alone.
      const std::uint32_t e = st.texShadeTable[level * 256 + t];
      Put(px, false, std::uint16_t(e));
      if constexpr (kPair) px[1] = std::uint16_t(e >> 16);
    }
  } else {
    (void)zp;
    const std::uint32_t e = st.texShadeTable[63 * 256 + Texel8(st, u, v)];
    px[0] = std::uint16_t(e);
    if constexpr (kPair) px[1] = std::uint16_t(e >> 16);
  }
}

// `n` pixels (or pairs) from u, v stepping by du, dv.
template <bool kPair, Texels K, SoftScreen S>
inline void Run(const SoftRasterState& st, std::uint16_t*& px, std::uint16_t*& zp, int n, std::uint32_t u,
                std::uint32_t v, std::uint32_t du, std::uint32_t dv, Running& run) {
  // The steps are unsigned so that overflow wraps in a defined way, and a negative gradient still
  // counts down through the wrap.
  const std::uint32_t dz = std::uint32_t(st.dZdxI), dr = std::uint32_t(st.dRdxI);
  const std::uint32_t dg = std::uint32_t(st.dGdxI), db = std::uint32_t(st.dBdxI);
  for (int i = 0; i < n; ++i) {
    Pixel<kPair, K, S>(st, px, zp, u, v, run);
    // A pair moves two pixels on but only one depth entry. Pointers and running values are
    // references, so the next block of a perspective span continues where this one stopped.
    px += kPair ? 2 : 1;
    ++zp;
    u += du;
    v += dv;
    run.z += dz;
    if constexpr (Lit(K)) run.shade += dr;
    if constexpr (K == Texels::kTint) {
      run.red += dr;
      run.green += dg;
      run.blue += db;
    }
  }
}

struct Extent {
  std::int64_t start;  // first pixel, or first pair
  int count;
  float prestep;
};

template <bool kPair>
inline bool SpanExtent(const SoftRasterState& st, Extent& e) {
  // Columns from the first at or right of the left edge up to, but not including, the same for the
  // right edge, so triangles sharing an edge do not both draw its pixels. Edges at 10.3 and 14.0
  // give columns 11 to 13 and a prestep of 0.7.
  const std::int64_t xs = SoftNearest(st.xLeft + 0.49999f), xe = SoftNearest(st.xRight + 0.49999f);
  if (kPair) {
    // For the same edges only pair 6 is drawn, pixels 12 and 13. The prestep is 6 - 5.15 = 0.85
    // pairs, which with doubled gradients equals the 1.7 pixels from the edge to column 12.
    const std::int64_t ps = (xs + 1) >> 1, pe = (xe + 1) >> 1;
    if (pe <= ps) return false;
    e = {ps, int(pe - ps), float(ps) - st.xLeft * 0.5f};
  } else {
    if (xe <= xs) return false;
    e = {xs, int(xe - xs), float(xs) - st.xLeft};
  }
  return true;
}

inline std::uint32_t Bits(std::int32_t x) { return std::uint32_t(x); }
// (b - a) >> 4 with the arithmetic shift of the signed difference.
inline std::uint32_t Sixteenth(std::uint32_t a, std::uint32_t b) { return Bits(std::int32_t(b - a) >> 4); }

template <bool kPair, bool kPersp, Texels K, SoftScreen S>
void Span() {
  const SoftRasterState& st = g_SoftState;
  Extent e;
  if (!SpanExtent<kPair>(st, e)) return;
  std::uint8_t* const fb = reinterpret_cast<std::uint8_t*>(st.frameBuffer);
  // The no-depth kind uses the offset Walk keeps up to date; the others work out the row from
  // scanY.
  const std::int64_t row = K == Texels::kNoDepth ? std::int64_t(st.rowOffset) : std::int64_t(st.scanY) * st.pitch;
  std::uint16_t* px = reinterpret_cast<std::uint16_t*>(fb + row + (kPair ? 4 : 2) * e.start);
  std::uint16_t* zp = nullptr;
  if constexpr (K != Texels::kNoDepth) {
    // With pairs a depth row takes half the frame buffer's bytes, one entry for two pixels. This
    // must agree with the row length SoftClearDepth uses.
    const std::int64_t zrow = std::int64_t(st.scanY) * (kPair ? st.pitch / 2 : st.pitch);
    zp = reinterpret_cast<std::uint16_t*>(reinterpret_cast<std::uint8_t*>(st.depthBuffer) + zrow + 2 * e.start);
  }
  Running run{Bits(SoftNearest(st.zLeft)), Bits(SoftNearest(st.rLeft)), Bits(SoftNearest(st.rLeft)),
              Bits(SoftNearest(st.gLeft)), Bits(SoftNearest(st.bLeft))};
  // Moves u and v from the edge to the first drawn pixel; depth and colour start from the edge's
  // own values.
  const float s = e.prestep;
  if constexpr (!kPersp) {
    const std::uint32_t u = Bits(SoftNearest(st.uLeft + s * st.dUdx));
    const std::uint32_t v = Bits(SoftNearest(st.vLeft + s * st.dVdx));
    Run<kPair, K, S>(st, px, zp, e.count, u, v, Bits(st.dUdxI), Bits(st.dVdxI), run);
  } else {
    // True u and v are computed only every 16 steps and interpolated linearly between. A is the
    // start of the current block, B its end. Starting each block from B stops the rounding of the
    // step from building up along the span.
    float uq = st.uLeft + s * st.dUdx, vq = st.vLeft + s * st.dVdx, q = st.qLeft + s * st.dQdx;
    float r = 1.0f / q;
    std::uint32_t uA = Bits(SoftNearest(r * uq)), vA = Bits(SoftNearest(r * vq));
    uq += st.dUdx16;
    vq += st.dVdx16;
    q += st.dQdx16;
    r = 1.0f / q;
    std::uint32_t uB = Bits(SoftNearest(r * uq)), vB = Bits(SoftNearest(r * vq));
    g_SoftReciprocals += 2;
    for (int chunk = e.count >> 4; chunk > 0; --chunk) {
      // Prepares the divisor for the end of the following block; uB and vB still describe the
      // current one until it has been drawn.
      uq += st.dUdx16;
      vq += st.dVdx16;
      q += st.dQdx16;
      r = 1.0f / q;
      ++g_SoftReciprocals;
      Run<kPair, K, S>(st, px, zp, 16, uA, vA, Sixteenth(uA, uB), Sixteenth(vA, vB), run);
      uA = uB;
      vA = vB;
      uB = Bits(SoftNearest(r * uq));
      vB = Bits(SoftNearest(r * vq));
    }
    // The last 0 to 15 pixels use the slope of a full block, whose end may lie beyond the right
    // edge. Spans shorter than 16 are drawn entirely here: 40 pixels take two blocks and then 8.
    Run<kPair, K, S>(st, px, zp, e.count & 15, uA, vA, Sixteenth(uA, uB), Sixteenth(vA, vB), run);
  }
}

constexpr bool kP = true, kF = false;        // pairs, full resolution
constexpr bool kPersp = true, kAff = false;  // projection
constexpr SoftScreen kAny = kSoftScreen565;  // shade-table spans ignore the layout

}  // namespace

#define SOFT_SPAN(name, pair, proj, kind) \
  void name() { Span<pair, proj, Texels::kind, kAny>(); }
// Kinds that go through Compute split and join destination pixels, so each gets one filler per
// screen layout, with the layout fixed at compile time and not tested per pixel.
#define SOFT_SPAN3(name, pair, proj, kind)                               \
  void name##565() { Span<pair, proj, Texels::kind, kSoftScreen565>(); } \
  void name##555() { Span<pair, proj, Texels::kind, kSoftScreen555>(); } \
  void name##Bgr() { Span<pair, proj, Texels::kind, kSoftScreenBgr565>(); }

// Each line here makes the fillers that the set-ups pick by name. The pair and full versions of a
// kind must differ in the first flag only, because the set-up swaps them according to the detail
// mode.
SOFT_SPAN3(SpanAffineArgbPair, kP, kAff, kArgb)
SOFT_SPAN(SpanAffinePair, kP, kAff, kShade)
SOFT_SPAN(SpanNoDepthPair, kP, kAff, kNoDepth)
SOFT_SPAN(SpanAffineLitPair, kP, kAff, kLit)
SOFT_SPAN(SpanAffineKeyPair, kP, kAff, kKey)
SOFT_SPAN(SpanAffineLitKeyPair, kP, kAff, kLitKey)
SOFT_SPAN3(SpanAffineBlendPair, kP, kAff, kBlend)
SOFT_SPAN3(SpanAffineDarkenPair, kP, kAff, kDarken)
SOFT_SPAN(SpanPerspPair, kP, kPersp, kShade)
SOFT_SPAN(SpanPerspKeyPair, kP, kPersp, kKey)
SOFT_SPAN(SpanPerspLitKeyPair, kP, kPersp, kLitKey)
SOFT_SPAN(SpanPerspLitPair, kP, kPersp, kLit)
SOFT_SPAN3(SpanPerspDarkenPair, kP, kPersp, kDarken)
SOFT_SPAN3(SpanAffineTintPair, kP, kAff, kTint)
SOFT_SPAN3(SpanPerspBlendPair, kP, kPersp, kBlend)
SOFT_SPAN3(SpanAffineArgb, kF, kAff, kArgb)
SOFT_SPAN(SpanAffine, kF, kAff, kShade)
SOFT_SPAN3(SpanAffineBlend, kF, kAff, kBlend)
SOFT_SPAN3(SpanAffineDarken, kF, kAff, kDarken)
SOFT_SPAN(SpanAffineKey, kF, kAff, kKey)
SOFT_SPAN(SpanPersp, kF, kPersp, kShade)
SOFT_SPAN(SpanPerspLit, kF, kPersp, kLit)
SOFT_SPAN(SpanPerspLitKey, kF, kPersp, kLitKey)
SOFT_SPAN3(SpanPerspDarken, kF, kPersp, kDarken)
SOFT_SPAN(SpanPerspKey, kF, kPersp, kKey)
SOFT_SPAN3(SpanAffineTint, kF, kAff, kTint)
SOFT_SPAN(SpanNoDepth, kF, kAff, kNoDepth)
SOFT_SPAN(SpanAffineLit, kF, kAff, kLit)
SOFT_SPAN(SpanAffineLitKey, kF, kAff, kLitKey)
SOFT_SPAN3(SpanPerspBlend, kF, kPersp, kBlend)
