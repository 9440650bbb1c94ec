// Vector, quaternion and matrix helpers; the matrix-to-quaternion branches and their ties.
#include <gtest/gtest.h>

#include <cmath>

#include "race/maths/vector_maths.h"

namespace {

void ExpectMatrixNear(const stMatrix3& a, const stMatrix3& b, float tol) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(a.m[i][j], b.m[i][j], tol) << "element " << i << j;
}

// The rotation by `angle` about a unit axis, built from the axis-angle formula (not through a
// quaternion).
stMatrix3 AxisAngle(stVector3 n, float angle) {
  VecNormalise(n);
  const float c = std::cos(angle), s = std::sin(angle), k = 1.0f - c;
  return {{{c + n.x * n.x * k, n.x * n.y * k - n.z * s, n.x * n.z * k + n.y * s},
           {n.y * n.x * k + n.z * s, c + n.y * n.y * k, n.y * n.z * k - n.x * s},
           {n.z * n.x * k - n.y * s, n.z * n.y * k + n.x * s, c + n.z * n.z * k}}};
}

TEST(VectorMaths, Vectors) {
  const stVector3 x = {1.0f, 0.0f, 0.0f}, y = {0.0f, 1.0f, 0.0f};
  const stVector3 z = VecCross(x, y);
  EXPECT_EQ(z.x, 0.0f);
  EXPECT_EQ(z.y, 0.0f);
  EXPECT_EQ(z.z, 1.0f);
  const stVector3 c = VecCross({2.0f, 3.0f, 4.0f}, {5.0f, 6.0f, 7.0f});
  EXPECT_EQ(c.x, -3.0f);
  EXPECT_EQ(c.y, 6.0f);
  EXPECT_EQ(c.z, -3.0f);
  stVector3 v = {3.0f, 0.0f, 4.0f};
  EXPECT_EQ(VecLengthSq(v), 25.0f);
  EXPECT_EQ(VecLength(v), 5.0f);
  VecAddTo(v, {1.0f, 2.0f, 1.0f});
  VecSubFrom(v, {4.0f, 2.0f, 1.0f});
  v = VecScale(v, 2.0f);
  EXPECT_EQ(v.x, 0.0f);
  EXPECT_EQ(v.z, 8.0f);
  VecNormalise(v);
  EXPECT_EQ(v.z, 1.0f);
  stVector3 zero = {0.0f, 0.0f, 0.0f};
  VecNormalise(zero);  // stays zero, no NaN
  EXPECT_EQ(zero.x, 0.0f);
  EXPECT_EQ(zero.y, 0.0f);
  EXPECT_EQ(zero.z, 0.0f);
}

TEST(VectorMaths, QuaternionToMatrixByHand) {
  // (0.5, 0.5, 0.5, 0.5) turns x to y, y to z, z to x.
  const stMatrix3 m = QuatToMatrix({0.5f, 0.5f, 0.5f, 0.5f});
  const stMatrix3 expected = {{{0.0f, 0.0f, 1.0f}, {1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(m.m[i][j], expected.m[i][j]);
  // A quarter turn about y: the forward axis (third column) points along world x.
  const float h = std::sqrt(0.5f);
  const stVector3 fwd = MatMulVec(QuatToMatrix({h, 0.0f, h, 0.0f}), {0.0f, 0.0f, 1.0f});
  EXPECT_NEAR(fwd.x, 1.0f, 1e-6f);
  EXPECT_NEAR(fwd.z, 0.0f, 1e-6f);
  // The Hamilton product composes: a quarter turn twice is a half turn.
  const stQuaternion half = QuatMul(stQuaternion{h, 0.0f, h, 0.0f}, stQuaternion{h, 0.0f, h, 0.0f});
  EXPECT_NEAR(half.w, 0.0f, 1e-6f);
  EXPECT_NEAR(half.y, 1.0f, 1e-6f);
  stQuaternion q = {2.0f, 0.0f, 0.0f, 0.0f};
  QuatNormalise(q);
  EXPECT_EQ(q.w, 1.0f);
}

TEST(VectorMaths, MatrixToQuaternionThroughEveryBranch) {
  const struct {
    const char* branch;
    stVector3 axis;
    float angle;
  } cases[] = {
      {"trace", {0.3f, 1.0f, -0.2f}, 0.7f},
      {"trace, identity", {1.0f, 0.0f, 0.0f}, 0.0f},
      {"m00", {1.0f, 0.2f, -0.1f}, 2.9f},
      {"m11", {0.1f, -1.0f, 0.3f}, 3.0f},
      {"m22", {-0.2f, 0.1f, 1.0f}, 2.8f},
      {"m00, half turn", {1.0f, 0.0f, 0.0f}, 3.14159265f},
      {"m11, half turn", {0.0f, 1.0f, 0.0f}, 3.14159265f},
      {"m22, half turn", {0.0f, 0.0f, 1.0f}, 3.14159265f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.branch);
    const stMatrix3 m = AxisAngle(c.axis, c.angle);
    const stQuaternion q = MatrixToQuat(m);
    EXPECT_NEAR(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z, 1.0f, 1e-5f);
    ExpectMatrixNear(QuatToMatrix(q), m, 2e-6f);
  }
}

TEST(VectorMaths, MatrixToQuaternionTies) {
  // Half turns: the branch taken shows in the sign, since it makes its own component positive.
  const float t = 1.0f / 3.0f;
  const struct {
    const char* tie;
    stMatrix3 m;
    stQuaternion expected;
  } cases[] = {
      // about (1, -1, 0): m00 = m11 = 0 > m22, m00 wins over m11
      {"m00 = m11", {{{0.0f, -1.0f, 0.0f}, {-1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, -1.0f}}},
       {0.0f, std::sqrt(0.5f), -std::sqrt(0.5f), 0.0f}},
      // about (0, 1, -1): m11 = m22 = 0 > m00, m11 wins over m22
      {"m11 = m22", {{{-1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, -1.0f}, {0.0f, -1.0f, 0.0f}}},
       {0.0f, 0.0f, std::sqrt(0.5f), -std::sqrt(0.5f)}},
      // about (1, 0, -1): m00 = m22 = 0 > m11, m00 wins over m22
      {"m00 = m22", {{{0.0f, 0.0f, -1.0f}, {0.0f, -1.0f, 0.0f}, {-1.0f, 0.0f, 0.0f}}},
       {0.0f, std::sqrt(0.5f), 0.0f, -std::sqrt(0.5f)}},
      // about (1, -1, -1): all three -1/3, m00 wins
      {"all three", {{{-t, -2 * t, -2 * t}, {-2 * t, -t, 2 * t}, {-2 * t, 2 * t, -t}}},
       {0.0f, std::sqrt(t), -std::sqrt(t), -std::sqrt(t)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tie);
    const stQuaternion q = MatrixToQuat(c.m);
    EXPECT_NEAR(q.w, c.expected.w, 1e-6f);
    EXPECT_NEAR(q.x, c.expected.x, 1e-6f);
    EXPECT_NEAR(q.y, c.expected.y, 1e-6f);
    EXPECT_NEAR(q.z, c.expected.z, 1e-6f);
  }
}

TEST(VectorMaths, MatrixProducts) {
  const stMatrix3 a = {{{1.0f, 2.0f, 3.0f}, {4.0f, 5.0f, 6.0f}, {7.0f, 8.0f, 10.0f}}};
  const stMatrix3 b = {{{2.0f, 0.0f, 1.0f}, {0.0f, 3.0f, 0.0f}, {1.0f, 1.0f, 1.0f}}};
  const stMatrix3 ab = MatMul(a, b);
  const stMatrix3 abt = MatMulTransposed(a, b);
  const stMatrix3 expectedAb = {{{5.0f, 9.0f, 4.0f}, {14.0f, 21.0f, 10.0f}, {24.0f, 34.0f, 17.0f}}};
  const stMatrix3 expectedAbt = {{{5.0f, 6.0f, 6.0f}, {14.0f, 15.0f, 15.0f}, {24.0f, 24.0f, 25.0f}}};
  ExpectMatrixNear(ab, expectedAb, 0.0f);
  ExpectMatrixNear(abt, expectedAbt, 0.0f);
  const stVector3 v = MatMulVec(a, {1.0f, -1.0f, 2.0f});
  EXPECT_EQ(v.x, 5.0f);
  EXPECT_EQ(v.y, 11.0f);
  EXPECT_EQ(v.z, 19.0f);
}

}  // namespace
