// Handles of animated instances (kind 1) and track groups (kind 2), and the material, sprite,
// vertex-alpha and attachment operations of rigid models (kind 4).
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/display/lib2d/lib2d_sprite.h"
#include "engine/display/records/mtr_records.h"
#include "engine/models/anim/anim_lib.h"
#include "engine/models/model/model_lib.h"
#include "engine/world/render_context.h"
#include "engine/world/scene/effect_texture.h"
#include "engine/world/scene/world.h"
#include "engine/world/scene/world_object.h"
#include "engine/world/track/static_scene.h"
#include "tests/engine/models/model/model_fixture.h"
#include "tests/fixtures/anm_writer.h"
#include "tests/fixtures/mdl_writer.h"
#include "tests/fixtures/message_box_recorder.h"
#include "tests/fixtures/rml_writer.h"
#include "tests/fixtures/temp_dir.h"

namespace {

using namespace fixtures;

// Value initialisation leaves the unset fields at zero, so a test that needs iValue2 or iValue3
// fills them in on a named object. The calls below pass the address of the returned temporary
// through a const reference; it lives until the end of that full expression, so GetInfo, which
// writes its answer back, gets a named object instead.
stObjectInfo Info(std::uint32_t request, std::intptr_t value = 0, void* sub = nullptr, void* polygon = nullptr) {
  stObjectInfo i{};
  i.dwRequest = request;
  i.iValue = value;
  i.pSub = sub;
  i.pPolygon = polygon;
  return i;
}

// Encodes the description to file bytes and decodes them again, so the tests run on records as the
// loader lays them out. The bytes are local and end with the call, so the tests need a model that
// stands without them.
std::unique_ptr<stRigidModel> Rigid(const RmlModel& d) {
  const std::string bytes = WriteRml(d);
  std::string error;
  auto m = DecodeRigidModel(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &error);
  EXPECT_NE(m, nullptr) << error;
  return m;
}

// "rider": hips (radius 5) with the children arm (a one-triangle mesh) and leg; a lower level
// of the hips alone.
MdlLibrary Rider() {
  // The last three numbers are places in the level's object list: parent, next sibling and first
  // child, with -1 for none. The hips have no parent and first child 1, the arm; the arm's sibling
  // is 2, the leg.
  MdlObject hips = modeltest::Obj(0, "hips", 0, -1, -1, 1);
  hips.radius = 5.0f;
  MdlObject arm = modeltest::Obj(1, "arm", 4, 0, 2, -1);
  arm.rest_position = {1, 2, 3, 0};
  MdlVertex a, b, c;
  b.pos[0] = 1;
  c.pos[2] = 1;
  arm.mesh.vertices = {a, b, c};
  arm.mesh.polygons = {MdlPolygon{}};
  arm.mesh.polygons[0].corners[2] = 2;
  MdlObject leg = modeltest::Obj(2, "leg", 0, 0, -1, -1);
  MdlLevel top{"rider", {hips, arm, leg}};
  MdlObject low_hips = hips;
  // The low level lists a single object, so the copied child place 1 would lie outside its list.
  low_hips.child = -1;
  MdlLevel low{"rider_low", {low_hips}};
  MdlLibrary lib;
  lib.models = {{"rider", {top, low}}};
  return lib;
}

AnmAnimation Packed(const std::string& name, std::vector<AnmChannel> channels) {
  AnmAnimation a;
  a.name = name;
  a.packed = true;
  a.objects.push_back({"arm", channels, {}, {}, -1});
  return a;
}

AnmChannel Curve(std::int32_t code, float end) {
  AnmChannel c;
  c.target = "arm";
  c.code = code;
  // A key starts with its time and value: 0 at time 0 and end at time 1. Halfway the curve gives
  // half of end, so Curve(6, 90) reads 45 degrees at 0.5.
  c.keys = {{0, 0, 0, 0}, {1, end, 0, 0}};
  return c;
}

// "wave" turns the arm 90 degrees about z in one second; "lift" raises it by 10 and turns it 30.
AnmLibrary Animations() { return {{Packed("wave", {Curve(6, 90)}), Packed("lift", {Curve(140, 10), Curve(6, 30)})}}; }

// Gives a test a rider instance bound to its animation library, with "wave" current and a handle
// over it. The tests set the instance's fields directly to prepare a state, work through the
// handle, and read the fields back to see what it did.
class InstanceHandleTest : public ::testing::Test {
 protected:
  TempDir dir_;
  render_context rc_;
  // Read when the fixture is constructed, before SetUp points the global at rc_, so TearDown can
  // put the earlier context back.
  render_context* saved_ = current_render_context;
  std::unique_ptr<model_lib> models_;
  std::unique_ptr<anim_lib> anims_;
  // Created by models_ and held here as a plain pointer; the fixture does not delete it, and it
  // must not be used after models_ is reset.
  ml_modelinfo* rider_ = nullptr;
  std::unique_ptr<CWorldObjectHandle> h_;

  void SetUp() override {
    current_render_context = &rc_;
    dir_.WriteFile("rider.mdl", WriteMdl(Rider()));
    dir_.WriteFile("rider.anm", WriteAnm(Animations()));
    anims_ = std::make_unique<anim_lib>("Anim");
    anims_->open_lib_file("rider.anm");
    anims_->load(0);
    models_ = std::make_unique<model_lib>("Model");
    ASSERT_EQ(models_->open_lib_file("rider.mdl"), 1);
    ASSERT_EQ(models_->load_model("rider", 1), 1);
    rider_ = models_->create_instance("rider", nullptr, 1);
    ASSERT_NE(rider_, nullptr);
    // The bind comes before set_curanim, which is given a name code and no library to look it up
    // in.
    ASSERT_EQ(rider_->bind_anim_lib(anims_.get(), models_.get()), 1);
    rider_->set_curanim(FixtureNameCode("wave"));
    h_ = std::make_unique<CWorldObjectHandle>(kKindInstance, rider_, nullptr, nullptr);
  }
  // Users go before what they refer to: first the handle, then the instance's link to the
  // animation library, then the two libraries. The global context is restored last, so the library
  // destructors still run with rc_ as the current one.
  void TearDown() override {
    h_.reset();
    rider_->anims = nullptr;
    models_.reset();
    anims_.reset();
    current_render_context = saved_;
  }
  // Searches through the handle, so it works once h_ exists, and gives null for a name the
  // instance does not have.
  ml_head* Sub(const char* name) const { return static_cast<ml_head*>(h_->FindSub(FixtureNameCode(name))); }
};

// A null sub-object stands for the instance as a whole: FirstSub then gives the root, GetId the
// model's own code and GetRadius the radius of the hips.
TEST_F(InstanceHandleTest, HierarchyNamesAndIds) {
  ml_head* hips = rider_->objects;
  ASSERT_NE(Sub("arm"), nullptr);
  EXPECT_EQ(h_->FirstSub(nullptr), hips);
  EXPECT_EQ(h_->FirstSub(hips), Sub("arm"));
  EXPECT_EQ(h_->NextSub(Sub("arm")), Sub("leg"));
  EXPECT_EQ(h_->GetParent(Sub("leg")), hips);
  EXPECT_EQ(h_->GetId(Sub("leg")), FixtureNameCode("leg"));
  EXPECT_EQ(h_->GetId(nullptr), FixtureNameCode("rider"));
  // For an instance the integer returned is the address of the name's text, hence the cast back to
  // a pointer.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(h_->GetName(0))), "rider");
  EXPECT_EQ(h_->GetName(1), 0u);
  EXPECT_EQ(h_->FindSub(12345), nullptr);
  EXPECT_EQ(h_->GetPolygonCount(Sub("arm")), 1);
  // The whole-instance count adds up the objects of the current level: 0 for the hips, 1 for the
  // arm, 0 for the leg.
  EXPECT_EQ(h_->GetPolygonCount(nullptr), 1);
  EXPECT_EQ(h_->GetRadius(nullptr), 5.0f);
}

TEST_F(InstanceHandleTest, SetInfoActsOnTheFirstMatchingBitInTheInstanceOrder) {
  const std::uint32_t flags = rider_->flags;
  // 0x2001 is 0x2000 with 0x1. Had 0x1 been acted on too, 77 would have reached the flags, which
  // the comparison below would show.
  h_->SetInfo(&(const stObjectInfo&)Info(0x2001, 77));  // user value before flags
  EXPECT_EQ(h_->iUserValue, 77);
  EXPECT_EQ(rider_->flags, flags);
  const float table[] = {10.0f, 0.0f};
  stObjectInfo lod = Info(0x9, 0x100);  // table before flags
  lod.iValue3 = reinterpret_cast<std::intptr_t>(table);
  h_->SetInfo(&lod);
  EXPECT_EQ(rider_->lod_table, table);
  EXPECT_EQ(rider_->flags, flags);
  stObjectInfo extra = Info(0x4001, 0x100);  // extra value before flags
  // The extra value travels in iValue2; iValue carries a flag that would show up in rider_->flags
  // if 0x1 were also obeyed.
  extra.iValue2 = 99;
  h_->SetInfo(&extra);
  EXPECT_EQ(rider_->flags, flags);
  // Flags go to the instance and all its objects; 0x10 to one object. The in-shadow test flag
  // forgets the caster found last time.
  ml_modelinfo other;
  rider_->shadow_caster = &other;
  // 0x11 holds both 0x1 and 0x10, and 0x1 wins. The arm passed as sub-object is therefore ignored,
  // and the leg gets the flag as well.
  h_->SetInfo(&(const stObjectInfo&)Info(0x11, 0x1000000, Sub("arm")));
  EXPECT_EQ(rider_->shadow_caster, nullptr);
  EXPECT_EQ(rider_->flags, flags | 0x1000000u);
  EXPECT_TRUE(Sub("leg")->flags & 0x1000000u);
  h_->SetInfo(&(const stObjectInfo&)Info(0x10, 0x2000, Sub("arm")));
  EXPECT_TRUE(Sub("arm")->flags & 0x2000u);
  EXPECT_FALSE(Sub("leg")->flags & 0x2000u);
  // The bits that say how an object's record is laid out are never changed.
  h_->SetInfo(&(const stObjectInfo&)Info(0x10, 0x800000, Sub("arm")));
  // On the instance this bit is kInstanceAttached and is set as asked; on the objects the same
  // request leaves the record layout alone. The 0x2 request further down takes it off again, which
  // the final comparison with the starting flags depends on.
  h_->SetInfo(&(const stObjectInfo&)Info(0x1, 0x400000));
  EXPECT_TRUE(rider_->flags & kInstanceAttached);
  EXPECT_TRUE(Sub("arm")->is_full());
  EXPECT_TRUE(Sub("leg")->is_full());
  h_->SetInfo(&(const stObjectInfo&)Info(0x2, 0x400000));
  h_->SetInfo(&(const stObjectInfo&)Info(0x20, 0x100000, Sub("arm")));
  EXPECT_TRUE(Sub("arm")->is_full());
  // Removes the flag left by the 0x11 request, which brings the instance back to its starting
  // flags.
  h_->SetInfo(&(const stObjectInfo&)Info(0x2, 0x1000000));
  EXPECT_EQ(rider_->flags, flags);
  // GetInfo stops after 0x40 (flags), 0x80 (object flags) and 0x8000 (extra value).
  stObjectInfo get = Info(0x40 | 0x8000);
  get.iValue2 = -1;
  h_->GetInfo(&get);
  EXPECT_EQ(get.iValue, std::intptr_t(flags));
  EXPECT_EQ(get.iValue2, -1);
  // The arm still carries 0x2000 from the earlier 0x10 request, so this read proves that the
  // object's flags are returned and not the instance's.
  get = Info(0x80 | 0x8000, 0, Sub("arm"));
  h_->GetInfo(&get);
  EXPECT_TRUE(get.iValue & 0x2000);
  // Unlike SetInfo, GetInfo can answer more than one bit in a call: 0x8 fills iValue3 and 0x8000
  // fills iValue2. Both values are left from the requests above.
  get = Info(0x8000 | 0x8);
  h_->GetInfo(&get);
  EXPECT_EQ(get.iValue2, 99);
  EXPECT_EQ(get.iValue3, reinterpret_cast<std::intptr_t>(table));
}

TEST_F(InstanceHandleTest, PlacementScaleAndLevels) {
  const float p[4] = {4, 5, 6, 0};
  // Set by hand so that the test can see SetPosition clear it, which marks the placement as
  // changed.
  rider_->flags |= kModelTransformed;
  h_->SetPosition(p);
  float out[4];
  EXPECT_EQ(h_->GetPosition(out)[2], 6.0f);
  EXPECT_FALSE(rider_->flags & kModelTransformed);
  EXPECT_EQ(h_->GetX(Sub("arm")), 1.0f);
  // The centre of an object is its rest position moved by the instance's position, here on y.
  EXPECT_EQ(h_->GetCentre(out, Sub("arm"))[1], 7.0f);  // 2 + 5
  // An explicit matrix until a rotation drops it.
  float m[16] = {};
  m[0] = 3.0f;
  h_->SetMatrix(m);
  // The matrix is returned as given, without the position set before; the rotation call then drops
  // it and rider_->matrix is null.
  EXPECT_EQ(h_->GetMatrix()[0], 3.0f);
  h_->SetRotationXYZ(0.1f, 0.2f, 0.3f, nullptr);
  EXPECT_EQ(rider_->matrix, nullptr);
  EXPECT_FLOAT_EQ(h_->GetRotation(out)[1], 0.2f);
  // The bounding radius follows the largest scale component.
  const float s[4] = {2, 4, 1, 0};
  // The root radius 5 times the largest component, 4, gives 20. ScaleRadius then multiplies the
  // radius in use, so 0.5 gives 10.
  h_->SetScale(s);
  EXPECT_EQ(h_->GetRadius(nullptr), 20.0f);
  EXPECT_EQ(h_->GetScale(out)[1], 4.0f);
  h_->ScaleRadius(0.5f);
  EXPECT_EQ(h_->GetRadius(nullptr), 10.0f);
  // Minus one is the answer for an instance, whatever radius it has; a track group gives a real
  // value here.
  EXPECT_EQ(h_->GetBoundRadius(), -1.0f);
  // Riding on another model: the root takes the position, the scale stays, rotation reads 0.
  rider_->flags |= kInstanceAttached;
  const float q[4] = {7, 8, 9, 0};
  // The new position goes to the root object, so rider_->position keeps its earlier 4 while
  // GetPosition reads 7 from the root. The rotation set above, 0.2 on y, is no longer reported.
  h_->SetPosition(q);
  EXPECT_EQ(rider_->position.x, 4.0f);
  EXPECT_EQ(h_->GetPosition(out)[0], 7.0f);
  h_->SetScale(q);
  EXPECT_EQ(rider_->scale.x, 2.0f);
  EXPECT_EQ(h_->GetRotation(out)[1], 0.0f);
  // Levels: past the last selects the last and drops the distance table.
  const float table[] = {10.0f, 0.0f};
  rider_->lod_table = const_cast<float*>(table);
  // The rider has two levels, so 99 ends at index 1. The table is dropped because a level chosen
  // by hand must not be overridden by distance.
  h_->SetLod(99);
  EXPECT_EQ(rider_->level, 1);
  EXPECT_EQ(rider_->lod_table, nullptr);
}

TEST_F(InstanceHandleTest, ChannelsOfTheCurrentAnimationAtATime) {
  float out[4];
  // The time is the second argument here but the last one in GetPositionAtTime. At time 1 "wave"
  // has turned 90 degrees, and the result is in radians: 1.5707964.
  ASSERT_TRUE(h_->GetRotationAtTime(Sub("arm"), 1, out));
  EXPECT_NEAR(out[2], 1.5707964f, 1e-5f);
  ASSERT_TRUE(h_->GetPositionAtTime(Sub("arm"), out, 0.5f));
  EXPECT_EQ(out[1], 2.0f);  // no position channel in "wave": the rest position
  // A position at a time needs an object; the instance as a whole has no channel to read.
  EXPECT_FALSE(h_->GetPositionAtTime(nullptr, out, 0.5f));
  EXPECT_TRUE(h_->SetTime(0.5f));
  // Takes its time from SetTime and not from an argument: 45 degrees at 0.5.
  h_->GetAnimatedRotation(out, Sub("arm"));
  EXPECT_NEAR(out[2], 0.7853982f, 1e-5f);
  // Evaluating at the time turns the arm's world matrix.
  EXPECT_TRUE(h_->SetTime(1.0f));
  const float* w = h_->GetSubMatrix(Sub("arm"));
  ASSERT_NE(w, nullptr);
  // After a quarter turn about z the first matrix element is the cosine of 90 degrees, so it is
  // compared with 0 within a tolerance.
  EXPECT_NEAR(w[0], 0.0f, 1e-5f);
  // An instance answers 1 and is left without a current animation; a rigid model answers 0 to the
  // same call.
  EXPECT_EQ(h_->SetAnimationPtr(nullptr), 1);
  EXPECT_EQ(rider_->current_anim, nullptr);
}

TEST_F(InstanceHandleTest, BlendMixesChannelsBothHaveAndTakesTheOthersFromTheirOwner) {
  const std::uint32_t wave = FixtureNameCode("wave"), lift = FixtureNameCode("lift"), mix = FixtureNameCode("mix");
  // Records the message boxes, so the texts can be checked below.
  MessageBoxRecorder boxes;
  EXPECT_FALSE(h_->BlendAnimations(wave, 0.5f, FixtureNameCode("none"), 0.5f, mix));
  ASSERT_EQ(boxes.Calls().size(), 1u);
  EXPECT_EQ(boxes.Calls()[0].text, "ANIMATION NOT FOUND");
  ASSERT_TRUE(h_->BlendAnimations(wave, 0.5f, lift, 0.5f, mix));
  ASSERT_NE(rider_->current_anim, nullptr);
  EXPECT_EQ(std::uint32_t(rider_->current_anim->key.iCode), mix);
  // Counted after the first blend, so that the later one can be shown to add no further animation.
  const std::int32_t loaded = anims_->loaded_count;
  h_->SetTime(1.0f);
  h_->EvaluateBlend();
  float out[4];
  // Both sources are 0 at time 0, yet reading there gives 60: the blended animation holds the
  // values EvaluateBlend worked out for time 1, not a curve over time.
  ASSERT_TRUE(h_->GetRotationAtTime(Sub("arm"), 0, out));
  EXPECT_NEAR(out[2], 60.0f * 0.017453293f, 1e-5f);  // (90 + 30) / 2
  ASSERT_TRUE(h_->GetPositionAtTime(Sub("arm"), out, 0.0f));
  // The weight 0.5 is not applied to a channel that one source alone has; otherwise this would be
  // 5.
  EXPECT_EQ(out[1], 10.0f);  // only "lift" moves it
  // The result is made once and found again.
  ASSERT_TRUE(h_->BlendAnimations(lift, 1.0f, wave, 0.0f, mix));
  EXPECT_EQ(anims_->loaded_count, loaded);
  // The time is still 1 and the weights are now 1 for "lift" and 0 for "wave": 30 * 1 + 90 * 0 =
  // 30 degrees.
  h_->EvaluateBlend();
  ASSERT_TRUE(h_->GetRotationAtTime(Sub("arm"), 0, out));
  EXPECT_NEAR(out[2], 30.0f * 0.017453293f, 1e-5f);
}

// A rigid model whose root has the id of the instance's hips, one node the arm's, one no match.
RmlModel Follower() {
  RmlModel d = QuadRml(FixtureNameCode("hips"));
  d.nodes[0].id = std::uint32_t(FixtureNameCode("hips"));
  RmlNode arm, stray;
  arm.id = std::uint32_t(FixtureNameCode("arm"));
  stray.id = 4242;
  // Places in d.nodes count the root as 0. After decoding the root is held apart, so the arm
  // becomes nodes[0] and the stray nodes[1] of the model.
  d.nodes[0].child = 1;
  d.nodes.push_back(arm);
  // The sibling is set through back() because push_back stored a copy of arm; changing the local
  // would have no effect.
  d.nodes.back().sibling = 2;
  d.nodes.push_back(stray);
  return d;
}

TEST_F(InstanceHandleTest, LowDetailAndShadowModelsFollowTheObjectsOfTheirIds) {
  auto low = Rigid(Follower());
  auto shadow = Rigid(Follower());
  CWorldObjectHandle hl(kKindRigid, low.get(), nullptr, nullptr), hs(kKindRigid, shadow.get(), nullptr, nullptr);
  stQuadRecord quad;
  CWorldObjectHandle hq(kKindQuad, &quad, nullptr, nullptr);
  MessageBoxRecorder boxes;
  // A quad has no nodes to follow the objects and is refused.
  EXPECT_FALSE(h_->AttachLowDetailModel(&hq));
  ASSERT_TRUE(h_->AttachLowDetailModel(&hl));
  EXPECT_EQ(low->dwFlags & kModelLowDetail, kModelLowDetail);
  EXPECT_EQ(low->pOwner, h_.get());
  EXPECT_EQ(h_->links.lowDetail, std::vector<CWorldObject*>{&hl});
  // The follower keeps the address of the object's world matrix, so it sees later changes without
  // being attached again. The rider's objects must therefore stay in place while the model is in
  // use.
  EXPECT_EQ(low->root.pFollow, &rider_->objects->full()->world);
  EXPECT_EQ(low->nodes[0].pFollow, &Sub("arm")->full()->world);
  EXPECT_EQ(low->nodes[1].pFollow, nullptr);
  // The stray node finds no object. That is reported in a message box, but the attachment still
  // succeeds and the node simply follows nothing.
  ASSERT_EQ(boxes.Calls().size(), 1u);
  EXPECT_EQ(boxes.Calls()[0].caption, "D3D Error Message");
  EXPECT_EQ(boxes.Calls()[0].text, "AttachLowDetailModel error!\r\n");
  ASSERT_TRUE(h_->AttachShadowModel(&hs, nullptr));
  EXPECT_EQ(h_->links.pShadow, &hs);
  EXPECT_EQ(shadow->pOwner, h_.get());
  EXPECT_TRUE(shadow->dwFlags & kModelShadowModel);
  EXPECT_EQ(shadow->nodes[0].pFollow, &Sub("arm")->full()->world);
  EXPECT_EQ(boxes.Calls().back().text, "AttachShadowModel error!\r\n");
  EXPECT_TRUE(h_->Link(&hl));
  EXPECT_EQ(h_->links.pLinked, &hl);
  EXPECT_EQ(low->pLinked, h_.get());
  // A rigid owner binds its shadow to its own nodes.
  auto second = Rigid(Follower());
  CWorldObjectHandle h2(kKindRigid, second.get(), nullptr, nullptr);
  ASSERT_TRUE(hl.AttachShadowModel(&h2, nullptr));
  // The target is the rigid node's own matrix, where an instance offers the world matrix of its
  // object.
  EXPECT_EQ(second->nodes[0].pFollow, &low->nodes[0].matrix);
}

TEST_F(InstanceHandleTest, EffectTextureSetsTheEnvironmentFlagOnly) {
  CEffectTexture env;
  env.iFlags = CEffectTexture::kEnvironment;
  h_->SetEffectTexture(&env, 0);
  EXPECT_TRUE(rider_->flags & kInstanceEnvironment);
  EXPECT_EQ(h_->links.pEffect, &env);
  // The texture is kept in links.pEffect, which GetEffectTexture does not report for an instance.
  EXPECT_EQ(h_->GetEffectTexture(0), nullptr);
}

// Operations kinds 1 and 4 do not serve give the neutral value and change nothing.
TEST_F(InstanceHandleTest, OperationsNotServedByInstancesOrRigidModels) {
  auto rigid = Rigid(Follower());
  CWorldObjectHandle hr(kKindRigid, rigid.get(), nullptr, nullptr);
  const std::uint32_t rigid_flags = rigid->dwFlags, rider_flags = rider_->flags;
  // The sevens are a marker: an output that a call leaves alone still reads 7 afterwards.
  float out[4] = {7, 7, 7, 7};
  for (CWorldObjectHandle* h : {h_.get(), &hr}) {
    const float v[4] = {1, 2, 3, 4};
    h->SetQuadVector(v);
    h->SetTrackGroup(nullptr);
    h->Reserved(1, 2);
    EXPECT_EQ(h->GetLight(), nullptr);
    // True is the neutral answer here and for SetTime, so it does not prove that an animation
    // exists.
    EXPECT_TRUE(h->SetAnimation(0));
  }
  h_->ClearEffectTexture(0);
  h_->SetMaterialScroll(0.5f, 3, nullptr);
  EXPECT_EQ(h_->BindSpriteToMaterial(nullptr, 1), nullptr);
  EXPECT_EQ(h_->SetTextureFrame(2, 7, nullptr), 0);
  EXPECT_EQ(hr.GetSubMatrix(nullptr), nullptr);
  EXPECT_EQ(hr.GetParent(&rigid->nodes[0]), nullptr);
  EXPECT_FALSE(hr.GetPositionAtTime(&rigid->root, out, 0.0f));
  EXPECT_FALSE(hr.GetRotationAtTime(&rigid->root, 0, out));
  EXPECT_EQ(hr.SetAnimationPtr(nullptr), 0);
  EXPECT_FALSE(hr.BlendAnimations(1, 0.5f, 2, 0.5f, 3));
  EXPECT_FALSE(hr.AttachLowDetailModel(h_.get()));
  hr.EvaluateBlend();
  hr.Animate(1.0f);
  hr.SetPolygonPriority(2);
  hr.GetSubWorldPosition(out, nullptr);
  EXPECT_EQ(out[0], 7.0f);
  EXPECT_TRUE(hr.SetTime(2.0f));
  // Both flag words are compared with copies taken before the calls, to catch an operation that
  // changes them without any sign in its result.
  EXPECT_EQ(rigid->dwFlags, rigid_flags);
  EXPECT_EQ(rider_->flags, rider_flags);
}

// --- kind 2 ---------------------------------------------------------------------------------

struct Group {
  // The objects, the entry table and the group point into this same struct, so a copy would still
  // refer to the original; the tests build it in place. Objects a and c share code 5, which the
  // requests by code rely on. Polygons 0 and 1 belong to a, 2 to b and 3 to c.
  stTrackPolygon polys[4]{};
  stTrackObject a{}, b{}, c{};
  stTrackObject* entries[3] = {&a, &b, &c};
  stTrackGroup g{};
  Group() {
    a.dwCode = 5, b.dwCode = 6, c.dwCode = 5;
    a.pFirstPolygon = &polys[0], a.wPolygonCount = 2;
    b.pFirstPolygon = &polys[2], b.wPolygonCount = 1;
    c.pFirstPolygon = &polys[3], c.wPolygonCount = 1;
    b.fRadius = 2.5f;
    b.vCentre[2] = 9.0f;
    // Lists: {a, b}, {c}, {}.
    g.adwListEnd[0] = 2, g.adwListEnd[1] = 3, g.adwListEnd[2] = 3;
    // The list ends are running totals over this one table, so a list starts where the one before
    // it ends: 0 to 2, 2 to 3, and 3 to 3 for the empty one.
    g.ppEntries = entries;
    g.dwId = 44;
  }
};

// NextSub goes on from the last entry of one list to the first of the next, and GetParent gives
// the entry before, even across lists: b for c, and null for a.
TEST(GroupHandle, SubObjectsWalkTheThreeLists) {
  Group t;
  CWorldObjectHandle h(kKindTrackGroup, &t.g, nullptr, nullptr);
  EXPECT_EQ(h.FirstSub(nullptr), &t.a);
  EXPECT_EQ(h.NextSub(&t.a), &t.b);
  EXPECT_EQ(h.NextSub(&t.b), &t.c);
  EXPECT_EQ(h.NextSub(&t.c), nullptr);
  EXPECT_EQ(h.GetParent(&t.a), nullptr);
  EXPECT_EQ(h.GetParent(&t.c), &t.b);
  EXPECT_EQ(h.GetId(&t.b), 6);
  EXPECT_EQ(h.GetId(nullptr), 44);
  EXPECT_EQ(h.GetRadius(&t.b), 2.5f);
  EXPECT_EQ(h.GetPolygonCount(nullptr), 4);
  EXPECT_EQ(h.GetPolygonCount(&t.b), 1);
  float out[4];
  EXPECT_EQ(h.GetSubPosition(out, &t.b)[2], 9.0f);
  EXPECT_EQ(h.GetCentre(out, &t.b)[2], 9.0f);
}

// Some values pass unchanged and 512 becomes 0x40000000. The bits of 6 alone give nothing, but
// they pass as part of 0x1006.
TEST(GroupHandle, FlagRequestsTranslateTheirValue) {
  const struct {
    std::intptr_t value;
    std::uint32_t bits;
  } cases[] = {{1, 1u}, {512, 0x40000000u}, {513, 0x40000001u}, {0x3000, 0x3000u}, {0x1006, 0x1006u}, {6, 0u}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    Group t;
    CWorldObjectHandle h(kKindTrackGroup, &t.g, nullptr, nullptr);
    h.SetInfo(&(const stObjectInfo&)Info(0x1, c.value));
    EXPECT_EQ(t.g.dwFlags, c.bits);
    EXPECT_EQ(t.a.dwFlags, c.bits);
    EXPECT_EQ(t.c.dwFlags, c.bits);
    // Clearing translates the value in the same way, so it removes just the bits that setting it
    // produced.
    h.SetInfo(&(const stObjectInfo&)Info(0x2, c.value));
    EXPECT_EQ(t.g.dwFlags | t.b.dwFlags, 0u);
  }
  Group t;
  CWorldObjectHandle h(kKindTrackGroup, &t.g, nullptr, nullptr);
  // Beside 0x1, 0x400 is no request of its own but adds 0x20000000 to the bits being set.
  h.SetInfo(&(const stObjectInfo&)Info(0x401, 1));
  EXPECT_EQ(t.b.dwFlags, 0x20000001u);
  // 0x10: every track object with the sub-object's code.
  h.SetInfo(&(const stObjectInfo&)Info(0x10, 0x1000, &t.c));
  // Object c was passed, but a has the same code 5 and is changed too; b has code 6 and is not.
  EXPECT_TRUE(t.a.dwFlags & 0x1000u);
  EXPECT_FALSE(t.b.dwFlags & 0x1000u);
  h.SetInfo(&(const stObjectInfo&)Info(0x20, 0x1000, &t.a));
  EXPECT_FALSE(t.c.dwFlags & 0x1000u);
  stObjectInfo get = Info(0x40 | 0x80, 0, &t.b);
  h.GetInfo(&get);
  EXPECT_EQ(get.iValue, 0x20000001);
  get = Info(0x80, 0, &t.b);
  h.GetInfo(&get);
  EXPECT_EQ(get.iValue, 0x20000001);
}

TEST(GroupHandle, PolygonBits) {
  Group t;
  CWorldObjectHandle h(kKindTrackGroup, &t.g, nullptr, nullptr);
  t.polys[2].dwFlags = 0xAB000002u;
  // Of the value 0x41 only 0x40 is taken; bit 0 and the polygon's other bits stay as they are.
  h.SetInfo(&(const stObjectInfo&)Info(0x200, 0x41, nullptr, &t.polys[2]));
  EXPECT_EQ(t.polys[2].dwFlags, 0xAB000042u);
  stObjectInfo get = Info(0x100, 0, nullptr, &t.polys[2]);
  h.GetInfo(&get);
  EXPECT_EQ(get.iValue, 64);
  h.SetInfo(&(const stObjectInfo&)Info(0x400, 0x40, nullptr, &t.polys[2]));
  EXPECT_EQ(t.polys[2].dwFlags, 0xAB000002u);
  h.SetInfo(&(const stObjectInfo&)Info(0x200, 0x1, nullptr, &t.polys[2]));  // 0x40 not in the value
  EXPECT_EQ(t.polys[2].dwFlags, 0xAB000002u);
  // 0x800 without a polygon: the polygons of the objects with the sub-object's code.
  h.SetInfo(&(const stObjectInfo&)Info(0x800, 0x7E, &t.a));
  // The value lands in bits 8 to 15: 0x7E shifted by 8 is 0x7E00. Polygon 3 belongs to c, reached
  // through the shared code 5, while polygon 2 belongs to b.
  EXPECT_EQ(t.polys[0].dwFlags, 0x7E00u);
  EXPECT_EQ(t.polys[3].dwFlags, 0x7E00u);
  EXPECT_EQ(t.polys[2].dwFlags, 0xAB000002u);
  get = Info(0x1000, 0, nullptr, &t.polys[3]);
  h.GetInfo(&get);
  EXPECT_EQ(get.iValue, 0x7E);
}

// A material of `frames` textures of one id.
struct Material {
  std::vector<std::unique_ptr<mtr_texture>> textures;
  mtr_texset set;
  mtr_material material;
  // Needs at least one frame, since textures[0] is read. The textures form a chain through pNext,
  // and material points at the set in this object, so a Material has to stay where it was built.
  Material(int frames, std::uint32_t id) {
    for (int i = 0; i < frames; ++i) {
      textures.emplace_back(new mtr_texture);
      textures.back()->dwId = id;
      if (i) textures[i - 1]->pNext = textures.back().get();
    }
    set.iNumTextures = frames;
    set.pFirst = textures[0].get();
    material.pTexsets = &set;
  }
};

TEST(GroupHandle, TextureFramesOfAnimatedMaterials) {
  Group t;
  Material four(4, 1), one(1, 2);
  t.polys[0].pMaterial = &four.material;
  t.polys[2].pMaterial = &one.material;
  CWorldObjectHandle h(kKindTrackGroup, &t.g, nullptr, nullptr);
  // The frame is stored as a share of the count: 2 of 4 is 0.5. Frame 9 below is held to the last
  // one, 3, which gives 0.75. The count of frames is returned.
  EXPECT_EQ(h.SetTextureFrame(2, 0, nullptr), 4);
  EXPECT_EQ(four.set.fFrameTime, 0.5f);
  EXPECT_EQ(h.SetTextureFrame(9, 0, nullptr), 4);
  EXPECT_EQ(four.set.fFrameTime, 0.75f);
  EXPECT_EQ(one.set.fFrameTime, 0.0f);
  // The polygon of b uses the one-texture material, which has no frames to move, so the answer is
  // 0.
  EXPECT_EQ(h.SetTextureFrame(1, 0, &t.b), 0);
}

// --- kind 4: materials, sprites and vertex alpha -----------------------------------------------

TEST(RigidHandle, TextureIdsMoveMaterialFramesAndBindSprites) {
  RmlModel d = QuadRml(3);
  // These are places in the library's material list set up below, so the model uses both materials
  // and the texture id alone picks which one moves.
  d.materials = {0, 1};
  auto m = Rigid(d);
  Material four(4, 7), other(2, 8);
  stObjectLibrary lib;
  lib.materials = {&four.material, &other.material};
  CWorldObjectHandle h(kKindRigid, m.get(), nullptr, &lib);
  h.SetTextureFrame(1, 7, nullptr);
  EXPECT_EQ(four.set.fFrameTime, 0.25f);
  EXPECT_EQ(other.set.fFrameTime, 0.0f);
  // A node given remembers the id and frame instead.
  h.SetTextureFrame(3, 8, &m->root);
  EXPECT_EQ(m->root.dwTextureId, 8u);
  EXPECT_EQ(other.set.fFrameTime, 0.0f);
  CLib2dSprite sprite;
  // All four textures carry id 7 and the last of the chain is bound, although the material's frame
  // time stands at frame 1.
  EXPECT_EQ(h.BindSpriteToMaterial(&sprite, 7), four.textures[3].get());
  EXPECT_EQ(sprite.texture, four.textures[3].get());
  EXPECT_EQ(sprite.state, SPRITE_STATE_LOADED);
  EXPECT_EQ(h.BindSpriteToMaterial(nullptr, 99), nullptr);
}

TEST(RigidHandle, VertexAlphaOfAPolygonsCorners) {
  RmlModel d = QuadRml(3);
  d.colours = {0x11223344u, 0x11223344u, 0x11223344u, 0x11223344u};
  auto m = Rigid(d);
  CWorldObjectHandle h(kKindRigid, m.get(), nullptr, nullptr);
  stRmlPolygon& p = m->geometry->polygons[0];
  p.w[0] = 0;  // a triangle: corners 0 and 1 in the third word, corner 2 the whole fourth
  p.w[2] = 0u | (1u << 16);
  p.w[3] = 2;
  // The top byte 0xAA is the new alpha and 0x10000 is a polygon flag, so one request changes both
  // the corner colours and the polygon's first word. Record 3 is no corner of this triangle and
  // keeps 0x11.
  h.SetInfo(&(const stObjectInfo&)Info(0x200, std::intptr_t(0xAA010000u), &m->root, &p));
  const auto& r = m->geometry->records;
  EXPECT_EQ(r[0].w[3], 0xAA223344u);
  EXPECT_EQ(r[2].w[3], 0xAA223344u);
  EXPECT_EQ(r[3].w[3], 0x11223344u);
  EXPECT_TRUE(p.w[0] & 0x10000u);
  // Without the sub-object the colours stay.
  h.SetInfo(&(const stObjectInfo&)Info(0x200, std::intptr_t(0x55010000u), nullptr, &p));
  EXPECT_EQ(r[0].w[3], 0xAA223344u);
}

}  // namespace
