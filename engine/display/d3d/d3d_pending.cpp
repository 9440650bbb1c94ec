// Places where the frame, texture-cache, bucket and render-to-texture code joins the layer.
// They keep only the little state the start-up and mode code needs until that code lands;
// replace each one with its real operation, do not grow them.
#include "engine/display/d3d/d3d_interface.h"

void CD3DInterface::SetFogRange(float density, float start, float end, float depth) {
  m_afFogRange[0] = density;
  m_afFogRange[1] = start;
  m_afFogRange[2] = end;
  m_afFogRange[3] = depth;
}
void CD3DInterface::ApplyFogColor() {}
void CD3DInterface::InitBuckets() {}
void CD3DInterface::FreeBuckets() {}
void CD3DInterface::ClearBuckets() {}
void CD3DInterface::ResetDrawState() {}
void CD3DInterface::ResetUploadRing() {}
bool CD3DInterface::AllocTextureTable() { return true; }
void CD3DInterface::FreeTextureTable() { m_pTextureTable = nullptr; }
void CD3DInterface::SaveVideoTextures() {}
void CD3DInterface::DropLostTextures() {}
bool CD3DInterface::CreateRenderTexture() { return false; }
void CD3DInterface::ReleaseRenderTexture() {}
