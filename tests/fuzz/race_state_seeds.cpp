/*
 * Runs one three-bike race and writes its full, contact and input states as seeds, each behind the
 * byte 0, 1 or 2 from which the fuzz target picks the loader.
 */
#include "tests/fuzz/race_state_seeds.h"

#include <fstream>
#include <string>
#include <vector>

#include "tests/fixtures/race/test_race.h"
#include "tests/fuzz/seed_race.h"

namespace {

void WriteSeed(const std::filesystem::path& file, unsigned char kind, const std::vector<unsigned char>& bytes) {
  std::ofstream f(file, std::ios::binary);
  f.put(static_cast<char>(kind));
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

void RaceStateSeeds(const std::filesystem::path& out) {
  const std::filesystem::path folder = SeedFolder(out);
  fixtures::TestRace t(PlayerRaceOptions(3));
  for (int ticks : {50, 400}) {
    // The race is not rebuilt between passes, so the files named 400 come from a race that has
    // also had the first run of 50.
    t.Run(ticks);
    CRace& r = t.Race();
    std::vector<unsigned char> full(r.FullStateSize()), contact(r.ContactStateSize()), input(r.InputStateSize());
    r.SaveFullState(full.data());
    r.SaveContactState(contact.data());
    r.SaveInputState(input.data());
    const std::string n = std::to_string(ticks);
    WriteSeed(folder / ("full_" + n), 0, full);
    WriteSeed(folder / ("contact_" + n), 1, contact);
    WriteSeed(folder / ("input_" + n), 2, input);
  }
}
