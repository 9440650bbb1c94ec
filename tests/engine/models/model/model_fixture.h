#pragma once
// Model files for the model tests: a small skinned model with a mesh, two bones (one weighted),
// a grid and two levels, plus helpers to load a written library.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/models/model/model_lib.h"
#include "engine/world/render_context.h"
#include "tests/fixtures/anm_writer.h"
#include "tests/fixtures/mdl_writer.h"
#include "tests/fixtures/message_box_recorder.h"
#include "tests/fixtures/temp_dir.h"

namespace modeltest {

using namespace fixtures;

inline MdlVertex V(float x, float y, float z) {
  MdlVertex v;
  v.pos[0] = x;
  v.pos[1] = y;
  v.pos[2] = z;
  return v;
}

inline MdlPolygon Tri(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::int32_t slot) {
  MdlPolygon p;
  p.count = 3;
  p.slot = slot;
  p.corners[0] = a;
  p.corners[1] = b;
  p.corners[2] = c;
  return p;
}

inline MdlObject Obj(int number, const std::string& name, int type, int parent, int sibling, int child) {
  MdlObject o;
  o.number = number;
  o.first_name = "alt_" + name;
  o.name = name;
  o.type = type;
  o.parent = parent;
  o.sibling = sibling;
  o.child = child;
  return o;
}

// root (null) -> body (mesh) and bone1 (bone) -> bone2 (bone); body's sibling is a grid.
inline MdlLevel SkinnedLevel(const std::string& name, bool lower) {
  MdlLevel l;
  l.name = name;
  MdlObject root = Obj(0, "root", 0, -1, -1, 1);
  root.radius = 9.0f;
  MdlObject body = Obj(1, "body", 4, 0, 4, -1);
  body.radius = 5.0f;
  body.kind = 5;
  body.mesh.vertices = {V(0, 0, 0), V(1, 0, 0), V(0, 1, 0), V(1, 1, 0)};
  body.mesh.polygons = {Tri(1, 3, 2, 1), Tri(0, 1, 2, 0)};
  body.slots = {{"red", 0x11}, {"blue", 0x22}};
  body.rest_position = {0, 0, 0, 0};
  MdlObject bone1 = Obj(2, "bone1", 5, 0, -1, 3);
  bone1.pose_position = {1, 0, 0, 0};
  bone1.bone.influences = {{"body", {0, 1}, {}}};  // follows fully: no weights kept
  MdlObject bone2 = Obj(3, "bone2", 5, 2, -1, -1);
  bone2.pose_position = {2, 0, 0, 0};
  bone2.bone.influences = {{"body", {2, 3}, {100.0f, 50.0f}}};
  MdlObject grid = Obj(4, "grid", 1, 0, 2, -1);
  grid.grid.columns = 2;
  grid.grid.rows = 2;
  grid.grid.points = {{0, 0, 0, 1}, {1, 0, 0, 1}, {0, 1, 0, 1}, {1, 1, 0, 1}};
  grid.vertex_anims = 1;
  grid.second_mesh = true;
  body.mesh.sub_block = true;
  if (!lower) root.keys = {{"bone2", 2111, 1}};
  l.objects = {root, body, bone1, bone2, grid};
  // In the lower level the second bone and the grid are left out.
  if (lower) {
    l.objects[2].child = -1;
    l.objects[1].sibling = 2;
    l.objects.erase(l.objects.begin() + 3, l.objects.end());
  }
  return l;
}

inline MdlLibrary SkinnedLibrary() {
  MdlLibrary lib;
  MdlModel m;
  m.name = "rider";
  m.levels = {SkinnedLevel("rider", false), SkinnedLevel("rider_far", true)};
  lib.models = {m};
  return lib;
}

class ModelTest : public ::testing::Test {
 protected:
  TempDir dir_;
  MessageBoxRecorder boxes_;
  render_context context_;

  void SetUp() override { current_render_context = &context_; }
  void TearDown() override { current_render_context = nullptr; }

  std::unique_ptr<model_lib> Open(const MdlLibrary& lib, const std::string& file = "test.mdl") {
    dir_.WriteFile(file, WriteMdl(lib));
    auto m = std::make_unique<model_lib>("test");
    EXPECT_EQ(m->open_lib_file(file.c_str()), 1);
    return m;
  }
};

// Death tests run without a box recorder so the boxes reach standard error.
class ModelDeathTest : public ::testing::Test {
 protected:
  TempDir dir_;
  render_context context_;
  void SetUp() override { current_render_context = &context_; }
  void TearDown() override { current_render_context = nullptr; }
};

inline ml_head* Find(ml_level* l, const std::string& name) {
  for (ml_head* o = l->objects; o; o = o->next)
    if (o->id == FixtureNameCode(name)) return o;
  return nullptr;
}

}  // namespace modeltest
