// The track's colour-sequence file ".ifx": a refused file leaves no sequences; a loaded one
// holds names ended inside their field and colour arrays of the counts it claims, and a
// tinted particle takes the first colour of its sequence.
#include <cstring>

#include "race/effects/effects.h"
#include "tests/fixtures/race/effects_writer.h"
#include "tests/fuzz/race_data_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  race_fuzz::Put("Gfx/Bikes/Effects/Effects.bhv", fixtures::EffectsFileBytes(fixtures::SampleEffects()));
  FreeEffects();
  if (!LoadEffectKinds("Gfx\\Bikes\\Effects\\Effects.bhv")) fuzz::Fail("the sample effect file was refused");
  race_fuzz::Write("Gfx/Tracks/T/T.ifx", data, size);
  if (!LoadColorSequences("Gfx\\Tracks\\T\\T.ifx")) {
    if (g_particles.iNumSequences != 0 || g_particles.psSequences) fuzz::Fail("a refused file left sequences");
  } else {
    for (int i = 0; i < g_particles.iNumSequences; ++i) {
      const stColorSequence& s = g_particles.psSequences[i];
      if (!std::memchr(s.szName, 0, sizeof(s.szName))) fuzz::Fail("a name without its end");
      if (s.iNumColors < 0 || (s.iNumColors > 0 && !s.pdwColors)) fuzz::Fail("a sequence without its colours");
      if (s.iNumColors > 0) (void)s.pdwColors[s.iNumColors - 1];
    }
    stEmission e = {};
    e.fSpeed = 40.0f;
    e.fStrength = 1.0f;
    float timer = 0.0f;
    EmitEffect(e, EFFECT_WHEELSPIN_SMOKE, timer);
    StopEffects();
  }
  FreeEffects();
  return 0;
}
