/*
 * Writes the starting inputs for the tuning-file targets, one folder per target, by serialising
 * the fixtures' sample tables. Each seed is a whole file image, since the targets use their input
 * as the file itself.
 */
#include "tests/fuzz/race_data_seeds.h"

#include <fstream>
#include <string>

#include "tests/fixtures/race/paths_writer.h"
#include "tests/fixtures/race/race_data_writer.h"

namespace {

void Put(const std::filesystem::path& dir, const std::string& name, const std::string& bytes) {
  // The stream opens no file in a folder that does not exist yet.
  std::filesystem::create_directories(dir);
  std::ofstream(dir / name, std::ios::binary) << bytes;
}

}  // namespace

void RaceDataSeeds(const std::filesystem::path& out) {
  fixtures::DataFileOptions shortFile;
  shortFile.records = 2;
  Put(out / "tyres", "sample", fixtures::TyresFileBytes(fixtures::SampleTyres()));
  Put(out / "tyres", "short", fixtures::TyresFileBytes(fixtures::SampleTyres(), shortFile));
  Put(out / "bikes", "sample", fixtures::BikesFileBytes(fixtures::SampleBikes()));
  Put(out / "bikes", "short", fixtures::BikesFileBytes(fixtures::SampleBikes(), shortFile));
  Put(out / "default_set", "sample", fixtures::SetupsFileBytes(fixtures::SampleSetups()));
  Put(out / "rules", "sample", fixtures::RulesFileBytes());
  fixtures::CircuitParams small;
  small.radius = 20.0f;
  std::vector<fixtures::PathSection> paths = fixtures::RingPaths(small);
  paths.resize(4);  // Trajectory, StartingGrid, FinishLine, Bends
  // Drops indexes 1 and 2, leaving Trajectory and Bends: the paths target stops at the first
  // section with another name.
  paths.erase(paths.begin() + 1, paths.begin() + 3);
  Put(out / "paths", "ring", fixtures::PathsFileBytes(paths));
}
