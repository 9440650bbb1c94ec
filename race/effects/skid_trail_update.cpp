// The skid trail's per-tick emission: each wheel by the surface under it, the body points on
// sand and grass, and a tumbling rider.
#include <cmath>

#include "race/bike/bike.h"
#include "race/effects/effects.h"
#include "race/effects/skid_trail.h"
#include "race/race_globals.h"

namespace {

constexpr float kWheelRadius = 0.305f;
constexpr std::int32_t kTarmacSurfaceMax = 6;
constexpr std::int32_t kDustSurface = 4;
constexpr std::int32_t kSandSurface = 6;
// Timers of a wheel: [0] the first kind emitted, [1] the second, [2] spray.
enum { TIMER_A = 0, TIMER_B = 1, TIMER_SPRAY = 2 };

bool On(std::uint32_t bit) { return (g_race.dwEffectSwitches & bit) != 0; }

stVector3 Sub(const stVector3& a, const stVector3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

// What one wheel shows this tick.
struct WheelSample {
  stVector3 p;  // contact point on the ground
  stVector3 c;  // contact-point velocity
  stVector3 r;  // rolling velocity
  float cLength, slide, rolling;
};

stEmission Emission(const stVector3& p, float lift, const stVector3& v, float speed, float strength = 1.0f) {
  stEmission e = {};
  e.fSpeed = speed;
  e.vVelocity[0] = v.x, e.vVelocity[1] = v.y, e.vVelocity[2] = v.z;
  e.vPosition[0] = p.x, e.vPosition[1] = p.y + lift, e.vPosition[2] = p.z;
  e.fStrength = strength;
  return e;
}

// Dust: straight up at the sliding speed, sideways only while the wheel slides more than it rolls.
void EmitDust(const WheelSample& s, int kind, float lift, float& timer) {
  stVector3 v = {0.0f, s.slide, 0.0f};
  if (s.cLength <= s.slide) v.x = s.c.x - s.r.x, v.z = s.c.z - s.r.z;
  EmitEffect(Emission(s.p, lift, v, std::fmin(s.cLength, s.slide)), kind, timer);
}

// Tyre smoke when the contact speed and the rolling speed part by more than 10 percent and
// 1 m/s: locked when the contact runs faster, wheelspin otherwise.
bool EmitSmoke(const WheelSample& s, float& timer) {
  const float a = s.cLength, b = std::fabs(s.rolling);
  const float diff = std::fabs(a - b);
  if (!(diff > 0.1f * a && diff > 0.1f * b && diff > 1.0f)) return false;
  EmitEffect(Emission(s.p, 0.1f, s.c, std::fmax(a, b)), a > b ? EFFECT_LOCKED_SMOKE : EFFECT_WHEELSPIN_SMOKE, timer);
  return true;
}

// Per wheel: the kinds emitted this tick keep their timers, the others return to 0.
void UpdateTrailWheel(CSkidTrail& trail, stTrailRecord& w, bool rear) {
  CBike& bike = *trail.psBike;
  const CWheel& wheel = *w.psWheel;
  bool used[3] = {false, false, false};
  bool marked = false;
  const std::int32_t surface = wheel.psGround ? wheel.psGround->iSurface : -1;
  if (wheel.fAdhesion > 0.0f && surface >= 0 && surface <= kTarmacSurfaceMax) {
    const stVector3& bp = bike.sBody.vPosition;
    const float ground = wheel.psGround->fHeight;
    WheelSample s;
    s.p = {bp.x + wheel.vContact.x, ground, bp.z + wheel.vContact.z};
    s.c = wheel.vContactVelocity;
    s.rolling = wheel.fAngularSpeed * kWheelRadius;
    s.r = {wheel.vRolling.x * s.rolling, wheel.vRolling.y * s.rolling, wheel.vRolling.z * s.rolling};
    s.cLength = VecLength(s.c);
    s.slide = VecLength(Sub(s.r, bike.sBody.vVelocity));
    const bool moving = s.cLength > 2.0f || s.slide > 5.0f;
    if (surface == kDustSurface) {
      if (moving && On(EFFECTS_DUST)) EmitDust(s, EFFECT_DUST, 0.05f, w.afTimers[TIMER_A]), used[TIMER_A] = true;
    } else if (surface == kSandSurface) {
      if (moving && On(EFFECTS_GRASS)) {
        const bool grass = s.cLength >= s.slide;
        EmitEffect(Emission(s.p, 0.09f, s.c, grass ? s.cLength : s.slide), grass ? EFFECT_GRASS : EFFECT_GRASS_SLIDE,
                   w.afTimers[TIMER_A]);
        used[TIMER_A] = true;
      }
      if (moving && On(EFFECTS_DUST)) EmitDust(s, EFFECT_VERGE_DUST, 0.09f, w.afTimers[TIMER_B]), used[TIMER_B] = true;
    } else {
      const bool sliding = wheel.fAdhesion <= 0.8f && wheel.fNormalForce > 500.0f && std::fabs(wheel.fAppliedForce) > 100.0f;
      if (sliding && On(EFFECTS_TYRE_MARKS)) {
        const stVector3& v = bike.sBody.vVelocity;
        const coColliInfo& g = *wheel.psGround;
        const stMarkInput at = {{s.p.x, s.p.y, s.p.z}, ground, {v.x, v.y, v.z}, bike.fSpeed, bike.fHeading,
                                {g.vNormal.x, g.vNormal.y, g.vNormal.z}};
        trail.UpdateWheelMark(w, at);
        marked = true;
      }
      if (sliding && On(EFFECTS_TYRE_SMOKE)) used[TIMER_A] = EmitSmoke(s, w.afTimers[TIMER_A]);
      if (rear && On(EFFECTS_SPRAY)) {
        const float strength = 0.3f + 0.01f * std::fmin(bike.fSpeed, 70.0f);
        EmitEffect(Emission(s.p, 0.12f, bike.sBody.vVelocity, bike.fSpeed, strength), EFFECT_SPRAY,
                   w.afTimers[TIMER_SPRAY]);
        used[TIMER_SPRAY] = true;
      }
    }
  }
  if (!marked) CSkidTrail::CloseMarks(w);
  for (int i = 0; i < 3; ++i)
    if (!used[i]) w.afTimers[i] = 0.0f;
}

void UpdateTrailBodyPoints(CSkidTrail& trail) {
  CBike& bike = *trail.psBike;
  if (!trail.pafContactTimers) return;
  const stVector3& v = bike.sBody.vVelocity;
  const float speed = VecLength(v);
  for (int i = 0; i < kTrailContactPoints; ++i) {
    const coColliInfo& c = bike.asContacts[i];
    float* timers = trail.pafContactTimers[i];
    if (!bike.abContact[i][1] || VecLengthSq(v) <= 1.0f || c.iSurface != kSandSurface) {
      timers[0] = timers[1] = 0.0f;
      continue;
    }
    const stVector3 p = {c.vPos.x, c.vPos.y, c.vPos.z};
    if (On(EFFECTS_GRASS)) EmitEffect(Emission(p, 0.08f, v, speed), EFFECT_DIRT, timers[0]);
    if (On(EFFECTS_DUST)) EmitEffect(Emission(p, 0.08f, {v.x, speed, v.z}, speed), EFFECT_BODY_DUST, timers[1]);
  }
}

// The rider's model root follows the rider's position: a rider who tumbles over sand with it
// near the ground, or into a wall, throws up dirt.
void UpdateTrailRider(CSkidTrail& trail) {
  CRider& rider = trail.psBike->sRider;
  const coColliInfo* ground = rider.psGround;
  const bool tumbling = rider.psAnimation && (rider.Flags() & ANIM_TUMBLING);
  if (!tumbling || !ground || ground->iSurface != kSandSurface || !On(EFFECTS_GRASS) ||
      !(rider.bWallHit || rider.vPosition.y - ground->fHeight <= 0.2f)) {
    trail.fRiderTimer = 0.0f;
    return;
  }
  const stVector3 p = {rider.vPosition.x, ground->fHeight, rider.vPosition.z};
  const stVector3 v = {rider.vVelocity.x, 0.0f, rider.vVelocity.z};
  EmitEffect(Emission(p, 0.1f, v, VecLength(rider.vVelocity)), EFFECT_DIRT, trail.fRiderTimer);
}

}  // namespace

void CSkidTrail::Update() {
  if (!psBike || !On(EFFECTS_ON)) return;
  for (int i = 0; i < 2; ++i)
    if (asWheels[i].psWheel) UpdateTrailWheel(*this, asWheels[i], i == 1);
  UpdateTrailBodyPoints(*this);
  UpdateTrailRider(*this);
}
