// The track environment holds the bike a camera manager follows at its detail level: the
// manager's target, as SetTarget sets it, is what the environment watches.
#include <gtest/gtest.h>

#include <vector>

#include "race/camera/camera_mng.h"
#include "race/core/library_state.h"
#include "race/environment/flag_mng.h"
#include "tests/fixtures/message_box_recorder.h"
#include "tests/fixtures/race/environment_writer.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/race/environment/environment_fakes.h"

namespace {

using namespace environment_test;

TEST(CameraEnvironment, TheFollowedBikeIsHeldAtItsDetailLevelAndTheOldOneSwitchesAgain) {
  ResetRaceLibraryForTest();
  ModelBike::Models().clear();
  fixtures::TempDir dir;
  fixtures::MessageBoxRecorder boxes;
  dir.WriteFile("Gfx/Tracks/Ring/Ring.flg", fixtures::EnvironmentFileBytes(fixtures::SampleEnvironment()));
  dir.WriteFile("Gfx/Bikes/Moto/Details.swi", fixtures::SwitchFileBytes(fixtures::SampleSwitches()));
  RecordingEngine engine;
  RecordingCamera camera;
  CameraMng managers[1];
  managers[0].psCamera = &camera;
  ModelBike bikes[2];
  bikes[1].iNumber = 1;
  FlagMng env;
  env.psCameras = managers;
  env.iNumCameras = 1;
  env.psBikes = bikes;
  env.iNumBikes = 2;
  stConditions conditions = {};
  conditions.DepthView = 800;
  conditions.BRDetail = 1;  // the sample's record 1 holds at level 1
  env.Load(&engine, "Gfx\\Tracks\\Ring\\Ring", "Gfx\\Bikes\\Moto\\Details.swi");
  env.SetConditions(&conditions);
  ASSERT_TRUE(env.bApplied);
  RecordingObject& first = ModelBike::Models()[0].first;
  RecordingObject& second = ModelBike::Models()[1].first;

  managers[0].SetTarget(&bikes[0], true);
  env.Update();
  EXPECT_EQ(first.lods, (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(ModelBike::Models()[0].second.lods, (std::vector<std::uint32_t>{1}));
  ASSERT_TRUE(managers[0].SetMode(7, nullptr));  // another mode, the same bike: no change
  env.Update();
  EXPECT_EQ(first.lods.size(), 1u);
  const std::size_t infos = first.infos.size();
  managers[0].SetTarget(&bikes[1], false);
  env.Update();
  EXPECT_EQ(first.infos.size(), infos + 1);  // its distance switches back
  EXPECT_EQ(second.lods, (std::vector<std::uint32_t>{1}));
  ModelBike::Models().clear();
}

}  // namespace
