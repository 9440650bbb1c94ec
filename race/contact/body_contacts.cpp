// The body points against the ground and the walls.
#include <cmath>

#include "race/contact/contact.h"
#include "race/contact/contact_geometry.h"
#include "race/race_globals.h"

using namespace contact;

const stVector3 kBodyContactPoints[6] = {{-0.154f, 0.95f, -0.207f}, {0.154f, 0.95f, -0.207f},
                                         {0.306f, 0.994f, 1.168f},  {-0.306f, 0.994f, 1.168f},
                                         {0.0f, 0.75f, 1.55f},      {0.0f, 1.1f, 1.3f}};

namespace {

constexpr float kLyingAngle = 1.1f;         // beyond it the wheels are body points too
constexpr float kGroundStopTime = 0.015f;   // the ground force stops a point within this
constexpr float kWallStopTime = 0.01f;      // the wall force within one step
constexpr float kPenaltyStiffness = 30000.0f;
constexpr float kSlowApproach = 0.4f;       // below it the penetration is pushed out
constexpr float kMaxGroundFriction = 10000.0f;
constexpr float kGroundDamage = 0.000000001f;
constexpr float kMinWallPush = 1000.0f;
constexpr float kWallFrictionCrashed = 0.2f;
constexpr float kWallFriction = 0.01f;
constexpr float kWallFrictionLimit = 0.4f;
constexpr float kWallDamage = 0.00000015f;
constexpr float kWallCrash = 800000.0f;

bool g_respawning = false;  // inside LostTrack's respawn

const stTerrain& TerrainOf(const coColliInfo& c) {
  const int s = c.iSurface;
  return g_race.asTerrains[s >= 0 && s < kNumSurfaces ? s : 0];
}

// The bump profile's value at a distance along the line (tenths of a metre, wrapping).
float BumpAt(float lineDistance) {
  const float tenths = std::fmod(std::trunc(10.0f * lineDistance), static_cast<float>(kTerrainHeights));
  if (!std::isfinite(tenths)) return g_race.afTerrainHeights[0];
  int i = static_cast<int>(tenths);
  if (i < 0) i += kTerrainHeights;
  return g_race.afTerrainHeights[i];
}

// The normal turned by `angle` about the x axis.
stVector3 TiltAboutX(const stVector3& n, float angle) {
  const float c = std::cos(angle), s = std::sin(angle);
  return {n.x, n.y * c - n.z * s, n.y * s + n.z * c};
}

}  // namespace

namespace contact {

Query Follow(coColliInfo& c, const stVector3& p, bool height) {
  if (!c.pPolygon && !_InitCollision(&c, g_race.psScene, p.x, p.z)) return Query::kLost;
  c.vPos.x = p.x;
  c.vPos.z = p.z;
  if (height) return _CollisionDetect(&c) ? Query::kClear : Query::kWall;
  c.vPos.y = c.fHeight = p.y - 1.0f;
  return _CollisionDetectNoHeight(&c) ? Query::kClear : Query::kWall;
}

void LostTrack(CBike& bike) {
  if (g_respawning) return;
  g_respawning = true;
  bike.Respawn(true);
  g_respawning = false;
}

}  // namespace contact

void CBike::SetContactPoints() {
  avContactPoints[0] = sFront.vPivot;
  avContactPoints[1] = sRear.vPivot;
  for (int i = 0; i < 6; ++i) avContactPoints[2 + i] = VecAdd(kBodyContactPoints[i], sRear.vPivot);
}

// The ground force of one body point below the ground (`depth` below it, `n` the ground's
// normal): the force that stops the point, split into a normal part with a penalty for the
// depth and a friction part limited by the surface's crash grip.
static void GroundForce(CBike& bike, const stVector3& r, const stVector3& n, float depth, const stTerrain& terrain) {
  CRigidBody& body = bike.sBody;
  const stVector3 u = PointVelocity(body, r);
  const float k = ImpulseResponse(body, r, n);
  const stVector3 f0 = VecScale(u, 1.0f / (-kGroundStopTime * k));
  bike.AddDamage(VecLength(f0) * kGroundDamage);
  const float a = VecDot(f0, n);
  stVector3 t = VecSub(f0, VecScale(n, a));
  const float penalty = std::fabs(VecDot(n, u)) < kSlowApproach ? kPenaltyStiffness * depth : 0.0f;
  const float normal = a >= 0.0f ? a + penalty : penalty;
  if (normal > 0.0f) LimitLength(t, terrain.fBikeCrashGrip * normal);
  else t = {};
  LimitLength(t, kMaxGroundFriction);
  const stVector3 f = VecAdd(t, VecScale(n, normal));
  VecAddTo(body.vForce, f);
  VecAddTo(body.vTorque, VecCross(r, f));
  bike.afPeakContactForce[1] = std::fmax(bike.afPeakContactForce[1], VecLength(f));
}

void CBike::BodyContacts() {
  if (!g_race.psScene) return;
  avContactPoints[0] = sFront.vPivot;
  avContactPoints[1] = sRear.vPivot;
  const bool lying = (dwFlags & BIKE_CRASHED) && (std::fabs(fPitch) > kLyingAngle || std::fabs(fLean) > kLyingAngle);
  if (lying) {
    sFront.dwFlags &= ~WHEEL_UPRIGHT;
    sRear.dwFlags &= ~WHEEL_UPRIGHT;
  } else {
    sFront.dwFlags |= WHEEL_UPRIGHT;
    sRear.dwFlags |= WHEEL_UPRIGHT;
  }
  stVector3 points[8];
  for (int i = 0; i < 8; ++i) {
    points[i] = WorldPoint(*this, i);
    if (Follow(asContacts[i], points[i], true) == Query::kLost) {
      LostTrack(*this);
      return;
    }
  }
  for (int i = lying ? 0 : 2; i < 8; ++i) {
    const coColliInfo& c = asContacts[i];
    const stTerrain& terrain = TerrainOf(c);
    const float bump = BumpAt(static_cast<float>(i) + sRaceLine.fDistance) * terrain.fFrequency;
    float ground = c.vPos.y + terrain.fSag + 3.0f * bump;
    if (i == 0) ground += sFront.fLeanHeight;
    if (i == 1) ground += sRear.fLeanHeight;
    if (points[i].y >= ground) {
      abContact[i][1] = 0;
      continue;
    }
    if (i >= 2) abContact[i][1] = 1;
    const stVector3 n = TiltAboutX(ToVector(c.vNormal), bump);
    GroundForce(*this, VecSub(points[i], sBody.vPosition), n, ground - points[i].y, terrain);
  }
}

// The force that stops the point at r (its vertical part dropped) against the wall's normal
// n within one step: at least a push of 1000 N out of the wall, with a little friction.
static stVector3 WallForce(const CRigidBody& body, const stVector3& r, const stVector3& n, bool crashed) {
  const stVector3 u = PointVelocity(body, r);
  const float k = ImpulseResponse(body, r, n);
  const stVector3 f = VecScale(u, 1.0f / (-kWallStopTime * k));
  const float i = VecDot(f, n);
  if (!(i > kMinWallPush)) return VecScale(n, kMinWallPush);
  stVector3 t = VecScale(VecSub(f, VecScale(n, i)), crashed ? kWallFrictionCrashed : kWallFriction);
  LimitLength(t, kWallFrictionLimit * i);
  return VecAdd(VecScale(n, i), t);
}

bool CBike::WallContact() {
  sBody.vForce = sBody.vTorque = {};
  if (!g_race.psScene) return false;
  avContactPoints[0] = sFront.vPivot;
  avContactPoints[1] = sRear.vPivot;
  const bool crashed = (dwFlags & BIKE_CRASHED) != 0;
  int hit = -1;
  stVector3 p = {};
  for (int i = 0; i < 8 && hit < 0; ++i) {
    p = WorldPoint(*this, i);
    const Query q = Follow(asContacts[i], p, i < 2 || crashed);
    if (q == Query::kLost) {
      LostTrack(*this);
      return false;
    }
    abContact[i][0] = q == Query::kWall ? 1 : 0;
    if (q == Query::kWall) hit = i;
  }
  if (hit < 0) return false;
  stVector3 r = VecSub(p, sBody.vPosition);
  r.y = 0.0f;
  const stVector3 f = WallForce(sBody, r, ToVector(asContacts[hit].vNormal), crashed);
  const float size = VecLength(f);
  afPeakContactForce[0] = std::fmax(afPeakContactForce[0], size);
  VecAddTo(sBody.vForce, f);
  VecAddTo(sBody.vTorque, VecCross(r, f));
  AddDamage(size * kWallDamage);
  if (size > kWallCrash) Crash(fLean > 0.0f ? ANIM_CRASH_HIGH : ANIM_CRASH_LOW);
  sBody.vPosition = vSavedPosition;
  sBody.qOrientation = qSavedOrientation;
  sBody.UpdateDerived();
  return true;
}
