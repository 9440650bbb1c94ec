/*
 * Runs the real engine on a tiny generated track and captures what it submits for drawing. Load
 * writes the track and map files, loads them, and fills the visible list that would otherwise come
 * from a visibility pass; View sets up the camera and view; Render draws one frame through that
 * list. An observer set in SetUp copies each submitted batch into batches_, which the tests then
 * inspect. Load has to come before Render, because the scene and its entries come from it, and it
 * may be called again to swap the track.
 */
#pragma once
// A small hand-made track in front of a camera at the origin looking along -z (90 degrees,
// 640 x 480, hardware device), its visible entries written by hand, and every batch recorded.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "engine/display/d3d/d3d_interface.h"
#include "engine/display/records/mtr_records.h"
#include "engine/world/front/front.h"
#include "engine/world/scene/world.h"
#include "engine/world/track/static_scene.h"
#include "engine/world/view/camera_object.h"
#include "engine/world/view/view_object.h"
#include "engine/world/view/view_pipeline.h"
#include "engine/world/view/visible_list.h"
#include "tests/fixtures/engine_start.h"
#include "tests/engine/display/d3d/d3d_fixture.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/fixtures/track_writer.h"

namespace viewtest {


// Corners go round the outline, and Load gives them texture coordinates (0, 0), (1, 0), (1, 1) and
// (0, 1) in that order.
struct Quad {
  float x[4], y[4], z[4];
  std::uint32_t flags = 2;
  // Must be 0 or 1, as the fixture owns two materials.
  int material = 0;  // index into the test's materials
};

// vertices runs parallel to indices, so shared corners are repeated: a quad indexed 0, 1, 2, 0, 2,
// 3 gives six vertices, with corner 3 at position 5. The texture is only pointed to, and tests
// compare its address.
struct Batch {
  const mtr_texture* texture;
  std::vector<std::uint16_t> indices;
  std::vector<D3DTLVERTEX> vertices;  // as indexed
};

// A quad facing the camera: bottom-left, bottom-right, top-right, top-left.
inline Quad Facing(float cx, float cy, float z, float half = 1.0f) {
  Quad q;
  const float xs[4] = {-1, 1, 1, -1}, ys[4] = {-1, -1, 1, 1};
  for (int k = 0; k < 4; ++k) q.x[k] = cx + xs[k] * half, q.y[k] = cy + ys[k] * half, q.z[k] = z;
  return q;
}

class TrackViewTest : public d3dtest::LayerTest {
 protected:
  static constexpr std::uint32_t kGroupId = 7;
  // Flags that every detail level draws.
  static constexpr std::uint32_t kDrawn = 0x7001;

  void SetUp() override {
    LayerTest::SetUp();
    data_ = std::make_unique<fixtures::TempDir>(true);
    engine_ = static_cast<CEngineObject*>(CreateEngine());
    renderer_ = static_cast<CRendererObject*>(engine_->Init(window_, "Software\\Orvath\\Tarvex"));
    ASSERT_TRUE(fixtures::SetHardwareMode(renderer_));
    world_ = engine_->CreateWorld();
    // Each material gets its own texture, so the texture of a recorded batch tells which material
    // it was drawn with.
    for (int i = 0; i < 2; ++i) {
      textures_[i] = std::make_unique<mtr_texture>();
      sets_[i] = std::make_unique<mtr_texset>();
      sets_[i]->iNumTextures = 1;
      sets_[i]->pFirst = textures_[i].get();
      materials_[i].pTexsets = sets_[i].get();
    }
    list_ = std::make_unique<stVisibleList>();
    // The context holds bare pointers, so indices and vertices are copied out during the call. The
    // lambda captures this, which is why TearDown removes it.
    g_BatchObserver = [this](const stEmitContext& c) {
      Batch b{c.pTexture, std::vector<std::uint16_t>(c.pIndices, c.pIndices + c.iIndexCount), {}};
      for (std::uint16_t i : b.indices) b.vertices.push_back(c.pVertices[i]);
      batches_.push_back(b);
    };
  }
  void TearDown() override {
    g_BatchObserver = nullptr;
    // A test may have lowered this shared limit; without the reset, later tests would leave out
    // objects.
    SetViewVertexCapacity(stViewArrays::kMaxVertices);
    // The engine goes before the temporary directory and the base fixture's teardown, since it was
    // started on top of both.
    engine_->Release();
    data_.reset();
    LayerTest::TearDown();
  }

  // One track object per list of quads, all in one group; the track is loaded into the world.
  void Load(const std::vector<std::vector<Quad>>& objects, const std::vector<std::uint32_t>& object_flags = {}) {
    fixtures::TrkDescription d;
    d.materials = {"a"};
    fixtures::TrkGroup g;
    g.flags = 1;
    for (std::size_t o = 0; o < objects.size(); ++o) {
      fixtures::TrkObject t;
      t.code = std::uint32_t(o);
      t.flags = o < object_flags.size() ? object_flags[o] : 0;
      t.vertex_base = std::uint32_t(d.x.size());
      t.first_polygon = std::uint32_t(d.polygons.size());
      for (const Quad& q : objects[o]) {
        fixtures::TrkPolygon p;
        p.flags = q.flags;
        for (int k = 0; k < 4; ++k) {
          // Corner indices count from the object's own first vertex. A second object after one
          // quad has vertex_base 4, but its corners are still 0 to 3.
          p.corners[k] = std::uint16_t(d.x.size() - t.vertex_base);
          p.u[k] = float(k == 1 || k == 2);
          p.v[k] = float(k >= 2);
          d.x.push_back(q.x[k]), d.y.push_back(q.y[k]), d.z.push_back(q.z[k]);
          d.colour.push_back(0x808080);
        }
        d.polygons.push_back(p);
      }
      t.polygon_count = std::uint16_t(objects[o].size());
      t.vertex_count = std::uint16_t(d.x.size() - t.vertex_base);
      // Loose default bounds around the usual quads at z -10; tests that depend on the bounds
      // overwrite them in scene_ after loading.
      t.radius = 50.0f;
      t.centre[2] = -10.0f;
      d.objects.push_back(t);
      g.lists[0].push_back(std::uint32_t(o));
    }
    g.radius = 100.0f;
    g.id = kGroupId;
    g.centre[2] = -10.0f;
    d.groups.push_back(g);
    // One cell around everything, listing the group.
    fixtures::MapDescription m;
    for (int k = 0; k < 3; ++k) m.origin[k] = -1000.0f, m.cell_size[k] = 2000.0f, m.far_corner[k] = 1000.0f;
    // The cell refers to the group by id, so this must match the id written to the track file.
    m.cells = {fixtures::MapCell{{kGroupId}, {}}};
    data_->WriteFile("t.trk", fixtures::WriteTrk(d));
    data_->WriteFile("t.map", fixtures::WriteMap(m));
    ASSERT_NE(world_->LoadTrack("t", nullptr, -1), nullptr);
    scene_ = world_->GetFirstGroup()->GetStaticScene();
    std::size_t p = 0;
    for (const auto& o : objects)
      for (const Quad& q : o) scene_->pPolygons[p++].pMaterial = &materials_[q.material];
    for (std::uint32_t i = 0; i < scene_->dwObjectCount; ++i) {
      stTrackObject& t = scene_->pObjects[i];
      list_->aEntries[i] = stVisibleEntry{kVisibleTrack, &t, t.pFirstPolygon, 0, t.wPolygonCount, &scene_->pGroups[0]};
    }
    // Tells the view how many of the entries are in use; entries left from a larger earlier track
    // lie past this count.
    list_->aiSection[kSectionTrack] = std::int32_t(scene_->dwObjectCount);
  }
  // A 640 x 480 view from (0, 0, 0) towards `target`.
  CViewObject* View(float tx = 0.0f, float ty = 0.0f, float tz = -1.0f) {
    // Camera and view are made once and reused. Repeated calls return the same view, and
    // description fields not set below keep their earlier values.
    if (!camera_) {
      camera_ = world_->CreateCamera();
      // A far plane at 1000, a near plane at -0.1 and a field of view of pi / 2 radians, which is
      // 90 degrees.
      const stCameraParams p{1000.0f, -0.1f, 1.5707964f};
      camera_->SetView(&p);
    }
    camera_->SetPosition(0, 0, 0, 0);
    camera_->SetTarget(tx, ty, tz, 0);
    if (!view_) view_ = static_cast<CViewObject*>(renderer_->CreateView());
    stViewDesc d;
    view_->GetDesc(&d);
    d.pCamera = camera_;
    d.iWidth = 640, d.iHeight = 480;
    view_->SetDesc(&d);
    return view_;
  }
  void Render(CViewObject* v) {
    batches_.clear();
    // Drawing uses up each entry's polygon pointer and count, so they are rewound here; otherwise
    // a second frame would find nothing left to draw.
    for (std::uint32_t i = 0; i < scene_->dwObjectCount; ++i) {
      stTrackObject& t = scene_->pObjects[i];
      list_->aEntries[i].pData = t.pFirstPolygon;
      list_->aEntries[i].iCount = t.wPolygonCount;
    }
    // Cleared so that the counters read afterwards belong to this frame alone.
    v->Counters() = stRenderStats{};
    v->Viewport().prepare(4);
    v->SetVisibleList(list_.get());
    v->Render(world_);
  }

  std::unique_ptr<fixtures::TempDir> data_;
  CEngineObject* engine_ = nullptr;
  CRendererObject* renderer_ = nullptr;
  CWorld* world_ = nullptr;
  CCamera* camera_ = nullptr;
  CViewObject* view_ = nullptr;
  // Belongs to the loaded track and is fetched again by each Load, so pointers into an earlier
  // scene should not be kept across one.
  stStaticScene* scene_ = nullptr;
  std::unique_ptr<mtr_texture> textures_[2];
  std::unique_ptr<mtr_texset> sets_[2];
  mtr_material materials_[2];
  std::unique_ptr<stVisibleList> list_;
  std::vector<Batch> batches_;
};

}  // namespace viewtest
