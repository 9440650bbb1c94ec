#include "race/maths/vector_maths.h"

namespace {

// Which diagonal element leads when the trace is negative: m22 only when it beats both others,
// then m11 when it beats m00, else m00.
int LeadingDiagonal(const stMatrix3& m) {
  const float d0 = m.m[0][0], d1 = m.m[1][1], d2 = m.m[2][2];
  if (d2 > (d0 > d1 ? d0 : d1)) return 2;
  return d1 > d0 ? 1 : 0;
}

}  // namespace

stQuaternion MatrixToQuat(const stMatrix3& m) {
  const float m00 = m.m[0][0], m01 = m.m[0][1], m02 = m.m[0][2];
  const float m10 = m.m[1][0], m11 = m.m[1][1], m12 = m.m[1][2];
  const float m20 = m.m[2][0], m21 = m.m[2][1], m22 = m.m[2][2];
  const float t = m00 + m11 + m22;
  if (t >= 0.0f) {
    const float r = std::sqrt(t + 1.0f);
    return {r / 2.0f, (m21 - m12) / (2.0f * r), (m02 - m20) / (2.0f * r), (m10 - m01) / (2.0f * r)};
  }
  switch (LeadingDiagonal(m)) {
    case 0: {
      const float r = std::sqrt(m00 - m11 - m22 + 1.0f);
      return {(m21 - m12) / (2.0f * r), r / 2.0f, (m01 + m10) / (2.0f * r), (m20 + m02) / (2.0f * r)};
    }
    case 1: {
      const float r = std::sqrt(m11 - m22 - m00 + 1.0f);
      return {(m02 - m20) / (2.0f * r), (m01 + m10) / (2.0f * r), r / 2.0f, (m21 + m12) / (2.0f * r)};
    }
    default: {
      const float r = std::sqrt(m22 - m11 - m00 + 1.0f);
      return {(m10 - m01) / (2.0f * r), (m20 + m02) / (2.0f * r), (m21 + m12) / (2.0f * r), r / 2.0f};
    }
  }
}
