// Mesh polygon emission: projection once per vertex, texture frames, lighting once per vertex
// through the intensity word, whole-polygon accept and reject by outcodes, clipping of the rest.
#include <cmath>
#include <cstring>

#include "engine/display/records/mtr_records.h"
#include "engine/models/anim/light.h"
#include "engine/models/geometry/camera.h"
#include "engine/models/geometry/emit_helpers.h"
#include "engine/models/geometry/object_flags.h"
#include "engine/models/geometry/polygon_fan.h"
#include "engine/models/geometry/polygon_sink.h"
#include "engine/models/model/ml_object.h"
#include "engine/world/render_context.h"
#include "engine/world/view_projection.h"

// A null result means no usable texture set: the object or its table is null, the slot index is
// out of range, or the slot has no material. The functions that take the result handle null
// themselves, so callers pass it on unchecked.
mtr_texset* slot_texset(ml_head* obj, std::int32_t slot) {
  std::int32_t count = 0;
  ml_matslot* slots = obj ? obj->slot_table(&count) : nullptr;
  if (!slots || slot < 0 || slot >= count || !slots[slot].material) return nullptr;
  return slots[slot].material->pTexsets;
}

mtr_texture* texture_frame(const mtr_texset* ts) {
  if (!ts) return nullptr;
  const std::int32_t n = ts->iNumTextures;
  if (n == 1) return ts->pFirst;
  if (!ts->pFirst) return nullptr;
  // A negative time in the set hands control to the context's time, which all such sets share.
  float time = ts->fFrameTime >= 0.0f ? ts->fFrameTime : current_render_context->texture_time;
  // A time before the first frame shows the first frame.
  if (!(time >= 0.0f)) time = 0.0f;
  // Nearest, ties to even (the default rounding mode).
  long i = std::lrint(time * static_cast<float>(n));
  // The order of the two clamps matters for a frame count of 0: the index first becomes -1, then
  // 0, so the first frame is returned.
  if (i >= n) i = n - 1;
  if (i < 0) i = 0;
  mtr_texture* t = ts->pFirst;
  // The walk also stops at the end of the list, so a list shorter than the frame count yields its
  // last texture.
  for (; i > 0 && t->pNext; --i) t = t->pNext;
  return t;
}

namespace {

constexpr int kMaxCorners = 4;

// Arguments of one emit call. Both arrays are indexed by vertex number, so entry i of each
// describes the same vertex.
struct emit_job {
  clip_space_entry* clip;
  projected_entry* proj;
  viewport* vp;
  ml_head* obj;
  bool shadow = false;
  float depth = 0.0f;
};

// Corners are byte offsets, but the projected entries are reached by vertex number: offset 96 is
// vertex 2.
std::uint32_t corner_index(std::uint32_t offset) { return offset / kVertexStride; }

int entry_outcode(const frustum& f, const clip_space_entry& e) {
  clip_vertex c;
  c.v[kCvX] = e.x, c.v[kCvY] = e.y, c.v[kCvZ] = e.z, c.v[kCvW] = e.w;
  return camera::outcode(f, c);
}

// Clipping can create vertices that were never projected, so each record it returns gets its
// screen position from its own w here.
void project_record(float* v) {
  using namespace view_projection;
  v[kCvRhw] = 1.0f / v[kCvW];
  v[kCvSx] = v[kCvRhw] * Sx * v[kCvX] + Cx;
  v[kCvSy] = Cy - v[kCvRhw] * Sy * v[kCvY];
}

// With outcodes false every code is 0, and submit then takes every polygon whole without calling
// the clipper.
void project_vertices(const ml_mesh& mesh, const emit_job& j, bool outcodes) {
  using namespace view_projection;
  for (int i = 0; i < mesh.vertex_count; ++i) {
    const clip_space_entry& e = j.clip[i];
    projected_entry& p = j.proj[i];
    p.outcode = outcodes ? static_cast<std::uint32_t>(entry_outcode(j.vp->frust, e)) : 0u;
    // A vertex with a code keeps whatever screen values its entry held before. They never reach
    // the sink, because a polygon using such a vertex is either dropped or clipped and projected
    // again.
    if (p.outcode != 0) continue;
    p.rhw = 1.0f / e.w;
    p.sx = p.rhw * Sx * e.x + Cx;
    p.sy = Cy - p.rhw * Sy * e.y;
  }
}

// The bits are copied, not converted, so the word holds a float whatever its declared type.
float intensity_of(const clip_space_entry& e) {
  float f;
  std::memcpy(&f, &e.intensity, sizeof f);
  return f;
}

void set_intensity(clip_space_entry& e, float f) { std::memcpy(&e.intensity, &f, sizeof f); }

// The zero fill gives the fields not set below a defined value. The screen fields may be stale for
// a vertex with an outcode; submit replaces them after clipping.
void build_record(clip_vertex& r, const emit_job& j, std::uint32_t index, float light_value) {
  std::memset(&r, 0, sizeof r);
  const clip_space_entry& e = j.clip[index];
  const projected_entry& p = j.proj[index];
  r.v[kCvX] = e.x, r.v[kCvY] = e.y, r.v[kCvZ] = e.z, r.v[kCvW] = e.w;
  r.v[kCvU] = e.u, r.v[kCvV] = e.v;
  r.v[kCvSx] = p.sx, r.v[kCvSy] = p.sy, r.v[kCvRhw] = p.rhw;
  r.v[kCvLight] = light_value;
}

// Runs only after clipping and projection, so the clipper still works with the real z.
void flatten_depth(clip_vertex* r, int n, float depth) {
  for (int i = 0; i < n; ++i) r[i].v[kCvZ] = depth;
}

// Whole, dropped or clipped by the OR and AND of the corner outcodes.
void submit(const emit_job& j, clip_vertex* rec, const std::uint32_t* codes, int k, mtr_texture* tex,
            int priority) {
  // Corner codes 1, 0, 0 give any = 1 and all = 0: the polygon is clipped. Codes 1, 1, 3 give all
  // = 1: every corner is beyond the same plane, so nothing can be visible and the polygon is
  // dropped.
  std::uint32_t any = 0, all = ~0u;
  for (int i = 0; i < k; ++i) any |= codes[i], all &= codes[i];
  if (any == 0) {
    if (j.shadow) flatten_depth(rec, k, j.depth);
    submit_polygon(k, rec, nullptr, tex, priority);
    return;
  }
  if (all != 0) return;
  clip_vertex work[kClipWorkRecords];
  int count = k;
  // The count goes in as the corner count and comes back as the size of the result. Read the
  // result through the returned pointer, which is null when there is none.
  clip_vertex* out = camera::clip_polygon(j.vp->frust, rec, work, count, static_cast<int>(any));
  if (!out || count == 0) return;
  for (int i = 0; i < count; ++i) project_record(out[i].v);
  if (j.shadow) flatten_depth(out, count, j.depth);
  DrawPolygonFan(out, count, tex, priority);
}

// Records of the corners `order` of a polygon, then submission.
void submit_corners(const emit_job& j, const ml_polygon& p, const int* order, int k, const float* light,
                    mtr_texture* tex) {
  // Far larger than four corners need, because submit hands this array to the clipper as one of
  // its two work arrays.
  clip_vertex rec[kClipWorkRecords];
  std::uint32_t codes[kMaxCorners];
  for (int i = 0; i < k; ++i) {
    const std::uint32_t index = corner_index(p.corners[order[i]]);
    // Light is indexed by corner number, not by position in the order: the second record of the
    // half (0, 2, 3) takes light[2].
    build_record(rec[i], j, index, light[order[i]]);
    codes[i] = j.proj[index].outcode;
  }
  submit(j, rec, codes, k, tex, p.priority);
}

constexpr int kInOrder[4] = {0, 1, 2, 3};
// Shares the diagonal 0-2 with the first half (0, 1, 2), so the two triangles cover the
// quadrilateral without overlap.
constexpr int kSecondHalf[3] = {0, 2, 3};

// Any count other than 4 is read as 3, which keeps every loop within the arrays of kMaxCorners.
int corners_of(const ml_polygon& p) { return p.count == 4 ? 4 : 3; }

void submit_whole(const emit_job& j, const ml_polygon& p, const float* light, mtr_texture* tex) {
  submit_corners(j, p, kInOrder, corners_of(p), light, tex);
}

// Pass 2 without outlines: a quadrilateral that needs clipping goes as two triangles.
void submit_split(const emit_job& j, const ml_polygon& p, const float* light, mtr_texture* tex) {
  if (corners_of(p) == 4) {
    std::uint32_t any = 0;
    // Each half is then classified by itself. With codes 0, 0, 0, 1 the first triangle goes out
    // whole and only the second is clipped.
    for (int i = 0; i < 4; ++i) any |= j.proj[corner_index(p.corners[i])].outcode;
    if (any != 0) {
      submit_corners(j, p, kInOrder, 3, light, tex);
      submit_corners(j, p, kSecondHalf, 3, light, tex);
      return;
    }
  }
  submit_whole(j, p, light, tex);
}

// Fills only the corners in use; the values must already be in the clip-space array when the
// emitter is called.
void stored_light(const emit_job& j, const ml_polygon& p, float* light) {
  for (int i = 0; i < corners_of(p); ++i) light[i] = intensity_of(j.clip[corner_index(p.corners[i])]);
}

struct lighting {
  vec3 d{0.0f, 0.0f, 0.0f};
  float intensity = 0.0f;
  bool has_light = false;
};

lighting first_light(light* const* lights) {
  lighting l;
  // An empty list leaves the ambient term alone.
  if (!lights || !lights[0]) return l;
  const light& f = *lights[0];
  // The light's position fields serve directly as the vector D of the dot product, unnormalised.
  // Only the first light and its first colour component count.
  l.d = {f.position.x, f.position.y, f.position.z};
  l.intensity = f.colour[0];
  l.has_light = true;
  return l;
}

// Each corner not yet lit in this call gets ambient + max(0, N . D) x diffuse, kept in its
// intensity word.
void light_corners(const emit_job& j, const ml_polygon& p, const lighting& l, const mtr_texset* ts,
                   float* light) {
  const float L = current_render_context->light_level;
  // Without a texture set the ambient term is 0 and the diffuse factor 1. With ambient 0.2,
  // diffuse 0.8, light intensity and level 1 and N . D = 0.5, a corner gets 0.2 + 0.5 x 0.8 = 0.6.
  const float ambient = (ts ? ts->fAmbient : 0.0f) * L;
  const float diffuse = l.intensity * (ts ? ts->fDiffuse : 1.0f) * L;
  for (int i = 0; i < corners_of(p); ++i) {
    clip_space_entry& e = j.clip[corner_index(p.corners[i])];
    float v = intensity_of(e);
    // Negative marks a vertex not yet lit. A vertex shared by polygons of different materials
    // therefore keeps the value computed with the first one's texture set.
    if (v < 0.0f) {
      const float nd = e.nx * l.d.x + e.ny * l.d.y + e.nz * l.d.z;
      v = ambient + (l.has_light && nd > 0.0f ? nd : 0.0f) * diffuse;
      set_intensity(e, v);
    }
    light[i] = v;
  }
}

void emit_lit(const ml_mesh& mesh, const emit_job& j, ml_polygon* const* visible, light* const* lights) {
  // Must come before the first polygon: it overwrites the intensities in the array with the
  // not-yet-lit mark that light_corners tests.
  for (int i = 0; i < mesh.vertex_count; ++i) set_intensity(j.clip[i], -1.0f);
  const lighting l = first_light(lights);
  for (ml_polygon* const* p = visible; *p; ++p) {
    const mtr_texset* ts = slot_texset(j.obj, (*p)->slot);
    float light[kMaxCorners];
    light_corners(j, **p, l, ts, light);
    submit_whole(j, **p, light, texture_frame(ts));
  }
}

void emit_unlit(const emit_job& j, ml_polygon* const* visible, bool split) {
  for (ml_polygon* const* p = visible; *p; ++p) {
    mtr_texture* tex = texture_frame(slot_texset(j.obj, (*p)->slot));
    float light[kMaxCorners];
    stored_light(j, **p, light);
    if (split)
      submit_split(j, **p, light, tex);
    else
      submit_whole(j, **p, light, tex);
  }
}

// An object that is a level of detail with a twin takes its style from the twin; the lighting
// choice in emit_polys still reads the object's own flags.
std::uint32_t style_flags(ml_head* obj) {
  if (obj->is_lod() && obj->lod()->twin) return obj->lod()->twin->flags;
  return obj->flags;
}

// The projected array belongs to the current render context, so each emit call overwrites the
// entries of the one before.
emit_job job_for(void* array, viewport* vp, ml_head* obj) {
  emit_job j;
  j.clip = static_cast<clip_space_entry*>(array);
  j.proj = current_render_context->proj_array;
  j.vp = vp;
  j.obj = obj;
  return j;
}

}  // namespace

void ml_mesh::emit_polys(ml_polygon* const* visible, void* array, viewport* vp, ml_head* obj,
                         light* const* lights) {
  // Read before the switch is changed below, so that the end of the call can put it back.
  const std::int32_t outline_entry = outline_on() ? 1 : 0;
  // A converted object drawn while outlines are on is filled instead; otherwise it is drawn with
  // flat depth. Both switches are global and must be reset before returning.
  if (style_flags(obj) & kObjConverted) {
    if (outline_entry)
      *g_polygon_sink.outline_switch = 0;
    else
      set_flat_depth(1);
  }
  const emit_job j = job_for(array, vp, obj);
  project_vertices(*this, j, object_flags::needs_clip != 0);
  // The split test reads the outline switch again, after the change above, so it sees the state
  // this object is drawn with.
  if (obj->flags & kObjNormals)
    emit_lit(*this, j, visible, lights);
  else
    emit_unlit(j, visible, !outline_on() && current_render_context->pass == 2);
  if (g_polygon_sink.outline_switch) *g_polygon_sink.outline_switch = outline_entry;
  set_flat_depth(0);
}

void ml_mesh::emit_shadow_polys(ml_polygon* const* visible, void* array, viewport* vp, ml_head* obj,
                                float depth) {
  emit_job j = job_for(array, vp, obj);
  j.shadow = true;
  j.depth = depth;
  // Outcodes are computed whatever needs_clip says, and quadrilaterals are never split.
  project_vertices(*this, j, true);
  emit_unlit(j, visible, false);
}

void ml_mesh::emit_polys_plain(ml_polygon* const* visible, void* array, viewport* vp, ml_head* obj) {
  const emit_job j = job_for(array, vp, obj);
  project_vertices(*this, j, true);
  const float full[kMaxCorners] = {1.0f, 1.0f, 1.0f, 1.0f};
  for (ml_polygon* const* p = visible; *p; ++p)
    submit_whole(j, **p, full, texture_frame(slot_texset(obj, (*p)->slot)));
}
