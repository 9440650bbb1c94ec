/*
 * Checks two curve evaluators against small hand-computed key sets: the linked fcurve and the
 * packed key_curve read by EvalKeyCurve and EvalKeyCurveSlope. In the fcurve half, Curve usually
 * fills one block and links its keys through add_key, calc is asked for values inside and outside
 * the keys, and free_keys in the destructor hands the block back. In the packed half, Packed wraps
 * a vector, and the mode word travels with the call instead of being stored in the curve. Both
 * halves reuse the same key shapes, so places where the evaluators differ appear as different
 * expected numbers.
 */
#include "engine/models/anim/fcurve.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// Filled by position in the tests, so the member order matters: {0, 0, 2, 4} leaves its key with
// slope 2 and arrives with slope 4.
struct Key {
  float time, value, out_tangent, in_tangent;
};

// A function curve over one key block, freed with the curve.
class Curve {
 public:
  // With an empty key list, block stays null and the curve has its modes but no keys.
  Curve(const std::vector<Key>& keys, int interp, int pre, int post) {
    c.interp = interp;
    c.pre = pre;
    c.post = post;
    if (keys.empty()) return;
    block = fcurve_key::alloc_block(static_cast<int>(keys.size()));
    for (size_t i = 0; i < keys.size(); ++i) {
      fcurve_key* k = &block[i];
      k->prev = k->next = nullptr;
      k->value = keys[i].value;
      k->out_tangent = keys[i].out_tangent;
      k->in_tangent = keys[i].in_tangent;
      // The time is the one key field not written above; it goes in as an argument because add_key
      // picks the place in the list by it.
      c.add_key(k, keys[i].time);
    }
  }
  // Frees whatever the curve has linked at this moment, so a test that links keys of its own has
  // to take them out before the scope ends.
  ~Curve() { c.free_keys(); }
  fcurve c;
  fcurve_key* block = nullptr;
};

TEST(FCurve, ConstructorModes) {
  fcurve c;
  EXPECT_EQ(c.count, 0);
  EXPECT_EQ(c.first, nullptr);
  EXPECT_EQ(c.pre, kExtrapLinear);
  EXPECT_EQ(c.post, kExtrapLinear);
  EXPECT_EQ(c.interp, kInterpCubic);
  // State 2 is what a new curve starts with, and with it free_keys releases the keys; set_state(0)
  // further down takes that away.
  EXPECT_EQ(c.state, 2u);
}

TEST(FCurve, AddKeyKeepsTimeOrder) {
  Curve cv({{0.0f, 0, 0, 0}, {1.0f, 1, 0, 0}}, kInterpLinear, 0, 0);
  fcurve_key mid{}, front{}, back{};
  cv.c.add_key(&mid, 0.5f);
  cv.c.add_key(&front, -1.0f);
  cv.c.add_key(&back, 1.0f);  // equal to the last time: goes to the back
  std::vector<float> times;
  for (fcurve_key* k = cv.c.first; k; k = k->next) times.push_back(k->time);
  EXPECT_EQ(times, (std::vector<float>{-1.0f, 0.0f, 0.5f, 1.0f, 1.0f}));
  EXPECT_EQ(cv.c.count, 5);
  // The list of times cannot tell the two keys at 1.0 apart; the pointer shows that the newcomer
  // went behind the equal one.
  EXPECT_EQ(cv.c.last, &back);
  // Unlink the stack keys again so only the block is freed.
  cv.c.first = &cv.block[0];
  cv.block[0].prev = nullptr;
  // Both directions need repair: front sat before block[0], mid between the two block keys and
  // back after block[1].
  cv.block[0].next = &cv.block[1];
  cv.block[1].prev = &cv.block[0];
  cv.block[1].next = nullptr;
  cv.c.last = &cv.block[1];
}

// Keys (0, 0), (0.5, 1), (1, 3); cubic keys carry in-tangent 4 at the start, out-tangent -1 at the end.
const std::vector<Key> kThree = {{0.0f, 0.0f, 2.0f, 4.0f}, {0.5f, 1.0f, 3.0f, 3.0f}, {1.0f, 3.0f, -1.0f, 4.0f}};

struct EvalCase {
  const char* what;
  int interp, pre, post;
  float t, expected;
};

// Expected values follow from kThree by hand. Linear extrapolation extends the end segments: slope
// 2 gives -2 at t = -1, slope 4 gives 3 + 4 = 7 at t = 2. Cubic curves use the outer tangents
// instead: 4 * -1 = -4 and 3 - 1 = 2. Cycling moves -0.3 to 0.7, which is 1 + 0.2 * 4 = 1.8. From
// -1 it lands on the end time 1, where the post mode takes over: hold gives 3, cycle wraps once
// more to time 0 and gives 0.
TEST(FCurve, EvaluatesEveryKeyAndExtrapolationKind) {
  const EvalCase cases[] = {
      {"linear inside", kInterpLinear, 0, 0, 0.25f, 0.5f},
      {"linear second segment", kInterpLinear, 0, 0, 0.75f, 2.0f},
      {"step holds the earlier key", kInterpStep, 0, 0, 0.75f, 1.0f},
      {"step at a key time", kInterpStep, 0, 0, 0.5f, 1.0f},
      {"hold before", kInterpLinear, kExtrapHold, kExtrapHold, -3.0f, 0.0f},
      {"hold at the last time", kInterpLinear, kExtrapHold, kExtrapHold, 1.0f, 3.0f},
      {"hold after", kInterpLinear, kExtrapHold, kExtrapHold, 9.0f, 3.0f},
      {"linear continues first segment", kInterpLinear, kExtrapLinear, kExtrapLinear, -1.0f, -2.0f},
      {"linear continues last segment", kInterpLinear, kExtrapLinear, kExtrapLinear, 2.0f, 7.0f},
      {"cubic follows first in-tangent", kInterpCubic, kExtrapLinear, kExtrapLinear, -1.0f, -4.0f},
      {"cubic follows last out-tangent", kInterpCubic, kExtrapLinear, kExtrapLinear, 2.0f, 2.0f},
      {"cycle after", kInterpLinear, kExtrapHold, kExtrapCycle, 2.5f, 1.0f},
      {"cycle before", kInterpLinear, kExtrapCycle, kExtrapHold, -0.3f, 1.8f},
      {"cycle before to the end, then hold", kInterpLinear, kExtrapCycle, kExtrapHold, -1.0f, 3.0f},
      {"cycle before to the end, then cycle", kInterpLinear, kExtrapCycle, kExtrapCycle, -1.0f, 0.0f},
  };
  for (const EvalCase& c : cases) {
    Curve cv(kThree, c.interp, c.pre, c.post);
    EXPECT_NEAR(cv.c.calc(c.t), c.expected, 1e-5f) << c.what;
  }
}

TEST(FCurve, CubicSegmentUsesTangentsAsBezierHandles) {
  // Out-tangent 3 over a unit span puts the first handle at 1: Bezier (0, 1, 1, 1) at 0.5 = 0.875.
  Curve a({{0.0f, 0.0f, 3.0f, 0.0f}, {1.0f, 1.0f, 0.0f, 0.0f}}, kInterpCubic, 0, 0);
  EXPECT_NEAR(a.c.calc(0.5f), 0.875f, 1e-6f);
  // Flat tangents: smoothstep.
  Curve b({{0.0f, 0.0f, 0.0f, 0.0f}, {2.0f, 1.0f, 0.0f, 0.0f}}, kInterpCubic, 0, 0);
  // The span is 2, so t = 0.5 is a quarter of the way: 3 * 0.0625 - 2 * 0.015625 = 0.15625.
  EXPECT_NEAR(b.c.calc(0.5f), 0.15625f, 1e-6f);
  EXPECT_NEAR(b.c.calc(1.0f), 0.5f, 1e-6f);
}

// The key has tangents of 1, so following them to t = -10 would give 5 - 10.3 = -5.3; a lone key
// must give 5 instead. The bare 7 in the list shows that the mode value does not matter here.
TEST(FCurve, OneKeyGivesItsValueWhateverTheModes) {
  for (int mode : {kExtrapHold, kExtrapLinear, kExtrapCycle, 7}) {
    Curve cv({{0.3f, 5.0f, 1.0f, 1.0f}}, kInterpCubic, mode, mode);
    EXPECT_EQ(cv.c.calc(-10.0f), 5.0f);
    EXPECT_EQ(cv.c.calc(10.0f), 5.0f);
  }
}

TEST(FCurve, WithoutKeysGivesZero) {
  fcurve c;
  EXPECT_EQ(c.calc(0.5f), 0.0f);
  // Cycling needs a first and a last key to measure a period, so the empty curve has to answer
  // before the modes are used.
  c.pre = c.post = kExtrapCycle;
  EXPECT_EQ(c.calc(-2.0f), 0.0f);
}

TEST(FCurve, CycleOverASpanOtherThanZeroToOne) {
  // Keys (2, 0), (3, 1), (4, 3): period 2.
  Curve cv({{2.0f, 0.0f, 0, 0}, {3.0f, 1.0f, 0, 0}, {4.0f, 3.0f, 0, 0}}, kInterpLinear, kExtrapCycle, kExtrapCycle);
  // Times are shifted by whole periods into 2 to 4: 7.5 becomes 3.5 and gives 2, -3.5 becomes 2.5
  // and gives 0.5. The last key's time already counts as past the end, so 4 wraps to 2 and gives
  // 0. Near 1e12 neighbouring floats are 65536 apart, so no phase within a period of 2 is left;
  // the expected 3 is the end key's value.
  struct {
    float t, expected;
  } cases[] = {{5.0f, 1.0f}, {4.0f, 0.0f}, {7.5f, 2.0f}, {1.0f, 1.0f}, {0.5f, 0.5f}, {-3.5f, 0.5f}, {1e12f, 3.0f}};
  for (auto c : cases) EXPECT_NEAR(cv.c.calc(c.t), c.expected, 1e-5f) << c.t;
  // Every time in a long sweep stays finite and inside the key values.
  for (float t = -20.0f; t < 20.0f; t += 0.013f) {
    float v = cv.c.calc(t);
    // A NaN fails both comparisons, so this one check covers finiteness as well as range.
    EXPECT_TRUE(v >= 0.0f && v <= 3.0f) << t;
  }
}

TEST(FCurve, CycleOverAZeroSpanHolds) {
  // Two keys at one time leave a period of zero, which cannot be wrapped by. The equal time goes
  // to the back, so 5 stays the first value and 7 the last.
  Curve cv({{1.0f, 5.0f, 0, 0}, {1.0f, 7.0f, 0, 0}}, kInterpLinear, kExtrapCycle, kExtrapCycle);
  EXPECT_EQ(cv.c.calc(3.0f), 7.0f);
  EXPECT_EQ(cv.c.calc(0.0f), 5.0f);
}

TEST(FCurveDeathTest, IllegalExtrapolationModeEndsTheProcess) {
  Curve cv(kThree, kInterpLinear, 5, 0);
  EXPECT_EQ(cv.c.calc(0.5f), 1.0f);  // inside the keys the mode is never read
  // EXPECT_EXIT runs the call in a child process, so the curve here lives on and can be given
  // other modes below. The message names FcurvePostValue although the time lies before the first
  // key.
  EXPECT_EXIT(cv.c.calc(-1.0f), testing::ExitedWithCode(1),
              "fcurve::calc.*Error - FcurvePostValue: illegal extrapolation mode");
  // With pre changed to 0, the exit can come from post alone; t = 1 is the last key's time, which
  // already reads the post mode.
  cv.c.pre = 0;
  cv.c.post = 3;
  EXPECT_EXIT(cv.c.calc(1.0f), testing::ExitedWithCode(1), "illegal extrapolation mode");
}

TEST(FCurve, FreeKeysHandsBackEveryBlockAndOnlyWithItsStateBit) {
  fcurve c;
  c.interp = kInterpLinear;
  // Nine blocks pass, while the ten in the death test below end the process. The limit counts
  // blocks, not keys: there are 18 keys here.
  for (int b = 0; b < 9; ++b) {
    fcurve_key* k = fcurve_key::alloc_block(2);
    k[0].prev = k[0].next = k[1].prev = k[1].next = nullptr;
    c.add_key(&k[0], 2.0f * b);
    c.add_key(&k[1], 2.0f * b + 1.0f);
  }
  EXPECT_EQ(c.count, 18);
  // No value is written in this test, so the 0 between the keys at 16 and 17 relies on alloc_block
  // handing out zero values.
  EXPECT_NEAR(c.calc(16.5f), 0.0f, 1e-6f);
  c.free_keys();  // ASan reports anything left over
  EXPECT_EQ(c.first, nullptr);

  fcurve kept;
  fcurve_key* k = fcurve_key::alloc_block(1);
  kept.add_key(k, 0.0f);
  kept.set_state(0);  // no frees-parts bit: the keys are someone else's
  kept.free_keys();
  EXPECT_EQ(kept.first, k);
  EXPECT_EQ(k->state, kStateBlockHead);  // the block-head bit survives set_state
  // free_keys left the key alone, so the test has to release the block itself.
  fcurve_key::free_block(k);
}

TEST(FCurveDeathTest, TenKeyBlocksEndTheProcess) {
  // The curve is built inside the statement, so its blocks exist in the child process and nothing
  // remains to be freed here.
  EXPECT_EXIT(
      {
        fcurve c;
        for (int b = 0; b < 10; ++b) {
          fcurve_key* k = fcurve_key::alloc_block(1);
          c.add_key(k, static_cast<float>(b));
        }
        c.free_keys();
      },
      testing::ExitedWithCode(255), "Parent array keys.*fcvkey");
}

// Packed key curves ------------------------------------------------------------------------

struct Packed {
  // The curve points into the vector's buffer, so keys must not be resized or replaced while the
  // curve is in use.
  explicit Packed(std::vector<key_triple> k) : keys(std::move(k)) {
    curve.count = static_cast<std::uint32_t>(keys.size());
    curve.keys = keys.empty() ? nullptr : keys.data();
  }
  std::vector<key_triple> keys;
  key_curve curve;
};

// In these cases the upper hex digit picks the interpolation (0 cubic, 1 step, 2 linear) and the
// lower one the extrapolation (1 hold, 2 linear, 4 cycle). Past the end, 0x22 follows the chord
// from first to last key: slope 3, so 3 + 3 = 6, where fcurve gives 7 for the same keys. Before
// the start it extends the first segment, slope 2, to -2.
TEST(KeyCurve, ModesOfEvalKeyCurve) {
  Packed p({{0.0f, 0.0f, 4.0f}, {0.5f, 1.0f, 3.0f}, {1.0f, 3.0f, -1.0f}});
  struct {
    const char* what;
    std::uint32_t mode;
    float t, expected;
  } cases[] = {
      {"linear inside", 0x21, 0.25f, 0.5f},
      {"step inside", 0x11, 0.75f, 1.0f},
      {"hold before", 0x01, -2.0f, 0.0f},
      {"hold after", 0x21, 5.0f, 3.0f},
      {"unknown extrapolation holds", 0x2F, 5.0f, 3.0f},
      {"chord after the last key", 0x22, 2.0f, 6.0f},
      {"first segment before the first key", 0x22, -1.0f, -2.0f},
      {"cubic: last tangent after", 0x02, 2.0f, 2.0f},
      {"cubic: first tangent before", 0x02, -1.0f, -4.0f},
      {"cycle after", 0x24, 2.5f, 1.0f},
      {"cycle before", 0x24, -0.3f, 1.8f},
  };
  for (auto& c : cases) EXPECT_NEAR(EvalKeyCurve(p.curve, c.t, c.mode), c.expected, 1e-5f) << c.what;
}

TEST(KeyCurve, StepAtAKeyTimeDependsOnTheSearchDirection) {
  Packed p({{0.0f, 0.0f, 0}, {0.1f, 10.0f, 0}, {0.2f, 20.0f, 0}, {0.9f, 30.0f, 0}, {1.0f, 40.0f, 0}});
  // Guess index 1 for t = 0.2: the search moves up onto key 2 and gives its own value.
  EXPECT_EQ(EvalKeyCurve(p.curve, 0.2f, 0x11), 20.0f);
  // Guess index 4 for t = 0.9: the search moves down onto key 3 and gives key 2's value.
  EXPECT_EQ(EvalKeyCurve(p.curve, 0.9f, 0x11), 20.0f);
  // Halfway between key 2 at 0.2 and key 3 at 0.9, hence halfway from 20 to 30.
  EXPECT_NEAR(EvalKeyCurve(p.curve, 0.55f, 0x21), 25.0f, 1e-4f);
}

// The guesses 1 and 4 noted in the previous test match time multiplied by key count. Here that
// product would be 22 for t = 7.5 with three keys, so a start index has to be limited to the
// array.
TEST(KeyCurve, TimesBeyondOneStayInsideTheArray) {
  Packed p({{0.0f, 0.0f, 1}, {5.0f, 5.0f, 1}, {10.0f, 10.0f, 1}});
  EXPECT_NEAR(EvalKeyCurve(p.curve, 7.5f, 0x21), 7.5f, 1e-5f);
  EXPECT_NEAR(EvalKeyCurve(p.curve, 2.5f, 0x21), 2.5f, 1e-5f);
  key_triple out{};
  EvalKeyCurveSlope(p.curve, 9.0f, 0x21, &out);
  EXPECT_NEAR(out.value, 9.0f, 1e-5f);
  Packed cyc({{2.0f, 0.0f, 0}, {3.0f, 1.0f, 0}, {4.0f, 3.0f, 0}});
  EXPECT_NEAR(EvalKeyCurve(cyc.curve, 7.5f, 0x24), 2.0f, 1e-5f);
}

TEST(KeyCurve, EmptyAndSingleKeyCurves) {
  Packed none({});
  EXPECT_EQ(EvalKeyCurve(none.curve, 0.5f, 0x22), 0.0f);
  // Starts at ones, so a result of 0 proves that the call wrote it.
  key_triple out{1, 1, 1};
  EvalKeyCurveSlope(none.curve, 0.5f, 0x22, &out);
  EXPECT_EQ(out.value, 0.0f);
  Packed one({{0.0f, 4.0f, 2.0f}});
  // Following the tangent would give 4 + 2 * 9 = 22; a single key holds its value, yet the slope
  // evaluator below still reports its tangent.
  EXPECT_EQ(EvalKeyCurve(one.curve, 9.0f, 0x22), 4.0f);
  EvalKeyCurveSlope(one.curve, 9.0f, 0x22, &out);
  EXPECT_EQ(out.time, 9.0f);
  EXPECT_EQ(out.value, 4.0f);
  EXPECT_EQ(out.tangent, 2.0f);
}

TEST(KeyCurve, SlopeEvaluator) {
  Packed line({{0.0f, 0.0f, 1.0f}, {1.0f, 1.0f, 1.0f}});
  key_triple out{};
  // Cubic: de Casteljau value; the slope is a third of the derivative.
  EvalKeyCurveSlope(line.curve, 0.25f, 0x00, &out);
  EXPECT_EQ(out.time, 0.25f);
  EXPECT_NEAR(out.value, 0.25f, 1e-6f);
  EXPECT_NEAR(out.tangent, 1.0f / 3.0f, 1e-6f);
  // Step and linear leave the slope member alone.
  out.tangent = 99.0f;
  EvalKeyCurveSlope(line.curve, 0.5f, 0x10, &out);
  EXPECT_EQ(out.value, 0.0f);
  EXPECT_EQ(out.tangent, 99.0f);
  EvalKeyCurveSlope(line.curve, 0.5f, 0x20, &out);
  EXPECT_NEAR(out.value, 0.5f, 1e-6f);
  EXPECT_EQ(out.tangent, 99.0f);
  // Hold writes slope 0; linear extrapolation writes the end key's tangent.
  EvalKeyCurveSlope(line.curve, 3.0f, 0x01, &out);
  EXPECT_EQ(out.value, 1.0f);
  EXPECT_EQ(out.tangent, 0.0f);
  // Tangents 2 and -3 differ from the segment's slope of 1, so the source of the result shows: 0 -
  // 2 = -2 before the start and 1 - 3 = -2 after the end. The segment would have given -1 and 2.
  Packed bent({{0.0f, 0.0f, 2.0f}, {1.0f, 1.0f, -3.0f}});
  EvalKeyCurveSlope(bent.curve, -1.0f, 0x22, &out);  // bit 0x20 plays no part here
  EXPECT_EQ(out.value, -2.0f);
  EXPECT_EQ(out.tangent, 2.0f);
  EvalKeyCurveSlope(bent.curve, 2.0f, 0x02, &out);
  EXPECT_EQ(out.value, -2.0f);
  EXPECT_EQ(out.tangent, -3.0f);
}

}  // namespace
