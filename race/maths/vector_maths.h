#pragma once
// Vectors, quaternions and 3 x 3 matrices of the race library. Vectors are (x, y, z) with y up;
// quaternions are stored scalar first (w, x, y, z); matrices by rows, and they act on column
// vectors: world = matrix x body, so the columns of a body's rotation matrix are its side, up
// and forward axes in world coordinates. Every operation computes in single precision in a
// fixed order, so results are the same wherever the race runs.
//
// Setting and copying are plain initialisation and assignment ({x, y, z}, a = b).
#include <cmath>

struct stVector3 {
  float x, y, z;
};

struct stQuaternion {
  float w, x, y, z;
};

struct stMatrix3 {
  float m[3][3];  // m[row][column]
};

inline void VecSet(stVector3& v, float x, float y, float z) { v = {x, y, z}; }
inline stVector3 VecAdd(const stVector3& a, const stVector3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline void VecAddTo(stVector3& a, const stVector3& b) { a = VecAdd(a, b); }
inline stVector3 VecSub(const stVector3& a, const stVector3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline void VecSubFrom(stVector3& a, const stVector3& b) { a = VecSub(a, b); }
inline stVector3 VecScale(const stVector3& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
inline stVector3 VecCross(const stVector3& a, const stVector3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline float VecDot(const stVector3& a, const stVector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline float VecLengthSq(const stVector3& a) { return VecDot(a, a); }
inline float VecLength(const stVector3& a) { return std::sqrt(VecLengthSq(a)); }
// Divides by the length; a zero vector stays zero rather than turning into NaN.
inline void VecNormalise(stVector3& v) {
  const float len = VecLength(v);
  if (len == 0.0f) return;
  v = {v.x / len, v.y / len, v.z / len};
}

inline void QuatSet(stQuaternion& q, float w, float x, float y, float z) { q = {w, x, y, z}; }
// Divides all four by their length; a zero quaternion stays zero.
inline void QuatNormalise(stQuaternion& q) {
  const float len = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
  if (len == 0.0f) return;
  q = {q.w / len, q.x / len, q.y / len, q.z / len};
}
// Hamilton product a x b: the rotation b, then a.
inline stQuaternion QuatMul(const stQuaternion& a, const stQuaternion& b) {
  return {a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z, a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
          a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x, a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w};
}
// The rotation matrix of a unit quaternion.
inline stMatrix3 QuatToMatrix(const stQuaternion& q) {
  const float w = q.w, x = q.x, y = q.y, z = q.z;
  return {{{1.0f - 2.0f * (y * y + z * z), 2.0f * (x * y - w * z), 2.0f * (x * z + w * y)},
           {2.0f * (x * y + w * z), 1.0f - 2.0f * (x * x + z * z), 2.0f * (y * z - w * x)},
           {2.0f * (x * z - w * y), 2.0f * (y * z + w * x), 1.0f - 2.0f * (x * x + y * y)}}};
}
// The quaternion of a rotation matrix. With a negative trace the largest diagonal element
// decides which component is taken from the square root; ties go to m00, then m11.
stQuaternion MatrixToQuat(const stMatrix3& m);

inline stVector3 MatMulVec(const stMatrix3& m, const stVector3& v) {
  return {m.m[0][0] * v.x + m.m[0][1] * v.y + m.m[0][2] * v.z, m.m[1][0] * v.x + m.m[1][1] * v.y + m.m[1][2] * v.z,
          m.m[2][0] * v.x + m.m[2][1] * v.y + m.m[2][2] * v.z};
}
inline stMatrix3 MatMul(const stMatrix3& a, const stMatrix3& b) {
  stMatrix3 r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r.m[i][j] = a.m[i][0] * b.m[0][j] + a.m[i][1] * b.m[1][j] + a.m[i][2] * b.m[2][j];
  return r;
}
// a x the transpose of b.
inline stMatrix3 MatMulTransposed(const stMatrix3& a, const stMatrix3& b) {
  stMatrix3 r;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r.m[i][j] = a.m[i][0] * b.m[j][0] + a.m[i][1] * b.m[j][1] + a.m[i][2] * b.m[j][2];
  return r;
}
