// The Direct3D stand-in: device enumeration, devices, viewports and materials. Drawing calls are
// checked and handed to the draw hook; pixels come from the reference rasteriser later.
#include <algorithm>
#include <array>
#include <cstring>
#include <map>

#include "platform/directx/d3d_states.h"
#include "platform/directx/ddraw_objects.h"
#include "platform/directx/raster/raster.h"

namespace platform::directx::detail {
namespace {

// A state's value as last set, or 0 while it was never set.
template <typename Map, typename Key>
DWORD StateOr0(const Map& states, const Key& key) {
  // Uses find because states is const and reading must not add an entry: the maps hold just the
  // states that were set, and Draw hands them to the hook as they are.
  auto it = states.find(key);
  return it == states.end() ? 0 : it->second;
}

// Returns a pointer to the first device whose identifier matches, or null. DeviceObj copies the
// spec it is given and so does not depend on this pointer later.
const DeviceSpec* FindDevice(int driver, REFCLSID guid) {
  for (const DeviceSpec& d : driver_spec(driver).devices)
    if (d.guid == guid) return &d;
  return nullptr;
}

class Direct3DObject;

// A material that viewports name by number. The handle is the place in world().materials counted
// from 1, so 0 is free to mean no material: the first one made sits in slot 0 and has handle 1.
// The table entry takes no reference, so a handle does not keep its material alive and each lookup
// must check the slot for null.
class MaterialObj final : public Object, public IDirect3DMaterial3 {
 public:
  MaterialObj() {
    data.dwSize = sizeof(D3DMATERIAL);
    world().materials.push_back(this);
    // Read after the push, so the new size is the one-based place of this entry.
    handle = D3DMATERIALHANDLE(world().materials.size());
  }
  // The slot is cleared and not erased, since erasing would move later materials away from their
  // handles.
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
    // The device is only checked for null: the table belongs to world(), so the handle is the same
    // for every device.
    if (!device || !h) return DDERR_INVALIDPARAMS;
    *h = handle;
    return D3D_OK;
  }
  D3DMATERIAL data{};
  D3DMATERIALHANDLE handle = 0;
};

class DeviceObj;

// A viewport that belongs to at most one device at a time. The device holds a reference to it,
// while the pointer back is plain and is cleared by DeviceObj on removal or destruction; counting
// both ways would make a cycle that frees neither. Clearing works on the device's render target,
// so it needs a device but no earlier SetViewport2.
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
    // The slot is read last, once h is known to lie between 1 and the table size, so h - 1 is in
    // bounds.
    if (h == 0 || h > world().materials.size() || !world().materials[h - 1]) return DDERR_INVALIDPARAMS;
    background = h;
    return D3D_OK;
  }
  HRESULT Clear(DWORD count, D3DRECT* rects, DWORD flags) override;
  HRESULT GetViewport2(D3DVIEWPORT2* d) override {
    if (!d) return DDERR_INVALIDPARAMS;
    // Until the first SetViewport2 the record is all zeroes; set tells that apart from a viewport
    // given those values.
    if (!set) return DDERR_INVALIDOBJECT;
    *d = data;
    return D3D_OK;
  }
  HRESULT SetViewport2(D3DVIEWPORT2* d) override {
    if (!d) return DDERR_INVALIDPARAMS;
    // Needed only at the time of the call: the data stays when the viewport is later removed from
    // its device.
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

// The drawing device. It holds references to its target, its viewports and its bound textures, and
// drops them in the destructor. Setting a state merely stores it; Rasterise works out its meaning
// at each draw and supplies a default where nothing was set. Draws are accepted only between
// BeginScene and EndScene.
class DeviceObj final : public Object, public IDirect3DDevice3 {
 public:
  DeviceObj(int drv, const DeviceSpec& s, SurfaceObject* t) : driver(drv), spec(s), target(t) {
    target->Ref();
    ++world().counters.devices_created;
  }
  ~DeviceObj() override {
    for (ViewportObj* v : viewports) {
      // Cleared before Unref, which may destroy the viewport. One that others still hold then
      // reports that it has no device.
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
    // A viewport already added, here or elsewhere, is refused; otherwise two lists could hold it
    // while it knows just one device.
    if (!vp || vp->device) return DDERR_INVALIDPARAMS;
    vp->device = this;
    vp->Ref();
    viewports.push_back(vp);
    return D3D_OK;
  }
  HRESULT DeleteViewport(IDirect3DViewport3* v) override {
    auto* vp = static_cast<ViewportObj*>(v);
    // The pointer is looked up before anything is read through it, so null or another device's
    // viewport ends in the error untouched.
    auto it = std::find(viewports.begin(), viewports.end(), vp);
    if (it == viewports.end()) return DDERR_INVALIDPARAMS;
    viewports.erase(it);
    // current has no reference of its own, so it must be dropped before the Unref below can free
    // the viewport.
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
    // Scenes do not nest, and a refused call leaves in_scene as it was.
    if (in_scene) return D3DERR_SCENE_IN_SCENE;
    if (target->lost) return DDERR_SURFACELOST;
    in_scene = true;
    ++world().counters.scenes;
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
    // The new target is referenced before the old one is let go, so setting the same surface again
    // cannot bring its count to zero in between.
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
    // A state never set reads as 0, even where drawing uses another default: D3DRENDERSTATE_ZFUNC
    // reads 0 here while Rasterise takes D3DCMP_LESSEQUAL.
    if (!value) return DDERR_INVALIDPARAMS;
    *value = StateOr0(render_states, state);
    return D3D_OK;
  }
  HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override {
    ++world().counters.render_state_sets;
    render_states[state] = value;
    return D3D_OK;
  }
  HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, DWORD fvf, void* vertices, DWORD count, DWORD flags) override {
    return Draw(type, fvf, vertices, count, nullptr, 0, flags);
  }
  HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, DWORD fvf, void* vertices, DWORD count, WORD* indices,
                               DWORD index_count, DWORD flags) override {
    if (!indices && index_count) return DDERR_INVALIDPARAMS;
    // Every index is checked before anything is drawn or counted. With count 4, index 3 passes and
    // index 4 fails the whole call.
    for (DWORD i = 0; i < index_count; ++i)
      if (indices[i] >= count) return DDERR_INVALIDPARAMS;
    return Draw(type, fvf, vertices, count, indices, index_count, flags);
  }
  HRESULT SetTexture(DWORD stage, IDirect3DTexture2* t) override {
    if (stage >= textures.size()) return DDERR_INVALIDPARAMS;
    ++world().counters.texture_sets;
    // AddRef comes before Release so that binding the texture already bound cannot free it. A null
    // t just empties the stage.
    if (t) t->AddRef();
    if (textures[stage]) textures[stage]->Release();
    textures[stage] = t;
    return D3D_OK;
  }
  HRESULT GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) override {
    // The limit of 8 matches the size of textures; change them together.
    if (!value || stage >= 8) return DDERR_INVALIDPARAMS;
    *value = StateOr0(stage_states, std::make_pair(stage, type));
    return D3D_OK;
  }
  HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) override {
    if (stage >= 8) return DDERR_INVALIDPARAMS;
    ++world().counters.stage_state_sets;
    stage_states[{stage, type}] = value;
    return D3D_OK;
  }
  HRESULT GetLightState(DWORD state, DWORD* value) override {
    if (!value) return DDERR_INVALIDPARAMS;
    *value = StateOr0(light_states, state);
    return D3D_OK;
  }
  HRESULT SetLightState(DWORD state, DWORD value) override {
    light_states[state] = value;
    return D3D_OK;
  }
  HRESULT ValidateDevice(DWORD* passes) override {
    if (passes) *passes = 1;
    return D3D_OK;
  }

  // The common end of both draw calls. All checks come first, so a refused call is neither counted
  // nor passed on. Then the call is counted, copied for the hook if there is one, and rasterised
  // if world().rasterise is on; the last two do not depend on each other. Null indices select a
  // draw in vertex order.
  HRESULT Draw(D3DPRIMITIVETYPE type, DWORD fvf, void* vertices, DWORD count, WORD* indices, DWORD index_count,
               DWORD flags) {
    if (!in_scene) return D3DERR_SCENE_NOT_IN_SCENE;
    if (target->lost) return DDERR_SURFACELOST;
    if (!vertices && count) return DDERR_INVALIDPARAMS;
    // The casts to D3DTLVERTEX below rely on this check.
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
      call.texture = textures[0];
      call.render_states = render_states;
      call.stage_states = stage_states;
      w.draw_hook(call);
    }
    if (w.rasterise) Rasterise(type, static_cast<const D3DTLVERTEX*>(vertices), count, indices, index_count);
    return D3D_OK;
  }

  // Tells an unset state from one set to 0: D3DRENDERSTATE_ZWRITEENABLE gives TRUE when unset, but
  // 0 when set to 0.
  DWORD State(DWORD state, DWORD fallback) const {
    auto it = render_states.find(state);
    return it == render_states.end() ? fallback : it->second;
  }
  // Reads stage 0, the one stage that is rasterised; the others are stored and shown to the hook.
  // A stored 0 counts as unset, so this suits types where 0 is no useful value. Arguments go
  // through stage_arg instead.
  DWORD Stage(DWORD type, DWORD fallback) const {
    auto it = stage_states.find({0, type});
    return it == stage_states.end() || it->second == 0 ? fallback : it->second;
  }

  // Draws into the render target through the reference rasteriser, with the device's states.
  void Rasterise(D3DPRIMITIVETYPE type, const D3DTLVERTEX* vertices, DWORD count, const WORD* indices,
                 DWORD index_count) {
    namespace rs = platform::raster;
    // The range check on type protects the cast to rs::PrimitiveType further down. A target that
    // is not 16 bits deep is passed over without an error, and Draw still returns D3D_OK.
    if (!vertices || !count || target->Bpp() != 16 || type < D3DPT_POINTLIST || type > D3DPT_TRIANGLEFAN) return;
    rs::RasterTarget rt;
    rt.color = reinterpret_cast<std::uint16_t*>(target->memory.get());
    rt.colorPitch = int(target->desc.lPitch);
    rt.width = int(target->desc.dwWidth);
    rt.height = int(target->desc.dwHeight);
    // Red mask 0x7C00 covers bits 10 to 14, as in 555. Any other mask is taken as 565.
    rt.format = target->desc.ddpfPixelFormat.dwRBitMask == 0x7C00 ? rs::PixelFormat::kRgb555 : rs::PixelFormat::kRgb565;
    SurfaceObject* z = target->zbuffer;
    // rt.depth points to 16-bit words, so a z-buffer of another depth is left out.
    if (z && z->Bpp() == 16) {
      rt.depth = reinterpret_cast<std::uint16_t*>(z->memory.get());
      rt.depthPitch = int(z->desc.lPitch);
    }
    if (current && current->set) {
      rt.clipLeft = int(current->data.dwX);
      rt.clipTop = int(current->data.dwY);
      rt.clipRight = int(current->data.dwX + current->data.dwWidth);
      rt.clipBottom = int(current->data.dwY + current->data.dwHeight);
    }
    rs::RasterState st;
    // Direct3D counts these values from 1, so one is taken off for the rasteriser's enum:
    // D3DCMP_LESSEQUAL, 4, becomes 3. The clamp comes first, so that 0 turns into D3DCMP_NEVER and
    // does not wrap below zero. Both lists must keep the same order.
    auto cmp = [](DWORD v) { return rs::CompareFunc(std::clamp<DWORD>(v, D3DCMP_NEVER, D3DCMP_ALWAYS) - 1); };
    auto blend = [](DWORD v) { return rs::BlendFactor(std::clamp<DWORD>(v, D3DBLEND_ZERO, D3DBLEND_SRCALPHASAT) - 1); };
    st.zEnable = State(D3DRENDERSTATE_ZENABLE, FALSE) != 0;
    st.zWriteEnable = State(D3DRENDERSTATE_ZWRITEENABLE, TRUE) != 0;
    st.zFunc = cmp(State(D3DRENDERSTATE_ZFUNC, D3DCMP_LESSEQUAL));
    st.alphaBlendEnable = State(D3DRENDERSTATE_ALPHABLENDENABLE, FALSE) != 0;
    st.srcBlend = blend(State(D3DRENDERSTATE_SRCBLEND, D3DBLEND_ONE));
    st.dstBlend = blend(State(D3DRENDERSTATE_DESTBLEND, D3DBLEND_ZERO));
    st.fogEnable = State(D3DRENDERSTATE_FOGENABLE, FALSE) != 0;
    st.fogColor = State(D3DRENDERSTATE_FOGCOLOR, 0) & 0x00FFFFFFu;
    st.specularEnable = State(D3DRENDERSTATE_SPECULARENABLE, FALSE) != 0;
    st.shadeMode = State(D3DRENDERSTATE_SHADEMODE, D3DSHADE_GOURAUD) == D3DSHADE_FLAT ? rs::ShadeMode::kFlat
                                                                                     : rs::ShadeMode::kGouraud;
    st.fillMode = rs::FillMode(std::clamp<DWORD>(State(D3DRENDERSTATE_FILLMODE, D3DFILL_SOLID), D3DFILL_POINT,
                                                 D3DFILL_SOLID) - 1);
    st.cullMode = rs::CullMode(std::clamp<DWORD>(State(D3DRENDERSTATE_CULLMODE, D3DCULL_NONE), D3DCULL_NONE,
                                                 D3DCULL_CCW) - 1);
    st.perspective = State(D3DRENDERSTATE_TEXTUREPERSPECTIVE, TRUE) != 0;
    st.colorKeyEnable = State(D3DRENDERSTATE_COLORKEYENABLE, FALSE) != 0;
    // An operation outside these four takes the fallback and does not stop the draw.
    auto op = [](DWORD v, rs::TextureOp fallback) {
      switch (v) {
        case D3DTOP_DISABLE: return rs::TextureOp::kDisable;
        case D3DTOP_SELECTARG1: return rs::TextureOp::kSelectArg1;
        case D3DTOP_SELECTARG2: return rs::TextureOp::kSelectArg2;
        case D3DTOP_MODULATE: return rs::TextureOp::kModulate;
        default: return fallback;
      }
    };
    auto arg = [](DWORD v) {
      switch (v & 0xF) {
        case D3DTA_CURRENT: return rs::TextureArg::kCurrent;
        case D3DTA_TEXTURE: return rs::TextureArg::kTexture;
        case D3DTA_SPECULAR: return rs::TextureArg::kSpecular;
        default: return rs::TextureArg::kDiffuse;
      }
    };
    // Looks in the map directly, because a stored 0 is a real argument here and must not be
    // replaced as Stage would do.
    auto stage_arg = [&](DWORD type, DWORD fallback) {
      auto it = stage_states.find({0, type});
      return arg(it == stage_states.end() ? fallback : it->second);
    };
    st.colorOp = op(Stage(D3DTSS_COLOROP, D3DTOP_MODULATE), rs::TextureOp::kModulate);
    st.colorArg1 = stage_arg(D3DTSS_COLORARG1, D3DTA_TEXTURE);
    st.colorArg2 = stage_arg(D3DTSS_COLORARG2, D3DTA_DIFFUSE);
    st.alphaOp = op(Stage(D3DTSS_ALPHAOP, D3DTOP_SELECTARG1), rs::TextureOp::kSelectArg1);
    st.alphaArg1 = stage_arg(D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
    st.alphaArg2 = stage_arg(D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
    st.addressU = Stage(D3DTSS_ADDRESSU, D3DTADDRESS_WRAP) == D3DTADDRESS_CLAMP ? rs::TextureAddress::kClamp
                                                                              : rs::TextureAddress::kWrap;
    st.addressV = Stage(D3DTSS_ADDRESSV, D3DTADDRESS_WRAP) == D3DTADDRESS_CLAMP ? rs::TextureAddress::kClamp
                                                                              : rs::TextureAddress::kWrap;
    st.filter = Stage(D3DTSS_MAGFILTER, D3DTFG_POINT) == D3DTFG_LINEAR ? rs::TextureFilter::kLinear
                                                                       : rs::TextureFilter::kPoint;
    // tex and palette live outside the block below because st and tex point to them until the draw
    // at the end.
    rs::RasterTexture tex;
    std::uint32_t palette[256];
    if (SurfaceObject* t = SurfaceObject::From(textures[0])) {
      if (t->lost) return;
      const DDPIXELFORMAT& f = t->desc.ddpfPixelFormat;
      tex.texels = t->memory.get();
      tex.width = int(t->desc.dwWidth);
      tex.height = int(t->desc.dwHeight);
      tex.pitch = int(t->desc.lPitch);
      const bool alpha = (f.dwFlags & DDPF_ALPHAPIXELS) && f.dwRGBAlphaBitMask;
      switch (t->Bpp()) {
        case 8: {
          tex.format = rs::TexelFormat::kPal8;
          // Zeroed, so a surface without a palette is drawn with opaque black entries.
          PALETTEENTRY e[256] = {};
          if (t->palette) t->palette->GetEntries(0, 0, 256, e);
          for (int i = 0; i < 256; ++i)
            palette[i] = 0xFF000000u | (DWORD(e[i].peRed) << 16) | (DWORD(e[i].peGreen) << 8) | e[i].peBlue;
          tex.palette = palette;
          break;
        }
        case 16:
          // The alpha formats are tried first: a 1555 texture also has red mask 0x7C00 and would
          // otherwise lose its alpha bit.
          if (alpha && f.dwRGBAlphaBitMask == 0x8000) tex.format = rs::TexelFormat::kArgb1555;
          else if (alpha && f.dwRGBAlphaBitMask == 0xF000) tex.format = rs::TexelFormat::kArgb4444;
          else if (f.dwRBitMask == 0x7C00) tex.format = rs::TexelFormat::kXrgb1555;
          else tex.format = rs::TexelFormat::kRgb565;
          break;
        case 32: tex.format = alpha ? rs::TexelFormat::kArgb8888 : rs::TexelFormat::kXrgb8888; break;
        default: return;
      }
      tex.hasColorKey = t->has_src_key;
      tex.colorKey = t->src_key.dwColorSpaceLowValue;
      st.texture = &tex;
    }
    // Checks only the size. The memcpy below also needs the fields in the same order, which has to
    // be kept by hand.
    static_assert(sizeof(rs::RasterVertex) == sizeof(D3DTLVERTEX), "the same eight words");
    std::vector<rs::RasterVertex> rv(count);
    std::memcpy(rv.data(), vertices, sizeof(D3DTLVERTEX) * count);
    const auto prim = rs::PrimitiveType(DWORD(type) - 1);
    if (indices)
      rs::DrawIndexedPrimitive(st, rt, prim, rv.data(), count, indices, index_count);
    else
      rs::DrawPrimitive(st, rt, prim, rv.data(), count);
  }

  int driver;
  DeviceSpec spec;
  SurfaceObject* target;
  std::vector<ViewportObj*> viewports;
  ViewportObj* current = nullptr;
  bool in_scene = false;
  std::map<DWORD, DWORD> render_states;
  std::map<DWORD, DWORD> light_states;
  std::map<std::pair<DWORD, DWORD>, DWORD> stage_states;
  std::array<IDirect3DTexture2*, 8> textures{};
};

// Does the work of both Clear and Clear2. With explicit_color false the colour comes from the
// background material, or is 0 if none was set or it has since been destroyed. The flags pick the
// target, the z-buffer or both, and each rectangle is cut to the target before it is filled.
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
        // Rounds to the nearest step: 0.5 gives 127.5 + 0.5 = 128, and 1.0 gives 255.5, cut to
        // 255. The clamp keeps a channel from spilling into its neighbour's bits.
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
    // A rectangle outside the target turns inside out when cut: on a target 640 wide, 700 to 800
    // becomes 700 to 640 and is skipped.
    if (r.left >= r.right || r.top >= r.bottom) continue;
    if (flags & D3DCLEAR_TARGET) t->Fill(r, PackColor(t->desc.ddpfPixelFormat, color));
    if ((flags & D3DCLEAR_ZBUFFER) && t->zbuffer) {
      const DWORD depth_bits = t->zbuffer->desc.ddpfPixelFormat.dwZBufferBitDepth;
      // The largest depth value: 16 bits give 65535, so z 0.5 is stored as 32767. From 32 bits on
      // it is fixed at what a DWORD can hold.
      const double max = depth_bits >= 32 ? 4294967295.0 : double((1ull << depth_bits) - 1);
      t->zbuffer->Fill(r, DWORD(std::clamp(double(z), 0.0, 1.0) * max));
    }
  }
  return D3D_OK;
}

HRESULT ViewportObj::Clear(DWORD count, D3DRECT* rects, DWORD flags) {
  // This call has no depth argument, so the z-buffer is cleared to 1.0, its largest value.
  return ClearViewport(this, count, rects, flags, false, 0, 1.0f);
}
HRESULT ViewportObj::Clear2(DWORD count, D3DRECT* rects, DWORD flags, D3DCOLOR color, D3DVALUE z, DWORD) {
  return ClearViewport(this, count, rects, flags, true, color, z);
}

// Has no reference count of its own: references taken here are counted by dd, so holding either
// one keeps both alive. The other methods add the driver number where it is needed and leave the
// work to free functions.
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
  // A plain pointer: dd owns this object, so a counted reference would keep dd alive for good.
  DirectDrawObject* dd;
};

}  // namespace

// The DirectDraw object owns its Direct3D face and deletes it with itself.
IDirect3D3* NewDirect3D(DirectDrawObject* dd) { return new Direct3DObject(dd); }
void DeleteDirect3D(IDirect3D3* d3d) { delete static_cast<Direct3DObject*>(d3d); }

// The callback receives writable pointers, so it gets copies of the specs and descriptions. Name
// and description are copied into buffers with a closing zero, which last only until the callback
// returns.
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
  // A device counts as hardware when its hardware description has a colour model. Only then must
  // the target and its z-buffer lie in video memory, and the same choice picks the description
  // whose bit depths are tested below.
  const bool hardware = spec->hardware.dcmColorModel != 0;
  if (hardware && !target->InVideo()) return D3DERR_SURFACENOTINVIDMEM;
  if (hardware && target->zbuffer && !target->zbuffer->InVideo()) return D3DERR_ZBUFF_NEEDS_VIDEOMEMORY;
  const D3DDEVICEDESC& desc = hardware ? spec->hardware : spec->software;
  // Stays 0 for a depth not listed, so the test below fails and the target is refused.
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

// An unknown device is an error, while a device without z-buffer formats succeeds with no callback
// at all.
HRESULT EnumZFormatsOf(int driver, REFCLSID guid, LPD3DENUMPIXELFORMATSCALLBACK cb, void* ctx) {
  if (!cb) return DDERR_INVALIDPARAMS;
  const DeviceSpec* spec = FindDevice(driver, guid);
  if (!spec) return D3DERR_INVALID_DEVICE;
  std::vector<DDPIXELFORMAT> formats = spec->zbuffer_formats;
  for (DDPIXELFORMAT& f : formats)
    if (cb(&f, ctx) == D3DENUMRET_CANCEL) break;
  return D3D_OK;
}

// The new viewport has no device yet; until AddViewport, SetViewport2 and both clears fail.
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
