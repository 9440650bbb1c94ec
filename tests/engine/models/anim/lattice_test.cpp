#include "engine/models/anim/lattice.h"

#include <gtest/gtest.h>

namespace {

// A lattice animation of `shapes` regular n x n x n shapes over the box [0, 2]^3, shape s
// lifted by s in y, driven by a curve that is constant at `value`.
struct Rig {
  Rig(int n, int shapes, float value) {
    a.alloc_shapes(shapes, n * n * n);
    for (lattice* s = a.first; s; s = s->next) {
      const float lift = static_cast<float>(s - a.first);
      s->nx = s->ny = s->nz = n;
      s->lower = {0, 0, 0, 0};
      s->upper = {2, 2, 2, 0};
      s->set_cell_scales();
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
          for (int k = 0; k < n; ++k) {
            const float h = 2.0f / static_cast<float>(n - 1);
            s->at(i, j, k) = {i * h, j * h + lift, k * h, 1};
          }
    }
    a.curve = new fcurve;
    fcurve_key* key = fcurve_key::alloc_block(1);
    key->value = value;
    a.curve->add_key(key, 0.0f);
    EXPECT_TRUE(a.make_working());
    mat_identity(identity);
  }
  ~Rig() { a.destroy(); }
  vec4 Deform(const vec3& q) {
    lattice::forget_prepared();
    EXPECT_TRUE(lattice::prepare(*a.working));
    vec4 out;
    return lattice::deform_vertex(out, *a.working, q);
  }
  lattice_anim a;
  mat4 identity;
};

const vec3 kSamples[] = {{0, 0, 0}, {2, 2, 2}, {0.3f, 1.7f, 0.9f}, {1, 1, 1}, {1.99f, 0.01f, 1.5f}};

TEST(Lattice, UndeformedLatticeMapsEachVertexJustInsideItself) {
  for (int n : {2, 3, 4, 7}) {
    Rig r(n, 1, 0.0f);
    lattice::animate(r.a, r.identity, vec3{1, 1, 1}, 0.0f);
    EXPECT_EQ(r.a.working->nx, n + 2);
    for (const vec3& q : kSamples) {
      vec4 p = r.Deform(q);
      EXPECT_NEAR(p.x, 0.999f * q.x, 1e-4f) << n;
      EXPECT_NEAR(p.y, 0.999f * q.y, 1e-4f) << n;
      EXPECT_NEAR(p.z, 0.999f * q.z, 1e-4f) << n;
    }
  }
}

TEST(Lattice, CurveValueBlendsBetweenShapes) {
  struct {
    float value, lift;
  } cases[] = {
      {0.0f, 0.0f},   // f = 0: exactly the first shape
      {0.5f, 0.5f},   // halfway along the Hermite blend from shape 0 to shape 1 (flat ends here)
      {1.0f, 1.0f},   // the second shape
      {1.5f, 0.59375f},  // from the last shape back to the first: A 0, B 1, C = D = 0
      {2.0f, 0.0f},   // at S: the first shape again
      {7.0f, 0.0f},   // capped at S
      {-3.0f, 0.0f},  // below 0: the first shape
  };
  for (auto c : cases) {
    Rig r(3, 2, c.value);
    lattice::animate(r.a, r.identity, vec3{1, 1, 1}, 0.0f);
    vec4 p = r.Deform(vec3{1, 1, 1});
    EXPECT_NEAR(p.x, 0.999f, 1e-4f) << c.value;
    EXPECT_NEAR(p.y, 0.999f + c.lift, 1e-4f) << c.value;
  }
}

TEST(Lattice, OneShapeNeverChanges) {
  Rig r(3, 1, 0.0f);
  r.a.curve->first->value = 0.7f;  // any value: A, B, C and D are the one shape
  lattice::animate(r.a, r.identity, vec3{1, 1, 1}, 0.0f);
  vec4 p = r.Deform(vec3{0.5f, 1.5f, 1.0f});
  EXPECT_NEAR(p.y, 0.999f * 1.5f, 1e-4f);
}

TEST(Lattice, MatrixPlacesAndScaleStretchesTheBox) {
  Rig r(3, 1, 0.0f);
  mat4 m;
  mat_identity(m);
  m.m[12] = 5.0f;
  lattice::animate(r.a, m, vec3{2, 1, 1}, 0.0f);
  EXPECT_EQ(r.a.working->upper.x, 4.0f);
  // Points moved by 5 in x; the box (twice as wide) is looked up unplaced.
  vec4 p = r.Deform(vec3{2, 1, 1});
  EXPECT_NEAR(p.x, 5.0f + 0.999f * 1.0f, 1e-4f);
  EXPECT_NEAR(p.y, 0.999f, 1e-4f);
}

TEST(Lattice, PrepareCopiesOnlyForANewLattice) {
  Rig r(3, 1, 0.0f);
  lattice::animate(r.a, r.identity, vec3{1, 1, 1}, 0.0f);
  lattice::forget_prepared();
  ASSERT_TRUE(lattice::prepare(*r.a.working));
  const float before = lattice::cell(1, 1, 1).p[0].x;
  r.a.working->at(0, 0, 0).x = 100.0f;
  ASSERT_TRUE(lattice::prepare(*r.a.working));  // same lattice: nothing copied
  EXPECT_EQ(lattice::cell(1, 1, 1).p[0].x, before);
  lattice::forget_prepared();
  ASSERT_TRUE(lattice::prepare(*r.a.working));
  EXPECT_EQ(lattice::cell(1, 1, 1).p[0].x, 100.0f);
}

TEST(Lattice, VerticesOutsideTheBoxUseTheEdgeCells) {
  Rig r(4, 1, 0.0f);
  lattice::animate(r.a, r.identity, vec3{1, 1, 1}, 0.0f);
  for (const vec3& q : {vec3{-1, 1, 1}, vec3{3, 2.5f, -0.5f}}) {
    vec4 p = r.Deform(q);
    EXPECT_NEAR(p.x, 0.999f * q.x, 1e-3f);
    EXPECT_NEAR(p.y, 0.999f * q.y, 1e-3f);
    EXPECT_NEAR(p.z, 0.999f * q.z, 1e-3f);
  }
  r.Deform(vec3{1e30f, -1e30f, 0});  // far away: still inside the table
}

TEST(Lattice, GridsBeyondTheCellTableAreRefused) {
  EXPECT_TRUE(lattice_grid_fits(7, 2, 5));
  EXPECT_FALSE(lattice_grid_fits(8, 3, 3));
  EXPECT_FALSE(lattice_grid_fits(3, 1, 3));
  EXPECT_FALSE(lattice_grid_fits(3, 3, -4));

  lattice_anim big;
  big.alloc_shapes(1, 8 * 3 * 3);
  big.first->nx = 8;
  big.first->ny = big.first->nz = 3;
  EXPECT_FALSE(big.make_working());
  EXPECT_EQ(big.working, nullptr);
  // A working lattice made by hand that is too large is neither animated nor prepared.
  lattice* w = new lattice;
  w->nx = 10;
  w->ny = w->nz = 5;
  w->points = new vec4[10 * 5 * 5]();
  big.working = w;
  big.curve = new fcurve;
  fcurve_key* key = fcurve_key::alloc_block(1);
  big.curve->add_key(key, 0.0f);
  mat4 id;
  mat_identity(id);
  lattice::animate(big, id, vec3{1, 1, 1}, 0.0f);
  EXPECT_EQ(w->points[0].x, 0.0f);
  lattice::forget_prepared();
  EXPECT_FALSE(lattice::prepare(*w));
  big.destroy();

  // Shapes of different grids are not blended.
  Rig r(3, 2, 0.5f);
  r.a.last->nx = 2;
  r.a.working->at(1, 1, 1).x = -7.0f;
  lattice::animate(r.a, r.identity, vec3{1, 1, 1}, 0.0f);
  EXPECT_EQ(r.a.working->at(1, 1, 1).x, -7.0f);
}

TEST(Lattice, DeformIsTheCubicBSplineOfTheCell) {
  lattice_cell c{};
  for (int i = 0; i < 64; ++i) c.p[i] = {1.0f, 2.0f, 0.0f, 0.0f};
  vec4 out;
  lattice::deform(out, c, vec3{0.3f, 0.6f, 0.9f});  // the basis sums to one
  EXPECT_NEAR(out.x, 1.0f, 1e-6f);
  EXPECT_NEAR(out.y, 2.0f, 1e-6f);
  c.p[21] = {7.0f, 0, 0, 0};  // point (1, 1, 1) carries B1(0)^3 = (2/3)^3 at f = 0
  lattice::deform(out, c, vec3{0, 0, 0});
  EXPECT_NEAR(out.x, 1.0f + 6.0f * 0.6666667f * 0.6666667f * 0.6666667f, 1e-5f);
}

}  // namespace
