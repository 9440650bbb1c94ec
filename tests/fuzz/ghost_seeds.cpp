/*
 * Runs one race for 400 steps, then writes two ghost files from the state it stopped in. The race
 * does not advance between them, so they differ only in their input words.
 */
#include "tests/fuzz/ghost_seeds.h"

#include <fstream>
#include <vector>

#include "race/replay/ghost_file.h"
#include "tests/fixtures/race/test_race.h"
#include "tests/fuzz/seed_race.h"

void GhostSeeds(const std::filesystem::path& out) {
  const std::filesystem::path folder = SeedFolder(out);
  fixtures::TestRace t(PlayerRaceOptions(2));
  t.Run(400);
  for (int words : {0, 24}) {
    stGhostHeader h;
    h.fLapTime = 71.5f;
    h.iFirstSampleTicks = 3;
    h.sEntry = t.Entry(0);
    h.sSetup = *t.Bike(0).GetSetup();
    t.Bike(0).SaveState(h.abState);
    // With 0 words the file ends at the inputs' offset.
    std::vector<unsigned char> file(kGhostInputsOffset + kInputWordSize * static_cast<std::size_t>(words));
    EncodeGhostHeader(h, file.data());
    // The largest values, 200 + 23 = 223 and 23 * 5 = 115, fit a byte.
    for (int k = 0; k < words; ++k)
      EncodeInputWord({static_cast<std::uint8_t>(200 + k), 0, static_cast<std::uint8_t>(k * 5), 0},
                      &file[kGhostInputsOffset + kInputWordSize * static_cast<std::size_t>(k)]);
    std::ofstream f(folder / ("ghost_" + std::to_string(words)), std::ios::binary);
    f.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  }
}
