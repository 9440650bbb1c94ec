/*
 * Writes the files made by the fixture writers as seeds, each behind the byte 0 to 3 by which the
 * fuzz target chooses the tuning file of its race to replace.
 */
#include "tests/fuzz/race_tuning_seeds.h"

#include <fstream>
#include <string>
#include <vector>

#include "tests/fixtures/race/race_data_writer.h"
#include "tests/fixtures/race/race_tuning_writer.h"

namespace {

void WriteSeed(const std::filesystem::path& file, char kind, const std::string& bytes) {
  std::ofstream f(file, std::ios::binary);
  f.put(kind);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

void RaceTuningSeeds(const std::filesystem::path& out) {
  std::filesystem::create_directories(out);
  WriteSeed(out / "terrains", 0, fixtures::TerrainsFileBytes(fixtures::SampleWeathers()));
  WriteSeed(out / "ai", 1, fixtures::AiFileBytes(fixtures::AllAiSections({0.9f, 1.1f, 20.0f, 40.0f, 0.3f})));
  WriteSeed(out / "ai_missing", 1,
            fixtures::AiFileBytes(fixtures::AllAiSections({1.0f, 1.0f, 30.0f, 60.0f, 0.0f}, "Pro-CpuReal")));
  WriteSeed(out / "rules", 2, fixtures::RulesFileBytes());
  std::vector<float> heights(1024);
  // The heights climb from 0 to 0.002 * 49 = 0.098 and start again every 50 entries, so
  // neighbouring entries differ.
  for (std::size_t i = 0; i < heights.size(); ++i) heights[i] = 0.002f * static_cast<float>(i % 50);
  WriteSeed(out / "heights", 3, fixtures::HeightsFileBytes(heights));
}
