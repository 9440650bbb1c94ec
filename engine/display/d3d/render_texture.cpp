// The render-to-texture target. Until it is built there is none: creation reports that it
// failed and release has nothing to do, so simple shadows are not drawn into a texture.
#include "engine/display/d3d/d3d_interface.h"

bool CD3DInterface::CreateRenderTexture() { return false; }
void CD3DInterface::ReleaseRenderTexture() {}
