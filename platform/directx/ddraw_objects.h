/*
 * Declares the object model behind the DirectDraw interfaces: each object holds the state and the
 * real operations, and small nested facet structs, one per interface version, forward to it and
 * share its reference count. A DirectDrawObject sets the cooperative level and display mode of one
 * driver, and its surfaces are made through CreateSurfaceFor, which needs that level set first.
 * The process-wide World ties them together: it holds the hardware description, the per-driver
 * mode and memory totals, and the set of live surfaces, through which a mode change marks video
 * surfaces lost until they are restored.
 */
#pragma once
// Inner objects of the DirectDraw and Direct3D stand-in, shared by its source files.
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "platform/directx/d3d.h"
#include "platform/directx/directx_control.h"

namespace platform::directx::detail {

// Gives a facet its three IUnknown methods by forwarding them to the owning object. The facets of
// one object therefore share one count: a reference taken through one version may be released
// through another, and a query made on either reaches the same set of interfaces.
#define ZV_FACET_UNKNOWN(owner)                                                           \
  HRESULT QueryInterface(REFIID iid, void** out) override { return owner->Query(iid, out); } \
  ULONG AddRef() override { return owner->Ref(); }                                         \
  ULONG Release() override { return owner->Unref(); }

// Reference-counted core of every stand-in object; its interfaces forward here.
class Object {
 public:
  Object();
  virtual ~Object();
  ULONG Ref() { return ++refs_; }
  ULONG Unref();
  virtual HRESULT Query(REFIID iid, void** out) = 0;

 protected:
  // Query of an object that offers one interface, `offered`, reached through `iface`.
  HRESULT QueryOne(REFIID iid, REFIID offered, void* iface, void** out) {
    if (!out) return DDERR_INVALIDPARAMS;
    *out = iid == offered ? iface : nullptr;
    if (!*out) return E_NOINTERFACE;
    // The count goes up only after a match, so a failed query leaves the caller with a null
    // pointer and nothing to release.
    Ref();
    return DD_OK;
  }

 private:
  // Starts at one for the creator, so functions that return a new object hand that reference over
  // without calling Ref; an extra Ref there would keep the object alive for good.
  ULONG refs_ = 1;
};

class DirectDrawObject;
class SurfaceObject;
class DeviceObject;
class ViewportObject;
class MaterialObject;

struct PixelLayout {
  int bits;
  DDPIXELFORMAT format;
};

// Where a surface's memory is charged.
enum class Pool { kSystem, kLocal, kNonLocal, kTexture };

// Changing state of one display driver, found by the same index as its DriverSpec. Both object
// pointers are plain, not counted; the DirectDrawObject destructor clears them when they point to
// the dying object, which keeps them from dangling.
struct DriverState {
  int width, height, bpp;  // display mode now
  DirectDrawObject* exclusive = nullptr;
  DirectDrawObject* mode_setter = nullptr;
  // Bytes charged to surfaces by Place. The visible frame buffer is not part of used_local; code
  // that works out free memory adds it from the current mode.
  DWORD used_local = 0;
  DWORD used_nonlocal = 0;
  DWORD used_texture = 0;
};

// Shared state reached through world(). It has no lock around it, so use from several threads must
// be serialised by the callers.
struct World {
  HardwareSpec spec;
  std::vector<DriverState> drivers;
  Counters counters;
  // Not owned: the surface constructor adds its object and the destructor removes it, so the set
  // can be walked to mark live surfaces lost.
  std::set<SurfaceObject*> surfaces;
  std::vector<void*> materials;  // material objects by handle - 1
  std::function<void(const DrawCall&)> draw_hook;
  // Number of coming Restore calls on lost surfaces that will fail with DDERR_WRONGMODE; each such
  // failure takes one off.
  int restore_wrong_mode = 0;
  // While true, a request for the exclusive level fails as if another program held it.
  bool foreign_exclusive = false;
  bool rasterise = true;
  // Objects built and not yet destroyed, counted in Object's constructor and destructor;
  // ResetCounters leaves it alone.
  int live = 0;
};
World& world();
DriverState& driver_state(int driver);
const DriverSpec& driver_spec(int driver);

DDPIXELFORMAT DisplayFormat(int bpp);
int BitsOf(const DDPIXELFORMAT& f);
// Packs a 0xAARRGGBB colour into a pixel of `f`.
DWORD PackColor(const DDPIXELFORMAT& f, D3DCOLOR c);

class SurfaceObject final : public Object {
 public:
  SurfaceObject(int driver, const DDSURFACEDESC2& desc, Pool pool, std::size_t bytes);
  ~SurfaceObject() override;
  HRESULT Query(REFIID iid, void** out) override;

  // Interfaces.
  IDirectDrawSurface* AsV1() { return &v1_; }
  IDirectDrawSurface2* AsV2() { return &v2_; }
  IDirectDrawSurface4* AsV4() { return &v4_; }
  IDirect3DTexture2* AsTexture() { return &tex_; }
  // Steps from an interface pointer back to its surface by a static cast to the facet and then its
  // owner pointer. Nothing checks the pointer, so it must come from one of these surfaces. Null
  // gives null, which lets a colour fill pass no source.
  static SurfaceObject* From(IDirectDrawSurface4* s);
  static SurfaceObject* From(IDirectDrawSurface2* s);
  static SurfaceObject* From(IDirect3DTexture2* s);

  // Operations on the full description.
  HRESULT Blt(RECT* dest, SurfaceObject* src, RECT* src_rect, DWORD flags, DDBLTFX* fx);
  HRESULT BltFast(DWORD x, DWORD y, SurfaceObject* src, RECT* src_rect, DWORD flags);
  HRESULT Flip();
  HRESULT Lock(RECT* rect, DDSURFACEDESC2* desc);
  HRESULT Unlock();
  HRESULT GetDC(HDC* dc);
  HRESULT ReleaseDC(HDC dc);
  HRESULT Restore();
  HRESULT AddAttached(SurfaceObject* s);
  HRESULT DeleteAttached(SurfaceObject* s);
  HRESULT GetAttached(DWORD caps, SurfaceObject** out);
  HRESULT SetPalette(IDirectDrawPalette* p);
  HRESULT GetDesc(DDSURFACEDESC2* desc) const;
  HRESULT LoadFrom(SurfaceObject* src);
  // Writes raw pixel values with no clipping of its own, so `r` must already lie inside the
  // surface, as Blt ensures with ClipRect.
  void Fill(const RECT& r, DWORD value);
  void Present();

  int driver;
  DDSURFACEDESC2 desc;  // lpSurface is kept null; pitch is set
  Pool pool;
  // Size of `memory`; Restore clears this many bytes, so it must change together with the block.
  std::size_t bytes;
  std::unique_ptr<std::uint8_t[]> memory;
  bool lost = false;
  // Counts nested locks; a primary is shown again when the last one ends.
  int locks = 0;
  int created_width = 0, created_height = 0, created_bpp = 0;  // display mode at creation
  SurfaceObject* back = nullptr;     // flip chain, owned reference
  // Not a reference: whichever of the two surfaces dies first clears the other's pointer.
  SurfaceObject* front = nullptr;    // the chain's front for a back buffer
  SurfaceObject* zbuffer = nullptr;  // owned reference
  SurfaceObject* mip_next = nullptr;  // the next smaller level of a mip chain, owned reference
  // Clipper and palette are owned references, released when replaced and in the destructor.
  IDirectDrawClipper* clipper = nullptr;
  IDirectDrawPalette* palette = nullptr;
  // Inclusive range of raw pixel values to leave out in keyed blits; it has meaning only while
  // has_src_key is true.
  DDCOLORKEY src_key{};
  bool has_src_key = false;
  HDC dc = nullptr;  // handed out by GetDC

  bool IsPrimary() const { return (desc.ddsCaps.dwCaps & DDSCAPS_PRIMARYSURFACE) != 0; }
  bool InVideo() const { return pool != Pool::kSystem; }
  int Bpp() const { return BitsOf(desc.ddpfPixelFormat); }
  // Steps down by the pitch and not by the pixel width, as rows are padded to eight bytes: with a
  // pitch of 208, row 3 starts at byte 624.
  std::uint8_t* Row(int y) const { return memory.get() + std::size_t(y) * std::size_t(desc.lPitch); }

 private:
  // This facet and V3 carry only the IUnknown methods, so a holder uses them to query another
  // interface or to manage the reference. Each facet is a member that points back to its owner, so
  // a surface must not be copied or moved.
  struct V1 final : IDirectDrawSurface {
    SurfaceObject* o;
    explicit V1(SurfaceObject* s) : o(s) {}
    ZV_FACET_UNKNOWN(o)
  } v1_{this};
  struct V3 final : IDirectDrawSurface3 {
    SurfaceObject* o;
    explicit V3(SurfaceObject* s) : o(s) {}
    ZV_FACET_UNKNOWN(o)
  } v3_{this};
  // Speaks the older DDSURFACEDESC: its description methods run the DDSURFACEDESC2 version on the
  // object and narrow the result with ToDesc1.
  struct V2 final : IDirectDrawSurface2 {
    SurfaceObject* o;
    explicit V2(SurfaceObject* s) : o(s) {}
    ZV_FACET_UNKNOWN(o)
    HRESULT Blt(RECT* d, IDirectDrawSurface2* s, RECT* sr, DWORD f, DDBLTFX* fx) override {
      return o->Blt(d, From(s), sr, f, fx);
    }
    HRESULT BltFast(DWORD x, DWORD y, IDirectDrawSurface2* s, RECT* sr, DWORD f) override {
      return o->BltFast(x, y, From(s), sr, f);
    }
    // The target surface and flags are ignored, since a chain has exactly one back buffer to swap
    // with.
    HRESULT Flip(IDirectDrawSurface2*, DWORD) override { return o->Flip(); }
    HRESULT GetAttachedSurface(DDSCAPS* caps, IDirectDrawSurface2** out) override;
    HRESULT GetSurfaceDesc(DDSURFACEDESC* desc) override;
    HRESULT IsLost() override { return o->lost ? DDERR_SURFACELOST : DD_OK; }
    HRESULT Lock(RECT* r, DDSURFACEDESC* desc, DWORD, HANDLE) override;
    HRESULT Restore() override { return o->Restore(); }
    HRESULT SetPalette(IDirectDrawPalette* p) override { return o->SetPalette(p); }
    // The pointer is not matched against a lock; each call ends one level of the count.
    HRESULT Unlock(void*) override { return o->Unlock(); }
  } v2_{this};
  struct V4 final : IDirectDrawSurface4 {
    SurfaceObject* o;
    explicit V4(SurfaceObject* s) : o(s) {}
    ZV_FACET_UNKNOWN(o)
    HRESULT AddAttachedSurface(IDirectDrawSurface4* s) override { return o->AddAttached(From(s)); }
    HRESULT Blt(RECT* d, IDirectDrawSurface4* s, RECT* sr, DWORD f, DDBLTFX* fx) override {
      return o->Blt(d, From(s), sr, f, fx);
    }
    HRESULT BltFast(DWORD x, DWORD y, IDirectDrawSurface4* s, RECT* sr, DWORD f) override {
      return o->BltFast(x, y, From(s), sr, f);
    }
    HRESULT DeleteAttachedSurface(DWORD, IDirectDrawSurface4* s) override { return o->DeleteAttached(From(s)); }
    HRESULT Flip(IDirectDrawSurface4*, DWORD) override { return o->Flip(); }
    HRESULT GetAttachedSurface(DDSCAPS2* caps, IDirectDrawSurface4** out) override;
    HRESULT GetColorKey(DWORD flags, DDCOLORKEY* key) override;
    HRESULT GetPalette(IDirectDrawPalette** p) override;
    HRESULT GetPixelFormat(DDPIXELFORMAT* f) override;
    HRESULT GetSurfaceDesc(DDSURFACEDESC2* desc) override { return o->GetDesc(desc); }
    HRESULT IsLost() override { return o->lost ? DDERR_SURFACELOST : DD_OK; }
    HRESULT Lock(RECT* r, DDSURFACEDESC2* desc, DWORD, HANDLE) override { return o->Lock(r, desc); }
    HRESULT Restore() override { return o->Restore(); }
    HRESULT SetClipper(IDirectDrawClipper* c) override;
    HRESULT SetColorKey(DWORD flags, DDCOLORKEY* key) override;
    HRESULT SetPalette(IDirectDrawPalette* p) override { return o->SetPalette(p); }
    HRESULT Unlock(RECT*) override { return o->Unlock(); }
    HRESULT GetDC(HDC* dc) override { return o->GetDC(dc); }
    HRESULT ReleaseDC(HDC dc) override { return o->ReleaseDC(dc); }
  } v4_{this};
  // Texture view of the same pixels; Query hands it out only when the surface has DDSCAPS_TEXTURE.
  struct Tex final : IDirect3DTexture2 {
    SurfaceObject* o;
    explicit Tex(SurfaceObject* s) : o(s) {}
    ZV_FACET_UNKNOWN(o)
    HRESULT Load(IDirect3DTexture2* src) override { return o->LoadFrom(From(src)); }
  } tex_{this};
};

// Creates a surface (and its flip chain) for a DirectDraw object of `driver`.
HRESULT CreateSurfaceFor(int driver, DirectDrawObject* dd, DDSURFACEDESC2 desc, SurfaceObject** out);
// Marks the video-memory surfaces of a driver lost (after a display mode change).
void LoseVideoSurfaces(int driver);

// Direct3D side, defined in d3d_standin.cpp.
IDirect3D3* NewDirect3D(DirectDrawObject* dd);
void DeleteDirect3D(IDirect3D3* d3d);
HRESULT EnumDevicesOf(int driver, LPD3DENUMDEVICESCALLBACK cb, void* ctx);
HRESULT CreateDeviceFor(int driver, REFCLSID guid, SurfaceObject* target, IDirect3DDevice3** out);
HRESULT EnumZFormatsOf(int driver, REFCLSID guid, LPD3DENUMPIXELFORMATSCALLBACK cb, void* ctx);
HRESULT CreateViewportObject(IDirect3DViewport3** out);
HRESULT CreateMaterialObject(IDirect3DMaterial3** out);

// Holds one client's claim on a driver. Surfaces keep the driver index and no pointer to this
// object, so they may outlive it.
class DirectDrawObject final : public Object {
 public:
  explicit DirectDrawObject(int driver);
  ~DirectDrawObject() override;
  HRESULT Query(REFIID iid, void** out) override;
  IDirectDraw* AsV1() { return &v1_; }

  HRESULT SetCooperativeLevel(HWND hwnd, DWORD flags);
  HRESULT SetDisplayMode(DWORD w, DWORD h, DWORD bpp, DWORD flags);
  HRESULT RestoreDisplayMode();
  HRESULT GetDisplayMode(DDSURFACEDESC2* desc);
  HRESULT GetCaps(DDCAPS* caps);
  HRESULT GetAvailableVidMem(DWORD caps, DWORD* total, DWORD* free);
  HRESULT CreatePalette(DWORD flags, PALETTEENTRY* entries, IDirectDrawPalette** out);
  HRESULT CreateSurface1(DDSURFACEDESC* desc, IDirectDrawSurface** out);

  int driver;
  // Window given with the cooperative level; while this object is exclusive, Present draws into
  // it.
  HWND hwnd = nullptr;
  // CreateSurfaceFor refuses to work until SetCooperativeLevel has succeeded once and set this.
  bool level_set = false;
  IDirect3D3* d3d = nullptr;  // created on first query, lives with this object

 private:
  struct V1 final : IDirectDraw {
    DirectDrawObject* o;
    explicit V1(DirectDrawObject* d) : o(d) {}
    ZV_FACET_UNKNOWN(o)
    HRESULT CreateSurface(DDSURFACEDESC* d, IDirectDrawSurface** s, IUnknown*) override { return o->CreateSurface1(d, s); }
    HRESULT GetCaps(DDCAPS* c, DDCAPS*) override { return o->GetCaps(c); }
    HRESULT GetDisplayMode(DDSURFACEDESC* d) override;
    HRESULT SetCooperativeLevel(HWND h, DWORD f) override { return o->SetCooperativeLevel(h, f); }
  } v1_{this};
  struct V2 final : IDirectDraw2 {
    DirectDrawObject* o;
    explicit V2(DirectDrawObject* d) : o(d) {}
    ZV_FACET_UNKNOWN(o)
    HRESULT CreateSurface(DDSURFACEDESC* d, IDirectDrawSurface** s, IUnknown*) override { return o->CreateSurface1(d, s); }
    HRESULT CreatePalette(DWORD f, PALETTEENTRY* e, IDirectDrawPalette** p, IUnknown*) override {
      return o->CreatePalette(f, e, p);
    }
    HRESULT GetCaps(DDCAPS* c, DDCAPS*) override { return o->GetCaps(c); }
    HRESULT GetDisplayMode(DDSURFACEDESC* d) override;
    HRESULT SetCooperativeLevel(HWND h, DWORD f) override { return o->SetCooperativeLevel(h, f); }
    HRESULT SetDisplayMode(DWORD w, DWORD h, DWORD b, DWORD, DWORD f) override { return o->SetDisplayMode(w, h, b, f); }
    HRESULT RestoreDisplayMode() override { return o->RestoreDisplayMode(); }
    // A null caps pointer becomes 0, which matches no kind of memory and ends in
    // DDERR_INVALIDCAPS.
    HRESULT GetAvailableVidMem(DDSCAPS* c, DWORD* t, DWORD* f) override {
      return o->GetAvailableVidMem(c ? c->dwCaps : 0, t, f);
    }
  } v2_{this};
  struct V4 final : IDirectDraw4 {
    DirectDrawObject* o;
    explicit V4(DirectDrawObject* d) : o(d) {}
    ZV_FACET_UNKNOWN(o)
    HRESULT CreateClipper(DWORD, IDirectDrawClipper** c, IUnknown*) override;
    HRESULT CreatePalette(DWORD f, PALETTEENTRY* e, IDirectDrawPalette** p, IUnknown*) override {
      return o->CreatePalette(f, e, p);
    }
    HRESULT CreateSurface(DDSURFACEDESC2* d, IDirectDrawSurface4** s, IUnknown*) override;
    HRESULT EnumDisplayModes(DWORD f, DDSURFACEDESC2* filter, void* ctx, LPDDENUMMODESCALLBACK2 cb) override;
    HRESULT GetCaps(DDCAPS* c, DDCAPS*) override { return o->GetCaps(c); }
    HRESULT GetDisplayMode(DDSURFACEDESC2* d) override { return o->GetDisplayMode(d); }
    HRESULT RestoreDisplayMode() override { return o->RestoreDisplayMode(); }
    HRESULT SetCooperativeLevel(HWND h, DWORD f) override { return o->SetCooperativeLevel(h, f); }
    HRESULT SetDisplayMode(DWORD w, DWORD h, DWORD b, DWORD, DWORD f) override { return o->SetDisplayMode(w, h, b, f); }
    HRESULT GetAvailableVidMem(DDSCAPS2* c, DWORD* t, DWORD* f) override {
      return o->GetAvailableVidMem(c ? c->dwCaps : 0, t, f);
    }
    HRESULT GetDeviceIdentifier(DDDEVICEIDENTIFIER* id, DWORD) override;
  } v4_{this};
};

}  // namespace platform::directx::detail
