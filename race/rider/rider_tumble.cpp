// The rider off the bike: the tumble over the ground, the get-up and the walk back to the bike.
#include <algorithm>
#include <cmath>

#include "race/race_globals.h"
#include "race/rider/rider.h"
#include "race/rider/rider_maths.h"

namespace {

constexpr float kTick = 0.01f;
constexpr float kGravityStep = 0.0981f;  // 9.81 m/s2 over one tick
constexpr float kGroundFriction = 0.1f;  // speed lost per tick on the ground
constexpr int kMoveAttempts = 4;
constexpr float kBoardingRange = 0.5f;

stVector3 ToVector(const vec3& v) { return {v.x, v.y, v.z}; }

// v |v|^-1.6, nothing at distance 0.
stVector3 Repulsion(const stVector3& v) {
  // The squared length to the power -0.8 is |v|^-1.6, so the result is |v|^-0.6 long and weakens
  // with distance: 1 at 1 m, about 0.44 at 4 m.
  const float squared = VecLengthSq(v);
  if (squared == 0.0f) return {};
  return VecScale(v, std::pow(squared, -0.8f));
}

bool Boarding(std::int32_t n) { return n == ANIM_BOARD_RIGHT || n == ANIM_BOARD_LEFT; }

}  // namespace

// Ground covered by one cycle: speed times length, halved for the four animations listed.
// ChooseAfterCycle compares it with the distance left.
float CRider::AnimationDistance(std::int32_t n) {
  const stAnimation& a = AnimationEntry(n);
  const float d = a.fSpeed * a.fLength;
  return (n == 107 || n == 108 || n == 110 || n == 112) ? 0.5f * d : d;
}

// Far off, or within 0.5 m, he heads straight for the boarding point. In between, a pull towards
// it of weight 3 is added to pushes away from the seat and from the point ahead of it, which bends
// his path round the bike. The result is not a unit vector.
stVector3 CRider::WalkDirection(const stVector3& rider, const stVector3& boarding, const stVector3& seat,
                                const stVector3& ahead, bool far) {
  const stVector3 r = Horizontal(rider);
  const stVector3 toBoarding = VecSub(Horizontal(boarding), r);
  if (far || VecLength(toBoarding) < kBoardingRange) return toBoarding;
  stVector3 d = VecScale(Repulsion(toBoarding), 3.0f);
  VecAddTo(d, Repulsion(VecSub(r, Horizontal(seat))));
  VecAddTo(d, Repulsion(VecSub(r, Horizontal(ahead))));
  return d;
}

bool CRider::UpdateTumble(const stVector3& boarding, const stQuaternion& boardingOrientation, const stVector3& seat,
                          const stQuaternion& bikeOrientation, const stVector3& bikeAngles, std::uint8_t* status) {
  psGround = &sColli;
  // Taken before the move, as is the end test of animation 68 below: WalkBack can change the
  // animation and Move the position.
  const float h = HorizontalDistance(vPosition, boarding);
  const bool result = iAnimation == 68 && AtEnd();
  if ((Flags() & ANIM_TUMBLING) && iAnimation != ANIM_CRASH_LOW && iAnimation != ANIM_CRASH_HIGH) {
    vVelocity.x *= 0.995f;
    vVelocity.z *= 0.995f;
  }
  // Without ground under him the rider keeps his place this tick and is placed again the next.
  const bool placed = PlaceOnGround();
  WalkBack(boarding, seat, bikeOrientation, bikeAngles, status);
  if (Boarding(iAnimation))
    vVelocity.y = 0.0f;
  else if (placed)
    vVelocity.y -= kGravityStep;
  // Cleared each tick so that Orient sees only a wall met by this tick's Move.
  bWallHit = 0;
  if (placed) Move();
  Orient(boarding, boardingOrientation, seat, h);
  return result;
}

// A known polygon is kept and followed. LoadState clears it, so the first tick after a restore
// looks the ground up again from x and z.
bool CRider::PlaceOnGround() {
  if (sColli.pPolygon) return true;
  return g_race.psScene && _InitCollision(&sColli, g_race.psScene, vPosition.x, vPosition.z);
}

void CRider::WalkBack(const stVector3& boarding, const stVector3& seat, const stQuaternion& bikeOrientation,
                      const stVector3& bikeAngles, std::uint8_t* status) {
  const float heading = bikeAngles.y;
  const stVector3 ahead = {seat.x + std::sin(heading), seat.y, seat.z + std::cos(heading)};
  const float m = HorizontalDistance(vPosition, boarding);
  Advance();
  if (AtEnd()) ChooseAfterCycle(m, seat, bikeOrientation, bikeAngles, status);
  if (m < 0.3f) {
    if (iAnimation == ANIM_WALK) PlayAnimation(ANIM_WALK_BLEND);
    else if (iAnimation == 89) PlayAnimation(ANIM_RUN_BLEND);
    else if (iAnimation == 112) PlayAnimation(ANIM_WALK_END_BLEND);
  }
  if (Flags() & ANIM_ON_FOOT) SetWalkVelocity(boarding, seat, ahead, m);
}

// What follows an animation of the tumble or of the walk back at its end.
void CRider::ChooseAfterCycle(float m, const stVector3& seat, const stQuaternion& bikeOrientation,
                              const stVector3& bikeAngles, std::uint8_t* status) {
  const std::int32_t n = iAnimation;
  // The shortest walk is start 108, one ANIM_WALK cycle and end 112. If these cover 3 m and m is
  // 2.5, 3 < 3.5 picks 108; at m = 1.5 it is 107, which leads to 89 instead.
  const float approach = AnimationDistance(ANIM_WALK) + AnimationDistance(112) + AnimationDistance(108);
  if (n == 70) {
    if (m < kBoardingRange)
      Board(seat, bikeOrientation, bikeAngles, status);
    else
      PlayAnimation(approach < m + 1.0f ? 108 : 107);
    return;
  }
  if (Flags() & ANIM_TUMBLING) {
    const std::int32_t next = ChooseNext(n, *psAnimation, VecLength(vVelocity));
    PlayAnimation(next);
    if (next == ANIM_GET_UP && status) *status = 3;
    return;
  }
  if (!(Flags() & ANIM_WALK_BACK)) {
    PlayAnimation(ChooseNext(n, *psAnimation, m));
    return;
  }
  switch (n) {
    // Repeats until the closing animation covers what is left: with 0.6 m for 112, he walks on at
    // m = 0.8 and plays 112 at 0.5.
    case ANIM_WALK: PlayAnimation(AnimationDistance(112) >= m ? 112 : ANIM_WALK); break;
    case 108: case 109: PlayAnimation(ANIM_WALK); break;
    case 89: PlayAnimation(AnimationDistance(110) >= m ? 110 : 89); break;
    case 107: case 111: PlayAnimation(89); break;
    case 110: case 112: case ANIM_RUN_BLEND: case ANIM_WALK_BLEND: case ANIM_WALK_END_BLEND:
      if (m < kBoardingRange)
        Board(seat, bikeOrientation, bikeAngles, status);
      else
        PlayAnimation(approach >= m ? 107 : 108);
      break;
    default: break;
  }
}

void CRider::Board(const stVector3& seat, const stQuaternion& bikeOrientation, const stVector3& bikeAngles,
                   std::uint8_t* status) {
  if (status) *status = 1;
  vPosition = seat;
  // Only w and y are kept, which leaves the yaw and drops lean and pitch. With both 0 there is no
  // yaw to keep, so he gets the identity.
  stQuaternion turn = {bikeOrientation.w, 0.0f, bikeOrientation.y, 0.0f};
  QuatNormalise(turn);
  if (turn.w == 0.0f && turn.y == 0.0f) turn = {1.0f, 0.0f, 0.0f, 0.0f};
  qOrientation = turn;
  vVelocity = {};
  PlayAnimation(bikeAngles.z >= 0.0f ? ANIM_BOARD_RIGHT : ANIM_BOARD_LEFT);
}

void CRider::SetWalkVelocity(const stVector3& boarding, const stVector3& seat, const stVector3& ahead, float m) {
  const stAnimation& a = *psAnimation;
  float w = a.fSpeed;
  // A blend moves the speed towards that of the first follower as the phase runs: from 2 to 4 m/s,
  // halfway through gives 3.
  if ((a.dwFlags & ANIM_SPEED_BLEND) && a.iNumNext > 0 && a.fLength > 0.0f)
    w += (AnimationEntry(a.piNext[0]).fSpeed - w) * (fPhase / a.fLength);
  w = std::min(std::max(w, 0.0f), m * 100.0f);  // one tick never passes the boarding point
  const bool far = 4.0f * AnimationDistance(ANIM_WALK) < m;
  stVector3 d = WalkDirection(vPosition, boarding, seat, ahead, far);
  // Written negated so that a NaN also stops him. The vertical speed is untouched.
  if (!(VecLengthSq(d) > 0.001f)) {
    vVelocity.x = 0.0f;
    vVelocity.z = 0.0f;
    return;
  }
  VecNormalise(d);
  // Adding the present velocity makes him turn gradually, the more so the faster he goes. Within
  // 0.5 m he goes straight at the point.
  if (m >= kBoardingRange) {
    d = VecAdd(d, Horizontal(vVelocity));
    VecNormalise(d);
  }
  vVelocity.x = d.x * w;
  vVelocity.z = d.z * w;
}

// Up to four attempts: each wall met turns the velocity and the rider tries again from where
// he stands.
void CRider::Move() {
  for (int attempt = 0; attempt < kMoveAttempts; ++attempt) {
    const stVector3 target = VecAdd(vPosition, VecScale(vVelocity, kTick));
    // The query goes to the target, but vPosition changes only in Land, so after a wall the next
    // attempt starts from the same place with the new velocity.
    sColli.vPos = {target.x, target.y, target.z};
    if (_CollisionDetect(&sColli)) {
      Land(target);
      return;
    }
    if (sColli.fHeight == kCollisionNoHeight) return;  // no ground there: he stays
    HitWall();
  }
}

void CRider::Land(const stVector3& target) {
  const float ground = sColli.vPos.y;
  if (target.y >= ground) {
    vPosition = target;  // airborne
    return;
  }
  vPosition = {target.x, ground, target.z};
  const stVector3 normal = ToVector(sColli.vNormal);
  const float into = VecDot(vVelocity, normal);
  if (into < 0.0f) VecSubFrom(vVelocity, VecScale(normal, into));
  // Friction slows him to a stop; it never turns him round.
  const float speed = VecLength(vVelocity);
  if (speed > kGroundFriction)
    vVelocity = VecScale(vVelocity, (speed - kGroundFriction) / speed);
  else
    vVelocity = {};
}

void CRider::HitWall() {
  bWallHit = 1;
  stVector3 n = Horizontal(ToVector(sColli.vNormal));
  VecNormalise(n);
  const float vn = VecDot(vVelocity, n);
  // On foot the part into the wall is cancelled and he slides along it. Otherwise a tenth comes
  // back: 5 m/s into the wall becomes 0.5 away from it.
  VecSubFrom(vVelocity, VecScale(n, (Flags() & ANIM_ON_FOOT) ? vn : 1.1f * vn));
  if (!(VecLengthSq(vVelocity) > 4.0f)) return;
  vVelocity = VecScale(vVelocity, 0.5f);
  if ((Flags() & ANIM_TUMBLING) && iAnimation != ANIM_WALL_HIT) PlayAnimation(ANIM_WALL_HIT);
}

void CRider::Orient(const stVector3&, const stQuaternion& boardingOrientation, const stVector3& seat,
                    float h) {
  const float speed = VecLength(Horizontal(vVelocity));
  if (Flags() & ANIM_ON_FOOT) {
    // Within 0.5 m the blend weight 2h shrinks with the distance, from 1 at h = 0.5 to 0.2 at h =
    // 0.1. h dates from before this tick's move.
    if (h > kBoardingRange && speed > 0.4f)
      qOrientation = YawQuaternion(std::atan2(vVelocity.x, vVelocity.z));
    else if (h <= kBoardingRange)
      qOrientation = QuatNlerp(qOrientation, 2.0f * h, boardingOrientation);
    return;
  }
  // After a wall hit sColli may still hold the wall's normal, so his own up axis stands in for the
  // ground's.
  const stVector3 up = bWallHit ? UpAxis(qOrientation) : ToVector(sColli.vNormal);
  stVector3 facing = ForwardAxis(qOrientation);
  float weight = 0.95f;
  // Fast, he faces along his travel; between 1 and 5 m/s, towards the seat; slower, he keeps his
  // facing.
  if (speed > 5.0f) {
    facing = vVelocity;
    weight = 0.97f;
  } else if (speed > 1.0f) {
    facing = VecSub(seat, vPosition);
    weight = 0.97f;
  }
  qOrientation = QuatNlerp(qOrientation, weight, MatrixToQuat(FrameFromUpAndFacing(up, facing)));
}
