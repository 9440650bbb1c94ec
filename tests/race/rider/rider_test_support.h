#pragma once
// The sample animation table loaded for the rider's tests.
#include <vector>

#include "race/core/library_state.h"
#include "race/rider/rider.h"
#include "tests/fixtures/message_box_recorder.h"
#include "tests/fixtures/race/animations_writer.h"
#include "tests/fixtures/temp_dir.h"

namespace rider_test {

// Loads `animations` (the sample table by default) as the library's table.
inline bool LoadTable(const std::vector<fixtures::AnimationSample>& animations = fixtures::SampleAnimations()) {
  fixtures::TempDir dir;
  dir.WriteFile("Data/Animations.dat", fixtures::AnimationsFileBytes(animations));
  return LoadAnimationTable();
}

}  // namespace rider_test
