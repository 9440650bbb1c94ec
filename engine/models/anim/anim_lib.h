#pragma once
// An animation library: one ".ANM" file of named animations, loaded into animated objects, and
// the binding tables through which models find each object's node or track per animation.
#include <cstdint>
#include <vector>

#include "engine/models/anim/anim_object.h"
#include "engine/models/anim/lib_file.h"

class CEnFile;

constexpr int kAnimBindingTables = 128;
// Keys of one packed object, all its channels together.
constexpr int kAnimScratchKeys = 10000;
constexpr int kAnimKeyBytes = 32;

using anim_dir_entry = lib_dir_entry;

// A binding table: for each animation index, the object's node or track (null for none).
struct anim_binding_table {
  std::int32_t size;
  void** entries;
};

struct anim_channel_file;  // one channel record and its keys as read
struct anim_path_file;
struct anim_object_file;

struct anim_lib {
  anim_lib* next;
  anim_lib* prev;
  char name[128];
  std::int32_t bind_count;
  std::int32_t loaded_count;
  anim_object* loaded;  // newest first
  std::int32_t directory_count;
  anim_binding_table tables[kAnimBindingTables];
  char path[128];
  CEnFile* file;
  anim_dir_entry* directory;

  explicit anim_lib(const char* name);
  ~anim_lib();
  anim_lib(const anim_lib&) = delete;
  anim_lib& operator=(const anim_lib&) = delete;

  void reset(const char* name);
  int open_lib_file(const char* path);
  int load(std::int32_t key);
  void add_anim(const char* name, std::uint8_t* scratch);
  void link_anim(anim_object* anim);
  void close();
  [[noreturn]] static void error(int code);

  // Entry `anim` of table `object_index`; null past either end.
  void* binding(int object_index, int anim) const;
  // Makes table `object_index` with `size` cleared entries (replacing none that exists).
  void** make_table(int object_index, int size);
  // Clears the entries of animation index `anim` in every table.
  void forget_bindings(int anim);
  bool has_tables() const;

  anim_object* build_object(std::vector<anim_object_file>& objects, std::vector<anim_path_file>& paths,
                            const char* anim_name);

 private:
  lib_file reader_;

  bool is_loaded(std::int32_t code) const;
  long read_full(anim_object*& out, const char* anim_name, std::int32_t count, long objects_at);
  void read_packed(anim_object*& out, const char* anim_name, std::int32_t count, std::uint8_t* scratch);
  void read_paths(std::vector<anim_path_file>& paths, std::int32_t count);
  void read_object_channels(anim_object_file& obj, std::int32_t channels);
  void read_lattice(anim_object_file& obj, std::int32_t shapes);
  void read_clusters(anim_object_file& obj, std::int32_t count);
  void read_lights(anim_object* anim, long at);
  void read_header(std::uint8_t header[12]);
  void read_entries(std::vector<anim_dir_entry>& out, std::int32_t count);
};
