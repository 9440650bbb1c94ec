/*
 * Produces the starting inputs for the settings loaders, each a selector byte followed by the file
 * that loader reads. Registry seeds come from running the real start-up code on a scratch file and
 * taking what it leaves; race seeds are filled structures serialised by the fixture writer.
 * Registry seeds pass through an environment variable and the loaded registry, both shared by the
 * process, so they have to be made one after another.
 */
#include "tests/fuzz/settings_seeds.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "game/settings/player_record.h"
#include "game/settings/registry_settings.h"
#include "platform/win32/registry.h"
#include "race/records/race_records.h"
#include "tests/fixtures/struct_file_writer.h"

namespace fs = std::filesystem;

namespace {

// Writes kind as a raw byte, so 0 becomes a zero byte and not the digit. The folder must exist,
// because an ofstream creates none.
void Put(const fs::path& dir, const char* name, char kind, const std::string& bytes) {
  std::ofstream f(dir / name, std::ios::binary);
  f.put(kind);
  f.write(bytes.data(), std::streamsize(bytes.size()));
}

std::string ReadAll(const fs::path& file) {
  std::ifstream f(file, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// The registry file a first start leaves, with both players' options and bindings read.
std::string StartedRegistry(const fs::path& scratch, bool oddValues) {
  const fs::path file = scratch / "settings-registry";
  // Without this the second seed would start from the values the first one left and would be no
  // first start.
  fs::remove(file);
  setenv("TARVEX_REGISTRY", file.c_str(), 1);
  platform::ReloadRegistry();
  InitRegistrySettings();
  if (oddValues) {
    WriteSetting(settings::kLevel, 9, 1);
    WriteSetting(settings::kNBikes, 30);
    WriteSetting({"Control00", "Control 02", 0, 0, 0}, 0x0A0A0048);
  }
  for (int player = 0; player < 2; ++player) {
    CPlayerRecord r{};
    r.Init();
    r.LoadFromRegistry(player);
    stControlBinding controls[kNumControls] = {};
    ReadControlBindings(player, 0, controls);
  }
  platform::ReloadRegistry();
  unsetenv("TARVEX_REGISTRY");
  return ReadAll(file);
}

// The count stored and the entries written are independent: (3, 5, 1) claims five bikes but
// supplies one record.
std::string DefaultRace(int format, int bikes, int entries) {
  stRaceSettings s{};
  std::snprintf(s.szTrack, sizeof s.szTrack, "%s", settings::kDefaultTrackName);
  s.iNumBikes = bikes;
  s.iNumLaps = 3;
  // Sized in full beforehand because records keeps pointers into it; growing it later could move
  // the entries.
  std::vector<stBikeEntry> list(entries);
  std::vector<fixtures::StructRecord> records = {{&s, &kRaceSettingsDesc}};
  for (int i = 0; i < entries; ++i) {
    std::snprintf(list[i].szName, sizeof list[i].szName, "Rider %d", i);
    list[i].iBike = i % 6;
    records.push_back({&list[i], &kBikeEntryDesc});
  }
  return fixtures::StructFileBytes(format, records);
}

}  // namespace

void SettingsSeeds(const fs::path& dir, const fs::path& scratch) {
  Put(dir, "registry-first-start", 0, StartedRegistry(scratch, false));
  Put(dir, "registry-odd-values", 0, StartedRegistry(scratch, true));
  Put(dir, "race-binary", 1, DefaultRace(3, 3, 3));
  Put(dir, "race-text", 1, DefaultRace(2, 2, 2));
  Put(dir, "race-short", 1, DefaultRace(3, 5, 1));
}
