#pragma once
// The race component: the race settings and the bikes, the tick, the standings and the state
// snapshots that replays, ghosts and network rollback rest on. The game and the race clients
// call its operations by position, so the order of the virtual operations is part of the
// contract; the bike array and the camera-manager array keep their place and type.
//
// Operations whose bodies belong to later work answer 0, false or null and change nothing until
// then. The frame update (race_frame.cpp, its sound in race_sound.*) runs once per drawn frame
// and writes nothing a snapshot holds.
#include <cstddef>
#include <cstdint>

#include "race/bike/bike.h"
#include "race/bike/bike_state.h"
#include "race/core/component_base.h"
#include "race/dunvik.h"
#include "race/records/race_records.h"
#include "race/track/trajectory.h"
#include "race/vehicle/vehicle_records.h"

class CameraMng;
class CColObjectGrid;
class CTrackProp;
class CEffectTexture;
class CEngine;
class CWorld;
class CInputDevices;
class CModelGroup;
class CRaceClient;
class CSoundSample;
class CSoundSystem;
class CView;
class FlagMng;

constexpr int kMaxBikes = 25;
constexpr int kNumRacePaths = 7;
constexpr int kNumEffectSamples = 37;
constexpr std::size_t kFullStateHeaderSize = 16;
constexpr std::size_t kBikeStateSize = kStoredBikeStateSize;
constexpr std::size_t kBikeContactStateSize = kStoredBikeContactSize;
constexpr std::size_t kInputStateSize = 4;
// Command: the buffer size of a snapshot (data: an i32, non-zero for the input state).
constexpr std::uint32_t kCommandSnapshotSize = 1000;

// Commands (CRace::Command).
enum : std::uint32_t {
  RACE_COMMAND_SETTINGS = 0,            // data: stRaceSettings*
  RACE_COMMAND_QUALIFYING = 1,          // place after qualifying from the session-3 and -5 bests
  RACE_COMMAND_GRID_FROM_SESSION6 = 2,  // the grid from the session-6 bests of the first 15
  RACE_COMMAND_CAMERA0 = 4,             // data: the bike number camera manager 0 follows
  RACE_COMMAND_CAMERA1 = 5,
  RACE_COMMAND_LOAD_FULL = 1001,  // data: a pointer to the buffer pointer
  RACE_COMMAND_LOAD_INPUT = 1002,
  RACE_COMMAND_SAVE_FULL = 1003,
  RACE_COMMAND_SAVE_INPUT = 1004,
};

// Race events (to the listeners). The data is the bike event's, but for RACE_EVENT_OVERTAKE
// (two bike numbers: the one that moved up, the one that moved down).
enum : std::int32_t {
  RACE_EVENT_BEST_LAP = 0,
  RACE_EVENT_LAP = 1,
  RACE_EVENT_FINISHED = 2,
  RACE_EVENT_SECTOR = 3,
  RACE_EVENT_PIT_ENTRY = 4,
  RACE_EVENT_PIT_EXIT = 5,
  RACE_EVENT_CRASH = 6,
  RACE_EVENT_JUMP_START = 7,
  RACE_EVENT_STOP_GO = 8,
  RACE_EVENT_STOP_GO_DUE = 9,
  RACE_EVENT_STOP_GO_SERVED = 10,
  RACE_EVENT_OVERTAKE = 11,
  RACE_EVENT_CONTACT = 12,
  RACE_EVENT_DESTROYED = 13,
  RACE_EVENT_ENGINE_BLOWN = 14,
  RACE_EVENT_SHORTCUT = 15,
  RACE_EVENT_PENALTY = 16,
  RACE_EVENT_RETIRED = 17,
  RACE_EVENT_PIT_BOX_ARRIVAL = 18,
  RACE_EVENT_PIT_BOX_DEPARTURE = 19,
  RACE_EVENT_BACK_ON_LINE = 20,
  RACE_EVENT_PLACED_BACK = 21,
};

// The paths of "Paths.spl", in the file's section order.
enum : int {
  PATH_RACING_LINE = 0,  // "Trajectory"
  PATH_GRID = 1,         // "StartingGrid"
  PATH_PIT_LINE = 2,     // "BoxTrajectory"
  PATH_PIT_BOXES = 3,    // "BoxPositions"
  PATH_FINISH_LINE = 4,  // "FinishLine"
  PATH_BENDS = 5,        // "Bends"
  PATH_AUDIO = 6,        // "Audio"
};

// The catch-up record as the race keeps it: the span is stored as its reciprocal.
struct stCatchUp {
  float fRecupereccFrom;
  float fInvSpan;  // 1 / (fRecupereccTo - fRecupereccFrom)
  float fRecupereccPower;
};

// The loading progress the listener receives (event 0): done and total.
struct stLoadProgress {
  std::int32_t iDone;
  std::int32_t iTotal;
};
static_assert(sizeof(stLoadProgress) == 8, "load progress");

// The weather's record of "Terrains.dat": the grip and braking of the day.
struct stWeatherGrip {
  float fGripFactor = 1.0f;
  float fDeceleration = 1.0f;
};

// The descriptors of the race's own tuning records (the fixture writers share them).
struct stStructDesc;
const stStructDesc& WeatherGripDesc();
const stStructDesc& AiRecordDesc();
const stStructDesc& CatchUpDesc();

// The race block that ends the contact state: what the tick carries from one step to the next
// beyond the bikes' own records. The track order and the standings (i32[25] each), the
// simulation generator's state, then for each racing bike the values a tick reads before it
// sets them (kCarriedBikeFloats f32: the brake, the smoothed lean oscillation, and of the front
// and then the rear wheel the lateral effective-mass factor, the slide heat factor and the
// normal force, then the engine's torque and drive torque, which a crashed bike's engine reads
// without setting, then the front wheel's strut direction and force before the tyre (x, y, z
// each), which the steering reads while that wheel is off the ground).
constexpr std::size_t kRaceBlockHeaderSize = 4 * (2 * kMaxBikes + 1);
constexpr int kCarriedBikeFloats = 16;
constexpr std::size_t kCarriedBikeSize = 4 * kCarriedBikeFloats;
// Points `out` at those values of a bike, in the race block's order.
void CarriedBikeValues(CBike& bike, float* out[kCarriedBikeFloats]);

class CRace : public CComponentBase {
 public:
  CRace();
  std::int32_t Command(std::uint32_t command, void* data) override;  // 0; 1 is the shared Release
  bool AddListener(ITaviComponent* listener) override;
  void RemoveListener(ITaviComponent* listener) override;
  void OnEvent(std::int32_t event, void* data) override;
  void Notify(std::int32_t event, void* data) override;  // 5
  ~CRace() override;
  virtual const stBikeModel* GetBikeModels();
  virtual void Setup(stRaceSettings* settings, CInputDevices* input, CameraMng* cameras, std::int32_t numCameras,
                     CSoundSystem* sound);
  virtual void StartRace();
  virtual void ReleaseBikes();  // 10
  virtual bool SampleInputs();
  virtual void Tick();
  virtual void TickLocalOnly();
  virtual void FrameUpdate(float seconds);
  // Null outside 0 .. iNumBikes - 1.
  virtual CBike* GetBike(std::int32_t i);  // 15
  virtual CBike* GetBikeAtPosition(std::int32_t place);
  virtual std::int32_t* GetOrderTable();
  virtual unsigned char* SaveFullState(unsigned char* out);
  // Null, with nothing changed, when a bike's record cannot be loaded (see CBike::CheckState).
  virtual const unsigned char* LoadFullState(const unsigned char* in);
  // Each racing bike's 648 bytes, then the race block (ContactStateSize() in all).
  virtual unsigned char* SaveContactState(unsigned char* out);  // 20
  virtual const unsigned char* LoadContactState(const unsigned char* in);
  virtual unsigned char* SaveInputState(unsigned char* out);
  virtual const unsigned char* LoadInputState(const unsigned char* in);
  virtual float GetRaceTime();
  virtual std::int32_t GetTick();  // 25
  virtual void SetRaceTime(float seconds);
  virtual float GetCountdown();
  virtual bool SaveBikeTables();
  virtual void ResetLapState(std::int32_t i);
  virtual bool LoadData();  // 30
  virtual void SetPredicting(bool on);
  virtual stBikeSetup* GetDefaultSetup(std::int32_t make);
  virtual const stBikeModel* GetBikeModel(std::int32_t make);
  virtual bool LoadBikeTables(const char* track);
  virtual float GetTrackLength();  // 35
  virtual void SetProgressListener(ITaviComponent* listener);
  virtual float GetFinishLinePosition();
  virtual void SetSoundSuspended(bool on);
  virtual bool IsSoundSuspended();
  virtual void EnableTrackObjects(bool on);  // 40
  virtual void PlaceBike(std::int32_t i);
  virtual bool Load(CEngine* engine);
  virtual void Unload(CEngine* engine);
  virtual void UpdateVisuals(float seconds);
  virtual void SetEnvironment(stConditions* conditions);  // 45
  virtual void GetEnvironment(stConditions* conditions);
  virtual void SetViews(CView** views, std::int32_t count);
  virtual CView* GetView(std::int32_t i);

  // Racing bikes: entries whose not-racing flag is clear (retired bikes count).
  std::int32_t NumRacingBikes() const;
  // Bytes SaveFullState, SaveContactState and SaveInputState write for this race.
  std::size_t FullStateSize() const { return kFullStateHeaderSize + kBikeStateSize * NumRacingBikes(); }
  std::size_t ContactStateSize() const {
    return (kBikeContactStateSize + kCarriedBikeSize) * NumRacingBikes() + kRaceBlockHeaderSize;
  }
  std::size_t InputStateSize() const { return kInputStateSize * NumRacingBikes(); }
  // Active: racing and not retired.
  bool IsActive(std::int32_t i) const;
  bool IsRacing(std::int32_t i) const;
  // The bikes of the array (the settings' count, at most 25).
  std::int32_t NumBikes() const { return iBikeCount; }
  // Steps of LoadData, each false (its records as they were) when its file or section cannot
  // be read: the track's "Terrains.dat" into the terrain table, the AI records of the
  // settings' section of "Data\AI.dat", the catch-up record of "Data\Rules.dat".
  bool LoadTerrains(const char* track);
  bool LoadAi();
  bool LoadCatchUp();
  // "Data\Heights.dat" into the terrain-height table: only a whole file of finite values.
  void LoadHeights();
  // Test seam: the paths the race start uses, as loading would leave them.
  CTrajectory& Path(int which) { return asPaths[which]; }

  // The members, in order.
  std::uint8_t bSetUp = 0;
  std::uint8_t bPaused = 0;
  std::uint8_t bPredicting = 0;
  std::uint8_t bSoundSuspended = 0;
  std::uint8_t bTrackObjects = 0;
  std::uint8_t bGridStart = 0;
  CBike* psBikes = nullptr;  // iNumBikes of them, owned
  std::int32_t iNumActive = 0;
  std::int32_t aiTrackOrder[kMaxBikes] = {};
  std::int32_t aiStandings[kMaxBikes] = {};
  float fCrashWeights = 0.0f;
  float fNextCrashDraw = 0.0f;
  std::int32_t iNumHumans = 0;
  CBike* apHumans[kMaxBikes] = {};
  CTrackProp* psProps = nullptr;  // owned
  std::int32_t iNumProps = 0;
  stRaceSettings* psSettings = nullptr;
  CInputDevices* psInput = nullptr;
  CameraMng* psCameras = nullptr;
  std::int32_t iNumCameras = 0;
  CTrajectory asPaths[kNumRacePaths];
  stAiRecord asAi[2] = {};
  stCatchUp sCatchUp = {};
  CSoundSystem* psSound = nullptr;
  CModelGroup* psTrackGroup = nullptr;
  ITaviComponent* apListeners[2] = {};
  ITaviComponent* psProgress = nullptr;
  std::int32_t iNumListeners = 0;
  FlagMng* psEnvironment = nullptr;
  CRaceClient* psClient = nullptr;
  CEffectTexture* psLineTexture = nullptr;
  CColObjectGrid* psObjectGroup = nullptr;
  CSoundSample* apSamples[kNumEffectSamples] = {};
  std::int32_t iCrowdTimer = 0;
  std::int32_t iGruntTimer = 0;
  float fReverb = 0.0f;

 private:
  std::int32_t iBikeCount = 0;
  std::int32_t aiGridRank[kMaxBikes] = {};  // each entry's rank among the racing entries' slots
  stWeatherGrip sWeatherGrip;                // of the last "Terrains.dat" read

  void DestroyBikes();
  bool CheckRaceBlock(const unsigned char* block) const;
  void BuildPaths();
  void StartBike(std::int32_t i);
  void PlaceForSession(std::int32_t i, const stVector3& box);
  void PlaceOnGridSlot(std::int32_t i, const stVector3& box);
  void DrawNextCrashTime();
  void UpdateStandings();
  void SortTrackOrder();
  void SortStandings();
  void LinkTrackOrder();
  void PassOverRetired();
  void ClearAccumulators(CBike& bike);
  void CollideAll();
  void IntegrateAll();
  // The tick's further steps (race_tick.cpp).
  void ReleaseFromPits();
  void ScriptedCrash();
  void CatchUp();
  void StepProps();
  void HitProps(CBike& bike);
  void FlyingStart(std::int32_t i);
  void PlaceProps();
  void RankGridSlots();
  // Loading (race_load.cpp).
  std::int32_t LoadTotal() const;
  void Progress(stLoadProgress& progress, std::int32_t amount);
  void LoadCameraSets(CEngine* engine, CWorld* world, const char* track);
  void LoadTrackside(CEngine* engine, CWorld* world, const char* track, const char* base, stLoadProgress& progress);
  void LoadProps(CWorld* world, const char* track);
  void DestroyProps();
  void LoadSounds(stLoadProgress& progress);
  void LoadSample(std::int32_t i);
  void LayRaceLine(CWorld* world);
  bool SurfacePoint(float distance, float* point, float* normal) const;
  // Tuning files (race_data.cpp).
  void AdjustTyresForLevel();
  bool LoadPaths(const char* track);
  // Rules and commands (race_rules.cpp).
  CBike* EventBike(void* data);
  void JumpStart(CBike& bike, void* data);
  void Penalise(CBike& bike);
  void StoppedInPitLane(CBike& bike, void* data);
  bool LapIsTimed(const CBike& bike, std::int32_t n) const;
  void RecordLapTime(stBikeEntry& entry, float t, void* data);
  void LapRule(CBike& bike, void* data);
  void Finish(CBike& bike, void* data);
  void AfterLapWithoutGrid(CBike& bike);
  void PitEntryRule(CBike& bike, void* data);
  std::int32_t SnapshotSize(void* data) const;
  void SnapshotCommand(std::uint32_t command, void* data);
  // Orders the entries by their key and writes each one's rank (and with setGrid its slot).
  void RankEntries(float (*key)(const stBikeEntry&), bool setGrid);
  void RankQualifying();
  void RankGridFromSession6();
  void FollowWithCamera(std::int32_t manager, void* data);
  void FollowBike(std::int32_t manager, CBike* bike);
};
