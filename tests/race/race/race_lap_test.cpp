#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "race/core/library_state.h"
#include "race/race_globals.h"
#include "race/track/trajectory.h"
#include "tests/fixtures/race/test_race.h"

namespace {

class EventLog : public ITaviComponent {
 public:
  std::int32_t Command(std::uint32_t, void*) override { return 0; }
  void Release() override {}
  void OnEvent(std::int32_t event, void* data) override {
    std::int32_t bike = -1;
    if (data) std::memcpy(&bike, data, 4);
    events.push_back({event, bike, g_raceLibrary.fRaceTime});
  }
  struct Event {
    std::int32_t code, bike;
    float time;
  };
  std::vector<Event> events;
};

// A flying lap's time as the CPU rider's speed profile and its ability factor predict it: the
// target speed (profile A x the factor), reached no faster than the engine's power at the
// wheel against the air drag allows, within 1 g.
double PredictedLap(const CTrajectory& line, const stBikeModel& bike, float factor) {
  const std::vector<stPerMetre>& m = line.PerMetre();
  const int n = line.NumPerMetre() - 1;
  constexpr double kWheelPower = 117000.0;
  double v = factor * m[0].fSpeedA, time = 0.0;
  for (int lap = 0; lap < 2; ++lap) {  // the second lap starts at the speed the first ended
    time = 0.0;
    for (int i = 0; i < n; ++i) {
      const double drag = -(bike.fAirDrag2 * v + bike.fAirDrag1) * v * 1.0;  // tucked
      const double a = std::fmin(9.81, (kWheelPower / std::fmax(v, 1.0) - drag) / bike.fMass);
      const double reachable = std::sqrt(std::fmax(v * v + 2.0 * a, 0.0));
      const double next = std::fmin(factor * m[(i + 1) % n].fSpeedA, reachable);
      time += 2.0 / (v + next);
      v = next;
    }
  }
  return time;
}

TEST(CpuLap, ACpuBikeFromTheGridRidesThreeLaps) {
  fixtures::TestRaceOptions o;
  o.bikes = 1;
  fixtures::TestRace t(o);
  EventLog log;
  g_race.psEventSink = &log;
  CBike& b = t.Bike(0);
  int maxGear = 0;
  float fastest = 0.0f, maxLean = 0.0f;
  bool braked = false;
  for (int k = 0; k < 20000 && t.Entry(0).iLaps < 4; ++k) {
    t.Run(1);
    ASSERT_EQ(b.dwFlags & BIKE_CRASHED, 0u) << "at " << g_raceLibrary.fRaceTime << " s";
    maxGear = std::max(maxGear, b.sEngine.iGear);
    fastest = std::fmax(fastest, b.fSpeed);
    maxLean = std::fmax(maxLean, std::fabs(b.fLean));
    braked = braked || b.fBrake > 0.5f;
  }
  std::vector<float> laps;
  for (const auto& e : log.events) {
    EXPECT_NE(e.code, BIKE_EVENT_CRASH);
    if (e.code == BIKE_EVENT_LAP) laps.push_back(e.time);
  }
  ASSERT_GE(laps.size(), 4u);  // the line after the grid, then three laps
  EXPECT_GE(maxGear, 3);
  EXPECT_GT(fastest, 50.0f);
  EXPECT_GT(maxLean, 0.5f);
  EXPECT_TRUE(braked);
  const CTrajectory& line = t.Race().Path(PATH_RACING_LINE);
  const stBikeEntry& e = t.Entry(0);
  const float factor = 1.0f - (1.0f - e.fReckless) * g_raceLibrary.fCpuFactor * 0.2f;
  const double predicted = PredictedLap(line, *b.psModel, factor);
  for (std::size_t i = 2; i < 4; ++i) {
    const double lap = laps[i] - laps[i - 1];
    EXPECT_NEAR(lap, predicted, 0.15 * predicted) << "lap " << i << ", predicted " << predicted;
    RecordProperty("lap" + std::to_string(i), std::to_string(lap));
  }
  RecordProperty("predicted", std::to_string(predicted));
  std::printf("predicted flying lap %.2f s; laps %.2f %.2f s; speed factor %.3f\n", predicted, laps[2] - laps[1],
              laps[3] - laps[2], factor);
}

}  // namespace
