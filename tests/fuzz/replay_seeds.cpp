/*
 * Records a two-bike race to a file and cuts two seeds from it: the whole recording for playback
 * and its leading bytes for the header decoder.
 */
#include "tests/fuzz/replay_seeds.h"

#include <fstream>
#include <vector>

#include "race/replay/replay.h"
#include "tests/fixtures/race/replay_writer.h"
#include "tests/fixtures/race/test_race.h"
#include "tests/fuzz/seed_race.h"

namespace {

void WriteSeed(const std::filesystem::path& file, unsigned char kind, const std::vector<unsigned char>& bytes,
               std::size_t size) {
  std::ofstream f(file, std::ios::binary);
  f.put(static_cast<char>(kind));
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(size));
}

}  // namespace

void ReplaySeeds(const std::filesystem::path& out) {
  const std::filesystem::path folder = SeedFolder(out);
  fixtures::TestRace t(PlayerRaceOptions(2));
  const std::string file = (t.Dir().Path() + "/seed.rpl");
  fixtures::RecordReplay(t.Race(), file, 20);
  const std::vector<unsigned char> bytes = fixtures::FileBytes(file);
  WriteSeed(folder / "whole", 1, bytes, bytes.size());
  // The cut is 76 + 2 * 160 + 148 = 544 bytes; the recording must be at least that long, since
  // WriteSeed reads that many.
  WriteSeed(folder / "header", 0, bytes, 76 + 2 * 160 + 148);
}
