/*
 * Checks how the bytes of a rigid model become a tree of nodes over shared geometry arrays, and
 * how that tree is posed and copied. Most tests describe a model, write it to bytes and decode it;
 * one writes the bytes field by field to pin the layout. Decoding turns node indices into
 * pointers, and ComputeRigidMatrices then walks these from the root, so a changed position, flag
 * or current level shows after the next call. The corruption cases each alter one four-node model.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "engine/world/scene/rigid_model.h"
#include "tests/fixtures/byte_writer.h"
#include "tests/fixtures/rml_writer.h"

namespace {

using fixtures::RmlLevel;
using fixtures::RmlModel;
using fixtures::RmlNode;

// The decoder always gets a string to write its message to; a caller that passes none has the
// message dropped.
std::unique_ptr<stRigidModel> Decode(const std::string& bytes, std::string* error = nullptr) {
  std::string e;
  return DecodeRigidModel(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), error ? error : &e);
}

// A root with two children (the second the first's sibling) and a grandchild under the first.
RmlModel Hierarchy() {
  RmlModel m;
  m.id = 42;
  m.levels = 3;
  m.vertices = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}, {2, 2, 2}};
  m.materials = {5, 6, 7};
  RmlNode root, a, b, c;
  // A level entry gives vertex count, polygon count, first polygon and vertex offset. The first
  // polygon picks from m.materials, so a, with 1, draws material 6.
  root.levels = {RmlLevel{3, 1, 0, 0}, RmlLevel{3, 1, 0, 0}, RmlLevel{3, 1, 0, 0}};
  root.child = 1;
  root.id = 100;
  // Three vertices from index 3 end exactly at the six the model has, so moving the start to 4 is
  // enough to make a corrupt file.
  a.first_vertex = 3, a.first_record = 3, a.id = 101;
  a.levels = {RmlLevel{3, 1, 1, 0}, RmlLevel{3, 1, 1, 0}, RmlLevel{0, 0, 0, 0}};  // absent at 2
  // Links are indices into m.nodes, and 0 means none, which works because node 0 is the root and
  // nobody's child. The tree is root to a to c, with b as a's sibling.
  a.child = 3, a.sibling = 2;
  a.position = {1.0f, 0.0f, 0.0f};
  b.levels = {RmlLevel{3, 1, 2, 0}, RmlLevel{}, RmlLevel{3, 1, 2, 0}};
  b.position = {0.0f, 2.0f, 0.0f};
  c.levels = {RmlLevel{3, 1, 2, 0}, RmlLevel{3, 1, 2, 0}, RmlLevel{3, 1, 2, 0}};
  c.position = {0.0f, 0.0f, 3.0f};
  m.nodes = {root, a, b, c};
  return m;
}

TEST(RigidModel, HandAssembledBytesReadAsLaidOut) {
  // One root over 1 vertex and 1 polygon, written field by field from the layout.
  fixtures::ByteWriter w;
  w.Bytes("NOXRML").U32(0xABCD).U32(1).U32(0x10000000).U32(77);
  w.F32(1).F32(2).F32(3);
  for (int i = 0; i < 6; ++i) w.U32(10 + i);
  w.F32(4.5f).F32(2).F32(3).F32(4).U32(1).U32(1);
  // The header is 6 bytes of magic and 19 fields of 4 bytes: 6 + 76 = 82.
  ASSERT_EQ(w.Size(), 82u);
  w.F32(-1).F32(-2).F32(-3).U32(0).U32(0).U32(0).U32(0x80FF00FF);
  w.U32(1).U32(3).U32(9).Zeros(40);
  const std::size_t node = w.Size();
  // The 86 is the header plus the 4-byte polygon count, though that word lies behind the vertex
  // data. The 28 bytes are one vertex, three coordinates and a record of four words, and the 48
  // are one polygon.
  ASSERT_EQ(node, 86u + 28u + 48u);
  w.U32(0).U32(0x10).U32(0xC0DE).U32(5).U32(0).U32(3).U32(4).U32(0).U32(0).U32(0).U32(0).F32(0.5f);
  w.F32(7).F32(8).F32(9).F32(0).F32(0).F32(0).Zeros(64);
  // One level entry of 16 bytes and 80 zero bytes make six entries: a node has a fixed six,
  // however few the model uses.
  w.U32(1).U32(1).U32(0).U32(0).Zeros(80).U32(0).U32(0);
  ASSERT_EQ(w.Size() - node, 240u);
  const auto m = Decode(w.Str());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->dwId, 0xABCDu);
  EXPECT_EQ(m->dwName, 77u);
  EXPECT_EQ(m->afWorldPosition[2], 3.0f);
  EXPECT_EQ(m->adwValues[5], 15u);
  EXPECT_EQ(m->fRadius, 4.5f);
  EXPECT_EQ(m->afScale[0], 2.0f);
  EXPECT_EQ(m->dwNodeCount, 1u);
  // The root is a member of the model itself and nodes holds the rest, so a single-node model has
  // no array.
  EXPECT_EQ(m->nodes, nullptr);
  EXPECT_EQ(m->root.pChild, nullptr);
  // The file says 0x10 and decoding adds the lowest bit. The texture frame of -1 below is also set
  // by decoding, as no such word was written for the node.
  EXPECT_EQ(m->root.dwFlags, 0x11u);
  EXPECT_EQ(m->root.dwId, 0xC0DEu);
  EXPECT_EQ(m->root.iTextureFrame, -1);
  EXPECT_EQ(m->root.dwReserved24, 0u);
  EXPECT_EQ(m->root.pOwner, m.get());
  EXPECT_EQ(m->root.pX[0], -1.0f);
  EXPECT_EQ(m->root.pY[0], -2.0f);
  EXPECT_EQ(m->root.pZ[0], -3.0f);
  EXPECT_EQ(m->root.pRecords[0].w[3], 0x80FF00FFu);
  ASSERT_NE(m->root.levels[0].pPolygons, nullptr);
  EXPECT_EQ(m->root.levels[0].pPolygons->w[1], 9u);
  EXPECT_EQ(m->root.afPosition[1], 8.0f);
  // The room of the coordinate block: 3 rounded up to 4, plus 4.
  EXPECT_EQ(m->geometry->coordinates.size(), 8u);
}

TEST(RigidModel, NodesBecomePointersIntoTheArrays) {
  const auto m = Decode(fixtures::WriteRml(Hierarchy()));
  ASSERT_NE(m, nullptr);
  // With the root apart, node i of the description is nodes[i - 1] here.
  EXPECT_EQ(m->root.pChild, &m->nodes[0]);
  EXPECT_EQ(m->nodes[0].pSibling, &m->nodes[1]);
  EXPECT_EQ(m->nodes[0].pChild, &m->nodes[2]);
  EXPECT_EQ(m->nodes[0].pX, m->geometry->X() + 3);
  EXPECT_EQ(m->nodes[0].levels[0].pPolygons->w[1], 6u);
  // A level with no polygons gets a null pointer, which is how absence is told.
  EXPECT_EQ(m->nodes[0].levels[2].pPolygons, nullptr);
  EXPECT_EQ(CountNodes(&m->root), 4u);
}

TEST(RigidModel, MatricesFollowTheHierarchy) {
  RmlModel desc = Hierarchy();
  desc.nodes[0].angles = {0.0f, 0.0f, 1.5707964f};  // root turned a quarter about z
  desc.nodes[0].position = {10.0f, 0.0f, 0.0f};
  auto m = Decode(fixtures::WriteRml(desc));
  ASSERT_NE(m, nullptr);
  // Points are row vectors: the rows of a matrix are its axes and m[12] to m[14] its position. A
  // child's position is multiplied by the parent's rows, then the parent's position is added.
  ComputeRigidMatrices(*m);
  // Row 0 of a z turn is (cz, sz, 0): the root's x axis points along +y.
  EXPECT_NEAR(m->root.matrix.m[0], 0.0f, 1e-6f);
  EXPECT_NEAR(m->root.matrix.m[1], 1.0f, 1e-6f);
  EXPECT_NEAR(m->root.matrix.m[4], -1.0f, 1e-6f);
  EXPECT_EQ(m->root.matrix.m[12], 10.0f);
  // Child a at (1, 0, 0) in the root: (10, 1, 0); its child c at (0, 0, 3) below it.
  EXPECT_NEAR(m->nodes[0].matrix.m[12], 10.0f, 1e-6f);
  EXPECT_NEAR(m->nodes[0].matrix.m[13], 1.0f, 1e-6f);
  EXPECT_NEAR(m->nodes[2].matrix.m[14], 3.0f, 1e-6f);
  // Sibling b at (0, 2, 0): (10 - 2, 0, 0).
  EXPECT_NEAR(m->nodes[1].matrix.m[12], 8.0f, 1e-5f);
  // At level 2, a is absent: it and its child keep their last matrices.
  m->nodes[0].afPosition[0] = 50.0f;
  m->nodes[1].afPosition[1] = 4.0f;
  // Both nodes have been moved, but a keeps y 1 and does not go to 50, while its sibling b is
  // still reached and moves to 10 - 4 = 6.
  m->iCurrentLevel = 2;
  ComputeRigidMatrices(*m);
  EXPECT_NEAR(m->nodes[0].matrix.m[13], 1.0f, 1e-6f);
  EXPECT_NEAR(m->nodes[1].matrix.m[12], 6.0f, 1e-5f);
}

TEST(RigidModel, EulerRowsAndScaledColumns) {
  const float a[3] = {0.3f, -0.7f, 1.1f};
  mat4 r;
  RigidRotation(r, a);
  const float cx = std::cos(0.3f), sx = std::sin(0.3f), cy = std::cos(-0.7f), sy = std::sin(-0.7f);
  const float cz = std::cos(1.1f), sz = std::sin(1.1f);
  // These are the rows for a turn about x first, then y, then z.
  const float want[9] = {cz * cy, sz * cy, -sy, cz * sy * sx - sz * cx, sz * sy * sx + cz * cx, cy * sx,
                         cz * sy * cx + sz * sx, sz * sy * cx - cz * sx, cy * cx};
  // Maps the nine expected values into the 4 x 4 matrix and skips its fourth column: i = 5 is row
  // 1, column 2, so m[6].
  for (int i = 0; i < 9; ++i) EXPECT_FLOAT_EQ(r.m[(i / 3) * 4 + i % 3], want[i]) << i;
  RmlModel desc = fixtures::QuadRml(3);
  desc.flags = kRmlScaled;
  desc.scale = {2.0f, 3.0f, 4.0f};
  auto m = Decode(fixtures::WriteRml(desc));
  ASSERT_NE(m, nullptr);
  ComputeRigidMatrices(*m);
  EXPECT_EQ(m->root.matrix.m[0], 2.0f);
  EXPECT_EQ(m->root.matrix.m[5], 3.0f);
  EXPECT_EQ(m->root.matrix.m[10], 4.0f);
  // The scale is applied while matrices are built, so clearing the flag takes effect at the next
  // call and leaves nothing behind.
  m->dwFlags &= ~kRmlScaled;
  ComputeRigidMatrices(*m);
  EXPECT_EQ(m->root.matrix.m[0], 1.0f);
}

TEST(RigidModel, CopiesShareTheArraysAndOwnTheirNodes) {
  auto first = Decode(fixtures::WriteRml(Hierarchy()));
  ASSERT_NE(first, nullptr);
  SetRigidTextureFrame(*first, 3);
  EXPECT_EQ(first->nodes[2].iTextureFrame, 3);
  // The copy gets its own nodes with links pointing among them, while the geometry is held jointly
  // by reference count. A texture frame set on the first model is not carried over.
  auto second = CopyRigidModel(*first);
  EXPECT_EQ(second->geometry, first->geometry);
  EXPECT_NE(second->nodes.get(), first->nodes.get());
  EXPECT_EQ(second->root.pChild, &second->nodes[0]);
  EXPECT_EQ(second->nodes[0].pChild, &second->nodes[2]);
  EXPECT_EQ(second->nodes[1].pOwner, second.get());
  EXPECT_EQ(second->nodes[1].iTextureFrame, -1);
  const float* x = first->root.pX;
  first.reset();  // the other stays drawable: its arrays live on
  EXPECT_EQ(second->root.pX, x);
  EXPECT_EQ(second->nodes[0].pX[1], 1.0f);
  EXPECT_EQ(second->geometry.use_count(), 1);
}

TEST(RigidModel, CorruptFilesAreRefused) {
  const std::string good = fixtures::WriteRml(Hierarchy());
  // The unedited model has to decode, or the refusals below would prove nothing about the edits.
  ASSERT_NE(Decode(good), nullptr);
  struct Case {
    const char* what;
    void (*edit)(RmlModel&);
  } cases[] = {
      {"seven levels", [](RmlModel& m) { m.levels = 7; }},
      {"no nodes", [](RmlModel& m) { m.node_count = 0; }},
      {"more nodes than bytes", [](RmlModel& m) { m.node_count = 5; }},
      {"vertex past the arrays", [](RmlModel& m) { m.nodes[1].first_vertex = 4; }},
      {"record past the array", [](RmlModel& m) { m.nodes[1].first_record = 5; }},
      {"level offset past the arrays", [](RmlModel& m) { m.nodes[0].levels[0].vertex_offset = 4; }},
      {"polygon past the array", [](RmlModel& m) { m.nodes[2].levels[0].first_polygon = 3; }},
      {"polygon count past the array", [](RmlModel& m) { m.nodes[0].levels[1].polygon_count = 4; }},
      {"child outside", [](RmlModel& m) { m.nodes[0].child = 4; }},
      {"sibling outside", [](RmlModel& m) { m.nodes[2].sibling = 9; }},
      {"child cycle", [](RmlModel& m) { m.nodes[3].child = 1; }},
      {"sibling cycle", [](RmlModel& m) { m.nodes[2].sibling = 1; }},
      {"two parents", [](RmlModel& m) { m.nodes[2].child = 3; }},
  };
  // The range cases overrun by count as well as by start: records from 5 for 3 vertices end at 8
  // of 6. The link cases make a node reachable twice, and refusing those keeps every later walk
  // finite.
  for (const Case& c : cases) {
    RmlModel m = Hierarchy();
    c.edit(m);
    std::string error;
    EXPECT_EQ(Decode(fixtures::WriteRml(m), &error), nullptr) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
  // Every cut of a good file.
  for (std::size_t n = 0; n < good.size(); ++n) EXPECT_EQ(Decode(good.substr(0, n)), nullptr) << n;
  std::string wrong = good;
  wrong[0] = 'X';
  EXPECT_EQ(Decode(wrong), nullptr);
  std::uint32_t id = 0;
  // Ten bytes are enough to read the id, 6 of magic and 4 of the number itself.
  EXPECT_TRUE(PeekRigidModelId(reinterpret_cast<const std::uint8_t*>(good.data()), 10, &id));
  EXPECT_EQ(id, 42u);
}

// A model of no vertices and no polygons: empty arrays (found by the scene fuzz target).
TEST(RigidModel, EmptyArraysDecode) {
  RmlModel m;
  m.nodes = {RmlNode{}};
  auto model = Decode(fixtures::WriteRml(m));
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->geometry->n, 0u);
  EXPECT_TRUE(model->geometry->polygons.empty());
  EXPECT_EQ(model->root.levels[0].pPolygons, nullptr);
  // Nothing is asserted afterwards: the call just has to get through a model without geometry.
  ComputeRigidMatrices(*model);
}

}  // namespace
