// The DirectDraw stand-in: drivers, display modes, surfaces, clippers and palettes in memory.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/directx/ddraw_objects.h"
#include "platform/directx/ddraw_util.h"
#include "platform/gdi/gdi.h"
#include "platform/win32/module.h"
#include "platform/win32/window.h"

// Interface identifiers: values of our own.
#define ZV_GUID(name, n) const GUID name = {0x7A560000u + (n), 0x4D44, 0x11D2, {0x9A, 0x0C, 0, 0, 0, 0, 0, (n)}}
// The number feeds both the first field and the last byte, so 10 gives 0x7A56000A with a last byte
// of 0x0A. Numbers must stay distinct: two names with the same one would compare equal, and Query
// would answer both with whichever it tests first.
ZV_GUID(IID_IDirectDraw, 1);
ZV_GUID(IID_IDirectDraw2, 2);
ZV_GUID(IID_IDirectDraw4, 3);
ZV_GUID(IID_IDirectDrawSurface, 4);
ZV_GUID(IID_IDirectDrawSurface2, 5);
ZV_GUID(IID_IDirectDrawSurface3, 6);
ZV_GUID(IID_IDirectDrawSurface4, 7);
ZV_GUID(IID_IDirectDrawPalette, 8);
ZV_GUID(IID_IDirectDrawClipper, 9);
ZV_GUID(IID_IDirect3D3, 10);
ZV_GUID(IID_IDirect3DTexture2, 11);
ZV_GUID(IID_IDirect3DHALDevice, 12);
ZV_GUID(IID_IDirect3DRGBDevice, 13);

namespace platform::directx {
namespace detail {

Object::Object() { ++world().live; }
Object::~Object() { --world().live; }
// The object deletes itself when the count reaches zero, so a caller must not touch it after its
// last release. The count stays at zero while the destructor runs; the first test makes a further
// Unref in that time return 0 instead of starting a second delete.
ULONG Object::Unref() {
  if (refs_ == 0) return 0;
  if (--refs_ == 0) {
    delete this;
    return 0;
  }
  return refs_;
}

namespace {

// Carries a window handle and no clip list. Blt and Present ask for the window's client area at
// each use, so a window that moves needs no update here.
class ClipperObject final : public Object, public IDirectDrawClipper {
 public:
  HRESULT Query(REFIID iid, void** out) override {
    // The cast matters: the interface is the second base, so its address differs from that of the
    // object, and a bare `this` turned into void* would give callers the wrong method table.
    return QueryOne(iid, IID_IDirectDrawClipper, static_cast<IDirectDrawClipper*>(this), out);
  }
  HRESULT QueryInterface(REFIID iid, void** out) override { return Query(iid, out); }
  ULONG AddRef() override { return Ref(); }
  ULONG Release() override { return Unref(); }
  HRESULT SetHWnd(DWORD, HWND h) override {
    hwnd = h;
    return DD_OK;
  }
  HRESULT GetHWnd(HWND* h) override {
    if (!h) return DDERR_INVALIDPARAMS;
    *h = hwnd;
    // The handle is written even when it is null. The error code is what tells Blt and Present
    // that no window is set and that they should go on without clipping to one.
    return hwnd ? DD_OK : DDERR_NOCLIPLIST;
  }
  HWND hwnd = nullptr;
};

class PaletteObject final : public Object, public IDirectDrawPalette {
 public:
  // Entries start at zero, so a palette created without colours is black until SetEntries fills
  // it.
  explicit PaletteObject(DWORD count) : entries(count) {}
  HRESULT Query(REFIID iid, void** out) override {
    return QueryOne(iid, IID_IDirectDrawPalette, static_cast<IDirectDrawPalette*>(this), out);
  }
  HRESULT QueryInterface(REFIID iid, void** out) override { return Query(iid, out); }
  ULONG AddRef() override { return Ref(); }
  ULONG Release() override { return Unref(); }
  HRESULT GetEntries(DWORD, DWORD base, DWORD count, PALETTEENTRY* e) override {
    // The range must fit whole, or nothing is copied: in a palette of 256, base 250 with count 10
    // ends at 260 and is refused.
    if (!e || base + count > entries.size()) return DDERR_INVALIDPARAMS;
    std::copy(entries.begin() + base, entries.begin() + base + count, e);
    return DD_OK;
  }
  HRESULT SetEntries(DWORD, DWORD base, DWORD count, const PALETTEENTRY* e) override {
    if (!e || base + count > entries.size()) return DDERR_INVALIDPARAMS;
    std::copy(e, e + count, entries.begin() + base);
    return DD_OK;
  }
  std::vector<PALETTEENTRY> entries;
};

// Size of the visible screen in the current mode, with no row padding: 640 by 480 at 16 bits is
// 614400 bytes. It changes with the mode, so it is worked out on each use and not stored with the
// charges.
DWORD FrameBufferBytes(const DriverState& d) { return DWORD(d.width) * DWORD(d.height) * DWORD(d.bpp / 8); }

// Narrows a description for the older interfaces. The output is cleared first, so fields with no
// assignment below read as zero, and the size is that of the older structure and not the one in
// `in`.
void ToDesc1(const DDSURFACEDESC2& in, DDSURFACEDESC* out) {
  std::memset(out, 0, sizeof(*out));
  out->dwSize = sizeof(DDSURFACEDESC);
  out->dwFlags = in.dwFlags;
  out->dwHeight = in.dwHeight;
  out->dwWidth = in.dwWidth;
  out->lPitch = in.lPitch;
  out->dwBackBufferCount = in.dwBackBufferCount;
  out->dwRefreshRate = in.dwRefreshRate;
  out->dwAlphaBitDepth = in.dwAlphaBitDepth;
  out->lpSurface = in.lpSurface;
  out->ddckCKDestBlt = in.ddckCKDestBlt;
  out->ddckCKSrcBlt = in.ddckCKSrcBlt;
  out->ddpfPixelFormat = in.ddpfPixelFormat;
  out->ddsCaps.dwCaps = in.ddsCaps.dwCaps;
}

// Widens an older description before surface creation. The surface pointer is left null on
// purpose, as a surface's stored description must not carry one; Lock fills it in on a copy.
DDSURFACEDESC2 FromDesc1(const DDSURFACEDESC& in) {
  DDSURFACEDESC2 out{};
  out.dwSize = sizeof(DDSURFACEDESC2);
  out.dwFlags = in.dwFlags;
  out.dwHeight = in.dwHeight;
  out.dwWidth = in.dwWidth;
  out.lPitch = in.lPitch;
  out.dwBackBufferCount = in.dwBackBufferCount;
  out.dwRefreshRate = in.dwRefreshRate;
  out.dwAlphaBitDepth = in.dwAlphaBitDepth;
  out.ddckCKDestBlt = in.ddckCKDestBlt;
  out.ddckCKSrcBlt = in.ddckCKSrcBlt;
  out.ddpfPixelFormat = in.ddpfPixelFormat;
  out.ddsCaps.dwCaps = in.ddsCaps.dwCaps;
  return out;
}

// Cuts `r` down to a w by h area and tells whether anything is left. On a 20 by 10 surface, (-10,
// 5, 30, 20) becomes (0, 5, 20, 10). When the result is false the edges may be crossed, so the
// rectangle must not be used.
bool ClipRect(RECT& r, LONG w, LONG h) {
  r.left = std::max<LONG>(r.left, 0);
  r.top = std::max<LONG>(r.top, 0);
  r.right = std::min<LONG>(r.right, w);
  r.bottom = std::min<LONG>(r.bottom, h);
  return r.left < r.right && r.top < r.bottom;
}

// Loads a pixel of one to four bytes into the low end of a zeroed value, relying on little-endian
// order. Copying by bytes lets it read 24-bit pixels, which are not aligned.
std::uint32_t ReadPixel(const std::uint8_t* p, int bytes) {
  std::uint32_t v = 0;
  std::memcpy(&v, p, std::size_t(bytes));
  return v;
}

}  // namespace

// --- world -----------------------------------------------------------------------------------

World& world() {
  // Built on first use, so static initialisers in other source files can call it whatever their
  // order. Nothing called while it is being built may call world() again, since the static is not
  // ready yet; DefaultHardware keeps to that.
  static World* w = [] {
    auto* nw = new World;  // lives for the process: objects may be released by static destructors
    nw->spec = DefaultHardware();
    for (const auto& d : nw->spec.drivers) {
      (void)d;
      nw->drivers.push_back({nw->spec.desktop_width, nw->spec.desktop_height, nw->spec.desktop_bpp});
    }
    return nw;
  }();
  return *w;
}

// A bad index throws from at(). Destructors therefore compare the index with the list size first,
// because SetHardware may have installed fewer drivers since the object was made.
DriverState& driver_state(int driver) { return world().drivers.at(std::size_t(driver)); }
const DriverSpec& driver_spec(int driver) { return world().spec.drivers.at(std::size_t(driver)); }

// Depths other than 8, 24 and 32 fall to the default, a 16-bit format with 5, 6 and 5 bits. None
// of these formats has an alpha mask, so PackColor drops the alpha of a colour packed for the
// screen.
DDPIXELFORMAT DisplayFormat(int bpp) {
  switch (bpp) {
    case 8: {
      DDPIXELFORMAT f{};
      f.dwSize = sizeof(f);
      f.dwFlags = DDPF_RGB | DDPF_PALETTEINDEXED8;
      f.dwRGBBitCount = 8;
      return f;
    }
    case 24: return RgbFormat(24, 0xFF0000, 0xFF00, 0xFF);
    case 32: return RgbFormat(32, 0xFF0000, 0xFF00, 0xFF);
    default: return RgbFormat(16, 0xF800, 0x07E0, 0x001F);
  }
}

// Indexed formats are known by their flags, which are tested before the bit count. Depth formats
// work too, because CreateSurfaceFor stores the depth size in dwRGBBitCount.
int BitsOf(const DDPIXELFORMAT& f) {
  if (f.dwFlags & DDPF_PALETTEINDEXED4) return 4;
  if (f.dwFlags & DDPF_PALETTEINDEXED8) return 8;
  return int(f.dwRGBBitCount);
}

DWORD PackColor(const DDPIXELFORMAT& f, D3DCOLOR c) {
  auto chan = [](DWORD mask, DWORD v8) -> DWORD {
    int bits = CountBits(mask);
    // A format without this channel has a zero mask and contributes nothing to the pixel.
    if (!bits) return 0;
    DWORD max = (1u << bits) - 1;
    // Scales 0 to 255 down to the channel's range, rounding to the nearest step, then moves it
    // into place. For the 5-bit red mask 0xF800, 128 gives (128 * 31 + 127) / 255 = 16, which
    // shifted by 11 is 0x8000.
    return ((v8 * max + 127) / 255) << LowBit(mask);
  };
  return chan(f.dwRBitMask, (c >> 16) & 0xFF) | chan(f.dwGBitMask, (c >> 8) & 0xFF) | chan(f.dwBBitMask, c & 0xFF) |
         chan(f.dwRGBAlphaBitMask, c >> 24);
}

// Sets a flag and leaves the pixels where they are; Restore clears them later. Surfaces in system
// memory are passed over, so they keep their contents through a mode change.
void LoseVideoSurfaces(int driver) {
  for (SurfaceObject* s : world().surfaces)
    if (s->driver == driver && s->InVideo()) s->lost = true;
}

// --- surfaces --------------------------------------------------------------------------------

SurfaceObject::SurfaceObject(int drv, const DDSURFACEDESC2& d, Pool p, std::size_t b)
    : driver(drv), desc(d), pool(p), bytes(b), memory(new std::uint8_t[b ? b : 1]()) {
  // The mode at creation is kept so that Restore can tell whether a primary still fits the screen.
  const DriverState& ds = driver_state(drv);
  created_width = ds.width;
  created_height = ds.height;
  created_bpp = ds.bpp;
  world().surfaces.insert(this);
  ++world().counters.surfaces_created;
}

// Gives back the memory charge and drops the references this surface owns. Other holders may keep
// the back buffer, depth buffer or next mip level alive after it, so these are released and not
// deleted.
SurfaceObject::~SurfaceObject() {
  // The context draws into `memory`, which is freed after this body ends, so it has to go first.
  if (dc) DeleteDC(dc);
  world().surfaces.erase(this);
  if (driver < int(world().drivers.size())) {
    DriverState& ds = driver_state(driver);
    DWORD b = DWORD(bytes);
    // The totals are unsigned and may have been rebuilt since the charge was made, so the
    // subtraction is capped to stop at zero instead of wrapping to a huge value.
    if (pool == Pool::kLocal) ds.used_local -= std::min(ds.used_local, b);
    if (pool == Pool::kNonLocal) ds.used_nonlocal -= std::min(ds.used_nonlocal, b);
    if (pool == Pool::kTexture) ds.used_texture -= std::min(ds.used_texture, b);
  }
  // The back pointer is cleared before the release, since the back buffer may live on or may run
  // its own destructor at once, and that destructor reads `front`.
  if (back) {
    back->front = nullptr;
    back->Unref();
  }
  // A back buffer that dies before its front takes itself out of the chain, so the front reports
  // DDERR_NOTFLIPPABLE from then on.
  if (front && front->back == this) front->back = nullptr;
  if (zbuffer) zbuffer->Unref();
  if (mip_next) mip_next->Unref();
  SafeRelease(clipper);
  SafeRelease(palette);
}

HRESULT SurfaceObject::Query(REFIID iid, void** out) {
  if (!out) return DDERR_INVALIDPARAMS;
  *out = nullptr;
  // Each match hands out the facet's own address, not the object's, because callers use it as that
  // interface. The texture facet is offered only on texture surfaces, so other surfaces answer
  // E_NOINTERFACE for it.
  if (iid == IID_IDirectDrawSurface) *out = &v1_;
  else if (iid == IID_IDirectDrawSurface2) *out = &v2_;
  else if (iid == IID_IDirectDrawSurface3) *out = &v3_;
  else if (iid == IID_IDirectDrawSurface4) *out = &v4_;
  else if (iid == IID_IDirect3DTexture2 && (desc.ddsCaps.dwCaps & DDSCAPS_TEXTURE)) *out = &tex_;
  if (!*out) return E_NOINTERFACE;
  Ref();
  return DD_OK;
}

SurfaceObject* SurfaceObject::From(IDirectDrawSurface4* s) {
  return s ? static_cast<V4*>(s)->o : nullptr;
}
SurfaceObject* SurfaceObject::From(IDirectDrawSurface2* s) {
  return s ? static_cast<V2*>(s)->o : nullptr;
}
SurfaceObject* SurfaceObject::From(IDirect3DTexture2* s) {
  return s ? static_cast<Tex*>(s)->o : nullptr;
}

void SurfaceObject::Fill(const RECT& r, DWORD value) {
  const int bpp = Bpp();
  // Pixels smaller than a byte cannot be written one by one here, so 4-bit surfaces are left as
  // they are.
  if (bpp < 8) return;
  const int b = bpp / 8;
  for (LONG y = r.top; y < r.bottom; ++y) {
    std::uint8_t* p = Row(int(y)) + std::size_t(r.left) * std::size_t(b);
    const std::size_t n = std::size_t(r.right - r.left);
    // Rows are aligned to their element size.
    if (b == 2) std::fill_n(reinterpret_cast<std::uint16_t*>(p), n, std::uint16_t(value));
    else if (b == 4) std::fill_n(reinterpret_cast<std::uint32_t*>(p), n, std::uint32_t(value));
    else
      for (std::size_t x = 0; x < n; ++x, p += b) std::memcpy(p, &value, std::size_t(b));
  }
}

// Clips the destination, then either fills it or copies from `src`, stretching when the sizes
// differ. The destination may hang over the edge and is cut, while a source rectangle that leaves
// its surface is an error. A blit with nothing visible still succeeds.
HRESULT SurfaceObject::Blt(RECT* dest, SurfaceObject* src, RECT* src_rect, DWORD flags, DDBLTFX* fx) {
  if (lost || (src && src->lost)) return DDERR_SURFACELOST;
  const LONG w = LONG(desc.dwWidth), h = LONG(desc.dwHeight);
  RECT full{0, 0, w, h};
  RECT dr = dest ? *dest : full;
  if (dr.left >= dr.right || dr.top >= dr.bottom) return DDERR_INVALIDRECT;
  RECT clip = dr;
  // The clipper limits blits to the window's client area on the screen.
  if (clipper && IsPrimary()) {
    HWND hw = nullptr;
    // A clipper without a window fails here and the blit is then limited by the surface edges
    // alone.
    if (SUCCEEDED(clipper->GetHWnd(&hw))) {
      RECT cr;
      POINT o{0, 0};
      if (GetClientRect(hw, &cr) && ClientToScreen(hw, &o)) {
        // The client rectangle starts at zero, so its right and bottom are sizes added to the
        // screen position of its corner. A 640 by 480 client area at (100, 50) cuts a blit to (0,
        // 0, 800, 600) down to (100, 50, 740, 530).
        clip.left = std::max(clip.left, o.x);
        clip.top = std::max(clip.top, o.y);
        clip.right = std::min(clip.right, o.x + cr.right);
        clip.bottom = std::min(clip.bottom, o.y + cr.bottom);
      }
    }
  }
  // Only `clip` is cut. `dr` keeps the full rectangle asked for, because the scaling below has to
  // be measured from its uncut edges.
  const bool visible = ClipRect(clip, w, h);
  if (flags & (DDBLT_COLORFILL | DDBLT_DEPTHFILL)) {
    if (!fx) return DDERR_INVALIDPARAMS;
    if (visible) Fill(clip, (flags & DDBLT_COLORFILL) ? fx->dwFillColor : fx->dwFillDepth);
  } else {
    if (!src) return DDERR_INVALIDPARAMS;
    // Pixels are copied as raw bytes with no colour conversion, so both surfaces need the same
    // depth, and one of at least a whole byte.
    if (src->Bpp() != Bpp() || Bpp() < 8) return DDERR_INVALIDPIXELFORMAT;
    RECT sfull{0, 0, LONG(src->desc.dwWidth), LONG(src->desc.dwHeight)};
    RECT sr = src_rect ? *src_rect : sfull;
    if (sr.left < 0 || sr.top < 0 || sr.right > sfull.right || sr.bottom > sfull.bottom || sr.left >= sr.right ||
        sr.top >= sr.bottom)
      return DDERR_INVALIDRECT;
    // Asking for a keyed blit from a source without a colour key gives a plain copy, not an error.
    const bool keyed = (flags & DDBLT_KEYSRC) && src->has_src_key;
    const int b = Bpp() / 8;
    const LONG dw = dr.right - dr.left, dh = dr.bottom - dr.top;
    const LONG sw = sr.right - sr.left, sh = sr.bottom - sr.top;
    if (visible) {
      // Copy through a temporary so a blit within one surface reads the old pixels.
      std::vector<std::uint8_t> rowbuf(std::size_t(clip.right - clip.left) * std::size_t(b));
      std::vector<std::uint8_t> out;
      out.reserve(std::size_t(clip.bottom - clip.top) * rowbuf.size());
      for (LONG y = clip.top; y < clip.bottom; ++y) {
        // Maps a destination row to a source row by proportion: 4 source rows over 8 destination
        // rows give 0, 0, 1, 1, 2, 2, 3, 3. Measuring from `dr` means a blit cut to start at row 4
        // still reads source row 2. The product is taken in 64 bits so that large sizes cannot
        // overflow.
        LONG sy = sr.top + LONG((std::int64_t(y - dr.top) * sh) / dh);
        const std::uint8_t* srow = src->Row(int(sy));
        for (LONG x = clip.left; x < clip.right; ++x) {
          LONG sx = sr.left + LONG((std::int64_t(x - dr.left) * sw) / dw);
          std::memcpy(&rowbuf[std::size_t(x - clip.left) * std::size_t(b)], srow + std::size_t(sx) * std::size_t(b),
                      std::size_t(b));
        }
        out.insert(out.end(), rowbuf.begin(), rowbuf.end());
      }
      for (LONG y = clip.top; y < clip.bottom; ++y) {
        const std::uint8_t* in = &out[std::size_t(y - clip.top) * rowbuf.size()];
        std::uint8_t* d = Row(int(y)) + std::size_t(clip.left) * std::size_t(b);
        for (LONG x = clip.left; x < clip.right; ++x, in += b, d += b) {
          if (keyed) {
            std::uint32_t v = ReadPixel(in, b);
            // Both ends of the key range are left out. The comparison is on the whole raw pixel
            // value and not channel by channel, so a range is dependable mainly when low and high
            // are the same colour.
            if (v >= src->src_key.dwColorSpaceLowValue && v <= src->src_key.dwColorSpaceHighValue) continue;
          }
          std::memcpy(d, in, std::size_t(b));
        }
      }
    }
  }
  // Drawing on the primary must reach the window at once, as no flip follows it. The count goes up
  // even when clipping left nothing to draw.
  if (IsPrimary()) {
    ++world().counters.primary_blts;
    Present();
  }
  return DD_OK;
}

// Stricter than Blt: the destination must fit whole, and nothing is cut by this check. Both
// rectangles then have the same size, so the shared path copies without stretching; the clipper
// and the screen update still apply there.
HRESULT SurfaceObject::BltFast(DWORD x, DWORD y, SurfaceObject* src, RECT* src_rect, DWORD flags) {
  if (!src) return DDERR_INVALIDPARAMS;
  if (lost || src->lost) return DDERR_SURFACELOST;
  RECT sr = src_rect ? *src_rect : RECT{0, 0, LONG(src->desc.dwWidth), LONG(src->desc.dwHeight)};
  const LONG w = sr.right - sr.left, h = sr.bottom - sr.top;
  if (w <= 0 || h <= 0 || sr.left < 0 || sr.top < 0 || sr.right > LONG(src->desc.dwWidth) ||
      sr.bottom > LONG(src->desc.dwHeight) || LONG(x) + w > LONG(desc.dwWidth) || LONG(y) + h > LONG(desc.dwHeight))
    return DDERR_INVALIDRECT;
  RECT dr{LONG(x), LONG(y), LONG(x) + w, LONG(y) + h};
  return Blt(&dr, src, &sr, (flags & DDBLTFAST_SRCCOLORKEY) ? DDBLT_KEYSRC : 0, nullptr);
}

// Needs both the flip flag and a living back buffer. The back buffer carries the flag too but has
// no back of its own, so calling this on it fails.
HRESULT SurfaceObject::Flip() {
  if (!back || !(desc.ddsCaps.dwCaps & DDSCAPS_FLIP)) return DDERR_NOTFLIPPABLE;
  if (lost || back->lost) return DDERR_SURFACELOST;
  // The pictures change places; each surface keeps its memory block, which the engine locks
  // once and keeps using.
  const std::size_t row = std::min<std::size_t>(std::size_t(desc.lPitch), std::size_t(back->desc.lPitch));
  for (DWORD y = 0; y < std::min(desc.dwHeight, back->desc.dwHeight); ++y)
    std::swap_ranges(Row(int(y)), Row(int(y)) + row, back->Row(int(y)));
  ++world().counters.flips;
  Present();
  return DD_OK;
}

// Sends the visible part of a primary to its window; on other surfaces it does nothing. Blt, Flip
// and Unlock call it after changing the pixels.
void SurfaceObject::Present() {
  if (!IsPrimary()) return;
  const DriverState& ds = driver_state(driver);
  HWND hw = nullptr;
  RECT region{0, 0, LONG(desc.dwWidth), LONG(desc.dwHeight)};
  // At the exclusive level the whole surface goes to the owner's window and the clipper is not
  // asked. Otherwise the clipper's window receives only its own client area. With neither, the
  // handle stays null and the whole surface is passed.
  if (ds.exclusive) {
    hw = ds.exclusive->hwnd;
  } else if (clipper && SUCCEEDED(clipper->GetHWnd(&hw))) {
    RECT cr;
    POINT o{0, 0};
    if (GetClientRect(hw, &cr) && ClientToScreen(hw, &o)) region = {o.x, o.y, o.x + cr.right, o.y + cr.bottom};
    // A window entirely off the screen leaves an empty region, and there is nothing to send.
    if (!ClipRect(region, LONG(desc.dwWidth), LONG(desc.dwHeight))) return;
  }
  const int bpp = Bpp();
  // Only 16 and 32-bit pixels are passed on; in other depths the call ends here and memory keeps
  // the picture.
  if (bpp != 16 && bpp != 32) return;
  // Points at the region's first pixel while the pitch stays that of the full surface, so the
  // receiver can step from row to row through the larger image.
  const std::uint8_t* p = Row(int(region.top)) + std::size_t(region.left) * std::size_t(bpp / 8);
  platform::PresentPixels(hw, p, region.right - region.left, region.bottom - region.top, desc.lPitch, bpp,
                          desc.ddpfPixelFormat.dwRBitMask, desc.ddpfPixelFormat.dwGBitMask,
                          desc.ddpfPixelFormat.dwBBitMask);
}

// Gives out a pointer straight into the surface's memory. Locks may be nested and may overlap, and
// each needs its own Unlock. Unlike Blt, it accepts an empty rectangle as long as it lies within
// the surface.
HRESULT SurfaceObject::Lock(RECT* rect, DDSURFACEDESC2* out) {
  if (!out) return DDERR_INVALIDPARAMS;
  if (lost) return DDERR_SURFACELOST;
  RECT r = rect ? *rect : RECT{0, 0, LONG(desc.dwWidth), LONG(desc.dwHeight)};
  if (r.left < 0 || r.top < 0 || r.right > LONG(desc.dwWidth) || r.bottom > LONG(desc.dwHeight) || r.left > r.right ||
      r.top > r.bottom)
    return DDERR_INVALIDRECT;
  // The description is filled first because it sets the pointer to null; the pointer and its flag
  // are then added to the caller's copy only. Width and height describe the whole surface even for
  // a partial lock.
  GetDesc(out);
  out->dwFlags |= DDSD_LPSURFACE | DDSD_PITCH;
  // Moves to the rectangle's corner: with a pitch of 1280 at 16 bits, left 10 and top 2 start 2 *
  // 1280 + 10 * 2 = 2580 bytes in.
  out->lpSurface = Row(int(r.top)) + std::size_t(r.left) * std::size_t(std::max(Bpp(), 8) / 8);
  ++locks;
  return DD_OK;
}

// A surface lost while locked must still be unlocked; the count goes down as usual but nothing is
// shown.
HRESULT SurfaceObject::Unlock() {
  if (locks <= 0) return DDERR_NOTLOCKED;
  --locks;
  // What is written into the screen's memory is on the screen.
  if (locks == 0 && IsPrimary() && !lost) Present();
  return DD_OK;
}

HRESULT SurfaceObject::GetDC(HDC* out) {
  if (!out) return DDERR_INVALIDPARAMS;
  if (dc) return DDERR_GENERIC;  // one context at a time
  if (Bpp() != 16) return DDERR_UNSUPPORTED;
  DDSURFACEDESC2 d{};
  // The lock stays held for as long as the context exists and is ended by ReleaseDC. A lost
  // surface fails here, before a context is made.
  const HRESULT hr = Lock(nullptr, &d);
  if (FAILED(hr)) return hr;
  dc = CreatePixelDC(d.lpSurface, int(d.dwWidth), int(d.dwHeight), int(d.lPitch));
  // Without this Unlock a failed creation would leave the count one too high, and later unlocks of
  // a primary would never bring it to zero and show it.
  if (!dc) {
    Unlock();
    return DDERR_GENERIC;
  }
  *out = dc;
  return DD_OK;
}

// Only the context handed out by GetDC is accepted. It is deleted before the lock ends, so what
// was drawn through it is in memory when Unlock shows a primary.
HRESULT SurfaceObject::ReleaseDC(HDC given) {
  if (!dc || given != dc) return DDERR_INVALIDPARAMS;
  DeleteDC(dc);
  dc = nullptr;
  return Unlock();
}

// Makes a lost surface usable again with its old memory block, cleared to zero; the caller has to
// draw its contents anew. A surface that is not lost is left alone, pixels included.
HRESULT SurfaceObject::Restore() {
  if (!lost) return DD_OK;
  World& w = world();
  // The forced failures set by SetRestoreWrongModeCount come before the real checks, and a call on
  // a surface that is not lost does not use one up.
  if (w.restore_wrong_mode > 0) {
    --w.restore_wrong_mode;
    return DDERR_WRONGMODE;
  }
  const DriverState& ds = driver_state(driver);
  // A primary made at 640 by 480 cannot come back while the screen is at 800 by 600, since its
  // block has the old size. It can be restored once the earlier mode returns; other surfaces do
  // not depend on the mode.
  if (IsPrimary() && (ds.width != created_width || ds.height != created_height || ds.bpp != created_bpp))
    return DDERR_WRONGMODE;
  lost = false;
  std::memset(memory.get(), 0, bytes);
  // The front restores its back buffer, and each mip level the one below it, so one call on the
  // top surface covers the chain.
  if (back && back->lost) back->Restore();
  if (mip_next && mip_next->lost) mip_next->Restore();
  return DD_OK;
}

// Accepts only a depth buffer, one at a time, and of exactly the same size. The reference taken
// here lets the caller release its own while the pair stays attached.
HRESULT SurfaceObject::AddAttached(SurfaceObject* s) {
  if (!s || s == this) return DDERR_INVALIDPARAMS;
  if (!(s->desc.ddsCaps.dwCaps & DDSCAPS_ZBUFFER)) return DDERR_CANNOTATTACHSURFACE;
  if (zbuffer) return DDERR_SURFACEALREADYATTACHED;
  if (s->desc.dwWidth != desc.dwWidth || s->desc.dwHeight != desc.dwHeight) return DDERR_CANNOTATTACHSURFACE;
  zbuffer = s;
  s->Ref();
  return DD_OK;
}

// Null means detach whatever is there, and succeeds when nothing is. A named surface must be the
// attached one.
HRESULT SurfaceObject::DeleteAttached(SurfaceObject* s) {
  if (s && s != zbuffer) return DDERR_CANNOTDETACHSURFACE;
  if (!zbuffer) return s ? DDERR_CANNOTDETACHSURFACE : DD_OK;
  SurfaceObject* z = zbuffer;
  // The field is cleared first because the release may destroy the depth buffer.
  zbuffer = nullptr;
  z->Unref();
  return DD_OK;
}

// Returns the first match in the order back buffer, depth buffer, mip level when several flags are
// set. The caller receives a new reference and has to release it; on failure the result is null.
HRESULT SurfaceObject::GetAttached(DWORD caps, SurfaceObject** out) {
  if (!out) return DDERR_INVALIDPARAMS;
  *out = nullptr;
  if ((caps & DDSCAPS_BACKBUFFER) && back) *out = back;
  else if ((caps & DDSCAPS_ZBUFFER) && zbuffer) *out = zbuffer;
  else if ((caps & DDSCAPS_MIPMAP) && mip_next) *out = mip_next;
  if (!*out) return DDERR_NOTFOUND;
  (*out)->Ref();
  return DD_OK;
}

HRESULT SurfaceObject::SetPalette(IDirectDrawPalette* p) {
  if (p && Bpp() > 8) return DDERR_INVALIDPIXELFORMAT;
  // The new palette is referenced before the old one is released, so setting the palette already
  // in place cannot destroy it in between. Null simply detaches.
  if (p) p->AddRef();
  SafeRelease(palette);
  palette = p;
  return DD_OK;
}

HRESULT SurfaceObject::GetDesc(DDSURFACEDESC2* out) const {
  if (!out) return DDERR_INVALIDPARAMS;
  *out = desc;
  out->dwSize = sizeof(DDSURFACEDESC2);
  out->lpSurface = nullptr;
  return DD_OK;
}

// Copies a texture of the same size and depth, together with the levels below it. It never
// stretches, and mismatched surfaces are refused before their own pixels are touched.
HRESULT SurfaceObject::LoadFrom(SurfaceObject* src) {
  if (!src) return DDERR_INVALIDPARAMS;
  if (lost || src->lost) return DDERR_SURFACELOST;
  if (src->desc.dwWidth != desc.dwWidth || src->desc.dwHeight != desc.dwHeight || src->Bpp() != Bpp())
    return DDERR_INVALIDPARAMS;
  // Pixel bytes in a row without the padding, rounded up for 4-bit textures: 5 pixels are 20 bits
  // and take 3 bytes.
  const std::size_t row = (std::size_t(desc.dwWidth) * std::size_t(Bpp()) + 7) / 8;
  for (DWORD y = 0; y < desc.dwHeight; ++y) std::memcpy(Row(int(y)), src->Row(int(y)), row);
  // A palette already set on the destination wins; only a bare surface takes over the source's,
  // with a reference of its own.
  if (src->palette && !palette) SetPalette(src->palette);
  // A mip chain loads level by level.
  if (mip_next && src->mip_next) return mip_next->LoadFrom(src->mip_next);
  return DD_OK;
}

HRESULT SurfaceObject::V2::GetAttachedSurface(DDSCAPS* caps, IDirectDrawSurface2** out) {
  if (!caps || !out) return DDERR_INVALIDPARAMS;
  SurfaceObject* s = nullptr;
  HRESULT hr = o->GetAttached(caps->dwCaps, &s);
  *out = s ? s->AsV2() : nullptr;
  return hr;
}

HRESULT SurfaceObject::V2::GetSurfaceDesc(DDSURFACEDESC* d) {
  if (!d) return DDERR_INVALIDPARAMS;
  DDSURFACEDESC2 d2;
  o->GetDesc(&d2);
  ToDesc1(d2, d);
  return DD_OK;
}

HRESULT SurfaceObject::V2::Lock(RECT* r, DDSURFACEDESC* d, DWORD, HANDLE) {
  if (!d) return DDERR_INVALIDPARAMS;
  DDSURFACEDESC2 d2;
  HRESULT hr = o->Lock(r, &d2);
  // The caller's structure is written only on success, so a failed lock leaves it as it was.
  if (SUCCEEDED(hr)) ToDesc1(d2, d);
  return hr;
}

HRESULT SurfaceObject::V4::GetAttachedSurface(DDSCAPS2* caps, IDirectDrawSurface4** out) {
  if (!caps || !out) return DDERR_INVALIDPARAMS;
  SurfaceObject* s = nullptr;
  HRESULT hr = o->GetAttached(caps->dwCaps, &s);
  *out = s ? s->AsV4() : nullptr;
  return hr;
}

HRESULT SurfaceObject::V4::GetColorKey(DWORD flags, DDCOLORKEY* key) {
  if (!key || !(flags & DDCKEY_SRCBLT)) return DDERR_INVALIDPARAMS;
  if (!o->has_src_key) return DDERR_NOTFOUND;
  *key = o->src_key;
  return DD_OK;
}

HRESULT SurfaceObject::V4::SetColorKey(DWORD flags, DDCOLORKEY* key) {
  if (!(flags & DDCKEY_SRCBLT)) return DDERR_INVALIDPARAMS;
  // A null key removes the colour key, after which keyed blits from this surface copy every pixel.
  o->has_src_key = key != nullptr;
  if (key) o->src_key = *key;
  return DD_OK;
}

HRESULT SurfaceObject::V4::GetPalette(IDirectDrawPalette** p) {
  if (!p) return DDERR_INVALIDPARAMS;
  *p = o->palette;
  if (!*p) return DDERR_NOPALETTEATTACHED;
  (*p)->AddRef();
  return DD_OK;
}

HRESULT SurfaceObject::V4::GetPixelFormat(DDPIXELFORMAT* f) {
  if (!f) return DDERR_INVALIDPARAMS;
  *f = o->desc.ddpfPixelFormat;
  return DD_OK;
}

HRESULT SurfaceObject::V4::SetClipper(IDirectDrawClipper* c) {
  // Referenced before the old one is released, for the case where both are the same clipper.
  if (c) c->AddRef();
  SafeRelease(o->clipper);
  o->clipper = c;
  return DD_OK;
}

namespace {

// Picks the memory of a new surface and charges it; false when the asked memory is full.
bool Place(int driver, DDSURFACEDESC2& d, std::size_t bytes, Pool& pool) {
  // An explicit request for a kind of memory is met there or fails; only a surface that names none
  // may move on to another. On success `caps` is rewritten to say where the surface went, and the
  // mip code in CreateSurfaceFor relies on that. On failure nothing has been charged.
  DriverState& ds = driver_state(driver);
  const DriverSpec& spec = driver_spec(driver);
  DWORD& caps = d.ddsCaps.dwCaps;
  const DWORD b = DWORD(bytes);
  const DWORD fb = FrameBufferBytes(ds);
  // The screen takes its share first, and a result below zero becomes zero. With 16777216 bytes, a
  // 640 by 480 screen at 16 bits and nothing charged, 16777216 - 614400 = 16162816 are free.
  const DWORD local_free = spec.video_memory > fb + ds.used_local ? spec.video_memory - fb - ds.used_local : 0;
  const bool texture = (caps & DDSCAPS_TEXTURE) != 0;
  auto take_local = [&]() {
    // A driver with texture memory of its own keeps textures there, apart from the local total,
    // and a full texture store does not spill into local memory.
    if (texture && spec.texture_memory) {
      if (ds.used_texture + b > spec.texture_memory) return false;
      ds.used_texture += b;
      pool = Pool::kTexture;
    } else {
      if (b > local_free) return false;
      ds.used_local += b;
      pool = Pool::kLocal;
    }
    caps = (caps & ~(DDSCAPS_SYSTEMMEMORY | DDSCAPS_NONLOCALVIDMEM)) | DDSCAPS_VIDEOMEMORY | DDSCAPS_LOCALVIDMEM;
    return true;
  };
  auto take_nonlocal = [&]() {
    // Non-local memory takes textures only, so other surfaces fail here however much is free.
    if (!texture || ds.used_nonlocal + b > spec.nonlocal_memory) return false;
    ds.used_nonlocal += b;
    pool = Pool::kNonLocal;
    caps = (caps & ~(DDSCAPS_SYSTEMMEMORY | DDSCAPS_LOCALVIDMEM)) | DDSCAPS_VIDEOMEMORY | DDSCAPS_NONLOCALVIDMEM;
    return true;
  };
  if (caps & DDSCAPS_SYSTEMMEMORY) {
    pool = Pool::kSystem;
    caps &= ~(DDSCAPS_VIDEOMEMORY | DDSCAPS_LOCALVIDMEM | DDSCAPS_NONLOCALVIDMEM);
    return true;
  }
  // Tested before the general video flag, because a surface placed in non-local memory carries
  // both flags and its lower mip levels have to end up there as well.
  if (caps & DDSCAPS_NONLOCALVIDMEM) return take_nonlocal();
  if (caps & (DDSCAPS_VIDEOMEMORY | DDSCAPS_LOCALVIDMEM)) return take_local();
  // With no wish stated, the order is local, then non-local, then system memory, which has no
  // limit, so this path cannot fail.
  if (take_local() || take_nonlocal()) return true;
  pool = Pool::kSystem;
  caps |= DDSCAPS_SYSTEMMEMORY;
  return true;
}

}  // namespace

// Takes the description by value and completes it with pitch, format and placement before storing
// it in the surface. A primary takes its size and format from the current mode, and other surfaces
// from the caller. On failure `*out` stays null and whatever was built has been released.
HRESULT CreateSurfaceFor(int driver, DirectDrawObject* dd, DDSURFACEDESC2 d, SurfaceObject** out) {
  if (!out) return DDERR_INVALIDPARAMS;
  *out = nullptr;
  if (!(d.dwFlags & DDSD_CAPS)) return DDERR_INVALIDPARAMS;
  if (!dd->level_set) return DDERR_NOCOOPERATIVELEVELSET;
  DriverState& ds = driver_state(driver);
  DWORD& caps = d.ddsCaps.dwCaps;
  d.dwSize = sizeof(DDSURFACEDESC2);
  if (caps & DDSCAPS_PRIMARYSURFACE) {
    const bool chain = (caps & DDSCAPS_FLIP) != 0;
    // A flip chain must be complex and have exactly one back buffer, as the surface has room for
    // only one.
    if (chain && (!(caps & DDSCAPS_COMPLEX) || !(d.dwFlags & DDSD_BACKBUFFERCOUNT) || d.dwBackBufferCount != 1))
      return DDERR_INVALIDPARAMS;
    // Only the object holding the exclusive level may build a flip chain; a plain primary needs no
    // more than a cooperative level.
    if (chain && ds.exclusive != dd) return DDERR_NOEXCLUSIVEMODE;
    d.dwWidth = DWORD(ds.width);
    d.dwHeight = DWORD(ds.height);
    d.ddpfPixelFormat = DisplayFormat(ds.bpp);
    d.dwFlags |= DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT | DDSD_PITCH;
    // Rounds each row up to a multiple of eight bytes: a width of 101 at 16 bits is 202 bytes, and
    // (202 + 7) & ~7 gives 208.
    d.lPitch = LONG(((d.dwWidth * DWORD(ds.bpp / 8)) + 7) & ~7u);
    const std::size_t bytes = std::size_t(d.lPitch) * d.dwHeight;
    DDSURFACEDESC2 front = d;
    front.ddsCaps.dwCaps = (caps & ~(DDSCAPS_SYSTEMMEMORY | DDSCAPS_3DDEVICE)) | DDSCAPS_VIDEOMEMORY |
                           DDSCAPS_LOCALVIDMEM | (chain ? DDSCAPS_FRONTBUFFER : 0) | (caps & DDSCAPS_3DDEVICE);
    SurfaceObject* back = nullptr;
    if (chain) {
      DDSURFACEDESC2 bd = d;
      bd.dwFlags &= ~DDSD_BACKBUFFERCOUNT;
      bd.dwBackBufferCount = 0;
      bd.ddsCaps.dwCaps = (caps & (DDSCAPS_3DDEVICE | DDSCAPS_COMPLEX | DDSCAPS_FLIP)) | DDSCAPS_BACKBUFFER |
                          DDSCAPS_VIDEOMEMORY;
      Pool pool;
      // The back buffer is placed before either surface exists, so running out of memory here
      // leaves nothing to undo.
      if (!Place(driver, bd, bytes, pool)) return DDERR_OUTOFVIDEOMEMORY;
      back = new SurfaceObject(driver, bd, pool, bytes);
    }
    // The primary is the display's own memory; it is not charged again.
    auto* s = new SurfaceObject(driver, front, Pool::kLocal, 0);
    // The constructor was given zero bytes, so the real block is put in now. `bytes` has to follow
    // it, or Restore would clear nothing.
    s->memory.reset(new std::uint8_t[bytes]());
    s->bytes = bytes;
    if (back) {
      s->back = back;
      back->front = s;
    }
    *out = s;
    return DD_OK;
  }
  // The limit keeps sizes within 32 bits: 16384 pixels of 4 bytes make a pitch of 65536, and 16384
  // such rows are 1073741824 bytes, which still fits the DWORD counters.
  if (!(d.dwFlags & DDSD_WIDTH) || !(d.dwFlags & DDSD_HEIGHT) || d.dwWidth == 0 || d.dwHeight == 0 ||
      d.dwWidth > 16384 || d.dwHeight > 16384)
    return DDERR_INVALIDPARAMS;
  // A depth buffer without a format gets 16 bits. Given one, it must be marked as a depth format
  // and have 16, 24 or 32 bits.
  if (caps & DDSCAPS_ZBUFFER) {
    if (!(d.dwFlags & DDSD_PIXELFORMAT)) {
      d.ddpfPixelFormat = {};
      d.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
      d.ddpfPixelFormat.dwFlags = DDPF_ZBUFFER;
      d.ddpfPixelFormat.dwZBufferBitDepth = 16;
      d.ddpfPixelFormat.dwZBitMask = 0xFFFF;
    }
    if (!(d.ddpfPixelFormat.dwFlags & DDPF_ZBUFFER)) return DDERR_INVALIDPIXELFORMAT;
    DWORD z = d.ddpfPixelFormat.dwZBufferBitDepth;
    if (z != 16 && z != 24 && z != 32) return DDERR_INVALIDPIXELFORMAT;
    d.ddpfPixelFormat.dwRGBBitCount = z;  // shares the field
  } else if (!(d.dwFlags & DDSD_PIXELFORMAT)) {
    d.ddpfPixelFormat = DisplayFormat(ds.bpp);
  }
  const int bits = BitsOf(d.ddpfPixelFormat);
  if (bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return DDERR_INVALIDPIXELFORMAT;
  d.dwFlags |= DDSD_PIXELFORMAT | DDSD_PITCH;
  // Rounds bits up to bytes and then bytes up to eight, which also covers 4-bit pixels: 5 of them
  // are 20 bits, 3 bytes, and a pitch of 8.
  d.lPitch = LONG(((std::size_t(d.dwWidth) * std::size_t(bits) + 7) / 8 + 7) & ~std::size_t(7));
  const std::size_t bytes = std::size_t(d.lPitch) * d.dwHeight;
  const bool chain = (caps & DDSCAPS_MIPMAP) && (caps & DDSCAPS_TEXTURE) && (d.dwFlags & DDSD_MIPMAPCOUNT) &&
                     d.dwMipMapCount > 1;
  // Also clears the flag on the smallest level, whose count has come down to 1, so it does not
  // claim levels below itself.
  if (!chain) d.dwFlags &= ~DDSD_MIPMAPCOUNT;
  Pool pool;
  if (!Place(driver, d, bytes, pool)) return DDERR_OUTOFVIDEOMEMORY;
  auto* top = new SurfaceObject(driver, d, pool, bytes);
  if (chain) {
    // The smaller levels, each half the size of the one above, in the same memory.
    DDSURFACEDESC2 next = d;
    // Each call makes one level and calls itself for the next with a count one lower. A 256 by 64
    // texture with 3 levels gets 128 by 32 and then 64 by 16. A side that has reached 1 stays at
    // 1.
    next.dwWidth = std::max<DWORD>(1, d.dwWidth / 2);
    next.dwHeight = std::max<DWORD>(1, d.dwHeight / 2);
    next.dwMipMapCount = d.dwMipMapCount - 1;
    next.ddsCaps.dwCaps = caps & ~(DDSCAPS_VIDEOMEMORY | DDSCAPS_LOCALVIDMEM | DDSCAPS_NONLOCALVIDMEM |
                                   DDSCAPS_SYSTEMMEMORY);
    // `caps` now holds the place chosen for the top level, so a lower level asks for that memory
    // by name and fails when it is full, instead of moving elsewhere.
    next.ddsCaps.dwCaps |= caps & (DDSCAPS_VIDEOMEMORY | DDSCAPS_LOCALVIDMEM | DDSCAPS_NONLOCALVIDMEM |
                                   DDSCAPS_SYSTEMMEMORY);
    SurfaceObject* level = nullptr;
    const HRESULT hr = CreateSurfaceFor(driver, dd, next, &level);
    if (FAILED(hr)) {
      // Destroys the top level, whose destructor returns its charge. Levels further down have been
      // released by their own calls already.
      top->Unref();
      return hr;
    }
    top->mip_next = level;
  }
  *out = top;
  return DD_OK;
}

// --- DirectDraw objects ----------------------------------------------------------------------

DirectDrawObject::DirectDrawObject(int drv) : driver(drv) {}

// Returns the desktop mode if this object changed it, and gives up the exclusive level, so neither
// outlives its holder. Restoring the mode may mark video surfaces lost, including ones still held
// elsewhere.
DirectDrawObject::~DirectDrawObject() {
  if (driver < int(world().drivers.size())) {
    DriverState& ds = driver_state(driver);
    if (ds.mode_setter == this) RestoreDisplayMode();
    if (ds.exclusive == this) ds.exclusive = nullptr;
  }
  if (d3d) DeleteDirect3D(d3d);
}

HRESULT DirectDrawObject::Query(REFIID iid, void** out) {
  if (!out) return DDERR_INVALIDPARAMS;
  *out = nullptr;
  if (iid == IID_IDirectDraw) *out = &v1_;
  else if (iid == IID_IDirectDraw2) *out = &v2_;
  else if (iid == IID_IDirectDraw4) *out = &v4_;
  else if (iid == IID_IDirect3D3) {
    // Made once and kept, so later queries return the same pointer. The reference counted below is
    // on this object, and the destructor deletes the Direct3D part with it.
    if (!d3d) d3d = NewDirect3D(this);
    *out = d3d;
  }
  if (!*out) return E_NOINTERFACE;
  Ref();
  return DD_OK;
}

// Claims or gives up exclusive use of the driver. Errors return before `hwnd` and `level_set` are
// written, so a failed call keeps the earlier level. If both the exclusive and the normal flag are
// set, exclusive decides.
HRESULT DirectDrawObject::SetCooperativeLevel(HWND h, DWORD flags) {
  DriverState& ds = driver_state(driver);
  if (flags & DDSCL_EXCLUSIVE) {
    if (!(flags & DDSCL_FULLSCREEN)) return DDERR_INVALIDPARAMS;
    if (world().foreign_exclusive) return DDERR_EXCLUSIVEMODEALREADYSET;
    // The error tells whether the other holder uses the same window or a different one. The
    // present holder may call again, for example to change its window.
    if (ds.exclusive && ds.exclusive != this)
      return ds.exclusive->hwnd == h ? DDERR_HWNDALREADYSET : DDERR_EXCLUSIVEMODEALREADYSET;
    ds.exclusive = this;
  } else if (flags & DDSCL_NORMAL) {
    // Leaving the exclusive level gives the desktop its mode back.
    if (ds.exclusive == this) {
      ds.exclusive = nullptr;
      if (ds.mode_setter == this) RestoreDisplayMode();
    }
  } else {
    return DDERR_INVALIDPARAMS;
  }
  hwnd = h;
  level_set = true;
  return DD_OK;
}

// Needs the exclusive level and a mode the driver lists with the same VGA flag. On success this
// object becomes the one whose release or return to the normal level puts the desktop mode back.
HRESULT DirectDrawObject::SetDisplayMode(DWORD w, DWORD h, DWORD bpp, DWORD flags) {
  DriverState& ds = driver_state(driver);
  if (ds.exclusive != this) return DDERR_NOEXCLUSIVEMODE;
  const bool vga = (flags & DDSDM_STANDARDVGAMODE) != 0;
  bool found = false;
  for (const DisplayModeSpec& m : driver_spec(driver).modes)
    if (DWORD(m.width) == w && DWORD(m.height) == h && DWORD(m.bpp) == bpp && m.standard_vga == vga) found = true;
  const HardwareSpec& hs = world().spec;
  // The desktop's own mode is accepted even if the driver does not list it, but not when a
  // standard VGA mode was asked for.
  if (!vga && DWORD(hs.desktop_width) == w && DWORD(hs.desktop_height) == h && DWORD(hs.desktop_bpp) == bpp)
    found = true;
  if (!found) return DDERR_INVALIDMODE;
  const bool changed = DWORD(ds.width) != w || DWORD(ds.height) != h || DWORD(ds.bpp) != bpp;
  ds.width = int(w);
  ds.height = int(h);
  ds.bpp = int(bpp);
  ds.mode_setter = this;
  // Each accepted request is recorded, also one for the mode already in use. Only a real change
  // counts as a mode set and loses the video surfaces.
  world().counters.mode_history.push_back({int(w), int(h), int(bpp), vga});
  if (changed) {
    ++world().counters.display_mode_sets;
    LoseVideoSurfaces(driver);
  }
  return DD_OK;
}

// Does nothing for an object that did not set the mode, so one client cannot undo another's. The
// setter is cleared, which makes a second call harmless.
HRESULT DirectDrawObject::RestoreDisplayMode() {
  DriverState& ds = driver_state(driver);
  if (ds.mode_setter != this) return DD_OK;
  const HardwareSpec& hs = world().spec;
  const bool changed = ds.width != hs.desktop_width || ds.height != hs.desktop_height || ds.bpp != hs.desktop_bpp;
  ds.width = hs.desktop_width;
  ds.height = hs.desktop_height;
  ds.bpp = hs.desktop_bpp;
  ds.mode_setter = nullptr;
  ++world().counters.display_mode_restores;
  if (changed) LoseVideoSurfaces(driver);
  return DD_OK;
}

HRESULT DirectDrawObject::GetDisplayMode(DDSURFACEDESC2* d) {
  if (!d) return DDERR_INVALIDPARAMS;
  const DriverState& ds = driver_state(driver);
  *d = {};
  d->dwSize = sizeof(DDSURFACEDESC2);
  d->dwFlags = DDSD_WIDTH | DDSD_HEIGHT | DDSD_PITCH | DDSD_PIXELFORMAT | DDSD_REFRESHRATE;
  d->dwWidth = DWORD(ds.width);
  d->dwHeight = DWORD(ds.height);
  // Uses plain row bytes, while a primary surface rounds its pitch up to eight; code that writes
  // pixels must take the pitch from Lock.
  d->lPitch = LONG(ds.width * (ds.bpp / 8));
  d->dwRefreshRate = 60;
  d->ddpfPixelFormat = DisplayFormat(ds.bpp);
  return DD_OK;
}

HRESULT DirectDrawObject::GetCaps(DDCAPS* c) {
  // Null succeeds, because a caller of the interface may want only the second structure, which the
  // facets ignore.
  if (!c) return DD_OK;
  const DriverSpec& spec = driver_spec(driver);
  *c = {};
  c->dwSize = sizeof(DDCAPS);
  c->dwCaps = spec.caps;
  c->dwCaps2 = spec.caps2;
  c->ddsCaps.dwCaps = spec.surface_caps;
  // The result is not needed: the structure was cleared above, so a driver without video memory
  // simply reports zeros.
  GetAvailableVidMem(DDSCAPS_VIDEOMEMORY, &c->dwVidMemTotal, &c->dwVidMemFree);
  return DD_OK;
}

// Chooses one store from the flags, testing non-local first, then separate texture memory, then
// local memory. Either output may be null, and on an error both are left untouched.
HRESULT DirectDrawObject::GetAvailableVidMem(DWORD caps, DWORD* total, DWORD* free_bytes) {
  const DriverSpec& spec = driver_spec(driver);
  const DriverState& ds = driver_state(driver);
  DWORD t = 0, used = 0;
  if (caps & DDSCAPS_NONLOCALVIDMEM) {
    if (!spec.nonlocal_memory) return DDERR_NODIRECTDRAWHW;
    t = spec.nonlocal_memory;
    used = ds.used_nonlocal;
  } else if ((caps & DDSCAPS_TEXTURE) && spec.texture_memory) {
    t = spec.texture_memory;
    used = ds.used_texture;
  } else if (caps & (DDSCAPS_VIDEOMEMORY | DDSCAPS_LOCALVIDMEM | DDSCAPS_TEXTURE)) {
    t = spec.video_memory;
    used = ds.used_local + FrameBufferBytes(ds);
  } else {
    return DDERR_INVALIDCAPS;
  }
  if (!t) return DDERR_NODIRECTDRAWHW;
  if (total) *total = t;
  if (free_bytes) *free_bytes = t > used ? t - used : 0;
  return DD_OK;
}

HRESULT DirectDrawObject::CreatePalette(DWORD flags, PALETTEENTRY* entries, IDirectDrawPalette** out) {
  if (!out) return DDERR_INVALIDPARAMS;
  // The 8-bit flag wins if both are given; with neither there is no size to choose and the call
  // fails.
  DWORD count = (flags & DDPCAPS_8BIT) ? 256 : (flags & DDPCAPS_4BIT) ? 16 : 0;
  if (!count) return DDERR_INVALIDPARAMS;
  auto* p = new PaletteObject(count);
  if (entries) p->SetEntries(0, 0, count, entries);
  *out = p;
  return DD_OK;
}

HRESULT DirectDrawObject::CreateSurface1(DDSURFACEDESC* d, IDirectDrawSurface** out) {
  if (!d || !out) return DDERR_INVALIDPARAMS;
  SurfaceObject* s = nullptr;
  // Serves both older interfaces. CreateSurfaceFor gets a widened copy, so the caller's
  // description is not changed to show the size or memory chosen.
  HRESULT hr = CreateSurfaceFor(driver, this, FromDesc1(*d), &s);
  *out = s ? s->AsV1() : nullptr;
  return hr;
}

HRESULT DirectDrawObject::V1::GetDisplayMode(DDSURFACEDESC* d) {
  if (!d) return DDERR_INVALIDPARAMS;
  DDSURFACEDESC2 d2;
  o->GetDisplayMode(&d2);
  ToDesc1(d2, d);
  return DD_OK;
}

HRESULT DirectDrawObject::V2::GetDisplayMode(DDSURFACEDESC* d) {
  if (!d) return DDERR_INVALIDPARAMS;
  DDSURFACEDESC2 d2;
  o->GetDisplayMode(&d2);
  ToDesc1(d2, d);
  return DD_OK;
}

HRESULT DirectDrawObject::V4::CreateClipper(DWORD, IDirectDrawClipper** c, IUnknown*) {
  if (!c) return DDERR_INVALIDPARAMS;
  *c = new ClipperObject;
  return DD_OK;
}

HRESULT DirectDrawObject::V4::CreateSurface(DDSURFACEDESC2* d, IDirectDrawSurface4** out, IUnknown*) {
  if (!d || !out) return DDERR_INVALIDPARAMS;
  SurfaceObject* s = nullptr;
  HRESULT hr = CreateSurfaceFor(o->driver, o, *d, &s);
  *out = s ? s->AsV4() : nullptr;
  return hr;
}

// Calls back once per mode from a local list. The filter description is ignored, and an early stop
// by the callback still counts as success.
HRESULT DirectDrawObject::V4::EnumDisplayModes(DWORD flags, DDSURFACEDESC2*, void* ctx, LPDDENUMMODESCALLBACK2 cb) {
  if (!cb) return DDERR_INVALIDPARAMS;
  std::vector<DisplayModeSpec> modes = driver_spec(o->driver).modes;
  const HardwareSpec& hs = world().spec;
  // The primary driver also offers the desktop's mode, added at the end when missing, so the list
  // agrees with what SetDisplayMode accepts there.
  if (driver_spec(o->driver).primary) {
    bool has = false;
    for (const auto& m : modes)
      if (m.width == hs.desktop_width && m.height == hs.desktop_height && m.bpp == hs.desktop_bpp && !m.standard_vga)
        has = true;
    if (!has) modes.push_back({hs.desktop_width, hs.desktop_height, hs.desktop_bpp, false});
  }
  for (const DisplayModeSpec& m : modes) {
    if (m.standard_vga && !(flags & DDEDM_STANDARDVGAMODES)) continue;
    DDSURFACEDESC2 d{};
    d.dwSize = sizeof(d);
    d.dwFlags = DDSD_WIDTH | DDSD_HEIGHT | DDSD_PITCH | DDSD_PIXELFORMAT | DDSD_REFRESHRATE;
    d.dwWidth = DWORD(m.width);
    d.dwHeight = DWORD(m.height);
    d.lPitch = LONG(m.width * (m.bpp / 8));
    d.dwRefreshRate = 60;
    d.ddpfPixelFormat = DisplayFormat(m.bpp);
    if (cb(&d, ctx) == DDENUMRET_CANCEL) break;
  }
  return DD_OK;
}

HRESULT DirectDrawObject::V4::GetDeviceIdentifier(DDDEVICEIDENTIFIER* id, DWORD) {
  if (!id) return DDERR_INVALIDPARAMS;
  const DriverSpec& spec = driver_spec(o->driver);
  *id = {};
  // snprintf cuts a name that is too long for the fixed array and still ends it with a zero.
  std::snprintf(id->szDriver, sizeof id->szDriver, "%s", spec.identifier_driver.c_str());
  std::snprintf(id->szDescription, sizeof id->szDescription, "%s", spec.identifier_description.c_str());
  id->guidDeviceIdentifier = spec.identifier_guid;
  id->dwVendorId = 0x7A56;
  id->dwDeviceId = 0x0001;
  return DD_OK;
}

}  // namespace detail

// --- hardware and controls -------------------------------------------------------------------

using namespace detail;

DDPIXELFORMAT RgbFormat(int bits, DWORD r, DWORD g, DWORD b, DWORD a) {
  DDPIXELFORMAT f{};
  f.dwSize = sizeof(f);
  // The alpha flag follows the mask: leaving out alpha, or passing 0, gives an opaque format.
  f.dwFlags = DDPF_RGB | (a ? DDPF_ALPHAPIXELS : 0);
  f.dwRGBBitCount = DWORD(bits);
  f.dwRBitMask = r;
  f.dwGBitMask = g;
  f.dwBBitMask = b;
  f.dwRGBAlphaBitMask = a;
  return f;
}

// Describes a device with its abilities in `hardware` and leaves `software` empty.
// DefaultEmulationDevice starts from this result, so a change here reaches both devices.
DeviceSpec DefaultHardwareDevice() {
  DeviceSpec d{};
  d.guid = IID_IDirect3DHALDevice;
  d.name = "Direct3D HAL";
  d.description = "Tarvex reference hardware rasteriser";
  D3DDEVICEDESC& h = d.hardware;
  h.dwSize = sizeof(D3DDEVICEDESC);
  h.dcmColorModel = D3DCOLOR_RGB;
  h.dwDevCaps = D3DDEVCAPS_HWRASTERIZATION | D3DDEVCAPS_DRAWPRIMTLVERTEX | D3DDEVCAPS_TEXTUREVIDEOMEMORY |
                D3DDEVCAPS_DRAWPRIMITIVES2;
  D3DPRIMCAPS& t = h.dpcTriCaps;
  t.dwSize = sizeof(D3DPRIMCAPS);
  t.dwRasterCaps = D3DPRASTERCAPS_DITHER | D3DPRASTERCAPS_ZTEST | D3DPRASTERCAPS_FOGVERTEX | D3DPRASTERCAPS_FOGTABLE |
                   D3DPRASTERCAPS_ZBIAS;
  t.dwZCmpCaps = 0xFF;
  t.dwSrcBlendCaps = t.dwDestBlendCaps = 0x1FFF;
  t.dwAlphaCmpCaps = 0xFF;
  t.dwShadeCaps = D3DPSHADECAPS_COLORGOURAUDRGB | D3DPSHADECAPS_ALPHAGOURAUDBLEND;
  t.dwTextureCaps = D3DPTEXTURECAPS_PERSPECTIVE | D3DPTEXTURECAPS_POW2 | D3DPTEXTURECAPS_ALPHA |
                    D3DPTEXTURECAPS_TRANSPARENCY;
  t.dwTextureFilterCaps = D3DPTFILTERCAPS_NEAREST | D3DPTFILTERCAPS_LINEAR;
  t.dwTextureBlendCaps = 0xFF;
  t.dwTextureAddressCaps = 0x3;
  // Lines get a copy of the triangle abilities, so this has to stay after the last assignment to
  // `t`.
  h.dpcLineCaps = t;
  h.dwDeviceRenderBitDepth = DDBD_16 | DDBD_32;
  h.dwDeviceZBufferBitDepth = DDBD_16;
  h.dwMaxBufferSize = 0;
  h.dwMaxVertexCount = 65535;
  h.dwMinTextureWidth = h.dwMinTextureHeight = 1;
  h.dwMaxTextureWidth = h.dwMaxTextureHeight = 1024;
  // Three 16-bit layouts: 5-6-5 without alpha, 5-5-5 with one alpha bit, and 4-4-4 with four.
  d.texture_formats = {RgbFormat(16, 0xF800, 0x07E0, 0x001F), RgbFormat(16, 0x7C00, 0x03E0, 0x001F, 0x8000),
                       RgbFormat(16, 0x0F00, 0x00F0, 0x000F, 0xF000)};
  DDPIXELFORMAT z{};
  z.dwSize = sizeof(z);
  z.dwFlags = DDPF_ZBUFFER;
  z.dwZBufferBitDepth = 16;
  z.dwZBitMask = 0xFFFF;
  d.zbuffer_formats = {z};
  return d;
}

DeviceSpec DefaultEmulationDevice() {
  DeviceSpec d = DefaultHardwareDevice();
  d.guid = IID_IDirect3DRGBDevice;
  d.name = "RGB Emulation";
  d.description = "Tarvex RGB emulation";
  // The abilities move over before `hardware` is cleared; in the other order both sides would be
  // empty. The hardware side keeps only its structure size.
  d.software = d.hardware;
  d.software.dwDevCaps &= ~D3DDEVCAPS_HWRASTERIZATION;
  d.hardware = {};
  d.hardware.dwSize = sizeof(D3DDEVICEDESC);
  return d;
}

// World calls this while it is being built, so it must not use world() itself. The desktop takes
// the real screen's size but a fixed depth of 16 bits.
HardwareSpec DefaultHardware() {
  HardwareSpec hs;
  hs.desktop_width = GetSystemMetrics(SM_CXSCREEN);
  hs.desktop_height = GetSystemMetrics(SM_CYSCREEN);
  hs.desktop_bpp = 16;
  DriverSpec d;
  d.primary = true;
  d.description = "Primary Display Driver";
  d.name = "display";
  d.caps = DDCAPS_3D | DDCAPS_BLT | DDCAPS_BLTCOLORFILL | DDCAPS_COLORKEY;
  d.modes = {{640, 480, 16}, {800, 600, 16}, {1024, 768, 16}, {1280, 960, 16}};
  d.devices = {DefaultEmulationDevice(), DefaultHardwareDevice()};
  d.identifier_driver = "tarvexref.drv";
  d.identifier_description = "Tarvex Reference Adapter";
  d.identifier_guid = {0x5EF0A001u, 0x1234, 0x5678, {1, 2, 3, 4, 5, 6, 7, 8}};
  // 16777216 bytes. An 800 by 600 screen at 16 bits takes 960000 of them and leaves 15817216 for
  // surfaces.
  d.video_memory = 16u << 20;
  hs.drivers.push_back(d);
  return hs;
}

// Replaces the hardware while objects may still be alive. The driver states start afresh at the
// desktop mode with no exclusive holder, so an existing DirectDraw object has to set its level
// again before it can change modes.
void SetHardware(const HardwareSpec& spec) {
  World& w = world();
  w.spec = spec;
  w.drivers.clear();
  for (std::size_t i = 0; i < spec.drivers.size(); ++i)
    w.drivers.push_back({spec.desktop_width, spec.desktop_height, spec.desktop_bpp});
  // Surfaces of the old hardware stay charged nowhere.
  for (SurfaceObject* s : w.surfaces) s->pool = s->pool == Pool::kSystem ? Pool::kSystem : Pool::kLocal;
  // Video surfaces whose driver index still exists are charged to that driver's local memory. The
  // size is not checked against the new limit, so the total may exceed it, and free memory then
  // reads as zero.
  for (SurfaceObject* s : w.surfaces)
    if (s->driver < int(w.drivers.size()) && s->pool == Pool::kLocal) w.drivers[std::size_t(s->driver)].used_local += DWORD(s->bytes);
  w.restore_wrong_mode = 0;
  w.rasterise = true;
  w.foreign_exclusive = false;
  // Runs last, so counting starts from zero with the new hardware in place.
  ResetCounters();
}

void ResetHardware() { SetHardware(DefaultHardware()); }
const HardwareSpec& CurrentHardware() { return world().spec; }
const Counters& GetCounters() { return world().counters; }
void ResetCounters() { world().counters = Counters{}; }

// Works on video surfaces only, despite its name: those in system memory are not marked.
void LoseAllSurfaces() {
  for (std::size_t d = 0; d < world().drivers.size(); ++d) LoseVideoSurfaces(int(d));
}

void SetRestoreWrongModeCount(int count) { world().restore_wrong_mode = count; }
// Existing surfaces stay where they are when the new budget is below what is in use; new requests
// for local memory then fail until enough is released.
void SetVideoMemoryBudget(DWORD bytes, int driver) { world().spec.drivers.at(std::size_t(driver)).video_memory = bytes; }
void SetForeignExclusive(bool held) { world().foreign_exclusive = held; }

DisplayState CurrentDisplay(int driver) {
  const DriverState& ds = driver_state(driver);
  return {ds.width, ds.height, ds.bpp, ds.exclusive != nullptr};
}

// Reports local memory only. Textures charged to a separate texture store or to non-local memory
// do not lower this number.
DWORD FreeVideoMemory(int driver) {
  const DriverSpec& spec = driver_spec(driver);
  const DriverState& ds = driver_state(driver);
  DWORD used = ds.used_local + FrameBufferBytes(ds);
  return spec.video_memory > used ? spec.video_memory - used : 0;
}

int LiveObjects() { return world().live; }
void SetDrawHook(std::function<void(const DrawCall&)> hook) { world().draw_hook = std::move(hook); }
void SetRasterise(bool on) { world().rasterise = on; }

}  // namespace platform::directx

using namespace platform::directx;
using namespace platform::directx::detail;

// Picks the driver by identifier, or the primary one when `guid` is null. The new object starts
// with no cooperative level, so it cannot create surfaces until one is set.
HRESULT DirectDrawCreate(GUID* guid, IDirectDraw** out, IUnknown*) {
  if (!out) return DDERR_INVALIDPARAMS;
  *out = nullptr;
  World& w = world();
  for (std::size_t i = 0; i < w.spec.drivers.size(); ++i) {
    const DriverSpec& d = w.spec.drivers[i];
    // The primary is reached only through null: passing its own identifier does not match it, in
    // step with the null that DirectDrawEnumerateA reports for it.
    if (guid ? (!d.primary && d.guid == *guid) : d.primary) {
      if (d.create_fails) return DDERR_NODIRECTDRAWHW;
      *out = (new DirectDrawObject(int(i)))->AsV1();
      return DD_OK;
    }
  }
  return DDERR_INVALIDPARAMS;
}

HRESULT DirectDrawEnumerateA(LPDDENUMCALLBACKA callback, void* context) {
  if (!callback) return DDERR_INVALIDPARAMS;
  // A copy: a callback may change the hardware.
  std::vector<DriverSpec> drivers = world().spec.drivers;
  for (DriverSpec& d : drivers) {
    // The callback takes writable text, so each string is copied into a buffer and ended with a
    // zero. The buffers last for one call, and a callback that wants to keep a name has to copy
    // it.
    std::vector<char> desc(d.description.begin(), d.description.end());
    desc.push_back(0);
    std::vector<char> name(d.name.begin(), d.name.end());
    name.push_back(0);
    // A zero result from the callback ends the enumeration, which still returns DD_OK.
    if (!callback(d.primary ? nullptr : &d.guid, desc.data(), name.data(), context)) break;
  }
  return DD_OK;
}

namespace {

// Only its presence is probed; the input stand-in registers the real entry point when it exists.
HRESULT DirectInputPresent() { return DD_OK; }

// Its value is never needed; the initialiser is there to register both entry points by name during
// static initialisation, so code that looks them up through the module finds them.
const bool g_registered = [] {
  platform::RegisterModule("DDRAW.DLL", {{"DirectDrawCreate", reinterpret_cast<FARPROC>(&DirectDrawCreate)},
                                         {"DirectDrawEnumerateA", reinterpret_cast<FARPROC>(&DirectDrawEnumerateA)}});
  // Checks first so that an input module registered earlier keeps its own entry point.
  if (!platform::ModuleRegistered("DINPUT.DLL"))
    platform::RegisterModule("DINPUT.DLL", {{"DirectInputCreateA", reinterpret_cast<FARPROC>(&DirectInputPresent)}});
  return true;
}();

}  // namespace
