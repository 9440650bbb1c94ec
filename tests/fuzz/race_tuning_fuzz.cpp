// The race's own tuning files as a track folder holds them: by the first byte the rest is the
// track's "Terrains.dat", "Data\AI.dat", "Data\Rules.dat" (its catch-up sections) or
// "Data\Heights.dat", read by CRace::LoadData (or the heights step of loading) of a race of two
// bikes. The heights table is either the file's or left whole; every input starts from the
// same files and records.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "race/race_globals.h"
#include "tests/fixtures/race/race_data_writer.h"
#include "tests/fixtures/race/race_tuning_writer.h"
#include "tests/fixtures/race/test_race.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

const char* const kFiles[4] = {"Data/Tracks/Sample/Terrains.dat", "Data/AI.dat", "Data/Rules.dat",
                               "Data/Heights.dat"};

struct Baseline {
  fixtures::TestRace* race;
  std::string files[3];
  stTerrain terrains[kNumSurfaces];
  stAiRecord ai[2];
  stCatchUp catchUp;
};

Baseline& Start() {
  static Baseline b = [] {
    fuzz::QuietMessageBoxes();
    fixtures::TestRaceOptions o;
    o.bikes = 2;
    Baseline s{new fixtures::TestRace(o), {}, {}, {}, {}};
    for (int i = 0; i < 3; ++i) s.files[i] = s.race->Dir().ReadFile(kFiles[i]);
    std::memcpy(s.terrains, g_race.asTerrains, sizeof(s.terrains));
    std::memcpy(s.ai, s.race->Race().asAi, sizeof(s.ai));
    s.catchUp = s.race->Race().sCatchUp;
    return s;
  }();
  return b;
}

void Restore(Baseline& b) {
  for (int i = 0; i < 3; ++i) b.race->Dir().WriteFile(kFiles[i], b.files[i]);
  std::memcpy(g_race.asTerrains, b.terrains, sizeof(b.terrains));
  std::memcpy(b.race->Race().asAi, b.ai, sizeof(b.ai));
  b.race->Race().sCatchUp = b.catchUp;
}

void CheckHeights(CRace& r, const std::uint8_t* data, std::size_t size) {
  for (float& h : g_race.afTerrainHeights) h = 7.0f;
  r.LoadHeights();
  bool all7 = true, fromFile = size >= sizeof(g_race.afTerrainHeights);
  for (int i = 0; i < kTerrainHeights; ++i) {
    all7 = all7 && g_race.afTerrainHeights[i] == 7.0f;
    float v = 0.0f;
    if (fromFile) std::memcpy(&v, data + 4 * i, 4);
    fromFile = fromFile && std::memcmp(&v, &g_race.afTerrainHeights[i], 4) == 0;
    if (!std::isfinite(g_race.afTerrainHeights[i])) fuzz::Fail("a height that is not finite");
  }
  if (!all7 && !fromFile) fuzz::Fail("the heights table holds part of a file");
}

}  // namespace

// The race is built before the first input, outside the per-input time limit.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Start();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  Baseline& b = Start();
  CRace& r = b.race->Race();
  const int kind = data[0] % 4;
  b.race->Dir().WriteFile(kFiles[kind], std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  if (kind == 3) CheckHeights(r, data + 1, size - 1);
  else r.LoadData();
  Restore(b);
  return 0;
}
