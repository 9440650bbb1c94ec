// The race camera's flight: one function per mode, the shared steps, the distance limit and
// the view handed to the engine camera.
#include "race/camera/camera_flight.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/world/track/collision.h"
#include "engine/world/zolvane.h"
#include "race/bike/bike.h"
#include "race/camera/race_camera.h"
#include "race/race_globals.h"
#include "race/records/ease_towards.h"

namespace {

// Each frame Update copies what the flight needs from the bike, runs the one flight function eMode
// selects, pulls the camera within the view depth and hands the result to the engine camera. A
// flight places vPosition first and aims second, because the aim is measured from vPosition.
// Heading memory, aim followers, the first-frame flag and the fallen rider's collision query live
// in the camera between frames, so motion is eased rather than recomputed. Step moves the aim
// followers separately from Update.
constexpr float kHalfPi = 1.5707964f;
constexpr float kTwoPi = 6.2831855f;
constexpr float kDegreesPerRadian = 57.295776f;
// Must stay the index of FlyFixed in kModeFlights.
constexpr std::int32_t kFixed = 11;
constexpr std::uint32_t kCrashed = 0x1;
constexpr std::uint32_t kTerrainFlag = 0x800;
constexpr std::uint32_t kTurnedAround = 0x10000000;  // bit 28
// These two bits belong to the rider's animation flags, not to the bike's flags like the ones
// above.
constexpr std::uint32_t kAnimTurnForward = 0x10;
constexpr std::uint32_t kAnimTurnBack = 0x100;

// Near values below 11 degrees: rows by bands of 101 m to the target, columns by whole
// degrees 1 to 10.
constexpr float kNearTable[10][10] = {
    {-5, -3, -2, -1, -1, -1, -1, -1, -1, -1},           {-10, -5, -5, -5, -3, -3, -3, -2, -2, -2},
    {-15, -10, -10, -5, -5, -3, -3, -2, -2, -2},        {-20, -15, -15, -10, -5, -5, -3, -3, -2, -2},
    {-30, -15, -15, -10, -10, -5, -5, -3, -3, -3},      {-40, -20, -20, -15, -15, -10, -10, -5, -5, -5},
    {-50, -20, -20, -15, -15, -10, -10, -5, -5, -5},    {-50, -25, -25, -20, -20, -15, -15, -5, -5, -5},
    {-50, -30, -30, -25, -25, -20, -20, -15, -15, -10}, {-50, -30, -30, -25, -25, -20, -20, -15, -15, -10},
};

float Lerp(float a, float b, float t) { return a + (b - a) * t; }
stVector3 At(const float* p) { return {p[0], p[1], p[2]}; }
// Writes four floats, so out must have room for the w component as well.
void Put(float* out, const stVector3& v) {
  out[0] = v.x;
  out[1] = v.y;
  out[2] = v.z;
  out[3] = 0.0f;
}
// a + b x s
stVector3 Along(const stVector3& a, const stVector3& b, float s) { return VecAdd(a, VecScale(b, s)); }
stVector3 Axis(const stMatrix3& m, int c) { return {m.m[0][c], m.m[1][c], m.m[2][c]}; }

// The numbers are indices into kModeFlights; reordering that table means changing them here too.
bool IsRiderEyesMode(std::int32_t mode) { return mode == 3 || mode == 15 || mode == 16 || mode == 17; }

// The collision query reports missing ground with a marker value; used as a height it would throw
// the camera far off.
bool HasHeight(const coColliInfo& c) { return c.fHeight != kCollisionNoHeight; }

// Whole part of a non-negative value, held to 0..top (NaN gives 0).
int WholeWithin(float value, int top) {
  if (!(value > 0.0f)) return 0;
  // The bound is tested before the cast, since converting a float too large for int is undefined.
  return value >= static_cast<float>(top) ? top : static_cast<int>(value);
}

}  // namespace

// Returns a copy, so a flight sees one consistent state of the bike for the whole frame.
stCameraSubject CameraSubject(const CBike& b) {
  stCameraSubject s;
  s.vP = b.sBody.vPosition;
  s.vS = Axis(b.sBody.mRotation, 0);
  s.vU = Axis(b.sBody.mRotation, 1);
  s.vF = Axis(b.sBody.mRotation, 2);
  s.fSpeed = b.fSpeed;
  s.fPitch = b.fPitch;
  s.fHeading = b.fHeading;
  s.fLean = b.fLean;
  s.fLeanTarget = b.fLeanTarget;
  s.fPosture = b.fPosture;
  // Measured from +z toward +x, like every sin/cos offset built from a heading here: 0 is along
  // +z, pi/2 along +x. Near standstill it says little, and TravelOrHeading then uses the heading.
  s.fTravel = std::atan2(b.sBody.vVelocity.x, b.sBody.vVelocity.z);
  s.dwFlags = b.dwFlags;
  // Without a current animation both the flags and the phase read as 0, which means no turn in
  // progress.
  const stAnimation* animation = b.sRider.psAnimation;
  s.dwAnimFlags = animation ? animation->dwFlags : 0u;
  s.fPhaseFraction = animation && animation->fLength > 0.0f ? b.sRider.fPhase / animation->fLength : 0.0f;
  s.vRider = b.sRider.vPosition;
  return s;
}

// Pitch is positive when looking up; the added pi means a camera at yaw 0 looks along -z. A target
// 4 m along +z and 3 m higher gives a pitch of about 0.64 and a yaw of pi.
void LookAtAngles(const float* from, const float* to, float* pitch, float* yaw) {
  const float dx = to[0] - from[0], dy = to[1] - from[1], dz = to[2] - from[2];
  // The 0.001 keeps the division finite when both points coincide; the result is then level, with
  // yaw pi.
  const float n = 1.0f / (std::sqrt(dx * dx + dy * dy + dz * dz) + 0.001f);
  *yaw = std::atan2(dx * n, dz * n) + kCameraPi;
  *pitch = kHalfPi - std::acos(std::clamp(dy * n, -1.0f, 1.0f));
}

// For example, 0.1 rad is 5 whole degrees, so column 4; 250 m falls in row 2, and the result is
// -5.
float CameraNearValue(float fov, float distance) {
  const int degrees = WholeWithin(fov * kDegreesPerRadian, 41);
  if (degrees >= 41) return -0.1f;
  if (degrees >= 21) return -1.0f;
  if (degrees >= 11) return -3.0f;
  const int row = WholeWithin(distance / 101.0f, 9);
  // Below one degree the column would be -1; the clamp makes it share the column for 1 degree.
  return kNearTable[row][std::clamp(degrees - 1, 0, 9)];
}

// --- the frame ----------------------------------------------------------------------------

const CRaceCamera::ModeFlight CRaceCamera::kModeFlights[kNumCameraModes] = {
    &CRaceCamera::FlyTelevision,     &CRaceCamera::FlyFarChase,       &CRaceCamera::FlyNearChase,
    &CRaceCamera::FlyRiderEyes,      &CRaceCamera::FlyOrbit,          &CRaceCamera::FlyLowFront,
    &CRaceCamera::FlyStraightDolly,  &CRaceCamera::FlySwingingChase,  &CRaceCamera::FlySwingingFront,
    &CRaceCamera::FlyBehindHead,     &CRaceCamera::FlyKeyed,          &CRaceCamera::FlyFixed,
    nullptr,                         &CRaceCamera::FlyFallenRider,    &CRaceCamera::FlyOffsetChase,
    &CRaceCamera::FlyRiderEyesLower, &CRaceCamera::FlyRiderEyesLevel, &CRaceCamera::FlyHeadHeight,
    &CRaceCamera::FlySide,           &CRaceCamera::FlyLowOnboardLeft, &CRaceCamera::FlyLowOnboardRight,
};

// Either camera or bike may be null. The flight runs before the camera is tested, so the eased
// state still advances without one.
void CRaceCamera::Update(CWorld* world, CCamera* camera, CBike* bike, float window, float elapsed) {
  stCameraParams view = {};
  if (camera) camera->GetView(&view);
  stCameraSubject subject = {};
  if (bike) subject = CameraSubject(*bike);
  const stCameraFrame frame = {bike ? &subject : nullptr, world, window, elapsed};
  if (bike && (subject.dwFlags & kCrashed) && IsRiderEyesMode(eMode))
    LowOnboard(subject, 0.0f);  // a crashed rider's eyes: the bike's own view
  else
    Fly(frame);
  // The point the distance and the near value are measured to: the bike, or in the keyed mode
  // (and without a bike) the camera itself.
  float target[4];
  // Measured to itself, the camera has distance 0: the limit cannot move it, and a narrow view
  // takes its near value from the table's first row.
  if (bike && eMode != kCameraKeyed)
    Put(target, subject.vP);
  else
    std::memcpy(target, vPosition, sizeof target);
  if (!camera) return;
  // The fixed camera is left out so that it stays exactly on its set position, however far away
  // the bike is.
  if (eMode != kFixed) LimitDistance(target, view.fDepth);
  ApplyView(camera, target, view.fDepth);
}

// Modes without a flight (12), or a bike to follow, keep the last position and rotation.
void CRaceCamera::Fly(const stCameraFrame& f) {
  // Tested before the lookup, because eMode indexes the table directly.
  if (eMode < 0 || eMode >= kNumCameraModes) return;
  const ModeFlight fly = kModeFlights[eMode];
  // The flights read psSubject without a test of their own, apart from the keyed one, which does
  // not use it, and the fixed one, which checks. A new mode that works without a bike has to be
  // added here.
  if (!fly || (!f.psSubject && eMode != kCameraKeyed && eMode != kFixed)) return;
  (this->*fly)(f);
}

// Keeps the target 15 m inside the view depth. With a depth of 100 the limit is 85, so a camera
// 170 m away is brought halfway in. Moving along the line to the target leaves an aim at that
// target valid.
void CRaceCamera::LimitDistance(const float* target, float depth) {
  const float limit = std::max(depth - 15.0f, 0.0f);
  const stVector3 to = At(target);
  const stVector3 away = VecSub(At(vPosition), to);
  const float distance = VecLength(away);
  // Passing this test means distance is above zero, so the division is sound; a NaN distance
  // leaves the position alone.
  if (!(distance > limit)) return;
  Put(vPosition, Along(to, away, limit / distance));
}

void CRaceCamera::ApplyView(CCamera* camera, const float* target, float depth) {
  camera->SetPosition(vPosition[0], vPosition[1], vPosition[2], vPosition[3]);
  camera->SetRotation(vRotation[0], vRotation[1], vRotation[2], vRotation[3]);
  // fZoom is a field of view in radians, scaled by the race-wide factor.
  const float fov = g_race.fFovFactor * fZoom;
  // Measured again because LimitDistance may have moved the camera.
  const float distance = VecLength(VecSub(At(vPosition), At(target)));
  const stCameraParams out = {depth, CameraNearValue(fov, distance), fov};
  camera->SetView(&out);
}

// --- shared steps -------------------------------------------------------------------------

void CRaceCamera::LookAt(const float* target) { LookAtAngles(vPosition, target, &vRotation[0], &vRotation[1]); }

// Set vPosition before calling: the angles are taken from it. Roll is written afterwards because
// LookAt sets only pitch and yaw.
void CRaceCamera::Aim(const stVector3& look, float zoom, float roll) {
  float at[4];
  Put(at, look);
  LookAt(at);
  vRotation[2] = roll;
  vRotation[3] = 0.0f;
  fZoom = zoom;
}

// Derives the field of view from the distance to the camera's base position, not its moving one:
// about 0.1 rad at 40 m and 0.79 at 4 m, then held to the focal range. Equal limits mean a
// constant zoom, which is left as it is.
void CRaceCamera::UpdateZoom(const float* target) {
  if (fMinFocal == fMaxFocal) return;
  const float dx = target[0] - oPosition[0], dy = target[1] - oPosition[1], dz = target[2] - oPosition[2];
  const float z = std::min(std::max(std::atan2(4.0f, std::sqrt(dx * dx + dy * dy + dz * dz + 0.001f)), fMinFocal),
                           fMaxFocal);
  // The first frame takes the value at once, having no earlier zoom to ease from. An eased call
  // closes a twentieth of the gap, so 0.5 heading for 0.3 becomes 0.49.
  if (bFirstFrame)
    fZoom = z;
  else if (z - fMinFocal <= 4.0f || fMaxFocal - z <= 4.0f)
    fZoom = Lerp(fZoom, z, 0.05f);
  else
    fZoom = z;
}

// Modes 0 and 6 are the ones that aim through AimAtTarget. The step is a fixed 0.01, so the number
// of calls, not the frame time, sets how quickly aim and zoom follow.
void CRaceCamera::Step(const float* p) {
  if (!p || (eMode != 0 && eMode != 6)) return;
  for (int i = 0; i < 3; ++i) asAim[i].Step(p[i], 0.01f);
  UpdateZoom(p);
}

void CRaceCamera::AimAtTarget(const float* p) {
  if (!(dwType & 2)) return;
  // The followers start at rest on the target; otherwise the view would swing in from wherever
  // they were. The calling flight clears bFirstFrame afterwards.
  if (bFirstFrame) {
    for (int i = 0; i < 3; ++i) {
      asAim[i].fPos = p[i];
      asAim[i].fVel = 0.0f;
    }
    UpdateZoom(p);
  }
  // After the first frame the aim comes from the followers alone, and p no longer matters here.
  const float aim[3] = {asAim[0].fPos, asAim[1].fPos, asAim[2].fPos};
  LookAt(aim);
}

// A camera without a window (a free camera's span of 0) stays at the window's start.
float CRaceCamera::WindowFraction(float window) const { return fSpan > 0.0f ? window / fSpan : 0.0f; }

void CRaceCamera::DollyPosition(CWorld* world, float window) {
  const float u = WindowFraction(window);
  if (psSpline) {
    const char* name = GetSplineName();
    float at[4] = {};
    // The point goes through a local buffer, so a failed lookup keeps the last position.
    if (world && name && world->GetPathPoint(name, u * (fSplineLength - 0.01f), at, 1))
      std::memcpy(vPosition, at, sizeof vPosition);
    // A camera with a spline never falls back to the straight move below, even when the lookup
    // fails.
    return;
  }
  // vPosOffset is the whole travel over the window: at a fraction of 0.5 the camera is halfway
  // along it.
  for (int i = 0; i < 3; ++i) vPosition[i] = oPosition[i] + vPosOffset[i] * u;
  vPosition[3] = oPosition[3];
}

void CRaceCamera::UpdateRoll(float window) {
  if (fRollLength == 0.0f) return;
  // fmod keeps the sign of its input, so a negative roll is lifted into 0..2 pi: -0.5 becomes
  // about 5.78.
  float roll = std::fmod(fRollLength * WindowFraction(window) + oRotation[2], kTwoPi);
  if (roll < 0.0f) roll += kTwoPi;
  // A tiny negative roll plus 2 pi can round to exactly 2 pi, which is folded to 0.
  vRotation[2] = roll < kTwoPi ? roll : 0.0f;
}

// The first call takes the bike's heading as it is, without extra; later calls ease toward the
// travel direction, or the heading below 5 m/s, plus extra.
float CRaceCamera::ChaseHeading(const stCameraSubject& s, float rate, float extra) {
  const float result = fHeadingMemory == kNoHeadingMemory
                           ? s.fHeading
                           : EaseAngleTowards(fHeadingMemory, TravelOrHeading(s, 5.0f) + extra, rate);
  // Stored before the half turn is added. The view therefore flips at once when the rider turns
  // round, and the easing never has to cross that jump.
  fHeadingMemory = result;
  const bool turned = (s.dwFlags & kTurnedAround) || (s.dwAnimFlags & (kAnimTurnForward | kAnimTurnBack));
  return turned ? result + kCameraPi : result;
}

// Tilts the offset in its vertical plane, then turns it by the heading. With y0 0.7, z0 -4 and a
// tilt of 9 degrees the camera sits about 1.32 m up and 3.84 m behind.
void CRaceCamera::ChaseOffset(const stCameraSubject& s, float heading, float y0, float z0, float tilt) {
  const float y1 = y0 * std::cos(tilt) - z0 * std::sin(tilt);
  const float z1 = z0 * std::cos(tilt) + y0 * std::sin(tilt);
  Put(vPosition, VecAdd(s.vP, {z1 * std::sin(heading), y1, z1 * std::cos(heading)}));
}

// Keeps a chase camera on the bike's side of the track's walls.
void CRaceCamera::AvoidTerrain(const stCameraSubject& s) {
  if (!(s.dwFlags & kTerrainFlag) || !g_race.psScene) return;
  coColliInfo c = {};
  // The query starts at the bike and only then moves to the camera's point, so the result is tied
  // to the bike's place on the track.
  if (!_InitCollision(&c, g_race.psScene, s.vP.x, s.vP.z)) return;
  c.vPos.x = vPosition[0];
  c.vPos.z = vPosition[2];
  // A true result means the point stands; otherwise x and z are replaced and the height is kept.
  // Call this before aiming, or the angles belong to the old position.
  if (_CollisionDetectNoHeight(&c)) return;
  vPosition[0] = c.vPos.x;
  vPosition[2] = c.vPos.z;
}

// --- the modes ----------------------------------------------------------------------------

// Low on the bike, `side` metres across, looking ahead and down; rolling with the bike.
void CRaceCamera::LowOnboard(const stCameraSubject& s, float side) {
  // Both the eye and the look point carry the side shift, so the view runs parallel to the bike: 4
  // m ahead and 1.5 m down, about 21 degrees below its forward axis.
  const stVector3 p = Along(s.vP, s.vS, side);
  Put(vPosition, Along(Along(p, s.vF, 0.25f), s.vU, 0.55f));
  Aim(Along(Along(p, s.vF, 4.25f), s.vU, -0.95f), 1.11f, s.fLean);
}

// The flag is cleared last because both the aim and the zoom read it. The roll survives the aim,
// which writes only pitch and yaw.
void CRaceCamera::FlyTelevision(const stCameraFrame& f) {
  DollyPosition(f.psWorld, f.fWindow);
  UpdateRoll(f.fWindow);
  float p[4];
  Put(p, f.psSubject->vP);
  AimAtTarget(p);
  bFirstFrame = 0;
}

// The chase offset turned by the chase heading.
void CRaceCamera::ChaseBehind(const stCameraFrame& f, float y0, float z0, float tilt) {
  const stCameraSubject& s = *f.psSubject;
  ChaseOffset(s, ChaseHeading(s, f.fElapsed, 0.0f), y0, z0, tilt);
}

void CRaceCamera::FlyFarChase(const stCameraFrame& f) {
  const stCameraSubject& s = *f.psSubject;
  // Speed lowers the camera and draws it back: at 40 m/s y0 is 0.5 and z0 is -4.8, with the look
  // point 1 m above the bike.
  const float y0 = 0.7f - 0.005f * s.fSpeed;
  ChaseBehind(f, y0, -4.0f - 0.02f * s.fSpeed, kCameraPi / 20.0f);
  AvoidTerrain(s);
  Aim({s.vP.x, s.vP.y + 2.0f * y0, s.vP.z}, 1.3f, 0.0f);
}

void CRaceCamera::FlyNearChase(const stCameraFrame& f) {
  const stCameraSubject& s = *f.psSubject;
  const float y0 = 0.3f - 0.001f * s.fSpeed;
  ChaseBehind(f, y0, -2.5f - 0.005f * s.fSpeed, kCameraPi / 10.0f);
  AvoidTerrain(s);
  Aim({s.vP.x, s.vP.y + y0, s.vP.z}, 1.2f, 0.0f);
}

// The offsets follow the body's own axes, so the eye point leans and pitches with the bike.
void CRaceCamera::PlaceOnRider(const stCameraSubject& s, float k, float j) {
  Put(vPosition, Along(Along(s.vP, s.vU, k), s.vF, j));
}

// The rider's line of sight from the current position: turned by the chase heading (eased
// toward the lean target) and dropped by `drop` below the bike's pitch.
stVector3 CRaceCamera::EyesLook(const stCameraSubject& s, float elapsed, float drop) {
  // Adding part of the lean target turns the view into a corner before the travel direction has
  // come round.
  const float h = ChaseHeading(s, elapsed, 0.2f * s.fLeanTarget);
  const float c = 0.6f * std::cos(s.fPitch) - drop * std::sin(s.fPitch);
  const stVector3 sight = {c * std::sin(h), -drop * std::cos(s.fPitch) - 0.6f * std::sin(s.fPitch), c * std::cos(h)};
  return VecAdd(At(vPosition), sight);
}

void CRaceCamera::FlyRiderEyes(const stCameraFrame& f) {
  const stCameraSubject& s = *f.psSubject;
  // At posture 0 without lean the eye is 0.63 m up and 0.10 m forward; a posture of pi/2 moves it
  // to 0.78 m up and 0.15 m back. Leaning either way lowers it by up to 5 cm.
  PlaceOnRider(s, 0.15f * std::sin(s.fPosture) - 0.05f * std::sin(std::fabs(s.fLeanTarget)) + 0.63f,
               0.25f * std::cos(s.fPosture) - 0.15f);
  Aim(EyesLook(s, f.fElapsed, 0.22f), 1.1f, 0.2f * s.fLean);
}

void CRaceCamera::FlyRiderEyesLower(const stCameraFrame& f) {
  const stCameraSubject& s = *f.psSubject;
  PlaceOnRider(s, 0.15f * std::sin(s.fPosture) - 0.05f * std::sin(std::fabs(s.fLeanTarget)) + 0.58f,
               0.25f * std::cos(s.fPosture) - 0.05f);
  Aim(EyesLook(s, f.fElapsed, 0.16f), 1.1f, 0.2f * s.fLean);
}

void CRaceCamera::FlyRiderEyesLevel(const stCameraFrame& f) {
  const stCameraSubject& s = *f.psSubject;
  PlaceOnRider(s, 0.1f * std::sin(s.fPosture) - 0.05f * std::sin(std::fabs(s.fLeanTarget)) + 0.58f,
               0.25f * std::cos(s.fPosture) - 0.15f);
  // Takes the full lean as roll, where the two other eye views on the bike take a fifth.
  Aim(EyesLook(s, f.fElapsed, 0.0f), 1.1f, s.fLean);
}

void CRaceCamera::FlyHeadHeight(const stCameraFrame& f) {
  const stCameraSubject& s = *f.psSubject;
  // The offset is along world up, so leaning does not shift the camera sideways.
  Put(vPosition, VecAdd(s.vP, {0.0f, 0.5f, 0.0f}));
  Aim(EyesLook(s, f.fElapsed, 0.0f), 1.1f, 0.4f * s.fLean);
}

void CRaceCamera::FlyOrbit(const stCameraFrame& f) {
  const stCameraSubject& s = *f.psSubject;
  // Here the memory is an orbit angle relative to the bike, so the marker value has to be replaced
  // before anything is added to it.
  if (fHeadingMemory == kNoHeadingMemory) fHeadingMemory = 0.0f;
  // At a camera speed of 1 this is 0.4 rad/s, a full circle in about 16 seconds.
  fHeadingMemory += f.fElapsed * fCameraSpeed * 0.4f;
  const float g = fHeadingMemory + s.fHeading;
  const stVector3 ring = {fCameraRadius * std::sin(g), 0.0f, fCameraRadius * std::cos(g)};
  Put(vPosition, VecAdd(VecAdd(s.vP, ring), At(vPosOffset)));
  GroundFollow(s);
  Aim(s.vP, 1.11f, 0.0f);
}

// The orbit keeps its height over the ground as it was under the bike, and rises where a wall
// pulls it in toward the bike.
void CRaceCamera::GroundFollow(const stCameraSubject& s) {
  coColliInfo c = {};
  if (!g_race.psScene || !_InitCollision(&c, g_race.psScene, s.vP.x, s.vP.z) || !_CollisionDetect(&c)) return;
  // Kept before the same query is moved to the camera and overwrites fHeight.
  const float h0 = c.fHeight;
  c.vPos.x = vPosition[0];
  c.vPos.z = vPosition[2];
  const bool clear = _CollisionDetect(&c);
  // Without ground under the camera both the wall correction and the height change are skipped.
  if (!HasHeight(c)) return;
  if (!clear) {
    const float cx = vPosition[0] - s.vP.x, cz = vPosition[2] - s.vP.z;
    const float rx = c.vPos.x - s.vP.x, rz = c.vPos.z - s.vP.z;
    // The loss in squared horizontal distance to the bike: pulled in from 5 m to 4 m gives 9, and
    // so a rise of 0.03 x 81, about 2.4 m. It is held at 0 so that an outward correction adds
    // nothing.
    const float q = std::max(cx * cx + cz * cz - (rx * rx + rz * rz), 0.0f);
    vPosition[0] = c.vPos.x;
    vPosition[2] = c.vPos.z;
    vPosition[1] += 0.03f * q * q;
  }
  // Ground 2 m higher under the camera than under the bike lifts the camera by 2 m.
  vPosition[1] += c.fHeight - h0;
}

void CRaceCamera::FlyLowFront(const stCameraFrame& f) {
  const stCameraSubject& s = *f.psSubject;
  // Past a lean of -0.5 the camera is raised, starting from -0.1 without a jump: a lean of -1
  // gives 0.05.
  const float w = s.fLean >= -0.5f ? -0.1f : -0.1f - (s.fLean + 0.5f) * 0.3f;
  const stVector3 low = Along(Along(s.vP, s.vU, w), s.vS, -0.17f);
  Put(vPosition, Along(low, s.vF, 0.5f));
  Aim(Along(low, s.vF, 10.5f), 1.11f, s.fLean);
}

void CRaceCamera::FlyStraightDolly(const stCameraFrame& f) {
  const stCameraSubject& s = *f.psSubject;
  // The direction is fixed once, toward the bike as it was on the first frame; later only the aim
  // follows the bike.
  if (bFirstFrame) {
    stVector3 toward = VecSub(s.vP, At(vPosition));
    VecNormalise(toward);
    Put(vDollyDirection, toward);
  }
  // Metres travelled from oPosition: a dolly length of 20 at half the window gives 10.
  const float u = fDollyLength * WindowFraction(f.fWindow);
  Put(vPosition, Along(At(oPosition), At(vDollyDirection), u));
  UpdateRoll(f.fWindow);
  float p[4];
  Put(p, s.vP);
  AimAtTarget(p);
  bFirstFrame = 0;
}

// Modes 7 (sign 1) and 8 (sign -1): the heading memory swings with the lean, and with the
// rider's turning animations.
void CRaceCamera::Swing(const stCameraSubject& s, float e, float sign) {
  const float lean = sign * s.fLean * fCameraSpeed;
  // The first call sets both eased values directly, so the camera does not sweep in from the
  // marker value.
  if (fHeadingMemory == kNoHeadingMemory) {
    fHeadingMemory = s.fTravel + lean;
    fEasedLean = std::fabs(s.fLean);
    return;
  }
  const float d = TravelOrHeading(s, 1.0f) + lean;
  // Grows from 0 to half a circle as the animation plays. The turning branches set the heading
  // without easing, which keeps the camera in step with the rider.
  const float turn = s.fPhaseFraction * kCameraPi;
  if (s.dwAnimFlags & kAnimTurnForward)
    fHeadingMemory = d + turn;
  else if ((s.dwFlags & kTurnedAround) || (s.dwAnimFlags & kAnimTurnBack))
    fHeadingMemory = d - turn;
  else
    fHeadingMemory = EaseAngleTowards(fHeadingMemory, d, 2.0f * e);
  fEasedLean = EaseAngleTowards(fEasedLean, std::fabs(s.fLean), 2.0f * e);
}

void CRaceCamera::FlySwingingChase(const stCameraFrame& f) {
  const stCameraSubject& s = *f.psSubject;
  Swing(s, f.fElapsed, 1.0f);
  const float y0 = 0.7f - 0.005f * s.fSpeed;
  // With z0 behind the bike a larger tilt lifts the camera. At standstill, an eased lean of 0.5
  // raises it from about 1.3 m to 3 m.
  const float tilt = bChaseFix ? fEasedLean + kCameraPi / 20.0f : kCameraPi / 20.0f;
  ChaseOffset(s, fHeadingMemory, y0, -4.0f - 0.04f * s.fSpeed * fCameraSpeed, tilt);
  Aim({s.vP.x, s.vP.y + 2.0f * y0, s.vP.z}, 1.21f, 0.0f);
}

void CRaceCamera::FlySwingingFront(const stCameraFrame& f) {
  const stCameraSubject& s = *f.psSubject;
  Swing(s, f.fElapsed, -1.0f);
  const float y0 = 0.7f - 0.005f * s.fSpeed;
  // In front of the bike the sign reverses: the tilt of -9 degrees is what lifts the camera, to
  // about 1.32 m at standstill.
  const float tilt = bChaseFix ? fEasedLean + kCameraPi / 20.0f : -kCameraPi / 20.0f;
  ChaseOffset(s, fHeadingMemory, y0, 4.0f + 0.04f * s.fSpeed * fCameraSpeed, tilt);
  Aim({s.vP.x, s.vP.y + 2.0f * y0, s.vP.z}, 1.21f, 0.0f);
}

void CRaceCamera::FlyBehindHead(const stCameraFrame& f) {
  const stCameraSubject& s = *f.psSubject;
  // Height and distance are measured from a head point 0.8 m up the body axis; leaning lowers the
  // camera slightly, and posture moves it between 0.6 m and 0.85 m behind.
  const float y0 = 0.45f - 0.05f * std::sin(std::fabs(s.fLeanTarget));
  const float z0 = 0.25f * std::cos(s.fPosture) - 0.85f;
  const float h = ChaseHeading(s, f.fElapsed, 0.0f);
  const stVector3 head = Along(s.vP, s.vU, 0.8f);
  Put(vPosition, VecAdd(head, {z0 * std::sin(h), y0, z0 * std::cos(h)}));
  AvoidTerrain(s);
  Aim(VecAdd(head, {0.0f, 0.2f, 0.0f}), 1.2f, 0.0f);
}

void CRaceCamera::FlyKeyed(const stCameraFrame& f) {
  // The curves exist only after BuildKeyPath; until then the camera keeps its last position.
  if (iNumKeys == 0 || !psPositionCurve || !psInterestCurve) return;
  // Both calls below index ppKeys with iKeyIndex. Playback comes first because the placement reads
  // the key and parameter it leaves behind.
  iKeyIndex = std::clamp(iKeyIndex, 0, iNumKeys - 1);
  PlayKeys(f.fElapsed);
  PlaceOnKeyPath(f.fElapsed);
}

void CRaceCamera::FlyFixed(const stCameraFrame& f) {
  std::memcpy(vPosition, oPosition, sizeof vPosition);
  if ((dwType & 2) && f.psSubject) {
    float p[4];
    Put(p, f.psSubject->vP);
    // The angles go into the stored rotation, so the camera keeps its last aim if the bike is
    // gone.
    LookAtAngles(oPosition, p, &oRotation[0], &oRotation[1]);
  }
  std::memcpy(vRotation, oRotation, sizeof vRotation);
  fZoom = fFocal;
}

void CRaceCamera::FlyFallenRider(const stCameraFrame& f) {
  const stCameraSubject& s = *f.psSubject;
  // A one-time request: the first frame places the camera and prepares sColli, and later frames
  // reuse that query and ease.
  if (bGround) {
    bGround = 0;
    PlaceFallenRiderCamera(s);
  } else {
    // The goal is 5 m past the rider on the line from the bike, seen from above, so looking back
    // at the bike keeps the rider in view.
    stVector3 away = {s.vRider.x - s.vP.x, 0.0f, s.vRider.z - s.vP.z};
    VecNormalise(away);
    float qx = s.vRider.x + 5.0f * away.x, qz = s.vRider.z + 5.0f * away.z;
    float ground = s.vP.y;
    // A null polygon means the first frame found no track; the goal then uses the bike's height.
    if (g_race.psScene && sColli.pPolygon) {
      sColli.vPos.x = qx;
      sColli.vPos.z = qz;
      if (!_CollisionDetect(&sColli)) qx = sColli.vPos.x, qz = sColli.vPos.z;
      // Ground below the bike does not count, so the goal never sinks under 2 m above it.
      if (HasHeight(sColli)) ground = std::max(sColli.fHeight, s.vP.y);
    }
    const float rate = 2.0f * f.fElapsed;
    vPosition[0] = EaseTowards(vPosition[0], qx, rate);
    vPosition[1] = EaseTowards(vPosition[1], ground + 2.0f, rate);
    vPosition[2] = EaseTowards(vPosition[2], qz, rate);
  }
  Aim(s.vP, 1.21f, 0.0f);
}

// The first frame over a fallen rider: 2 m above the ground at the rider (or the bike's
// height, whichever is higher). Without a track under the rider, at the rider.
void CRaceCamera::PlaceFallenRiderCamera(const stCameraSubject& s) {
  sColli = {};
  float x = s.vRider.x, z = s.vRider.z, ground = s.vP.y;
  if (g_race.psScene && _InitCollision(&sColli, g_race.psScene, x, z)) {
    _CollisionDetect(&sColli);
    x = sColli.vPos.x;
    z = sColli.vPos.z;
    if (HasHeight(sColli)) ground = std::max(sColli.fHeight, s.vP.y);
  } else {
    // Clears whatever the failed search left, so later frames see no polygon and skip the query.
    sColli = {};
  }
  Put(vPosition, {x, ground + 2.0f, z});
}

void CRaceCamera::FlyOffsetChase(const stCameraFrame& f) {
  const stCameraSubject& s = *f.psSubject;
  const float y0 = 0.3f - 0.001f * s.fSpeed;
  ChaseBehind(f, y0, -3.0f - 0.005f * s.fSpeed, kCameraPi / 10.0f);
  // Uses only the horizontal part of the up axis: an upright bike gives no shift, a lean of 30
  // degrees 0.65 m. The look point moves the same way by 0.78, so the bike sits off centre.
  vPosition[0] += 1.3f * s.vU.x;
  vPosition[2] += 1.3f * s.vU.z;
  AvoidTerrain(s);
  Aim({s.vP.x + 0.78f * s.vU.x, s.vP.y + y0, s.vP.z + 0.78f * s.vU.z}, 1.2f, 0.0f);
}

void CRaceCamera::FlySide(const stCameraFrame& f) {
  const stCameraSubject& s = *f.psSubject;
  // A quarter turn is taken off the heading, and the offset below points against the result. A
  // bike facing +z is seen from 3 m away on the +x side.
  fHeadingMemory = fHeadingMemory == kNoHeadingMemory
                       ? s.fHeading - kHalfPi
                       : EaseAngleTowards(fHeadingMemory, TravelOrHeading(s, 1.0f) - kHalfPi, 2.0f * f.fElapsed);
  const float a = fHeadingMemory;
  Put(vPosition, VecAdd(s.vP, {-3.0f * std::sin(a), 0.0f, -3.0f * std::cos(a)}));
  Aim(s.vP, 1.21f, 0.0f);
}

// The sign works along the body's side axis, so the negative shift is against vS and the positive
// one below is along it.
void CRaceCamera::FlyLowOnboardLeft(const stCameraFrame& f) { LowOnboard(*f.psSubject, -0.18f); }

void CRaceCamera::FlyLowOnboardRight(const stCameraFrame& f) { LowOnboard(*f.psSubject, 0.18f); }
