#pragma once
// A 640 x 480 view 90 degrees wide (clip w = -z), near -1, far -100, with a fog table, written
// straight into the pipeline's screen values.
#include "engine/display/d3d/d3d_interface.h"
#include "engine/world/view/view_pipeline.h"

namespace viewtest {

inline void SetNinetyDegreeScreen() {
  g_D3D.SetFogRange(0.5f, -10.0f, -60.0f, -100.0f);
  frustum f{};
  build_frustum_plane(f, 0.7853982f, -1.0f, -100.0f, 100.0f);
  stViewScreen& s = g_ViewScreen;
  s = stViewScreen{};
  s.fCentreX = 319.0f, s.fCentreY = 239.0f, s.fHalfW = 319.0f, s.fHalfH = 239.0f;
  s.fNear = -1.0f, s.fFar = -100.0f;
  s.aPlane[0] = f.left, s.aPlane[1] = f.right, s.aPlane[2] = f.top, s.aPlane[3] = f.bottom;
  s.fFocal = 1.0f, s.fOrthoW = OrthographicW(1.0f);
}

}  // namespace viewtest
