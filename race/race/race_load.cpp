// Race loading and unloading: the track into the engine's world, the bikes' graphics, the
// cameras, the tuning files, the terrain heights, the environment, the trackside props, the
// sounds, the particle effects and the race line, with progress reports to the loading
// listener.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/world/scene/effect_texture.h"
#include "engine/world/scene/trackside.h"
#include "engine/world/track/collision.h"
#include "engine/world/zolvane.h"
#include "platform/win32/window.h"
#include "race/camera/camera_mng.h"
#include "race/core/library_state.h"
#include "race/effects/effects.h"
#include "race/environment/flag_mng.h"
#include "platform/mixer/en_file.h"
#include "race/props/track_prop.h"
#include "race/race/race.h"
#include "race/race_globals.h"
#include "race/rider/rider.h"

namespace {

constexpr std::int32_t kTrackProgress = 100;
constexpr std::int32_t kBikeProgress = 20;
constexpr std::int32_t kDataProgress = 5;
constexpr std::int32_t kEffectsProgress = 10;
constexpr std::int32_t kRaceLineProgress = 10;
constexpr std::int32_t kSoundSteps = 14;  // the engine banks, then 13 groups of samples
constexpr float kRaceLineWidth = 0.3f;
// LayRaceLine steps by this and RaceLineCapacity divides by it, so the tile count and the room for
// it change together.
constexpr float kRaceLineStep = 2.0f;
constexpr std::int32_t kRaceLineTile = 3;

enum SampleKind { CROWD_BED, ONCE_3D, ONCE_2D, LOOP_2D };

// The race's effect samples: a file, or the sample whose data it shares.
struct stEffectSample {
  const char* file;
  // The shared sample must be made first. Each index here is lower than its user's and lies in the
  // same load group.
  std::int32_t shares;  // -1: loads its own file
  SampleKind kind;
};

const stEffectSample kSamples[kNumEffectSamples] = {
    {"Crowd_gen.wav", -1, CROWD_BED},     {nullptr, 0, CROWD_BED},            {nullptr, 0, CROWD_BED},
    {"crowd_var0.wav", -1, ONCE_3D},      {"crowd_var1.wav", -1, ONCE_3D},    {"crowd_var2.wav", -1, ONCE_3D},
    {"crowd_var3.wav", -1, ONCE_3D},      {"crowd_var4.wav", -1, ONCE_3D},    {"skid_00.wav", -1, ONCE_3D},
    {"skid_01.wav", -1, ONCE_3D},         {"skid_02.wav", -1, ONCE_3D},       {nullptr, 8, ONCE_3D},
    {nullptr, 9, ONCE_3D},                {nullptr, 10, ONCE_3D},             {"gskid_00.wav", -1, ONCE_3D},
    {nullptr, 14, ONCE_3D},               {"sskid_00.wav", -1, ONCE_3D},      {nullptr, 16, ONCE_3D},
    {"grunt_00.wav", -1, ONCE_3D},        {"grunt_01.wav", -1, ONCE_3D},      {"grunt_02.wav", -1, ONCE_3D},
    {"grunt_03.wav", -1, ONCE_3D},        {"grunt_04.wav", -1, ONCE_3D},      {"tslide.wav", -1, ONCE_3D},
    {nullptr, 23, ONCE_3D},               {"sslide.wav", -1, ONCE_3D},        {nullptr, 25, ONCE_3D},
    {"gslide.wav", -1, ONCE_3D},          {nullptr, 27, ONCE_3D},             {"GearBox1.wav", -1, ONCE_2D},
    {"GearBox2.wav", -1, ONCE_2D},        {"GroundCrash_00.wav", -1, ONCE_3D}, {"GroundCrash_01.wav", -1, ONCE_3D},
    {"GroundCrash_02.wav", -1, ONCE_3D},  {"BikeCrash_00.wav", -1, ONCE_3D},  {"BikeCrash_01.wav", -1, ONCE_3D},
    {"Rumble.wav", -1, LOOP_2D},
};

// The groups samples are made in, each followed by a progress step: first and last index.
const std::int32_t kLoadGroups[13][2] = {{0, 2},   {3, 7},   {18, 22}, {31, 33}, {34, 35}, {8, 13}, {14, 15},
                                         {16, 17}, {23, 24}, {25, 26}, {27, 28}, {29, 30}, {36, 36}};
// The order they are given back in.
const std::int32_t kDeleteOrder[kNumEffectSamples] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12,
                                                      13, 18, 19, 20, 21, 22, 31, 32, 33, 34, 35, 14, 16,
                                                      15, 17, 23, 25, 27, 24, 26, 28, 29, 30, 36};

// The position is the bank number given to LoadEngineBank. LoadSounds walks kNumMakes entries, so
// the list must be at least that long.
const char* const kEngineBanks[] = {"Sfx\\Engines\\Dovrac.eng", "Sfx\\Engines\\Halvec.eng",
                                    "Sfx\\Engines\\Yskarn.eng", "Sfx\\Engines\\Kelvora.eng",
                                    "Sfx\\Engines\\Suveran.eng", "Sfx\\Engines\\Arvella.eng"};

stSampleParams ParamsFor(SampleKind kind) {
  stSampleParams p = {};
  p.b3D = (kind == CROWD_BED || kind == ONCE_3D) ? 1 : 0;
  // The crowd bed and LOOP_2D get a loop count of 0, the one-shot kinds 1.
  p.iLoopCount = (kind == CROWD_BED || kind == LOOP_2D) ? 0 : 1;
  p.iLoopStart = p.iLoopEnd = -1;
  p.iVolume = kind == CROWD_BED ? 100 : (kind == ONCE_3D ? 127 : 80);
  p.iPan = -1;
  p.iRate = -1;
  p.fReverbMix = 0.0f;
  return p;
}

// Tiles for a race line of this length: one per 2-m piece and the bridge, with room to spare
// (the ring keeps one record free). A quarter of that, one tile per 4 m, would recycle the
// first half of the line while the second is laid.
std::int32_t RaceLineCapacity(float length) {
  // For 1000 m this gives 1004 / 2 + 10 = 512 records. The line needs 500: 499 pieces ending at 2
  // to 998 m, and the bridge.
  return static_cast<std::int32_t>((std::ceil(length) + 4.0f) / kRaceLineStep) + 10;
}

// Empties the calling thread's message queue without waiting for more. Window procedures therefore
// run in the middle of loading and can see a half-loaded race.
void DrainMessages() {
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
}

}  // namespace

// Must add up to exactly what Load and its helpers report, or the listener's count stops short of
// the total or passes it. Ten bikes with cameras and sound give 100 + 200 + 5 + 10 + 10 + 14 =
// 339.
std::int32_t CRace::LoadTotal() const {
  std::int32_t total = kTrackProgress + kBikeProgress * NumBikes() + kDataProgress;
  if (iNumCameras > 0) total += kEffectsProgress + kRaceLineProgress + (psSound ? kSoundSteps : 0);
  return total;
}

// Without a listener this does nothing at all, so the message queue is not drained either. The
// record passed on is a local of Load, so its address is good only until Load returns.
void CRace::Progress(stLoadProgress& progress, std::int32_t amount) {
  if (!psProgress) return;
  progress.iDone += amount;
  psProgress->OnEvent(0, &progress);
  DrainMessages();
}

// False only when the engine, the settings or the world is lacking; a tuning file that fails does
// not stop the load. The track group comes first because the bikes' graphics take it, and the
// tuning data precedes the trackside work because the race line is laid along the loaded racing
// path. With no cameras the bike graphics and the trackside work are skipped.
bool CRace::Load(CEngine* engine) {
  if (!engine || !psSettings) return false;
  stLoadProgress progress = {0, LoadTotal()};
  LoadAnimationTable();
  char track[kTrackNameMax + 1];
  CopyTrackName(*psSettings, track);
  char base[260];
  // The track name serves as both directory and file stem; later steps append their own endings,
  // such as ".ifx" for the effect colours.
  std::snprintf(base, sizeof(base), "Gfx\\Tracks\\%s\\%s", track, track);
  CWorld* world = engine->GetWorld();
  if (!world) world = engine->CreateWorld();
  if (!world) return false;
  // A world that already holds a group keeps it, and the track is not loaded again.
  psTrackGroup = world->GetFirstGroup();
  if (!psTrackGroup) psTrackGroup = world->LoadTrack(base, reinterpret_cast<void*>(1), iNumCameras > 0 ? 0 : -1);
  Progress(progress, kTrackProgress);
  g_race.psScene = psTrackGroup ? psTrackGroup->GetStaticScene() : nullptr;
  _InitCollisionLog();
  for (std::int32_t i = 0; i < NumBikes(); ++i) {
    if (iNumCameras > 0) psBikes[i].LoadGraphics(engine, psTrackGroup);
    // Reported even when no graphics were loaded, since LoadTotal counts every bike regardless of
    // cameras.
    Progress(progress, kBikeProgress);
  }
  LoadCameraSets(engine, world, track);
  LoadData();
  Progress(progress, kDataProgress);
  LoadHeights();
  psEnvironment->Load(engine, base, "Gfx\\Bikes\\Moto\\Details.swi");
  // Props of an earlier load go first: LoadProps overwrites the pointer, and the old array would
  // leak.
  DestroyProps();
  if (iNumCameras > 0) LoadTrackside(engine, world, track, base, progress);
  return true;
}

void CRace::LoadCameraSets(CEngine* engine, CWorld* world, const char* track) {
  // Each pair is a file name pattern and the name its set is loaded under: for a track named X,
  // "X_tv.cam" becomes "TV".
  static const char* const kSets[3][2] = {{"%s_sem.cam", "SEMAPHORE"}, {"%s_arc.cam", "ARCADE"}, {"%s_tv.cam", "TV"}};
  char base[260];
  std::snprintf(base, sizeof(base), "Gfx\\Tracks\\%s\\%s", track, track);
  for (std::int32_t m = 0; psCameras && m < iNumCameras; ++m) {
    psCameras[m].SetScene(world, nullptr);
    psCameras[m].LoadSplines(engine, base);
    for (const auto& set : kSets) {
      char file[64], path[260];
      std::snprintf(file, sizeof(file), set[0], track);
      std::snprintf(path, sizeof(path), "Gfx\\Tracks\\%s\\%s", track, file);
      psCameras[m].LoadSet(path, set[1]);
    }
  }
}

void CRace::LoadHeights() {
  CEnFile* file = CreateEnFileInstance();
  if (!file) return;
  float heights[kTerrainHeights];
  std::size_t read = 0;
  // With an element size of 1 the count returned is in bytes, which is why it is compared with
  // sizeof below. If the file does not open, it stays 0 and fails that test.
  if (file->Open("Data\\Heights.dat", "rb")) read = file->Read(heights, 1, sizeof(heights));
  file->Release();
  // A short file or one holding a value the bump profile cannot use changes nothing.
  if (read != sizeof(heights)) return;
  for (float h : heights) {
    if (!std::isfinite(h)) return;
  }
  std::memcpy(g_race.afTerrainHeights, heights, sizeof(heights));
}

void CRace::LoadTrackside(CEngine* engine, CWorld* world, const char* track, const char* base,
                          stLoadProgress& progress) {
  LoadProps(world, track);
  if (psSound) LoadSounds(progress);
  // Needs the path segments from LoadData and the scene Load has just stored.
  asPaths[PATH_RACING_LINE].Build(nullptr, nullptr, g_race.psScene);
  char colours[300];
  std::snprintf(colours, sizeof(colours), "%s.ifx", base);
  LoadEffects(engine, "Gfx\\Bikes\\Effects", colours);
  Progress(progress, kEffectsProgress);
  // Has to be set before LayRaceLine, which hands this texture to the line.
  psLineTexture = world->LoadEffectTexture("Gfx\\Bikes\\Effects\\RaceLine.tga", 16);
  // While the suspended flag is set, FrameUpdate returns before playing the race's sounds.
  SetSoundSuspended(true);
  LayRaceLine(world);
  Progress(progress, kRaceLineProgress);
}

// Makes one prop per trackside object, at the same index. On an early return the prop list stays
// empty, as Load has already cleared it.
void CRace::LoadProps(CWorld* world, const char* track) {
  psObjectGroup = world->CreateTracksideObjects();
  if (!psObjectGroup) return;
  const std::int32_t count = psObjectGroup->GetCount();
  CColObject* objects = psObjectGroup->GetObjects();
  if (count <= 0 || !objects) return;
  psProps = new CTrackProp[count];
  iNumProps = count;
  for (std::int32_t i = 0; i < count; ++i) {
    char path[260];
    const char* name = objects[i].GetDataFileName();
    // A null name is replaced because passing null for %s is undefined.
    std::snprintf(path, sizeof(path), "Data\\Tracks\\%s\\%s", track, name ? name : "");
    psProps[i].Load(path);
  }
}

// May be called repeatedly, as Load and Unload both do: deleting null is harmless, and the zero
// count keeps UpdateVisuals from walking a freed array.
void CRace::DestroyProps() {
  delete[] psProps;
  psProps = nullptr;
  iNumProps = 0;
}

void CRace::LoadSounds(stLoadProgress& progress) {
  psSound->SetSampleDirectory("Sfx\\Engines\\");
  for (std::int32_t bank = 0; bank < kNumMakes; ++bank) psSound->LoadEngineBank(kEngineBanks[bank], bank);
  // One step for the banks and one for each of the 13 groups make up kSoundSteps. A new group
  // needs that constant raised too.
  Progress(progress, 1);
  psSound->SetSampleDirectory("Sfx\\Effects\\");
  for (const auto& group : kLoadGroups) {
    for (std::int32_t i = group[0]; i <= group[1]; ++i) LoadSample(i);
    Progress(progress, 1);
  }
}

void CRace::LoadSample(std::int32_t i) {
  CSoundSample* sample = psSound->CreateSample();
  // Stored even when null, so the slot never keeps a stale pointer and samples sharing from it can
  // test for it.
  apSamples[i] = sample;
  if (!sample) return;
  const stEffectSample& e = kSamples[i];
  // A sample without a file takes the data of an earlier one. If that one could not be created,
  // this one keeps no data but still gets its parameters.
  if (e.file) sample->Load(e.file);
  else if (apSamples[e.shares]) sample->ShareData(apSamples[e.shares]);
  const stSampleParams params = ParamsFor(e.kind);
  sample->SetParams(&params);
}

void CRace::LayRaceLine(CWorld* world) {
  CSkidMarks* line = world->GetRaceLine();
  const CTrajectory& racing = asPaths[PATH_RACING_LINE];
  if (!line || !g_race.psScene) return;
  const float length = racing.Length();
  line->SetWidth(kRaceLineWidth);
  // The capacity must cover the whole lap, because `first` is held until the bridge is laid and
  // its record must not be recycled before then.
  line->SetCapacity(RaceLineCapacity(length));
  line->pTexture = psLineTexture ? psLineTexture->pTexture : nullptr;
  stSkidQuad* first = nullptr;
  stSkidQuad* last = nullptr;
  float start[3], normal[3];
  // No surface under the start means no line at all; a later point without one ends the laying
  // there.
  if (!SurfacePoint(0.0f, start, normal)) return;
  // Points every 2 m below the length; the bridge closes the lap from the last to the first.
  for (float d = kRaceLineStep; d < length; d += kRaceLineStep) {
    float end[3];
    if (!SurfacePoint(d, end, normal)) break;
    stSkidQuad* quad = line->StartMark(start, end, normal, kRaceLineTile);
    // StartMark's result may be null, so the ends for the bridge are the first and last pieces
    // actually made.
    if (!first) first = quad;
    if (quad) last = quad;
    // Each piece starts where the previous one ended, which keeps the line unbroken.
    std::memcpy(start, end, sizeof(start));
  }
  // On a full lap the closing gap is at most 2 m: 1001 m ends at 1000 and leaves 1 m, 1000 m ends
  // at 998 and leaves 2.
  if (first && last) line->Bridge(last, first, kRaceLineTile);
}

// Drops a point of the racing line onto the track surface. When it returns false, neither output
// has been written.
bool CRace::SurfacePoint(float distance, float* point, float* normal) const {
  stVector3 p, d;
  asPaths[PATH_RACING_LINE].PointAt(distance, &p, &d);
  coColliInfo c = {};
  c.vPos.x = p.x;
  c.vPos.z = p.z;
  if (!_InitCollision(&c, g_race.psScene, p.x, p.z)) return false;
  // Set again so that detection starts from the path's x and z whatever _InitCollision left in the
  // record.
  c.vPos.x = p.x;
  c.vPos.z = p.z;
  _CollisionDetect(&c);
  point[0] = p.x;
  // With no surface height found, the path's own y is used. x and z always come from the path, so
  // the collision result can only move the point vertically.
  point[1] = c.fHeight == kCollisionNoHeight ? p.y : c.vPos.y;
  point[2] = p.z;
  normal[0] = c.vNormal.x;
  normal[1] = c.vNormal.y;
  normal[2] = c.vNormal.z;
  return true;
}

// Gives back what Load made, and accepts a null engine, in which case the steps needing one are
// skipped. The world goes last, since the texture, the trackside objects and the scene comparison
// still need it.
void CRace::Unload(CEngine* engine) {
  DestroyProps();
  FreeAnimationTable();
  if (psSound) {
    for (std::int32_t i : kDeleteOrder) {
      psSound->DeleteSample(apSamples[i]);
      // Cleared so that a second Unload does not hand the same sample back again.
      apSamples[i] = nullptr;
    }
    psSound->ReleaseSamples();
  }
  CRenderer* renderer = engine ? engine->GetRenderer() : nullptr;
  for (std::int32_t i = 0; i < NumBikes(); ++i) psBikes[i].ReleaseCockpitSprites(renderer);
  psEnvironment->Unload();
  for (std::int32_t m = 0; psCameras && m < iNumCameras; ++m) {
    psCameras[m].RemoveAllSets();
    psCameras[m].ReleaseScene();
  }
  CWorld* world = engine ? engine->GetWorld() : nullptr;
  // Matches the camera test in Load: without cameras, LoadTrackside never loaded the effects,
  // texture or object group.
  if (iNumCameras > 0 && engine) {
    UnloadEffects(engine);
    if (world && psLineTexture) world->DestroyEffectTexture(psLineTexture);
    if (world && psObjectGroup) world->DestroyTracksideObjects(psObjectGroup);
  }
  psLineTexture = nullptr;
  psObjectGroup = nullptr;
  // The shared scene pointer is cleared only if it is still this race's. The test needs
  // psTrackGroup, so it must come before that is cleared and before the world is destroyed.
  if (g_race.psScene && psTrackGroup && g_race.psScene == psTrackGroup->GetStaticScene()) g_race.psScene = nullptr;
  psTrackGroup = nullptr;
  if (engine) engine->DestroyWorld();
}
