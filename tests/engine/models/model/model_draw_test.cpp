// Model drawing on models loaded from written files: view bits, statistics, the BACK model, the
// collecting mode, grids, the arrays' capacity, light choice and the planar shadow.
#include <cmath>

#include "engine/models/anim/light.h"
#include "tests/engine/models/geometry/draw_stage_fixture.h"
#include "tests/engine/models/model/model_fixture.h"

namespace modeltest {
namespace {

using drawtest::hand_material;
using drawtest::recording_sink;

// A square facing +z at the origin (two triangles) and, beside it, a flat 4 x 4 patch grid.
MdlLevel SquareLevel(const std::string& name) {
  MdlLevel l;
  l.name = name;
  MdlObject sq = Obj(0, "square", 4, -1, -1, 1);
  sq.mesh.vertices = {V(-1, -1, 0), V(1, -1, 0), V(1, 1, 0), V(-1, 1, 0)};
  for (auto& v : sq.mesh.vertices) v.intensity = 0.5f;
  sq.mesh.polygons = {Tri(0, 1, 2, 0), Tri(0, 2, 3, 0)};
  sq.slots = {{"paint", 0x11}};
  sq.radius = 2.0f;
  MdlObject grid = Obj(1, "grid", 1, 0, -1, -1);
  grid.grid.rows = grid.grid.columns = 4;
  grid.grid.basis_u = grid.grid.basis_v = 2;
  grid.grid.steps_u = grid.grid.steps_v = 8;
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) grid.grid.points.push_back({float(c) - 1.5f, float(r) - 1.5f, 0.0f, 1.0f});
  grid.slots = {{"paint", 0x11}};
  l.objects = {sq, grid};
  return l;
}

class ModelDrawTest : public ModelTest {
 protected:
  recording_sink sink_;
  camera cam_;
  viewport vp_{nullptr, 0, 0, &cam_, 0, 0, 640, 480};
  hand_material paint_{1};
  std::unique_ptr<model_lib> lib_;

  void SetUp() override {
    ModelTest::SetUp();
    context_.mode = kModeHardware;
    drawtest::set_up_view(cam_, vp_);
    g_frame_stats = {0, 0};
  }
  void TearDown() override {
    Unbind();
    vertex_limit = kDefaultVertexLimit;
    ModelTest::TearDown();
  }
  // The test's material is not the library's to free.
  void Unbind() {
    if (!lib_) return;
    for (ml_modelinfo* m : {lib_->models, lib_->instances})
      for (ml_head* o = m ? m->objects : nullptr; o; o = o->next) {
        std::int32_t n = 0;
        if (ml_matslot* s = o->slot_table(&n)) s[0].material = nullptr;
      }
  }
  // An instance of the model `name` placed at (0, 0, -10), every object shown in view 0.
  ml_modelinfo* Place(const std::string& name, std::uint32_t object_flags = kObjActive | 0x1000) {
    return Place(SquareLevel(name), object_flags);
  }
  ml_modelinfo* Place(const MdlLevel& level, std::uint32_t object_flags = kObjActive | 0x1000) {
    MdlLibrary desc;
    MdlModel m;
    m.name = level.name;
    m.levels = {level};
    desc.models = {m};
    Unbind();
    lib_ = Open(desc);
    EXPECT_EQ(lib_->load_model(level.name.c_str(), 1), 1);
    ml_modelinfo* inst = lib_->create_instance(level.name.c_str(), nullptr, 1);
    for (ml_head* o = inst->objects; o; o = o->next) {
      o->flags = (o->flags & kKindMask) | object_flags;
      std::int32_t n = 0;
      if (ml_matslot* s = o->slot_table(&n)) s[0].material = &paint_.mat;
    }
    inst->set_position({0, 0, -10, 0});
    return inst;
  }
  std::size_t Triangles() const { return sink_.polys.size(); }
};

TEST_F(ModelDrawTest, ShownObjectsAreDrawnAndCountedThenTheLevelIsCleared) {
  ml_modelinfo* m = Place("thing");
  m->level = 0;
  m->draw(&vp_, 0);
  EXPECT_EQ(m->level, -1);
  EXPECT_EQ(g_frame_stats.meshes, 1);
  EXPECT_EQ(g_frame_stats.vertices, 4);
  // Two triangles of the square, eight of the grid's one segment; the square lies at z = -10.
  ASSERT_EQ(Triangles(), 10u);
  EXPECT_FLOAT_EQ(sink_.polys[0].v[0].v[kCvZ], -10.0f);
  EXPECT_FLOAT_EQ(sink_.polys[0].v[0].v[kCvLight], 0.5f);  // unlit: the pre-lit intensity
  EXPECT_EQ(sink_.polys[0].texture, paint_.tex[0].get());
  EXPECT_EQ(Find(m, "grid")->data ? static_cast<ml_grid*>(Find(m, "grid")->data)->word(kGridStepsU) : 0, 2);
}

TEST_F(ModelDrawTest, ObjectsOutsideTheViewOrInactiveAreSkipped) {
  for (std::uint32_t flags : {std::uint32_t(0x1000), std::uint32_t(kObjActive | 0x2000)}) {
    ml_modelinfo* m = Place("thing", flags);
    m->draw(&vp_, 0);
    EXPECT_EQ(Triangles(), 0u) << flags;
    EXPECT_EQ(g_frame_stats.meshes, 0) << flags;
  }
  ml_modelinfo* m = Place("thing", kObjActive | 0x2000);
  context_.view_number = 1;
  m->draw(&vp_, 0);
  EXPECT_EQ(Triangles(), 10u);
}

TEST_F(ModelDrawTest, TheBackModelIsDrawnFullyBright) {
  ml_modelinfo* m = Place("BACK");
  ASSERT_EQ(m->key.iCode, kBackModelCode);
  m->draw(&vp_, 0);
  ASSERT_GE(Triangles(), 2u);
  for (int i = 0; i < 2; ++i)
    for (const auto& v : sink_.polys[i].v) EXPECT_EQ(v.v[kCvLight], 1.0f);
}

TEST_F(ModelDrawTest, CollectingModeWritesOutcodesAndEmitsNothing) {
  ml_modelinfo* m = Place("thing");
  context_.set_mode(kModeCollect);
  context_.vertex_count = 7;
  context_.clip_end = context_.clip_base + 7;
  m->set_position({0, 0, 0.5f, 0});  // in front of the near plane: every vertex has bit 0x10
  m->draw(&vp_, 0);
  EXPECT_EQ(Triangles(), 0u);
  EXPECT_EQ(context_.vertex_count, 11);
  for (int i = 7; i < 11; ++i) EXPECT_EQ(context_.clip_base[i].outcode & 0x80000010u, 0x80000010u) << i;
}

TEST_F(ModelDrawTest, MeshesAndGridsLargerThanTheArraysAreNotDrawn) {
  ml_modelinfo* m = Place("thing");
  vertex_limit = 3;  // neither the 4 vertices nor the 16 points fit
  m->draw(&vp_, 0);
  EXPECT_EQ(Triangles(), 0u);
  vertex_limit = 15;  // the mesh fits, the grid does not
  m->draw(&vp_, 0);
  EXPECT_EQ(Triangles(), 2u);
}

// root -> skin (mesh at p1 = (1, 0, 0)) | bone (at p2 = (0, 2, 0), owning the skin's three
// vertices). The model is turned 90 degrees about z and placed at P = (10, 0, -5), so a model
// point (x, y, z) lands at (10 - y, x, z - 5).
MdlLevel SkinLevel() {
  MdlLevel l;
  l.name = "skinned";
  MdlObject root = Obj(0, "root", 0, -1, -1, 1);
  MdlObject skin = Obj(1, "skin", 4, 0, 2, -1);
  skin.kind = 5;
  skin.rest_position = skin.pose_position = {1, 0, 0, 0};
  skin.mesh.vertices = {V(0, 0, 0), V(1, 0, 0), V(0, 1, 0)};
  skin.mesh.polygons = {Tri(0, 1, 2, 0)};
  MdlObject bone = Obj(2, "bone", 5, 0, -1, -1);
  bone.rest_position = bone.pose_position = {0, 2, 0, 0};
  bone.bone.influences = {{"skin", {0, 1, 2}, {}}};
  l.objects = {root, skin, bone};
  return l;
}

// With the identity as clip matrix the clip-space entries are the world positions. At rest the
// skinned vertices land where the unskinned mesh puts them (placement applied once); with the
// bone turned 90 degrees about z they turn about the bone's pivot p2 in model space first.
TEST_F(ModelDrawTest, SkinnedVerticesArePlacedOnceAndFollowTheirBone) {
  struct skin_case {
    float bone_angle;
    float want[3][3];
  } cases[] = {
      {0.0f, {{10, 1, -5}, {10, 2, -5}, {9, 1, -5}}},
      {1.5707964f, {{7, 2, -5}, {6, 2, -5}, {7, 1, -5}}},
  };
  ml_modelinfo* m = Place(SkinLevel());
  ml_object* skin = Find(m, "skin")->full();
  ASSERT_EQ(skin->skin_pair_count, 1);
  skin->flags |= kHeaderKind5;  // Place cleared the header-kind bit that lets the bone skin the mesh
  mat4 I;
  mat_identity(I);
  for (const skin_case& c : cases) {
    Find(m, "bone")->full()->rotation.z = c.bone_angle;
    m->angles[2] = 1.5707964f;
    m->position = {10, 0, -5, 0};
    m->clear_flags(kModelTransformed);
    m->calc_transform(0.0f);
    skin->transform_vertices(&I, &I, &I, 0, 0);
    for (int v = 0; v < 3; ++v) {
      const clip_space_entry& e = context_.clip_array[v];
      EXPECT_NEAR(e.x, c.want[v][0], 1e-5f) << c.bone_angle << " vertex " << v;
      EXPECT_NEAR(e.y, c.want[v][1], 1e-5f) << c.bone_angle << " vertex " << v;
      EXPECT_NEAR(e.z, c.want[v][2], 1e-5f) << c.bone_angle << " vertex " << v;
      EXPECT_NEAR(e.w, 1.0f, 1e-6f) << c.bone_angle << " vertex " << v;
    }
  }
}

struct lights_case {
  light sun, near_lamp, far_lamp;
  light* list[4] = {&far_lamp, &sun, &near_lamp, nullptr};
  lights_case() {
    sun.type = kLightDirectional;
    sun.last_position = {1e6f, 1e6f, 0, 0};
    for (light* l : {&near_lamp, &far_lamp}) l->range = 25.0f;  // range squared: 5
    near_lamp.last_position = {6.5f, 0, -10, 0};                 // 6.5 from the model: within 5 + 2
    far_lamp.last_position = {7.5f, 0, -10, 0};
  }
};

TEST_F(ModelDrawTest, SelectLightsKeepsDirectionalOnesAndThoseWithinReach) {
  ml_modelinfo* m = Place("thing");
  lights_case l;
  light* out[4] = {&l.sun, &l.sun, &l.sun, &l.sun};
  m->objects->full()->radius = 2.0f;
  m->select_lights(out, l.list);
  EXPECT_EQ(out[0], &l.sun);
  EXPECT_EQ(out[1], &l.near_lamp);
  EXPECT_EQ(out[2], nullptr);
  m->select_lights(out, nullptr);
  EXPECT_EQ(out[0], nullptr);
}

// The shadow model: a flat square of both windings, laid on the ground plane y = -2 along the
// light (1, 1, 0).
class ShadowDrawTest : public ModelDrawTest {
 protected:
  mat4 ground_;
  light sun_;
  light* lights_[2] = {&sun_, nullptr};
  ml_modelinfo* Shadow() {
    ml_modelinfo* s = Place("shadow");
    ml_mesh* mesh = s->objects->mesh();
    const float pts[4][3] = {{-1, 0, -9}, {1, 0, -9}, {1, 0, -11}, {-1, 0, -11}};
    for (int i = 0; i < 4; ++i)
      for (int k = 0; k < 3; ++k) mesh->vertices[i].pos[k] = pts[i][k];
    mat_identity(ground_);
    s->set_matrix(&ground_);
    s->position = {0, -2, -10, 0};
    sun_.type = kLightDirectional;
    sun_.last_position = {1, 1, 0, 0};
    context_.lights = lights_;
    return s;
  }
};

TEST_F(ShadowDrawTest, PlanarShadowIsDrawnAtOneDepthBehindTheModel) {
  ml_modelinfo* s = Shadow();
  ml_mesh* mesh = s->objects->mesh();
  mesh->polygons[1].corners[1] = 2 * kVertexStride, mesh->polygons[1].corners[2] = 1 * kVertexStride;
  EXPECT_EQ(s->draw_shadow(&vp_), 1);
  EXPECT_EQ(s->level, -1);
  ASSERT_GE(Triangles(), 1u);
  for (const auto& p : sink_.polys)
    for (const auto& v : p.v) EXPECT_FLOAT_EQ(v.v[kCvZ], -15.0f);
  // Every vertex lands on y = -2, moved along x by its height above the ground (1 x 2).
  const clip_space_entry& e = context_.clip_array[1];
  EXPECT_NEAR(e.y / cam_.aspect, -2.0f, 1e-5f);
  EXPECT_NEAR(e.x, 1.0f - 2.0f, 1e-5f);
  EXPECT_EQ(e.intensity, 0u);
}

TEST_F(ShadowDrawTest, NoLightOrAFlatLightDrawsNoShadow) {
  ml_modelinfo* s = Shadow();
  light* none[1] = {nullptr};
  context_.lights = none;
  EXPECT_EQ(s->draw_shadow(&vp_), 0);
  context_.lights = lights_;
  sun_.last_position = {1, 0, 0, 0};
  EXPECT_EQ(s->draw_shadow(&vp_), 0);
  EXPECT_EQ(Triangles(), 0u);
  EXPECT_EQ(s->level, -1);
}

TEST_F(ShadowDrawTest, ModelWithAShadowCasterDrawsThePlanarShadowAfterItself) {
  ml_modelinfo* s = Shadow();
  auto other = Open([] {
    MdlLibrary d;
    MdlModel m;
    m.name = "bike";
    m.levels = {SquareLevel("bike")};
    d.models = {m};
    return d;
  }(), "bike.mdl");
  ASSERT_EQ(other->load_model("bike", 1), 1);
  ml_modelinfo* bike = other->create_instance("bike", nullptr, 1);
  for (ml_head* o = bike->objects; o; o = o->next) o->flags = (o->flags & kKindMask);  // nothing shown
  bike->shadow_model = s;
  bike->flags |= kModelShadowLevel;
  bike->level = -1;
  s->flags |= kModelShadowDrawn;
  s->shadow_caster = bike;
  bike->draw(&vp_, 0);
  EXPECT_EQ(s->shadow_caster, nullptr);
  EXPECT_GE(Triangles(), 1u);
  other->destroy_instance(bike);
}

}  // namespace
}  // namespace modeltest
