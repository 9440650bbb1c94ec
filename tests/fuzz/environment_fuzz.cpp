// The track environment's files: by the first byte, the input is the track's ".flg" or the
// bike switch file "Details.swi", loaded by FlagMng (the other file being the sample), then
// conditions taken from the input's second byte are applied without an engine. A refused file
// leaves its part of the environment empty.
#include "race/environment/flag_mng.h"
#include "tests/fixtures/race/environment_writer.h"
#include "tests/fuzz/race_data_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const bool flg = data[0] % 2 == 0;
  const std::uint8_t knobs = data[1];
  data += 2;
  size -= 2;
  if (flg) {
    race_fuzz::Prepare("Ring.flg", data, size);
    race_fuzz::Put("Details.swi", fixtures::SwitchFileBytes(fixtures::SampleSwitches()));
  } else {
    race_fuzz::Put("Ring.flg", fixtures::EnvironmentFileBytes(fixtures::SampleEnvironment()));
    race_fuzz::Prepare("Details.swi", data, size);
  }
  FlagMng env;
  stConditions c = {};
  c.eWeather = knobs % 5;
  c.BRDetail = (knobs >> 3) % 5 - 1;
  c.bHardware = knobs >> 7;
  c.bSky = c.bLensFlare = c.bEnvironmentMap = c.bEffects = 1;
  env.SetConditions(&c);
  env.Load(nullptr, "Ring", "Details.swi");
  if (!env.bLoaded && !flg && env.sSwitches.asBikeSwitches.size() != 0) fuzz::Fail("refused switches kept");
  for (const stWeatherSet& s : env.sFile.asWeatherSets)
    if (!std::memchr(s.strName, 0, sizeof s.strName) || !std::memchr(s.strSkyName, 0, sizeof s.strSkyName))
      fuzz::Fail("a set's name is not terminated");
  if (env.bLoaded && !env.bApplied) fuzz::Fail("loaded without applying the pending conditions");
  env.Update();
  env.Unload();
  return 0;
}
