// Hierarchy matrices of rigid models.
#include <cmath>
#include <vector>

#include "engine/world/scene/rigid_model.h"

void RigidRotation(mat4& out, const float* a) {
  const float cx = std::cos(a[0]), sx = std::sin(a[0]);
  const float cy = std::cos(a[1]), sy = std::sin(a[1]);
  const float cz = std::cos(a[2]), sz = std::sin(a[2]);
  float* m = out.m;
  m[0] = cz * cy, m[1] = sz * cy, m[2] = -sy, m[3] = 0.0f;
  m[4] = cz * sy * sx - sz * cx, m[5] = sz * sy * sx + cz * cx, m[6] = cy * sx, m[7] = 0.0f;
  m[8] = cz * sy * cx + sz * sx, m[9] = sz * sy * cx - cz * sx, m[10] = cy * cx, m[11] = 0.0f;
  m[12] = 0.0f, m[13] = 0.0f, m[14] = 0.0f, m[15] = 1.0f;
}

namespace {

// Own rotation and position, then the parent's: rows x parent rotation, position x parent
// rotation + parent translation.
void ChildMatrix(stRmlNode& node, const mat4& parent) {
  mat4 own;
  RigidRotation(own, node.afAngles);
  const float* p = parent.m;
  float* out = node.matrix.m;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)
      out[r * 4 + c] = own.m[r * 4] * p[c] + own.m[r * 4 + 1] * p[4 + c] + own.m[r * 4 + 2] * p[8 + c];
  const float* t = node.afPosition;
  for (int c = 0; c < 3; ++c) out[12 + c] = t[0] * p[c] + t[1] * p[4 + c] + t[2] * p[8 + c] + p[12 + c];
  out[3] = out[7] = out[11] = 0.0f;
  out[15] = 1.0f;
}

bool PresentAt(const stRmlNode& node, std::int32_t level) {
  return level < 0 || level >= std::int32_t(kRmlMaxLevels) || node.levels[level].dwVertexCount != 0;
}

}  // namespace

void ComputeRigidMatrices(stRigidModel& m) {
  if (!m.bExplicitMatrix) {
    RigidRotation(m.root.matrix, m.root.afAngles);
    if (m.dwFlags & kRmlScaled)
      for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) m.root.matrix.m[r * 4 + c] *= m.afScale[c];
    for (int c = 0; c < 3; ++c) m.root.matrix.m[12 + c] = m.root.afPosition[c];
  }
  // Depth first: into the first child, along the siblings; an absent node keeps its last matrix
  // and its subtree is not walked.
  std::vector<std::pair<stRmlNode*, const stRmlNode*>> stack;
  if (m.root.pChild) stack.push_back({m.root.pChild, &m.root});
  while (!stack.empty()) {
    auto [node, parent] = stack.back();
    stack.pop_back();
    if (node->pSibling) stack.push_back({node->pSibling, parent});
    if (!PresentAt(*node, m.iCurrentLevel)) continue;
    ChildMatrix(*node, parent->matrix);
    if (node->pChild) stack.push_back({node->pChild, node});
  }
}
