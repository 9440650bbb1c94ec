// After the rigid-body step: out of the walls, the rider on or off the bike, the lying pose;
// and the crash start.
#include <cmath>
#include <cstdio>

#include "platform/win32/message_box.h"
#include "race/contact/contact.h"
#include "race/contact/contact_geometry.h"
#include "race/race_globals.h"

using namespace contact;

namespace {

constexpr float kHalfPi = 1.5707963f;
constexpr std::uint8_t kTumbleOver = 3;  // the rider's status: the bike is set upright

stQuaternion AboutVertical(float angle) { return {std::cos(angle * 0.5f), 0.0f, std::sin(angle * 0.5f), 0.0f}; }

// The horizontal offset o turned by the heading (body x to the side, z forward).
stVector3 TurnByHeading(const stVector3& o, float heading) {
  const float c = std::cos(heading), s = std::sin(heading);
  return {c * o.x + s * o.z, o.y, c * o.z - s * o.x};
}

// The orientation's turn about the vertical alone.
stQuaternion YawOnly(const stQuaternion& q) {
  stQuaternion y = {q.w, 0.0f, q.y, 0.0f};
  QuatNormalise(y);
  if (y.w == 0.0f && y.y == 0.0f) y.w = 1.0f;
  return y;
}

// A frame with `up` along the normal and `forward` along `along` made square to it; false
// when the two are parallel (or either is zero).
bool GroundFrame(const stVector3& normal, const stVector3& along, stMatrix3* frame) {
  stVector3 up = normal;
  VecNormalise(up);
  stVector3 forward = VecSub(along, VecScale(up, VecDot(along, up)));
  if (!(VecLengthSq(forward) > 1e-12f) || !(VecLengthSq(up) > 0.0f)) return false;
  VecNormalise(forward);
  const stVector3 side = VecCross(up, forward);
  *frame = {{{side.x, up.x, forward.x}, {side.y, up.y, forward.y}, {side.z, up.z, forward.z}}};
  return true;
}

// The frame as a 4 x 4 matrix of row vectors (side, up, forward, then the point).
void StoreLying(float* m, const stMatrix3& f, const stVector3& at) {
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col) m[row * 4 + col] = f.m[col][row];
  m[3] = m[7] = m[11] = 0.0f;
  m[12] = at.x;
  m[13] = at.y;
  m[14] = at.z;
  m[15] = 1.0f;
}

}  // namespace

void ReportLyingPoseFailure() {
  if (!g_race.bLyingBoxShown) {
    g_race.bLyingBoxShown = true;
    MessageBoxA(nullptr, "Mega CASINO", "Mega GRAVE", MB_OK);
    return;
  }
  std::fprintf(stderr, "Mega GRAVE: Mega CASINO\n");
}

void ResetLyingPoseReport() { g_race.bLyingBoxShown = false; }

void CBike::Crash(std::int32_t riderAnimation) {
  if (dwFlags & BIKE_CRASHED) return;
  dwFlags = (dwFlags & ~BIKE_PADDLING) | BIKE_CRASHED | BIKE_LEFT_PIT;
  sRider.PlayAnimation(riderAnimation);
  sFront.dwFlags |= WHEEL_CRASHED;
  sRear.dwFlags |= WHEEL_CRASHED;
  SendEvent(BIKE_EVENT_CRASH);
}

void CBike::FallenPose(const stVector3& point, stVector3* position, stQuaternion* orientation) {
  const bool right = fLean > 0.0f;
  const stVector3 probe = VecAdd(point, TurnByHeading(g_race.avLyingProbe[right ? 1 : 0], fHeading));
  const float facing = right ? fHeading - kHalfPi : fHeading + kHalfPi;
  *orientation = AboutVertical(facing);
  *position = probe;
  coColliInfo ground = {};
  if (!g_race.psScene || !_InitCollision(&ground, g_race.psScene, probe.x, probe.z)) {
    ReportLyingPoseFailure();
    return;
  }
  ground.vPos.x = probe.x;
  ground.vPos.z = probe.z;
  _CollisionDetect(&ground);
  const stVector3 at = {probe.x, ground.vPos.y, probe.z};
  stMatrix3 frame;
  if (!GroundFrame(ToVector(ground.vNormal), VecSub(at, point), &frame)) return;
  for (int i = 0; i < 16; ++i) amLying[1][i] = amLying[0][i];
  StoreLying(amLying[0], frame, point);
  // The frame's turn about its up axis that brings its forward axis to the facing.
  const float turn = facing - std::atan2(frame.m[0][2], frame.m[2][2]);
  *orientation = QuatMul(MatrixToQuat(frame), AboutVertical(turn));
  QuatNormalise(*orientation);
  *position = at;
}

void CBike::PostStep() {
  if (IsOut()) return;
  // A bike wedged in a corner stays where the tick started.
  for (int steps = 0; WallContact() && steps < kMaxWallSteps; ++steps) sBody.Integrate();
  const stVector3 pivot = VecAdd(sBody.vPosition, MatMulVec(sBody.mRotation, sRear.vPivot));
  if (dwFlags & BIKE_CRASHED) {
    TumbleRider(pivot);
  } else {
    const std::uint32_t flags = ((dwFlags >> 19) << 8) | ((dwFlags & BIKE_LOOK_BACK) ? 1u : 0u);
    if (sRider.UpdateAnimation(0.5f - 0.5f * fLeanTarget, fPosture, flags, pivot, sBody.qOrientation,
                               sBody.vVelocity, (dwFlags & BIKE_PADDLING) != 0))
      fLeanTarget = 0.0f;
  }
  UpdateSkidTrail();
}

// The tick's tyre marks and particles; a ghost entry (0x8000) leaves none.
void CBike::UpdateSkidTrail() {
  if (!sSkidTrail.psBike || (psEntry && (psEntry->dwFlags & ENTRY_GHOST_B))) return;
  sSkidTrail.Update();
}

// The rider off the bike, walking back to where the lying bike is picked up; once the tumble
// is over the bike stands up where it lies.
void CBike::TumbleRider(const stVector3& pivot) {
  stVector3 boarding;
  stQuaternion boardingOrientation;
  FallenPose(pivot, &boarding, &boardingOrientation);
  std::uint8_t status = 0;
  const stVector3 angles = {fPitch, fHeading, fLean};
  sRider.UpdateTumble(boarding, boardingOrientation, pivot, sBody.qOrientation, angles, &status);
  if (status != kTumbleOver) return;
  sBody.qOrientation = YawOnly(sBody.qOrientation);
  sBody.UpdateDerived();
  sBody.vPosition = VecSub(pivot, MatMulVec(sBody.mRotation, sRear.vPivot));
  Respawn(false);
  sRider.PlayAnimation(ANIM_GET_UP);
}
