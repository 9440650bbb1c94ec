#pragma once
// The race library's tuning-file loaders under the fuzzer, one target per file: the input
// becomes the file in the scratch folder (the data root while the targets run) and the loader
// reads it. A refused file must leave the tables as they were; a loaded one must hold values
// the simulation can use.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/structfile/struct_file.h"
#include "race/bike/bike.h"
#include "race/race_globals.h"
#include "race/track/trajectory.h"
#include "race/vehicle/wheel.h"
#include "tests/fixtures/race/race_data_writer.h"
#include "tests/fuzz/fuzz_support.h"

namespace race_fuzz {

// Writes the input as a file of the scratch folder, the data root, leaving the library as it is.
inline void Write(const char* path, const std::uint8_t* data, std::size_t size) {
  static const bool entered = chdir(fuzz::ScratchDir().c_str()) == 0;
  if (!entered) fuzz::Fail("cannot enter the scratch folder");
  const std::filesystem::path p(path);
  if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// Resets the library, then writes the input as `path`.
inline void Prepare(const char* path, const std::uint8_t* data, std::size_t size) {
  fuzz::QuietMessageBoxes();
  ResetRaceLibraryForTest();
  Write(path, data, size);
}

inline void Put(const char* path, const std::string& bytes) {
  Prepare(path, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

template <typename T>
void Mark(T& table) {
  std::memset(&table, 0x5A, sizeof(table));
}
template <typename T>
bool Marked(const T& table) {
  T mark;
  Mark(mark);
  return std::memcmp(&mark, &table, sizeof(table)) == 0;
}

inline void Tyres(const std::uint8_t* data, std::size_t size) {
  Prepare("Data/Tyres.dat", data, size);
  Mark(g_race.asTyres);
  if (!LoadTyres()) {
    if (!Marked(g_race.asTyres)) fuzz::Fail("refused tyres changed the table");
    return;
  }
  for (const stTyre& t : g_race.asTyres)
    for (float s : t.afSlip)
      if (!std::isfinite(s)) fuzz::Fail("slip not finite");
}

inline void CheckModels() {
  for (const stBikeModel& b : g_race.asBikeModels)
    if (!(b.fMass > 0.0f) || b.afRakeMin == b.afRakeMax || !(b.sEngine.fREngine > 0.0f)) fuzz::Fail("bad model loaded");
}

inline void Bikes(const std::uint8_t* data, std::size_t size) {
  Prepare("Data/Bikes.dat", data, size);
  Put("Data/Tracks/Ring/Default.set", fixtures::SetupsFileBytes(fixtures::SampleSetups()));
  Mark(g_race.asBikeModels);
  if (!LoadBikes("Ring")) {
    if (!Marked(g_race.asBikeModels)) fuzz::Fail("refused bikes changed the table");
    return;
  }
  CheckModels();
}

inline void Setups(const std::uint8_t* data, std::size_t size) {
  Put("Data/Bikes.dat", fixtures::BikesFileBytes(fixtures::SampleBikes()));
  Prepare("Data/Tracks/Ring/Default.set", data, size);
  // Prepare reset the library; the models come from the file written first.
  if (!LoadBikes("Ring")) return;
  for (const stBikeSetup& s : g_race.asDefaultSetups)
    for (int g = 1; g <= 6; ++g)
      if (!(s.sEngine.afRGears[g] > 0.0f)) fuzz::Fail("bad setup loaded");
}

inline void Rules(const std::uint8_t* data, std::size_t size) {
  Prepare("Data/Rules.dat", data, size);
  Mark(g_race.sRules);
  if (!LoadRules("Pro")) {
    if (!Marked(g_race.sRules)) fuzz::Fail("refused rules changed the record");
    return;
  }
  if (!(g_race.sRules.fMaxDamage > 0.0f)) fuzz::Fail("bad rules loaded");
}

// The section loop of race loading, then the paths are built and walked.
inline void Paths(const std::uint8_t* data, std::size_t size) {
  Prepare("Paths.spl", data, size);
  CStructFile reader;
  const int slot = reader.OpenRead("Paths.spl", false);
  if (slot < 0) return;
  CTrajectory paths[2];
  const int count = reader.ReadInt(slot);
  for (int s = 0; s < count && s < 16; ++s) {
    char name[CStructFile::kBareLineSize];
    if (!reader.ReadString(slot, name, sizeof(name))) break;
    const bool line = std::strcmp(name, "Trajectory") == 0;
    if (!line && std::strcmp(name, "Bends") != 0) break;
    CTrajectory& t = paths[line ? 0 : 1];
    if (!t.LoadSegments(reader, slot, "Paths.spl")) break;
    if (line && !t.LoadPerMetre(reader, slot, "Paths.spl")) break;
  }
  reader.Close(slot);
  const stAiRecord ai = {1.0f, 1.0f, 0, 0, 0};
  for (CTrajectory& t : paths) {
    if (t.Segments().size() > 300 || t.Length() > 10000.0f) continue;  // bounded work per input
    t.Build(&ai, nullptr);
    stVector3 p, d;
    stPathProjection pr;
    for (float s : {-7.0f, 0.0f, 13.5f, 1.0e7f}) {
      t.PointAt(s, &p, &d);
      t.Project(p, &pr);
      if (t.PerMetreAt(s) && t.PerMetreAt(s) - t.PerMetre().data() >= static_cast<long>(t.PerMetre().size()))
        fuzz::Fail("per-metre lookup outside its table");
    }
    t.GetSegmentSpeed(12345);
  }
}

}  // namespace race_fuzz
