// Values of the view being drawn.
#include "engine/world/view_projection.h"

namespace view_projection {
float Cx = 0.0f;
float Cy = 0.0f;
float Sx = 0.0f;
float Sy = 0.0f;
float near_z = -0.1f;
float far_z = -1.0f;
float k = 0.0f;
vec3 eye_point = {0.0f, 0.0f, 0.0f};
}  // namespace view_projection
