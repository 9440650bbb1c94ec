#pragma once
// Animated objects: one loaded animation, either a list of nodes with function-curve channels
// (full form) or an array of packed key-curve tracks, plus its lights; and the bone data and
// influence records through which bones deform skinned meshes.
#include <cstdint>

#include "engine/models/anim/anim_path.h"
#include "engine/models/anim/fcurve.h"
#include "engine/models/anim/lattice.h"
#include "engine/models/anim/light.h"
#include "engine/models/geometry/maths.h"
#include "engine/models/model/name_code.h"

struct anim_lib;
struct ml_object;
struct ml_head;

// Channel codes of the animation files.
constexpr std::int32_t kChanScaleX = 1, kChanScaleY = 2, kChanScaleZ = 3;
constexpr std::int32_t kChanRotX = 4, kChanRotY = 5, kChanRotZ = 6;
constexpr std::int32_t kChanPathFraction = 7;
constexpr std::int32_t kChanCluster = 8, kChanCluster2 = 183;
constexpr std::int32_t kChanLattice = 66, kChanLatticeChildren = 67;
constexpr std::int32_t kChanPosX = 139, kChanPosY = 140, kChanPosZ = 141;
constexpr std::int32_t kChanRotationFraction = 251;

// Node flags.
constexpr std::uint32_t kNodeLattice = 0x400;
constexpr std::uint32_t kNodeLatticeChildren = 0x200;  // children get identity matrices
constexpr std::uint32_t kNodeLatticeWorld = 0x1000;

// Kinds of animated object.
constexpr std::int32_t kAnimFull = 1;
constexpr std::int32_t kAnimPacked = 4;
constexpr std::int32_t kAnimBlended = 0x14;

// The sign bit of a track's first word tells it from a node.
constexpr std::uint32_t kTrackFlag = 0x80000000u;

struct anim_scale {
  fcurve* x = nullptr;
  fcurve* y = nullptr;
  fcurve* z = nullptr;
  std::uint32_t word0 = 0;
  std::uint32_t word1 = 0;
  std::uint32_t state = 2;

  void set_state(std::uint32_t value);
  // With the frees-parts bit: the curves' keys and the curves.
  void destroy();
};

struct anim_cluster {
  name_key key;
  fcurve* curve;
  std::int32_t vertex_count;
  std::int32_t shape_count;
  std::uint16_t* indices;
  vec4* vectors;  // vertex_count x shape_count
  anim_cluster* prev;
  anim_cluster* next;
  std::uint32_t state;

  anim_cluster();
  ~anim_cluster();
  anim_cluster(const anim_cluster&) = delete;
  anim_cluster& operator=(const anim_cluster&) = delete;
  void set_state(std::uint32_t value) { state = replaced_state(state, value); }
  void link_array(int n);
};

struct anim_node {
  std::uint32_t flags;
  std::int32_t anim_code;
  std::int32_t object_code;
  float time;
  anim_path* path;
  std::uint32_t word0;
  anim_channel* position;
  anim_channel* rotation;
  lattice_anim* lattice;
  anim_cluster* clusters;  // the object's cluster array (one block)
  anim_scale* scale;
  anim_node* next;
  anim_node* prev;
  std::uint32_t word1;
  std::uint32_t word2;
  std::uint32_t state;

  anim_node();
  void set_state(std::uint32_t value);
  void link_array(int n);
};

struct anim_track {
  std::uint32_t flags;  // kTrackFlag; the mode word of the track's key curves
  std::int32_t first_code;
  std::int32_t object_code;
  key_curve* rot[3];
  key_curve* pos[3];
  anim_track* prev;
  anim_track* next;
  // The two blocks the track's curves and triples live in, handed back as they were made.
  key_curve* curve_block;
  key_triple* triple_block;

  void link_array(int n);
};

// A node or a track, as the binding tables and the objects' current tracks hold them.
inline bool is_packed_track(const void* p) {
  return p && (*static_cast<const std::uint32_t*>(p) & kTrackFlag);
}

struct anim_object {
  anim_lib* owner;
  union {
    anim_node* nodes;    // full form
    anim_track* tracks;  // packed form
  };
  std::int32_t node_count;
  std::int32_t index;
  std::int32_t kind;
  light* lights;  // first of the light array
  code_key key;
  anim_object* prev;
  anim_object* next;
  std::uint32_t state;
  // Blocks recorded when the parts were made, so the release hands back exactly them.
  std::int32_t light_count;
  anim_node* node_block;  // the node array (nodes made for paths are single)
  anim_path* path_block;

  anim_object();
  explicit anim_object(const char* name);
  anim_object(const anim_object&) = delete;
  anim_object& operator=(const anim_object&) = delete;
  void reset();
  // Frees what the object owns; the object itself stays.
  void release();
  void set_state(std::uint32_t value);
  bool packed() const { return (kind & 4) != 0; }

 private:
  void release_packed();
  void release_full();
  void free_block_nodes();
};

// One mesh that a bone deforms.
struct ml_influence {
  std::int32_t target_code;
  ml_head* target;
  std::int32_t vertex_count;
  std::uint16_t* indices;
  float* weights;  // percent; null when the vertices follow the bone fully
  ml_influence* prev;
  ml_influence* next;

  ml_influence();
  ~ml_influence();
  ml_influence(const ml_influence&) = delete;
  ml_influence& operator=(const ml_influence&) = delete;
};

// The type data of a bone object.
struct ml_bone_data {
  std::int32_t influence_count;
  ml_influence* influences;  // one new[] block
  ml_head* chain_root;
  mat4 skinning;
  mat4 inverse_bind;
  // An instance's bone reads the library bone's inverse bind matrix through this; null in a
  // library bone, whose own matrix is used.
  const mat4* shared_inverse_bind;

  ml_bone_data();
  ~ml_bone_data();
  ml_bone_data(const ml_bone_data&) = delete;
  ml_bone_data& operator=(const ml_bone_data&) = delete;
  void link();
  const mat4& bind_inverse() const { return shared_inverse_bind ? *shared_inverse_bind : inverse_bind; }
};
