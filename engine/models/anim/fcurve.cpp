/*
 * Evaluates curves of one value over time in two storage forms: a doubly linked key list that
 * carries its own modes, and a packed key array whose mode word comes from the caller. Both first
 * deal with times outside the key range by holding, extending a line or wrapping back into range.
 * They then find the two keys around the time and step, blend linearly or follow a cubic Bezier
 * whose inner points come from the key tangents. Linked keys are allocated in blocks and added to
 * a curve, and the block-head mark on a key later tells the curve what to free.
 */
#include "engine/models/anim/fcurve.h"

#include <cmath>

#include "platform/win32/process.h"

void fcurve_key::link_array(int n) {
  // A single key keeps the links it has; alloc_block relies on its new keys starting with null
  // links.
  if (n <= 1) return;
  fcurve_key* k = this;
  k[0].prev = nullptr;
  for (int i = 0; i < n; ++i) {
    k[i].prev = i > 0 ? &k[i - 1] : nullptr;
    k[i].next = i + 1 < n ? &k[i + 1] : nullptr;
  }
}

fcurve_key* fcurve_key::alloc_block(int n) {
  if (n < 1) return nullptr;
  fcurve_key* keys = new fcurve_key[n]();
  keys->link_array(n);
  // free_keys finds the block again by this mark, so the head key must be linked into the curve
  // for the block to be freed.
  keys[0].state = kStateBlockHead;
  return keys;
}

void fcurve_key::free_block(fcurve_key* head) { delete[] head; }

// reset leaves code alone, so the constructor has to set it.
fcurve::fcurve() : code(0) { reset(); }

// Only forgets the keys; call free_keys first when the curve owns them.
void fcurve::reset() {
  channel = 0;
  first = nullptr;
  last = nullptr;
  count = 0;
  pre = kExtrapLinear;
  post = kExtrapLinear;
  interp = kInterpCubic;
  state = 2;
}

void fcurve::add_key(fcurve_key* key, float time) {
  key->time = time;
  // Strictly inside the range, so k below has a previous key and the walk ends before null. A key
  // whose time equals an inner key's goes after it.
  if (first && time > first->time && time < last->time) {
    fcurve_key* k = first;
    while (k->time <= time) k = k->next;  // stops at the last key at the latest
    key->next = k;
    // Read k->prev, and relink the key behind it, before k->prev is overwritten below.
    key->prev = k->prev;
    k->prev->next = key;
    k->prev = key;
  } else if (!first) {
    key->prev = key->next = nullptr;
    first = last = key;
  } else if (time < 0.0f) {
    key->prev = nullptr;
    key->next = first;
    first->prev = key;
    first = key;
  } else {
    key->next = nullptr;
    key->prev = last;
    last->next = key;
    last = key;
  }
  ++count;
}

namespace {

[[noreturn]] void IllegalExtrapolation() {
  platform::FatalExit("fcurve::calc", "\nError - FcurvePostValue: illegal extrapolation mode\n", 1);
}

// Whole spans to subtract so that t lands in the key range. Counting from the first key's time
// keeps curves whose keys run from 0 to 1 exact and brings every other span into range too.
float CycleBefore(float t, float t_first, float span) {
  // The extra span makes truncation toward zero act as rounding down. With keys from 0 to 1 and t
  // = -0.25, -1.25 truncates to -1 and t becomes 0.75.
  int n = static_cast<int>((t - t_first - span) / span);
  return t - static_cast<float>(n) * span;
}
float CycleAfter(float t, float t_first, float span) {
  // With keys from 2 to 6 and t = 11, 9 / 4 truncates to 2 and t becomes 3.
  int n = static_cast<int>((t - t_first) / span);
  return t - static_cast<float>(n) * span;
}

// True when a wrap count fits an int (huge or non-finite times hold instead).
bool Wrappable(float t, float t_first, float span) {
  // Written as a negation so that a not-a-number span is refused along with a zero one. The limit
  // below stays under the largest int, because converting a larger float is undefined.
  if (!(span > 0.0f)) return false;
  float q = (t - t_first) / span;
  return std::isfinite(q) && std::fabs(q) < 2.0e9f;
}

// Cubic Bezier over one segment; t1 must differ from t0. Each inner point lies a third of the
// segment along its key's tangent, which gives the curve slope g0 at t0 and g1 at t1. Values 0 and
// 1 with zero tangents over times 0 to 2 give c = 0, b = 3, a = -2, so t = 1 yields 0.5.
float CubicSegment(float y0, float y1, float g0, float g1, float t0, float t1, float t) {
  float d = t1 - t0;
  float u = (t - t0) / d;
  float p0 = y0;
  float p1 = y0 + g0 * d * 0.33333334f;
  float p2 = y1 - g1 * d * 0.33333334f;
  float p3 = y1;
  float c = 3.0f * p1 - 3.0f * p0;
  float b = 3.0f * p0 - 6.0f * p1 + 3.0f * p2;
  float a = p3 - 3.0f * p2 + 3.0f * p1 - p0;
  return y0 + u * (c + u * (b + u * a));
}

}  // namespace

float fcurve::calc(float t) const {
  if (!first) return 0.0f;
  // One key means a constant in every mode, and the code below can count on a second key when it
  // follows first->next or last->prev.
  if (count == 1 || first == last) return first->value;

  if (t < first->time) {
    switch (pre) {
      case kExtrapHold:
        return first->value;
      case kExtrapLinear: {
        const fcurve_key* second = first->next;
        float d = second->time - first->time;
        // Linear curves continue the first segment's slope: keys (1, 10) and (3, 20) give 5 at t =
        // 0. Two keys at the same time have no slope, so the tangent is used.
        if (interp == kInterpLinear && d != 0.0f)
          return first->value - (second->value - first->value) / d * (first->time - t);
        return first->value - first->in_tangent * (first->time - t);
      }
      case kExtrapCycle: {
        float span = last->time - first->time;
        if (!Wrappable(t, first->time, span)) return first->value;
        t = CycleBefore(t, first->time, span);
        break;
      }
      default:
        IllegalExtrapolation();
    }
  }

  // Must follow the wrap above rather than be its alternative: with keys from 0 to 1, t = -1 wraps
  // to exactly 1, which belongs here.
  if (t >= last->time) {
    switch (post) {
      case kExtrapHold:
        return last->value;
      case kExtrapLinear: {
        const fcurve_key* prev = last->prev;
        float d = last->time - prev->time;
        if (interp == kInterpLinear && d != 0.0f)
          return last->value + (last->value - prev->value) / d * (t - last->time);
        return last->value + last->out_tangent * (t - last->time);
      }
      case kExtrapCycle: {
        float span = last->time - first->time;
        if (!Wrappable(t, first->time, span)) return last->value;
        t = CycleAfter(t, first->time, span);
        break;
      }
      default:
        IllegalExtrapolation();
    }
  }

  // Finds the first key later than t, so k0->time <= t < k1->time and the divisions below never
  // see a zero length. A not-a-number t passes both range checks and runs off the list.
  const fcurve_key* k1 = first->next;
  while (k1 && !(k1->time > t)) k1 = k1->next;
  // A wrapped time that rounding left at the end of the range holds the last value.
  if (!k1) return last->value;
  const fcurve_key* k0 = k1->prev;

  if (interp == kInterpStep) return k0->value;
  if (interp == kInterpLinear)
    return k0->value + (k1->value - k0->value) * (t - k0->time) / (k1->time - k0->time);
  return CubicSegment(k0->value, k1->value, k0->out_tangent, k1->in_tangent, k0->time, k1->time, t);
}

void fcurve::set_state(std::uint32_t value) {
  // Keys keep their block-head bits here, so free_keys can still find the blocks.
  for (fcurve_key* k = first; k; k = k->next) k->set_state(value);
  state = replaced_state(state, value);
}

void delete_curve(fcurve*& c) {
  if (!c) return;
  c->free_keys();
  delete c;
  c = nullptr;
}

void fcurve::free_keys() {
  if (!(state & kStateFreesParts)) return;
  // Heads are collected first and freed after the walk, because freeing a block during it would
  // destroy the next pointers still to be read. A tenth head ends the process before the array
  // overflows.
  fcurve_key* heads[9];
  int n = 0;
  for (fcurve_key* k = first; k; k = k->next) {
    if (!(k->state & kStateBlockHead)) continue;
    if (n == 9) platform::FatalExit("Parent array keys", "fcvkey", -1);
    heads[n++] = k;
  }
  for (int i = 0; i < n; ++i) fcurve_key::free_block(heads[i]);
  first = last = nullptr;
  count = 0;
}

namespace {

// Index of the key that closes the segment holding t (t inside the key range), at least 1.
// The guess is clamped so that times outside 0..1 never index outside the array.
std::uint32_t FindClosingKey(const key_curve& c, float t, float guess) {
  const key_triple* k = c.keys;
  std::uint32_t n = c.count;
  std::uint32_t i;
  if (n <= 2) {
    i = 0;
    while (i < n && !(k[i].time > t)) ++i;
  } else {
    // Also catches a not-a-number guess; converting that or a negative float to unsigned is
    // undefined.
    if (!(guess > 0.0f))
      i = 0;
    else if (guess >= static_cast<float>(n - 1))
      i = n - 1;
    else
      i = static_cast<std::uint32_t>(guess);
    if (k[i].time > t) {
      while (i > 1 && k[i - 1].time >= t) --i;
    } else {
      while (i < n && k[i].time <= t) ++i;
    }
  }
  // These clamps guarantee that both i - 1 and i are valid indices, as long as there are at least
  // two keys.
  if (i >= n) i = n - 1;
  if (i < 1) i = 1;
  return i;
}

}  // namespace

float EvalKeyCurve(const key_curve& c, float t, std::uint32_t mode) {
  if (c.count == 0 || !c.keys) return 0.0f;
  const key_triple* k = c.keys;
  const key_triple& kf = k[0];
  const key_triple& kl = k[c.count - 1];
  if (c.count == 1) return kf.value;
  std::uint32_t m = mode & kKeyExtrapMask;

  if (t < kf.time) {
    if (m == kKeyExtrapLinear) {
      float d = k[1].time - kf.time;
      if ((mode & kKeyLinear) && d != 0.0f) return kf.value - (k[1].value - kf.value) / d * (kf.time - t);
      return kf.value - kf.tangent * (kf.time - t);
    }
    // An unknown extrapolation mode holds the end value here, whereas fcurve::calc ends the
    // process.
    if (m != kKeyExtrapCycle) return kf.value;
    float span = kl.time - kf.time;
    if (!Wrappable(t, kf.time, span)) return kf.value;
    t = CycleBefore(t, kf.time, span);
  }
  if (t >= kl.time) {
    if (m == kKeyExtrapLinear) {
      float d = kl.time - kf.time;
      if ((mode & kKeyLinear) && d != 0.0f) return kl.value + (kl.value - kf.value) / d * (t - kl.time);
      return kl.value + kl.tangent * (t - kl.time);
    }
    if (m != kKeyExtrapCycle) return kl.value;
    float span = kl.time - kf.time;
    if (!Wrappable(t, kf.time, span)) return kl.value;
    t = CycleAfter(t, kf.time, span);
    // Rounding in the wrap can leave t at the end of the range, where no later key exists.
    if (t >= kl.time) return kl.value;
  }

  // Start index: (count - 1) x t rounded, a half to the even one.
  float guess = std::nearbyint(static_cast<float>(c.count - 1) * t);
  // The guess suits evenly spaced keys and the search corrects it. For times 0, 0.25, 0.5, 0.75, 1
  // and t = 0.6 it is 2, and the search moves on to 3.
  std::uint32_t i = FindClosingKey(c, t, guess);
  const key_triple& k0 = k[i - 1];
  const key_triple& k1 = k[i];
  // Step is tested first, so it wins when both mode bits are set.
  if (mode & kKeyStep) return k0.value;
  if (mode & kKeyLinear) return k0.value + (k1.value - k0.value) * (t - k0.time) / (k1.time - k0.time);
  return CubicSegment(k0.value, k1.value, k0.tangent, k1.tangent, k0.time, k1.time, t);
}

void EvalKeyCurveSlope(const key_curve& c, float t, std::uint32_t mode, key_triple* out) {
  // Stored before any wrapping, so the caller gets back the time it asked for.
  out->time = t;
  if (c.count == 0 || !c.keys) {
    out->value = 0.0f;
    out->tangent = 0.0f;
    return;
  }
  const key_triple* k = c.keys;
  const key_triple& kf = k[0];
  const key_triple& kl = k[c.count - 1];
  if (c.count == 1) {
    out->value = kf.value;
    out->tangent = kf.tangent;
    return;
  }
  std::uint32_t m = mode & kKeyExtrapMask;

  if (t < kf.time) {
    if (m == kKeyExtrapLinear) {
      out->value = kf.value + (t - kf.time) * kf.tangent;
      out->tangent = kf.tangent;
      return;
    }
    float span = kl.time - kf.time;
    if (m != kKeyExtrapCycle || !Wrappable(t, kf.time, span)) {
      out->value = kf.value;
      out->tangent = 0.0f;
      return;
    }
    t = CycleBefore(t, kf.time, span);
  }
  if (t >= kl.time) {
    float span = kl.time - kf.time;
    if (m == kKeyExtrapLinear) {
      out->value = kl.value + (t - kl.time) * kl.tangent;
      out->tangent = kl.tangent;
      return;
    }
    if (m == kKeyExtrapCycle && Wrappable(t, kf.time, span)) t = CycleAfter(t, kf.time, span);
    if (m != kKeyExtrapCycle || t >= kl.time) {
      out->value = kl.value;
      out->tangent = 0.0f;
      return;
    }
  }

  // Start index: count x t truncated.
  float guess = std::trunc(static_cast<float>(c.count) * t);
  std::uint32_t i = FindClosingKey(c, t, guess);
  const key_triple& k0 = k[i - 1];
  const key_triple& k1 = k[i];
  if (mode & kKeyStep) {
    out->value = k0.value;
    return;
  }
  if (mode & kKeyLinear) {
    out->value = k0.value + (k1.value - k0.value) * (t - k0.time) / (k1.time - k0.time);
    return;
  }
  const double third = 1.0 / 3.0;
  double d = static_cast<double>(k1.time) - static_cast<double>(k0.time);
  double u = (static_cast<double>(t) - k0.time) / d;
  double y0 = k0.value, y1 = k1.value;
  double p1 = y0 + k0.tangent * d * third;
  double p2 = y1 - k1.tangent * d * third;
  // Repeated blending of the four Bezier points gives the same cubic as CubicSegment, in double
  // precision. Points 0, 0, 1, 1 at u = 0.5 become 0, 0.5, 1, then 0.25, 0.75, then the value 0.5.
  double a1 = y0 + (p1 - y0) * u;
  double a2 = p1 + (p2 - p1) * u;
  double a3 = p2 + (y1 - p2) * u;
  double b1 = a1 + (a2 - a1) * u;
  double b2 = a2 + (a3 - a2) * u;
  out->value = static_cast<float>(b1 + (b2 - b1) * u);
  out->tangent = static_cast<float>((b2 - b1) / d);
}
