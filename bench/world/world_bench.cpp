// Loading rigid models for a grid of bikes (one decode per id, copies for the rest), loading a
// whole race world, and laying skid marks.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/models/model/name_code.h"
#include "engine/world/render_context.h"
#include "engine/world/scene/rigid_model.h"
#include "engine/world/scene/world.h"
#include "engine/world/track/vis_map.h"
#include "engine/world/zolvane.h"
#include "tests/fixtures/object_library_writer.h"
#include "tests/fixtures/rml_writer.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/fixtures/track_writer.h"
#include "tests/fixtures/world_writer.h"

namespace {

// A bike-sized model: 12 nodes, 3 levels, 1200 vertices, 1600 polygons.
std::string BikeModel() {
  fixtures::RmlModel m;
  m.id = 77;
  m.levels = 3;
  // Integer division gives each run of 100 vertices its own y: vertices 0 to 99 get 0 and 1100 to
  // 1199 get 11, matching the 100 vertices each node takes below.
  for (int i = 0; i < 1200; ++i) m.vertices.push_back({float(i % 10), float(i / 100), float(i % 7)});
  m.materials.assign(1600, 1);
  for (int n = 0; n < 12; ++n) {
    fixtures::RmlNode node;
    node.id = 1000 + n;
    node.first_vertex = n * 100, node.first_record = n * 100;
    // The levels of a node lie back to back in the polygon list: 80, 40 and 10 make the stride of
    // 130. Node 11 starts at 1430 and ends at 1560, within the 1600 material entries.
    node.levels = {{100, 80, std::uint32_t(n * 130), 0}, {60, 40, std::uint32_t(n * 130 + 80), 0}, {20, 10, std::uint32_t(n * 130 + 120), 0}};
    // Links are node indices, with 0 for none. Node 0 has child 1, node 1 has sibling 3, node 3
    // has child 4, and so on up to node 9 with child 10; the bounds tests keep links below 12.
    node.child = n + 1 < 12 && n % 3 == 0 ? std::uint32_t(n + 1) : 0;
    node.sibling = n % 3 == 1 && n + 2 < 12 ? std::uint32_t(n + 2) : 0;
    m.nodes.push_back(node);
  }
  return fixtures::WriteRml(m);
}

void BM_LoadTwentyFiveBikes(benchmark::State& state) {
  const std::string bytes = BikeModel();
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  for (auto _ : state) {
    // Declared inside the loop, so freeing the 25 models is timed along with loading them.
    std::vector<std::unique_ptr<stRigidModel>> bikes;
    std::string error;
    bikes.push_back(DecodeRigidModel(data, bytes.size(), &error));
    // The decoded model must be in place first, as each copy is made from it. It lives on the
    // heap, so growing the vector does not move it.
    for (int i = 1; i < 25; ++i) bikes.push_back(CopyRigidModel(*bikes.front()));
    for (auto& b : bikes) ComputeRigidMatrices(*b);
    benchmark::DoNotOptimize(bikes.back()->root.matrix.m[0]);
  }
  state.counters["file_bytes"] = double(bytes.size());
}
BENCHMARK(BM_LoadTwentyFiveBikes)->Unit(benchmark::kMicrosecond);

// 25 bikes x 2 wheels laying one quad each per 10 ms step on a 40 x 40 grid.
void BM_SkidMarksPerStep(benchmark::State& state) {
  CVisMap grid("bench", nullptr, 0);
  grid.dwNx = 40, grid.dwNy = 1, grid.dwNz = 40;
  // The inverse must agree with the cell size: 1 / 50 = 0.02. Forty cells of 50 span 2000 in x and
  // z.
  for (int i = 0; i < 3; ++i) grid.vCellSize[i] = 50.0f, grid.vInvCellSize[i] = 0.02f;
  std::unique_ptr<CSkidMarks> marks(CSkidMarks::Create(4096, &grid));
  const float up[3] = {0.0f, 1.0f, 0.0f};
  // All null at first, so the first step starts 50 marks. Later steps extend a wheel's mark while
  // bit 0 of its last quad is set, and start a new one otherwise.
  stSkidQuad* last[50] = {};
  float t = 0.0f;
  for (auto _ : state) {
    for (int w = 0; w < 50; ++w) {
      const float p[3] = {100.0f + 30.0f * float(w % 25) + t, 0.0f, 100.0f + 20.0f * float(w / 25) + t};
      last[w] = last[w] && (last[w]->dwFlags & 1u) ? marks->ContinueMark(last[w], p, up, 0)
                                                   : marks->StartMark(p, p, up, 0);
    }
    // 0.3 per 10 ms step is 30 a second on each axis. Starting over past 1000 keeps x near 1820 at
    // most, inside the 2000 span.
    t = t < 1000.0f ? t + 0.3f : 0.0f;
  }
}
BENCHMARK(BM_SkidMarksPerStep)->Unit(benchmark::kMicrosecond);

// `animated` is an index into `names`: 1 picks "kerb" from the track's list, and -1 picks none.
std::vector<fixtures::NamedMaterial> Named(const std::vector<std::string>& names, int animated = -1) {
  return fixtures::MaterialsNamed(names, animated, NameToCode);
}

// A whole world: the generated circuit with its materials (the kerb animated), 25 bikes of one
// library sharing their geometry and materials, and 40 trackside cones and barriers sharing
// one geometry.
void BM_LoadWorld(benchmark::State& state) {
  fixtures::TempDir dir;
  fixtures::WorldDescription d;
  d.track_materials = Named({"asphalt", "kerb", "wall"}, 1);
  // Models and kinds are parallel lists: the first name goes with kind 1, the second with kind 2.
  d.trackside_models = {TracksideModelName(1), TracksideModelName(2)};
  d.trackside_kinds = {1, 2};
  d.trackside_objects = 40;
  d.bike_rml = BikeModel();
  d.bike_materials = Named({"paint", "tyre"}, -1);
  // Written once ahead of the loop, so the iterations time loading and teardown but not the making
  // of the files.
  fixtures::WriteWorld(dir, d);
  render_context context;
  for (auto _ : state) {
    CWorldScene world(nullptr, &context, nullptr);
    CModelGroup* track = world.LoadTrack("Gfx\\Tracks\\Ring\\Ring", nullptr, 0);
    for (int i = 0; i < 25; ++i) world.LoadObject("BIKE", "Gfx\\Bikes\\Moto\\Moto", 0, 0);
    CColObjectGrid* trackside = world.CreateTracksideObjects();
    // The count takes in bikes and trackside objects, 65 together, so it is read while both are
    // still loaded.
    if (!track || world.GetObjectCount() != 25 + 40) state.SkipWithError("the world did not load");
    state.counters["handles"] = double(world.GetObjectCount());
    world.DestroyTracksideObjects(trackside);
  }
}
BENCHMARK(BM_LoadWorld)->Unit(benchmark::kMillisecond);

}  // namespace
