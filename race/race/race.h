#pragma once
// The race component: the race settings and the bikes, the tick, the standings and the state
// snapshots that replays, ghosts and network rollback rest on. The game and the race clients
// call its operations by position, so the order of the virtual operations is part of the
// contract; the bike array and the camera-manager array keep their place and type.
//
// Operations whose bodies belong to later work (loading, rules and events, the frame update,
// the environment) answer 0, false or null and change nothing until then.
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
class CEngine;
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

// The race block that ends the contact state: what the tick carries from one step to the next
// beyond the bikes' own records. The track order and the standings (i32[25] each), the
// simulation generator's state, then for each racing bike the values a tick reads before it
// sets them (kCarriedBikeFloats f32: the brake, the smoothed lean oscillation, and of the front
// and then the rear wheel the lateral effective-mass factor, the slide heat factor and the
// normal force).
constexpr std::size_t kRaceBlockHeaderSize = 4 * (2 * kMaxBikes + 1);
constexpr int kCarriedBikeFloats = 8;
constexpr std::size_t kCarriedBikeSize = 4 * kCarriedBikeFloats;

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
  void* psProps = nullptr;  // trackside props (with the props' work)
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
  void* psLineTexture = nullptr;
  void* psObjectGroup = nullptr;
  CSoundSample* apSamples[kNumEffectSamples] = {};
  std::int32_t iCrowdTimer = 0;
  std::int32_t iGruntTimer = 0;
  float fReverb = 0.0f;

 private:
  std::int32_t iBikeCount = 0;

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
};
