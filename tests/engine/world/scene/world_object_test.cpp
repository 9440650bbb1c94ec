/*
 * Drives CWorldObjectHandle over rigid models, suns, quads and track groups, and checks its work
 * mostly by reading the wrapped records directly. A rigid model is written to bytes, decoded, and
 * wrapped by a handle that gets a plain pointer; the model is declared first, so it outlives the
 * handle. Steps within a test build on each other: flags, levels and matrices left by one call are
 * the starting point of the next, so their order matters. The last test calls operations on kinds
 * that do not serve them and expects neutral answers.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "engine/world/scene/effect_texture.h"
#include "engine/world/scene/world_object.h"
#include "engine/world/track/static_scene.h"
#include "tests/fixtures/rml_writer.h"

namespace {

// The encoded bytes are held in a named string because the decoder is given a pointer into them. A
// failed decode is reported with the decoder's own message.
std::unique_ptr<stRigidModel> Model(const fixtures::RmlModel& d) {
  const std::string bytes = fixtures::WriteRml(d);
  std::string error;
  auto m = DecodeRigidModel(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &error);
  EXPECT_NE(m, nullptr) << error;
  return m;
}

// A root with one child node (id 7), three levels.
fixtures::RmlModel TwoNodes() {
  fixtures::RmlModel d = fixtures::QuadRml(9);
  d.levels = 3;
  d.name = 0x55;
  d.world_position = {4.0f, 5.0f, 6.0f};
  fixtures::RmlNode child;
  child.id = 7;
  child.radius = 0.25f;
  child.levels = {fixtures::RmlLevel{4, 2, 0, 0}};
  d.nodes[0].child = 1;
  // The root describes two levels and the child one, though the model has three. Level 0 thus has
  // 2 + 2 polygons, and level 2 has none in either node.
  d.nodes[0].levels = {fixtures::RmlLevel{4, 2, 0, 0}, fixtures::RmlLevel{4, 1, 1, 0}};
  d.nodes.push_back(child);
  return d;
}

// Leaves pPolygon null, which makes a polygon request apply to all polygons; tests that mean a
// single one fill it in afterwards.
stObjectInfo Info(std::uint32_t request, std::intptr_t value = 0, void* sub = nullptr) {
  stObjectInfo i{};
  i.dwRequest = request;
  i.iValue = value;
  i.pSub = sub;
  return i;
}

TEST(ObjectHandle, SetInfoActsOnTheFirstMatchingBit) {
  auto m = Model(TwoNodes());
  CWorldObjectHandle h(kKindRigid, m.get(), nullptr, nullptr);
  // 0x2000 comes before 0x1: only the user value changes.
  h.SetInfo(&(const stObjectInfo&)Info(0x2001, 0x123456789AB));
  // The value is wider than 32 bits, so this also checks that none of it is cut off.
  EXPECT_EQ(h.iUserValue, std::intptr_t(0x123456789AB));
  EXPECT_EQ(m->dwFlags, 0u);
  // 4 before 1: every node's texture frame.
  stObjectInfo frame = Info(0x5, 1);
  // The frame is read from iValue2; iValue holds 1, which would appear in dwFlags if 0x1 were
  // acted on as well.
  frame.iValue2 = 6;
  h.SetInfo(&frame);
  EXPECT_EQ(m->nodes[0].iTextureFrame, 6);
  EXPECT_EQ(m->dwFlags, 0u);
  // 8 before 1: the distance table, level back to 0.
  const float table[] = {10.0f, 0.0f};
  // Moved off 0 first, so that the reset by the new table can be seen.
  m->iCurrentLevel = 2;
  stObjectInfo lod = Info(0x9, 1);
  lod.iValue3 = reinterpret_cast<std::intptr_t>(table);
  h.SetInfo(&lod);
  EXPECT_EQ(m->pLodTable, table);
  EXPECT_EQ(m->iCurrentLevel, 0);
  EXPECT_EQ(m->dwFlags, 0u);
  // 1 before 0x10; 512 stands for 0x40000000.
  h.SetInfo(&(const stObjectInfo&)Info(0x11, 512 | 1, &m->nodes[0]));
  // 512 | 1 is translated to 0x40000000 | 1. The request applies to the model alone: the node
  // passed with it is unchanged, and here the flags do not spread to the nodes.
  EXPECT_EQ(m->dwFlags, 0x40000001u);
  EXPECT_EQ(m->nodes[0].dwFlags, 1u);  // bit 0 from the load only
  h.SetInfo(&(const stObjectInfo&)Info(0x10, 0x800000, &m->nodes[0]));
  EXPECT_EQ(m->nodes[0].dwFlags, 0x800001u);
  h.SetInfo(&(const stObjectInfo&)Info(0x2, 1));
  EXPECT_EQ(m->dwFlags, 0x40000000u);
  // GetInfo stops after 0x40: the model flags only.
  stObjectInfo get = Info(0x40 | 0x80, 0, &m->nodes[0]);
  get.iValue2 = -5;
  h.GetInfo(&get);
  EXPECT_EQ(get.iValue, std::intptr_t(0x40000000u));
  // 0x80 and 0x4 are both answered in one call, in different fields: the node's flags in iValue
  // and its frame, 6 from above, in iValue2.
  get = Info(0x80 | 0x4, 0, &m->nodes[0]);
  h.GetInfo(&get);
  EXPECT_EQ(get.iValue, std::intptr_t(0x800001u));
  EXPECT_EQ(get.iValue2, 6);
}

TEST(ObjectHandle, PolygonBitsOfARigidModel) {
  auto m = Model(TwoNodes());
  CWorldObjectHandle h(kKindRigid, m.get(), nullptr, nullptr);
  stRmlPolygon& p = m->geometry->polygons[1];
  p.w[0] = 0xAB000003u;
  stObjectInfo i = Info(0x800, 0x5A);
  i.pPolygon = &p;
  h.SetInfo(&i);
  // The value fills bits 8 to 15: 0x5A shifted by 8 is 0x5A00, and the bits around it stay.
  EXPECT_EQ(p.w[0], 0xAB005A03u);
  i = Info(0x200, std::intptr_t(0xFF000010u));
  i.pPolygon = &p;
  h.SetInfo(&i);
  EXPECT_EQ(p.w[0], 0xAB005A13u);  // bits 24-31 untouched
  i = Info(0x1000);
  i.pPolygon = &p;
  h.GetInfo(&i);
  // Reading is a plain shift by 8, so the polygon's top byte comes back along with 0x5A.
  EXPECT_EQ(i.iValue, std::intptr_t(0xAB005A13u >> 8));
  // Without a polygon: all of them.
  h.SetInfo(&(const stObjectInfo&)Info(0x400, 0x3));
  EXPECT_EQ(m->geometry->polygons[0].w[0], 0u);
  // Clearing 0x3 takes 0x13 down to 0x10 in the low byte.
  EXPECT_EQ(p.w[0], 0xAB005A10u);
}

TEST(ObjectHandle, RigidPlacementScaleLevelAndScroll) {
  auto m = Model(TwoNodes());
  CWorldObjectHandle h(kKindRigid, m.get(), nullptr, nullptr);
  const float scale[4] = {2.0f, 1.0f, 1.0f, 0.0f};
  h.SetScale(scale);
  EXPECT_TRUE(m->dwFlags & kRmlScaled);
  const float one[4] = {1.0f, 1.0f, 1.0f, 0.0f};
  // A scale of one on all axes removes the flag again, so it tells whether scaling has an effect,
  // not whether SetScale was called.
  h.SetScale(one);
  EXPECT_FALSE(m->dwFlags & kRmlScaled);
  h.SetLod(9);
  // With three levels, 9 is held to the last index, 2.
  EXPECT_EQ(m->iCurrentLevel, 2);
  EXPECT_EQ(m->pLodTable, nullptr);
  struct {
    float in, want;
  } phases[] = {{2.25f, 0.25f}, {-1.0f, 0.0f}, {0.5f, 0.5f}, {1.0f, 0.0f}};
  for (const auto& c : phases) {
    h.SetMaterialScroll(c.in, 77, &m->nodes[0]);
    // The whole part is dropped, so 2.25 gives 0.25 and 1 gives 0, while a negative input becomes
    // 0. Both the model and the node passed receive the phase.
    EXPECT_EQ(m->fPhase, c.want) << c.in;
    EXPECT_EQ(m->nodes[0].fPhase, c.want);
    EXPECT_EQ(m->iMaterialKey, 77);
  }
  const float pos[4] = {1.0f, 2.0f, 3.0f, 0.0f};
  h.SetPosition(pos);
  float out[4];
  EXPECT_EQ(h.GetPosition(out)[2], 3.0f);
  EXPECT_EQ(h.GetWorldPosition(out)[0], 4.0f);  // as the file gave it
  // A rigid model returns the stored number itself as its name.
  EXPECT_EQ(h.GetName(0), 0x55u);
  EXPECT_EQ(h.GetName(1), 0u);
  EXPECT_EQ(h.GetId(nullptr), 9);
  EXPECT_EQ(h.FindSub(7), &m->nodes[0]);
  EXPECT_EQ(h.FirstSub(nullptr), &m->root);
  EXPECT_EQ(h.FirstSub(&m->root), &m->nodes[0]);
  EXPECT_EQ(h.NextSub(&m->nodes[0]), nullptr);
  EXPECT_EQ(h.GetRadius(&m->nodes[0]), 0.25f);
  EXPECT_EQ(h.GetPolygonCount(nullptr), 0);  // level 2 is absent everywhere
  h.SetLod(0);
  EXPECT_EQ(h.GetPolygonCount(nullptr), 4);
  // An explicit matrix is used as given until a rotation drops it.
  float mat[16] = {};
  // Steps of 5 walk the diagonal of the 4 by 4 matrix.
  for (int i = 0; i < 4; ++i) mat[i * 5] = 2.0f;
  h.SetMatrix(mat);
  EXPECT_EQ(h.GetMatrix()[0], 2.0f);
  const float rot[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  h.SetRotation(rot);
  // With the explicit matrix gone, the result is built from the placement: no rotation and scale
  // one give 1 on the diagonal, and element 12 is the x of the position set earlier.
  EXPECT_EQ(h.GetMatrix()[0], 1.0f);
  EXPECT_EQ(h.GetMatrix()[12], 1.0f);
}

// The race hands its bodies' rotation as a matrix and then their position: the model must stand
// there, whether drawn through the matrix or placed by its position.
TEST(ObjectHandle, APositionAfterAnExplicitMatrixMovesIt) {
  // The translation sits in elements 12 to 14. SetPosition writes there and leaves the rotation
  // elements alone, so a caller may pass the matrix first and the position after it; the component
  // form does the same.
  auto m = Model(TwoNodes());
  CWorldObjectHandle h(kKindRigid, m.get(), nullptr, nullptr);
  const float turn[16] = {0, 0, -1, 0, 0, 1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1};  // a quarter turn, no translation
  h.SetMatrix(turn);
  const float at[4] = {10.0f, 2.0f, -30.0f, 0.0f};
  h.SetPosition(at);
  const float* g = h.GetMatrix();
  EXPECT_EQ(g[2], -1.0f) << "the rotation stays";
  EXPECT_EQ(g[12], 10.0f);
  EXPECT_EQ(g[13], 2.0f);
  EXPECT_EQ(g[14], -30.0f);
  h.SetPositionXYZ(4.0f, 5.0f, 6.0f, nullptr);
  EXPECT_EQ(h.GetMatrix()[12], 4.0f);
  EXPECT_EQ(h.GetMatrix()[14], 6.0f);
  // A node's position is the node's own.
  h.SetPositionXYZ(9.0f, 9.0f, 9.0f, &m->nodes[0]);
  EXPECT_EQ(h.GetMatrix()[12], 4.0f);
}

TEST(ObjectHandle, EffectTexturesSetAndClearModelFlags) {
  auto m = Model(TwoNodes());
  CWorldObjectHandle h(kKindRigid, m.get(), nullptr, nullptr);
  CEffectTexture env, spec;
  env.iFlags = CEffectTexture::kEnvironment;
  spec.iFlags = CEffectTexture::kSpecular;
  h.SetEffectTexture(&env, 0);
  EXPECT_EQ(m->dwFlags, 0x10000u);
  h.SetEffectTexture(&spec, 1);
  EXPECT_EQ(m->dwFlags, 0x810000u);
  EXPECT_EQ(h.GetEffectTexture(1), &spec);
  h.SetEffectTexture(nullptr, 2);
  EXPECT_EQ(h.GetEffectTexture(2), nullptr);
  h.ClearEffectTexture(1);
  // Clearing slot 1 takes both flags off the model, including the one that came with slot 0,
  // although slot 0 keeps its texture.
  EXPECT_EQ(m->dwFlags, 0u);
  EXPECT_EQ(h.GetEffectTexture(1), nullptr);
  EXPECT_EQ(h.GetEffectTexture(0), &env);
}

TEST(ObjectHandle, ShadowsAndLinksRememberBothSides) {
  auto a = Model(TwoNodes());
  auto b = Model(TwoNodes());
  CWorldObjectHandle ha(kKindRigid, a.get(), nullptr, nullptr), hb(kKindRigid, b.get(), nullptr, nullptr);
  EXPECT_FALSE(ha.AttachShadowModel(nullptr, nullptr));
  // The shadow may come as the second argument with the first one null; the call fails when both
  // are null.
  EXPECT_TRUE(ha.AttachShadowModel(nullptr, &hb));
  EXPECT_EQ(a->pShadow, &hb);
  EXPECT_EQ(b->pOwner, &ha);
  EXPECT_TRUE(b->dwFlags & kModelShadowModel);
  EXPECT_TRUE(ha.Link(&hb));
  EXPECT_EQ(a->pLinked, &hb);
  EXPECT_EQ(b->pLinked, &ha);
}

TEST(ObjectHandle, SunAndQuadKeepTheirPlacement) {
  stSunRecord sun;
  CWorldObjectHandle hs(kKindSun, &sun, nullptr, nullptr);
  const float d[4] = {3.0f, 0.0f, 4.0f, 9.0f};
  hs.SetPosition(d);
  // The squared length is 9 + 16, and 0.001 is added before the root. The expected value has to
  // include it. The fourth component, 9 in the input, is stored as 0.
  const float k = 1.0f / std::sqrt(25.001f);
  EXPECT_FLOAT_EQ(sun.direction.x, 3.0f * k);
  EXPECT_EQ(sun.direction.w, 0.0f);
  EXPECT_EQ(hs.GetLight(), &sun);
  stQuadRecord quad;
  CWorldObjectHandle hq(kKindQuad, &quad, nullptr, nullptr);
  const float v[4] = {1.0f, 2.0f, 3.0f, 4.0f};
  hq.SetPosition(v);
  hq.SetRotation(v);
  hq.SetQuadVector(v);
  float out[4];
  EXPECT_EQ(hq.GetPosition(out)[3], 4.0f);
  EXPECT_EQ(quad.rotation.y, 2.0f);
  EXPECT_EQ(quad.vector.z, 3.0f);
  // No corner is set here, so these are the values a new quad record starts with.
  EXPECT_EQ(quad.afCorners[2][0], 0.5f);
  EXPECT_EQ(quad.afCorners[3][2], 0.5f);
}

// Every operation on a kind that does not serve it: the neutral value, nothing changed.
TEST(ObjectHandle, KindsNotServedGiveNeutralValues) {
  stSunRecord sun;
  stQuadRecord quad;
  // The list ends are zero, so the group has no track objects and the walking and counting calls
  // below find nothing. Its radius, centre and id are set, since those are answered for this kind.
  stTrackGroup group{};
  group.fRadius = 12.0f;
  group.vCentre[0] = 1.0f;
  group.dwId = 44;
  struct Kind {
    std::int32_t kind;
    void* data;
  } kinds[] = {{kKindTrackGroup, &group}, {kKindSun, &sun}, {kKindQuad, &quad}};
  for (const Kind& k : kinds) {
    SCOPED_TRACE(k.kind);
    CWorldObjectHandle h(k.kind, k.data, nullptr, nullptr);
    // Copied anew for each kind, so the byte comparison at the end covers just that round of
    // calls.
    const stSunRecord sun_before = sun;
    const float v[4] = {1.0f, 2.0f, 3.0f, 4.0f};
    float out[4] = {7.0f, 7.0f, 7.0f, 7.0f};
    float m[16] = {};
    // For a sun this form has no effect, as the byte comparison shows, while SetPosition with a
    // vector does change the direction.
    h.SetPositionXYZ(1, 2, 3, nullptr);
    h.SetRotationXYZ(1, 2, 3, nullptr);
    h.SetScale(v);
    h.SetSubPosition(nullptr, 1, 2, 3, 4);
    h.SetMatrix(m);
    h.SetTrackGroup(nullptr);
    h.SetPolygonPriority(3);
    h.Reserved(1, 2);
    h.Animate(1.0f);
    h.EvaluateBlend();
    h.SetLod(2);
    h.SetMaterialScroll(0.5f, 1, nullptr);
    h.SetTextureOffset(1, 2);
    CEffectTexture e;
    e.iFlags = 1;
    h.SetEffectTexture(&e, 0);
    h.ClearEffectTexture(0);
    EXPECT_EQ(h.GetEffectTexture(0), nullptr);
    EXPECT_EQ(h.GetMatrix(), nullptr);
    EXPECT_EQ(h.GetSubMatrix(nullptr), nullptr);
    EXPECT_EQ(h.FirstSub(nullptr), nullptr);
    EXPECT_EQ(h.NextSub(nullptr), nullptr);
    EXPECT_EQ(h.GetParent(nullptr), nullptr);
    EXPECT_EQ(h.FindSub(1), nullptr);
    EXPECT_EQ(h.GetPolygonCount(nullptr), 0);
    EXPECT_FALSE(h.GetPositionAtTime(nullptr, out, 0.0f));
    EXPECT_FALSE(h.GetRotationAtTime(nullptr, 0, out));
    EXPECT_EQ(h.SetAnimationPtr(nullptr), 0);
    EXPECT_EQ(h.SetTextureFrame(1, 0, nullptr), 0);
    EXPECT_EQ(h.BindSpriteToMaterial(nullptr, 1), nullptr);
    EXPECT_FALSE(h.BlendAnimations(1, 0.5f, 2, 0.5f, 3));
    EXPECT_FALSE(h.AttachLowDetailModel(nullptr));
    EXPECT_FALSE(h.SmoothNormals(nullptr, nullptr, 30.0f));
    EXPECT_EQ(h.GetFaceCount(nullptr, 0), 0);
    EXPECT_EQ(h.GetCount(nullptr), 0);
    EXPECT_EQ(h.GetPolygonCorners(nullptr, 0), 0);
    EXPECT_FALSE(h.GetPolygonTextureIds(nullptr, 0, nullptr));
    EXPECT_EQ(h.GetVertexColour(nullptr, 0, 0), 0u);
    EXPECT_FALSE(h.SetVertexColour(nullptr, 0, 0, 1));
    EXPECT_FALSE(h.SetVertexNormal(nullptr, 0, 0, 1, 2, 3));
    EXPECT_EQ(h.GetPolygonIndex(nullptr, nullptr, 0), 0u);
    EXPECT_EQ(h.GetPolygon(nullptr, 0, 0), nullptr);
    EXPECT_EQ(h.GetLodMask(nullptr), k.kind == kKindTrackGroup ? 7u : 0u);  // every list of a group
    // The output held 7 before, so a 0 proves that the call writes zeros and does not leave the
    // buffer alone.
    EXPECT_EQ(h.GetVertexPosition(out, nullptr, 0, 0)[0], 0.0f);
    // Started at 5 so that a call which wrote nothing would be noticed.
    std::int32_t u = 5, w = 5;
    h.GetTextureOffset(&u, &w);
    EXPECT_EQ(u + w, 0);
    EXPECT_EQ(h.GetRotation(out)[0], 0.0f);
    // From here on true means merely that the call was accepted; even linking a handle to itself
    // gives it.
    EXPECT_TRUE(h.SetAnimation(1));
    EXPECT_TRUE(h.SetTime(1.0f));
    EXPECT_TRUE(h.Link(&h));
    EXPECT_TRUE(h.AttachShadowModel(&h, nullptr));
    EXPECT_EQ(h.GetLight(), k.kind == kKindSun ? static_cast<void*>(&sun) : nullptr);
    EXPECT_EQ(h.GetBoundRadius(), k.kind == kKindTrackGroup ? 12.0f : -1.0f);
    EXPECT_EQ(h.GetId(nullptr), k.kind == kKindTrackGroup ? 44 : 0);
    EXPECT_EQ(std::memcmp(&sun, &sun_before, sizeof sun), 0);
    EXPECT_EQ(quad.dwFlags, 0u);
  }
  float out[4];
  CWorldObjectHandle g(kKindTrackGroup, &group, nullptr, nullptr);
  // A group has no scale of its own and reports 1; its position is the centre from its record.
  EXPECT_EQ(g.GetScale(out)[0], 1.0f);
  EXPECT_EQ(g.GetPosition(out)[0], 1.0f);
  EXPECT_EQ(group.fRadius, 12.0f);
}

}  // namespace
