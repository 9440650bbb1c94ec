#pragma once
// The CPU rider's choice of where to ride across the track: the bikes ahead that it may catch
// block intervals of lateral offsets; the window between its own offset and where it wants to
// be swallows the intervals it meets, and the room left in the allowed band decides the side.
namespace control {

constexpr int kMaxBlockers = 24;

struct stBlocked {
  float fLow, fHigh;  // lateral offsets, metres, positive to the line's right
  float fSpeed;       // of the bike that blocks
};

struct stLateralChoice {
  float fTarget;        // the lateral offset to ease towards
  float fRate;          // the easing rate
  float fSpeedLimit;    // the target speed's limit; negative: none
  bool bRecompute;      // choose again next tick
  bool bMerged;         // some bike blocked the way
};

// `band` the allowed offsets [lo, hi]; `offset` the bike's own, `wanted` the default target,
// `current` the current lateral target. At most kMaxBlockers intervals are read.
stLateralChoice ChooseLateral(const stBlocked* blocked, int count, float bandLo, float bandHi, float offset,
                              float wanted, float current, float ownSpeed);

}  // namespace control
