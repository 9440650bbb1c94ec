#include "engine/models/anim/anim_path.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

struct KeyDef {
  vec4 in, pos, out;
};

// Builds a path the way the animation loader does: append, measure the key before, finish.
void BuildPath(anim_path& path, const std::vector<KeyDef>& defs) {
  path_key* keys = path.alloc_keys(static_cast<int>(defs.size()));
  for (size_t i = 0; i < defs.size(); ++i) {
    keys[i].in_handle = defs[i].in;
    keys[i].position = defs[i].pos;
    keys[i].out_handle = defs[i].out;
    path.insert_key(&keys[i], 1100);
    if (i > 0) path.segment_length(keys[i].prev);
  }
  path.segment_length(path.last);
  path.finish(path.first);
}

// A straight key at x with handles a third of a unit either side: the segments are uniform in u.
KeyDef Straight(float x) {
  return {{x - 1.0f / 3.0f, 0, 0, 1}, {x, 0, 0, 1}, {x + 1.0f / 3.0f, 0, 0, 1}};
}

// One chord of a sixth of a unit straight segment, with the 0.001 under the root.
const float kChord = std::sqrt(1.0f / 36.0f + 0.001f);

TEST(AnimPath, StraightSegmentMeasuresSixChords) {
  anim_path p;
  BuildPath(p, {Straight(0), Straight(1), Straight(2)});
  EXPECT_EQ(p.count, 3);
  EXPECT_NEAR(p.first->segment_length, 6 * kChord, 1e-5f);  // 1.0178, not 1
  EXPECT_EQ(p.last->segment_length, 0.0f);
  EXPECT_NEAR(p.last->distance, 12 * kChord, 1e-5f);
  EXPECT_EQ(p.tolerance, -16.0f);
  path_length_pair t[7];
  ASSERT_TRUE(p.build_length_table(p.first, t));
  EXPECT_EQ(t[0].u, 0.0f);
  EXPECT_EQ(t[6].u, 1.0f);
  EXPECT_EQ(t[6].s, p.first->segment_length);  // the table ends at the stored length
  EXPECT_FALSE(p.build_length_table(p.last, t));
}

TEST(AnimPath, SegmentEndsAtTheNextKeysPosition) {
  // A curved segment whose power form at u = 1 rounds away from the next key's position: the
  // length runs from the key's position over the five samples to the next key's position.
  anim_path p;
  BuildPath(p, {{{0, 0, 0, 0}, {1, 2, 3, 0}, {4, 1, 2, 0}}, {{7, 5, 1, 0}, {9.3f, 6.1f, 0.7f, 0}, {0, 0, 0, 0}}});
  auto chord = [](const vec4& a, const vec4& b) {
    float dx = b.x - a.x, dy = b.y - a.y, dz = b.z - a.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz + 0.001f);
  };
  vec4 prev = p.first->position;
  float want = 0.0f;
  for (float u = 0.16666667f; u <= 0.9166667f; u += 0.16666667f) {
    vec4 q;
    path_segment_point(q, *p.first, u);
    want += chord(prev, q);
    prev = q;
  }
  want += chord(prev, p.last->position);
  EXPECT_EQ(p.first->segment_length, want);
  path_length_pair t[7];
  ASSERT_TRUE(p.build_length_table(p.first, t));
  EXPECT_EQ(t[6].s, want);
}

TEST(AnimPath, PointAtDistance) {
  anim_path p;
  BuildPath(p, {Straight(0), Straight(1), Straight(2)});
  const float L = p.length();
  struct {
    float d, x;
  } cases[] = {{-1.0f, 0.0f}, {0.0f, 0.0f}, {1.5f * kChord, 0.25f}, {3 * kChord, 0.5f},
               {6 * kChord + 1.5f * kChord, 1.25f}, {L, 2.0f}, {L + 5.0f, 2.0f}};
  for (auto c : cases) {
    vec4 out;
    p.point_at(out, c.d);
    EXPECT_NEAR(out.x, c.x, 1e-5f) << c.d;
    EXPECT_NEAR(out.y, 0.0f, 1e-6f);
  }
}

TEST(AnimPath, BezierArcPointAndNearestDistance) {
  // A quarter circle of radius 1 from (1, 0) to (0, 1) as one Bezier segment.
  const float k = 0.5522848f;
  anim_path p;
  BuildPath(p, {{{1, -k, 0, 0}, {1, 0, 0, 0}, {1, k, 0, 0}}, {{k, 1, 0, 0}, {0, 1, 0, 0}, {-k, 1, 0, 0}}});
  const float L = p.length();
  EXPECT_NEAR(L, 1.577979f, 1e-5f);  // six chords of the arc, each with its 0.001
  vec4 mid;
  p.point_at(mid, L / 2);
  EXPECT_NEAR(mid.x, 0.70711f, 1e-3f);
  EXPECT_NEAR(mid.y, 0.70711f, 1e-3f);
  // The nearest point to anything on the diagonal is the middle of the arc.
  EXPECT_NEAR(p.nearest_distance(2, 2, 0), L / 2, 1e-3f);
  EXPECT_NEAR(p.nearest_distance(0.5f, 0.5f, 0), L / 2, 1e-3f);
  // Off the arc along its radius, a sixth of the way round.
  vec4 q;
  p.point_at(q, L / 6);
  EXPECT_NEAR(p.nearest_distance(q.x * 1.5f, q.y * 1.5f, 0), L / 6, 2e-3f);
}

TEST(AnimPath, NearestDistanceOnAStraightPath) {
  anim_path p;
  BuildPath(p, {Straight(0), Straight(1), Straight(2)});
  // u = 0.3 lies between the table's 1/6 and 2/6 rows.
  EXPECT_NEAR(p.nearest_distance(0.3f, 1.0f, 0.0f), 1.8f * kChord, 1e-3f);
  EXPECT_NEAR(p.nearest_distance(1.5f, -2.0f, 0.0f), 9 * kChord, 1e-3f);
  EXPECT_NEAR(p.nearest_distance(-3.0f, 0.0f, 0.0f), 0.0f, 1e-6f);

  // At the end of a long last segment no sample (u below 1 only) comes inside the bound: the
  // nearest key's distance is the answer.
  anim_path longer;
  BuildPath(longer, {{{-3, 0, 0, 1}, {0, 0, 0, 1}, {3, 0, 0, 1}}, {{7, 0, 0, 1}, {10, 0, 0, 1}, {13, 0, 0, 1}}});
  EXPECT_EQ(longer.nearest_distance(10.0f, 0.0f, 0.0f), longer.length());
}

TEST(AnimPath, NearestDistanceLimits) {
  anim_path one;
  BuildPath(one, {Straight(0)});
  EXPECT_EQ(one.nearest_distance(1, 1, 1), 0.0f);
  vec4 out;
  one.point_at(out, 3.0f);
  EXPECT_EQ(out.x, 0.0f);
  EXPECT_EQ(out.w, 1.0f);  // a one-key path gives the key's own position

  std::vector<KeyDef> defs;
  for (int i = 0; i < kNearestMaxKeys + 1; ++i) defs.push_back(Straight(static_cast<float>(i)));
  anim_path big;
  BuildPath(big, defs);
  EXPECT_EQ(big.nearest_distance(100.5f, 0, 0), 0.0f);
  defs.pop_back();
  anim_path fits;
  BuildPath(fits, defs);
  EXPECT_NEAR(fits.nearest_distance(100.5f, 0, 0), 100 * 6 * kChord + 3 * kChord, 2e-2f);

  anim_path empty;
  empty.point_at(out, 1.0f);
  EXPECT_EQ(out.x, 0.0f);
  EXPECT_EQ(empty.nearest_distance(0, 0, 0), 0.0f);
}

TEST(AnimPath, InsertKeyPositions) {
  anim_path p;
  path_key* keys = p.alloc_keys(1102);
  for (int i = 0; i < 1102; ++i) {
    keys[i].distance = static_cast<float>(i);  // a label
    p.insert_key(&keys[i], 1100);
  }
  std::vector<path_key*> order;
  for (path_key* k = p.first; k; k = k->next) order.push_back(k);
  ASSERT_EQ(order.size(), 1102u);
  EXPECT_EQ(order[1099], &keys[1099]);
  EXPECT_EQ(order[1100], &keys[1101]);  // the 1102nd goes in front of key 1100
  EXPECT_EQ(order[1101], &keys[1100]);
  EXPECT_EQ(p.last, &keys[1100]);

  anim_path q;
  path_key* k = q.alloc_keys(3);
  q.insert_key(&k[0], 0);
  q.insert_key(&k[1], -1);
  q.insert_key(&k[2], 1);
  EXPECT_EQ(q.first, &k[1]);
  EXPECT_EQ(q.first->next, &k[2]);
  EXPECT_EQ(q.last, &k[0]);
}

fcurve* LinearCurve(std::vector<std::pair<float, float>> pts) {
  fcurve* c = new fcurve;
  c->interp = kInterpLinear;
  fcurve_key* k = fcurve_key::alloc_block(static_cast<int>(pts.size()));
  for (size_t i = 0; i < pts.size(); ++i) {
    k[i].value = pts[i].second;
    k[i].prev = k[i].next = nullptr;
    c->add_key(&k[i], pts[i].first);
  }
  return c;
}

TEST(AnimChannel, PathFollowKeepsInsideTheEnds) {
  anim_path p;
  BuildPath(p, {Straight(0), Straight(1), Straight(2)});
  anim_channel ch;
  ch.flags = 1 | kChannelPathFollow;
  ch.path = &p;
  fcurve* f = LinearCurve({{0.0f, 0.0f}, {1.0f, 1.0f}});
  ch.fraction = *f;
  delete f;
  const float L = p.length();
  vec4 out, want;
  ch.calc_position(out, 0.0f);
  p.point_at(want, 0.001f * (L - 0.001f));  // a fraction of 0 counts as 0.001
  EXPECT_EQ(out.x, want.x);
  EXPECT_GT(out.x, 0.0f);
  ch.calc_position(out, 1.0f);
  p.point_at(want, L - 0.001f);
  EXPECT_EQ(out.x, want.x);
  EXPECT_LT(out.x, 2.0f);
  ch.calc_position(out, 0.5f);
  EXPECT_NEAR(out.x, 1.0f, 1e-3f);
  ch.fraction.free_keys();
}

TEST(AnimChannel, CurvesAndFallbacks) {
  anim_channel ch;
  EXPECT_EQ(ch.flags, 1u);
  vec4 out;
  ch.calc_position(out, 0.3f);
  EXPECT_EQ(out.x, 0.0f);
  ch.flags = 1 | kChannelCurves;
  ch.x = LinearCurve({{0.0f, 0.0f}, {1.0f, 10.0f}});
  ch.calc_position(out, 0.3f);
  EXPECT_NEAR(out.x, 3.0f, 1e-5f);
  EXPECT_EQ(out.y, 0.0f);
  EXPECT_EQ(out.z, 0.0f);
  EXPECT_EQ(out.w, 0.0f);
  // A path-follow that found no path uses its curves.
  ch.flags |= kChannelPathFollow;
  fcurve* f = LinearCurve({{0.0f, 0.0f}, {1.0f, 1.0f}});
  ch.fraction = *f;
  delete f;
  ch.calc_position(out, 0.3f);
  EXPECT_NEAR(out.x, 3.0f, 1e-5f);
  ch.destroy_position();  // frees the curves (ASan checks)
  EXPECT_EQ(ch.x, nullptr);
}

TEST(AnimChannel, RotationMatchesTheRotationProduct) {
  anim_channel ch;
  mat4 m;
  ch.calc_rotation(m, 0.0f, 0, 1, 2, 3);
  mat4 id;
  mat_identity(id);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(m.m[i], id.m[i]);  // no curves: identity

  ch.flags = 1 | kChannelCurves;
  ch.x = LinearCurve({{0.0f, 10.0f}, {1.0f, 10.0f}});
  ch.z = LinearCurve({{0.0f, 30.0f}, {1.0f, 30.0f}});
  const float ay = 0.4f;  // no y curve: the caller's angle stays
  ch.calc_rotation(m, 0.5f, 0, 9.0f, ay, 9.0f);
  mat4 rx, ry, rz, t, want;
  mat_mul4(t, mat_rot_x(rx, 10 * kDegToRad), mat_rot_y(ry, ay));
  mat_mul4(want, t, mat_rot_z(rz, 30 * kDegToRad));
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(m.m[i], want.m[i], 1e-6f) << i;

  // x only: the other angles are 0 whatever the curves and the caller say.
  ch.calc_rotation(m, 0.5f, 1, 9.0f, 9.0f, 9.0f);
  mat_rot_x(want, 10 * kDegToRad);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(m.m[i], want.m[i], 1e-6f) << i;

  anim_channel only_y;
  only_y.flags = 1 | kChannelCurves;
  only_y.y = LinearCurve({{0.0f, 45.0f}, {1.0f, 45.0f}});
  only_y.calc_rotation(m, 0.5f, 1, 1, 1, 1);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(m.m[i], id.m[i], 1e-7f);
  only_y.destroy_rotation();
  ch.destroy_rotation();
}

}  // namespace
