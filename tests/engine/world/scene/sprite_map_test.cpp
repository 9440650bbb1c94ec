#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/world/scene/sprite_map.h"
#include "tests/fixtures/byte_writer.h"
#include "tests/fixtures/sprite_map_writer.h"
#include "tests/fixtures/temp_dir.h"

namespace {

using fixtures::SpriteMap;

bool Decode(const std::string& bytes, stSpriteMap* m, std::string* why) {
  return DecodeSpriteMap(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), m, why);
}

// Level 0: row 0 with cells 0 (two objects in list 0, one in list 3, one visible cell) and 2;
// row 1 absent; row 2 with one cell. Level 1 absent.
SpriteMap Sample() {
  SpriteMap m;
  m.rows = 3, m.cells = 3;
  fixtures::SpriteMapCell a;
  fixtures::SpriteMapObject o;
  o.words[8] = 0x1111;
  a.lists[0] = {o, o};
  a.lists[0][1].words[8] = 0x2222;
  a.lists[3] = {o};
  a.visible = {{0, 2, 0}};
  fixtures::SpriteMapRow r0;
  r0.cells = {a, std::nullopt, fixtures::SpriteMapCell{}};
  fixtures::SpriteMapRow r2;
  r2.cells = {fixtures::SpriteMapCell{}};
  fixtures::SpriteMapLevel l;
  l.rows = {r0, std::nullopt, r2};
  m.levels = {l, std::nullopt};
  return m;
}

TEST(SpriteMap, HandAssembledMapReadsItsCells) {
  // Chunk, header, presence of one level, the level with one row of one cell holding one object.
  fixtures::ByteWriter w;
  w.Zeros(12);
  w.F32(-10).F32(0).F32(-20).U32(0).F32(10).F32(5).F32(20).U32(0);
  w.U32(1).U32(1).U32(1).U32(0x12345678).F32(4).F32(5).F32(8).I32(1).I32(2).I32(3);
  ASSERT_EQ(w.Size(), 12u + 72u);
  w.U32(1);                                  // level present
  w.Zeros(12).U32(1).U32(99).U32(1);         // level: 1 row, present
  w.Zeros(12).U32(1).U32(99).U32(1);         // row: 1 cell, present
  w.Zeros(12);                               // cell
  w.U32(7).U32(7).U32(1);                    // list 0: one record
  for (int i = 0; i < 19; ++i) w.U32(100 + i);
  for (int l = 1; l < 5; ++l) w.U32(0).U32(0).U32(0);
  w.U32(1).I32(0).I32(0).I32(0);
  stSpriteMap m;
  std::string why;
  ASSERT_TRUE(Decode(w.Str(), &m, &why)) << why;
  EXPECT_EQ(m.afLow[2], -20.0f);
  EXPECT_EQ(m.afHigh[1], 5.0f);
  EXPECT_EQ(m.dwRows, 1u);
  EXPECT_EQ(m.dwLevelsWord, 0x12345678u);
  EXPECT_EQ(m.afCellSize[2], 8.0f);
  EXPECT_EQ(m.aiMargin[2], 3);
  const QV_cCell* c = m.GetCell(0, 0, 0);
  ASSERT_NE(c, nullptr);
  ASSERT_NE(c->Head(0), nullptr);
  EXPECT_EQ(c->Head(0)->Key(), 108u);
  EXPECT_EQ(c->Head(0)->adwWords[18], 118u);
  EXPECT_EQ(c->Head(0)->pNext, nullptr);
  EXPECT_EQ(c->Head(1), nullptr);
  EXPECT_EQ(c->visible.size(), 1u);
  // (-10 + 0.5 x 4) is column 0; 2 past the high edge is beyond the one column.
  EXPECT_EQ(m.CellAt(-9.0f, 0.0f, -19.0f), c);
  EXPECT_EQ(m.CellAt(-5.0f, 0.0f, -19.0f), nullptr);
}

TEST(SpriteMap, CellsListsAndAbsentEntries) {
  stSpriteMap m;
  std::string why;
  ASSERT_TRUE(Decode(fixtures::WriteSpriteMap(Sample()), &m, &why)) << why;
  const QV_cCell* a = m.GetCell(0, 0, 0);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->Head(0)->pNext->Key(), 0x2222u);
  EXPECT_EQ(a->Head(0)->pNext->pNext, nullptr);
  EXPECT_EQ(a->Head(3)->Key(), 0x1111u);
  EXPECT_EQ(a->visible[0].iRow, 2);
  EXPECT_EQ(m.GetCell(1, 0, 0), nullptr);   // absent cell
  EXPECT_NE(m.GetCell(2, 0, 0), nullptr);
  EXPECT_EQ(m.GetCell(3, 0, 0), nullptr);   // past the row's count
  EXPECT_EQ(m.GetCell(0, 0, 1), nullptr);   // absent row
  EXPECT_NE(m.GetCell(0, 7, 2), nullptr);   // y is not used
  EXPECT_EQ(m.GetCell(0, 0, 3), nullptr);
  EXPECT_EQ(m.CellAt(5.0f, 0.0f, 25.0f), m.GetCell(0, 0, 2));
  for (float bad : {-1.0f, NAN, 1e30f}) EXPECT_EQ(m.CellAt(bad, 0.0f, 5.0f), nullptr);
  float c[4];
  m.WorldToCell(c, 25.0f, 5.0f, 15.0f);
  EXPECT_EQ(c[0], 2.5f);
  EXPECT_EQ(c[2], 1.5f);
  // No levels: every query null.
  stSpriteMap empty;
  ASSERT_TRUE(Decode(fixtures::WriteSpriteMap(SpriteMap{}), &empty, &why));
  EXPECT_EQ(empty.GetCell(0, 0, 0), nullptr);
}

TEST(SpriteMap, TruncatedAndCorruptMapsAreRefused) {
  const std::string good = fixtures::WriteSpriteMap(Sample());
  for (std::size_t n = 0; n < good.size(); ++n) {
    stSpriteMap m;
    std::string why;
    EXPECT_FALSE(Decode(good.substr(0, n), &m, &why)) << n;
    EXPECT_FALSE(why.empty()) << n;
  }
  // Counts far beyond the bytes: the level count, a row's count, an object count, E.
  struct Case {
    std::size_t offset;
    const char* what;
  } cases[] = {{12 + 40, "level count"}, {12 + 72 + 8 + 12, "row count of level 0"},
               {12 + 72 + 8 + 12 + 8 + 12 + 12 + 12 + 8 + 12 + 8, "object count of list 0"}};
  for (const Case& c : cases) {
    std::string bad = good;
    fixtures::ByteWriter w;
    w.Bytes(bad);
    w.PatchU32(c.offset, 0x40000000u);
    stSpriteMap m;
    std::string why;
    EXPECT_FALSE(Decode(w.Str(), &m, &why)) << c.what;
  }
}

TEST(SpriteMapDeathTest, MissingOrCorruptFilesEndTheProcess) {
  fixtures::TempDir dir;  // the data root
  EXPECT_EXIT(LoadSpriteMap("Gfx\\none.MAP"), ::testing::ExitedWithCode(1), "SCENE:: File open error!");
  dir.WriteFile("Gfx/cut.MAP", fixtures::WriteSpriteMap(Sample()).substr(0, 100));
  EXPECT_EXIT(LoadSpriteMap("gfx\\CUT.map"), ::testing::ExitedWithCode(1), "Corrupt file");
  dir.WriteFile("Gfx/good.MAP", fixtures::WriteSpriteMap(Sample()));
  EXPECT_NE(LoadSpriteMap("GFX\\good.map"), nullptr);
}

}  // namespace
