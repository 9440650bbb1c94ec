#pragma once
// The race the race seeds are taken from, and the folder they go to.
#include <filesystem>

#include "tests/fixtures/race/test_race.h"

// Creates the seeds folder and gives its absolute path.
inline std::filesystem::path SeedFolder(const std::filesystem::path& out) {
  std::filesystem::create_directories(out);
  return std::filesystem::absolute(out);
}

// A race of `bikes` bikes whose first one a player rides.
inline fixtures::TestRaceOptions PlayerRaceOptions(int bikes) {
  fixtures::TestRaceOptions o;
  o.bikes = bikes;
  o.humans = 1;
  return o;
}
