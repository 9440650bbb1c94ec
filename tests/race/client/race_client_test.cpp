// The race client base against a recording race and recording camera managers: the step loop's
// counts and order, the remainder carried between frames, the viewport count and field-of-view
// factor, the pause, and the race and camera calls of start, load and unload.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "race/client/client_cameras.h"
#include "race/client/race_client.h"
#include "race/race/race.h"
#include "race/race_globals.h"

namespace {

// Every call the race and the managers receive, in order.
std::vector<std::string> g_log;
// Bound of the backing array. CreateCameraManagers fills all of it whatever count it is asked for,
// and Index does no range check, so a manager index has to stay below 4.
constexpr std::int32_t kMaxManagers = 4;
std::int32_t g_managers[kMaxManagers];
std::int32_t g_created = 0;

// Gives whole milliseconds as text, so 0.04f becomes "40". The added 0.5 rounds to nearest;
// without it a sum of steps landing just under 0.04 would be cut to "39" and the log comparison
// would fail. Meant for non-negative times.
std::string Seconds(float s) { return std::to_string(static_cast<int>(s * 1000.0f + 0.5f)); }

class RecordingRace : public CRace {
 public:
  void Setup(stRaceSettings*, CInputDevices*, CameraMng* cameras, std::int32_t count, CSoundSystem*) override {
    g_log.push_back("setup " + std::to_string(count) + (cameras ? " managers" : " none"));
  }
  // Puts race time back to zero as well as logging, so a restart made from FrameUpdate does not
  // trigger again on the next frame.
  void StartRace() override {
    g_log.push_back("start");
    g_raceLibrary.fRaceTime = 0.0f;
  }
  bool SampleInputs() override {
    g_log.push_back("S");
    return true;
  }
  // Race time advances only here, one fixed step per call, which lets a test work out the time
  // from the number of "T" entries.
  void Tick() override {
    g_log.push_back("T");
    g_raceLibrary.fRaceTime += kStepSeconds;
  }
  // As the race's frame update does with the restart flag: at 120 s of race time the race
  // begins again.
  void FrameUpdate(float s) override {
    g_log.push_back("F" + Seconds(s));
    if (restartAt120 && g_raceLibrary.fRaceTime >= 120.0f) StartRace();
  }
  bool Load(CEngine*) override {
    g_log.push_back("load");
    return true;
  }
  void Unload(CEngine*) override { g_log.push_back("unload"); }
  bool restartAt120 = false;
};

// The CameraMng pointer is really g_managers, so it is cast back and never used as a manager. Slot
// i holds i; logging the slot's value rather than the argument also shows that the client passed
// on the same base pointer it was given.
std::int32_t Index(CameraMng* m, std::int32_t i) { return reinterpret_cast<std::int32_t*>(m)[i]; }

}  // namespace

// Recording camera managers in place of the camera area's.
CameraMng* CreateCameraManagers(std::int32_t count) {
  g_created = count;
  for (std::int32_t i = 0; i < kMaxManagers; ++i) g_managers[i] = i;
  return reinterpret_cast<CameraMng*>(g_managers);
}
// A null pointer leaves no log entry, so "destroy" in the log means that managers really were
// handed back.
void DestroyCameraManagers(CameraMng* m) {
  if (m) g_log.push_back("destroy");
}
void StartCameraManager(CameraMng* m, std::int32_t i) { g_log.push_back("prepare+TV " + std::to_string(Index(m, i))); }
void StepCameraManager(CameraMng* m, std::int32_t i) { g_log.push_back("C" + std::to_string(Index(m, i))); }
void UpdateCameraManager(CameraMng* m, std::int32_t i, float s) {
  g_log.push_back("U" + std::to_string(Index(m, i)) + " " + Seconds(s));
}
void UnloadCameraManager(CameraMng* m, std::int32_t i, CEngine*) {
  g_log.push_back("unload camera " + std::to_string(Index(m, i)));
}

namespace {

class RaceClientTest : public ::testing::Test {
 protected:
  // Also called by hand between the cases of the viewport test. Fresh entries have no player
  // attached, while players keeps its old contents; that is harmless because Human rewrites the
  // remote flag before linking a player.
  void SetUp() override {
    ResetRaceLibraryForTest();
    g_log.clear();
    for (auto& e : entries) e = stBikeEntry{};
    settings.psBikes = entries;
    settings.iNumBikes = 25;
  }
  // Rider i a local human (or a remote one).
  void Human(int i, bool remote = false) {
    players[i].iRemotePlayer = remote ? 1 : 0;
    entries[i].psPlayer = &players[i];
  }
  // Riders and bike count must be set before this call, since Init does the counting. The log is
  // cleared afterwards, so tests do not see the "setup" entry.
  void InitClient() {
    client.AttachRace(&race);
    client.Init(&settings, nullptr, nullptr);
    g_log.clear();
  }
  std::vector<std::string> Frame(float dt) {
    g_log.clear();
    EXPECT_EQ(client.Update(dt), 0);
    return g_log;
  }

  stBikeEntry entries[25];
  stPlayerControls players[25] = {};
  stRaceSettings settings = {};
  // Declared before client: members are destroyed in reverse order, so the client goes while the
  // race it was attached to still exists.
  RecordingRace race;
  CRaceClient client;
};

using Log = std::vector<std::string>;

// 0.007 + 0.035 = 0.042, which is four steps of 0.01 with 0.002 left. The frame updates receive
// the stepped time, 40 ms, not the 35 ms that the frame lasted. No rider is human here, yet
// manager 0 still runs.
TEST_F(RaceClientTest, FourStepsForAFrameAfterARemainderAndTheRestCarried) {
  InitClient();
  client.fAccumulator = 0.007f;
  const Log step = {"S", "T", "C0"};
  Log want;
  for (int i = 0; i < 4; ++i) want.insert(want.end(), step.begin(), step.end());
  want.insert(want.end(), {"F40", "U0 40"});
  EXPECT_EQ(Frame(0.035f), want);
  EXPECT_NEAR(client.fAccumulator, 0.002f, 1e-5f);
  // The remainder joins the next frame: about 0.002 + 0.009 makes one step.
  EXPECT_EQ(Frame(0.009f), (Log{"S", "T", "C0", "F10", "U0 10"}));
}

TEST_F(RaceClientTest, AShortFrameRunsNoStepAndHandsZeroOn) {
  InitClient();
  EXPECT_EQ(Frame(0.005f), (Log{"F0", "U0 0"}));
  EXPECT_FLOAT_EQ(client.fAccumulator, 0.005f);
}

TEST_F(RaceClientTest, StepsAddUpOverManyUnevenFrames) {
  InitClient();
  int steps = 0;
  double total = 0.0;
  for (int i = 0; i < 10000; ++i) {
    // Frame lengths run from 1 to 40 ms. 7919 shares no factor with 40, so every 40 frames use
    // each length once and add up to 820 ms; 10000 frames make about 205 s, or some 20500 steps.
    // The tolerance of 2 absorbs float rounding.
    const float dt = 0.001f * static_cast<float>(1 + (i * 7919) % 40);
    total += dt;
    for (const std::string& s : Frame(dt)) steps += s == "T";
  }
  EXPECT_NEAR(steps, static_cast<int>(total / 0.01), 2);
}

TEST_F(RaceClientTest, ViewportsAndFieldOfViewByLocalHumans) {
  struct Case {
    const char* what;
    std::vector<int> local, remote;
    std::int32_t viewports;
    float fov;
  };
  const Case cases[] = {
      {"two local humans", {0, 3}, {}, 2, 1.5f},
      {"one human and 24 CPU riders", {0}, {}, 1, 1.0f},
      {"only CPU riders", {}, {}, 1, 1.0f},
      {"a local and a remote human", {0}, {1}, 1, 1.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Detaches the riders of the previous case, which would otherwise be counted again.
    SetUp();
    for (int i : c.local) Human(i);
    for (int i : c.remote) Human(i, true);
    CRaceClient fresh;
    fresh.AttachRace(&race);
    // Cleared after attaching, so the log checked below holds only what Init itself caused.
    g_log.clear();
    fresh.Init(&settings, nullptr, nullptr);
    EXPECT_EQ(fresh.iNumViewports, c.viewports);
    EXPECT_EQ(g_created, c.viewports);
    EXPECT_FLOAT_EQ(g_race.fFovFactor, c.fov);
    EXPECT_EQ(g_log, (Log{"setup " + std::to_string(c.viewports) + " managers"}));
    g_log.clear();
  }
}

// With five bikes the valid indices are 0 to 4, so rider 5 is ignored although its entry has a
// local player.
TEST_F(RaceClientTest, HumansBeyondTheBikeCountAreNotCounted) {
  Human(0);
  Human(5);
  settings.iNumBikes = 5;
  InitClient();
  EXPECT_EQ(client.iNumViewports, 1);
}

TEST_F(RaceClientTest, PauseRestoresTheHeldAccumulator) {
  InitClient();
  client.fAccumulator = 0.0063f;
  client.SetPause(true);
  EXPECT_EQ(race.bPaused, 1);
  client.fAccumulator = 0.0042f;  // what the paused frames leave
  client.SetPause(true);          // the same value again changes nothing
  // Had the repeated pause saved again, 0.0042 would have replaced the held 0.0063.
  EXPECT_FLOAT_EQ(client.fSavedAccumulator, 0.0063f);
  client.SetPause(false);
  EXPECT_EQ(race.bPaused, 0);
  EXPECT_EQ(client.fAccumulator, 0.0063f);
  client.fAccumulator = 0.001f;
  client.SetPause(false);  // not paused: nothing
  EXPECT_EQ(client.fAccumulator, 0.001f);
}

TEST_F(RaceClientTest, TheRestartIsCheckedOncePerFrameAfterItsSteps) {
  InitClient();
  race.restartAt120 = true;
  // The steps bring the time to about 119.995, 120.005 and 120.015. The limit is passed on the
  // second, so the third step still running before "start" proves that the check waits for the end
  // of the loop.
  g_raceLibrary.fRaceTime = 119.985f;
  // Three steps cross 120 s inside the frame; the restart comes only after all of them.
  EXPECT_EQ(Frame(0.03f), (Log{"S", "T", "C0", "S", "T", "C0", "S", "T", "C0", "F30", "start", "U0 30"}));
  EXPECT_EQ(g_raceLibrary.fRaceTime, 0.0f);
}

TEST_F(RaceClientTest, StartLoadUnloadAndDetachReachTheRaceAndEveryManager) {
  Human(0);
  Human(1);
  InitClient();
  EXPECT_EQ(race.psClient, &client);
  client.fAccumulator = 0.004f;
  client.Start();
  EXPECT_EQ(client.fAccumulator, 0.0f);
  client.Load(nullptr);
  client.Unload(nullptr);
  // Every manager is prepared before the race starts, and every manager is unloaded before the
  // race is.
  EXPECT_EQ(g_log, (Log{"prepare+TV 0", "prepare+TV 1", "start", "load", "unload camera 0", "unload camera 1",
                        "unload"}));
  // Within a step all managers follow the tick; their updates come once per frame, after the
  // race's own.
  EXPECT_EQ(Frame(0.01f), (Log{"S", "T", "C0", "C1", "F10", "U0 10", "U1 10"}));
  g_log.clear();
  client.Detach();
  EXPECT_EQ(g_log, (Log{"destroy"}));
  EXPECT_EQ(client.iNumViewports, 0);
  EXPECT_EQ(client.psRace, nullptr);
  EXPECT_EQ(client.Update(0.05f), 0);  // without a race: no call, no crash
}

// Runs with no race attached. The client is created with new and given up through Release, with no
// delete here.
TEST(RaceClientPlain, TheBaseHooksAnswerNeutrally) {
  CRaceClient* client = new CRaceClient;
  EXPECT_EQ(client->Command(7, nullptr), 0);
  EXPECT_FALSE(client->IsRecording());
  EXPECT_FALSE(client->IsDirectorOn());
  EXPECT_FALSE(client->AddListener(client));
  EXPECT_FALSE(client->PreStep());
  client->Release();
}

}  // namespace
