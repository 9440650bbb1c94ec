// Rigid models drawn whole on recorded batches: lighting, the material order and part frames,
// scrolling, clipping, and the environment passes with the states they were flushed under.
#include "engine/world/view/view_frame.h"
#include "tests/engine/world/view/model_draw_fixture.h"

namespace viewtest {
namespace {

constexpr std::uint32_t kEnvPolygon = 0x10001;  // quad, environment polygon

// A square whose bottom corners face the sun (+z) and whose top corners face away.
RigidPartDesc LitSquare(std::uint32_t material = 0) {
  RigidPartDesc p;
  p.vertices = Square();
  p.vertices[2].nz = p.vertices[3].nz = -1.0f;
  p.polygons = {QuadPolygon(material)};
  return p;
}

class RigidModelDrawTest : public ModelViewTest {
 protected:
  void SetUp() override {
    ModelViewTest::SetUp();
    library_.materials = {&paint_.material, &other_.material};
    library_.materialCodes = {0x55, 0x66};
  }
  std::vector<std::uint32_t> Colours(const RecordedBatch& b) const {
    std::vector<std::uint32_t> c;
    for (const D3DTLVERTEX& v : b.vertices) c.push_back(v.color);
    return c;
  }
  HandMaterial paint_{3};
  HandMaterial other_{1, 4};
};

TEST_F(RigidModelDrawTest, VerticesTakeTheMaterialsGreyByTheirSunIntensity) {
  struct Case {
    std::uint32_t flags;
    std::uint32_t lit, unlit;
  };
  // 255 x (0.2 + 0.8) lit and 255 x 0.2 = 51 unlit; a ghost draws at 153: 153 and 30.
  for (const Case& c : {Case{1, 0xFFFFFFFFu, 0xFF333333u}, Case{1 | kRigidGhost, 0xFF999999u, 0xFF1E1E1Eu}}) {
    SCOPED_TRACE(c.flags);
    Observe();
    HandRigid m({LitSquare()}, c.flags);
    Draw(m);
    ASSERT_EQ(recorded_.size(), 1u);
    EXPECT_EQ(recorded_[0].texture, paint_.Frame(0));
    EXPECT_EQ(recorded_[0].indices, (std::vector<std::uint16_t>{0, 1, 2, 0, 2, 3}));
    EXPECT_EQ(Colours(recorded_[0]), (std::vector<std::uint32_t>{c.lit, c.lit, c.unlit, c.lit, c.unlit, c.unlit}));
    EXPECT_EQ(Counter(9), 2);   // triangles
    EXPECT_EQ(Counter(10), 1);  // polygons
    EXPECT_EQ(Counter(11), 4);  // vertices
    EXPECT_EQ(Counter(12), 0);  // extra vertices
    EXPECT_EQ(Counter(21), 1);  // batches
    EXPECT_EQ(m.model.dwFlags & kRigidDrawn, 0u);
  }
}

TEST_F(RigidModelDrawTest, MaterialsAreFlushedInAddressOrderAcrossParts) {
  RigidPartDesc a = LitSquare(0), b = LitSquare(1);
  a.position[0] = -3.0f, b.position[0] = 3.0f;
  a.polygons.push_back(QuadPolygon(1));
  HandRigid m({a, b});
  Draw(m);
  const bool paint_first = &paint_.material < &other_.material;
  ASSERT_EQ(recorded_.size(), 2u);
  EXPECT_EQ(recorded_[0].texture, paint_first ? paint_.Frame(0) : other_.Frame(0));
  EXPECT_EQ(recorded_[1].texture, paint_first ? other_.Frame(0) : paint_.Frame(0));
  // The second material's batch holds a's second polygon and b's, 4 triangles.
  EXPECT_EQ(recorded_[paint_first ? 1 : 0].indices.size(), 12u);
  EXPECT_EQ(recorded_[paint_first ? 0 : 1].indices.size(), 6u);
  EXPECT_EQ(Counter(21), 2);
}

TEST_F(RigidModelDrawTest, PartsOfOneMaterialShareABatchOnlyAtTheSameFrame) {
  struct Case {
    const char* name;
    std::int32_t frame_a, frame_b;
    std::uint32_t override_id;  // b's override names this texture id
    std::int32_t override_frame;
    std::vector<int> batch_frames;
  };
  for (const Case& c : {Case{"same frame", 1, 1, 0, 0, {1}}, Case{"other frame", 0, 2, 0, 0, {0, 2}},
                        Case{"override of the first texture", 0, 2, 100, 0, {0}},
                        Case{"override of another texture", 0, 2, 101, 0, {0, 2}},
                        Case{"held at the last frame", 7, 7, 0, 0, {2}},
                        Case{"unset frame", -1, -1, 0, 0, {0}}}) {
    SCOPED_TRACE(c.name);
    Observe();
    RigidPartDesc a = LitSquare(), b = LitSquare();
    a.position[0] = -3.0f, b.position[0] = 3.0f;
    HandRigid m({a, b});
    m.Node(0).iTextureFrame = c.frame_a;
    m.Node(1).iTextureFrame = c.frame_b;
    m.Node(1).dwTextureId = c.override_id;
    m.Node(1).iNodeFrame = c.override_frame;
    paint_.set.fFrameTime = -1.0f;  // the part frames decide
    Draw(m);
    ASSERT_EQ(recorded_.size(), c.batch_frames.size());
    for (std::size_t i = 0; i < recorded_.size(); ++i) EXPECT_EQ(recorded_[i].texture, paint_.Frame(c.batch_frames[i]));
  }
  // A phase of 0 or more picks the frame itself: round(3 x 0.5) = 2.
  Observe();
  paint_.set.fFrameTime = 0.5f;
  HandRigid m({LitSquare()});
  m.Node(0).iTextureFrame = 0;
  Draw(m);
  ASSERT_EQ(recorded_.size(), 1u);
  EXPECT_EQ(recorded_[0].texture, paint_.Frame(2));
}

TEST_F(RigidModelDrawTest, TheScrollingMaterialMovesItsU) {
  for (std::int32_t key : {0x55, 0x66, 0}) {
    SCOPED_TRACE(key);
    Observe();
    HandRigid m({LitSquare()});
    m.model.iMaterialKey = key;
    m.model.fPhase = 0.25f;
    Draw(m);
    ASSERT_EQ(recorded_.size(), 1u);
    const float shift = key == 0x55 ? 0.25f : 0.0f;
    // Corners 0, 1, 2 of the quad: u 0, 1, 1.
    EXPECT_FLOAT_EQ(recorded_[0].vertices[0].tu, 0.0f + shift);
    EXPECT_FLOAT_EQ(recorded_[0].vertices[1].tu, 1.0f + shift);
    EXPECT_FLOAT_EQ(recorded_[0].vertices[2].tu, 1.0f + shift);
    EXPECT_FLOAT_EQ(recorded_[0].vertices[2].tv, 1.0f);
  }
}

TEST_F(RigidModelDrawTest, OnlyPartsMarkedForClippingAreClipped) {
  // A square across the left edge of the view (x = -10 at this depth).
  for (std::uint32_t flags : {1u, 1u | kPartClipped}) {
    SCOPED_TRACE(flags);
    Observe();
    RigidPartDesc p = LitSquare();
    p.vertices = Square(-10.0f, 0.0f, 2.0f);
    p.flags = flags;
    HandRigid m({p});
    Draw(m);
    ASSERT_EQ(recorded_.size(), 1u);
    float least = 1e9f;
    for (const D3DTLVERTEX& v : recorded_[0].vertices) least = std::min(least, v.sx);
    if (flags & kPartClipped) {
      EXPECT_GT(Counter(12), 0);
      EXPECT_NEAR(least, 0.001f, 1e-3f);  // cut at the left side
    } else {
      EXPECT_EQ(Counter(12), 0);
      EXPECT_LT(least, -50.0f);  // projected as it is
    }
  }
}

TEST_F(RigidModelDrawTest, EditorHighlights) {
  // A highlighted model or part takes the editor's colour by the texture's format.
  struct Case {
    std::uint32_t model_flags, part_flags;
    std::uint32_t material;
    std::uint32_t colour;
  };
  for (const Case& c : {Case{1 | 0x40000000u, 1, 0, 0xFF0000FFu}, Case{1, 1 | 0x40000000u, 1, 0xFFFF0000u}}) {
    SCOPED_TRACE(c.material);
    Observe();
    RigidPartDesc p = LitSquare(c.material);
    p.flags = c.part_flags;
    HandRigid m({p}, c.model_flags);
    Draw(m);
    ASSERT_EQ(recorded_.size(), 1u);
    for (std::uint32_t colour : Colours(recorded_[0])) EXPECT_EQ(colour, c.colour);
  }
  // A highlighted polygon is drawn with the batch so far, then alone in yellow; the polygon after
  // it takes its grey again.
  Observe();
  RigidPartDesc p = LitSquare();
  p.polygons = {QuadPolygon(0, 1 | 0x40), QuadPolygon()};
  HandRigid m({p});
  Draw(m);
  ASSERT_EQ(recorded_.size(), 3u);
  EXPECT_EQ(recorded_[0].indices.size(), 6u);
  EXPECT_EQ(Colours(recorded_[1]), std::vector<std::uint32_t>(6, 0xFFFFFF00u));
  EXPECT_EQ(recorded_[2].vertices[0].color, 0xFFFFFFFFu);
  EXPECT_EQ(recorded_[2].vertices[2].color, 0xFF333333u);
  EXPECT_EQ(Counter(21), 3);
}

// --- environment passes ---

class EnvironmentPassTest : public RigidModelDrawTest {
 protected:
  void SetUp() override {
    RigidModelDrawTest::SetUp();
    effect_.iFlags = CEffectTexture::kEnvironment;
    effect_.pTexture = &env_texture_;
  }
  // A square of environment polygons whose first three corners carry an environment alpha.
  HandRigid& Model(std::uint32_t material = 0, std::uint32_t model_flags = 1 | kRigidEnvironment) {
    RigidPartDesc p = LitSquare(material);
    p.flags = 1 | kRigidEnvironment;
    p.polygons[0].flags = kEnvPolygon;
    for (int k = 0; k < 3; ++k) p.vertices[std::size_t(k)].word = 0xFF000000u;
    model_ = std::make_unique<HandRigid>(std::vector<RigidPartDesc>{p}, model_flags);
    model_->model.apEffect[0] = &effect_;
    return *model_;
  }
  // The normal-based map of the normal (0, 0, 1): u = (s + 1) / 2, v = 1 / 2.
  float EnvU() const { return (view_->EnvSin() + 1.0f) * 0.5f; }

  CEffectTexture effect_;
  mtr_texture env_texture_;
  std::unique_ptr<HandRigid> model_;
};

TEST_F(EnvironmentPassTest, FirstListWithoutVertexAlphaDrawsWhiteUnderTheStandardOperation) {
  g_D3D.m_bModulatedAlpha = 0;
  Draw(Model());
  ASSERT_EQ(recorded_.size(), 2u);
  const RecordedBatch& env = recorded_[1];
  EXPECT_EQ(env.texture, &env_texture_);
  EXPECT_EQ(env.colour_op, g_D3D.m_dwTextureColorOp);
  EXPECT_FALSE(env.vertex_alpha);
  EXPECT_EQ(ColourOp(), DWORD(D3DTOP_MODULATE));
  // Corners 0, 1, 2 then 0, 2, 3: the fourth corner has no alpha and keeps its grey and (u, v).
  EXPECT_EQ(Colours(env), (std::vector<std::uint32_t>{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
                                                      0xFFFFFFFFu, 0xFF333333u}));
  EXPECT_FLOAT_EQ(env.vertices[0].tu, EnvU());
  EXPECT_FLOAT_EQ(env.vertices[0].tv, 0.5f);
  EXPECT_FLOAT_EQ(env.vertices[5].tu, 0.0f);
  EXPECT_FLOAT_EQ(env.vertices[5].tv, 1.0f);
  EXPECT_EQ(Counter(21), 2);
  EXPECT_EQ(Counter(9), 4);
}

TEST_F(EnvironmentPassTest, FirstListWithVertexAlphaRaisesTheOneBatchFlag) {
  g_D3D.m_bModulatedAlpha = 1;
  for (std::uint32_t flags : {1u | kRigidEnvironment, 1u | kRigidEnvironment | kRigidGhost}) {
    SCOPED_TRACE(flags);
    Observe();
    Draw(Model(0, flags));
    ASSERT_EQ(recorded_.size(), 2u);
    const RecordedBatch& env = recorded_[1];
    EXPECT_TRUE(env.vertex_alpha);
    EXPECT_EQ(env.colour_op, DWORD(D3DTOP_MODULATE));  // not switched while the flag is up
    EXPECT_FALSE(g_D3D.m_bBatchVertexAlpha);
    // The alpha into red, green and blue; a ghost's is at most 0x7F.
    const std::uint32_t expected = flags & kRigidGhost ? 0x007F7F7Fu : 0x00FFFFFFu;
    EXPECT_EQ(env.vertices[0].color, expected);
  }
}

TEST_F(EnvironmentPassTest, FormatFourBasesGoToTheSecondListWhichAddsForTheSecondKind) {
  g_D3D.m_bModulatedAlpha = 1;
  effect_.iFlags = CEffectTexture::kSpecular;
  Draw(Model(1));
  ASSERT_EQ(recorded_.size(), 2u);
  const RecordedBatch& env = recorded_[1];
  EXPECT_EQ(env.texture, &env_texture_);  // no second texture: the first
  EXPECT_EQ(env.vertices[0].color, 0xFFFFFFFFu);  // all four bytes
  // Added to the base (u, v) of corner 1: (1, 0).
  EXPECT_FLOAT_EQ(env.vertices[1].tu, 1.0f + EnvU());
  EXPECT_FLOAT_EQ(env.vertices[1].tv, 0.5f);
  // Each vertex's alpha is used once.
  for (int k = 0; k < 4; ++k) EXPECT_EQ(ViewArrays().pView[k].dwClip & kClipAlphaMask, 0u) << k;
}

TEST_F(EnvironmentPassTest, NothingMoreWithoutAnEnvironmentTextureOrInstanceFlag) {
  effect_.iFlags = CEffectTexture::kFlare;
  Draw(Model());
  EXPECT_EQ(recorded_.size(), 1u);
  Observe();
  effect_.iFlags = CEffectTexture::kEnvironment;
  Draw(Model(0, 1));  // the instance maps no environment
  EXPECT_EQ(recorded_.size(), 1u);
}

TEST_F(EnvironmentPassTest, TheListsAlternateWithTheFrameParity) {
  // The engine hands its frame counter to the view area before it draws the frame.
  const auto flip_and_render = [this] {
    engine_->FrameFlipped();
    engine_->RenderFrame();
    EXPECT_EQ(DrawnFrame(), engine_->FrameCounter());
  };
  flip_and_render();
  std::vector<stEnvPolygon>* even = BeginEnvironmentLists();
  even[0].push_back(stEnvPolygon{});
  flip_and_render();
  std::vector<stEnvPolygon>* odd = BeginEnvironmentLists();
  EXPECT_NE(even, odd);
  EXPECT_EQ(even[0].size(), 1u);  // the other frame's lists are left alone
  flip_and_render();
  EXPECT_EQ(BeginEnvironmentLists(), even);
  EXPECT_TRUE(even[0].empty());
}

}  // namespace
}  // namespace viewtest
