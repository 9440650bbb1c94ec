// The riding state machine: one animation step per tick while the rider is on the bike.
#include <algorithm>
#include <cmath>

#include "race/rider/rider.h"

namespace {

// Moves the rider's animation on by one 0.01 second step per call of UpdateAnimation. The bike's
// motion is copied in first, then UpdateByNumber tries the animations with rules of their own, and
// only those it declines go on to UpdateByFlags. Each path moves the phase and, at an end or a
// threshold, calls PlayAnimation, which sets the phase back to 0 unless a new one is written
// afterwards.
constexpr float kTick = 0.01f;

}  // namespace

void CRider::Advance() {
  fPhase += kTick;
  if (iPrevAnimation != kNoAnimation) fBlendTime += kTick;
}

// Winds a waiting animation back while the bike is too slow, stopping at about one tick instead of
// 0, and takes a running transition back with it.
void CRider::DecayPhase() {
  if (fPhase <= kTick) return;
  fPhase -= kTick;
  if (iPrevAnimation != kNoAnimation) fBlendTime -= kTick;
}

bool CRider::AtEnd() const { return fPhase >= psAnimation->fLength; }

// This moves the clock as well as testing it, so it may run only once per tick on any path.
bool CRider::Ended() {
  Advance();
  return AtEnd();
}

void CRider::PlayWithPhase(std::int32_t n, float phase) {
  PlayAnimation(n);
  fPhase = phase;
}

std::int32_t CRider::ChooseNext(std::int32_t current, const stAnimation& record, float value) {
  if (record.iNumNext <= 0 || !record.piNext) return current;
  std::int32_t best = record.piNext[0];
  float bestDistance = (AnimationEntry(best).fSpeed - value) * (AnimationEntry(best).fSpeed - value);
  for (std::int32_t k = 1; k < record.iNumNext; ++k) {
    const float d = AnimationEntry(record.piNext[k]).fSpeed - value;
    // Squares compare distances without regard to sign. With speeds 2 and 5 and value 3.5 both
    // give 2.25, and the strict test keeps the first.
    if (d * d < bestDistance) {
      best = record.piNext[k];
      bestDistance = d * d;
    }
  }
  return best;
}

bool CRider::UpdateAnimation(float steer, float posture, std::uint32_t flags, const stVector3& seat,
                             const stQuaternion& orientation, const stVector3& velocity, bool paddling) {
  vPosition = seat;
  qOrientation = orientation;
  vVelocity = velocity;
  fPosture = posture;
  psGround = psBikeGround;
  const float speed = VecLength(velocity);
  const bool lookBack = (flags & 1u) != 0;
  // Animations handled by number report false even when they end; only the default kind in
  // UpdateByFlags reports true.
  if (UpdateByNumber(steer, posture, lookBack, paddling, speed)) return false;
  return UpdateByFlags(steer, lookBack, paddling, speed);
}

// The animations handled by number; false for the others.
bool CRider::UpdateByNumber(float steer, float posture, bool lookBack, bool paddling, float speed) {
  const bool sand = psBikeGround && psBikeGround->iSurface == 6;
  switch (iAnimation) {
    case 8: case 9: case ANIM_RIDE_BLEND: UpdateRiding(steer, posture, lookBack, speed); break;
    case 58: case 85: if (Ended()) PlayWithPhase(9, 0.5f); break;
    case 64: if (Ended()) PlayAnimation(9); break;
    case 67: if (Ended()) PlayAnimation(68); break;
    case 68: if (Ended()) PlayWithPhase(8, steer); break;
    case 84: if (Ended()) PlayAnimation(ANIM_STAND); break;
    case 86: if (Ended()) PlayWithPhase(8, 0.5f); break;
    case 95:
      // Above 0.5 the animation runs toward 96, otherwise it winds back, so it can hover between
      // the two as the speed changes.
      if (!(speed > 0.5f)) DecayPhase();
      else if (Ended()) PlayAnimation(96);
      break;
    case 96: if (Ended()) PlayAnimation(speed > 0.1f && paddling ? 96 : 97); break;
    case 97: if (Ended()) PlayAnimation(ANIM_GET_UP); break;
    case ANIM_GET_UP:
      if (!(speed > 0.5f)) DecayPhase();
      else if (Ended()) PlayAnimation(120);
      break;
    case 101: case 119: if (Ended()) PlayAnimation(sand ? 99 : ANIM_STAND); break;
    case 113: if (Ended()) PlayAnimation(122); break;
    case ANIM_STAND:
      // The speed is compared squared, so the threshold is about 0.63.
      if (!(speed * speed > 0.4f)) DecayPhase();
      else if (Ended()) PlayWithPhase(8, steer);
      break;
    case 120: if (Ended()) PlayAnimation(speed > 3.0f ? 67 : speed > 0.1f ? 120 : 121); break;
    case 121: if (Ended()) PlayAnimation(ANIM_GET_UP); break;
    case 122:
      if (!Ended()) break;
      if (lookBack)
        fPhase -= psAnimation->fLength;
      else
        PlayAnimation(ANIM_GET_UP);
      break;
    // Nothing has advanced yet on this path, so UpdateByFlags can still do the tick's single step.
    default: return false;
  }
  return true;
}

// Riding: the look-back animations start from 8 and 9; otherwise the posture picks 8, the
// 8-9 blend or 9, and the steering phase is the phase.
void CRider::UpdateRiding(float steer, float posture, bool lookBack, float speed) {
  // A look-back cannot start from the 8-9 blend. From 8 or 9, posture 1 with steer 0.7 gives 54,
  // while posture 0 with steer 0.3 gives 55 at speed 60 and 56 at speed 40.
  if (lookBack && iAnimation != ANIM_RIDE_BLEND) {
    if (posture > 0.5f)
      PlayAnimation(steer >= 0.5f ? 54 : 53);
    else
      PlayAnimation(steer >= 0.5f ? 57 : speed >= 50.0f ? 55 : 56);
    return;
  }
  // The second test sends 8 through the blend even when the posture is already 1: this tick plays
  // 132 and the next plays 9. The way back from 9 to 8 at posture 0 is direct.
  if (posture != 1.0f || iAnimation == ANIM_RIDE_LOW) {
    if (posture != 0.0f) {
      if (iAnimation != ANIM_RIDE_BLEND) {
        // PlayAnimation rebuilds only 134 to 136, so this blend has to be built here.
        RebuildBlend(ANIM_RIDE_BLEND);
        PlayAnimation(ANIM_RIDE_BLEND);
      }
    } else if (iAnimation != ANIM_RIDE_LOW) {
      PlayAnimation(ANIM_RIDE_LOW);
    }
  } else if (iAnimation != ANIM_RIDE_UPRIGHT) {
    PlayAnimation(ANIM_RIDE_UPRIGHT);
  }
  Advance();  // the blend time runs; the steering phase replaces the phase
  fPhase = steer;
}

// The other animations by their flags; true when a timed animation of the default kind ended.
bool CRider::UpdateByFlags(float steer, bool lookBack, bool paddling, float speed) {
  const std::uint32_t flags = psAnimation->dwFlags;
  if (flags & (ANIM_LOOK_BACK | ANIM_LOOK_BACK_2)) {
    UpdateLookBack(steer, lookBack);
  } else if (flags & ANIM_PADDLING) {
    UpdatePaddling(paddling, speed);
  } else if (flags & ANIM_BY_POSITION) {
    if (Ended()) ChooseByPosition();
  } else if (Ended()) {
    PlayWithPhase(9, steer);
    return true;
  }
  return false;
}

void CRider::ChooseByPosition() {
  // Takes the last whole digit of the squared distance from the origin as the value to match:
  // 1234.7 gives 4. The same position therefore gives the same choice, and a squared length that
  // is not finite counts as 0.
  const float squared = VecLengthSq(vPosition);
  const float x = std::isfinite(squared) ? std::fmod(std::trunc(squared), 10.0f) : 0.0f;
  PlayAnimation(ChooseNext(iAnimation, *psAnimation, x));
}

// Forward while the control is held (up to the end), backward after it is released; back at
// the start the rider returns to riding.
void CRider::UpdateLookBack(float steer, bool lookBack) {
  if (lookBack) {
    // The clamp holds the last pose for as long as the control stays down.
    fPhase = std::min(fPhase + kTick, psAnimation->fLength);
    if (iPrevAnimation != kNoAnimation) fBlendTime += kTick;
    return;
  }
  fPhase -= kTick;
  if (iPrevAnimation != kNoAnimation) fBlendTime -= kTick;
  if (fPhase > 0.0f) return;
  // 53 and 54 start at a posture above 0.5 and go back to 9; 55 to 57 start lower and go back to
  // 8.
  if (iAnimation == 53 || iAnimation == 54)
    PlayAnimation(9);
  else if (iAnimation >= 55 && iAnimation <= 57)
    PlayWithPhase(8, steer);
}

// Foot down and paddling (99 to 103).
void CRider::UpdatePaddling(bool paddling, float speed) {
  switch (iAnimation) {
    case 99:
      if (speed > 0.4f)
        Advance();
      else
        fPhase = std::max(fPhase - kTick, kTick);
      // Looks one tick ahead, so 99 ends a tick before its full length. At speed 0.45 it can still
      // get here, and then goes to 101 whether paddling or not.
      if (fPhase + kTick >= psAnimation->fLength) {
        if (paddling)
          PlayAnimation(speed > 0.5f ? 103 : 101);
        else
          PlayAnimation(speed <= 0.5f ? 101 : 100);
      }
      break;
    // Between 0.5 and 3 the animation repeats: speed 2 plays 100 again, speed 4 goes on to 102.
    case 100: if (Ended()) PlayAnimation(speed > 3.0f ? 102 : speed <= 0.5f ? 101 : 100); break;
    case 102: if (Ended()) PlayAnimation(9); break;
    case 103: if (Ended()) PlayAnimation(speed > 0.5f && paddling ? 103 : 101); break;
    default: Advance(); break;
  }
  // PlayAnimation left the phase at 0, which as a steering phase means full lean to one side; 0.5
  // is the upright middle.
  if (iAnimation == 9) fPhase = 0.5f;
}
