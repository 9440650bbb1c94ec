// The game's settings loaders, by the first byte: 0 the registry file as a new start reads it
// (the start-up defaults, both players' options and control bindings, the graphics options);
// 1 "Data\default.rac". Every option read must lie in its range, every text must be terminated
// within its field, the registry left behind must read back, and a default race must hold at
// most 25 entries.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "common/structfile/struct_file.h"
#include "game/settings/default_race.h"
#include "game/settings/player_record.h"
#include "game/settings/registry_settings.h"
#include "platform/win32/registry.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// N is deduced from the array, so the whole field is searched. strnlen returns N just when no zero
// byte lies inside, which means a text of N - 1 characters still passes.
template <std::size_t N>
void CheckText(const char (&field)[N], const char* what) {
  if (strnlen(field, N) == N) fuzz::Fail(what);
}

void CheckRange(std::int32_t v, const stSetting& s) {
  if (v < s.iMin || v > s.iMax) fuzz::Fail(s.pszName);
}

// Takes the bounds from the descriptors in the settings namespace, so a range changed there is
// followed here without an edit.
void CheckRecord(const CPlayerRecord& r) {
  CheckText(r.PlayerName, "player name not terminated");
  CheckText(r.RiderSelected, "rider not terminated");
  CheckText(r.Substitute, "substitute not terminated");
  CheckText(r.TrackName, "track name not terminated");
  using namespace settings;
  CheckRange(r.BikeSelected, kBikeSelected);
  CheckRange(r.TrackSelected, kTrackSelected);
  CheckRange(r.SetEvent, kSetEvent);
  CheckRange(r.CpuAbility, kCpuAbility);
  CheckRange(r.NBikes, kNBikes);
  CheckRange(r.NLaps, kNLaps);
  CheckRange(r.WeatherCondition, kWeatherCondition);
  CheckRange(r.AccHelp, kAccHelp);
  CheckRange(r.BrakeHelp, kBrakeHelp);
  CheckRange(r.Extrabrake, kExtrabrake);
  CheckRange(r.Level, kLevel);
}

void Registry(const std::uint8_t* data, std::size_t size) {
  // The initialiser runs on the first input alone: it fixes the path and the environment variable,
  // and later inputs rewrite the same file.
  static const std::string file = [] {
    std::string f = fuzz::ScratchDir() + "/settings-registry";
    setenv("TARVEX_REGISTRY", f.c_str(), 1);
    return f;
  }();
  fuzz::WriteScratchFile("settings-registry", data, size);
  // The file changes under an unchanged path, so it has to be loaded again before the settings
  // code runs, or values of the previous input could be read instead.
  platform::ReloadRegistry();
  InitRegistrySettings();
  for (int player = 0; player < 2; ++player) {
    CPlayerRecord r{};
    r.Init();
    r.LoadFromRegistry(player);
    CheckRecord(r);
    stControlBinding controls[kNumControls] = {};
    ReadControlBindings(player, 0, controls);
    for (const stControlBinding& b : controls) {
      // Clearing bit 0x40 folds two forms of the source into one: 0x48 and 8 both give 8, 0x49 and
      // 9 both give 9.
      const int kind = b.bSource & ~0x40;
      if (kind == 8 || kind == 9) fuzz::Fail("a joystick axis binding kept without a joystick");
    }
  }
  stConditions c{};
  GetGraphicsOptions(&c, 2, nullptr, nullptr);
  if (GetRenderDevice(2) > 1) fuzz::Fail("render device beyond the lists");
  // Goes back to the file, so the version compared below is the stored one and not a value still
  // held in memory.
  platform::ReloadRegistry();
  if (ReadSetting(settings::kSettingsVersion) != settings::kVersion) fuzz::Fail("the version did not read back");
}

void DefaultRace(const std::uint8_t* data, std::size_t size) {
  // LoadDefaultRace takes no path, so the working directory decides which file it finds. The
  // change is made once and holds for the whole process.
  static const bool entered = [] {
    std::filesystem::create_directories(fuzz::ScratchDir() + "/race/Data");
    return chdir((fuzz::ScratchDir() + "/race").c_str()) == 0;
  }();
  if (!entered) fuzz::Fail("no scratch folder");
  fuzz::WriteScratchFile("race/Data/default.rac", data, size);
  CStructFile reader;
  stRaceSettings s{};
  LoadDefaultRace(reader, &s);
  if (s.iNumBikes < 0 || s.iNumBikes > kMaxBikeEntries) fuzz::Fail("bike count beyond the entries");
  // Runs over the full capacity and not just the first iNumBikes, so the entries past the count
  // need a terminated name too.
  for (int i = 0; i < kMaxBikeEntries; ++i) CheckText(s.psBikes[i].szName, "entry name not terminated");
  FreeDefaultRace(&s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::QuietMessageBoxes();
  // An empty input has no first byte to choose by. A one-byte input does go on, and gives its
  // loader an empty file.
  if (size == 0) return 0;
  if (data[0] == 0) Registry(data + 1, size - 1);
  if (data[0] == 1) DefaultRace(data + 1, size - 1);
  return 0;
}
