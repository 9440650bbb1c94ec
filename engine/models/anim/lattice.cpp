/*
 * Moves points with a grid of control points that is itself animated between shapes. The shapes
 * are allocated and filled, make_working builds a larger grid from the first one, and animate
 * blends neighbouring shapes into it and adds a border layer. prepare then copies the 64 points
 * around each cell into a table, from which deform_vertex computes positions. That table is shared
 * by all lattices and holds one at a time, recognised only by its pointer. After a working lattice
 * changes or is replaced, forget_prepared must therefore run before the next prepare.
 */
#include "engine/models/anim/lattice.h"

#include <cmath>
#include <initializer_list>
#include <cstring>

bool lattice_grid_fits(int nx, int ny, int nz) {
  auto ok = [](int n) { return n >= kLatticeMinPoints && n <= kLatticeMaxPoints; };
  return ok(nx) && ok(ny) && ok(nz);
}

// Drops the points pointer without freeing it; call destroy first if the lattice owns its points.
void lattice::reset() {
  std::memset(&name, 0, sizeof name);
  std::memset(&name2, 0, sizeof name2);
  shape_value = 0;
  nx = ny = nz = 0;
  n0 = n1 = n2 = 1;
  points = nullptr;
  lower = upper = {0.0f, 0.0f, 0.0f, 0.0f};
  sx = sy = sz = 1.0f;
  word = 0;
  prev = next = nullptr;
  state = (state & kStateBlockHead) | 2;
}

void lattice::destroy() {
  if (state & (kStatePartsSingly | kStateFreesParts)) {
    delete[] points;
    points = nullptr;
  }
}

void lattice::link_array(int n) {
  if (n < 1) return;
  lattice* s = this;
  for (int i = 0; i < n; ++i) {
    s[i].prev = i > 0 ? &s[i - 1] : nullptr;
    s[i].next = i + 1 < n ? &s[i + 1] : nullptr;
  }
}

void lattice::copy_record(const lattice& from) {
  *this = from;
}

namespace {

// The factor 0.999 keeps a point on the upper face inside the last cell. Three points over 0 to 10
// give 0.1998, so position 10 maps to 1.998, which is cell 1 and not a cell 2 that does not exist.
float CellScale(int n, float lo, float hi) {
  float extent = hi - lo;
  if (extent == 0.0f) return 0.0f;
  return static_cast<float>(n - 1) * 0.999f / extent;
}

lattice_cell g_cells[kLatticeTableSide * kLatticeTableSide * kLatticeTableSide];
const lattice* g_prepared = nullptr;

}  // namespace

void lattice::set_cell_scales() {
  // Uses the lattice's own point counts, which suits a shape. A working lattice also counts its
  // border, so animate sets its scales from the shape's counts.
  sx = CellScale(nx, lower.x, upper.x);
  sy = CellScale(ny, lower.y, upper.y);
  sz = CellScale(nz, lower.z, upper.z);
}

void lattice::animate(lattice_anim& a, const mat4& matrix, const vec3& scale, float t) {
  lattice* w = a.working;
  if (!a.first || !a.curve || !w || !w->points) return;
  const int S = a.shape_count;
  float v = a.curve->calc(t);
  if (v > static_cast<float>(S)) v = static_cast<float>(S);
  if (!(v > 0.0f)) v = 0.0f;  // below the first shape (or not a number): the first shape
  int n = static_cast<int>(v);
  float f = v - static_cast<float>(n);

  lattice* b = a.first;
  // With three shapes and v = 2.25, b is the third shape, f is 0.25, A is the second, and C and D
  // wrap to the first. v = 3 steps past the end, so b is the first shape again with f = 0.
  for (int i = 0; i < n; ++i) b = b->next ? b->next : a.first;
  lattice* A = b->prev ? b->prev : a.last;
  lattice* C;
  lattice* D;
  if (!b->next) {
    C = D = a.first;
  } else {
    C = b->next;
    D = C->next ? C->next : a.first;
  }
  const int bx = b->nx, by = b->ny, bz = b->nz;
  // Every shape read must have the working lattice's inner grid.
  for (const lattice* s : {A, b, C, D}) {
    if (!s || !s->points || s->nx != bx || s->ny != by || s->nz != bz) return;
  }
  // at() checks no bounds, so the grid sizes must be proven before the loops write.
  if (w->nx != bx + 2 || w->ny != by + 2 || w->nz != bz + 2 || !lattice_grid_fits(bx, by, bz)) return;

  w->lower = {b->lower.x * scale.x, b->lower.y * scale.y, b->lower.z * scale.z, b->lower.w};
  w->upper = {b->upper.x * scale.x, b->upper.y * scale.y, b->upper.z * scale.z, b->upper.w};
  // The box spans only the inner points, hence bx and not w->nx.
  w->sx = CellScale(bx, w->lower.x, w->upper.x);
  w->sy = CellScale(by, w->lower.y, w->upper.y);
  w->sz = CellScale(bz, w->lower.z, w->upper.z);

  const float f2 = f * f;
  const float f3 = f2 * f;
  for (int i = 0; i < bx; ++i)
    for (int j = 0; j < by; ++j)
      for (int k = 0; k < bz; ++k) {
        const vec4& pa = A->at(i, j, k);
        const vec4& pb = b->at(i, j, k);
        const vec4& pc = C->at(i, j, k);
        const vec4& pd = D->at(i, j, k);
        auto blend = [&](float ca, float cb, float cc, float cd) {
          // Cubic through the shapes: f = 0 gives cb and f = 1 gives cc. The slope is 0.75 (cc -
          // ca) at the start and 0.75 (cd - cb) at the end, so motion stays smooth from one pair
          // of shapes to the next.
          return cb + f * (0.75f * (cc - ca)) + f2 * (1.5f * ca - 2.25f * cb + 1.5f * cc - 0.75f * cd) +
                 f3 * (-0.75f * ca + 1.25f * cb - 1.25f * cc + 0.75f * cd);
        };
        vec3 p = {blend(pa.x, pb.x, pc.x, pd.x), blend(pa.y, pb.y, pc.y, pd.y), blend(pa.z, pb.z, pc.z, pd.z)};
        mat_transform_point(w->at(i + 1, j + 1, k + 1), p, matrix);
      }

  // One layer of linear extension on every side: z ends of the inner rows, then the y ends of
  // every inner x slab, then the two x slabs.
  const int Nx = w->nx, Ny = w->ny, Nz = w->nz;
  auto extend = [](vec4& out, const vec4& near, const vec4& far) {
    out.x = 2.0f * near.x - far.x;
    out.y = 2.0f * near.y - far.y;
    out.z = 2.0f * near.z - far.z;
    out.w = 2.0f * near.w - far.w;
  };
  // The order matters: each pass reads border points written by the one before, which fills edges
  // and corners. Two inner points per axis are enough, since an axis of four has index 0 built
  // from 1 and 2, and index 3 from 2 and 1.
  for (int i = 1; i < Nx - 1; ++i)
    for (int j = 1; j < Ny - 1; ++j) {
      extend(w->at(i, j, 0), w->at(i, j, 1), w->at(i, j, 2));
      extend(w->at(i, j, Nz - 1), w->at(i, j, Nz - 2), w->at(i, j, Nz - 3));
    }
  for (int i = 1; i < Nx - 1; ++i)
    for (int k = 0; k < Nz; ++k) {
      extend(w->at(i, 0, k), w->at(i, 1, k), w->at(i, 2, k));
      extend(w->at(i, Ny - 1, k), w->at(i, Ny - 2, k), w->at(i, Ny - 3, k));
    }
  for (int j = 0; j < Ny; ++j)
    for (int k = 0; k < Nz; ++k) {
      extend(w->at(0, j, k), w->at(1, j, k), w->at(2, j, k));
      extend(w->at(Nx - 1, j, k), w->at(Nx - 2, j, k), w->at(Nx - 3, j, k));
    }
}

bool lattice::prepare(const lattice& w) {
  // Compares the pointer only, so new point values in the same lattice are not noticed.
  if (g_prepared == &w) return true;
  if (!w.points || !lattice_grid_fits(w.nx - 2, w.ny - 2, w.nz - 2)) return false;
  for (int x = 1; x <= w.nx - 3; ++x)
    for (int y = 1; y <= w.ny - 3; ++y)
      for (int z = 1; z <= w.nz - 3; ++z) {
        // Cell x takes points x - 1 to x + 2, so the last cell, nx - 3, ends at point nx - 1. The
        // largest working grid has nine points per axis and so fills cells 1 to 6.
        lattice_cell& c = g_cells[(x * kLatticeTableSide + y) * kLatticeTableSide + z];
        int n = 0;
        for (int i = 0; i < 4; ++i)
          for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k) c.p[n++] = w.at(x - 1 + i, y - 1 + j, z - 1 + k);
      }
  g_prepared = &w;
  return true;
}

void lattice::forget_prepared() { g_prepared = nullptr; }

const lattice_cell& lattice::cell(int x, int y, int z) {
  return g_cells[(x * kLatticeTableSide + y) * kLatticeTableSide + z];
}

namespace {

// Uniform cubic B-spline weights for t from 0 to 1; they sum to 1, apart from rounding. At t = 0
// they are 1/6, 2/3, 1/6 and 0, so with a linearly extended border an axis starts exactly on its
// first inner point.
void Basis(float t, float b[4]) {
  float t2 = t * t;
  float t3 = t2 * t;
  b[0] = t2 * 0.5f + 0.16666667f - t * 0.5f - t3 * 0.16666667f;
  b[1] = t3 * 0.5f - t2 + 0.6666667f;
  b[2] = t2 * 0.5f + t * 0.5f - t3 * 0.5f + 0.16666667f;
  b[3] = t3 * 0.16666667f;
}

}  // namespace

vec4& lattice::deform(vec4& out, const lattice_cell& cell, const vec3& f) {
  float bx[4], by[4], bz[4];
  Basis(f.x, bx);
  Basis(f.y, by);
  Basis(f.z, bz);
  float x = 0.0f, y = 0.0f, z = 0.0f;
  // n counts in the order prepare filled the cell, with k fastest; the two loops must stay alike.
  int n = 0;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      for (int k = 0; k < 4; ++k, ++n) {
        float w = bx[i] * by[j] * bz[k];
        x += w * cell.p[n].x;
        y += w * cell.p[n].y;
        z += w * cell.p[n].z;
      }
  out = {x, y, z, 0.0f};
  return out;
}

// Reads the shared table, so prepare must have succeeded for this same w.
vec4& lattice::deform_vertex(vec4& out, const lattice& w, const vec3& pos) {
  const float g[3] = {(pos.x - w.lower.x) * w.sx, (pos.y - w.lower.y) * w.sy, (pos.z - w.lower.z) * w.sz};
  const int cells[3] = {w.nx - 3, w.ny - 3, w.nz - 3};
  int idx[3];
  float frac[3];
  for (int a = 0; a < 3; ++a) {
    // A coordinate that is not finite cannot be converted to an int, so it counts as 0.
    float ga = std::isfinite(g[a]) ? g[a] : 0.0f;
    int i = static_cast<int>(ga);
    // Outside the box: the nearest prepared cell, its polynomial continued.
    if (ga < 0.0f) i = 0;
    // With two cells on an axis, 2.5 stays in cell 1 and its fraction grows to 1.5.
    if (i > cells[a] - 1) i = cells[a] - 1;
    if (i < 0) i = 0;
    idx[a] = i;
    frac[a] = ga - static_cast<float>(i);
  }
  return deform(out, cell(idx[0] + 1, idx[1] + 1, idx[2] + 1), vec3{frac[0], frac[1], frac[2]});
}

void lattice_anim::reset() {
  shape_value = 0;
  curve = nullptr;
  first = last = working = nullptr;
  shape_count = 0;
  word0 = word1 = 0;
  state = (state & kStateBlockHead) | 2;
  shape_block = nullptr;
  point_block = nullptr;
}

// The working lattice is left out; its state comes from make_working.
void lattice_anim::set_state(std::uint32_t value) {
  if (curve) curve->set_state(value);
  for (lattice* s = first; s; s = s->next) s->set_state(value);
  state = replaced_state(state, value);
}

void lattice_anim::destroy() {
  if (!(state & kStateFreesParts)) return;
  // The shapes' points pointers lead into this one block, so it is freed here once and not through
  // each shape's destroy.
  delete[] point_block;
  point_block = nullptr;
  delete[] shape_block;
  shape_block = nullptr;
  first = last = nullptr;
  shape_count = 0;
  if (working) {
    delete[] working->points;
    delete working;
    working = nullptr;
  }
  if (curve) {
    curve->free_keys();
    delete curve;
    curve = nullptr;
  }
}

// The new shapes have zero grid sizes; the caller sets them, and their product must not exceed
// points_per_shape.
lattice* lattice_anim::alloc_shapes(int n, int points_per_shape) {
  if (n < 1 || points_per_shape < 0) return nullptr;
  shape_block = new lattice[n];
  shape_block->link_array(n);
  shape_block[0].state |= kStateBlockHead;
  point_block = new vec4[static_cast<std::size_t>(n) * points_per_shape]();
  for (int i = 0; i < n; ++i) shape_block[i].points = point_block + static_cast<std::size_t>(i) * points_per_shape;
  first = shape_block;
  last = shape_block + (n - 1);
  shape_count = n;
  return shape_block;
}

bool lattice_anim::make_working() {
  if (!first || !lattice_grid_fits(first->nx, first->ny, first->nz)) return false;
  if (working) {
    delete[] working->points;
    delete working;
  }
  working = new lattice;
  // This also copies the first shape's points pointer and links, which must be replaced below so
  // that the two lattices never share them.
  working->copy_record(*first);
  working->nx += 2;
  working->ny += 2;
  working->nz += 2;
  working->points = new vec4[static_cast<std::size_t>(working->nx) * working->ny * working->nz]();
  working->prev = working->next = nullptr;
  // Marks the points as the lattice's own and drops the block-head bit copied from the first
  // shape.
  working->state = kStatePartsSingly;
  return true;
}

// In these helpers the result is complete before it is stored, so out may be one of the inputs.
vec4& v4_add(vec4& out, const vec4& a, const vec4& b) {
  out = {a.x + b.x, a.y + b.y, a.z + b.z, 0.0f};
  return out;
}
vec4& v4_sub(vec4& out, const vec4& a, const vec4& b) {
  out = {a.x - b.x, a.y - b.y, a.z - b.z, 0.0f};
  return out;
}
vec4& v4_mul(vec4& out, const vec4& a, float s) {
  out = {a.x * s, a.y * s, a.z * s, 0.0f};
  return out;
}
vec4& v4_div(vec4& out, const vec4& a, float s) {
  out = {a.x / s, a.y / s, a.z / s, 0.0f};
  return out;
}
