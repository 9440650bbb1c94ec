#pragma once
// What the animation loader reads of one animation before the animated object is built.
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/models/anim/anim_lib.h"

// What the loader reads of one file before the animated object is built.
struct anim_channel_file {
  std::uint8_t record[124];
  std::vector<std::uint8_t> keys;  // 32 bytes each
  std::int32_t code() const { return rd_i32(record, 96); }
  std::int32_t key_count() const { return rd_i32(record, 100); }
};

struct anim_path_file {
  std::uint8_t record[144];
  std::vector<std::int32_t> attached;  // name codes of the attached names
  std::vector<std::uint8_t> keys;      // 48 bytes each
  anim_path* built = nullptr;
};

struct anim_object_file {
  anim_dir_entry entry;
  std::vector<anim_channel_file> channels;
  bool lattice_channel = false;
  std::unique_ptr<lattice_anim> lattice;
  anim_cluster* clusters = nullptr;  // one new[] block
  std::int32_t cluster_count = 0;

  anim_object_file() = default;
  anim_object_file(anim_object_file&&) = default;
  ~anim_object_file() {
    if (lattice) {
      lattice->set_state(kStateFreesParts);
      lattice->destroy();
    }
    delete[] clusters;
  }
};

