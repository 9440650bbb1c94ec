/*
 * Allocates the view's vertex arrays once, at full size, and rewinds their cursors when collecting
 * starts, which also publishes the context through the global pointer.
 */
#include "engine/world/render_context.h"

#include "engine/world/vertex_limit.h"

render_context* current_render_context = nullptr;

render_context::render_context() {
  vertex_limit = kDefaultVertexLimit;
  clip_store_.reset(new clip_space_entry[vertex_limit]());
  proj_store_.reset(new projected_entry[vertex_limit]());
  patch_store_.reset(new clip_vertex[kPatchWorkRecords]());
  clip_base = clip_store_.get();
  proj_base = proj_store_.get();
  patch_work = patch_store_.get();
  reset_collect();
}

render_context::~render_context() {
  // Another context may have become current since, so the pointer is cleared only while it still
  // names this one.
  if (current_render_context == this) current_render_context = nullptr;
}

void render_context::set_mode(std::int32_t m) {
  if (m == mode) return;
  mode = m;
  if (m == kModeCollect) {
    current_render_context = this;
    reset_collect();
  }
}

void render_context::reset_collect() {
  vertex_count = 0;
  clip_array = clip_end = clip_base;
  proj_array = proj_end = proj_base;
}
