/*
 * Checks how a light is set up, placed and applied to a surface point, and how it is read from a
 * file record. The usual path is setup, then evaluate with a matrix, which moves the position and
 * target and builds the spot's view, then light::shade over a null-terminated list, wrapped here
 * by Shade. Some tests depend on global state, the current render context and the key target
 * reader, and put it back before they end. Key records can tie a light's position or target to an
 * ml_object through that reader.
 */
#include "engine/models/anim/light.h"

#include <gtest/gtest.h>

#include <cmath>

#include "engine/world/render_context.h"
#include "tests/fixtures/byte_writer.h"

// The model library defines the real hierarchy object; the light only needs its two points.
struct ml_object {
  mat4 world;
  vec4 position;
};

namespace {

// Stands in for the model library: one choice yields the stored position, the other the
// translation row of the world matrix. The two differ in the holder object below, so a mix-up
// shows.
bool ReadFake(const ml_object* o, key_target_point which, vec4& out) {
  if (which == key_target_point::position) {
    out = o->position;
  } else {
    out = {o->world.m[12], o->world.m[13], o->world.m[14], o->world.m[15]};
  }
  return true;
}

// Returns the first colour channel, which is why the lights here carry their intensity in red. The
// normal comes in by value because light::shade normalises it in place, and out starts at -1 so an
// unwritten result is noticed.
float Shade(light& l, vec3 p, vec3 n, float ambient = 0.0f, float diffuse = 1.0f) {
  light* list[] = {&l, nullptr};
  float out[3] = {-1, -1, -1};
  light::shade(out, p, n, ambient, diffuse, list);
  return out[0];
}

TEST(Light, ConstructorAndRangeTerms) {
  light l;
  EXPECT_EQ(l.type, kLightPoint);
  EXPECT_EQ(l.range, 300.0f);
  EXPECT_FLOAT_EQ(l.cone, 0.2617994f);
  EXPECT_EQ(l.falloff, 0.5f);
  EXPECT_EQ(l.keys, nullptr);
  EXPECT_EQ(l.state, 2u);
  l.colour[0] = 0.25f;
  l.colour[1] = 0.5f;
  l.colour[2] = 1.0f;
  // The range is kept squared: 10 gives 100, its inverse 0.01, and -2 / 100^2 = -0.0002.
  l.set_range_terms(10.0f);
  EXPECT_EQ(l.range, 100.0f);
  EXPECT_FLOAT_EQ(l.inv_range2, 0.01f);
  EXPECT_FLOAT_EQ(l.neg2_range4, -0.0002f);
  EXPECT_EQ(l.colour[0], 0.5f);
  EXPECT_EQ(l.colour[2], 2.0f);
  l.set_range_terms(10.0f);  // every call doubles the colour again
  EXPECT_EQ(l.colour[0], 1.0f);

  light s;
  // The cone is passed in degrees and stored in radians, and the range and colour go through the
  // same squaring and doubling as above.
  s.setup(kLightSpot, 0.5f, 0.25f, 0.125f, 20.0f, 30.0f, 0.75f);
  EXPECT_EQ(s.type, kLightSpot);
  EXPECT_EQ(s.colour[0], 1.0f);
  EXPECT_EQ(s.range, 400.0f);
  EXPECT_FLOAT_EQ(s.cone, 30.0f * 0.017453293f);
  EXPECT_EQ(s.falloff, 0.75f);
}

// The expected values fit 1 + u - 2u^2 with u = distance^2 / range^2. Half the range gives u =
// 0.25 and 1 + 0.25 - 0.125 = 1.125, the peak; u = 0.5 is back at 1, and u = 1 reaches 0. The
// light is therefore brightest some way off, not at its centre.
TEST(Light, PointLightAttenuation) {
  light l;
  l.setup(kLightPoint, 0.5f, 0, 0, 10.0f, 0, 0);  // intensity 1 after the doubling
  mat4 id;
  mat_identity(id);
  l.evaluate(id);
  const float r = 10.0f;
  struct {
    float distance, expected;
  } cases[] = {{0.001f, 1.0f}, {r / 2, 1.125f}, {r / std::sqrt(2.0f), 1.0f}, {r * 0.999f, 0.005994f},
               {r, 0.0f}, {r * 3, 0.0f}};
  for (auto c : cases) EXPECT_NEAR(Shade(l, {c.distance, 0, 0}, {-1, 0, 0}), c.expected, 1e-3f) << c.distance;
  // Facing away: ambient only.
  EXPECT_NEAR(Shade(l, {5, 0, 0}, {1, 0, 0}, 0.25f), 0.25f, 1e-6f);
  // Sideways at 60 degrees: half.
  EXPECT_NEAR(Shade(l, {5, 0, 0}, {-0.5f, std::sqrt(0.75f), 0}), 0.5625f, 1e-5f);
}

// The direction from light to point has zero length here, so there is nothing to normalise; the
// result has to be the ambient 0.2 exactly, for a point light and for a spot.
TEST(Light, PointAtTheLightGetsNothingFromIt) {
  light l;
  l.setup(kLightPoint, 0.5f, 0, 0, 10.0f, 0, 0);
  l.position = {3, 4, 5, 0};
  float v = Shade(l, {3, 4, 5}, {0, 1, 0}, 0.2f);
  EXPECT_TRUE(std::isfinite(v));
  EXPECT_EQ(v, 0.2f);
  light s;
  s.setup(kLightSpot, 0.5f, 0, 0, 10.0f, 15.0f, 0.5f);
  s.position = {3, 4, 5, 0};
  s.target = {3, 0, 5, 0};
  mat4 id;
  mat_identity(id);
  s.evaluate(id);
  v = Shade(s, {3, 4, 5}, {0, 1, 0}, 0.2f);
  EXPECT_EQ(v, 0.2f);
}

TEST(Light, RenderContextLightLevelScalesAmbientAndDiffuse) {
  light l;
  l.setup(kLightPoint, 0.5f, 0, 0, 10.0f, 0, 0);
  render_context ctx;
  ctx.light_level = 2.0f;
  // The context is a local, so the global pointer must be restored before the test returns;
  // EXPECT_NEAR carries on after a failure, so that line is still reached.
  render_context* saved = current_render_context;
  current_render_context = &ctx;
  EXPECT_NEAR(Shade(l, {5, 0, 0}, {-1, 0, 0}, 0.25f), 2.0f * 0.25f + 2.0f * 1.125f, 1e-5f);
  current_render_context = saved;
}

// For this type the position serves as a direction. The quarter turn takes +x to +y, and the
// translation 5, 6, 7 must leave no trace. Lengths have 0.001 added before dividing, hence 1 /
// 1.001 and 2 / 2.001 instead of 1.
TEST(Light, DirectionalLightIgnoresTranslationAndNormalisesTheNormal) {
  light l;
  l.setup(kLightDirectional, 0.5f, 0, 0, 1.0e8f, 0, 0);
  l.position = {1, 0, 0, 0};
  mat4 m;
  mat_rot_z(m, 1.5707964f);
  m.m[12] = 5;
  m.m[13] = 6;
  m.m[14] = 7;
  l.evaluate(m);
  EXPECT_NEAR(l.position.x, 0.0f, 1e-6f);
  EXPECT_NEAR(l.position.y, 1.0f / 1.001f, 1e-6f);
  EXPECT_NEAR(l.position.z, 0.0f, 1e-6f);
  // last_position keeps the value from before the matrix was applied.
  EXPECT_EQ(l.last_position.x, 1.0f);
  light* list[] = {&l, nullptr};
  vec3 n = {0, 2, 0};
  float out[3];
  light::shade(out, vec3{100, 100, 100}, n, 0.0f, 1.0f, list);
  EXPECT_NEAR(n.y, 2.0f / 2.001f, 1e-6f);  // normalised in place
  EXPECT_NEAR(out[0], (2.0f / 2.001f) * (1.0f / 1.001f), 1e-5f);
}

TEST(Light, SpotCone) {
  light s;
  s.setup(kLightSpot, 0.5f, 0, 0, 10.0f, 15.0f, 0.5f);
  s.position = {0, 0, 0, 0};
  s.target = {10, 0, 0, 0};
  mat4 id;
  mat_identity(id);
  s.evaluate(id);
  // The squared tangent, about 0.0718, explains the cases below: one unit off the axis at depth 5
  // gives 1/25 = 0.04, inside, and three units give 9/25 = 0.36, outside. Squares have no sign,
  // which fits the equal result behind the light.
  EXPECT_FLOAT_EQ(s.tan2_cone, std::tan(15.0f * 0.017453293f) * std::tan(15.0f * 0.017453293f));
  struct {
    const char* what;
    vec3 p, n;
    float expected;
  } cases[] = {
      {"on the axis", {5, 0, 0}, {-1, 0, 0}, 1.125f},
      {"inside the cone, off the axis", {5, 1, 0}, {-1, 0, 0}, 0.86299f},
      {"outside the cone", {5, 3, 0}, {-1, 0, 0}, 0.0f},
      {"behind: the cone test has no front", {-5, 1, 0}, {1, 0, 0}, 0.86299f},
  };
  for (auto& c : cases) EXPECT_NEAR(Shade(s, c.p, c.n), c.expected, 2e-3f) << c.what;
}

// Looking along the vertical is where a view built from a world up vector loses its side axis, so
// the matrix elements are checked one by one.
TEST(Light, SpotPointingStraightDownStaysFinite) {
  light s;
  s.setup(kLightSpot, 0.5f, 0, 0, 50.0f, 15.0f, 0.5f);
  s.position = {0, 10, 0, 0};
  s.target = {0, 0, 0, 0};
  mat4 id;
  mat_identity(id);
  s.evaluate(id);
  for (float v : s.view.m) EXPECT_TRUE(std::isfinite(v));
  float v = Shade(s, {1, 0, 1}, {0, 1, 0});
  EXPECT_TRUE(std::isfinite(v));
}

TEST(Light, KeysTieThePositionAndTargetToObjects) {
  // The reader is global; it is cleared again near the end of this test so that the fake does not
  // reach other tests.
  set_key_target_reader(ReadFake);
  ml_object holder{}, aim{};
  mat_identity(holder.world);
  holder.world.m[12] = 1;
  holder.world.m[13] = 2;
  holder.world.m[14] = 3;
  holder.position = {9, 9, 9, 0};
  mat_identity(aim.world);
  aim.position = {1, 2, -7, 0};

  light s;
  s.setup(kLightSpot, 0.5f, 0, 0, 50.0f, 15.0f, 0.5f);
  s.key_count = 3;
  s.keys = new key_record[3];
  s.keys->link_array(3);
  s.keys[0].set(&holder, kKeyTiesPosition, 1);  // world translation
  s.keys[1].set(&aim, kKeyTiesTarget, 2);       // position
  // Holder and aim share x = 1 and y = 2, so if this key were applied the difference would lie in
  // z alone; the view transform below would catch it.
  s.keys[2].set(&aim, kKeyTiesPosition, 9);     // unknown value word: skipped
  EXPECT_EQ(s.keys[1].prev, nullptr);  // set clears the links
  mat4 m;
  mat_identity(m);
  m.m[13] = 10;
  // The keys supply the untransformed points and the matrix then adds 10 to y, so last_position.y
  // is 2 while position.y and target.y are 12.
  s.evaluate(m);
  EXPECT_EQ(s.last_position.x, 1.0f);
  EXPECT_EQ(s.last_position.y, 2.0f);
  EXPECT_EQ(s.position.y, 12.0f);
  EXPECT_EQ(s.target.z, -7.0f);
  EXPECT_EQ(s.target.y, 12.0f);
  // Along the -z axis from (1, 12, 3): (1, 12, -5) lies on it, 8 along (F is shortened by the 0.001).
  vec4 q;
  mat_transform_point(q, vec3{1, 12, -5}, s.view);
  EXPECT_NEAR(q.x, 0.0f, 1e-4f);
  EXPECT_NEAR(q.y, 0.0f, 1e-4f);
  EXPECT_NEAR(q.z, 8.0f * 10.0f / 10.001f, 1e-4f);

  vec4 tp;
  s.keys[1].target_position(tp);
  EXPECT_EQ(tp.z, -7.0f);

  // A point light follows position keys only.
  light p;
  p.key_count = 1;
  p.keys = new key_record[1];
  p.keys[0].set(&aim, kKeyTiesTarget, 1);
  p.position = {4, 0, 0, 0};
  // Without a position key nothing resets the position, so the matrix acts on the previous result:
  // y goes 0, 10, 20 over the two calls.
  p.evaluate(m);
  EXPECT_EQ(p.position.x, 4.0f);
  EXPECT_EQ(p.position.y, 10.0f);
  p.evaluate(m);  // no position key: M applies again
  EXPECT_EQ(p.position.y, 20.0f);

  set_key_target_reader(nullptr);
  key_record unbound;
  unbound.set(&aim, kKeyTiesPosition, 1);
  unbound.target_position(tp);
  // tp still held 1 in x from the read above, so 0 shows that the call without a reader wrote the
  // point.
  EXPECT_EQ(tp.x, 0.0f);
}

TEST(Light, DecodesFileRecords) {
  fixtures::ByteWriter w;
  w.Zeros(72).I32(kLightSpot);
  for (int i = 0; i < 8; ++i) w.F32(0);  // last position, unused
  w.F32(1).F32(2).F32(3).F32(1);         // position
  w.F32(0.5f).F32(0.25f).F32(0.125f).F32(10.0f).F32(0).F32(0);
  w.F32(4).F32(5).F32(6).F32(1);  // target
  // The marker 0xDEADBEEF sits where a saved pointer would be. Decoding has to give null keys and
  // a null next, while key_count keeps the stored 2.
  w.F32(0.3f).F32(0.6f).I32(2).U32(0xDEADBEEF).F32(0).F32(0);
  for (int i = 0; i < 16; ++i) w.F32(0);
  w.U32(0x11111111).U32(0x22222222).U32(2);
  // Stops the test if the record is not exactly full, since decode would otherwise read shifted
  // fields or run past the buffer.
  ASSERT_EQ(w.Size(), kLightRecordSize);
  light l;
  light::decode(reinterpret_cast<const unsigned char*>(w.Str().data()), l);
  EXPECT_EQ(l.type, kLightSpot);
  EXPECT_EQ(l.position.z, 3.0f);
  EXPECT_EQ(l.colour[1], 0.25f);
  // The decoded range and colour are the raw file values, neither squared nor doubled as setup
  // would leave them.
  EXPECT_EQ(l.range, 10.0f);
  EXPECT_EQ(l.target.y, 5.0f);
  EXPECT_EQ(l.cone, 0.3f);
  EXPECT_EQ(l.falloff, 0.6f);
  EXPECT_EQ(l.key_count, 2);
  EXPECT_EQ(l.keys, nullptr);
  EXPECT_EQ(l.next, nullptr);
  EXPECT_EQ(l.state, 2u);

  fixtures::ByteWriter k;
  k.Zeros(68).I32(0x1234).I32(kKeyTiesTarget).I32(3).U32(0xAAAAAAAA).U32(1).U32(2).U32(2);
  ASSERT_EQ(k.Size(), kKeyRecordSize);
  key_record r = key_record::decode(reinterpret_cast<const unsigned char*>(k.Str().data()));
  EXPECT_EQ(r.target_code, 0x1234);
  EXPECT_EQ(r.channel_code, kKeyTiesTarget);
  EXPECT_EQ(r.value_word, 3);
  EXPECT_EQ(r.target, nullptr);
  EXPECT_EQ(r.prev, nullptr);
}

}  // namespace
