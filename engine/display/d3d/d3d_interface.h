#pragma once
// CD3DInterface: the engine's Direct3D layer. One global object (g_D3D) without virtual
// operations; everything of the engine that touches DirectDraw or Direct3D goes through it.
//
// Two pairs of words are easy to mix up:
// - the window kind (16 a window, 32 full screen) given to SetVideoMode;
// - the 2D mode (SetWindowed kind 64; 80 is the normal 3D kind) with its keep-3D flag, which
//   the display object passes for its front-end menus. In the hardware mode the 2D mode adds a
//   system-memory render target (the "extra" surface) that the 2D code draws into.
#include <cstdint>

#include "engine/display/d3d/d3d_textures.h"
#include "engine/models/geometry/clip_vertex.h"
#include "platform/directx/d3d.h"
#include "platform/win32/rect.h"

struct mtr_texture;

// Rendering mode codes.
constexpr int D3DMODE_HARDWARE = 96;
constexpr int D3DMODE_RAMP = 112;
constexpr int D3DMODE_RGB = 128;
constexpr int D3DMODE_SOFTWARE = 144;

constexpr int WINDOW_KIND_WINDOW = 16;
constexpr int WINDOW_KIND_FULLSCREEN = 32;
constexpr int SETWINDOWED_2D = 64;
constexpr int SETWINDOWED_3D = 80;

// Surface memory kinds of CD3DInterface::CreateSurface.
constexpr int SURFACE_ANY_MEMORY = 48;
constexpr int SURFACE_SYSTEM_MEMORY = 64;
constexpr int SURFACE_VIDEO_MEMORY = 80;

struct stD3DMode {
  std::int32_t iWidth;
  std::int32_t iHeight;
  std::int32_t iBpp;
  std::uint8_t bFits;  // the mode's surfaces fit into the driver's video memory
};

struct stD3DDevice {
  char szName[64];
  char szDescription[64];
  char szDriverDescription[64];  // the DirectDraw device identifier's description; the cache key
  D3DDEVICEDESC caps;            // hardware description for hardware devices
  GUID guid;
  std::int32_t iColorModel;  // -1 for the engine's own software device
  std::uint8_t bHardware;
  std::uint8_t bPerspective;
  std::uint8_t bNonLocalTextures;
  std::uint8_t bLocalTextures;
  std::int32_t iZNeed;     // 0 none offered, 1 a Z-buffer is needed, 2 tile renderer without Z memory
  std::int32_t iZCompare;  // 4 less-or-equal, 2 less, 0 none
  std::int32_t iMipFilter; // 3 linear, 1 none
  std::uint8_t bDesktopDepth;
  std::uint8_t bSquareOnly;
  std::uint8_t bPalettised;
  std::uint8_t bStippledAlpha;
  std::uint8_t bNo2DInScene;
  std::uint8_t bZBias;
  std::uint8_t bAlphaTextures;
  std::uint8_t b3dfx;
  std::uint8_t b3dfxSecondary;
  std::uint8_t bSeparateTextureMemories;
  std::int32_t iRenderTextureState;  // -1 untested, 1 works, 0 failed
  std::uint8_t bRenderTextureAllowed;
  std::int32_t iSortOrder;  // -1 decreasing Z, 1 increasing Z, 0 none
  std::uint32_t dwVideoMemory;
  std::uint32_t dwTextureMemory;
  std::uint32_t dwMaxBufferSize;
  std::uint32_t dwMaxVertexCount;
};

constexpr int D3D_MAX_DRIVERS = 6;
constexpr int D3D_MAX_MODES = 128;
constexpr int D3D_MAX_DEVICES = 4;
constexpr int D3D_MAX_CACHE = 24;
constexpr int D3D_MAX_TEXFORMATS = 16;

struct stD3DDriver {
  std::uint8_t bPrimary;
  std::uint8_t bStandardVga;
  std::int32_t iPaletteState;  // -1, or 8 once an 8-bit screen palette is set
  GUID guid;                   // zero for the primary driver
  char szDescription[63];
  std::int32_t iModeCount;
  stD3DMode modes[D3D_MAX_MODES];
  std::int32_t iDeviceCount;
  stD3DDevice devices[D3D_MAX_DEVICES];
};

struct stTextureFormat {
  DDPIXELFORMAT ddpf;
  std::uint8_t bPalettised;
  std::int32_t iRedBits;
  std::int32_t iGreenBits;
  std::int32_t iBlueBits;
  std::int32_t iAlphaBits;
  std::int32_t iPaletteBits;  // 8 or 4; 0 for RGB
};

// Red, green and blue bits of a texture format together.
inline int ColourBits(const stTextureFormat& f) { return f.iRedBits + f.iGreenBits + f.iBlueBits; }

// The per-driver memory figures remembered in the registry.
struct stDriverCache {
  std::uint8_t bDirty;
  std::int32_t iCount;
  char* apszDescription[D3D_MAX_CACHE];
  std::uint32_t adwVideoMem[D3D_MAX_CACHE];
  std::uint32_t adwTextMem[D3D_MAX_CACHE];
  std::uint8_t aDeviceId[D3D_MAX_CACHE][16];
};

// What the surfaces in place were built for.
struct stModeKey {
  std::int32_t iDriver;
  std::int32_t iWidth;
  std::int32_t iHeight;
  std::int32_t iWindowKind;
  std::int32_t iDevice;
  std::int32_t iDepth;
  std::uint8_t bColor;
  std::int32_t i2DKind;  // 64 or 80
  std::uint8_t bKeep3D;
};

class CD3DInterface {
 public:
  CD3DInterface();
  ~CD3DInterface();
  CD3DInterface(const CD3DInterface&) = delete;
  CD3DInterface& operator=(const CD3DInterface&) = delete;

  // --- errors ---
  // Formats into 256 characters, appends "\r\n" and shows it under "D3D Error Message"; while
  // the exclusive level is held the window first leaves the top-most order. `layer` may be null.
  static int ReportError(CD3DInterface* layer, const char* format, ...);
  int Error(int code);

  // --- start-up and enumeration ---
  bool GetDXVersion(DWORD* version, DWORD* platform_id);
  bool Init(HWND window, const char* key_path);
  bool IsModeAvailable(int width, int height, int driver, int device);
  static BOOL DriverEnumCallback(GUID* guid, LPSTR description, LPSTR name, void* context);
  static HRESULT ModeEnumCallback(DDSURFACEDESC2* desc, void* context);
  static HRESULT DeviceEnumCallback(GUID* guid, LPSTR description, LPSTR name, D3DDEVICEDESC* hardware,
                                    D3DDEVICEDESC* software, void* context);
  static HRESULT TextureFormatEnumCallback(DDPIXELFORMAT* format, void* context);
  static DWORD BitDepthFlag(int bits);

  // --- modes and surfaces ---
  void SetWindowed(int kind, int keep3D);
  bool SetVideoMode(int driver, int width, int height, int window_kind, int device, int depth, int render_texture);
  bool Shutdown();
  void Pause(int state);
  bool UpdateClientOrigin();
  bool LockBackBuffer();
  void UnlockBackBuffer();
  void* LockVertexBuffer();
  void UnlockVertexBuffer();
  void ReleaseVertexBuffer();
  bool GetSurfaceDesc(DDSURFACEDESC2* desc, IDirectDrawSurface4* surface);
  void RestoreSurfaces();

  // --- texture slots ---
  bool AllocTexture(mtr_texture* texture, std::uint32_t default_flags);
  void FreeTexture(mtr_texture* texture);
  void ReleaseTextureSurfaces(stTextureSlot* slot);
  int RoundTextureSize(int edge) const;
  // Chooses a device texture format for `slot`; false (error 43) when none fits.
  bool FindTextureFormat(const stTextureSlot* slot, stTextureFormat* format, int* bits, int wanted_bits,
                         bool expand);
  stTextureSlot* FindFreeSlot();
  bool RenderingOn() const;  // false in the 2D mode without 3D

  // --- texture preparation and upload ---
  bool ManageTextures(int detail, int mode);
  // One run of the preparation; *restart when the window messages it lets through changed the mode.
  bool PrepareTextures(int detail, int mode, bool skip_first_pump, bool* restart);
  bool SaveTextureToSystem(stTextureSlot* slot);
  bool DropVideoTextures();
  bool PreloadTextures();
  // The video copy of a slot at draw time, evicting earlier uploads when video memory is full;
  // `second_phase` is the flush of all buckets making copies for batches still waiting.
  bool MakeVideoCopy(stTextureSlot* slot, bool second_phase);
  void ReleaseVideoCopy(stTextureSlot* slot);
  void RemoveFromRing(stTextureSlot* slot, bool* was_there);
  std::int64_t TextureBudget(int detail) const;
  void QueueSpriteUpload(stTextureSlot* slot);

  // --- frames, render states, fog and background ---
  bool BeginFrame(int clear_target);
  bool EndFrame();
  void SetDefaultRenderStates();
  void SetFogRange(float density, float start, float end, float depth);
  bool ApplyFogColor(int kind, float red, float green, float blue);
  bool SetFogColor(int kind, float red, float green, float blue);
  bool SetBackgroundColor(int red, int green, int blue);
  void ApplyFogColor();  // re-sends the colour after a mode change
  // State changes through the cache.
  void CacheFog(bool on);
  void CacheBlend(bool on);
  void CacheLinear(bool on);
  void CacheZWrite(bool on);
  void CacheMipFilter(DWORD value);
  void CacheZBias(DWORD value);
  void CacheAlphaOp(DWORD value);
  void CacheStippled(bool on);
  void ApplyTextureStates(const stTextureSlot* slot, bool mip_and_additive);
  bool BeginSceneIfNeeded(HRESULT* lost);

  // --- polygon submission and buckets ---
  bool DrawPolygon(int count, clip_vertex* corners, clip_vertex** pointers, mtr_texture* texture, int priority);
  // One corner as the batches and the software rasteriser take it.
  void CornerToVertex(const float* v, D3DTLVERTEX* out) const;
  // Mode 144: the polygon's triangles go straight to the software rasteriser.
  bool DrawSoftPolygon(int count, clip_vertex* corners, clip_vertex** pointers, const mtr_texture* texture);
  bool FlushBucket(stBatch* batch);
  bool FlushAllBuckets();
  bool DrawUnindexed(D3DTLVERTEX* vertices, int vertex_count, std::uint16_t* indices, int index_count);
  void InitBuckets();
  void FreeBuckets();
  bool FreeBucketArrays();
  void ClearBuckets();
  void DetachAllBatches();
  void ResetDrawState();
  void ResetUploadRing();
  bool PickTest(int count, clip_vertex* corners, clip_vertex** pointers);
  void DrawPolygonOutline(int count, clip_vertex* corners, clip_vertex** pointers);
  bool AllocTextureTable();
  void FreeTextureTable();
  void SaveVideoTextures();
  void DropLostTextures();
  bool CreateRenderTexture();
  void ReleaseRenderTexture();
  // Steps of the render-to-texture target.
  bool CreateTextureRoute();
  bool CreateRenderTextureZ();
  bool TestTextureRoute();
  bool CreateOffscreenRoute();
  void SetSecondDeviceStates();
  bool CreateRenderTextureViewport(IDirect3DDevice3* device, int edge);

  // --- solid-colour textures, translucent boxes, rotated quads ---
  stTextureSlot* CreateSolidTexture(float red, float green, float blue, float alpha);
  bool DrawTranslucentBox(const stTranslucentBox* box, int x, int y, int width, int height);
  // `out` needs room for count + 4 vertices.
  int ClipQuad(const D3DTLVERTEX* vertices, int count, D3DTLVERTEX* out);
  bool DrawRotatedQuad(float x, float y, float pivot_x, float pivot_y, float angle, mtr_texture* texture);

  // --- screen fade, 2D pixel routines and palettes ---
  // Fades the back buffer (the palette on a palettised display) towards red, green, blue
  // (0-255); alpha 0-1 is the weight of the target colour.
  void FadeScreen(float alpha, int red, int green, int blue);
  // Pixels of the software frame buffer; neither clips.
  void PlotPixel16(int x, int y, std::uint16_t value);
  void DrawLine16(int x0, int y0, int x1, int y1, std::uint32_t color);  // 0xRRGGBB, both ends drawn
  // A 768-byte palette of 6-bit components into the colour lookups; false (error 37) when the
  // file cannot be opened.
  bool LoadPalette(const char* path);
  // Frees a one-colour texture slot of CreateSolidTexture: its surfaces released, the record zeroed.
  void ReleaseSolidTexture(stTextureSlot* slot);
  // Pixel p blended through the software blend tables at level 0-63 towards red, green, blue (0-255).
  std::uint16_t BlendTowards(std::uint16_t p, int level, int red, int green, int blue) const;
  std::uint16_t ScreenColour(std::uint32_t rgb) const;  // 0xRRGGBB in the screen's 16-bit layout
  void FadePacked(float alpha, int red, int green, int blue);
  void FadeThroughTables(float alpha, int red, int green, int blue);
  void FadePalette(float alpha, int red, int green, int blue);
  void PaletteExtremes(bool brightest);  // darkest (and brightest) entry of the loaded palette

  // --- internal steps (public for the display object and for tests) ---
  bool AddDriver(GUID* guid, const char* description);
  bool ReadDesktopMode();
  bool CreateDirectDraw(int driver);
  bool QueryDirect3D();
  bool CreateSurface(DDSURFACEDESC2* desc, IDirectDrawSurface4** surface, int kind);
  void QueryVideoMemory();
  void SelectMode(int driver);
  bool SetCooperation(int window_kind);
  bool CreateSurfaces(int window_kind);
  bool CreateZBuffer();
  bool ClearSurface(IDirectDrawSurface4* surface);
  bool CreateDevice();
  bool CreateViewport();
  bool CreateBackgroundMaterial();
  bool CreateScreenPalette();
  bool EnumTextureFormats();
  void RestoreSurface(IDirectDrawSurface4* surface);
  void BuildBlendTables();
  bool EndOpenScene();
  void ReleaseSurfaces();

  // ---------------------------------------------------------------------------------------
  // State. Plain fields; the display object, the 2D library and the texture code read them.

  // Registry cache.
  stDriverCache m_Cache{};
  // Start-up.
  HWND m_hWnd = nullptr;
  char m_szKeyPath[260] = {};
  std::int32_t m_iDesktopWidth = 0;
  std::int32_t m_iDesktopHeight = 0;
  std::int32_t m_iDesktopBpp = 0;
  DWORD m_dwDxVersion = 0;
  // Drivers.
  std::int32_t m_iDriverCount = 0;
  stD3DDriver m_aDrivers[D3D_MAX_DRIVERS]{};
  // Current choice.
  std::int32_t m_iDriver = 0;
  std::int32_t m_iDevice = 0;
  std::int32_t m_iModeIndex = 0;
  std::int32_t m_iWidth = 0;
  std::int32_t m_iHeight = 0;
  std::int32_t m_iBpp = 0;
  std::uint8_t m_bModeFits = 0;
  std::int32_t m_iWindowKind = 0;  // in use: 16 or 32
  std::int32_t m_iRenderMode = D3DMODE_HARDWARE;
  stD3DDevice m_Device{};
  // DirectX objects.
  IDirectDraw4* m_pDD = nullptr;
  IDirect3D3* m_pD3D = nullptr;
  IDirect3DDevice3* m_pDevice = nullptr;
  IDirect3DViewport3* m_pViewport = nullptr;
  D3DVIEWPORT2 m_ViewportData{};
  IDirect3DMaterial3* m_pBackground = nullptr;
  D3DMATERIALHANDLE m_hBackground = 0;
  IDirectDrawSurface4* m_pFront = nullptr;
  IDirectDrawSurface4* m_pBack = nullptr;
  IDirectDrawSurface4* m_pExtra = nullptr;
  IDirectDrawSurface4* m_pRender = nullptr;  // not an extra reference: the back or the extra surface
  IDirectDrawSurface4* m_pZBuffer = nullptr;
  IDirectDrawClipper* m_pClipper = nullptr;
  IDirectDrawPalette* m_pScreenPalette = nullptr;
  IDirect3DVertexBuffer* m_pVertexBuffer = nullptr;
  bool m_bVertexBufferLocked = false;
  IDirectDraw4* m_pRenderTextureDD = nullptr;
  // Memory figures.
  DWORD m_dwFreeNonLocal = 0;
  DWORD m_dwTotalLocal = 0;
  DWORD m_dwFreeLocal = 0;
  std::size_t m_dwPhysicalMemory = 0;
  std::uint8_t m_bLowMemory = 0;  // physical memory below 48,000,000 bytes
  DWORD m_dwMaxTextureBytes = 0;
  // Mode key and window.
  stModeKey m_Key{};
  std::uint8_t m_bSurfacesExist = 0;
  std::int32_t m_i2DKind = SETWINDOWED_3D;  // from SetWindowed
  std::uint8_t m_bKeep3D = 1;
  std::uint8_t m_bExclusive = 0;
  std::uint8_t m_bNormalLevelSet = 0;
  POINT m_ptClient{};
  std::int32_t m_iVisibleWidth = 0;
  std::int32_t m_iVisibleHeight = 0;
  std::uint8_t m_bColor = 1;
  std::uint8_t m_bRenderTextureWanted = 0;
  std::uint8_t m_bModeChanged = 1;
  // Surfaces as last locked.
  std::uint8_t* m_pFrontMem = nullptr;
  LONG m_lFrontPitch = 0;
  std::uint8_t* m_pBackMem = nullptr;
  LONG m_lBackPitch = 0;
  std::uint8_t* m_pExtraMem = nullptr;
  LONG m_lExtraPitch = 0;
  std::uint8_t* m_pRenderMem = nullptr;
  LONG m_lRenderPitch = 0;
  std::uint8_t* m_pDrawBase = nullptr;  // LockBackBuffer: where drawing starts
  std::uint8_t m_bBackLocked = 0;
  std::uint8_t m_bFrontInVideo = 0;
  std::uint8_t m_bBackInVideo = 0;
  std::uint8_t m_bExtraInVideo = 0;
  std::uint8_t m_bZInVideo = 0;
  DDPIXELFORMAT m_ScreenFormat{};  // the front surface's pixel format
  // Texture formats.
  stTextureFormat m_aTexFormats[D3D_MAX_TEXFORMATS]{};
  std::int32_t m_iTexFormatCount = 0;
  std::int32_t m_iPreferredTexFormat = 0;
  stTextureFormat m_TexFormat{};
  std::uint8_t m_b4AlphaBits = 0;
  std::int32_t m_iMaxTextureEdge = 0;
  std::uint8_t m_bModulatedAlpha = 0;
  DWORD m_dwZFunc = 0;
  // Processor flags, set by the engine object.
  std::uint32_t m_dwMMX = 0;
  std::uint32_t m_dwSSE = 0;
  // Frame.
  std::uint8_t m_bFrameValid = 0;
  std::uint8_t m_bPaused = 0;
  std::uint8_t m_bRebuildFrame = 0;
  std::uint8_t m_bTexturesLost = 0;
  std::uint8_t m_bInScene = 0;
  std::uint8_t m_bDefaultStatesRequested = 0;
  std::uint8_t m_bPaletteReapply = 0;
  std::uint8_t m_bTextureFiltering = 1;
  RECT m_rcClear{};
  RECT m_rcBorders[3]{};  // right 3 pixels, bottom 3 pixels, top line
  DDBLTFX m_FillFx{};
  // Vertex colours of the 2D paths.
  D3DCOLOR m_adwGrey[256]{};
  D3DCOLOR m_dwWhite = 0;
  // Fog range as last set.
  float m_afFogRange[4] = {};
  // Software paths.
  std::uint16_t* m_pwLookup = nullptr;  // 256 entries
  std::uint16_t m_awBlendRed[64][16][32]{};
  std::uint16_t m_awBlendGreen[64][16][64]{};
  std::uint16_t m_awBlendBlue[64][16][32]{};
  std::uint16_t m_awBlendLevel[64][16]{};
  PALETTEENTRY m_aScreenPalette[256]{};
  // The palette as LoadPalette last read it.
  std::uint8_t m_abPalette[768] = {};           // 6-bit red, green, blue
  std::uint32_t m_adwPaletteRGB[256][3] = {};   // components x 4
  std::uint8_t m_abPalette3[256][3] = {};       // 8-bit colour only
  std::int32_t m_iDarkestIndex = 0;
  std::int32_t m_iBrightestIndex = 0;

  // Texture slots and the upload ring.
  stTextureSlot* m_pTextureTable = nullptr;  // D3D_TEXTURE_SLOTS entries
  stTextureSlot* m_apUploadRing[D3D_TEXTURE_SLOTS] = {};
  std::int32_t m_iEvictCursor = 0;
  std::int32_t m_iInsertCursor = 0;
  std::int64_t m_llTextureBytes = 0;  // pixel blocks allocated for registered textures
  std::uint8_t m_bTexturesChanged = 0;
  stTextureSlot* m_pRenderTextureSlot = nullptr;  // the render-to-texture target's slot
  // The render-to-texture target: the surface drawn into, its texture interface, and per route
  // the Z surface (texture route) or the second device and its texture (off-screen route).
  IDirectDrawSurface4* m_pRTSurface = nullptr;
  IDirect3DTexture2* m_pRTTexture = nullptr;
  IDirectDrawSurface4* m_pRTZBuffer = nullptr;
  IDirect3DViewport3* m_pRTViewport = nullptr;
  IDirect3DDevice3* m_pRTDevice = nullptr;
  IDirectDrawSurface4* m_pRTTextureSurface = nullptr;
  D3DVIEWPORT2 m_RTViewportData{};
  std::uint8_t m_bRTTextureRoute = 0;  // the texture route is in use
  std::uint8_t m_bRTBound = 0;         // its Z surface is attached and its viewport added
  std::uint8_t m_bRTSecondDevice = 0;  // the off-screen route's viewport is on the second device
  std::uint8_t m_bRT16BitTest = 0;     // the surface cleared to red read back the screen's red mask
  stTextureSlot* m_apSpriteUploads[D3D_SPRITE_UPLOADS] = {};
  std::int32_t m_iSpriteUploads = 0;
  // Preparation figures of the last ManageTextures call.
  std::int64_t m_llBudget = 0;
  std::int32_t m_iFitPasses = 0;
  // SetVideoMode and Shutdown calls; preparation starts again when one arrives while it runs.
  std::uint32_t m_dwModeChanges = 0;
  // Render-state cache.
  stRenderStateCache m_aStateCache[2]{};
  stRenderStateCache* m_pStateCache = &m_aStateCache[0];
  std::int32_t m_iStateSet = 0;
  std::uint8_t m_bAdditive = 0;  // glow and flare drawing: one-one blending
  // Raised by a caller for the next FlushBucket alone: that batch blends by its vertices' alpha
  // with the texture's alpha left out; the flush lowers it and restores the standard states.
  std::uint8_t m_bBatchVertexAlpha = 0;
  DWORD m_dwTextureColorOp = 4;  // 2 select or 4 modulate, for the 2D paths
  // Fog.
  std::uint8_t m_bFog = 0;
  DWORD m_dwFogColor = 0;
  float m_fFogDensity = 0.0f;
  float m_fFogStart = 0.0f;
  float m_fFogEnd = 0.0f;
  float m_fFlatDepthScale = 0.0f;  // 1 / far
  float m_fFogFar = 0.0f;
  std::uint32_t m_adwFogTable[256] = {};  // the factor in the top byte
  float m_fFogScale = 0.0f;                // 255 / far; read right after the table
  // Background.
  DWORD m_dwBackground = 0;
  // Buckets and submission.
  stBucket m_aBuckets[D3D_BUCKETS]{};
  std::uint8_t m_bPickMode = 0;
  std::uint8_t m_bPickTest = 0;
  std::int32_t m_iOutline = 0;
  std::int32_t m_iFlatDepth = 0;
  std::uint8_t m_bPolygonsSubmitted = 0;
  DWORD m_dwTriangles = 0;
  DWORD m_dwUploadBytes = 0;
  DWORD m_dwLastFrameUpload = 0;
  D3DTLVERTEX m_aUnindexed[D3D_UNINDEXED_VERTICES]{};
  void* m_pRenderTextureScratch = nullptr;
  // Picking.
  float m_fPickX = 0.0f;
  float m_fPickY = 0.0f;
  float m_fPickDepth = 1000.0f;
  std::uint32_t m_dwPickObject = 0;
  std::int32_t m_iPickPolygon = 0;

  // Enumeration scratch.
  std::int32_t m_iEnumDriver = 0;
  DDCAPS m_EnumCaps{};
  bool m_bEnumFailed = false;
  bool m_bQuietSurfaceErrors = false;  // the shrink loop retries without a box per attempt
};

extern CD3DInterface g_D3D;
// The edge of the render-to-texture target: 256 (texture route) or 128 (off-screen route).
extern int g_iRenderTextureEdge;
