#pragma once
// The hand-made track view of the track tests with models in front of its camera, and every
// batch recorded with the stage-0 colour operation and the one-batch vertex-alpha flag it was
// flushed under.
#include <vector>

#include "engine/world/scene/effect_texture.h"
#include "engine/world/scene/world.h"
#include "engine/world/view/rigid_draw.h"
#include "tests/engine/world/view/hand_rigid.h"
#include "tests/engine/world/view/track_view_fixture.h"

namespace viewtest {

struct RecordedBatch : Batch {
  DWORD colour_op;
  bool vertex_alpha;
};

class ModelViewTest : public TrackViewTest {
 protected:
  static constexpr float kSun[4] = {0.0f, 0.0f, 1.0f, 0.0f};  // towards the camera

  void SetUp() override {
    TrackViewTest::SetUp();
    // One small track object far behind the camera: the view is rendered once for its values.
    Load({{Facing(0, 0, 50)}});
    view_ = View();
    Render(view_);
    Observe();
  }
  void TearDown() override {
    g_D3D.m_bBatchVertexAlpha = 0;
    TrackViewTest::TearDown();
  }
  // Batches from now on, with the device's stage-0 colour operation at each.
  void Observe() {
    recorded_.clear();
    view_->Counters() = stRenderStats{};
    g_BatchObserver = [this](const stEmitContext& c) {
      RecordedBatch b;
      b.texture = c.pTexture;
      b.indices.assign(c.pIndices, c.pIndices + c.iIndexCount);
      for (std::uint16_t i : b.indices) b.vertices.push_back(c.pVertices[i]);
      b.colour_op = 0;
      if (g_D3D.m_pDevice) g_D3D.m_pDevice->GetTextureStageState(0, D3DTSS_COLOROP, &b.colour_op);
      b.vertex_alpha = g_D3D.m_bBatchVertexAlpha != 0;
      recorded_.push_back(b);
    };
  }
  DWORD ColourOp() const {
    DWORD op = 0;
    if (g_D3D.m_pDevice) g_D3D.m_pDevice->GetTextureStageState(0, D3DTSS_COLOROP, &op);
    return op;
  }
  void Draw(HandRigid& m, float level = 255.0f) {
    DrawRigidModel(*view_, m.entries.data(), std::int32_t(m.entries.size()), kSun, level, 0, &library_);
  }
  int Counter(int i) const { return view_->Counters().aiCounter[i]; }

  CViewObject* view_ = nullptr;
  stObjectLibrary library_;
  std::vector<RecordedBatch> recorded_;
};

}  // namespace viewtest
