// Animation library files: both forms, paths, lattices, clusters, lights, binding tables, and
// the loader's answers to damaged files.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "engine/models/anim/anim_lib.h"
#include "tests/fixtures/anm_writer.h"
#include "tests/fixtures/byte_writer.h"
#include "tests/fixtures/message_box_recorder.h"
#include "tests/fixtures/temp_dir.h"

namespace {

using namespace fixtures;

// Both names are built from target but differ, so a test can tell which of the two a code came
// from. Each key is {time, value, out-tangent, in-tangent}; the packed tests below fix that order,
// since a first key gives its third number and a last key its fourth.
AnmChannel Chan(const std::string& target, std::int32_t code, std::vector<AnmKey> keys) {
  AnmChannel c;
  c.first_name = "first_" + target;
  c.target = target;
  c.code = code;
  c.keys = std::move(keys);
  return c;
}

// Type 1 is read back as kLightPoint and the range of 4 as 16. The one light key pairs a target
// name with a channel code, and the name is loaded as its name code.
AnmLight PointLight(const std::string& target) {
  AnmLight l;
  l.type = 1;
  l.position = {1, 2, 3, 0};
  l.range = 4.0f;
  l.keys.push_back({target, 2111, 1});
  return l;
}

class AnimLibTest : public ::testing::Test {
 protected:
  TempDir dir_;
  MessageBoxRecorder boxes_;

  // The file is written in lower case and opened in upper case, so each test that uses this helper
  // also needs the open to ignore case. A key of 0 loads every entry in the directory; another key
  // is the name code of the entry wanted. The return value is checked with EXPECT because ASSERT
  // works only in functions returning void.
  std::unique_ptr<anim_lib> Load(const AnmLibrary& lib, std::int32_t key = 0) {
    dir_.WriteFile("test.anm", WriteAnm(lib));
    auto a = std::make_unique<anim_lib>("test");
    EXPECT_EQ(a->open_lib_file("TEST.ANM"), 1);
    a->load(key);
    return a;
  }
  int Boxes(const std::string& text) const {
    int n = 0;
    // The comparison adds 1 for a box whose whole text is equal, 0 otherwise.
    for (const auto& c : boxes_.Calls()) n += c.text == text;
    return n;
  }
};

// Finds a node by name code, since its place in the list cannot be relied on: a path without an
// object puts its own node at the front. Returns null when no node matches, so callers assert
// before they use it.
anim_node* NodeOf(anim_object* a, const std::string& name) {
  for (anim_node* n = a->nodes; n; n = n->next)
    if (n->object_code == FixtureNameCode(name)) return n;
  return nullptr;
}

// The intact animation that the damaged cases further down start from. The truncation cases cut
// its file at fixed byte offsets, so a change of size here moves what they cut.
AnmAnimation FullAnimation() {
  AnmAnimation a;
  a.name = "wave";
  AnmObject arm;
  arm.name = "arm";
  // Codes 4, 139 and 2 end up in rotation x, position x and scale y.
  arm.channels.push_back(Chan("arm", 4, {{0, 10, 1, 1}, {1, 20, 1, 1}}));
  arm.channels.push_back(Chan("arm", 139, {{0, 1, 0, 0}, {1, 3, 0, 0}}));
  // A single key at time 0 has to hold for later times too: the test reads this curve at 0.3 and
  // expects 2.
  arm.channels.push_back(Chan("arm", 2, {{0, 2, 0, 0}}));
  arm.channels.back().interp = 1;
  AnmObject body;
  body.name = "body";
  // The target is "rider" although the object is "body". The object decides which node gets the
  // channel; the target is what is looked up among the path's attached names.
  body.channels.push_back(Chan("rider", 7, {{0, 0, 0, 0}, {1, 1, 0, 0}}));
  a.objects = {arm, body};
  AnmPath p;
  p.name = "track";
  p.attached = {"rider"};
  // Each path key is in-handle, position, out-handle. The second key has x values 9, 10 and 11, so
  // reading back 10 shows that the middle one became the position.
  p.keys = {{{0, 0, 0, 0}, {0, 0, 0, 0}, {1, 0, 0, 0}}, {{9, 0, 0, 0}, {10, 0, 0, 0}, {11, 0, 0, 0}}};
  a.paths = {p};
  a.lights = {PointLight("arm")};
  return a;
}

TEST_F(AnimLibTest, FullFormBuildsNodesChannelsPathsAndLights) {
  auto lib = Load({{FullAnimation()}});
  ASSERT_EQ(lib->loaded_count, 1);
  anim_object* a = lib->loaded;
  EXPECT_EQ(a->kind, kAnimFull);
  EXPECT_EQ(a->key.iCode, FixtureNameCode("wave"));
  // The path names no object: it gets a node of its own at the front, counted.
  EXPECT_EQ(a->node_count, 3);
  EXPECT_EQ(a->nodes->object_code, FixtureNameCode("track"));
  ASSERT_NE(a->nodes->path, nullptr);
  EXPECT_EQ(a->nodes->path->count, 2);
  EXPECT_FLOAT_EQ(a->nodes->path->last->position.x, 10.0f);

  anim_node* arm = NodeOf(a, "arm");
  ASSERT_NE(arm, nullptr);
  ASSERT_NE(arm->rotation, nullptr);
  EXPECT_TRUE(arm->rotation->flags & kChannelCurves);
  // Halfway between the values 10 at time 0 and 20 at time 1.
  EXPECT_FLOAT_EQ(arm->rotation->x->calc(0.5f), 15.0f);
  ASSERT_NE(arm->position, nullptr);
  EXPECT_FLOAT_EQ(arm->position->x->calc(1.0f), 3.0f);
  ASSERT_NE(arm->scale, nullptr);
  EXPECT_FLOAT_EQ(arm->scale->y->calc(0.3f), 2.0f);
  EXPECT_EQ(arm->anim_code, FixtureNameCode("wave"));

  // The path-follow channel travels the path whose attached names hold its target.
  anim_node* body = NodeOf(a, "body");
  ASSERT_NE(body->position, nullptr);
  EXPECT_TRUE(body->position->flags & kChannelPathFollow);
  // The same path object, not an equal one: the channel points at the path held by the front node.
  EXPECT_EQ(body->position->path, a->nodes->path);

  ASSERT_EQ(a->light_count, 1);
  EXPECT_EQ(a->lights[0].type, kLightPoint);
  EXPECT_FLOAT_EQ(a->lights[0].range, 16.0f);  // range terms from its own range
  EXPECT_FLOAT_EQ(a->lights[0].colour[0], 2.0f);
  ASSERT_EQ(a->lights[0].key_count, 1);
  EXPECT_EQ(a->lights[0].keys[0].target_code, FixtureNameCode("arm"));
  EXPECT_EQ(a->lights[0].keys[0].channel_code, 2111);
  // The text is compared whole, spelling included. The warning comes once and does not stop the
  // load, as the checks above have passed.
  EXPECT_EQ(Boxes("ANIMATONS not previst"), 1);
}

TEST_F(AnimLibTest, LaterChannelOfACodeReplacesTheEarlier) {
  AnmAnimation a;
  a.name = "twice";
  AnmObject o;
  o.name = "obj";
  // Both code 6 channels aim at rotation z, with values 1 and 2, and the second must win. The code
  // 8 channel is a cluster curve for "none", while the only cluster is called "lump".
  o.channels = {Chan("obj", 6, {{0, 1, 0, 0}}), Chan("obj", 6, {{0, 2, 0, 0}}), Chan("none", 8, {{0, 5, 0, 0}})};
  o.clusters = {{"lump", {0}, 1, {{0, 0, 0, 0}}}};
  a.objects = {o};
  auto lib = Load({{a}});
  anim_node* n = lib->loaded->nodes;
  ASSERT_NE(n->rotation, nullptr);
  EXPECT_FLOAT_EQ(n->rotation->z->calc(0.0f), 2.0f);
  // A cluster curve naming no cluster: no cluster gets it, the node still has the clusters.
  ASSERT_NE(n->clusters, nullptr);
  EXPECT_EQ(n->clusters[0].curve, nullptr);
}

TEST_F(AnimLibTest, PathWithoutKeysReadsNone) {
  AnmAnimation a;
  a.name = "still";
  AnmPath p;
  p.name = "nowhere";
  // The closed flag is read here together with an empty key list, so there is no first or last key
  // to work from.
  p.closed = true;
  a.paths = {p};
  auto lib = Load({{a}});
  anim_object* an = lib->loaded;
  // The animation has no objects, so the one node is the path's own.
  ASSERT_EQ(an->node_count, 1);
  ASSERT_NE(an->nodes->path, nullptr);
  EXPECT_EQ(an->nodes->path->count, 0);
  EXPECT_EQ(an->nodes->path->first, nullptr);
}

TEST_F(AnimLibTest, LatticeAndClusterChunksFollowTheLastChannel) {
  AnmAnimation a;
  a.name = "squash";
  AnmObject o;
  o.name = "blob";
  // Code 67 supplies the lattice's curve and code 8 a cluster's curve.
  o.channels.push_back(Chan("blob", 67, {{0, 0, 0, 0}, {1, 1, 0, 0}}));
  o.channels.push_back(Chan("lump", 8, {{0, 0.5f, 0, 0}}));
  AnmLatticeShape s;
  s.name = "shape";
  s.nx = s.ny = s.nz = 2;
  s.lower = {-1, -1, -1, 0};
  s.upper = {1, 1, 1, 0};
  // Point i has x = i. The corner (1, 1, 1) of a 2 x 2 x 2 grid is index 1 + 2 + 4 = 7 whichever
  // axis runs fastest, so the check below holds for either order.
  for (int i = 0; i < 8; ++i) s.points.push_back({float(i), 0, 0, 0});
  o.lattice = {s, s};
  // "other" comes first so that a curve given out by position instead of name would land in the
  // wrong cluster. "lump" has 2 vertices and 2 vectors for each, 4 in all, and vectors[3] is the
  // last of them.
  o.clusters = {{"other", {0}, 1, {{0, 0, 0, 0}}}, {"lump", {1, 2}, 2, {{1, 0, 0, 0}, {2, 0, 0, 0}, {3, 0, 0, 0}, {4, 0, 0, 0}}}};
  a.objects = {o};
  auto lib = Load({{a}});
  anim_node* n = lib->loaded->nodes;
  ASSERT_NE(n->lattice, nullptr);
  EXPECT_TRUE(n->flags & kNodeLatticeChildren);
  EXPECT_EQ(n->lattice->shape_count, 2);
  EXPECT_FLOAT_EQ(n->lattice->first->at(1, 1, 1).x, 7.0f);
  ASSERT_NE(n->lattice->curve, nullptr);
  ASSERT_NE(n->clusters, nullptr);
  EXPECT_EQ(n->clusters[1].vertex_count, 2);
  EXPECT_FLOAT_EQ(n->clusters[1].vectors[3].x, 4.0f);
  EXPECT_EQ(n->clusters[0].curve, nullptr);  // the cluster curve went to the cluster of its name
  ASSERT_NE(n->clusters[1].curve, nullptr);
  EXPECT_FLOAT_EQ(n->clusters[1].curve->calc(0.0f), 0.5f);
}

TEST_F(AnimLibTest, PackedFormBuildsKeyCurvesWithTheirTangents) {
  AnmAnimation a;
  a.name = "ride";
  a.packed = true;
  AnmObject o;
  o.name = "wheel";
  // Code 1 has no place in the track. Its curve record is the first in the block, and the next
  // channel overwrites it instead of taking a second one.
  o.channels.push_back(Chan("wheel", 1, {{0, 5, 0, 0}, {1, 6, 0, 0}}));       // no slot: record reused
  // The three keys give the three tangent rules below: the first keeps 2, the middle one averages
  // 6 and 8 to 7, the last keeps 12. The first time is 0.5 so that the reset to 0 can be seen.
  o.channels.push_back(Chan("wheel", 6, {{0.5f, 0, 2, 4}, {1, 90, 6, 8}, {2, 180, 10, 12}}));
  o.channels.push_back(Chan("wheel", 140, {{0, 7, 0, 0}, {1, 7, 0, 0}, {2, 7, 0, 0}}));  // constant
  o.channels.push_back(Chan("wheel", 251, {{0, 1, 0, 0}, {1, 2, 0, 0}}));  // skipped entirely
  a.objects = {o};
  a.lights = {PointLight("wheel")};
  auto lib = Load({{a}});
  anim_object* an = lib->loaded;
  EXPECT_EQ(an->kind, kAnimPacked);
  ASSERT_EQ(an->node_count, 1);
  anim_track& t = an->tracks[0];
  EXPECT_EQ(t.flags, kTrackFlag);
  EXPECT_EQ(t.first_code, FixtureNameCode("first_wheel"));
  EXPECT_EQ(t.object_code, FixtureNameCode("wheel"));
  EXPECT_EQ(t.rot[0], nullptr);
  ASSERT_NE(t.rot[2], nullptr);
  // Comparing with the start of the block proves the reuse; had the code 1 record been kept, this
  // curve would lie behind it.
  EXPECT_EQ(t.rot[2], t.curve_block);  // the code-1 channel's record was taken over
  ASSERT_EQ(t.rot[2]->count, 3u);
  const key_triple* k = t.rot[2]->keys;
  EXPECT_FLOAT_EQ(k[0].time, 0.0f);     // first time forced to 0
  EXPECT_FLOAT_EQ(k[0].tangent, 2.0f);  // its out-tangent
  EXPECT_FLOAT_EQ(k[1].tangent, 7.0f);  // (in + out) / 2
  EXPECT_FLOAT_EQ(k[2].tangent, 12.0f);  // the last key's in-tangent
  ASSERT_NE(t.pos[1], nullptr);
  EXPECT_EQ(t.pos[1]->count, 1u);  // all keys equal: one key
  EXPECT_FLOAT_EQ(EvalKeyCurve(*t.pos[1], 0.7f, t.flags), 7.0f);
  EXPECT_EQ(an->light_count, 1);  // lights follow the object chunk in both forms
}

TEST_F(AnimLibTest, PackedChannelPastTheScratchAreaIsSkippedWithAWarning) {
  AnmAnimation a;
  a.name = "long";
  a.packed = true;
  AnmObject o;
  o.name = "obj";
  std::vector<AnmKey> many;
  // One key more than the scratch area holds. The values rise, so this is not a constant channel
  // that could shrink to one key.
  for (int i = 0; i < kAnimScratchKeys + 1; ++i) many.push_back({float(i), float(i), 0, 0});
  o.channels.push_back(Chan("obj", 4, many));
  o.channels.push_back(Chan("obj", 5, {{0, 3, 0, 0}}));
  a.objects = {o};
  auto lib = Load({{a}});
  const anim_track& t = lib->loaded->tracks[0];
  EXPECT_EQ(Boxes("Ciao"), 1);
  EXPECT_EQ(t.rot[0], nullptr);
  ASSERT_NE(t.rot[1], nullptr);
  // The long channel's keys must be stepped over in full even though they are not stored;
  // otherwise this channel's header would be read from the middle of them.
  EXPECT_FLOAT_EQ(t.rot[1]->keys[0].value, 3.0f);
}

TEST_F(AnimLibTest, LoadingByKeyAndRepeatedLoads) {
  AnmAnimation a = FullAnimation(), b = FullAnimation();
  b.name = "WAVE";  // repeats the first entry's name without regard to case
  AnmAnimation c;
  c.name = "idle";
  c.packed = true;
  c.objects = {AnmObject{"obj", {Chan("obj", 4, {{0, 1, 0, 0}})}, {}, {}, -1}};
  AnmLibrary lib{{a, b, c}};
  {
    // The inner scope ends this library before the second Load writes test.anm again.
    auto l = Load(lib, FixtureNameCode("idle"));
    EXPECT_EQ(l->loaded_count, 1);
    EXPECT_EQ(l->load(FixtureNameCode("idle")), 1);  // already loaded: nothing read
    // An unknown key also returns 1, so the return value does not tell whether anything was
    // loaded; loaded_count does.
    EXPECT_EQ(l->load(FixtureNameCode("nothing")), 1);
    EXPECT_EQ(l->loaded_count, 1);
  }
  auto l = Load(lib, 0);
  // Unlike a load by key, a load of everything does not pass over entries already present: 3
  // entries twice make 6, and the two named wave make 4.
  l->load(0);
  EXPECT_EQ(l->loaded_count, 6);  // every entry, twice
  int waves = 0;
  for (anim_object* x = l->loaded; x; x = x->next) waves += x->key.iCode == FixtureNameCode("wave");
  EXPECT_EQ(waves, 4);
  // The newest animation is at the head of the list, and indices count from 0, so the sixth has
  // index 5.
  EXPECT_EQ(l->loaded->index, 5);
}

TEST_F(AnimLibTest, EmptyDirectoryClosesTheFileAndLoadsNothing) {
  dir_.WriteFile("empty.anm", WriteAnm({}));
  anim_lib lib("empty");
  EXPECT_EQ(lib.open_lib_file("empty.anm"), 1);
  EXPECT_EQ(lib.directory_count, 0);
  // With no entries the answer is 0, whereas an unknown key in a filled library gives 1.
  EXPECT_EQ(lib.load(0), 0);
}

// Bytes put together by hand from the file's tables, not through the writer.
TEST_F(AnimLibTest, HandAssembledPackedFileReadsTheDocumentedFields) {
  ByteWriter w;
  // The header takes 12 bytes and a directory entry 32 + 4 + 4 = 40, which puts the object chunk
  // at 52. That chunk is 12 + 40 bytes and the closing NONE chunk 12, so the object block starts
  // at 116. Changing a field's size means working these offsets out again.
  w.Bytes("ALIB").I32(100).I32(1).FixedString("hand", 32).I32(52).I32(0);  // directory: offset 52
  w.Bytes("OBJL").I32(40).I32(1).FixedString("box", 32).I32(116).I32(1);  // object chunk, entry at 116
  w.Bytes("NONE").I32(0).I32(0);                                          // at 52 + 12 + 40: no lights
  // Object block at 116: header, one channel record (code 5, one key), a closing header.
  w.Bytes("OBJB").I32(0).I32(0).FixedString("f", 32).FixedString("box", 32).Zeros(32);
  w.I32(5).I32(1).Zeros(4).I32(0).I32(0).Zeros(4).I32(1);
  // One key: time 0.25, value 45, out-tangent 1.5, in-tangent 2.5, then 16 zero bytes, 32 in all.
  w.F32(0.25f).F32(45.0f).F32(1.5f).F32(2.5f).Zeros(16).Bytes("ENDO").I32(0).I32(0);
  dir_.WriteFile("hand.anm", w.Str());
  anim_lib lib("hand");
  lib.open_lib_file("hand.anm");
  lib.load(0);
  ASSERT_EQ(lib.loaded_count, 1);
  const anim_track& t = lib.loaded->tracks[0];
  // The name is stored as "box" but coded in upper case: the bytes 42 4F 58 00 read as a
  // little-endian number, less 0x30 from each byte position, wrapping at 32 bits. A literal is
  // used instead of FixtureNameCode so that the helper and the loader cannot agree on a wrong
  // code.
  EXPECT_EQ(t.object_code, int(0xD0281F12));  // "BOX" worked out by hand: 0x00584F42 - 0x30303030
  ASSERT_NE(t.rot[1], nullptr);
  EXPECT_FLOAT_EQ(t.rot[1]->keys[0].value, 45.0f);
  EXPECT_FLOAT_EQ(t.rot[1]->keys[0].tangent, 2.5f);  // a single key keeps its in-tangent
}

TEST_F(AnimLibTest, ReleasingAPackedAnimationClearsItsBindingEntries) {
  AnmAnimation a;
  a.name = "ride";
  a.packed = true;
  a.objects = {AnmObject{"obj", {Chan("obj", 4, {{0, 1, 0, 0}})}, {}, {}, -1}};
  auto lib = Load({{a}});
  anim_object* an = lib->loaded;
  // A table has one slot per animation index, here 0 to 3, which is why index 4 is past its end.
  // The test fills the slots itself.
  void** t3 = lib->make_table(3, 4);
  void** t100 = lib->make_table(100, 4);
  t3[an->index] = &an->tracks[0];
  t100[an->index] = &an->tracks[0];
  EXPECT_EQ(lib->binding(3, an->index), &an->tracks[0]);
  EXPECT_EQ(lib->binding(3, 4), nullptr);    // past the table's end
  EXPECT_EQ(lib->binding(128, 0), nullptr);  // no table that far
  // Release must clear the animation's slot in each table, or binding() would go on returning a
  // track that has been given up. The index is read again afterwards, so the animation object
  // itself has to outlive the call.
  an->release();
  EXPECT_EQ(lib->binding(3, an->index), nullptr);
  EXPECT_EQ(lib->binding(100, an->index), nullptr);
}

// --- damaged files ---

struct damaged_case {
  const char* what;
  AnmLibrary lib;
  // Used as a regular expression that must match somewhere in what the child process writes to
  // standard error.
  const char* message;
};

AnmLibrary Truncated(std::size_t at) {
  AnmLibrary l{{FullAnimation()}};
  l.stop_at = at;
  return l;
}

// Each case takes a fresh intact library and breaks one thing, so the message can be put down to
// that damage.
std::vector<damaged_case> DamagedCases() {
  std::vector<damaged_case> v;
  AnmLibrary magic{{FullAnimation()}};
  magic.magic = "ALIX";
  v.push_back({"magic", magic, "ANIM_LIB:: Error in file structure!"});
  AnmLibrary version{{FullAnimation()}};
  version.version = 101;
  v.push_back({"version", version, "Incorrect ANIM library version!"});
  AnmLibrary count{{FullAnimation()}};
  // At 40 bytes an entry this directory would need 4,000,000 bytes, far more than the file has.
  count.count_override = 100000;
  v.push_back({"directory count", count, "ANIM_LIB:: Error in file structure!"});
  AnmLibrary offset{{FullAnimation()}};
  offset.offset_override = 1 << 30;
  v.push_back({"offset", offset, "ANIM_LIB:: Error in file structure!"});
  AnmLibrary tag{{FullAnimation()}};
  tag.animations[0].first_tag = "XXXX";
  v.push_back({"first tag", tag, "ANIM_LIB:: Error in file structure!"});
  AnmLibrary code{{FullAnimation()}};
  code.animations[0].objects[0].channels[0].code = 99;
  v.push_back({"channel code", code, "ANIM_LIB:: Error in file structure!"});
  AnmLibrary keys{{FullAnimation()}};
  // At 32 bytes a key, as in the hand-built packed file, 1 << 28 keys come to 2^33 bytes, which is
  // 0 in 32-bit arithmetic. A size check has to allow for that wrap.
  keys.animations[0].objects[0].channels[0].key_count_override = 1 << 28;
  v.push_back({"key count", keys, "ANIM_LIB:: Error in file structure!"});
  AnmLibrary no_latl{{FullAnimation()}};
  no_latl.animations[0].objects[0].channels[0].code = 66;
  v.push_back({"lattice channel without LATL", no_latl, "ANIM_LIB:: Error in file structure!"});
  AnmLibrary grid{{FullAnimation()}};
  AnmLatticeShape big;
  big.nx = 8;
  // The point count agrees with the 8 x 2 x 2 grid, so the grid's size is the only thing left to
  // refuse.
  big.points.resize(8 * 2 * 2);
  grid.animations[0].objects[0].channels[0].code = 66;
  grid.animations[0].objects[0].lattice = {big};
  v.push_back({"lattice of 8 points", grid, "ANIM_LIB:: Error in file structure!"});
  // With one entry, 6 falls inside the 12-byte header, 30 inside the directory entry and 70 beyond
  // the directory, which ends at 52. The last offset must stay short of the whole file's length,
  // or nothing would be cut.
  for (std::size_t at : {6u, 30u, 70u, 200u, 400u, 700u})
    v.push_back({"truncated", Truncated(at), "ANIM_LIB:: Error in file structure!"});
  return v;
}

// Without a box recorder: the boxes reach standard error, where the death tests read them.
class AnimLibDeathTest : public ::testing::Test {
 protected:
  TempDir dir_;
};

TEST_F(AnimLibDeathTest, DamagedFilesEndWithTheirMessage) {
  for (const damaged_case& c : DamagedCases()) {
    SCOPED_TRACE(c.what);
    dir_.WriteFile("bad.anm", WriteAnm(c.lib));
    // The block runs in a child process, so the exit does not end the loop. Either the open or the
    // load may be the call that exits; a block that runs to its end fails the case.
    EXPECT_EXIT(
        {
          anim_lib lib("bad");
          lib.open_lib_file("bad.anm");
          lib.load(0);
        },
        testing::ExitedWithCode(1), c.message);
  }
}

TEST_F(AnimLibDeathTest, MissingFileAndUnknownAnimation) {
  // The dots in the pattern match any character, the backslash of the path among them.
  EXPECT_EXIT(anim_lib("x").open_lib_file("Data\\none.ANM"), testing::ExitedWithCode(1),
              "File open error!: Data.none.ANM");
  dir_.WriteFile("one.anm", WriteAnm({{FullAnimation()}}));
  // The library does hold an animation, so it is the name that fails. Here an unknown name ends
  // the process, while load() with an unknown key simply returns 1.
  EXPECT_EXIT(
      {
        anim_lib lib("one");
        lib.open_lib_file("one.anm");
        std::uint8_t scratch[16];
        lib.add_anim("missing", scratch);
      },
      testing::ExitedWithCode(1), "animlib::add_anim.*ERROR Animation not found!");
}

}  // namespace
