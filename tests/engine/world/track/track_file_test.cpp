/*
 * Tests the decoding and loading of a track file. One group of tests runs DecodeTrack on bytes in
 * memory, either the hand-laid HandTrack or files produced by WriteTrk. The other calls Load on
 * files in a temporary directory, which also brings in the grid. DecodeTrack by itself resolves
 * indices to pointers and places the vertex arrays, while the tests that use the id hash call
 * FinishLoad first. The failure tests start from a file that decodes and spoil one thing, so the
 * expected reason can be tied to that change.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "engine/world/track/static_scene.h"
#include "engine/world/track/vis_map.h"
#include "tests/fixtures/byte_writer.h"
#include "tests/fixtures/message_box_recorder.h"
#include "tests/fixtures/temp_dir.h"
#include "tests/fixtures/track_writer.h"

namespace {

// The pointer borrows the string's storage, so callers keep the file in a named string until
// DecodeTrack has returned.
const std::uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

// A track assembled by hand from the file layout: three polygons of kinds 1, 3 and 0, a link
// table with two lists, two track objects, two groups (one track object in both) and an
// extra table.
std::string HandTrack() {
  // Written field by field rather than through WriteTrk, so a mistake shared by that writer and
  // the decoder cannot hide here. The vertex values differ per array (0 to 4, 10 to 14, 20 to 24,
  // 0xA0 to 0xA4), which makes a swapped or shifted array show up.
  fixtures::ByteWriter w;
  w.Bytes("NOXTRK").U32(7).U32(5);
  for (float v : {0.f, 1.f, 2.f, 3.f, 4.f}) w.F32(v);
  for (float v : {10.f, 11.f, 12.f, 13.f, 14.f}) w.F32(v);
  for (float v : {20.f, 21.f, 22.f, 23.f, 24.f}) w.F32(v);
  for (std::uint32_t c : {0xA0u, 0xA1u, 0xA2u, 0xA3u, 0xA4u}) w.U32(c);
  // The polygon count is followed by the block's size in bytes. Records vary by kind: kind 1 takes
  // 20 + 24 + 12 = 56, kind 3 takes 20 + 32 + 16 = 68, and kind 0, which has neither vertex base
  // nor links, takes 16 + 24 = 40. CountsBeyondTheFileFail patches both words by offset, so a
  // change to anything written before them must be carried over there.
  w.U32(3).U32(56 + 68 + 40);
  // Kind 1, surface code 2 (type 1), material 1, base 0.
  w.U32(1 | (2 << 2)).U32(1).U32(0).U16(0).U16(1).U16(2).U16(0);
  // All u values come first, then all v values, so afV[2] is the sixth number.
  w.F32(0.1f).F32(0.2f).F32(0.3f).F32(0.4f).F32(0.5f).F32(0.6f);
  w.I32(1).I32(std::int32_t(0x80000000u)).I32(-1);
  // Kind 3, material 0, base 1, a link to polygon 0 and a list at index 2.
  w.U32(3).U32(0).U32(1).U16(0).U16(1).U16(2).U16(3);
  for (int i = 0; i < 8; ++i) w.F32(float(i));
  w.I32(0).I32(-1).I32(std::int32_t(0x80000002u)).I32(-1);
  // Kind 0 with the shadow bit, material 1.
  w.U32(0x200).U32(1).U16(0).U16(1).U16(2).U16(0);
  for (int i = 0; i < 6; ++i) w.F32(float(i) / 10);
  // Four entries forming two lists, both closed by -1: index 0 holds polygon 1 and index 2 holds
  // polygon 0. The tagged links above carry these start indices in their low bits.
  w.U32(4).I32(1).I32(-1).I32(0).I32(-1);  // link table
  w.U32(2);
  w.U32(0x200).U32(5).F32(2.5f).F32(1).F32(2).F32(3).U32(0).U16(2).U16(4).U32(0).U32(0);
  w.U32(0).U32(6).F32(1.5f).F32(4).F32(5).F32(6).U32(0).U16(1).U16(3).U32(2).U32(2);
  // Group count, then the size of the block in bytes: a 52-byte head plus 4 bytes per listed track
  // object, so 52 + 12 = 64 and 52 + 8 = 60.
  w.U32(2).U32(64 + 60);
  // The second word is the group's id, by which the grid refers to it. The word 1 after the zeros
  // picks the extra entry, and the 16-bit counts 2, 1, 0 split the indices on the next line into
  // lists {0, 1}, {1} and {}.
  w.U32(0).U32(77).F32(10).U32(0).F32(0).F32(0).F32(0).U32(0).U32(1).U32(0).U16(2).U16(1).U16(0).U16(0).U32(0);
  w.U32(0).U32(1).U32(1);
  w.U32(0).U32(78).F32(20).U32(0).F32(0).F32(0).F32(0).U32(0).U32(0).U32(0).U16(1).U16(0).U16(1).U16(0).U32(0);
  w.U32(1).U32(0);
  w.U32(2).U32(64).FixedString("road", 64).FixedString("grass", 64);
  // Six words make two extra entries of three, {1, 2, 3} and {4, 5, 6}. Group 0 uses the second
  // and group 1 the first.
  w.U32(6);
  for (std::uint32_t v = 1; v <= 6; ++v) w.U32(v);
  return w.Str();
}

TEST(TrackFile, HandWrittenTrackDecodesToTheValuesWritten) {
  const std::string file = HandTrack();
  stStaticScene s("", "t");
  std::string why;
  ASSERT_TRUE(s.DecodeTrack(Bytes(file), file.size(), &why)) << why;
  s.FinishLoad();
  EXPECT_EQ(s.dwFormat, 7u);
  ASSERT_EQ(s.dwVertexCount, 5u);
  EXPECT_EQ(s.pY[4], 14.0f);
  EXPECT_EQ(s.pZ[0], 20.0f);
  EXPECT_EQ(s.pColour[3], 0xA3u);
  ASSERT_EQ(s.dwPolygonCount, 3u);
  EXPECT_EQ(s.dwPolygonBytes, 164u);
  const stTrackPolygon* p = s.pPolygons.get();
  // Material indices become byte offsets of 64-byte records.
  EXPECT_EQ(p[0].dwMaterial, 64u);
  EXPECT_EQ(p[1].dwMaterial, 0u);
  EXPECT_EQ(p[2].dwMaterial, 64u);
  // The stored code is the surface type plus one: code 2 gives type 1, and code 0 gives -1 for no
  // surface. Polygon 2 has only the 0x200 bit set, so the next check also shows that this bit
  // stays out of the surface type.
  EXPECT_EQ(PolygonSurface(p[0].dwFlags), 1);
  EXPECT_EQ(PolygonSurface(p[2].dwFlags), -1);
  EXPECT_EQ(p[1].dwVertexBase, 1u);
  EXPECT_EQ(p[1].awCorner[3], 3);
  EXPECT_FLOAT_EQ(p[0].afV[2], 0.6f);
  EXPECT_FLOAT_EQ(p[1].afV[3], 7.0f);
  EXPECT_FLOAT_EQ(p[2].afU[2], 0.2f);
  // Links: direct, into the link table (tagged), wall.
  EXPECT_EQ(LinkPolygon(p[0].apLink[0]), &p[1]);
  ASSERT_TRUE(LinkIsList(p[0].apLink[1]));
  EXPECT_EQ(LinkList(p[0].apLink[1]), &s.pLinkTable[0]);
  EXPECT_EQ(LinkList(p[0].apLink[1])[0], &p[1]);
  EXPECT_EQ(LinkList(p[0].apLink[1])[1], nullptr);  // the list ends at the first -1
  EXPECT_EQ(p[0].apLink[2], 0u);
  EXPECT_EQ(LinkPolygon(p[1].apLink[0]), &p[0]);
  EXPECT_EQ(LinkList(p[1].apLink[2])[0], &p[0]);
  // Track objects and groups.
  EXPECT_EQ(s.pObjects[0].pFirstPolygon, &p[0]);
  EXPECT_EQ(s.pObjects[1].pFirstPolygon, &p[2]);
  EXPECT_EQ(s.pObjects[1].dwVertexBase, 2u);
  const stTrackGroup* g = s.pGroups.get();
  // The list ends are running totals into one shared entry array: counts 2, 1, 0 become 2, 3, 3.
  // List 1 of group 0 is therefore entry 2 alone.
  EXPECT_EQ(g[0].adwListEnd[0], 2u);
  EXPECT_EQ(g[0].adwListEnd[1], 3u);
  EXPECT_EQ(g[0].adwListEnd[2], 3u);
  EXPECT_EQ(g[1].adwListEnd[0], 1u);
  EXPECT_EQ(g[1].adwListEnd[2], 2u);
  EXPECT_EQ(g[0].ppEntries[0], &s.pObjects[0]);
  EXPECT_EQ(g[0].ppEntries[2], &s.pObjects[1]);
  EXPECT_EQ(g[1].ppEntries[1], &s.pObjects[0]);
  ASSERT_NE(g[0].pExtra, nullptr);
  EXPECT_EQ(g[0].pExtra[0], 4u);
  EXPECT_EQ(g[1].pExtra[2], 3u);
  const char* names = nullptr;
  ASSERT_TRUE(s.GetMaterialNames(&names));
  EXPECT_STREQ(names + 64, "grass");
  // Hash: T = NextPrime(10) = 11; object 1 (id 2) is listed by both groups.
  EXPECT_EQ(s.dwHashSize, 11u);
  stTrackObject* o = nullptr;
  stTrackGroup* og = nullptr;
  // The result is the number of slots stepped over, so 0 means the id was found in its first slot.
  // Of the two groups that list the object, the first is returned.
  EXPECT_EQ(s.FindById(2u, &o, &og), 0);
  EXPECT_EQ(o, &s.pObjects[1]);
  EXPECT_EQ(og, &g[0]);
  // 13^3 mod 11 = 8, the slot of id 2: two taken slots are stepped over to an empty one.
  EXPECT_EQ(s.FindById(13u, &o, &og), 2);
  EXPECT_EQ(o, nullptr);
  EXPECT_EQ(og, nullptr);
  const std::uint32_t key[3] = {0, 0, 0};
  EXPECT_EQ(s.FindById(key, &o, nullptr), 0);
  EXPECT_EQ(o, &s.pObjects[0]);
}

// The stride rounds the count down to a multiple of four and adds four, giving 4 for n = 3 but 8
// for n = 4. It is therefore a whole number of 16-byte blocks and larger than n, so the four
// arrays can follow one another, stay aligned and still leave at least one spare element.
TEST(TrackFile, VertexArraysAreAlignedWithRoomPastTheCount) {
  for (std::uint32_t n = 1; n <= 9; ++n) {
    fixtures::TrkDescription d;
    for (std::uint32_t i = 0; i < n; ++i) {
      d.x.push_back(float(i));
      d.y.push_back(float(100 + i));
      d.z.push_back(float(200 + i));
      d.colour.push_back(300 + i);
    }
    const std::string file = fixtures::WriteTrk(d);
    stStaticScene s("", "t");
    std::string why;
    ASSERT_TRUE(s.DecodeTrack(Bytes(file), file.size(), &why)) << why;
    const std::ptrdiff_t stride = (n & ~3u) + 4;
    for (const void* a : {static_cast<const void*>(s.pX), static_cast<const void*>(s.pY),
                          static_cast<const void*>(s.pZ), static_cast<const void*>(s.pColour)})
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a) % 16, 0u) << n;
    EXPECT_EQ(s.pY - s.pX, stride) << n;
    EXPECT_EQ(s.pZ - s.pY, stride) << n;
    EXPECT_EQ(reinterpret_cast<float*>(s.pColour) - s.pZ, stride) << n;
    EXPECT_EQ(s.pY[n - 1], float(99 + n));
    EXPECT_EQ(s.pColour[n - 1], 299 + n);
  }
}

// Gives track object i the vertex base i, which is the id FindById looks up. The extra vertex
// keeps the arrays non-empty even with no objects. When listed exceeds objects the indices wrap
// round, so the same objects are entered repeatedly.
fixtures::TrkDescription ObjectsInOneGroup(int objects, int listed) {
  fixtures::TrkDescription d;
  d.x.assign(std::size_t(objects) + 1, 0.0f);
  d.y = d.z = d.x;
  fixtures::TrkGroup g;
  for (int i = 0; i < objects; ++i) {
    fixtures::TrkObject o;
    o.vertex_base = std::uint32_t(i);
    o.vertex_count = 0;
    d.objects.push_back(o);
  }
  for (int i = 0; i < listed; ++i) g.lists[0].push_back(std::uint32_t(i % objects));
  d.groups.push_back(g);
  return d;
}

TEST(TrackFile, HashTableSizeAndProbes) {
  struct Case {
    // The size normally comes from five times the object count: 10 objects ask for 50 and get 53.
    // With 60 list entries that would be too small, so 61 is expected, which leaves the empty slot
    // a search for an absent id needs in order to end.
    int objects, listed;
    std::uint32_t size;
  } cases[] = {
      {10, 10, 53},  // NextPrime(50)
      {1, 1, 5},
      {0, 0, 3},     // no track objects still gives a table
      {10, 60, 61},  // entries that would fill 53 slots: the next prime above them
  };
  for (const Case& c : cases) {
    const std::string file = fixtures::WriteTrk(ObjectsInOneGroup(c.objects, c.listed));
    stStaticScene s("", "t");
    std::string why;
    ASSERT_TRUE(s.DecodeTrack(Bytes(file), file.size(), &why)) << why;
    s.FinishLoad();
    EXPECT_EQ(s.dwHashSize, c.size) << c.objects << " " << c.listed;
    stTrackObject* o;
    for (int i = 0; i < c.objects; ++i) {
      s.FindById(std::uint32_t(i), &o, nullptr);
      EXPECT_EQ(o, &s.pObjects[i]);
    }
    // An absent id ends at an empty slot.
    EXPECT_LT(s.FindById(12345u, &o, nullptr), int(c.size));
    EXPECT_EQ(o, nullptr);
  }
}

// With no extra table the group's index is ignored and its pointer stays null, even for index 4.
// Once a table exists, an index past its end is an error, as BadReferencesFailWithAClearReason
// checks.
TEST(TrackFile, NoExtraTableLeavesGroupsWithoutEntries) {
  fixtures::TrkDescription d = ObjectsInOneGroup(1, 1);
  d.groups[0].extra_index = 4;
  const std::string file = fixtures::WriteTrk(d);
  stStaticScene s("", "t");
  std::string why;
  ASSERT_TRUE(s.DecodeTrack(Bytes(file), file.size(), &why)) << why;
  EXPECT_EQ(s.dwExtraCount, 0u);
  EXPECT_EQ(s.pExtra, nullptr);
  EXPECT_EQ(s.pGroups[0].pExtra, nullptr);
}

// A sound description with every kind of reference, to break one at a time.
fixtures::TrkDescription Referencing() {
  fixtures::TrkDescription d;
  d.x = {0, 0, 1, 1};
  d.y = {0, 0, 0, 0};
  d.z = {0, 1, 1, 0};
  fixtures::TrkPolygon q;
  q.flags = 3;
  q.corners[0] = 0, q.corners[1] = 1, q.corners[2] = 2, q.corners[3] = 3;
  // Polygon 0 reaches polygon 1 through the list at table index 0, while polygon 1 links back
  // directly, so both link forms are present to be spoiled.
  q.links[0] = std::int32_t(0x80000000u);
  d.polygons = {q, q};
  d.polygons[1].links[0] = 0;
  d.link_table = {1, -1};
  fixtures::TrkObject o;
  o.polygon_count = 2;
  o.vertex_count = 4;
  d.objects = {o};
  fixtures::TrkGroup g;
  g.lists[0] = {0};
  d.groups = {g};
  d.materials = {"road"};
  // Exactly one entry of three words, so extra index 1 is already out of range.
  d.extra = {0, 0, 0};
  return d;
}

TEST(TrackFile, BadReferencesFailWithAClearReason) {
  struct Case {
    const char* reason;
    std::function<void(fixtures::TrkDescription&)> spoil;
  } cases[] = {
      {"neighbour link names", [](auto& d) { d.polygons[1].links[1] = 2; }},
      {"neighbour link names", [](auto& d) {
         // Index 2 exists after this push, so the link has to be refused for the kind of its
         // target and not for its range.
         d.polygons.push_back(d.polygons[0]);
         d.polygons[2].flags = 2;  // kind 2 has no links
         d.polygons[1].links[1] = 2;
       }},
      {"link table out of range", [](auto& d) { d.polygons[1].links[1] = std::int32_t(0x80000002u); }},
      {"link table out of range", [](auto& d) { d.link_table = {1}; }},  // the list never ends
      {"link table names", [](auto& d) { d.link_table = {5, -1}; }},
      {"track object that is not there", [](auto& d) { d.groups[0].lists[2] = {1}; }},
      {"material that is not there", [](auto& d) { d.polygons[0].material = 1; }},
      {"material name without", [](auto& d) { d.materials[0] = std::string(64, 'x'); }},
      {"extra-table entry", [](auto& d) { d.groups[0].extra_index = 1; }},
      {"corner beyond", [](auto& d) { d.polygons[1].corners[2] = 4; }},
      {"corner beyond", [](auto& d) { d.polygons[1].base = 1; }},
      {"vertices beyond", [](auto& d) { d.objects[0].vertex_count = 5; }},
      {"polygons beyond", [](auto& d) { d.objects[0].polygon_count = 3; }},
      {"polygons beyond", [](auto& d) { d.objects[0].first_polygon = 2; }},
  };
  fixtures::MessageBoxRecorder boxes;
  for (const Case& c : cases) {
    fixtures::TrkDescription d = Referencing();
    c.spoil(d);
    const std::string file = fixtures::WriteTrk(d);
    stStaticScene s("", "t");
    std::string why;
    EXPECT_FALSE(s.DecodeTrack(Bytes(file), file.size(), &why)) << c.reason;
    EXPECT_NE(why.find(c.reason), std::string::npos) << why;
  }
  // The control: the unspoiled description must decode, otherwise the failures above could come
  // from the description itself.
  const std::string sound = fixtures::WriteTrk(Referencing());
  stStaticScene s("", "t");
  std::string why;
  EXPECT_TRUE(s.DecodeTrack(Bytes(sound), sound.size(), &why)) << why;
}

TEST(TrackFile, CountsBeyondTheFileFail) {
  struct Case {
    const char* reason;
    // The tag takes 6 bytes and the format word 4, which puts the vertex count at 10. Four arrays
    // of five 4-byte values follow it, 14 + 80 = 94, where the polygon count stands, with the
    // block size at 98.
    std::size_t offset;  // of the count within the hand track
    // 0x40000000 vertices times 4 bytes is 2^32, which is zero in 32-bit arithmetic, and a block
    // size of 0xFFFFFFF0 wraps when added to an offset. For the polygon count, four 40-byte
    // records would fit the 164-byte block and five would not, hence the two different reasons.
    std::uint32_t value;
  } cases[] = {
      {"vertex arrays", 10, 0x40000000},
      {"polygon block cut short", 98, 0xFFFFFFF0},
      {"more polygons", 94, 5},
      {"polygon walk", 94, 4},
  };
  for (const Case& c : cases) {
    std::string file = HandTrack();
    // Overwrites the count in place, low byte first, so the file keeps its length and only the
    // claim is wrong.
    for (int i = 0; i < 4; ++i) file[c.offset + i] = char((c.value >> (8 * i)) & 0xFF);
    stStaticScene s("", "t");
    std::string why;
    EXPECT_FALSE(s.DecodeTrack(Bytes(file), file.size(), &why)) << c.reason;
    EXPECT_NE(why.find(c.reason), std::string::npos) << c.reason << ": " << why;
  }
}

// Cuts at section borders are included, so a missing trailing section is an error too and not read
// as an empty one.
TEST(TrackFile, EveryTruncationFails) {
  const std::string file = HandTrack();
  for (std::size_t n = 0; n < file.size(); ++n) {
    const std::string cut = file.substr(0, n);
    stStaticScene s("", "t");
    std::string why;
    EXPECT_FALSE(s.DecodeTrack(Bytes(cut), cut.size(), &why)) << n;
  }
}

// ----------------------------------------------------------------------------------------------
// Loading from files, with the grid.

std::string OneCellGrid(std::uint32_t id) {
  fixtures::MapDescription m;
  // The cell lists one group by id, not by index: id 78 has to come out as pGroups[1] of the hand
  // track.
  m.cells = {fixtures::MapCell{{id}, {}}};
  return fixtures::WriteMap(m);
}

TEST(TrackFile, LoadReadsTrackAndGridByPath) {
  fixtures::TempDir dir;
  dir.WriteFile("Gfx/Tracks/ring/ring.trk", HandTrack());
  dir.WriteFile("Gfx/Tracks/ring/ring.map", OneCellGrid(78));
  for (bool lists : {false, true}) {
    // The name carries no extension and uses backslashes; Load has to find both the .trk and the
    // .map written above from it.
    stStaticScene s(nullptr, "Gfx\\Tracks\\ring\\ring");
    EXPECT_FALSE(s.bHasName);
    ASSERT_TRUE(s.Load(lists));
    ASSERT_NE(s.pVisMap, nullptr);
    // The flag given to Load picks the grid class, and the cell lookup below must give the same
    // answer with either one.
    EXPECT_EQ(dynamic_cast<CVisMapLists*>(s.pVisMap.get()) != nullptr, lists);
    const stVisCell* cell = nullptr;
    ASSERT_TRUE(s.pVisMap->CellAt(0.5f, 0.5f, 0.5f, &cell));
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->ppGroups[0], &s.pGroups[1]);
    float* normals = nullptr;
    ASSERT_TRUE(s.GetVertexNormals(&normals));
    // Index 14 is the last float of five three-part normals. The hand track's vertices all lie on
    // one line, so its polygons have no area, and the normal must come out as zero rather than
    // NaN.
    EXPECT_EQ(normals[14], 0.0f);
    EXPECT_EQ(s.dwHashSize, 11u);
    s.Free();
    EXPECT_EQ(s.pVisMap, nullptr);
    float *x, *y, *z;
    std::uint32_t* c;
    EXPECT_FALSE(s.GetVertexArrays(&x, &y, &z, &c));
  }
}

TEST(TrackFile, LoadFailures) {
  fixtures::TempDir dir;
  fixtures::MessageBoxRecorder boxes;
  {
    stStaticScene s("name", "missing");
    EXPECT_TRUE(s.bHasName);
    EXPECT_FALSE(s.Load(false));
    EXPECT_EQ(s.pPolygons, nullptr);
    EXPECT_TRUE(boxes.Calls().empty());  // a missing file is no corruption
  }
  {
    const std::string file = HandTrack();
    dir.WriteFile("cut.trk", file.substr(0, file.size() - 3));
    stStaticScene s("", "cut");
    EXPECT_FALSE(s.Load(false));
    // An assertion rather than an expectation, because the next lines index the first recorded
    // call.
    ASSERT_EQ(boxes.Calls().size(), 1u);
    EXPECT_EQ(boxes.Calls()[0].caption, "stStaticScene::Load");
    EXPECT_NE(boxes.Calls()[0].text.find("cut.trk"), std::string::npos);
  }
  {
    // The grid fails: false with the geometry kept for Free.
    dir.WriteFile("nogrid.trk", HandTrack());
    stStaticScene s("", "nogrid");
    EXPECT_FALSE(s.Load(false));
    EXPECT_NE(s.pPolygons, nullptr);
    // Swaps the 6-byte tag at the front of a sound grid for a wrong one. The second Load thus
    // meets a grid that exists but is refused, on a scene still holding geometry from the first
    // attempt.
    dir.WriteFile("nogrid.map", "NOXMAQ" + OneCellGrid(1).substr(6));
    EXPECT_FALSE(s.Load(false));
  }
}

}  // namespace
