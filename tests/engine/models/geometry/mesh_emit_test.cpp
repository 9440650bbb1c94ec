// The mesh emitters against a recording sink: accept, reject and clip by outcodes, texture
// frames, per-vertex lighting, the outline and flat-depth switches, the pass-2 split, shadows.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/models/anim/light.h"
#include "engine/models/geometry/emit_helpers.h"
#include "tests/engine/models/geometry/draw_stage_fixture.h"

namespace drawtest {
namespace {

// Clip-space entries written directly.
struct emit_case : stage {
  recording_sink sink;
  hand_material mat{1};
  hand_object h{4};
  // needs_clip is static and so outlives each test. The constructor clears it, and a test that
  // wants clipping has to set it after building its emit_case.
  emit_case() {
    h.materials({&mat});
    object_flags::needs_clip = 0;
  }
  // (x, y) in units of w, which follows from z as the camera makes it.
  void at(int i, float x, float y, float z = -10.0f) {
    // Wiping the entry first leaves no intensity or texture words from an earlier use. As x and y
    // are multiplied by w, a value of 0.5 is halfway from the centre to the edge, and anything
    // beyond 1 or -1 is outside the view.
    e(i) = {};
    e(i).w = -z / cam.focal;
    e(i).x = x * e(i).w, e(i).y = y * e(i).w, e(i).z = z;
    // The 0.5 is a marker: an unlit object must pass it through as the light value, while lit and
    // plain emission must replace it.
    set_intensity(e(i), 0.5f);
  }
  void emit(light* const* lights = nullptr) {
    auto v = h.all();
    h.mesh.emit_polys(v.data(), rc.clip_array, &vp, &h.obj, lights);
  }
};

// In the second row the three corners share the left side, so the polygon is dropped even though
// one of them is also below. In the third no side is common to all, so it has to be cut: at x = -w
// and x = w the triangle becomes a pentagon, which arrives as several submissions.
TEST(MeshEmit, OutcodesAcceptRejectOrClip) {
  struct row {
    const char* what;
    float x[3], y[3];
    bool drawn, clipped;
  } rows[] = {
      {"inside", {0, 0.5f, 0}, {0, 0, 0.5f}, true, false},
      {"left, left, left and bottom", {-3, -2, -2}, {0, 0.5f, -2}, false, false},
      {"left, inside, right", {-3, 0, 3}, {0, 0.5f, 0}, true, true},
  };
  for (const row& r : rows) {
    emit_case c;
    c.h.polygon({0, 1, 2});
    for (int i = 0; i < 3; ++i) c.at(i, r.x[i], r.y[i]);
    object_flags::needs_clip = 1;
    c.emit();
    ASSERT_EQ(!c.sink.polys.empty(), r.drawn) << r.what;
    if (!r.drawn) continue;
    EXPECT_EQ(c.sink.polys.size() > 1, r.clipped) << r.what;
    for (const auto& p : c.sink.polys)
      for (const auto& v : p.v) {
        // Cut vertices land on the edge itself, where |x| equals w apart from rounding, hence the
        // small allowance.
        EXPECT_LE(std::fabs(v.v[kCvX]), v.v[kCvW] + 1e-5f) << r.what;
        EXPECT_FLOAT_EQ(v.v[kCvZ], -10.0f) << r.what;  // no near or far clip
        // The viewport maps x / w from -1..1 to 0..638, so 0.5 lands at 478.5.
        EXPECT_NEAR(v.v[kCvSx], v.v[kCvX] / v.v[kCvW] * 319.0f + 319.0f, 1e-3f) << r.what;
      }
  }
}

TEST(MeshEmit, WithoutNeedsClipEveryVertexIsTakenAsInside) {
  emit_case c;
  c.h.polygon({0, 1, 2});
  c.at(0, -3, 0), c.at(1, 0.5f, 0), c.at(2, 0, 0.5f);
  object_flags::needs_clip = 0;
  c.emit();
  ASSERT_EQ(c.sink.polys.size(), 1u);
  // Vertex 0 lies three half-widths to the left and comes out at -638, which shows that neither
  // rejection nor clipping took place.
  EXPECT_FLOAT_EQ(c.sink.polys[0].v[0].v[kCvSx], -3.0f * 319.0f + 319.0f);
  EXPECT_FLOAT_EQ(c.sink.polys[0].v[1].v[kCvSy], 239.0f - 0.0f);
  EXPECT_FLOAT_EQ(c.sink.polys[0].v[2].v[kCvLight], 0.5f);
}

TEST(MeshEmit, TextureFrameRoundsToNearestAndHoldsToTheLast) {
  struct row {
    float frame_time, context_time;
    int frame;
  } rows[] = {{0.9f, 0, 3}, {0.3f, 0, 1}, {0.125f, 0, 0}, {0.375f, 0, 2},
              {-1.0f, 0.3f, 1}, {-1.0f, -2.0f, 0}, {-1.0f, 5.0f, 3}};
  // The frame is the time multiplied by the four textures, rounded and then held to 0..3. Thus 0.9
  // gives 3.6, rounds to 4 and is held to 3. Ties go to the even number: 0.125 gives 0.5 and frame
  // 0, 0.375 gives 1.5 and frame 2. A negative frame time hands over to the context time, which is
  // held in the same way, so -2 gives 0 and 5 gives 3.
  for (const row& r : rows) {
    stage s;
    s.rc.texture_time = r.context_time;
    hand_material m(4, r.frame_time);
    EXPECT_EQ(texture_frame(&m.set), m.tex[r.frame].get()) << r.frame_time << " " << r.context_time;
  }
  hand_material empty(0);
  // The count claims three textures while the list has none, so the lookup must end in null when
  // the list runs out before the count does.
  empty.set.iNumTextures = 3;
  EXPECT_EQ(texture_frame(&empty.set), nullptr);
  hand_material one(1, 0.9f);
  EXPECT_EQ(texture_frame(&one.set), one.tex[0].get());
}

struct lit_case : emit_case {
  light sun;
  // The light list ends at the null entry; it carries no count.
  light* list[2] = {&sun, nullptr};
  lit_case() {
    h.obj.flags |= kObjNormals;
    sun.type = kLightDirectional;
    // With this direction a normal of nz = 1 faces the light fully and nz = -1 faces away, so the
    // tests steer the diffuse term through nz alone.
    sun.position = {0, 0, 1, 0};
    sun.colour[0] = 2.0f;
    rc.light_level = 0.5f;
  }
  void normal(int i, float nz) { e(i).nz = nz; }
};

TEST(MeshEmit, LightingIsOncePerVertexAmbientPlusFacingDiffuse) {
  lit_case c;
  hand_material other(1, 0, 1.0f, 1.0f);
  c.h.materials({&c.mat, &other});
  c.h.polygon({0, 1, 2}, 0);
  c.h.polygon({2, 1, 3}, 1);  // shares 1 and 2 with the first, other factors
  c.at(0, 0, 0), c.at(1, 0.5f, 0), c.at(2, 0, 0.5f), c.at(3, 0.5f, 0.5f);
  c.normal(0, 1.0f), c.normal(1, -1.0f), c.normal(2, 0.5f), c.normal(3, 1.0f);
  c.emit(c.list);
  ASSERT_EQ(c.sink.polys.size(), 2u);
  // ambient 0.25 x 0.5; diffuse 2 x 0.5 x 0.5 = 0.5.
  const auto& a = c.sink.polys[0].v;
  EXPECT_FLOAT_EQ(a[0].v[kCvLight], 0.125f + 0.5f);
  EXPECT_FLOAT_EQ(a[1].v[kCvLight], 0.125f);  // facing away: ambient alone
  EXPECT_FLOAT_EQ(a[2].v[kCvLight], 0.125f + 0.25f);
  const auto& b = c.sink.polys[1].v;
  // Vertex 2 again. Lit anew with the second material it would be 0.5 + 1.0 x 0.5 = 1.0, so 0.375
  // proves that the first result was reused.
  EXPECT_FLOAT_EQ(b[0].v[kCvLight], 0.375f);  // lit by the first polygon, kept
  EXPECT_FLOAT_EQ(b[1].v[kCvLight], 0.125f);
  EXPECT_FLOAT_EQ(b[2].v[kCvLight], 0.5f + 1.0f);  // new vertex with the other factors
  // The computed light is written back into the clip entry, which is where a later polygon finds
  // it. It may exceed 1 here.
  EXPECT_FLOAT_EQ(intensity(c.e(3)), 1.5f);
}

TEST(MeshEmit, LitObjectWithNoLightGetsTheAmbientTerm) {
  lit_case c;
  c.h.polygon({0, 1, 2});
  c.at(0, 0, 0), c.at(1, 0.5f, 0), c.at(2, 0, 0.5f);
  c.normal(0, 1.0f);
  light* none[1] = {nullptr};
  // A list that ends at once and a null list pointer must give the same result: 0.25 x 0.5 =
  // 0.125, not the 0.5 stored by at().
  for (light* const* l : {static_cast<light* const*>(none), static_cast<light* const*>(nullptr)}) {
    c.sink.polys.clear();
    c.emit(l);
    ASSERT_EQ(c.sink.polys.size(), 1u);
    EXPECT_FLOAT_EQ(c.sink.polys[0].v[0].v[kCvLight], 0.125f);
  }
}

TEST(MeshEmit, OutlineAndFlatDepthSwitchesAroundObjectsWithBit200) {
  struct row {
    std::int32_t outline_in;
    bool own_bit, lod, twin_bit;
    std::int32_t outline_seen, flat_seen, outline_after;
  } rows[] = {
      {5, false, false, false, 5, 0, 1},  // any non-zero value comes back as 1
      {1, true, false, false, 0, 0, 1},   // filled in an outline view
      {0, true, false, false, 0, 1, 0},   // flat depth without outlines
      {0, false, true, true, 0, 1, 0},    // a LOD object follows its level-0 twin
      {0, true, true, false, 0, 0, 0},
  };
  for (const row& r : rows) {
    emit_case c;
    c.h.polygon({0, 1, 2});
    c.at(0, 0, 0), c.at(1, 0.5f, 0), c.at(2, 0, 0.5f);
    ml_object twin;
    twin.flags = r.twin_bit ? kObjConverted : 0;
    ml_lodobject lod;
    lod.type = kObjMesh;
    lod.flags = kKindLod | kObjActive;
    lod.twin = &twin;
    // The mesh is the same in both cases; only the object handed along differs. For the LOD object
    // the bit is read from its twin, so in the last row its own bit has no effect.
    ml_head* obj = r.lod ? static_cast<ml_head*>(&lod) : &c.h.obj;
    if (r.own_bit) obj->flags |= kObjConverted;
    c.sink.outline = r.outline_in;
    auto v = c.h.all();
    c.h.mesh.emit_polys(v.data(), c.rc.clip_array, &c.vp, obj, nullptr);
    const long n = &r - rows;
    ASSERT_EQ(c.sink.polys.size(), 1u) << n;
    // The switches are checked as recorded with the polygon, because by the time the call returns
    // they have been set back.
    EXPECT_EQ(c.sink.polys[0].outline, r.outline_seen) << n;
    EXPECT_EQ(c.sink.polys[0].flat_depth, r.flat_seen) << n;
    EXPECT_EQ(c.sink.outline, r.outline_after) << n;
    EXPECT_EQ(c.sink.flat_depth, 0) << n;
  }
}

TEST(MeshEmit, PassTwoSplitsCrossingQuadrilateralsWithoutOutlines) {
  struct row {
    std::int32_t pass, outline;
    std::size_t submissions;
  } rows[] = {{2, 0, 4}, {1, 0, 3}, {2, 1, 1}};
  for (const row& r : rows) {
    emit_case c;
    c.rc.pass = r.pass;
    c.sink.outline = r.outline;
    c.h.polygon({0, 1, 2, 3});
    // Only corner 0 is outside. Cut whole, the quadrilateral becomes a pentagon, a fan of 3. In
    // pass 2 it is first split along the diagonal 0-2, so both triangles contain corner 0, each is
    // cut to four corners, and 2 + 2 = 4 submissions follow. With outlines on, the polygon goes
    // out in one piece.
    c.at(0, -2, 0), c.at(1, 0, -0.5f), c.at(2, 0.5f, 0), c.at(3, 0, 0.5f);
    object_flags::needs_clip = 1;
    c.emit();
    EXPECT_EQ(c.sink.polys.size(), r.submissions) << r.pass << " " << r.outline;
  }
  emit_case inside;  // a quadrilateral inside stays whole
  inside.h.polygon({0, 1, 2, 3});
  inside.at(0, -0.5f, 0), inside.at(1, 0, -0.5f), inside.at(2, 0.5f, 0), inside.at(3, 0, 0.5f);
  object_flags::needs_clip = 1;
  inside.emit();
  ASSERT_EQ(inside.sink.polys.size(), 1u);
  EXPECT_EQ(inside.sink.polys[0].v.size(), 4u);
}

TEST(MeshEmit, ShadowIsClippedWithRealDepthThenFlattened) {
  emit_case c;
  c.h.polygon({0, 1, 2});
  c.at(0, 0, 0, -0.5f), c.at(1, 0.5f, 0, -5.0f), c.at(2, 0, 0.5f, -5.0f);  // 0 before near
  auto v = c.h.all();
  // The order matters: flattened to -7 first, all three vertices would lie beyond the near plane
  // and nothing would be cut. needs_clip is still 0 here, yet the shadow is clipped.
  c.h.mesh.emit_shadow_polys(v.data(), c.rc.clip_array, &c.vp, &c.h.obj, -7.0f);
  ASSERT_EQ(c.sink.polys.size(), 2u);  // a quadrilateral as a fan
  bool cut_at_near = false;
  for (const auto& p : c.sink.polys)
    for (const auto& x : p.v) {
      EXPECT_EQ(x.v[kCvZ], -7.0f);
      // The cut vertices lie where the real z crossed the near plane (at t = 0.5/4.5 on 0-1).
      if (std::fabs(x.v[kCvX] - c.e(1).x * (0.5f / 4.5f)) < 1e-5f) cut_at_near = true;
    }
  EXPECT_TRUE(cut_at_near);
}

TEST(MeshEmit, PlainModelIsFullyBright) {
  emit_case c;
  c.h.polygon({0, 1, 2});
  c.at(0, 0, 0), c.at(1, 0.5f, 0), c.at(2, 0, 0.5f);
  auto v = c.h.all();
  c.h.mesh.emit_polys_plain(v.data(), c.rc.clip_array, &c.vp, &c.h.obj);
  ASSERT_EQ(c.sink.polys.size(), 1u);
  // The light is set to exactly 1, in place of the 0.5 that at() stored.
  for (const auto& x : c.sink.polys[0].v) EXPECT_EQ(x.v[kCvLight], 1.0f);
  EXPECT_EQ(c.sink.polys[0].texture, c.mat.tex[0].get());
}

}  // namespace
}  // namespace drawtest
