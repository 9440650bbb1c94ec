// Building one view's visible list on the generated circuit with 25 bikes on the road, for one
// view and for the two views of a split screen.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <vector>

#include "engine/world/render_context.h"
#include "engine/world/scene/world.h"
#include "engine/world/view/camera_object.h"
#include "engine/world/view/view_object.h"
#include "engine/world/view/visible_list.h"
#include "tests/fixtures/anm_writer.h"
#include "tests/fixtures/mtp_writer.h"
#include "tests/fixtures/object_library_writer.h"
#include "tests/fixtures/rml_writer.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/fixtures/track_writer.h"

namespace {

// Times how long it takes to fill a visible list from a fixed scene. The scene is written to a
// temporary directory as track and bike files, loaded back through the world, and then given its
// cameras and views, all before timing starts. The timed loop takes the views in turn, prepares
// each viewport and builds that view's list into one shared object. The two registered benchmarks
// differ only in the number of views they ask for.
constexpr int kBikes = 25;

// The circuit with every track object drawn at every detail level and every group enabled.
fixtures::Circuit Circuit() {
  fixtures::CircuitParams p;
  p.segments = 256;
  p.radius = 400.0f;
  p.segments_per_group = 4;
  p.cell_size = 60.0f;
  fixtures::Circuit c = fixtures::GenerateCircuit(p);
  for (auto& o : c.track.objects) o.flags |= 0x7001;
  for (auto& g : c.track.groups) g.flags |= 1;
  return c;
}

// Members are destroyed in reverse order, so the order here matters: views go before the cameras
// they point to, both go before the two head pointers whose addresses they were given, and the
// world goes before its context.
struct Scene {
  fixtures::TempDir dir;
  render_context context;
  CWorldScene world{nullptr, &context, nullptr};
  CCameraObject* cameras = nullptr;
  CViewObject* views = nullptr;
  std::vector<std::unique_ptr<CCameraObject>> camera_objects;
  std::vector<std::unique_ptr<CViewObject>> view_objects;
  fixtures::Circuit circuit = Circuit();

  Scene() {
    dir.WriteFile("Gfx/Tracks/Ring/Ring.trk", fixtures::WriteTrk(circuit.track));
    dir.WriteFile("Gfx/Tracks/Ring/Ring.map", fixtures::WriteMap(circuit.grid));
    dir.WriteFile("Gfx/Bikes/Bikes.lst", fixtures::WriteLst({"BIKE"}));
    dir.WriteFile("Gfx/Bikes/Bikes.mtn", fixtures::WriteMtn({"PAINT"}, 1));
    fixtures::MtpLibrary materials;
    materials.materials.resize(1);
    materials.materials[0].name = "PAINT";
    materials.materials[0].key = fixtures::FixtureNameCode("PAINT");
    materials.materials[0].has_set = false;
    dir.WriteFile("Gfx/Bikes/Bikes.mtp", fixtures::WriteMtp(materials));
    dir.WriteFile("Gfx/Bikes/BIKE.rml", fixtures::WriteRml(fixtures::QuadRml(5)));
    world.LoadTrack("Gfx\\Tracks\\Ring\\Ring", nullptr, -1);
    // The grid of bikes spread along the first stretch of the ring at its centre line.
    for (int i = 0; i < kBikes; ++i) {
      auto* h = static_cast<CWorldObjectHandle*>(world.LoadObject("BIKE", "Gfx\\Bikes\\Bikes", 0, 0));
      if (!h) break;
      h->Rigid()->dwFlags |= 1;
      h->Rigid()->fRadius = 1.2f;
      // Three lanes at radii 406, 408 and 410, taken in turn. Each step of 0.004 rad is about 1.6
      // along the ring, so bike 24 stands at 0.096 rad in the inner lane, about 39 from bike 0.
      const float a = 0.004f * float(i), r = 406.0f + float(i % 3) * 2.0f;
      const float at[4] = {r * std::cos(a), 1.0f, r * std::sin(a), 0.0f};
      h->SetPosition(at);
    }
  }

  // A view at rider height on the centre line, looking a few metres ahead along the ring.
  CViewObject& AddView(float angle, int x, int width) {
    // Held by pointer so that a camera keeps its address when the vector grows; the view
    // descriptor below stores that address.
    camera_objects.push_back(std::make_unique<CCameraObject>(&cameras));
    CCameraObject& cam = *camera_objects.back();
    const stCameraParams p{1000.0f, -0.1f, 1.2f};
    cam.SetView(&p);
    const float r = 406.0f;
    cam.SetPosition(r * std::cos(angle), 1.2f, r * std::sin(angle), 0.0f);
    // 0.02 rad ahead is about 8.1 at this radius, and the target is 0.2 lower, so the view tips
    // slightly down.
    cam.SetTarget(r * std::cos(angle + 0.02f), 1.0f, r * std::sin(angle + 0.02f), 0.0f);
    view_objects.push_back(std::make_unique<CViewObject>(&views));
    CViewObject& v = *view_objects.back();
    // Starting from the view's current descriptor keeps the values of the fields not set here.
    stViewDesc d = v.Desc();
    d.pCamera = &cam;
    d.iX = x, d.iWidth = width, d.iHeight = 480;
    d.bSingleCell = 0;
    v.SetDesc(&d);
    return v;
  }
};

void Build(benchmark::State& state, int view_count) {
  Scene s;
  std::vector<CViewObject*> views;
  for (int i = 0; i < view_count; ++i)
    views.push_back(&s.AddView(-0.03f - 0.01f * float(i), 320 * i, view_count == 1 ? 640 : 320));
  // Static storage keeps the list off the stack; every run of both benchmarks reuses it.
  static stVisibleList list;
  for (auto _ : state)
    for (CViewObject* v : views) {
      v->Viewport().prepare(4);
      BuildVisibleList(*v, &s.world, list);
      benchmark::DoNotOptimize(list.iTotal);
    }
  // These counters describe the last view built, not a sum: with two views they belong to the one
  // at -0.04 rad.
  state.counters["entries"] = double(list.iTotal);
  state.counters["track"] = double(list.aiSection[kSectionTrack]);
  state.counters["rigid"] = double(list.aiSection[kSectionRigid]);
  // Counts views, not iterations, so both benchmarks compare per view: 1000 iterations with two
  // views count as 2000.
  state.counters["views_per_s"] = benchmark::Counter(double(state.iterations() * view_count), benchmark::Counter::kIsRate);
}

void BM_BuildVisibleListOneView(benchmark::State& state) { Build(state, 1); }
void BM_BuildVisibleListTwoViews(benchmark::State& state) { Build(state, 2); }
BENCHMARK(BM_BuildVisibleListOneView)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BuildVisibleListTwoViews)->Unit(benchmark::kMicrosecond);

}  // namespace
