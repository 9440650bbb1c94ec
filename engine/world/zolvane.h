#pragma once
// The engine's public face: the engine front object and its display object, the records they
// exchange, the collision functions, and the declarations of the path curve and the sprite.
// The game program and the race library include this header. Callers in other deliverables
// reach the operations of these interfaces by their place in the table of virtual functions,
// so the order of the declarations is part of the contract: never insert, remove or reorder
// one, and no virtual destructor (objects are given back with Release or their destroy call).
#include <cstdint>

#include "engine/display/lib2d/lib2d_sprite.h"
#include "engine/models/anim/cfcurve.h"
#include "engine/world/track/collision.h"
#include "platform/win32/win32_types.h"

class CEngine;
class CRenderer;
class CView;
class CWorld;
class CModelGroup;
class CWorldObject;
class CCamera;
class CSkidMarks;
class CPerfTest;
class CLib2dFont;
class IDirectDraw2;
class IDirectDrawSurface2;
struct stD3DDevice;
struct stViewDesc;
struct GdiDC;
using HDC = GdiDC*;

// The options of CEngine::SetOptions and CEngine::GetOptions.
struct stEngineOptions {
  std::uint8_t bCellObjects;     // per-cell object pass of the scene container's visible list
  std::uint8_t bFlaggedObjects;  // 0 leaves out objects whose flag word has bit 15 set
  float fShadowThreshold;        // of the in-shadow test
  std::int32_t iTextureBudget;   // texture detail, the default of CEngine::LoadTextures
};
static_assert(sizeof(stEngineOptions) == 12, "engine options are 12 bytes");

struct stDisplayMode {
  std::uint16_t wWidth;
  std::uint16_t wHeight;
  std::int32_t iBpp;
};
static_assert(sizeof(stDisplayMode) == 8, "a display mode is 8 bytes");

// The display modes of one 3D device, by area ascending (equal areas in the driver's order).
struct stModeList {
  const stD3DDevice* pDevice;  // identifies driver and device
  std::int32_t iCount;
  std::uint8_t bHardware;      // a hardware device: the render context goes to mode 2
  std::uint8_t bKindOne;       // the device record's kind value is 1
  stDisplayMode* pEntries;
};

struct stRenderOptions {
  std::int32_t dwClearColour;  // the background colour last given to the back end
  std::uint8_t bFullScreen;    // only listed modes; one whole-screen clear
  std::uint8_t b2DMode;        // front-end menus: the 2D kind at the next mode change
  std::uint8_t bKeep3D;        // 3D drawing stays on in the 2D kind
  std::uint8_t bSpare;
};
static_assert(sizeof(stRenderOptions) == 8, "render options are 8 bytes");

constexpr int kRenderStatCount = 29;
struct stRenderStats {
  std::int32_t aiCounter[kRenderStatCount];
};

class CEngine {
 public:
  virtual void Release() = 0;                                                    // 0
  virtual CRenderer* Init(HWND window, const char* registry_key) = 0;           // 1
  virtual CRenderer* GetRenderer() = 0;                                          // 2
  virtual void ReleaseRenderer() = 0;                                            // 3
  virtual CWorld* CreateWorld() = 0;                                             // 4
  virtual CWorld* GetWorld() = 0;                                                // 5
  virtual void DestroyWorld() = 0;                                               // 6
  virtual void SetOptions(const stEngineOptions* options) = 0;                   // 7
  virtual stEngineOptions* GetOptions(stEngineOptions* options) = 0;             // 8
  virtual void RenderFrame() = 0;                                                // 9
  virtual void LoadTextures(std::int32_t budget) = 0;                            // 10
  virtual const char* NextModelName(const char* name, std::int32_t continue_) = 0;  // 11
  virtual CPerfTest* GetPerfTest() = 0;                                          // 12
  virtual const void* NextAnimName(const char* name, std::int32_t continue_) = 0;   // 13
  virtual bool PickObject(CView* view, std::int32_t x, std::int32_t y, CWorldObject** object, void** part,
                          std::int32_t* polygon, std::int32_t* fourth) = 0;      // 14
  virtual bool PickPolygon(CView* view, std::int32_t x, std::int32_t y, void** model, void** polygon,
                           std::int32_t* index, std::int32_t* corner) = 0;       // 15
  virtual std::uint32_t NameToCode(const char* name) = 0;                        // 16

 protected:
  ~CEngine() = default;
};

class CRenderer {
 public:
  virtual stModeList** GetModeLists() = 0;                                                  // 0
  virtual bool SetDisplayMode(stModeList* list, const stDisplayMode* mode) = 0;             // 1
  virtual bool GetCurrentMode(stModeList* list, stDisplayMode* mode) = 0;                   // 2
  virtual void SetOptions(const stRenderOptions* options) = 0;                              // 3
  virtual stRenderOptions* GetOptions(stRenderOptions* options) = 0;                        // 4
  virtual void Flip() = 0;                                                                  // 5
  virtual bool Clear(std::int32_t clear_flag) = 0;                                          // 6
  virtual bool UpdateWindowOrigin() = 0;                                                    // 7
  virtual std::int32_t Pause(std::int32_t state, std::int32_t value) = 0;                   // 8
  virtual CView* CreateView() = 0;                                                          // 9
  virtual void DestroyView(CView* view) = 0;                                                // 10
  virtual void GetBackBufferDC(HDC* dc) = 0;                                                // 11
  virtual void ReleaseBackBufferDC(HDC dc) = 0;                                             // 12
  virtual CLib2dFont* CreateFont() = 0;                                                     // 13
  virtual void DestroyFont(CLib2dFont* font) = 0;                                           // 14
  virtual CLib2dSprite* CreateSprite() = 0;                                                 // 15
  virtual void DestroySprite(CLib2dSprite* sprite) = 0;                                     // 16
  virtual std::int32_t CreateDarkBox(float red, float green, float blue, float alpha) = 0;  // 17
  virtual std::int32_t DrawDarkBox(std::int32_t handle, std::int32_t x, std::int32_t y, std::int32_t width,
                                   std::int32_t height) = 0;                                // 18
  virtual void DestroyDarkBox(std::int32_t handle) = 0;                                     // 19
  virtual std::int32_t Fade(float amount, std::int32_t red, std::int32_t green, std::int32_t blue) = 0;  // 20
  virtual void DrawLine(float x0, float y0, float depth0, float rhw0, float x1, float y1, float depth1,
                        float rhw1, std::int32_t colour, std::uint8_t flat) = 0;            // 21
  virtual std::int32_t ReportError(const char* format, ...) = 0;                            // 22
  virtual stRenderStats* GetStatistics() = 0;                                               // 23
  virtual void GetDirectDraw2(IDirectDraw2** dd, IDirectDrawSurface2** front, IDirectDrawSurface2** back) = 0;  // 24
  virtual void ReturnDirectDraw2(IDirectDraw2** dd, IDirectDrawSurface2** front, IDirectDrawSurface2** back) = 0;  // 25
  virtual bool IsModeAvailable(std::int32_t width, std::int32_t height) = 0;                // 26
  virtual std::int32_t GetMaxTextureSize() = 0;                                             // 27
  virtual std::int32_t RestoreTextures() = 0;                                               // 28
  virtual bool TexturesRestored() = 0;                                                      // 29

 protected:
  ~CRenderer() = default;
};

extern "C" CEngine* CreateEngine();
