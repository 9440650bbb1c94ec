// The skid trail as a member of the bike: laid at the end of the bike's post-step for riding
// and crashed bikes alike, never for a ghost entry; restarted by a respawn, its open marks
// forgotten by a state load; and the test reset emptying the particle pool.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/world/zolvane.h"
#include "race/core/library_state.h"
#include "race/effects/effects.h"
#include "tests/fixtures/race/circuit_grid.h"
#include "tests/fixtures/race/test_race.h"

namespace {

fixtures::TestRaceOptions TwoBikes() {
  fixtures::TestRaceOptions o;
  o.bikes = 2;
  return o;
}

// Two bikes a few ticks off the grid, a skid-mark set over the whole circuit.
class BikeSkidTrail : public ::testing::Test {
 protected:
  BikeSkidTrail() : t_(TwoBikes()), grid_("none", nullptr, 0) {
    fixtures::CoverCircuit(grid_);
    marks_.reset(CSkidMarks::Create(64, &grid_));
    t_.Run(5);
    g_particles.psSkidMarks = marks_.get();
  }
  ~BikeSkidTrail() override { g_particles.psSkidMarks = nullptr; }

  // The rear tyre sliding on tarmac under load.
  void Slide(CBike& b) {
    ASSERT_NE(b.sRear.psGround, nullptr);
    ASSERT_NE(b.sRear.psGround->pPolygon, nullptr);
    b.sRear.psGround->iSurface = 0;
    b.sRear.fAdhesion = 0.5f;
    b.sRear.fNormalForce = 1000.0f;
    b.sRear.fAppliedForce = 300.0f;
  }
  int QuadsInUse() const {
    int n = 0;
    for (int i = 0; i < marks_->iCapacity; ++i) n += marks_->pQuads[i].dwFlags & 1u;
    return n;
  }

  fixtures::TestRace t_;
  CVisMap grid_;
  std::unique_ptr<CSkidMarks> marks_;
};

TEST_F(BikeSkidTrail, ThePostStepLaysTheTyreMarkUnlessTheEntryIsAGhost) {
  struct Case {
    const char* name;
    std::uint32_t entryFlags;
    bool crashed;
    bool marks;
  };
  const Case cases[] = {{"riding", 0, false, true}, {"crashed", 0, true, true}, {"ghost", ENTRY_GHOST_B, false, false}};
  for (const Case& c : cases) {
    marks_->Clear();
    CBike& b = t_.Bike(0);
    EXPECT_EQ(b.GetSkidMarks(), &b.sSkidTrail);
    EXPECT_EQ(b.sSkidTrail.psBike, &b);
    b.sSkidTrail.Forget();
    const std::uint32_t flags = t_.Entry(0).dwFlags;
    t_.Entry(0).dwFlags |= c.entryFlags;
    if (c.crashed) b.dwFlags |= BIKE_CRASHED;
    Slide(b);
    b.PostStep();
    EXPECT_EQ(QuadsInUse() > 0, c.marks) << c.name;
    EXPECT_EQ(b.sSkidTrail.asWheels[1].psOpen != nullptr, c.marks) << c.name;
    t_.Entry(0).dwFlags = flags;
    b.dwFlags &= ~BIKE_CRASHED;
  }
}

TEST_F(BikeSkidTrail, ARespawnRestartsTheTrailAndAStateLoadForgetsItsMarks) {
  CBike& b = t_.Bike(1);
  std::vector<unsigned char> state(kStoredBikeStateSize);
  b.SaveState(state.data());
  Slide(b);
  b.PostStep();
  ASSERT_NE(b.sSkidTrail.asWheels[1].psOpen, nullptr);
  b.LoadState(state.data());  // no mark joins the old position to the new one
  EXPECT_EQ(b.sSkidTrail.asWheels[1].psOpen, nullptr);
  EXPECT_EQ(b.sSkidTrail.asWheels[1].psPrevious, nullptr);
  t_.Run(1);  // the contacts placed afresh
  Slide(b);
  b.PostStep();
  b.sSkidTrail.asWheels[1].afTimers[2] = 0.5f;
  b.Respawn(false);
  EXPECT_EQ(b.sSkidTrail.asWheels[1].psOpen, nullptr);
  EXPECT_EQ(b.sSkidTrail.asWheels[1].afTimers[2], 0.0f);
  ASSERT_NE(b.sSkidTrail.pafContactTimers, nullptr);
  for (int i = 0; i < kTrailContactPoints; ++i)
    for (float timer : b.sSkidTrail.pafContactTimers[i]) EXPECT_EQ(timer, 0.0f);
}

TEST(RaceLibraryReset, EmptiesTheParticlePool) {
  g_particles.asEmitters[7].bActive = 1;
  g_particles.asEmitters[7].fAge = 2.0f;
  g_particles.psKinds = new stEffect[3]();
  g_particles.iNumKinds = 3;
  g_particles.psEngine = reinterpret_cast<CEngine*>(&g_particles);
  ResetRaceLibraryForTest();
  EXPECT_EQ(g_particles.asEmitters[7].bActive, 0);
  EXPECT_EQ(g_particles.asEmitters[7].fAge, 0.0f);
  EXPECT_EQ(g_particles.psKinds, nullptr);
  EXPECT_EQ(g_particles.iNumKinds, 0);
  EXPECT_EQ(g_particles.psEngine, nullptr);
}

}  // namespace
