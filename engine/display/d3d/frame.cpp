// The frame: begin with a clear, end with the flush of the buckets and the present; default
// render states and the state cache; fog range, fog colour and background colour.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "engine/display/d3d/d3d_interface.h"
#include "platform/directx/d3d_states.h"

namespace {

// Packs 0x00RRGGBB and cuts off fractions: 0.5, 0.25, 1.0 become 127, 63, 255, or 0x007F3FFF.
// Components must lie in 0-1, because a larger product would carry into the neighbouring channel.
DWORD PackFogColor(float red, float green, float blue) {
  return DWORD(int(red * 255.0f)) * 65536u + DWORD(int(green * 255.0f)) * 256u + DWORD(int(blue * 255.0f));
}

}  // namespace

// --- state cache -----------------------------------------------------------------------------

void CD3DInterface::CacheFog(bool on) {
  // The cache changes only together with the device. Without a device it keeps its old value, so a
  // later call with the same argument is still sent.
  if (m_pStateCache->bFog == on || !m_pDevice) return;
  m_pStateCache->bFog = on;
  m_pDevice->SetRenderState(D3DRENDERSTATE_FOGENABLE, on ? TRUE : FALSE);
}

// The blend factors travel with the enable switch: source alpha over inverse source alpha when on,
// a plain overwrite (one, zero) when off.
void CD3DInterface::CacheBlend(bool on) {
  if (m_pStateCache->bBlend == on || !m_pDevice) return;
  m_pStateCache->bBlend = on;
  m_pDevice->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, on ? TRUE : FALSE);
  m_pDevice->SetRenderState(D3DRENDERSTATE_SRCBLEND, on ? D3DBLEND_SRCALPHA : D3DBLEND_ONE);
  m_pDevice->SetRenderState(D3DRENDERSTATE_DESTBLEND, on ? D3DBLEND_INVSRCALPHA : D3DBLEND_ZERO);
}

void CD3DInterface::CacheLinear(bool on) {
  if (m_pStateCache->bLinear == on || !m_pDevice) return;
  m_pStateCache->bLinear = on;
  m_pDevice->SetTextureStageState(0, D3DTSS_MAGFILTER, on ? D3DTFG_LINEAR : D3DTFG_POINT);
  m_pDevice->SetTextureStageState(0, D3DTSS_MINFILTER, on ? D3DTFN_LINEAR : D3DTFN_POINT);
}

void CD3DInterface::CacheZWrite(bool on) {
  if (m_pStateCache->bZWrite == on || !m_pDevice) return;
  m_pStateCache->bZWrite = on;
  m_pDevice->SetRenderState(D3DRENDERSTATE_ZWRITEENABLE, on ? TRUE : FALSE);
}

void CD3DInterface::CacheMipFilter(DWORD value) {
  if (m_pStateCache->dwMipFilter == value || !m_pDevice) return;
  m_pStateCache->dwMipFilter = value;
  // A value of 0 is sent as "none" because the filter constants start at 1. The cache keeps the 0,
  // which is also what SetDefaultRenderStates stores after sending "none".
  m_pDevice->SetTextureStageState(0, D3DTSS_MIPFILTER, value ? value : D3DTFP_NONE);
}

void CD3DInterface::CacheZBias(DWORD value) {
  if (!m_Device.bZBias || m_pStateCache->dwZBias == value || !m_pDevice) return;
  m_pStateCache->dwZBias = value;
  m_pDevice->SetRenderState(D3DRENDERSTATE_ZBIAS, value);
}

void CD3DInterface::CacheAlphaOp(DWORD value) {
  if (m_pStateCache->dwAlphaOp == value || !m_pDevice) return;
  m_pStateCache->dwAlphaOp = value;
  m_pDevice->SetTextureStageState(0, D3DTSS_ALPHAOP, value);
}

void CD3DInterface::CacheStippled(bool on) {
  if (m_pStateCache->bStippled == on || !m_pDevice) return;
  m_pStateCache->bStippled = on;
  m_pDevice->SetRenderState(D3DRENDERSTATE_STIPPLEDALPHA, on ? TRUE : FALSE);
}

// Brings the device to the state one slot needs, mostly through the cache. While fog or filtering
// is switched off for the layer, the slot's own flag for it is ignored. Without mip_and_additive
// the mip filter stays as it was and additive drawing is not considered.
void CD3DInterface::ApplyTextureStates(const stTextureSlot* slot, bool mip_and_additive) {
  if (m_bFog) CacheFog((slot->dwFlags & TEX_FOG) != 0);
  if (m_bTextureFiltering) CacheLinear(!(slot->dwFlags & TEX_POINT_FILTER));
  if (mip_and_additive)
    CacheMipFilter((slot->dwFlags & (TEX_MIP_ROOT | TEX_MIP_LEVEL)) ? DWORD(m_Device.iMipFilter) : D3DTFP_NONE);
  CacheZWrite((slot->dwFlags & TEX_DEPTH_WRITES) != 0);
  if (mip_and_additive && m_bAdditive) {
    // These states bypass CacheBlend because the cache records whether blending is on, not with
    // which factors. CacheBlend(true) would send nothing if blending were already on, and would
    // otherwise set the alpha factors instead of one and one.
    m_pStateCache->bBlend = 1;
    m_pDevice->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, TRUE);
    m_pDevice->SetRenderState(D3DRENDERSTATE_SRCBLEND, D3DBLEND_ONE);
    m_pDevice->SetRenderState(D3DRENDERSTATE_DESTBLEND, D3DBLEND_ONE);
    m_pDevice->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_CURRENT);
    CacheAlphaOp(D3DTOP_SELECTARG1);
  } else if (slot->iAlphaBits != 0) {
    CacheBlend(true);
    // A higher bias puts a polygon in front of others at the same depth, so translucent surfaces
    // win over the opaque ones they lie on, which are drawn with 0.
    CacheZBias(3);
    CacheAlphaOp((slot->dwFlags & TEX_MODULATE_ALPHA) ? D3DTOP_MODULATE : D3DTOP_SELECTARG1);
  } else {
    CacheBlend(false);
    CacheAlphaOp(D3DTOP_SELECTARG1);
    CacheZBias(0);
  }
  // An iAlphaBits of -1 is not 0, so a stippled slot has also taken the blending branch above when
  // drawing is not additive.
  CacheStippled(slot->iAlphaBits == -1 && m_Device.bStippledAlpha);
}

// Opens the scene on first need and leaves it open until EndFrame. A lost surface is handed back
// through the optional pointer without an error report. The pointer is not written in any other
// case, so the caller must set a starting value.
bool CD3DInterface::BeginSceneIfNeeded(HRESULT* lost) {
  if (m_bInScene) return true;
  if (!m_pDevice) return false;
  const HRESULT hr = m_pDevice->BeginScene();
  if (SUCCEEDED(hr)) {
    m_bInScene = 1;
    return true;
  }
  if (hr == DDERR_SURFACELOST) {
    if (lost) *lost = hr;
    return false;
  }
  Error(24);
  return false;
}

// Sends a complete set of states and writes the matching cache fields beside them. The two must
// stay in step: a state changed here without its cache field would make the Cache functions skip a
// needed call. Without a device the request flag stays set.
void CD3DInterface::SetDefaultRenderStates() {
  if (!m_pDevice) return;
  IDirect3DDevice3* d = m_pDevice;
  stRenderStateCache& c = *m_pStateCache;
  if (m_pZBuffer) {
    d->SetRenderState(D3DRENDERSTATE_ZENABLE, TRUE);
    d->SetRenderState(D3DRENDERSTATE_ZFUNC, m_dwZFunc ? m_dwZFunc : D3DCMP_LESSEQUAL);
    d->SetRenderState(D3DRENDERSTATE_ZWRITEENABLE, TRUE);
    if (m_Device.bZBias) d->SetRenderState(D3DRENDERSTATE_ZBIAS, 0);
    c.bZWrite = 1;
  } else {
    d->SetRenderState(D3DRENDERSTATE_ZENABLE, FALSE);
    d->SetRenderState(D3DRENDERSTATE_ZWRITEENABLE, FALSE);
    c.bZWrite = 0;
  }
  // Set even when the device has no depth bias, since CacheZBias then returns before comparing.
  c.dwZBias = 0;
  d->SetRenderState(D3DRENDERSTATE_SPECULARENABLE, FALSE);
  d->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  d->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  DWORD passes = 0;
  // The next six states are a trial setup. ValidateDevice tells whether the device can multiply
  // texture alpha by vertex alpha in one stage, and the answer is kept in m_bModulatedAlpha.
  d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  d->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
  d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
  d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  d->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
  m_bModulatedAlpha = SUCCEEDED(d->ValidateDevice(&passes)) ? 1 : 0;
  m_bAdditive = 0;
  // A second trial asks whether the texture colour can be taken unmodified, with modulate as the
  // fallback. The lasting colour and alpha operations are set a few lines below, after both
  // trials.
  d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  m_dwTextureColorOp = SUCCEEDED(d->ValidateDevice(&passes)) ? D3DTOP_SELECTARG1 : D3DTOP_MODULATE;
  d->SetRenderState(D3DRENDERSTATE_ANTIALIAS, FALSE);
  d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  d->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
  d->SetRenderState(D3DRENDERSTATE_SRCBLEND, D3DBLEND_ONE);
  d->SetRenderState(D3DRENDERSTATE_DESTBLEND, D3DBLEND_ZERO);
  c.dwAlphaOp = D3DTOP_SELECTARG1;
  d->SetTextureStageState(0, D3DTSS_ADDRESSU, D3DTADDRESS_WRAP);
  d->SetTextureStageState(0, D3DTSS_ADDRESSV, D3DTADDRESS_WRAP);
  d->SetTextureStageState(1, D3DTSS_ADDRESSU, D3DTADDRESS_CLAMP);
  d->SetTextureStageState(1, D3DTSS_ADDRESSV, D3DTADDRESS_CLAMP);
  d->SetRenderState(D3DRENDERSTATE_SHADEMODE, D3DSHADE_GOURAUD);
  d->SetRenderState(D3DRENDERSTATE_FILLMODE, D3DFILL_SOLID);
  d->SetRenderState(D3DRENDERSTATE_DITHERENABLE, TRUE);
  d->SetRenderState(D3DRENDERSTATE_TEXTUREPERSPECTIVE, TRUE);
  d->SetRenderState(D3DRENDERSTATE_CULLMODE, D3DCULL_NONE);
  const bool linear = m_bTextureFiltering != 0;
  d->SetTextureStageState(0, D3DTSS_MAGFILTER, linear ? D3DTFG_LINEAR : D3DTFG_POINT);
  d->SetTextureStageState(0, D3DTSS_MINFILTER, linear ? D3DTFN_LINEAR : D3DTFN_POINT);
  c.bLinear = linear;
  d->SetRenderState(D3DRENDERSTATE_COLORKEYENABLE, TRUE);
  d->SetRenderState(D3DRENDERSTATE_ALPHABLENDENABLE, FALSE);
  c.bBlend = 0;
  d->SetRenderState(D3DRENDERSTATE_STIPPLEDALPHA, FALSE);
  c.bStippled = 0;
  if (m_bFog) {
    d->SetRenderState(D3DRENDERSTATE_FOGENABLE, TRUE);
    d->SetRenderState(D3DRENDERSTATE_FOGCOLOR, m_dwFogColor);
  }
  c.bFog = m_bFog;
  d->SetTextureStageState(0, D3DTSS_MIPFILTER, D3DTFP_NONE);
  c.dwMipFilter = 0;
  m_bDefaultStatesRequested = 0;
}

// --- fog and background ----------------------------------------------------------------------

void CD3DInterface::SetFogRange(float density, float start, float end, float depth) {
  // With all three distances equal there is no range to build, so the previous settings and table
  // stay in force.
  if (depth == start && start == end) return;
  // The given start is replaced, not used as it is. A start of 100 with an end of 816 becomes 408,
  // and a positive start at or beyond the end becomes 0.
  if (start < end) start = end / 2.0f;
  else if (start > 0.0f) start = 0.0f;
  m_fFogDensity = density;
  m_fFogStart = start;
  m_fFogEnd = end;
  m_fFogFar = depth;
  m_afFogRange[0] = density;
  m_afFogRange[1] = start;
  m_afFogRange[2] = end;
  m_afFogRange[3] = depth;
  m_fFlatDepthScale = 1.0f / depth;
  // Table steps per unit of depth, so that 256 entries span 0 to depth. With depth 1020 a step
  // covers 4 units: a start of 408 falls on entry 102 and an end of 816 on entry 204.
  const float f = 255.0f / depth;
  const float fs = std::fabs(f * start);
  // Limited before the conversion: a far of 0 gives no finite step.
  const int r = fs < 256.0f ? int(fs) : 256;
  const float h = std::fabs(end * f);
  // The inverse of the fogged span in steps, so the exponent below runs from 0 at the start
  // towards -density at the end.
  const float u = 1.0f / (h - fs);
  const int hi = h < 256.0f ? int(h) : 256;
  // Stays 255 when the curve loop below runs no step, which leaves the rest of the table without
  // fog.
  std::uint32_t last = 255;
  int i = 0;
  // The factor sits in the top byte, where Direct3D expects it in the specular colour; 255 means
  // no fog.
  for (; i < r; ++i) m_adwFogTable[i] = 255u << 24;
  for (; i < hi; ++i) {
    // With density 1 and entries 102 to 204, entry 153 is halfway: 255 x 3.3^-0.5 gives 140. The
    // last curve entry, 203, gets 78, and the loop after this one repeats that value up to entry
    // 255.
    float factor = 255.0f * std::pow(3.3f, -density * u * float(i - r));
    factor = std::clamp(factor, 0.0f, 255.0f);
    last = std::uint32_t(factor);
    m_adwFogTable[i] = last << 24;
  }
  for (; i < 256; ++i) m_adwFogTable[i] = last << 24;
  m_fFogScale = f;
}

bool CD3DInterface::ApplyFogColor(int kind, float red, float green, float blue) {
  // Selects the cache of the current state set before anything reads it. A kind above 0 replaces
  // the fog switch and colour only while that cache has fog off; SetFogColor passes -1 to resend
  // the colour it has just stored.
  m_pStateCache = &m_aStateCache[m_iStateSet];
  if (kind > 0 && !m_pStateCache->bFog) {
    m_bFog = kind == 256;
    m_dwFogColor = PackFogColor(red, green, blue);
  }
  if (m_pDevice) m_pDevice->SetRenderState(D3DRENDERSTATE_FOGCOLOR, m_dwFogColor);
  return true;
}

// Sends both colour and switch without asking the cache, then corrects the cache, so it also works
// when the device state is unknown.
void CD3DInterface::ApplyFogColor() {
  if (!m_pDevice) return;
  m_pDevice->SetRenderState(D3DRENDERSTATE_FOGCOLOR, m_dwFogColor);
  m_pDevice->SetRenderState(D3DRENDERSTATE_FOGENABLE, m_bFog ? TRUE : FALSE);
  m_pStateCache->bFog = m_bFog;
}

bool CD3DInterface::SetFogColor(int kind, float red, float green, float blue) {
  const bool on = kind == 256;
  // Compares with the old m_bFog, so it must run before the assignment below.
  if (m_pDevice && on != (m_bFog != 0)) m_pDevice->SetRenderState(D3DRENDERSTATE_FOGENABLE, on ? TRUE : FALSE);
  m_bFog = on;
  m_pStateCache->bFog = on;
  m_dwFogColor = PackFogColor(red, green, blue);
  if (m_bSurfacesExist) ApplyFogColor(-1, red, green, blue);
  return true;
}

bool CD3DInterface::SetBackgroundColor(int red, int green, int blue) {
  // The packed colour masks each component to 8 bits, while the material below divides the raw
  // values by 256, so 255 becomes about 0.996.
  m_dwBackground = (DWORD(red & 255) << 16) | (DWORD(green & 255) << 8) | DWORD(blue & 255);
  if (m_iRenderMode != D3DMODE_SOFTWARE && RenderingOn() && m_pBackground) {
    D3DMATERIAL m{};
    m.dwSize = sizeof m;
    m.diffuse = {float(red) / 256.0f, float(green) / 256.0f, float(blue) / 256.0f, 0.0f};
    m.ambient = {0.5f, 0.5f, 0.5f, 0.0f};
    m.dwRampSize = 1;
    if (FAILED(m_pBackground->SetMaterial(&m))) {
      Error(17);
      return false;
    }
  }
  m_FillFx.dwSize = sizeof m_FillFx;
  // Without m_bColor the red argument is itself the fill value, and green and blue play no part in
  // it.
  m_FillFx.dwFillColor = m_bColor ? m_dwBackground : DWORD(red);
  return true;
}

// --- the frame -------------------------------------------------------------------------------

bool CD3DInterface::BeginFrame(int clear_target) {
  // A paused or invalid frame counts as success, so the caller carries on although nothing was
  // cleared.
  if (m_bPaused || !m_bFrameValid) return true;
  if (m_iRenderMode == D3DMODE_SOFTWARE || !RenderingOn()) {
    if (clear_target && m_pRender) {
      m_FillFx.dwSize = sizeof m_FillFx;
      if (FAILED(m_pRender->Blt(&m_rcClear, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &m_FillFx))) {
        Error(11);
        return false;
      }
    }
    return true;
  }
  // Batches left from a frame that could not be drawn must not show up in this one.
  DetachAllBatches();
  if (!m_bRebuildFrame && m_bTexturesChanged) {
    CreateRenderTexture();
    PreloadTextures();
  }
  // A full rebuild drops the video textures between two preloads. In both this case and the
  // lighter one above, the render texture is created before the last preload.
  if (m_bRebuildFrame) {
    PreloadTextures();
    DropVideoTextures();
    CreateRenderTexture();
    PreloadTextures();
  }
  m_bRebuildFrame = 0;
  m_bFrameValid = 1;
  if (!m_pViewport) return true;
  D3DRECT r{m_rcClear.left, m_rcClear.top, m_rcClear.right, m_rcClear.bottom};
  const DWORD flags = (m_pZBuffer ? D3DCLEAR_ZBUFFER : 0) | (clear_target ? D3DCLEAR_TARGET : 0);
  // With neither a depth buffer nor a target to clear, the call is skipped and counts as success.
  const HRESULT hr = flags ? m_pViewport->Clear(1, &r, flags) : D3D_OK;
  if (hr == DDERR_SURFACELOST) {
    // Lost surfaces skip the frame; they are restored, not reported.
    RestoreSurfaces();
    return true;
  }
  if (FAILED(hr)) {
    Error(22);
    return false;
  }
  return true;
}

bool CD3DInterface::EndFrame() {
  m_dwTriangles = 0;
  // The counter is moved on before the flush, so bytes counted during the flush belong to the next
  // total.
  m_dwLastFrameUpload = m_dwUploadBytes;
  m_dwUploadBytes = 0;
  // The batches must be flushed before EndScene, as Direct3D draws inside an open scene.
  if (m_bPolygonsSubmitted) FlushAllBuckets();
  if (m_bInScene) {
    // Cleared before the call, so that even a failed EndScene lets BeginSceneIfNeeded open a new
    // scene.
    m_bInScene = 0;
    if (m_pDevice && FAILED(m_pDevice->EndScene())) {
      Error(26);
      return false;
    }
  }
  // Recovers an invalid frame without presenting it. The Direct3D modes mark it valid, so the next
  // BeginFrame passes its first test, and m_bRebuildFrame stays as it was for that call. Software
  // mode just drops the rebuild request.
  if (!m_bFrameValid && (m_bRebuildFrame || m_bTexturesChanged)) {
    if (m_iRenderMode != D3DMODE_SOFTWARE) {
      m_bFrameValid = 1;
      m_bTexturesChanged = 1;
      CreateRenderTexture();
      PreloadTextures();
      return true;
    }
    m_bRebuildFrame = 0;
  }
  if (m_bPaused || !m_bFrameValid) return true;  // nothing is presented while the frame is invalid
  if (!m_pFront || !m_pRender) return true;
  const int vw = m_iVisibleWidth > 0 ? m_iVisibleWidth : m_iWidth;
  const int vh = m_iVisibleHeight > 0 ? m_iVisibleHeight : m_iHeight;
  RECT src{0, 0, vw, vh};
  // Both rectangles have the same size, so the copy moves the picture to the client origin without
  // scaling.
  RECT dst{m_ptClient.x, m_ptClient.y, m_ptClient.x + vw, m_ptClient.y + vh};
  if (m_iRenderMode == D3DMODE_SOFTWARE || !RenderingOn()) {
    if (m_iBpp == 8 && m_bPaletteReapply && m_pScreenPalette) {
      if (FAILED(m_pScreenPalette->SetEntries(0, 0, 256, m_aScreenPalette))) {
        Error(35);
        return false;
      }
      // Cleared only after the entries were accepted, so a failure is tried again at the next
      // present.
      m_bPaletteReapply = 0;
    }
    if (m_iRenderMode == D3DMODE_SOFTWARE && m_iWindowKind == WINDOW_KIND_FULLSCREEN && m_pRenderMem && m_iBpp == 16) {
      // Guard columns and the top guard row take the darkest colour.
      std::uint16_t dark = 0;
      if (m_pwLookup) {
        int best = 0x7FFFFFFF;
        for (int i = 0; i < 256; ++i) {
          const std::uint16_t p = m_pwLookup[i];
          // A plain sum of the 5-6-5 fields: 0x0841 gives 1 + 2 + 1 = 4. The first of equal
          // entries wins, and without a lookup table the colour stays 0.
          const int lum = ((p >> 11) & 31) + ((p >> 5) & 63) + (p & 31);
          if (lum < best) best = lum, dark = p;
        }
      }
      auto* row0 = reinterpret_cast<std::uint16_t*>(m_pRenderMem);
      for (int x = 0; x < m_iWidth; ++x) row0[x] = dark;
      // Row 0 is the guard row and the picture rows follow it, so the surface memory must hold
      // m_iHeight + 1 rows.
      for (int y = 1; y <= m_iHeight; ++y) {
        auto* row = reinterpret_cast<std::uint16_t*>(m_pRenderMem + std::ptrdiff_t(y) * m_lRenderPitch);
        row[0] = row[1] = row[m_iWidth - 1] = dark;
      }
    }
    HRESULT hr = m_pFront->Blt(&dst, m_pRender, &src, DDBLT_WAIT, nullptr);
    // The restored surfaces have lost their contents, so this picture is skipped and the palette
    // is marked for sending again.
    if (hr == DDERR_SURFACELOST) {
      RestoreSurface(m_pFront);
      RestoreSurface(m_pRender);
      m_bPaletteReapply = 1;
    } else if (FAILED(hr) && hr != DDERR_NOEXCLUSIVEMODE) {
      Error(27);
      return false;
    }
    m_bFrameValid = 1;
    return true;
  }
  // Direct3D modes: the border strips take the background colour.
  for (RECT& r : m_rcBorders) {
    if (r.right <= r.left || r.bottom <= r.top) continue;
    m_FillFx.dwSize = sizeof m_FillFx;
    if (m_pRender->Blt(&r, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &m_FillFx) == DDERR_SURFACELOST) {
      RestoreSurfaces();
      // Restoring may leave the frame invalid, and then there is nothing to present.
      if (!m_bFrameValid) return false;
    }
  }
  if (!m_bExclusive) {
    HRESULT hr = m_pFront->Blt(&dst, m_pRender, &src, DDBLT_WAIT, nullptr);
    if (hr == DDERR_SURFACELOST) RestoreSurfaces();
    else if (FAILED(hr)) {
      Error(27);
      return false;
    }
    m_bFrameValid = 1;
  } else {
    HRESULT hr = m_pFront->Flip(nullptr, DDFLIP_WAIT);
    if (hr == DDERR_SURFACELOST) {
      RestoreSurfaces();
    } else if (hr == DDERR_NOEXCLUSIVEMODE) {
      // Without exclusive mode the flip cannot work. Marking the frame invalid makes BeginFrame
      // idle and stops further presents until it is made valid again.
      m_bFrameValid = 0;
    } else if (FAILED(hr)) {
      Error(27);
      return false;
    }
  }
  // Textures the sprites drew into since the last present.
  for (int i = 0; i < m_iSpriteUploads; ++i) {
    stTextureSlot* s = m_apSpriteUploads[i];
    m_apSpriteUploads[i] = nullptr;
    if (!s || !s->pVidTexture || !s->pSysTexture) continue;
    if (s->pVidSurface && s->pVidSurface->IsLost() == DDERR_SURFACELOST) continue;
    if (FAILED(s->pVidTexture->Load(s->pSysTexture))) {
      m_iSpriteUploads = 0;
      Error(28);
      return false;
    }
  }
  m_iSpriteUploads = 0;
  return true;
}
