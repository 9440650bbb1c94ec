/*
 * Builds a CPU-ridden race on generated data and runs it frame by frame. Start must come first: it
 * clears the global race state, writes the files, fills the settings handed to the client, brings
 * up the engine, then loads, seeds and aims the cameras. A frame is a client update followed by an
 * engine render, and the two meet in the cameras: each view draws through the one held by the
 * client's camera manager. The destructor unloads and detaches the client before it releases the
 * engine and resets the globals.
 */
#include "tests/race_demo/race_world.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/world/zolvane.h"
#include "race/camera/camera_mng.h"
#include "race/camera/race_camera.h"
#include "race/core/library_state.h"
#include "race/maths/race_random.h"
#include "race/race_globals.h"
#include "race/track/track_paths.h"
#include "tests/fixtures/engine_start.h"
#include "tests/fixtures/race/race_data_writer.h"

namespace racedemo {

namespace {

constexpr std::int32_t kSky[2] = {0x5080C0, 0xC08050};
constexpr std::int32_t kFog = 0x8090A0;
constexpr std::int32_t kChaseMode = 1;
constexpr std::int32_t kCockpitMode = 3;
constexpr std::int32_t kTelevisionMode = 0;

}  // namespace

RaceWorld::RaceWorld() = default;

RaceWorld::~RaceWorld() {
  if (loaded_) client_.Unload(engine_);
  client_.Detach();
  race_.psClient = nullptr;
  if (engine_) engine_->Release();
  g_race.psScene = nullptr;
  ResetTrackPaths();
  ResetRaceLibraryForTest();
}

// CPU riders all; with two views the first two entries are local players on the autopilot,
// so that the client gives each a camera manager.
void RaceWorld::MakeEntries() {
  const int n = options_.bikes;
  // Both vectors get their full size before the loop: psPlayer and settings_.psBikes point into
  // them, so a later resize would leave those pointers dangling.
  entries_.assign(std::size_t(n), stBikeEntry{});
  players_.assign(2, stPlayerControls{});
  for (int i = 0; i < n; ++i) {
    stBikeEntry& e = entries_[std::size_t(i)];
    std::snprintf(e.szName, sizeof(e.szName), "Rider %d", i);
    e.iBike = i % kNumMakes;
    e.iBikeFrame = i % 2;
    e.fBrake = e.fReckless = 0.5f;
    e.fCrash = 1.0f;
    e.fEngine = 1.0f;
    e.iInitialPosition = i;
    e.dwFlags = ENTRY_AUTOMATIC;
    if (options_.views == 2 && i < 2) e.psPlayer = &players_[std::size_t(i)];
  }
  std::snprintf(settings_.szTrack, sizeof(settings_.szTrack), "%s", "Sample");
  settings_.iNumBikes = n;
  settings_.iNumLaps = 3;
  settings_.eWeather = WEATHER_SUNNY;
  settings_.eSession = 8;
  settings_.fAirTemperature = 20.0f;
  settings_.fTerrainTemperature = 30.0f;
  settings_.psBikes = entries_.data();
  settings_.fBrakeBoost = 1.0f;
  settings_.eCpuAbility = CPU_REAL;
  settings_.eDifficultyLevel = LEVEL_PRO;
}

bool RaceWorld::Start(HWND window, const Options& options, std::string* error) {
  options_ = options;
  // A split screen follows bikes 0 and 1, so there must be at least two: a request for 0 or 1
  // becomes 2.
  if (options_.bikes < 2) options_.bikes = 2;
  if (options_.bikes > kMaxBikes) options_.bikes = kMaxBikes;
  ResetRaceLibraryForTest();
  ResetTrackPaths();
  dir_.reset(new fixtures::TempDir(true));
  WriteRaceData(*dir_);
  const std::vector<stTerrain> terrains = fixtures::SampleTerrains();
  std::copy(terrains.begin(), terrains.end(), g_race.asTerrains);
  g_raceLibrary.fAirTemperature = 20.0f;
  g_raceLibrary.fTerrainTemperature = 30.0f;
  // Comes before client_.Init, which is handed the address of the settings filled here.
  MakeEntries();
  client_.AttachRace(&race_);
  client_.Init(&settings_, &host_.input, nullptr);

  engine_ = CreateEngine();
  renderer_ = engine_ ? engine_->Init(window, "Software\\Orvath\\Tarvex") : nullptr;
  if (!renderer_) return *error = "no display object", false;
  if (!fixtures::SetHardwareMode(renderer_, kWidth, kHeight)) return *error = "no 640x480 mode", false;
  if (!engine_->CreateWorld()) return *error = "no world", false;
  client_.Load(engine_);
  // Set before the scene is checked, so the destructor still unloads the client when the track did
  // not load.
  loaded_ = true;
  if (!g_race.psScene) return *error = "the track did not load", false;
  engine_->LoadTextures(100);
  client_.Start();
  // The managers seed their draws from the clock as they prepare: fixed here for the same frames.
  CameraRandom().Seed(options_.seed);
  EffectsRandom().Seed(options_.seed);
  ChooseLook();
  MakeViews();
  return true;
}

CameraMng& RaceWorld::Cameras(int k) { return client_.psCameras[k]; }

// In a split screen view k follows bike k; a single view follows kFollowed whatever k is.
CBike* RaceWorld::Followed(int k) { return &race_.psBikes[options_.views == 2 ? k : kFollowed]; }

void RaceWorld::ChooseLook() {
  for (int k = 0; k < client_.iNumViewports; ++k) {
    CameraMng& m = Cameras(k);
    switch (options_.look) {
      case Look::kTv: m.SetMode(kTelevisionMode, "TV"); break;
      case Look::kChase: m.SetMode(kChaseMode, nullptr); break;
      case Look::kCockpit: m.SetMode(kCockpitMode, nullptr); break;
    }
    m.SetTarget(Followed(k), true);
  }
}

void RaceWorld::MakeViews() {
  // Stops at the smaller of the two counts, since each view needs a camera manager; a view not
  // made stays null, which Pixels checks for.
  for (int k = 0; k < options_.views && k < client_.iNumViewports; ++k) {
    views_[k] = renderer_->CreateView();
    stViewDesc d;
    views_[k]->GetDesc(&d);
    d.iPriority = k;
    d.pCamera = Cameras(k).psCamera;
    // With two views, view 0 starts at x 0 and view 1 at x 320, each 320 wide; a single view takes
    // all 640.
    d.iX = options_.views == 2 ? (kWidth / 2) * k : 0;
    d.iWidth = options_.views == 2 ? kWidth / 2 : kWidth;
    d.iHeight = kHeight;
    d.iBackground = kSky[k];
    d.iFogColour = kFog;
    d.fFogStart = -5.0f, d.fFogEnd = -300.0f;
    d.bFog = 1;
    d.bSingleCell = 0;
    d.bShadows = 1;
    d.fShadowDistance = 60.0f;
    views_[k]->SetDesc(&d);
  }
}

void RaceWorld::Simulate() {
  // The two local players of a split screen ride on the autopilot: the race turns it off as
  // they cross the line.
  for (int i = 0; i < race_.NumBikes(); ++i) {
    CBike& b = race_.psBikes[i];
    // Riders without player controls are skipped. The check runs before the update, so a player
    // whose autopilot went off in the last step has it again for this one.
    if (b.psEntry && b.psEntry->psPlayer && !(b.dwFlags & BIKE_AUTOPILOT)) b.SetAutopilot(true);
  }
  client_.Update(kFrameSeconds);
}

void RaceWorld::Draw() {
  renderer_->Clear(1);
  engine_->RenderFrame();
}

void RaceWorld::Frame() {
  Simulate();
  Draw();
}

void RaceWorld::Present() { renderer_->Flip(); }

std::vector<std::uint16_t> RaceWorld::Pixels() const {
  std::vector<std::uint16_t> out(std::size_t(kWidth) * kHeight, 0);
  std::uint16_t* p = nullptr;
  std::int32_t pitch = 0;
  // On failure the caller gets a full-size image of zeros, so the size does not tell a failed lock
  // from a black frame.
  if (!views_[0] || !views_[0]->LockBackBuffer(&p, &pitch)) return out;
  // The pitch is in bytes and can exceed the 1280 bytes of a row, hence the byte pointer and the
  // copy row by row.
  for (int y = 0; y < kHeight; ++y)
    std::memcpy(&out[std::size_t(y) * kWidth], reinterpret_cast<const std::uint8_t*>(p) + std::size_t(y) * pitch,
                kWidth * 2);
  views_[0]->UnlockBackBuffer();
  return out;
}

}  // namespace racedemo
