/*
 * Checks that a race can be saved, loaded and run on with exactly the same result, byte for byte.
 * A scenario runs to its save tick, sets up its event, takes a snapshot, runs on and takes
 * another; then the first snapshot is loaded and the same number of ticks must lead to the second
 * one again. Each scenario also has to prove that its event happened, since an uneventful run
 * would test little. The human input is worked out from bike and tick alone, so a repeated stretch
 * can be driven the same way. A last test compares two races built from scratch.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "race/core/library_state.h"
#include "race/race_globals.h"
#include "tests/fixtures/race/test_race.h"
#include "tests/race/race/walk_back_table.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The state of one moment in the three blocks the race saves separately. They are compared as raw
// bytes, so even the last bit of a float counts.
struct Snapshot {
  Bytes full, contact, input;
  bool operator==(const Snapshot& o) const { return full == o.full && contact == o.contact && input == o.input; }
};

// The race gives the sizes, and the buffers start as zeros, so a byte that a save leaves unwritten
// is equal in both snapshots.
Snapshot Take(CRace& r) {
  Snapshot s{Bytes(r.FullStateSize()), Bytes(r.ContactStateSize()), Bytes(r.InputStateSize())};
  r.SaveFullState(s.full.data());
  r.SaveContactState(s.contact.data());
  r.SaveInputState(s.input.data());
  return s;
}

// A failed ASSERT leaves this function but not the test that called it, so the caller still runs
// on and reports its own differences.
void Restore(CRace& r, const Snapshot& s) {
  ASSERT_NE(r.LoadFullState(s.full.data()), nullptr);
  ASSERT_NE(r.LoadContactState(s.contact.data()), nullptr);
  r.LoadInputState(s.input.data());
}

// The first offset at which two snapshots differ, for the failure message.
std::string FirstDifference(const Snapshot& a, const Snapshot& b) {
  // The loop goes by the sizes of a, so both snapshots must come from races with the same number
  // of bikes.
  const Bytes* pa[3] = {&a.full, &a.contact, &a.input};
  const Bytes* pb[3] = {&b.full, &b.contact, &b.input};
  const char* names[3] = {"full", "contact", "input"};
  for (int k = 0; k < 3; ++k) {
    for (std::size_t i = 0; i < pa[k]->size(); ++i) {
      if ((*pa[k])[i] == (*pb[k])[i]) continue;
      std::size_t bike = 0, at = i;
      // The full block is 16 bytes followed by 300 for each bike: byte 640 is offset 24 of record
      // 2. The contact block has records of 648 bytes from its start, so its byte 1300 is offset 4
      // of record 2.
      if (k == 0 && i >= 16) bike = (i - 16) / 300, at = (i - 16) % 300;
      if (k == 1) bike = i / 648, at = i % 648;
      return std::string(names[k]) + " byte " + std::to_string(i) + " (record " + std::to_string(bike) +
             ", offset " + std::to_string(at) + ")";
    }
  }
  return "none";
}

// Scripted human words: throttle, brake and steering changing every sample, no buttons.
stInputWord Script(int bike, int tick) {
  // No state is kept between calls, so asking again for the same bike and tick gives the same
  // word. The unsigned products may wrap, which is well defined.
  const std::uint32_t h = (static_cast<std::uint32_t>(bike) * 2654435761u) ^ (static_cast<std::uint32_t>(tick) * 40503u);
  stInputWord w = {};
  // 150 plus 0 to 105 ends at 255, the most a byte holds.
  w.bThrottle = static_cast<std::uint8_t>(150 + (h >> 3) % 106);
  w.bBrake = static_cast<std::uint8_t>(((h >> 11) % 8) == 0 ? 200 : 0);
  // Steering runs from -30 to 30 and goes into the unsigned byte in two's complement, so -30 is
  // stored as 226.
  w.bSteer = static_cast<std::uint8_t>(static_cast<std::int8_t>(static_cast<int>((h >> 17) % 61) - 30));
  return w;
}

struct Scenario {
  const char* name;
  int session;
  int saveTick;  // N
  int ticks;     // M
  std::function<void(fixtures::TestRace&)> before;  // just before the save
  // Holds at some tick of the run after the save: the scenario really happened.
  std::function<bool(fixtures::TestRace&)> seen;
};

bool StandingsChanged(fixtures::TestRace& t) {
  // The last standings outlive the call, so each tick is compared with the one before. The first
  // call for another race just records, as its standings can't be compared with those of the race
  // before.
  static std::int32_t last[kMaxBikes];
  static const CRace* race = nullptr;
  const bool changed = race == &t.Race() && std::memcmp(last, t.Race().aiStandings, sizeof last) != 0;
  race = &t.Race();
  std::memcpy(last, t.Race().aiStandings, sizeof last);
  return changed;
}

// Bike 7's rider keeps his bike (entry flag 0x80) and crashes, with the table in which he
// walks back to it.
void CrashAndWalkBack(fixtures::TestRace& t) {
  ASSERT_TRUE(race_test::UseWalkBackAnimations(t));
  t.Entry(7).dwFlags |= ENTRY_KEEP_80;
  t.Bike(7).Crash(ANIM_CRASH_LOW);
}

// The same, run on until he walks.
void SaveWhileWalkingBack(fixtures::TestRace& t) {
  CrashAndWalkBack(t);
  for (int k = 0; k < 3000 && !(t.Bike(7).sRider.Flags() & ANIM_WALK_BACK); ++k) t.Run(1);
  ASSERT_TRUE(t.Bike(7).sRider.Flags() & ANIM_WALK_BACK);
}

// Bike 7's rider walked back (a walk cycle while the bike lies), boarded, and the bike stood up.
std::function<bool(fixtures::TestRace&)> WalkedBoardedAndStoodUp() {
  // std::function copies its callable; the shared pointer lets all copies count on the same stage.
  // The stage moves forward only, so the three events must come in this order.
  auto stage = std::make_shared<int>(0);
  return [stage](fixtures::TestRace& t) {
    const CBike& b = t.Bike(7);
    const std::int32_t a = b.sRider.iAnimation;
    const bool crashed = (b.dwFlags & BIKE_CRASHED) != 0;
    if (*stage == 0 && crashed && (b.sRider.Flags() & ANIM_WALK_BACK)) *stage = 1;
    if (*stage == 1 && crashed && (a == ANIM_BOARD_RIGHT || a == ANIM_BOARD_LEFT)) *stage = 2;
    if (*stage == 2 && !crashed) *stage = 3;
    return *stage == 3;
  };
}

// Made anew for each test: some checks keep state across the ticks they watch.
std::vector<Scenario> Scenarios() {
  // The values are name, session, save tick, ticks after the save, set-up and check. A null set-up
  // means that the race is saved just as it runs.
  return {
      {"one tick", 8, 600, 1, nullptr, [](fixtures::TestRace&) { return true; }},
      {"countdown", 8, 150, 300, nullptr, [](fixtures::TestRace& t) { return t.Race().GetCountdown() < 0.0f; }},
      {"crash, tumble, walk back, boarding and the bike set upright", 8, 900, 4800, CrashAndWalkBack,
       WalkedBoardedAndStoodUp()},
      {"saved while the rider walks back", 8, 900, 4500, SaveWhileWalkingBack,
       [](fixtures::TestRace& t) { return !(t.Bike(7).dwFlags & BIKE_CRASHED); }},
      {"pack overtaking", 8, 1200, 600, nullptr, StandingsChanged},
      {"crash, tumble and respawn", 8, 900, 800, [](fixtures::TestRace& t) { t.Bike(7).Crash(ANIM_CRASH_LOW); },
       [](fixtures::TestRace& t) { return !(t.Bike(7).dwFlags & BIKE_CRASHED); }},
      {"crash, tumble, get up and climb on without a respawn", 8, 900, 800,
       [](fixtures::TestRace& t) {
         t.Entry(7).dwFlags |= ENTRY_KEEP_80;
         t.Bike(7).Crash(ANIM_CRASH_LOW);
       },
       [](fixtures::TestRace& t) { return !(t.Bike(7).dwFlags & BIKE_CRASHED); }},
      {"stop-and-go pit stop", 8, 600, 2300,
       [](fixtures::TestRace& t) { t.Bike(9).dwFlags |= BIKE_STOP_GO | BIKE_WANTS_PIT; },
       [](fixtures::TestRace& t) { return (t.Bike(9).dwFlags & BIKE_SERVING_STOP_GO) != 0; }},
      {"retired bike with its rejoin time drawn", 8, 700, 400,
       [](fixtures::TestRace& t) {
         // The bike retires first and then draws its rejoin time, so the snapshot is taken with
         // that time already set.
         t.Bike(11).Retire();
         t.Bike(11).ReadyToRejoin();
       },
       [](fixtures::TestRace& t) { return (t.Bike(11).dwFlags & BIKE_RETIRED) && t.Bike(11).fRejoinTime > 0.0f; }},
  };
}

// One test per scenario, so they run side by side.
class RoundTripScenario : public ::testing::TestWithParam<int> {};

TEST_P(RoundTripScenario, LoadPlusTicksEqualsTheTicksAfterTheSave) {
  const std::vector<Scenario> all = Scenarios();
  const Scenario& s = all[GetParam()];
  {
    fixtures::TestRaceOptions o;
    o.bikes = 25;
    o.humans = 3;
    o.session = s.session;
    fixtures::TestRace t(o);
    t.SetScript(Script);
    CRace& r = t.Race();
    t.Run(s.saveTick);
    // The set-up comes before the snapshot, so the crash, flag or retirement is part of what is
    // loaded later.
    if (s.before) s.before(t);
    const Snapshot saved = Take(r);
    bool seen = false;
    for (int k = 0; k < s.ticks; ++k) {
      t.Run(1);
      // Once the event has been seen the check isn't called again, so it may hold for a single
      // tick.
      seen = seen || s.seen(t);
    }
    EXPECT_TRUE(seen) << s.name << " did not happen";
    const Snapshot first = Take(r);
    Restore(r, saved);
    // Compared before any tick runs, which tells a state lost in saving or loading from one that
    // drifts apart later.
    EXPECT_EQ(Take(r), saved) << s.name << ": the load itself, " << FirstDifference(Take(r), saved);
    t.Run(s.ticks);
    const Snapshot second = Take(r);
    EXPECT_TRUE(second == first) << s.name << ": " << FirstDifference(first, second);
  }
}

INSTANTIATE_TEST_SUITE_P(RoundTrip, RoundTripScenario, ::testing::Range(0, int(Scenarios().size())),
                         [](const ::testing::TestParamInfo<int>& info) {
                           std::string name;
                           // The vector is gone once c is set, but the name is a string literal
                           // and stays valid. Test names may not hold spaces or punctuation, so
                           // "one tick" becomes "onetick"; the names must still differ after that.
                           for (const char* c = Scenarios()[info.param].name; *c; ++c)
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           return name;
                         });

TEST(RoundTrip, TwoFreshRunsAreEqual) {
  Snapshot runs[2];
  // The first race is gone before the second is built, so anything it leaves behind in globals
  // that changes the second run shows as a difference.
  for (Snapshot& run : runs) {
    fixtures::TestRaceOptions o;
    o.humans = 3;
    fixtures::TestRace t(o);
    t.SetScript(Script);
    t.Run(1500);
    run = Take(t.Race());
  }
  EXPECT_TRUE(runs[0] == runs[1]) << FirstDifference(runs[0], runs[1]);
}

}  // namespace
