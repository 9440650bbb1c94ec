// One-colour textures, translucent boxes over the back buffer, the screen clipper of
// transformed polygons and textures drawn as quads rotated about a pivot.
#include <algorithm>
#include <cmath>

#include "engine/display/d3d/d3d_interface.h"
#include "engine/display/soft/soft_raster.h"
#include "engine/display/records/mtr_records.h"
#include "platform/directx/d3d_states.h"
#include "platform/directx/ddraw_util.h"

namespace {

// Triangle-list indices of a fan over `n` corners (0, k, k + 1); returns their count.
int FanIndices(int n, std::uint16_t* idx) {
  int ni = 0;
  // A fan over n corners gives 3 * (n - 2) indices: four corners give 0, 1, 2, 0, 2, 3 and a count
  // of 6, and fewer than three give none. The callers' idx[30] fits the 12 corners their vertex
  // arrays can hold, 3 * 10 = 30.
  for (int k = 0; k + 2 < n; ++k) {
    idx[ni++] = 0;
    idx[ni++] = std::uint16_t(k + 1);
    idx[ni++] = std::uint16_t(k + 2);
  }
  return ni;
}

// The same rhw on every corner keeps texture mapping free of perspective. The specular alpha of
// 255 is the fog factor of a transformed vertex and means no fog.
D3DTLVERTEX Vertex(float x, float y, float z, D3DCOLOR colour, float u, float v) {
  return D3DTLVERTEX{x, y, z, 0.01f, colour, 0xFF000000u, u, v};
}

}  // namespace

// Builds the slot in a local copy and stores it into the table only once every surface exists, so
// a failure at any step leaves the table entry free. Returns null in software mode, while
// rendering is off, without a DirectDraw object or after a reported error.
stTextureSlot* CD3DInterface::CreateSolidTexture(float red, float green, float blue, float alpha) {
  if (m_iRenderMode == D3DMODE_SOFTWARE || !RenderingOn() || !m_pDD) return nullptr;
  stTextureSlot* slot = FindFreeSlot();
  if (!slot) {
    Error(39);
    return nullptr;
  }
  const bool with_alpha = m_b4AlphaBits != 0;
  int found = -1;
  for (int i = 0; i < m_iTexFormatCount && found < 0; ++i) {
    const stTextureFormat& f = m_aTexFormats[i];
    if (f.bPalettised) continue;
    // With alpha the format must have 12 colour bits, as 4-4-4-4 does (12 + 4 = 16); 1-5-5-5 has
    // 15 and is passed over. Without alpha only 16 colour bits match, as in 5-6-5. The packing of
    // the pixel value below relies on exactly these two layouts.
    if (with_alpha ? (f.iAlphaBits > 0 && ColourBits(f) + 4 == 16) : ColourBits(f) == 16) found = i;
  }
  if (found < 0) {
    Error(43);
    return nullptr;
  }
  stTextureSlot s{};
  s.iWidth = s.iHeight = s.iSurfWidth = s.iSurfHeight = 8;
  s.iBytesPerPixel = 2;
  // 8 * 8 pixels of 2 bytes. The size must not be zero, because FindFreeSlot takes a zero size as
  // part of the sign of a free slot.
  s.iSize = 128;
  s.iColorKey = -1;
  s.iAlphaBits = with_alpha ? 4 : 0;
  s.fPriority = 1.0f;
  // TEX_UNMANAGED makes PrepareTextures leave the slot alone: it is neither resized nor converted
  // there.
  s.dwFlags = TEX_VIDEO_NOW | TEX_UNMANAGED;
  DDSURFACEDESC2 d{};
  d.dwSize = sizeof d;
  d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
  d.dwWidth = d.dwHeight = 8;
  d.ddpfPixelFormat = m_aTexFormats[found].ddpf;
  d.ddsCaps.dwCaps = DDSCAPS_TEXTURE | DDSCAPS_SYSTEMMEMORY;
  HRESULT hr = m_pDD->CreateSurface(&d, &s.pSysSurface, nullptr);
  if (hr == DDERR_OUTOFMEMORY) hr = m_pDD->CreateSurface(&d, &s.pSysSurface, nullptr);
  if (FAILED(hr) || !s.pSysSurface) {
    s.pSysSurface = nullptr;
    Error(28);
    return nullptr;
  }
  DDSURFACEDESC2 ld{};
  ld.dwSize = sizeof ld;
  if (FAILED(s.pSysSurface->Lock(nullptr, &ld, DDLOCK_WAIT, nullptr))) {
    SafeRelease(s.pSysSurface);
    Error(21);
    return nullptr;
  }
  // Channels are expected in the range 0 to 1. The mask keeps the low byte and does not clamp, so
  // 1.0 gives 255 but 1.01 gives 257 and ends as 1.
  const DWORD r = DWORD(int(red * 255.0f)) & 255, g = DWORD(int(green * 255.0f)) & 255,
              b = DWORD(int(blue * 255.0f)) & 255, a = DWORD(int(alpha * 255.0f)) & 255;
  // Full red at alpha 0.5 has a = 127 and r = 255, which packs to 0x7F00 in 4-4-4-4; opaque full
  // red packs to 0xF800 in 5-6-5.
  const std::uint16_t value = with_alpha ? std::uint16_t(((a >> 4) << 12) | ((r >> 4) << 8) | ((g >> 4) << 4) | (b >> 4))
                                         : std::uint16_t(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
  auto* mem = static_cast<std::uint8_t*>(ld.lpSurface);
  for (int y = 0; y < 8; ++y) {
    // Rows are stepped by the surface's own pitch, which may be larger than the 16 bytes of pixels
    // in a row.
    auto* row = reinterpret_cast<std::uint16_t*>(mem + y * ld.lPitch);
    for (int x = 0; x < 8; ++x) row[x] = value;
  }
  s.pSysSurface->Unlock(nullptr);
  // The pixels belong to the system surface, so bOwnsPixels stays 0 and the pointer must not be
  // freed; it ends with the surface.
  s.pPixels = mem;
  // Only hardware mode needs the texture interfaces and a copy in video memory. In the other modes
  // that get here the slot carries the system surface alone.
  if (m_iRenderMode == D3DMODE_HARDWARE) {
    if (FAILED(s.pSysSurface->QueryInterface(IID_IDirect3DTexture2, reinterpret_cast<void**>(&s.pSysTexture))) ||
        !s.pSysTexture) {
      s.pSysTexture = nullptr;
      SafeRelease(s.pSysSurface);
      Error(-1);
      return nullptr;
    }
    DDSURFACEDESC2 vd = d;
    vd.ddsCaps.dwCaps = DDSCAPS_TEXTURE | DDSCAPS_VIDEOMEMORY;
    if (FAILED(m_pDD->CreateSurface(&vd, &s.pVidSurface, nullptr)) || !s.pVidSurface) {
      s.pVidSurface = nullptr;
      SafeRelease(s.pSysTexture);
      SafeRelease(s.pSysSurface);
      Error(42);
      return nullptr;
    }
    if (FAILED(s.pVidSurface->QueryInterface(IID_IDirect3DTexture2, reinterpret_cast<void**>(&s.pVidTexture))) ||
        !s.pVidTexture || FAILED(s.pVidTexture->Load(s.pSysTexture))) {
      SafeRelease(s.pVidTexture);
      SafeRelease(s.pVidSurface);
      SafeRelease(s.pSysTexture);
      SafeRelease(s.pSysSurface);
      Error(28);
      return nullptr;
    }
  }
  *slot = s;
  return slot;
}

// Clips a polygon to the screen and returns the number of corners written to out, or 0 when
// nothing with an area is left, in which case out is untouched. The caller's out array must hold
// count + 4 corners, 12 at most.
int CD3DInterface::ClipQuad(const D3DTLVERTEX* vertices, int count, D3DTLVERTEX* out) {
  if (!vertices || !out || count < 3) return 0;
  // Sutherland-Hodgman, one screen edge at a time; each edge adds at most one vertex.
  D3DTLVERTEX a[16], b[16];
  // Eight corners plus one for each of the four edges make 12, which fits both work arrays here
  // and the 12-corner arrays of the callers.
  count = std::min(count, 8);
  std::copy(vertices, vertices + count, a);
  // The limits are the last visible pixel centres, so a 640 pixel wide screen clips at 639.
  const float right = float(m_iWidth - 1), bottom = float(m_iHeight - 1);
  struct Edge {
    bool vertical;
    float limit;
    bool keep_below;
  };
  const Edge edges[4] = {{true, 0.0f, false}, {true, right, true}, {false, 0.0f, false}, {false, bottom, true}};
  D3DTLVERTEX* in = a;
  D3DTLVERTEX* res = b;
  int n = count;
  for (const Edge& e : edges) {
    auto coord = [&](const D3DTLVERTEX& v) { return e.vertical ? v.sx : v.sy; };
    auto inside = [&](const D3DTLVERTEX& v) { return e.keep_below ? coord(v) <= e.limit : coord(v) >= e.limit; };
    int m = 0;
    for (int i = 0; i < n; ++i) {
      const D3DTLVERTEX& p = in[i];
      const D3DTLVERTEX& q = in[(i + 1) % n];
      const bool pin = inside(p), qin = inside(q);
      if (pin) res[m++] = p;
      if (pin != qin) {
        // The two ends lie on different sides of the limit, so their coordinates differ and the
        // division is never by zero. From sx -10 to 30 with the limit at 0, t is 10 / 40 = 0.25.
        const float t = (e.limit - coord(p)) / (coord(q) - coord(p));
        // Depth, rhw and colours are copied and not interpolated. That is exact for the callers
        // here, whose corners share these values; a polygon with varying depth or colour would
        // need them interpolated as well.
        D3DTLVERTEX v = pin ? p : q;  // the inside vertex's data
        if (e.vertical) {
          // The limit is assigned directly instead of computed through t, so rounding cannot leave
          // the new corner just outside the edge.
          v.sx = e.limit;
          v.sy = p.sy + t * (q.sy - p.sy);
        } else {
          v.sy = e.limit;
          v.sx = p.sx + t * (q.sx - p.sx);
        }
        v.tu = p.tu + t * (q.tu - p.tu);
        v.tv = p.tv + t * (q.tv - p.tv);
        res[m++] = v;
      }
    }
    // The output of this edge becomes the input of the next, so after the loop the result is in
    // `in`, whichever array that is.
    std::swap(in, res);
    n = m;
    if (n < 3) return 0;
  }
  std::copy(in, in + n, out);
  return n;
}

// Ends the open scene before releasing anything, since drawing already issued in it may still
// refer to the texture. The slot goes back to the table as a free one, so the caller must not use
// its pointer afterwards.
void CD3DInterface::ReleaseSolidTexture(stTextureSlot* slot) {
  if (!slot) return;
  EndOpenScene();
  SafeRelease(slot->pVidTexture);
  SafeRelease(slot->pVidSurface);
  SafeRelease(slot->pSysTexture);
  SafeRelease(slot->pSysSurface);
  *slot = stTextureSlot{};  // a zero size marks the slot free
}

// Returns true also when there is nothing to do because rendering is off, the frame is not valid
// or the layer is paused. False means a missing box, a box wholly off the screen or a failed step.
bool CD3DInterface::DrawTranslucentBox(const stTranslucentBox* box, int x, int y, int width, int height) {
  if (!RenderingOn()) return true;
  if (!box || x >= m_iWidth || y >= m_iHeight) return false;
  if (m_iRenderMode == D3DMODE_SOFTWARE) {
    // Blends every covered pixel towards the box colour by its alpha, through the layer's
    // per-channel blend tables.
    if (!m_pDrawBase && !m_pRenderMem) return false;
    std::uint8_t* base = m_pDrawBase ? m_pDrawBase : m_pRenderMem + m_lRenderPitch;
    // Scales the alpha byte to the 64 blend levels: 128 * 63 / 255 gives 31, and 255 gives 63.
    const int level = std::clamp(int((box->dwColor >> 24) * 63 / 255), 0, 63);
    const int r = (box->dwColor >> 16) & 255, g = (box->dwColor >> 8) & 255, b = box->dwColor & 255;
    // The end coordinates are exclusive. With x = -5 and width 20 the columns 0 to 14 are blended;
    // a width or height of zero or less leaves the loops without a pass.
    const int x0 = std::max(x, 0), y0 = std::max(y, 0);
    const int x1 = std::min(x + width, m_iWidth), y1 = std::min(y + height, m_iHeight);
    for (int yy = y0; yy < y1; ++yy) {
      auto* row = reinterpret_cast<std::uint16_t*>(base + std::ptrdiff_t(yy) * m_lRenderPitch);
      for (int xx = x0; xx < x1; ++xx) row[xx] = BlendTowards(row[xx], level, r, g, b);
    }
    return true;
  }
  if (!m_bFrameValid || m_bPaused || !m_pDevice) return true;
  stTextureSlot* slot = box->pSlot;
  const float fx = float(x), fy = float(y), fw = float(width), fh = float(height);
  const float z = 0.99999899f;
  const D3DTLVERTEX quad[4] = {Vertex(fx, fy, z, m_dwWhite, 0, 0), Vertex(fx + fw, fy, z, m_dwWhite, 1, 0),
                               Vertex(fx + fw, fy + fh, z, m_dwWhite, 1, 1), Vertex(fx, fy + fh, z, m_dwWhite, 0, 1)};
  D3DTLVERTEX v[12];
  const int n = ClipQuad(quad, 4, v);
  if (n < 3) return false;
  std::uint16_t idx[30];
  const int ni = FanIndices(n, idx);
  // The upload reports its own failure (error 28 when nothing is left to evict).
  if (slot && !slot->pVidSurface && !MakeVideoCopy(slot, false)) return false;
  HRESULT lost = S_OK;
  if (!BeginSceneIfNeeded(&lost)) return false;
  m_pDevice->SetLightState(D3DLIGHTSTATE_MATERIAL, m_hBackground);
  m_pDevice->SetTexture(0, slot ? slot->pVidTexture : nullptr);
  if (m_bDefaultStatesRequested) SetDefaultRenderStates();
  // Blending is needed only for a texture with alpha. An opaque one, or no texture at all, must
  // switch it off, because an earlier draw may have left it on.
  if (slot && slot->iAlphaBits != 0) {
    CacheBlend(true);
    CacheZBias(3);
    CacheAlphaOp((slot->dwFlags & TEX_MODULATE_ALPHA) ? D3DTOP_MODULATE : D3DTOP_SELECTARG1);
  } else {
    CacheBlend(false);
  }
  if (m_bFog && slot) CacheFog((slot->dwFlags & TEX_FOG) != 0);
  if (slot && m_bTextureFiltering) CacheLinear(!(slot->dwFlags & TEX_POINT_FILTER));
  // The box covers whatever is already drawn, so the depth test is off for this one call. It is
  // set on the device directly and must be put back afterwards, to on only if a Z-buffer exists.
  m_pDevice->SetRenderState(D3DRENDERSTATE_ZENABLE, FALSE);
  // D3DDP_DONOTCLIP is allowed because ClipQuad has already brought every corner inside the
  // screen.
  m_pDevice->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, D3DFVF_TLVERTEX, v, DWORD(n), idx, DWORD(ni), D3DDP_DONOTCLIP);
  m_pDevice->SetRenderState(D3DRENDERSTATE_ZENABLE, m_pZBuffer ? TRUE : FALSE);
  CacheStippled(false);
  return true;
}

// The angle is in radians. As y grows downwards, a positive angle turns the quad clockwise on the
// screen. The texture is drawn at its registered width and height, with (x, y) as its unrotated
// top left corner.
bool CD3DInterface::DrawRotatedQuad(float x, float y, float pivot_x, float pivot_y, float angle, mtr_texture* texture) {
  if (!texture) return false;
  const float w = float(texture->iWidth), h = float(texture->iHeight);
  const float c = std::cos(angle), s = std::sin(angle);
  const float cx[4] = {x, x + w, x + w, x};
  const float cy[4] = {y, y, y + h, y + h};
  const float u[4] = {0, 1, 1, 0};
  const float vv[4] = {0, 0, 1, 1};
  D3DTLVERTEX quad[4];
  for (int k = 0; k < 4; ++k) {
    // The corner is moved so that the pivot is the origin, rotated and moved back. With the pivot
    // at (100, 100) and an angle of 90 degrees, the corner (110, 100) lands at (100, 110).
    const float rx = c * (cx[k] - pivot_x) - s * (cy[k] - pivot_y) + pivot_x;
    const float ry = c * (cy[k] - pivot_y) + s * (cx[k] - pivot_x) + pivot_y;
    quad[k] = D3DTLVERTEX{rx, ry, 0.0001f, 0.01f, 0xFFFFFFFFu, 0xFF000000u, u[k], vv[k]};
  }
  if (m_iRenderMode == D3DMODE_SOFTWARE) {
    for (D3DTLVERTEX& corner : quad) corner.sz = 0.01f;
    // Both triangles share the diagonal from corner 0 to corner 2 and run in the same direction,
    // so they are treated alike. This path hands over the corners without going through ClipQuad.
    D3DTLVERTEX* first[3] = {&quad[0], &quad[2], &quad[1]};
    D3DTLVERTEX* second[3] = {&quad[0], &quad[3], &quad[2]};
    SoftTriAffine(first, texture, 0);
    SoftTriAffine(second, texture, 0);
    return true;
  }
  if (!m_pDevice || !texture->pSlot || !m_bFrameValid) return false;
  D3DTLVERTEX v[12];
  const int n = ClipQuad(quad, 4, v);
  if (n < 3) return false;
  std::uint16_t idx[30];
  const int ni = FanIndices(n, idx);
  m_pDevice->SetRenderState(D3DRENDERSTATE_ZENABLE, FALSE);
  // Clamping keeps filtered samples at the border from picking up the opposite edge of the
  // texture. Other drawing expects wrapping, which is why it is restored below.
  m_pDevice->SetTextureStageState(0, D3DTSS_ADDRESSU, D3DTADDRESS_CLAMP);
  m_pDevice->SetTextureStageState(0, D3DTSS_ADDRESSV, D3DTADDRESS_CLAMP);
  stBatch batch{texture->pSlot, n, ni, n, idx, v};
  // The result is kept and not returned at once, so that the device states below are restored even
  // when the draw fails.
  const bool ok = FlushBucket(&batch);
  m_pDevice->SetRenderState(D3DRENDERSTATE_ZENABLE, m_pZBuffer ? TRUE : FALSE);
  m_pDevice->SetTextureStageState(0, D3DTSS_ADDRESSU, D3DTADDRESS_WRAP);
  m_pDevice->SetTextureStageState(0, D3DTSS_ADDRESSV, D3DTADDRESS_WRAP);
  m_pDevice->SetRenderState(D3DRENDERSTATE_SHADEMODE, D3DSHADE_GOURAUD);
  return ok;
}
