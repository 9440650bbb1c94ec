// "Effects.bhv": a refused file leaves the loaded kinds as they were; a loaded one holds finite
// values, and particles of every kind spawn, move and die with frames inside their kind's.
#include <cstring>

#include "race/effects/effects.h"
#include "tests/fixtures/race/effects_writer.h"
#include "tests/fuzz/race_data_fuzz.h"

namespace {

constexpr const char* kPath = "Gfx\\Bikes\\Effects\\Effects.bhv";
constexpr const char* kFile = "Gfx/Bikes/Effects/Effects.bhv";

void CheckKinds() {
  for (int i = 0; i < g_particles.iNumKinds; ++i) {
    const stEffect& k = g_particles.psKinds[i];
    const float* f = &k.fReleaseMin;
    for (std::size_t w = 0; w < sizeof(stEffect) / 4; ++w) {
      float v;
      std::memcpy(&v, f + w, 4);
      const bool isInt = w == 4 || w == 6 || w == 7 || w == 9 || w == 20;
      if (!isInt && !std::isfinite(v)) fuzz::Fail("a kind holds a value that is not finite");
    }
  }
}

// A few ticks of one particle of each kind; its frame stays within the kind's frames.
void RunParticles() {
  for (int i = 0; i < g_particles.iNumKinds && i < 32; ++i) {
    const stEffect& k = g_particles.psKinds[i];
    stEmission e = {};
    e.fSpeed = 40.0f;
    e.vVelocity[0] = 5.0f;
    e.vVelocity[1] = 2.0f;
    e.fStrength = 1.0f;
    float timer = 0.0f;
    EmitEffect(e, i, timer);
    for (float age : {0.0f, 0.01f, 0.5f, 3.0f, 1e6f}) {
      const std::int32_t f = ParticleFrame(k, k.fLenght, age);
      if (k.iNumFrame > 1 && (f < k.iFirstFrame || std::int64_t{f} > std::int64_t{k.iFirstFrame} + k.iNumFrame - 1))
        fuzz::Fail("a frame outside its kind's frames");
    }
  }
  for (int t = 0; t < 20; ++t) UpdateEffects();
  StopEffects();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  race_fuzz::Put(kFile, fixtures::EffectsFileBytes(fixtures::SampleEffects()));
  FreeEffects();
  if (!LoadEffectKinds(kPath)) fuzz::Fail("the sample effect file was refused");
  const std::vector<stEffect> before(g_particles.psKinds, g_particles.psKinds + g_particles.iNumKinds);
  race_fuzz::Write(kFile, data, size);
  if (!LoadEffectKinds(kPath)) {
    if (g_particles.iNumKinds != static_cast<std::int32_t>(before.size()) ||
        std::memcmp(before.data(), g_particles.psKinds, before.size() * sizeof(stEffect)) != 0)
      fuzz::Fail("a refused file changed the kinds");
  } else {
    CheckKinds();
    RunParticles();
  }
  FreeEffects();
  return 0;
}
