#pragma once
// The rider of a bike: his animated model, the state machine that picks his animation tick by
// tick while he rides, and after a crash his own body that tumbles over the ground, gets up,
// walks back to the bike and climbs on again.
//
// Every model call is skipped while the models are absent (no graphics, as in a physics-only
// race), so the state machine and the tumble run the same with or without them. A tick
// allocates nothing: the next lists are allocated once when the table loads.
#include <cstdint>

#include "engine/world/track/collision.h"
#include "race/maths/vector_maths.h"

class CEngine;
class CModelGroup;
class CWorldObject;

constexpr int kNumAnimations = 137;
constexpr std::int32_t kNoAnimation = 137;  // no animation (previous animation unset)

// Behaviour bits of an animation.
enum : std::uint32_t {
  ANIM_ON_BIKE = 0x1,         // linked to the bike model, no ground shadow
  ANIM_TUMBLING = 0x2,        // a crash: damped, walls start 18, the next by speed
  ANIM_ON_FOOT = 0x4,         // walks at fSpeed, turns to his motion
  ANIM_LOOK_BACK = 0x10,      // forward while the look-back control is held, backward after
  ANIM_WALK_BACK = 0x20,      // a walk-back cycle
  ANIM_SPEED_BLEND = 0x40,    // the walking speed blends toward the first next animation's
  ANIM_PADDLING = 0x80,       // foot down and paddling
  ANIM_LOOK_BACK_2 = 0x100,   // a second kind of look-back animation
  ANIM_BIKE_LIFT = 0x200,     // the bike model plays a lift animation with the rider
  ANIM_LIMIT_THROTTLE = 0x400,
  ANIM_BY_POSITION = 0x800,   // at its end the next is picked by the rider's position
};

// The animations the rider's code names.
enum : std::int32_t {
  ANIM_RIDE_LOW = 8,
  ANIM_RIDE_UPRIGHT = 9,
  ANIM_CRASH_LOW = 10,
  ANIM_WALL_HIT = 18,
  ANIM_WALK = 23,
  ANIM_CRASH_SIDE = 24,
  ANIM_CRASH_HIGH = 36,
  ANIM_CRASH_HIT = 45,
  ANIM_GET_UP = 98,
  ANIM_BOARD_RIGHT = 105,
  ANIM_STAND = 118,
  ANIM_BOARD_LEFT = 129,
  ANIM_RIDE_BLEND = 132,      // 8 and 9 by the posture
  ANIM_TRANSITION = 133,      // previous to current
  ANIM_RUN_BLEND = 134,       // 89 and 110
  ANIM_WALK_BLEND = 135,      // 23 and 112
  ANIM_WALK_END_BLEND = 136,  // 112 with itself
};

// One animation of the table. The first fields come from "Data\Animations.dat"; the name code
// is computed at load, the next list allocated then.
struct stAnimation {
  char szName[32];
  float fLength;   // seconds
  float fSpeed;    // ground speed of a walking cycle, or the value the next is chosen by
  std::uint32_t dwFlags;
  std::uint32_t dwCode;  // NameToCode(szName)
  std::int32_t iNumNext;
  std::int32_t* piNext;  // animation numbers that may follow, 0..136
};

// The table, index 0..136 in file order.
extern stAnimation g_animations[kNumAnimations];

// Reads "Data\Animations.dat" (asking Abort, Retry, Ignore when it is missing). False, with a
// box, when the file is missing, short or holds a count, length or next entry the rider cannot
// use: the table then stays as it was.
bool LoadAnimationTable();
// Frees the next lists; the table is empty afterwards.
void FreeAnimationTable();
// Entry n, or an empty record (length 0, no flags, no next list) for a number outside 0..136.
const stAnimation& AnimationEntry(std::int32_t n);
// The file's part of a record (szName, fLength, fSpeed, dwFlags, iNumNext), by field name.
struct stStructDesc;
extern const stStructDesc kAnimationFileDesc;

// The rider's part of the bike's state record.
constexpr int kRiderStateSize = 48;

class CRider {
 public:
  CRider();
  CRider(const CRider&) = delete;
  CRider& operator=(const CRider&) = delete;

  // Loads the models through the engine's world (none without an engine), plays 8.
  void Load(CEngine* engine, CModelGroup* trackGroup, std::int32_t riderModel, std::int32_t frame);
  void PlayAnimation(std::int32_t n);
  // Phase = fraction x the current animation's length.
  void SetPhaseFraction(float fraction);

  // One tick on the bike. `steer` = 0.5 - 0.5 x the lean target; `posture` the bike's posture
  // factor; `flags` bit 0 the look-back control (the bike's flags from bit 19 up sit from bit 8
  // up); `paddling` the bike's paddling bit. True when a timed animation of the default kind
  // ended (the bike then sets its lean target to 0).
  bool UpdateAnimation(float steer, float posture, std::uint32_t flags, const stVector3& seat,
                       const stQuaternion& orientation, const stVector3& velocity, bool paddling);
  // One tick off the bike. `boarding` is where the walk back ends, `boardingOrientation` the
  // orientation the rider takes there, `seat` the seat point; `bikeAngles` the bike's pitch,
  // heading and lean. `status` becomes 3 when the tumble is over (the next is 98) and 1 when
  // the rider boards. True once animation 68 has played to its end.
  bool UpdateTumble(const stVector3& boarding, const stQuaternion& boardingOrientation, const stVector3& seat,
                    const stQuaternion& bikeOrientation, const stVector3& bikeAngles, std::uint8_t* status);

  // Once per frame: places the models and runs the blends.
  void SetPose(float verticalOffset);
  void SetVisible(bool on);
  // 0 in 105, 1 in 120, 2 in 98, 4 in 122..124, 6 in 129, 3 otherwise.
  std::int32_t GetPoseCategory() const;

  // The 48 bytes of the bike's state record: position, orientation, velocity, animation, phase.
  // A stored animation outside the table loads as standing (118).
  unsigned char* SaveState(unsigned char* out) const;
  const unsigned char* LoadState(const unsigned char* in);
  // The rider's own ground record in its stored 72-byte form.
  unsigned char* SaveContact(unsigned char* out) const;
  const unsigned char* LoadContact(const unsigned char* in);

  // The entry of the record's next list whose fSpeed is nearest to `value` (the earlier one on
  // a tie); `current` when the list is empty.
  static std::int32_t ChooseNext(std::int32_t current, const stAnimation& record, float value);
  // fSpeed x fLength of animation n, halved for 107, 108, 110 and 112.
  static float AnimationDistance(std::int32_t n);
  // Horizontal direction of the walk from R toward B, kept away from S and T.
  static stVector3 WalkDirection(const stVector3& rider, const stVector3& boarding, const stVector3& seat,
                                 const stVector3& ahead, bool far);

  std::uint32_t Flags() const { return psAnimation->dwFlags; }

  // The members, in order.
  stVector3 vPosition = {};
  stQuaternion qOrientation = {1.0f, 0.0f, 0.0f, 0.0f};
  stVector3 vVelocity = {};
  std::int32_t iPrevAnimation = kNoAnimation;
  float fBlendTime = 0.0f;
  std::int32_t iAnimation = kNoAnimation;
  const stAnimation* psAnimation;
  float fPhase = 0.0f;
  float fPosture = 0.0f;
  coColliInfo sColli = {};                    // the rider's own ground queries
  const coColliInfo* psBikeGround = nullptr;  // the bike's current contact record, set by the bike
  const coColliInfo* psGround = nullptr;      // the ground record in use
  std::uint8_t bWallHit = 0;
  CWorldObject* psModel = nullptr;
  CWorldObject* psGridModel = nullptr;
  CWorldObject* psGridShadow = nullptr;
  CWorldObject* psRideShadow = nullptr;
  void* pHead = nullptr;
  float afMatrix[16];

 private:
  void Advance();
  void DecayPhase();
  bool AtEnd() const;
  void PlayWithPhase(std::int32_t n, float phase);
  bool Ended();
  bool UpdateByNumber(float steer, float posture, bool lookBack, bool paddling, float speed);
  bool UpdateByFlags(float steer, bool lookBack, bool paddling, float speed);
  void UpdateRiding(float steer, float posture, bool lookBack, float speed);
  void ChooseByPosition();
  void UpdateLookBack(float steer, bool lookBack);
  void UpdatePaddling(bool paddling, float speed);
  bool PlaceOnGround();
  void WalkBack(const stVector3& boarding, const stVector3& seat, const stQuaternion& bikeOrientation,
                const stVector3& bikeAngles, std::uint8_t* status);
  void ChooseAfterCycle(float m, const stVector3& seat, const stQuaternion& bikeOrientation,
                        const stVector3& bikeAngles, std::uint8_t* status);
  void Board(const stVector3& seat, const stQuaternion& bikeOrientation, const stVector3& bikeAngles,
             std::uint8_t* status);
  void SetWalkVelocity(const stVector3& boarding, const stVector3& seat, const stVector3& ahead, float m);
  void Move();
  void Land(const stVector3& target);
  void HitWall();
  void Orient(const stVector3& boarding, const stQuaternion& boardingOrientation, const stVector3& seat, float h);
  void RebuildBlend(std::int32_t n);
  void SelectOnModel();
  void PoseSingle();
  void PoseTransition();
};
