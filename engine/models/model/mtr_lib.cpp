/*
 * Loads materials and their textures from a library file, either into textures of the display or,
 * in software mode, into one shared pixel block with lookup tables. open_lib_file must come first;
 * load then picks the format, runs add_material for each directory entry, regroups the list and
 * closes the file. add_material reads a material and its texture set, finds the pictures by name
 * and fills each texture, reusing pixels already loaded under the same id. Whether pixel_block
 * exists decides how pixels are freed: as one block, or texture by texture through the display.
 */
#include "engine/models/model/mtr_lib.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "engine/display/d3d/d3d_interface.h"
#include "engine/display/records/mtr_records.h"
#include "engine/display/soft/soft_raster.h"
#include "engine/models/geometry/ownership.h"
#include "engine/models/model/name_code.h"
#include "engine/world/render_context.h"
#include "platform/mixer/en_file.h"
#include "platform/win32/message_box.h"
#include "platform/win32/process.h"

// One display for the whole class, shared by every library.
CD3DInterface* mtr_lib::display = &g_D3D;

namespace {

constexpr int kFormatHardware = 0;
constexpr int kFormatSoftware = 1;
// Bytes from one row of the software pixel block to the next. The v masks in add_material are
// scaled by it.
constexpr int kBlockRow = 256;

// Ends the load when a texture's place would fall outside the pixel block.
[[noreturn]] void Incompatible() { platform::FatalExit("mtrlib::add_material", "ERROR Incompatible loading format!", 1); }

// Rounds down, so 100 gives 6. Zero and negative sizes give 0.
int Log2(int n) { return n > 0 ? int(std::log(double(n)) / std::log(2.0)) : 0; }

// Every texture of every set of a material.
template <typename F>
void ForEachTexture(mtr_material* m, F f) {
  for (mtr_texset* s = m->pTexsets; s; s = s->pNext)
    for (mtr_texture* t = s->pFirst; t; t = t->pNext) f(t);
}

}  // namespace

// reset() drops pointers without freeing them and does not touch the three tables. They are set to
// null here because allocate_tables takes a null palette_rgb to mean that none exists yet.
mtr_lib::mtr_lib(const char* lib_name)
    : file(CreateEnFileInstance()), directory(nullptr), reader_(file) {
  materials = nullptr;
  material_count = 0;
  reset(lib_name);
  palette_rgb = nullptr;
  shade_table = nullptr;
  blend_table = nullptr;
}

mtr_lib::~mtr_lib() {
  close();
  while (materials) {
    mtr_material* m = materials;
    // Must run while m is still listed, because release_texture_id searches the library's list for
    // the textures to free.
    if (!pixel_block) release_textures(m);
    unlink_material(m);
    m->free_texsets();
    delete m;
  }
  // Freed after the loop, since a non-null pixel_block is what tells the loop that textures own no
  // pixels of their own.
  delete[] pixel_block;
  delete[] palette_rgb;
  delete[] shade_table;
  delete[] blend_table;
  file->Release();
}

// Meant for a library that holds nothing, as in the constructor: the list, directory and pixel
// block are forgotten, not freed.
void mtr_lib::reset(const char* lib_name) {
  links[0] = links[1] = nullptr;
  materials = nullptr;
  material_count = 0;
  reader_.close();
  directory = nullptr;
  directory_count = 0;
  copy_bounded(name, lib_name, sizeof name);
  StrUpper(name);
  pixel_block = nullptr;
  pixel_block_bpp = 1;
  pixel_block_row = kBlockRow;
  pixel_block_rows = 0;
}

// Materials and their pixels stay. Adding a material by name needs the directory, so that has to
// happen before this.
void mtr_lib::close() {
  reader_.close();
  directory_count = 0;
  delete[] directory;
  directory = nullptr;
}

// Ends the process. A type outside 0 to 2 shows text 1.
void mtr_lib::error(int type) {
  static const char* const kTexts[3] = {"mtr_lib:: Out of memory!", "mtr_lib:: Error in file structure!",
                                        "mtr_lib:: File open error!"};
  MessageBoxA(nullptr, kTexts[type >= 0 && type < 3 ? type : 1], "error", MB_OK);
  platform::FatalExit("mtrlib!", "error", 1);
}

void mtr_lib::read_entries(std::vector<mtr_dir_entry>& out, std::int32_t count) {
  if (!reader_.read_entries(out, count)) error(1);
}

// Returns 1 when opened and -1 when no file opens; wrong contents end the process. When a name
// with ".MLP" in any case does not open, the last extension is replaced: "hero.mlp" is tried again
// as "hero.MTP". path keeps the changed name, and load() passes it to read_palette.
int mtr_lib::open_lib_file(const char* lib_path) {
  copy_bounded(path, lib_path, sizeof path);
  reader_.close();
  if (!reader_.open(path)) {
    char upper[128];
    copy_bounded(upper, path, sizeof upper);
    StrUpper(upper);
    char* dot = std::strrchr(path, '.');
    if (!std::strstr(upper, ".MLP") || !dot) return -1;
    *dot = 0;
    copy_bounded(dot, ".MTP", sizeof path - std::size_t(dot - path));
    if (!reader_.open(path)) return -1;
  }
  // Two 12-byte heads in one read: the library's, with the version at 4, and the material list's,
  // with its size at 16 and its entry count at 20.
  std::uint8_t h[24];
  if (!reader_.read(h, 24)) error(1);
  if (rd_i32(h, 4) != kMaterialVersion)
    platform::FatalExit("mtr_lib::open_lib_file", "Incorrect MATERIAL library version!", 1);
  if (!tag_is(h, "MTLB") || !tag_is(h + 12, "MTLS")) error(1);
  std::vector<mtr_dir_entry> entries;
  read_entries(entries, rd_i32(h, 20));
  delete[] directory;
  directory = nullptr;
  directory_count = std::int32_t(entries.size());
  if (directory_count == 0) return 1;
  // The picture data starts after the two heads and the list: a list size of 1000 gives offset
  // 1024.
  data_offset = rd_i32(h, 16) + 24;
  directory = new (std::nothrow) mtr_dir_entry[directory_count];
  if (!directory) error(0);
  std::copy(entries.begin(), entries.end(), directory);
  return 1;
}

// The three tables are made together, so palette_rgb stands for all of them and a second call does
// nothing. They start zeroed.
void mtr_lib::allocate_tables() {
  if (palette_rgb) return;
  palette_rgb = new (std::nothrow) std::int32_t[256][3]();
  shade_table = new (std::nothrow) std::uint32_t[64 * 256]();
  blend_table = new (std::nothrow) std::uint32_t[3 * 4096]();
  if (!palette_rgb || !shade_table || !blend_table) error(0);
}

// Software format is used when the current context is in collect mode; with no context the
// hardware format is used. The tables must exist before load_all, because load_software stores
// pointers to them in the textures. The result of read_palette is ignored, so without a palette
// file the tables stay zero.
int mtr_lib::load(int frame, std::uint32_t texture_flags) {
  const bool software = current_render_context && current_render_context->mode == kModeCollect;
  if (software) {
    if (directory_count > 0) allocate_tables();
    read_palette(path);
  }
  load_all(software ? kFormatSoftware : kFormatHardware, frame, texture_flags);
  close();
  return 1;
}

// Regroups once after the last material rather than after each one.
void mtr_lib::load_all(int format, int frame, std::uint32_t texture_flags) {
  for (int i = 0; i < directory_count; ++i) add_material(directory[i].name, format, frame, texture_flags);
  regroup();
}

void mtr_lib::link_material(mtr_material* m) {
  m->pNext = materials;
  materials = m;
  ++material_count;
}

// Walks the links themselves, so the head needs no special case. A material that is not listed
// leaves the list and the count alone.
void mtr_lib::unlink_material(mtr_material* m) {
  for (mtr_material** p = &materials; *p; p = &(*p)->pNext)
    if (*p == m) {
      *p = m->pNext;
      m->pNext = nullptr;
      --material_count;
      return;
    }
}

// Textures in the pixel block are parts of one allocation and cannot be freed singly.
void mtr_lib::release_textures(mtr_material* m) {
  if (pixel_block) return;
  ForEachTexture(m, [&](mtr_texture* t) { release_texture_id(t->dwId); });
}

// Several textures can share one slot through share_texture. The first one with pixels frees it
// and every texture with that id loses its pointers, so three sharers cause one FreeTexture.
// Returns true when the id was found, even if its pixels were already gone.
bool mtr_lib::release_texture_id(std::uint32_t id) {
  bool any = false, freed = false;
  for (mtr_material* m = materials; m; m = m->pNext)
    ForEachTexture(m, [&](mtr_texture* t) {
      if (t->dwId != id) return;
      any = true;
      if (t->pPixels && !freed) {
        if (display && t->pSlot) display->FreeTexture(t);
        freed = true;
      }
      t->pPixels = nullptr;
      t->pSlot = nullptr;
    });
  return any;
}

// Needs an open library, and ends the process when the name is not in the directory. The texture
// set directly follows the material record in the file, so it must be read before
// read_picture_directories moves the position away.
int mtr_lib::add_material(const char* mat_name, int format, int frame, std::uint32_t texture_flags) {
  const mtr_dir_entry* e = nullptr;
  for (int i = 0; i < directory_count && !e; ++i)
    if (names_equal(directory[i].name, mat_name)) e = &directory[i];
  if (!e) platform::FatalExit("mtrlib::addmodel", "ERROR Material not found!", 1);
  std::uint8_t h[12], r[mtr_material::kRecordSize];
  if (!reader_.seek(e->offset) || !reader_.read(h, 12) || !tag_is(h, "MTDT")) error(1);
  if (!reader_.read(r, sizeof r)) error(1);
  mtr_material* m = new (std::nothrow) mtr_material(0);
  if (!m) error(0);
  mtr_material::from_record(r, sizeof r, m);
  // Keeps the kOwnKeep bits, drops the other ownership bits that came with the record and sets bit
  // 0.
  m->dwOwnership = (m->dwOwnership & kOwnKeep) | 1u;
  if (m->dwTexsetWord != 0) {
    read_texture_set(m, frame);
    picture_dir dir;
    read_picture_directories(dir);
    for (mtr_texture* t = m->pTexsets->pFirst; t; t = t->pNext) {
      // For 64 by 32 the shift is 6 and the u mask 63. The v mask is 31 << 6 = 1984 for hardware,
      // where rows are 64 apart, and 31 * 256 = 7936 in the block, where rows are 256 apart.
      t->iWidthLog2 = t->iRowShift = Log2(t->iWidth);
      t->dwUMask = std::uint32_t(t->iWidth - 1);
      t->dwVMask = format == kFormatSoftware ? std::uint32_t(t->iHeight - 1) * kBlockRow
                                             : std::uint32_t(t->iHeight - 1) << t->iWidthLog2;
      // Tried before the picture is looked up, so pixels under a known id are not loaded again.
      if (share_texture(t, m->pTexsets)) continue;
      int picture = -1;
      for (std::size_t i = 0; i < dir.pictures.size() && picture < 0; ++i)
        if (names_equal(dir.pictures[i].name, t->szName)) picture = int(i);
      if (picture < 0) continue;  // no picture: the texture stays without pixels
      if (format == kFormatHardware) load_hardware(t, dir, picture, texture_flags);
      else if (format == kFormatSoftware) load_software(t, dir, picture);
      else platform::FatalExit("mtrlib::add_material", "ERROR Incorrect loading format!", 1);
    }
  }
  m->dwOwnership = (m->dwOwnership & kOwnKeep) | 1u;
  link_material(m);
  return 1;
}

// A set of kind 10 keeps one texture of its list, chosen by frame. With 8 listed and frame 3,
// three records are skipped, the fourth is read and iNumTextures becomes 1. Other kinds read the
// whole list.
void mtr_lib::read_texture_set(mtr_material* m, int frame) {
  std::uint8_t r[mtr_texset::kRecordSize];
  if (!reader_.read(r, sizeof r)) error(1);
  mtr_texset* set = new (std::nothrow) mtr_texset(0);
  if (!set) error(0);
  mtr_texset::from_record(r, sizeof r, set);
  m->pTexsets = set;
  const std::int32_t listed = set->iNumTextures;
  // An empty list counts as damage, which is why textures[0] exists at the end.
  if (listed <= 0 || !reader_.room(listed, mtr_texture::kRecordSize)) error(1);
  int skip = 0;
  if (set->iKind == 10) {
    if (frame < 0 || frame >= listed) error(1);  // no such frame in the file's list
    set->iNumTextures = 1;
    skip = frame;
  }
  const int n = set->iNumTextures;
  std::vector<mtr_texture*> textures(n);
  if (skip > 0 && !reader_.skip(long(skip) * long(mtr_texture::kRecordSize))) error(1);
  for (int i = 0; i < n; ++i) {
    std::uint8_t t[mtr_texture::kRecordSize];
    if (!reader_.read(t, sizeof t)) error(1);
    textures[i] = new (std::nothrow) mtr_texture(0);
    if (!textures[i]) error(0);
    textures[i]->decode(t, sizeof t);
  }
  link_record_array(textures.data(), n);
  set->pFirst = textures[0];
}

// The palettes lie behind the pictures. The first head's size word leads to the palette list, and
// the saved position then leads back to the picture list.
void mtr_lib::read_picture_directories(picture_dir& dir) {
  std::uint8_t h[12];
  if (!reader_.seek(data_offset) || !reader_.read(h, 12)) error(1);
  const long payload = reader_.tell();
  if (!reader_.skip(rd_i32(h, 4)) || !reader_.read(h, 12) || !tag_is(h, "PLTL")) error(1);
  const std::int32_t palettes = rd_i32(h, 8);
  if (palettes > kMaxMaterialPalettes) error(1);
  read_entries(dir.palettes, palettes);
  if (!reader_.seek(payload) || !reader_.read(h, 12) || !tag_is(h, "PICL")) error(1);
  if (rd_i32(h, 4) < 0) error(1);
  // The picture list's size word serves as the number of rows in the pixel block, so this must run
  // before load_software allocates the block.
  pixel_block_rows = rd_i32(h, 4);
  pixel_block_row = kBlockRow;
  read_entries(dir.pictures, rd_i32(h, 8));
}

// Looks for the same id in the first texture set of each listed material, then among the earlier
// textures of this set, since its own material is not linked yet. The second loop stops at t, so a
// texture cannot share with itself.
bool mtr_lib::share_texture(mtr_texture* t, const mtr_texset* set) {
  const mtr_texture* from = nullptr;
  for (mtr_material* m = materials; m && !from; m = m->pNext)
    for (mtr_texture* x = m->pTexsets ? m->pTexsets->pFirst : nullptr; x && !from; x = x->pNext)
      if (x->dwId == t->dwId) from = x;
  for (mtr_texture* x = set->pFirst; x != t && !from; x = x->pNext)
    if (x->dwId == t->dwId) from = x;
  if (!from) return false;
  t->pPixels = from->pPixels;
  t->pSlot = from->pSlot;
  t->pPalette = from->pPalette;
  t->iColorKey = from->iColorKey;
  t->pBlendTable = from->pBlendTable;
  // Format, masks and shift are copied too, because load_software may have changed them on the
  // source and they must match the pixels.
  t->iFormat = from->iFormat;
  t->dwUMask = from->dwUMask;
  t->dwVMask = from->dwVMask;
  t->iRowShift = from->iRowShift;
  return true;
}

// The display supplies the memory first, and the size is checked against its slot before reading.
// A 64 by 64 picture at two bytes per pixel needs 8192 bytes.
void mtr_lib::load_hardware(mtr_texture* t, const picture_dir& dir, int picture, std::uint32_t texture_flags) {
  if (!display || !display->AllocTexture(t, texture_flags)) error(0);
  const mtr_format_info* f = mtr_format(t->iFormat);
  const std::size_t bytes = std::size_t(t->iWidth) * std::size_t(t->iHeight) * std::size_t(f ? f->iLibraryBytes : 0);
  if (!t->pPixels || !t->pSlot || bytes > std::size_t(t->pSlot->iSize)) error(1);
  if (!reader_.seek(long(dir.pictures[picture].offset) + 12) || !reader_.read(t->pPixels, bytes)) error(1);
  // One byte per pixel means palette indices; other formats are finished here.
  if (!f || f->iLibraryBytes != 1) return;
  // Palettes pair with pictures by position: picture 5 uses palette 5.
  if (std::size_t(picture) >= dir.palettes.size() || !t->pPalette) error(1);
  std::uint8_t b[512];
  if (!reader_.seek(long(dir.palettes[picture].offset) + 40) || !reader_.read(b, sizeof b)) error(1);
  auto* pal = static_cast<std::uint16_t*>(t->pPalette);
  for (int i = 0; i < 256; ++i) pal[i] = std::uint16_t(b[2 * i] | (b[2 * i + 1] << 8));
}

namespace {

// A "P" in the name's flag section (between the first "#" and the next, or the name's end).
bool NameFlagP(const char* name) {
  // "WALL#TP#01" has the flag. "PIPE#T" does not, as its P stands before the first "#", nor does
  // "A#B#P", where it comes after the second.
  const char* open = std::strchr(name, '#');
  if (!open) return false;
  for (const char* c = open + 1; *c && *c != '#'; ++c)
    if (*c == 'P') return true;
  return false;
}

}  // namespace

// Reads a texture stored as one unbroken run. pPixels must already point into the block.
void mtr_lib::read_block_run(mtr_texture* t, long at, std::size_t bytes) {
  const std::size_t size = std::size_t(pixel_block_row) * std::size_t(pixel_block_rows);
  const std::size_t start = std::size_t(t->pPixels - pixel_block);
  // Compares with the space left after start, so that a large sum cannot wrap round and pass.
  if (start > size || bytes > size - start) Incompatible();
  if (!reader_.seek(at) || !reader_.read(t->pPixels, bytes)) error(1);
}

void mtr_lib::read_block_rows(mtr_texture* t, long at, int bpp) {
  const std::size_t row_bytes = std::size_t(t->iWidth) * std::size_t(bpp);
  // A row may not run past the block's edge: at x = 192, 32 pixels of two bytes end exactly at 256
  // and 33 are refused.
  if (std::size_t(t->iBlockX) + row_bytes > std::size_t(kBlockRow) || t->iBlockY < 0 ||
      std::int64_t(t->iBlockY) + t->iHeight > pixel_block_rows)
    Incompatible();
  if (!reader_.seek(at)) error(1);
  // The file holds the rows packed, while in the block they lie 256 bytes apart, so each row is
  // read on its own.
  for (int r = 0; r < t->iHeight; ++r)
    if (!reader_.read(t->pPixels + std::size_t(r) * kBlockRow, row_bytes)) error(1);
}

void mtr_lib::load_software(mtr_texture* t, const picture_dir& dir, int picture) {
  if (t->iBlockX < 0) Incompatible();
  if (t->iWidth <= 0 || t->iHeight <= 0) error(1);
  if (!pixel_block) {
    // Made for the first texture that needs it and shared by the later ones. It starts zeroed, and
    // the extra byte keeps the size above zero.
    pixel_block = new (std::nothrow) std::uint8_t[std::size_t(pixel_block_row) * pixel_block_rows + 1]();
    if (!pixel_block) error(0);
  }
  const long at = long(dir.pictures[picture].offset) + 12;
  const std::size_t run = std::size_t(t->iWidth) * std::size_t(t->iHeight) * 2;
  // Formats 10, 1 and 5 lie as one run at byte iBlockX, two bytes per pixel, and their v mask is a
  // plain row number. Other formats are rectangles placed at iBlockX and iBlockY and keep the mask
  // scaled by 256.
  switch (t->iFormat) {
    case 10:
      // This shift counts bytes: a width of 64 gives 7, as a row takes 128 bytes. For formats 1
      // and 5 below it counts pixels and gives 6.
      t->iRowShift = Log2(t->iWidth) + 1;
      t->dwVMask = std::uint32_t(t->iHeight - 1);
      t->pPixels = pixel_block + t->iBlockX;
      read_block_run(t, at, run);
      t->pBlendTable = blend_table;
      break;
    case 1:
    case 5:
      t->iRowShift = Log2(t->iWidth);
      t->dwVMask = std::uint32_t(t->iHeight - 1);
      t->pPixels = pixel_block + t->iBlockX;
      read_block_run(t, at, run);
      break;
    default: {
      const mtr_format_info* f = mtr_format(t->iFormat);
      if (t->iBlockY < 0) Incompatible();
      t->pPixels = pixel_block + std::size_t(t->iBlockY) * kBlockRow + std::size_t(t->iBlockX);
      read_block_rows(t, at, f && f->iLibraryBytes > 0 ? f->iLibraryBytes : 1);
      const bool untinted = current_render_context && current_render_context->tint == 0;
      // Format 9 turns into format 6 when the name carries the flag or the context has no tint.
      // Indices from 224 up become 0, so 223 is kept and 224 is cleared.
      if (t->iFormat == 9 && (NameFlagP(t->szName) || untinted)) {
        for (int r = 0; r < t->iHeight; ++r)
          for (int c = 0; c < t->iWidth; ++c) {
            std::uint8_t& p = t->pPixels[std::size_t(r) * kBlockRow + c];
            if (p >= 224) p = 0;
          }
        t->iFormat = 6;
      }
      break;
    }
  }
  t->pPalette = shade_table;
}

namespace {

// The first texture's format decides the group. A material without textures goes last, with the
// unlisted formats.
int Group(const mtr_material* m) {
  const mtr_texture* t = m->pTexsets ? m->pTexsets->pFirst : nullptr;
  if (!t) return 3;
  switch (t->iFormat) {
    case 1: case 4: case 7: case 11: return 0;
    case 5: case 6: case 8: case 12: return 1;
    case 2: case 3: case 9: case 10: return 2;
    default: return 3;  // after the three groups
  }
}

}  // namespace

// Orders materials by group and keeps list order within one: groups 2, 0, 3, 0 become 0, 0, 2, 3.
// Contents move between the records, so a pointer taken before this call may name another material
// after it.
void mtr_lib::regroup() {
  std::vector<mtr_material*> slots;
  for (mtr_material* m = materials; m; m = m->pNext) slots.push_back(m);
  std::vector<mtr_material> contents;
  contents.reserve(slots.size());
  std::vector<int> order(slots.size());
  for (std::size_t i = 0; i < slots.size(); ++i) order[i] = int(i);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return Group(slots[a]) < Group(slots[b]); });
  // Copied out in full first, because writing in place would overwrite records still to be read.
  for (int i : order) contents.push_back(*slots[i]);
  // The records keep their places and links; their contents move.
  for (std::size_t i = 0; i < slots.size(); ++i) {
    mtr_material* next = slots[i]->pNext;
    *slots[i] = contents[i];
    // The assignment brings the source's link along, so the record's own link is put back to keep
    // the chain whole.
    slots[i]->pNext = next;
  }
}

// Looks for a ".PAL" file beside the library, with the name cut at its first dot. Returns false
// when the file is missing or shorter than 768 bytes. Without a colour display it returns true and
// leaves the tables as they are.
bool mtr_lib::read_palette(const char* base) {
  char pal_name[136];
  // Bounded to 128 of the 136 bytes, which leaves room for the extension.
  copy_bounded(pal_name, base, 128);
  if (char* dot = std::strchr(pal_name, '.')) *dot = 0;
  std::strcat(pal_name, ".PAL");
  CEnFile* f = CreateEnFileInstance();
  std::uint8_t palette[768];
  const bool ok = f->Open(pal_name, "rb") && f->Read(palette, 1, sizeof palette) == sizeof palette;
  f->Release();
  if (!ok) return false;
  if (!display || !display->m_bColor) return true;
  allocate_tables();
  build_tables(palette);
  return true;
}

namespace {

struct pixel_layout {
  int shift[3];   // red, green, blue
  bool wide_green;
};

// The shift places each channel in a 16-bit pixel. Green has six bits except in the 555 layout,
// and a screen not named here is taken as 565 with red on top.
pixel_layout Layout(SoftScreen s) {
  switch (s) {
    case kSoftScreenBgr565: return {{0, 5, 11}, true};
    case kSoftScreen555: return {{10, 5, 0}, false};
    default: return {{11, 5, 0}, true};
  }
}

}  // namespace

void mtr_lib::build_tables(const std::uint8_t* palette) {
  const DDPIXELFORMAT& pf = display->m_ScreenFormat;
  const SoftScreen screen = SoftScreenFromMasks(pf.dwRBitMask, pf.dwGBitMask, pf.dwBBitMask);
  const pixel_layout lay = Layout(screen);
  // Components are kept to six bits, which is why they are divided by 63 below.
  for (int c = 0; c < 256; ++c)
    for (int k = 0; k < 3; ++k) palette_rgb[c][k] = palette[c * 3 + k] & 63;
  // One row of 256 colours for each of 64 brightness steps. A full component at step 32 on a
  // five-bit channel gives 32 / 63 * 31 = 15.7, cut to 15; step 0 is black.
  for (int i = 0; i < 64; ++i)
    for (int c = 0; c < 256; ++c) {
      std::uint32_t px = 0;
      for (int k = 0; k < 3; ++k) {
        const float top = (k == 1 && lay.wide_green) ? 63.0f : 31.0f;
        const float v = float(palette_rgb[c][k]) / 63.0f * float(i) / 63.0f * top;
        px |= std::uint32_t(v) << lay.shift[k];
      }
      // The pixel is stored in both halves of the word, so 0xF800 becomes 0xF800F800.
      shade_table[i * 256 + c] = (px & 0xFFFF) | ((px & 0xFFFF) << 16);
    }
  SoftBuildScreenTables(screen);
  // One block of 4096 entries per channel, 16 strengths by 256 colours. The weights are 31 * 256
  // and 63 * 256, so a value carries eight fraction bits below the channel's own: full strength on
  // five bits is 7936, and strength 5 of 15 gives 2645.
  for (int k = 0; k < 3; ++k) {
    const bool six = k == 1 && lay.wide_green;
    const float weight = six ? 16128.0f : 7936.0f;
    const std::uint32_t mask = six ? 0x3FFF : 0x1FFF;
    for (int m = 0; m < 16; ++m)
      for (int c = 0; c < 256; ++c)
        blend_table[k * 4096 + m * 256 + c] =
            std::uint32_t(float(palette_rgb[c][k]) / 63.0f * float(m) / 15.0f * weight) & mask;
  }
}
