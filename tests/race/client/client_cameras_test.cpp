// The plain client with the real camera managers: one per local human, prepared at the start,
// stepped and updated with the loop, given back when the client goes.
#include <gtest/gtest.h>

#include "race/camera/camera_mng.h"
#include "race/client/race_client.h"
#include "race/race/race.h"
#include "race/race_globals.h"

namespace {

class QuietRace : public CRace {
 public:
  void Setup(stRaceSettings*, CInputDevices*, CameraMng* cameras, std::int32_t count, CSoundSystem*) override {
    given = cameras;
    givenCount = count;
  }
  void StartRace() override {}
  bool SampleInputs() override { return true; }
  void Tick() override { ++ticks; }
  void FrameUpdate(float) override {}
  CameraMng* given = nullptr;
  std::int32_t givenCount = 0;
  int ticks = 0;
};

TEST(ClientCameras, TwoHumansGetTwoManagersThatRunWithoutAWorld) {
  ResetRaceLibraryForTest();
  stBikeEntry entries[3] = {};
  stPlayerControls players[2] = {};
  entries[0].psPlayer = &players[0];
  entries[2].psPlayer = &players[1];
  stRaceSettings settings = {};
  settings.iNumBikes = 3;
  settings.psBikes = entries;
  QuietRace race;
  auto* client = new CRaceClient;
  client->AttachRace(&race);
  client->Init(&settings, nullptr, nullptr);
  ASSERT_NE(client->psCameras, nullptr);
  EXPECT_EQ(race.given, client->psCameras);
  EXPECT_EQ(race.givenCount, 2);
  client->Start();
  EXPECT_EQ(client->Update(0.05f), 0);
  EXPECT_EQ(race.ticks, 5);
  client->Unload(nullptr);
  client->Release();
}

}  // namespace
