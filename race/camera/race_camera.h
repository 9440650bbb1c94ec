#pragma once
// One camera of the race as its camera file and its manager know it: a trackside television
// camera with a window along the track, a keyed camera with its keys, or a free camera of one
// of the 21 modes. The per-mode flight (position, aim, zoom each frame) is the race camera's
// own work; this holds its members in order and the operations the manager calls.
#include <cstdint>

#include "engine/world/track/collision.h"
#include "race/maths/motion_profile.h"

class CCamera;
class CFCurve;
class CWorld;
class CWorldObject;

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

  // Reset, then the ground flag (a keyed camera's key path is built by the camera's flight).
  void Prepare();
  // Heading memory cleared, the aim profiles' acceleration drawn from the cameras' generator;
  // a keyed camera back at its first key, any other at its base position and field of view.
  void Reset();
  void SetMaxAcceleration(float value);
  // Per tick with the followed bike's body position, and per frame: the camera's flight. Until
  // the modes fly, a camera holds its current position, rotation and zoom and hands them to
  // the engine camera.
  void Step(const float* bikePosition);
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
};

// The cameras' own generator (television choices, camera resets): never the race's.
class CRaceRandom;
CRaceRandom& CameraRandom();
