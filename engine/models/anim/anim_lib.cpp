/*
 * Opens an animation library, keeps its directory in memory and turns its entries into a linked
 * list of animated objects. The constructor only stores the name, so open_lib_file must run before
 * load, which does nothing while the directory is empty. For each wanted entry load calls
 * add_anim, which reads the full or the packed form according to the chunk tag, links the result
 * and then looks for lights. The read methods share one reader and its file position, so their
 * order matters. Broken data ends in error. The binding tables are separate, addressed by object
 * and animation number.
 */
#include "engine/models/anim/anim_lib.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "engine/models/anim/anim_lib_files.h"
#include "platform/mixer/en_file.h"
#include "platform/win32/message_box.h"
#include "platform/win32/process.h"

namespace {

constexpr std::uint32_t kAnimVersion = 100;

void Warn(const char* text) { MessageBoxA(nullptr, text, "animlib::add_anim", MB_OK); }

}  // namespace

// The directory pointer is nulled in the initialiser list because reset deletes whatever it holds.
// The tables are cleared here because reset leaves them alone.
anim_lib::anim_lib(const char* lib_name) : file(CreateEnFileInstance()), directory(nullptr), reader_(file) {
  std::memset(tables, 0, sizeof tables);
  bind_count = 0;
  reset(lib_name);
}

anim_lib::~anim_lib() {
  close();
  for (anim_object* a = loaded; a;) {
    // The successor is fetched before the object is deleted. Full-form objects are put in state 2
    // before their release; packed ones skip that step.
    anim_object* n = a->next;
    if (!a->packed()) a->set_state(2);
    a->release();
    delete a;
    a = n;
  }
  loaded = nullptr;
  for (auto& t : tables) {
    // Only the pointer arrays are freed, not what their entries point to.
    delete[] t.entries;
    t = {0, nullptr};
  }
  file->Release();
}

void anim_lib::reset(const char* lib_name) {
  next = prev = nullptr;
  loaded = nullptr;
  file->Close();
  delete[] directory;
  directory = nullptr;
  copy_bounded(name, lib_name, sizeof name);
  StrUpper(name);
  loaded_count = 0;
  directory_count = 0;
}

// Reports a failure and ends in platform::FatalExit. Callers have no recovery path and carry on as
// if it does not return. A code outside 0 to 2 gets the file structure text.
void anim_lib::error(int code) {
  static const char* const kTexts[3] = {"ANIM_LIB:: Out of memory!", "ANIM_LIB:: Error in file structure!",
                                        "ANIM_LIB:: File open error!"};
  MessageBoxA(nullptr, kTexts[code >= 0 && code < 3 ? code : 1], "error", MB_OK);
  platform::FatalExit("anim_lib::error", "ANIM_LIB!", 1);
}

int anim_lib::open_lib_file(const char* lib_path) {
  copy_bounded(path, lib_path, sizeof path);
  reader_.close();
  if (!reader_.open(path)) {
    char text[200];
    std::snprintf(text, sizeof text, "File open error!: %s", path);
    platform::FatalExit("anim_lib::open_lib_file", text, 1);
  }
  // The header holds the tag, the version and the number of entries, four bytes each.
  std::uint8_t h[12];
  if (!reader_.read(h, 12) || !tag_is(h, "ALIB")) error(1);
  if (rd_u32(h, 4) != kAnimVersion)
    platform::FatalExit("anim_lib::open_lib_file", "Incorrect ANIM library version!", 1);
  std::int32_t n = rd_i32(h, 8);
  // The count is checked against the room left for 40-byte entries before anything is allocated
  // from it.
  if (n < 0 || !reader_.room(n, 40)) error(1);
  directory_count = n;
  // An empty library counts as opened, but there is nothing to read later, so the file is closed
  // at once.
  if (n == 0) {
    reader_.close();
    return 1;
  }
  std::vector<anim_dir_entry> entries;
  read_entries(entries, n);
  // The non-throwing form returns null on failure, so that running out of memory reaches error(0)
  // instead of raising an exception.
  directory = new (std::nothrow) anim_dir_entry[n];
  if (!directory) error(0);
  std::memcpy(directory, entries.data(), sizeof(anim_dir_entry) * n);
  return 1;
}

void anim_lib::read_entries(std::vector<anim_dir_entry>& out, std::int32_t count) {
  if (!reader_.read_entries(out, count)) error(1);
}

void anim_lib::read_header(std::uint8_t header[12]) {
  if (!reader_.read(header, 12)) error(1);
}

bool anim_lib::is_loaded(std::int32_t code) const {
  for (const anim_object* a = loaded; a; a = a->next)
    if (a->key.iCode == code) return true;
  return false;
}

// Key 0 adds every entry without consulting is_loaded; another key adds the first entry whose name
// gives that code, unless it is already loaded. A result of 1 means there was a directory to
// search, not that the key was found.
int anim_lib::load(std::int32_t key) {
  if (directory_count == 0) return 0;
  // One buffer serves all the entries of this call; only the packed form uses it.
  std::unique_ptr<std::uint8_t[]> scratch(new (std::nothrow) std::uint8_t[kAnimScratchKeys * kAnimKeyBytes]);
  if (!scratch) error(0);
  for (int i = 0; i < directory_count; ++i) {
    if (key == 0) {
      add_anim(directory[i].name, scratch.get());
      continue;
    }
    if (NameToCode(directory[i].name) != key) continue;
    if (!is_loaded(key)) add_anim(directory[i].name, scratch.get());
    break;
  }
  return 1;
}

void anim_lib::link_anim(anim_object* anim) {
  anim->owner = this;
  // The index is the count before this object, so indices run 0, 1, 2 in load order, while the
  // list itself runs newest first.
  anim->index = loaded_count;
  anim->prev = nullptr;
  anim->next = loaded;
  if (loaded) loaded->prev = anim;
  loaded = anim;
  ++loaded_count;
}

// Closes the file and drops the directory, after which load returns 0. Animations already loaded
// stay in the list.
void anim_lib::close() {
  reader_.close();
  directory_count = 0;
  delete[] directory;
  directory = nullptr;
}

// Null stands for an index out of range, a table not yet made and an empty entry alike.
void* anim_lib::binding(int object_index, int anim) const {
  if (object_index < 0 || object_index >= kAnimBindingTables) return nullptr;
  const anim_binding_table& t = tables[object_index];
  if (!t.entries || anim < 0 || anim >= t.size) return nullptr;
  return t.entries[anim];
}

void** anim_lib::make_table(int object_index, int size) {
  if (object_index < 0 || object_index >= kAnimBindingTables || size <= 0) return nullptr;
  anim_binding_table& t = tables[object_index];
  // The first call fixes the table's size; later calls get the same table whatever size they pass.
  if (t.entries) return t.entries;
  // The trailing parentheses zero the array, so new entries read as null in binding.
  t.entries = new (std::nothrow) void*[size]();
  if (!t.entries) error(0);
  t.size = size;
  return t.entries;
}

// Clears this animation's entry in each table long enough to have one; the object it pointed to is
// not freed.
void anim_lib::forget_bindings(int anim) {
  for (auto& t : tables)
    if (t.entries && anim >= 0 && anim < t.size) t.entries[anim] = nullptr;
}

bool anim_lib::has_tables() const {
  for (const auto& t : tables)
    if (t.entries) return true;
  return false;
}

void anim_lib::add_anim(const char* anim_name, std::uint8_t* scratch) {
  const anim_dir_entry* e = nullptr;
  for (int i = 0; i < directory_count && !e; ++i)
    if (names_equal(directory[i].name, anim_name)) e = &directory[i];
  if (!e) platform::FatalExit("animlib::add_anim", "ERROR Animation not found!", 1);
  if (!reader_.seek(e->offset)) error(1);
  std::uint8_t h[12];
  read_header(h);
  // Taken just after the header, because chunk sizes count from there. With a header at 1000 the
  // body starts at 1012, and a size of 500 puts the next chunk at 1512.
  const long body = reader_.tell();
  const std::int32_t size = rd_i32(h, 4), count = rd_i32(h, 8);
  anim_object* anim = nullptr;
  long end = 0;  // end of the object chunk's body
  // A path chunk comes first in the full form, with the object chunk right behind it. In the
  // packed form the entry starts with the object chunk, so its end is known here without
  // read_full.
  if (tag_is(h, "PTHL")) {
    end = read_full(anim, e->name, count, body + long(size));
  } else if (tag_is(h, "OBJL")) {
    read_packed(anim, e->name, count, scratch);
    end = body + long(size);
  } else {
    error(1);
  }
  link_anim(anim);
  read_lights(anim, end);
}

// --- full form ---

long anim_lib::read_full(anim_object*& out, const char* anim_name, std::int32_t path_count, long objects_at) {
  std::vector<anim_path_file> paths;
  read_paths(paths, path_count);
  if (!reader_.seek(objects_at)) error(1);
  std::uint8_t h[12];
  read_header(h);
  // The end is computed before the entries are read, while the position is still at the start of
  // the body.
  const long end = reader_.tell() + long(rd_i32(h, 4));
  std::vector<anim_dir_entry> entries;
  read_entries(entries, rd_i32(h, 8));
  std::vector<anim_object_file> objects(entries.size());
  for (std::size_t j = 0; j < entries.size(); ++j) {
    anim_object_file& obj = objects[j];
    obj.entry = entries[j];
    if (!reader_.seek(long(obj.entry.offset) + 12)) error(1);
    read_object_channels(obj, obj.entry.word);
    // read_object_channels has already skipped the header after the last channel; going back 12
    // bytes lets its tag be examined.
    if (!reader_.seek(reader_.tell() - 12)) error(1);
    read_header(h);
    // A lattice channel and a lattice chunk belong together: the channel without the chunk is a
    // structure error. Once the lattice is read, the next header is fetched, because clusters may
    // follow it.
    if (tag_is(h, "LATL")) {
      if (obj.lattice_channel) {
        read_lattice(obj, rd_i32(h, 8));
        read_header(h);
      }
    } else if (obj.lattice_channel) {
      error(1);
    }
    if (tag_is(h, "CLSL")) read_clusters(obj, rd_i32(h, 8));
  }
  // Building waits until all objects are read; the nodes then take over the lattices and clusters
  // that their channels refer to.
  out = build_object(objects, paths, anim_name);
  return end;
}

void anim_lib::read_paths(std::vector<anim_path_file>& paths, std::int32_t count) {
  std::vector<anim_dir_entry> entries;
  read_entries(entries, count);
  paths.resize(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    anim_path_file& p = paths[i];
    if (!reader_.seek(long(entries[i].offset) + 12) || !reader_.read(p.record, 144)) error(1);
    // The fixed record is followed by the 32-byte names of the attached objects and then by the
    // 48-byte keys, so both counts are needed before reading on.
    const std::int32_t names = rd_i32(p.record, 104), keys = rd_i32(p.record, 116);
    if (!reader_.room(names, 32)) error(1);
    for (std::int32_t k = 0; k < names; ++k) {
      std::uint8_t b[32];
      char text[32];
      if (!reader_.read(b, 32)) error(1);
      rd_name(text, b, 0);
      p.attached.push_back(NameToCode(text));
    }
    if (!reader_.room(keys, 48)) error(1);
    p.keys.resize(std::size_t(keys) * 48);
    if (!reader_.read(p.keys.data(), p.keys.size())) error(1);
  }
}

void anim_lib::read_object_channels(anim_object_file& obj, std::int32_t channels) {
  if (!reader_.room(channels, 124)) error(1);
  obj.channels.resize(channels);
  for (anim_channel_file& c : obj.channels) {
    if (!reader_.read(c.record, 124)) error(1);
    const std::int32_t keys = c.key_count();
    if (!reader_.room(keys, kAnimKeyBytes)) error(1);
    c.keys.resize(std::size_t(keys) * kAnimKeyBytes);
    if (!reader_.read(c.keys.data(), c.keys.size())) error(1);
    // Remembered for read_full, which decides by it whether a lattice chunk must follow.
    if (c.code() == kChanLattice || c.code() == kChanLatticeChildren) obj.lattice_channel = true;
    if (!reader_.skip(12)) error(1);
  }
}

namespace {

void DecodeLatticeShape(const std::uint8_t* r, const std::uint8_t* first, lattice& l) {
  rd_name(l.name.text, r, 0);
  l.name.code = NameToCode(l.name.text);
  rd_name(l.name2.text, r, 32);
  l.name2.code = NameToCode(l.name2.text);
  l.shape_value = rd_i32(r, 64);
  // The grid sides come from the first shape's record for every shape, because the point arrays
  // were sized from it.
  l.nx = rd_i32(first, 68);
  l.ny = rd_i32(first, 72);
  l.nz = rd_i32(first, 76);
  l.n0 = rd_i32(r, 80);
  l.n1 = rd_i32(r, 84);
  l.n2 = rd_i32(r, 88);
  l.lower = {rd_f32(r, 96), rd_f32(r, 100), rd_f32(r, 104), rd_f32(r, 108)};
  l.upper = {rd_f32(r, 112), rd_f32(r, 116), rd_f32(r, 120), rd_f32(r, 124)};
}

bool GridSideFits(std::int32_t n) { return n >= 0 && n <= kLatticeMaxPoints; }

}  // namespace

void anim_lib::read_lattice(anim_object_file& obj, std::int32_t shapes) {
  obj.lattice.reset(new lattice_anim);
  obj.lattice->state = kStateFreesParts;
  // With no shapes the object still holds an empty lattice, which a lattice channel can attach its
  // curve to.
  if (shapes <= 0) return;
  std::uint8_t first[144];
  if (!reader_.read(first, 144)) error(1);
  const std::int32_t nx = rd_i32(first, 68), ny = rd_i32(first, 72), nz = rd_i32(first, 76);
  if (!GridSideFits(nx) || !GridSideFits(ny) || !GridSideFits(nz)) error(1);
  const std::int32_t points = nx * ny * nz;
  // Checks the bytes of all shapes at once, less the first record, which is already read. For 3
  // shapes of 2 by 2 by 2 points that is 2 * (144 + 128) + 128 = 672 bytes.
  if (!reader_.room(1, std::int64_t(shapes - 1) * (144 + std::int64_t(points) * 16) + std::int64_t(points) * 16))
    error(1);
  lattice* l = obj.lattice->alloc_shapes(shapes, points);
  for (std::int32_t s = 0; s < shapes; ++s) {
    std::uint8_t r[144];
    // The first record was consumed to learn the grid size, so it is copied instead of read again.
    if (s == 0) std::memcpy(r, first, 144);
    else if (!reader_.read(r, 144)) error(1);
    DecodeLatticeShape(r, first, l[s]);
    std::vector<std::uint8_t> b(std::size_t(points) * 16);
    if (!reader_.read(b.data(), b.size())) error(1);
    for (std::int32_t p = 0; p < points; ++p)
      l[s].points[p] = {rd_f32(b.data(), p * 16), rd_f32(b.data(), p * 16 + 4), rd_f32(b.data(), p * 16 + 8),
                        rd_f32(b.data(), p * 16 + 12)};
  }
  obj.lattice->shape_value = l[0].shape_value;
  obj.lattice->make_working();
}

void anim_lib::read_clusters(anim_object_file& obj, std::int32_t count) {
  if (!reader_.room(count, 112)) error(1);
  if (count == 0) return;
  obj.clusters = new anim_cluster[count];
  obj.cluster_count = count;
  obj.clusters->link_array(count);
  for (std::int32_t i = 0; i < count; ++i) {
    anim_cluster& c = obj.clusters[i];
    std::uint8_t r[112];
    if (!reader_.read(r, 112)) error(1);
    char text[32];
    rd_name(text, r, 64);
    // PlaceCluster compares this key with a curve's code to find the cluster that the curve
    // drives.
    c.key.set(text);
    const std::int32_t n = rd_i32(r, 96), m = rd_i32(r, 100);
    if (!reader_.room(n, 2) || m < 0) error(1);
    std::vector<std::uint8_t> b(std::size_t(n) * 2);
    if (!reader_.read(b.data(), b.size())) error(1);
    c.vertex_count = n;
    c.shape_count = m;
    c.indices = new std::uint16_t[n ? n : 1];
    // The indices are stored low byte first: the bytes 0x34 0x12 give 0x1234.
    for (std::int32_t k = 0; k < n; ++k) c.indices[k] = std::uint16_t(b[2 * k] | (b[2 * k + 1] << 8));
    // Each shape has one vector per vertex. The product is taken in 64 bits because two 32-bit
    // counts can exceed that range: 70000 by 70000 is 4.9 billion.
    const std::int64_t vectors = std::int64_t(n) * m;
    if (!reader_.room(vectors, 16)) error(1);
    b.resize(std::size_t(vectors) * 16);
    if (!reader_.read(b.data(), b.size())) error(1);
    c.vectors = new vec4[vectors ? vectors : 1];
    for (std::int64_t k = 0; k < vectors; ++k)
      c.vectors[k] = {rd_f32(b.data(), k * 16), rd_f32(b.data(), k * 16 + 4), rd_f32(b.data(), k * 16 + 8),
                      rd_f32(b.data(), k * 16 + 12)};
  }
}

// --- lights ---

void anim_lib::read_lights(anim_object* anim, long at) {
  std::uint8_t h[12];
  // Lights are optional, so a failed seek, a short read or another tag just ends the search
  // instead of calling error.
  if (!reader_.seek(at) || !reader_.read(h, 12) || !tag_is(h, "LIGL")) return;
  Warn("ANIMATONS not previst");
  std::vector<anim_dir_entry> entries;
  read_entries(entries, rd_i32(h, 8));
  if (entries.empty()) return;
  light* lights = new (std::nothrow) light[entries.size()];
  if (!lights) error(0);
  anim->lights = lights;
  anim->light_count = std::int32_t(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::uint8_t r[kLightRecordSize];
    if (!reader_.seek(long(entries[i].offset) + 12) || !reader_.read(r, sizeof r)) error(1);
    light& l = lights[i];
    light::decode(r, l);
    // This needs the decoded range, so it follows decode.
    l.set_range_terms(l.range);
    if (l.key_count < 0 || !reader_.room(l.key_count, kKeyRecordSize)) error(1);
    if (l.key_count == 0) continue;
    l.keys = new key_record[l.key_count];
    for (std::int32_t k = 0; k < l.key_count; ++k) {
      std::uint8_t b[kKeyRecordSize];
      if (!reader_.read(b, sizeof b)) error(1);
      l.keys[k] = key_record::decode(b);
    }
    // Linking comes after the loop because each assignment there replaces a whole record, links
    // included.
    l.keys->link_array(l.key_count);
  }
  lights->link_array(anim->light_count);
}
