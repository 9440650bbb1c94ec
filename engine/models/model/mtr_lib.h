#pragma once
// A material library: one ".mtp" (or ".mlp") file turned into the display back end's material,
// texture-set and texture records; in a hardware mode each texture gets a Direct3D slot, in the
// software mode all pictures share one pixel block and the library builds the colour tables.
#include <cstdint>
#include <vector>

#include "engine/models/anim/lib_file.h"

class CEnFile;
class CD3DInterface;
struct mtr_material;
struct mtr_texture;
struct mtr_texset;

constexpr std::int32_t kMaterialVersion = 112;
constexpr int kMaxMaterialPalettes = 2000;

using mtr_dir_entry = lib_dir_entry;

struct mtr_lib {
  void* links[2];
  char name[128];
  std::int32_t material_count;
  mtr_material* materials;  // newest first
  char path[128];
  CEnFile* file;
  mtr_dir_entry* directory;
  std::int32_t directory_count;
  std::int32_t data_offset;
  std::uint8_t* pixel_block;
  std::int32_t pixel_block_bpp;
  std::int32_t pixel_block_row;
  std::int32_t pixel_block_rows;
  std::int32_t (*palette_rgb)[3];  // 256 colours
  std::uint32_t* shade_table;      // 64 levels x 256 colours
  std::uint32_t* blend_table;      // three planes of 4096 words

  explicit mtr_lib(const char* name);
  ~mtr_lib();
  mtr_lib(const mtr_lib&) = delete;
  mtr_lib& operator=(const mtr_lib&) = delete;

  void reset(const char* name);
  void close();
  // 1, or -1 when the file does not open (".MLP" is retried as ".MTP").
  int open_lib_file(const char* path);
  int load(int frame, std::uint32_t texture_flags);
  void load_all(int format, int frame, std::uint32_t texture_flags);
  int add_material(const char* name, int format, int frame, std::uint32_t texture_flags);
  void link_material(mtr_material* m);
  void unlink_material(mtr_material* m);
  void release_textures(mtr_material* m);
  bool release_texture_id(std::uint32_t id);
  [[noreturn]] static void error(int type);
  bool read_palette(const char* name);

  // The Direct3D layer the library registers its textures with (the global one by default).
  static CD3DInterface* display;

 private:
  struct picture_dir {
    std::vector<mtr_dir_entry> pictures;
    std::vector<mtr_dir_entry> palettes;
  };

  lib_file reader_;

  void allocate_tables();
  void read_entries(std::vector<mtr_dir_entry>& out, std::int32_t count);
  void read_texture_set(mtr_material* m, int frame);
  void read_picture_directories(picture_dir& dir);
  bool share_texture(mtr_texture* t, const mtr_texset* set);
  void load_hardware(mtr_texture* t, const picture_dir& dir, int picture, std::uint32_t texture_flags);
  void load_software(mtr_texture* t, const picture_dir& dir, int picture);
  void read_block_rows(mtr_texture* t, long at, int bytes_per_pixel);
  void read_block_run(mtr_texture* t, long at, std::size_t bytes);
  void regroup();
  void build_tables(const std::uint8_t* palette);
};
