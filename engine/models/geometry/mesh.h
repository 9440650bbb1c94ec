#pragma once
// Geometry of one mesh object: vertices, polygons, bounding sphere, face normals, back-face
// culling and the segment hit tests.
#include <cstdint>

#include "engine/models/geometry/maths.h"
#include "engine/models/geometry/ownership.h"

struct mtr_material;
struct viewport;
struct ml_object;
struct light;

// Stride of every per-vertex array that the polygons' corner offsets address.
constexpr std::uint32_t kVertexStride = 48;

struct ml_vertex {
  float pos[3];
  float unused_w;
  float normal[3];
  float unused_nw;
  float u, v;
  float intensity;  // pre-lit, used when the object is drawn without lighting
  std::uint32_t unused;
};
static_assert(sizeof(ml_vertex) == kVertexStride, "ml_vertex is 48 bytes");

struct ml_polygon {
  std::int32_t count;   // corners, 3 or 4
  std::int32_t slot;    // material-slot index of the owning object
  float normal[3];      // face normal, unnormalised
  float unused_nw;      // overwritten by the hit tests
  std::uint32_t corners[4];  // byte offsets of the corner vertices: index x 48
  std::uint8_t unused[8];
  std::int32_t priority;
  // The material record that model_lib::sort_polygons puts in place of the slot index.
  mtr_material* material;

  // A vertical segment (only the end's y is used) against the polygon in the horizontal plane.
  int hit_vertical(struct ml_hit& out, const void* vertices, const struct ml_segment& seg,
                   float t_max);
  int hit_segment(struct ml_hit& out, const void* vertices, const struct ml_segment& seg,
                  float t_max);
};

// Start and end of a hit-test segment (the fourth floats carry no meaning).
struct ml_segment {
  vec4 start;
  vec4 end;
};

struct ml_hit {
  vec4 point;
  vec4 normal;  // w = 0.0
  float t;
};

constexpr std::int32_t kMaxMeshPolygons = 2040;

constexpr std::int32_t kMeshOrdinary = 0;
constexpr std::int32_t kMeshBillboard = 1;
constexpr std::int32_t kMeshCameraAligned = 2;

struct ml_mesh {
  std::int32_t vertex_count;
  ml_vertex* vertices;
  std::int32_t polygon_count;
  ml_polygon* polygons;
  std::int32_t extra_count;
  std::uint16_t* extra;
  void* sub_block;  // loaded behind the mesh by the model library; never freed here
  float radius;
  vec3 centre;
  std::int32_t subtype;
  std::int32_t tracked_count;
  vec4** tracked_dest;
  std::int32_t* tracked_index;
  std::uint32_t own;

  ml_mesh();
  // Counts and subtype from the 92-byte mesh header of a model file; the arrays stay null for
  // the reader to fill.
  void from_record(const std::uint8_t* header);
  // Frees the polygon, vertex, extra and tracked arrays (allocated with new[]).
  void free_arrays();
  void calc_bound_sphere();
  // `array`: one 48-byte entry per vertex whose first three floats are a position.
  void calc_face_normals(const void* array);
  // Polygons facing the viewer, last to first, then a null; `out` has polygon_count + 1 room.
  void cull_backfaces(const void* array, ml_polygon** out) const;
  void emit_nothing(ml_polygon* const* visible, const void* array, viewport* vp, ml_object* obj,
                    light* const* lights);
  void set_priority(float value);

  // Emitters: project the mesh's vertices, choose texture frames, light, clip and submit the
  // visible polygons. `array` is the clip-space array the vertex transform wrote.
  void emit_polys(ml_polygon* const* visible, void* array, viewport* vp, struct ml_head* obj,
                  light* const* lights);
  // Every submitted z becomes `depth`.
  void emit_shadow_polys(ml_polygon* const* visible, void* array, viewport* vp, struct ml_head* obj,
                         float depth);
  // Full brightness.
  void emit_polys_plain(ml_polygon* const* visible, void* array, viewport* vp, struct ml_head* obj);
};

// Position of the vertex at a corner's byte offset in a 48-byte-stride array.
inline const float* corner_position(const void* array, std::uint32_t offset) {
  return reinterpret_cast<const float*>(static_cast<const std::uint8_t*>(array) + offset);
}
