// Triangle set-ups of the software rasteriser: per-vertex scaling, gradients, the edge walk and
// the choice of span filler.
#include "engine/display/records/mtr_records.h"
#include "engine/display/soft/soft_spans.h"

namespace {

// The interpolated values, in this order.
enum Attr { kU, kV, kZ, kQ, kR, kG, kB, kAttrs };

enum class Scale {
  kAffine,       // 16.16 texels, 1.31 depth
  kPerspective,  // u/w and v/w, with 1/w as q
  kProbe,        // texels and depth unscaled
};

enum class Colour { kNone, kIntensity, kRgb };

// What tells one set-up from another. The fields decide which values are interpolated, how they
// are scaled, and which detail switch makes a span draw pixel pairs.
struct SetupKind {
  Scale scale;
  bool depth;
  Colour colour;
  bool doubles_low_detail;  // doubles with lowDetail instead of pixelDouble
  bool never_doubles;
};

struct Triangle {
  float x[3], y[3];
  float a[kAttrs][3];
  std::int32_t iy[3];
  bool used[kAttrs];
};


// Colour byte to a 16.16 level, 0.2470588 being 63/255. Byte 255 comes out just under 63.0, so the
// whole part stays inside the six bits the spans mask out.
float Level(std::uint32_t byte) { return float(byte) * 65535.0f * 0.2470588f; }

void ScaleVertices(D3DTLVERTEX** v, const mtr_texture* tex, const SetupKind& k, Triangle& t) {
  const float w = float(tex->iWidth), h = float(tex->iHeight);
  for (int c = 0; c < kAttrs; ++c) t.used[c] = false;
  // Values not marked here get a zero gradient and are skipped by the edge walk, which leaves them
  // at zero in the state.
  t.used[kU] = t.used[kV] = true;
  t.used[kZ] = k.depth || k.scale == Scale::kProbe;
  t.used[kQ] = k.scale == Scale::kPerspective;
  t.used[kR] = k.colour != Colour::kNone;
  t.used[kG] = t.used[kB] = k.colour == Colour::kRgb;
  for (int i = 0; i < 3; ++i) {
    const D3DTLVERTEX& p = *v[i];
    t.x[i] = p.sx;
    t.y[i] = p.sy;
    if (k.scale == Scale::kProbe) {
      t.a[kU][i] = p.tu * w;
      t.a[kV][i] = p.tv * h;
      t.a[kZ][i] = p.sz;
    } else {
      // u/w, v/w and 1/w change linearly across the screen while u and v do not, so the
      // perspective set-ups interpolate the quotients and the span divides them back.
      const float tu = k.scale == Scale::kPerspective ? p.tu * p.rhw : p.tu;
      const float tv = k.scale == Scale::kPerspective ? p.tv * p.rhw : p.tv;
      // The factor is 65535 and not 65536 so that a coordinate of 1.0 stays on the last texel:
      // with width 64 it gives 4194240, whose whole part is 63, where 65536 would wrap to texel 0.
      t.a[kU][i] = tu * 65535.0f * w;
      t.a[kV][i] = tv * 65535.0f * h;
      // The spans shift this right by 15 for the 16-bit depth value: 0.5 becomes 0x40000000 and
      // then 0x8000.
      t.a[kZ][i] = p.sz * 2147483648.0f;
    }
    t.a[kQ][i] = p.rhw;
    if (k.colour == Colour::kRgb) {
      t.a[kR][i] = Level((p.color >> 16) & 255);
      t.a[kG][i] = Level((p.color >> 8) & 255);
      t.a[kB][i] = Level(p.color & 255);
    } else {
      // The single intensity comes from the colour's low byte and travels in the red slot, so the
      // lit spans step it with the red gradient.
      t.a[kR][i] = Level(p.color & 255);
      t.a[kG][i] = t.a[kB][i] = 0.0f;
    }
    // First scanline at or below the vertex: 10.2 gives 11, 10.0 gives 10. Edges meeting at a
    // vertex therefore agree on the row where one ends and the next begins.
    t.iy[i] = SoftNearest(p.sy + 0.49999f);
  }
}

// Gradients across x into the state; false for a triangle without area.
bool Gradients(const Triangle& t, bool doubled, bool perspective) {
  // Twice the signed area. The second test below catches NaN coordinates, as NaN differs from
  // itself. Either winding passes; a clockwise triangle drops out later because its spans have
  // their right end left of the start.
  const float d = (t.x[0] - t.x[2]) * (t.y[1] - t.y[2]) - (t.x[1] - t.x[2]) * (t.y[0] - t.y[2]);
  if (d == 0.0f || d != d) return false;
  float g[kAttrs];
  for (int c = 0; c < kAttrs; ++c) {
    // Slope in x of the plane through the three values. For corners (0,0), (10,0), (0,10) with
    // values 0, 20, 0 this is 200 / 100 = 2 per pixel.
    g[c] = t.used[c] ? ((t.a[c][0] - t.a[c][2]) * (t.y[1] - t.y[2]) - (t.a[c][1] - t.a[c][2]) * (t.y[0] - t.y[2])) / d
                     : 0.0f;
    // A pair span takes one step for two pixels, so each step must cover twice the distance.
    if (doubled) g[c] *= 2.0f;
  }
  SoftRasterState& st = g_SoftState;
  st.dUdx = g[kU];
  st.dVdx = g[kV];
  st.dZdx = g[kZ];
  st.dQdx = g[kQ];
  st.dRdx = g[kR];
  st.dGdx = g[kG];
  st.dBdx = g[kB];
  // Only the perspective spans read the 16-step gradients; after an affine set-up they still hold
  // older values.
  if (perspective) {
    st.dUdx16 = 16.0f * st.dUdx;
    st.dVdx16 = 16.0f * st.dVdx;
    st.dQdx16 = 16.0f * st.dQdx;
  }
  st.dUdxI = SoftNearest(st.dUdx);
  st.dVdxI = SoftNearest(st.dVdx);
  st.dZdxI = SoftNearest(st.dZdx);
  st.dRdxI = SoftNearest(st.dRdx);
  st.dGdxI = SoftNearest(st.dGdx);
  st.dBdxI = SoftNearest(st.dBdx);
  return true;
}

// The state borrows these pointers for the duration of the walk. The palette field is read as a
// shade table of 32-bit entries, so the texture must have been prepared for software mode.
void CopyTexture(const mtr_texture* tex) {
  SoftRasterState& st = g_SoftState;
  st.texPixels = tex->pPixels;
  st.texUMask = tex->dwUMask;
  st.texVMask = tex->dwVMask;
  st.texRowShift = tex->iRowShift;
  st.texShadeTable = static_cast<const std::uint32_t*>(tex->pPalette);
  st.texBlendTable = static_cast<const std::uint32_t*>(tex->pBlendTable);
}

// One edge being walked: its current vertex, x and values with their per-scanline steps.
struct Edge {
  int vertex;
  float x, dx;
  float a[kAttrs], da[kAttrs];
};

// Moves the edge on past the vertices at scanY (forwards or backwards through the vertex order);
// false when the bottom vertex is reached.
bool Advance(const Triangle& t, Edge& e, int step, int bottom, bool values) {
  const int scan = g_SoftState.scanY;
  int prev;
  do {
    // Testing before each move ends the walk on the bottom row without drawing it, and ends it at
    // once when all three vertices round to the same scanline.
    if (e.vertex == bottom) return false;
    prev = e.vertex;
    // Adding 3 keeps the remainder from going negative when step is -1: vertex 0 leads to 2. The
    // loop passes over edges that cross no scanline, such as a flat top.
    e.vertex = (e.vertex + step + 3) % 3;
  } while (t.iy[e.vertex] == scan);
  const int n = e.vertex;
  // The two vertices round to different scanlines, so their y differ and the division has no zero
  // divisor.
  const float k = 1.0f / (t.y[n] - t.y[prev]);
  // Distance from the vertex to its first scanline. An edge from (0, 10.25) to (20, 20.25) has dx
  // 2, starts on row 11 and so begins at x = 0.75 x 2 = 1.5.
  const float s = float(t.iy[prev]) - t.y[prev];
  e.dx = (t.x[n] - t.x[prev]) * k;
  e.x = t.x[prev] + s * e.dx;
  if (values)
    for (int c = 0; c < kAttrs; ++c) {
      if (!t.used[c]) continue;
      e.da[c] = (t.a[c][n] - t.a[c][prev]) * k;
      e.a[c] = t.a[c][prev] + s * e.da[c];
    }
  return true;
}

void LeftToState(const Edge& e) {
  SoftRasterState& st = g_SoftState;
  st.xLeft = e.x;
  st.uLeft = e.a[kU];
  st.vLeft = e.a[kV];
  st.zLeft = e.a[kZ];
  st.qLeft = e.a[kQ];
  st.rLeft = e.a[kR];
  st.gLeft = e.a[kG];
  st.bLeft = e.a[kB];
}

// The left edge goes forwards through the vertex order and the right edge backwards, both from the
// top vertex. Each row switches edges where a vertex lies, publishes the left values and the right
// x, calls the span, then steps. The spans take no arguments, so the state must be complete before
// the call.
void Walk(const Triangle& t, SoftSpanFn span) {
  SoftRasterState& st = g_SoftState;
  int top = 0, bottom = 0;
  for (int i = 1; i < 3; ++i) {
    if (t.iy[i] < t.iy[top]) top = i;
    if (t.iy[i] > t.iy[bottom]) bottom = i;
  }
  st.scanY = t.iy[top];
  st.rowOffset = std::int32_t(std::int64_t(st.scanY) * st.pitch);
  Edge left{}, right{};
  left.vertex = right.vertex = top;
  while (st.scanY < st.displayHeight) {
    if (st.scanY == t.iy[left.vertex] && !Advance(t, left, 1, bottom, true)) return;
    // Only x is needed on the right, because the span derives its values from the left edge and
    // the gradients.
    if (st.scanY == t.iy[right.vertex] && !Advance(t, right, -1, bottom, false)) return;
    LeftToState(left);
    st.xRight = right.x;
    // Rows above the frame buffer are walked but not drawn.
    if (span && st.scanY >= 0) span();
    ++st.scanY;
    // Unsigned addition lets the offset wrap instead of overflowing a signed integer.
    st.rowOffset = std::int32_t(std::uint32_t(st.rowOffset) + std::uint32_t(st.pitch));
    left.x += left.dx;
    right.x += right.dx;
    for (int c = 0; c < kAttrs; ++c)
      if (t.used[c]) left.a[c] += left.da[c];
  }
}

// Whether the texture carries what its spans read: pixels, and the blend table for the
// format-10 blend spans or the shade table for the 8-bit ones. A texture registered without the
// material library's preparation draws nothing instead of reading through a null table.
bool Prepared(const mtr_texture* tex, const SetupKind& k, std::uint32_t flags) {
  if (!tex->pPixels) return false;
  if (!k.depth) return tex->pPalette != nullptr;  // the no-depth spans read 8-bit texels of every format
  if (tex->iFormat == 13) return true;
  // Tinting and darkening use only the texel's alpha byte, so they do without the blend table.
  if (tex->iFormat == 10) return k.colour == Colour::kRgb || (flags & 1) || tex->pBlendTable;
  return tex->pPalette != nullptr;
}

// The common set-up, then the edge walk with the span `choose` gives for the doubling mode.
template <typename Choose>
void Setup(D3DTLVERTEX** v, const mtr_texture* tex, const SetupKind& k, Choose choose, std::uint32_t flags = 0) {
  // The probe skips the preparation test because it has no span and reads no pixels, but it still
  // needs a texture for the width and height.
  if (!v || !tex || (k.scale != Scale::kProbe && !Prepared(tex, k, flags))) return;
  Triangle t;
  ScaleVertices(v, tex, k, t);
  const SoftRasterState& st = g_SoftState;
  // Must be settled before the gradients are computed: the same flag doubles them and picks the
  // pair span, and the two have to match.
  const bool doubled = !k.never_doubles && (k.doubles_low_detail ? st.lowDetail != 0 : st.pixelDouble != 0);
  if (!Gradients(t, doubled, k.scale == Scale::kPerspective)) return;
  CopyTexture(tex);
  Walk(t, choose(doubled));
}

// The no-depth set-up follows lowDetail, so at detail 1 it already draws pairs while the other
// set-ups still draw single pixels.
constexpr SetupKind kNoZ{Scale::kAffine, false, Colour::kNone, true, false};
constexpr SetupKind kAffine{Scale::kAffine, true, Colour::kNone, false, false};
constexpr SetupKind kAffineLit{Scale::kAffine, true, Colour::kIntensity, false, false};
constexpr SetupKind kAffineRgb{Scale::kAffine, true, Colour::kRgb, false, false};
constexpr SetupKind kPersp{Scale::kPerspective, true, Colour::kNone, false, false};
constexpr SetupKind kPerspLit{Scale::kPerspective, true, Colour::kIntensity, false, false};
constexpr SetupKind kProbe{Scale::kProbe, false, Colour::kNone, false, true};

SoftSpanFn Pick(bool pair, SoftSpanFn p, SoftSpanFn f) { return pair ? p : f; }
// For spans that compute colours: first pairs or single pixels, then the variant for the current
// screen layout. Shade-table spans use the overload above, since their table already holds
// finished pixels.
SoftSpanFn Pick(bool pair, const SoftSpanSet& p, const SoftSpanSet& f) {
  return (pair ? p : f).For(g_SoftState.screen);
}

// Format-10 spans of the affine and perspective set-ups: blend, or darken with flags bit 0.
SoftSpanFn Format10(bool pair, bool persp, std::uint32_t flags) {
  const bool darken = flags & 1;
  if (persp)
    return darken ? Pick(pair, SOFT_SPAN_SET(SpanPerspDarkenPair), SOFT_SPAN_SET(SpanPerspDarken))
                  : Pick(pair, SOFT_SPAN_SET(SpanPerspBlendPair), SOFT_SPAN_SET(SpanPerspBlend));
  return darken ? Pick(pair, SOFT_SPAN_SET(SpanAffineDarkenPair), SOFT_SPAN_SET(SpanAffineDarken))
                : Pick(pair, SOFT_SPAN_SET(SpanAffineBlendPair), SOFT_SPAN_SET(SpanAffineBlend));
}

}  // namespace

void SoftTriAffineNoZ(D3DTLVERTEX** v, const mtr_texture* tex) {
  Setup(v, tex, kNoZ, [](bool pair) { return Pick(pair, SpanNoDepthPair, SpanNoDepth); });
}

void SoftTriAffine(D3DTLVERTEX** v, const mtr_texture* tex, std::uint32_t flags) {
  Setup(v, tex, kAffine, [tex, flags](bool pair) {
    switch (tex->iFormat) {
      case 13: return Pick(pair, SOFT_SPAN_SET(SpanAffineArgbPair), SOFT_SPAN_SET(SpanAffineArgb));
      case 10: return Format10(pair, false, flags);
      case 6: return Pick(pair, SpanAffineKeyPair, SpanAffineKey);
      default: return Pick(pair, SpanAffinePair, SpanAffine);
    }
  }, flags);
}

void SoftTriAffineLit(D3DTLVERTEX** v, const mtr_texture* tex, std::uint32_t flags) {
  Setup(v, tex, kAffineLit, [tex, flags](bool pair) {
    switch (tex->iFormat) {
      // The same spans as in the unlit set-up: blending and darkening do not read the interpolated
      // intensity.
      case 10: return Format10(pair, false, flags);
      case 6: return Pick(pair, SpanAffineLitKeyPair, SpanAffineLitKey);
      default: return Pick(pair, SpanAffineLitPair, SpanAffineLit);
    }
  }, flags);
}

void SoftTriAffineRGB(D3DTLVERTEX** v, const mtr_texture* tex, std::uint32_t) {
  // The tint spans take coverage from a format-10 alpha byte, so other formats draw nothing. The
  // null test has to come before the format is read, ahead of the one in Setup.
  if (!tex || tex->iFormat != 10) return;
  Setup(v, tex, kAffineRgb,
        [](bool pair) { return Pick(pair, SOFT_SPAN_SET(SpanAffineTintPair), SOFT_SPAN_SET(SpanAffineTint)); });
}

void SoftTriPersp(D3DTLVERTEX** v, const mtr_texture* tex, std::uint32_t flags) {
  Setup(v, tex, kPersp, [tex, flags](bool pair) {
    switch (tex->iFormat) {
      case 10: return Format10(pair, true, flags);
      case 6: return Pick(pair, SpanPerspKeyPair, SpanPerspKey);
      default: return Pick(pair, SpanPerspPair, SpanPersp);
    }
  }, flags);
}

void SoftTriPerspLit(D3DTLVERTEX** v, const mtr_texture* tex, std::uint32_t flags) {
  Setup(v, tex, kPerspLit, [tex, flags](bool pair) {
    switch (tex->iFormat) {
      case 10: return Format10(pair, true, flags);
      case 6: return Pick(pair, SpanPerspLitKeyPair, SpanPerspLitKey);
      default: return Pick(pair, SpanPerspLitPair, SpanPerspLit);
    }
  }, flags);
}

void SoftTriTexel(D3DTLVERTEX** v, const mtr_texture* tex, std::uint32_t) {
  // A null span makes Walk step through every row without drawing.
  Setup(v, tex, kProbe, [](bool) { return SoftSpanFn(nullptr); });
}

void SoftDrawTriangle(D3DTLVERTEX** v, const mtr_texture* tex, std::uint32_t flags) {
  if (!v) return;
  // rhw is 1/w, so a vertex nearer than about w = 83 selects perspective; in low detail the limit
  // moves to about 45 and more triangles take the cheaper affine path.
  const float threshold = g_SoftState.lowDetail ? 0.022f : 0.012f;
  bool persp = false, unlit = true;
  for (int i = 0; i < 3; ++i) {
    const float q = v[i]->rhw;
    // One near vertex is enough for the whole triangle, and a NaN counts as near.
    if (q > threshold || q != q) persp = true;
    // Full red at all three vertices means unlit, which avoids interpolating an intensity.
    if (((v[i]->color >> 16) & 255) != 255) unlit = false;
  }
  if (persp) unlit ? SoftTriPersp(v, tex, flags) : SoftTriPerspLit(v, tex, flags);
  else unlit ? SoftTriAffine(v, tex, flags) : SoftTriAffineLit(v, tex, flags);
}
