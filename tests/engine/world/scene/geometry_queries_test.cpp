#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "engine/display/d3d/d3d_textures.h"
#include "engine/display/records/mtr_records.h"
#include "engine/models/model/name_code.h"
#include "engine/world/scene/geometry_queries.h"
#include "engine/world/scene/model_group.h"
#include "engine/world/scene/world.h"
#include "engine/world/scene/world_object.h"
#include "engine/world/track/static_scene.h"
#include "tests/fixtures/mtp_writer.h"
#include "tests/fixtures/rml_writer.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/fixtures/track_writer.h"

namespace {

constexpr float kFace = 1.0f / 1.001f;  // a unit cross product over (length + 0.001)

// A track of one group. List 0: object 0 (code 5) with one polygon of each record type, then
// object 1 (code 6) with a triangle; list 1: object 2 (code 5) with a quad of its own; list 2:
// object 0 again. Every polygon lies flat (normal +y) on vertices of its own: a set starting at
// vertex f is placed at x = 10 f, y = f, corners (0, 0), (0, 1), (1, 0), (1, 1) in x and z.
class TrackQueries : public ::testing::Test {
 protected:
  void SetUp() override {
    fixtures::TrkDescription d;
    d.materials = {"wall"};
    d.x.assign(20, 0.0f), d.y.assign(20, 0.0f), d.z.assign(20, 0.0f);
    for (int first : {0, 3, 7, 10, 13})
      for (int k = 0; k < 4 && first + k < 20; ++k) {
        d.x[first + k] = float(first * 10 + k / 2);
        d.y[first + k] = float(first);
        d.z[first + k] = float(k % 2);
      }
    for (std::uint32_t v = 0; v < 20; ++v) d.colour.push_back(0xC0000000u | v);
    d.polygons = {Polygon(0, 0, {0, 1, 2}), Polygon(1, 10, {0, 1, 2}), Polygon(2, 0, {3, 4, 6, 5}),
                  Polygon(3, 13, {0, 1, 3, 2}), Polygon(0, 0, {0, 1, 2}), Polygon(2, 0, {0, 1, 3, 2})};
    d.objects = {Object(5, 0, 4, 0, 7), Object(6, 4, 1, 7, 3), Object(5, 5, 1, 0, 4)};
    fixtures::TrkGroup g;
    g.id = 3;
    g.lists[0] = {0, 1};
    g.lists[1] = {2};
    g.lists[2] = {0};
    d.groups = {g};
    dir_.WriteFile("Gfx/Tracks/Q/Q.trk", fixtures::WriteTrk(d));
    dir_.WriteFile("Gfx/Tracks/Q/Q.map", fixtures::WriteMap(fixtures::MapDescription{}));
    fixtures::MtpMaterial wall;
    wall.name = "wall", wall.key = std::int32_t(NameToCode("wall"));
    wall.word32 = 11, wall.word124 = 13;
    fixtures::MtpTexture t;
    t.name = "wall0", t.id = 9, t.width = 16, t.height = 32, t.format = 3;
    wall.textures = {t};
    fixtures::MtpLibrary lib;
    lib.materials = {wall};
    dir_.WriteFile("Gfx/Tracks/Q/Q.MTP", fixtures::WriteMtp(lib));
    group_ = new CModelGroupObject(&groups_);
    ASSERT_TRUE(group_->LoadTrack("Gfx\\Tracks\\Q\\Q", 3, 2, 0));
    scene_ = group_->GetStaticScene();
    handle_ = group_->Handles()[0].get();
    for (int i = 0; i < 3; ++i) objects_[i] = &scene_->pObjects[i];
  }
  void TearDown() override {
    while (groups_) delete groups_;
  }

  static fixtures::TrkPolygon Polygon(std::uint32_t kind, std::uint32_t base, std::initializer_list<int> corners) {
    fixtures::TrkPolygon p;
    p.flags = kind;
    p.base = base;
    int k = 0;
    for (int c : corners) p.corners[k++] = std::uint16_t(c);
    return p;
  }
  static fixtures::TrkObject Object(std::uint32_t code, std::uint32_t first, std::uint16_t polygons,
                                    std::uint32_t base, std::uint16_t vertices) {
    fixtures::TrkObject o;
    o.code = code, o.first_polygon = first, o.polygon_count = polygons, o.vertex_base = base, o.vertex_count = vertices;
    return o;
  }
  float* Normal(std::uint32_t v) { return scene_->pNormals.get() + std::size_t(v) * 3; }
  void SetAllNormals(float x, float y, float z) {
    for (std::uint32_t v = 0; v < scene_->dwVertexCount; ++v) Normal(v)[0] = x, Normal(v)[1] = y, Normal(v)[2] = z;
  }

  fixtures::TempDir dir_;
  CModelGroupObject* groups_ = nullptr;
  CModelGroupObject* group_ = nullptr;
  stStaticScene* scene_ = nullptr;
  CWorldObjectHandle* handle_ = nullptr;
  stTrackObject* objects_[3] = {};
};

TEST_F(TrackQueries, MixedRecordTypesWalkBothWays) {
  stTrackObject* o = objects_[0];
  const std::int32_t corners[4] = {3, 3, 4, 4};
  for (std::int32_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    stTrackPolygon* p = PolygonAt(*o, i);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(std::int32_t(p->Kind()), i);
    EXPECT_EQ(handle_->GetPolygon(o, i, 3), p);
    EXPECT_EQ(handle_->GetPolygonIndex(o, p, 3), std::uint32_t(i));
    EXPECT_EQ(handle_->GetPolygonCorners(o, i), corners[i]);
  }
  EXPECT_EQ(PolygonAt(*o, 4), nullptr);
  EXPECT_EQ(handle_->GetPolygon(o, 4, 3), nullptr);
  EXPECT_EQ(handle_->GetPolygonCorners(o, 4), 0);
  EXPECT_EQ(handle_->GetPolygonCorners(nullptr, 0), 0);
  EXPECT_EQ(handle_->GetPolygonIndex(o, nullptr, 3), 0u);
  // A level 0-2 walks the track object of the sub-object's code in that list.
  EXPECT_EQ(handle_->GetPolygon(o, 0, 1), objects_[2]->pFirstPolygon);
  EXPECT_EQ(handle_->GetPolygonIndex(o, objects_[2]->pFirstPolygon, 1), 0u);
  EXPECT_EQ(handle_->GetPolygon(o, 3, 2), PolygonAt(*o, 3));
}

TEST_F(TrackQueries, CornersReadTheTracksArraysAndTheirOwnVertexBase) {
  stTrackObject* o = objects_[0];
  struct Case {
    std::int32_t polygon, corner, vertex;
    float x, y, z;
  };
  // Linked types (1 and 3) count from their own base, the others from the track object's.
  for (const Case& c : {Case{0, 1, 1, 0, 0, 1}, Case{1, 2, 12, 101, 10, 0}, Case{2, 3, 5, 31, 3, 0},
                        Case{3, 3, 15, 131, 13, 0}}) {
    SCOPED_TRACE(c.polygon);
    EXPECT_EQ(CornerVertexIndex(*o, c.polygon, c.corner), c.vertex);
    float v[4] = {9, 9, 9, 9};
    handle_->GetVertexPosition(v, o, c.polygon, c.corner);
    EXPECT_EQ(v[0], c.x); EXPECT_EQ(v[1], c.y); EXPECT_EQ(v[2], c.z); EXPECT_EQ(v[3], 0.0f);
    EXPECT_EQ(handle_->GetVertexColour(o, c.polygon, c.corner), 0xC0000000u | std::uint32_t(c.vertex));
  }
  ASSERT_TRUE(handle_->SetVertexColour(o, 1, 0, 0x12345678u));
  EXPECT_EQ(scene_->pColour[10], 0x12345678u);
  ASSERT_TRUE(handle_->SetVertexNormal(o, 3, 0, 0.5f, 0.25f, 0.125f));
  float n[4];
  handle_->GetVertexNormal(n, o, 3, 0);
  EXPECT_EQ(n[0], 0.5f); EXPECT_EQ(n[1], 0.25f); EXPECT_EQ(n[2], 0.125f);
  EXPECT_EQ(Normal(13)[1], 0.25f);
}

TEST_F(TrackQueries, CornersPastThePolygonGiveNeutralResults) {
  stTrackObject* o = objects_[0];
  struct Case {
    std::int32_t polygon, corner;
  };
  for (const Case& c : {Case{0, 3}, Case{1, 3}, Case{2, 4}, Case{0, -1}, Case{7, 0}}) {
    SCOPED_TRACE(testing::Message() << c.polygon << " " << c.corner);
    EXPECT_EQ(CornerVertexIndex(*o, c.polygon, c.corner), -1);
    float v[4] = {9, 9, 9, 9};
    handle_->GetVertexPosition(v, o, c.polygon, c.corner);
    EXPECT_EQ(v[0], 0.0f); EXPECT_EQ(v[1], 0.0f); EXPECT_EQ(v[2], 0.0f); EXPECT_EQ(v[3], 0.0f);
    float n[4] = {9, 9, 9, 9};
    handle_->GetVertexNormal(n, o, c.polygon, c.corner);
    EXPECT_EQ(n[0], 0.0f); EXPECT_EQ(n[1], 0.0f); EXPECT_EQ(n[2], 0.0f);
    EXPECT_EQ(handle_->GetVertexColour(o, c.polygon, c.corner), 0u);
    EXPECT_FALSE(handle_->SetVertexColour(o, c.polygon, c.corner, 1u));
    EXPECT_FALSE(handle_->SetVertexNormal(o, c.polygon, c.corner, 1, 2, 3));
  }
  // Vertex 3 is the triangle's fourth array neighbour: untouched.
  EXPECT_EQ(scene_->pColour[3], 0xC0000003u);
}

TEST_F(TrackQueries, CountsAndLevelMasksOverTheLists) {
  EXPECT_EQ(handle_->GetFaceCount(objects_[0], 0), 4);
  EXPECT_EQ(handle_->GetFaceCount(nullptr, 0), 5);  // the first list only
  EXPECT_EQ(handle_->GetCount(objects_[1]), 3);
  EXPECT_EQ(handle_->GetCount(nullptr), 10);
  // Code 5: list 1 has its own polygons, list 2 repeats list 0's.
  EXPECT_EQ(handle_->GetLodMask(objects_[0]), 3u);
  EXPECT_EQ(handle_->GetLodMask(objects_[1]), 1u);  // only in list 0
  EXPECT_EQ(handle_->GetLodMask(nullptr), 7u);
}

TEST_F(TrackQueries, SmoothingReplacesNormalsPartingByMoreThanTheAngle) {
  const float tilt30[3] = {0.5f, 0.8660254f, 0.0f}, tilt80[3] = {0.98480775f, 0.17364818f, 0.0f};
  // Angle 0: even a normal along the face's own direction is replaced (the face normal is shorter).
  SetAllNormals(0.0f, 1.0f, 0.0f);
  EXPECT_TRUE(handle_->SmoothNormals(nullptr, scene_, 0.0f));
  for (std::uint32_t v : {0u, 2u, 5u, 9u, 12u, 16u}) EXPECT_FLOAT_EQ(Normal(v)[1], kFace) << v;
  EXPECT_EQ(Normal(17)[1], 1.0f);  // on no polygon
  // 180: nothing changes.
  SetAllNormals(0.0f, -1.0f, 0.0f);
  EXPECT_TRUE(handle_->SmoothNormals(nullptr, scene_, 180.0f));
  for (std::uint32_t v = 0; v < 20; ++v) EXPECT_EQ(Normal(v)[1], -1.0f) << v;
  // 60: a 30-degree normal stays, an 80-degree one goes; one track object alone.
  std::memcpy(Normal(7), tilt30, sizeof tilt30);
  std::memcpy(Normal(8), tilt80, sizeof tilt80);
  std::memcpy(Normal(0), tilt80, sizeof tilt80);
  EXPECT_TRUE(handle_->SmoothNormals(objects_[1], scene_, 60.0f));
  EXPECT_EQ(Normal(7)[0], 0.5f);
  EXPECT_FLOAT_EQ(Normal(8)[0], 0.0f); EXPECT_FLOAT_EQ(Normal(8)[1], kFace);
  EXPECT_EQ(Normal(0)[0], tilt80[0]);  // object 0 was not asked
  // The group smooths every handle's first list and answers false.
  SetAllNormals(0.0f, -1.0f, 0.0f);
  EXPECT_FALSE(group_->SmoothAll(10.0f));
  EXPECT_FLOAT_EQ(Normal(14)[1], kFace);
  EXPECT_EQ(Normal(18)[1], -1.0f);
}

TEST_F(TrackQueries, MaterialInfoAndTextureValuesOfAPolygon) {
  stTrackObject* o = objects_[0];
  std::int32_t ids[3] = {};
  ASSERT_TRUE(handle_->GetPolygonTextureIds(o, 2, ids));
  EXPECT_EQ(ids[0], 11); EXPECT_EQ(ids[1], std::int32_t(NameToCode("wall"))); EXPECT_EQ(ids[2], 13);
  EXPECT_FALSE(handle_->GetPolygonTextureIds(o, 4, ids));
  stMaterialInfo info{};
  ASSERT_TRUE(handle_->GetPolygonMaterialInfo(PolygonAt(*o, 0), &info));
  EXPECT_EQ(info.dwTextureId, 9u);
  EXPECT_EQ(info.iWidth, 16); EXPECT_EQ(info.iHeight, 32);
  EXPECT_EQ(info.iBitsPerPixel, 16); EXPECT_EQ(info.iAlphaBits, 4); EXPECT_EQ(info.iPaletted, 0);
  EXPECT_STREQ(info.szName, "wall0");
  EXPECT_EQ(info.bOpaque, 1); EXPECT_EQ(info.bBit8, 0); EXPECT_EQ(info.bBit18, 0); EXPECT_EQ(info.bBit9, 0);
  // What SetMaterialProps writes, GetMaterialProps reads back through the flag word.
  mtr_texture* t = PolygonAt(*o, 0)->pMaterial->pTexsets->pFirst;
  stTextureSlot slot{};
  t->pSlot = &slot;
  stMaterialInfo set = info;
  set.bOpaque = 0, set.bBit8 = 1, set.bBit18 = 0, set.bBit9 = 1;
  ASSERT_TRUE(group_->SetMaterialProps(&set));
  stMaterialInfo got{};
  got.dwTextureId = 9, got.iWidth = 16, got.iHeight = 32;
  EXPECT_EQ(group_->GetMaterialProps(&got), 1);
  EXPECT_EQ(got.bOpaque, 0); EXPECT_EQ(got.bBit8, 1); EXPECT_EQ(got.bBit18, 0); EXPECT_EQ(got.bBit9, 1);
  got.iWidth = 8;
  EXPECT_EQ(group_->GetMaterialProps(&got), 0);
  t->pSlot = nullptr;
}

// --- rigid models ------------------------------------------------------------------------------

std::unique_ptr<stRigidModel> Model(const fixtures::RmlModel& d) {
  const std::string bytes = fixtures::WriteRml(d);
  std::string error;
  auto m = DecodeRigidModel(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), &error);
  EXPECT_NE(m, nullptr) << error;
  return m;
}

// Three levels over four polygons. The root reuses its level-0 block at levels 1 and 2; the
// child has two polygons at level 0 and a block of its own (one polygon) at level 2.
fixtures::RmlModel Levels() {
  fixtures::RmlModel d = fixtures::QuadRml(4);
  d.levels = 3;
  d.materials = {0, 0, 1, 1};
  d.nodes[0].levels = {fixtures::RmlLevel{4, 2, 0, 0}, fixtures::RmlLevel{4, 2, 0, 0}, fixtures::RmlLevel{4, 2, 0, 0}};
  d.nodes[0].child = 1;
  fixtures::RmlNode child;
  child.id = 8;
  child.levels = {fixtures::RmlLevel{4, 2, 2, 0}, fixtures::RmlLevel{}, fixtures::RmlLevel{3, 1, 3, 1}};
  d.nodes.push_back(child);
  return d;
}

TEST(RigidQueries, LevelMasksAndFaceCountsSeeReusedBlocks) {
  auto m = Model(Levels());
  CWorldObjectHandle h(kKindRigid, m.get(), nullptr, nullptr);
  stRmlNode* child = &m->nodes[0];
  EXPECT_EQ(h.GetLodMask(&m->root), 1u);
  EXPECT_EQ(h.GetLodMask(child), 5u);
  EXPECT_EQ(h.GetLodMask(nullptr), 3u);  // the number of levels
  struct Case {
    int level, root, child, all;
  };
  for (const Case& c : {Case{0, 2, 2, 4}, Case{1, 0, 0, 0}, Case{2, 0, 1, 1}, Case{3, 0, 0, 0}}) {
    SCOPED_TRACE(c.level);
    EXPECT_EQ(h.GetFaceCount(&m->root, c.level), c.root);
    EXPECT_EQ(h.GetFaceCount(child, c.level), c.child);
    EXPECT_EQ(h.GetFaceCount(nullptr, c.level), c.all);
  }
}

TEST(RigidQueries, PolygonWalkHoldsToTheBlock) {
  auto m = Model(Levels());
  CWorldObjectHandle h(kKindRigid, m.get(), nullptr, nullptr);
  stRmlNode* child = &m->nodes[0];
  const stRmlPolygon* all = m->geometry->polygons.data();
  EXPECT_EQ(h.GetPolygon(child, 1, 0), all + 3);
  EXPECT_EQ(h.GetPolygon(child, 5, 0), all + 3);   // past the count: the last
  EXPECT_EQ(h.GetPolygon(child, 0, -1), all + 3);  // the last block with polygons
  EXPECT_EQ(h.GetPolygon(child, 0, 1), nullptr);   // absent at level 1
  EXPECT_EQ(h.GetPolygon(nullptr, 1, 2), all + 1);  // the root
  EXPECT_EQ(h.GetPolygonIndex(child, all + 3, 0), 1u);
  EXPECT_EQ(h.GetPolygonIndex(child, all + 3, 2), 0u);
  EXPECT_EQ(h.GetPolygonIndex(&m->root, all + 3, 0), 1u);  // beyond the block: count - 1
  EXPECT_EQ(h.GetPolygonIndex(&m->root, nullptr, 0), 0u);
}

TEST(RigidQueries, VertexColourOfALevelsCorner) {
  auto m = Model(Levels());
  CWorldObjectHandle h(kKindRigid, m.get(), nullptr, nullptr);
  stRmlNode* child = &m->nodes[0];
  // Level 2 of the child starts one vertex in: its corner 2 is vertex record 3.
  ASSERT_TRUE(h.SetVertexColour(child, 2, 2, 0xFF00AA00u));
  EXPECT_EQ(m->geometry->records[3].w[3], 0xFF00AA00u);
  ASSERT_TRUE(h.SetVertexColour(nullptr, 0, 0, 0x11223344u));
  EXPECT_EQ(m->geometry->records[0].w[3], 0x11223344u);
  EXPECT_FALSE(h.SetVertexColour(child, 2, 3, 1u));  // the level has three vertices
  EXPECT_FALSE(h.SetVertexColour(child, 3, 0, 1u));  // no such level
  EXPECT_FALSE(h.SetVertexColour(child, -1, 0, 1u));
  EXPECT_EQ(m->geometry->records[1].w[3], 0xFFFFFFFFu);
}

TEST(RigidQueries, TextureOffsetIsTheFirstPolygonsMaterials) {
  auto m = Model(Levels());
  mtr_texset first, second;
  mtr_material a, b;
  a.pTexsets = &first, b.pTexsets = &second;
  stObjectLibrary lib;
  lib.materials = {&a, &b};
  CWorldObjectHandle h(kKindRigid, m.get(), nullptr, &lib);
  h.SetTextureOffset(3, -4);
  EXPECT_EQ(first.fAmbient, 3.0f); EXPECT_EQ(first.fDiffuse, -4.0f);
  EXPECT_EQ(second.fAmbient, 0.0f);
  std::int32_t u = 0, v = 0;
  h.GetTextureOffset(&u, &v);
  EXPECT_EQ(u, 3); EXPECT_EQ(v, -4);
  first.fAmbient = 1e20f, first.fDiffuse = std::nanf("");
  h.GetTextureOffset(&u, &v);
  EXPECT_EQ(u, 2147483647); EXPECT_EQ(v, 0);
  // Without polygons at level 0 (or without materials) the offset is 0, 0.
  CWorldObjectHandle bare(kKindRigid, m.get(), nullptr, nullptr);
  bare.GetTextureOffset(&u, &v);
  EXPECT_EQ(u, 0); EXPECT_EQ(v, 0);
}

TEST(LightSpace, AxesAreNormalisedWithTheBias) {
  mat4 m;
  LightSpaceBasis(m, 0.0f, -3.0f, 4.0f);
  // Direction (0, -3, 4) / 5.001; horizontal (4, 0, 0) / 4.001; their cross product
  // (0, 0.79968 x 0.99975, 0.59976 x 0.99975) over its length + 0.001.
  const float d[3] = {0.0f, -3.0f / 5.001f, 4.0f / 5.001f}, h = 4.0f / 4.001f;
  const float cy = d[2] * h, cz = -d[1] * h, cl = std::sqrt(cy * cy + cz * cz) + 0.001f;
  const float expected[16] = {h, 0, 0, 0, 0, cy / cl, d[1], 0, 0, cz / cl, d[2], 0, 0, 0, 0, 1};
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(m.m[i], expected[i], 1e-6f) << i;
  EXPECT_NEAR(m.m[5], 0.79920f, 1e-4f);
  EXPECT_NEAR(m.m[9], 0.59940f, 1e-4f);
}

}  // namespace
