/*
 * Finds the lateral offset a CPU rider eases towards. ChooseLateral grows a window over the
 * blocked intervals it meets, then aims for a window edge that still leaves room in the band. With
 * neither edge free it limits the speed instead, and behind a crawling bike it aims just outside
 * the band.
 */
#include "race/control/lateral_choice.h"

#include <cmath>

namespace control {

namespace {

constexpr float kMergeReach = 0.5f;
constexpr float kRoom = 0.4f;
constexpr float kOutsideBand = 0.1f;  // "just outside": where a boxed-in rider aims to get out
constexpr float kCrawl = 10.0f;
constexpr float kMinSpeedBehind = 11.111112f;  // 40 km/h

}  // namespace

stLateralChoice ChooseLateral(const stBlocked* blocked, int count, float bandLo, float bandHi, float offset,
                              float wanted, float current, float ownSpeed) {
  stLateralChoice c = {wanted, 0.01f, -1.0f, false, false};
  if (count > kMaxBlockers) count = kMaxBlockers;
  float lo = std::fmin(offset, wanted), hi = std::fmax(offset, wanted);
  bool merged[kMaxBlockers] = {};
  float slowest = 1e30f;
  // One pass is not enough: the window [0, 1] skips [2.2, 3], widens to 2 on [1.2, 2], and takes
  // [2.2, 3] only on the second pass.
  for (bool grew = true; grew;) {
    grew = false;
    for (int i = 0; i < count; ++i) {
      if (merged[i] || blocked[i].fLow - kMergeReach > hi || blocked[i].fHigh + kMergeReach < lo) continue;
      merged[i] = grew = c.bMerged = true;
      lo = std::fmin(lo, blocked[i].fLow);
      hi = std::fmax(hi, blocked[i].fHigh);
      slowest = std::fmin(slowest, blocked[i].fSpeed);
    }
  }
  if (!c.bMerged) return c;

  const bool above = hi <= bandHi - kRoom, below = lo >= bandLo + kRoom;
  if (above && below) {
    c.fTarget = std::fabs(hi - current) < std::fabs(lo - current) ? hi : lo;
  } else if (above) {
    c.fTarget = hi;
    c.fRate = 0.03f;
  } else if (below) {
    c.fTarget = lo;
    c.fRate = 0.03f;
  } else {
    if (slowest < ownSpeed - 5.0f) c.fRate = 0.03f;
    if (slowest < kCrawl) {
      c.fRate = 0.06f;
      c.bRecompute = true;
      c.fTarget = std::fabs(current - bandLo) < std::fabs(current - bandHi) ? bandLo - kOutsideBand : bandHi + kOutsideBand;
    }
    // A slowest bike at 30 gives a limit of 29.7; one at 5 still gives 11.1, so the rider is never
    // held to a standstill.
    c.fSpeedLimit = std::fmax(slowest - 0.3f, kMinSpeedBehind);
  }
  return c;
}

}  // namespace control
