// The display object: mode lists, display modes, frames, and DirectDraw lending.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/display/d3d/d3d_interface.h"
#include "engine/display/lib2d/lib2d_font.h"
#include "engine/display/lib2d/lib2d_sprite.h"
#include "engine/display/lib2d/surface_lock.h"
#include "engine/world/front/front.h"
#include "engine/world/front/pixel_repack.h"
#include "engine/world/render_context.h"

namespace {

constexpr std::int32_t kFirstClearColour = std::int32_t(0xF0F0F0F0u);

std::int64_t Area(const stDisplayMode& m) { return std::int64_t(m.wWidth) * m.wHeight; }

Masks16 ScreenMasks() {
  const DDPIXELFORMAT& f = g_D3D.m_ScreenFormat;
  return Masks16{f.dwRBitMask, f.dwGBitMask, f.dwBBitMask};
}

}  // namespace

CRendererObject::CRendererObject(HWND window, const char* registry_key) : window_(window) {
  // A colour written as 0x00RRGGBB never equals this start value, so the first GiveBackground with
  // one always reaches the display layer.
  options_.dwClearColour = kFirstClearColour;
  options_.bKeep3D = 1;
  const std::string key = std::string(registry_key && *registry_key ? registry_key : "Software\\Brevant") + "\\Zolvane";
  g_D3D.Init(window, key.c_str());
  BuildModeLists();
}

// Each destroy call must take its object out of the table or list, or these loops would not end;
// RemoveAndDelete does so for sprites and fonts.
CRendererObject::~CRendererObject() {
  while (!sprites_.empty()) DestroySprite(sprites_.back());
  while (!fonts_.empty()) DestroyFont(fonts_.back());
  // DestroyDarkBox takes handles and not slot numbers, and a bare 0 counts as no handle, so the
  // high bit goes on. The 2D objects go before Shutdown.
  for (int i = 0; i < kDarkBoxHandles; ++i)
    if (dark_handles_[i]) DestroyDarkBox(std::int32_t(std::uint32_t(i) | 0x80000000u));
  g_D3D.Shutdown();
  while (views_) DestroyView(views_);
}

void CRendererObject::BuildModeLists() {
  int lists = 0;
  for (int d = 0; d < g_D3D.m_iDriverCount; ++d) {
    const stD3DDriver& driver = g_D3D.m_aDrivers[d];
    for (int k = 0; k < driver.iDeviceCount && lists < kMaxModeLists; ++k) {
      // Held through a unique_ptr so that the address put into mode_lists_ stays good while
      // mode_store_ grows and moves its elements.
      auto store = std::make_unique<ModeListStore>();
      for (int m = 0; m < driver.iModeCount; ++m) {
        const stD3DMode& mode = driver.modes[m];
        if (!g_D3D.IsModeAvailable(mode.iWidth, mode.iHeight, d, k)) continue;
        const stDisplayMode entry{std::uint16_t(mode.iWidth), std::uint16_t(mode.iHeight), mode.iBpp};
        // Inserts by rising area, equal areas in driver order: 800 x 600 goes between 640 x 480
        // and 1024 x 768, and 640 x 480 at a second depth goes after the first.
        auto at = store->entries.begin();
        while (at != store->entries.end() && Area(*at) <= Area(entry)) ++at;
        store->entries.insert(at, entry);
      }
      const stD3DDevice& device = driver.devices[k];
      // Taken only after the last insert, since an insert can move the entries and leave an
      // earlier data() pointer stale.
      store->list = stModeList{&device, std::int32_t(store->entries.size()), device.bHardware,
                               std::uint8_t(device.iColorModel == 1), store->entries.data()};
      mode_lists_[lists++] = &store->list;
      mode_store_.push_back(std::move(store));
    }
  }
  // The null ends the array for readers such as CPerfTest::Run, so mode_lists_ needs one slot
  // beyond kMaxModeLists.
  mode_lists_[lists] = nullptr;
}

stModeList** CRendererObject::GetModeLists() { return mode_lists_; }

bool CRendererObject::FindDevice(const stModeList* list, int* driver, int* device) const {
  for (int d = 0; d < g_D3D.m_iDriverCount; ++d)
    for (int k = 0; k < g_D3D.m_aDrivers[d].iDeviceCount; ++k)
      if (&g_D3D.m_aDrivers[d].devices[k] == list->pDevice) {
        *driver = d, *device = k;
        return true;
      }
  return false;
}

bool CRendererObject::SetDisplayMode(stModeList* list, const stDisplayMode* mode) {
  int driver, device;
  if (!list || !mode || !FindDevice(list, &driver, &device)) return false;
  const stD3DDriver& d = g_D3D.m_aDrivers[driver];
  bool listed = false;
  for (int m = 0; m < d.iModeCount && !listed; ++m)
    listed = d.modes[m].iWidth == mode->wWidth && d.modes[m].iHeight == mode->wHeight && d.modes[m].iBpp == mode->iBpp;
  // In a window an unlisted size or depth is let through to SetVideoMode; only full screen insists
  // on a listed mode.
  if (options_.bFullScreen && !listed) return false;
  g_D3D.SetWindowed(options_.b2DMode ? SETWINDOWED_2D : SETWINDOWED_3D, options_.bKeep3D);
  // Read before SetVideoMode can replace the screen format, as sprite pixels are still packed in
  // this layout.
  const Masks16 before = ScreenMasks();
  if (!g_D3D.SetVideoMode(driver, mode->wWidth, mode->wHeight,
                          options_.bFullScreen ? WINDOW_KIND_FULLSCREEN : WINDOW_KIND_WINDOW, device, mode->iBpp, 0))
    return false;
  mode_set_ = true;
  const Masks16 after = ScreenMasks();
  // Before the first mode there is no layout to convert from.
  const bool had_layout = before.r && before.g && before.b;
  if (had_layout && (before.r != after.r || before.g != after.g || before.b != after.b)) RepackSprites(before, after);
  if (engine_) {
    if (list->bHardware) {
      engine_->Context()->set_mode(kModeHardware);
    } else {
      g_D3D.ReleaseVertexBuffer();
      engine_->Context()->set_mode(kModeCollect);
    }
    engine_->DisplayModeSet();
  }
  return true;
}

// Leaves both outputs alone until a mode has been set. The list names no modes, but its device and
// hardware flag are what SetDisplayMode reads, so it can be passed back there.
bool CRendererObject::GetCurrentMode(stModeList* list, stDisplayMode* mode) {
  if (!mode_set_) return false;
  *list = stModeList{&g_D3D.m_aDrivers[g_D3D.m_iDriver].devices[g_D3D.m_iDevice], 0,
                     std::uint8_t(g_D3D.m_iRenderMode == D3DMODE_HARDWARE), 0, nullptr};
  *mode = stDisplayMode{std::uint16_t(g_D3D.m_iWidth), std::uint16_t(g_D3D.m_iHeight), g_D3D.m_iBpp};
  return true;
}

// The clear colour is left out because it records what GiveBackground last sent; changing it here
// would make that method skip a needed call.
void CRendererObject::SetOptions(const stRenderOptions* o) {
  options_.bFullScreen = o->bFullScreen;
  options_.b2DMode = o->b2DMode;
  options_.bKeep3D = o->bKeep3D;
}

stRenderOptions* CRendererObject::GetOptions(stRenderOptions* o) {
  *o = options_;
  return o;
}

void CRendererObject::Flip() {
  if (!MayDraw()) return;
  g_D3D.EndFrame();
  if (engine_) engine_->FrameFlipped();
}

void CRendererObject::GiveBackground(std::int32_t colour) {
  if (colour == options_.dwClearColour) return;
  g_D3D.SetBackgroundColor((colour >> 16) & 255, (colour >> 8) & 255, colour & 255);
  options_.dwClearColour = colour;
}

namespace {

// A 0x00RRGGBB colour in the back buffer's 16-bit layout.
DWORD PackTo16(std::int32_t colour, const Masks16& to) {
  const Masks16 from{0xFF0000u, 0x00FF00u, 0x0000FFu};
  // 0xFF8040 into 5-6-5 masks gives 31, 32 and 8, packed as 0xFC08.
  return RepackPixel16(std::uint32_t(colour) & 0xFFFFFFu, from, to);
}

}  // namespace

void CRendererObject::ClearViewRectangle(const stViewDesc& d) {
  if (!d.bClear || !g_D3D.m_pRender) return;
  RECT r{d.iX, d.iY, d.iX + d.iWidth, d.iY + d.iHeight};
  DDBLTFX fx{};
  fx.dwSize = sizeof fx;
  fx.dwFillColor = PackTo16(d.iBackground, ScreenMasks());
  g_D3D.m_pRender->Blt(&r, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx);
}

bool CRendererObject::Clear(std::int32_t clear_flag) {
  if (!MayDraw()) return false;
  // Ends the wait that RestoreTextures began: TexturesRestored answers true from the first
  // permitted Clear on.
  textures_ready_ = true;
  if (views_) {
    const stViewDesc& head = views_->Desc();
    GiveBackground(head.iBackground);
    if (g_D3D.m_iRenderMode != D3DMODE_HARDWARE && head.bClear && g_D3D.m_pRender) {
      const Masks16 m = ScreenMasks();
      // The 5-5-5 masks add up to 0x7FFF and the 5-6-5 masks to 0xFFFF, so the sum tells them
      // apart; anything else is packed as 5-6-5.
      const Masks16 layout = m.r + m.g + m.b == 0x7FFFu ? Masks16{0x7C00u, 0x03E0u, 0x001Fu}
                                                        : Masks16{0xF800u, 0x07E0u, 0x001Fu};
      g_D3D.m_FillFx.dwFillColor = PackTo16(head.iBackground, layout);
    }
  }
  // Full screen, or with no view, the frame's own clear is used, by the head view's flag or the
  // caller's. In a window the frame begins with flag 0, and each active view then fills only its
  // own rectangle.
  if (options_.bFullScreen || !views_) return g_D3D.BeginFrame(views_ ? views_->Desc().bClear : clear_flag);
  const bool begun = g_D3D.BeginFrame(0);
  for (CViewObject* v = views_; v; v = v->Next()) {
    if (!v->Desc().bActive) continue;
    GiveBackground(v->Desc().iBackground);
    ClearViewRectangle(v->Desc());
  }
  return begun;
}

bool CRendererObject::UpdateWindowOrigin() { return g_D3D.UpdateClientOrigin(); }

// The layer pauses by one state value; the second value has no use there.
std::int32_t CRendererObject::Pause(std::int32_t state, std::int32_t) {
  g_D3D.Pause(state);
  return 1;
}

CView* CRendererObject::CreateView() {
  void* shared = views_ ? views_->Viewport().owner : nullptr;
  auto* view = new CViewObject(&views_);
  view->Viewport().owner = shared;
  if (engine_) {
    stEngineOptions o;
    view->MutableDesc().bSingleCell = engine_->GetOptions(&o)->bCellObjects;
  }
  view->SetEngine(engine_);
  return view;
}

void CRendererObject::DestroyView(CView* view) { delete static_cast<CViewObject*>(view); }

std::int32_t CRendererObject::Fade(float amount, std::int32_t red, std::int32_t green, std::int32_t blue) {
  if (!MayDraw()) return 0;
  g_D3D.FadeScreen(amount, red, green, blue);
  return 1;
}

std::int32_t CRendererObject::ReportError(const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  // Longer text is cut to 255 characters. It is passed on through "%s" so that a percent sign in
  // it is not read as a format again.
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return CD3DInterface::ReportError(&g_D3D, "%s", text);
}

// Counters 13 to 20 describe one view: the last view's stand.
stRenderStats* CRendererObject::GetStatistics() {
  // Two views with 10 and 5 in counter 0 give 15, but in counter 13 they give 5. The result lives
  // in the object and the next call overwrites it.
  statistics_ = stRenderStats{};
  for (CViewObject* v = views_; v; v = v->Next())
    for (int i = 0; i < kRenderStatCount; ++i) {
      const std::int32_t c = v->Counters().aiCounter[i];
      if (i >= 13 && i <= 20) statistics_.aiCounter[i] = c;
      else statistics_.aiCounter[i] += c;
    }
  return &statistics_;
}

bool CRendererObject::IsModeAvailable(std::int32_t width, std::int32_t height) {
  return g_D3D.IsModeAvailable(width, height, -1, -1);
}

std::int32_t CRendererObject::GetMaxTextureSize() { return g_D3D.m_iMaxTextureEdge; }

std::int32_t CRendererObject::RestoreTextures() {
  if (!g_D3D.m_pDD || g_D3D.m_iRenderMode != D3DMODE_HARDWARE) return 0;
  g_D3D.ReleaseRenderTexture();
  g_D3D.DropVideoTextures();
  lib2d::RaiseSurfaceRestore();
  textures_ready_ = false;
  return 1;
}

bool CRendererObject::TexturesRestored() { return textures_ready_; }

// ----------------------------------------------------------------------------------------------
// DirectDraw lending: while the movie player holds the objects the layer has none.

namespace {

// QueryInterface adds a reference for the borrower and Release drops the layer's own, so after
// this the object belongs to the borrower and g_D3D holds null.
template <typename Lent, typename Own>
void Lend(Own** own, const GUID& iid, Lent** out) {
  *out = nullptr;
  if (!*own) return;
  (*own)->QueryInterface(iid, reinterpret_cast<void**>(out));
  (*own)->Release();
  *own = nullptr;
}

template <typename Lent, typename Own>
void TakeBack(Lent** lent, const GUID& iid, Own** own) {
  if (*lent) {
    (*lent)->QueryInterface(iid, reinterpret_cast<void**>(own));
    (*lent)->Release();
  }
  *lent = nullptr;
}

}  // namespace

void CRendererObject::GetDirectDraw2(IDirectDraw2** dd, IDirectDrawSurface2** front, IDirectDrawSurface2** back) {
  // A second lending would find the layer's pointers already null and overwrite the borrower's
  // outputs with null, losing the references.
  if (!dd || !front || !back || lent_) return;
  Lend(&g_D3D.m_pDD, IID_IDirectDraw2, dd);
  Lend(&g_D3D.m_pFront, IID_IDirectDrawSurface2, front);
  Lend(&g_D3D.m_pBack, IID_IDirectDrawSurface2, back);
  lent_ = true;
}

void CRendererObject::ReturnDirectDraw2(IDirectDraw2** dd, IDirectDrawSurface2** front, IDirectDrawSurface2** back) {
  if (!dd || !front || !back || !lent_) return;
  // The layer works on the version 4 interfaces, so those are asked for and not the version 2 ones
  // it lent.
  TakeBack(dd, IID_IDirectDraw4, &g_D3D.m_pDD);
  TakeBack(front, IID_IDirectDrawSurface4, &g_D3D.m_pFront);
  TakeBack(back, IID_IDirectDrawSurface4, &g_D3D.m_pBack);
  lent_ = false;
}
