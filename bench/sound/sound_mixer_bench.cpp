// Seconds of audio mixed per second of one core: 16 2D voices, 16 3D voices and a stream, all
// looping and resampled, at 22050 and 44100 Hz output.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "platform/miles/sound_mixer.h"
#include "tests/fixtures/sound_writer.h"
#include "tests/fixtures/temp_dir.h"

namespace {

// Renders one second of sound per iteration through the mixer, pulled by the caller instead of
// being played. The order matters: on-request mode is chosen before startup, the driver and
// provider are opened before the voices allocated from them, and each voice gets its data, loop
// count and rate before it starts. Shutdown comes before the mode is switched back.
void MixVoicesAndStream(benchmark::State& state) {
  const auto rate = static_cast<std::uint32_t>(state.range(0));
  fixtures::TempDir dir;
  dir.WriteFile("Music.wav", fixtures::WaveBytes({440.0, 44100, 16, 2, 2.0, 0.3, false}));
  const std::string tone = fixtures::WaveBytes({600.0, 22050, 16, 1, 1.0, 0.3, false});
  platform::MixOnRequest(true);
  MixStartup();
  MixSetPreference(1, 20);
  // rate * 4 is the bytes per second: two channels of 2 bytes, so 176400 at 44100 Hz.
  MixDriver* d = MixOpenDriver(MixWaveFormat{1, 2, rate, rate * 4, 4, 16});
  MixProvider* p = platform::MixFindProvider("Software Emulation");
  MixOpenProvider(p);
  MixListener* l = MixOpenListener(p);
  MixSetListenerOrientation(l, 0, 0, 1, 0, 1, 0);
  for (int i = 0; i < 32; ++i) {
    MixVoice* v = i < 16 ? MixAllocateVoice(d) : MixAllocate3DVoice(p);
    MixInitVoice(v);
    MixSetVoiceData(v, tone.data(), tone.size());
    MixSetVoiceLoopCount(v, 0);
    // Rates run from 11025 to 41932 and never equal either output rate, so each voice has to be
    // resampled.
    MixSetVoiceRate(v, 11025 + i * 997);
    MixSetVoiceVolume(v, 40);
    if (i >= 16) {
      MixSet3DDistances(v, 300, 25);
      MixSet3DPosition(v, static_cast<float>(i * 7 - 150), 0, static_cast<float>(i * 3));
    }
    MixStartVoice(v);
  }
  MixStream* s = MixOpenStream(d, "Music.wav", 128000);
  MixSetStreamLoopCount(s, 0);
  MixStartStream(s);
  // Two interleaved channels need two samples per frame.
  std::vector<std::int16_t> out(rate * 2);
  for (auto _ : state) {
    platform::MixRenderFrames(d, out.data(), rate);  // one second of audio
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["audio_seconds_per_second"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  MixShutdown();
  platform::MixOnRequest(false);
}

BENCHMARK(MixVoicesAndStream)->Arg(22050)->Arg(44100)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
