#pragma once
// The render context: the state of the view being drawn that the geometry stage and the display
// layer reach through the current-context pointer.
#include <cstdint>
#include <memory>

#include "engine/models/geometry/clip_vertex.h"

struct light;
struct camera;
struct ml_modelinfo;
struct ml_object;
class model_lib;

// One clip-space entry per vertex of the object being drawn (48 bytes, at the vertex's index).
struct clip_space_entry {
  float x, y, z, w;     // clip space
  float nx, ny, nz;     // transformed normal
  float n_undefined;
  float u, v;
  std::uint32_t intensity;  // the pre-lit intensity's bits
  std::uint32_t outcode;
};
static_assert(sizeof(clip_space_entry) == 48, "clip-space entries are twelve words");

// The emitters' per-vertex screen values, same stride and index as the clip-space array.
struct projected_entry {
  float unused0[4];
  float sx, sy;  // byte 16, 20
  float unused1;
  float rhw;  // byte 28
  float unused2;
  std::uint32_t outcode;  // byte 36
  float unused3[2];
};
static_assert(sizeof(projected_entry) == 48, "projected entries match the clip-space stride");

constexpr std::int32_t kModeNone = -1;
constexpr std::int32_t kModeCollect = 1;  // software renderer: gather the vertices of a view
constexpr std::int32_t kModeHardware = 2;

// Room of the patch work array in clip_vertex records.
constexpr int kPatchWorkRecords = 9;

struct render_context {
  light** lights = nullptr;  // null-terminated
  std::int32_t mode = kModeNone;
  std::int32_t view_number = 0;  // objects are drawn when their flag bit 12 + n is set
  float light_level = 1.0f;
  float texture_time = 0.0f;
  clip_space_entry* clip_array = nullptr;  // entries of the object being drawn
  clip_vertex* patch_work = nullptr;       // at least kPatchWorkRecords records
  projected_entry* proj_array = nullptr;
  // Collecting mode: end of the current object's entries and the running count of the view.
  clip_space_entry* clip_end = nullptr;
  projected_entry* proj_end = nullptr;
  std::int32_t vertex_count = 0;
  // Start of the view's arrays (vertex_limit entries each).
  clip_space_entry* clip_base = nullptr;
  projected_entry* proj_base = nullptr;
  ml_modelinfo* model = nullptr;  // being drawn
  ml_object* object = nullptr;
  std::uint32_t object_id = 0;      // copied by the display layer's pick test
  std::int32_t polygon_index = 0;
  camera* cur_camera = nullptr;
  std::uint32_t tint = 1;
  model_lib* libraries = nullptr;  // head of the model-library list
  // Engine options and fixed values.
  std::int32_t cell_pass = 0;
  std::int32_t flagged_objects = 0;
  float shadow_threshold = 0.6f;
  std::int32_t pass = 2;
  float sun_intensity[2] = {0.5f, 0.0f};
  std::int32_t fixed_count = 1000;
  std::int32_t fixed_flag = 1;
  void* scene_object = nullptr;

  // Sets vertex_limit and allocates the vertex arrays and the patch work array.
  render_context();
  render_context(const render_context&) = delete;
  render_context& operator=(const render_context&) = delete;
  ~render_context();

  // Nothing when the mode is already current. Mode 1 makes this the current context and starts
  // the running count again.
  void set_mode(std::int32_t m);
  // Running count 0 and the array pointers at the start of the view's arrays.
  void reset_collect();

 private:
  std::unique_ptr<clip_space_entry[]> clip_store_;
  std::unique_ptr<projected_entry[]> proj_store_;
  std::unique_ptr<clip_vertex[]> patch_store_;
};

extern render_context* current_render_context;
