/*
 * Loads 3D models from a binary library file and keeps them on a list, newest first. open_lib_file
 * reads the directory; load_model then looks a name up there and has load_level build each level
 * of detail. For a level, read_object turns the file's bytes into a model_object_blocks per
 * object, and QVmodel_to_intern makes the level from those. The readers share one file position in
 * reader_, so each block must be consumed to its exact length before the next is read. A damaged
 * block ends the process through error(), while a missing name or an unreadable level makes
 * load_model return 0.
 */
#include "engine/models/model/model_lib.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "engine/world/render_context.h"
#include "platform/mixer/en_file.h"
#include "platform/win32/message_box.h"
#include "platform/win32/process.h"

namespace {

// Upper limit on the vertices of one influence. A larger count ends the process in read_influence
// with the "Out of memory!" text.
constexpr std::int32_t kMaxInfluenceVertices = 2048;

vec4 Vec4At(const std::uint8_t* b, std::size_t at) {
  return {rd_f32(b, at), rd_f32(b, at + 4), rd_f32(b, at + 8), rd_f32(b, at + 12)};
}

// read_object rejects other types at once, so the code after it meets these five values alone.
bool KnownType(std::int32_t t) {
  return t == kObjNull || t == kObjGrid || t == kObjMesh || t == kObjBone || t == kObjGroup;
}

}  // namespace

// Offsets are fixed positions in a 256-byte record, so the caller must pass kObjectHeaderSize
// bytes. The last field starts at 252 and ends exactly there.
void model_object_header::decode(const std::uint8_t* b) {
  number = rd_i32(b, 0);
  rd_name(first_name, b, 4);
  rd_name(second_name, b, 36);
  key_count = rd_i32(b, 68);
  key_pointer = rd_u32(b, 72);
  type = rd_i32(b, 76);
  data_present = rd_u32(b, 80);
  radius = rd_f32(b, 84);
  rest_scale = Vec4At(b, 88);
  rotation = Vec4At(b, 104);
  rest_position = Vec4At(b, 120);
  // rest_position ends at byte 136 and the links start at 140; the four bytes between are not
  // read.
  parent = rd_i32(b, 140);
  sibling = rd_i32(b, 144);
  child = rd_i32(b, 148);
  vertex_anim_count = rd_i32(b, 152);
  vertex_anim_pointer = rd_u32(b, 156);
  slot_count = rd_i32(b, 160);
  slot_pointer = rd_u32(b, 164);
  kind = rd_i32(b, 168);
  ik_param = rd_i32(b, 172);
  ik_mode = rd_i32(b, 176);
  for (int i = 0; i < 5; ++i) ik_values[i] = rd_f32(b, 180 + 4 * i);
  pose = {Vec4At(b, 200), Vec4At(b, 216), Vec4At(b, 232)};
  second_mesh = rd_u32(b, 248);
  flags = rd_u32(b, 252);
}

// reset() clears prev and next, so linking into the render context has to come after it. reset()
// also deletes directory, which is why that pointer starts as null. With no current render context
// the library stays off the list.
model_lib::model_lib(const char* lib_name)
    : prev(nullptr), next(nullptr), file(CreateEnFileInstance()), directory(nullptr), reader_(file) {
  models = instances = nullptr;
  reset(lib_name);
  if (render_context* rc = current_render_context) {
    next = rc->libraries;
    if (next) next->prev = this;
    rc->libraries = this;
  }
}

// Takes the library off the context's list, then frees instances before models, because instances
// share the geometry of the models they were cloned from. The instance loop ends because
// destroy_instance unlinks the head it is given.
model_lib::~model_lib() {
  if (render_context* rc = current_render_context) {
    if (rc->libraries == this) rc->libraries = next;
  }
  if (prev) prev->next = next;
  if (next) next->prev = prev;
  while (instances) destroy_instance(instances);
  // The next pointer is taken before the delete, and library is cleared so that the model no
  // longer points at a library being torn down.
  while (models) {
    ml_modelinfo* m = models;
    models = static_cast<ml_modelinfo*>(m->next);
    m->library = nullptr;
    delete m;
  }
  close();
  file->Release();
}

// Drops prev and next without mending the neighbours, so it must run while the library is off the
// list, as in the constructor. The lists of models and instances are not touched.
void model_lib::reset(const char* lib_name) {
  prev = next = nullptr;
  model_count = 0;
  reader_.close();
  delete[] directory;
  directory = nullptr;
  directory_count = 0;
  copy_bounded(name, lib_name, sizeof name);
  StrUpper(name);
}

// Loaded models stay usable on the list. With directory_count at zero, a later load_model finds no
// name and returns 0.
void model_lib::close() {
  reader_.close();
  directory_count = 0;
  delete[] directory;
  directory = nullptr;
}

// Does not return. A type outside 0 to 3 falls back to text 1, so error(7) shows "Error in file
// structure!".
void model_lib::error(int type) {
  static const char* const kTexts[4] = {"Out of memory!", "Error in file structure!", "File open error!",
                                        "Array overflow!"};
  MessageBoxA(nullptr, kTexts[type >= 0 && type < 4 ? type : 1], "error", MB_OK);
  platform::FatalExit("modellib!", "error", 1);
}

void model_lib::read_exact(void* out, std::size_t n) {
  if (!reader_.read(out, n)) error(1);
}

// Called before a count from the file is used to allocate or skip, so that a damaged count ends
// the load first.
void model_lib::check_room(std::int64_t count, std::int64_t record) {
  if (!reader_.room(count, record)) error(1);
}

void model_lib::read_entries(std::vector<model_dir_entry>& out, std::int32_t count) {
  if (!reader_.read_entries(out, count)) error(1);
}

// The 12-byte header holds the tag at 0, the version at 4 and the entry count at 8. Only a file
// that does not open gives 0; wrong contents end the process. The version is tested before the
// tag, so a foreign file usually gets the version message.
int model_lib::open_lib_file(const char* lib_path) {
  copy_bounded(path, lib_path, sizeof path);
  reader_.close();
  if (!reader_.open(path)) return 0;
  std::uint8_t h[12];
  read_exact(h, 12);
  if (rd_i32(h, 4) != kModelVersion)
    platform::FatalExit("model_lib::open_lib_file", "Incorrect MODEL library version!", 1);
  if (!tag_is(h, "MLIB")) error(1);
  std::vector<model_dir_entry> entries;
  read_entries(entries, rd_i32(h, 8));
  delete[] directory;
  directory = nullptr;
  directory_count = std::int32_t(entries.size());
  // An empty library still opens with 1 and leaves directory null.
  if (directory_count > 0) {
    directory = new (std::nothrow) model_dir_entry[directory_count];
    if (!directory) error(0);
    std::copy(entries.begin(), entries.end(), directory);
  }
  return 1;
}

// Results are ignored: a model whose level cannot be built is left out and the rest still load.
void model_lib::load_all(int mode) {
  for (int i = 0; i < directory_count; ++i) load_model(directory[i].name, mode);
}

// The list is newest first, so of two models with the same code the later one is found.
ml_modelinfo* model_lib::find_model(std::int32_t code) const {
  for (ml_modelinfo* m = models; m; m = static_cast<ml_modelinfo*>(m->next))
    if (m->key.iCode == code) return m;
  return nullptr;
}

namespace {

// Walks siblings in the loop and children by recursion, so a null start is fine and the whole tree
// below o is covered.
void ClearMeshRadii(ml_head* o) {
  for (; o; o = o->sibling) {
    if (o->type == kObjMesh && o->is_full()) o->full()->radius = 0.0f;
    if (o->type == kObjMesh && o->is_simple()) o->simple()->radius = 0.0f;
    ClearMeshRadii(o->child);
  }
}

float& RootRadius(ml_head* root) { return root->is_simple() ? root->simple()->radius : root->full()->radius; }

}  // namespace

// Does not look for an already loaded model, so loading the same name twice puts two models on the
// list. The model joins the list last, after its levels are complete, so a failed load leaves the
// list and model_count unchanged.
int model_lib::load_model(const char* model_name, int mode) {
  const model_dir_entry* e = nullptr;
  for (int i = 0; i < directory_count && !e; ++i)
    if (names_equal(directory[i].name, model_name)) e = &directory[i];
  if (!e) return 0;
  std::uint8_t h[12];
  if (!reader_.seek(e->offset)) error(1);
  read_exact(h, 12);
  std::vector<model_dir_entry> level_entries;
  read_entries(level_entries, rd_i32(h, 8));
  const int L = int(level_entries.size());
  if (L < 1) error(1);
  // The trailing () zeroes the array, and the two extra slots stay null behind the last level:
  // with L = 3, slots 3 and 4 are null.
  ml_level** levels = new (std::nothrow) ml_level*[L + 2]();
  if (!levels) error(0);
  ml_modelinfo* model = static_cast<ml_modelinfo*>(load_level(0, level_entries[0], mode));
  if (!model) {
    delete[] levels;
    return 0;
  }
  levels[0] = model;
  // The root may itself be a mesh, in which case ClearMeshRadii zeroes its radius too. It is
  // therefore saved first and put back afterwards.
  model->saved = RootRadius(model->objects);
  ClearMeshRadii(model->objects);
  RootRadius(model->objects) = model->saved;
  for (int j = 1; j < L; ++j) {
    ml_lodinfo* l = static_cast<ml_lodinfo*>(load_level(j, level_entries[j], mode));
    if (!l) {
      // Hands the array and the number of finished levels to the model before deleting it. If
      // level 2 fails, level_count is 2 and slots 0 and 1 are filled, slot 0 being the model
      // itself.
      model->levels = levels;
      model->level_count = j;
      delete model;
      return 0;
    }
    l->saved = model;
    levels[j] = l;
  }
  model->level_count = L;
  model->levels = levels;
  ml_head** no_cursor = nullptr;
  model->link_lod_twins(no_cursor);
  // 0x5FF covers bits 0 to 8 and bit 10, leaving bit 9 as it was. The bits of 3 lie inside that
  // mask, so setting them must come second.
  model->clear_flags(0x5FF);
  model->set_flags(3);
  model->level = -1;
  model->prev = nullptr;
  model->next = models;
  if (models) models->prev = model;
  models = model;
  ++model_count;
  return 1;
}

// Returns null when the level's header cannot be reached or lacks its tag, which load_model turns
// into 0. Damage further in ends the process. Exactly kMaxLevelObjects objects are still accepted.
ml_level* model_lib::load_level(int j, const model_dir_entry& entry, int mode) {
  std::uint8_t h[12];
  if (!reader_.seek(entry.offset) || !reader_.read(h, 12) || !tag_is(h, "OBJL")) return nullptr;
  const std::int32_t count = rd_i32(h, 8);
  if (count > kMaxLevelObjects) {
    char text[80];
    std::snprintf(text, sizeof text, "MODEL_LIB:: Number of objects too big!: %d", count);
    platform::FatalExit("model_lib::load_level", text, 1);
  }
  std::vector<model_dir_entry> entries;
  read_entries(entries, count);
  std::vector<model_object_blocks> objects(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Each object is reached by its own offset, past 12 leading bytes, so reading one does not
    // depend on where the previous one stopped.
    if (!reader_.seek(long(entries[i].offset) + 12)) error(1);
    read_object(objects[i], j);
  }
  // model_object_blocks frees nothing behind data, so grid, mesh and bone data outlive this
  // vector, while its keys and slot records go with it.
  ml_level* level = QVmodel_to_intern(j, objects, entry, count, mode);
  // Only level 0 is an ml_modelinfo; the cast would be wrong for the others.
  if (j == 0) static_cast<ml_modelinfo*>(level)->set_ownership(1);
  return level;
}

// Blocks follow each other without offsets: header, keys, type data, vertex animations, slots,
// second mesh. Changing this order would make the later readers interpret the wrong bytes.
void model_lib::read_object(model_object_blocks& obj, int level) {
  std::uint8_t b[kObjectHeaderSize];
  read_exact(b, sizeof b);
  obj.header.decode(b);
  if (!KnownType(obj.header.type)) error(1);
  read_keys(obj, level);
  if (obj.header.type == kObjGrid) read_grid(obj);
  if (obj.header.type == kObjMesh) read_mesh(obj);
  // A bone may come without data, and then data stays null. Grids and meshes are read whatever
  // data_present says.
  if (obj.header.type == kObjBone && obj.header.data_present) read_bone(obj);
  skip_vertex_anims(obj.header.vertex_anim_count);
  read_slots(obj);
  if (obj.header.second_mesh) skip_second_mesh();
}

// Keys are kept for level 0 alone. Other levels still have to step over them to reach the type
// data.
void model_lib::read_keys(model_object_blocks& obj, int level) {
  const std::int32_t n = obj.header.key_count;
  check_room(n, kKeyRecordSize);
  if (level != 0) {
    if (!reader_.skip(long(n) * long(kKeyRecordSize))) error(1);
    return;
  }
  obj.keys.reserve(n);
  for (std::int32_t i = 0; i < n; ++i) {
    std::uint8_t r[kKeyRecordSize];
    read_exact(r, sizeof r);
    obj.keys.push_back(key_record::decode(r));
  }
}

void model_lib::read_grid(model_object_blocks& obj) {
  ml_grid* g = new (std::nothrow) ml_grid;
  if (!g) error(0);
  g->ownership = 0;
  g->init();
  obj.data = g;
  read_exact(g->record, ml_grid::kRecordSize);
  g->columns = rd_i32(g->record, 8);
  g->rows = rd_i32(g->record, 12);
  if (g->columns < 0 || g->rows < 0) error(1);
  // Multiplied in 64 bits: 70000 by 70000 is 4.9 billion, which would overflow 32.
  const std::int64_t n = std::int64_t(g->columns) * g->rows;
  check_room(n, 16);
  std::vector<std::uint8_t> b(std::size_t(n) * 16);
  read_exact(b.data(), b.size());
  g->points = new vec4[n ? n : 1];
  for (std::int64_t i = 0; i < n; ++i) g->points[i] = Vec4At(b.data(), std::size_t(i) * 16);
}

namespace {

// A polygon's corners, divided by 48 as stored, must name vertices of the mesh.
bool CornersFit(ml_polygon& p, std::int32_t vertices) {
  // Divides in place, so it must run exactly once per polygon. The quotient is a byte offset: 2 *
  // kVertexStride names vertex 2. A triangle's fourth corner is neither divided nor checked.
  if (p.count < 3 || p.count > 4) return false;
  for (int c = 0; c < p.count; ++c) {
    p.corners[c] /= 48u;
    if (p.corners[c] % kVertexStride != 0 || p.corners[c] / kVertexStride >= std::uint32_t(vertices)) return false;
  }
  return true;
}

// Decodes one 52-byte record. Corners are still in their stored form here; CornersFit converts
// them. The file gives a slot number and no material, so material starts as null.
void DecodePolygon(const std::uint8_t* b, ml_polygon& p) {
  p.count = rd_i32(b, 0);
  p.slot = rd_i32(b, 4);
  for (int i = 0; i < 3; ++i) p.normal[i] = rd_f32(b, 8 + 4 * i);
  p.unused_nw = rd_f32(b, 20);
  for (int i = 0; i < 4; ++i) p.corners[i] = rd_u32(b, 24 + 4 * i);
  std::memcpy(p.unused, b + 40, 8);
  p.priority = rd_i32(b, 48);
  p.material = nullptr;
}

void DecodeVertex(const std::uint8_t* b, ml_vertex& v) {
  for (int i = 0; i < 3; ++i) v.pos[i] = rd_f32(b, 4 * i);
  v.unused_w = rd_f32(b, 12);
  for (int i = 0; i < 3; ++i) v.normal[i] = rd_f32(b, 16 + 4 * i);
  v.unused_nw = rd_f32(b, 28);
  v.u = rd_f32(b, 32);
  v.v = rd_f32(b, 36);
  v.intensity = rd_f32(b, 40);
  v.unused = rd_u32(b, 44);
}

// An object without slots may still use slot 0: (0, 0) fits and (1, 0) does not. With three slots,
// 2 fits and 3 does not.
bool SlotFits(std::int32_t slot, std::int32_t slots) { return slot >= 0 && (slot < slots || (slots == 0 && slot == 0)); }

}  // namespace

void model_lib::read_mesh(model_object_blocks& obj) {
  std::uint8_t h[92];
  read_exact(h, sizeof h);
  ml_mesh* m = new (std::nothrow) ml_mesh;
  if (!m) error(0);
  obj.data = m;
  m->from_record(h);
  // Remembered now because the sub-block itself comes last, after the vertices and the extra
  // values.
  const bool sub_block = rd_u32(h, 24) != 0;
  if (m->vertex_count < 0 || m->polygon_count < 0 || m->extra_count < 0) error(1);
  check_room(m->polygon_count, 52);
  std::vector<std::uint8_t> b(std::size_t(m->polygon_count) * 52);
  read_exact(b.data(), b.size());
  m->polygons = new ml_polygon[m->polygon_count ? m->polygon_count : 1];
  for (int i = 0; i < m->polygon_count; ++i) {
    DecodePolygon(b.data() + i * 52, m->polygons[i]);
    // The vertex count is known from the header, so corners can be checked before the vertices are
    // read.
    if (!CornersFit(m->polygons[i], m->vertex_count) || !SlotFits(m->polygons[i].slot, obj.header.slot_count))
      error(1);
  }
  if (m->polygon_count > kMaxMeshPolygons) platform::FatalExit("modellib!", "polygon overflow!", -1);
  // Groups polygons by slot and keeps file order within a slot: slots 1, 0, 1, 0 become 0, 0, 1,
  // 1.
  std::stable_sort(m->polygons, m->polygons + m->polygon_count,
                   [](const ml_polygon& a, const ml_polygon& c) { return a.slot < c.slot; });
  check_room(m->vertex_count, 48);
  b.resize(std::size_t(m->vertex_count) * 48);
  read_exact(b.data(), b.size());
  m->vertices = new ml_vertex[m->vertex_count ? m->vertex_count : 1];
  for (int i = 0; i < m->vertex_count; ++i) DecodeVertex(b.data() + i * 48, m->vertices[i]);
  // Needs the decoded vertices, so it follows their loop.
  m->calc_bound_sphere();
  if (m->extra_count > 0) {
    check_room(m->extra_count, 2);
    b.resize(std::size_t(m->extra_count) * 2);
    read_exact(b.data(), b.size());
    m->extra = new std::uint16_t[m->extra_count];
    // Low byte first: 0x34, 0x12 gives 0x1234.
    for (int i = 0; i < m->extra_count; ++i) m->extra[i] = std::uint16_t(b[2 * i] | (b[2 * i + 1] << 8));
  }
  if (sub_block) read_mesh_sub_block();
}

// Read past: nothing in the engine uses the sub-block's contents.
void model_lib::read_mesh_sub_block() {
  // After the two fixed-size arrays comes one list per cell, each with a 12-byte head whose first
  // word counts its 8-byte items. Those lengths are known only by reading the heads, so the block
  // cannot be skipped in one step.
  std::uint8_t r[72];
  read_exact(r, sizeof r);
  const std::int32_t cells = rd_i32(r, 56), pairs = rd_i32(r, 64);
  check_room(cells, 208);
  if (!reader_.skip(long(cells) * 208)) error(1);
  check_room(pairs, 120);
  if (!reader_.skip(long(pairs) * 120)) error(1);
  for (std::int32_t i = 0; i < cells; ++i) {
    std::uint8_t c[12];
    read_exact(c, sizeof c);
    const std::int32_t k = rd_i32(c, 0);
    check_room(k, 8);
    if (!reader_.skip(long(k) * 8)) error(1);
  }
}

// The 188-byte record holds the influence count at 0 and two 16-float matrices at 60 and 124. With
// no influences the matrices are still kept.
void model_lib::read_bone(model_object_blocks& obj) {
  std::uint8_t r[188];
  read_exact(r, sizeof r);
  const std::int32_t n = rd_i32(r, 0);
  check_room(n, 64);
  ml_bone_data* b = new (std::nothrow) ml_bone_data;
  if (!b) error(0);
  obj.data = b;
  for (int i = 0; i < 16; ++i) {
    b->inverse_bind.m[i] = rd_f32(r, 60 + 4 * i);
    b->skinning.m[i] = rd_f32(r, 124 + 4 * i);
  }
  if (n == 0) return;
  b->influences = new (std::nothrow) ml_influence[n];
  if (!b->influences) error(0);
  b->influence_count = n;
  b->link();
  for (std::int32_t i = 0; i < n; ++i) read_influence(b->influences[i]);
}

void model_lib::read_influence(ml_influence& inf) {
  std::uint8_t r[64];
  read_exact(r, sizeof r);
  inf.target_code = rd_i32(r, 32);
  const std::int32_t m = rd_i32(r, 40);
  if (m < 0) error(1);
  if (m > kMaxInfluenceVertices) error(0);
  check_room(m, 2);
  // Four bytes per vertex, so the same buffer serves the 2-byte indices and then the 4-byte
  // weights.
  std::vector<std::uint8_t> b(std::size_t(m) * 4);
  read_exact(b.data(), std::size_t(m) * 2);
  inf.vertex_count = m;
  inf.indices = new std::uint16_t[m ? m : 1];
  for (std::int32_t i = 0; i < m; ++i) inf.indices[i] = std::uint16_t(b[2 * i] | (b[2 * i + 1] << 8));
  // The marker at the end of the record tells whether weights follow. Without it, nothing more may
  // be read here.
  if (!tag_is(r + 60, "PESO")) return;
  check_room(m, 4);
  read_exact(b.data(), std::size_t(m) * 4);
  // Weights of 100, 100, 100 are dropped, while 100, 50, 100 keeps the three. With no vertices
  // all_full stays true and no array is made.
  bool all_full = true;
  for (std::int32_t i = 0; i < m; ++i) all_full = all_full && rd_f32(b.data(), 4 * i) == 100.0f;
  if (all_full) return;  // the vertices follow the bone fully
  inf.weights = new float[m ? m : 1];
  for (std::int32_t i = 0; i < m; ++i) inf.weights[i] = rd_f32(b.data(), 4 * i);
}

// Each entry has two heads that give its length: n = 2, m = 3, p = 4 makes 64 + 6 + 192 = 262
// bytes. The sum is done in 64 bits before the room check.
void model_lib::skip_vertex_anims(std::int32_t count) {
  if (count < 0) error(1);
  for (std::int32_t i = 0; i < count; ++i) {
    std::uint8_t a[116], c[124];
    read_exact(a, sizeof a);
    read_exact(c, sizeof c);
    const std::int64_t m = rd_i32(a, 100), p = rd_i32(a, 104), n = rd_i32(c, 100);
    if (m < 0 || p < 0 || n < 0) error(1);
    const std::int64_t bytes = n * 32 + m * 2 + p * m * 16;
    check_room(1, bytes);
    if (!reader_.skip(long(bytes))) error(1);
  }
}

// Slot records are kept as raw 40-byte blocks; nothing is decoded here.
void model_lib::read_slots(model_object_blocks& obj) {
  const std::int32_t n = obj.header.slot_count;
  check_room(n, 40);
  obj.slots.resize(n);
  for (auto& s : obj.slots) read_exact(s.data(), s.size());
}

// Read past: nothing in the engine uses the second mesh.
void model_lib::skip_second_mesh() {
  // The length comes from the head: one polygon and two vertices make 52 + 96 = 148 bytes.
  std::uint8_t r[68];
  read_exact(r, sizeof r);
  const std::int64_t vertices = rd_i32(r, 0), polygons = rd_i32(r, 8);
  if (vertices < 0 || polygons < 0) error(1);
  const std::int64_t bytes = polygons * 52 + vertices * 48;
  check_room(1, bytes);
  if (!reader_.skip(long(bytes))) error(1);
}
