#pragma once
// One competitor of a race: the motorcycle with its rider, simulated in steps of 0.01 s. The
// race owns one per bike entry. The game and the race call its operations by position, so the
// order of the virtual operations below is part of the contract.
//
// The rider and the skid trail are members; the operations whose bodies belong to later parts
// answer 0, false or null and change nothing until then. The track position reads the race's
// paths (g_trackPaths, race/track/track_paths.h).
#include <cstdint>

#include "engine/world/track/collision.h"
#include "race/bike/bike_model.h"
#include "race/control/input_word.h"
#include "race/effects/skid_trail.h"
#include "race/maths/motion_profile.h"
#include "race/physics/rigid_body.h"
#include "race/records/race_records.h"
#include "race/rider/rider.h"
#include "race/track/track_paths.h"
#include "race/vehicle/engine.h"
#include "race/vehicle/wheel.h"

class CInputDevices;
class CRenderer;
class CEffectTexture;
class CWorld;
class CLib2dSprite;
struct stCockpitDisplay;

// State flags by value (bit n = 1 << n).
enum : std::uint32_t {
  BIKE_CRASHED = 0x1,
  BIKE_FINISHED = 0x2,
  BIKE_RETIRED = 0x4,
  BIKE_WANTS_PIT = 0x8,
  BIKE_PIT_STATES = 0xF0,
  BIKE_PENALISED = 0x100,
  BIKE_AT_REST = 0x200,
  BIKE_ENGINE_BLOWN = 0x400,
  BIKE_LOOK_BACK = 0x800,
  BIKE_STOP_GO = 0x1000,
  BIKE_TUCK_IN = 0x2000,
  BIKE_SIT_UP = 0x4000,
  BIKE_AUTOPILOT = 0x8000,
  BIKE_COCKPIT_VIEW = 0x10000,
  BIKE_COCKPIT_CAMERA = 0x20000,
  BIKE_RUNNING_WIDE = 0x40000,
  BIKE_LEAN_SLIP = 0x80000,
  BIKE_SERVING_STOP_GO = 0x100000,
  BIKE_ON_PIT_SURFACE = 0x200000,
  BIKE_EVENTS_MUTED = 0x400000,
  BIKE_CUTTING = 0x800000,
  BIKE_LEFT_PIT = 0x1000000,
  BIKE_PIT_REFUSED = 0x2000000,
  BIKE_GESTURE = 0x4000000,
  BIKE_PADDLING = 0x10000000,
  BIKE_HELD_BACK = 0x20000000,
  BIKE_LOOK_AHEAD = 0x40000000,
};

// Flags a new setup and a respawn keep: finished, retired, pit states, penalty, engine blown,
// stop-and-go, autopilot, cockpit view, events muted, just left the pit lane.
constexpr std::uint32_t kBikeFlagsKeptOnReset = 0x1FE | 0x400 | 0x1000 | 0x38000 | 0x400000 | 0x1000000;

// Entry flags the bike reads.
enum : std::uint32_t {
  ENTRY_CPU_POSTURE = 0x10,
  ENTRY_CPU_A = 0x20,
  ENTRY_AUTOMATIC = 0x40,
  ENTRY_KEEP_80 = 0x80,
  ENTRY_DAMAGE = 0x100,         // engine damage
  ENTRY_CRASH_DAMAGE = 0x200,   // contact damage
  ENTRY_RULES = 0x1000,         // penalties for cutting and riding backwards
  ENTRY_RIDE_BEFORE_START = 0x2000,
  ENTRY_DEFAULT_SETUP = 0x40000,
};

// Bike events (CRace::OnEvent).
enum : std::int32_t {
  BIKE_EVENT_MOVING_OFF = 0,
  BIKE_EVENT_STOPPED = 1,
  BIKE_EVENT_CRASH = 2,
  BIKE_EVENT_RESPAWN = 3,
  BIKE_EVENT_LAP = 4,
  BIKE_EVENT_LAP_UNDONE = 5,
  BIKE_EVENT_PIT_ENTRY = 6,
  BIKE_EVENT_PIT_EXIT = 7,
  BIKE_EVENT_RETIRED = 8,
  BIKE_EVENT_PLACED_BACK = 9,
  BIKE_EVENT_ENGINE_BLOWN = 10,
  BIKE_EVENT_CONTACT = 11,
  BIKE_EVENT_SECTOR = 12,
  BIKE_EVENT_SHORTCUT_WARNING = 13,
  BIKE_EVENT_PENALTY = 14,
  BIKE_EVENT_PIT_TIMER_START = 15,
  BIKE_EVENT_PIT_TIMER_END = 16,
  BIKE_EVENT_DESTROYED = 17,
  BIKE_EVENT_STOP_GO_SERVED = 18,
};

// Event 13's record: the bike and whether this was the last warning before a penalty.
struct stShortcutWarning {
  std::int32_t iBike;
  std::uint8_t bLastWarning;
  std::uint8_t abSpare[3];
};

// Event 12's record: the bike and the sector (0 at the finish line).
struct stSectorEvent {
  std::int32_t iBike;
  std::int32_t iSector;
};

// What DistanceToNextBend hands out of the bend ahead.
struct stBendInfo {
  std::int16_t sSpeed;
  std::uint8_t bValue;
};

// Cockpit hand animations: name, length in seconds and its name code.
struct stHandAnimation {
  char szName[16];
  float fLength;
  std::int32_t iCode;
};
constexpr int kNumHandAnimations = 7;
extern stHandAnimation g_handAnimations[kNumHandAnimations];

// A frame-side reader of the engine's shifts. The engine's shift flag belongs to its saved
// state, so frame code never clears it; each reader keeps one of these instead. Every shift the
// engine flags lowers the gear (downshifts, and the automatic's drop to neutral).
struct stShiftWatch {
  std::int32_t iGear = 0;  // as the last call saw it
  // True once for a flagged shift since the last call.
  bool Take(const CBikeEngine& engine) {
    const bool shifted = engine.iGear < iGear && (engine.dwFlags & ENGINE_SHIFTED) != 0;
    iGear = engine.iGear;
    return shifted;
  }
};

// The floats of a telemetry record: 15 for each wheel (front, rear), then 15 of the bike.
constexpr int kTelemetryValues = 45;

class CBike {
 public:
  CBike();
  virtual void PlaceOnGrid(std::int32_t number, const stVector3* gridPosition, float heading);  // 0
  virtual void Respawn(bool onLine);
  virtual void SetPlayer(stBikeEntry* entry);
  virtual stBikeEntry* GetPlayer();
  virtual void SetBikeData(const stBikeModel* model);
  virtual const stBikeModel* GetBikeData();  // 5
  virtual void SetSetup(const stBikeSetup* setup);
  virtual stBikeSetup* GetSetup();
  virtual unsigned char* SaveState(unsigned char* out);
  virtual const unsigned char* LoadState(const unsigned char* in);
  virtual unsigned char* SaveContactState(unsigned char* out);  // 10
  virtual const unsigned char* LoadContactState(const unsigned char* in);
  virtual stInputWord GetInput();
  virtual void SetInput(stInputWord input);
  virtual void BindControls(CInputDevices* input);
  virtual void UnbindControls(CInputDevices* input);  // 15
  virtual void SetOut(bool out);
  virtual bool IsOut();
  virtual bool IsHeldBack();
  virtual void* GetSkidMarks();
  virtual void* GetBikeModel();  // 20
  virtual void* GetRiderModel();
  virtual void* GetCockpitModel();
  virtual float GetOverSpeed();
  virtual float GetMinWheelValue();
  virtual bool IsWrongWay();  // 25
  virtual float DistanceToNextBend(stBendInfo* out);
  virtual bool IsOverRev();
  virtual float GetPitStopTimer();
  virtual bool IsShiftLightOn();
  virtual float QueryWheel(std::int32_t type, float value);  // 30
  virtual std::uint8_t* GetWheelFlags();
  virtual void SetVisible(bool on);
  virtual void Retire();
  virtual float DistanceToFinish();
  virtual void PlayRiderAnim(std::int32_t animation);  // 35
  virtual void SetRiderAnimPhase(float phase);
  virtual ~CBike();

  void SetAutopilot(bool on);
  // To the current race: `data`, or a pointer to the bike number when null.
  void SendEvent(std::int32_t code, void* data = nullptr);
  // Contact damage, divided by the rules' fMaxDamage; reaching 1 sends event 17.
  void AddDamage(float amount);
  // Counts cuts beyond the track's outer edge; warns, then penalises past the rules' allowance.
  void CheckShortcut();

  // Track position, laps and the pit lane.
  void SetPitBox(const stVector3& point);
  void PlaceBack();
  void UpdateTrackPosition();
  void UpdateRaceDistance();
  void UpdateAngles();
  void ProjectOnPitLine();
  void EnterPit();
  void ExitPit();
  // The pit lane as the look-ahead meets it: `lookAhead` is its pit-line distance. True while
  // the bike stays on the pit line (the pit timer runs or the line goes on).
  bool FollowPitLine(float lookAhead);
  void ScriptedLapse();
  // Rider controls (race/control/controls.cpp): the input word from the bindings' outputs
  // every tenth tick, and each tick the human's lean target, throttle and brake from it.
  void SampleControls();
  void ApplyControls();
  // Signed radius of the circle through the bike, tangent to its heading, through `point`;
  // 0 when the point lies straight ahead.
  float RadiusToPoint(const stVector3& point) const;
  float LeanForRadius(float radius) const;
  // The lean limit of the rear wheel's surface.
  float RearLeanLimit() const;
  // Snapshots (bike_state.cpp): whether a stored state record can be loaded into a race of
  // `numBikes` bikes (LoadState refuses it otherwise, with nothing changed: null).
  static bool CheckState(const unsigned char* in, std::int32_t numBikes);
  // Per-tick dynamics (bike_dynamics.cpp).
  void Simulate();
  void BrakeBalance();
  void RaceChecks();
  void LeanSteerControl();
  // The drag factor of the slipstream of the bike ahead (1: none).
  float SlipstreamFactor() const;
  // Steps of Simulate (bike_dynamics.cpp, bike_checks.cpp).
  float VelocityHeadingAngle() const;
  void BrakeAndThrottleShares(float* brake, float* throttle);
  float CountdownThrottle();
  void AirDrag();
  void FrontBrakeForce(float brake, float* throttle);
  bool InPitZone() const;
  void DriveForce(float throttle);
  void StepWheels();
  void Gearbox();
  void PowerSlide(float throttle);
  void Paddle();
  void LeanOscillation();
  void ForceFeedback();
  void Posture();
  void FallenBikeAtRest();
  void RiderAnimationForces();
  void FinishCelebration();
  void ServePitLane();
  void CrashChecks();
  void RidingChecks(float brake);
  bool StableMode();
  float LeanProfileAcceleration(bool stable);
  void StableSteer(float a);
  void FreeSteer(float a);
  // CPU riding (race/control/cpu_rider.cpp).
  void DriveCpu();
  void CpuLookahead();
  // The point at the look-ahead distance on the racing line, or on the pit line while the bike
  // rides it; gives that distance. Once a tick: it runs the pit entry and the pit timer.
  float LookaheadPoint(stVector3* position, stVector3* direction);
  void ResetCpuTargets();
  void SetWeavePhase(float lateral);
  // A retired CPU rider's turn to rejoin, drawn once from the race's generator.
  bool ReadyToRejoin();
  void LineKeepingAid();
  float LeanForPoint(const stVector3& point) const;
  // The target speed of the track-position step.
  void UpdateTargetSpeed();
  // Contacts (race/contact/): body points on the ground and in the walls, other bikes,
  // fallen riders, the lying pose and the crash start.
  void SetContactPoints();
  void BodyContacts();
  // The first point through a wall gets the wall force and the pose goes back to the tick's
  // start; false when no point is in a wall.
  bool WallContact();
  void PostStep();
  // PostStep's last step: the skid trail of the tick.
  void UpdateSkidTrail();
  void FallenPose(const stVector3& point, stVector3* position, stQuaternion* orientation);
  void CollideBikes();
  bool CollideRider(CBike* crashed);
  void Crash(std::int32_t riderAnimation);
  // Graphics (bike_graphics.cpp, cockpit.cpp). Every one is safe without graphics: with no
  // engine, world or renderer the models stay null and the calls change nothing drawn. None
  // writes state that a snapshot holds.
  void LoadGraphics(CEngine* engine, CModelGroup* trackGroup);
  // The make's display sprites back to the renderer (race unload); null afterwards.
  void ReleaseCockpitSprites(CRenderer* renderer);
  void SetCockpitView(bool on);
  void ResetCockpitDisplays();
  void SetCockpitTexture(bool on);
  // Per frame: the wheels' dirt, the hands, the instruments.
  void UpdateVisuals(float seconds);
  // Per frame: places the models at the simulated state.
  void UpdateModel();
  // The engine voice's speed for the sound: min(1, engine speed / limiter) x 14999.
  float EngineVoiceRpm() const;
  // Per frame: the attached telemetry record (kTelemetryValues floats at psTelemetry), if any.
  void FillTelemetry();

  // The members, in order.
  CRigidBody sBody;
  float afSpare[3] = {};
  std::uint32_t dwFlags = 0;
  std::int32_t iNumber = 0;
  stInputWord sInput = {};
  float afControls[kNumControls] = {};  // written by the input devices
  float afForceFeedback[3] = {};
  const stBikeModel* psModel = nullptr;
  stBikeEntry* psEntry = nullptr;
  stBikeSetup sSetup = {};
  CRider sRider;
  CWheel sFront;
  CWheel sRear;
  CBikeEngine sEngine;
  CSkidTrail sSkidTrail;
  CMotionProfile sSteering;  // its position is the steering angle
  void* psTelemetry = nullptr;
  float fSpeed = 0.0f;
  float fInvSpeed = 0.0f;
  float fPitch = 0.0f;
  float fHeading = 0.0f;
  float fLean = 0.0f;
  float fLeanTarget = 0.0f;
  float fPosture = 1.0f;
  stVector3 vRiderOffset = {};
  float fDamage = 0.0f;
  float fSpeedFactor = 1.0f;
  CTrackProjection sRaceLine = {};
  CTrackProjection sPitLine = {};
  float fRaceDistance = 0.0f;
  float fMaxRaceDistance = 0.0f;
  float fLookAhead = 0.0f;
  CBike* psNext = nullptr;
  float fGapToNext = 0.0f;
  CBike* psRival = nullptr;
  float fTargetSpeed = 0.0f;
  float fWobbleTimer = 0.0f;
  float fThrottle = 0.0f;
  float fBrake = 0.0f;
  float fStopGoTimer = 0.0f;
  float fRejoinTime = 0.0f;
  float fPitTimer = 0.0f;
  float fCpuLateral = 0.0f;
  float fWeavePhase = 0.0f;
  float fLineKeeping = 0.0f;
  std::int32_t iLap = 0;
  std::int32_t iShortcuts = 0;
  float fPrevLineDistance = 0.0f;
  float fPitBoxDistance = 0.0f;
  float fPitBoxOffset = 0.0f;
  float fLastCelebration = 0.0f;
  // The eight contact points: the two wheels' and six fixed body points, with two contact
  // bytes each (kept together: GetWheelFlags hands them out as one block).
  stVector3 avContactPoints[8] = {};  // body coordinates
  coColliInfo asContacts[8] = {};
  std::uint8_t abContact[8][2] = {};
  stVector3 vSavedPosition = {};
  stQuaternion qSavedOrientation = {};
  stVector3 vPitBox = {};
  float fLongAcceleration = 0.0f;
  float fCosLean = 1.0f;
  float fRollRate = 0.0f;
  float fRakeFraction = 0.0f;
  float fTrailFraction = 0.0f;
  float afPeakContactForce[3] = {};  // of the tick: wall, ground, other bikes
  float amLying[2][16] = {};  // the two lying-bike matrices
  float fLeanOscillation = 0.0f;  // smoothed, for force feedback
  // Graphics: frame state only, never part of a snapshot.
  void* pNeedleNode = nullptr;  // the cockpit's "LANCETTA"
  float fShiftLightTimer = 0.0f;
  std::uint8_t bShiftLight = 0;
  std::int32_t iLitRevLights = 0;
  CWorldObject* psBikeObject = nullptr;
  CWorldObject* psShadowQuad = nullptr;
  CWorldObject* psShadowModel = nullptr;
  CWorldObject* psCockpit = nullptr;
  CWorldObject* psLeftArm = nullptr;
  CWorldObject* psRightArm = nullptr;
  CWorldObject* psLift = nullptr;
  CEffectTexture* psCockpitTexture = nullptr;
  void* pHandlebarNode = nullptr;
  float afDrawMatrix[16] = {};
  float afBoardingMatrix[16] = {};  // the drawing rotation from before the rider began boarding
  std::int32_t iLeftHand = 4;  // hand animations 4..6
  float fLeftHandTime = 0.0f;
  std::int32_t iRightHand = 0;  // hand animations 0..3
  float fRightHandTime = 0.0f;
  float fDrawYaw = 0.0f;  // extra yaw of the drawn bike, set by the crash code
  // The left hand's own watch of the gearbox and a downshift it has not answered yet (the
  // engine's shift flag stays as the tick left it).
  stShiftWatch sHandShifts;
  bool bHandShiftPending = false;
  // The gear sound's own watch (the race's frame update), so neither consumer swallows the
  // other's shift.
  stShiftWatch sSoundShifts;

 private:
  bool IsHuman() const;
  void LoadBody(const unsigned char* in);
  void LoadControls(const unsigned char* in);
  bool OnPitLine() const { return (dwFlags & BIKE_PIT_STATES) != 0; }
  float BeyondTrackEdge() const;
  void CountShortcut();
  void CheckLineCrossings(float previous);
  void SendSector(std::int32_t sector);
  void UpdateSpeedAndLeanHeights();
  void RefuseWrongWayPitEntry();
  float PlaceOnTrackLine();
  void ResetMotion();
  void SetOnGround();
  void StandRiderWithBike();
  // Contacts.
  void TumbleRider(const stVector3& pivot);
  void CrashTogether(CBike& other);
  void SplitLateralTargets(CBike& other);
  void Provoke(CBike& cpu);
  // Graphics (bike_graphics.cpp) and the cockpit (cockpit.cpp).
  void LoadShadows(CWorld* world, CModelGroup* trackGroup);
  void LoadBikeModel(CWorld* world, CModelGroup* trackGroup);
  void LoadCockpit(CWorld* world, CRenderer* renderer, CModelGroup* trackGroup);
  void MakeDisplaySprites(CRenderer* renderer);
  CLib2dSprite* MakeDisplaySprite(CRenderer* renderer, const char* picture, std::int32_t width, std::int32_t height,
                                  std::int32_t columns, std::int32_t frames);
  void DrawingRotation(bool boarding);
  float PlaceBikeModel(bool boarding, float* out);
  void PlaceCockpit(const float* at);
  void PoseArm(CWorldObject* arm, const char* node, std::int32_t hand, float time, float steer);
  void PlaceShadowQuad();
  const stCockpitDisplay* Display() const;
  CLib2dSprite* DisplaySprite(int which) const;
  void WatchShifts();
  void UpdateLeftHand(float d);
  void UpdateRightHand(float d);
  bool UpdateShiftLight(float d);
  void UpdateInstruments(float d);
  void DrawSpeed(const stCockpitDisplay& display);
  void SetRevLights(std::int32_t count);
};

// The bike tables of the library (g_race): six models and their default setups from
// "Data\Bikes.dat" and the track's "Default.set", the rules section of "Data\Rules.dat".
// False, with a box, when a file is missing (after Ignore), short or holds a value the bikes
// cannot use: the models and rules then stay as they were. When only "Default.set" fails, the
// new models keep the fallback setups (range midpoints).
bool LoadBikes(const char* track);
bool LoadRules(const char* section);
// The six models back to "Data\Bikes.dat" in text form; the file is replaced only once
// written whole. False when it cannot be written.
bool SaveBikes();

// Depth first through `model`'s hierarchy from `first` (and its siblings) for the node whose id
// is `code`; null when none (or without a model).
void* FindNodeByCode(CWorldObject* model, void* first, std::int32_t code);
