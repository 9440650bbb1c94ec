#pragma once
// One camera of the race: a trackside television camera with a window along the track, a
// keyed camera flying through its keys, or a free camera following a bike in one of the 21
// modes. Each frame it computes a position, a rotation and a field of view and hands them to
// the engine camera. The members keep their order; the operations are called by position.
#include <cstdint>

#include "engine/world/track/collision.h"
#include "race/maths/motion_profile.h"

class CCamera;
class CFCurve;
class CWorld;
class CWorldObject;
struct stCameraSubject;
struct stCameraFrame;

constexpr std::int32_t kCameraKeyed = 10;
constexpr std::int32_t kNumCameraModes = 21;

// A key of a keyed camera: the first 48 bytes go through the camera file, the rest is computed
// when the key path is built.
struct stCameraKey {
  float fSpeed;
  float fFocalSpeed;
  float fDelay;
  float fFocal;
  float vInterest[4];
  float vPosition[4];
  float afComputed[7];
};
static_assert(sizeof(stCameraKey) == 76, "camera key");
constexpr int kCameraKeyFileBytes = 48;
// The computed words of a key (afComputed), by their byte offsets 48 to 72 in the key.
enum : int {
  kKeySpeed = 0,           // 48: playback speed toward the next key
  kKeyInterestRate = 1,    // 52: interest-curve parameter per position-curve parameter
  kKeyPathLength = 2,      // 56: position-curve length to the next key
  kKeyInterestLength = 3,  // 60: interest-curve length to the next key
  kKeyPathParam = 4,       // 64: position-curve parameter of the key
  kKeyInterestParam = 5,   // 68: interest-curve parameter of the key
  kKeySpan = 6,            // 72: parameter span to the next key
};

// What the manager's window test, choice and restart read; a plain copy of the members listed.
struct stRaceCameraState {
  float vPosition[4];
  float vRotation[4];
  CMotionProfile asAim[3];
  float fZoom;
  float vDollyDirection[4];
  float fHeadingMemory;
  float fEasedLean;
  std::uint8_t bGround;
  std::uint8_t bFirstFrame;
  coColliInfo sColli;
};

class CRaceCamera {
 public:
  CRaceCamera() = default;
  virtual ~CRaceCamera();  // 0
  virtual stCameraKey* AddKey();
  virtual void ClearKeys();
  virtual bool IsSequenceDone();
  virtual CWorldObject* GetSpline();
  // Keeps the spline; with one, the length of its path and the base position at its start.
  virtual void SetSpline(CWorldObject* spline, CWorld* world);  // 5
  virtual const char* GetSplineName();
  virtual CRaceCamera* Clone();
  virtual void CopyFrom(const CRaceCamera* other);  // 8
  CRaceCamera(const CRaceCamera&) = delete;
  CRaceCamera& operator=(const CRaceCamera&) = delete;

  // A keyed camera (mode 10) builds its key path; then Reset and the ground flag.
  void Prepare();
  // Heading memory cleared, the aim profiles' acceleration drawn from the cameras' generator;
  // a keyed camera back at its first key, any other at its base position and field of view.
  void Reset();
  void SetMaxAcceleration(float value);
  // Per tick with the followed bike's body position: the aim profiles and the zoom of the
  // trackside cameras (modes 0 and 6).
  void Step(const float* bikePosition);
  // Per frame: the flight of the camera's mode, then position, rotation and view of the engine
  // camera. `window` is the bike's way into the camera's window (metres), `elapsed` seconds.
  // The bike is only read. Without a bike only the keyed (10) and fixed (11) modes move.
  void Update(CWorld* world, CCamera* camera, class CBike* bike, float window, float elapsed);
  void SaveState(stRaceCameraState* out) const;
  void LoadState(const stRaceCameraState& in);
  bool IsKeyed() const { return iNumKeys > 0 && eMode == kCameraKeyed; }

  // --- members, in order, with a new camera's values ---
  char szName[32] = {};
  std::int32_t eMode = 0;
  std::int32_t dwType = 2;  // bit 2: aims at the followed bike
  float oRotation[4] = {};
  float fFocal = 1.0471976f;
  float fMinFocal = 0.17453294f;
  float fMaxFocal = 1.7453293f;
  float fRollLength = 0.0f;
  float vPosOffset[4] = {};
  float fDollyLength = 0.0f;
  float fCameraSpeed = 1.0f;
  float fCameraRadius = 3.0f;
  std::uint8_t bChaseFix = 0;
  float fStartPos = 0.0f;
  float fSpan = 0.0f;  // set by the manager
  float fStopTime = 0.0f;
  std::int32_t iDepthOfView = 0;
  std::int32_t ePriority = 1;
  stCameraKey** ppKeys = nullptr;
  std::int32_t iKeyCapacity = 0;
  std::int32_t iNumKeys = 0;
  std::uint8_t bGround = 1;
  coColliInfo sColli = {};
  float oPosition[4] = {};
  float vPosition[4] = {};
  float vRotation[4] = {};
  float fZoom = 0.0f;
  float vDollyDirection[4] = {};
  float fHeadingMemory = 1000.0f;
  float fEasedLean = 0.0f;
  CWorldObject* psSpline = nullptr;
  float fSplineLength = 0.0f;
  CFCurve* psPositionCurve = nullptr;
  CFCurve* psInterestCurve = nullptr;
  float fKeyParameter = 0.0f;
  std::int32_t iKeyIndex = 0;
  float fDelayTimer = 0.0f;
  float fKeySpeed = 0.0f;
  float fZoomRate = 0.0f;
  std::uint8_t bFirstFrame = 1;
  CMotionProfile asAim[3];

 private:
  void CopyValues(const CRaceCamera& other);

  // The flight (camera_flight.cpp): one function per mode.
  using ModeFlight = void (CRaceCamera::*)(const stCameraFrame&);
  static const ModeFlight kModeFlights[kNumCameraModes];
  void Fly(const stCameraFrame& f);
  void FlyTelevision(const stCameraFrame& f);       // 0
  void FlyFarChase(const stCameraFrame& f);         // 1
  void FlyNearChase(const stCameraFrame& f);        // 2
  void FlyRiderEyes(const stCameraFrame& f);        // 3
  void FlyOrbit(const stCameraFrame& f);            // 4
  void FlyLowFront(const stCameraFrame& f);         // 5
  void FlyStraightDolly(const stCameraFrame& f);    // 6
  void FlySwingingChase(const stCameraFrame& f);    // 7
  void FlySwingingFront(const stCameraFrame& f);    // 8
  void FlyBehindHead(const stCameraFrame& f);       // 9
  void FlyKeyed(const stCameraFrame& f);            // 10
  void FlyFixed(const stCameraFrame& f);            // 11
  void FlyFallenRider(const stCameraFrame& f);      // 13
  void FlyOffsetChase(const stCameraFrame& f);      // 14
  void FlyRiderEyesLower(const stCameraFrame& f);   // 15
  void FlyRiderEyesLevel(const stCameraFrame& f);   // 16
  void FlyHeadHeight(const stCameraFrame& f);       // 17
  void FlySide(const stCameraFrame& f);             // 18
  void FlyLowOnboardLeft(const stCameraFrame& f);   // 19
  void FlyLowOnboardRight(const stCameraFrame& f);  // 20
  // Shared steps.
  void LowOnboard(const stCameraSubject& s, float side);
  void LookAt(const float* target);
  void UpdateZoom(const float* target);
  void AimAtTarget(const float* target);
  float WindowFraction(float window) const;
  void DollyPosition(CWorld* world, float window);
  void UpdateRoll(float window);
  float ChaseHeading(const stCameraSubject& s, float rate, float extra);
  void Swing(const stCameraSubject& s, float e, float sign);
  void ChaseOffset(const stCameraSubject& s, float heading, float y0, float z0, float tilt);
  void ChaseBehind(const stCameraFrame& f, float y0, float z0, float tilt);
  void PlaceOnRider(const stCameraSubject& s, float k, float j);
  stVector3 EyesLook(const stCameraSubject& s, float elapsed, float drop);
  void Aim(const stVector3& look, float zoom, float roll);
  void AvoidTerrain(const stCameraSubject& s);
  void GroundFollow(const stCameraSubject& s);
  void PlaceFallenRiderCamera(const stCameraSubject& s);
  void LimitDistance(const float* target, float depth);
  void ApplyView(CCamera* camera, const float* target, float depth);
  // The keyed sequence (camera_keys.cpp).
  void BuildKeyPath();
  using KeyPoint = float (stCameraKey::*)[4];
  void AddCurvePoints(CFCurve* curve, KeyPoint field);
  void ComputeKeyWords();
  void PlayKeys(float elapsed);
  void PlaceOnKeyPath(float elapsed);
};

// The cameras' own generator (television choices, camera resets): never the race's.
class CRaceRandom;
CRaceRandom& CameraRandom();
