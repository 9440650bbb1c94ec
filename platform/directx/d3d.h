/*
 * Gives the engine the constants, structures and abstract interfaces through which it drives
 * Direct3D. Device enumeration reports D3DDEVICEDESC records, IDirect3D3 creates the device,
 * viewport and material, and the device draws vertex arrays between BeginScene and EndScene. The
 * interfaces contain pure virtual methods only, so the work is done by classes deriving from them.
 * They list a selection of the methods, so their tables do not line up with those of the system's
 * own interfaces.
 */
#pragma once
// Direct3D of the DirectX 6 generation (IDirect3D3 and its device, viewport, material, texture
// and vertex buffer), declared in our own words with what the engine calls.
#include "platform/directx/ddraw.h"

using D3DCOLOR = DWORD;
using D3DVALUE = float;
using D3DMATERIALHANDLE = DWORD;
using D3DTEXTUREHANDLE = DWORD;
using D3DCOLORMODEL = DWORD;

// The same value as DD_OK, so one success test serves DirectDraw and Direct3D calls alike.
constexpr HRESULT D3D_OK = DD_OK;
// Built with the same helper as the DirectDraw codes, here from the numbers 0x100 to 0x108; a new
// code needs a number still free in both sets.
constexpr HRESULT D3DERR_INVALID_DEVICE = MakeDdError(0x100);
constexpr HRESULT D3DERR_SCENE_IN_SCENE = MakeDdError(0x101);
constexpr HRESULT D3DERR_SCENE_NOT_IN_SCENE = MakeDdError(0x102);
constexpr HRESULT D3DERR_VIEWPORTHASNODEVICE = MakeDdError(0x103);
constexpr HRESULT D3DERR_SURFACENOTINVIDMEM = MakeDdError(0x104);
constexpr HRESULT D3DERR_MATERIAL_CREATE_FAILED = MakeDdError(0x105);
constexpr HRESULT D3DERR_VBUF_LOCKED = MakeDdError(0x106);
constexpr HRESULT D3DERR_ZBUFF_NEEDS_VIDEOMEMORY = MakeDdError(0x107);
constexpr HRESULT D3DERR_CONFLICTINGRENDERSTATE = MakeDdError(0x108);

// An enumeration callback returns one of these two: CANCEL ends the enumeration early, OK asks for
// the next entry.
constexpr HRESULT D3DENUMRET_CANCEL = DDENUMRET_CANCEL;
constexpr HRESULT D3DENUMRET_OK = DDENUMRET_OK;

// Colour models.
constexpr D3DCOLORMODEL D3DCOLOR_MONO = 1;  // ramp
constexpr D3DCOLORMODEL D3DCOLOR_RGB = 2;

// Device capabilities.
constexpr DWORD D3DDEVCAPS_SORTINCREASINGZ = 0x00000004;
// Capability values are single bits to be tested with &, since a device reports several in one
// word.
constexpr DWORD D3DDEVCAPS_SORTDECREASINGZ = 0x00000008;
constexpr DWORD D3DDEVCAPS_SORTEXACT = 0x00000010;
constexpr DWORD D3DDEVCAPS_TEXTURESYSTEMMEMORY = 0x00000100;
constexpr DWORD D3DDEVCAPS_TEXTUREVIDEOMEMORY = 0x00000200;
constexpr DWORD D3DDEVCAPS_DRAWPRIMTLVERTEX = 0x00000400;
constexpr DWORD D3DDEVCAPS_TEXTURENONLOCALVIDMEM = 0x00001000;
constexpr DWORD D3DDEVCAPS_DRAWPRIMITIVES2 = 0x00002000;
constexpr DWORD D3DDEVCAPS_SEPARATETEXTUREMEMORIES = 0x00004000;
constexpr DWORD D3DDEVCAPS_HWRASTERIZATION = 0x00080000;

// Primitive capabilities.
constexpr DWORD D3DPRASTERCAPS_DITHER = 0x00000001;
constexpr DWORD D3DPRASTERCAPS_ZTEST = 0x00000010;
constexpr DWORD D3DPRASTERCAPS_FOGVERTEX = 0x00000080;
constexpr DWORD D3DPRASTERCAPS_FOGTABLE = 0x00000100;
constexpr DWORD D3DPRASTERCAPS_STIPPLE = 0x00000200;
constexpr DWORD D3DPRASTERCAPS_ZBIAS = 0x00004000;
// Each comparison has a bit of its own, so support cannot be worked out by combining them: LESS |
// EQUAL is 0x06, while LESSEQUAL is 0x08.
constexpr DWORD D3DPCMPCAPS_NEVER = 0x01;
constexpr DWORD D3DPCMPCAPS_LESS = 0x02;
constexpr DWORD D3DPCMPCAPS_EQUAL = 0x04;
constexpr DWORD D3DPCMPCAPS_LESSEQUAL = 0x08;
constexpr DWORD D3DPCMPCAPS_GREATER = 0x10;
constexpr DWORD D3DPCMPCAPS_NOTEQUAL = 0x20;
constexpr DWORD D3DPCMPCAPS_GREATEREQUAL = 0x40;
constexpr DWORD D3DPCMPCAPS_ALWAYS = 0x80;
constexpr DWORD D3DPSHADECAPS_COLORGOURAUDRGB = 0x00000008;
constexpr DWORD D3DPSHADECAPS_ALPHAFLATSTIPPLED = 0x00002000;
constexpr DWORD D3DPSHADECAPS_ALPHAGOURAUDBLEND = 0x00004000;
constexpr DWORD D3DPSHADECAPS_ALPHAGOURAUDSTIPPLED = 0x00008000;
constexpr DWORD D3DPTEXTURECAPS_PERSPECTIVE = 0x00000001;
// A set bit is a restriction, not an ability: sides must be powers of two, so a 100 by 60 image
// needs a 128 by 64 texture.
constexpr DWORD D3DPTEXTURECAPS_POW2 = 0x00000002;
constexpr DWORD D3DPTEXTURECAPS_ALPHA = 0x00000004;
constexpr DWORD D3DPTEXTURECAPS_TRANSPARENCY = 0x00000008;
// Also a restriction: width must equal height, so together with the power-of-two rule that image
// needs 128 by 128.
constexpr DWORD D3DPTEXTURECAPS_SQUAREONLY = 0x00000020;
constexpr DWORD D3DPTFILTERCAPS_NEAREST = 0x00000001;
constexpr DWORD D3DPTFILTERCAPS_LINEAR = 0x00000002;
constexpr DWORD D3DPTFILTERCAPS_MIPNEAREST = 0x00000004;
constexpr DWORD D3DPTFILTERCAPS_MIPLINEAR = 0x00000008;
constexpr DWORD D3DPTFILTERCAPS_LINEARMIPNEAREST = 0x00000010;
constexpr DWORD D3DPTFILTERCAPS_LINEARMIPLINEAR = 0x00000020;

// Describes one kind of primitive. The raster, shade, texture and filter words take bits from the
// matching families above, while the depth and alpha comparison words share the D3DPCMPCAPS bits.
struct D3DPRIMCAPS {
  DWORD dwSize;
  DWORD dwMiscCaps;
  DWORD dwRasterCaps;
  DWORD dwZCmpCaps;
  DWORD dwSrcBlendCaps;
  DWORD dwDestBlendCaps;
  DWORD dwAlphaCmpCaps;
  DWORD dwShadeCaps;
  DWORD dwTextureCaps;
  DWORD dwTextureFilterCaps;
  DWORD dwTextureBlendCaps;
  DWORD dwTextureAddressCaps;
  DWORD dwStippleWidth;
  DWORD dwStippleHeight;
};

// Enumeration passes two of these, one for hardware and one for software. Test dcmColorModel for
// nonzero before relying on the rest.
struct D3DDEVICEDESC {
  DWORD dwSize;
  DWORD dwFlags;
  D3DCOLORMODEL dcmColorModel;  // 0 for the description that does not apply
  DWORD dwDevCaps;
  D3DPRIMCAPS dpcLineCaps;
  D3DPRIMCAPS dpcTriCaps;
  // In Direct3D this and the depth-buffer field are masks of DirectDraw bit-depth flags, not plain
  // numbers of bits.
  DWORD dwDeviceRenderBitDepth;
  DWORD dwDeviceZBufferBitDepth;
  DWORD dwMaxBufferSize;
  DWORD dwMaxVertexCount;
  DWORD dwMinTextureWidth;
  DWORD dwMinTextureHeight;
  DWORD dwMaxTextureWidth;
  DWORD dwMaxTextureHeight;
};

// Two corners rather than a corner and a size: a full 640 by 480 screen is 0, 0, 640, 480.
struct D3DRECT {
  LONG x1;
  LONG y1;
  LONG x2;
  LONG y2;
};

// Maps the clip rectangle onto a rectangle of pixels. With dvClipX -1, dvClipWidth 2, dwX 0 and
// dwWidth 640, a projected x of 0 lands at (0 + 1) * 640 / 2 = 320.
struct D3DVIEWPORT2 {
  DWORD dwSize;
  DWORD dwX;
  DWORD dwY;
  DWORD dwWidth;
  DWORD dwHeight;
  D3DVALUE dvClipX;
  // The top edge of the clip rectangle, because y grows upwards there and downwards on the screen.
  D3DVALUE dvClipY;
  D3DVALUE dvClipWidth;
  D3DVALUE dvClipHeight;
  D3DVALUE dvMinZ;
  D3DVALUE dvMaxZ;
};

struct D3DCOLORVALUE {
  D3DVALUE r;
  D3DVALUE g;
  D3DVALUE b;
  D3DVALUE a;
};

// Besides lighting, a material supplies the viewport background, for which it is passed on as a
// handle.
struct D3DMATERIAL {
  DWORD dwSize;
  D3DCOLORVALUE diffuse;
  D3DCOLORVALUE ambient;
  D3DCOLORVALUE specular;
  D3DCOLORVALUE emissive;
  D3DVALUE power;
  D3DTEXTUREHANDLE hTexture;
  // Matters to the ramp colour model, which shades through a table of prepared colours.
  DWORD dwRampSize;
};

// Transformed and lit vertex: screen x, y, depth 0..1, 1/w, colours, texture coordinates.
struct D3DTLVERTEX {
  D3DVALUE sx;
  D3DVALUE sy;
  D3DVALUE sz;
  // Lets textures follow perspective: a point at w = 4 carries 0.25. Flat screen drawing can use
  // the same value, such as 1, at every corner.
  D3DVALUE rhw;
  // Packed with alpha in the top byte, then red, green and blue: 0x80FF0000 is red at about half
  // opacity.
  D3DCOLOR color;
  // With vertex fog the alpha byte is the fog factor, where 255 leaves the colour untouched and 0
  // is full fog.
  D3DCOLOR specular;
  D3DVALUE tu;
  D3DVALUE tv;
};
// Vertices are read as a packed array whose stride follows from the format flags, so padding or an
// extra field would shift each vertex after the first.
static_assert(sizeof(D3DTLVERTEX) == 32, "eight 32-bit words");

constexpr DWORD D3DFVF_XYZRHW = 0x004;
constexpr DWORD D3DFVF_DIFFUSE = 0x040;
constexpr DWORD D3DFVF_SPECULAR = 0x080;
// A count of texture coordinate sets held from bit 8 upwards, here one set.
constexpr DWORD D3DFVF_TEX1 = 0x100;
// Adds up to 0x1C4 and must match D3DTLVERTEX: four position words, two colours and two texture
// coordinates.
constexpr DWORD D3DFVF_TLVERTEX = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX1;

// The type decides how many shapes the vertices make: 12 vertices give 4 triangles as a list but
// 10 as a strip or fan.
enum D3DPRIMITIVETYPE : DWORD {
  D3DPT_POINTLIST = 1,
  D3DPT_LINELIST = 2,
  D3DPT_LINESTRIP = 3,
  D3DPT_TRIANGLELIST = 4,
  D3DPT_TRIANGLESTRIP = 5,
  D3DPT_TRIANGLEFAN = 6,
};

constexpr DWORD D3DDP_WAIT = 0x00000001;
// A promise by the caller that the vertices already lie inside the viewport, not a request to
// discard those outside.
constexpr DWORD D3DDP_DONOTCLIP = 0x00000004;
constexpr DWORD D3DDP_DONOTUPDATEEXTENTS = 0x00000008;
constexpr DWORD D3DDP_DONOTLIGHT = 0x00000010;

// Light states: the material lighting takes its colours from.
constexpr DWORD D3DLIGHTSTATE_MATERIAL = 1;

// The flags combine: 3 clears the colour target and the depth buffer in one call.
constexpr DWORD D3DCLEAR_TARGET = 0x00000001;
constexpr DWORD D3DCLEAR_ZBUFFER = 0x00000002;

// Render states and texture stage states are plain numbers; the device keeps what it is given.
using D3DRENDERSTATETYPE = DWORD;
using D3DTEXTURESTAGESTATETYPE = DWORD;
// Each texture stage applies an operation to two arguments, separately for colour and alpha, and
// hands its result to the next stage.
constexpr D3DTEXTURESTAGESTATETYPE D3DTSS_COLOROP = 1;
constexpr D3DTEXTURESTAGESTATETYPE D3DTSS_COLORARG1 = 2;
constexpr D3DTEXTURESTAGESTATETYPE D3DTSS_COLORARG2 = 3;
constexpr D3DTEXTURESTAGESTATETYPE D3DTSS_ALPHAOP = 4;
constexpr D3DTEXTURESTAGESTATETYPE D3DTSS_ALPHAARG1 = 5;
constexpr D3DTEXTURESTAGESTATETYPE D3DTSS_ALPHAARG2 = 6;
// As a colour operation this also switches off the stages after it.
constexpr DWORD D3DTOP_DISABLE = 1;
constexpr DWORD D3DTOP_SELECTARG1 = 2;
constexpr DWORD D3DTOP_SELECTARG2 = 3;
// Multiplies the arguments as fractions, so 0.5 by 0.5 gives 0.25 and white leaves the other
// argument unchanged.
constexpr DWORD D3DTOP_MODULATE = 4;
constexpr DWORD D3DTA_DIFFUSE = 0x00000000;
// The result of the previous stage; in stage 0, which has none, it is the diffuse colour.
constexpr DWORD D3DTA_CURRENT = 0x00000001;
constexpr DWORD D3DTA_TEXTURE = 0x00000002;

// Declarations only: the program needs exactly one definition of each to link.
extern const GUID IID_IDirect3D3;
extern const GUID IID_IDirect3DTexture2;
extern const GUID IID_IDirect3DHALDevice;
extern const GUID IID_IDirect3DRGBDevice;

// The interfaces refer to one another, so the names have to be known before the first is defined.
class IDirect3DDevice3;
class IDirect3DViewport3;
class IDirect3DMaterial3;
class IDirect3DTexture2;

using LPD3DENUMDEVICESCALLBACK = HRESULT (*)(GUID* guid, LPSTR description, LPSTR name, D3DDEVICEDESC* hardware,
                                             D3DDEVICEDESC* software, void* context);
using LPD3DENUMPIXELFORMATSCALLBACK = HRESULT (*)(DDPIXELFORMAT* format, void* context);

class IDirect3D3 : public IUnknown {
 public:
  virtual HRESULT EnumDevices(LPD3DENUMDEVICESCALLBACK callback, void* context) = 0;
  virtual HRESULT CreateMaterial(IDirect3DMaterial3** material, IUnknown* outer) = 0;
  virtual HRESULT CreateViewport(IDirect3DViewport3** viewport, IUnknown* outer) = 0;
  // The depth buffer has to be attached to the target surface before the device is created on it.
  virtual HRESULT CreateDevice(REFCLSID device, IDirectDrawSurface4* target, IDirect3DDevice3** out,
                               IUnknown* outer) = 0;
  virtual HRESULT EnumZBufferFormats(REFCLSID device, LPD3DENUMPIXELFORMATSCALLBACK callback, void* context) = 0;

 protected:
  // Protected, so deleting through an interface pointer does not compile; an object's life ends
  // through its reference count.
  ~IDirect3D3() = default;
};

class IDirect3DDevice3 : public IUnknown {
 public:
  // A viewport has to be added to the device before SetCurrentViewport can choose it.
  virtual HRESULT AddViewport(IDirect3DViewport3* viewport) = 0;
  virtual HRESULT DeleteViewport(IDirect3DViewport3* viewport) = 0;
  virtual HRESULT EnumTextureFormats(LPD3DENUMPIXELFORMATSCALLBACK callback, void* context) = 0;
  // Scenes do not nest: each BeginScene needs its EndScene before the next, and the two SCENE
  // error codes report a breach.
  virtual HRESULT BeginScene() = 0;
  virtual HRESULT EndScene() = 0;
  virtual HRESULT SetCurrentViewport(IDirect3DViewport3* viewport) = 0;
  virtual HRESULT SetRenderTarget(IDirectDrawSurface4* target, DWORD flags) = 0;
  // Following COM rules the returned surface carries a reference that the caller releases.
  virtual HRESULT GetRenderTarget(IDirectDrawSurface4** target) = 0;
  virtual HRESULT GetRenderState(D3DRENDERSTATETYPE state, DWORD* value) = 0;
  virtual HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) = 0;
  // The count is in vertices, not primitives, and fvf must describe the actual layout of the data.
  virtual HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, DWORD fvf, void* vertices, DWORD count, DWORD flags) = 0;
  // Indices are 16 bits wide, so one call can address at most 65536 vertices.
  virtual HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, DWORD fvf, void* vertices, DWORD vertex_count,
                                       WORD* indices, DWORD index_count, DWORD flags) = 0;
  // A null texture empties the stage.
  virtual HRESULT SetTexture(DWORD stage, IDirect3DTexture2* texture) = 0;
  virtual HRESULT GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD* value) = 0;
  virtual HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) = 0;
  virtual HRESULT ValidateDevice(DWORD* passes) = 0;
  virtual HRESULT GetLightState(DWORD state, DWORD* value) = 0;
  virtual HRESULT SetLightState(DWORD state, DWORD value) = 0;

 protected:
  ~IDirect3DDevice3() = default;
};

class IDirect3DViewport3 : public IUnknown {
 public:
  // Takes a handle, which GetHandle of the material supplies for a given device.
  virtual HRESULT SetBackground(D3DMATERIALHANDLE material) = 0;
  virtual HRESULT Clear(DWORD count, D3DRECT* rects, DWORD flags) = 0;
  virtual HRESULT GetViewport2(D3DVIEWPORT2* data) = 0;
  virtual HRESULT SetViewport2(D3DVIEWPORT2* data) = 0;
  // Takes colour, depth and stencil values directly, whereas Clear fills the target from the
  // background material.
  virtual HRESULT Clear2(DWORD count, D3DRECT* rects, DWORD flags, D3DCOLOR color, D3DVALUE z, DWORD stencil) = 0;

 protected:
  ~IDirect3DViewport3() = default;
};

class IDirect3DMaterial3 : public IUnknown {
 public:
  virtual HRESULT SetMaterial(D3DMATERIAL* material) = 0;
  virtual HRESULT GetMaterial(D3DMATERIAL* material) = 0;
  virtual HRESULT GetHandle(IDirect3DDevice3* device, D3DMATERIALHANDLE* handle) = 0;

 protected:
  ~IDirect3DMaterial3() = default;
};

// The texture face of a texture surface (QueryInterface of the surface).
class IDirect3DTexture2 : public IUnknown {
 public:
  // Copies the source into this texture, typically from system memory to video memory.
  virtual HRESULT Load(IDirect3DTexture2* source) = 0;

 protected:
  ~IDirect3DTexture2() = default;
};

// Nothing creates one here; the engine only holds a place for it.
class IDirect3DVertexBuffer : public IUnknown {
 public:
  // The data pointer is good only until Unlock.
  virtual HRESULT Lock(DWORD flags, void** data, DWORD* size) = 0;
  virtual HRESULT Unlock() = 0;

 protected:
  ~IDirect3DVertexBuffer() = default;
};
