/*
 * Builds, combines and inverts row-vector matrices, and converts between them and quaternions,
 * with a few vector and curve helpers beside them. Products and inverses are gathered in a local
 * record and copied out last, which lets callers chain steps on one matrix. The axis rotations
 * feed the matching multiply calls, and the inverse runs from determinant through cofactors to a
 * division. Nothing is kept between calls.
 */
#include "engine/models/geometry/maths.h"

#include <cmath>
#include <cstdint>
#include <cstring>

mat4& mat_mul4(mat4& out, const mat4& a, const mat4& b) {
  mat4 r;
  for (int i = 0; i < 4; ++i) {
    const float* ar = &a.m[i * 4];
    for (int j = 0; j < 4; ++j)
      r.m[i * 4 + j] = ar[0] * b.m[j] + ar[1] * b.m[4 + j] + ar[2] * b.m[8 + j] + ar[3] * b.m[12 + j];
  }
  out = r;
  return out;
}

// Treats the fourth column of both inputs as (0, 0, 0, 1) without reading it. The translation of a
// is turned by b before b's own is added: (1, 0, 0) through a 90 degree z turn with translation
// (0, 0, 5) gives (0, 1, 5).
mat4& mat_mul_affine(mat4& out, const mat4& a, const mat4& b) {
  mat4 r;
  for (int i = 0; i < 3; ++i) {
    const float* ar = &a.m[i * 4];
    for (int j = 0; j < 3; ++j)
      r.m[i * 4 + j] = ar[0] * b.m[j] + ar[1] * b.m[4 + j] + ar[2] * b.m[8 + j];
    r.m[i * 4 + 3] = 0.0f;
  }
  for (int j = 0; j < 3; ++j)
    r.m[12 + j] = a.m[12] * b.m[j] + a.m[13] * b.m[4 + j] + a.m[14] * b.m[8 + j] + b.m[12 + j];
  r.m[15] = 1.0f;
  out = r;
  return out;
}

vec4& mat_transform_point(vec4& out, const vec3& p, const mat4& m) {
  const vec3 q = p;
  out.x = q.x * m.m[0] + q.y * m.m[4] + q.z * m.m[8] + m.m[12];
  out.y = q.x * m.m[1] + q.y * m.m[5] + q.z * m.m[9] + m.m[13];
  out.z = q.x * m.m[2] + q.y * m.m[6] + q.z * m.m[10] + m.m[14];
  out.w = 0.0f;
  return out;
}

mat4& mat_set_translation(mat4& m, const vec3& t) {
  m.m[12] = t.x;
  m.m[13] = t.y;
  m.m[14] = t.z;
  return m;
}

mat4& mat_identity(mat4& m) {
  std::memset(m.m, 0, sizeof m.m);
  m.m[0] = m.m[5] = m.m[10] = m.m[15] = 1.0f;
  return m;
}

// Swaps the whole 4x4, so a translation row would land in the fourth column. The result is an
// inverse just for a pure rotation.
mat4& mat_transpose(mat4& out, const mat4& m) {
  mat4 r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) r.m[j * 4 + i] = m.m[i * 4 + j];
  out = r;
  return out;
}

mat4& mat_rot_x(mat4& out, float angle) {
  const float c = std::cos(angle), s = std::sin(angle);
  mat_identity(out);
  out.m[5] = c;
  out.m[6] = s;
  out.m[9] = -s;
  out.m[10] = c;
  return out;
}

mat4& mat_rot_y(mat4& out, float angle) {
  const float c = std::cos(angle), s = std::sin(angle);
  mat_identity(out);
  out.m[0] = c;
  // The minus sign sits above the diagonal here, unlike the x and z rotations, because z turns
  // towards x: at 90 degrees row 2 is (1, 0, 0) and row 0 is (0, 0, -1).
  out.m[2] = -s;
  out.m[8] = s;
  out.m[10] = c;
  return out;
}

mat4& mat_rot_z(mat4& out, float angle) {
  const float c = std::cos(angle), s = std::sin(angle);
  mat_identity(out);
  out.m[0] = c;
  out.m[1] = s;
  out.m[4] = -s;
  out.m[5] = c;
  return out;
}

mat4& mat_mul_rot_x(mat4& out, const mat4& m, float angle) {
  mat4 r;
  return mat_mul4(out, m, mat_rot_x(r, angle));
}

mat4& mat_mul_rot_y(mat4& out, const mat4& m, float angle) {
  mat4 r;
  return mat_mul4(out, m, mat_rot_y(r, angle));
}

mat4& mat_mul_rot_z(mat4& out, const mat4& m, float angle) {
  mat4 r;
  return mat_mul4(out, m, mat_rot_z(r, angle));
}

float mat_det3(float a, float b, float c, float d, float e, float f, float g, float h, float i) {
  return a * (e * i - f * h) - d * (b * i - c * h) + g * (b * f - c * e);
}

namespace {

// Determinant of the 3x3 minor of m without row r and column c.
float minor3(const mat4& m, int r, int c) {
  // Skipping one row and one column leaves exactly nine values, provided r and c are both in 0 to
  // 3.
  float v[9];
  int n = 0;
  for (int j = 0; j < 4; ++j) {  // column by column, as mat_det3 takes them
    if (j == c) continue;
    for (int i = 0; i < 4; ++i) {
      if (i == r) continue;
      v[n++] = m.m[i * 4 + j];
    }
  }
  return mat_det3(v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8]);
}

}  // namespace

float mat_det4(const mat4& m) {
  return m.m[0] * minor3(m, 0, 0) - m.m[1] * minor3(m, 0, 1) + m.m[2] * minor3(m, 0, 2) -
         m.m[3] * minor3(m, 0, 3);
}

mat4& mat_adjugate(mat4& m) {
  mat4 r;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      // The cofactor of (i, j) lands at (j, i), negated when i + j is odd: the one for row 0,
      // column 1 goes to m[4] with its sign flipped. m must stay intact until the loops end, since
      // each minor reads it.
      const float cof = minor3(m, i, j);
      r.m[j * 4 + i] = ((i + j) & 1) ? -cof : cof;
    }
  m = r;
  return m;
}

mat4& mat_inverse(mat4& out, const mat4& m) {
  // For a scale of 2 on three axes the determinant is 8 and the adjugate's diagonal is 4, 4, 4, 8,
  // so the division gives 0.5, 0.5, 0.5, 1.
  const float det = mat_det4(m);
  mat4 r = m;
  mat_adjugate(r);
  for (float& e : r.m) e /= det;
  out = r;
  return out;
}

float vec_dot(const vec3& a, const vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

vec4& vec_cross(vec4& out, const vec3& a, const vec3& b) {
  const vec4 r{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f};
  out = r;
  return out;
}

// Applies the axis-angle matrix directly to v. With axis (0, 0, 1), 90 degrees and v = (1, 0, 0),
// c is 0 and s is 1, which gives (0, 1, 0).
vec4& rotate_about_axis(vec4& out, const vec3& v, const vec3& axis, float angle) {
  const float c = std::cos(angle), s = std::sin(angle), k = 1.0f - c;
  const float ax = axis.x, ay = axis.y, az = axis.z;
  const vec4 r{
      (k * ax * ax + c) * v.x + (k * ax * ay - s * az) * v.y + (k * ax * az + s * ay) * v.z,
      (k * ax * ay + s * az) * v.x + (k * ay * ay + c) * v.y + (k * ay * az - s * ax) * v.z,
      (k * ax * az - s * ay) * v.x + (k * ay * az + s * ax) * v.y + (k * az * az + c) * v.z, 0.0f};
  out = r;
  return out;
}

void bezier_coeffs(const vec3& p0, const vec3& p1, const vec3& p2, const vec3& p3, vec3& a, vec3& b,
                   vec3& c, vec3& d) {
  // Copies come first because a is written before b, c and d are worked out, and may share a
  // record with a control point. Evenly spaced values 0, 1, 2, 3 give a = b = 0, c = 3, d = 0.
  const vec3 q0 = p0, q1 = p1, q2 = p2, q3 = p3;
  a = {q3.x - 3.0f * q2.x + 3.0f * q1.x - q0.x, q3.y - 3.0f * q2.y + 3.0f * q1.y - q0.y,
       q3.z - 3.0f * q2.z + 3.0f * q1.z - q0.z};
  b = {3.0f * q2.x - 6.0f * q1.x + 3.0f * q0.x, 3.0f * q2.y - 6.0f * q1.y + 3.0f * q0.y,
       3.0f * q2.z - 6.0f * q1.z + 3.0f * q0.z};
  c = {3.0f * q1.x - 3.0f * q0.x, 3.0f * q1.y - 3.0f * q0.y, 3.0f * q1.z - 3.0f * q0.z};
  d = q0;
}

float fast_rsqrt(float x) {
  const float h = 0.5f * x;
  std::uint32_t i;
  std::memcpy(&i, &x, sizeof i);
  // Shifting the bits roughly halves the exponent, and subtracting negates it. Each step below
  // then pulls y towards the root; for x = 4 the exact 0.5 stays put, as 0.5 * (1.5 - 2 * 0.25) =
  // 0.5. Zero yields a large finite number, not infinity.
  i = 0x5F3759DFu - (i >> 1);
  float y;
  std::memcpy(&y, &i, sizeof y);
  y = y * (1.5f - h * y * y);
  y = y * (1.5f - h * y * y);
  return y;
}

// The rotation matrix R of the usual column-vector form is stored transposed: m[4 j + i] = R_ij.
mat4& quat_to_mat(mat4& out, const quat& q) {
  const float x = q.x, y = q.y, z = q.z, w = q.w;
  mat_identity(out);
  out.m[0] = 1.0f - 2.0f * (y * y + z * z);
  out.m[1] = 2.0f * (x * y + w * z);
  out.m[2] = 2.0f * (x * z - w * y);
  out.m[4] = 2.0f * (x * y - w * z);
  out.m[5] = 1.0f - 2.0f * (x * x + z * z);
  out.m[6] = 2.0f * (y * z + w * x);
  out.m[8] = 2.0f * (x * z + w * y);
  out.m[9] = 2.0f * (y * z - w * x);
  out.m[10] = 1.0f - 2.0f * (x * x + y * y);
  return out;
}

quat& mat_to_quat(quat& out, const mat4& m) {
  // Undoes the transposed storage, so the formulas below read in column-vector form.
  auto R = [&m](int i, int j) { return m.m[j * 4 + i]; };
  const float m00 = R(0, 0), m11 = R(1, 1), m22 = R(2, 2);
  const float t = m00 + m11 + m22;
  quat q;
  // For a rotation the trace is 4w^2 - 1, so this branch has w of at least 0.5 and the division by
  // r is well conditioned.
  if (t >= 0.0f) {
    const float r = std::sqrt(t + 1.0f);
    q.w = 0.5f * r;
    const float s = 0.5f / r;
    q.x = (R(2, 1) - R(1, 2)) * s;
    q.y = (R(0, 2) - R(2, 0)) * s;
    q.z = (R(1, 0) - R(0, 1)) * s;
  } else if (m22 > m00 && m22 > m11) {
    // With a negative trace the largest diagonal element marks the largest vector component, which
    // keeps r above 1. A half turn about z has diagonal (-1, -1, 1): r is 2 and the result is (0,
    // 0, 1, 0).
    const float r = std::sqrt(m22 - m11 - m00 + 1.0f), s = 0.5f / r;
    q.z = 0.5f * r;
    q.x = (R(2, 0) + R(0, 2)) * s;
    q.y = (R(2, 1) + R(1, 2)) * s;
    q.w = (R(1, 0) - R(0, 1)) * s;
  } else if (m11 > m00) {
    const float r = std::sqrt(m11 - m22 - m00 + 1.0f), s = 0.5f / r;
    q.y = 0.5f * r;
    q.z = (R(2, 1) + R(1, 2)) * s;
    q.x = (R(0, 1) + R(1, 0)) * s;
    q.w = (R(0, 2) - R(2, 0)) * s;
  } else {
    const float r = std::sqrt(m00 - m11 - m22 + 1.0f), s = 0.5f / r;
    q.x = 0.5f * r;
    q.y = (R(0, 1) + R(1, 0)) * s;
    q.z = (R(2, 0) + R(0, 2)) * s;
    q.w = (R(2, 1) - R(1, 2)) * s;
  }
  out = q;
  return out;
}
