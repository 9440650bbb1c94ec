#pragma once
// Values of the view being drawn, set by the view set-up (viewport::prepare) before any model of
// the view is drawn.
#include "engine/models/geometry/maths.h"

namespace view_projection {

extern float Cx;  // viewport centre
extern float Cy;
extern float Sx;  // half width - 1
extern float Sy;  // half height - 1
extern float near_z;  // camera-space z of the near plane (negative, above far_z)
extern float far_z;
extern float k;  // side slope: -tan(half field of view)
extern vec3 eye_point;

}  // namespace view_projection
