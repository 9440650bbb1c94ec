// Display modes, surfaces, Z-buffer, device and viewport of the Direct3D layer; lost surfaces
// and shut-down.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/display/d3d/d3d_interface.h"
#include "engine/display/d3d/soft_depth.h"
#include "engine/display/d3d/surface_formats.h"
#include "platform/directx/ddraw_util.h"
#include "platform/win32/path_resolver.h"
#include "platform/win32/window.h"

namespace {

// Length of the run of ones starting at the lowest set bit.
int RunOfOnes(DWORD m) {
  // A zero mask has to leave here, since the loop below shifts until it finds a set bit and would
  // never end.
  if (!m) return 0;
  while (!(m & 1)) m >>= 1;
  // For 0xF000 the first loop shifts twelve times to 0xF and this count reaches 4; for 0x8000 it
  // reaches 1. Set bits above a gap are not counted.
  int n = 0;
  while (m & 1) m >>= 1, ++n;
  return n;
}

}  // namespace

// Callback for EnumZBufferFormats. It skips formats of another depth and stops the enumeration at
// the first one that fits, writing it straight into the caller's surface description. If nothing
// fits, found stays false and CreateZBuffer builds a format by hand.
HRESULT MatchZBufferFormat(DDPIXELFORMAT* format, void* context) {
  auto* match = static_cast<ZMatch*>(context);
  if (!format || !(format->dwFlags & DDPF_ZBUFFER)) return D3DENUMRET_OK;
  if (format->dwZBufferBitDepth != match->depth) return D3DENUMRET_OK;
  *match->format = *format;
  match->found = true;
  return D3DENUMRET_CANCEL;
}

// --- texture formats -------------------------------------------------------------------------

HRESULT CD3DInterface::TextureFormatEnumCallback(DDPIXELFORMAT* format, void* context) {
  // The callback has no object of its own, so EnumTextureFormats passes its this pointer as the
  // context.
  auto* self = static_cast<CD3DInterface*>(context);
  if (!format) return D3DENUMRET_OK;
  // The table has 16 places; further formats are not recorded.
  if (self->m_iTexFormatCount >= D3D_MAX_TEXFORMATS) return D3DENUMRET_CANCEL;
  stTextureFormat f{};
  f.ddpf = *format;
  if (format->dwFlags & DDPF_PALETTEINDEXED8) {
    f.bPalettised = 1;
    f.iPaletteBits = 8;
  } else if (format->dwFlags & DDPF_PALETTEINDEXED4) {
    f.bPalettised = 1;
    f.iPaletteBits = 4;
  } else if (format->dwFlags & DDPF_RGB) {
    f.iRedBits = CountBits(format->dwRBitMask);
    f.iGreenBits = CountBits(format->dwGBitMask);
    f.iBlueBits = CountBits(format->dwBBitMask);
    // The alpha mask has meaning only when DDPF_ALPHAPIXELS is set, so without the flag the count
    // is 0. A 4-bit alpha, such as mask 0xF000, is noted on the object because SetVideoMode later
    // chooses the alpha of its grey and white colours by it.
    f.iAlphaBits = (format->dwFlags & DDPF_ALPHAPIXELS) ? RunOfOnes(format->dwRGBAlphaBitMask) : 0;
    if (f.iAlphaBits == 4) self->m_b4AlphaBits = 1;
  } else {
    // Formats that are neither palettised nor RGB take no place in the table.
    return D3DENUMRET_OK;
  }
  // The place is taken only after the format has been accepted, so the table has no gaps. For an
  // RGB, a palettised and another RGB format in that order, the preferred index ends as 1.
  const int index = self->m_iTexFormatCount++;
  self->m_aTexFormats[index] = f;
  // The first format is preferred until a palettised one comes; the last palettised one wins.
  if (f.bPalettised || index == 0) self->m_iPreferredTexFormat = index;
  return D3DENUMRET_OK;
}

bool CD3DInterface::EnumTextureFormats() {
  // The callback appends to the table, so the count must go back to zero first or the formats of
  // an earlier device would stay in it.
  m_iTexFormatCount = 0;
  m_iPreferredTexFormat = 0;
  if (!m_pDevice || FAILED(m_pDevice->EnumTextureFormats(TextureFormatEnumCallback, this))) {
    Error(33);
    return false;
  }
  // A device that reports no usable format still counts as success; m_TexFormat then keeps its
  // former value.
  if (m_iTexFormatCount > 0) m_TexFormat = m_aTexFormats[m_iPreferredTexFormat];
  return true;
}

// --- small steps -----------------------------------------------------------------------------

void CD3DInterface::SetWindowed(int kind, int keep3D) {
  // Both values are only stored here. They become part of the mode key, so a change takes effect
  // at the next SetVideoMode, which then rebuilds the surfaces.
  m_i2DKind = kind;
  m_bKeep3D = keep3D ? 1 : 0;
}

// The driver index is used unchecked; SetVideoMode brings it into range before the call.
bool CD3DInterface::CreateDirectDraw(int driver) {
  IDirectDraw* dd = nullptr;
  // DirectDrawCreate takes a null GUID to mean the primary display driver.
  GUID* guid = m_aDrivers[driver].bPrimary ? nullptr : &m_aDrivers[driver].guid;
  if (FAILED(DirectDrawCreate(guid, &dd, nullptr)) || !dd) {
    Error(1);
    return false;
  }
  HRESULT hr = dd->QueryInterface(IID_IDirectDraw4, reinterpret_cast<void**>(&m_pDD));
  // The newer interface holds its own reference, so the first one can go at once, whether or not
  // the query succeeded.
  dd->Release();
  if (FAILED(hr) || !m_pDD) {
    m_pDD = nullptr;
    Error(-1);
    return false;
  }
  // Cooperative levels belong to the DirectDraw object. A new object has none yet, and old flags
  // would make SetCooperation skip setting them.
  m_bNormalLevelSet = 0;
  m_bExclusive = 0;
  return true;
}

// The Direct3D interface is kept across mode changes and asked for again only after a driver
// change or Shutdown has released it.
bool CD3DInterface::QueryDirect3D() {
  if (m_pD3D) return true;
  if (!m_pDD || FAILED(m_pDD->QueryInterface(IID_IDirect3D3, reinterpret_cast<void**>(&m_pD3D))) || !m_pD3D) {
    m_pD3D = nullptr;
    Error(4);
    return false;
  }
  return true;
}

// Adds the memory kind to the caller's description and creates the surface. SURFACE_ANY_MEMORY
// adds no flag and leaves the choice to DirectDraw. After a failure *surface is null, so callers
// can test the pointer as well as the result.
bool CD3DInterface::CreateSurface(DDSURFACEDESC2* desc, IDirectDrawSurface4** surface, int kind) {
  if (kind == SURFACE_SYSTEM_MEMORY) desc->ddsCaps.dwCaps |= DDSCAPS_SYSTEMMEMORY;
  if (kind == SURFACE_VIDEO_MEMORY) desc->ddsCaps.dwCaps |= DDSCAPS_VIDEOMEMORY;
  *surface = nullptr;
  if (!m_pDD || FAILED(m_pDD->CreateSurface(desc, surface, nullptr)) || !*surface) {
    *surface = nullptr;
    // Callers that have a fallback, such as a smaller size or a 16-bit Z-buffer, set the quiet
    // flag so that a failed try shows no error.
    if (!m_bQuietSurfaceErrors) Error(8);
    return false;
  }
  return true;
}

bool CD3DInterface::GetSurfaceDesc(DDSURFACEDESC2* desc, IDirectDrawSurface4* surface) {
  std::memset(desc, 0, sizeof *desc);
  // DirectDraw checks dwSize to learn which structure it was given, so it must be set before the
  // call.
  desc->dwSize = sizeof *desc;
  if (!surface || FAILED(surface->GetSurfaceDesc(desc))) {
    Error(10);
    return false;
  }
  return true;
}

void CD3DInterface::QueryVideoMemory() {
  if (!m_pDD) return;
  DDSCAPS2 caps{};
  DWORD total = 0, free_bytes = 0;
  caps.dwCaps = DDSCAPS_NONLOCALVIDMEM;
  // A driver that can't answer counts as having no non-local memory, and SetVideoMode then skips
  // its non-local texture test.
  m_dwFreeNonLocal = SUCCEEDED(m_pDD->GetAvailableVidMem(&caps, &total, &free_bytes)) ? free_bytes : 0;
  m_dwTotalLocal = m_dwFreeLocal = 0;
  // The kinds are asked in this order and the first with a nonzero total wins. If none answers,
  // both local figures stay 0.
  const DWORD tries[3] = {DDSCAPS_LOCALVIDMEM, DDSCAPS_VIDEOMEMORY, DDSCAPS_TEXTURE};
  for (DWORD t : tries) {
    caps.dwCaps = t;
    total = free_bytes = 0;
    if (SUCCEEDED(m_pDD->GetAvailableVidMem(&caps, &total, &free_bytes)) && total != 0) {
      m_dwTotalLocal = total;
      m_dwFreeLocal = free_bytes;
      return;
    }
  }
}

// Replaces the wanted size and depth with those of a mode in the driver's list. Software rendering
// accepts modes without bFits; the other render modes pass over them in both searches.
void CD3DInterface::SelectMode(int driver) {
  const stD3DDriver& drv = m_aDrivers[driver];
  const bool any = m_iRenderMode == D3DMODE_SOFTWARE;
  int chosen = -1;
  for (int i = 0; i < drv.iModeCount && chosen < 0; ++i) {
    const stD3DMode& m = drv.modes[i];
    if ((any || m.bFits) && m.iWidth == m_iWidth && m.iHeight == m_iHeight && m.iBpp == m_iBpp) chosen = i;
  }
  if (chosen < 0) {
    // Without an exact match, this search runs to the end, so the last mode no larger than the
    // wish wins. With 640x400, 640x480 and 800x600 listed in that order, a wish for 720x500 gives
    // 640x480. The result depends on the order of the list.
    for (int i = 0; i < drv.iModeCount; ++i) {
      const stD3DMode& m = drv.modes[i];
      if ((any || m.bFits) && m.iWidth <= m_iWidth && m.iHeight <= m_iHeight && m.iBpp == m_iBpp) chosen = i;
    }
  }
  // When no mode fits, the first in the list is taken, even if its depth differs from the wish.
  // With an empty list the wanted size and depth stand.
  if (chosen < 0) chosen = 0;
  m_iModeIndex = chosen;
  if (drv.iModeCount > 0) {
    const stD3DMode& m = drv.modes[chosen];
    m_iWidth = m.iWidth;
    m_iHeight = m.iHeight;
    m_iBpp = m.iBpp;
    m_bModeFits = m.bFits;
  }
}

// Sets the cooperative level and, for full screen, the display mode. A window is possible only if
// the device can draw in the desktop's depth; otherwise the request turns into full screen, so
// callers must read m_iWindowKind afterwards. It has to run before the surfaces are created.
bool CD3DInterface::SetCooperation(int window_kind) {
  if (window_kind == WINDOW_KIND_FULLSCREEN || !m_Device.bDesktopDepth) {
    m_ptClient = {0, 0};
    if (!m_bExclusive) {
      HRESULT hr = m_pDD->SetCooperativeLevel(m_hWnd, DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN | DDSCL_ALLOWREBOOT);
      if (hr == DDERR_HWNDALREADYSET) {
        Error(50);
        return false;
      }
      // An exclusive mode that is already set is accepted, but m_bExclusive stays 0 in that case,
      // so the next call asks for the level again.
      if (FAILED(hr) && hr != DDERR_EXCLUSIVEMODEALREADYSET) {
        Error(6);
        return false;
      }
      m_bExclusive = SUCCEEDED(hr) ? 1 : 0;
    }
    m_iWindowKind = WINDOW_KIND_FULLSCREEN;
    HRESULT hr;
    if (m_iWidth == 320 && m_iHeight == 200 && m_iBpp == 8 && m_iRenderMode == D3DMODE_SOFTWARE) {
      hr = m_pDD->SetDisplayMode(320, 200, 8, 0, DDSDM_STANDARDVGAMODE);
      if (FAILED(hr)) hr = m_pDD->SetDisplayMode(320, 200, 8, 0, 0);
      if (FAILED(hr)) hr = m_pDD->SetDisplayMode(320, 200, 8, 0, DDSDM_STANDARDVGAMODE);
    } else {
      hr = m_pDD->SetDisplayMode(DWORD(m_iWidth), DWORD(m_iHeight), DWORD(m_iBpp), 0, 0);
    }
    if (FAILED(hr)) {
      Error(7);
      return false;
    }
    return true;
  }
  m_iWindowKind = WINDOW_KIND_WINDOW;
  POINT origin{0, 0};
  // Client point (0,0) in screen coordinates tells where the window's picture lies on the primary
  // surface, which covers the whole desktop.
  ClientToScreen(m_hWnd, &origin);
  m_ptClient = origin;
  RECT client{0, 0, m_iWidth, m_iHeight};
  if (m_hWnd) GetClientRect(m_hWnd, &client);
  // The visible part never exceeds the surface: a 640x480 picture in a 600x500 client area gives
  // 600x480.
  m_iVisibleWidth = std::min<int>(client.right - client.left, m_iWidth);
  m_iVisibleHeight = std::min<int>(client.bottom - client.top, m_iHeight);
  // The normal level is set only when leaving exclusive mode or for the first time on this
  // DirectDraw object.
  if (m_bExclusive || !m_bNormalLevelSet) {
    if (FAILED(m_pDD->SetCooperativeLevel(m_hWnd, DDSCL_NORMAL))) {
      Error(6);
      return false;
    }
    m_bNormalLevelSet = 1;
  }
  // A window shares the desktop's pixel depth, so the wanted depth gives way to it.
  m_iBpp = m_iDesktopBpp;
  m_bExclusive = 0;
  return true;
}

// Fills a surface with zero. A null surface counts as success, so callers need not check optional
// ones, and DDBLT_WAIT keeps a busy blitter from causing an error.
bool CD3DInterface::ClearSurface(IDirectDrawSurface4* surface) {
  if (!surface) return true;
  DDBLTFX fx{};
  fx.dwSize = sizeof fx;
  fx.dwFillColor = 0;
  if (FAILED(surface->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx))) {
    Error(11);
    return false;
  }
  return true;
}

void CD3DInterface::ReleaseSurfaces() {
  // m_pRender is only an alias for the extra or the back surface and holds no reference, so it is
  // set to null and not released. Releasing it would drop a reference owned by the other pointer.
  m_pRender = nullptr;
  m_pRenderMem = nullptr;
  m_bBackLocked = 0;
  SafeRelease(m_pExtra);
  SafeRelease(m_pBack);
  SafeRelease(m_pFront);
  SafeRelease(m_pClipper);
  SafeRelease(m_pScreenPalette);
}

// Builds one of three layouts: primary surface, clipper and off-screen back surface in a window;
// primary and system-memory back surface for full-screen software; or a flip chain for the other
// full-screen modes. On failure, surfaces made so far remain until the next ReleaseSurfaces.
bool CD3DInterface::CreateSurfaces(int window_kind) {
  ReleaseSurfaces();
  const bool hardware = m_iRenderMode == D3DMODE_HARDWARE;
  const bool want_extra = hardware && m_i2DKind == SETWINDOWED_2D;
  DDSURFACEDESC2 d{};
  auto reset = [&]() {
    d = DDSURFACEDESC2{};
    d.dwSize = sizeof d;
  };
  auto make_extra = [&]() {
    // The extra surface takes the size and pixel format of the back surface, so the two match
    // pixel for pixel.
    DDSURFACEDESC2 bd;
    if (!GetSurfaceDesc(&bd, m_pBack)) return false;
    reset();
    d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
    d.dwWidth = bd.dwWidth;
    d.dwHeight = bd.dwHeight;
    d.ddpfPixelFormat = bd.ddpfPixelFormat;
    d.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE;
    return CreateSurface(&d, &m_pExtra, SURFACE_SYSTEM_MEMORY);
  };
  if (window_kind == WINDOW_KIND_WINDOW && m_Device.bDesktopDepth) {
    reset();
    d.dwFlags = DDSD_CAPS;
    d.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
    if (!CreateSurface(&d, &m_pFront, hardware ? SURFACE_ANY_MEMORY : SURFACE_VIDEO_MEMORY)) return false;
    if (FAILED(m_pDD->CreateClipper(0, &m_pClipper, nullptr)) || !m_pClipper) {
      m_pClipper = nullptr;
      Error(30);
      return false;
    }
    if (FAILED(m_pClipper->SetHWnd(0, m_hWnd))) {
      Error(31);
      return false;
    }
    // The primary surface covers the whole desktop; the clipper limits blits to the visible parts
    // of this window, so other windows are not painted over.
    if (FAILED(m_pFront->SetClipper(m_pClipper))) {
      Error(34);
      return false;
    }
    reset();
    d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
    d.dwWidth = DWORD(m_iWidth);
    if (hardware) {
      d.dwHeight = DWORD(m_iHeight);
      d.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE;
      if (!CreateSurface(&d, &m_pBack, SURFACE_ANY_MEMORY)) return false;
    } else {
      // Software drawing starts on the second row, so the surface has two rows more than the
      // picture. At height 480 there are 482 rows: drawing uses rows 1 to 480 and rows 0 and 481
      // are spare.
      d.dwHeight = DWORD(m_iHeight + 2);
      d.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN;
      if (!CreateSurface(&d, &m_pBack, SURFACE_SYSTEM_MEMORY)) return false;
    }
    if (want_extra && !make_extra()) return false;
  } else if (m_iRenderMode == D3DMODE_SOFTWARE) {
    reset();
    d.dwFlags = DDSD_CAPS;
    d.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
    if (!CreateSurface(&d, &m_pFront, SURFACE_VIDEO_MEMORY)) return false;
    reset();
    d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
    d.dwWidth = DWORD(m_iWidth);
    d.dwHeight = DWORD(m_iHeight + 2);
    d.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN;
    if (!CreateSurface(&d, &m_pBack, SURFACE_SYSTEM_MEMORY)) return false;
  } else {
    reset();
    d.dwFlags = DDSD_CAPS | DDSD_BACKBUFFERCOUNT;
    // One call creates both the front and the back surface of the chain. The back surface is then
    // fetched with GetAttachedSurface, which adds a reference, so ReleaseSurfaces releases both.
    d.dwBackBufferCount = 1;
    d.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_FLIP | DDSCAPS_COMPLEX | DDSCAPS_3DDEVICE;
    if (!CreateSurface(&d, &m_pFront, SURFACE_ANY_MEMORY)) return false;
    DDSCAPS2 caps{};
    caps.dwCaps = DDSCAPS_BACKBUFFER;
    if (FAILED(m_pFront->GetAttachedSurface(&caps, &m_pBack)) || !m_pBack) {
      m_pBack = nullptr;
      Error(9);
      return false;
    }
    if (want_extra && !make_extra()) return false;
  }
  // From here on drawing goes to the extra surface if there is one, else to the back surface.
  m_pRender = m_pExtra ? m_pExtra : m_pBack;

  DDSURFACEDESC2 fd;
  if (!GetSurfaceDesc(&fd, m_pFront)) return false;
  // The colour masks must be stored before BuildBlendTables runs, and the software rasteriser is
  // set up from them too.
  m_ScreenFormat = fd.ddpfPixelFormat;
  m_bFrontInVideo = (fd.ddsCaps.dwCaps & DDSCAPS_VIDEOMEMORY) ? 1 : 0;
  DDSURFACEDESC2 bd;
  if (!GetSurfaceDesc(&bd, m_pBack)) return false;
  // CreateDevice refuses a hardware device when this flag is 0.
  m_bBackInVideo = (bd.ddsCaps.dwCaps & DDSCAPS_VIDEOMEMORY) ? 1 : 0;
  m_bExtraInVideo = 0;
  if (m_pExtra) {
    DDSURFACEDESC2 xd;
    if (!GetSurfaceDesc(&xd, m_pExtra)) return false;
    m_bExtraInVideo = (xd.ddsCaps.dwCaps & DDSCAPS_VIDEOMEMORY) ? 1 : 0;
  }
  // Surface memory stays where it is; one lock tells where.
  auto keep = [](IDirectDrawSurface4* s, std::uint8_t*& mem, LONG& pitch) {
    // A surface that is missing or can't be locked gets a null pointer and pitch 0, and this alone
    // doesn't make CreateSurfaces fail.
    mem = nullptr;
    pitch = 0;
    if (!s) return;
    DDSURFACEDESC2 ld{};
    ld.dwSize = sizeof ld;
    if (SUCCEEDED(s->Lock(nullptr, &ld, DDLOCK_WAIT, nullptr))) {
      mem = static_cast<std::uint8_t*>(ld.lpSurface);
      pitch = ld.lPitch;
      s->Unlock(nullptr);
    }
  };
  keep(m_pFront, m_pFrontMem, m_lFrontPitch);
  keep(m_pBack, m_pBackMem, m_lBackPitch);
  keep(m_pExtra, m_pExtraMem, m_lExtraPitch);
  // New surfaces hold whatever was in their memory before, so they are cleared before anything is
  // shown.
  if (!ClearSurface(m_pBack) || !ClearSurface(m_pFront)) return false;
  if (fd.ddpfPixelFormat.dwRGBBitCount == 8 && !CreateScreenPalette()) return false;
  BuildBlendTables();
  return true;
}

bool CD3DInterface::CreateScreenPalette() {
  // The system palette of an 8-bit screen: a grey ramp here, with Windows' reserved entries.
  for (int i = 0; i < 256; ++i) {
    m_aScreenPalette[i].peRed = m_aScreenPalette[i].peGreen = m_aScreenPalette[i].peBlue = BYTE(i);
    m_aScreenPalette[i].peFlags = m_bExclusive ? ((i == 0 || i == 255) ? 64 : 1) : 0;
  }
  SafeRelease(m_pScreenPalette);
  if (FAILED(m_pDD->CreatePalette(DDPCAPS_8BIT | DDPCAPS_ALLOW256, m_aScreenPalette, &m_pScreenPalette, nullptr)) ||
      !m_pScreenPalette) {
    m_pScreenPalette = nullptr;
    Error(35);
    return false;
  }
  // Front and back surface share one palette, so an index copied from one to the other keeps its
  // colour.
  if (FAILED(m_pFront->SetPalette(m_pScreenPalette)) || (m_pBack && FAILED(m_pBack->SetPalette(m_pScreenPalette)))) {
    Error(36);
    return false;
  }
  m_aDrivers[m_iDriver].iPaletteState = 8;
  return true;
}

void CD3DInterface::BuildBlendTables() {
  const DWORD r = m_ScreenFormat.dwRBitMask, g = m_ScreenFormat.dwGBitMask, b = m_ScreenFormat.dwBBitMask;
  // The sum of the masks tells the layouts apart: 0x7C00 + 0x3E0 + 0x1F is 0x7FFF for 5-5-5, while
  // 5-6-5 gives 0xFFFF. A red mask of 31 in the 5-6-5 case means that red lies in the lowest bits
  // and blue on top.
  const bool is555 = r + g + b == 0x7FFF;
  const bool blue_top = !is555 && r == 31;
  const int rshift = blue_top ? 0 : (is555 ? 10 : 11);
  const int bshift = blue_top ? 11 : 0;
  const int green_values = is555 ? 32 : 64;
  for (int i = 0; i < 64; ++i) {
    const float x = float(i) / 63.0f;
    for (int t = 0; t < 16; ++t) {
      const float u = float(2 * t);
      // The 4-bit source t is scaled to the channel: 15 becomes 30 of 31 for five bits and 60 of
      // 63 for six-bit green.
      const float ug = is555 ? u : 2.0f * u;
      for (int j = 0; j < 32; ++j) {
        // Index i is the weight of the source t against the screen value j: i = 0 leaves j as it
        // is and i = 63 gives the source alone. Each result is already shifted into place, so one
        // pixel is the OR of a red, a green and a blue entry.
        m_awBlendRed[i][t][j] = std::uint16_t(int(x * u + (1.0f - x) * float(j)) << rshift);
        m_awBlendBlue[i][t][j] = std::uint16_t(int(x * u + (1.0f - x) * float(j)) << bshift);
      }
      // Five-bit green has only 32 values, so the upper half of the table is zero in that layout.
      for (int j = 0; j < 64; ++j)
        m_awBlendGreen[i][t][j] =
            j < green_values ? std::uint16_t(int(x * ug + (1.0f - x) * float(j)) << 5) : std::uint16_t(0);
      // The product of both strengths is stored as a 6-bit level in bits 9 to 14. i = 63 and t =
      // 15 give 0x7E00; i = 63 and t = 7 give 15052, which the mask cuts to 0x3A00.
      m_awBlendLevel[i][t] = std::uint16_t(int(float(i) / 63.0f * (float(t) / 15.0f) * 32256.0f) & 0x7E00);
    }
  }
}

bool CD3DInterface::CreateZBuffer() {
  // A device that needs no Z-buffer succeeds with m_pZBuffer left as it is.
  if (m_Device.iZNeed != 1) return true;
  const DWORD depths = m_Device.caps.dwDeviceZBufferBitDepth;
  // The deepest supported format is tried first.
  DWORD depth = (depths & DDBD_32) ? 32 : (depths & DDBD_24) ? 24 : (depths & DDBD_16) ? 16 : (depths & DDBD_8) ? 8 : 0;
  if (!depth) {
    Error(45);
    return false;
  }
  DDSURFACEDESC2 bd;
  if (!GetSurfaceDesc(&bd, m_pBack)) return false;
  for (int attempt = 0; attempt < 2; ++attempt) {
    // The second round exists only for a first depth above 16. A device with 32 and 16 bits tries
    // 32, then 16; one with only 16 is tried once.
    if (attempt == 1) {
      if (depth <= 16) break;
      depth = 16;
    }
    DDSURFACEDESC2 zd{};
    zd.dwSize = sizeof zd;
    zd.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
    zd.dwWidth = bd.dwWidth;
    zd.dwHeight = bd.dwHeight;
    ZMatch match{depth, &zd.ddpfPixelFormat, false};
    m_pD3D->EnumZBufferFormats(m_Device.guid, MatchZBufferFormat, &match);
    if (!match.found) {
      zd.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
      zd.ddpfPixelFormat.dwFlags = DDPF_ZBUFFER;
      zd.ddpfPixelFormat.dwZBufferBitDepth = depth;
      // The mask has one bit for each bit of depth, so 24 gives 0xFFFFFF. Depth 32 is handled
      // apart because shifting a 32-bit value by 32 is undefined.
      zd.ddpfPixelFormat.dwZBitMask = depth >= 32 ? 0xFFFFFFFFu : (1u << depth) - 1;
    }
    zd.ddsCaps.dwCaps = DDSCAPS_ZBUFFER;
    const bool last = attempt == 1 || depth <= 16;
    const bool quiet = m_bQuietSurfaceErrors;
    // Only the last possible try may report an error, and only if the caller hasn't asked for
    // quiet. The caller's setting is put back right after the call.
    m_bQuietSurfaceErrors = quiet || !last;
    const bool ok = CreateSurface(&zd, &m_pZBuffer, m_Device.bHardware ? SURFACE_VIDEO_MEMORY : SURFACE_SYSTEM_MEMORY);
    m_bQuietSurfaceErrors = quiet;
    if (ok) break;
  }
  if (!m_pZBuffer) return false;
  // The Z-buffer must hang on the back surface before CreateDevice, because the device takes the
  // depth buffer attached to its target at that time.
  if (FAILED(m_pBack->AddAttachedSurface(m_pZBuffer))) {
    SafeRelease(m_pZBuffer);
    Error(9);
    return false;
  }
  DDSURFACEDESC2 zd;
  if (!GetSurfaceDesc(&zd, m_pZBuffer)) return false;
  m_bZInVideo = (zd.ddsCaps.dwCaps & DDSCAPS_VIDEOMEMORY) ? 1 : 0;
  // On this failure the Z-buffer stays attached; the retry loop in SetVideoMode detaches and
  // releases it.
  if (m_Device.bHardware && !m_bZInVideo) {
    Error(46);
    return false;
  }
  return true;
}

bool CD3DInterface::CreateDevice() {
  // A hardware device can't render into system memory, so this is checked before Direct3D is
  // asked.
  if (m_Device.bHardware && !m_bBackInVideo) {
    Error(47);
    return false;
  }
  if (!m_pD3D || FAILED(m_pD3D->CreateDevice(m_Device.guid, m_pBack, &m_pDevice, nullptr)) || !m_pDevice) {
    m_pDevice = nullptr;
    Error(12);
    return false;
  }
  return true;
}

bool CD3DInterface::CreateViewport() {
  if (FAILED(m_pD3D->CreateViewport(&m_pViewport, nullptr)) || !m_pViewport) {
    m_pViewport = nullptr;
    Error(13);
    return false;
  }
  // Direct3D needs the viewport added to the device before it can be set up or made current.
  if (FAILED(m_pDevice->AddViewport(m_pViewport))) {
    Error(14);
    return false;
  }
  // In a window only the visible part is drawn, so the viewport and the clear rectangle follow the
  // client area and not the surface size.
  const int w = m_iWindowKind == WINDOW_KIND_WINDOW ? m_iVisibleWidth : m_iWidth;
  const int h = m_iWindowKind == WINDOW_KIND_WINDOW ? m_iVisibleHeight : m_iHeight;
  m_ViewportData = FullViewport(w, h);
  if (FAILED(m_pViewport->SetViewport2(&m_ViewportData)) || FAILED(m_pDevice->SetCurrentViewport(m_pViewport))) {
    Error(15);
    return false;
  }
  m_rcClear = {0, 0, w, h};
  return true;
}

bool CD3DInterface::CreateBackgroundMaterial() {
  if (FAILED(m_pD3D->CreateMaterial(&m_pBackground, nullptr)) || !m_pBackground) {
    m_pBackground = nullptr;
    Error(16);
    return false;
  }
  // A material handle is valid for one device only, so the background is released and made again
  // whenever the device is.
  if (FAILED(m_pBackground->GetHandle(m_pDevice, &m_hBackground))) {
    Error(18);
    return false;
  }
  if (FAILED(m_pViewport->SetBackground(m_hBackground))) {
    Error(19);
    return false;
  }
  return true;
}

bool CD3DInterface::EndOpenScene() {
  if (!m_bInScene) return true;
  // The flag goes down before EndScene is called, so a failure is reported once and the scene is
  // not ended a second time.
  m_bInScene = 0;
  if (m_pDevice && FAILED(m_pDevice->EndScene())) {
    Error(26);
    return false;
  }
  return true;
}

// --- set-up of a display mode ----------------------------------------------------------------

bool CD3DInterface::SetVideoMode(int driver, int width, int height, int window_kind, int device, int depth,
                                 int render_texture) {
  // Sets up everything for a requested mode. An unchanged request keeps the surfaces and the
  // device and only refreshes the dependent state; any other request tears them down and builds
  // them anew. Software rendering branches off early and needs no Direct3D objects.
  ++m_dwModeChanges;
  m_bColor = 1;
  m_bRenderTextureWanted = render_texture ? 1 : 0;
  if (m_iDriverCount <= 0) return false;
  if (driver < 0) driver = 0;
  if (driver >= m_iDriverCount) driver = m_iDriverCount - 1;
  // Odd sizes are rounded down to even ones, so 641 becomes 640.
  width &= ~1;
  height &= ~1;
  // The key records what was asked for, not what SelectMode or the size fallback makes of it
  // later. Comparing requests is what lets a repeated call skip the rebuild.
  const stModeKey key{driver, width, height, window_kind, device, depth, m_bColor, m_i2DKind, m_bKeep3D};

  bool rebuild = true;
  if (m_bSurfacesExist) {
    const stModeKey& k = m_Key;
    if (k.iDriver == key.iDriver && k.iWidth == key.iWidth && k.iHeight == key.iHeight &&
        k.iWindowKind == key.iWindowKind && k.iDevice == key.iDevice && k.iDepth == key.iDepth &&
        k.i2DKind == key.i2DKind && k.bKeep3D == key.bKeep3D) {
      rebuild = false;
    } else {
      const bool other_driver = k.iDriver != key.iDriver;
      if (other_driver) m_bModeChanged = 1;
      ClearBuckets();
      EndOpenScene();
      ReleaseRenderTexture();
      // Textures are saved while the device and surfaces still exist. After that, dependent
      // objects go first: the viewport leaves the device, and the Z-buffer leaves the back
      // surface, before their owners are released.
      SaveVideoTextures();
      SafeRelease(m_pBackground);
      m_hBackground = 0;
      if (m_pViewport && m_pDevice) m_pDevice->DeleteViewport(m_pViewport);
      SafeRelease(m_pViewport);
      if (m_pZBuffer && m_pBack) m_pBack->DeleteAttachedSurface(0, m_pZBuffer);
      SafeRelease(m_pZBuffer);
      SafeRelease(m_pDevice);
      ReleaseSurfaces();
      SoftFreeDepth();
      // DirectDraw and Direct3D belong to one driver and are given up only when the driver
      // changes. For the same driver they are used again below.
      if (other_driver && m_pDD) {
        if (m_iWindowKind == WINDOW_KIND_FULLSCREEN && !m_bExclusive) {
          HRESULT hr = m_pDD->SetCooperativeLevel(m_hWnd, DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN | DDSCL_ALLOWREBOOT);
          if (hr == DDERR_HWNDALREADYSET) Error(50);
          else if (FAILED(hr) && hr != DDERR_EXCLUSIVEMODEALREADYSET) Error(6);
          else m_bExclusive = SUCCEEDED(hr) ? 1 : 0;
        }
        // The display mode can be restored only while the exclusive level is held, so this comes
        // before the return to the normal level.
        if (m_bExclusive) m_pDD->RestoreDisplayMode();
        m_pDD->SetCooperativeLevel(m_hWnd, DDSCL_NORMAL);
        m_bExclusive = 0;
        SafeRelease(m_pD3D);
        SafeRelease(m_pDD);
      }
      m_bSurfacesExist = 0;
    }
  }

  if (!EndOpenScene()) return false;
  m_Key = key;
  m_iDriver = driver;
  m_iDevice = device;
  m_iWidth = width;
  m_iHeight = height;
  m_iBpp = depth;
  ResetUploadRing();
  m_bDefaultStatesRequested = 1;

  stD3DDriver& drv = m_aDrivers[driver];
  if (device < 0 || device >= drv.iDeviceCount) {
    Error(32);
    return false;
  }
  const stD3DDevice& asked = drv.devices[device];
  // Hardware is tested first, so the colour model counts only for devices without it: -1 selects
  // the software rasteriser, mono the ramp mode and anything else RGB.
  if (asked.bHardware) m_iRenderMode = D3DMODE_HARDWARE;
  else if (asked.iColorModel == -1) m_iRenderMode = D3DMODE_SOFTWARE;
  else if (asked.iColorModel == std::int32_t(D3DCOLOR_MONO)) m_iRenderMode = D3DMODE_RAMP;
  else m_iRenderMode = D3DMODE_RGB;

  const bool new_dd = m_pDD == nullptr;
  if (new_dd && !CreateDirectDraw(driver)) return false;
  QueryVideoMemory();

  if (m_iRenderMode == D3DMODE_SOFTWARE) {
    // The software rasteriser writes 16-bit pixels, so the asked depth is overridden before a mode
    // is looked up.
    m_iBpp = 16;
    // Allocated once, zeroed and kept through later mode changes until Shutdown deletes it.
    if (!m_pwLookup) m_pwLookup = new std::uint16_t[256]();
    SelectMode(driver);
    if (!m_bExclusive) {
      m_iVisibleWidth = m_iWidth;
      m_iVisibleHeight = m_iHeight;
    }
    m_Device = asked;
    if (rebuild) {
      // A window needs the desktop to have the same 16-bit depth; on a 32-bit desktop the software
      // mode always goes full screen.
      const int kind = m_iDesktopBpp == m_iBpp ? window_kind : WINDOW_KIND_FULLSCREEN;
      if (!SetCooperation(kind) || !CreateSurfaces(kind)) return false;
    }
    DDSURFACEDESC2 ld{};
    ld.dwSize = sizeof ld;
    if (m_pRender && SUCCEEDED(m_pRender->Lock(nullptr, &ld, DDLOCK_WAIT, nullptr))) {
      m_pRenderMem = static_cast<std::uint8_t*>(ld.lpSurface);
      m_lRenderPitch = ld.lPitch;
      m_pRender->Unlock(nullptr);
    }
    // The rasteriser draws from the second row, like every other drawing in this mode.
    SoftSetFrameBuffer(m_pRenderMem ? reinterpret_cast<std::uint16_t*>(m_pRenderMem + m_lRenderPitch) : nullptr,
                       std::int32_t(m_lRenderPitch), m_iHeight,
                       SoftScreenFromMasks(m_ScreenFormat.dwRBitMask, m_ScreenFormat.dwGBitMask,
                                           m_ScreenFormat.dwBBitMask));
    SoftBuildScreenTables(g_SoftState.screen);
    m_rcClear = {0, 0, m_iWidth, m_iHeight};
    m_FillFx = DDBLTFX{};
    m_FillFx.dwSize = sizeof m_FillFx;
    m_bFrameValid = 1;
    m_rcBorders[0] = {m_iWidth - 3, 0, m_iWidth, m_iHeight};
    m_rcBorders[1] = {0, m_iHeight - 3, m_iWidth, m_iHeight};
    m_rcBorders[2] = {0, 0, m_iWidth, 1};
    ResetDrawState();
    // The pitch is in bytes and a pixel takes two, so this reserves one depth value per pixel,
    // spare rows included: pitch 1280 and height 480 give 640 * 482 = 308480. The pitch must be
    // known from the lock above.
    SoftAllocDepth(std::int32_t(m_lRenderPitch / 2) * (m_iHeight + 2));
    m_bSurfacesExist = 1;
    return true;
  }

  // The ramp mode takes over the desktop's depth instead of the requested one.
  if (m_iRenderMode == D3DMODE_RAMP) m_iBpp = m_iDesktopBpp;
  if (!AllocTextureTable()) return false;
  SelectMode(driver);
  m_iVisibleWidth = m_iWidth;
  m_iVisibleHeight = m_iHeight;
  if (!QueryDirect3D()) return false;

  // The device: the driver's first hardware device, else an emulation of the wanted kind.
  int chosen = -1;
  if (m_iRenderMode == D3DMODE_HARDWARE) {
    for (int i = 0; i < drv.iDeviceCount && chosen < 0; ++i)
      if (drv.devices[i].bHardware) chosen = i;
    // Without a hardware device the search goes on among the emulations.
    if (chosen < 0) m_iRenderMode = D3DMODE_RGB;
  }
  if (chosen < 0) {
    // The first mono or RGB device in the list is taken and the render mode is then set to suit
    // it, so it can differ from the mode worked out above.
    for (int i = 0; i < drv.iDeviceCount && chosen < 0; ++i) {
      const std::int32_t cm = drv.devices[i].iColorModel;
      if (cm == std::int32_t(D3DCOLOR_MONO) || cm == std::int32_t(D3DCOLOR_RGB)) {
        chosen = i;
        m_iRenderMode = cm == std::int32_t(D3DCOLOR_MONO) ? D3DMODE_RAMP : D3DMODE_RGB;
      }
    }
  }
  if (chosen < 0) {
    Error(32);
    return false;
  }
  m_iDevice = chosen;
  // This is a copy, so the palette and non-local flags changed further down don't alter the driver
  // table.
  m_Device = drv.devices[chosen];
  int kind = window_kind;
  if ((m_iRenderMode == D3DMODE_HARDWARE || m_iRenderMode == D3DMODE_RGB) && m_iBpp != m_iDesktopBpp)
    kind = WINDOW_KIND_FULLSCREEN;

  if (rebuild) {
    if (!SetCooperation(kind)) return false;
    // Smaller surfaces until they fit; one box only when even the smallest size fails.
    for (;;) {
      m_bQuietSurfaceErrors = true;
      const bool ok = CreateSurfaces(m_iWindowKind) && CreateZBuffer();
      m_bQuietSurfaceErrors = false;
      if (ok) break;
      // A failed round may leave some surfaces behind. The Z-buffer is detached while the back
      // surface still exists, then all are released before the next size is tried.
      if (m_pZBuffer && m_pBack) m_pBack->DeleteAttachedSurface(0, m_pZBuffer);
      SafeRelease(m_pZBuffer);
      ReleaseSurfaces();
      const int old_w = m_iWidth, old_h = m_iHeight;
      // Each round cuts both edges by a tenth, so 640x480 becomes 576x432. Full screen then takes
      // a listed mode within that size, such as 512x384; a window keeps the size, limited by its
      // client area.
      int w = int(0.9 * m_iWidth), h = int(0.9 * m_iHeight);
      if (m_iWindowKind == WINDOW_KIND_WINDOW) {
        RECT client{0, 0, w, h};
        if (m_hWnd) GetClientRect(m_hWnd, &client);
        w = std::min<int>(w, client.right);
        h = std::min<int>(h, client.bottom);
        m_iWidth = w;
        m_iHeight = h;
        m_iVisibleWidth = std::min(m_iVisibleWidth, w);
        m_iVisibleHeight = std::min(m_iVisibleHeight, h);
      } else {
        m_iWidth = w;
        m_iHeight = h;
        SelectMode(driver);
        m_iVisibleWidth = m_iWidth;
        m_iVisibleHeight = m_iHeight;
      }
      // SelectMode can return the same mode again, and without this test the loop would then never
      // end.
      if (m_iWidth <= 0 || m_iHeight <= 0 || (m_iWidth == old_w && m_iHeight == old_h)) {
        Error(8);
        return false;
      }
      // Full screen must switch the display to the smaller mode before new surfaces are made.
      if (m_iWindowKind == WINDOW_KIND_FULLSCREEN && !SetCooperation(WINDOW_KIND_FULLSCREEN)) return false;
    }
  }
  m_pRender = m_pExtra ? m_pExtra : m_pBack;
  m_dwZFunc = DWORD(m_Device.iZCompare);

  if (rebuild) {
    if (!CreateDevice()) return false;
    // The enumeration callback only ever sets this flag, so it must be cleared first.
    m_b4AlphaBits = 0;
    if (!EnumTextureFormats()) return false;
    for (int i = 0; i < m_iTexFormatCount; ++i)
      if (m_aTexFormats[i].bPalettised && m_aTexFormats[i].iPaletteBits == 8) m_Device.bPalettised = 1;
  }

  // The largest texture edge the device really takes.
  m_iMaxTextureEdge = int(m_Device.caps.dwMaxTextureWidth);
  // Some devices report no limit; the search then starts from 256.
  if (m_iMaxTextureEdge <= 0) m_iMaxTextureEdge = 256;
  // Trial textures use an 8-bit palettised format if there is one, else a 16-bit RGB format. With
  // neither, nothing is probed and the reported edge stands.
  DDPIXELFORMAT probe_format{};
  bool have_format = false;
  for (int i = 0; i < m_iTexFormatCount && !have_format; ++i)
    if (m_aTexFormats[i].bPalettised && m_aTexFormats[i].iPaletteBits == 8) probe_format = m_aTexFormats[i].ddpf, have_format = true;
  for (int i = 0; i < m_iTexFormatCount && !have_format; ++i)
    if (!m_aTexFormats[i].bPalettised && m_aTexFormats[i].ddpf.dwRGBBitCount == 16) probe_format = m_aTexFormats[i].ddpf, have_format = true;
  auto probe = [&](int edge, DWORD memory) {
    DDSURFACEDESC2 td{};
    td.dwSize = sizeof td;
    td.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
    td.dwWidth = td.dwHeight = DWORD(edge);
    td.ddpfPixelFormat = probe_format;
    td.ddsCaps.dwCaps = DDSCAPS_TEXTURE | DDSCAPS_VIDEOMEMORY | memory;
    IDirectDrawSurface4* t = nullptr;
    // DirectDraw is called directly here, because a refusal is an expected answer and must not
    // raise an error as the class's own CreateSurface would.
    if (FAILED(m_pDD->CreateSurface(&td, &t, nullptr)) || !t) return false;
    t->Release();
    return true;
  };
  if (have_format && m_dwFreeNonLocal && m_Device.bNonLocalTextures) {
    // The flag must be earned anew: a 256x256 trial texture has to lower the free non-local memory
    // by at least 1024 bytes. Otherwise the driver put it elsewhere, and the non-local memory is
    // counted as 0.
    m_Device.bNonLocalTextures = 0;
    const DWORD before = m_dwFreeNonLocal;
    DDSURFACEDESC2 td{};
    td.dwSize = sizeof td;
    td.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
    td.dwWidth = td.dwHeight = 256;
    td.ddpfPixelFormat = probe_format;
    td.ddsCaps.dwCaps = DDSCAPS_TEXTURE | DDSCAPS_VIDEOMEMORY | DDSCAPS_NONLOCALVIDMEM;
    IDirectDrawSurface4* t = nullptr;
    if (SUCCEEDED(m_pDD->CreateSurface(&td, &t, nullptr)) && t) {
      // Memory is measured while the trial texture still exists; after its release the difference
      // would be gone.
      QueryVideoMemory();
      if (before > m_dwFreeNonLocal && before - m_dwFreeNonLocal > 1023) m_Device.bNonLocalTextures = 1;
      else m_dwFreeNonLocal = 0;
      t->Release();
    }
  }
  const char* dd = m_Device.szDriverDescription;
  if (have_format && !std::strstr(dd, "RENDITION") && !std::strstr(dd, "V2200") && !std::strstr(dd, "V2100")) {
    // The edge is halved until a square texture can be created, for instance 2048, 1024, 512, and
    // never goes below 1. The local search starts from the non-local result, so the final edge
    // suits both kinds of memory.
    if (m_Device.bNonLocalTextures)
      while (m_iMaxTextureEdge > 1 && !probe(m_iMaxTextureEdge, DDSCAPS_NONLOCALVIDMEM)) m_iMaxTextureEdge /= 2;
    while (m_iMaxTextureEdge > 1 && !probe(m_iMaxTextureEdge, DDSCAPS_LOCALVIDMEM)) m_iMaxTextureEdge /= 2;
  }

  const D3DCOLOR alpha = m_b4AlphaBits ? 0xFF000000u : 0x80000000u;
  // With 4-bit alpha, entry 0x40 is 0xFF404040; otherwise it is 0x80404040.
  for (DWORD c = 0; c < 256; ++c) m_adwGrey[c] = alpha | (c << 16) | (c << 8) | c;
  m_dwWhite = alpha | 0x00FFFFFFu;

  if (m_iRenderMode == D3DMODE_RAMP) {
    unsigned char pal[768];
    FILE* f = std::fopen(platform::ResolvePath("gfx\\palette.pal").c_str(), "rb");
    // The file must hold at least 768 bytes, three for each of 256 colours; a shorter one is
    // treated like a missing one.
    const bool read = f && std::fread(pal, 1, sizeof pal, f) == sizeof pal;
    if (f) std::fclose(f);
    if (!read) {
      Error(37);
      return false;
    }
    for (int i = 0; i < 256; ++i)
      m_aScreenPalette[i] = {BYTE(pal[3 * i] * 4), BYTE(pal[3 * i + 1] * 4), BYTE(pal[3 * i + 2] * 4), PC_NOCOLLAPSE};
    SafeRelease(m_pScreenPalette);
    if (FAILED(m_pDD->CreatePalette(DDPCAPS_8BIT | DDPCAPS_ALLOW256, m_aScreenPalette, &m_pScreenPalette, nullptr))) {
      m_pScreenPalette = nullptr;
      Error(35);
      return false;
    }
  }

  if (rebuild && (!CreateViewport() || !CreateBackgroundMaterial())) return false;

  // Measured again after the surfaces, Z-buffer and device exist, so the texture budget is only
  // what they have left over.
  QueryVideoMemory();
  m_dwMaxTextureBytes = m_dwFreeLocal;
  m_bFrameValid = 1;
  m_bTexturesLost = 0;
  ApplyFogColor();
  const int cw = m_iWindowKind == WINDOW_KIND_WINDOW ? m_iVisibleWidth : m_iWidth;
  const int ch = m_iWindowKind == WINDOW_KIND_WINDOW ? m_iVisibleHeight : m_iHeight;
  m_rcClear = {0, 0, cw, ch};
  m_rcBorders[0] = {cw - 3, 0, cw, ch};
  m_rcBorders[1] = {0, ch - 3, cw, ch};
  m_rcBorders[2] = {0, 0, cw - 3, 1};  // the top row left of the right strip
  m_bSurfacesExist = 1;
  ResetDrawState();

  if (m_Device.b3dfx && m_bModeChanged) {
    const std::uint8_t wished = m_bRenderTextureWanted;
    // The wish flag is raised just for this call and then put back. If no render texture was
    // wanted, the one made here is released at once.
    m_bRenderTextureWanted = 1;
    CreateRenderTexture();
    m_bRenderTextureWanted = wished;
    if (!wished) ReleaseRenderTexture();
  }
  if (m_bRenderTextureWanted) CreateRenderTexture();
  m_bModeChanged = 0;

  if (m_iRenderMode == D3DMODE_HARDWARE && m_pDevice) {
    m_pDevice->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    m_pDevice->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    m_pDevice->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    m_pDevice->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    m_pDevice->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    m_pDevice->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    DWORD passes = 0;
    // ValidateDevice judges the stage states set just before, texture times diffuse for both
    // colour and alpha, so it must come after them. Its answer tells whether the device can do
    // that combination.
    m_bModulatedAlpha = SUCCEEDED(m_pDevice->ValidateDevice(&passes)) ? 1 : 0;
  }
  return true;
}

// Takes down everything the mode set-up built, dependent objects before their owners and
// DirectDraw last among the interfaces. Most steps check their pointers, so it also works after a
// set-up that stopped halfway.
bool CD3DInterface::Shutdown() {
  ++m_dwModeChanges;
  m_bSurfacesExist = 0;
  if (m_iRenderMode != D3DMODE_SOFTWARE) EndOpenScene();
  m_bInScene = 0;
  m_bFrameValid = 0;
  ReleaseRenderTexture();
  SafeRelease(m_pRenderTextureDD);
  SafeRelease(m_pBackground);
  m_hBackground = 0;
  if (m_pViewport && m_pDevice) m_pDevice->DeleteViewport(m_pViewport);
  SafeRelease(m_pViewport);
  ReleaseVertexBuffer();
  SafeRelease(m_pDevice);
  if (m_pZBuffer && m_pBack) m_pBack->DeleteAttachedSurface(0, m_pZBuffer);
  SafeRelease(m_pZBuffer);
  ReleaseSurfaces();
  SoftFreeDepth();
  SoftSetFrameBuffer(nullptr, 0, 0, kSoftScreen565);
  if (m_pDD && m_bExclusive) {
    // The desktop's mode is set back while the exclusive level is still held; the normal level
    // follows.
    m_pDD->SetDisplayMode(DWORD(m_iDesktopWidth), DWORD(m_iDesktopHeight), DWORD(m_iDesktopBpp), 0, 0);
    m_pDD->SetCooperativeLevel(m_hWnd, DDSCL_NORMAL);
  }
  m_bExclusive = 0;
  m_bNormalLevelSet = 0;
  SafeRelease(m_pD3D);
  SafeRelease(m_pDD);
  FreeBuckets();
  FreeTextureTable();
  for (int i = 0; i < m_Cache.iCount; ++i) {
    std::free(m_Cache.apszDescription[i]);
    m_Cache.apszDescription[i] = nullptr;
  }
  m_Cache.iCount = 0;
  delete[] m_pwLookup;
  m_pwLookup = nullptr;
  ResetUploadRing();
  m_iRenderMode = D3DMODE_HARDWARE;
  // These pointers led into surface memory that has now been released, so none may be left behind.
  m_pFrontMem = m_pBackMem = m_pExtraMem = m_pRenderMem = m_pDrawBase = nullptr;
  return true;
}

void CD3DInterface::Pause(int state) {
  if (state) {
    m_bPaused = 1;
    // Leaving the pause does not set this flag again. While it is 0, RestoreSurface asks for a
    // rebuilt frame even if the surface was not lost.
    m_bFrameValid = 0;
    return;
  }
  m_bPaused = 0;
  m_bDefaultStatesRequested = 1;
  m_bRebuildFrame = 0;
  m_bPaletteReapply = 1;
}

bool CD3DInterface::UpdateClientOrigin() {
  if (m_iWindowKind == WINDOW_KIND_WINDOW) {
    POINT origin{0, 0};
    // If the call fails, the last known origin is kept. In full screen the origin stays at (0,0),
    // as SetCooperation set it.
    if (ClientToScreen(m_hWnd, &origin)) m_ptClient = origin;
  }
  return true;
}

bool CD3DInterface::LockBackBuffer() {
  if (!m_pRender) return true;
  DDSURFACEDESC2 d{};
  d.dwSize = sizeof d;
  // A failed lock keeps the pointer from the surface's creation (its memory does not move)
  // and does not count as locked, so no unlock follows it.
  if (SUCCEEDED(m_pRender->Lock(nullptr, &d, DDLOCK_WAIT, nullptr))) {
    m_pRenderMem = static_cast<std::uint8_t*>(d.lpSurface);
    m_lRenderPitch = d.lPitch;
    m_bBackLocked = 1;
  }
  // Hardware drawing starts at the first row, the other modes one pitch further down. With no
  // pointer at all, m_pDrawBase is left unchanged.
  if (m_pRenderMem)
    m_pDrawBase = m_iRenderMode == D3DMODE_HARDWARE ? m_pRenderMem : m_pRenderMem + m_lRenderPitch;
  return true;
}

void CD3DInterface::UnlockBackBuffer() {
  // Unlocks only after a lock that succeeded, so calling this without one does nothing.
  if (m_bBackLocked && m_pRender) m_pRender->Unlock(nullptr);
  m_bBackLocked = 0;
}

void* CD3DInterface::LockVertexBuffer() {
  // Locks do not nest: a second call before UnlockVertexBuffer gets null, as does a missing buffer
  // or a failed lock, so callers must test the result.
  if (!m_pVertexBuffer || m_bVertexBufferLocked) return nullptr;
  void* data = nullptr;
  DWORD size = 0;
  if (FAILED(m_pVertexBuffer->Lock(DDLOCK_WAIT, &data, &size))) return nullptr;
  m_bVertexBufferLocked = true;
  return data;
}

void CD3DInterface::UnlockVertexBuffer() {
  if (m_pVertexBuffer && m_bVertexBufferLocked) m_pVertexBuffer->Unlock();
  m_bVertexBufferLocked = false;
}

void CD3DInterface::ReleaseVertexBuffer() {
  // A buffer that is still locked is unlocked before its last reference goes.
  UnlockVertexBuffer();
  SafeRelease(m_pVertexBuffer);
}

// --- lost surfaces ---------------------------------------------------------------------------

void CD3DInterface::RestoreSurface(IDirectDrawSurface4* surface) {
  if (!surface) return;
  if (surface->IsLost() == DDERR_SURFACELOST) {
    m_bTexturesLost = 1;
    HRESULT hr = surface->Restore();
    // DDERR_WRONGMODE means that the display is no longer in the mode the surface was made for.
    // SetCooperation sets the mode again, and Restore is tried up to five more times.
    for (int i = 0; i < 5 && hr == DDERR_WRONGMODE; ++i) {
      SetCooperation(m_iWindowKind);
      hr = surface->Restore();
    }
    // Restore gives back the memory but not the picture, so the surface is cleared; if it fails,
    // the frame is marked as not valid.
    if (FAILED(hr)) m_bFrameValid = 0;
    else ClearSurface(surface);
  } else if (!m_bFrameValid) {
    m_bRebuildFrame = 1;
  }
}

void CD3DInterface::RestoreSurfaces() {
  RestoreSurface(m_pFront);
  RestoreSurface(m_pRender);
  // The Z-buffer's contents are not kept from frame to frame by this code, so it is restored
  // without marking textures as lost.
  if (m_pZBuffer && m_pZBuffer->IsLost() == DDERR_SURFACELOST) m_pZBuffer->Restore();
  if (!m_bTexturesLost) return;
  if (m_iRenderMode == D3DMODE_HARDWARE) {
    // The lost copies leave the ring and uploads start from its beginning again.
    DropLostTextures();
    // Both ring positions go back to the start together, so inserting and evicting begin from the
    // same slot.
    m_iEvictCursor = 0;
    m_iInsertCursor = 0;
  }
  // Later restores look at the slots only when surfaces are lost anew.
  m_bTexturesLost = 0;
}
