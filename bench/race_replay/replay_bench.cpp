// The replay client on a 25-bike race of the generated circuit: the worst seek (a keyframe read
// from the file, then 199 ticks simulated), a frame of reverse playback with the keyframe
// cache's hit rate, and what recording adds to a tick.
#include <benchmark/benchmark.h>

#include <string>

#include "race/race/race.h"
#include "race/replay/replay.h"
#include "tests/fixtures/race/replay_writer.h"
#include "tests/fixtures/race/test_race.h"

namespace {

constexpr std::int32_t K = 200;
constexpr std::int32_t S = 10;

// Takes the client off the race, which must not call it once the bench is over.
void DetachClient(fixtures::TestRace& race, CRaceClient& client) {
  client.Detach();
  race.Race().psClient = nullptr;
}

// A recorder of the race into "Bench.rpl".
void AttachRecorder(fixtures::TestRace& race, CReplay& recorder) {
  recorder.SetFileName("Bench.rpl");
  recorder.AttachRace(&race.Race(), K, S);
}

// Counts the seeks and those that had to read their keyframe from the file.
class CountingReplay : public CReplay {
 public:
  std::int32_t Reposition() override {
    ++seeks;
    seeking = true;
    const std::int32_t r = CReplay::Reposition();
    seeking = false;
    return r;
  }
  void ReadFrame() override {
    if (seeking && iReplayTick % iKeyInterval == 0) ++fileKeyframes;
    seeking = false;
    CReplay::ReadFrame();
  }
  long seeks = 0, fileKeyframes = 0;
  bool seeking = false;
};

// 25 bikes, 5 s recorded (keyframes at ticks 0 to 400), then a player of it.
struct Setup {
  Setup() {
    fixtures::RecordReplay(race.Race(), "Bench.rpl", 40);
    player.SetFileName("Bench.rpl");
    player.SetMode(REPLAY_PLAYBACK);
    player.AttachRace(&race.Race(), K, S);
    player.Start();
  }
  ~Setup() { DetachClient(race, player); }
  fixtures::TestRace race;
  CountingReplay player;
};

// Alternating between two intervals, so the cache never holds the one sought: a keyframe from
// the file and 199 ticks of 25 bikes each time.
void BM_WorstSeek199Ticks25Bikes(benchmark::State& state) {
  Setup s;
  bool second = false;
  for (auto _ : state) {
    s.player.SetTime(second ? 3.99f : 1.99f);
    second = !second;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WorstSeek199Ticks25Bikes)->Unit(benchmark::kMillisecond);

// Speed -1 at 60 frames a second through an interval played forwards once: each frame a seek.
void BM_ReversePlaybackFrame(benchmark::State& state) {
  Setup s;
  auto playInterval = [&] {
    s.player.SetTime(2.0f);
    s.player.SetSpeed(1.0f);
    while (s.player.GetTime() < 3.99f) s.player.Update(0.125f);
    s.player.SetSpeed(-1.0f);
  };
  playInterval();
  const long seeks0 = s.player.seeks, misses0 = s.player.fileKeyframes;
  for (auto _ : state) {
    s.player.Update(1.0f / 60.0f);
    if (s.player.GetTime() < 2.05f) {
      state.PauseTiming();
      playInterval();
      state.ResumeTiming();
    }
  }
  const double seeks = double(s.player.seeks - seeks0);
  state.counters["cache_hit_rate"] = seeks > 0 ? 1.0 - double(s.player.fileKeyframes - misses0) / seeks : 0.0;
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReversePlaybackFrame)->Unit(benchmark::kMicrosecond);

// One tick of the base client's step against the recorder's (inputs every 10 ticks, a keyframe
// written and loaded back every 200), each started from the grid.
void TickClient(benchmark::State& state, fixtures::TestRace& race, CRaceClient& client) {
  client.Start();
  for (auto _ : state) client.Update(0.01f);
  DetachClient(race, client);
  state.SetItemsProcessed(state.iterations());
}

void BM_TickWithoutRecording(benchmark::State& state) {
  fixtures::TestRace race;
  CRaceClient client;
  client.AttachRace(&race.Race());
  TickClient(state, race, client);
}
BENCHMARK(BM_TickWithoutRecording)->Unit(benchmark::kMicrosecond);

void BM_TickRecording(benchmark::State& state) {
  fixtures::TestRace race;
  CReplay recorder;
  AttachRecorder(race, recorder);
  TickClient(state, race, recorder);
}
BENCHMARK(BM_TickRecording)->Unit(benchmark::kMicrosecond);

// The recorder's own work, without the race's tick: over a keyframe interval, the input states
// every 10 ticks and the keyframe written and loaded back, per tick.
void BM_RecordingWorkPerTick(benchmark::State& state) {
  fixtures::TestRace race;
  CReplay recorder;
  AttachRecorder(race, recorder);
  recorder.Start();
  for (auto _ : state) {
    recorder.WriteFrame();
    if (++recorder.iReplayTick == 20000) {
      state.PauseTiming();
      recorder.RestartRecording();  // a new file, so the disk use stays small
      state.ResumeTiming();
    }
  }
  DetachClient(race, recorder);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RecordingWorkPerTick)->Unit(benchmark::kMicrosecond);

}  // namespace
