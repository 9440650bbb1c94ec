// The display object's 2D objects: fonts, sprites and their re-packing, dark boxes, lines and
// the back buffer's device context.
#include <algorithm>
#include <cstring>

#include "engine/display/d3d/d3d_interface.h"
#include "engine/display/d3d/darkbox.h"
#include "engine/display/lib2d/lib2d_font.h"
#include "engine/display/lib2d/lib2d_sprite.h"
#include "engine/world/front/front.h"
#include "platform/directx/d3d_states.h"

namespace {

// Marks a value as taken, so slot 0 reads as 0x80000000 and a plain 0 can stand for no handle or a
// free slot.
constexpr std::uint32_t kHandleBit = 0x80000000u;

// Clamped first so that no channel spills into its neighbour's byte; the product is cut down, so
// 0.5 gives 127.
std::uint32_t Channel(float v) { return std::uint32_t(std::clamp(v, 0.0f, 1.0f) * 255.0f); }

template <typename T>
void RemoveAndDelete(std::vector<T*>& table, T* object) {
  if (!object) return;
  auto at = std::find(table.begin(), table.end(), object);
  if (at != table.end()) table.erase(at);
  // Deleted even when the table does not list it, so the pointer must come from new and must not
  // have been destroyed before.
  delete object;
}

}  // namespace

CLib2dFont* CRendererObject::CreateFont() {
  if (int(fonts_.size()) >= kMaxFonts) return nullptr;
  fonts_.push_back(new CLib2dFont);
  return fonts_.back();
}

void CRendererObject::DestroyFont(CLib2dFont* font) { RemoveAndDelete(fonts_, font); }

CLib2dSprite* CRendererObject::CreateSprite() {
  if (int(sprites_.size()) >= kMaxSprites) return nullptr;
  sprites_.push_back(new CLib2dSprite);
  return sprites_.back();
}

void CRendererObject::DestroySprite(CLib2dSprite* sprite) { RemoveAndDelete(sprites_, sprite); }

// ----------------------------------------------------------------------------------------------
// Dark boxes: handles share one colour object per colour.

std::int32_t CRendererObject::CreateDarkBox(float red, float green, float blue, float alpha) {
  const std::uint32_t packed = Channel(alpha) << 24 | Channel(red) << 16 | Channel(green) << 8 | Channel(blue);
  int colour = -1;
  // A colour already held is shared, which relies on CDarkbox packing its color the way packed is
  // built here.
  for (int c = 0; c < kDarkBoxColours && colour < 0; ++c)
    if (dark_colours_[c] && dark_colours_[c]->color == packed) colour = c;
  int handle = 0;
  while (handle < kDarkBoxHandles && dark_handles_[handle]) ++handle;
  // A free handle is found before any colour object is made, so a full handle table returns 0 with
  // nothing to undo.
  if (handle == kDarkBoxHandles) return 0;
  if (handle >= kDarkBoxHandles - 1) ReportError("Darkbox Indices overflow", "Darkbox Indices overflow");
  if (colour < 0) {
    CDarkbox* box = new CDarkbox(red, green, blue, alpha);
    colour = 0;
    while (colour < kDarkBoxColours && dark_colours_[colour]) ++colour;
    if (colour == kDarkBoxColours) {
      delete box;
      return 0;
    }
    if (colour >= kDarkBoxColours - 1) ReportError("Darkbox overflow", "Darkbox overflow");
    dark_colours_[colour] = box;
  }
  // Colour 0 in handle slot 3 is stored as 0x80000000, and the caller gets 0x80000003.
  dark_handles_[handle] = std::int32_t(std::uint32_t(colour) | kHandleBit);
  return std::int32_t(std::uint32_t(handle) | kHandleBit);
}

const CDarkbox* CRendererObject::DarkBoxColour(std::int32_t handle) const {
  const std::uint32_t slot = std::uint32_t(handle) & ~kHandleBit;
  // Range and free-slot checks come before the lookup, so 0, a number too high or a destroyed
  // handle yields null; DrawDarkBox and DestroyDarkBox depend on that.
  if (!handle || slot >= std::uint32_t(kDarkBoxHandles) || !dark_handles_[slot]) return nullptr;
  return dark_colours_[std::uint32_t(dark_handles_[slot]) & ~kHandleBit];
}

std::int32_t CRendererObject::DrawDarkBox(std::int32_t handle, std::int32_t x, std::int32_t y, std::int32_t width,
                                          std::int32_t height) {
  CDarkbox* box = const_cast<CDarkbox*>(DarkBoxColour(handle));
  if (!box || !MayDraw()) return 0;
  return box->Draw(x, y, width, height);
}

void CRendererObject::DestroyDarkBox(std::int32_t handle) {
  if (!DarkBoxColour(handle)) return;
  const std::uint32_t slot = std::uint32_t(handle) & ~kHandleBit;
  const std::int32_t colour_word = dark_handles_[slot];
  // Cleared before the scan, or the slot would match its own colour word and the colour object
  // would never be freed. That object goes only with its last handle.
  dark_handles_[slot] = 0;
  for (std::int32_t other : dark_handles_)
    if (other == colour_word) return;
  const std::uint32_t colour = std::uint32_t(colour_word) & ~kHandleBit;
  dark_colours_[colour]->Release();
  delete dark_colours_[colour];
  dark_colours_[colour] = nullptr;
}

// ----------------------------------------------------------------------------------------------
// Lines.

void CRendererObject::DrawLine(float x0, float y0, float depth0, float rhw0, float x1, float y1, float depth1,
                               float rhw1, std::int32_t colour, std::uint8_t flat) {
  if (!MayDraw()) return;
  if (!mode_set_) {
    g_D3D.DrawLine16(int(x0), int(y0), int(x1), int(y1), std::uint32_t(colour) & 0xFFFFFF);
    return;
  }
  DrawLineThroughDevice(x0, y0, depth0, rhw0, x1, y1, depth1, rhw1, colour, flat != 0);
}

bool CRendererObject::DrawLineThroughDevice(float x0, float y0, float depth0, float rhw0, float x1, float y1,
                                            float depth1, float rhw1, std::int32_t colour, bool flat) {
  IDirect3DDevice3* device = g_D3D.m_pDevice;
  if (!device) return false;
  HRESULT lost = 0;
  // A lost surface gets one more try; other failures give up at once, before a render state has
  // been touched here.
  if (!g_D3D.BeginSceneIfNeeded(&lost) && (lost != DDERR_SURFACELOST || !g_D3D.BeginSceneIfNeeded(&lost))) return false;
  const D3DCOLOR c = std::uint32_t(colour) | 0xFF000000u;
  D3DTLVERTEX v[2] = {{x0, y0, flat ? 0.0f : depth0, rhw0, c, 0xFF000000u, 0, 0},
                      {x1, y1, flat ? 0.0f : depth1, rhw1, c, 0xFF000000u, 0, 0}};
  device->SetTexture(0, nullptr);
  device->SetRenderState(D3DRENDERSTATE_ZENABLE, TRUE);
  // A flat line sits at depth 0 and writes it; a line with its own depth is tested but leaves the
  // depth buffer as it was.
  device->SetRenderState(D3DRENDERSTATE_ZWRITEENABLE, flat ? TRUE : FALSE);
  g_D3D.CacheBlend(false);
  g_D3D.CacheFog(false);
  device->SetRenderState(D3DRENDERSTATE_FILLMODE, D3DFILL_WIREFRAME);
  device->DrawPrimitive(D3DPT_LINESTRIP, D3DFVF_TLVERTEX, v, 2, 0);
  // Fill mode stays set on the device, so it must go back to solid or later triangles would come
  // out as outlines.
  device->SetRenderState(D3DRENDERSTATE_FILLMODE, D3DFILL_SOLID);
  if (g_D3D.m_pZBuffer) {
    device->SetRenderState(D3DRENDERSTATE_ZENABLE, TRUE);
    device->SetRenderState(D3DRENDERSTATE_ZWRITEENABLE, TRUE);
  }
  return true;
}

// ----------------------------------------------------------------------------------------------
// The back buffer's device context, for the menu library's GDI text.

void CRendererObject::GetBackBufferDC(HDC* dc) {
  if (dc && g_D3D.m_pBack && MayDraw()) g_D3D.m_pBack->GetDC(dc);
}

// MayDraw is not asked here: a context handed out earlier has to go back even if drawing has been
// barred since, because GetDC keeps the surface locked until then.
void CRendererObject::ReleaseBackBufferDC(HDC dc) {
  if (dc && g_D3D.m_pBack) g_D3D.m_pBack->ReleaseDC(dc);
}

// ----------------------------------------------------------------------------------------------
// Sprite frames follow the display's 16-bit layout.

bool CRendererObject::RepackFrame(stSpriteFrame* frame, std::uint32_t key, const Masks16& from, const Masks16& to) {
  if (!frame->surface || frame->width <= 0 || frame->height <= 0) return false;
  DDSURFACEDESC2 d;
  std::memset(&d, 0, sizeof d);
  d.dwSize = sizeof d;
  d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_CKSRCBLT;
  d.dwWidth = DWORD(frame->width);
  d.dwHeight = DWORD(frame->height);
  d.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN;
  // Low and high are equal, so exactly one colour is transparent. key must already be in the new
  // layout, as the copied pixels will be.
  d.ddckCKSrcBlt.dwColorSpaceLowValue = d.ddckCKSrcBlt.dwColorSpaceHighValue = key;
  IDirectDrawSurface4* fresh = nullptr;
  if (!g_D3D.CreateSurface(&d, &fresh, SURFACE_SYSTEM_MEMORY)) return false;
  fresh->SetColorKey(DDCKEY_SRCBLT, &d.ddckCKSrcBlt);  // also where creation does not take the key
  DDSURFACEDESC2 src, dst;
  std::memset(&src, 0, sizeof src);
  std::memset(&dst, 0, sizeof dst);
  src.dwSize = dst.dwSize = sizeof src;
  if (frame->surface->Lock(nullptr, &src, DDLOCK_WAIT, nullptr) != DD_OK) {
    fresh->Release();
    return false;
  }
  if (fresh->Lock(nullptr, &dst, DDLOCK_WAIT, nullptr) != DD_OK) {
    frame->surface->Unlock(nullptr);
    fresh->Release();
    return false;
  }
  const DWORD w = std::min(src.dwWidth, dst.dwWidth), h = std::min(src.dwHeight, dst.dwHeight);
  for (DWORD y = 0; y < h; ++y) {
    // Rows are stepped by each surface's own pitch, which can be larger than 2 bytes times the
    // width and differ between the two.
    const auto* in = reinterpret_cast<const std::uint8_t*>(src.lpSurface) + std::size_t(y) * src.lPitch;
    auto* out = reinterpret_cast<std::uint8_t*>(dst.lpSurface) + std::size_t(y) * dst.lPitch;
    for (DWORD x = 0; x < w; ++x) {
      std::uint16_t p;
      std::memcpy(&p, in + 2 * x, 2);
      p = RepackPixel16(p, from, to);
      std::memcpy(out + 2 * x, &p, 2);
    }
  }
  fresh->Unlock(nullptr);
  frame->surface->Unlock(nullptr);
  frame->surface->Release();
  frame->surface = fresh;
  return true;
}

void CRendererObject::RepackSprites(const Masks16& from, const Masks16& to) {
  for (CLib2dSprite* s : sprites_) {
    if (!(s->spriteFlags & SPRITE_KEYED) || (s->spriteFlags & SPRITE_SCALED)) continue;
    // The key goes through the same conversion as the pixels, so they still match: 0x7C1F in 5-5-5
    // becomes 0xF81F in 5-6-5 for both.
    s->colourKey = RepackPixel16(s->colourKey, from, to);
    for (int f = 0; f < s->frameCount && s->frames; ++f) RepackFrame(&s->frames[f], s->colourKey, from, to);
  }
}
