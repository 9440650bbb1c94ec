/*
 * Checks the matrix, vector, quaternion and curve routines numerically, mostly against results
 * worked out by hand or by a second route through the same library. Points are row vectors, so a
 * product applies its left factor first and the translation sits in elements 12 to 14. The small
 * helpers at the top build matrices and compare results within a tolerance, and the tests share no
 * mutable state, so they can run in any order. Several tests lean on routines covered by others,
 * so one broken basic such as the matrix product can fail many of them.
 */
#include "engine/models/geometry/maths.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr float kPi = 3.14159265f;

// Runs a point through the matrix and drops w, which mat_transform_point writes as 0 whatever the
// matrix holds.
vec3 apply(const mat4& m, const vec3& p) {
  vec4 r;
  mat_transform_point(r, p, m);
  return {r.x, r.y, r.z};
}

mat4 translation(float x, float y, float z) {
  mat4 t;
  mat_identity(t);
  // The identity has to come first, because mat_set_translation writes only elements 12 to 14 and
  // leaves the others as they were.
  return mat_set_translation(t, vec3{x, y, z});
}

void expect_vec(const vec3& got, const vec3& want, float tol = 1e-5f) {
  EXPECT_NEAR(got.x, want.x, tol);
  EXPECT_NEAR(got.y, want.y, tol);
  EXPECT_NEAR(got.z, want.z, tol);
}

// A tolerance of 0 demands equal elements, which callers use where both sides should come from the
// same arithmetic.
void expect_mat(const mat4& got, const mat4& want, float tol = 1e-5f) {
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(got.m[i], want.m[i], tol) << "element " << i;
}

// A general affine matrix: rotation about a tilted axis, scale and translation.
mat4 general_affine() {
  mat4 a, b;
  mat_rot_x(a, 0.3f);
  mat_mul_rot_y(a, a, -1.1f);
  mat_mul_rot_z(a, a, 2.0f);
  mat_identity(b);
  b.m[0] = 2.0f, b.m[5] = 0.5f, b.m[10] = 3.0f;
  // The scale is the right factor, so it acts after the rotation. The result has determinant 2 *
  // 0.5 * 3 = 3, so it is invertible, but its inverse is not simply its transpose.
  mat_mul4(a, a, b);
  // Set last, since the product with b would otherwise scale the translation too.
  return mat_set_translation(a, vec3{4.0f, -2.0f, 7.5f});
}

TEST(Maths, RotationSenseForRowVectors) {
  struct Case {
    const char* name;
    mat4& (*rot)(mat4&, float);
    vec3 in, out;
  } cases[] = {
      {"x turns y to z", mat_rot_x, {0, 1, 0}, {0, 0, 1}},
      {"x turns z to -y", mat_rot_x, {0, 0, 1}, {0, -1, 0}},
      {"y turns z to x", mat_rot_y, {0, 0, 1}, {1, 0, 0}},
      {"y turns x to -z", mat_rot_y, {1, 0, 0}, {0, 0, -1}},
      {"z turns x to y", mat_rot_z, {1, 0, 0}, {0, 1, 0}},
      {"z turns y to -x", mat_rot_z, {0, 1, 0}, {-1, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mat4 m;
    c.rot(m, kPi / 2);
    expect_vec(apply(m, c.in), c.out);
    EXPECT_EQ(m.m[3], 0.0f);
    EXPECT_EQ(m.m[12], 0.0f);
    EXPECT_EQ(m.m[15], 1.0f);
  }
}

TEST(Maths, ProductAppliesLeftFactorFirst) {
  mat4 t = translation(1, 0, 0), r, tr, rt;
  mat_rot_z(r, kPi / 2);
  mat_mul4(tr, t, r);  // move, then turn
  mat_mul4(rt, r, t);  // turn, then move
  // The origin moves to (1, 0, 0) and the quarter turn takes it to (0, 1, 0); in the other order
  // the turn leaves it at the origin and only the move shows.
  expect_vec(apply(tr, {0, 0, 0}), {0, 1, 0});
  expect_vec(apply(rt, {0, 0, 0}), {1, 0, 0});
  // mat_mul_rot_* is the product with the fresh rotation.
  mat4 via;
  mat_mul_rot_z(via, t, kPi / 2);
  expect_mat(via, tr, 0.0f);
  // The result may be one of the operands.
  mat4 a = t;
  mat_mul4(a, a, r);
  expect_mat(a, tr, 0.0f);
}

TEST(Maths, AffineProductMatchesFullProductAndFixesFourthColumn) {
  mat4 a = general_affine(), b, full, aff;
  mat_rot_y(b, 0.7f);
  mat_set_translation(b, vec3{-1, 2, 3});
  mat_mul4(full, a, b);
  // The full product is already taken, so these values can reach only the affine one.
  a.m[3] = 9.0f;  // stray values in the fourth column are ignored
  a.m[15] = 5.0f;
  mat_mul_affine(aff, a, b);
  expect_mat(aff, full, 1e-5f);
  EXPECT_EQ(aff.m[3], 0.0f);
  EXPECT_EQ(aff.m[7], 0.0f);
  EXPECT_EQ(aff.m[11], 0.0f);
  EXPECT_EQ(aff.m[15], 1.0f);
}

TEST(Maths, TransformPointIgnoresFourthColumnAndWritesZeroW) {
  mat4 m = translation(1, 2, 3);
  m.m[3] = m.m[7] = m.m[11] = 5.0f;
  m.m[15] = 7.0f;
  vec4 r;
  mat_transform_point(r, vec3{1, 1, 1}, m);
  EXPECT_EQ(r.x, 2.0f);
  EXPECT_EQ(r.y, 3.0f);
  EXPECT_EQ(r.z, 4.0f);
  // Using the fourth column would give 5 + 5 + 5 + 7 = 22 here.
  EXPECT_EQ(r.w, 0.0f);
}

TEST(Maths, SetTranslationKeepsTheRest) {
  mat4 m = general_affine();
  // A value other than 1 shows that the setter does not reset the corner element.
  m.m[15] = 3.0f;
  const mat4 before = m;
  mat_set_translation(m, vec3{9, 8, 7});
  for (int i = 0; i < 12; ++i) EXPECT_EQ(m.m[i], before.m[i]);
  EXPECT_EQ(m.m[12], 9.0f);
  EXPECT_EQ(m.m[13], 8.0f);
  EXPECT_EQ(m.m[14], 7.0f);
  EXPECT_EQ(m.m[15], 3.0f);
}

TEST(Maths, Inverses) {
  mat4 inv, want;
  mat_inverse(inv, translation(3, -4, 5));
  expect_mat(inv, translation(-3, 4, -5));

  mat4 r, rt;
  mat_rot_x(r, 0.4f);
  mat_mul_rot_y(r, r, 1.2f);
  mat_mul_rot_z(r, r, -0.8f);
  mat_inverse(inv, r);
  // The inverse of a pure rotation is its transpose, which gives an expected value without a
  // second inversion.
  expect_mat(inv, mat_transpose(rt, r));

  const mat4 a = general_affine();
  mat4 prod;
  mat_mul4(prod, a, mat_inverse(inv, a));
  // This call also fills want with the identity, which the projective check below reuses.
  expect_mat(prod, mat_identity(want), 1e-5f);

  // A full (projective) matrix.
  mat4 p = a;
  p.m[3] = 0.25f, p.m[7] = -0.5f, p.m[11] = 1.0f, p.m[15] = 0.0f;
  // Here the inverse is the left factor, whereas the affine check above has it on the right.
  mat_mul4(prod, mat_inverse(inv, p), p);
  expect_mat(prod, want, 1e-4f);
}

TEST(Maths, Determinants) {
  // Columns (1, 4, 7), (2, 5, 8), (3, 6, 10): the matrix [[1 2 3] [4 5 6] [7 8 10]], det -3.
  EXPECT_FLOAT_EQ(mat_det3(1, 4, 7, 2, 5, 8, 3, 6, 10), -3.0f);
  mat4 m;
  mat_identity(m);
  m.m[0] = 2, m.m[5] = 3, m.m[10] = 4;
  m.m[1] = 1;  // row 0 = (2, 1, 0, 0)
  m.m[12] = 5;  // translation does not change it
  // The matrix is triangular apart from the translation row, which meets only zeros in the fourth
  // column, leaving 2 * 3 * 4 = 24.
  EXPECT_FLOAT_EQ(mat_det4(m), 24.0f);
  // Rows (2, 1, 0, 1), (0, 3, 0, 0), (0, 0, 4, 0), (5, 0, 0, 1): the fourth column counts now.
  m.m[3] = 1.0f;
  // Rows and columns 0 and 3 now interact: 3 * 4 * (2 * 1 - 1 * 5) = -36.
  EXPECT_FLOAT_EQ(mat_det4(m), -36.0f);
  mat4 adj = general_affine(), prod, id;
  const mat4 a = adj;
  // Works in place, hence the copy kept in a for the product and the determinant.
  mat_adjugate(adj);
  mat_mul4(prod, a, adj);  // A adj(A) = det(A) I
  const float d = mat_det4(a);
  mat_identity(id);
  for (float& e : id.m) e *= d;
  expect_mat(prod, id, 1e-4f);
}

TEST(Maths, VectorsAndAxisRotation) {
  EXPECT_EQ(vec_dot({1, 2, 3}, {4, -5, 6}), 12.0f);
  vec4 c;
  vec_cross(c, {1, 0, 0}, {0, 1, 0});
  expect_vec({c.x, c.y, c.z}, {0, 0, 1}, 0.0f);
  EXPECT_EQ(c.w, 0.0f);

  // About z it agrees with mat_rot_z; about a tilted axis the axis stays put and lengths hold.
  vec4 r;
  rotate_about_axis(r, {1, 0, 0}, {0, 0, 1}, kPi / 2);
  expect_vec({r.x, r.y, r.z}, {0, 1, 0});
  EXPECT_EQ(r.w, 0.0f);
  const float s = 1.0f / std::sqrt(3.0f);
  rotate_about_axis(r, {s, s, s}, {s, s, s}, 1.0f);
  expect_vec({r.x, r.y, r.z}, {s, s, s});
  // A third of a turn about (1, 1, 1) cycles the axes x -> y -> z.
  rotate_about_axis(r, {1, 0, 0}, {s, s, s}, 2.0f * kPi / 3.0f);
  expect_vec({r.x, r.y, r.z}, {0, 1, 0});
}

TEST(Maths, BezierCoefficientsReproduceTheCurve) {
  const vec3 p0{0, 0, 0}, p1{1, 2, 0}, p2{3, 2, 1}, p3{4, 0, -1};
  vec3 a, b, c, d;
  bezier_coeffs(p0, p1, p2, p3, a, b, c, d);
  for (float t : {0.0f, 0.25f, 0.5f, 1.0f}) {
    const float u = 1 - t;
    // The Bernstein form is the reference for the power form below. For x at t = 0.5 it gives (0 +
    // 3 + 9 + 4) / 8 = 2.
    auto bern = [&](float q0, float q1, float q2, float q3) {
      return u * u * u * q0 + 3 * u * u * t * q1 + 3 * u * t * t * q2 + t * t * t * q3;
    };
    expect_vec({((a.x * t + b.x) * t + c.x) * t + d.x, ((a.y * t + b.y) * t + c.y) * t + d.y,
                ((a.z * t + b.z) * t + c.z) * t + d.z},
               {bern(p0.x, p1.x, p2.x, p3.x), bern(p0.y, p1.y, p2.y, p3.y),
                bern(p0.z, p1.z, p2.z, p3.z)});
  }
}

TEST(Maths, FastRsqrt) {
  EXPECT_NEAR(fast_rsqrt(4.0f), 0.5f, 1e-5f);
  // Multiplying by the true root makes the tolerance relative. At 1.0e6 the result is only 0.001,
  // so an absolute 1e-5 would let a 1% error pass.
  for (float x : {0.01f, 1.0f, 2.0f, 1000.0f, 1.0e6f})
    EXPECT_NEAR(fast_rsqrt(x) * std::sqrt(x), 1.0f, 1e-5f) << x;
}

TEST(Maths, QuaternionToMatrixAndBack) {
  // A quaternion holds the sine and cosine of half the angle, so a quarter turn uses those of 45
  // degrees, both equal to h.
  const float h = std::sqrt(0.5f);
  struct Case {
    const char* name;
    quat q;
    vec3 in, out;  // in x M
  } cases[] = {
      {"identity", {0, 0, 0, 1}, {1, 2, 3}, {1, 2, 3}},
      {"quarter turn about z", {0, 0, h, h}, {1, 0, 0}, {0, 1, 0}},
      {"quarter turn about x", {h, 0, 0, h}, {0, 1, 0}, {0, 0, 1}},
      {"quarter turn about y", {0, h, 0, h}, {0, 0, 1}, {1, 0, 0}},
      // Half turns have trace -1 and take the largest-diagonal branches.
      {"half turn about x", {1, 0, 0, 0}, {0, 1, 0}, {0, -1, 0}},
      {"half turn about y", {0, 1, 0, 0}, {1, 0, 0}, {-1, 0, 0}},
      {"half turn about z", {0, 0, 1, 0}, {1, 0, 0}, {-1, 0, 0}},
      {"general", {0.1825742f, 0.3651484f, 0.5477226f, 0.7302967f}, {0, 0, 0}, {0, 0, 0}},
      {"general, near a half turn", {0.6f, -0.48f, 0.64f, 0.0f}, {0, 0, 0}, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    mat4 m;
    quat_to_mat(m, c.q);
    // The two general cases map zero to zero here; the axis comparison and the round trip below
    // are what exercise them.
    expect_vec(apply(m, c.in), c.out);
    // Same rotation as rotate_about_axis about the quaternion's axis.
    const float s = std::sqrt(c.q.x * c.q.x + c.q.y * c.q.y + c.q.z * c.q.z);
    // The identity has a zero vector part and so no axis to divide out.
    if (s > 0.0f) {
      const vec3 axis{c.q.x / s, c.q.y / s, c.q.z / s};
      const float angle = 2.0f * std::atan2(s, c.q.w);
      vec4 r;
      rotate_about_axis(r, {0.3f, -1.0f, 2.0f}, axis, angle);
      expect_vec(apply(m, {0.3f, -1.0f, 2.0f}), {r.x, r.y, r.z});
    }
    quat back;
    mat_to_quat(back, m);
    // q and -q describe the same rotation, so the result is flipped to the side of the original
    // before the components are compared.
    const float sign = (back.x * c.q.x + back.y * c.q.y + back.z * c.q.z + back.w * c.q.w) < 0 ? -1.f : 1.f;
    EXPECT_NEAR(sign * back.x, c.q.x, 1e-5f);
    EXPECT_NEAR(sign * back.y, c.q.y, 1e-5f);
    EXPECT_NEAR(sign * back.z, c.q.z, 1e-5f);
    EXPECT_NEAR(sign * back.w, c.q.w, 1e-5f);
  }
}

}  // namespace
