// The hierarchy transform, the bind pose, bone-chain IK, ray hits, the bone box and the model
// instance's placement, animation and level-of-detail operations, on objects built by hand.
#include <cmath>

#include "engine/display/records/mtr_records.h"
#include "engine/models/geometry/camera.h"
#include "tests/engine/models/model/model_fixture.h"

namespace modeltest {
namespace {

// For single values near 1. Whole matrices are compared with the looser 1e-4 of ExpectMat, since
// their elements come from several multiplications.
constexpr float kEps = 1e-5f;

// A model of `n` full objects in a chain (each the next one's parent) owned by the test.
struct hand_model {
  ml_modelinfo model{"hand"};
  std::vector<ml_object*> o;

  // Links both structures a model keeps: the parent and child tree, and the flat prev and next
  // list. n must be at least 1, because o[0] becomes the head. Ids are the codes of "o0", "o1" and
  // so on, which is how animations find these objects.
  explicit hand_model(int n) {
    for (int i = 0; i < n; ++i) {
      o.push_back(new ml_object);
      o[i]->index = i;
      o[i]->id = FixtureNameCode("o" + std::to_string(i));
      if (i > 0) {
        o[i]->parent = o[i - 1];
        o[i - 1]->child = o[i];
        o[i]->prev = o[i - 1];
        o[i - 1]->next = o[i];
      }
    }
    model.objects = o[0];
    model.object_count = n;
  }
  void run(float t = 0.0f) {
    // While this flag is set calc_transform does nothing, so a second run in one test would
    // otherwise keep the old result.
    model.flags &= ~kModelTransformed;
    model.calc_transform(t);
  }
};

void ExpectMat(const mat4& a, const mat4& b) {
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(a.m[i], b.m[i], 1e-4f) << "element " << i;
}

// Applies a first and then b: translations sit in elements 12 to 14, so points are row vectors.
mat4 Product(const mat4& a, const mat4& b) {
  mat4 out;
  return mat_mul4(out, a, b);
}

mat4 Identity() {
  mat4 m;
  return mat_identity(m);
}

TEST(HierarchyTransform, EulerObjectUnderTheIdentity) {
  hand_model h(1);
  h.o[0]->rotation = {0.3f, 0, 0, 0};
  h.o[0]->rest_position = {1, 2, 3, 0};
  h.run();
  mat4 want;
  mat_rot_x(want, 0.3f);
  mat_set_translation(want, vec3{1, 2, 3});
  ExpectMat(h.o[0]->world, want);
  // reference has to be the inverse of world; their product shows this without working out the
  // inverse here.
  ExpectMat(Product(h.o[0]->reference, h.o[0]->world), Identity());
  EXPECT_FLOAT_EQ(h.o[0]->position.z, 3.0f);
}

TEST(HierarchyTransform, ParentScaleDoublesRowsAndTranslation) {
  hand_model h(2);
  // The scale is set on the model and must reach o1 through o0. A rest position of 1 then lands at
  // 2, and the rotation rows double as well.
  h.model.scale = {2, 2, 2, 0};
  h.o[1]->rest_position = {1, 0, 0, 0};
  h.o[1]->rotation = {0, 0.5f, 0, 0};
  h.run();
  EXPECT_FLOAT_EQ(h.o[1]->scale.x, 2.0f);
  EXPECT_NEAR(h.o[1]->world.m[12], 2.0f, kEps);
  mat4 r;
  mat_rot_y(r, 0.5f);
  EXPECT_NEAR(h.o[1]->world.m[0], 2.0f * r.m[0], kEps);
  // The inverse must undo the scale too; a transposed rotation alone would not give the identity.
  ExpectMat(Product(h.o[1]->reference, h.o[1]->world), Identity());
}

TEST(HierarchyTransform, NullTwinSkipsTheSubtreeButNotTheSiblings) {
  hand_model h(3);
  // o1 and o2 are siblings under o0; o1 has no object at level 1.
  h.o[2]->parent = h.o[0];
  // The constructor made a chain, so o1 has to lose its child before o2 can become its sibling.
  h.o[1]->child = nullptr;
  h.o[1]->sibling = h.o[2];
  h.o[1]->rest_position = {5, 0, 0, 0};
  h.o[2]->rest_position = {7, 0, 0, 0};
  ml_head* twins0[2] = {h.o[0], h.o[0]};
  // Twins are indexed by level, and this null means that o1 is absent at level 1.
  ml_head* twins1[2] = {h.o[1], nullptr};
  ml_head* twins2[2] = {h.o[2], h.o[2]};
  h.o[0]->twins = twins0;
  h.o[1]->twins = twins1;
  h.o[2]->twins = twins2;
  for (int i = 0; i < 3; ++i) h.o[i]->twin_count = 2, h.o[i]->twins_in_block = true;
  h.model.level = 1;
  h.run();
  // The rest position of 5 was never copied into position, which still has its initial value.
  EXPECT_FLOAT_EQ(h.o[1]->position.x, 0.0f);  // skipped
  EXPECT_FLOAT_EQ(h.o[2]->position.x, 7.0f);
}

TEST(HierarchyTransform, PackedZCurveKeepsTheObjectsOtherAngles) {
  hand_model h(1);
  h.o[0]->rotation = {0.2f, 0.1f, 0, 0};
  // A single key at time 0 with the value 90, in degrees; the expected matrix uses radians,
  // 1.5707964. There is no x or y curve, so those angles come from the object, and the rotations
  // are applied in the order x, y, z.
  key_triple k{0.0f, 90.0f, 0.0f};
  key_curve z{1, &k};
  anim_track t{};
  t.flags = kTrackFlag;
  t.rot[2] = &z;
  h.o[0]->track = &t;
  h.run();
  mat4 want;
  mat_rot_x(want, 0.2f);
  mat_mul_rot_y(want, want, 0.1f);
  mat_mul_rot_z(want, want, 1.5707964f);
  ExpectMat(h.o[0]->world, want);
}

TEST(HierarchyTransform, CameraAlignedMeshUsesTheBillboardUnlessAttached) {
  render_context rc;
  // The transform finds the camera through the global render context, so the context must be set
  // before run and cleared before rc goes out of scope.
  current_render_context = &rc;
  camera cam;
  mat_rot_y(cam.billboard, 1.0f);
  mat_transpose(cam.inv_billboard, cam.billboard);
  rc.cur_camera = &cam;
  ml_mesh mesh;
  mesh.subtype = kMeshCameraAligned;
  hand_model h(2);
  h.o[1]->type = kObjMesh;
  h.o[1]->data = &mesh;
  h.o[1]->rotation = {0.4f, 0, 0, 0};
  h.run();
  // The object's own angle of 0.4 about x plays no part here.
  ExpectMat(h.o[1]->world, cam.billboard);
  // Reached with an attachment, the mesh keeps its own angles.
  mat4 A = Identity(), B = Identity();
  int attachment = 0;
  // Called on the object directly, because the model's calc_transform used by run takes no
  // attachment.
  h.o[0]->calc_transform(A, B, vec4{1, 1, 1, 0}, 0.0f, -1, &attachment);
  mat4 want;
  ExpectMat(h.o[1]->world, mat_rot_x(want, 0.4f));
  h.o[1]->data = nullptr;
  h.o[1]->type = kObjNull;
  current_render_context = nullptr;
}

TEST(HierarchyTransform, AbsoluteFlagPlacesAtPositionIgnoringTheParentsTranslation) {
  hand_model h(2);
  h.o[0]->rest_position = {100, 0, 0, 0};
  h.o[1]->flags |= kObjAbsolute;
  h.o[1]->position = {1, 2, 3, 0};
  anim_node node;
  anim_channel ch;
  // A position channel without curves: the track is present but supplies no values, so the place
  // must come from position.
  node.position = &ch;
  h.o[1]->track = &node;
  h.run();
  // 1 and not 101: the parent's offset of 100 is left out.
  EXPECT_FLOAT_EQ(h.o[1]->world.m[12], 1.0f);
  EXPECT_FLOAT_EQ(h.o[1]->position.y, 2.0f);
  // ch is declared after node and so is destroyed first; node must not still point at it by then.
  node.position = nullptr;
}

TEST(HierarchyTransform, OncePerFrameUntilThePlacementChanges) {
  hand_model h(1);
  h.o[0]->rest_position = {1, 0, 0, 0};
  // Called directly because run clears the flag that this test is about.
  h.model.calc_transform(0.0f);
  h.o[0]->rest_position = {5, 0, 0, 0};
  h.model.calc_transform(0.0f);
  EXPECT_FLOAT_EQ(h.o[0]->position.x, 1.0f);  // flag 8: nothing done the second time
  // Setting the placement, even to no matrix, clears the flag, so the next call works again and
  // picks up the 5.
  h.model.set_matrix(nullptr);
  h.model.calc_transform(0.0f);
  EXPECT_FLOAT_EQ(h.o[0]->position.x, 5.0f);
}

TEST(HierarchyTransform, BoneSkinningMatrixIsInverseBindTimesWorld) {
  hand_model h(2);
  ml_mesh mesh;
  h.o[1]->type = kObjMesh;
  h.o[1]->data = &mesh;
  h.o[1]->flags |= kHeaderKind5;
  h.o[0]->type = kObjBone;
  ml_bone_data* b = new ml_bone_data;
  b->influences = new ml_influence[1];
  b->influence_count = 1;
  b->influences[0].target = h.o[1];
  mat_identity(b->inverse_bind);
  mat_set_translation(b->inverse_bind, vec3{-1, 0, 0});
  h.o[0]->data = b;
  // The bone data came from new, and this flag hands it to the object. The mesh of o1 is a local
  // and gets no such flag.
  h.o[0]->ownership = kOwnData;
  h.o[0]->rest_position = {3, 0, 0, 0};
  h.run();
  // Inverse bind -1 followed by the bone's world place 3 gives 2.
  EXPECT_FLOAT_EQ(b->skinning.m[12], 2.0f);
  // mesh is declared after h and is destroyed before it, so the object must let go of it first.
  h.o[1]->data = nullptr;
  h.o[1]->type = kObjNull;
}

TEST(SkinReferences, EveryInfluenceOnAMeshGetsAPair) {
  hand_model h(3);
  ml_mesh mesh;
  h.o[0]->type = kObjMesh;
  h.o[0]->data = &mesh;
  h.o[1]->type = h.o[2]->type = kObjBone;
  ml_bone_data* b1 = new ml_bone_data;
  ml_bone_data* b2 = new ml_bone_data;
  b1->influences = new ml_influence[2];  // two influences of one bone on the same mesh
  b1->influence_count = 2;
  b2->influences = new ml_influence[1];
  b2->influence_count = 1;
  // Influences name their mesh by code here; prepare_skin has to find the object that carries it.
  for (ml_influence* i : {&b1->influences[0], &b1->influences[1], &b2->influences[0]}) i->target_code = h.o[0]->id;
  h.o[1]->data = b1;
  h.o[2]->data = b2;
  h.o[1]->ownership = h.o[2]->ownership = kOwnData;
  h.model.prepare_skin();
  ASSERT_EQ(h.o[0]->skin_pair_count, 3);
  // Pairs follow the order of the bones in the object list and then the order of each bone's
  // influences, so index 1 is the second influence of b1 and index 2 belongs to b2.
  EXPECT_EQ(h.o[0]->skin_pairs[1].influence, &b1->influences[1]);
  EXPECT_EQ(h.o[0]->skin_pairs[2].bone, b2);
  h.o[0]->data = nullptr;
  h.o[0]->type = kObjNull;
}

// --- bind pose ---

TEST(BindPose, ChainedBonesAndTheNoStoreFlag) {
  hand_model h(3);
  h.o[1]->type = h.o[2]->type = kObjBone;
  ml_bone_data b1, b2;
  h.o[1]->data = &b1;
  h.o[2]->data = &b2;
  // A pose holds scale, rotation and position. Positions are relative to the parent: the second
  // bone stands at (1 + 4, 2, 1), so its inverse bind has -5 in x and -1 in z.
  h.o[1]->pose = new ml_pose{{1, 1, 1, 0}, {0, 0, 0, 0}, {1, 2, 0, 0}};
  h.o[2]->pose = new ml_pose{{1, 1, 1, 0}, {0, 0, 0, 0}, {4, 0, 1, 0}};
  h.o[0]->calc_bind_pose(Identity(), nullptr, 0);
  EXPECT_FLOAT_EQ(b1.inverse_bind.m[12], -1.0f);
  EXPECT_FLOAT_EQ(b1.inverse_bind.m[13], -2.0f);
  EXPECT_FLOAT_EQ(b2.inverse_bind.m[12], -5.0f);
  EXPECT_FLOAT_EQ(b2.inverse_bind.m[14], -1.0f);
  EXPECT_EQ(b1.chain_root, h.o[0]);  // the null carrying the chain
  b1.chain_root = nullptr;
  mat_identity(b2.inverse_bind);
  // With 0x10 the chain root is still recorded, but the inverse bind matrices are left alone, so
  // the identity set just above survives.
  h.o[0]->calc_bind_pose(Identity(), nullptr, 0x10);
  EXPECT_EQ(b1.chain_root, h.o[0]);
  EXPECT_FLOAT_EQ(b2.inverse_bind.m[12], 0.0f);
  // A mesh between the null and the bones restarts the chain from the identity.
  h.o[1]->type = kObjMesh;
  h.o[1]->data = nullptr;
  h.o[0]->calc_bind_pose(Identity(), nullptr, 0);
  // Only the second bone's own offset of 4 remains; the 1 of the object above it no longer counts.
  EXPECT_FLOAT_EQ(b2.inverse_bind.m[12], -4.0f);
  h.o[2]->data = nullptr;
}

TEST(BindPose, NoPoseBlockMeansTheIdentityPose) {
  hand_model h(2);
  h.o[1]->type = kObjBone;
  ml_bone_data b;
  h.o[1]->data = &b;
  h.o[0]->calc_bind_pose(Identity(), nullptr, 0);
  ExpectMat(b.inverse_bind, Identity());
  h.o[1]->data = nullptr;
}

// --- inverse kinematics ---

// A handle (null) with a first bone at its place, a second bone and an end (null with a key),
// segments of 1 and a nominal chain length of 2.
struct ik_chain {
  // target is not part of the chain's model, so run does not move it and a test can set its
  // position directly.
  hand_model h{4};
  ml_object target;
  key_record key;

  ik_chain() {
    install_key_target_reader();
    h.o[0]->ik_mode = 2;
    for (int i : {1, 2}) {
      h.o[i]->type = kObjBone;
      h.o[i]->ik_mode = 2;
      h.o[i]->ik_length = 2.0f;
      // The first bone sits on the handle and the second one unit further; with the end another
      // unit on, the chain can reach 2.
      h.o[i]->rest_position = {i == 1 ? 0.0f : 1.0f, 0, 0, 0};
    }
    h.o[3]->rest_position = {1, 0, 0, 0};
    h.o[3]->ik_mode = 2;
    h.o[3]->ik_length = 2.0f;
    key.target = &target;
    // The last object's key ties the chain to the target. Without a bound target the handle is not
    // treated as the root of a chain.
    h.o[3]->keys = &key;
    h.o[3]->key_count = 1;
    // Set by hand because one test calls solve_ik without a transform before it.
    h.o[0]->scale = {1, 1, 1, 0};
  }
  ~ik_chain() {
    // key is a member declared after h and so is destroyed before it; the end object must not keep
    // pointing at it.
    h.o[3]->keys = nullptr;
    h.o[3]->key_count = 0;
  }
};

TEST(InverseKinematics, TwoBoneChainReachesATargetWithinReach) {
  ik_chain c;
  // The distance is 1.2 x sqrt(2), about 1.70, which is less than the reach of 2, so the joints
  // have to bend.
  c.target.position = {1.2f, 1.2f, 0, 0};
  c.h.run();
  c.h.run();  // the first frame marks the bones, the second solves with them marked
  EXPECT_EQ(c.h.o[1]->ik_done, 1);
  EXPECT_EQ(c.h.o[2]->ik_done, 1);
  // The chain's end reaches the target; the joints bend in opposite senses.
  EXPECT_NEAR(c.h.o[3]->world.m[12], 1.2f, 0.01f);
  EXPECT_NEAR(c.h.o[3]->world.m[13], 1.2f, 0.01f);
  EXPECT_LT(c.h.o[1]->rotation.z, 0.0f);
  EXPECT_GT(c.h.o[2]->rotation.z, 0.0f);
}

TEST(InverseKinematics, TargetOutOfReachLeavesAStraightJoint) {
  ik_chain c;
  c.target.position = {0, 10, 0, 0};
  c.h.run();
  // At distance 10 neither joint bends about z, and the end stops at (0, 2), the full length of
  // the chain towards the target.
  EXPECT_FLOAT_EQ(c.h.o[1]->rotation.z, 0.0f);
  EXPECT_FLOAT_EQ(c.h.o[2]->rotation.z, 0.0f);
  EXPECT_NEAR(c.h.o[3]->world.m[13], 2.0f, 1e-3f);  // straight along the aim at the target
  EXPECT_NEAR(c.h.o[3]->world.m[12], 0.0f, 1e-3f);
}

TEST(InverseKinematics, ModeThreeIsTheIdentityAndZeroLengthNeverDivides) {
  ik_chain c;
  c.h.o[0]->ik_mode = 3;
  // In mode 3 the solver must leave the joints as they are, so this angle is still there after the
  // call.
  c.h.o[1]->rotation.z = 0.7f;
  mat4 m;
  c.h.o[0]->solve_ik(m, 1, 1, 0);
  ExpectMat(m, Identity());
  EXPECT_FLOAT_EQ(c.h.o[1]->rotation.z, 0.7f);
  c.h.o[0]->ik_mode = 2;
  // The nominal length is a divisor in the making of a joint angle; only finiteness is checked,
  // not a particular pose.
  c.h.o[1]->ik_length = c.h.o[2]->ik_length = 0.0f;
  c.h.o[0]->solve_ik(m, 1, 1, 0);
  for (float v : m.m) EXPECT_TRUE(std::isfinite(v));
}

TEST(InverseKinematics, RootWithoutChainEndOrBoundTargetIsNoRoot) {
  ik_chain c;
  // The end still has its key, so this covers the unbound target alone. The target's position lies
  // within reach and must make no difference.
  c.key.target = nullptr;
  c.target.position = {1.2f, 1.2f, 0, 0};
  c.h.run();
  EXPECT_EQ(c.h.o[1]->ik_done, 0);
}

// --- ray hits and bone box ---

TEST(RayHits, MissKeepsTheStartingParameterAndAHitStoresThePolygon) {
  hand_model h(1);
  ml_mesh mesh;
  ml_vertex v[3]{};
  v[1].pos[0] = 1;
  v[2].pos[2] = 1;
  ml_polygon p{};
  p.count = 3;
  // Corners are byte offsets into the vertex array, 48 bytes per vertex: 48 is vertex 1 and 96 is
  // vertex 2. Corner 0 stays at zero.
  p.corners[1] = 48;
  p.corners[2] = 96;
  mesh.vertices = v;
  mesh.vertex_count = 3;
  mesh.polygons = &p;
  mesh.polygon_count = 1;
  h.o[0]->type = kObjMesh;
  h.o[0]->data = &mesh;
  h.o[0]->rest_position = {10, 0, 0, 0};
  ml_ray_hit hit{};
  // The ray is given by its two end points. This one would cross the triangle if the object stood
  // at the origin, but the rest position moves it 10 along x.
  ml_ray miss{{0.2f, 1, 0.2f}, 0, {0.2f, -1, 0.2f}};
  EXPECT_EQ(h.model.hit_ray(hit, miss), 0);
  // The search starts just beyond the far end of the ray, at 1.02, and a miss leaves that value in
  // place.
  EXPECT_FLOAT_EQ(hit.t, 1.02f);
  ml_ray ray{{10.2f, 1, 0.2f}, 0, {10.2f, -1, 0.2f}};
  EXPECT_EQ(h.model.hit_ray(hit, ray), 1);
  EXPECT_EQ(hit.polygon, &p);
  EXPECT_EQ(hit.object, h.o[0]);
  EXPECT_NEAR(hit.point.x, 10.2f, kEps);  // moved back by the rest position
  // The vertex and polygon arrays are locals, not the mesh's own, and they are destroyed before
  // it.
  mesh.vertices = nullptr;
  mesh.polygons = nullptr;
  h.o[0]->data = nullptr;
  h.o[0]->type = kObjNull;
}

TEST(BoneBox, EnlargedAroundTheBonesOrNoneWithoutBones) {
  hand_model h(3);
  float b[6];
  EXPECT_FALSE(h.model.calc_bone_box(&b[0], &b[1], &b[2], &b[3], &b[4], &b[5]));
  h.o[1]->type = h.o[2]->type = kObjBone;
  // Positions are set by hand and no transform is run, as the box is taken from position directly.
  h.o[2]->position = {2, 0, 0, 0};
  ASSERT_TRUE(h.model.calc_bone_box(&b[0], &b[1], &b[2], &b[3], &b[4], &b[5]));
  // The bones lie at x = 0 and x = 2, and the box extends 0.3 beyond each. They have no extent in
  // y, and the upper y limit stays 0.
  EXPECT_NEAR(b[0], -0.3f, kEps);
  EXPECT_NEAR(b[3], 2.3f, kEps);
  EXPECT_FLOAT_EQ(b[4], 0.0f);
}

// --- the model record's operations ---

TEST(ModelInfo, TextureTimeAndSpeed) {
  hand_model h(1);
  // No object has a material slot yet, and -1 reports that there is no speed.
  EXPECT_FLOAT_EQ(h.model.get_tex_speed(), -1.0f);
  mtr_texset set;
  set.iNumTextures = 4;
  set.fFrameTime = 0.25f;
  mtr_material mat;
  mat.pTexsets = &set;
  ml_matslot slot;
  slot.material = &mat;
  h.o[0]->slots = &slot;
  h.o[0]->slot_count = 1;
  EXPECT_FLOAT_EQ(h.model.get_tex_speed(), 0.25f);
  h.model.set_tex_time(4);
  EXPECT_FLOAT_EQ(set.fFrameTime, 1.0f);
  h.model.set_tex_time(5);
  EXPECT_FLOAT_EQ(set.fFrameTime, 0.75f);
  h.model.set_tex_params(0.1f, 0.9f);
  float a = 0, d = 0;
  h.model.get_tex_params(&a, &d);
  EXPECT_FLOAT_EQ(d, 0.9f);
  h.o[0]->slots = nullptr;
  h.o[0]->slot_count = 0;
}

TEST(ModelInfo, SelectLodReadsAtMostTheLevelsAndMinusOneIsTheModel) {
  hand_model h(1);
  ml_lodinfo far("far");
  ml_level* levels[2] = {&h.model, &far};
  // Limits between levels: below 10 the choice is -1, from 10 to 20 it is 0, and beyond that 1. A
  // distance of 1000 must still give 1, since there are only two levels.
  float table[2] = {10.0f, 20.0f};
  h.model.levels = levels;
  h.model.level_count = 2;
  h.model.lod_table = table;
  camera cam;
  cam.fov = 1.0f;
  cam.depth = 0.0f;
  struct lod_case {
    float distance;
    int level;
  } cases[] = {{5, -1}, {15, 0}, {25, 1}, {1000, 1}};
  for (const lod_case& c : cases) {
    cam.position = {c.distance, 0, 0, 0};
    ml_level* got = h.model.select_lod(&cam);
    EXPECT_EQ(h.model.level, c.level) << c.distance;
    // Levels -1 and 0 both return the model itself, because it is also entry 0 of levels.
    EXPECT_EQ(got, c.level == 1 ? static_cast<ml_level*>(&far) : static_cast<ml_level*>(&h.model));
  }
  // levels is a local array, so the model must not keep it when it is destroyed.
  h.model.levels = nullptr;
  h.model.level_count = 0;
}

// The caller owns the returned library. Each named object gets one packed curve that holds 45
// degrees about z, and the light has a key on "o1" whether or not that object is in the list.
anim_lib* PackedLibrary(TempDir& dir, const std::vector<std::string>& objects) {
  AnmAnimation a;
  a.name = "walk";
  a.packed = true;
  for (const std::string& o : objects) {
    AnmChannel c;
    c.target = o;
    c.code = 6;
    c.keys = {{0, 45, 0, 0}};
    a.objects.push_back({o, {c}, {}, {}, -1});
  }
  AnmLight l;
  l.keys = {{"o1", 2111, 1}};
  a.lights = {l};
  dir.WriteFile("walk.anm", WriteAnm({{a}}));
  auto* lib = new anim_lib("walk");
  lib->open_lib_file("walk.anm");
  lib->load(0);
  return lib;
}

TEST_F(ModelTest, SetCuranimAttachesTracksAndBindsLightKeys) {
  std::unique_ptr<anim_lib> anims(PackedLibrary(dir_, {"o0", "o1"}));
  hand_model h(2);
  h.o[1]->index = 200;  // no binding table for such an object
  ASSERT_EQ(h.model.bind_anim_lib(anims.get(), nullptr), 1);
  EXPECT_EQ(anims->bind_count, 1);
  EXPECT_NE(anims->tables[0].entries, nullptr);
  // The table has room for ten entries more than the animations loaded so far.
  EXPECT_EQ(anims->tables[0].size, anims->loaded_count + 10);
  h.model.set_curanim(FixtureNameCode("walk"));
  ASSERT_NE(h.o[0]->track, nullptr);
  EXPECT_TRUE(is_packed_track(h.o[0]->track));
  // The animation has a curve for o1, but index 200 has no table in which to find it.
  EXPECT_EQ(h.o[1]->track, nullptr);
  // Light keys are bound separately from the tracks, so o1 is found in spite of its index.
  EXPECT_EQ(h.model.current_anim->lights[0].keys[0].target, h.o[1]);
  h.run();
  mat4 want;
  ExpectMat(h.o[0]->world, mat_rot_z(want, 0.7853982f));
  light* lit[2] = {};
  mat4 I;
  // Returns the number of lights put into the array, here the single light of the current
  // animation.
  EXPECT_EQ(h.model.update_anim_objects(lit, mat_identity(I)), 1);
  EXPECT_EQ(lit[0], &h.model.current_anim->lights[0]);
  // Code 0 means no animation: tracks are detached and no lights are reported, with no search for
  // a name.
  h.model.set_curanim(0);
  EXPECT_EQ(h.o[0]->track, nullptr);
  EXPECT_EQ(h.model.update_anim_objects(lit, I), 0);
  // The library belongs to the unique_ptr, so the model gives it up before it is destroyed.
  h.model.anims = nullptr;
}

TEST_F(ModelTest, FunctionCurveChannelsMoveAndTurnTheObject) {
  AnmAnimation a;
  a.name = "turn";
  AnmObject o;
  o.name = "o1";
  AnmChannel rot;
  rot.target = "o1";
  // In this test code 5 turns about y, 141 moves along z and 1 scales x. At time 0.5, halfway
  // between the keys, 0 to 90 gives 45 degrees and 2 to 4 gives 3; the single scale key holds its
  // 3.
  rot.code = 5;
  rot.keys = {{0, 0, 0, 0}, {1, 90, 0, 0}};
  AnmChannel pos = rot;
  pos.code = 141;
  pos.keys = {{0, 2, 0, 0}, {1, 4, 0, 0}};
  AnmChannel scale = rot;
  scale.code = 1;
  scale.keys = {{0, 3, 0, 0}};
  o.channels = {rot, pos, scale};
  a.objects = {o};
  dir_.WriteFile("turn.anm", WriteAnm({{a}}));
  anim_lib anims("turn");
  anims.open_lib_file("turn.anm");
  anims.load(0);
  hand_model h(2);
  h.o[1]->rest_position = {1, 0, 0, 0};
  h.model.bind_anim_lib(&anims, nullptr);
  h.model.set_curanim(FixtureNameCode("turn"));
  ASSERT_NE(h.o[1]->track, nullptr);
  EXPECT_FALSE(is_packed_track(h.o[1]->track));
  h.run(0.5f);
  EXPECT_FLOAT_EQ(static_cast<anim_node*>(h.o[1]->track)->time, 0.5f);
  // The curve writes into rest_position itself, so the object's earlier z value is replaced.
  EXPECT_FLOAT_EQ(h.o[1]->rest_position.z, 3.0f);  // the z curve, linear
  EXPECT_FLOAT_EQ(h.o[1]->rest_position.x, 1.0f);  // no x curve: kept
  EXPECT_FLOAT_EQ(h.o[1]->scale.x, 3.0f);
  mat4 want;
  mat_rot_y(want, 0.7853982f);
  // Only the z row is compared, because the x scale of 3 changes the x row.
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(h.o[1]->world.m[8 + i], want.m[8 + i], 1e-5f);
  h.model.anims = nullptr;
}

TEST(ModelLibrary, AnimModelCarriesASpotLightOnTwoObjects) {
  light l;
  l.type = kLightSpot;
  l.range = 5.0f;
  l.colour[0] = 1.0f;
  std::unique_ptr<ml_modelinfo> m(model_lib::make_anim_model(&l));
  ml_head* root = m->objects;
  ASSERT_NE(root->next, nullptr);
  EXPECT_EQ(root->child, root->next);
  // The radii take the range as given, 5; the light's own range is then squared to 25.
  EXPECT_FLOAT_EQ(root->full()->radius, 5.0f);
  EXPECT_FLOAT_EQ(root->next->full()->radius, 5.0f);
  ASSERT_EQ(l.key_count, 2);
  EXPECT_EQ(l.keys[0].channel_code, kKeyTiesPosition);
  EXPECT_EQ(l.keys[1].channel_code, kKeyTiesTarget);
  EXPECT_EQ(l.keys[1].target, root->next);
  EXPECT_FLOAT_EQ(l.range, 25.0f);
  EXPECT_FLOAT_EQ(l.colour[0], 2.0f);  // the range terms double the colour, as always
  ASSERT_EQ(m->current_anim, m->anims);
  EXPECT_EQ(m->anims->lights, &l);
  // The animation is deleted here by hand, and both pointers to it are cleared before the model
  // goes.
  delete m->anims;
  m->anims = m->current_anim = nullptr;
}

TEST(HierarchyTransform, FlattenPositionsMakesThemAbsolute) {
  hand_model h(3);
  for (int i = 0; i < 3; ++i) h.o[i]->rest_position = {1, 0, float(i), 0};
  h.model.position = {10, 0, 0, 0};
  h.model.flatten_positions(0.0f);
  EXPECT_FLOAT_EQ(h.o[0]->rest_position.x, 11.0f);
  // Offsets add up along the chain from the model's position: 10 + 1 + 1 + 1 = 13 in x, and 0 + 1
  // + 2 = 3 in z.
  EXPECT_FLOAT_EQ(h.o[2]->rest_position.x, 13.0f);
  EXPECT_FLOAT_EQ(h.o[2]->rest_position.z, 3.0f);
}

TEST_F(ModelDeathTest, UnknownAnimationCodeDies) {
  std::unique_ptr<anim_lib> anims(PackedLibrary(dir_, {"o0"}));
  hand_model h(1);
  h.model.bind_anim_lib(anims.get(), nullptr);
  // An unknown code ends the program, unlike code 0, which detaches. The call runs in a child
  // process, so h keeps its state.
  EXPECT_EXIT(h.model.set_curanim(12345), testing::ExitedWithCode(1),
              "ml_modelinfo::set_curanim.*animation not found!");
  h.model.anims = nullptr;
}

TEST_F(ModelTest, SecondModelBoundTakesTheFirstModelsNumbering) {
  std::unique_ptr<anim_lib> anims(PackedLibrary(dir_, {"o0", "o1"}));
  auto lib = Open(SkinnedLibrary());
  lib->load_model("rider", 1);
  ml_modelinfo* first = lib->create_instance("rider", nullptr, 1);
  // An arbitrary number that differs from the 0 given to the second model's root, so that a
  // renumbering can be seen.
  Find(first, "root")->index = 9;
  first->bind_anim_lib(anims.get(), lib.get());
  hand_model other(1);
  other.o[0]->id = FixtureNameCode("root");
  other.o[0]->index = 0;
  other.model.bind_anim_lib(anims.get(), lib.get());
  // Binding tables are chosen by object index, so models that share a library must give the same
  // number to objects of the same name. The one bound later is adjusted.
  EXPECT_EQ(other.o[0]->index, 9);
  EXPECT_EQ(anims->bind_count, 2);
  other.model.anims = nullptr;
  first->anims = nullptr;
}

TEST(ModelObjects, DecideKindAndLinkArray) {
  ml_mesh plain, aligned;
  aligned.subtype = kMeshBillboard;
  struct kind_case {
    int type;
    ml_mesh* mesh;
    int mode;
    std::uint32_t bit;
  } cases[] = {{kObjMesh, &plain, 0, kKindSimple}, {kObjMesh, &plain, 2, 0},     {kObjMesh, &plain, 1, kKindFull},
               {kObjMesh, &aligned, 0, kKindFull}, {kObjNull, nullptr, 0, kKindFull}, {kObjBone, nullptr, 2, kKindFull}};
  for (const kind_case& c : cases) {
    ml_object o;
    o.type = c.type;
    o.data = c.mesh;
    // Set beforehand to show that deciding the kind also clears it.
    o.flags |= kObjConverted;
    o.decide_kind(c.mode);
    EXPECT_EQ(o.flags & kKindMask, c.bit);
    EXPECT_EQ(o.flags & kObjConverted, 0u);
    o.data = nullptr;
  }
  ml_object one[1];
  one->link_array(1);
  EXPECT_EQ(one->prev, nullptr);
  EXPECT_EQ(one->next, nullptr);
  ml_object keep;
  // 9 is 8 + 1. Setting 2 replaces the low part and keeps the 8, which gives 10.
  keep.ownership = 9;
  keep.set_ownership(2);
  EXPECT_EQ(keep.ownership, 10u);
}

}  // namespace
}  // namespace modeltest
