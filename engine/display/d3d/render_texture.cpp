// The render-to-texture target of simple shadows. The texture route renders straight into a
// 256 x 256 texture surface with the main device and is tested once per device; the off-screen
// route renders into a 128 x 128 surface with a second device, whose picture the view renderer
// copies into a 128 x 128 texture of its own.
#include "engine/display/d3d/d3d_interface.h"
#include "engine/display/d3d/surface_formats.h"
#include "platform/directx/d3d_states.h"
#include "platform/directx/ddraw_util.h"

// Builds and tears down the surface that shadows are rendered into, and presents it as an ordinary
// texture slot. CreateRenderTexture reserves a slot, tries the texture route with a drawing test,
// and turns to the off-screen route when the first is ruled out or fails. Both routes share the
// surface, viewport and texture members. Three flags record the route and how far it got, so
// ReleaseRenderTexture can also undo a half-built one. This variable holds the edge of the route
// in use, 256 or 128.
int g_iRenderTextureEdge = 256;

namespace {

constexpr int kTextureRouteEdge = 256;
constexpr int kOffscreenEdge = 128;

// The zeroed descriptor names no pixel format; callers that need one add both the format and its
// flag.
DDSURFACEDESC2 SquareSurface(int edge, DWORD caps) {
  DDSURFACEDESC2 d{};
  d.dwSize = sizeof d;
  d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
  d.dwWidth = d.dwHeight = DWORD(edge);
  d.ddsCaps.dwCaps = caps;
  return d;
}

std::uint16_t ReadPixel(const DDSURFACEDESC2& d, int x, int y) {
  // The row step is lPitch bytes, which may exceed the visible width. The pointer is valid only
  // between Lock and Unlock.
  return *reinterpret_cast<const std::uint16_t*>(static_cast<const std::uint8_t*>(d.lpSurface) + y * d.lPitch + 2 * x);
}
void WritePixel(const DDSURFACEDESC2& d, int x, int y, std::uint16_t v) {
  *reinterpret_cast<std::uint16_t*>(static_cast<std::uint8_t*>(d.lpSurface) + y * d.lPitch + 2 * x) = v;
}

}  // namespace

// The viewport is added to the device before its data is set, because Direct3D refuses data for a
// viewport that belongs to no device. After a failure the object stays in m_pRTViewport for
// ReleaseRenderTexture to drop.
bool CD3DInterface::CreateRenderTextureViewport(IDirect3DDevice3* device, int edge) {
  if (FAILED(m_pD3D->CreateViewport(&m_pRTViewport, nullptr)) || !m_pRTViewport) {
    m_pRTViewport = nullptr;
    Error(13);
    return false;
  }
  if (FAILED(device->AddViewport(m_pRTViewport))) {
    Error(14);
    return false;
  }
  m_RTViewportData = FullViewport(edge, edge);
  if (FAILED(m_pRTViewport->SetViewport2(&m_RTViewportData))) {
    Error(15);
    return false;
  }
  return true;
}

bool CD3DInterface::CreateRenderTexture() {
  // An existing surface counts as success, so repeated calls build nothing new.
  if (!m_bRenderTextureWanted || m_iRenderMode != D3DMODE_HARDWARE || m_pRTSurface) return m_pRTSurface != nullptr;
  if (!m_pDD || !m_pD3D || !m_pDevice || !m_Device.bRenderTextureAllowed) return false;
  stTextureSlot* slot = FindFreeSlot();
  if (!slot) {
    Error(39);
    return false;
  }
  // Reserved at once: the route's test takes a slot of its own for its box.
  *slot = stTextureSlot{};
  slot->iSize = 1;
  slot->dwFlags = TEX_UNMANAGED;
  m_pRenderTextureSlot = slot;
  stD3DDevice& record = m_aDrivers[m_iDriver].devices[m_iDevice];
  int edge = kTextureRouteEdge;
  m_bRTTextureRoute = 0;
  // A recorded 0 goes straight to the off-screen route; other values run the test. The outcome is
  // stored in the driver's record and in the current device's copy.
  if (record.iRenderTextureState != 0) {
    m_bRTTextureRoute = 1;
    const bool works = CreateTextureRoute() && TestTextureRoute();
    record.iRenderTextureState = m_Device.iRenderTextureState = works ? 1 : 0;
    // This also empties the slot, clears m_pRenderTextureSlot and resets m_bRTTextureRoute, which
    // leads into the off-screen branch.
    if (!works) ReleaseRenderTexture();
  }
  if (!m_bRTTextureRoute) {
    edge = kOffscreenEdge;
    // Reserves the slot again, since releasing a failed texture route has just given it up.
    m_pRenderTextureSlot = slot;
    slot->iSize = 1;
    slot->dwFlags = TEX_UNMANAGED;
    if (!CreateOffscreenRoute()) {
      ReleaseRenderTexture();
      return false;
    }
  }
  g_iRenderTextureEdge = edge;
  slot->iWidth = slot->iHeight = slot->iSurfWidth = slot->iSurfHeight = edge;
  slot->iBytesPerPixel = 2;
  // Counted in pixels: 65536 for the texture route, 16384 for the off-screen one.
  slot->iSize = edge * edge;
  slot->iColorKey = -1;
  slot->iAlphaBits = 4;
  slot->fPriority = 1.0f;
  slot->dwFlags = TEX_MODULATE_ALPHA | TEX_P | TEX_UNMANAGED;
  slot->pVidTexture = m_pRTTexture;
  // On the texture route the rendered surface is the texture itself. On the other the slot shows
  // the separate texture that receives the copy.
  slot->pVidSurface = m_bRTTextureRoute ? m_pRTSurface : m_pRTTextureSurface;
  return true;
}

bool CD3DInterface::CreateTextureRoute() {
  DDSURFACEDESC2 d = SquareSurface(kTextureRouteEdge, DDSCAPS_TEXTURE | DDSCAPS_3DDEVICE | DDSCAPS_LOCALVIDMEM);
  d.dwFlags |= DDSD_PIXELFORMAT;
  d.ddpfPixelFormat = m_ScreenFormat;
  if (!CreateSurface(&d, &m_pRTSurface, SURFACE_VIDEO_MEMORY)) return false;
  if (!CreateRenderTextureViewport(m_pDevice, kTextureRouteEdge)) return false;
  // Set once the viewport belongs to the main device, so that the release knows to remove it
  // there.
  m_bRTBound = 1;
  // The range covers the single value 1, so black pixels, value 0, are not keyed out.
  DDCOLORKEY key{1, 1};
  m_pRTSurface->SetColorKey(DDCKEY_SRCBLT, &key);
  // A second interface to the same surface with a reference of its own, which is why it is
  // released separately.
  if (FAILED(m_pRTSurface->QueryInterface(IID_IDirect3DTexture2, reinterpret_cast<void**>(&m_pRTTexture)))) {
    m_pRTTexture = nullptr;
    return false;
  }
  return CreateRenderTextureZ();
}

bool CD3DInterface::CreateRenderTextureZ() {
  const DWORD depths = m_Device.caps.dwDeviceZBufferBitDepth;
  // Takes the deepest buffer the device offers; 0 means it offers none of these depths.
  const DWORD depth = (depths & DDBD_32) ? 32 : (depths & DDBD_24) ? 24 : (depths & DDBD_16) ? 16 : (depths & DDBD_8) ? 8 : 0;
  if (!depth) {
    Error(45);
    return false;
  }
  DDSURFACEDESC2 probe;
  if (!GetSurfaceDesc(&probe, m_pRTSurface)) return false;
  DDSURFACEDESC2 z = SquareSurface(kTextureRouteEdge, DDSCAPS_ZBUFFER);
  z.dwFlags |= DDSD_PIXELFORMAT;
  ZMatch match{depth, &z.ddpfPixelFormat, false};
  m_pD3D->EnumZBufferFormats(m_Device.guid, MatchZBufferFormat, &match);
  if (!match.found) {
    // When the enumeration finds no match, a plain depth format is described by hand.
    z.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
    z.ddpfPixelFormat.dwFlags = DDPF_ZBUFFER;
    z.ddpfPixelFormat.dwZBufferBitDepth = depth;
    // 16 bits give 0xFFFF. Depth 32 is handled apart because shifting a 32-bit value by 32 is
    // undefined.
    z.ddpfPixelFormat.dwZBitMask = depth >= 32 ? 0xFFFFFFFFu : (1u << depth) - 1;
  }
  if (!CreateSurface(&z, &m_pRTZBuffer, SURFACE_VIDEO_MEMORY)) return false;
  if (FAILED(m_pRTSurface->AddAttachedSurface(m_pRTZBuffer))) {
    // Cleared so that ReleaseRenderTexture does not try to detach a buffer that was never
    // attached.
    SafeRelease(m_pRTZBuffer);
    Error(9);
    return false;
  }
  return true;
}

// Draws a white box over a red surface with two black pixels; the route works when both read
// back white.
bool CD3DInterface::TestTextureRoute() {
  // The render target must not change inside an open scene.
  EndOpenScene();
  bool passed = false;
  if (SUCCEEDED(m_pDevice->SetRenderTarget(m_pRTSurface, 0)) && SUCCEEDED(m_pDevice->SetCurrentViewport(m_pRTViewport))) {
    D3DRECT all{0, 0, kTextureRouteEdge, kTextureRouteEdge};
    m_pRTViewport->Clear2(1, &all, D3DCLEAR_TARGET, 0xFFFF0000u, 1.0f, 0);
    DDSURFACEDESC2 d{};
    d.dwSize = sizeof d;
    if (SUCCEEDED(m_pRTSurface->Lock(nullptr, &d, DDLOCK_WAIT, nullptr))) {
      // Full red reads back as the red mask only if the surface holds pixels in the screen's
      // format. This is recorded but does not decide the test.
      m_bRT16BitTest = ReadPixel(d, 0, 0) == m_ScreenFormat.dwRBitMask ? 1 : 0;
      // Both pixels lie inside the 40 x 40 box drawn next, so only real rendering can turn them
      // white. If no box texture is available they stay black and the test fails.
      WritePixel(d, 0, 0, 0);
      WritePixel(d, 0, 15, 0);
      m_pRTSurface->Unlock(nullptr);
      stTextureSlot* box_slot = CreateSolidTexture(1.0f, 1.0f, 1.0f, 1.0f);
      if (box_slot) {
        const stTranslucentBox box{1, 0xFFFFFFFFu, box_slot};
        DrawTranslucentBox(&box, 0, 0, 40, 40);
        // Ends the drawing before the surface is locked and read.
        EndOpenScene();
        ReleaseSolidTexture(box_slot);
      }
      if (SUCCEEDED(m_pRTSurface->Lock(nullptr, &d, DDLOCK_WAIT, nullptr))) {
        passed = ReadPixel(d, 0, 0) == 0xFFFF && ReadPixel(d, 0, 15) == 0xFFFF;
        m_pRTSurface->Unlock(nullptr);
      }
    }
  }
  // Runs after success and failure alike, so the main device gets its normal target and viewport
  // back.
  m_pDevice->SetRenderTarget(m_pRender ? m_pRender : m_pBack, 0);
  if (m_pViewport) {
    m_pDevice->SetCurrentViewport(m_pViewport);
    m_pViewport->SetViewport2(&m_ViewportData);
  }
  return passed;
}

// Renders with a device of its own into a plain surface. Such a surface cannot be sampled, so a
// second one is made as the texture.
bool CD3DInterface::CreateOffscreenRoute() {
  DDSURFACEDESC2 d = SquareSurface(kOffscreenEdge, DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE | DDSCAPS_LOCALVIDMEM);
  if (!CreateSurface(&d, &m_pRTSurface, SURFACE_VIDEO_MEMORY)) return false;
  if (FAILED(m_pD3D->CreateDevice(m_Device.guid, m_pRTSurface, &m_pRTDevice, nullptr)) || !m_pRTDevice) {
    m_pRTDevice = nullptr;
    Error(12);
    return false;
  }
  if (!CreateRenderTextureViewport(m_pRTDevice, kOffscreenEdge)) return false;
  // Tells the release that the viewport must be removed from the second device.
  m_bRTSecondDevice = 1;
  if (FAILED(m_pRTDevice->SetCurrentViewport(m_pRTViewport))) {
    Error(15);
    return false;
  }
  SetSecondDeviceStates();
  // The 555 masks add up to 0x7FFF, the 565 masks to 0xFFFF. Layouts other than 555 get a 565
  // texture with red on top.
  const bool is555 = m_ScreenFormat.dwRBitMask + m_ScreenFormat.dwGBitMask + m_ScreenFormat.dwBBitMask == 0x7FFF;
  DDSURFACEDESC2 t = SquareSurface(kOffscreenEdge, DDSCAPS_TEXTURE | DDSCAPS_LOCALVIDMEM);
  t.dwFlags |= DDSD_PIXELFORMAT;
  t.ddpfPixelFormat = is555 ? Rgb16(0x7C00, 0x3E0, 0x1F) : Rgb16(0xF800, 0x7E0, 0x1F);
  if (!CreateSurface(&t, &m_pRTTextureSurface, SURFACE_VIDEO_MEMORY)) return false;
  if (FAILED(m_pRTTextureSurface->QueryInterface(IID_IDirect3DTexture2, reinterpret_cast<void**>(&m_pRTTexture)))) {
    m_pRTTexture = nullptr;
    return false;
  }
  return true;
}

// A new device shares no state with the main one, so everything its drawing relies on is set here.
void CD3DInterface::SetSecondDeviceStates() {
  IDirect3DDevice3* d = m_pRTDevice;
  d->SetRenderState(D3DRENDERSTATE_SPECULARENABLE, FALSE);
  d->SetRenderState(D3DRENDERSTATE_ANTIALIAS, FALSE);
  // Colour is texture times vertex colour, while alpha comes from the texture alone.
  d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  d->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
  d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  // One and zero replace the target's pixels instead of mixing with them.
  d->SetRenderState(D3DRENDERSTATE_SRCBLEND, D3DBLEND_ONE);
  d->SetRenderState(D3DRENDERSTATE_DESTBLEND, D3DBLEND_ZERO);
  d->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
  d->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
  d->SetTextureStageState(0, D3DTSS_ADDRESSU, D3DTADDRESS_WRAP);
  d->SetTextureStageState(0, D3DTSS_ADDRESSV, D3DTADDRESS_WRAP);
  d->SetRenderState(D3DRENDERSTATE_SHADEMODE, D3DSHADE_GOURAUD);
  d->SetRenderState(D3DRENDERSTATE_FILLMODE, D3DFILL_SOLID);
  d->SetRenderState(D3DRENDERSTATE_DITHERENABLE, TRUE);
  d->SetRenderState(D3DRENDERSTATE_DITHERENABLE, FALSE);
  d->SetRenderState(D3DRENDERSTATE_TEXTUREPERSPECTIVE, TRUE);
  d->SetRenderState(D3DRENDERSTATE_CULLMODE, D3DCULL_NONE);
  d->SetTextureStageState(0, D3DTSS_MAGFILTER, D3DTFG_LINEAR);
  d->SetTextureStageState(0, D3DTSS_MINFILTER, D3DTFN_LINEAR);
  d->SetRenderState(D3DRENDERSTATE_COLORKEYENABLE, TRUE);
  stRenderStateCache& c = m_aStateCache[1];
  // The cache entry is reset and then given the filter and alpha operation set above, so that it
  // agrees with the device.
  c = stRenderStateCache{};
  c.bLinear = 1;
  c.dwAlphaOp = D3DTOP_SELECTARG1;
}

// Takes things apart in reverse: the depth buffer is detached and the viewport removed from its
// device before either is released, and the second device goes before the surface it renders to.
void CD3DInterface::ReleaseRenderTexture() {
  if (m_bRTTextureRoute) {
    if (m_bRTBound && m_pRTZBuffer && m_pRTSurface) m_pRTSurface->DeleteAttachedSurface(0, m_pRTZBuffer);
    SafeRelease(m_pRTZBuffer);
    SafeRelease(m_pRTTexture);
    if (m_bRTBound && m_pRTViewport && m_pDevice) m_pDevice->DeleteViewport(m_pRTViewport);
  } else {
    SafeRelease(m_pRTTexture);
    SafeRelease(m_pRTTextureSurface);
    if (m_bRTSecondDevice && m_pRTViewport && m_pRTDevice) m_pRTDevice->DeleteViewport(m_pRTViewport);
    SafeRelease(m_pRTDevice);
  }
  SafeRelease(m_pRTViewport);
  SafeRelease(m_pRTZBuffer);
  SafeRelease(m_pRTSurface);
  // The slot only borrowed the texture and surface pointers, released above through their members,
  // so it is simply emptied.
  if (m_pRenderTextureSlot) *m_pRenderTextureSlot = stTextureSlot{};
  m_pRenderTextureSlot = nullptr;
  m_bRTTextureRoute = m_bRTBound = m_bRTSecondDevice = 0;
}
