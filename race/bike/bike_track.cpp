// Where the bike is in race terms: its projections, laps and sectors, race distance, angles and
// the pit lane.
#include <cmath>

#include "race/bike/bike.h"
#include "race/dunvik.h"
#include "race/race_globals.h"
#include "race/track/trajectory.h"

namespace {

constexpr float kNearFinish = 100.0f;  // crossings are looked for this close to the line
constexpr float kPitTimer = 2.0f;
constexpr float kTick = 0.01f;
constexpr float kWrongWayMargin = 5.0f;  // past the pit exit before a wrong-way entry counts
constexpr float kUnsetMaximum = -1000000.0f;

float Clamp1(float v) { return v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v); }

}  // namespace

// The point is stored even when it can't be projected; the box's distance and offset then keep
// their former values.
void CBike::SetPitBox(const stVector3& point) {
  vPitBox = point;
  CTrackProjection p;
  if (!ProjectOn(g_trackPaths.psPitLine, point, &p)) return;
  fPitBoxDistance = p.fDistance;
  fPitBoxOffset = p.fOffset;
}

void CBike::ProjectOnPitLine() { ProjectOn(g_trackPaths.psPitLine, sBody.vPosition, &sPitLine); }

void CBike::SendSector(std::int32_t sector) {
  // Straight to the race, muted or not: the timing screens need every bike's sectors.
  if (!g_race.psEventSink) return;
  stSectorEvent e = {iNumber, sector};
  g_race.psEventSink->OnEvent(BIKE_EVENT_SECTOR, &e);
}

// Compares the last projection with the new one. Near the finish a change of sign in the distance
// to the line counts a lap; elsewhere only sector boundaries are looked for.
void CBike::CheckLineCrossings(float previous) {
  const float distance = sRaceLine.fDistance;
  const float o = WrapHalfLap(distance - g_trackPaths.fFinishDistance);
  if (std::fabs(o) >= kNearFinish) {
    const float length = g_trackPaths.fSectorLength;
    if (length <= 0.0f) return;
    // Boundaries lie at multiples of the sector length. With a length of 1000, moving from 1998 to
    // 2003 gives k = 2, and 2000 lies between the two, so sector 2 is sent.
    const float k = std::trunc(distance / length);
    if (distance >= k * length && previous < k * length) SendSector(static_cast<std::int32_t>(k));
    return;
  }
  const float q = WrapHalfLap(previous - g_trackPaths.fFinishDistance);
  if (o >= 0.0f && q < 0.0f) {
    // Lap 0 is the run from the grid to the line, so that first crossing completes no sector.
    if (iLap != 0) SendSector(0);
    ++iLap;
    SendEvent(BIKE_EVENT_LAP);
  } else if (o < 0.0f && q >= 0.0f) {
    // Rolling back over the line takes the lap away again, so crossing it to and fro gains
    // nothing.
    --iLap;
    SendEvent(BIKE_EVENT_LAP_UNDONE);
  }
}

void CBike::UpdateTrackPosition() {
  if ((dwFlags & BIKE_RETIRED) || IsOut()) return;
  afForceFeedback[0] = afForceFeedback[1] = afForceFeedback[2] = 0.0f;
  vRiderOffset = MatMulVec(sBody.mRotation, {0.0f, 0.12f * fPosture, -0.1f * fPosture});
  ProjectOn(g_trackPaths.psRacingLine, sBody.vPosition, &sRaceLine);
  if (OnPitLine()) ProjectOnPitLine();
  // Needs the new projection and the old fPrevLineDistance, which is overwritten only further
  // down. It must also come before UpdateRaceDistance, which reads the lap count changed here.
  CheckLineCrossings(fPrevLineDistance);
  UpdateRaceDistance();
  vSavedPosition = sBody.vPosition;
  qSavedOrientation = sBody.qOrientation;
  fPrevLineDistance = sRaceLine.fDistance;
  UpdateTargetSpeed();
  sBody.vForce = {};
  sBody.vTorque = {};
  UpdateAngles();
  UpdateSpeedAndLeanHeights();
}

// Distance from the finish line at the start of lap 1, negative before it. With a 4000 m lap, a
// bike on the grid 50 m short of the line has along = 3950 and iLap = 0, which gives -4000 + 3950
// = -50.
void CBike::UpdateRaceDistance() {
  const float lap = RacingLineLength();
  float along = sRaceLine.fDistance - g_trackPaths.fFinishDistance;
  if (along < 0.0f) along += lap;
  fRaceDistance = static_cast<float>(iLap - 1) * lap + along;
  if (fRaceDistance > fMaxRaceDistance) fMaxRaceDistance = fRaceDistance;
}

// Heading comes from the forward axis, the matrix's third column. The up axis, its second column,
// is then turned back by that heading: its forward part against its height gives the pitch, its
// sideways part the lean.
void CBike::UpdateAngles() {
  const stMatrix3& m = sBody.mRotation;
  fHeading = std::atan2(m.m[0][2], m.m[2][2]);
  const float c = std::cos(-fHeading), s = std::sin(-fHeading);
  fPitch = std::atan2(c * m.m[2][1] - s * m.m[0][1], m.m[1][1]);
  // Rounding can carry the argument just past 1 on a bike lying flat.
  fLean = std::asin(Clamp1(m.m[2][1] * s + c * m.m[0][1]));
}

void CBike::UpdateSpeedAndLeanHeights() {
  fSpeed = VecLength(sBody.vVelocity);
  // Zero stands for the inverse at a near standstill, so users of fInvSpeed get no huge factor.
  fInvSpeed = fSpeed > 0.0001f ? 1.0f / fSpeed : 0.0f;
  fCosLean = std::cos(fLean);
  // Grows with lean up to a cap of 0.1. At 60 degrees of lean and no pitch d is 0.065, so the
  // front gets 0.065 and the rear 0.0975.
  const float d = std::fmin(0.13f * (1.0f - fCosLean), 0.1f);
  const float p = 0.305f * (1.0f - std::fabs(std::cos(fPitch)));
  sFront.fLeanHeight = d + p;
  sRear.fLeanHeight = p + 1.5f * d;
  const stMatrix3& m = sBody.mRotation;
  fRollRate = VecDot({m.m[0][2], m.m[1][2], m.m[2][2]}, sBody.vAngularVelocity);
}

// Puts the bike back before the start of the race count. Of the low flag byte only bits 0x0B
// survive; 0x20 and 0x80 are then set, which make EnterPit leave out 0x10 and its entry event.
void CBike::PlaceBack() {
  dwFlags = (dwFlags & ~0xFFu) | (dwFlags & 0x0Bu) | 0x20u | 0x80u;
  UpdateTrackPosition();
  if (psEntry) psEntry->iLaps = 0;
  // Set after the track update, which can itself change iLap through a line crossing.
  iLap = 0;
  UpdateRaceDistance();
  // Keeps the count between 1.5 and 0.5 laps below zero. With a 4000 m lap, a bike 3000 m past the
  // line gets -1000, which is above -2000, so it drops another lap to -5000; one at 1000 m stays
  // at -3000.
  if (fRaceDistance > -0.5f * RacingLineLength()) {
    iLap = -1;
    UpdateRaceDistance();
  }
  // Any real distance is above this, so the next UpdateRaceDistance starts the maximum afresh.
  fMaxRaceDistance = kUnsetMaximum;
  ResetCpuTargets();
  SetVisible(true);
  SendEvent(BIKE_EVENT_PLACED_BACK);
}

void CBike::RefuseWrongWayPitEntry() {
  // Not before the bike has ridden in past the pit exit (its own direction: backwards).
  CTrackProjection p;
  if (!ProjectOn(g_trackPaths.psPitLine, sBody.vPosition, &p)) return;
  if (p.fDistance > g_trackPaths.fPitExitDistance - kWrongWayMargin) return;
  // Under the rules the bike is penalised once, with BIKE_PENALISED barring a repeat. Otherwise
  // BIKE_PIT_REFUSED is set, and EnterPit then returns at its first test.
  if (psEntry && (psEntry->dwFlags & ENTRY_RULES)) {
    if (dwFlags & BIKE_PENALISED) return;
    dwFlags |= BIKE_PENALISED;
    psEntry->bPenalty = 1;
    SendEvent(BIKE_EVENT_PENALTY);
    return;
  }
  dwFlags |= BIKE_PIT_REFUSED;
}

void CBike::EnterPit() {
  if (dwFlags & BIKE_PIT_REFUSED) return;
  if (IsWrongWay()) {
    RefuseWrongWayPitEntry();
    return;
  }
  dwFlags &= ~BIKE_WANTS_PIT;
  SetAutopilot(true);
  if (!(dwFlags & 0x20u)) dwFlags |= 0x10u;
  if (dwFlags & BIKE_FINISHED) dwFlags |= 0x40u;
  ProjectOnPitLine();
  if (IsHuman()) ResetCpuTargets();
  if (!(dwFlags & 0x80u)) SendEvent(BIKE_EVENT_PIT_ENTRY);
}

void CBike::ExitPit() {
  dwFlags = (dwFlags & ~BIKE_PIT_STATES) | BIKE_LEFT_PIT;
  ResetCpuTargets();
  SendEvent(BIKE_EVENT_PIT_EXIT);
  // Only a human still racing gets the controls back; a finished one stays on the autopilot.
  if (IsHuman() && !(dwFlags & BIKE_FINISHED)) {
    fCpuLateral = 0.0f;
    SetAutopilot(false);
  }
}

// Returns true while the bike is to stay on the pit line. It leaves either when the look-ahead
// reaches the line's end or, for a human, when the timer started at the pit exit runs out.
bool CBike::FollowPitLine(float lookAhead) {
  const CTrajectory* pit = g_trackPaths.psPitLine;
  if (!OnPitLine() || !pit) return false;
  if (lookAhead < pit->Length()) {
    const bool timed = IsHuman() && (dwFlags & 0x30u) && !(dwFlags & (BIKE_ON_PIT_SURFACE | BIKE_FINISHED));
    if (timed && fPitTimer <= 0.0f && sPitLine.fDistance >= g_trackPaths.fPitExitDistance) {
      fPitTimer = kPitTimer;
      SendEvent(BIKE_EVENT_PIT_TIMER_START);
      return true;
    }
    if (fPitTimer <= 0.0f) return true;
    // One tick per call, so 2 seconds last about 200 calls.
    fPitTimer -= kTick;
    if (fPitTimer > 0.0f) return true;
    fPitTimer = 0.0f;
    SendEvent(BIKE_EVENT_PIT_TIMER_END);
    ExitPit();
    return false;
  }
  // A timer still running is ended with its event, so every start sent here is matched before the
  // bike leaves.
  if (fPitTimer > 0.0f) {
    fPitTimer = 0.0f;
    SendEvent(BIKE_EVENT_PIT_TIMER_END);
  }
  ExitPit();
  return false;
}

void CBike::ScriptedLapse() {
  const float lean = std::fabs(fLean);
  // Lean is in radians: hard braking counts only within about 6 degrees of upright, and the slip
  // below starts beyond about 40.
  if (sInput.bBrake >= 128 && lean < 0.1f) dwFlags |= BIKE_RUNNING_WIDE;
  if (lean > 0.7f) {
    dwFlags |= BIKE_LEAN_SLIP;
    sFront.dwFlags |= WHEEL_SCRIPTED_SLIP;
    sRear.dwFlags |= WHEEL_SCRIPTED_SLIP;
    fWobbleTimer = 1.0f;
  }
}

namespace {

constexpr float kGridHeading = 1000.0f;  // PlaceOnGrid: take the line's heading
constexpr float kRespawnAhead = 30.0f;
constexpr float kEdgeLookAround = 2.0f;
constexpr float kInsideEdge = 1.0f;
// In rad/s; 104.71976 * 9.549296 is 1000 rpm.
constexpr float kRespawnEngineSpeed = 104.71976f;
constexpr float kNoBestLap = 86399.0f;

// The scalar part comes first, and the axis must have unit length.
stQuaternion AboutAxis(float angle, float x, float y, float z) {
  const float s = std::sin(angle * 0.5f);
  return {std::cos(angle * 0.5f), x * s, y * s, z * s};
}

// Heading 0 looks along +z and a quarter turn along +x, as in UpdateAngles.
float HeadingTo(const stVector3& from, const stVector3& to) { return std::atan2(to.x - from.x, to.z - from.z); }

// The ground height under (x, z) on the race's track; false off the track or without one.
bool GroundHeight(coColliInfo* info, float x, float z) {
  if (!g_race.psScene || !_InitCollision(info, g_race.psScene, x, z)) return false;
  info->vPos.x = x;
  info->vPos.z = z;
  return _CollisionDetect(info);
}

}  // namespace

// Without a grid position the bike stays where it stands. Of the flags only BIKE_RETIRED is kept.
void CBike::PlaceOnGrid(std::int32_t number, const stVector3* gridPosition, float heading) {
  sInput = {};
  for (float& c : afControls) c = 0.0f;
  sSteering.fMaxAccel = 10.0f;
  dwFlags &= BIKE_RETIRED;
  SetAutopilot(!IsHuman());
  iNumber = number;
  if (gridPosition) sBody.vPosition = *gridPosition;
  ProjectOn(g_trackPaths.psRacingLine, sBody.vPosition, &sRaceLine);
  fPrevLineDistance = sRaceLine.fDistance;
  fHeading = heading == kGridHeading ? sRaceLine.fHeading : heading;
  const float pivot = psModel ? psModel->sFront.vPivot[2] : 0.0f;
  // Moves the body back along the line by the front pivot's forward offset, so on a bike facing
  // down the line the front wheel, not the body's origin, stands at the grid point.
  sBody.vPosition.x -= std::sin(sRaceLine.fHeading) * pivot;
  sBody.vPosition.z -= std::cos(sRaceLine.fHeading) * pivot;
  if (dwFlags & BIKE_RETIRED) ProjectOnPitLine();
  sBody.qOrientation = AboutAxis(fHeading, 0.0f, 1.0f, 0.0f);
  psRival = psNext = nullptr;
  if (psEntry) {
    psEntry->iLaps = 1;
    psEntry->fLastLap = psEntry->fLapTime = psEntry->fMaxSpeed = 0.0f;
    psEntry->fBestLap = kNoBestLap;
    psEntry->bPenalty = 0;
  }
  iLap = 0;
  fPitTimer = fStopGoTimer = 0.0f;
  fRejoinTime = -1.0f;
  iShortcuts = 0;
  fDamage = 0.0f;
  fSpeedFactor = 1.0f;
  afSpare[0] = afSpare[1] = afSpare[2] = 0.0f;
  sBody.UpdateDerived();
  sFront.Reset(&sBody, &asContacts[0]);
  sRear.Reset(&sBody, &asContacts[1]);
  Respawn(false);
  // Read after Respawn, which both looks up the ground under the front wheel and masks the flags.
  if (asContacts[0].iSurface == 2) dwFlags |= BIKE_ON_PIT_SURFACE;
  else dwFlags &= ~BIKE_ON_PIT_SURFACE;
  fLongAcceleration = 0.0f;
}

// Puts the bike on its line (1 m inside the wider side's outer edge, or on the pit line) and
// gives the heading towards the line 30 m on.
float CBike::PlaceOnTrackLine() {
  stVector3 at, ahead, direction;
  if (OnPitLine() && g_trackPaths.psPitLine) {
    const CTrajectory& pit = *g_trackPaths.psPitLine;
    pit.PointAt(sPitLine.fDistance, &at, nullptr);
    pit.PointAt(sPitLine.fDistance + kRespawnAhead, &ahead, nullptr);
  } else {
    // The racing line must exist here; Respawn checks that before it calls.
    const CTrajectory& line = *g_trackPaths.psRacingLine;
    const float d = sRaceLine.fDistance;
    const float a = line.PointAt(d, &at, &direction);
    float left = 1e30f, right = 1e30f;
    // Takes the narrowest width 2 m behind, at and 2 m ahead, so a narrowing track does not leave
    // the bike beyond its edge.
    for (float k : {-kEdgeLookAround, 0.0f, kEdgeLookAround}) {
      const stPerMetre* m = line.PerMetreAt(d + k);
      if (!m) continue;
      left = std::fmin(left, m->fTrackSx);
      right = std::fmin(right, m->fTrackDx);
    }
    // Positive is to the right. Widths of 4 left and 6 right give 6 - 1 = 5; 6 left and 4 right
    // give 1 - 6 = -5. If no sample was found, left is still 1e30 and the bike stays on the line.
    const float offset = left > 1e29f ? 0.0f : (right >= left ? right - kInsideEdge : kInsideEdge - left);
    at.x += std::cos(a) * offset;  // the right of a line heading a
    at.z -= std::sin(a) * offset;
    line.PointAt(d + kRespawnAhead, &ahead, nullptr);
  }
  // Height is left to SetOnGround.
  sBody.vPosition.x = at.x;
  sBody.vPosition.z = at.z;
  return HeadingTo(at, ahead);
}

void CBike::ResetMotion() {
  for (int i = 0; i < 8; ++i) {
    asContacts[i].pPolygon = nullptr;
    abContact[i][0] = abContact[i][1] = 0;
  }
  sBody.vLinearMomentum = sBody.vAngularMomentum = {};
  sBody.UpdateDerived();
  fSpeed = fInvSpeed = 0.0f;
  vSavedPosition = sBody.vPosition;
  qSavedOrientation = sBody.qOrientation;
  sBody.vForce = sBody.vTorque = {};
  fLeanTarget = 0.0f;
  fPosture = 1.0f;
  vRiderOffset = {};
  sSteering.fPos = sSteering.fVel = 0.0f;
  // UpdateAngles works these out again from the rotation when Respawn updates the track position.
  fPitch = fHeading = fLean = 0.0f;
}

// The rider stands beside the bike at its seat, whatever the tumble left of him.
void CBike::StandRiderWithBike() {
  sRider.PlayAnimation(ANIM_STAND);
  sRider.vPosition = VecAdd(sBody.vPosition, MatMulVec(sBody.mRotation, sRear.vPivot));
  sRider.qOrientation = sBody.qOrientation;
  sRider.vVelocity = {};
  sRider.SetPose(0.0f);
}

// Height from the mean of the wheels' ground, pitched to the slope between them. A wheel off
// the track leaves the bike where it is.
void CBike::SetOnGround() {
  const float* pf = psModel ? psModel->sFront.vPivot : nullptr;
  const float* pr = psModel ? psModel->sRear.vPivot : nullptr;
  // Both pivots come from the same model, so testing one covers the other.
  if (!pf) return;
  const stVector3 front = VecAdd(sBody.vPosition, MatMulVec(sBody.mRotation, {pf[0], pf[1], pf[2]}));
  const stVector3 rear = VecAdd(sBody.vPosition, MatMulVec(sBody.mRotation, {pr[0], pr[1], pr[2]}));
  if (!GroundHeight(&asContacts[0], front.x, front.z) || !GroundHeight(&asContacts[1], rear.x, rear.z)) return;
  const float gf = asContacts[0].vPos.y, gr = asContacts[1].vPos.y;
  // Puts the mean pivot height on the mean ground height. Ground at 10.0 and 10.2 with both pivots
  // at -0.5 gives 10.1 + 0.5 = 10.6.
  sBody.vPosition.y = 0.5f * (gf + gr) - 0.5f * (pf[1] + pr[1]);
  const float span = std::hypot(front.x - rear.x, front.z - rear.z);
  const float pitch = std::atan2(gf - gr, span);
  // Nose up turns the forward axis towards +y: a negative turn about the side axis.
  sBody.qOrientation = QuatMul(sBody.qOrientation, AboutAxis(-pitch, 1.0f, 0.0f, 0.0f));
  sBody.UpdateDerived();
}

// Brings the bike to rest, either on its line or, as PlaceOnGrid asks, where it already stands.
void CBike::Respawn(bool onLine) {
  fCosLean = 1.0f;
  fRaceDistance = 0.0f;
  fLineKeeping = 0.0f;
  fThrottle = fBrake = 0.0f;
  afPeakContactForce[0] = afPeakContactForce[1] = afPeakContactForce[2] = 0.0f;
  sSkidTrail.Reset();
  float heading = fHeading;
  if (onLine && g_trackPaths.psRacingLine) {
    heading = PlaceOnTrackLine();
    sBody.qOrientation = AboutAxis(heading, 0.0f, 1.0f, 0.0f);
  }
  // The bike may just have been moved, so the old projection no longer holds.
  ProjectOn(g_trackPaths.psRacingLine, sBody.vPosition, &sRaceLine);
  ResetMotion();
  ResetCpuTargets();
  SetWeavePhase(sRaceLine.fOffset);
  if (OnPitLine()) ProjectOnPitLine();
  dwFlags &= kBikeFlagsKeptOnReset;
  sEngine.fSpeed = kRespawnEngineSpeed;
  sEngine.Reset();
  // The reset's neutral is no gear change: the frame's shift watches start from it.
  sHandShifts.iGear = sSoundShifts.iGear = sEngine.iGear;
  sFront.ResetState();
  sRear.ResetState();
  SetContactPoints();
  WallContact();
  SetOnGround();
  // Follows SetOnGround, because the rider's place depends on the bike's final height and pitch.
  StandRiderWithBike();
  sFront.dwFlags &= ~(WHEEL_CRASHED | WHEEL_SCRIPTED_SLIP);
  sRear.dwFlags &= ~(WHEEL_CRASHED | WHEEL_SCRIPTED_SLIP);
  fLeanOscillation = 0.0f;
  WallContact();
  UpdateTrackPosition();
  SendEvent(BIKE_EVENT_RESPAWN);
  // Must follow UpdateTrackPosition, which would raise the maximum again.
  fMaxRaceDistance = kUnsetMaximum;
}
