// Bikes against bikes and against fallen riders, and a pack of bikes pushed about for a while.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "race/contact/contact.h"
#include "race/core/library_state.h"
#include "race/race_globals.h"
#include "race/rider/rider.h"
#include "tests/race/contact/contact_circuit.h"

namespace contact_test {
namespace {

// Each test puts bikes down near 200 m on the racing line, makes the contact call and reads back
// forces, peaks, flags, animations and events. BikeContact links its bikes through psNext, which
// CollideBikes follows from the bike it is called on; RiderContact hands CollideRider a crashed
// bike whose rider has been moved in front of bike 0. Tests that loop over cases call SetUp again
// to put the bikes back on the grid and empty the event list. The last test runs the contact calls
// together with integration for 400 ticks.
constexpr float kStraight = 200.0f;

// Unit vectors in the horizontal plane: heading 0 gives +z ahead and +x to the right.
stVector3 Ahead(float h) { return {std::sin(h), 0.0f, std::cos(h)}; }
stVector3 Right(float h) { return {std::cos(h), 0.0f, -std::sin(h)}; }

class BikeContact : public ContactOnCircuit {
 protected:
  // Bike 0 on the line and bike 1 `gap` metres to its right, both at 20 m/s along the line,
  // bike 1 also closing in at `closing` m/s; a ring of the two.
  void SideBySide(float gap, float closing = 0.0f) {
    const float h = LineHeading(kStraight);
    Place(0, kStraight, 0.0f, 0.0f, VecScale(Ahead(h), 20.0f));
    Place(1, kStraight, gap, 0.0f, VecAdd(VecScale(Ahead(h), 20.0f), VecScale(Right(h), -closing)));
    Ring({0, 1});
    // Cleared last, so that the tests count only what the collision call itself raises.
    race_.events.clear();
  }
  // The last bike links back to the first: {0, 2, 1} gives 0 to 2 to 1 to 0. Bikes not named keep
  // the link they had.
  void Ring(std::initializer_list<int> order) {
    const std::vector<int> o(order);
    for (std::size_t i = 0; i < o.size(); ++i) bikes_[o[i]].psNext = &bikes_[o[(i + 1) % o.size()]];
  }
  // Takes in any height difference between the two, so the result can tilt slightly from the
  // line's right.
  stVector3 Between(int a, int b) {
    stVector3 n = VecSub(bikes_[b].sBody.vPosition, bikes_[a].sBody.vPosition);
    VecNormalise(n);
    return n;
  }
};

TEST_F(BikeContact, BikesSideBySideNotClosingRepelWith2kNEach) {
  struct Case {
    float gap;
    bool touch;
  };
  // 0.5 m apart is beyond the 0.45 m contact distance.
  for (const Case& c : {Case{0.4f, true}, Case{0.5f, false}}) {
    SCOPED_TRACE(c.gap);
    SetUp();
    SideBySide(c.gap);
    bikes_[0].CollideBikes();
    if (!c.touch) {
      EXPECT_EQ(bikes_[0].sBody.vForce.x, 0.0f);
      EXPECT_TRUE(race_.events.empty());
      continue;
    }
    // The push acts along the line between the centres, away from the other bike, so the two
    // forces are equal and opposite.
    const stVector3 n = Between(0, 1);
    EXPECT_FLOAT_EQ(bikes_[0].sBody.vForce.x, -2000.0f * n.x);
    EXPECT_FLOAT_EQ(bikes_[0].sBody.vForce.z, -2000.0f * n.z);
    EXPECT_FLOAT_EQ(bikes_[1].sBody.vForce.x, 2000.0f * n.x);
    EXPECT_FLOAT_EQ(bikes_[1].sBody.vForce.z, 2000.0f * n.z);
    // Bike 0's front end touches bike 1's front end.
    const float h = LineHeading(kStraight);
    // The push on bike 0 acts at bike 1's front end, 0.8 m ahead of its centre. With the bikes
    // level, the 0.4 m sideways part of the arm is parallel to the force and adds nothing, which
    // leaves about 2000 * 0.8 = 1600 Nm of yaw.
    const stVector3 c1 = VecAdd(bikes_[1].sBody.vPosition, VecScale(Ahead(bikes_[1].fHeading), 0.8f));
    const stVector3 torque = VecCross(VecSub(c1, bikes_[0].sBody.vPosition), VecScale(n, -2000.0f));
    EXPECT_NEAR(bikes_[0].sBody.vTorque.y, torque.y, 1.0f);
    // Checks the expected value itself: half of those 1600 Nm is the floor, so the comparison
    // above can't pass with both torques near zero.
    EXPECT_GT(std::fabs(torque.y), 1000.0f * 0.8f * std::fabs(VecDot(n, Right(h))));
    EXPECT_FLOAT_EQ(bikes_[0].afPeakContactForce[2], 2000.0f);
    EXPECT_FLOAT_EQ(bikes_[1].afPeakContactForce[2], 2000.0f);
    // One call raises one event for the pair, although both bikes are pushed.
    ASSERT_EQ(race_.Count(BIKE_EVENT_CONTACT), 1);
    EXPECT_EQ(race_.events.back().Word(0), 0);
    EXPECT_EQ(race_.events.back().Word(1), 1);
    EXPECT_FALSE(bikes_[0].dwFlags & BIKE_CRASHED);
  }
}

TEST_F(BikeContact, AHardHitCrashesBothAndABoardingRiderIsThrownOff) {
  struct Case {
    float leanTarget;
    bool boarding;
    std::int32_t own, other;
  };
  // The sign of bike 0's lean target picks the animation for both riders: high for plus, low for
  // minus. A boarding rider on bike 1 gets hit or side instead.
  for (const Case& c : {Case{0.2f, false, ANIM_CRASH_HIGH, ANIM_CRASH_HIGH}, Case{-0.2f, false, ANIM_CRASH_LOW, ANIM_CRASH_LOW},
                        Case{0.2f, true, ANIM_CRASH_HIGH, ANIM_CRASH_HIT}, Case{-0.2f, true, ANIM_CRASH_LOW, ANIM_CRASH_SIDE}}) {
    SCOPED_TRACE(c.leanTarget * (c.boarding ? 2.0f : 1.0f));
    SetUp();
    entries_[0].dwFlags |= ENTRY_CRASH_DAMAGE;
    SideBySide(0.4f, 10.0f);
    bikes_[0].fLeanTarget = c.leanTarget;
    if (c.boarding) bikes_[1].sRider.PlayAnimation(ANIM_BOARD_RIGHT);
    bikes_[0].CollideBikes();
    const float force = bikes_[0].afPeakContactForce[2];
    // The force grows with the closing speed along the push: 50 * 10 m/s gives 500 N per kg, so
    // passing 100000 N takes a bike of more than 200 kg.
    const float closing = 50.0f * 10.0f * bikes_[1].sBody.fMass * VecDot(Between(0, 1), Right(LineHeading(kStraight)));
    EXPECT_NEAR(force, closing, 0.01f * closing);
    // An assertion, because the crash checks below mean nothing for a weaker hit.
    ASSERT_GT(force, 100000.0f);
    EXPECT_TRUE(bikes_[0].dwFlags & BIKE_CRASHED);
    EXPECT_TRUE(bikes_[1].dwFlags & BIKE_CRASHED);
    EXPECT_EQ(bikes_[0].sRider.iAnimation, c.own);
    EXPECT_EQ(bikes_[1].sRider.iAnimation, c.other);
    // Damage only where the entry has it on.
    EXPECT_FLOAT_EQ(bikes_[0].fDamage, force * 0.0000005f);
    EXPECT_EQ(bikes_[1].fDamage, 0.0f);
  }
}

TEST_F(BikeContact, BikesLevelOnTheLineSplitTheirLateralTargets) {
  SideBySide(0.4f);
  // The left bike starts with the target further right. Afterwards the targets lie 0.2 either side
  // of their mean of 0.5, in the same order as the bikes.
  bikes_[0].fCpuLateral = 1.0f;
  bikes_[1].fCpuLateral = 0.0f;
  bikes_[0].CollideBikes();
  EXPECT_FLOAT_EQ(bikes_[1].fCpuLateral, 0.7f);  // further right: the plus
  EXPECT_FLOAT_EQ(bikes_[0].fCpuLateral, 0.3f);
}

TEST_F(BikeContact, AHumanTouchingACpuBikeMakesItWobbleAndSometimesGesture) {
  struct Case {
    std::int32_t tick, animation;
    bool gesture;
  };
  // Animation 9 gestures at ticks 100 and 1100 but not at 1300. Animations 34 and 35 don't gesture
  // even at tick 100, while the wobble comes in every case.
  for (const Case& c : {Case{100, 9, true}, Case{1100, 9, true}, Case{1300, 9, false}, Case{100, 34, false},
                        Case{100, 35, false}}) {
    SCOPED_TRACE(c.tick * 1000 + c.animation);
    SetUp();
    entries_[0].psPlayer = &human_;
    SideBySide(0.4f);
    g_raceLibrary.iTickCount = c.tick;
    bikes_[1].sRider.PlayAnimation(c.animation);
    bikes_[0].CollideBikes();
    EXPECT_FLOAT_EQ(bikes_[1].fWobbleTimer, 0.5f);
    EXPECT_EQ(bikes_[0].fWobbleTimer, 0.0f);
    EXPECT_EQ((bikes_[1].dwFlags & BIKE_GESTURE) != 0, c.gesture);
    EXPECT_FALSE(bikes_[0].dwFlags & BIKE_GESTURE);
  }
}

TEST_F(BikeContact, TheWalkAheadSkipsFarBikesAndStopsBeyond10m) {
  struct Case {
    float ahead, offset;  // of bike 2, which rides between bike 0 and bike 1 in the ring
    bool touch;
  };
  // Bike 2 is out of touching range both times. At 5 m the walk passes it and still finds bike 1;
  // at 10.5 m it ends there, so bike 1 goes unnoticed although it is only 0.4 m away.
  for (const Case& c : {Case{5.0f, 3.0f, true}, Case{10.5f, 0.0f, false}}) {
    SCOPED_TRACE(c.ahead);
    SetUp();
    SideBySide(0.4f);
    Place(2, kStraight + c.ahead, c.offset);
    Ring({0, 2, 1});
    bikes_[0].CollideBikes();
    EXPECT_EQ(race_.Count(BIKE_EVENT_CONTACT), c.touch ? 1 : 0);
    EXPECT_EQ(bikes_[2].sBody.vForce.x, 0.0f);
  }
}

TEST_F(BikeContact, NoContactForARiderOutOrAnEntryWithoutContacts) {
  for (int which = 0; which < 4; ++which) {
    SCOPED_TRACE(which);
    SetUp();
    SideBySide(0.4f);
    CBike& b = bikes_[which % 2];
    if (which < 2) b.SetOut(true);
    else entries_[which % 2].dwFlags |= ENTRY_NO_CONTACT;
    bikes_[0].CollideBikes();
    EXPECT_TRUE(race_.events.empty());
    EXPECT_EQ(bikes_[1].sBody.vForce.x, 0.0f);
  }
}

TEST_F(BikeContact, BikesAtOnePointPushAlongTheSideAxis) {
  SideBySide(0.0f);
  bikes_[1].sBody.vPosition = bikes_[0].sBody.vPosition;
  bikes_[0].CollideBikes();
  // With no distance between the centres there is no direction to normalise, so column 0 of bike
  // 0's rotation, its side axis, stands in; bike 0 goes to the minus side.
  const stMatrix3& m = bikes_[0].sBody.mRotation;
  EXPECT_FLOAT_EQ(bikes_[0].sBody.vForce.x, -2000.0f * m.m[0][0]);
  EXPECT_FLOAT_EQ(bikes_[0].sBody.vForce.z, -2000.0f * m.m[2][0]);
  EXPECT_FLOAT_EQ(bikes_[1].sBody.vForce.x, 2000.0f * m.m[0][0]);
  for (float v : {bikes_[0].sBody.vTorque.x, bikes_[0].sBody.vTorque.y, bikes_[0].sBody.vTorque.z})
    EXPECT_TRUE(std::isfinite(v));
}

class RiderContact : public ContactOnCircuit {
 protected:
  // Bike 0 at `kmh` along the line; bike 1 crashed, its rider in `animation` 0.1 m ahead of
  // bike 0's front wheel contact point (`ahead`), lying still.
  void RiderAhead(float kmh, std::int32_t animation, float ahead = 0.1f) {
    const float h = LineHeading(kStraight);
    Place(0, kStraight, 0.0f, 0.0f, VecScale(Ahead(h), kmh / 3.6f));
    // Bike 1 itself stands 30 m off, so only its rider is within reach of bike 0.
    Place(1, kStraight + 30.0f, 0.0f);
    bikes_[1].Crash(animation);
    CRider& r = bikes_[1].sRider;
    // Written after Crash so that this place and the zero velocity stand. The contact offset is
    // added without rotating it, as a world-space offset from the centre.
    r.vPosition = VecAdd(VecAdd(bikes_[0].sBody.vPosition, bikes_[0].sFront.vContact), VecScale(Ahead(h), ahead));
    r.vVelocity = {};
    race_.events.clear();
  }
  CRider& rider() { return bikes_[1].sRider; }
};

TEST_F(RiderContact, ALyingRiderHitAt160KmhPlays36AndIsCarriedOn) {
  RiderAhead(160.0f, ANIM_CRASH_SIDE);
  CBike& b = bikes_[0];
  const stVector3 momentum = b.sBody.vLinearMomentum;
  ASSERT_TRUE(b.CollideRider(&bikes_[1]));
  EXPECT_EQ(rider().iAnimation, ANIM_CRASH_HIGH);
  // At 160 km/h the bike does 44.4 m/s and the rider leaves at 46.7 m/s, a little faster than the
  // bike that hit him.
  EXPECT_FLOAT_EQ(rider().vVelocity.x, 1.05f * b.sBody.vVelocity.x);
  EXPECT_FLOAT_EQ(rider().vVelocity.z, 1.05f * b.sBody.vVelocity.z);
  // n is the rider's direction (straight ahead) with the direction of motion: along the
  // motion, so the bike is braked by its momentum / 0.015 s.
  EXPECT_NEAR(VecDot(b.sBody.vForce, VecScale(momentum, 1.0f / VecLength(momentum))),
              -66.66667f * VecLength(momentum), 0.001f * 66.66667f * VecLength(momentum));
}

TEST_F(RiderContact, BetweenFiftyAnd150KmhTheAnimationFollowsTheTable) {
  struct Case {
    float kmh;
    std::int32_t from, to;
    bool onFoot;
  };
  // The upper bound is inclusive: 150 km/h still follows the table and 151 gives 36. A rider on
  // foot gets 91 at 40 km/h as well as at 100, while 14 stays 14 at 40.
  const Case cases[] = {{100.0f, 14, 93, false}, {100.0f, 51, 93, false}, {100.0f, 18, 94, false},
                        {100.0f, 49, 94, false}, {100.0f, 24, 24, false}, {100.0f, 60, 24, false},
                        {100.0f, 60, 91, true},  {40.0f, 60, 91, true},   {40.0f, 14, 14, false},
                        {150.0f, 14, 93, false}, {151.0f, 14, 36, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kmh * 1000.0f + static_cast<float>(c.from));
    SetUp();
    // Written for both values, since animation 60 leads to 24 without the flag and to 91 with it.
    g_animations[c.from].dwFlags = c.onFoot ? std::uint32_t{ANIM_ON_FOOT} : 0u;
    RiderAhead(c.kmh, c.from);
    // The hit counts even where the animation stays as it was.
    EXPECT_TRUE(bikes_[0].CollideRider(&bikes_[1]));
    EXPECT_EQ(rider().iAnimation, c.to);
    g_animations[c.from].dwFlags = 0;
  }
}

TEST_F(RiderContact, NoContactWhenTheRiderIsFasterAwayOrOutOfReach) {
  struct Case {
    const char* what;
    float kmh;
    std::int32_t animation;
    float ahead;
    float riderSpeed;  // along the line, times the bike's speed
  };
  // A still rider in 24, 0.1 m ahead of a bike at 100 km/h, is hit in the test above; each row
  // changes one thing from that. 7 km/h is 1.94 m/s, just under the limit.
  const Case cases[] = {{"moving away", 100.0f, 24, 0.1f, 3.0f}, {"beyond 0.8 m", 100.0f, 24, 0.85f, 0.0f},
                        {"bike slower than 2 m/s", 7.0f, 24, 0.1f, 0.0f}, {"rider in 10", 100.0f, 10, 0.1f, 0.0f},
                        {"rider in 36", 100.0f, 36, 0.1f, 0.0f},  {"rider boarding", 100.0f, 105, 0.1f, 0.0f},
                        {"rider boarding left", 100.0f, 129, 0.1f, 0.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    RiderAhead(c.kmh, 24, c.ahead);
    // Sets the number directly, so the rider's other state stays that of the crash in 24.
    rider().iAnimation = c.animation;
    rider().vVelocity = VecScale(bikes_[0].sBody.vVelocity, c.riderSpeed);
    const stVector3 before = rider().vVelocity;
    EXPECT_FALSE(bikes_[0].CollideRider(&bikes_[1]));
    EXPECT_EQ(bikes_[0].sBody.vForce.x, 0.0f);
    EXPECT_EQ(rider().vVelocity.x, before.x);
  }
}

TEST_F(RiderContact, ARiderOnTheContactPointIsPushedAlongTheMotion) {
  RiderAhead(100.0f, 24, 0.0f);
  CBike& b = bikes_[0];
  ASSERT_TRUE(b.CollideRider(&bikes_[1]));
  const stVector3 f = b.sBody.vForce;
  for (float v : {f.x, f.y, f.z}) EXPECT_TRUE(std::isfinite(v));
  // The cosine between force and velocity: -1 means the bike is braked straight against its
  // motion, the direction used when the rider's own offset has no length.
  EXPECT_NEAR(VecDot(f, b.sBody.vVelocity) / (VecLength(f) * b.fSpeed), -1.0f, 1e-5f);
}

// Reads pose and momentum rather than forces, because a bad force reaches them through Integrate.
bool Finite(const CBike& b) {
  const CRigidBody& s = b.sBody;
  const float v[] = {s.vPosition.x, s.vPosition.y, s.vPosition.z, s.qOrientation.w, s.qOrientation.x,
                     s.qOrientation.y, s.qOrientation.z, s.vLinearMomentum.x, s.vLinearMomentum.y,
                     s.vLinearMomentum.z, s.vAngularMomentum.x, s.vAngularMomentum.y, s.vAngularMomentum.z,
                     b.fDamage, b.afPeakContactForce[0], b.afPeakContactForce[1], b.afPeakContactForce[2],
                     b.sRider.vPosition.x, b.sRider.vPosition.y, b.sRider.vVelocity.x, b.fCpuLateral};
  for (float x : v)
    if (!std::isfinite(x)) return false;
  return true;
}

// A pack thrown together at random speeds and spins, with gravity and the contacts of the
// tick (no tyres): every value stays finite.
TEST_F(ContactOnCircuit, APackPushedAboutStaysFinite) {
  // The fixed seed repeats the same pack on every run of one build. The order in which call
  // arguments draw their numbers is up to the compiler.
  std::mt19937 random(24);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  for (int i = 0; i < kBikes; ++i) {
    entries_[i].dwFlags |= ENTRY_CRASH_DAMAGE;
    const float h = LineHeading(kStraight);
    Place(i, kStraight + 0.6f * static_cast<float>(i), 0.3f * u(random), 0.5f * u(random),
          VecAdd(VecScale(Ahead(h), 30.0f + 30.0f * u(random)), VecScale(Right(h), 20.0f * u(random))));
    // Set after Place, which zeroes the spin, hence the second UpdateDerived.
    bikes_[i].sBody.vAngularMomentum = {50.0f * u(random), 50.0f * u(random), 50.0f * u(random)};
    bikes_[i].sBody.UpdateDerived();
    bikes_[i].psNext = &bikes_[(i + 1) % kBikes];
    if (i % 2) bikes_[i].Crash(ANIM_CRASH_SIDE);
  }
  for (int tick = 0; tick < 400; ++tick) {
    g_raceLibrary.iTickCount = tick;
    for (CBike& b : bikes_) {
      b.UpdateTrackPosition();
      b.BodyContacts();
      b.sBody.vForce.y -= 9.81f * b.sBody.fMass;
    }
    // A loop of its own: CollideBikes also pushes the other bike, and a later UpdateTrackPosition
    // would clear that push from its accumulators.
    for (CBike& b : bikes_) b.CollideBikes();
    for (CBike& b : bikes_)
      if (!(b.dwFlags & BIKE_CRASHED))
        for (CBike& o : bikes_)
          if (&o != &b && (o.dwFlags & BIKE_CRASHED)) b.CollideRider(&o);
    // Integration waits until all forces are in, so every contact sees the bikes at the same
    // moment.
    for (CBike& b : bikes_) {
      b.sBody.Integrate();
      b.PostStep();
      ASSERT_TRUE(Finite(b)) << "tick " << tick << " bike " << b.iNumber;
    }
  }
}

}  // namespace
}  // namespace contact_test
