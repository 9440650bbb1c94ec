#pragma once
// One model: a library model (level 0 of a model library) or an instance of it, with its levels
// of detail, placement, bound animations, shadow model and level-of-detail table.
#include <cstdint>

#include "engine/models/anim/anim_lib.h"
#include "engine/models/anim/fcurve.h"
#include "engine/models/model/ml_object.h"
#include "engine/models/model/name_code.h"

class model_lib;
struct mtr_lib;
struct camera;
struct viewport;

// Model flags of the shadow set-up.
constexpr std::uint32_t kModelShadowDrawn = 0x20000;
constexpr std::uint32_t kModelShadowLevel = 0x40000;
// Name code of BACK: the model drawn at full brightness.
constexpr std::int32_t kBackModelCode = 0x1B131112;

// Meshes and vertices drawn, counted by the model drawing.
struct frame_statistics {
  std::int32_t meshes;
  std::int32_t vertices;
};
extern frame_statistics g_frame_stats;

// Model flags.
constexpr std::uint32_t kModelTransformed = 8;
constexpr std::uint32_t kModelKeepLevel = 0x200000;  // a lower level not destroyed with the model

// The fields every level record begins with.
struct ml_level {
  std::uint32_t flags;
  name_key key;
  std::int32_t level;  // model: current level of detail, -1 none; lower level: its index
  model_lib* library;
  ml_head* objects;  // root, first of the flat list
  std::int32_t object_count;
  ml_level* prev;
  ml_level* next;

  ml_head* root() const { return objects; }
};

struct ml_lodinfo : ml_level {
  static int s_live;
  struct ml_modelinfo* saved;  // the level-0 model
  std::uint32_t words[3];
  std::uint32_t ownership;

  ml_lodinfo();
  explicit ml_lodinfo(const char* name);
  ~ml_lodinfo();
  ml_lodinfo(const ml_lodinfo&) = delete;
  ml_lodinfo& operator=(const ml_lodinfo&) = delete;
  void set_ownership(std::uint32_t value);
  // Skinning references and bind pose of this level; `value` switches the pose on.
  void prepare_skin_lod(int value);
};

// Ray of a hit query: start (x, y, z), a fourth word, end (x, y, z).
struct ml_ray {
  float start[3];
  float word;
  float end[3];
};

struct ml_ray_hit {
  vec4 point;
  float words[4];  // from the polygon test: the face normal and a word
  float t;         // the caller's value is the largest accepted
  struct ml_modelinfo* model;
  ml_object* object;
  ml_polygon* polygon;
  std::int32_t hit;
};

struct ml_modelinfo : ml_level {
  static int s_live;
  float saved;  // the root's radius, kept while loading
  vec4 position;
  float angles[3];
  std::uint32_t word0;
  vec4 scale;
  mat4* matrix;
  float minus_one;
  anim_object* anims;
  anim_object* current_anim;
  std::uint32_t word1;
  std::uint32_t words2[4];
  std::int32_t level_count;
  float* lod_table;
  ml_level** levels;
  fcurve* curve;
  std::int32_t word3;
  std::uint32_t words4[2];
  std::uint8_t shadow_test;
  float light_factor;
  std::uint32_t word5;
  ml_modelinfo* shadow_caster;
  std::uint32_t word6;
  ml_modelinfo* shadow_model;
  std::uint32_t words7[2];
  std::uint32_t ownership;
  // Beside the record: the animation library bound (for its bind count).
  anim_lib* anim_library;

  ml_modelinfo();
  explicit ml_modelinfo(const char* name);
  ~ml_modelinfo();
  ml_modelinfo(const ml_modelinfo&) = delete;
  ml_modelinfo& operator=(const ml_modelinfo&) = delete;
  void init();
  // Releases what the objects of every level own, for records living in one block.
  void free_data();

  void bind_materials(mtr_lib* materials, int mode = 0);
  int bind_anim_lib(anim_lib* animations, model_lib* models);
  int bind_anim(anim_lib* animations, const char* name, int mode, int extra);
  int set_curanim(std::int32_t code);
  int update_anim_objects(light** out, const mat4& matrix);
  void bind_keys();
  // Twin arrays from `cursor` (advanced) when it is not null, else allocated.
  void link_lod_twins(ml_head**& cursor);

  void set_position(const vec4& v);
  void set_matrix(mat4* m);
  mat4* get_matrix() const { return matrix; }
  void calc_transform(float t);
  void flatten_positions(float t);

  ml_object* find_object(std::int32_t code) const;
  void set_flags(std::uint32_t bits);
  void clear_flags(std::uint32_t bits);
  void set_ownership(std::uint32_t value);
  void set_lod_table(float* table) { lod_table = table; }
  ml_level* select_lod(const camera* cam);
  void set_priority(float value);
  void set_tex_frame(float value);
  void set_tex_time(int frame);
  void set_tex_params(float ambient, float diffuse);
  void get_tex_params(float* ambient, float* diffuse) const;
  float get_tex_speed() const;

  // Skinning references and bind pose of level 0.
  void prepare_skin();
  // One view: the current level's shown objects through the vertex transform, culling and the
  // emitters (patch grids through the tessellator), then the shadow model.
  void draw(viewport* vp, int allow_aligned);
  // The planar shadow of this shadow model along the first chosen light; 1 when drawn.
  int draw_shadow(viewport* vp);
  // The lights of `lights` (null-terminated) that reach the model, then a null; `out` has room
  // for every light of the list and the null.
  void select_lights(light** out, light* const* lights) const;
  int hit_ray(ml_ray_hit& hit, const ml_ray& ray);
  bool calc_bone_box(float* min_x, float* min_y, float* min_z, float* max_x, float* max_y, float* max_z) const;

 private:
  mat4& placement(mat4& out, mat4& inverse) const;
  bool transform_root_special();
};

// Resolves bone influences against the objects of a level and gives each target mesh its skin
// pairs (one per influence on it).
void clc_skin_refs(ml_head* objects);
void resolve_bone_targets(ml_head* objects);
