/*
 * Checks the rigid part vertex routines and the helpers around them by pushing single vertices
 * with hand-worked answers through them. Through sets a pass up for one part with BeginRigidPart,
 * then runs one routine on one vertex and returns its view and screen outputs. Ghost settings,
 * environment angles and the camera live in the pass, so tests set them before Through. The
 * remaining tests call the grey, routine choice, texture frame and environment list functions
 * directly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/display/records/mtr_records.h"
#include "engine/world/view/rigid_draw.h"
#include "tests/engine/world/view/pipeline_screen.h"

namespace {

// A view matrix that keeps view space and gives the screen's clip w = -z.
mat4 ClipView() {
  // With these two elements changed, a point at z = -10 gets w = 10 and so a reciprocal w of 0.1,
  // while x, y and z pass through unchanged.
  mat4 v;
  mat_identity(v);
  v.m[11] = -1.0f, v.m[15] = 0.0f;
  return v;
}

// Part axes turned about y: x -> (0.8, 0, -0.6), z -> (0.6, 0, 0.8), origin (2, 1, -10).
mat4 TurnedPart() {
  return mat4{{0.8f, 0.0f, -0.6f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.6f, 0.0f, 0.8f, 0.0f, 2.0f, 1.0f, -10.0f, 1.0f}};
}

// Elements 12 to 14 hold the origin, the same layout that TurnedPart spells out in full.
mat4 PlacedPart(float x, float y, float z) {
  mat4 m;
  mat_identity(m);
  m.m[12] = x, m.m[13] = y, m.m[14] = z;
  return m;
}

// The first three words hold the raw float bits of the normal, hence the memcpy. The fourth is the
// environment word, whose high bits give the alpha; 0 means no environment at this vertex.
stRmlVertexRecord NormalRecord(float x, float y, float z, std::uint32_t word) {
  stRmlVertexRecord r{};
  const float n[3] = {x, y, z};
  std::memcpy(r.w, n, sizeof n);
  r.w[3] = word;
  return r;
}

// One vertex through a routine; the sun is (0, 1, 0) in the world.
struct OneVertex {
  stViewVertex view{};
  D3DTLVERTEX screen{};
};

// BeginRigidPart must come before the routine, which reads the part's state from the pass. The
// view output starts at zero, so a coordinate still 0 afterwards was not written.
OneVertex Through(RigidVertexRoutine routine, stRigidPass& pass, const mat4& world, float x, float y, float z,
              const stRmlVertexRecord& normal) {
  const float sun[4] = {0.0f, 1.0f, 0.0f, 0.0f};
  BeginRigidPart(pass, world, ClipView(), sun);
  const stRigidVertices in{&x, &y, &z, &normal, 1};
  OneVertex out;
  // A marker no projection here produces: finding -5 afterwards shows that the routine left the
  // screen vertex alone.
  out.screen.sx = -5.0f;
  routine(pass, in, &out.view, &out.screen);
  return out;
}

class RigidDrawTest : public ::testing::Test {
 protected:
  void SetUp() override { viewtest::SetNinetyDegreeScreen(); }
  stRigidPass pass_;
};

TEST(RigidLighting, GreyOfLevelAmbientAndDiffuse) {
  struct Case {
    float level, ambient, diffuse, intensity;
    std::uint32_t grey;
  };
  // Grey is level x (ambient + diffuse x intensity), held to 0..255: 100 x (0.5 + 0.5 x 0.5) = 75
  // = 0x4B. Huge sums end white, while negative sums and NaN end black, with alpha staying at
  // 0xFF.
  for (const Case& c : {Case{255, 0.2f, 0.8f, 0.0f, 0xFF333333u}, Case{255, 0.2f, 0.8f, 1.0f, 0xFFFFFFFFu},
                        Case{100, 0.5f, 0.5f, 0.5f, 0xFF4B4B4Bu}, Case{255, 0.2f, 0.8f, 1e30f, 0xFFFFFFFFu},
                        Case{255, -3.0f, 0.8f, 0.0f, 0xFF000000u}, Case{255, 0.2f, 0.8f, std::nanf(""), 0xFF000000u}}) {
    SCOPED_TRACE(c.intensity);
    EXPECT_EQ(RigidGrey(c.level, c.ambient, c.diffuse, c.intensity), c.grey);
  }
}

TEST(RigidLighting, GhostsDrawAtSixTenthsWithHalfAlpha) {
  stRigidPass pass;
  // 255 x 0.6 = 153. The glint scale drops to a fifth: 65535 / 5 = 13107 = 0x3333.
  EXPECT_FLOAT_EQ(SetRigidGhost(pass, kRigidGhost | kRigidEnvironment, 255.0f), 153.0f);
  EXPECT_EQ(pass.dwAlphaMask, 0x7F000000u);
  EXPECT_EQ(pass.dwGlintScale, 0x3333u);
  EXPECT_EQ(SetRigidGhost(pass, kRigidEnvironment, 255.0f), 255.0f);  // reset for the next model
  EXPECT_EQ(pass.dwAlphaMask, 0xFF000000u);
  EXPECT_EQ(pass.dwGlintScale, 0xFFFFu);
}

TEST(RigidRoutines, ChosenByPartAndInstanceFlags) {
  const std::uint32_t env = kRigidEnvironment, clip = kPartClipped;
  struct Case {
    std::uint32_t part, instance;
    RigidVertexRoutine routine;
  };
  // Glint wins over reflection, and reflection over the plain environment map. The clip flag picks
  // the clipped twin of whichever was chosen. Glint alone, without the part's environment flag,
  // falls back to the plain transform.
  for (const Case& c : {Case{0, env, TransformRigid}, Case{clip, env, TransformRigidClipped},
                        Case{env, 0, TransformRigid},  // both must map the environment
                        Case{env | kPartGlint, env, TransformRigidGlint},
                        Case{env | kPartGlint | clip, env | kRigidReflection, TransformRigidGlintClipped},
                        Case{env, env | kRigidReflection, TransformRigidReflect},
                        Case{env | clip, env | kRigidReflection, TransformRigidReflectClipped},
                        Case{env, env, TransformRigidEnv}, Case{env | clip, env, TransformRigidEnvClipped},
                        Case{kPartGlint, env | kRigidReflection, TransformRigid}}) {
    SCOPED_TRACE(testing::Message() << std::hex << c.part << " " << c.instance);
    EXPECT_EQ(ChooseRigidRoutine(c.part, c.instance), c.routine);
  }
}

TEST_F(RigidDrawTest, ClipTestsOnlyInTheClippedRoutines) {
  const stRmlVertexRecord n = NormalRecord(0.0f, 1.0f, 0.0f, 0);
  // Far to the right of a 90-degree view at depth 10.
  const OneVertex clipped = Through(TransformRigidClipped, pass_, PlacedPart(0, 0, -10), 50.0f, 0.0f, 0.0f, n);
  // At depth 10 the right edge of the view lies at x = 10, so x = 50 is well outside.
  EXPECT_EQ(clipped.view.dwClip, kClipRight);
  EXPECT_EQ(clipped.screen.sx, -5.0f);  // not projected
  const OneVertex inside = Through(TransformRigid, pass_, PlacedPart(0, 0, -10), 50.0f, 0.0f, 0.0f, n);
  EXPECT_EQ(inside.view.dwClip, 0u);
  // The uncut vertex is projected anyway: x / w = 50 / 10 = 5, scaled by 319 about the centre 319.
  EXPECT_FLOAT_EQ(inside.screen.sx, 319.0f * 5.0f + 319.0f);
  EXPECT_FLOAT_EQ(inside.screen.rhw, 0.1f);
  EXPECT_EQ(RigidIntensity(inside.screen), 1.0f);
  // A vertex facing away from the sun is held at 0: the ambient grey alone.
  const OneVertex away = Through(TransformRigid, pass_, PlacedPart(0, 0, -10), 0, 0, 0, NormalRecord(0, -1, 0, 0));
  EXPECT_EQ(RigidIntensity(away.screen), 0.0f);
  EXPECT_EQ(RigidGrey(255, 0.2f, 0.8f, RigidIntensity(away.screen)), 0xFF333333u);
}

TEST_F(RigidDrawTest, NormalBasedAndReflectionCoordinates) {
  pass_.fEnvCos = 0.6f, pass_.fEnvSin = 0.8f;
  // The camera shares the vertex's world x and y, so the eye ray runs straight along -z and the
  // reflection has no x part.
  pass_.afCamera[0] = 1.0f, pass_.afCamera[1] = 2.0f;
  const stRmlVertexRecord n = NormalRecord(0.0f, 0.6f, 0.8f, 0xC0001234u);
  // Normal-based: u = (N.x c + N.z s + 1) / 2 = (0.64 + 1) / 2, v = 0.5 - 0.3.
  const OneVertex a = Through(TransformRigidEnv, pass_, PlacedPart(0, 0, -10), 1.0f, 2.0f, 0.0f, n);
  EXPECT_FLOAT_EQ(a.view.fEnvU, 0.82f);
  EXPECT_FLOAT_EQ(a.view.fEnvV, 0.2f);
  // Just the top byte of 0xC0001234 survives, which keeps the low bits of dwClip free for clip
  // flags such as kClipRight.
  EXPECT_EQ(a.view.dwClip, 0xC0000000u);
  // Reflection of the eye ray E = (0, 0, -10) / sqrt(100.001) about N: R = E - 2 N (N . E).
  const double ez = -10.0 / std::sqrt(100.001), ne = 0.8 * ez;
  const double ry = -2 * 0.6 * ne, rz = ez - 2 * 0.8 * ne, m = 1.0 / std::sqrt(ry * ry + (rz + 1) * (rz + 1));
  const OneVertex r = Through(TransformRigidReflect, pass_, PlacedPart(0, 0, -10), 1.0f, 2.0f, 0.0f, n);
  EXPECT_NEAR(r.view.fEnvU, (rz + 1) * 0.8 * m * 0.5 + 0.5, 1e-5);
  EXPECT_NEAR(r.view.fEnvV, 0.5 - ry * m * 0.5, 1e-5);
  // For a ray straight down -z the reflection map gives the same point as the normal-based one: R
  // is about (0, 0.96, 0.28) and m about 0.625, so u = 1.28 x 0.8 x 0.625 / 2 + 0.5 = 0.82.
  EXPECT_NEAR(r.view.fEnvU, 0.82, 1e-4);
  // A ghost's environment alpha is at most 0x7F.
  SetRigidGhost(pass_, kRigidGhost, 255.0f);
  const OneVertex g = Through(TransformRigidReflectClipped, pass_, PlacedPart(0, 0, -10), 1.0f, 2.0f, 0.0f,
                          NormalRecord(0.0f, 0.6f, 0.8f, 0xFF000000u));
  EXPECT_EQ(g.view.dwClip, 0x7F000000u);
  // Without an environment word no coordinates are written.
  const OneVertex none = Through(TransformRigidEnv, pass_, PlacedPart(0, 0, -10), 1, 2, 0, NormalRecord(0, 1, 0, 0));
  EXPECT_EQ(none.view.dwClip, 0u);
  EXPECT_EQ(none.view.fEnvU, 0.0f);
}

TEST_F(RigidDrawTest, GlintCoordinatesAndAlphaOnePairPerPart) {
  // O = (2, 1, -10), D = the z axis row (0.6, 0, 0.8); lengths with 0.001 under the root.
  const double dl = std::sqrt(1.001);
  // The numerator, -7.6, is minus O dotted with the x axis row (0.8, 0, -0.6). O's y is left out
  // of its length, hence 4 + 100.
  const double u = 0.1 * (-10 * 0.6 - 2 * 0.8) / (dl * std::sqrt(4 + 100 + 0.001));
  const double v = 0.6 - 0.6 * 0.8 * (0 + 1) / (dl * std::sqrt(0.36 + 1 + 0.64 + 0.001));
  struct Case {
    float nx, ny, nz;
    std::uint32_t word, alpha;
    bool ghost;
  };
  // The sun (0, 1, 0) is y in the part's frame too. Alpha: ftol((1 - I) x scale / 2) x (word >> 16).
  for (const Case& c : {Case{0, 0, 1, 0xFFFF0000u, 0x7F000000u, false},  // I = 0: 32767 x 65535
                        Case{0, -1, 0, 0xFFFF0000u, 0xFF000000u, false},  // I = -1 before the hold: 65535 x 65535
                        Case{0, 0, 1, 0x04000000u, 0x01000000u, false},   // 32767 x 1024
                        Case{0, 0, 1, 0xFFFF0000u, 0x19000000u, true}}) { // 6553 x 65535
    SCOPED_TRACE(testing::Message() << std::hex << c.word << " " << c.ghost);
    // The pass is shared by all the cases, so ghost settings are set again for each one.
    SetRigidGhost(pass_, c.ghost ? kRigidGhost : 0u, 255.0f);
    const OneVertex g = Through(TransformRigidGlint, pass_, TurnedPart(), 0.0f, 0.0f, 0.0f,
                            NormalRecord(c.nx, c.ny, c.nz, c.word));
    // The same u and v are expected for every normal, since they come from the part's placement
    // and the sun.
    EXPECT_NEAR(g.view.fEnvU, u, 1e-6);
    EXPECT_NEAR(g.view.fEnvV, v, 1e-6);
    EXPECT_EQ(g.view.dwClip, c.alpha);
  }
  // Fixed numbers pin the formulas above, so a slip in the test's own arithmetic shows too.
  EXPECT_NEAR(u, -0.074487, 1e-5);
  EXPECT_NEAR(v, 0.260843, 1e-5);
}

TEST(RigidPolygonPass, PartFrameBatchTextureScrollAndEnvironmentList) {
  mtr_texture frames[3];
  frames[0].dwId = 40, frames[1].dwId = 41, frames[2].dwId = 42;
  // The temporary vector lives until the end of this statement, long enough for the call to link
  // the frames.
  link_record_array(std::vector<mtr_texture*>{&frames[0], &frames[1], &frames[2]}.data(), 3);
  mtr_texset set;
  set.iNumTextures = 3, set.pFirst = &frames[0];
  mtr_material m;
  m.pTexsets = &set;
  stRmlNode part{};
  part.iTextureFrame = 1, part.iNodeFrame = 2;
  EXPECT_EQ(PartFrame(part, m), 1);  // no override
  // 40 is the id of frames[0], so iNodeFrame replaces iTextureFrame; 41 belongs to a later frame
  // and changes nothing.
  part.dwTextureId = 40;
  EXPECT_EQ(PartFrame(part, m), 2);  // the override names the first texture
  part.dwTextureId = 41;
  EXPECT_EQ(PartFrame(part, m), 1);
  struct Case {
    float phase;
    std::int32_t part_frame;
    int frame;
  };
  // A phase of 0 or more picks round(3 x phase), held at the last frame: 1.5 gives 2, 0.6 gives 1,
  // 2.7 gives 3 and is held at 2. A negative phase leaves the choice to the part's frame, held to
  // 0..2.
  for (const Case& c : {Case{0.5f, 0, 2}, Case{0.2f, 0, 1}, Case{0.9f, 0, 2}, Case{-1.0f, 1, 1}, Case{-1.0f, 7, 2},
                        Case{-1.0f, -1, 0}}) {
    SCOPED_TRACE(testing::Message() << c.phase << " " << c.part_frame);
    set.fFrameTime = c.phase;
    EXPECT_EQ(RigidBatchTexture(m, c.part_frame), &frames[c.frame]);
  }
  // The phase is added when the given texture is the set's first; another frame or null leaves u
  // as it was.
  EXPECT_FLOAT_EQ(ScrolledU(0.25f, m, &frames[0], 0.5f), 0.75f);
  EXPECT_FLOAT_EQ(ScrolledU(0.25f, m, &frames[1], 0.5f), 0.25f);
  EXPECT_FLOAT_EQ(ScrolledU(0.25f, m, nullptr, 0.5f), 0.25f);
  frames[0].iFormat = 4;
  // Format 4 goes to the second list, index 1, and format 1 to the first.
  EXPECT_EQ(EnvironmentList(&frames[0]), 1);
  frames[0].iFormat = 1;
  EXPECT_EQ(EnvironmentList(&frames[0]), 0);
}

}  // namespace
