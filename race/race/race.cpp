/*
 * Sets up a race from the caller's settings, starts it and answers questions about its bikes,
 * clock and track. Setup comes first: it keeps the settings by pointer, makes the bikes and
 * publishes them in the shared globals. StartRace then loads the data, builds the paths, ranks the
 * grid and places each bike as the session asks, writing place, realism and flags back into the
 * entries. Bike i and settings entry i belong together throughout. The clock and tick count live
 * in g_raceLibrary, where a negative time means the countdown is running.
 */
#include "race/race/race.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "race/camera/camera_mng.h"
#include "race/contact/contact.h"
#include "engine/world/scene/trackside.h"
#include "race/effects/effects.h"
#include "race/props/track_prop.h"
#include "race/environment/flag_mng.h"
#include "race/core/component_factory.h"
#include "race/core/library_state.h"
#include "race/host_services.h"
#include "race/race_globals.h"
#include "race/track/track_paths.h"

namespace {

constexpr float kCountdown = 3.0f;
constexpr float kGridHeadingFromLine = 1000.0f;
constexpr float kCpuFactors[4] = {1.3f, 1.2f, 1.1f, 1.0f};
constexpr float kRealismByLevel[4] = {0.01f, 0.2f, 0.35f, 1.0f};
// The flying start: placed 1400 m before the line, ridden to 900 m before it.
constexpr float kRunInStart = 1400.0f;
constexpr float kRunInEnd = 900.0f;
// The window is 4 m wide, so with ticks of 0.01 s a bike would need 400 m/s to jump across it
// unseen.
constexpr float kRunInTolerance = 2.0f;
constexpr std::int32_t kRunInMaxTicks = 6000;

bool IsGridSession(std::int32_t session) { return session == 0 || session == 8 || session == 9; }

// Point i of a path of points (a segment's start), when the path has it.
bool PathPoint(const CTrajectory& path, std::int32_t i, stVector3* out) {
  // Out of range, *out keeps its value; callers put a fallback there first, such as the bike's
  // present position.
  if (i < 0 || i >= std::int32_t(path.Segments().size())) return false;
  const auto& s = path.Segments()[i];
  *out = {s.vPos[0], s.vPos[1], s.vPos[2]};
  return true;
}

}  // namespace

// Gives null when there is no memory for the object, instead of throwing.
ITaviComponent* CreateRaceComponent() { return new (std::nothrow) CRace; }

CRace::CRace() { psEnvironment = CreateEnvironment(); }

CRace::~CRace() {
  DestroyBikes();
  DestroyProps();
  if (psEnvironment) psEnvironment->Release();
  psEnvironment = nullptr;
  // The globals are cleared only while they still name this race, so destroying an old one does
  // not unhook a newer one.
  if (g_raceLibrary.psRace == this) g_raceLibrary.psRace = nullptr;
  if (g_race.psEventSink == this) g_race.psEventSink = nullptr;
}

void CRace::DestroyBikes() {
  // The shared pointer goes before the array does, and only if it is this race's array. Pointers
  // got earlier from GetBike are dead after this.
  if (g_race.psBikes == psBikes) {
    g_race.psBikes = nullptr;
    g_race.iNumBikes = 0;
  }
  delete[] psBikes;
  psBikes = nullptr;
  iBikeCount = 0;
}

const stBikeModel* CRace::GetBikeModels() { return g_race.asBikeModels; }

// Null settings change nothing. The settings object and its entries must outlive the race's use of
// them, as only the pointer is kept. A repeated call frees the old bikes and gives the globals and
// the environment the new array.
void CRace::Setup(stRaceSettings* settings, CInputDevices* input, CameraMng* cameras, std::int32_t numCameras,
                  CSoundSystem* sound) {
  if (!settings) return;
  char track[kTrackNameMax + 1];
  LoadBikeTables(CopyTrackName(*settings, track));
  g_raceLibrary.psRace = this;
  g_race.psEventSink = this;
  psInput = input;
  psSound = sound;
  psSettings = settings;
  bSetUp = 1;
  DestroyBikes();
  // Held between 0 and kMaxBikes, and 0 without an entry list. The array of 0 bikes is still not
  // null, so StartRace runs even then.
  std::int32_t n = settings->iNumBikes < 0 ? 0 : (settings->iNumBikes > kMaxBikes ? kMaxBikes : settings->iNumBikes);
  if (!settings->psBikes) n = 0;
  psBikes = new CBike[n];
  iBikeCount = n;
  g_race.psBikes = psBikes;
  g_race.iNumBikes = n;
  psCameras = cameras;
  iNumCameras = numCameras;
  psEnvironment->psCameras = cameras;
  psEnvironment->iNumCameras = numCameras;
  psEnvironment->psBikes = psBikes;
  psEnvironment->iNumBikes = n;
  for (std::int32_t i = 0; i < n; ++i) psBikes[i].SetPlayer(&settings->psBikes[i]);
}

// Does nothing before Setup. The order matters: the paths are built from the loaded data, the grid
// slots are ranked before StartBike reads the ranks, and the finish position must be known before
// a flying start measures back from it.
void CRace::StartRace() {
  if (!psSettings || !psBikes) return;
  const stRaceSettings& s = *psSettings;
  bGridStart = IsGridSession(s.eSession) ? 1 : 0;
  bPredicting = 0;
  bTrackObjects = 1;
  if (psSound && !bSoundSuspended) psSound->StopAll();
  g_raceLibrary.iTickCount = 0;
  g_raceLibrary.fRaceTime = 0.0f;
  g_raceLibrary.fAirTemperature = s.fAirTemperature;
  g_raceLibrary.fTerrainTemperature = s.fTerrainTemperature;
  g_raceLibrary.bWetTrack = s.eWeather == WEATHER_WET;
  g_raceLibrary.fBrakeBoost = s.fBrakeBoost;
  ResetLyingPoseReport();  // the lying-bike box shows once per race
  LoadData();
  BuildPaths();
  // Grid sessions start the clock at -3, the others at 0.
  SetRaceTime(bGridStart ? -kCountdown : 0.0f);
  g_raceLibrary.fCpuFactor = (s.eCpuAbility >= 0 && s.eCpuAbility < 4) ? kCpuFactors[s.eCpuAbility] : 1.0f;
  // Clears the low byte only; the higher bits of the field stay.
  psSettings->bChequeredFlag &= ~0xFF;
  if (iNumProps > 0 && psObjectGroup) PlaceProps();
  fCrashWeights = 0.0f;
  iNumActive = 0;
  iNumHumans = 0;
  stVector3 exit;
  // Point 25 needs at least 26 points; a shorter path leaves the pit exit reference alone.
  if (asPaths[PATH_PIT_BOXES].Segments().size() > 25 && PathPoint(asPaths[PATH_PIT_BOXES], 25, &exit))
    SetPitExitReference(exit);
  RankGridSlots();
  // The flying start's run-in ticks the whole race: bikes not yet placed wait out of it.
  if (s.eSession == 6) {
    for (std::int32_t i = 0; i < NumBikes(); ++i) psBikes[i].dwFlags |= BIKE_RETIRED;
  }
  CBike* followed = nullptr;
  for (std::int32_t i = 0; i < NumBikes(); ++i) {
    StartBike(i);
    // The last racing entry with a player wins, so with several humans camera 0 follows the one
    // with the highest index. Without any, its target is not changed here.
    if (IsRacing(i) && psSettings->psBikes[i].psPlayer) followed = &psBikes[i];
  }
  // Set to zero again because a flying start runs ticks inside the loop above.
  g_raceLibrary.iTickCount = 0;
  if (iNumCameras > 0 && psCameras) {
    if (followed) FollowBike(0, followed);
    ResetEffects();
  }
  DrawNextCrashTime();
  // Sound timers draw from the effects' generator: they never touch the simulation.
  iCrowdTimer = EffectsRandom().Next() % 5000 + 500;
  fReverb = 0.1f;
  iGruntTimer = EffectsRandom().Next() % 5000 + 1000;
}

void CRace::BuildPaths() {
  // Paths without speed profiles still need their points and distances.
  for (int i : {PATH_GRID, PATH_PIT_BOXES, PATH_FINISH_LINE, PATH_BENDS, PATH_AUDIO}) asPaths[i].Build(nullptr, nullptr);
  asPaths[PATH_RACING_LINE].Build(&asAi[0], &asAi[1], g_race.psScene);
  // A copy, so that the grip and deceleration of 1 used for the pit lane do not change the record
  // the racing line was built with.
  stAiRecord pit = asAi[0];
  pit.fGrip = pit.fDeceleration = 1.0f;
  asPaths[PATH_PIT_LINE].Build(&pit, nullptr, g_race.psScene);
  const CTrajectory& bends = asPaths[PATH_BENDS];
  SetTrackPaths(&asPaths[PATH_RACING_LINE], &asPaths[PATH_PIT_LINE], &asPaths[PATH_FINISH_LINE],
                bends.Segments().empty() ? nullptr : &bends);
  // Read only after SetTrackPaths has been given the new paths; FlyingStart counts its distances
  // back from this value.
  g_raceLibrary.fFinishLinePosition = g_trackPaths.fFinishDistance;
}

// An entry that is not racing is hidden and left out of the controls, tables and counts. For the
// others the entry is completed first, then handed to the bike, then the bike is placed. A human's
// realism comes from the difficulty level, with 1 for a level outside the table; a CPU rider gets
// 0.
void CRace::StartBike(std::int32_t i) {
  CBike& bike = psBikes[i];
  stBikeEntry& entry = psSettings->psBikes[i];
  if (entry.dwFlags & ENTRY_NOT_RACING) {
    bike.SetVisible(false);
    return;
  }
  bike.BindControls(psInput);
  if (entry.psPlayer) {
    const std::int32_t level = psSettings->eDifficultyLevel;
    entry.fRealism = (level >= 0 && level < 4) ? kRealismByLevel[level] : 1.0f;
    if (iNumHumans < kMaxBikes) apHumans[iNumHumans++] = &bike;
  } else {
    entry.fRealism = 0.0f;
  }
  // The tables take the entry's rank among the racing entries, not the slot number itself:
  // every racing bike then appears once, whatever the slots hold.
  const std::int32_t rank = aiGridRank[i];
  aiTrackOrder[rank] = aiStandings[rank] = i;
  fCrashWeights += entry.fCrash;
  entry.iPlace = rank;
  bike.SetPlayer(&entry);
  stVector3 box = bike.sBody.vPosition;
  // Without a pit box of its own the bike keeps its present position as the box, and SetPitBox is
  // not called.
  if (PathPoint(asPaths[PATH_PIT_BOXES], i, &box)) bike.SetPitBox(box);
  PlaceForSession(i, box);
  // PlaceForSession has just set or cleared the retired bit, so a bike waiting in the pits stays
  // hidden.
  bike.SetVisible((bike.dwFlags & BIKE_RETIRED) == 0);
  ++iNumActive;
}

// Sessions 0, 8 and 9 put the bike on its grid slot and session 6 rides it in. In all others it
// waits at its pit box, hidden and marked retired, until something clears that bit; sessions 1, 2
// and 4 also wipe the entry's penalties.
void CRace::PlaceForSession(std::int32_t i, const stVector3& box) {
  CBike& bike = psBikes[i];
  stBikeEntry& entry = psSettings->psBikes[i];
  const std::int32_t session = psSettings->eSession;
  if (IsGridSession(session)) {
    bike.dwFlags &= ~BIKE_RETIRED;
    PlaceOnGridSlot(i, box);
    return;
  }
  if (session == 6) {
    FlyingStart(i);
    return;
  }
  if (session == 1 || session == 2 || session == 4) entry.dwFlags &= ~ENTRY_PENALTIES;
  entry.dwFlags &= ~ENTRY_GRID_FLAG;
  bike.dwFlags |= BIKE_RETIRED;
  bike.SetVisible(false);
  bike.PlaceOnGrid(i, &box, kGridHeadingFromLine);
}

// Prop i is paired with trackside object i, up to the smaller of the two counts, and the object's
// user value leads back to the prop. Rebuild runs before the objects and their count are fetched.
void CRace::PlaceProps() {
  psObjectGroup->Rebuild();
  CColObject* objects = psObjectGroup->GetObjects();
  const std::int32_t n = std::min(iNumProps, psObjectGroup->GetCount());
  for (std::int32_t i = 0; objects && i < n; ++i) {
    CColObject& object = objects[i];
    CTrackProp& prop = psProps[i];
    object.Deactivate(nullptr);
    float at[4];
    object.GetPosition(at);
    prop.PlaceOnGround({at[0], at[1], at[2]});
    prop.psObject = &object;
    object.SetUserValue(i);
    // The engine's matrix maps row vectors: its rotation is the transpose of ours.
    float m[16];
    psObjectGroup->AlignToGround(&object, m);
    stMatrix3 r;
    for (int row = 0; row < 3; ++row)
      for (int col = 0; col < 3; ++col) r.m[row][col] = m[col * 4 + row];
    // Replaces the upright pose PlaceOnGround gave, while the height found for that pose stays.
    // UpdateDerived must follow, or mRotation would still be the identity.
    prop.sBody.qOrientation = MatrixToQuat(r);
    prop.sBody.UpdateDerived();
  }
}

// An entry's rank is the number of racing entries in front of it, with equal slots going to the
// lower index. Slots 4, 0, 4 give ranks 1, 0, 2. Entries not racing get a rank too, which may
// repeat another's, but StartBike returns before using it.
void CRace::RankGridSlots() {
  for (std::int32_t i = 0; i < NumBikes(); ++i) {
    std::int32_t rank = 0;
    const std::int32_t slot = psSettings->psBikes[i].iInitialPosition;
    for (std::int32_t j = 0; j < NumBikes(); ++j) {
      if (j == i || !IsRacing(j)) continue;
      const std::int32_t other = psSettings->psBikes[j].iInitialPosition;
      rank += (other < slot || (other == slot && j < i)) ? 1 : 0;
    }
    aiGridRank[i] = rank;
  }
}

void CRace::FlyingStart(std::int32_t i) {
  CBike& bike = psBikes[i];
  const float lap = GetTrackLength();
  // One lap is added at most, so the track must be longer than the run-in. With a 4000 m lap and
  // the line at 500 m, the start is at 3100 m and the mark at 3600 m.
  auto wrap = [lap](float d) { return d < 0.0f ? d + lap : d; };
  const float start = wrap(GetFinishLinePosition() - kRunInStart);
  const float target = wrap(GetFinishLinePosition() - kRunInEnd);
  // From here on the race's ticks include this bike. Those started before it ride on during its
  // run-in, which spaces the field out.
  bike.dwFlags &= ~BIKE_RETIRED;
  stVector3 position = bike.sBody.vPosition, direction;
  asPaths[PATH_RACING_LINE].PointAt(start, &position, &direction);
  bike.PlaceOnGrid(i, &position, kGridHeadingFromLine);
  psSettings->psBikes[i].iLaps = 0;
  bike.SetAutopilot(true);
  // A bike that never reaches the mark (a crash, a track too short) stops riding in after a
  // minute of ticks, wherever it is.
  for (std::int32_t t = 0; t < kRunInMaxTicks && std::fabs(bike.sRaceLine.fDistance - target) > kRunInTolerance; ++t)
    Tick();
}

// Uses the entry's own slot number, not its rank, so gaps in the grid stay open. Without such a
// slot the bike stands at its pit box with heading 0.
void CRace::PlaceOnGridSlot(std::int32_t i, const stVector3& box) {
  const CTrajectory& grid = asPaths[PATH_GRID];
  const std::int32_t slot = psSettings->psBikes[i].iInitialPosition;
  stVector3 position = box, here, other;
  float heading = 0.0f;
  if (PathPoint(grid, slot, &here)) {
    position = here;
    // Both directions point from a slot further back towards one further forward.
    if (slot < 8 && PathPoint(grid, slot + 8, &other)) {
      // Heading 0 looks along +z. Slot 3 pairs with slot 11: if slot 3 lies 32 m further along +x,
      // atan2(32, 0) gives a quarter turn. Slot 11 uses the same pair and so gets the same
      // heading.
      heading = std::atan2(here.x - other.x, here.z - other.z);
    } else if (slot >= 8 && PathPoint(grid, slot - 8, &other)) {
      heading = std::atan2(other.x - here.x, other.z - here.z);
    }
  }
  psBikes[i].PlaceOnGrid(i, &position, heading);
}

// Hides the bikes and lets go of the controls; the array itself lives until the next Setup or the
// destructor.
void CRace::ReleaseBikes() {
  for (std::int32_t i = 0; i < NumBikes(); ++i) {
    psBikes[i].SetVisible(false);
    psBikes[i].UnbindControls(psInput);
  }
}

CBike* CRace::GetBike(std::int32_t i) { return (psBikes && i >= 0 && i < NumBikes()) ? &psBikes[i] : nullptr; }

CBike* CRace::GetBikeAtPosition(std::int32_t place) {
  // The place is checked against the table's size, then GetBike checks the index found there, so a
  // stale entry gives null.
  return (place >= 0 && place < kMaxBikes) ? GetBike(aiStandings[place]) : nullptr;
}

std::int32_t* CRace::GetOrderTable() { return aiStandings; }

float CRace::GetRaceTime() { return g_raceLibrary.fRaceTime < 0.0f ? 0.0f : g_raceLibrary.fRaceTime; }
std::int32_t CRace::GetTick() { return g_raceLibrary.iTickCount; }
void CRace::SetRaceTime(float seconds) { g_raceLibrary.fRaceTime = seconds; }
// The seconds left, or -1 once the race runs. At a clock of -2.4 this gives 2.4 while GetRaceTime
// gives 0.
float CRace::GetCountdown() { return g_raceLibrary.fRaceTime >= 0.0f ? -1.0f : -g_raceLibrary.fRaceTime; }

bool CRace::SaveBikeTables() { return SaveBikes(); }

void CRace::ResetLapState(std::int32_t i) {
  if (CBike* bike = GetBike(i)) bike->PlaceBack();
}


// Only the mute bit changes in each bike's flags, so the retired bit and the rest survive
// switching back and forth.
void CRace::SetPredicting(bool on) {
  bPredicting = on ? 1 : 0;
  for (std::int32_t i = 0; i < NumBikes(); ++i) {
    if (on) psBikes[i].dwFlags |= BIKE_EVENTS_MUTED;
    else psBikes[i].dwFlags &= ~BIKE_EVENTS_MUTED;
  }
}

stBikeSetup* CRace::GetDefaultSetup(std::int32_t make) {
  return (make >= 0 && make < kNumMakes) ? &g_race.asDefaultSetups[make] : nullptr;
}

const stBikeModel* CRace::GetBikeModel(std::int32_t make) {
  return (make >= 0 && make < kNumMakes) ? &g_race.asBikeModels[make] : nullptr;
}

bool CRace::LoadBikeTables(const char* track) { return LoadBikes(track); }
float CRace::GetTrackLength() { return asPaths[PATH_RACING_LINE].Length(); }
void CRace::SetProgressListener(ITaviComponent* listener) { psProgress = listener; }
float CRace::GetFinishLinePosition() { return g_raceLibrary.fFinishLinePosition; }
void CRace::SetSoundSuspended(bool on) {
  bSoundSuspended = on ? 1 : 0;
  // Cuts off what is playing now; StartRace skips its own StopAll while sound is suspended.
  if (on && psSound) psSound->StopAll();
}
bool CRace::IsSoundSuspended() { return bSoundSuspended != 0; }
void CRace::EnableTrackObjects(bool on) { bTrackObjects = on ? 1 : 0; }

// Moves a bike back to its pit box, or sets it up again where it stands when the path has no point
// for it. Cameras already on this bike are given it again as target, because it has jumped; the
// others are left alone.
void CRace::PlaceBike(std::int32_t i) {
  CBike* bike = GetBike(i);
  if (!bike) return;
  stVector3 box = bike->sBody.vPosition;
  PathPoint(asPaths[PATH_PIT_BOXES], i, &box);
  bike->PlaceOnGrid(i, &box, kGridHeadingFromLine);
  bike->PlaceBack();
  for (std::int32_t m = 0; psCameras && m < iNumCameras; ++m) {
    if (psCameras[m].psTarget == bike) FollowBike(m, bike);
  }
}

void CRace::FollowBike(std::int32_t manager, CBike* bike) {
  psCameras[manager].SetTarget(bike, true);
}

// Ignored before Setup, because the session and weather come from the settings. SetRaceConditions
// gets the caller's structure first, and the environment takes it afterwards.
void CRace::SetEnvironment(stConditions* conditions) {
  if (!conditions || !psSettings) return;
  SetRaceConditions(psSettings->eSession, psSettings->eWeather, conditions);
  psEnvironment->SetConditions(conditions);
}

void CRace::GetEnvironment(stConditions* conditions) {
  if (conditions) psEnvironment->GetConditions(conditions);
}

void CRace::SetViews(CView** views, std::int32_t count) {
  // Only the pointer is kept: the caller's array must stay alive while GetView may read it.
  psEnvironment->ppViews = views;
  psEnvironment->iNumViews = count;
}

CView* CRace::GetView(std::int32_t i) {
  return (psEnvironment->ppViews && i >= 0 && i < psEnvironment->iNumViews) ? psEnvironment->ppViews[i] : nullptr;
}

std::int32_t CRace::NumRacingBikes() const {
  std::int32_t n = 0;
  for (std::int32_t i = 0; i < NumBikes(); ++i) n += (psSettings->psBikes[i].dwFlags & ENTRY_NOT_RACING) ? 0 : 1;
  return n;
}

// The index is not checked here or in IsActive; callers keep it within the bike count, and Setup
// must have run.
bool CRace::IsRacing(std::int32_t i) const { return (psSettings->psBikes[i].dwFlags & ENTRY_NOT_RACING) == 0; }

// Racing is fixed by the entry, while active also asks that the bike is not retired: one waiting
// in the pits is racing but not active.
bool CRace::IsActive(std::int32_t i) const { return IsRacing(i) && (psBikes[i].dwFlags & BIKE_RETIRED) == 0; }
