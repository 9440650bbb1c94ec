#pragma once
// The bounding sphere of a model instance as the view code tests it.
#include "engine/models/model/ml_modelinfo.h"

// Centre: the instance position plus its root object's rest offset scaled by the instance
// scale; radius: the root object's. No root: the position and radius 0.
inline void InstanceSphere(const ml_modelinfo& m, vec3* centre, float* radius) {
  *centre = {m.position.x, m.position.y, m.position.z};
  *radius = 0.0f;
  ml_head* root = m.objects;
  if (!root) return;
  vec4 offset{0.0f, 0.0f, 0.0f, 0.0f};
  if (root->is_simple()) {
    offset = root->simple()->rest_position;
    *radius = root->simple()->radius;
  } else if (root->is_full()) {
    offset = root->full()->rest_position;
    *radius = root->full()->radius;
  }
  centre->x += m.scale.x * offset.x;
  centre->y += m.scale.y * offset.y;
  centre->z += m.scale.z * offset.z;
}
