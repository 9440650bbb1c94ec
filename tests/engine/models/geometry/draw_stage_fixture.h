#pragma once
// A recording polygon sink, a current render context with a 640x480 view, and hand-built
// materials for the vertex transform, emitter, patch and model drawing tests.
#include <cstring>
#include <memory>
#include <vector>

#include "engine/display/records/mtr_records.h"
#include "engine/models/geometry/camera.h"
#include "engine/models/geometry/object_flags.h"
#include "engine/models/geometry/polygon_sink.h"
#include "engine/models/model/ml_object.h"
#include "engine/world/render_context.h"
#include "engine/world/vertex_limit.h"
#include "engine/world/view_projection.h"

namespace drawtest {

struct recorded_polygon {
  std::vector<clip_vertex> v;
  mtr_texture* texture;
  bool by_pointers;
  std::int32_t outline;     // the switches while the polygon was submitted
  std::int32_t flat_depth;
};

struct recording_sink {
  static recording_sink* active;
  std::vector<recorded_polygon> polys;
  std::int32_t outline = 0;
  std::int32_t flat_depth = 0;
  polygon_sink saved;

  recording_sink() {
    saved = g_polygon_sink;
    active = this;
    g_polygon_sink.draw_polygon = &record;
    g_polygon_sink.outline_switch = &outline;
    g_polygon_sink.flat_depth_switch = &flat_depth;
  }
  ~recording_sink() {
    g_polygon_sink = saved;
    active = nullptr;
  }
  static bool record(int count, clip_vertex* records, clip_vertex** pointers, mtr_texture* texture, int) {
    recorded_polygon p{{}, texture, pointers != nullptr, active->outline, active->flat_depth};
    for (int i = 0; i < count; ++i) p.v.push_back(records ? records[i] : *pointers[i]);
    active->polys.push_back(p);
    return true;
  }
};
inline recording_sink* recording_sink::active = nullptr;

// A 640x480 view from the origin looking along -z (near -1, far -1000), prepared, with the
// frustum values the view renderer sets before it draws models.
inline void set_up_view(camera& cam, viewport& vp) {
  cam.mode = kCameraEuler;
  vp.set_frustum(cam.half_angle, -1.0f, -1000.0f);
  vp.prepare(0);
  view_projection::near_z = vp.frust.near_z;
  view_projection::far_z = vp.frust.far_z;
  view_projection::k = -1.0f / cam.focal;
}

// A render context made current in the hardware mode with the view above.
struct stage {
  render_context rc;
  camera cam;
  viewport vp{nullptr, 0, 0, &cam, 0, 0, 640, 480};
  render_context* saved = current_render_context;

  stage() {
    current_render_context = &rc;
    rc.mode = kModeHardware;
    set_up_view(cam, vp);
  }
  ~stage() {
    current_render_context = saved;
    vertex_limit = kDefaultVertexLimit;
  }
  clip_space_entry& e(int i) { return rc.clip_array[i]; }
};

// A material of `frames` textures with the given frame time and lighting factors.
struct hand_material {
  std::vector<std::unique_ptr<mtr_texture>> tex;
  mtr_texset set;
  mtr_material mat;
  explicit hand_material(int frames, float frame_time = 0.0f, float ambient = 0.25f, float diffuse = 0.5f) {
    for (int i = 0; i < frames; ++i) tex.emplace_back(new mtr_texture);
    for (int i = 0; i + 1 < frames; ++i) tex[i]->pNext = tex[i + 1].get();
    set.iNumTextures = frames;
    set.pFirst = frames ? tex[0].get() : nullptr;
    set.fFrameTime = frame_time;
    set.fAmbient = ambient;
    set.fDiffuse = diffuse;
    mat.pTexsets = &set;
  }
};

// A full mesh object owned by the test with slots pointing at the given materials.
struct hand_object {
  ml_object obj;
  ml_mesh mesh;
  std::vector<ml_vertex> verts;
  std::vector<ml_polygon> polys;
  std::vector<ml_matslot> slots;

  explicit hand_object(int vertices) : verts(std::size_t(vertices)) {
    if (!verts.empty()) std::memset(verts.data(), 0, verts.size() * sizeof(ml_vertex));
    obj.type = kObjMesh;
    obj.data = &mesh;
    obj.flags = kObjActive;
    mat_identity(obj.world);
    obj.scale = {1, 1, 1, 0};
    mesh.vertex_count = vertices;
    mesh.vertices = verts.data();
  }
  ~hand_object() {
    obj.data = nullptr;
    obj.slots = nullptr;
    obj.slot_count = 0;
  }
  void vertex(int i, float x, float y, float z) {
    verts[i].pos[0] = x, verts[i].pos[1] = y, verts[i].pos[2] = z;
  }
  void polygon(std::initializer_list<int> corners, int slot = 0) {
    ml_polygon p{};
    p.count = static_cast<std::int32_t>(corners.size());
    p.slot = slot;
    int k = 0;
    for (int c : corners) p.corners[k++] = std::uint32_t(c) * kVertexStride;
    polys.push_back(p);
    mesh.polygons = polys.data();
    mesh.polygon_count = static_cast<std::int32_t>(polys.size());
  }
  void materials(std::initializer_list<hand_material*> m) {
    slots = std::vector<ml_matslot>(m.size());
    int i = 0;
    for (hand_material* x : m) slots[i++].material = x ? &x->mat : nullptr;
    obj.slots = slots.data();
    obj.slot_count = static_cast<std::int32_t>(slots.size());
  }
  // Visible list of every polygon, in order.
  std::vector<ml_polygon*> all() {
    std::vector<ml_polygon*> v;
    for (auto& p : polys) v.push_back(&p);
    v.push_back(nullptr);
    return v;
  }
};

inline float intensity(const clip_space_entry& e) {
  float f;
  std::memcpy(&f, &e.intensity, sizeof f);
  return f;
}
inline void set_intensity(clip_space_entry& e, float f) { std::memcpy(&e.intensity, &f, sizeof f); }

}  // namespace drawtest
