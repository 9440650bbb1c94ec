// Model-library instances drawn on recorded batches: the detail mask, modes and fog, ghosts,
// lighting, skinning, the exchanged meshes and the frame index.
#include <gtest/gtest.h>

#include "engine/models/model/model_lib.h"
#include "engine/world/view/instance_draw.h"
#include "tests/engine/world/view/model_draw_fixture.h"
#include "tests/fixtures/mdl_writer.h"

namespace viewtest {
namespace {

using fixtures::MdlLevel;
using fixtures::MdlObject;
using fixtures::MdlPolygon;
using fixtures::MdlVertex;

MdlVertex Vertex(float x, float y, float z, float nz = 1.0f) {
  MdlVertex v;
  v.pos[0] = x, v.pos[1] = y, v.pos[2] = z;
  v.normal[0] = v.normal[1] = 0.0f, v.normal[2] = nz;
  return v;
}

MdlPolygon Quad(std::int32_t priority = 0) {
  MdlPolygon p;
  p.count = 4;
  p.corners[0] = 0, p.corners[1] = 1, p.corners[2] = 2, p.corners[3] = 3;
  p.priority = priority;
  return p;
}

MdlObject Mesh(int number, const std::string& name, std::vector<MdlVertex> vertices) {
  MdlObject o;
  o.number = number;
  o.first_name = "alt_" + name;
  o.name = name;
  o.type = 4;
  o.radius = 100.0f;
  o.mesh.vertices = std::move(vertices);
  o.mesh.polygons = {Quad()};
  o.slots = {{"paint", 0x11}};
  return o;
}

// A square facing the camera around (0, 0, 0) of its object; the top corners face away from +z.
std::vector<MdlVertex> SquareVertices(float half = 1.0f) {
  return {Vertex(-half, -half, 0), Vertex(half, -half, 0), Vertex(half, half, 0, -1.0f), Vertex(-half, half, 0, -1.0f)};
}

class InstanceDrawTest : public ModelViewTest {
 protected:
  void TearDown() override {
    Unbind();
    library_models_.reset();
    ModelViewTest::TearDown();
  }
  void Unbind() {
    if (!library_models_) return;
    for (ml_modelinfo* m : {library_models_->models, library_models_->instances})
      for (ml_modelinfo* i = m; i; i = static_cast<ml_modelinfo*>(i->next))
        for (ml_head* o = i->objects; o; o = o->next) {
          std::int32_t n = 0;
          if (ml_matslot* s = o->slot_table(&n))
            for (std::int32_t k = 0; k < n; ++k) s[k].material = nullptr;
        }
  }
  // An instance of the level, its meshes shown at every detail and placed at (x, y, z).
  // Load mode 0 builds simple objects where every mesh of the level allows it.
  ml_modelinfo* Place(const MdlLevel& level, std::uint32_t flags = kDrawn, float z = -10.0f, int load_mode = 1) {
    fixtures::MdlLibrary desc;
    fixtures::MdlModel m;
    m.name = level.name;
    m.levels = {level};
    desc.models = {m};
    Unbind();
    library_models_.reset();
    data_->WriteFile("i.mdl", fixtures::WriteMdl(desc));
    library_models_ = std::make_unique<model_lib>("i");
    EXPECT_EQ(library_models_->open_lib_file("i.mdl"), 1);
    EXPECT_EQ(library_models_->load_model(level.name.c_str(), load_mode), 1);
    ml_modelinfo* inst = library_models_->create_instance(level.name.c_str(), nullptr, 1);
    for (ml_head* o = inst->objects; o; o = o->next) {
      o->flags = (o->flags & kKindMask) | flags;
      std::int32_t n = 0;
      if (ml_matslot* s = o->slot_table(&n)) s[0].material = &paint_.material;
      if (o->is_full()) {
        mat_identity(o->full()->world);
        o->full()->world.m[14] = z;
      }
    }
    inst->flags |= kInstanceVisibleUndrawn;
    return inst;
  }
  void DrawInstance(ml_modelinfo* inst, std::int32_t mode, float level = 255.0f, const CEffectTexture* effect = nullptr) {
    const stVisibleEntry e{kVisibleInstance, inst, nullptr, 0, 0, nullptr};
    DrawObject(*view_, e, kSun, level, 0, mode, effect);
  }
  MdlLevel OneSquare() {
    MdlLevel l;
    l.name = "square";
    l.objects = {Mesh(0, "body", SquareVertices())};
    return l;
  }
  HandMaterial paint_{3};
  std::unique_ptr<model_lib> library_models_;
};

TEST(InstanceRules, DetailMaskColourAndFrame) {
  EXPECT_EQ(DetailMask(0), 0x1001u);
  EXPECT_EQ(DetailMask(1), 0x2001u);
  EXPECT_EQ(DetailMask(3), 0x8001u);
  EXPECT_EQ(DetailMask(40), 1u);  // no bit of its own: only shown meshes, never past the word
  struct Colour {
    std::uint32_t colour;
    float level;
    std::uint32_t expected;
  };
  // x level / 255, truncated: 0xFF -> 51, 0x80 -> 25.6, 0x40 -> 12.8 at 51; held at 255 and 0.
  for (const Colour& c : {Colour{0x80FF8040u, 51.0f, 0x8033190Cu}, Colour{0xFFFFFFFFu, 255.0f, 0xFFFFFFFFu},
                          Colour{0xFF102030u, 1e9f, 0xFFFFFFFFu}, Colour{0x7F102030u, -5.0f, 0x7F000000u}}) {
    SCOPED_TRACE(c.level);
    EXPECT_EQ(InstanceColour(c.colour, c.level), c.expected);
  }
  HandMaterial m(3);
  for (std::int32_t f : {-1, 0, 1, 2, 3, 7}) EXPECT_EQ(InstanceFrameTexture(&m.material, f), m.Frame(std::clamp(f, 0, 2))) << f;
  EXPECT_EQ(InstanceFrameTexture(nullptr, 0), nullptr);
}

TEST(InstanceRules, NamedMeshesExchangePlacesForTheTwoModels) {
  ml_head a{}, b{}, c{};
  a.id = std::int32_t(0xE1BE8D64u), b.id = 7, c.id = std::int32_t(0x8E6C3EECu);
  struct Case {
    std::uint32_t model;
    bool swapped;
  };
  for (const Case& k : {Case{0xD7AF8D60u, true}, Case{0x8E6C3EF2u, true}, Case{0x12345678u, false}}) {
    stMeshEntry e[3] = {{&a, 0}, {&b, 4}, {&c, 8}};
    EXPECT_EQ(SwapNamedMeshes(k.model, e, 3), k.swapped) << k.model;
    EXPECT_EQ(e[0].pMesh, k.swapped ? &c : &a);
    EXPECT_EQ(e[2].pMesh, k.swapped ? &a : &c);
    EXPECT_EQ(e[0].iFirst, k.swapped ? 8 : 0);  // the entries move whole
  }
  // The first of the two other names is preferred; a model missing one of its pair is left alone.
  ml_head d{};
  d.id = std::int32_t(0x1BEEA1BDu);
  stMeshEntry e[3] = {{&a, 0}, {&c, 4}, {&d, 8}};
  EXPECT_TRUE(SwapNamedMeshes(0xD7AF8D60u, e, 3));
  EXPECT_EQ(e[2].pMesh, &a);
  EXPECT_EQ(e[1].pMesh, &c);
  stMeshEntry lone[1] = {{&a, 0}};
  EXPECT_FALSE(SwapNamedMeshes(0xD7AF8D60u, lone, 1));
}

TEST_F(InstanceDrawTest, MeshesOutsideTheViewsDetailAreSkipped) {
  ml_modelinfo* inst = Place(OneSquare(), 0x1001);
  for (std::int32_t detail : {0, 1}) {
    SCOPED_TRACE(detail);
    stViewDesc d;
    view_->GetDesc(&d);
    d.iDetail = detail;
    view_->SetDesc(&d);
    Observe();
    DrawInstance(inst, kInstanceNormal);
    EXPECT_EQ(recorded_.size(), detail == 0 ? 1u : 0u);
    EXPECT_EQ(Counter(26), detail == 0 ? 4 : 0);  // vertices
    EXPECT_EQ(Counter(24), detail == 0 ? 2 : 0);  // triangles
    EXPECT_EQ(inst->flags & kInstanceVisibleUndrawn, 0u);
  }
}

TEST_F(InstanceDrawTest, GhostsDrawAtSixTenthsOfTheLight) {
  ml_modelinfo* inst = Place(OneSquare());
  for (bool ghost : {false, true}) {
    SCOPED_TRACE(ghost);
    inst->flags = ghost ? inst->flags | kInstanceGhost : inst->flags & ~kInstanceGhost;
    Observe();
    DrawInstance(inst, kInstanceNormal);
    ASSERT_EQ(recorded_.size(), 1u);
    for (const D3DTLVERTEX& v : recorded_[0].vertices) EXPECT_EQ(v.color, ghost ? 0xFF999999u : 0xFFFFFFFFu);
    EXPECT_EQ(recorded_[0].texture, paint_.Frame(0));
  }
}

TEST_F(InstanceDrawTest, IntensityLightingUsesTheMaterialFactorsOnLitMeshesOnly) {
  ml_modelinfo* inst = Place(OneSquare(), kDrawn | kInstanceLitMeshes);
  struct Case {
    std::uint32_t instance_flags;
    std::uint32_t bottom, top;  // corners facing the sun and away
  };
  for (const Case& c : {Case{kInstanceLitMeshes, 0xFFFFFFFFu, 0xFF333333u}, Case{0, 0xFFFFFFFFu, 0xFFFFFFFFu}}) {
    SCOPED_TRACE(c.instance_flags);
    inst->flags = (inst->flags & ~kInstanceLitMeshes) | c.instance_flags;
    Observe();
    DrawInstance(inst, kInstanceLit);
    ASSERT_EQ(recorded_.size(), 1u);
    // Corners 0, 1, 2 then 0, 2, 3.
    EXPECT_EQ(recorded_[0].vertices[1].color, c.bottom);
    EXPECT_EQ(recorded_[0].vertices[2].color, c.top);
    // Unlit meshes are not fogged.
    if (!c.instance_flags) {
      EXPECT_EQ(recorded_[0].vertices[0].specular, 0xFF000000u);
    }
  }
}

TEST_F(InstanceDrawTest, TheSkyIsNotFoggedAndItsClippedVerticesLieAtTheFarEnd) {
  // A floor 50 below the camera from 600 to 1400 in front: the far plane (1000) cuts it.
  MdlLevel l;
  l.name = "sky";
  l.objects = {Mesh(0, "dome", {Vertex(-100, -50, -600), Vertex(100, -50, -600), Vertex(100, -50, -1400),
                                Vertex(-100, -50, -1400)})};
  ml_modelinfo* inst = Place(l, kDrawn, 0.0f);
  g_D3D.SetFogRange(1.0f, -10.0f, -900.0f, -1000.0f);
  for (std::int32_t mode : {kInstanceNormal, kInstanceSky}) {
    SCOPED_TRACE(mode);
    Observe();
    DrawInstance(inst, mode);
    ASSERT_EQ(recorded_.size(), 1u);
    int on_far = 0;
    for (const D3DTLVERTEX& v : recorded_[0].vertices) {
      if (mode == kInstanceSky) {
        EXPECT_EQ(v.specular, 0xFF000000u);
      }
      if (v.sz == 0.999999f) ++on_far;
    }
    EXPECT_EQ(on_far > 0, mode == kInstanceSky);
    // The near corner at 600 in the normal mode carries the fog of its depth.
    if (mode == kInstanceNormal) {
      EXPECT_LT(recorded_[0].vertices[0].specular >> 24, 255u);
    }
    EXPECT_GT(Counter(27), 0);  // the clipper's new vertices
  }
}

TEST_F(InstanceDrawTest, TwoHalfBonesWithOppositeOffsetsLeaveAVertexInPlace) {
  MdlLevel l;
  l.name = "rider";
  // root -> body, bone1, bone2 (siblings).
  MdlObject root;
  root.name = "root", root.first_name = "alt_root", root.child = 1, root.radius = 100.0f;
  MdlObject body = Mesh(1, "body", SquareVertices());
  body.parent = 0, body.sibling = 2;
  MdlObject bone1;
  bone1.number = 2, bone1.first_name = "alt_bone1", bone1.name = "bone1", bone1.type = 5;
  bone1.parent = 0, bone1.sibling = 3;
  bone1.bone.influences = {{"body", {0, 1, 2, 3}, {50.0f, 50.0f, 50.0f, 50.0f}}};
  MdlObject bone2 = bone1;
  bone2.number = 3, bone2.first_name = "alt_bone2", bone2.name = "bone2", bone2.sibling = -1;
  l.objects = {root, body, bone1, bone2};
  ml_modelinfo* inst = Place(l);
  ml_head* mesh = inst->objects;
  while (mesh && mesh->type != 4) mesh = mesh->next;
  ASSERT_NE(mesh, nullptr);
  ASSERT_TRUE(mesh->is_full());
  ASSERT_EQ(mesh->full()->skin_pair_count, 2);
  // Offsets +1 and -1 in x on top of the placement at z = -10.
  for (int p = 0; p < 2; ++p) {
    mat4& s = mesh->full()->skin_pairs[p].bone->skinning;
    mat_identity(s);
    s.m[12] = p == 0 ? 1.0f : -1.0f, s.m[14] = -10.0f;
  }
  mat4 identity;
  mat_identity(identity);
  std::vector<float> out(16, 99.0f);
  SkinMeshPositions(*inst, *mesh, identity, out.data());
  const float expected[4][3] = {{-1, -1, -10}, {1, -1, -10}, {1, 1, -10}, {-1, 1, -10}};
  for (int v = 0; v < 4; ++v) {
    for (int k = 0; k < 3; ++k) EXPECT_FLOAT_EQ(out[4 * std::size_t(v) + std::size_t(k)], expected[v][k]) << v;
    EXPECT_FLOAT_EQ(out[4 * std::size_t(v) + 3], 1.0f);
  }
  // Drawn, the square's centre stays on the screen's: its corners mirror about it.
  DrawInstance(inst, kInstanceNormal);
  ASSERT_EQ(recorded_.size(), 1u);
  const D3DTLVERTEX& a = recorded_[0].vertices[0];  // corner 0
  const D3DTLVERTEX& c = recorded_[0].vertices[2];  // corner 2
  EXPECT_NEAR((a.sx + c.sx) * 0.5f, g_ViewScreen.fCentreX, 1e-3f);
  EXPECT_NEAR((a.sy + c.sy) * 0.5f, g_ViewScreen.fCentreY, 1e-3f);
  EXPECT_NEAR(c.sx - a.sx, 2.0f * g_ViewScreen.fHalfW / 10.0f, 1e-2f);
}

TEST_F(InstanceDrawTest, SimpleMeshesStandAtTheInstancesPosition) {
  MdlLevel l = OneSquare();
  l.objects[0].child = 1;
  l.objects.push_back(Mesh(1, "tail", SquareVertices(0.5f)));
  l.objects[1].parent = 0;
  l.objects[1].rest_position = {0.5f, 0.0f, 0.0f, 0.0f};
  ml_modelinfo* inst = Place(l, kDrawn, -10.0f, 0);
  for (ml_head* o = inst->objects; o; o = o->next) ASSERT_TRUE(o->is_simple());
  // Placed at (2, 1, -10) with scale 2: the root square's centre there, the tail's at x = 2 + 2 x 0.5
  // (the rest offset scaled, the mesh itself only translated).
  inst->position = {2.0f, 1.0f, -10.0f, 0.0f};
  inst->scale = {2.0f, 2.0f, 2.0f, 0.0f};
  DrawInstance(inst, kInstanceNormal);
  ASSERT_EQ(recorded_.size(), 1u);
  ASSERT_EQ(recorded_[0].vertices.size(), 12u);  // two triangles a square
  const float unit = g_ViewScreen.fHalfW / 10.0f;  // screen units of one metre at depth 10
  struct Square {
    int first;
    float x, half;
  };
  for (const Square& q : {Square{0, 2.0f, 1.0f}, Square{6, 3.0f, 0.5f}}) {
    SCOPED_TRACE(q.first);
    const D3DTLVERTEX& a = recorded_[0].vertices[std::size_t(q.first)];
    const D3DTLVERTEX& c = recorded_[0].vertices[std::size_t(q.first) + 2];
    EXPECT_NEAR((a.sx + c.sx) * 0.5f, g_ViewScreen.fCentreX + q.x * unit, 1e-2f);
    EXPECT_NEAR(c.sx - a.sx, 2.0f * q.half * unit, 1e-2f);
    EXPECT_NEAR((a.sy + c.sy) * 0.5f, g_ViewScreen.fCentreY - unit, 0.1f);  // y = 1, up the screen
    EXPECT_NEAR(a.rhw, 0.1f, 1e-3f);
  }
}

TEST_F(InstanceDrawTest, SpriteMeshesFaceTheScreenWhereverTheCameraTurns) {
  MdlLevel l;
  l.name = "sprite";
  l.objects = {Mesh(0, "glow", SquareVertices())};
  l.objects[0].mesh.subtype = 1;
  ml_modelinfo* inst = Place(l);
  ml_object& o = *inst->objects->full();
  o.position = {0.0f, 0.0f, -10.0f, 0.0f};
  o.scale = {2.0f, 1.0f, 1.0f, 0.0f};
  o.rotation = {0.0f, 0.0f, 0.0f, 0.0f};
  for (float tx : {0.0f, 3.0f}) {
    SCOPED_TRACE(tx);
    View(tx, 0.0f, -10.0f);
    Render(view_);
    Observe();
    DrawInstance(inst, kInstanceNormal);
    ASSERT_EQ(recorded_.size(), 1u);
    // Corners 0 and 1 (x -1 and 1, scaled by 2) lie 4 apart across the screen at any heading:
    // 4 x half width / w, w the sprite's depth along the view.
    const D3DTLVERTEX& a = recorded_[0].vertices[0];
    const D3DTLVERTEX& b = recorded_[0].vertices[1];
    EXPECT_NEAR((b.sx - a.sx) / a.rhw, 4.0f * g_ViewScreen.fHalfW, 1e-2f);
    EXPECT_FLOAT_EQ(a.sy, b.sy);
  }
}

TEST_F(InstanceDrawTest, EnvironmentPolygonsOfLitMeshesGetASecondBatch) {
  MdlLevel l = OneSquare();
  l.objects[0].mesh.polygons = {Quad(std::int32_t(kInstancePolygonEnvironment))};
  ml_modelinfo* inst = Place(l, kDrawn | kInstanceLitMeshes);
  inst->flags |= kInstanceLitMeshes | kInstanceEnvMeshes;
  for (ml_head* o = inst->objects; o; o = o->next)
    if (ml_mesh* m = o->mesh())
      for (std::int32_t i = 0; i < m->vertex_count; ++i) m->vertices[i].unused = 0xFF000000u;
  CEffectTexture effect;
  mtr_texture env;
  effect.pTexture = &env;
  g_D3D.m_bModulatedAlpha = 0;
  for (std::int32_t type : {CEffectTexture::kEnvironment, CEffectTexture::kSpecular}) {
    SCOPED_TRACE(type);
    effect.iFlags = type;
    Observe();
    DrawInstance(inst, kInstanceLit, 255.0f, &effect);
    // Instances flush their environment list for the first kind only.
    ASSERT_EQ(recorded_.size(), type == CEffectTexture::kEnvironment ? 2u : 1u);
    if (recorded_.size() < 2) continue;
    EXPECT_EQ(recorded_[1].texture, &env);
    EXPECT_EQ(recorded_[1].colour_op, g_D3D.m_dwTextureColorOp);
    EXPECT_EQ(recorded_[1].vertices[0].color, 0xFFFFFFFFu);
    EXPECT_EQ(ColourOp(), DWORD(D3DTOP_MODULATE));
  }
}

}  // namespace
}  // namespace viewtest
