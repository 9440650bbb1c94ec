#pragma once
// Model hierarchy objects: null and group nodes, patch grids, meshes and bones, in three kinds
// sharing one head: the full object (animation, IK, skinning), the compact level-of-detail
// object and the compact simple object. The kind bit in `flags` says which layout an object has.
#include <cstdint>

#include "engine/models/anim/anim_object.h"
#include "engine/models/anim/light.h"
#include "engine/models/geometry/maths.h"
#include "engine/models/geometry/mesh.h"

struct mtr_material;
struct mtr_texture;
struct viewport;
struct clip_vertex;
struct ml_head;
struct ml_modelinfo;
struct ml_ray;
struct ml_ray_hit;

// Object types.
constexpr std::int32_t kObjNull = 0;
constexpr std::int32_t kObjGrid = 1;
constexpr std::int32_t kObjMesh = 4;
constexpr std::int32_t kObjBone = 5;
constexpr std::int32_t kObjGroup = 6;

// Object flags.
constexpr std::uint32_t kObjActive = 1;
constexpr std::uint32_t kObjNormals = 2;
constexpr std::uint32_t kObjWeighted = 0x20;
constexpr std::uint32_t kObjAbsolute = 0x80;  // the position channel is ignored; `position` is used
constexpr std::uint32_t kObjConverted = 0x200;
constexpr std::uint32_t kKindFull = 0x100000;
constexpr std::uint32_t kKindSimple = 0x400000;
constexpr std::uint32_t kKindLod = 0x800000;
constexpr std::uint32_t kKindMask = 0x00F00000;
constexpr std::uint32_t kHeaderKind5 = 0x4000000;
constexpr std::uint32_t kHeaderKind6 = 0x8000000;
// Ownership bit of records living in one memory block with their model.
constexpr std::uint32_t kOwnOneBlock = 0x10;

// Scale, Euler angles and position of an object's rest pose.
struct ml_pose {
  vec4 scale;
  vec4 angles;
  vec4 position;
};

struct ml_matslot {
  static int s_live;
  std::uint8_t record[32];  // as stored in the file
  std::int32_t material_code;
  mtr_material* material;  // null until a material library is bound

  ml_matslot();
  ~ml_matslot();
  // From the 40-byte file record; the material stays null.
  void decode(const std::uint8_t* bytes);
};

// Bases of a patch direction.
constexpr std::int32_t kBasisBSpline = 2;
constexpr std::int32_t kBasisCardinal = 3;

// Byte offsets of the patch words in the grid record. Rows run in u, the points of a row in v.
enum : int {
  kGridBasisU = 0,
  kGridBasisV = 4,
  kGridColumns = 8,  // points per row: the count in v
  kGridRows = 12,    // the count in u
  kGridClosedU = 16,
  kGridClosedV = 20,
  kGridTensionU = 24,
  kGridTensionV = 28,
  kGridStepsU = 32,
  kGridStepsV = 36,
  kGridSlot = 40
};

// Power-basis rows of a cubic A t^3 + B t^2 + C t + D (x, y, z; the fourth floats mean nothing).
struct patch_coeffs {
  vec4 a, b, c, d;
};
// Forward-difference states of a curve and of its derivative.
struct patch_point_state {
  vec4 p, dp, ddp, dddp;
};
struct patch_slope_state {
  vec4 s, ds, dds;
};

struct ml_grid {
  static constexpr int kRecordSize = 92;
  std::uint8_t record[kRecordSize];  // as stored in the file
  std::int32_t columns;  // record word at byte 8
  std::int32_t rows;     // at byte 12
  vec4* points;          // rows x columns control points
  std::uint32_t ownership;

  void init();
  void release();

  std::int32_t word(int offset) const;
  float real(int offset) const;
  void set_word(int offset, std::int32_t value);

  // Camera-space control points into `out` (rows x columns entries): the grid's points through
  // `view`.
  void fill_control_points(vec4* out, const mat4& view) const;
  // Lit, textured triangles of the whole surface for the view; nothing without a texture.
  void TessellatePatch(clip_vertex* work, const vec4* points, viewport* vp, ml_head* obj,
                       light* const* lights, const vec3& eye);
  // Any basis other than 2 or 3 ends the process with code 1.
  static void segment_coeffs(patch_coeffs& out, const vec4* p0, const vec4* p1, const vec4* p2,
                             const vec4* p3, float tension, std::int32_t basis);
  static void forward_diff_with_slope(const patch_coeffs& c, float h, float h2, float h3,
                                      patch_point_state& point, patch_slope_state& slope);
  static void forward_diff(const patch_coeffs& c, float h, float h2, float h3, patch_point_state& point);
  static int emit_cells(int rows, int columns, int row_stride, clip_vertex* grid, mtr_texture* texture,
                        viewport* vp, const vec3& eye);
};

struct ml_skin_pair {
  static int s_live;
  ml_bone_data* bone;
  ml_influence* influence;
  ml_head* bone_object;  // the object whose data `bone` is
  ml_skin_pair();
  ~ml_skin_pair();
};

struct ml_object;
struct ml_lodobject;
struct ml_simpleobject;

// The head every kind begins with.
struct ml_head {
  std::uint32_t flags;
  std::int32_t alt_code;
  std::int32_t id;
  std::int32_t type;
  void* data;  // ml_grid, ml_mesh or ml_bone_data by type
  ml_head* parent;
  ml_head* sibling;
  ml_head* child;
  ml_head* prev;
  ml_head* next;
  std::int32_t index;

  // The LOD bit names the layout first: the LOD copies of a simple object carry both bits.
  bool is_full() const { return (flags & kKindSimple) == 0 && (flags & kKindLod) == 0; }
  bool is_simple() const { return (flags & kKindSimple) != 0 && (flags & kKindLod) == 0; }
  bool is_lod() const { return (flags & kKindLod) != 0; }
  ml_mesh* mesh() const { return type == kObjMesh ? static_cast<ml_mesh*>(data) : nullptr; }
  ml_bone_data* bone() const { return type == kObjBone ? static_cast<ml_bone_data*>(data) : nullptr; }
  ml_object* full();
  ml_lodobject* lod();
  ml_simpleobject* simple();
  // The slot table of whichever kind this is.
  ml_matslot* slot_table(std::int32_t* count);

  void clear_head(std::uint32_t initial_flags);
};

struct ml_object : ml_head {
  static int s_live;
  float radius;
  vec4 rest_position;
  vec4 position;
  vec4 scale;
  vec4 rest_scale;
  vec4 rotation;
  mat4 world;
  mat4 reference;
  std::int32_t slots_owned;
  std::int32_t slot_count;
  ml_matslot* slots;
  std::int32_t twin_count;
  ml_head** twins;
  void* track;  // anim_node or anim_track (sign bit of its first word)
  std::int32_t key_count;
  key_record* keys;
  ml_skin_pair* skin_pairs;
  std::int32_t skin_pair_count;
  std::int32_t ik_param;
  std::int32_t ik_mode;
  std::int32_t ik_done;
  float ik_length;
  float ik_twist;
  std::int32_t ik_word0;
  float ik_reference;
  std::int32_t ik_word1;
  ml_pose* pose;
  std::uint32_t ownership;
  // Beside the record: room of the skin-pair array; whether `twins` lives in the model's block.
  std::int32_t skin_pair_room;
  bool twins_in_block;

  ml_object();
  ~ml_object();
  ml_object(const ml_object&) = delete;
  ml_object& operator=(const ml_object&) = delete;
  void init();
  void set_ownership(std::uint32_t value) { ownership = value | (ownership & kOwnKeep); }
  std::uint32_t decide_kind(int mode);
  void copy_to(ml_head* target) const;
  ml_head* alloc_same_kind() const;
  // Constructs an object of the kind this object names in `memory` (room for an ml_object).
  ml_head* construct_same_kind(void* memory) const;
  void link_array(int n);
  // Releases what the ownership word says the object owns (the destructor does this too).
  void release_data();

  // Hierarchy transform and position flattening.
  void calc_transform(mat4 A, mat4 B, vec4 s, float t, int k, const void* X);
  void flatten_positions(const mat4& M, std::int32_t a, std::int32_t b);
  // Bind pose of this object, its following siblings and their descendants.
  void calc_bind_pose(mat4 M, ml_head* R, std::uint32_t F);
  void free_poses();

  // Inverse kinematics.
  mat4& solve_ik(mat4& out, float tx, float ty, float tz);
  void solve_chain(ml_object* bone, float reach, vec4 acc, vec4 target, float offset, float angle, float s);
  float chain_offset(float a, float b, float s) const;
  mat4& aim(mat4& out, const vec4& direction) const;
  ml_object* chain_end();
  // Ray hit of a mesh object.
  void hit_ray(const ml_ray& ray, int mode, ml_modelinfo* model, ml_ray_hit& hit);
  // The mesh into the current render context's clip-space array; 1 when a lattice deformed it.
  std::int32_t transform_vertices(const mat4* clip, const mat4* proj, const mat4* cam_to_world,
                                  std::int32_t translation_only, std::uint32_t model_flags);

  ml_object* parent_full() const { return parent ? static_cast<ml_object*>(parent) : nullptr; }
  ml_object* child_full() const { return child ? static_cast<ml_object*>(child) : nullptr; }
  ml_object* sibling_full() const { return sibling ? static_cast<ml_object*>(sibling) : nullptr; }

 private:
  void transform_step(mat4& A, mat4& B, const vec4& s, float t, int k, const void* X);
};

struct ml_lodobject : ml_head {
  static int s_live;
  ml_head* twin;  // the level-0 object with the same id
  std::int32_t slots_owned;
  std::int32_t slot_count;
  ml_matslot* slots;
  ml_skin_pair* skin_pairs;
  std::int32_t skin_pair_count;
  std::uint32_t ownership;
  // Beside the record: the pose copy while the level is prepared, and the skin-pair room.
  ml_pose* pose;
  std::int32_t skin_pair_room;

  ml_lodobject();
  ~ml_lodobject();
  ml_lodobject(const ml_lodobject&) = delete;
  ml_lodobject& operator=(const ml_lodobject&) = delete;
  void set_ownership(std::uint32_t value) { ownership = value | (ownership & kOwnKeep); }
  void release_data();
  void calc_bind_pose(mat4 M, ml_head* R, int X, std::uint32_t F);
  void free_poses();
  // Lower levels of ordinary models transform nothing.
  std::int32_t transform_vertices(const mat4* clip, const mat4* proj, const mat4* cam_to_world,
                                  std::int32_t translation_only, std::uint32_t model_flags);
  // Lower levels of simple models: translated to the twin's rest position.
  std::int32_t transform_vertices_simple(const mat4* clip, const mat4* proj, const mat4* cam_to_world,
                                         std::uint32_t model_flags);
};

struct ml_simpleobject : ml_head {
  static int s_live;
  float radius;
  vec4 rest_position;
  std::int32_t slots_owned;
  std::int32_t slot_count;
  ml_matslot* slots;
  std::int32_t twin_count;
  ml_head** twins;
  std::uint32_t ownership;
  bool twins_in_block;

  ml_simpleobject();
  ~ml_simpleobject();
  ml_simpleobject(const ml_simpleobject&) = delete;
  ml_simpleobject& operator=(const ml_simpleobject&) = delete;
  void set_ownership(std::uint32_t value) { ownership = value | (ownership & kOwnKeep); }
  void release_data();
  std::int32_t transform_vertices(const mat4* clip, const mat4* proj, const mat4* cam_to_world,
                                  std::uint32_t model_flags);
};

inline ml_object* ml_head::full() { return static_cast<ml_object*>(this); }
inline ml_lodobject* ml_head::lod() { return static_cast<ml_lodobject*>(this); }
inline ml_simpleobject* ml_head::simple() { return static_cast<ml_simpleobject*>(this); }

// Sets the ownership of an object of any kind.
void set_object_ownership(ml_head* o, std::uint32_t value);
std::uint32_t object_ownership(const ml_head* o);
// copy_to for a source of any kind: compact sources are copied whole.
void copy_object(const ml_head* src, ml_head* dst);
// Destroys and frees an object made with new, by its kind.
void delete_object(ml_head* o);
// Runs the destructor of an object that lives in a block, by its kind.
void destroy_object_in_place(ml_head* o);
// The world placement of an object of any kind: a full object's world matrix (a LOD object
// takes its twin's); a simple object, or the LOD copy of one, stands at `origin` plus its rest
// position scaled by `scale`, translated only.
mat4 object_world(ml_head* o, const vec4& origin, const vec4& scale);

// Reads an object's points for the lights' key targets.
void install_key_target_reader();
