// The model drawing stage: vertices per second through each vertex-transform variant, polygons
// per second through emission, clipping and submission into a sink that drops them, whole
// models through ml_modelinfo::draw, and patch segments.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/display/records/mtr_records.h"
#include "engine/models/anim/anim_object.h"
#include "engine/models/anim/lattice.h"
#include "engine/models/geometry/camera.h"
#include "engine/models/geometry/object_flags.h"
#include "engine/models/geometry/polygon_sink.h"
#include "engine/models/model/model_lib.h"
#include "engine/world/render_context.h"
#include "engine/world/view_projection.h"
#include "tests/engine/models/geometry/draw_stage_fixture.h"
#include "tests/fixtures/mdl_writer.h"
#include "tests/fixtures/temp_dir.h"

namespace {

bool DropPolygon(int, clip_vertex*, clip_vertex**, mtr_texture*, int) { return true; }

// A current hardware-mode context, a 640x480 view from the origin along -z, a dropping sink.
struct bench_stage {
  render_context rc;
  camera cam;
  viewport vp{nullptr, 0, 0, &cam, 0, 0, 640, 480};
  std::int32_t outline = 0, flat = 0;
  // The drawing code finds its context and sink through globals, so they are pointed at this
  // object's members here. Both switches stay 0. Only one bench_stage can be in effect at a time.
  bench_stage() {
    current_render_context = &rc;
    rc.mode = kModeHardware;
    drawtest::set_up_view(cam, vp);
    g_polygon_sink.draw_polygon = &DropPolygon;
    g_polygon_sink.outline_switch = &outline;
    g_polygon_sink.flat_depth_switch = &flat;
  }
  // The globals point at members that are about to go, so they are reset before rc, outline and
  // flat are destroyed.
  ~bench_stage() {
    g_polygon_sink = polygon_sink{};
    current_render_context = nullptr;
  }
};

constexpr int kVertices = 2000;

// A strip of triangles at camera depth `z`, owned by the benchmark.
struct bench_mesh {
  ml_object obj;
  ml_mesh mesh;
  std::vector<ml_vertex> verts;
  std::vector<ml_polygon> polys;
  bench_mesh(int n, float z) : verts(std::size_t(n)) {
    std::memset(verts.data(), 0, verts.size() * sizeof(ml_vertex));
    for (int i = 0; i < n; ++i) {
      ml_vertex& v = verts[std::size_t(i)];
      v.pos[0] = std::cos(0.01f * float(i)) * 2.0f;
      // Even and odd vertices form the two edges of the strip, 0.5 apart, and the small term lifts
      // it along its length. With 2000 vertices x stays within -2..2 and y within -1..1.5.
      v.pos[1] = float(i % 2) * 0.5f - 1.0f + 0.001f * float(i);
      v.pos[2] = z;
      v.normal[2] = 1.0f;
      v.intensity = 1.0f;
    }
    for (int i = 0; i + 2 < n; ++i) {
      ml_polygon p{};
      p.count = 3;
      // Corners are byte offsets into the vertex array, not indices. Odd triangles swap their last
      // two corners so that the whole strip keeps one winding: triangle 0 is 0, 1, 2 and triangle
      // 1 is 1, 3, 2.
      p.corners[0] = std::uint32_t(i) * kVertexStride;
      p.corners[1] = std::uint32_t(i + (i % 2 ? 2 : 1)) * kVertexStride;
      p.corners[2] = std::uint32_t(i + (i % 2 ? 1 : 2)) * kVertexStride;
      polys.push_back(p);
    }
    // The mesh borrows the storage of the vectors, so the pointers are taken after the last
    // push_back, which could still have moved it.
    mesh.vertex_count = n;
    mesh.vertices = verts.data();
    mesh.polygon_count = std::int32_t(polys.size());
    mesh.polygons = polys.data();
    mesh.calc_bound_sphere();
    obj.type = kObjMesh;
    obj.data = &mesh;
    obj.flags = kObjActive;
    mat_identity(obj.world);
    obj.scale = {1, 1, 1, 0};
  }
  ~bench_mesh() {
    // The mesh, skin pairs and track are not heap objects owned by obj, so they are detached
    // before the destructor of obj runs.
    obj.data = nullptr;
    obj.skin_pairs = nullptr;
    obj.track = nullptr;
  }
};

void RunTransform(benchmark::State& state, bench_stage& s, bench_mesh& m) {
  for (auto _ : state) {
    // The object flags are shared static state; resetting them makes each pass start alike instead
    // of from what the pass before left.
    object_flags::reset(false);
    benchmark::DoNotOptimize(m.obj.transform_vertices(&s.cam.clip, &s.cam.proj, &s.cam.inv_view, 0, 0));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * m.mesh.vertex_count);
}

void BM_TransformRigid(benchmark::State& state) {
  bench_stage s;
  bench_mesh m(kVertices, -10.0f);
  if (state.range(0)) m.obj.flags |= kObjNormals;
  RunTransform(state, s, m);
}
BENCHMARK(BM_TransformRigid)->Arg(0)->Arg(1)->ArgName("normals");

void BM_TransformAnimated(benchmark::State& state) {
  bench_stage s;
  bench_mesh m(kVertices, -10.0f);
  anim_track track{};
  track.flags = kTrackFlag;
  m.obj.track = &track;
  RunTransform(state, s, m);
}
BENCHMARK(BM_TransformAnimated);

// Every vertex owned by one bone, or weighted between two.
void BM_TransformSkinned(benchmark::State& state) {
  bench_stage s;
  bench_mesh m(kVertices, -10.0f);
  const int bones = int(state.range(0));
  // The index list is the identity, so each bone influences all 2000 vertices. With two bones each
  // has weight 50, which adds up to 100 per vertex; with one bone there is no weight list at all.
  std::vector<std::uint16_t> idx(kVertices);
  std::vector<float> weights(kVertices, 50.0f);
  for (int i = 0; i < kVertices; ++i) idx[std::size_t(i)] = std::uint16_t(i);
  ml_bone_data data[2];
  ml_influence inf[2];
  ml_skin_pair pairs[2];
  ml_object bone;
  bone.parent = &m.obj;
  for (int b = 0; b < bones; ++b) {
    inf[b].vertex_count = kVertices;
    inf[b].indices = idx.data();
    inf[b].weights = bones == 2 ? weights.data() : nullptr;
    pairs[b].bone = &data[b];
    pairs[b].influence = &inf[b];
    pairs[b].bone_object = &bone;
  }
  m.obj.skin_pairs = pairs;
  m.obj.skin_pair_count = bones;
  RunTransform(state, s, m);
  // The index and weight arrays belong to the local vectors, so the influences let go of them
  // before they are destroyed. The bone likewise drops its link to the mesh object.
  for (auto& i : inf) i.indices = nullptr, i.weights = nullptr;
  bone.parent = nullptr;
}
BENCHMARK(BM_TransformSkinned)->Arg(1)->Arg(2)->ArgName("bones");

void BM_TransformLattice(benchmark::State& state) {
  bench_stage s;
  // Depth 0.5 puts the flat strip in the middle of the lattice box, whose z runs from 0 to 1; the
  // box also encloses its x and y range. The control points form an even grid over the same x and
  // y but lie at z = -10 to -9, so the deformation is what carries the mesh in front of the
  // camera.
  bench_mesh m(kVertices, 0.5f);
  lattice_anim a;
  // One shape with 4 * 4 * 4 = 64 control points, matching nx, ny and nz below.
  a.alloc_shapes(1, 64);
  lattice* sh = a.first;
  sh->nx = sh->ny = sh->nz = 4;
  sh->lower = {-2.5f, -1.5f, 0, 0};
  sh->upper = {2.5f, 1.5f, 1, 0};
  sh->set_cell_scales();
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      for (int k = 0; k < 4; ++k)
        sh->at(i, j, k) = {-2.5f + 5.0f * float(i) / 3, -1.5f + float(j), float(k) / 3 - 10.0f, 1};
  a.curve = new fcurve;
  fcurve_key* key = fcurve_key::alloc_block(1);
  a.curve->add_key(key, 0.0f);
  a.make_working();
  mat4 I;
  // The lattice is animated once, outside the timed loop, so only the transform of the vertices
  // through it is measured.
  lattice::animate(a, mat_identity(I), vec3{1, 1, 1}, 0.0f);
  anim_node node;
  node.lattice = &a;
  node.flags = 0;
  m.obj.track = &node;
  RunTransform(state, s, m);
  a.destroy();
}
BENCHMARK(BM_TransformLattice);

// Triangles wholly inside, or all crossing the near plane (clip entries written directly).
void BM_EmitPolygons(benchmark::State& state) {
  bench_stage s;
  bench_mesh m(kVertices, -10.0f);
  const bool crossing = state.range(0) != 0;
  for (int i = 0; i < kVertices; ++i) {
    clip_space_entry& e = s.rc.clip_array[i];
    // In the crossing case odd vertices come up to depth 0.5. Each triangle uses three consecutive
    // vertices and so has both parities: triangle 0 has corners 0 and 2 at -10 and corner 1 at
    // -0.5.
    const float z = crossing && i % 2 ? -0.5f : -10.0f;
    e = {};
    e.w = -z / s.cam.focal;
    // Since x and y are fractions of w, at most a half and a quarter, the points stay well inside
    // the sides whatever their depth.
    e.x = (float(i % 40) / 40.0f - 0.5f) * e.w;
    e.y = (float(i % 2) - 0.5f) * 0.5f * e.w;
    e.z = z;
    float one = 1.0f;
    // The bits of the float are copied as they are, without a conversion to the type of the field.
    std::memcpy(&e.intensity, &one, 4);
  }
  std::vector<ml_polygon*> visible;
  for (auto& p : m.polys) visible.push_back(&p);
  // emit_polys is given no count; the null pointer marks the end of the list.
  visible.push_back(nullptr);
  // No transform runs in this benchmark to set the flag, so it is set by hand.
  object_flags::needs_clip = 1;
  for (auto _ : state) {
    m.mesh.emit_polys(visible.data(), s.rc.clip_array, &s.vp, &m.obj, nullptr);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * m.mesh.polygon_count);
}
BENCHMARK(BM_EmitPolygons)->Arg(0)->Arg(1)->ArgName("crossing_near");

// A bike-and-rider-sized model: 40 mesh objects of 100 vertices and 98 triangles (4000 vertices).
std::string BikeAndRider() {
  fixtures::MdlLevel l = fixtures::ChainLevel("bike", 40);
  for (std::size_t i = 0; i < l.objects.size(); ++i) {
    fixtures::MdlObject& o = l.objects[i];
    o.type = 4;
    o.flags = kObjNormals;
    o.rest_position = {i == 0 ? 0.0f : 0.02f, 0, 0, 0};
    for (int v = 0; v < 100; ++v) {
      fixtures::MdlVertex x;
      // A step of 0.063 over 100 vertices comes to about one full turn, so each mesh is a closed
      // band.
      x.pos[0] = std::cos(0.063f * float(v));
      x.pos[1] = std::sin(0.063f * float(v)) * 0.5f + 0.01f * float(v % 2);
      x.pos[2] = 0.3f * float(v % 2);
      x.normal[0] = 0, x.normal[1] = 0, x.normal[2] = 1;
      o.mesh.vertices.push_back(x);
    }
    for (int p = 0; p + 2 < 100; ++p) {
      fixtures::MdlPolygon t;
      // In the file records corners are plain vertex indices, unlike the byte offsets that
      // bench_mesh writes into a loaded mesh.
      t.corners[0] = std::uint32_t(p);
      t.corners[1] = std::uint32_t(p + 1);
      t.corners[2] = std::uint32_t(p + 2);
      o.mesh.polygons.push_back(t);
    }
  }
  fixtures::MdlModel m;
  m.name = "bike";
  m.levels = {l};
  fixtures::MdlLibrary lib;
  lib.models = {m};
  return fixtures::WriteMdl(lib);
}

// Members are destroyed in reverse order, so lib goes while the context of s is still current, and
// the directory goes last.
struct bike_scene {
  fixtures::TempDir dir;
  bench_stage s;
  model_lib lib{"bikes"};
  std::vector<ml_modelinfo*> bikes;
  explicit bike_scene(int n) {
    dir.WriteFile("bike.mdl", BikeAndRider());
    lib.open_lib_file("bike.mdl");
    lib.load_model("bike", 1);
    for (int i = 0; i < n; ++i) {
      ml_modelinfo* b = lib.create_instance("bike", nullptr, 1);
      for (ml_head* o = b->objects; o; o = o->next) o->flags |= kObjActive | 0x1000 | 0x2000;
      // Five bikes to a row, 3 apart, with rows 0.5 apart and each bike one unit deeper than the
      // one before: bike 7 stands at (0, -0.5, -19).
      b->set_position({float(i % 5) * 3.0f - 6.0f, float(i / 5) * 0.5f - 1.0f, -12.0f - float(i), 0});
      bikes.push_back(b);
    }
  }
};

void BM_DrawBikes(benchmark::State& state) {
  const int n = int(state.range(0)), views = int(state.range(1));
  bike_scene scene(n);
  for (auto _ : state)
    for (int v = 0; v < views; ++v) {
      scene.s.rc.view_number = v;
      for (ml_modelinfo* b : scene.bikes) b->draw(&scene.s.vp, 0);
    }
  // Each model has 40 * 100 = 4000 vertices, so 25 models in 2 views count as 200,000 items per
  // iteration.
  state.SetItemsProcessed(state.iterations() * n * views * 4000);
  state.counters["models/s"] = benchmark::Counter(double(state.iterations()) * n * views, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DrawBikes)->Args({1, 1})->Args({25, 2})->ArgNames({"models", "views"});

void BM_PatchSegments(benchmark::State& state) {
  bench_stage s;
  mtr_texture tex;
  mtr_texset set;
  set.iNumTextures = 1;
  set.pFirst = &tex;
  set.fAmbient = set.fDiffuse = 0.5f;
  mtr_material mat;
  mat.pTexsets = &set;
  ml_object owner;
  ml_matslot slot;
  slot.material = &mat;
  owner.slots = &slot;
  owner.slot_count = 1;
  ml_grid g{};
  g.rows = g.columns = 8;
  g.set_word(kGridBasisU, kBasisBSpline);
  g.set_word(kGridBasisV, kBasisCardinal);
  const float tension = 0.5f;
  // The grid record is raw bytes, so the tension is copied to its offset instead of being assigned
  // through a float pointer.
  std::memcpy(g.record + kGridTensionV, &tension, sizeof tension);
  std::vector<vec4> pts;
  for (int r = 0; r < 8; ++r)
    for (int c = 0; c < 8; ++c) pts.push_back({float(c) - 3.5f, float(r) - 3.5f, -15.0f + 0.2f * float((r * c) % 3), 1});
  // The light list is closed by a null pointer; this one holds no lights.
  light* none[1] = {nullptr};
  for (auto _ : state) g.TessellatePatch(s.rc.patch_work, pts.data(), &s.vp, &owner, none, vec3{0, 0, 0});
  // A cubic segment spans four control points each way, so 8 points give 8 - 3 = 5 segments per
  // direction and 5 * 5 = 25 per patch.
  state.SetItemsProcessed(state.iterations() * 25);
  // The slot is a local variable, so owner gives it up before it is destroyed.
  owner.slots = nullptr;
  owner.slot_count = 0;
}
BENCHMARK(BM_PatchSegments);

}  // namespace
