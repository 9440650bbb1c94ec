// Models animated and transformed per frame, instances made, and a bike-sized set of model,
// animation and material files loaded.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <string>

#include "engine/models/anim/anim_lib.h"
#include "engine/models/model/model_lib.h"
#include "engine/models/model/mtr_lib.h"
#include "engine/world/render_context.h"
#include "tests/fixtures/anm_writer.h"
#include "tests/fixtures/mdl_writer.h"
#include "tests/fixtures/mtp_writer.h"
#include "tests/fixtures/temp_dir.h"

namespace {

using namespace fixtures;

constexpr int kObjects = 40;

std::string Name(int i) { return "part" + std::to_string(i); }

// A tree of 40 objects: a root and a binary tree below it, meshes of `polygons` triangles.
MdlLevel BikeLevel(const std::string& name, int polygons) {
  MdlLevel l;
  l.name = name;
  for (int i = 0; i < kObjects; ++i) {
    MdlObject o;
    o.number = i;
    o.name = Name(i);
    // The tree is numbered like a heap: the children of i are 2i + 1 and 2i + 2, with -1 for no
    // link. Object 3 has parent 1, first child 7 and sibling 4. Object 19 has the single child 39,
    // which has no sibling because 40 is past the end.
    o.parent = i == 0 ? -1 : (i - 1) / 2;
    o.child = 2 * i + 1 < kObjects ? 2 * i + 1 : -1;
    o.sibling = (i % 2 == 1 && i + 1 < kObjects) ? i + 1 : -1;
    o.rest_position = {0.1f * i, 0.2f, 0.0f, 0.0f};
    // With no polygons the object carries no mesh or slots, which leaves only the hierarchy to
    // animate.
    o.type = polygons > 0 ? 4 : 0;
    if (polygons > 0) {
      // A strip of n triangles needs n + 2 vertices, so 60 triangles use 62.
      for (int v = 0; v < polygons + 2; ++v) {
        MdlVertex x;
        x.pos[0] = std::cos(v * 0.3f);
        x.pos[1] = std::sin(v * 0.3f);
        x.pos[2] = 0.01f * v;
        o.mesh.vertices.push_back(x);
      }
      for (int p = 0; p < polygons; ++p) {
        MdlPolygon t;
        t.corners[0] = std::uint32_t(p);
        t.corners[1] = std::uint32_t(p + 1);
        t.corners[2] = std::uint32_t(p + 2);
        o.mesh.polygons.push_back(t);
      }
      o.slots = {{"paint", 1}};
    }
    l.objects.push_back(o);
  }
  return l;
}

AnmAnimation BikeAnimation(bool packed, int keys) {
  AnmAnimation a;
  // The benchmarks choose the animation by these names: "lean" is the packed one, "steer" the one
  // with function curves.
  a.name = packed ? "lean" : "steer";
  a.packed = packed;
  for (int i = 0; i < kObjects; ++i) {
    AnmObject o;
    o.name = Name(i);
    // Six channels on each of 40 objects make 240 per animation. Key times are k / (keys - 1),
    // from 0 to 1, so keys must be at least 2.
    for (int code : {4, 5, 6, 139, 140, 141}) {
      AnmChannel c;
      c.target = Name(i);
      c.code = code;
      c.interp = 2;
      for (int k = 0; k < keys; ++k)
        c.keys.push_back({float(k) / (keys - 1), std::sin(k * 0.5f + code) * 20.0f, 1.0f, 1.0f});
      o.channels.push_back(c);
    }
    a.objects.push_back(o);
  }
  return a;
}

struct bike_files {
  TempDir dir;
  render_context context;
  bike_files() {
    current_render_context = &context;
    MdlLibrary mdl;
    mdl.models = {{"bike", {BikeLevel("bike", 0), BikeLevel("bike_far", 0)}}};
    dir.WriteFile("bike.mdl", WriteMdl(mdl));
    MdlLibrary meshes;
    meshes.models = {{"bike", {BikeLevel("bike", 60)}}};
    dir.WriteFile("meshes.mdl", WriteMdl(meshes));
    dir.WriteFile("bike.anm", WriteAnm({{BikeAnimation(true, 30), BikeAnimation(false, 30)}}));
    MtpLibrary mtp;
    mtp.block_rows = 256;
    for (int i = 0; i < 20; ++i) {
      MtpPicture p;
      p.name = "pic" + std::to_string(i);
      p.pixels.assign(64 * 64, std::uint8_t(i));
      mtp.pictures.push_back(p);
      MtpMaterial m;
      m.name = "mat" + std::to_string(i);
      m.key = i;
      MtpTexture t;
      t.name = p.name;
      t.id = std::uint32_t(i);
      t.format = 4;
      t.width = t.height = 64;
      // Pictures are laid four to a row of 64 pixels, and the modulo wraps them after three rows.
      // Picture 13 gets x = 64 and y = 192 % 192 = 0, the same place as picture 1. No picture
      // reaches past row 192 of the 256.
      t.block_x = (i % 4) * 64;
      t.block_y = (i / 4) * 64 % 192;
      m.textures = {t};
      mtp.materials.push_back(m);
    }
    dir.WriteFile("bike.mtp", WriteMtp(mtp));
    dir.WriteFile("BIKE.PAL", WritePal({}));
  }
  ~bike_files() { current_render_context = nullptr; }
};

bike_files& Files() {
  // Built on the first call and then shared by the whole process, so the files are written once.
  // Each benchmark calls this before it opens a library, since it also sets the current context.
  static bike_files f;
  return f;
}

void Transform(benchmark::State& state, std::int32_t anim) {
  Files();
  model_lib lib("bike");
  lib.open_lib_file("bike.mdl");
  lib.load_all(1);
  anim_lib anims("bike");
  anims.open_lib_file("bike.anm");
  anims.load(0);
  ml_modelinfo* m = lib.create_instance("bike", nullptr, 1);
  m->bind_anim_lib(&anims, &lib);
  m->set_curanim(anim);
  float t = 0.0f;
  for (auto _ : state) {
    for (anim_object* a = anims.loaded; a; a = a->next)
      if (!a->packed())
        for (anim_node* n = a->nodes; n; n = n->next) n->time = t;
    // Without clearing this flag the model would still be marked as transformed by the previous
    // pass.
    m->flags &= ~kModelTransformed;
    m->calc_transform(t);
    t += 0.001f;
    // The keys span 0..1, so t goes back to the start instead of running past the last one.
    if (t > 1.0f) t = 0.0f;
  }
  state.SetItemsProcessed(state.iterations());
  // anims is declared after lib and is destroyed first; the instance must not keep a pointer to it
  // while lib is taken down.
  m->anims = nullptr;
}

// One model of 40 objects animated by packed key curves, then transformed.
void BM_TransformPacked(benchmark::State& state) { Transform(state, NameToCode("lean")); }
// The same with function-curve channels.
void BM_TransformFunctionCurves(benchmark::State& state) { Transform(state, NameToCode("steer")); }

void BM_CreateInstance(benchmark::State& state) {
  Files();
  model_lib lib("bike");
  lib.open_lib_file("meshes.mdl");
  lib.load_all(1);
  // Each instance is destroyed at once, so the library does not fill up and the time covers the
  // pair of calls.
  for (auto _ : state) lib.destroy_instance(lib.create_instance("bike", nullptr, 1));
  state.SetItemsProcessed(state.iterations());
}

// A model file of 40 meshes of 60 triangles, an animation file of two 40-object animations
// and a material file of 20 software textures, opened and loaded.
void BM_LoadBikeSet(benchmark::State& state) {
  Files();
  // The mode is changed in the shared context, so it is put back after the loop for the benchmarks
  // that follow. The three libraries live inside the loop, which means their destruction is timed
  // as well.
  Files().context.mode = kModeCollect;
  for (auto _ : state) {
    model_lib lib("meshes");
    lib.open_lib_file("meshes.mdl");
    lib.load_all(1);
    anim_lib anims("bike");
    anims.open_lib_file("bike.anm");
    anims.load(0);
    mtr_lib mats("bike");
    mats.open_lib_file("bike.mtp");
    mats.load(0, 0);
    benchmark::DoNotOptimize(mats.materials);
  }
  Files().context.mode = kModeNone;
}

BENCHMARK(BM_TransformPacked);
BENCHMARK(BM_TransformFunctionCurves);
BENCHMARK(BM_CreateInstance);
BENCHMARK(BM_LoadBikeSet)->Unit(benchmark::kMillisecond);

}  // namespace
