#pragma once
// A bike's skid trail: the tyre marks each wheel lays in the world's skid-mark set, and the
// emission timers of the particles its wheels, body points and tumbling rider throw up.
#include <cstdint>

class CBike;
class CWheel;
struct stSkidQuad;

// One wheel's marks and timers.
struct stTrailRecord {
  CWheel* psWheel = nullptr;
  stSkidQuad* psOpen = nullptr;      // the mark being drawn
  stSkidQuad* psPrevious = nullptr;  // the last closed quad, continued by the next one
  float vStart[3] = {};              // where the open mark starts
  std::int32_t iTile = 0;
  float vStartNormal[3] = {};
  float fStartHeading = 0.0f;
  float afTimers[3] = {};
};

// Where a wheel is this tick, as its mark needs it.
struct stMarkInput {
  float vContact[3];         // bike position + the wheel's contact offset
  float fGroundHeight;       // of the wheel's ground
  float vWheelVelocity[3];
  float fBikeSpeed;
  float fBikeHeading;
  float vNormal[3];          // of the wheel's ground
};

constexpr int kTrailContactPoints = 8;

class CSkidTrail {
 public:
  CSkidTrail() = default;
  virtual ~CSkidTrail();
  CSkidTrail(const CSkidTrail&) = delete;
  CSkidTrail& operator=(const CSkidTrail&) = delete;

  // Construction: the two records take the bike's wheels.
  void Bind(CBike* bike, CWheel* front, CWheel* rear);
  // Respawn: the contact timers are made when missing; marks forgotten, every timer 0.
  void Reset();
  // State load: as Reset, without making the contact timers.
  void Forget();
  // Lays or extends the wheel's mark in the world's skid-mark set (nothing without one). A
  // mark is closed at 20 m, on a heading change above 0.06 or a change of ground normal; the
  // next one continues from it.
  void UpdateWheelMark(stTrailRecord& wheel, const stMarkInput& at);
  // One tick (nothing unless effects are on): each wheel's marks and particles by its surface,
  // the body points on sand, a tumbling rider.
  void Update();
  // A wheel that laid no mark this tick closes its marks.
  static void CloseMarks(stTrailRecord& wheel);

  // --- members, in order ---
  CBike* psBike = nullptr;
  stTrailRecord asWheels[2];                  // front, rear
  float (*pafContactTimers)[3] = nullptr;     // kTrailContactPoints x 3, made at the first respawn
  float fRiderTimer = 0.0f;
};
