#pragma once
// A model library: one ".mdl" file of models, each a chain of levels of detail, and the
// instances made from them (a model cloned with shared geometry into one memory block).
#include <array>
#include <cstdint>
#include <vector>

#include "engine/models/anim/lib_file.h"
#include "engine/models/model/ml_modelinfo.h"

class CEnFile;
struct mtr_lib;

constexpr std::int32_t kModelVersion = 113;
constexpr std::int32_t kMaxLevelObjects = 200;
constexpr int kObjectHeaderSize = 256;

using model_dir_entry = lib_dir_entry;

// One object header of a model file, field by field; the pointer words stay numbers.
struct model_object_header {
  std::int32_t number;
  char first_name[32];
  char second_name[32];
  std::int32_t key_count;
  std::uint32_t key_pointer;
  std::int32_t type;
  std::uint32_t data_present;
  float radius;
  vec4 rest_scale;
  vec4 rotation;
  vec4 rest_position;
  std::int32_t parent;
  std::int32_t sibling;
  std::int32_t child;
  std::int32_t vertex_anim_count;
  std::uint32_t vertex_anim_pointer;
  std::int32_t slot_count;
  std::uint32_t slot_pointer;
  std::int32_t kind;
  std::int32_t ik_param;
  std::int32_t ik_mode;
  float ik_values[5];
  ml_pose pose;
  std::uint32_t second_mesh;
  std::uint32_t flags;

  void decode(const std::uint8_t* bytes);
};

// What one object of a level brings from the file besides its header.
struct model_object_blocks {
  model_object_header header;
  void* data = nullptr;  // grid, mesh or bone data by type
  std::vector<key_record> keys;
  std::vector<std::array<std::uint8_t, 40>> slots;  // material-slot records
};

class model_lib {
 public:
  model_lib* prev;
  model_lib* next;
  char name[128];
  std::int32_t model_count;
  ml_modelinfo* models;     // newest first
  ml_modelinfo* instances;  // newest first
  char path[128];
  CEnFile* file;
  model_dir_entry* directory;
  std::int32_t directory_count;

  explicit model_lib(const char* name);
  ~model_lib();
  model_lib(const model_lib&) = delete;
  model_lib& operator=(const model_lib&) = delete;

  void reset(const char* name);
  void close();
  // 1 when the file opened and its directory was read, 0 when it does not open.
  int open_lib_file(const char* path);
  void load_all(int mode);
  int load_model(const char* name, int mode);
  ml_modelinfo* find_model(std::int32_t code) const;
  ml_modelinfo* create_instance(const char* name, mtr_lib* materials, int mode);
  // Releases one instance made here (unlinks it, frees its block).
  void destroy_instance(ml_modelinfo* instance);
  void sort_polygons(ml_modelinfo* instance);
  void mark_weighted_skins(ml_modelinfo* instance);
  void bind_materials(mtr_lib* materials);
  void bind_anims(anim_lib* list);
  void set_lod_table(float* table);
  void set_flags(std::uint32_t bits);
  void clear_flags(std::uint32_t bits);
  static ml_modelinfo* make_anim_model(light* l);
  [[noreturn]] static void error(int type);

  void unlink_instance(ml_modelinfo* m);

  ml_level* load_level(int j, const model_dir_entry& entry, int mode);

 private:
  lib_file reader_;

  void read_entries(std::vector<model_dir_entry>& out, std::int32_t count);
  void read_object(model_object_blocks& obj, int level);
  void read_keys(model_object_blocks& obj, int level);
  void read_grid(model_object_blocks& obj);
  void read_mesh(model_object_blocks& obj);
  void read_mesh_sub_block();
  void read_bone(model_object_blocks& obj);
  void read_influence(ml_influence& inf);
  void skip_vertex_anims(std::int32_t count);
  void read_slots(model_object_blocks& obj);
  void skip_second_mesh();
  void read_exact(void* out, std::size_t n);
  void check_room(std::int64_t count, std::int64_t record);
};

ml_level* QVmodel_to_intern(int level, std::vector<model_object_blocks>& objects, const model_dir_entry& entry,
                            int count, int mode);
