/*
 * Checks how a grid of cells, each with two lists of track groups, is decoded from bytes and
 * looked up by position. HandGrid writes a small image by hand, Groups supplies the records its
 * ids refer to, and the tests decode the image and compare the cells found at chosen points. The
 * plain map and its lists variant differ on an empty cell: one gives null, the other a cell with
 * zero counts.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/world/track/static_scene.h"
#include "engine/world/track/vis_map.h"
#include "tests/fixtures/byte_writer.h"
#include "tests/fixtures/message_box_recorder.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/fixtures/track_writer.h"

namespace {

// The pointer lasts only as long as the string. Callers pass a temporary that dies with the Decode
// statement, so lookups made later must not depend on these bytes.
const std::uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

// 2 x 2 x 2 cells of 10 x 5 x 20 from (-10, 0, 100), written by hand in file order (y, z, x).
std::string HandGrid(std::uint32_t id_words = 15) {
  fixtures::ByteWriter w;
  w.Bytes("NOXMAP").U32(2).U32(2).U32(2);
  w.F32(10).F32(5).F32(20);       // cell size
  w.F32(99).F32(99).F32(99);      // far corner, not used
  w.F32(-10).F32(0).F32(100);     // origin
  w.U32(id_words);
  // A cell is the count of list A, the count of list B, then the A ids and the B ids. Cell (x, y,
  // z) comes at index 4y + 2z + x.
  w.U32(1).U32(1).U32(7).U32(99);  // y0 z0 x0: A {7}, B {no such group}
  w.U32(0).U32(0);                 // y0 z0 x1: empty
  w.U32(0).U32(2).U32(8).U32(7);   // y0 z1 x0: B {8, 7}
  w.U32(2).U32(0).U32(8).U32(8);   // y0 z1 x1: A {8, 8}
  w.U32(0).U32(0);                 // y1 z0 x0
  w.U32(1).U32(0).U32(8);          // y1 z0 x1: A {8}
  w.U32(0).U32(0).U32(0).U32(0);   // y1 z1 x0, x1
  return w.Str();
}

// Cells point straight at these records, so a Groups is declared before its map and outlives it.
struct Groups {
  stTrackGroup g[2] = {};
  Groups() {
    g[0].dwId = 7;
    g[1].dwId = 8;
  }
};

TEST(VisMap, CellsHoldTheGroupsOfTheirIds) {
  Groups groups;
  CVisMap map("t", groups.g, 2);
  std::string why;
  ASSERT_TRUE(map.Decode(Bytes(HandGrid()), HandGrid().size(), &why)) << why;
  EXPECT_EQ(map.dwLayerCells, 4u);
  EXPECT_EQ(map.dwIdWords, 15u);
  EXPECT_EQ(map.vInvCellSize[2], 0.05f);
  struct Lookup {
    float x, y, z;
    bool inside;
    std::uint32_t a, b;
    const stTrackGroup* first;
  } cases[] = {
      {-10, 0, 100, true, 1, 1, &groups.g[0]},
      {9.999f, 4.9f, 139.9f, true, 2, 0, &groups.g[1]},
      {-5, 1, 125, true, 0, 2, &groups.g[1]},
      {5, 7, 100, true, 1, 0, &groups.g[1]},  // upper layer
      {5, 1, 100, true, 0, 0, nullptr},        // empty cell: true with a null cell
      {10, 1, 100, false, 0, 0, nullptr},      // far faces are outside
      {5, 10, 100, false, 0, 0, nullptr},
      {5, 1, 140, false, 0, 0, nullptr},
      {-10.001f, 1, 100, false, 0, 0, nullptr},  // below the origin on each axis
      {5, -0.001f, 100, false, 0, 0, nullptr},
      {5, 1, 99.99f, false, 0, 0, nullptr},
  };
  // For example (9.999, 4.9, 139.9) is 19.999, 4.9 and 39.9 from the origin; divided by 10, 5 and
  // 20 and cut to whole numbers that is x 1, y 0, z 1. A point just below the origin would also
  // cut to 0, so it has to be refused separately.
  for (const Lookup& c : cases) {
    // A non-null start value, so that a null for an empty cell proves the lookup wrote it.
    const stVisCell* cell = reinterpret_cast<const stVisCell*>(1);
    const vec3 p{c.x, c.y, c.z};
    const stVisCell* by_point = reinterpret_cast<const stVisCell*>(1);
    ASSERT_EQ(map.CellAt(c.x, c.y, c.z, &cell), c.inside) << c.x << " " << c.y << " " << c.z;
    ASSERT_EQ(map.CellAtPoint(&p, &by_point), c.inside);
    if (!c.inside) continue;
    EXPECT_EQ(cell, by_point);
    if (!c.first) {
      EXPECT_EQ(cell, nullptr);
      continue;
    }
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->dwCountA, c.a);
    EXPECT_EQ(cell->dwCountB, c.b);
    EXPECT_EQ(cell->ppGroups[0], c.first);
  }
  const stVisCell* cell;
  ASSERT_TRUE(map.CellAt(-10, 0, 100, &cell));
  EXPECT_EQ(cell->ListB()[0], nullptr);  // id 99 matches no group
}

TEST(VisMap, ListsVariantCopiesACellIntoItsScratch) {
  Groups groups;
  CVisMapLists map("t", groups.g, 2);
  std::string why;
  ASSERT_TRUE(map.Decode(Bytes(HandGrid()), HandGrid().size(), &why)) << why;
  const stVisCell* cell = nullptr;
  ASSERT_TRUE(map.CellAt(-5, 1, 125, &cell));
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->dwCountA, 0u);
  EXPECT_EQ(cell->dwCountB, 2u);
  EXPECT_EQ(cell->ListB()[0], &groups.g[1]);
  EXPECT_EQ(cell->ListB()[1], &groups.g[0]);
  ASSERT_TRUE(map.CellAt(5, 1, 100, &cell));  // an empty cell gives empty lists
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->dwCountA + cell->dwCountB, 0u);
  const vec3 p{10, 1, 100};
  EXPECT_FALSE(map.CellAtPoint(&p, &cell));
  EXPECT_EQ(map.Lists()[2].dwCountB, 2u);
}

TEST(VisMap, BadFilesFail) {
  Groups groups;
  std::string why;
  {
    CVisMap map("t", groups.g, 2);
    EXPECT_FALSE(map.Decode(Bytes(HandGrid(14)), HandGrid().size(), &why));  // W short of the cells
    EXPECT_NE(why.find("id word count"), std::string::npos);
    // This point lies inside the grid of a good image, so the refusal shows that a failed decode
    // leaves no cells to find.
    const stVisCell* cell;
    EXPECT_FALSE(map.CellAt(0, 0, 100, &cell));
  }
  {
    std::string file = HandGrid();
    file[5] = 'Q';
    CVisMap map("t", groups.g, 2);
    EXPECT_FALSE(map.Decode(Bytes(file), file.size(), &why));
    // The string still held the first block's message, so Decode must clear it, and a wrong tag
    // gives no reason.
    EXPECT_TRUE(why.empty());
  }
  {
    std::string file = HandGrid();
    file[10] = char(0xFF), file[11] = char(0xFF), file[12] = char(0xFF), file[13] = char(0x7F);  // ny huge
    CVisMap map("t", groups.g, 2);
    EXPECT_FALSE(map.Decode(Bytes(file), file.size(), &why));
  }
  const std::string file = HandGrid();
  for (std::size_t n = 0; n < file.size(); ++n) {
    CVisMap map("t", groups.g, 2);
    EXPECT_FALSE(map.Decode(Bytes(file), n, &why)) << n;
  }
}

TEST(VisMap, LoadsByPathWithoutCuttingTheName) {
  fixtures::TempDir dir;
  fixtures::MessageBoxRecorder boxes;
  const std::string folder(200, 'd');
  const std::string path = folder + "/" + std::string(100, 'g');
  dir.WriteFile(path + ".map", HandGrid());
  Groups groups;
  CVisMap map(path.c_str(), groups.g, 2);
  EXPECT_EQ(map.FileName(), path + ".map");
  ASSERT_TRUE(map.Load());
  dir.WriteFile(path + ".map", HandGrid(3));
  EXPECT_FALSE(map.Load());
  // One box after two loads: the successful one was silent and the failed one reported once.
  ASSERT_EQ(boxes.Calls().size(), 1u);
  EXPECT_EQ(boxes.Calls()[0].caption, "CVisMap::Load");
  CVisMap missing("nothing", groups.g, 2);
  EXPECT_FALSE(missing.Load());
}

}  // namespace
