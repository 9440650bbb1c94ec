/*
 * Builds sample files in memory with the fixture writers and puts them in one folder per fuzz
 * target. The environment seeds carry two leading bytes that their target strips before loading;
 * the prop and camera seeds are bare files.
 */
#include "tests/fuzz/environment_seeds.h"

#include <fstream>
#include <string>

#include "tests/fixtures/race/camera_writer.h"
#include "tests/fixtures/race/environment_writer.h"

namespace {

// Creating a folder that already exists is no error, so calls may come in any order.
void Put(const std::filesystem::path& dir, const std::string& name, const std::string& bytes) {
  std::filesystem::create_directories(dir);
  std::ofstream(dir / name, std::ios::binary) << bytes;
}

}  // namespace

void EnvironmentSeeds(const std::filesystem::path& out) {
  fixtures::CountOptions binary;
  binary.format = 3;
  // The first byte picks the file (even: ".flg"), the second the conditions.
  Put(out / "environment", "flg_text", std::string("\x00\x10", 2) + fixtures::EnvironmentFileBytes(fixtures::SampleEnvironment()));
  // 0x93 is 147, so the target takes weather 147 % 5 = 2, detail 18 % 5 - 1 = 2 and, from the top
  // bit, hardware 1.
  Put(out / "environment", "flg_binary", std::string("\x02\x93", 2) + fixtures::EnvironmentFileBytes(fixtures::SampleEnvironment(), binary));
  Put(out / "environment", "swi_text", std::string("\x01\x08", 2) + fixtures::SwitchFileBytes(fixtures::SampleSwitches()));
  // 0x89 is 137: weather 2, detail 17 % 5 - 1 = 1, hardware 1.
  Put(out / "environment", "swi_binary", std::string("\x03\x89", 2) + fixtures::SwitchFileBytes(fixtures::SampleSwitches(), binary));
  Put(out / "props", "cone_text", fixtures::PropFileBytes(fixtures::SampleCone(), fixtures::SampleConePoints()));
  Put(out / "props", "cone_binary", fixtures::PropFileBytes(fixtures::SampleCone(), fixtures::SampleConePoints(), binary));
  const std::vector<fixtures::CameraSample> cameras = {fixtures::TvCamera("1", 0.0f), fixtures::TvCamera("2", 150.0f, 3, 2),
                                                       fixtures::KeyedCamera("3", 2)};
  fixtures::CameraFileOptions binaryCameras;
  binaryCameras.format = 3;
  Put(out / "cameras", "tv_text", fixtures::CameraFileBytes(cameras));
  Put(out / "cameras", "tv_binary", fixtures::CameraFileBytes(cameras, binaryCameras));
}
