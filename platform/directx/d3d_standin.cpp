// The Direct3D stand-in: device enumeration, devices, viewports and materials. Drawing calls are
// checked and handed to the draw hook; pixels come from the reference rasteriser later.
#include <algorithm>
#include <array>
#include <cstring>
#include <map>

#include "platform/directx/ddraw_objects.h"

namespace platform::directx::detail {
namespace {

const DeviceSpec* FindDevice(int driver, REFCLSID guid) {
  for (const DeviceSpec& d : driver_spec(driver).devices)
    if (d.guid == guid) return &d;
  return nullptr;
}

class Direct3DObject;

class MaterialObj final : public Object, public IDirect3DMaterial3 {
 public:
  MaterialObj() {
    data.dwSize = sizeof(D3DMATERIAL);
    world().materials.push_back(this);
    handle = D3DMATERIALHANDLE(world().materials.size());
  }
  ~MaterialObj() override { world().materials[handle - 1] = nullptr; }
  HRESULT Query(REFIID, void** out) override {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT QueryInterface(REFIID iid, void** out) override { return Query(iid, out); }
  ULONG AddRef() override { return Ref(); }
  ULONG Release() override { return Unref(); }
  HRESULT SetMaterial(D3DMATERIAL* m) override {
    if (!m) return DDERR_INVALIDPARAMS;
    data = *m;
    return D3D_OK;
  }
  HRESULT GetMaterial(D3DMATERIAL* m) override {
    if (!m) return DDERR_INVALIDPARAMS;
    *m = data;
    return D3D_OK;
  }
  HRESULT GetHandle(IDirect3DDevice3* device, D3DMATERIALHANDLE* h) override {
    if (!device || !h) return DDERR_INVALIDPARAMS;
    *h = handle;
    return D3D_OK;
  }
  D3DMATERIAL data{};
  D3DMATERIALHANDLE handle = 0;
};

class DeviceObj;

class ViewportObj final : public Object, public IDirect3DViewport3 {
 public:
  HRESULT Query(REFIID, void** out) override {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT QueryInterface(REFIID iid, void** out) override { return Query(iid, out); }
  ULONG AddRef() override { return Ref(); }
  ULONG Release() override { return Unref(); }
  HRESULT SetBackground(D3DMATERIALHANDLE h) override {
    if (h == 0 || h > world().materials.size() || !world().materials[h - 1]) return DDERR_INVALIDPARAMS;
    background = h;
    return D3D_OK;
  }
  HRESULT Clear(DWORD count, D3DRECT* rects, DWORD flags) override;
  HRESULT GetViewport2(D3DVIEWPORT2* d) override {
    if (!d) return DDERR_INVALIDPARAMS;
    if (!set) return DDERR_INVALIDOBJECT;
    *d = data;
    return D3D_OK;
  }
  HRESULT SetViewport2(D3DVIEWPORT2* d) override {
    if (!d) return DDERR_INVALIDPARAMS;
    if (!device) return D3DERR_VIEWPORTHASNODEVICE;
    data = *d;
    set = true;
    return D3D_OK;
  }
  HRESULT Clear2(DWORD count, D3DRECT* rects, DWORD flags, D3DCOLOR color, D3DVALUE z, DWORD stencil) override;

  DeviceObj* device = nullptr;  // set while added to a device
  D3DVIEWPORT2 data{};
  bool set = false;
  D3DMATERIALHANDLE background = 0;
};

class DeviceObj final : public Object, public IDirect3DDevice3 {
 public:
  DeviceObj(int drv, const DeviceSpec& s, SurfaceObject* t) : driver(drv), spec(s), target(t) {
    target->Ref();
    ++world().counters.devices_created;
  }
  ~DeviceObj() override {
    for (ViewportObj* v : viewports) {
      v->device = nullptr;
      v->Unref();
    }
    for (IDirect3DTexture2*& t : textures)
      if (t) t->Release();
    target->Unref();
  }
  HRESULT Query(REFIID, void** out) override {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT QueryInterface(REFIID iid, void** out) override { return Query(iid, out); }
  ULONG AddRef() override { return Ref(); }
  ULONG Release() override { return Unref(); }

  HRESULT AddViewport(IDirect3DViewport3* v) override {
    auto* vp = static_cast<ViewportObj*>(v);
    if (!vp || vp->device) return DDERR_INVALIDPARAMS;
    vp->device = this;
    vp->Ref();
    viewports.push_back(vp);
    return D3D_OK;
  }
  HRESULT DeleteViewport(IDirect3DViewport3* v) override {
    auto* vp = static_cast<ViewportObj*>(v);
    auto it = std::find(viewports.begin(), viewports.end(), vp);
    if (it == viewports.end()) return DDERR_INVALIDPARAMS;
    viewports.erase(it);
    if (current == vp) current = nullptr;
    vp->device = nullptr;
    vp->Unref();
    return D3D_OK;
  }
  HRESULT EnumTextureFormats(LPD3DENUMPIXELFORMATSCALLBACK cb, void* ctx) override {
    if (!cb) return DDERR_INVALIDPARAMS;
    for (DDPIXELFORMAT f : spec.texture_formats)
      if (cb(&f, ctx) == D3DENUMRET_CANCEL) break;
    return D3D_OK;
  }
  HRESULT BeginScene() override {
    if (in_scene) return D3DERR_SCENE_IN_SCENE;
    if (target->lost) return DDERR_SURFACELOST;
    in_scene = true;
    return D3D_OK;
  }
  HRESULT EndScene() override {
    if (!in_scene) return D3DERR_SCENE_NOT_IN_SCENE;
    in_scene = false;
    return D3D_OK;
  }
  HRESULT SetCurrentViewport(IDirect3DViewport3* v) override {
    auto* vp = static_cast<ViewportObj*>(v);
    if (!vp || vp->device != this) return DDERR_INVALIDPARAMS;
    current = vp;
    return D3D_OK;
  }
  HRESULT SetRenderTarget(IDirectDrawSurface4* s, DWORD) override {
    SurfaceObject* t = SurfaceObject::From(s);
    if (!t || !(t->desc.ddsCaps.dwCaps & DDSCAPS_3DDEVICE)) return DDERR_INVALIDCAPS;
    t->Ref();
    target->Unref();
    target = t;
    return D3D_OK;
  }
  HRESULT GetRenderTarget(IDirectDrawSurface4** s) override {
    if (!s) return DDERR_INVALIDPARAMS;
    target->Ref();
    *s = target->AsV4();
    return D3D_OK;
  }
  HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) override {
    if (!value) return DDERR_INVALIDPARAMS;
    auto it = render_states.find(state);
    *value = it == render_states.end() ? 0 : it->second;
    return D3D_OK;
  }
  HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override {
    render_states[state] = value;
    return D3D_OK;
  }
  HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, DWORD fvf, void* vertices, DWORD count, DWORD flags) override {
    return Draw(type, fvf, vertices, count, nullptr, 0, flags);
  }
  HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, DWORD fvf, void* vertices, DWORD count, WORD* indices,
                               DWORD index_count, DWORD flags) override {
    if (!indices && index_count) return DDERR_INVALIDPARAMS;
    for (DWORD i = 0; i < index_count; ++i)
      if (indices[i] >= count) return DDERR_INVALIDPARAMS;
    return Draw(type, fvf, vertices, count, indices, index_count, flags);
  }
  HRESULT SetTexture(DWORD stage, IDirect3DTexture2* t) override {
    if (stage >= textures.size()) return DDERR_INVALIDPARAMS;
    if (t) t->AddRef();
    if (textures[stage]) textures[stage]->Release();
    textures[stage] = t;
    return D3D_OK;
  }
  HRESULT GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) override {
    if (!value || stage >= 8) return DDERR_INVALIDPARAMS;
    auto it = stage_states.find({stage, type});
    *value = it == stage_states.end() ? 0 : it->second;
    return D3D_OK;
  }
  HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) override {
    if (stage >= 8) return DDERR_INVALIDPARAMS;
    stage_states[{stage, type}] = value;
    return D3D_OK;
  }
  HRESULT ValidateDevice(DWORD* passes) override {
    if (passes) *passes = 1;
    return D3D_OK;
  }

  HRESULT Draw(D3DPRIMITIVETYPE type, DWORD fvf, void* vertices, DWORD count, WORD* indices, DWORD index_count,
               DWORD flags) {
    if (!in_scene) return D3DERR_SCENE_NOT_IN_SCENE;
    if (target->lost) return DDERR_SURFACELOST;
    if (!vertices && count) return DDERR_INVALIDPARAMS;
    if (fvf != D3DFVF_TLVERTEX) return DDERR_UNSUPPORTED;
    World& w = world();
    if (indices) ++w.counters.draw_indexed_primitive;
    else ++w.counters.draw_primitive;
    if (w.draw_hook) {
      DrawCall call;
      call.type = type;
      call.fvf = fvf;
      call.indexed = indices != nullptr;
      call.flags = flags;
      const auto* v = static_cast<const D3DTLVERTEX*>(vertices);
      call.vertices.assign(v, v + count);
      if (indices) call.indices.assign(indices, indices + index_count);
      w.draw_hook(call);
    }
    return D3D_OK;
  }

  int driver;
  DeviceSpec spec;
  SurfaceObject* target;
  std::vector<ViewportObj*> viewports;
  ViewportObj* current = nullptr;
  bool in_scene = false;
  std::map<DWORD, DWORD> render_states;
  std::map<std::pair<DWORD, DWORD>, DWORD> stage_states;
  std::array<IDirect3DTexture2*, 8> textures{};
};

HRESULT ClearViewport(ViewportObj* vp, DWORD count, D3DRECT* rects, DWORD flags, bool explicit_color, D3DCOLOR color,
                      float z) {
  if (!vp->device) return D3DERR_VIEWPORTHASNODEVICE;
  if (count && !rects) return DDERR_INVALIDPARAMS;
  SurfaceObject* t = vp->device->target;
  if (t->lost) return DDERR_SURFACELOST;
  if ((flags & D3DCLEAR_TARGET) && !explicit_color) {
    color = 0;
    if (vp->background && vp->background <= world().materials.size()) {
      if (MaterialObj* m = static_cast<MaterialObj*>(world().materials[vp->background - 1])) {
        auto c8 = [](float f) { return DWORD(std::clamp(f, 0.0f, 1.0f) * 255.0f + 0.5f); };
        color = (c8(m->data.diffuse.a) << 24) | (c8(m->data.diffuse.r) << 16) | (c8(m->data.diffuse.g) << 8) |
                c8(m->data.diffuse.b);
      }
    }
  }
  std::vector<RECT> list;
  for (DWORD i = 0; i < count; ++i) list.push_back({rects[i].x1, rects[i].y1, rects[i].x2, rects[i].y2});
  if (!count) list.push_back({0, 0, LONG(t->desc.dwWidth), LONG(t->desc.dwHeight)});
  for (RECT r : list) {
    r.left = std::max<LONG>(r.left, 0);
    r.top = std::max<LONG>(r.top, 0);
    r.right = std::min<LONG>(r.right, LONG(t->desc.dwWidth));
    r.bottom = std::min<LONG>(r.bottom, LONG(t->desc.dwHeight));
    if (r.left >= r.right || r.top >= r.bottom) continue;
    if (flags & D3DCLEAR_TARGET) t->Fill(r, PackColor(t->desc.ddpfPixelFormat, color));
    if ((flags & D3DCLEAR_ZBUFFER) && t->zbuffer) {
      const DWORD depth_bits = t->zbuffer->desc.ddpfPixelFormat.dwZBufferBitDepth;
      const double max = depth_bits >= 32 ? 4294967295.0 : double((1ull << depth_bits) - 1);
      t->zbuffer->Fill(r, DWORD(std::clamp(double(z), 0.0, 1.0) * max));
    }
  }
  return D3D_OK;
}

HRESULT ViewportObj::Clear(DWORD count, D3DRECT* rects, DWORD flags) {
  return ClearViewport(this, count, rects, flags, false, 0, 1.0f);
}
HRESULT ViewportObj::Clear2(DWORD count, D3DRECT* rects, DWORD flags, D3DCOLOR color, D3DVALUE z, DWORD) {
  return ClearViewport(this, count, rects, flags, true, color, z);
}

class Direct3DObject final : public IDirect3D3 {
 public:
  explicit Direct3DObject(DirectDrawObject* d) : dd(d) {}
  // The Direct3D interface is a face of its DirectDraw object.
  HRESULT QueryInterface(REFIID iid, void** out) override { return dd->Query(iid, out); }
  ULONG AddRef() override { return dd->Ref(); }
  ULONG Release() override { return dd->Unref(); }
  HRESULT EnumDevices(LPD3DENUMDEVICESCALLBACK cb, void* ctx) override { return EnumDevicesOf(dd->driver, cb, ctx); }
  HRESULT CreateMaterial(IDirect3DMaterial3** m, IUnknown*) override { return CreateMaterialObject(m); }
  HRESULT CreateViewport(IDirect3DViewport3** v, IUnknown*) override { return CreateViewportObject(v); }
  HRESULT CreateDevice(REFCLSID guid, IDirectDrawSurface4* target, IDirect3DDevice3** out, IUnknown*) override {
    return CreateDeviceFor(dd->driver, guid, SurfaceObject::From(target), out);
  }
  HRESULT EnumZBufferFormats(REFCLSID guid, LPD3DENUMPIXELFORMATSCALLBACK cb, void* ctx) override {
    return EnumZFormatsOf(dd->driver, guid, cb, ctx);
  }
  DirectDrawObject* dd;
};

}  // namespace

// The DirectDraw object owns its Direct3D face and deletes it with itself.
IDirect3D3* NewDirect3D(DirectDrawObject* dd) { return new Direct3DObject(dd); }
void DeleteDirect3D(IDirect3D3* d3d) { delete static_cast<Direct3DObject*>(d3d); }

HRESULT EnumDevicesOf(int driver, LPD3DENUMDEVICESCALLBACK cb, void* ctx) {
  if (!cb) return DDERR_INVALIDPARAMS;
  std::vector<DeviceSpec> devices = driver_spec(driver).devices;
  for (DeviceSpec& d : devices) {
    std::vector<char> desc(d.description.begin(), d.description.end());
    desc.push_back(0);
    std::vector<char> name(d.name.begin(), d.name.end());
    name.push_back(0);
    D3DDEVICEDESC hw = d.hardware, sw = d.software;
    if (cb(&d.guid, desc.data(), name.data(), &hw, &sw, ctx) == D3DENUMRET_CANCEL) break;
  }
  return D3D_OK;
}

HRESULT CreateDeviceFor(int driver, REFCLSID guid, SurfaceObject* target, IDirect3DDevice3** out) {
  if (!out) return DDERR_INVALIDPARAMS;
  *out = nullptr;
  const DeviceSpec* spec = FindDevice(driver, guid);
  if (!spec) return D3DERR_INVALID_DEVICE;
  if (!target || !(target->desc.ddsCaps.dwCaps & DDSCAPS_3DDEVICE)) return DDERR_INVALIDCAPS;
  if (target->lost) return DDERR_SURFACELOST;
  const bool hardware = spec->hardware.dcmColorModel != 0;
  if (hardware && !target->InVideo()) return D3DERR_SURFACENOTINVIDMEM;
  if (hardware && target->zbuffer && !target->zbuffer->InVideo()) return D3DERR_ZBUFF_NEEDS_VIDEOMEMORY;
  const D3DDEVICEDESC& desc = hardware ? spec->hardware : spec->software;
  DWORD flag = 0;
  switch (target->Bpp()) {
    case 8: flag = DDBD_8; break;
    case 16: flag = DDBD_16; break;
    case 24: flag = DDBD_24; break;
    case 32: flag = DDBD_32; break;
    default: break;
  }
  if (!(desc.dwDeviceRenderBitDepth & flag)) return DDERR_INVALIDPIXELFORMAT;
  *out = new DeviceObj(driver, *spec, target);
  return D3D_OK;
}

HRESULT EnumZFormatsOf(int driver, REFCLSID guid, LPD3DENUMPIXELFORMATSCALLBACK cb, void* ctx) {
  if (!cb) return DDERR_INVALIDPARAMS;
  const DeviceSpec* spec = FindDevice(driver, guid);
  if (!spec) return D3DERR_INVALID_DEVICE;
  std::vector<DDPIXELFORMAT> formats = spec->zbuffer_formats;
  for (DDPIXELFORMAT& f : formats)
    if (cb(&f, ctx) == D3DENUMRET_CANCEL) break;
  return D3D_OK;
}

HRESULT CreateViewportObject(IDirect3DViewport3** out) {
  if (!out) return DDERR_INVALIDPARAMS;
  *out = new ViewportObj;
  return D3D_OK;
}

HRESULT CreateMaterialObject(IDirect3DMaterial3** out) {
  if (!out) return DDERR_INVALIDPARAMS;
  *out = new MaterialObj;
  return D3D_OK;
}

}  // namespace platform::directx::detail
