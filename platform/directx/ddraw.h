/*
 * Declares the records, flags and abstract interfaces through which a program reaches display
 * drivers, surfaces, palettes and clippers. A driver found with DirectDrawEnumerateA is opened
 * with DirectDrawCreate, and QueryInterface leads from that first interface to the later
 * generations. Their methods create surfaces from a description record, whose flag bits tell which
 * fields count. Objects are reference counted through IUnknown, and methods report success or
 * failure as an HRESULT. The flags are plain DWORD constants, so the compiler does not notice one
 * passed to the wrong call or stored in the wrong field.
 */
#pragma once
// DirectDraw of the DirectX 6 generation, declared in our own words with the interfaces, methods,
// flags and codes the engine calls. Surfaces are memory blocks in their pixel format.
#include "platform/win32/com.h"
#include "platform/win32/rect.h"
#include "platform/win32/win32_types.h"

using HANDLE = void*;

// --- result codes (values of our own) --------------------------------------------------------
constexpr HRESULT DD_OK = 0;
// Puts a small code into the low half of a fixed pattern: code 10 gives 0x8A76000A. The top bit is
// set, so the result counts as a failure for the usual HRESULT tests. Codes must stay below
// 0x10000, or they would change the upper half.
constexpr HRESULT MakeDdError(DWORD code) { return static_cast<HRESULT>(0x8A760000u | code); }
constexpr HRESULT DDERR_GENERIC = E_FAIL;
// The same value as the COM code, so a comparison with either name matches, and one switch cannot
// list both.
constexpr HRESULT DDERR_INVALIDPARAMS = E_INVALIDARG;
constexpr HRESULT DDERR_OUTOFMEMORY = E_OUTOFMEMORY;
constexpr HRESULT DDERR_UNSUPPORTED = MakeDdError(1);
constexpr HRESULT DDERR_INVALIDOBJECT = MakeDdError(2);
constexpr HRESULT DDERR_INVALIDMODE = MakeDdError(3);
constexpr HRESULT DDERR_INVALIDRECT = MakeDdError(4);
constexpr HRESULT DDERR_INVALIDPIXELFORMAT = MakeDdError(5);
constexpr HRESULT DDERR_INVALIDCAPS = MakeDdError(6);
constexpr HRESULT DDERR_OUTOFVIDEOMEMORY = MakeDdError(7);
constexpr HRESULT DDERR_SURFACELOST = MakeDdError(8);
constexpr HRESULT DDERR_SURFACEBUSY = MakeDdError(9);
constexpr HRESULT DDERR_NOTLOCKED = MakeDdError(10);
constexpr HRESULT DDERR_WRONGMODE = MakeDdError(11);
constexpr HRESULT DDERR_NOEXCLUSIVEMODE = MakeDdError(12);
constexpr HRESULT DDERR_EXCLUSIVEMODEALREADYSET = MakeDdError(13);
constexpr HRESULT DDERR_HWNDALREADYSET = MakeDdError(14);
constexpr HRESULT DDERR_NOTFLIPPABLE = MakeDdError(15);
constexpr HRESULT DDERR_NOTFOUND = MakeDdError(16);
constexpr HRESULT DDERR_CANNOTATTACHSURFACE = MakeDdError(17);
constexpr HRESULT DDERR_SURFACEALREADYATTACHED = MakeDdError(18);
constexpr HRESULT DDERR_CANNOTDETACHSURFACE = MakeDdError(19);
constexpr HRESULT DDERR_NOCLIPLIST = MakeDdError(20);
constexpr HRESULT DDERR_NOPALETTEATTACHED = MakeDdError(21);
constexpr HRESULT DDERR_NOCOOPERATIVELEVELSET = MakeDdError(22);
constexpr HRESULT DDERR_NODIRECTDRAWHW = MakeDdError(23);

// Equal to DD_OK, so an enumeration callback that returns DD_OK out of habit stops the
// enumeration. It has to return DDENUMRET_OK to go on.
constexpr HRESULT DDENUMRET_CANCEL = 0;
constexpr HRESULT DDENUMRET_OK = 1;

// --- records ---------------------------------------------------------------------------------
struct DDCOLORKEY {
  // Key values are raw pixels in the surface's own format. The rasteriser path takes the low value
  // alone as its key.
  DWORD dwColorSpaceLowValue;
  DWORD dwColorSpaceHighValue;
};

// Pixel format flags.
constexpr DWORD DDPF_ALPHAPIXELS = 0x00000001;
constexpr DWORD DDPF_FOURCC = 0x00000004;
constexpr DWORD DDPF_PALETTEINDEXED4 = 0x00000008;
constexpr DWORD DDPF_PALETTEINDEXED8 = 0x00000020;
constexpr DWORD DDPF_RGB = 0x00000040;
constexpr DWORD DDPF_ZBUFFER = 0x00000400;

// Describes a pixel by its size and by one bit mask per channel. The unions give colour and depth
// formats the same storage, so dwFlags must be checked before a member is read. A 565 format has
// dwRGBBitCount 16 and the masks 0xF800, 0x07E0 and 0x001F.
struct DDPIXELFORMAT {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwFourCC;
  union {
    DWORD dwRGBBitCount;
    DWORD dwZBufferBitDepth;
  };
  union {
    DWORD dwRBitMask;
    DWORD dwStencilBitDepth;
  };
  union {
    DWORD dwGBitMask;
    DWORD dwZBitMask;
  };
  DWORD dwBBitMask;
  union {
    // Means alpha only together with DDPF_ALPHAPIXELS, which is why Rasterise tests both the flag
    // and the mask.
    DWORD dwRGBAlphaBitMask;
    DWORD dwRGBZBitMask;
  };
};

// Surface capabilities.
constexpr DWORD DDSCAPS_ALPHA = 0x00000002;
constexpr DWORD DDSCAPS_BACKBUFFER = 0x00000004;
constexpr DWORD DDSCAPS_COMPLEX = 0x00000008;
constexpr DWORD DDSCAPS_FLIP = 0x00000010;
constexpr DWORD DDSCAPS_FRONTBUFFER = 0x00000020;
constexpr DWORD DDSCAPS_OFFSCREENPLAIN = 0x00000040;
constexpr DWORD DDSCAPS_PALETTE = 0x00000100;
constexpr DWORD DDSCAPS_PRIMARYSURFACE = 0x00000200;
constexpr DWORD DDSCAPS_SYSTEMMEMORY = 0x00000800;
constexpr DWORD DDSCAPS_TEXTURE = 0x00001000;
// A surface needs this bit to become a render target; CreateDeviceFor and SetRenderTarget refuse
// one without it.
constexpr DWORD DDSCAPS_3DDEVICE = 0x00002000;
constexpr DWORD DDSCAPS_VIDEOMEMORY = 0x00004000;
constexpr DWORD DDSCAPS_ZBUFFER = 0x00020000;
constexpr DWORD DDSCAPS_MIPMAP = 0x00400000;
constexpr DWORD DDSCAPS_LOCALVIDMEM = 0x10000000;
constexpr DWORD DDSCAPS_NONLOCALVIDMEM = 0x20000000;
constexpr DWORD DDSCAPS_STANDARDVGAMODE = 0x40000000;
// Belongs in dwCaps2. Its value equals DDSCAPS_FLIP, so in dwCaps it would ask for something quite
// different.
constexpr DWORD DDSCAPS2_TEXTUREMANAGE = 0x00000010;

struct DDSCAPS {
  DWORD dwCaps;
};

struct DDSCAPS2 {
  DWORD dwCaps;
  DWORD dwCaps2;
  DWORD dwCaps3;
  DWORD dwCaps4;
};

// Surface description fields.
constexpr DWORD DDSD_CAPS = 0x00000001;
constexpr DWORD DDSD_HEIGHT = 0x00000002;
constexpr DWORD DDSD_WIDTH = 0x00000004;
constexpr DWORD DDSD_PITCH = 0x00000008;
constexpr DWORD DDSD_BACKBUFFERCOUNT = 0x00000020;
constexpr DWORD DDSD_ZBUFFERBITDEPTH = 0x00000040;
constexpr DWORD DDSD_LPSURFACE = 0x00000800;
constexpr DWORD DDSD_PIXELFORMAT = 0x00001000;
constexpr DWORD DDSD_CKSRCBLT = 0x00010000;
constexpr DWORD DDSD_MIPMAPCOUNT = 0x00020000;
constexpr DWORD DDSD_REFRESHRATE = 0x00040000;

// The description of the first generation.
struct DDSURFACEDESC {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwHeight;
  DWORD dwWidth;
  // Bytes from one row to the next, which may be more than the pixels need: a 16-bit row of 640
  // pixels takes 1280 bytes, but the pitch can be larger. Step rows by this value and not by the
  // width.
  LONG lPitch;
  DWORD dwBackBufferCount;
  DWORD dwRefreshRate;
  DWORD dwAlphaBitDepth;
  // Filled in by Lock and good only until the matching Unlock.
  void* lpSurface;
  DDCOLORKEY ddckCKDestBlt;
  DDCOLORKEY ddckCKSrcBlt;
  DDPIXELFORMAT ddpfPixelFormat;
  DDSCAPS ddsCaps;
};

// The later description. It has wider caps and a texture stage at the end, so its size and layout
// differ from DDSURFACEDESC and a pointer to one must not be cast to the other. dwSize tells the
// callee which record it was given.
struct DDSURFACEDESC2 {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwHeight;
  DWORD dwWidth;
  LONG lPitch;
  DWORD dwBackBufferCount;
  // One storage with two meanings: display modes use the refresh rate, textures the level count. A
  // full chain from 256 by 256 down to 1 by 1 has 9 levels.
  union {
    DWORD dwRefreshRate;
    DWORD dwMipMapCount;  // textures: levels of the chain, this one included
  };
  DWORD dwAlphaBitDepth;
  void* lpSurface;
  DDCOLORKEY ddckCKDestBlt;
  DDCOLORKEY ddckCKSrcBlt;
  DDPIXELFORMAT ddpfPixelFormat;
  DDSCAPS2 ddsCaps;
  DWORD dwTextureStage;
};

// Driver capabilities.
constexpr DWORD DDCAPS_3D = 0x00000001;
constexpr DWORD DDCAPS_BLT = 0x00000040;
constexpr DWORD DDCAPS_BLTCOLORFILL = 0x04000000;
constexpr DWORD DDCAPS_COLORKEY = 0x00400000;
// A bit for dwCaps2, not for dwCaps, where the same value would mean something else.
constexpr DWORD DDCAPS2_NO2DDURING3DSCENE = 0x00000002;

struct DDCAPS {
  DWORD dwSize;
  DWORD dwCaps;
  DWORD dwCaps2;
  DWORD dwCKeyCaps;
  DWORD dwFXCaps;
  DWORD dwPalCaps;
  // Memory sizes are byte counts in 32 bits, so they cannot express 4 GiB or more.
  DWORD dwVidMemTotal;
  DWORD dwVidMemFree;
  DDSCAPS ddsCaps;
};

struct DDDEVICEIDENTIFIER {
  // The closing zero is part of the 512 characters, which leaves 511 for text.
  char szDriver[512];
  char szDescription[512];
  std::int64_t liDriverVersion;
  DWORD dwVendorId;
  DWORD dwDeviceId;
  DWORD dwSubSysId;
  DWORD dwRevision;
  GUID guidDeviceIdentifier;
};

// Extra values for Blt; the blit flags decide which one is read, such as dwFillColor with
// DDBLT_COLORFILL and dwFillDepth with DDBLT_DEPTHFILL. The fill colour is a raw pixel in the
// target's format: pure red is 0xF800 on a 565 surface, not 0x00FF0000.
struct DDBLTFX {
  DWORD dwSize;
  DWORD dwFillColor;
  DWORD dwFillDepth;
  DDCOLORKEY ddckSrcColorkey;
};

struct PALETTEENTRY {
  // Red comes first in memory, while the rasteriser wants it above green and blue in one word, so
  // entries are repacked and not copied.
  BYTE peRed;
  BYTE peGreen;
  BYTE peBlue;
  BYTE peFlags;
};
constexpr BYTE PC_RESERVED = 0x01;
constexpr BYTE PC_EXPLICIT = 0x02;
constexpr BYTE PC_NOCOLLAPSE = 0x04;

// Cooperative levels.
constexpr DWORD DDSCL_FULLSCREEN = 0x00000001;
constexpr DWORD DDSCL_ALLOWREBOOT = 0x00000002;
constexpr DWORD DDSCL_NOWINDOWCHANGES = 0x00000004;
constexpr DWORD DDSCL_NORMAL = 0x00000008;
// DirectDraw accepts exclusive mode only together with DDSCL_FULLSCREEN.
constexpr DWORD DDSCL_EXCLUSIVE = 0x00000010;

// Display modes.
constexpr DWORD DDEDM_STANDARDVGAMODES = 0x00000002;
// For SetDisplayMode. The similar flag for EnumDisplayModes has another value, so the two cannot
// stand in for each other.
constexpr DWORD DDSDM_STANDARDVGAMODE = 0x00000001;

// Blits, flips and locks.
constexpr DWORD DDBLT_COLORFILL = 0x00000400;
constexpr DWORD DDBLT_DEPTHFILL = 0x02000000;
constexpr DWORD DDBLT_KEYSRC = 0x00008000;
// Each call has its own wait flag with its own value: this one for Blt, 0x10 for BltFast, and 1
// for Flip and Lock. In Lock, 0x10 would mean read only.
constexpr DWORD DDBLT_WAIT = 0x01000000;
constexpr DWORD DDBLTFAST_NOCOLORKEY = 0x00000000;
constexpr DWORD DDBLTFAST_SRCCOLORKEY = 0x00000001;
constexpr DWORD DDBLTFAST_WAIT = 0x00000010;
constexpr DWORD DDFLIP_WAIT = 0x00000001;
// Zero, so it is simply the default and cannot be tested for with a bitwise and.
constexpr DWORD DDLOCK_SURFACEMEMORYPTR = 0x00000000;
constexpr DWORD DDLOCK_WAIT = 0x00000001;
constexpr DWORD DDLOCK_READONLY = 0x00000010;
constexpr DWORD DDLOCK_WRITEONLY = 0x00000020;
constexpr DWORD DDCKEY_SRCBLT = 0x00000008;

// Palettes.
constexpr DWORD DDPCAPS_4BIT = 0x00000001;
constexpr DWORD DDPCAPS_8BIT = 0x00000004;
constexpr DWORD DDPCAPS_ALLOW256 = 0x00000040;

// Bit depths as flags.
constexpr DWORD DDBD_1 = 0x00004000;
// The bits run against the depths: deeper formats have smaller values, and 16 bits is 0x400, not
// 16. A depth must be translated before it is tested, as CreateDeviceFor does with its switch.
constexpr DWORD DDBD_2 = 0x00002000;
constexpr DWORD DDBD_4 = 0x00001000;
constexpr DWORD DDBD_8 = 0x00000800;
constexpr DWORD DDBD_16 = 0x00000400;
constexpr DWORD DDBD_24 = 0x00000200;
constexpr DWORD DDBD_32 = 0x00000100;

// GetAvailableVidMem and GetDeviceIdentifier take these.
constexpr DWORD DDGDI_GETHOSTIDENTIFIER = 0x00000001;

// --- interface identifiers -------------------------------------------------------------------
extern const GUID IID_IDirectDraw;
// Each generation has an identifier of its own because the interfaces do not derive from one
// another.
extern const GUID IID_IDirectDraw2;
extern const GUID IID_IDirectDraw4;
extern const GUID IID_IDirectDrawSurface;
extern const GUID IID_IDirectDrawSurface2;
extern const GUID IID_IDirectDrawSurface3;
extern const GUID IID_IDirectDrawSurface4;
extern const GUID IID_IDirectDrawPalette;
extern const GUID IID_IDirectDrawClipper;

class IDirectDrawSurface;
// GDI's device context (platform/gdi).
struct GdiDC;
using HDC = GdiDC*;
class IDirectDrawSurface2;
class IDirectDrawSurface3;
class IDirectDrawSurface4;
class IDirectDrawPalette;
class IDirectDrawClipper;

using LPDDENUMCALLBACKA = BOOL (*)(GUID* guid, LPSTR description, LPSTR name, void* context);
using LPDDENUMMODESCALLBACK = HRESULT (*)(DDSURFACEDESC* desc, void* context);
using LPDDENUMMODESCALLBACK2 = HRESULT (*)(DDSURFACEDESC2* desc, void* context);

class IDirectDrawClipper : public IUnknown {
 public:
  virtual HRESULT SetHWnd(DWORD flags, HWND hwnd) = 0;
  virtual HRESULT GetHWnd(HWND* hwnd) = 0;

 protected:
  // Protected, so outside code cannot delete through the interface; an object is given up with
  // Release. The other interfaces here follow the same rule.
  ~IDirectDrawClipper() = default;
};

class IDirectDrawPalette : public IUnknown {
 public:
  virtual HRESULT GetEntries(DWORD flags, DWORD base, DWORD count, PALETTEENTRY* entries) = 0;
  virtual HRESULT SetEntries(DWORD flags, DWORD base, DWORD count, const PALETTEENTRY* entries) = 0;

 protected:
  ~IDirectDrawPalette() = default;
};

// The first generation: the version probe creates one and asks it for its successors.
class IDirectDraw : public IUnknown {
 public:
  virtual HRESULT CreateSurface(DDSURFACEDESC* desc, IDirectDrawSurface** surface, IUnknown* outer) = 0;
  virtual HRESULT GetCaps(DDCAPS* driver_caps, DDCAPS* emulation_caps) = 0;
  virtual HRESULT GetDisplayMode(DDSURFACEDESC* desc) = 0;
  virtual HRESULT SetCooperativeLevel(HWND hwnd, DWORD flags) = 0;

 protected:
  ~IDirectDraw() = default;
};

// The generation lent to the movie player.
class IDirectDraw2 : public IUnknown {
 public:
  // Still takes the first description and returns the first surface interface. A caller that wants
  // IDirectDrawSurface2 has to ask the result for it with QueryInterface.
  virtual HRESULT CreateSurface(DDSURFACEDESC* desc, IDirectDrawSurface** surface, IUnknown* outer) = 0;
  virtual HRESULT CreatePalette(DWORD flags, PALETTEENTRY* entries, IDirectDrawPalette** palette, IUnknown* outer) = 0;
  virtual HRESULT GetCaps(DDCAPS* driver_caps, DDCAPS* emulation_caps) = 0;
  virtual HRESULT GetDisplayMode(DDSURFACEDESC* desc) = 0;
  virtual HRESULT SetCooperativeLevel(HWND hwnd, DWORD flags) = 0;
  virtual HRESULT SetDisplayMode(DWORD width, DWORD height, DWORD bpp, DWORD refresh, DWORD flags) = 0;
  virtual HRESULT RestoreDisplayMode() = 0;
  virtual HRESULT GetAvailableVidMem(DDSCAPS* caps, DWORD* total, DWORD* free) = 0;

 protected:
  ~IDirectDraw2() = default;
};

// Stands beside the earlier generations and does not extend them: the order of methods differs, so
// a pointer must come from QueryInterface and not from a cast.
class IDirectDraw4 : public IUnknown {
 public:
  virtual HRESULT CreateClipper(DWORD flags, IDirectDrawClipper** clipper, IUnknown* outer) = 0;
  virtual HRESULT CreatePalette(DWORD flags, PALETTEENTRY* entries, IDirectDrawPalette** palette, IUnknown* outer) = 0;
  virtual HRESULT CreateSurface(DDSURFACEDESC2* desc, IDirectDrawSurface4** surface, IUnknown* outer) = 0;
  // The context comes before the callback here, the other way round from the Direct3D
  // enumerations.
  virtual HRESULT EnumDisplayModes(DWORD flags, DDSURFACEDESC2* filter, void* context,
                                   LPDDENUMMODESCALLBACK2 callback) = 0;
  virtual HRESULT GetCaps(DDCAPS* driver_caps, DDCAPS* emulation_caps) = 0;
  virtual HRESULT GetDisplayMode(DDSURFACEDESC2* desc) = 0;
  virtual HRESULT RestoreDisplayMode() = 0;
  virtual HRESULT SetCooperativeLevel(HWND hwnd, DWORD flags) = 0;
  virtual HRESULT SetDisplayMode(DWORD width, DWORD height, DWORD bpp, DWORD refresh, DWORD flags) = 0;
  virtual HRESULT GetAvailableVidMem(DDSCAPS2* caps, DWORD* total, DWORD* free) = 0;
  virtual HRESULT GetDeviceIdentifier(DDDEVICEIDENTIFIER* identifier, DWORD flags) = 0;

 protected:
  ~IDirectDraw4() = default;
};

// Adds no methods to IUnknown, so it serves only to be held, released or asked for a later surface
// interface.
class IDirectDrawSurface : public IUnknown {
 protected:
  ~IDirectDrawSurface() = default;
};

class IDirectDrawSurface3 : public IUnknown {
 protected:
  ~IDirectDrawSurface3() = default;
};

class IDirectDrawSurface2 : public IUnknown {
 public:
  virtual HRESULT Blt(RECT* dest, IDirectDrawSurface2* src, RECT* src_rect, DWORD flags, DDBLTFX* fx) = 0;
  virtual HRESULT BltFast(DWORD x, DWORD y, IDirectDrawSurface2* src, RECT* src_rect, DWORD flags) = 0;
  virtual HRESULT Flip(IDirectDrawSurface2* target, DWORD flags) = 0;
  virtual HRESULT GetAttachedSurface(DDSCAPS* caps, IDirectDrawSurface2** surface) = 0;
  virtual HRESULT GetSurfaceDesc(DDSURFACEDESC* desc) = 0;
  virtual HRESULT IsLost() = 0;
  // Hands out the address and pitch of the pixels in desc; each successful call needs an Unlock.
  virtual HRESULT Lock(RECT* rect, DDSURFACEDESC* desc, DWORD flags, HANDLE event) = 0;
  // Brings back the memory of a lost surface but not its picture, so the contents must be drawn or
  // loaded again.
  virtual HRESULT Restore() = 0;
  virtual HRESULT SetPalette(IDirectDrawPalette* palette) = 0;
  // Takes the pointer that Lock gave, whereas the fourth generation's Unlock takes the rectangle
  // that was locked.
  virtual HRESULT Unlock(void* pointer) = 0;

 protected:
  ~IDirectDrawSurface2() = default;
};

class IDirectDrawSurface4 : public IUnknown {
 public:
  // The way to give a render target its z-buffer. CreateDeviceFor checks the z-buffer that the
  // target has at that moment, so attach it before creating the device.
  virtual HRESULT AddAttachedSurface(IDirectDrawSurface4* surface) = 0;
  virtual HRESULT Blt(RECT* dest, IDirectDrawSurface4* src, RECT* src_rect, DWORD flags, DDBLTFX* fx) = 0;
  virtual HRESULT BltFast(DWORD x, DWORD y, IDirectDrawSurface4* src, RECT* src_rect, DWORD flags) = 0;
  virtual HRESULT DeleteAttachedSurface(DWORD flags, IDirectDrawSurface4* surface) = 0;
  virtual HRESULT Flip(IDirectDrawSurface4* target, DWORD flags) = 0;
  virtual HRESULT GetAttachedSurface(DDSCAPS2* caps, IDirectDrawSurface4** surface) = 0;
  virtual HRESULT GetColorKey(DWORD flags, DDCOLORKEY* key) = 0;
  virtual HRESULT GetPalette(IDirectDrawPalette** palette) = 0;
  virtual HRESULT GetPixelFormat(DDPIXELFORMAT* format) = 0;
  virtual HRESULT GetSurfaceDesc(DDSURFACEDESC2* desc) = 0;
  virtual HRESULT IsLost() = 0;
  virtual HRESULT Lock(RECT* rect, DDSURFACEDESC2* desc, DWORD flags, HANDLE event) = 0;
  virtual HRESULT Restore() = 0;
  virtual HRESULT SetClipper(IDirectDrawClipper* clipper) = 0;
  virtual HRESULT SetColorKey(DWORD flags, DDCOLORKEY* key) = 0;
  virtual HRESULT SetPalette(IDirectDrawPalette* palette) = 0;
  virtual HRESULT Unlock(RECT* rect) = 0;
  // A GDI device context over a 16-bit surface's pixels, held until ReleaseDC (the surface stays
  // locked meanwhile).
  virtual HRESULT GetDC(HDC* dc) = 0;
  // Needed after each successful GetDC, with the same dc, before the surface can be used normally
  // again.
  virtual HRESULT ReleaseDC(HDC dc) = 0;

 protected:
  ~IDirectDrawSurface4() = default;
};

// Creates the DirectDraw object of a driver (null: the primary display driver).
HRESULT DirectDrawCreate(GUID* guid, IDirectDraw** out, IUnknown* outer);
// The callback returns a BOOL, where nonzero asks for the next driver and FALSE ends the
// enumeration.
HRESULT DirectDrawEnumerateA(LPDDENUMCALLBACKA callback, void* context);
