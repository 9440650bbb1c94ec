#pragma once
// The span fillers: each draws one scanline of the current triangle from g_SoftState. They take
// no arguments; the set-ups choose one per triangle.
#include <cmath>
#include <cstdint>
#if defined(__SSE__)
#include <xmmintrin.h>
#endif

#include "engine/display/soft/soft_raster.h"

// Float to whole number, rounded to nearest with halves to even; values beyond the 32-bit range
// (and not-a-number) are held at its ends instead of being undefined.
inline std::int32_t SoftNearest(float x) {
  if (x != x) return INT32_MIN;
  if (x >= 2147483648.0f) return INT32_MAX;
  if (x < -2147483648.0f) return INT32_MIN;
#if defined(__SSE__)
  return _mm_cvtss_si32(_mm_set_ss(x));  // the current rounding: to nearest, halves to even
#else
  return std::int32_t(std::lrintf(x));
#endif
}

using SoftSpanFn = void (*)();

#define SOFT_SPANS_ANY(X)                                                                               \
  X(SpanAffinePair) X(SpanNoDepthPair) X(SpanAffineLitPair) X(SpanAffineKeyPair) X(SpanAffineLitKeyPair) \
  X(SpanPerspPair) X(SpanPerspKeyPair) X(SpanPerspLitKeyPair) X(SpanPerspLitPair) X(SpanAffine)          \
  X(SpanAffineKey) X(SpanPersp) X(SpanPerspLit) X(SpanPerspLitKey) X(SpanPerspKey) X(SpanNoDepth)        \
  X(SpanAffineLit) X(SpanAffineLitKey)

// Spans computing colours, one per screen layout (565, 555, Bgr).
#define SOFT_SPANS_COLOUR(X)                                                                       \
  X(SpanAffineArgbPair) X(SpanAffineBlendPair) X(SpanAffineDarkenPair) X(SpanPerspDarkenPair)       \
  X(SpanAffineTintPair) X(SpanPerspBlendPair) X(SpanAffineArgb) X(SpanAffineBlend) X(SpanAffineDarken) \
  X(SpanPerspDarken) X(SpanAffineTint) X(SpanPerspBlend)

#define SOFT_DECLARE_SPAN(name) void name();
#define SOFT_DECLARE_SPAN3(name) void name##565(); void name##555(); void name##Bgr();
SOFT_SPANS_ANY(SOFT_DECLARE_SPAN)
SOFT_SPANS_COLOUR(SOFT_DECLARE_SPAN3)
#undef SOFT_DECLARE_SPAN
#undef SOFT_DECLARE_SPAN3

// The variant of a colour-computing span for the current screen layout.
struct SoftSpanSet {
  SoftSpanFn s565, s555, bgr;
  SoftSpanFn For(SoftScreen screen) const {
    return screen == kSoftScreenBgr565 ? bgr : screen == kSoftScreen555 ? s555 : s565;
  }
};
#define SOFT_SPAN_SET(name) SoftSpanSet{name##565, name##555, name##Bgr}

// How many 1/q divisions the perspective spans made (tests count them).
extern std::int64_t g_SoftReciprocals;
