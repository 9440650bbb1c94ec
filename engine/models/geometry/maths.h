#pragma once
// Points, directions and 4x4 matrices of the engine.
//
// Row vectors: a point p = (x, y, z, 1) becomes p x M, so rows 0 to 2 of a matrix are the images
// of the x, y and z axes and the translation lies in m[12], m[13], m[14]. A x B applies A first.
// Angles are radians. Every routine writes into a record the caller provides (the first
// argument) and returns it for chaining; the result may be the same record as an input.

struct vec3 {
  float x, y, z;
};

// Routines that produce a point or a direction write w = 0.0; it carries no meaning there.
struct vec4 {
  float x, y, z, w;
};

// m[0] m[1] m[2] m[3] is row 0.
struct mat4 {
  float m[16];
};

// Rotation quaternion, vector part first: (x, y, z, w).
struct quat {
  float x, y, z, w;
};

// Degrees of the animation curves to radians.
constexpr float kDegToRad = 0.017453293f;

// Full 4x4 product out = a x b.
mat4& mat_mul4(mat4& out, const mat4& a, const mat4& b);
// a x b on the 3x3 parts and the translation row only; out gets m3 = m7 = m11 = 0, m15 = 1.
mat4& mat_mul_affine(mat4& out, const mat4& a, const mat4& b);
// (p, 1) x m with w = 0.0; the fourth column of m is not used.
vec4& mat_transform_point(vec4& out, const vec3& p, const mat4& m);
// Sets m12, m13, m14; the rest of m is left as it was.
mat4& mat_set_translation(mat4& m, const vec3& t);
mat4& mat_identity(mat4& m);
mat4& mat_transpose(mat4& out, const mat4& m);

// Fresh affine rotations. x maps y towards z, y maps z towards x, z maps x towards y.
mat4& mat_rot_x(mat4& out, float angle);
mat4& mat_rot_y(mat4& out, float angle);
mat4& mat_rot_z(mat4& out, float angle);
// out = m x the rotation of the same axis.
mat4& mat_mul_rot_x(mat4& out, const mat4& m, float angle);
mat4& mat_mul_rot_y(mat4& out, const mat4& m, float angle);
mat4& mat_mul_rot_z(mat4& out, const mat4& m, float angle);

// The nine values are given column by column: a(ei - fh) - d(bi - ch) + g(bf - ce).
float mat_det3(float a, float b, float c, float d, float e, float f, float g, float h, float i);
float mat_det4(const mat4& m);
// Replaces m by its adjugate (the transposed cofactor matrix).
mat4& mat_adjugate(mat4& m);
// Adjugate divided by the determinant; a singular matrix gives infinite or undefined elements.
mat4& mat_inverse(mat4& out, const mat4& m);

float vec_dot(const vec3& a, const vec3& b);
vec4& vec_cross(vec4& out, const vec3& a, const vec3& b);
// v turned right-handedly about a unit axis (the axis is not normalised here).
vec4& rotate_about_axis(vec4& out, const vec3& v, const vec3& axis, float angle);

// Power-basis coefficients of a cubic Bezier segment: a t^3 + b t^2 + c t + d for t in [0, 1].
void bezier_coeffs(const vec3& p0, const vec3& p1, const vec3& p2, const vec3& p3, vec3& a, vec3& b,
                   vec3& c, vec3& d);

// About 1/sqrt(x) for positive x (bit-pattern estimate and two Newton steps).
float fast_rsqrt(float x);

// Rotation part of an affine matrix from a unit quaternion (other elements of the identity).
mat4& quat_to_mat(mat4& out, const quat& q);
// Unit quaternion of the rotation part of m (rows 0 to 2 orthonormal).
quat& mat_to_quat(quat& out, const mat4& m);
