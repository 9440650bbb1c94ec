/*
 * Makes both folders first, because opening an ofstream does not, then writes the same sample
 * effects and colour sequences repeatedly, with at most one writer option set for each file.
 */
#include "tests/fuzz/effects_seeds.h"

#include <fstream>
#include <string>

#include "tests/fixtures/race/effects_writer.h"

void EffectsSeeds(const std::filesystem::path& effects, const std::filesystem::path& colors) {
  std::filesystem::create_directories(effects);
  std::filesystem::create_directories(colors);
  const auto kinds = fixtures::SampleEffects();
  for (int format = 1; format < 4; ++format) {
    fixtures::EffectsFileOptions o;
    o.format = format;
    // The stream is a temporary, so each file is flushed and closed by the end of its statement.
    std::ofstream(effects / ("form" + std::to_string(format)), std::ios::binary) << fixtures::EffectsFileBytes(kinds, o);
  }
  fixtures::EffectsFileOptions cut;
  cut.cut = 30;
  fixtures::EffectsFileOptions lying;
  lying.count = 12;
  std::ofstream(effects / "cut", std::ios::binary) << fixtures::EffectsFileBytes(kinds, cut);
  std::ofstream(effects / "lying", std::ios::binary) << fixtures::EffectsFileBytes(kinds, lying);
  const auto sequences = fixtures::SampleColorSequences();
  std::ofstream(colors / "sample", std::ios::binary) << fixtures::ColorFileBytes(sequences);
  // The braces hold the place of the second argument, which the next line sets to 5, so that 9
  // reaches the third.
  std::ofstream(colors / "cut", std::ios::binary) << fixtures::ColorFileBytes(sequences, {}, 9);
  std::ofstream(colors / "lying", std::ios::binary) << fixtures::ColorFileBytes(sequences, 5);
}
