// Models drawn whole in front of the fly-through's camera at 640 x 480 (hardware-class device,
// one core): a rigid model of eight parts (a 10 x 10 grid of quads each, 968 vertices) plain,
// with the clip tests and with the environment pass over every polygon; and an instance of one
// 20 x 20 grid mesh (441 vertices), rigid or skinned by two bones, lit by the sun.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "engine/models/model/model_lib.h"
#include "engine/world/scene/effect_texture.h"
#include "engine/world/scene/world.h"
#include "engine/world/view/instance_draw.h"
#include "engine/world/view/rigid_draw.h"
#include "engine/world/view/view_object.h"
#include "platform/win32/window.h"
#include "tests/engine/world/view/hand_rigid.h"
#include "tests/fixtures/mdl_writer.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/track_demo/demo_world.h"

namespace {

// Times DrawRigidModel and DrawObject called directly on the demo world's first view, so that the
// loop holds model drawing and not whole frames. FrontWorld opens the window and world and renders
// one frame, which sets the camera; each benchmark then builds its geometry in code, places it 12
// m ahead and gives it a hand-made material. The view's counters are zeroed just before the loop
// and averaged after it. A TempDir is declared before FrontWorld because the latter's constructor
// writes the data files into the current directory.
constexpr int kCells = 10;

// The fly-through's data and world in a window of their own, the camera 1 m up looking along -z.
struct FrontWorld {
  FrontWorld() { demo::WriteData(".", false); }
  // The world is released by hand because members are destroyed only after this body, when its
  // window would already be gone.
  ~FrontWorld() {
    world.reset();
    DestroyWindow(window);
  }
  // On failure the reason is left in error for the caller to report; the destructor still cleans
  // up the window and world.
  bool Start() {
    window = CreateWindowExA(0, "NoxenClass", "bench", WS_POPUP, 0, 0, 800, 600, nullptr, nullptr, nullptr, nullptr);
    world = std::make_unique<demo::DemoWorld>();
    if (!world->Start(window, demo::Options{}, &error)) return false;
    const float eye[3] = {0.0f, 1.0f, 0.0f}, target[3] = {0.0f, 1.0f, -10.0f};
    // One frame is rendered so that the view holds this camera when the benchmarks call the draw
    // functions themselves.
    world->RenderFrom(eye, target);
    return true;
  }
  HWND window = nullptr;
  std::unique_ptr<demo::DemoWorld> world;
  std::string error;
};

// A flat square 1 m wide, centred on x, with 11 x 11 = 121 vertices that all carry the same word,
// and 100 quads.
viewtest::RigidPartDesc GridPart(float x, std::uint32_t flags, std::uint32_t polygon_flags, std::uint32_t word) {
  viewtest::RigidPartDesc p;
  p.position[0] = x, p.position[1] = 1.0f, p.position[2] = -12.0f;
  p.flags = flags;
  for (int r = 0; r <= kCells; ++r)
    for (int c = 0; c <= kCells; ++c)
      p.vertices.push_back(viewtest::RigidVertex{0.1f * float(c) - 0.5f, 0.1f * float(r) - 0.5f, 0.0f, 0.0f, 0.0f,
                                                 1.0f, word});
  for (int r = 0; r < kCells; ++r)
    for (int c = 0; c < kCells; ++c) {
      viewtest::RigidPolygon q = viewtest::QuadPolygon(0, polygon_flags);
      const std::uint32_t a = std::uint32_t(r * (kCells + 1) + c);
      // Rows are kCells + 1 = 11 vertices apart, and the corners go around the cell: row 1, column
      // 2 gives 13, 14, 25, 24.
      const std::uint32_t corners[4] = {a, a + 1, a + kCells + 2, a + kCells + 1};
      for (int k = 0; k < 4; ++k) q.corner[k] = corners[k];
      p.polygons.push_back(q);
    }
  return p;
}

// 0 plain, 1 with the clip tests, 2 with the normal-based environment pass.
void BM_DrawRigidModel(benchmark::State& state) {
  fixtures::TempDir dir(true);
  FrontWorld front;
  if (!front.Start()) {
    state.SkipWithError(front.error.c_str());
    return;
  }
  const bool env = state.range(0) == 2;
  // The clip tests and the environment pass are never combined: argument 1 adds only the first,
  // argument 2 only the second.
  const std::uint32_t part_flags = 1u | (state.range(0) == 1 ? kPartClipped : 0u) | (env ? kRigidEnvironment : 0u);
  std::vector<viewtest::RigidPartDesc> parts;
  // Part centres run from -3.5 to 3.5 in steps of 1 m, so the eight squares meet edge to edge.
  for (int i = 0; i < 8; ++i)
    parts.push_back(GridPart(float(i) - 3.5f, part_flags, env ? 0x10001u : 1u, env ? 0xFF000000u : 0u));
  // The environment flag is set on the model as well as on its parts.
  viewtest::HandRigid model(parts, 1u | (env ? kRigidEnvironment : 0u));
  viewtest::HandMaterial paint;
  stObjectLibrary library;
  library.materials = {&paint.material};
  CEffectTexture effect;
  mtr_texture env_texture;
  effect.iFlags = CEffectTexture::kEnvironment;
  effect.pTexture = &env_texture;
  // The model only points at the effect, which in turn points at env_texture, so both locals have
  // to last through the loop.
  model.model.apEffect[0] = &effect;
  auto& view = *static_cast<CViewObject*>(front.world->View(0));
  const float sun[4] = {0.0f, 0.6f, 0.8f, 0.0f};
  // Start has already rendered a frame, whose counts would otherwise be added to the average.
  view.Counters() = stRenderStats{};
  for (auto _ : state) {
    DrawRigidModel(view, model.entries.data(), std::int32_t(model.entries.size()), sun, 255.0f, 0, &library);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());  // models
  state.counters["triangles"] = benchmark::Counter(double(view.Counters().aiCounter[9]) / double(state.iterations()));
  // Eight parts of 121 vertices are the 968 of one model.
  state.counters["vertices/s"] = benchmark::Counter(double(state.iterations()) * 8 * 121, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DrawRigidModel)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// Builds a root with one mesh below it, 2 m square with 21 x 21 = 441 vertices and 400 quads.
// Objects refer to each other by number, so each number must match the links in parent, child and
// sibling. The skinned form adds two bones under the root.
fixtures::MdlLevel GridMesh(bool skinned) {
  constexpr int n = 20;
  fixtures::MdlLevel l;
  l.name = "grid";
  fixtures::MdlObject root;
  root.name = "root", root.first_name = "alt_root", root.child = 1, root.radius = 100.0f;
  fixtures::MdlObject mesh;
  mesh.number = 1, mesh.name = "body", mesh.first_name = "alt_body", mesh.type = 4, mesh.parent = 0;
  mesh.radius = 100.0f;
  mesh.slots = {{"paint", 0x11}};
  for (int r = 0; r <= n; ++r)
    for (int c = 0; c <= n; ++c) {
      fixtures::MdlVertex v;
      v.pos[0] = 0.1f * float(c) - 1.0f, v.pos[1] = 0.1f * float(r) - 1.0f, v.pos[2] = 0.0f;
      v.normal[0] = v.normal[1] = 0.0f, v.normal[2] = 1.0f;
      mesh.mesh.vertices.push_back(v);
    }
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c) {
      fixtures::MdlPolygon p;
      p.count = 4;
      const std::uint32_t a = std::uint32_t(r * (n + 1) + c);
      const std::uint32_t corners[4] = {a, a + 1, a + n + 2, a + n + 1};
      for (int k = 0; k < 4; ++k) p.corners[k] = corners[k];
      mesh.mesh.polygons.push_back(p);
    }
  l.objects = {root, mesh};
  if (!skinned) return l;
  // The list holds copies, so the link is set on the copy and not on mesh. The chain of siblings
  // becomes 1, 2, 3 and ends at -1.
  l.objects[1].sibling = 2;
  fixtures::MdlInfluence all{"body", {}, {}};
  // Each bone lists all 441 vertices with weight 50, so the two weights of a vertex add up to 100.
  for (std::uint16_t i = 0; i < (n + 1) * (n + 1); ++i) all.indices.push_back(i), all.weights.push_back(50.0f);
  for (int b = 0; b < 2; ++b) {
    fixtures::MdlObject bone;
    bone.number = 2 + b, bone.name = b ? "bone2" : "bone1", bone.first_name = "alt_" + bone.name, bone.type = 5;
    bone.parent = 0, bone.sibling = b ? -1 : 3;
    bone.bone.influences = {all};
    l.objects.push_back(bone);
  }
  return l;
}

// 0 a rigid mesh, 1 the same mesh skinned by two bones at half weight each.
void BM_DrawObject(benchmark::State& state) {
  fixtures::TempDir dir(true);
  FrontWorld front;
  if (!front.Start()) {
    state.SkipWithError(front.error.c_str());
    return;
  }
  fixtures::MdlLibrary desc;
  desc.models = {fixtures::MdlModel{"grid", {GridMesh(state.range(0) == 1)}}};
  dir.WriteFile("grid.mdl", fixtures::WriteMdl(desc));
  auto models = std::make_unique<model_lib>("grid");
  models->open_lib_file("grid.mdl");
  models->load_model("grid", 1);
  ml_modelinfo* inst = models->create_instance("grid", nullptr, 1);
  viewtest::HandMaterial paint;
  for (ml_head* o = inst->objects; o; o = o->next) {
    // Only the kind bits of the old flags survive; the rest are replaced.
    o->flags = (o->flags & kKindMask) | 0x7001u | kInstanceLitMeshes;
    std::int32_t k = 0;
    if (ml_matslot* s = o->slot_table(&k)) s[0].material = &paint.material;
    if (o->is_full()) {
      mat_identity(o->full()->world);
      // Elements 13 and 14 are the y and z translation, which puts the mesh at (0, 1, -12), in
      // front of the camera.
      o->full()->world.m[13] = 1.0f, o->full()->world.m[14] = -12.0f;
    }
    // Each bone takes the mesh's own world matrix, so the half-and-half blend gives that matrix
    // again and the skinned mesh stands where the rigid one does.
    if (o->is_full())
      for (std::int32_t p = 0; p < o->full()->skin_pair_count; ++p) o->full()->skin_pairs[p].bone->skinning = o->full()->world;
  }
  inst->flags |= kInstanceLitMeshes;
  auto& view = *static_cast<CViewObject*>(front.world->View(0));
  const float sun[4] = {0.0f, 0.6f, 0.8f, 0.0f};
  const stVisibleEntry entry{kVisibleInstance, inst, nullptr, 0, 0, nullptr};
  // Cleared after the setup frame, so the triangle average covers only the timed draws.
  view.Counters() = stRenderStats{};
  for (auto _ : state) {
    DrawObject(view, entry, sun, 255.0f, 0, kInstanceLit, nullptr);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());  // instances
  state.counters["triangles"] = benchmark::Counter(double(view.Counters().aiCounter[24]) / double(state.iterations()));
  state.counters["vertices/s"] = benchmark::Counter(double(state.iterations()) * 441, benchmark::Counter::kIsRate);
  // The material belongs to paint, so the slots let go of it before the library is destroyed with
  // its instances.
  for (ml_head* o = inst->objects; o; o = o->next) {
    std::int32_t k = 0;
    if (ml_matslot* s = o->slot_table(&k)) s[0].material = nullptr;
  }
  models.reset();
}
BENCHMARK(BM_DrawObject)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
