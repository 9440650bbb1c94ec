// The Direct3D layer's construction, DirectX version probe, registry cache of per-driver memory
// and the enumeration of drivers, display modes and devices.
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/display/d3d/d3d_interface.h"
#include "engine/display/d3d/surface_formats.h"
#include "platform/directx/ddraw_util.h"
#include "platform/win32/module.h"
#include "platform/win32/registry.h"
#include "platform/win32/system_info.h"

// Finds out what the machine's display hardware can do and fills the driver table that mode
// selection reads. Init checks the DirectX version, moves the registry cache into m_Cache, reads
// the desktop mode and starts the driver enumeration. DriverEnumCallback hands accepted drivers to
// AddDriver, which collects display modes and devices through two further callbacks and then
// judges which modes fit into video memory. The callbacks share m_pDD, m_pD3D, m_iEnumDriver and
// m_EnumCaps, which AddDriver sets before they run. The registry list is emptied by Init and
// written again as devices are enumerated, and IsModeAvailable answers from the finished table.
CD3DInterface g_D3D;

namespace {

// Decimal bytes, so a machine reporting 33,554,432 bytes (32 MB) counts as low on memory and one
// reporting 67,108,864 (64 MB) does not.
constexpr std::size_t kLowMemory = 48000000;

// Copies at most `size` - 1 characters and always terminates.
void CopyText(char* dst, std::size_t size, const char* src) {
  // With no room there is not even space for the terminator, and `size` - 1 below would wrap round
  // to a huge length.
  if (!size) return;
  // A null source gives an empty string. With `size` 4, "abcdef" is stored as "abc".
  const std::size_t n = src ? strnlen(src, size - 1) : 0;
  if (n) std::memcpy(dst, src, n);
  dst[n] = '\0';
}

void Upper(char* dst, std::size_t size, const char* src) {
  CopyText(dst, size, src);
  // The cast matters for characters above 127: where char is signed they would reach toupper as
  // negative values, which it does not accept.
  for (char* p = dst; *p; ++p) *p = char(std::toupper(static_cast<unsigned char>(*p)));
}

// True only for a value of exactly the DWORD type and size. After false, *value must not be used,
// since a value of another type may already have been written into it. A null key counts as a
// missing value.
bool QueryDword(HKEY key, const char* name, DWORD* value) {
  DWORD type = 0, size = sizeof(DWORD);
  return key && RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) == ERROR_SUCCESS &&
         type == REG_DWORD && size == sizeof(DWORD);
}

// A null key is ignored, so Init can run to its end without any registry access.
void SetDword(HKEY key, const char* name, DWORD value) {
  if (key) RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

using DirectDrawCreateFn = HRESULT (*)(GUID*, IDirectDraw**, IUnknown*);

// The presence of DirectInput's entry point (the probe loads nothing else of it).
bool ProbeDirectInput(CD3DInterface* layer) {
  // The library is loaded just for the test and released again, so the result has to be worked out
  // before FreeLibrary. Both failures show a message box.
  HMODULE dinput = LoadLibraryA("DINPUT.DLL");
  if (!dinput) {
    CD3DInterface::ReportError(layer, "Couldn't LoadLibrary DInput!");
    return false;
  }
  bool ok = GetProcAddress(dinput, "DirectInputCreateA") != nullptr;
  if (!ok) CD3DInterface::ReportError(layer, "Couldn't GetProcAddress DInputCreate!");
  FreeLibrary(dinput);
  return ok;
}

}  // namespace

CD3DInterface::CD3DInterface() {
  MEMORYSTATUS status{};
  status.dwLength = sizeof status;
  GlobalMemoryStatus(&status);
  m_dwPhysicalMemory = status.dwTotalPhys;
  m_bLowMemory = status.dwTotalPhys < kLowMemory ? 1 : 0;
  InitBuckets();
  m_iRenderMode = D3DMODE_HARDWARE;
  SetFogRange(0.9f, -100.0f, -1000.0f, -1000.0f);
  m_bTextureFiltering = 1;
  m_bModeChanged = 1;
}

CD3DInterface::~CD3DInterface() { Shutdown(); }

// Turns a depth into the bit used in Direct3D's depth masks. An unlisted depth gives 0, which
// matches no mask, so DeviceEnumCallback then marks the device as unable to render at desktop
// depth.
DWORD CD3DInterface::BitDepthFlag(int bits) {
  switch (bits) {
    case 1: return DDBD_1;
    case 2: return DDBD_2;
    case 4: return DDBD_4;
    case 8: return DDBD_8;
    case 16: return DDBD_16;
    case 24: return DDBD_24;
    case 32: return DDBD_32;
    default: return 0;
  }
}

// Climbs from one interface to the next and reports the highest step reached: 0x100 for
// DirectDraw, 0x200 for IDirectDraw2, 0x300 for DirectInput, 0x500 for IDirectDrawSurface3 and
// 0x600 for IDirectDrawSurface4. Returns true for 0x600 alone. Either output pointer may be null.
bool CD3DInterface::GetDXVersion(DWORD* version, DWORD* platform_id) {
  DWORD v = 0, p = 0;
  OSVERSIONINFOA os{};
  os.dwOSVersionInfoSize = sizeof os;
  auto done = [&](DWORD ver, DWORD plat) {
    if (version) *version = ver;
    if (platform_id) *platform_id = plat;
    return ver == 0x600;
  };
  if (!GetVersionExA(&os)) return done(0, 0);
  if (os.dwPlatformId == VER_PLATFORM_WIN32_NT) {
    p = 2;
    // An NT system older than 4 reports platform 0 as well, although `p` is already set.
    if (os.dwMajorVersion < 4) return done(0, 0);
    // NT 4 is judged by DirectInput alone and gets 0x300 at most, so Init refuses to start there.
    if (os.dwMajorVersion == 4) {
      v = 0x200;
      if (ProbeDirectInput(this)) v = 0x300;
      return done(v, p);
    }
  } else {
    p = 1;
  }

  HMODULE ddraw = LoadLibraryA("DDRAW.DLL");
  if (!ddraw) return done(0, 0);
  auto create = reinterpret_cast<DirectDrawCreateFn>(GetProcAddress(ddraw, "DirectDrawCreate"));
  if (!create) {
    ReportError(this, "Couldn't LoadLibrary DDraw!");
    FreeLibrary(ddraw);
    return done(0, p);
  }
  IDirectDraw* dd = nullptr;
  if (FAILED(create(nullptr, &dd, nullptr)) || !dd) {
    ReportError(this, "Couldn't create DDraw!");
    FreeLibrary(ddraw);
    return done(0, p);
  }
  v = 0x100;
  IDirectDraw2* dd2 = nullptr;
  if (FAILED(dd->QueryInterface(IID_IDirectDraw2, reinterpret_cast<void**>(&dd2)))) {
    ReportError(this, "Couldn't QI DDraw2!");
    dd->Release();
    FreeLibrary(ddraw);
    return done(v, p);
  }
  // The interface is needed just as proof that it exists; the steps below go on with `dd`.
  dd2->Release();
  v = 0x200;
  if (!ProbeDirectInput(this)) {
    dd->Release();
    FreeLibrary(ddraw);
    return done(v, p);
  }
  v = 0x300;
  // DirectDraw wants a cooperative level before it creates surfaces. A failure here or at the
  // primary surface reports version 0, not the 0x300 reached so far.
  if (FAILED(dd->SetCooperativeLevel(nullptr, DDSCL_NORMAL))) {
    ReportError(this, "Couldn't Set coop level");
    dd->Release();
    FreeLibrary(ddraw);
    return done(0, p);
  }
  DDSURFACEDESC desc{};
  desc.dwSize = sizeof desc;
  desc.dwFlags = DDSD_CAPS;
  desc.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
  IDirectDrawSurface* primary = nullptr;
  if (FAILED(dd->CreateSurface(&desc, &primary, nullptr)) || !primary) {
    ReportError(this, "Couldn't CreateSurface");
    dd->Release();
    FreeLibrary(ddraw);
    return done(0, p);
  }
  // Failing this query is no error and shows no box: the version stays at 0x300, or at 0x500 when
  // just the next query fails.
  IDirectDrawSurface3* s3 = nullptr;
  if (SUCCEEDED(primary->QueryInterface(IID_IDirectDrawSurface3, reinterpret_cast<void**>(&s3)))) {
    s3->Release();
    v = 0x500;
    IDirectDrawSurface4* s4 = nullptr;
    if (SUCCEEDED(primary->QueryInterface(IID_IDirectDrawSurface4, reinterpret_cast<void**>(&s4)))) {
      s4->Release();
      v = 0x600;
    }
  }
  // The objects go before the library, because their Release code lives inside DDRAW.DLL.
  primary->Release();
  dd->Release();
  FreeLibrary(ddraw);
  return done(v, p);
}

// Can be called again: the driver count, the failure flag and the cache are reset first. Returns
// false for a DirectX version below 0x600, an unreadable desktop mode or a failed enumeration.
// Registry trouble does not stop it; the memory figures are then measured instead of looked up.
bool CD3DInterface::Init(HWND window, const char* key_path) {
  m_hWnd = window;
  CopyText(m_szKeyPath, sizeof m_szKeyPath, key_path);
  m_iDriverCount = 0;
  m_bEnumFailed = false;
  DWORD platform_id = 0;
  GetDXVersion(&m_dwDxVersion, &platform_id);
  if (m_dwDxVersion < 0x600) {
    ReportError(this, "DirectX initialisation failed!");
    return false;
  }

  // Drop what an earlier start left in memory.
  for (int i = 0; i < m_Cache.iCount; ++i) std::free(m_Cache.apszDescription[i]);
  // Has to follow the loop that frees the descriptions, since this clears the pointers and the
  // count that loop needs.
  m_Cache = stDriverCache{};

  HKEY key = nullptr;
  // If the key can be neither opened nor created, `key` stays null and the registry steps below do
  // nothing.
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, m_szKeyPath, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) {
    char cls[] = "Zolvane";
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, m_szKeyPath, 0, cls, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                        &key, nullptr) != ERROR_SUCCESS)
      key = nullptr;
    m_Cache.bDirty = 1;
  }
  SetDword(key, "LastDxVersion", m_dwDxVersion);

  HKEY list = nullptr;
  char list_class[] = "DriverList";
  auto create_list = [&]() {
    if (key && RegCreateKeyExA(key, "DriverList", 0, list_class, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                               &list, nullptr) != ERROR_SUCCESS)
      list = nullptr;
  };
  if (!key || RegOpenKeyExA(key, "DriverList", 0, KEY_ALL_ACCESS, &list) != ERROR_SUCCESS) list = nullptr;
  DWORD number = 0;
  // Without a DriverNumber nothing has been cached yet, so there are no entries to read and an
  // empty list is enough.
  if (!QueryDword(key, "DriverNumber", &number)) {
    SetDword(key, "DriverNumber", 0);
    m_Cache.bDirty = 1;
    if (!list) create_list();
  } else if (list) {
    // The cache holds 24 entries; a larger count in the registry is not trusted further.
    if (number > DWORD(D3D_MAX_CACHE)) number = D3D_MAX_CACHE;
    for (DWORD i = 0; i < number; ++i) {
      char name[32];
      char description[64];
      DWORD type = 0, size = sizeof description;
      std::snprintf(name, sizeof name, "Driver%d", int(i));
      bool ok = RegQueryValueExA(list, name, nullptr, &type, reinterpret_cast<BYTE*>(description), &size) ==
                    ERROR_SUCCESS &&
                type == REG_SZ;
      // Registry strings may lack their terminator. "abc" stored with its terminator has size 4
      // and gets another zero at index 4; a text filling all 64 bytes loses its last one.
      if (ok) description[size < sizeof description ? size : sizeof description - 1] = '\0';
      DWORD video = 0, text = 0;
      std::snprintf(name, sizeof name, "VideoMem%0d", int(i));
      // The query stands before `&& ok` so that it runs even after an earlier failure; `ok` still
      // stays false once anything has failed.
      ok = QueryDword(list, name, &video) && ok;
      std::snprintf(name, sizeof name, "TextMem%0d", int(i));
      ok = QueryDword(list, name, &text) && ok;
      BYTE id[16];
      size = sizeof id;
      std::snprintf(name, sizeof name, "DeviceID%0d", int(i));
      ok = RegQueryValueExA(list, name, nullptr, &type, id, &size) == ERROR_SUCCESS && type == REG_BINARY &&
           size == sizeof id && ok;
      // An incomplete entry is skipped without taking a place, so the entries in m_Cache stay
      // contiguous and their index can differ from the registry's.
      if (!ok) continue;
      const int n = m_Cache.iCount++;
      m_Cache.apszDescription[n] = strdup(description);
      m_Cache.adwVideoMem[n] = video;
      m_Cache.adwTextMem[n] = text;
      std::memcpy(m_Cache.aDeviceId[n], id, sizeof id);
    }
    RegCloseKey(list);
    list = nullptr;
    // The entries now live in m_Cache. The list is deleted and made again empty so that values of
    // drivers no longer present do not linger; DeviceEnumCallback fills it anew.
    RegDeleteKeyA(key, "DriverList");
    create_list();
    m_Cache.bDirty = 1;
  } else {
    create_list();
    m_Cache.bDirty = 1;
  }
  if (list) RegCloseKey(list);
  // DeviceEnumCallback takes this number as the next free index and raises it, so it has to be 0
  // before the enumeration starts.
  SetDword(key, "DriverNumber", 0);
  if (key) RegCloseKey(key);

  // Needed before the enumeration: DeviceEnumCallback compares devices with m_iDesktopBpp and
  // decides by it whether to switch the display.
  if (!ReadDesktopMode()) return false;
  if (FAILED(DirectDrawEnumerateA(DriverEnumCallback, this))) {
    Error(0);
    return false;
  }
  // A callback that stops the enumeration does not make DirectDrawEnumerate fail, so AddDriver's
  // failure is carried out through this flag.
  if (m_bEnumFailed) return false;
  // Read once more because the device tests may have switched the display mode in between.
  return ReadDesktopMode();
}

// Uses a DirectDraw object of its own and releases it on both paths, leaving the layer's m_pDD
// alone.
bool CD3DInterface::ReadDesktopMode() {
  IDirectDraw* dd = nullptr;
  if (FAILED(DirectDrawCreate(nullptr, &dd, nullptr)) || !dd) {
    Error(1);
    return false;
  }
  DDSURFACEDESC desc{};
  desc.dwSize = sizeof desc;
  if (FAILED(dd->GetDisplayMode(&desc))) {
    dd->Release();
    Error(2);
    return false;
  }
  m_iDesktopWidth = int(desc.dwWidth);
  m_iDesktopHeight = int(desc.dwHeight);
  m_iDesktopBpp = int(desc.ddpfPixelFormat.dwRGBBitCount);
  dd->Release();
  return true;
}

BOOL CD3DInterface::DriverEnumCallback(GUID* guid, LPSTR description, LPSTR, void* context) {
  auto* self = static_cast<CD3DInterface*>(context);
  if (guid) {
    // A secondary driver counts only with 3D hardware.
    IDirectDraw* dd = nullptr;
    // A secondary driver that cannot be opened or asked for its capabilities is passed over, and
    // the enumeration goes on. A null GUID, the primary driver, skips this check.
    if (FAILED(DirectDrawCreate(guid, &dd, nullptr)) || !dd) return TRUE;
    DDCAPS caps{};
    caps.dwSize = sizeof caps;
    HRESULT hr = dd->GetCaps(&caps, nullptr);
    dd->Release();
    if (FAILED(hr) || !(caps.dwCaps & DDCAPS_3D)) return TRUE;
  }
  if (!self->AddDriver(guid, description)) {
    self->m_bEnumFailed = true;
    return FALSE;
  }
  return TRUE;
}

// Fills the slot at m_iDriverCount and raises the count just on success, so a half-filled slot is
// used again by the next driver. A full table is no error: further drivers are dropped and true is
// returned.
bool CD3DInterface::AddDriver(GUID* guid, const char* description) {
  if (m_iDriverCount >= D3D_MAX_DRIVERS) return true;
  const int index = m_iDriverCount;
  stD3DDriver& drv = m_aDrivers[index];
  drv = stD3DDriver{};
  if (guid) drv.guid = *guid;
  IDirectDraw* dd = nullptr;
  if (FAILED(DirectDrawCreate(guid ? &drv.guid : nullptr, &dd, nullptr)) || !dd) {
    Error(1);
    return false;
  }
  IDirectDraw4* dd4 = nullptr;
  HRESULT hr = dd->QueryInterface(IID_IDirectDraw4, reinterpret_cast<void**>(&dd4));
  dd->Release();
  if (FAILED(hr) || !dd4) {
    Error(-1);
    return false;
  }
  // Kept in a member because DeviceEnumCallback reads dwCaps2 from it later.
  m_EnumCaps = DDCAPS{};
  m_EnumCaps.dwSize = sizeof m_EnumCaps;
  dd4->GetCaps(&m_EnumCaps, nullptr);
  drv.bStandardVga = (m_EnumCaps.ddsCaps.dwCaps & DDSCAPS_STANDARDVGAMODE) ? 1 : 0;
  drv.iPaletteState = -1;
  drv.bPrimary = guid ? 0 : 1;
  CopyText(drv.szDescription, sizeof drv.szDescription, description);
  drv.iModeCount = 0;
  drv.iDeviceCount = 0;

  // The enumeration works through the layer's DirectDraw members; keep what is there.
  IDirectDraw4* saved_dd = m_pDD;
  IDirect3D3* saved_d3d = m_pD3D;
  const int saved_driver = m_iEnumDriver;
  m_pDD = dd4;
  m_pD3D = nullptr;
  m_iEnumDriver = index;
  // Every return after the members are swapped has to go through here. It releases this driver's
  // objects, `dd4` included as m_pDD, and puts the earlier pointers back.
  auto finish = [&](bool ok) {
    SafeRelease(m_pD3D);
    SafeRelease(m_pDD);
    m_pDD = saved_dd;
    m_pD3D = saved_d3d;
    m_iEnumDriver = saved_driver;
    if (ok) ++m_iDriverCount;
    return ok;
  };

  dd4->SetCooperativeLevel(m_hWnd, DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN | DDSCL_NOWINDOWCHANGES);
  hr = dd4->EnumDisplayModes(drv.bStandardVga ? DDEDM_STANDARDVGAMODES : 0, nullptr, this, ModeEnumCallback);
  // The normal level comes back before the result is checked, so a failed enumeration does not
  // leave the window in exclusive mode.
  dd4->SetCooperativeLevel(m_hWnd, DDSCL_NORMAL);
  if (FAILED(hr)) {
    Error(3);
    return finish(false);
  }
  if (FAILED(dd4->QueryInterface(IID_IDirect3D3, reinterpret_cast<void**>(&m_pD3D))) || !m_pD3D) {
    m_pD3D = nullptr;
    Error(4);
    return finish(false);
  }
  // The engine's own software device takes slot 0 of the primary driver, which leaves three of the
  // four slots for Direct3D devices.
  if (drv.bPrimary) {
    stD3DDevice& sw = drv.devices[0];
    sw = stD3DDevice{};
    CopyText(sw.szName, sizeof sw.szName, "Software");
    CopyText(sw.szDescription, sizeof sw.szDescription, "Software");
    CopyText(sw.szDriverDescription, sizeof sw.szDriverDescription, "Software");
    sw.bHardware = 0;
    sw.iColorModel = -1;
    sw.bPerspective = 1;
    sw.bPalettised = 1;
    sw.bDesktopDepth = 1;
    sw.iZNeed = 0;
    sw.bSquareOnly = 0;
    sw.dwMaxBufferSize = 0;
    sw.dwMaxVertexCount = 0;
    sw.iRenderTextureState = -1;
    drv.iDeviceCount = 1;
  }
  if (FAILED(m_pD3D->EnumDevices(DeviceEnumCallback, this))) {
    Error(5);
    return finish(false);
  }

  // Which modes fit into video memory, judged with the first hardware device.
  for (int d = 0; d < drv.iDeviceCount; ++d) {
    const stD3DDevice& dev = drv.devices[d];
    if (!dev.bHardware) continue;
    for (int m = 0; m < drv.iModeCount; ++m) {
      stD3DMode& mode = drv.modes[m];
      // Two colour buffers, plus a Z-buffer of the same depth when iZNeed is 1. 640x480x16 with Z
      // takes 2 x 640 x 480 x 3 = 1,843,200 bytes and, with the 600,000 margin, fits into 4 MB
      // (4,194,304). 1024x768x16 takes 4,718,592 and does not.
      std::int64_t needed = std::int64_t(mode.iBpp / 8) * mode.iWidth * mode.iHeight * (dev.iZNeed == 1 ? 3 : 2);
      const std::int64_t video = dev.dwVideoMemory;
      bool fits;
      if (dev.bNonLocalTextures) {
        fits = needed + 256000 < video;
      } else if (dev.b3dfxSecondary || dev.bSeparateTextureMemories) {
        // The signed 64-bit subtraction goes below zero when the texture figure is the larger one,
        // so no mode fits; unsigned arithmetic would wrap to a huge amount.
        fits = needed + 600000 < video - std::int64_t(dev.dwTextureMemory);
      } else {
        fits = needed + 600000 < video;
      }
      mode.bFits = fits ? 1 : 0;
    }
    // Further devices are not consulted. A driver without a hardware device never gets here, and
    // its modes keep bFits at 0.
    break;
  }
  return finish(true);
}

// Stores modes of 16 bits and more in the driver AddDriver is working on, and stops the
// enumeration once the table is full. bFits stays 0 until AddDriver has the devices' memory
// figures.
HRESULT CD3DInterface::ModeEnumCallback(DDSURFACEDESC2* desc, void* context) {
  auto* self = static_cast<CD3DInterface*>(context);
  stD3DDriver& drv = self->m_aDrivers[self->m_iEnumDriver];
  if (drv.iModeCount >= D3D_MAX_MODES) return DDENUMRET_CANCEL;
  const int bpp = int(desc->ddpfPixelFormat.dwRGBBitCount);
  if (bpp < 16) return DDENUMRET_OK;
  stD3DMode& m = drv.modes[drv.iModeCount++];
  m.iWidth = int(desc->dwWidth);
  m.iHeight = int(desc->dwHeight);
  m.iBpp = bpp;
  m.bFits = 0;
  return drv.iModeCount >= D3D_MAX_MODES ? DDENUMRET_CANCEL : DDENUMRET_OK;
}

// Builds the record in a local `dev` and copies it into the driver at the very end, so an early
// return leaves the table untouched. D3DENUMRET_OK therefore means "go on", not "accepted".
HRESULT CD3DInterface::DeviceEnumCallback(GUID* guid, LPSTR description, LPSTR name, D3DDEVICEDESC* hardware,
                                          D3DDEVICEDESC* software, void* context) {
  auto* self = static_cast<CD3DInterface*>(context);
  stD3DDriver& drv = self->m_aDrivers[self->m_iEnumDriver];
  if (drv.iDeviceCount >= D3D_MAX_DEVICES) return D3DENUMRET_CANCEL;
  if (!guid || !hardware || !software) return D3DENUMRET_OK;
  stD3DDevice dev{};
  dev.bHardware = hardware->dcmColorModel != 0;
  dev.bNonLocalTextures = (hardware->dwDevCaps & D3DDEVCAPS_TEXTURENONLOCALVIDMEM) ? 1 : 0;
  dev.iSortOrder = (hardware->dwDevCaps & D3DDEVCAPS_SORTDECREASINGZ)   ? -1
                   : (hardware->dwDevCaps & D3DDEVCAPS_SORTINCREASINGZ) ? 1
                                                                         : 0;
  // A zero hardware colour model marks a software device, whose capabilities come from the other
  // description.
  const D3DDEVICEDESC& caps = dev.bHardware ? *hardware : *software;
  if (!dev.bHardware && (software->dcmColorModel == D3DCOLOR_MONO || software->dcmColorModel == D3DCOLOR_RGB))
    return D3DENUMRET_OK;
  dev.caps = caps;
  dev.iColorModel = std::int32_t(caps.dcmColorModel);
  dev.guid = *guid;
  CopyText(dev.szName, sizeof dev.szName, name);
  CopyText(dev.szDescription, sizeof dev.szDescription, description);
  const D3DPRIMCAPS& tri = caps.dpcTriCaps;
  dev.bPerspective = (tri.dwTextureCaps & D3DPTEXTURECAPS_PERSPECTIVE) ? 1 : 0;
  if (!dev.bPerspective) return D3DENUMRET_OK;

  dev.bZBias = (tri.dwRasterCaps & D3DPRASTERCAPS_ZBIAS) ? 1 : 0;
  dev.bStippledAlpha = (tri.dwShadeCaps & (D3DPSHADECAPS_ALPHAFLATSTIPPLED | D3DPSHADECAPS_ALPHAGOURAUDSTIPPLED)) ? 1 : 0;
  dev.bSquareOnly = (tri.dwTextureCaps & D3DPTEXTURECAPS_SQUAREONLY) ? 1 : 0;
  // Less-or-equal is preferred over less when the device offers both.
  dev.iZCompare = (tri.dwZCmpCaps & D3DPCMPCAPS_LESSEQUAL) ? 4 : (tri.dwZCmpCaps & D3DPCMPCAPS_LESS) ? 2 : 0;
  dev.iMipFilter = (tri.dwTextureFilterCaps & D3DPTFILTERCAPS_LINEARMIPLINEAR) ? 3 : 1;
  dev.iZNeed = caps.dwDeviceZBufferBitDepth ? 1 : 0;
  dev.bDesktopDepth = (caps.dwDeviceRenderBitDepth & BitDepthFlag(self->m_iDesktopBpp)) ? 1 : 0;
  dev.dwMaxBufferSize = caps.dwMaxBufferSize;
  dev.dwMaxVertexCount = caps.dwMaxVertexCount;
  dev.bPalettised = 0;
  dev.iRenderTextureState = -1;
  dev.bRenderTextureAllowed = 1;
  dev.bLocalTextures = 1;
  dev.bNo2DInScene = (self->m_EnumCaps.dwCaps2 & DDCAPS2_NO2DDURING3DSCENE) ? 1 : 0;

  DDDEVICEIDENTIFIER id{};
  self->m_pDD->GetDeviceIdentifier(&id, 0);
  id.szDescription[sizeof id.szDescription - 1] = '\0';
  id.szDriver[sizeof id.szDriver - 1] = '\0';
  CopyText(dev.szDriverDescription, sizeof dev.szDriverDescription, id.szDescription);
  char upper[512], file[512];
  // The tests below look for capital letters, so upper-case copies are searched while the record
  // keeps the original spelling.
  Upper(upper, sizeof upper, id.szDescription);
  Upper(file, sizeof file, id.szDriver);

  if (std::strstr(upper, "VIRGE")) return D3DENUMRET_OK;
  if (std::strstr(upper, "3DFX") || std::strstr(upper, "VOODOO")) {
    dev.b3dfx = 1;
    if (hardware->dwDevCaps & D3DDEVCAPS_SEPARATETEXTUREMEMORIES) dev.bSeparateTextureMemories = 1;
    if (!drv.bPrimary) {
      dev.bRenderTextureAllowed = 0;
      dev.b3dfxSecondary = 1;
    }
  }
  if (std::strstr(upper, "I740") || std::strstr(upper, "INTEL740")) dev.bRenderTextureAllowed = 0;
  // This replaces the value taken from the capabilities. With 2, AddDriver counts two buffers per
  // mode instead of three.
  if (std::strstr(file, "PVRHAL32.DLL")) dev.iZNeed = 2;
  if (std::strstr(upper, "RAGE PRO") && !std::strstr(upper, "128")) dev.bRenderTextureAllowed = 0;

  // Memory: from the cache when the same chip was seen, else measured at 640x480x16.
  bool probe = true;
  for (int i = 0; i < self->m_Cache.iCount; ++i) {
    // Both the description and the 16-byte identifier must agree; an equal name with another
    // identifier is measured afresh.
    if (strcasecmp(self->m_Cache.apszDescription[i], dev.szDriverDescription) != 0 ||
        std::memcmp(self->m_Cache.aDeviceId[i], &id.guidDeviceIdentifier, 16) != 0)
      continue;
    dev.dwVideoMemory = self->m_Cache.adwVideoMem[i];
    dev.dwTextureMemory = self->m_Cache.adwTextMem[i];
    self->m_Cache.bDirty = 0;
    // For a device that cannot render at the desktop's depth the cached figures are measured again
    // and overwritten.
    if (dev.bDesktopDepth) probe = false;
    break;
  }
  IDirectDraw4* dd = self->m_pDD;
  if (probe) {
    dd->SetCooperativeLevel(self->m_hWnd, DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN | DDSCL_NOWINDOWCHANGES);
    dd->SetDisplayMode(640, 480, 16, 0, 0);
    DDSCAPS2 local{};
    local.dwCaps = DDSCAPS_LOCALVIDMEM;
    DWORD total = 0, free_bytes = 0;
    if (FAILED(dd->GetAvailableVidMem(&local, &total, &free_bytes))) free_bytes = 0;
    // 614,400 is 640 x 480 x 2, the screen of the mode just set, which the free figure leaves out.
    // With 7,774,208 bytes free the result is 8,388,608, or 8 MB.
    dev.dwVideoMemory = free_bytes + 614400;
    DDSCAPS2 tex{};
    tex.dwCaps = DDSCAPS_TEXTURE;
    // `free_bytes` still holds the local memory figure, so a failed query has to clear it.
    if (FAILED(dd->GetAvailableVidMem(&tex, &total, &free_bytes))) free_bytes = 0;
    dev.dwTextureMemory = free_bytes;
    dd->RestoreDisplayMode();
    dd->SetCooperativeLevel(self->m_hWnd, DDSCL_NORMAL);
  }

  // The cache entry goes back under the next free index.
  HKEY key = nullptr, list = nullptr;
  // Runs for cached and measured devices alike, because Init emptied the list. Devices turned away
  // further down for lacking alpha textures are written too. If a key cannot be opened, the
  // figures are just not remembered.
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, self->m_szKeyPath, 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
    DWORD number = 0;
    if (RegOpenKeyExA(key, "DriverList", 0, KEY_ALL_ACCESS, &list) == ERROR_SUCCESS && QueryDword(key, "DriverNumber", &number)) {
      char value[32];
      std::snprintf(value, sizeof value, "Driver%0d", int(number));
      RegSetValueExA(list, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(dev.szDriverDescription),
                     DWORD(std::strlen(dev.szDriverDescription) + 1));
      std::snprintf(value, sizeof value, "VideoMem%0d", int(number));
      SetDword(list, value, dev.dwVideoMemory);
      std::snprintf(value, sizeof value, "TextMem%0d", int(number));
      SetDword(list, value, dev.dwTextureMemory);
      std::snprintf(value, sizeof value, "DeviceID%0d", int(number));
      RegSetValueExA(list, value, 0, REG_BINARY, reinterpret_cast<const BYTE*>(&id.guidDeviceIdentifier), 16);
      SetDword(key, "DriverNumber", number + 1);
    }
    if (list) RegCloseKey(list);
    RegCloseKey(key);
  }

  // What the device does on a real surface.
  {
    // Remembers whether the mode change really worked, so RestoreDisplayMode is not called for one
    // that failed.
    bool switched = false;
    if (self->m_iDesktopBpp != 16) {
      dd->SetCooperativeLevel(self->m_hWnd, DDSCL_EXCLUSIVE | DDSCL_FULLSCREEN | DDSCL_NOWINDOWCHANGES);
      switched = SUCCEEDED(dd->SetDisplayMode(640, 480, 16, 0, 0));
    }
    DDSURFACEDESC2 sd{};
    sd.dwSize = sizeof sd;
    sd.dwFlags = DDSD_CAPS;
    sd.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE | DDSCAPS_3DDEVICE;
    IDirectDrawSurface4* target = nullptr;
    IDirectDrawPalette* palette = nullptr;
    IDirect3DDevice3* device = nullptr;
    bool made = SUCCEEDED(dd->CreateSurface(&sd, &target, nullptr)) && target;
    if (made) {
      DDSURFACEDESC2 td{};
      td.dwSize = sizeof td;
      target->GetSurfaceDesc(&td);
      if (td.ddpfPixelFormat.dwRGBBitCount == 8) {
        PALETTEENTRY entries[256]{};
        if (SUCCEEDED(dd->CreatePalette(DDPCAPS_8BIT | DDPCAPS_ALLOW256, entries, &palette, nullptr)))
          target->SetPalette(palette);
      }
      if (FAILED(self->m_pD3D->CreateDevice(*guid, target, &device, nullptr))) device = nullptr;
    }
    // When the primary surface gives no device, a 256x256 off-screen surface is tried, first in
    // the 5-5-5 layout and then in 5-6-5.
    if (!device) {
      SafeRelease(target);
      const DDPIXELFORMAT formats[2] = {Rgb16(0x7C00, 0x03E0, 0x001F), Rgb16(0xF800, 0x07E0, 0x001F)};
      for (const DDPIXELFORMAT& f : formats) {
        DDSURFACEDESC2 od{};
        od.dwSize = sizeof od;
        od.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
        od.dwWidth = 256;
        od.dwHeight = 256;
        od.ddpfPixelFormat = f;
        od.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_3DDEVICE;
        if (FAILED(dd->CreateSurface(&od, &target, nullptr)) || !target) {
          target = nullptr;
          continue;
        }
        DDSURFACEDESC2 td{};
        td.dwSize = sizeof td;
        target->GetSurfaceDesc(&td);
        // The off-screen surface landed outside local video memory, which is taken as the answer
        // for textures as well.
        if (!(td.ddsCaps.dwCaps & DDSCAPS_LOCALVIDMEM)) dev.bLocalTextures = 0;
        if (SUCCEEDED(self->m_pD3D->CreateDevice(*guid, target, &device, nullptr)) && device) break;
        device = nullptr;
        // Released before the next format is tried, as CreateSurface would overwrite the pointer
        // and lose the surface.
        SafeRelease(target);
      }
    }
    if (device) {
      // The format list belongs to the layer, not to the device, so it has to start empty or the
      // formats of the device before would count for this one.
      self->m_iTexFormatCount = 0;
      self->m_iPreferredTexFormat = 0;
      self->m_b4AlphaBits = 0;
      device->EnumTextureFormats(TextureFormatEnumCallback, self);
      if (dev.bNonLocalTextures) {
        DDSURFACEDESC2 xd{};
        xd.dwSize = sizeof xd;
        xd.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
        xd.dwWidth = xd.dwHeight = 256;
        // The first format the device listed is used, or 5-6-5 when it listed none.
        xd.ddpfPixelFormat = self->m_iTexFormatCount ? self->m_aTexFormats[0].ddpf : Rgb16(0xF800, 0x07E0, 0x001F);
        xd.ddsCaps.dwCaps = DDSCAPS_TEXTURE | DDSCAPS_VIDEOMEMORY | DDSCAPS_LOCALVIDMEM;
        IDirectDrawSurface4* t = nullptr;
        if (SUCCEEDED(dd->CreateSurface(&xd, &t, nullptr)) && t) {
          DDSURFACEDESC2 td{};
          td.dwSize = sizeof td;
          t->GetSurfaceDesc(&td);
          // Local memory was asked for explicitly; a texture that still ends up in non-local
          // memory shows the device does not keep to it.
          if (td.ddsCaps.dwCaps & DDSCAPS_NONLOCALVIDMEM) dev.bLocalTextures = 0;
          t->Release();
        }
      }
      for (int i = 0; i < self->m_iTexFormatCount; ++i) {
        const stTextureFormat& f = self->m_aTexFormats[i];
        if (f.bPalettised && f.iPaletteBits == 8) dev.bPalettised = 1;
        // One-bit alpha is not enough. A 4-4-4-4 format qualifies, a 1-5-5-5 format does not.
        if (f.iAlphaBits >= 2) dev.bAlphaTextures = 1;
      }
    }
    SafeRelease(device);
    SafeRelease(target);
    SafeRelease(palette);
    if (switched) dd->RestoreDisplayMode();
    if (self->m_iDesktopBpp != 16) dd->SetCooperativeLevel(self->m_hWnd, DDSCL_NORMAL);
  }
  // Cleared this late because the cache lookup above still needs the real value.
  if (!drv.bPrimary) dev.bDesktopDepth = 0;
  // Also turns away a device that could not be created on any surface, since its flag was never
  // raised.
  if (!dev.bAlphaTextures) return D3DENUMRET_OK;
  drv.devices[drv.iDeviceCount++] = dev;
  return drv.iDeviceCount >= D3D_MAX_DEVICES ? D3DENUMRET_CANCEL : D3DENUMRET_OK;
}

// -1 stands for the current driver, and for `device` for the current rendering mode. An index out
// of range gives false.
bool CD3DInterface::IsModeAvailable(int width, int height, int driver, int device) {
  if (driver == -1) driver = m_iDriver;
  if (driver < 0 || driver >= m_iDriverCount) return false;
  const stD3DDriver& drv = m_aDrivers[driver];
  int kind;
  if (device == -1) {
    kind = m_iRenderMode;
  } else {
    if (device < 0 || device >= drv.iDeviceCount) return false;
    kind = drv.devices[device].bHardware ? D3DMODE_HARDWARE : D3DMODE_SOFTWARE;
  }
  if (kind != D3DMODE_SOFTWARE) {
    // 320x200 is refused outside the software mode even when the driver lists it.
    if (width == 320 && height == 200) return false;
    // The first entry of the right size decides, whatever its depth; a size not listed gives
    // false.
    for (int i = 0; i < drv.iModeCount; ++i)
      if (drv.modes[i].iWidth == width && drv.modes[i].iHeight == height) return drv.modes[i].bFits != 0;
    return false;
  }
  // The software mode needs a 16-bit entry of this size and does not look at bFits.
  for (int i = 0; i < drv.iModeCount; ++i)
    if (drv.modes[i].iWidth == width && drv.modes[i].iHeight == height && drv.modes[i].iBpp == 16) return true;
  return false;
}
