// Model library files: levels, objects and their blocks, kinds, skinning set-up, instances,
// the polygon sort, and the loader's answers to damaged files.
#include <cstring>

#include "engine/display/records/mtr_records.h"
#include "engine/models/model/mtr_lib.h"
#include "tests/engine/models/model/model_fixture.h"
#include "tests/fixtures/byte_writer.h"

namespace modeltest {
namespace {

// SkinnedLibrary is written to a file and read back, then level 0 and level 1 are compared with
// the values given to the writer. Links the file describes by number or name must by then be
// pointers between the loaded objects, so those checks compare addresses.
TEST_F(ModelTest, SkinnedModelLoadsWithTheValuesWritten) {
  auto lib = Open(SkinnedLibrary());
  // The file holds the name in lower case, so this load also shows that the lookup ignores case.
  ASSERT_EQ(lib->load_model("RIDER", 1), 1);
  ml_modelinfo* m = lib->find_model(FixtureNameCode("rider"));
  ASSERT_NE(m, nullptr);
  // Having two levels does not select one: the current level stays -1, the same value that drawing
  // leaves behind.
  EXPECT_EQ(m->level_count, 2);
  EXPECT_EQ(m->level, -1);
  // The 9 is the radius SkinnedLevel gives to the root, not the 5 it gives to the body.
  EXPECT_FLOAT_EQ(m->saved, 9.0f);
  ml_head* root = m->objects;
  EXPECT_EQ(root->id, FixtureNameCode("root"));
  EXPECT_EQ(root->alt_code, FixtureNameCode("alt_root"));
  EXPECT_TRUE(root->is_full());  // mode 1: every object of the level is full
  EXPECT_FLOAT_EQ(root->full()->radius, 9.0f);

  ml_head* body = Find(m, "body");
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(body->parent, root);
  EXPECT_FLOAT_EQ(body->full()->radius, 0.0f);  // cleared below the root of level 0
  EXPECT_TRUE(body->flags & kHeaderKind5);
  ml_mesh* mesh = body->mesh();
  ASSERT_NE(mesh, nullptr);
  ASSERT_EQ(mesh->polygon_count, 2);
  // The file has the triangles (1, 3, 2) in slot 1 and then (0, 1, 2) in slot 0, so loading has to
  // swap them.
  EXPECT_EQ(mesh->polygons[0].slot, 0);  // ordered by slot
  // In memory a corner is the vertex index times kVertexStride, a byte offset. Vertex 1 of the
  // triangle now first gives 1 x stride, and vertex 3 of the other gives 3 x stride.
  EXPECT_EQ(mesh->polygons[0].corners[1], 1u * kVertexStride);
  EXPECT_EQ(mesh->polygons[1].corners[1], 3u * kVertexStride);
  EXPECT_FLOAT_EQ(mesh->vertices[3].pos[1], 1.0f);
  EXPECT_FLOAT_EQ(mesh->centre.x, 0.5f);
  ASSERT_EQ(body->full()->slot_count, 2);
  EXPECT_EQ(body->full()->slots[1].material_code, 0x22);

  ml_head* grid = Find(m, "grid");
  ASSERT_NE(grid, nullptr);
  auto* g = static_cast<ml_grid*>(grid->data);
  EXPECT_EQ(g->columns * g->rows, 4);
  EXPECT_FLOAT_EQ(g->points[3].y, 1.0f);

  // Bones: all-100 weights keep no list; 100 and 50 stay as read.
  ml_bone_data* b1 = Find(m, "bone1")->bone();
  ml_bone_data* b2 = Find(m, "bone2")->bone();
  ASSERT_EQ(b1->influence_count, 1);
  EXPECT_EQ(b1->influences[0].weights, nullptr);
  ASSERT_NE(b2->influences[0].weights, nullptr);
  EXPECT_FLOAT_EQ(b2->influences[0].weights[1], 50.0f);
  // The influence names its mesh in the file; after loading it points at the object itself.
  EXPECT_EQ(b1->influences[0].target, body);
  // Skin pairs: one per influence on the mesh.
  EXPECT_EQ(body->full()->skin_pair_count, 2);
  // Bind pose: T(-p1) and T(-(p1 + p2)).
  EXPECT_FLOAT_EQ(b1->inverse_bind.m[12], -1.0f);
  // bone1 is posed 1 along x and bone2 another 2 from it, so the inverse moves back by 1 + 2 = 3.
  EXPECT_FLOAT_EQ(b2->inverse_bind.m[12], -3.0f);
  EXPECT_EQ(b2->chain_root, nullptr);

  // The key record of the root is bound to its target by name code.
  ASSERT_EQ(root->full()->key_count, 1);
  EXPECT_EQ(root->full()->keys[0].target, Find(m, "bone2"));

  // Level 1: LOD objects, each twin of its level-0 object.
  ml_level* far = m->levels[1];
  ASSERT_NE(far, nullptr);
  EXPECT_EQ(far->level, 1);
  ml_head* far_body = Find(far, "body");
  ASSERT_NE(far_body, nullptr);
  EXPECT_TRUE(far_body->is_lod());
  EXPECT_EQ(far_body->lod()->twin, body);
  // Twins are linked both ways, and the level-0 object finds its copy by level number.
  EXPECT_EQ(body->full()->twins[1], far_body);
  // SkinnedLevel leaves bone2 out of the lower level, so its entry for level 1 stays null.
  EXPECT_EQ(Find(m, "bone2")->full()->twins[1], nullptr);
  // Only bone1 still influences the body here, which leaves one pair instead of the two of level
  // 0.
  EXPECT_EQ(far_body->lod()->skin_pair_count, 1);
}

// Objects are simple only when the mode is 0 and the level holds nothing but meshes. One null
// object in the level, or mode 1 or 2, makes them all non-simple.
TEST_F(ModelTest, KindsByMode) {
  struct kind_case {
    int mode;
    bool only_meshes;
    bool simple;
  } cases[] = {{0, true, true}, {0, false, false}, {1, true, false}, {2, true, false}};
  for (const kind_case& c : cases) {
    SCOPED_TRACE(c.mode);
    MdlLevel l;
    l.name = "m";
    MdlObject a = Obj(0, "a", 4, -1, -1, c.only_meshes ? 1 : -1);
    a.mesh.vertices = {V(0, 0, 0), V(1, 0, 0), V(0, 1, 0)};
    a.mesh.polygons = {Tri(0, 1, 2, 0)};
    MdlObject b = Obj(1, "b", c.only_meshes ? 4 : 0, 0, -1, -1);
    b.mesh = a.mesh;
    a.child = 1;
    l.objects = {a, b};
    MdlLibrary lib;
    MdlLevel far = l;
    far.name = "m_far";
    lib.models = {{"m", {l, far}}};
    auto ml = Open(lib);
    ASSERT_EQ(ml->load_model("m", c.mode), 1);
    ml_modelinfo* m = ml->models;
    for (ml_head* o = m->objects; o; o = o->next) EXPECT_EQ(o->is_simple(), c.simple);
    // The copies of level 1 are LOD records; those of simple objects carry the simple bit too.
    for (ml_head* o = m->levels[1]->objects; o; o = o->next) {
      EXPECT_TRUE(o->is_lod());
      EXPECT_EQ((o->flags & kKindSimple) != 0, c.simple);
    }
    ml_modelinfo* inst = ml->create_instance("m", nullptr, c.mode);
    ASSERT_NE(inst, nullptr);
    EXPECT_EQ(inst->levels[1]->objects->is_lod(), true);
    ml->destroy_instance(inst);
  }
}

// A model of 199 objects loads, while DamagedCases shows 200 and 201 each ending the program with
// its own message.
TEST_F(ModelTest, ObjectLimitsAndMissingLevels) {
  MdlLibrary lib;
  lib.models = {{"small", {ChainLevel("small", 199)}}};
  auto ml = Open(lib);
  EXPECT_EQ(ml->load_model("small", 1), 1);
  EXPECT_EQ(ml->models->object_count, 199);
  // An unknown name is an ordinary failure: the call returns 0 and the program goes on.
  EXPECT_EQ(ml->load_model("nothing", 1), 0);

  MdlLibrary two;
  MdlLevel bad = ChainLevel("b", 2);
  // Only the second level has a bad tag, yet the whole model is refused and the sound first level
  // is not left in the list.
  bad.tag = "OBJX";
  two.models = {{"two", {ChainLevel("a", 2), bad}}};
  // The second library gets its own file name because the first one is still open on test.mdl.
  auto ml2 = Open(two, "two.mdl");
  EXPECT_EQ(ml2->load_model("two", 1), 0);
  EXPECT_EQ(ml2->models, nullptr);

  model_lib none("none");
  EXPECT_EQ(none.open_lib_file("missing.mdl"), 0);
}

// An instance has its own objects and links but borrows the geometry. Destroying one must
// therefore leave both the other instance and the shared vertices usable.
TEST_F(ModelTest, InstancesShareGeometryAndOutliveEachOther) {
  auto lib = Open(SkinnedLibrary());
  ASSERT_EQ(lib->load_model("rider", 1), 1);
  ml_modelinfo* a = lib->create_instance("RIDER", nullptr, 1);
  ml_modelinfo* b = lib->create_instance("rider", nullptr, 1);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  // New instances go to the front of the list, so the later one is its head.
  EXPECT_EQ(lib->instances, b);
  EXPECT_TRUE(a->ownership & kOwnOneBlock);
  ml_head* ab = Find(a, "body");
  ml_head* bb = Find(b, "body");
  ml_head* lb = Find(lib->models, "body");
  EXPECT_NE(ab, bb);
  EXPECT_EQ(ab->data, lb->data);  // polygons and vertices shared
  EXPECT_EQ(ab->full()->slots, lb->full()->slots);
  EXPECT_EQ(ab->full()->skin_pair_count, 2);
  // An instance bone reads the library bone's inverse bind matrix.
  ml_bone_data* ib = Find(a, "bone2")->bone();
  EXPECT_NE(ib, Find(lib->models, "bone2")->bone());
  // The address lies inside the library model, so that model has to stay loaded as long as an
  // instance uses its bones.
  EXPECT_EQ(&ib->bind_inverse(), &Find(lib->models, "bone2")->bone()->inverse_bind);
  EXPECT_EQ(ib->chain_root, nullptr);
  // Twins and key targets must lead to the instance's own objects. If they were copied as they
  // stand, they would point into the library model.
  EXPECT_EQ(Find(a, "body")->full()->twins[1], Find(a->levels[1], "body"));
  EXPECT_EQ(a->objects->full()->keys[0].target, Find(a, "bone2"));
  EXPECT_EQ(a->objects->full()->pose, nullptr);  // freed after the bind pose

  // The older instance goes first, then the other is moved and its mesh read, which would fail if
  // the shared vertices had gone with it.
  lib->destroy_instance(a);
  b->set_position({1, 2, 3, 0});
  // Moving the model reaches objects below the root: bone2, two steps down, receives the x of 1.
  EXPECT_FLOAT_EQ(Find(b, "bone2")->full()->position.x, 1.0f);
  ml_mesh* mesh = Find(b, "body")->mesh();
  EXPECT_FLOAT_EQ(mesh->vertices[3].pos[0], 1.0f);
  EXPECT_EQ(lib->instances, b);
}

// Checks that polygons are put in the order of the material library's list rather than of their
// slot numbers, and that materials starting with the same texture are drawn as one.
TEST_F(ModelTest, SortPolygonsOrdersByTheMaterialLibrary) {
  // The library's list: grey, blue, red. Grey and blue start with the same texture.
  mtr_texture tex_a, tex_b;
  mtr_texset set_a, set_b, set_c;
  set_a.pFirst = &tex_a;
  set_b.pFirst = &tex_b;
  // Blue has its own texture set but the same first texture as grey, so the match has to be made
  // on the texture.
  set_c.pFirst = &tex_a;
  mtr_material grey, red, blue;
  grey.pTexsets = &set_a;
  red.pTexsets = &set_b;
  blue.pTexsets = &set_c;
  grey.pNext = &blue;
  blue.pNext = &red;
  red.pNext = nullptr;
  // These numbers tie a material to a slot: they equal the codes the body's slots carry, 0x11 for
  // red, 0x22 for blue and 0x33 for grey.
  grey.iWord68 = 0x33;
  red.iWord68 = 0x11;
  blue.iWord68 = 0x22;
  grey.dwOwnership = red.dwOwnership = blue.dwOwnership = 1;  // a library's own materials
  mtr_lib mats("mats");
  mats.materials = &grey;
  MdlLibrary desc = SkinnedLibrary();
  desc.models[0].levels.pop_back();
  desc.models[0].levels[0].objects[1].slots.push_back({"grey", 0x33});
  // With this triangle the loaded polygons are in slots 0, 1, 2; the sort has to turn that into 1,
  // 2, 0.
  desc.models[0].levels[0].objects[1].mesh.polygons.push_back(Tri(0, 2, 3, 2));
  auto lib = Open(desc);
  ASSERT_EQ(lib->load_model("rider", 1), 1);
  ml_modelinfo* inst = lib->create_instance("rider", &mats, 1);
  ASSERT_NE(inst, nullptr);
  lib->sort_polygons(inst);
  ml_mesh* mesh = Find(inst, "body")->mesh();
  // Slots 0 red, 1 blue, 2 grey. Blue, met first, stands for grey and comes before red.
  EXPECT_EQ(mesh->polygons[0].slot, 1);
  EXPECT_EQ(mesh->polygons[0].material, &blue);
  // The polygon keeps its grey slot number and only its material changes to blue.
  EXPECT_EQ(mesh->polygons[1].slot, 2);
  EXPECT_EQ(mesh->polygons[1].material, &blue);
  EXPECT_EQ(mesh->polygons[2].slot, 0);
  EXPECT_EQ(mesh->polygons[2].material, &red);
  // bone2 follows the body with weights 100 and 50, so the mesh counts as weighted.
  lib->mark_weighted_skins(inst);
  EXPECT_TRUE(Find(inst, "body")->flags & kObjWeighted);
  // The materials are local variables, so the list is taken away before the library is destroyed.
  mats.materials = nullptr;
}

// Bytes put together by hand from the file's tables: one mesh object of one triangle.
TEST_F(ModelTest, HandAssembledModelReadsTheDocumentedFields) {
  ByteWriter w;
  // This header and the next two each take 4 + 4 + 4 + 32 + 4 + 4 = 52 bytes. The blocks therefore
  // start at 52, 104 and 156, the offsets written here; a field of another width would shift them
  // all.
  w.Bytes("MLIB").I32(113).I32(1).FixedString("hand", 32).I32(52).I32(0);
  w.Bytes("MODL").I32(0).I32(1).FixedString("hand", 32).I32(104).I32(0);  // one level at 104
  w.Bytes("OBJL").I32(0).I32(1).FixedString("tri", 32).I32(156).I32(0);   // one object at 156
  w.Bytes("OBJC").I32(0).I32(0);
  // Header: number 7, names, no keys, type 4 with data, radius 2, scale, rotation, position.
  w.I32(7).FixedString("a", 32).FixedString("tri", 32).I32(0).I32(0).I32(4).I32(1).F32(2.0f);
  // Three groups of four floats, the fourth of each being 0: scale 1, 1, 1, then rotation 0.5, 0,
  // 0, then position 3, 4, 5.
  w.F32(1).F32(1).F32(1).F32(0).F32(0.5f).F32(0).F32(0).F32(0).F32(3).F32(4).F32(5).F32(0);
  w.I32(0).I32(-1).I32(-1).I32(-1).I32(0).I32(0).I32(0).I32(0).I32(0).I32(0).I32(2);
  w.Zeros(20).Zeros(48).I32(0).U32(0x40);
  // Mesh header: 3 vertices, 1 polygon; one polygon with corners 0, 1, 2 stored as 48 x 48 x i.
  w.I32(3).I32(0).I32(1).Zeros(48).I32(0).Zeros(28);
  w.I32(3).I32(0).Zeros(16).U32(0).U32(2304).U32(4608).U32(0).Zeros(8).I32(0);
  // Twelve bytes of position and 36 of zeros make up the 48 bytes of one vertex.
  for (int i = 0; i < 3; ++i) w.F32(float(i)).F32(0).F32(0).Zeros(36);
  dir_.WriteFile("hand.mdl", w.Str());
  model_lib lib("hand");
  ASSERT_EQ(lib.open_lib_file("hand.mdl"), 1);
  ASSERT_EQ(lib.load_model("hand", 1), 1);
  ml_object* o = lib.models->objects->full();
  EXPECT_EQ(o->index, 7);
  EXPECT_EQ(o->ik_mode, 2);
  EXPECT_EQ(o->flags & 0x40, 0u);  // bits 0x5FF are cleared after loading
  EXPECT_FLOAT_EQ(o->rotation.x, 0.5f);
  EXPECT_FLOAT_EQ(o->rest_position.z, 5.0f);
  EXPECT_FLOAT_EQ(o->radius, 2.0f);
  ml_mesh* m = o->mesh();
  ASSERT_EQ(m->polygon_count, 1);
  // A stored corner is divided by 48 once on loading: 2304 becomes 48 and 4608 becomes 96, the
  // byte offsets of vertices 1 and 2.
  EXPECT_EQ(m->polygons[0].corners[1], 48u);
  EXPECT_EQ(m->polygons[0].corners[2], 96u);
  EXPECT_FLOAT_EQ(m->vertices[2].pos[0], 2.0f);
}

// --- damaged files and limits ---

struct damaged_case {
  const char* what;
  MdlLibrary lib;
  int code;
  // Google Test matches this as a regular expression against standard error, which is why one case
  // can contain ".*".
  const char* message;
};

// One mesh object with n copies of the same valid triangle, so a test can change the polygon
// count, a corner or a slot and nothing else.
MdlLibrary WithPolygons(int n) {
  MdlLibrary lib;
  MdlLevel l = ChainLevel("p", 1);
  l.objects[0].type = 4;
  l.objects[0].mesh.vertices = {V(0, 0, 0), V(1, 0, 0), V(0, 1, 0)};
  l.objects[0].mesh.polygons.assign(n, Tri(0, 1, 2, 0));
  lib.models = {{"p", {l}}};
  return lib;
}

// Each case starts from a library that loads and changes one thing, so the expected message can be
// traced to that change.
std::vector<damaged_case> DamagedCases() {
  std::vector<damaged_case> v;
  MdlLibrary magic = SkinnedLibrary();
  magic.magic = "MLIX";
  v.push_back({"magic", magic, 1, "Error in file structure!"});
  MdlLibrary version = SkinnedLibrary();
  version.version = 112;
  v.push_back({"version", version, 1, "Incorrect MODEL library version!"});
  MdlLibrary at200;
  at200.models = {{"big", {ChainLevel("big", 200)}}};
  v.push_back({"200 objects", at200, 1, "Out of memory!"});
  MdlLibrary at201;
  at201.models = {{"big", {ChainLevel("big", 201)}}};
  v.push_back({"201 objects", at201, 1, "Number of objects too big!: 201"});
  // This is one more than the 2040 polygons that TwoThousandFortyPolygonsLoad accepts, and it ends
  // with exit code 255 where the other cases use 1.
  v.push_back({"2041 polygons", WithPolygons(2041), 255, "modellib!.*polygon overflow!"});
  MdlLibrary corner = WithPolygons(1);
  // The mesh has vertices 0 to 2, so 3 is the first index out of range.
  corner.models[0].levels[0].objects[0].mesh.polygons[0].corners[2] = 3;
  v.push_back({"corner past the vertices", corner, 1, "Error in file structure!"});
  MdlLibrary slot = WithPolygons(1);
  slot.models[0].levels[0].objects[0].mesh.polygons[0].slot = 2;
  v.push_back({"slot past the slots", slot, 1, "Error in file structure!"});
  MdlLibrary type = SkinnedLibrary();
  type.models[0].levels[0].objects[4].type = 3;
  v.push_back({"refused type", type, 1, "Error in file structure!"});
  MdlLibrary roots = SkinnedLibrary();
  // Object 4 is the grid; without a parent it becomes a second root beside object 0.
  roots.models[0].levels[0].objects[4].parent = -1;
  v.push_back({"two roots", roots, 1, "Error in file structure!"});
  MdlLibrary loop = SkinnedLibrary();
  // Object 3 is bone2 and object 2 its parent bone1, so following the children would go round for
  // ever.
  loop.models[0].levels[0].objects[3].child = 2;
  v.push_back({"loop in the tree", loop, 1, "Error in file structure!"});
  MdlLibrary index = SkinnedLibrary();
  index.models[0].levels[0].objects[3].bone.influences[0].indices[1] = 4;
  v.push_back({"influence past its mesh", index, 1, "Error in file structure!"});
  MdlLibrary weights = SkinnedLibrary();
  // The indices are all 0, which is valid, so only the number of weights can be refused. The
  // weights are 50 because a list of all 100 is not kept.
  weights.models[0].levels[0].objects[3].bone.influences[0].indices.assign(2049, 0);
  weights.models[0].levels[0].objects[3].bone.influences[0].weights.assign(2049, 50.0f);
  v.push_back({"2049 weights", weights, 1, "Out of memory!"});
  MdlLibrary count = SkinnedLibrary();
  // The level claims 150 objects but holds five; 150 is below the object limit, so the count
  // itself passes.
  count.models[0].levels[0].count_override = 150;
  v.push_back({"object count", count, 1, "Error in file structure!"});
  // The first cut falls inside the 52-byte library header, and the others end the file further and
  // further in.
  for (std::size_t at : {20u, 120u, 400u, 700u, 1500u, 2500u}) {
    MdlLibrary cut = SkinnedLibrary();
    cut.stop_at = at;
    v.push_back({"truncated", cut, 1, "Error in file structure!"});
  }
  return v;
}

TEST_F(ModelDeathTest, DamagedFilesEndWithTheirMessage) {
  for (const damaged_case& c : DamagedCases()) {
    SCOPED_TRACE(c.what);
    dir_.WriteFile("bad.mdl", WriteMdl(c.lib));
    // The statement runs in a child process that is expected to exit. The library is created,
    // opened and loaded inside it, so damage may be noticed at any of these steps.
    EXPECT_EXIT(
        {
          model_lib lib("bad");
          lib.open_lib_file("bad.mdl");
          lib.load_all(1);
        },
        testing::ExitedWithCode(c.code), c.message);
  }
}

TEST_F(ModelTest, TwoThousandFortyPolygonsLoad) {
  auto lib = Open(WithPolygons(2040));
  EXPECT_EQ(lib->load_model("p", 1), 1);
}

// Every polygon gets its own slot, material and texture. Materials that start with the same
// texture are merged by the sort, so sharing one would bring the count below 65.
TEST_F(ModelDeathTest, SortPolygonsOverSixtyFourMaterials) {
  MdlLibrary lib = WithPolygons(65);
  // The vectors get their full size at once, because the loop stores addresses of their elements
  // and later growth would move them.
  std::vector<mtr_texture> tex(65);
  std::vector<mtr_texset> sets(65);
  std::vector<mtr_material> mats(65);
  mtr_lib ml("mats");
  for (int i = 0; i < 65; ++i) {
    sets[i].pFirst = &tex[i];
    mats[i].pTexsets = &sets[i];
    mats[i].iWord68 = 100 + i;
    mats[i].dwOwnership = 1;
    mats[i].pNext = i + 1 < 65 ? &mats[i + 1] : nullptr;
    // The slot code 100 + i equals the code of material i, which binds each slot to its own
    // material.
    lib.models[0].levels[0].objects[0].slots.push_back({"m", 100 + i});
    lib.models[0].levels[0].objects[0].mesh.polygons[i].slot = i;
  }
  ml.materials = &mats[0];
  dir_.WriteFile("many.mdl", WriteMdl(lib));
  EXPECT_EXIT(
      {
        model_lib l("many");
        l.open_lib_file("many.mdl");
        l.load_model("p", 1);
        l.sort_polygons(l.create_instance("p", &ml, 1));
      },
      testing::ExitedWithCode(1), "Array overflow!");
  // The child process has its own copy of the list, so the parent still has to detach it before
  // the library is destroyed.
  ml.materials = nullptr;
}

}  // namespace
}  // namespace modeltest
