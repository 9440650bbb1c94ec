#pragma once
// Where finished polygons leave the geometry stage. The display layer plugs its polygon
// submission and its outline switch in here; until it does, polygons go nowhere and outlines
// are off. Tests plug in a recorder.
#include <cstdint>

#include "engine/models/geometry/clip_vertex.h"

struct mtr_texture;

// Either `records` (count records one after another) or `pointers` (count pointers) is given,
// the other is null. The result is not used by the geometry stage.
using draw_polygon_fn = bool (*)(int count, clip_vertex* records, clip_vertex** pointers,
                                 mtr_texture* texture, int priority);

struct polygon_sink {
  draw_polygon_fn draw_polygon = nullptr;
  // Non-zero: polygons are drawn as outlines, which take whole polygons instead of fans.
  std::int32_t* outline_switch = nullptr;
  // Non-zero: polygons are drawn with linear depth and one colour.
  std::int32_t* flat_depth_switch = nullptr;
};

extern polygon_sink g_polygon_sink;

inline bool outline_on() {
  return g_polygon_sink.outline_switch && *g_polygon_sink.outline_switch != 0;
}

inline void set_flat_depth(std::int32_t on) {
  if (g_polygon_sink.flat_depth_switch) *g_polygon_sink.flat_depth_switch = on;
}

inline void submit_polygon(int count, clip_vertex* records, clip_vertex** pointers,
                           mtr_texture* texture, int priority) {
  if (g_polygon_sink.draw_polygon) g_polygon_sink.draw_polygon(count, records, pointers, texture, priority);
}
