/*
 * Writes three seed inputs for the animation table loader, all from the same sample animations and
 * differing only in the writer options.
 */
#include "tests/fuzz/animations_seeds.h"

#include <fstream>

#include "tests/fixtures/race/animations_writer.h"

void AnimationSeeds(const std::filesystem::path& out) {
  std::filesystem::create_directories(out);
  const auto samples = fixtures::SampleAnimations();
  fixtures::DataFileOptions cut;
  cut.cut = 40;
  fixtures::DataFileOptions shortFile;
  shortFile.records = 12;
  // Each stream is a temporary, so its file is flushed and closed when the statement ends; a file
  // of the same name is replaced.
  std::ofstream(out / "sample", std::ios::binary) << fixtures::AnimationsFileBytes(samples);
  std::ofstream(out / "cut", std::ios::binary) << fixtures::AnimationsFileBytes(samples, cut);
  std::ofstream(out / "short", std::ios::binary) << fixtures::AnimationsFileBytes(samples, shortFile);
}
