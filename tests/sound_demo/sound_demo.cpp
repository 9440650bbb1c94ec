// Plays a 1000 Hz tone for a second, then sweeps an engine bank from 1000 to 12000 rpm over
// four seconds. With a display it is heard through SDL audio; headless it runs on the manual
// clock into the null output and reports the level it mixed.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "game/sound/sound_sample.h"
#include "game/sound/sound_system.h"
#include "platform/miles/sound_mixer.h"
#include "platform/win32/threads.h"
#include "platform/win32/time.h"
#include "tests/fixtures/sound_writer.h"
#include "tests/fixtures/temp_dir.h"

namespace {

bool Headless() {
  const char* v = std::getenv("SDL_VIDEODRIVER");
  const char* x = std::getenv("DISPLAY");
  return (v && std::strcmp(v, "dummy") == 0) || !(x && *x);
}

fixtures::EngineRecordSpec Window(const char* sample, std::uint32_t start, std::uint32_t end, int rate0, int rate1) {
  fixtures::EngineRecordSpec r;
  r.sample = sample;
  r.start_rpm = start;
  r.full_rpm = start + (end - start) / 4;
  r.fade_rpm = end - (end - start) / 4;
  r.end_rpm = end;
  r.start_rate = rate0;
  r.end_rate = rate1;
  r.edge_volume = 10;
  r.full_volume = 90;
  return r;
}

// A buzzy engine note: a few harmonics of a low tone, looped.
void WriteFiles(const fixtures::TempDir& dir) {
  dir.WriteFile("Sfx/Tone.wav", fixtures::WaveBytes({1000.0, 22050, 16, 1, 1.0, 0.4, false}));
  dir.WriteFile("Sfx/Low.wav", fixtures::WaveBytes({110.0, 22050, 16, 1, 1.0, 0.5, false}));
  dir.WriteFile("Sfx/High.wav", fixtures::WaveBytes({220.0, 22050, 16, 1, 1.0, 0.4, false}));
  dir.WriteFile("Sfx/Demo.eng", fixtures::EngineBankBytes({Window("Low.wav", 500, 7000, 11025, 26000),
                                                           Window("High.wav", 5000, 13000, 15000, 30000)}));
}

}  // namespace

int main() {
  const bool headless = Headless();
  if (headless) {
    platform::UseManualClock(true);
    platform::MixCaptureOutput(true);
  }
  int result = 0;
  {
    fixtures::TempDir dir;
    WriteFiles(dir);
    CGameSoundSystem sound;
    if (!sound.Init(1, 0, "miles\\")) {
      std::fprintf(stderr, "sound_demo: no sound driver\n");
      return 1;
    }
    sound.SetSampleDirectory("Sfx\\");
    CSoundSample* tone = sound.CreateSample();
    tone->Load("Tone.wav");
    tone->Play(false);
    Sleep(1100);
    std::printf("tone played\n");
    sound.LoadEngineBank("Sfx\\Demo.eng", 0);
    for (int ms = 0; ms <= 4000; ms += 20) {
      sound.UpdateEngine(0, 1000 + ms * 11000 / 4000, 1.0f, 0.1f);
      Sleep(20);
    }
    sound.UpdateEngine(-1, -1, 1.0f, 0.1f);
    Sleep(100);
    std::printf("engine sweep played\n");
    sound.DeleteSample(tone);
    if (headless) {
      const std::vector<std::int16_t> out = platform::MixTakeOutput();
      double sum = 0;
      for (std::int16_t v : out) sum += double(v) * v;
      const double rms = out.empty() ? 0 : std::sqrt(sum / out.size()) / 32768.0;
      std::printf("mixed %zu frames, level %.3f\n", out.size() / 2, rms);
      result = out.size() / 2 >= 22050 * 5 && rms > 0.05 ? 0 : 1;
    }
  }
  if (headless) {
    platform::MixCaptureOutput(false);
    platform::UseManualClock(false);
  }
  return result;
}
