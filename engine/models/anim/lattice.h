#pragma once
// Lattice deformation: a box-shaped grid of control points, interpolated over time between
// shapes, moves each vertex by a uniform cubic B-spline over the 4 x 4 x 4 points around it.
#include <cstdint>

#include "engine/models/anim/anim_path.h"  // anim_name
#include "engine/models/anim/fcurve.h"
#include "engine/models/geometry/maths.h"

// A shape has at most this many points per axis: the cell table has six usable cells per axis.
constexpr int kLatticeMaxPoints = 7;
// A shape needs two points per axis to span a cell.
constexpr int kLatticeMinPoints = 2;
// Cells per axis of the cell table (index 0 unused).
constexpr int kLatticeTableSide = 7;

// True when a shape grid fits the cell table. Anything else is refused.
bool lattice_grid_fits(int nx, int ny, int nz);

// The 64 control points of one cell, i (along x) slowest, k fastest.
struct lattice_cell {
  vec4 p[64];
};

struct lattice_anim;

struct lattice {
  anim_name name;
  anim_name name2;
  std::int32_t shape_value;
  std::int32_t nx, ny, nz;
  std::int32_t n0, n1, n2;
  vec4* points;  // point (i, j, k) is element (i * ny + j) * nz + k
  vec4 lower;
  vec4 upper;
  float sx, sy, sz;  // cell scale per axis
  std::uint32_t word;
  lattice* prev;
  lattice* next;
  std::uint32_t state = 0;

  lattice() { reset(); }
  void reset();
  void set_state(std::uint32_t value) { state = replaced_state(state, value); }
  // Frees the points with the parts-singly or frees-parts bit.
  void destroy();
  void link_array(int n);
  // Copies the whole record (the point pointer too).
  void copy_record(const lattice& from);
  vec4& at(int i, int j, int k) const { return points[(i * ny + j) * nz + k]; }
  // (n - 1) x 0.999 / (upper - lower) on each axis; 0 for a box that is flat on that axis.
  void set_cell_scales();

  // Interpolates a's shapes at time t into its working lattice, placed by `matrix` with the
  // box corners multiplied by `scale`. Does nothing without shapes, curve or working lattice,
  // or when the shapes' grids differ from the working lattice's.
  static void animate(lattice_anim& a, const mat4& matrix, const vec3& scale, float t);
  // Fills the cell table from the working lattice unless it was last prepared for it. A
  // working lattice that does not fit the table is refused (the table is left alone).
  static bool prepare(const lattice& working);
  // Makes the next prepare copy afresh.
  static void forget_prepared();
  // The deformed position of a point at fractional position f inside `cell`.
  static vec4& deform(vec4& out, const lattice_cell& cell, const vec3& f);
  // Cell (x, y, z) of the table, each 1 to 6.
  static const lattice_cell& cell(int x, int y, int z);
  // Finds a position's cell in the prepared working lattice and deforms it. Positions outside
  // the box use the nearest prepared cell, continued smoothly.
  static vec4& deform_vertex(vec4& out, const lattice& working, const vec3& position);
};

struct lattice_anim {
  std::int32_t shape_value;
  fcurve* curve;  // channel code 66 or 67: position between shapes
  lattice* first;
  lattice* last;
  lattice* working;
  std::int32_t shape_count;
  std::uint32_t word0;
  std::uint32_t word1;
  std::uint32_t state = 0;
  // The blocks the shapes and all their points live in, handed back once each.
  lattice* shape_block;
  vec4* point_block;

  lattice_anim() { reset(); }
  void reset();
  void set_state(std::uint32_t value);
  // With the frees-parts bit: the shapes' points, the shapes, the working lattice and the curve.
  void destroy();

  // n linked shapes with room for `points_per_shape` points each, one block for all points.
  lattice* alloc_shapes(int n, int points_per_shape);
  // The working lattice: a copy of the first shape two points larger on every axis, with its
  // own points. False (nothing made) when the first shape's grid does not fit.
  bool make_working();
};

// Vector helpers on x, y, z (w of the result is 0).
vec4& v4_add(vec4& out, const vec4& a, const vec4& b);
vec4& v4_sub(vec4& out, const vec4& a, const vec4& b);
vec4& v4_mul(vec4& out, const vec4& a, float s);
vec4& v4_div(vec4& out, const vec4& a, float s);
