// The vertex transform's variants, sphere tests and the collecting-mode reservation, with
// identity camera matrices so that clip space is the object's own space.
#include <gtest/gtest.h>

#include <cmath>

#include "engine/models/anim/anim_object.h"
#include "engine/models/anim/lattice.h"

#include "tests/engine/models/geometry/draw_stage_fixture.h"

namespace drawtest {
namespace {

struct transform_case : stage {
  mat4 I;
  transform_case() {
    mat_identity(I);
    view_projection::k = -1.0f;
  }
  int run(ml_object& o, int translation_only = 0) {
    // The flags are static and would otherwise still hold the result of the previous object, so
    // they are reset before every transform. The reset is told whether the mesh has tracked
    // vertices.
    object_flags::reset(o.mesh()->tracked_count > 0);
    return o.transform_vertices(&I, &I, &I, translation_only, 0);
  }
};

// A square of four vertices around (x, y, z) with bounding radius r.
void square(hand_object& h, float x, float y, float z, float r) {
  // Corners run from lower left to lower right, upper right and upper left. Later checks count on
  // this order, for example vertex 2 being at +0.1 in both x and y.
  h.vertex(0, x - 0.1f, y - 0.1f, z);
  h.vertex(1, x + 0.1f, y - 0.1f, z);
  h.vertex(2, x + 0.1f, y + 0.1f, z);
  h.vertex(3, x - 0.1f, y + 0.1f, z);
  // The sphere is given by hand instead of being computed from the corners, so a test can choose a
  // radius unrelated to the 0.1 half-width.
  h.mesh.centre = {x, y, z};
  h.mesh.radius = r;
}

TEST(VertexTransform, CollectingModeReservesBelowTheLimit) {
  struct row {
    int count_before, vertices;
    bool taken;
  } rows[] = {{15990, 10, false}, {15990, 9, true}, {0, 3, true}};
  // The total after the reservation must stay below 16000: 15990 + 10 is refused, 15990 + 9 =
  // 15999 is accepted. A refusal leaves the count alone and the object invisible.
  for (const row& r : rows) {
    transform_case t;
    t.rc.set_mode(kModeCollect);
    t.rc.vertex_count = r.count_before;
    t.rc.clip_end = t.rc.clip_base + r.count_before;
    hand_object h(r.vertices);
    h.mesh.centre = {0, 0, -5};
    h.mesh.radius = 0.1f;
    t.run(h.obj);
    EXPECT_EQ(t.rc.vertex_count, r.taken ? r.count_before + r.vertices : r.count_before) << r.vertices;
    EXPECT_EQ(object_flags::visible != 0, r.taken);
    if (r.taken) {
      // The object's entries start where the earlier reservations ended.
      EXPECT_EQ(t.rc.clip_array, t.rc.clip_base + r.count_before);
    }
  }
}

TEST(VertexTransform, CulledObjectKeepsItsReservation) {
  transform_case t;
  t.rc.set_mode(kModeCollect);
  hand_object h(4);
  square(h, 0, 0, 5, 1);  // behind the camera
  t.run(h.obj);
  // Space is reserved before the sphere test and is not handed back when that test culls the
  // object.
  EXPECT_EQ(t.rc.vertex_count, 4);
  EXPECT_EQ(object_flags::visible, 0);
}

TEST(VertexTransform, MeshLargerThanTheArraysIsNotWritten) {
  transform_case t;
  vertex_limit = 4;
  hand_object h(5);
  for (int i = 0; i < 5; ++i) h.vertex(i, 0, 0, -5);
  // A marker in the first entry past the limit. It must survive, since a mesh of 5 vertices
  // against a limit of 4 is refused as a whole.
  t.rc.clip_array[4].x = 77.0f;
  EXPECT_EQ(t.run(h.obj), 0);
  EXPECT_EQ(object_flags::visible, 0);
  EXPECT_EQ(t.rc.clip_array[4].x, 77.0f);
}

TEST(VertexTransform, SphereTestsCullOnlyAgainstRightNearAndFar) {
  struct row {
    const char* where;
    float x, y, z, r;
    bool visible, clip;
  } rows[] = {
      {"inside", 0, 0, -10, 0.5f, true, false},
      {"across near", 0, 0, -1.2f, 0.5f, true, true},
      {"behind near", 0, 0, 2, 0.5f, false, false},
      {"beyond far", 0, 0, -2000, 0.5f, false, false},
      {"far left", -50, 0, -10, 0.5f, true, true},
      {"far below", 0, -50, -10, 0.5f, true, true},
      {"far above", 0, 50, -10, 0.5f, true, true},
      {"far right", 50, 0, -10, 0.5f, false, false},
  };
  // A sphere wholly to the left, below or above is not culled: the object stays visible with
  // needs_clip set, which leaves rejection to the outcodes of the single polygons. Only right,
  // near and far remove the object here. In the second row the sphere spans z from -0.7 to -1.7
  // and so straddles the near plane at -1.
  for (const row& r : rows) {
    transform_case t;
    hand_object h(4);
    square(h, r.x, r.y, r.z, r.r);
    t.run(h.obj);
    EXPECT_EQ(object_flags::visible != 0, r.visible) << r.where;
    EXPECT_EQ(object_flags::needs_clip != 0, r.clip) << r.where;
  }
}

TEST(VertexTransform, SmallMeshesSkipTheTestAndTrackedMeshesAreNeverCulled) {
  transform_case t;
  hand_object tri(3);
  tri.mesh.centre = {0, 0, 50};
  tri.mesh.radius = 0.1f;
  t.run(tri.obj);
  // The sphere lies well behind the camera, but a mesh of three vertices is not tested. As nothing
  // is then known about its position, clipping must be on.
  EXPECT_TRUE(object_flags::visible && object_flags::needs_clip);

  hand_object behind(4);
  square(behind, 0, 0, 50, 0.1f);
  // The count is raised for this run only. run() also reads it when it resets the flags.
  behind.mesh.tracked_count = 1;
  t.run(behind.obj);
  behind.mesh.tracked_count = 0;
  EXPECT_TRUE(object_flags::visible);
  // Being visible is not enough: the entries must really have been written, even for vertices
  // behind the camera.
  EXPECT_FLOAT_EQ(t.e(1).x, 0.1f);
  EXPECT_FLOAT_EQ(t.e(1).z, 50.0f);
}

TEST(VertexTransform, RadiusScalesWithTheXScaleOfFullObjectsOnly) {
  transform_case t;
  hand_object h(4);
  square(h, 0, 0, 1.5f, 1.0f);  // reaches the near plane only when scaled
  h.obj.scale = {4, 1, 1, 0};
  // With x scale 4 the radius grows from 1 to 4 and the sphere reaches from z = 1.5 to -2.5, past
  // the near plane. With the 4 in y and z only, the radius stays 1, the sphere ends at 0.5 and the
  // object is culled.
  t.run(h.obj);
  EXPECT_TRUE(object_flags::visible);
  h.obj.scale = {1, 4, 4, 0};
  t.run(h.obj);
  EXPECT_FALSE(object_flags::visible);
}

TEST(VertexTransform, RigidWritesPositionNormalsOnRequestAndSurfaceWords) {
  transform_case t;
  hand_object h(4);
  square(h, 0, 0, -10, 1);
  h.verts[2].normal[0] = 0.5f;
  h.verts[2].u = 0.25f, h.verts[2].v = 0.75f, h.verts[2].intensity = 0.6f;
  h.obj.world.m[12] = 3.0f;  // moved right by 3
  // A marker that shows whether the normal is written. Without kObjNormals the entry must keep its
  // old value.
  t.e(2).nx = 9.0f;
  t.run(h.obj);
  EXPECT_FLOAT_EQ(t.e(2).x, 3.1f);
  EXPECT_FLOAT_EQ(t.e(2).w, 1.0f);
  EXPECT_EQ(t.e(2).nx, 9.0f);  // no normals without flag 2
  EXPECT_FLOAT_EQ(t.e(2).u, 0.25f);
  EXPECT_FLOAT_EQ(intensity(t.e(2)), 0.6f);
  h.obj.flags |= kObjNormals;
  t.run(h.obj);
  EXPECT_FLOAT_EQ(t.e(2).nx, 0.5f);
  // Translation only keeps the world axes: a turned and scaled world moves the mesh only.
  mat_rot_z(h.obj.world, 1.0f);
  // If the matrix axes were used, the factor 7 would carry vertex 2 well past x = 3.1. With
  // translation only, it is its own 0.1 plus the 3 from m[12].
  h.obj.world.m[0] = 7.0f;
  h.obj.world.m[12] = 3.0f;
  t.run(h.obj, 1);
  EXPECT_FLOAT_EQ(t.e(2).x, 3.1f);
  EXPECT_FLOAT_EQ(t.e(2).y, 0.1f);
}

TEST(VertexTransform, BillboardRollRewritesTheWorldMatrixOnlyWhenNotZero) {
  transform_case t;
  hand_object h(4);
  square(h, 0, 0, 0, 1);
  h.mesh.subtype = kMeshBillboard;
  h.obj.position = {1, 2, -10, 0};
  // The 42 is a marker for an untouched matrix. With no roll it has to survive the transform.
  h.obj.world.m[5] = 42.0f;
  t.run(h.obj);
  EXPECT_EQ(h.obj.world.m[5], 42.0f);
  EXPECT_FLOAT_EQ(t.e(1).x, 1.1f);  // laid out around the camera-space position
  EXPECT_FLOAT_EQ(t.e(1).z, -10.0f);
  // Even a tiny roll counts as not zero. The matrix is then rebuilt, so m[5] becomes the cosine of
  // the angle, nearly 1, and m[14] takes the z of the position.
  h.obj.rotation.z = 1e-6f;
  t.run(h.obj);
  EXPECT_NEAR(h.obj.world.m[5], 1.0f, 1e-6f);
  EXPECT_FLOAT_EQ(h.obj.world.m[14], -10.0f);
}

struct skin_case : transform_case {
  hand_object h{3};
  ml_object bone;
  ml_bone_data data;
  ml_influence inf[3];
  ml_skin_pair pairs[3];
  // All three influences share this index array and so act on the same vertex, which lets their
  // contributions be compared in one entry. Weights are percentages: 50 counts as 0.5.
  std::uint16_t idx[1] = {0};
  float w50[1] = {50.0f}, w100[1] = {100.0f};

  skin_case() {
    h.vertex(0, 1, 2, -10);
    h.verts[0].normal[1] = 1.0f;
    bone.parent = &h.obj;  // R x Clip with R the identity
    mat_identity(data.skinning);
    for (int i = 0; i < 3; ++i) {
      inf[i].vertex_count = 1;
      inf[i].indices = idx;
      pairs[i] = {};
      pairs[i].bone = &data;
      pairs[i].bone_object = &bone;
      pairs[i].influence = &inf[i];
    }
    h.obj.skin_pairs = pairs;
  }
  ~skin_case() {
    // The arrays and the bone's parent are members of this fixture, so the pointers to them are
    // taken back before the members' own destructors run.
    for (auto& i : inf) i.indices = nullptr, i.weights = nullptr;
    h.obj.skin_pairs = nullptr;
    bone.parent = nullptr;
  }
  // A null weight array stands for an owned influence, one that takes the vertex in full. The
  // third influence is not set here, so a test that uses three pairs gives it weights beforehand.
  clip_space_entry with(float* a, float* b, int n) {
    inf[0].weights = a, inf[1].weights = b;
    h.obj.skin_pair_count = n;
    run(h.obj);
    return e(0);
  }
};

TEST(VertexTransform, SkinWeightsKeepTheirRatioAndScaleTheNormal) {
  skin_case s;
  const clip_space_entry half = s.with(s.w50, s.w50, 2);
  // Weights of 100 + 100 double x, y and w alike, so the division by w cancels the excess. The
  // normal has no w to divide by and is not brought back to unit length, hence 2.
  const clip_space_entry full = s.with(s.w100, s.w100, 2);
  EXPECT_FLOAT_EQ(half.x / half.w, full.x / full.w);
  EXPECT_FLOAT_EQ(half.y / half.w, full.y / full.w);
  EXPECT_FLOAT_EQ(half.ny, 1.0f);
  EXPECT_FLOAT_EQ(full.ny, 2.0f);
  EXPECT_TRUE(object_flags::visible);
}

TEST(VertexTransform, OwnedInfluenceReplacesEarlierWeightsLaterOnesAdd) {
  skin_case s;
  s.inf[2].weights = s.w50;
  // Weighted, then owned, then weighted: 1 x v + 0.5 x v.
  const clip_space_entry e = s.with(s.w50, nullptr, 3);
  // If the owned influence added to the first weight instead of replacing it, this would be 0.5 +
  // 1 + 0.5 = 2.
  EXPECT_FLOAT_EQ(e.x, 1.5f);
  EXPECT_FLOAT_EQ(e.w, 1.5f);
}

TEST(VertexTransform, EmptyPairArrayIsVisibleAndWritesNothing) {
  skin_case s;
  // Vertex 0 has x = 1, so a fall back to the unskinned path would overwrite this marker.
  s.e(0).x = 123.0f;
  s.with(nullptr, nullptr, 0);
  EXPECT_TRUE(object_flags::visible);
  EXPECT_EQ(s.e(0).x, 123.0f);
}

TEST(VertexTransform, InfluenceIndexPastTheMeshIsPassedOver) {
  skin_case s;
  // Valid indices are 0 to 2, so 3 is the first one past the end. The marker in entry 3 must stay
  // as it is.
  s.idx[0] = 3;  // the mesh has 3 vertices
  s.e(3).x = 5.0f;
  s.with(nullptr, nullptr, 1);
  EXPECT_EQ(s.e(3).x, 5.0f);
}

TEST(VertexTransform, SimpleObjectsAreTranslatedWithAnUnscaledRadius) {
  transform_case t;
  hand_object h(4);
  ml_simpleobject s;
  s.type = kObjMesh;
  s.data = &h.mesh;
  s.flags = kKindSimple | kObjActive;
  s.rest_position = {2, 0, -10, 0};
  square(h, 0, 0, 0, 1);
  // run() takes a full object only, so the flags are reset directly here.
  object_flags::reset(false);
  s.transform_vertices(&t.I, &t.I, &t.I, 0);
  EXPECT_TRUE(object_flags::visible);
  EXPECT_FLOAT_EQ(t.e(0).x, 1.9f);
  EXPECT_FLOAT_EQ(t.e(0).z, -10.0f);
  // The mesh belongs to h, so the simple object lets go of it before it is destroyed.
  s.data = nullptr;
}

// One regular 3 x 3 x 3 shape over the box [0, 2]^3, placed by the identity.
struct lattice_rig {
  lattice_anim a;
  anim_node node;
  lattice_rig() {
    a.alloc_shapes(1, 27);
    lattice* s = a.first;
    s->nx = s->ny = s->nz = 3;
    s->lower = {0, 0, 0, 0};
    s->upper = {2, 2, 2, 0};
    s->set_cell_scales();
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 3; ++k) s->at(i, j, k) = {float(i), float(j) + 0.5f * float(k), float(k), 1};
    // A curve with a single key of value 0 holds the animation on the first and only shape.
    a.curve = new fcurve;
    fcurve_key* key = fcurve_key::alloc_block(1);
    key->value = 0.0f;
    a.curve->add_key(key, 0.0f);
    // The working shape has to exist before animate() is called; the test later reads the deformed
    // result from it.
    EXPECT_TRUE(a.make_working());
    mat4 I;
    lattice::animate(a, mat_identity(I), vec3{1, 1, 1}, 0.0f);
    node.lattice = &a;
    node.flags = 0;
  }
  ~lattice_rig() { a.destroy(); }
};

TEST(VertexTransform, LatticeVerticesInsideAndFarOutsideTheBoxUseTheNearestCells) {
  transform_case t;
  lattice_rig rig;
  hand_object h(2);
  h.vertex(0, 0.5f, 1.0f, 1.5f);
  h.vertex(1, 50.0f, -30.0f, 9.0f);  // far outside every prepared cell
  h.obj.track = &rig.node;
  // The scale is applied before the lattice, so the x values 0.5 and 50 enter the deformation as 1
  // and 100.
  h.obj.scale = {2, 1, 1, 0};
  // Prepared cells outlast a single call, so those of any earlier lattice are dropped before this
  // one is used.
  lattice::forget_prepared();
  EXPECT_EQ(t.run(h.obj), 1);
  h.obj.track = nullptr;
  EXPECT_TRUE(object_flags::visible && object_flags::needs_clip);
  const vec3 scaled[2] = {{1.0f, 1.0f, 1.5f}, {100.0f, -30.0f, 9.0f}};
  for (int i = 0; i < 2; ++i) {
    vec4 want;
    // The expected value comes from deforming the same point directly, so the transform must agree
    // with the lattice outside the box as well as inside.
    lattice::deform_vertex(want, *rig.a.working, scaled[i]);
    EXPECT_TRUE(std::isfinite(t.e(i).x) && std::isfinite(t.e(i).y) && std::isfinite(t.e(i).z)) << i;
    EXPECT_FLOAT_EQ(t.e(i).x, want.x) << i;
    EXPECT_FLOAT_EQ(t.e(i).y, want.y) << i;
    EXPECT_FLOAT_EQ(t.e(i).w, 1.0f) << i;
  }
  // The sheared shape moves y by half of z inside the box.
  EXPECT_NEAR(t.e(0).y, 1.0f + 0.75f, 0.05f);
}

}  // namespace
}  // namespace drawtest
