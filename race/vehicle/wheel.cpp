/*
 * Simulates a wheel with its strut and tyre in ticks of 0.01 s and adds the resulting force and
 * torque to the bike's body. Update first settles the grip and the drive force, then gets the
 * strut force, and on the ground splits the total into a normal part and a tangential part limited
 * by grip. The wheel's spin, heat and wear follow from that result. fAdhesion carries over, so a
 * slide in one tick shapes the next. SetSuspensionModel must come before Setup, and Setup before
 * Reset, as each relies on what the earlier one stored.
 */
#include "race/vehicle/wheel.h"

#include <cmath>
#include <cstring>

#include "engine/world/track/collision.h"
#include "race/physics/rigid_body.h"
#include "race/race_globals.h"
#include "race/records/ease_towards.h"

namespace {

constexpr float kTick = 0.01f;
constexpr int kLastAirEntry = kAirSpringPoints - 1;

struct AirSpring {
  float entry[kAirSpringPoints];
  AirSpring() {
    for (int i = 0; i < kAirSpringPoints; ++i) {
      // The gas volume shrinks with each millimetre of travel and the pressure rises by the 1.4
      // power law of air. The subtracted constant brings entry 0 to about zero, so the air adds
      // next to nothing at the start of the travel.
      const float volume = 0.00046531898f - 0.001f * static_cast<float>(i) * 0.003323707f;
      entry[i] = 2.0f * (0.0028045878f / std::pow(volume, 1.4f) - 129.7232923f);
    }
  }
};
const AirSpring g_airSpring;

// Zero at x = 0 and close to 0.5 for large x, so the damping curves start without a step.
float Sigmoid(float x) { return 0.5f - 1.0f / (std::exp(x) + 1.0f); }

stVector3 Column(const stMatrix3& m, int c) { return {m.m[0][c], m.m[1][c], m.m[2][c]}; }

// Index of a table entry for a non-negative scaled value, held inside the table.
int TableIndex(float scaled, int size) {
  // Written as a negation so that NaN also ends at entry 0. Both bounds are tested before the
  // cast, which is undefined for a float that does not fit an int.
  if (!(scaled >= 0.0f)) return 0;
  if (scaled >= static_cast<float>(size - 1)) return size - 1;
  return static_cast<int>(scaled);
}

}  // namespace

const float* AirSpringTable() { return g_airSpring.entry; }

void CWheel::SetSuspensionModel(const stSuspensionModel* model) {
  psModel = model;
  fInvMass = 1.0f / model->fMass;
}

void CWheel::Setup(const stSuspensionSetup* setup, std::uint32_t flags, float rake, float trail) {
  psSetup = setup;
  const stVector3 pivot = {psModel->vPivot[0], psModel->vPivot[1], psModel->vPivot[2]};
  // The trail moves the pivot at right angles to the strut axis. With no rake the axis points
  // straight down and the shift is purely along z.
  vPivot = VecAdd(pivot, {0.0f, trail * std::sin(rake), trail * std::cos(rake)});
  vAxis = {0.0f, -std::cos(rake), std::sin(rake)};

  dwFlags = flags;
  // In the wet the tyre neither heats nor wears, and PrepareStep leaves the grip factor as it is.
  if (RaceIsWet()) dwFlags &= ~WHEEL_TEMPERATURE;
  psTyre = nullptr;
  // A tyre number outside 0 to 9 means a wheel without tyre data, which gets the simple friction
  // model.
  if (setup->iTyre >= 0 && setup->iTyre < kNumTyres)
    psTyre = &g_race.asTyres[setup->iTyre];
  else
    dwFlags |= WHEEL_SIMPLE_GRIP;

  const float comp = setup->fDampComp;
  const float reb = setup->fDampRebound;
  // The tables hold damping force in steps of 0.01 m/s. The slopes continue them beyond 0.5 m/s
  // from the linear term alone, as the sigmoid has mostly flattened by then. The rear curves work
  // on a speed divided by 2.3 and scale the force down likewise.
  if (dwFlags & WHEEL_FRONT) {
    const float c = (comp - 2.0f) * 50.0f + 250.0f;
    const float r = (reb + 3.0f) * 400.0f;
    for (int i = 0; i < kDampingPoints; ++i) {
      const float u = 0.01f * static_cast<float>(i);
      afCompression[i] = 2.0f * (Sigmoid(12.0f * u) * 100.0f * comp + u * c);
      afRebound[i] = 2.0f * (u * r - Sigmoid(8.0f * u) * 140.0f * (4.0f - reb));
    }
    fCompressionSlope = 2.0f * c;
    fReboundSlope = 2.0f * r;
  } else {
    const float c = (comp - 2.0f) * 1000.0f + 3500.0f;
    const float r = (reb - 2.0f) * 1700.0f + 7000.0f;
    for (int i = 0; i < kDampingPoints; ++i) {
      const float v = 0.01f * static_cast<float>(i) / 2.3f;
      afCompression[i] = Sigmoid(70.0f * v) * 150.0f * (comp + 1.0f) / 2.3f + v * c;
      afRebound[i] = Sigmoid(100.0f * v) * 500.0f * reb / 2.3f + v * r;
    }
    fCompressionSlope = c / 2.3f;
    fReboundSlope = r / 2.3f;
  }
}

void CWheel::Reset(CRigidBody* body, coColliInfo* ground) {
  // Crash and slip flags end here. WHEEL_SIMPLE_GRIP goes too, but TyreForce also tests psTyre, so
  // a wheel without a tyre keeps the simple model.
  dwFlags &= WHEEL_FRONT | WHEEL_AIR_FORK | WHEEL_TEMPERATURE;
  psBody = body;
  psGround = ground;
  fTemperature = psTyre ? psTyre->fTemperature : 0.5f;
  fTread = psTyre ? psTyre->fSpess : 0.0f;
  fSwingArmScale = 1.0f;
  ResetState();
}

void CWheel::ResetState() {
  fGripFactor = 1.0f;
  fCompression = fGroundDistance = fCompressionSpeed = 0.0f;
  fAdhesion = fAppliedForce = fNormalForce = 0.0f;
  iContact = 0;
  fRotation = fAngularSpeed = 0.0f;
  vForce = vBodyForce = vForceBeforeTyre = vContactVelocity = {};
  vStrutDirection = {0.0f, -1.0f, 0.0f};
  vNormal = {0.0f, 1.0f, 0.0f};
  vRolling = {0.0f, 0.0f, 1.0f};
  fLateralMass = 0.0f;
  vContact = {};
  if (!psBody) return;
  vContact = MatMulVec(psBody->mRotation, vPivot);
  const stVector3 lateral = Column(psBody->mRotation, 0);
  const stVector3 arm = VecCross(vContact, lateral);
  // The inverse of the mass felt at the pivot when pushed sideways: the body's inverse mass plus
  // its readiness to turn about that arm. The factor -0.9 makes ContactForces cancel 90% of the
  // sideways speed in a tick.
  const float denominator = psBody->fInvMass + VecDot(arm, MatMulVec(psBody->mInvInertiaWorld, arm));
  if (denominator != 0.0f) fLateralMass = -0.9f / denominator;
}

float CWheel::Query(int type, float value) {
  switch (type) {
    case 0:
      // This case changes the wheel: it overwrites the compression and runs a strut step. A value
      // of 1 stands for 0.12 m.
      fCompression = 0.12f * value;
      fCompressionSpeed = 0.0f;
      return SuspensionForce(fCompression);
    case 1: return afCompression[TableIndex(fCompressionSpeed / 2.0f, kDampingPoints)];
    case 2: return afRebound[TableIndex(fCompressionSpeed / 2.0f, kDampingPoints)];
    default: return 0.0f;
  }
}

// A positive speed extends the strut and takes the rebound curve, a negative one the compression
// curve with the opposite sign. At 0.7 m/s the force is the last rebound entry plus 0.2 times the
// slope.
void CWheel::AddDamping(float& force) const {
  const float speed = fCompressionSpeed;
  if (speed >= 0.0f) {
    const float scaled = 100.0f * speed;
    force += scaled >= 50.0f ? (speed - 0.5f) * fReboundSlope + afRebound[kDampingPoints - 1]
                             : afRebound[static_cast<int>(scaled)];
  } else {
    const float scaled = -100.0f * speed;
    force -= scaled >= 50.0f ? (-speed - 0.5f) * fCompressionSlope + afCompression[kDampingPoints - 1]
                             : afCompression[static_cast<int>(scaled)];
  }
}

// Bottoming: the force that stops the contact point along the strut within 0.02 s.
void CWheel::StopStrut() {
  if (!psBody) return;
  const stVector3 axis = MatMulVec(psBody->mRotation, vAxis);
  const float along = VecDot(vContactVelocity, axis);
  // At 200 kg and 2 m/s along the strut this is 200 x 2 / 0.02 = 20000 N against the motion.
  const stVector3 stop = VecScale(axis, -along * psBody->fMass / 0.02f);
  VecAddTo(psBody->vForce, stop);
  VecAddTo(vForce, stop);
}

// Advances the strut by one tick, with x as the distance to the ground. fCompression is measured
// down the axis, so it falls as the strut is pushed in and a negative force lifts the body. The
// wheel is first moved up to ground that has risen, then integrated with its own mass, then
// compared with the ground again to decide on contact.
float CWheel::SuspensionForce(float x) {
  // The change over one tick of 0.01 s, expressed as a speed.
  const float estimate = (x - fCompression) * 100.0f;
  if (x <= fCompression) {
    fCompression = x;
    fCompressionSpeed = estimate;
  }
  float force = psSetup->fK * fCompression - psSetup->fPreload;
  if ((dwFlags & WHEEL_AIR_FORK) && fCompression < 0.0f) {
    const float mm = -fCompression * 999.99994f;
    if (mm < static_cast<float>(kLastAirEntry + 1)) {
      force -= g_airSpring.entry[static_cast<int>(mm)];
    } else {
      force -= g_airSpring.entry[kLastAirEntry];
      StopStrut();
    }
  }
  AddDamping(force);
  // Position gains v dt - a dt^2 / 2, where 0.005 is half a tick. The speed must be updated
  // afterwards, as this uses its old value. The wheel takes the strut force with the opposite sign
  // to the body.
  fCompression += (fCompressionSpeed - 0.005f * force * fInvMass) * kTick;
  fCompressionSpeed -= force * fInvMass * kTick;
  if (x > fCompression) {
    iContact = 0;
  } else {
    iContact = 1;
    fCompression = x;
    fCompressionSpeed = estimate;
  }
  return force;
}

const stTerrain& CWheel::Terrain() const {
  int surface = psGround ? psGround->iSurface : 0;
  if (surface < 0 || surface >= kNumSurfaces) surface = 0;  // not placed on the track yet
  return g_race.asTerrains[surface];
}

void CWheel::PrepareStep() {
  vForce = vBodyForce = {};
  if (!psTyre || !(dwFlags & WHEEL_TEMPERATURE)) return;
  const float d = fTemperature - psTyre->fTemperature;
  // Grip falls off on both sides of the tyre's ideal temperature: 20 degrees above gives 1.02 -
  // 0.0044 - 0.1428 - 0.0104 = 0.862. Near the ideal the result passes 1 and is capped.
  float g = 1.02f - 0.00022f * d - 0.000357f * d * d - 0.0000013f * d * d * d;
  if (g < 0.5f) g = 0.5f;
  if (g > 1.0f) g = 1.0f;
  if (fTread < psTyre->fSpessLimit) {
    const float missing = psTyre->fSpessLimit - fTread;
    // Worn tread is applied after the clamp, so it can take the grip below 0.5.
    g *= 1.0f - missing * missing * psTyre->fSpessFactor;
  }
  fGripFactor = g;
}

void CWheel::RidingAid() {
  if (!(fAdhesion > 0.0f)) return;
  const float help = psSetup->fHelp;
  if (!RaceIsWet() || (psTyre && help > 0.0f)) {
    if (fAdhesion <= help)
      fAppliedForce = 0.0f;
    else
      fAppliedForce *= (1.0f - help) + help * fAdhesion * fAdhesion;
  } else if (!psTyre) {
    fAppliedForce *= fAdhesion * fAdhesion;
  }
}

void CWheel::Update(const stVector3& riderOffset, float steer, float lineDistance) {
  const stTerrain& terrain = Terrain();
  fSteer = steer;
  PrepareStep();
  RidingAid();

  const stMatrix3& rot = psBody->mRotation;
  const stVector3 axis = MatMulVec(rot, vAxis);
  vContact = MatMulVec(rot, VecAdd(vPivot, VecScale(vAxis, fCompression)));
  // Velocity of the contact point: the body's own plus the part from its rotation, with vContact
  // measured from the body's centre.
  vContactVelocity = VecAdd(psBody->vVelocity, VecCross(psBody->vAngularVelocity, vContact));
  vNormal = {psGround->vNormal.x, psGround->vNormal.y, psGround->vNormal.z};

  // Ten bump samples per metre, repeated along the line. The remainder of a negative distance is
  // negative in C++, so it is shifted back into the table.
  int bump = static_cast<int>(10.0f * lineDistance) % kTerrainHeights;
  if (bump < 0) bump += kTerrainHeights;
  const float pivotHeight = MatMulVec(rot, vPivot).y + psBody->vPosition.y;
  fGroundDistance = pivotHeight - (g_race.afTerrainHeights[bump] * terrain.fFrequency + psGround->vPos.y +
                                   fLeanHeight + terrain.fSag);

  if (!(dwFlags & WHEEL_CRASHED) || (dwFlags & WHEEL_UPRIGHT)) {
    const float f = SuspensionForce(fGroundDistance);
    // Contact is granted up to 5 cm above the ground for an upright strut. The limit of -0.2 keeps
    // the division away from zero when the bike lies flat, where the margin ends at 0.25.
    const float axisUp = axis.y < -0.2f ? axis.y : -0.2f;
    iContact = fGroundDistance <= fCompression - 0.05f / axisUp ? 1 : 0;
    if (iContact) {
      ContactForces(f, terrain);
    } else {
      fAdhesion = 0.0f;
      vForce = VecScale(axis, f);
      VecAddTo(vBodyForce, vForce);
      VecAddTo(psBody->vForce, vForce);
    }
  } else {
    // Ground put far out of reach lets the strut of a crashed wheel move freely without contact.
    SuspensionForce(10000.0f);
    iContact = 0;
    fAdhesion = 0.0f;
  }

  // Runs after the force is final, as vBodyForce gathers what the strut and tyre gave in this
  // tick. The arm is taken from the rider's offset.
  VecAddTo(psBody->vTorque, VecCross(VecSub(vContact, riderOffset), vBodyForce));
  Spin();
  fRotation += fAngularSpeed * kTick;
  UpdateTemperature();
}

void CWheel::ContactForces(float f, const stTerrain& terrain) {
  const stMatrix3& rot = psBody->mRotation;
  const stVector3 axis = MatMulVec(rot, vAxis);
  stVector3 rolling = VecAdd(VecScale(Column(rot, 0), std::sin(fSteer)), VecScale(Column(rot, 2), std::cos(fSteer)));
  // Removing the part along the normal lays the steered direction in the ground plane, so drive
  // force neither lifts nor presses the bike.
  rolling = VecSub(rolling, VecScale(vNormal, VecDot(rolling, vNormal)));
  VecNormalise(rolling);
  vRolling = rolling;

  // The strut force acts at right angles to the rolling direction so that it does not drive or
  // brake the bike. Dividing by `along` keeps its component on the real axis equal to f.
  stVector3 strut = VecSub(axis, VecScale(rolling, VecDot(axis, rolling)));
  VecNormalise(strut);
  vStrutDirection = strut;
  const float along = VecDot(axis, strut);
  vForce = along != 0.0f ? VecScale(strut, f / along) : stVector3{};
  VecAddTo(vForce, VecScale(rolling, fAppliedForce));
  vForceBeforeTyre = vForce;

  const stVector3 lateral = VecCross(vNormal, rolling);
  // With 200 kg felt sideways, fLateralMass is -180, so 1 m/s of side slip asks for -18000 N on a
  // surface of factor 1. Over 0.01 s that removes 0.9 m/s. TyreForce then decides how much of it
  // the grip can deliver.
  VecAddTo(vForce, VecScale(lateral, VecDot(lateral, vContactVelocity) * fLateralMass * terrain.fSlipperyFactor * 100.0f));
  TyreForce(terrain);

  const float speed = VecLength(vContactVelocity);
  const float k = speed >= terrain.fSpeedThreshold ? terrain.fSlowerizerFast : terrain.fSlowerizerSlow;
  // Drag that grows with speed: a factor of 0.01 at 20 m/s slows the bike by 1.96 m/s^2. It goes
  // to the body's force alone and so adds no torque.
  if (k != 0.0f && speed > 10.0f) VecAddTo(psBody->vForce, VecScale(vContactVelocity, k * psBody->fMass * -9.81f));
}

void CWheel::TyreForce(const stTerrain& terrain) {
  const float n = VecDot(vNormal, vForce);
  const stVector3 normalPart = VecScale(vNormal, n);
  stVector3 tangential = VecSub(vForce, normalPart);
  if (n > 0.001f) {
    if (!psTyre || (dwFlags & WHEEL_SIMPLE_GRIP)) {
      const float limit = n * g_race.fCpuFriction * terrain.fGripFactor;
      const float applied = std::fabs(fAppliedForce);
      // The comparison comes first so that a zero drive force is not divided by. The drive alone
      // is weighed against the limit, but the sideways force is scaled with it.
      const float d = limit >= applied ? 1.0f : std::fabs(limit / fAppliedForce);
      fAdhesion = (fAdhesion > 0.95f && d > 0.95f) ? 1.0f : EaseTowards(fAdhesion, d, g_race.fGripEasing);
      tangential = VecScale(tangential, fAdhesion);
    } else {
      TyreModelAdhesion(n, tangential, terrain);
    }
    if (dwFlags & (WHEEL_CRASHED | WHEEL_SCRIPTED_SLIP)) {
      // A crashed or scripted wheel slides whatever its grip: a rear one at adhesion 0.8 keeps a
      // quarter of its tangential force.
      const float cap = (dwFlags & WHEEL_FRONT) ? 0.4f : 0.2f;
      if (fAdhesion > cap) {
        tangential = VecScale(tangential, cap / fAdhesion);
        fAdhesion = cap;
      }
    }
  } else {
    // Adhesion heads for 0.01 rather than 0 because Spin takes exactly 0 as a wheel in the air.
    fAdhesion = fAdhesion < 0.01f ? 0.01f : EaseTowards(fAdhesion, 0.01f, g_race.fGripEasing);
    tangential = VecScale(tangential, fAdhesion);
  }
  vForce = VecAdd(normalPart, tangential);
  VecAddTo(psBody->vForce, vForce);
  VecAddTo(vBodyForce, vForce);
}

void CWheel::TyreModelAdhesion(float n, stVector3& tangential, const stTerrain& terrain) {
  const bool front = (dwFlags & WHEEL_FRONT) != 0;
  const float speedSq = VecLengthSq(vContactVelocity);
  // Below about 0.22 m/s the front tyre holds fully, so a standing bike does not creep sideways.
  if (front && speedSq < 0.05f) {
    fAdhesion = 1.0f;
    return;
  }
  const float t = VecLength(tangential);
  if (dwFlags & WHEEL_CRASHED) {
    const float limit = n * terrain.fWheelCrashGrip;
    if (t > limit) {
      tangential = VecScale(tangential, limit / t);
      fAdhesion = limit / t;
    } else {
      fAdhesion = 1.0f;
    }
    return;
  }
  float mu = terrain.fGripFactor;
  // A rear wheel already sliding under power gets slightly less from a good surface, and below 2
  // m/s the drive leaves it 40% of its grip.
  if (!front && fAdhesion < 0.9f && fAppliedForce > 100.0f && mu > 0.96f) mu = 0.96f;
  mu = mu * (n * psTyre->faD1 + psTyre->faD2) * fGripFactor;
  if (!front && speedSq < 4.0f && fAppliedForce > 100.0f) mu *= 0.4f;
  const float grip = n * mu;
  // The demand in twentieths of the grip, matching the steps of afSlip: half the grip gives k =
  // 10, the slip at force level 0.5. From 20 on the tyre slides.
  const float k = 20.0f * t / grip;
  if (k >= 0.0f && k < 20.0f) {
    fSlideHeat = psTyre->afSlip[static_cast<int>(k)];
    fAdhesion = 1.0f;
    return;
  }
  fSlideHeat = (2.2f - fAdhesion) * psTyre->afSlip[kTyreSlipPoints - 1];
  if (t > grip) {
    const float target = grip / t;
    // Grip comes back at once but is lost gradually, at the rate of fGripEasing.
    fAdhesion = target >= fAdhesion ? target : EaseTowards(fAdhesion, target, g_race.fGripEasing);
    tangential = VecScale(tangential, fAdhesion);
  }
}

void CWheel::Spin() {
  if (fAdhesion == 0.0f) {
    fAngularSpeed += (fAppliedForce - 10.0f) * kTick / (psModel->fInertia * kWheelRadius);
    fAppliedForce = 0.0f;
    fNormalForce = 0.0f;
    return;
  }
  const float groundSpeed = VecDot(vRolling, vContactVelocity) / kWheelRadius;
  fNormalForce = VecDot(vNormal, vForce);
  const float friction = fNormalForce * Terrain().fGripFactor * fAdhesion;
  // The share of the drive that the tyre does not pass to the ground spins the wheel: 1000 N at
  // adhesion 0.8 leaves 200 N. Friction pulls the spin towards the ground speed.
  float drive = (1.0f - fAdhesion) * fAppliedForce;
  drive += groundSpeed <= fAngularSpeed ? -friction : friction;
  const float change = drive * kTick / kWheelRadius / psModel->fInertia;
  if (!(dwFlags & WHEEL_FRONT)) {
    const float after = fAngularSpeed + change;
    // From the ground speed itself any change leaves it: a gripping wheel stays there.
    const bool crosses = (fAngularSpeed - groundSpeed) * (after - groundSpeed) <= 0.0f;
    fAngularSpeed = (fAdhesion >= 1.0f && crosses) ? groundSpeed : after;
  } else {
    // The front wheel is held between standing still and rolling with the ground, in either
    // direction of travel.
    float spin = fAngularSpeed + change;
    const float low = groundSpeed < 0.0f ? groundSpeed : 0.0f;
    const float high = groundSpeed < 0.0f ? 0.0f : groundSpeed;
    if (spin < low) spin = low;
    if (spin > high) spin = high;
    fAngularSpeed = spin;
  }
  // Replaces the drive force with the tangential force that reached the ground, which
  // UpdateTemperature reads next for its slip heat.
  fAppliedForce = VecLength(VecSub(vForce, VecScale(vNormal, fNormalForce)));
}

void CWheel::UpdateTemperature() {
  if (!psTyre || !(dwFlags & WHEEL_TEMPERATURE)) return;
  const float s = VecDot(vContactVelocity, vRolling);
  const float off = std::fabs(fTemperature - psTyre->fTemperature);
  const float heat = s * (1.0f + 0.015f * off) * fSlideHeat * fAppliedForce;
  // Adds up warming from rolling under load, exchange with the track surface, exchange with the
  // surroundings, and slip heat. The last grows by 1.5% for each degree away from the ideal, and
  // it alone wears the tread.
  const float change = s * psTyre->fPiFact * fNormalForce +
                       (g_raceLibrary.fTerrainTemperature - fTemperature) * psTyre->fKgom * psTyre->fSgom +
                       (g_race.fTyreAmbientTemperature - fTemperature) * psTyre->fKcont * 100.0f + heat;
  fTemperature += change * ((dwFlags & WHEEL_FRONT) ? 2.2222221e-7f : 1.6666667e-7f);
  fTread -= heat * psTyre->fKcons * 160.55983f;
}

// A wheel carries dirt of one surface at a time and must lose it before it can pick up another.
// Grass and sand leave ten times faster than dirt builds up, the rest ten times slower.
void CWheel::UpdateDirt(float amount) {
  if (!(fAdhesion > 0.0f)) return;
  const int surface = psGround ? psGround->iSurface : 0;
  const float turned = amount * std::fabs(fAngularSpeed);
  if (surface == iDirtSurface) {
    fDirt += turned * 0.0305f;
    if (fDirt > 1.0f) fDirt = 1.0f;
    return;
  }
  // Grass and sand come off quickly, anything else slowly.
  if (fDirt > 0.0f) fDirt -= turned * ((iDirtSurface == 4 || iDirtSurface == 6) ? 0.305f : 0.00305f);
  if (fDirt <= 0.0f) {
    fDirt = 0.0f;
    iDirtSurface = surface;
  }
}

// Four bytes of flags and seven floats, in the order LoadState reads them back. vForce and
// vBodyForce are left out, as Update starts them from zero.
unsigned char* CWheel::SaveState(unsigned char* out) const {
  const float values[7] = {fCompression, fGroundDistance, fCompressionSpeed, fAdhesion,
                           fTemperature, fTread,          fAngularSpeed};
  std::memcpy(out, &dwFlags, 4);
  std::memcpy(out + 4, values, sizeof(values));
  return out + kWheelStateSize;
}

const unsigned char* CWheel::LoadState(const unsigned char* in) {
  float values[7];
  std::memcpy(&dwFlags, in, 4);
  std::memcpy(values, in + 4, sizeof(values));
  fCompression = values[0];
  fGroundDistance = values[1];
  fCompressionSpeed = values[2];
  fAdhesion = values[3];
  fTemperature = values[4];
  fTread = values[5];
  fAngularSpeed = values[6];
  return in + kWheelStateSize;
}
