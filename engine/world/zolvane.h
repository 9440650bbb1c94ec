/*
 * Declares abstract interfaces and the plain records that pass through them, so a caller needs no
 * engine class definitions. Control starts at CreateEngine: Init on the engine yields the
 * renderer, CreateWorld the world. The renderer makes views and the world makes cameras, track
 * groups and object handles; a stViewDesc joins the two sides by naming the camera a view looks
 * through. Settings travel as whole records, filled by a Get call and handed back by a Set call.
 * CSkidMarks is the exception among the classes: it is concrete, with its data fields declared
 * here.
 */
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

// Incomplete types are enough because the interfaces pass these classes by pointer only.
class CEngine;
class CRenderer;
class CView;
class CWorld;
class CModelGroup;
class CWorldObject;
class CCamera;
class CSkidMarks;
class CEffectTexture;
class CColObjectGrid;
class CPerfTest;
class CLib2dFont;
class IDirectDraw2;
class IDirectDrawSurface2;
struct stD3DDevice;
struct GdiDC;
using HDC = GdiDC*;

// The options of CEngine::SetOptions and CEngine::GetOptions.
struct stEngineOptions {
  std::uint8_t bCellObjects;     // per-cell object pass of the scene container's visible list
  std::uint8_t bFlaggedObjects;  // 0 leaves out objects whose flag word has bit 15 set
  // Two padding bytes follow the two flags, so this float starts at offset 4 and the record comes
  // to 1 + 1 + 2 + 4 + 4 = 12 bytes.
  float fShadowThreshold;        // of the in-shadow test
  std::int32_t iTextureBudget;   // texture detail, the default of CEngine::LoadTextures
};
static_assert(sizeof(stEngineOptions) == 12, "engine options are 12 bytes");

// Two 16-bit sizes and a 32-bit depth fill the 8 bytes with no padding. The sizes are unsigned, so
// a side can be at most 65535.
struct stDisplayMode {
  std::uint16_t wWidth;
  std::uint16_t wHeight;
  std::int32_t iBpp;
};
static_assert(sizeof(stDisplayMode) == 8, "a display mode is 8 bytes");

// The display modes of one 3D device, by area ascending (equal areas in the driver's order).
struct stModeList {
  const stD3DDevice* pDevice;  // identifies driver and device
  // The only length given for pEntries; the record declares no end marker.
  std::int32_t iCount;
  std::uint8_t bHardware;      // a hardware device: the render context goes to mode 2
  std::uint8_t bKindOne;       // the device record's kind value is 1
  // Area is width times height, with the colour depth left out: 640 x 480 (307200) comes before
  // 800 x 600 (480000), while two depths of 640 x 480 count as equal and may come in either order.
  stDisplayMode* pEntries;
};

struct stRenderOptions {
  std::int32_t dwClearColour;  // the background colour last given to the back end
  std::uint8_t bFullScreen;    // only listed modes; one whole-screen clear
  // Because this waits for a mode change, it has to be set through SetOptions before the
  // SetDisplayMode call it is meant for.
  std::uint8_t b2DMode;        // front-end menus: the 2D kind at the next mode change
  std::uint8_t bKeep3D;        // 3D drawing stays on in the 2D kind
  // Names the eighth byte. Without it the record would still be 8 bytes, but the last one would be
  // unnamed padding.
  std::uint8_t bSpare;
};
static_assert(sizeof(stRenderOptions) == 8, "render options are 8 bytes");

// Has to stay above the highest counter index in use. The visible list builder writes up to 20
// (kStatInstancesClipped), and its level counters run from 13 + 0 to 13 + 5 = 18, so a count under
// 21 would put those writes past the array.
constexpr int kRenderStatCount = 29;
struct stRenderStats {
  std::int32_t aiCounter[kRenderStatCount];
};

// The number after each function is its slot in the virtual table. With 4-byte pointers slot 9
// lies 36 bytes into the table, with 8-byte pointers 72, which is the place a separately built
// caller jumps through; a changed order would make it call another function without any build
// error.
class CEngine {
 public:
  virtual void Release() = 0;                                                    // 0
  virtual CRenderer* Init(HWND window, const char* registry_key) = 0;           // 1
  virtual CRenderer* GetRenderer() = 0;                                          // 2
  virtual void ReleaseRenderer() = 0;                                            // 3
  virtual CWorld* CreateWorld() = 0;                                             // 4
  virtual CWorld* GetWorld() = 0;                                                // 5
  virtual void DestroyWorld() = 0;                                               // 6
  // Takes the complete 12-byte record, with no mask to say which fields count. To change one
  // option, fill a record with GetOptions, alter the field and pass it back; a record only partly
  // filled would carry stray values in the rest.
  virtual void SetOptions(const stEngineOptions* options) = 0;                   // 7
  virtual stEngineOptions* GetOptions(stEngineOptions* options) = 0;             // 8
  virtual void RenderFrame() = 0;                                                // 9
  virtual void LoadTextures(std::int32_t budget) = 0;                            // 10
  // The trailing underscore in continue_ is there because continue is a C++ keyword.
  virtual const char* NextModelName(const char* name, std::int32_t continue_) = 0;  // 11
  virtual CPerfTest* GetPerfTest() = 0;                                          // 12
  virtual const void* NextAnimName(const char* name, std::int32_t continue_) = 0;   // 13
  // The answer comes back through four pointers beside the bool, so test the bool before reading
  // them. Pixel positions are whole numbers here, while CView::PickPoint takes floats.
  virtual bool PickObject(CView* view, std::int32_t x, std::int32_t y, CWorldObject** object, void** part,
                          std::int32_t* polygon, std::int32_t* fourth) = 0;      // 14
  virtual bool PickPolygon(CView* view, std::int32_t x, std::int32_t y, void** model, void** polygon,
                           std::int32_t* index, std::int32_t* corner) = 0;       // 15
  virtual std::uint32_t NameToCode(const char* name) = 0;                        // 16

 protected:
  // Protected, so delete on a CEngine pointer does not compile and the object has to go back
  // through Release. Not virtual, so it takes no slot. The other interfaces repeat this pattern,
  // with the destroy calls of their makers in place of Release.
  ~CEngine() = default;
};

// Works as the maker of views, fonts, sprites and dark boxes. What it makes has no release call of
// its own in this header, so each goes back to the matching Destroy function here.
class CRenderer {
 public:
  virtual stModeList** GetModeLists() = 0;                                                  // 0
  // The mode gives only width, height and depth; the driver and device come from the list, through
  // its pDevice. The two therefore have to belong together.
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
  // The device context arrives through the argument and goes back by value to ReleaseBackBufferDC.
  // A DirectDraw surface stays locked while a context on it is out, so keep the pair close
  // together with no drawing between.
  virtual void GetBackBufferDC(HDC* dc) = 0;                                                // 11
  virtual void ReleaseBackBufferDC(HDC dc) = 0;                                             // 12
  // CreateFont is also a macro in the Windows headers, which turns it into CreateFontA or
  // CreateFontW. A source file that includes them first sees this function under the changed name;
  // the slot stays 13, but an implementing class must be compiled with the same name for its
  // override to match.
  virtual CLib2dFont* CreateFont() = 0;                                                     // 13
  virtual void DestroyFont(CLib2dFont* font) = 0;                                           // 14
  virtual CLib2dSprite* CreateSprite() = 0;                                                 // 15
  virtual void DestroySprite(CLib2dSprite* sprite) = 0;                                     // 16
  // Returns a plain integer handle, not an object: DrawDarkBox and DestroyDarkBox take it back.
  // The colour is bound to the handle at creation, as DrawDarkBox has only a position and a size.
  virtual std::int32_t CreateDarkBox(float red, float green, float blue, float alpha) = 0;  // 17
  virtual std::int32_t DrawDarkBox(std::int32_t handle, std::int32_t x, std::int32_t y, std::int32_t width,
                                   std::int32_t height) = 0;                                // 18
  virtual void DestroyDarkBox(std::int32_t handle) = 0;                                     // 19
  // The colour parts are integers here but floats in CreateDarkBox. A float passed by mistake
  // converts silently: 0.5f arrives as 0.
  virtual std::int32_t Fade(float amount, std::int32_t red, std::int32_t green, std::int32_t blue) = 0;  // 20
  // Each end is x, y, depth and rhw, the same four values in the same order that
  // CView::ProjectSegment writes to its out arrays. Its results can be passed on element by
  // element, out0[0] to out0[3] and then out1[0] to out1[3].
  virtual void DrawLine(float x0, float y0, float depth0, float rhw0, float x1, float y1, float depth1,
                        float rhw1, std::int32_t colour, std::uint8_t flat) = 0;            // 21
  // Arguments after the format get no type check, and a float among them is passed as a double. On
  // 32-bit Microsoft compilers a variadic member function uses the cdecl convention with the
  // object pointer on the stack, unlike its neighbours, which matters to callers that go through
  // slot 22 themselves.
  virtual std::int32_t ReportError(const char* format, ...) = 0;                            // 22
  virtual stRenderStats* GetStatistics() = 0;                                               // 23
  virtual void GetDirectDraw2(IDirectDraw2** dd, IDirectDrawSurface2** front, IDirectDrawSurface2** back) = 0;  // 24
  // Takes the addresses of the same three variables that GetDirectDraw2 filled, so the callee can
  // change them; keep them unaltered in between.
  virtual void ReturnDirectDraw2(IDirectDraw2** dd, IDirectDrawSurface2** front, IDirectDrawSurface2** back) = 0;  // 25
  // Has no parameter for colour depth, so the answer does not tell which iBpp the size is offered
  // at.
  virtual bool IsModeAvailable(std::int32_t width, std::int32_t height) = 0;                // 26
  virtual std::int32_t GetMaxTextureSize() = 0;                                             // 27
  virtual std::int32_t RestoreTextures() = 0;                                               // 28
  virtual bool TexturesRestored() = 0;                                                      // 29

 protected:
  ~CRenderer() = default;
};

// The camera parameters of CCamera::SetView and CCamera::GetView.
struct stCameraParams {
  // Positive here but negative in view space: 500 puts the far plane at z = -500. It also sets the
  // grain of the visible list's depth buckets. For 500 the scale is 1 / ceil(500 / 256) = 1 / 2,
  // so an object with key 500 lands in bucket 250; for 600 it is 1 / 3, and key 600 lands in
  // bucket 200.
  float fDepth;  // far distance, positive; the frustum's far plane is at view z = -depth
  float fNear;
  // The full angle, while the side slope view_projection::k uses half of it: at 90 degrees the
  // half angle is 45 and k is -tan(45) = -1. A wider angle makes k more negative.
  float fFov;
};
static_assert(sizeof(stCameraParams) == 12, "camera parameters are 12 bytes");

// A view's description; CView::GetDesc copies it out whole.
struct stViewDesc {
  // Ascending means that a view with 1 stands ahead of a view with 5 in the list.
  std::int32_t iPriority;     // place in the display object's view list, ascending
  // A plain pointer, which does not keep the camera alive. Cameras are made and destroyed by the
  // world, so give the view another camera or null before CWorld::DestroyCamera.
  CCamera* pCamera;           // null: the view is not rendered
  std::int32_t iX, iY;        // top-left corner in pixels
  // An odd width is changed, so GetDesc can report a different number from the one handed to
  // SetDesc; lay out neighbouring views from the reported value.
  std::int32_t iWidth;        // made even
  std::int32_t iHeight;
  CWorldObject* pSky;         // drawn at the camera
  // For scale, 60 degrees is about 1.047.
  float fSkyMinFov;           // radians
  // Red 255, green 128 and blue 0 make 0x00FF8000. iFogColour uses the same layout.
  std::int32_t iBackground;   // 0x00RRGGBB
  std::uint8_t bClear;        // the display object clears the view's rectangle
  std::uint8_t bOutline;
  // Setting it in a description has no effect, since SetDesc passes over it; the usual round of
  // GetDesc, edit and SetDesc leaves the view's own flag as it was.
  std::uint8_t bHighlightOutline;  // not taken over by SetDesc
  // Takes precedence over bFog: with both set there is no fog, whatever the fog fields below hold.
  std::uint8_t bOrthographic;      // turns the view's fog off
  std::uint8_t bSingleCell;
  std::uint8_t bActive;
  std::uint8_t bShadows;
  std::uint8_t bFog;
  std::uint8_t bRaceLine;
  std::int32_t iFogColour;    // 0x00RRGGBB
  // Farther points have smaller values, so fog that starts 100 units away and ends at 400 has
  // start -100 and end -400. The sign is opposite to stCameraParams::fDepth: to end at a far
  // distance of 500, the end is -500.
  float fFogStart;            // view-space depths, negative
  float fFogEnd;
  float fFogDensity;
  // Detail 2 gives bit 0 and bit 14, that is 1 + 16384 = 0x4001.
  std::int32_t iDetail;       // drawn: flags with bit 0 and bit 12 + detail
  // Zero or a negative distance leaves render-to-texture shadows off.
  float fShadowDistance;      // above 0: render-to-texture shadows
  std::int32_t iTextureDetail;
  // The camera and sky pointers make the size of this record depend on the pointer width, so
  // unlike the records above it has no single size that could be asserted.
  std::uint8_t bSpare;
};

class CCamera {
 public:
  virtual void SetView(const stCameraParams* params) = 0;                      // 0
  virtual stCameraParams* GetView(stCameraParams* params) = 0;                 // 1
  virtual void SetPosition(float x, float y, float z, float w) = 0;            // 2
  virtual void SetRotation(float x, float y, float z, float w) = 0;            // 3
  virtual void SetTarget(float x, float y, float z, float w) = 0;              // 4
  // The returned pointer is not const, so the type does not stop a caller from writing through it
  // and going round SetPosition. GetPosition takes a buffer from the caller instead, and GetMatrix
  // returns a pointer for reading only.
  virtual float* GetPositionPtr() = 0;                                         // 5
  virtual void GetPosition(float* out) = 0;                                    // 6
  virtual float* GetRotationPtr() = 0;                                         // 7
  virtual float* GetTargetPtr() = 0;                                           // 8
  virtual const float* GetMatrix() = 0;                                        // 9
  virtual std::int32_t IsRotationMode() = 0;                                   // 10
  virtual float GetRoll() = 0;                                                 // 11
  virtual void SetRoll(float angle) = 0;                                       // 12

 protected:
  ~CCamera() = default;
};

class CView {
 public:
  // Replaces the description as a unit. To alter one setting, start from GetDesc, which keeps the
  // camera, rectangle and fog values that would otherwise be lost.
  virtual void SetDesc(const stViewDesc* desc) = 0;                            // 0
  virtual stViewDesc* GetDesc(stViewDesc* desc) = 0;                           // 1
  virtual std::int32_t GetPolygonCount() = 0;                                  // 2
  // Points are x, y, z; each out gets screen x, screen y, depth and 1/w.
  virtual bool ProjectSegment(const float* p0, const float* p1, float* out0, float* out1,
                              std::int32_t clip) = 0;                          // 3
  virtual bool PickPoint(float x, float y, float* out) = 0;                    // 4
  // The pixel pointer steps in 16-bit units whatever depth the mode has. Move from row to row by
  // the pitch, not by the view's width, because a row of a DirectDraw surface can be longer than
  // its visible part. Pair each successful lock with UnlockBackBuffer.
  virtual bool LockBackBuffer(std::uint16_t** pixels, std::int32_t* pitch) = 0;  // 5
  virtual bool UnlockBackBuffer() = 0;                                         // 6
  virtual void HighlightPolygon(CEngine* engine, void* group, void* polygon, std::int32_t colour) = 0;  // 7

 protected:
  ~CView() = default;
};

class stStaticScene;
struct stTrackObject;

// The request of CModelGroup::SetGroupInfo.
struct stGroupInfoRequest {
  // The value 4 decides how iValue is read, as an address and not as a number, so the two fields
  // have to be set together.
  std::uint8_t bFlags;     // 4 level-of-detail table, 1 set, 2 clear flags
  // Pointer-sized, because a 32-bit integer would cut off the upper half of the table's address in
  // a 64-bit build.
  std::intptr_t iValue;    // with flag 4 the address of a distance table
  std::int32_t iSecond;
};

// The ground under a point, from CModelGroup::GroundAt.
struct stGroundRecord {
  float afPosition[3];  // x, ground height, z
  float afNormal[3];
  // Makes the record 12 + 12 + 16 = 40 bytes. A caller interested only in position and normal
  // still has to supply the whole record.
  std::uint32_t adwRest[4];
};

// One loaded scene of the world: the track (type 1) or a model scene (type 0).
class CModelGroup {
 public:
  // One handle of kind 2 stands for a whole track group, so the handle alone does not tell which
  // object in it matched; out carries that stTrackObject.
  virtual CWorldObject* FindObject(std::int32_t mode, std::int32_t key, std::int32_t continue_,
                                   stTrackObject** out) = 0;                                   // 0
  // The result is pointer-sized, so keep it in an intptr_t; an int32_t would lose the upper half
  // in a 64-bit build.
  virtual std::intptr_t FindNextByTexture(std::int32_t mode, std::int32_t texture_id, std::int32_t continue_) = 0;  // 1
  virtual std::int32_t* GetGroupInfo(std::int32_t* out) = 0;                                   // 2
  virtual std::int32_t SetGroupInfo(const stGroupInfoRequest* request) = 0;                    // 3
  virtual bool GroundAt(stGroundRecord* out, const float* box) = 0;                            // 4
  virtual bool GetBounds(float* origin, float* minimum, float* maximum) = 0;                   // 5
  // The fourth float is still part of the signature. Dropping it would change the argument layout
  // for callers that are built separately.
  virtual std::int32_t ObjectsNear(float x, float y, float z, float unused, CWorldObject** out) = 0;  // 6
  virtual stStaticScene* GetStaticScene() = 0;                                                 // 7
  virtual bool RebuildNormals() = 0;                                                           // 8
  virtual bool RecomputeNormals() = 0;                                                         // 9
  virtual bool SmoothAll(float angle) = 0;                                                     // 10
  virtual bool SetMaterialProps(const void* info) = 0;                                         // 11
  virtual std::int32_t GetMaterialProps(void* info) = 0;                                       // 12
  virtual std::int32_t SetTextureFrameAll(std::uint32_t frame) = 0;                            // 13
  virtual bool AdjustVertexColours(float pivot, float base, std::uint8_t keep) = 0;            // 14

 protected:
  ~CModelGroup() = default;
};

class CVisMap;
class CEffectTexture;
struct mtr_texture;

// The request of CWorldObject::SetInfo and GetInfo. The values are pointer-sized: callers keep
// their own records' addresses in them.
struct stObjectInfo {
  // Chooses what the rest of the record means. With 4-byte pointers the record is 24 bytes; with
  // 8-byte pointers four bytes of padding follow this field and it is 48.
  std::uint32_t dwRequest;
  std::intptr_t iValue;
  // Both members share the same storage, so fill the one the request expects. Storing 1.0f and
  // reading it as a 32-bit integer gives 0x3F800000, not 1. With 8-byte pointers the float covers
  // only four of the eight bytes and the others keep their old content.
  union {
    std::intptr_t iValue2;
    float fValue2;
  };
  std::intptr_t iValue3;
  void* pSub;
  void* pPolygon;
};

// The one handle of everything placed in a world: 1 animated model instance, 2 track group,
// 3 sun light, 4 rigid model, 5 quad. An operation a kind does not serve does nothing and gives
// 0, false, null or -1. Vectors are four floats; sub-objects are the kind's own records.
class CWorldObject {
 public:
  virtual void SetInfo(const stObjectInfo* info) = 0;                                          // 0
  // The record works in both directions: dwRequest goes in and the answer comes back in the same
  // record, hence no const as in SetInfo.
  virtual void GetInfo(stObjectInfo* info) = 0;                                                // 1
  virtual std::uintptr_t GetName(std::int32_t zero) = 0;                                       // 2
  // Sub-objects are void pointers throughout this interface, so the compiler cannot tell the
  // records of one kind from another. Pass a sub only to the handle it was obtained from.
  virtual std::int32_t GetId(void* sub) = 0;                                                   // 3
  virtual void* FirstSub(void* sub) = 0;                                                       // 4
  virtual void* NextSub(void* sub) = 0;                                                        // 5
  virtual void* GetParent(void* sub) = 0;                                                      // 6
  virtual float GetRadius(void* sub) = 0;                                                      // 7
  virtual void SetTrackGroup(CModelGroup* group) = 0;                                          // 8
  virtual void SetEffectTexture(CEffectTexture* texture, std::int32_t slot) = 0;              // 9
  virtual CEffectTexture* GetEffectTexture(std::int32_t slot) = 0;                            // 10
  virtual void ClearEffectTexture(std::int32_t slot) = 0;                                     // 11
  virtual void SetPositionXYZ(float x, float y, float z, void* sub) = 0;                      // 12
  virtual void SetPosition(const float* v) = 0;                                                // 13
  virtual void SetRotationXYZ(float x, float y, float z, void* sub) = 0;                      // 14
  virtual void SetRotation(const float* v) = 0;                                                // 15
  virtual void SetQuadVector(const float* v) = 0;                                              // 16
  virtual void SetScale(const float* v) = 0;                                                   // 17
  virtual void SetSubPosition(void* sub, float x, float y, float z, float w) = 0;             // 18
  // The buffer needs four floats, as vectors here do; an array of three would be one short. The
  // same goes for the other vector getters with an out parameter.
  virtual float* GetPosition(float* out) = 0;                                                  // 19
  virtual float* GetWorldPosition(float* out) = 0;                                             // 20
  virtual float GetX(void* sub) = 0;                                                           // 21
  virtual float GetY(void* sub) = 0;                                                           // 22
  virtual float GetZ(void* sub) = 0;                                                           // 23
  virtual float GetBoundRadius() = 0;                                                          // 24
  virtual void ScaleRadius(float factor) = 0;                                                  // 25
  virtual float* GetRotation(float* out) = 0;                                                  // 26
  virtual void SetMatrix(const float* matrix) = 0;                                             // 27
  virtual const float* GetMatrix() = 0;                                                        // 28
  virtual const float* GetSubMatrix(void* sub) = 0;                                            // 29
  virtual float* GetSubPosition(float* out, void* sub) = 0;                                    // 30
  virtual float* GetCentre(float* out, void* sub) = 0;                                         // 31
  virtual float* GetSubRotation(float* out, void* sub) = 0;                                    // 32
  virtual void GetAnimatedRotation(float* out, void* sub) = 0;                                 // 33
  virtual void GetSubWorldPosition(float* out, void* sub) = 0;                                 // 34
  virtual std::int32_t GetPolygonCount(void* sub) = 0;                                         // 35
  virtual bool GetPositionAtTime(void* sub, float* out, float time) = 0;                      // 36
  // Time comes before out and is a whole number, the reverse of GetPositionAtTime, which takes a
  // float time last. A time of 12.75 passed here is cut to 12 without an error.
  virtual bool GetRotationAtTime(void* sub, std::int32_t time, float* out) = 0;               // 37
  virtual std::int32_t SetAnimationPtr(void* animation) = 0;                                   // 38
  virtual bool SetAnimation(std::uint32_t key) = 0;                                            // 39
  virtual bool SetTime(float time) = 0;                                                        // 40
  virtual void SetPolygonPriority(std::int32_t priority) = 0;                                  // 41
  virtual std::int32_t SetTextureFrame(std::int32_t frame, std::int32_t texture_id, void* sub) = 0;  // 42
  virtual void SetMaterialScroll(float phase, std::int32_t material_key, void* sub) = 0;       // 43
  virtual mtr_texture* BindSpriteToMaterial(CLib2dSprite* sprite, std::int32_t texture_id) = 0;  // 44
  virtual void Reserved(std::int32_t a, std::int32_t b) = 0;                                   // 45
  virtual void Animate(float time) = 0;                                                        // 46
  virtual bool BlendAnimations(std::uint32_t key_a, float weight_a, std::uint32_t key_b, float weight_b,
                               std::uint32_t result_key) = 0;                                  // 47
  virtual void EvaluateBlend() = 0;                                                            // 48
  virtual void SetLod(std::uint32_t level) = 0;                                                // 49
  virtual void* GetLight() = 0;                                                                // 50
  virtual bool AttachLowDetailModel(CWorldObject* model) = 0;                                  // 51
  virtual bool AttachShadowModel(CWorldObject* shadow, CWorldObject* second) = 0;              // 52
  virtual bool Link(CWorldObject* other) = 0;                                                  // 53
  virtual void* FindSub(std::int32_t id) = 0;                                                  // 54
  virtual bool SmoothNormals(void* track_object, void* source, float angle) = 0;              // 55
  virtual std::int32_t GetFaceCount(void* sub, std::int32_t level) = 0;                       // 56
  virtual std::int32_t GetCount(void* sub) = 0;                                                // 57
  virtual std::int32_t GetPolygonCorners(void* track_object, std::int32_t polygon) = 0;       // 58
  virtual bool GetPolygonMaterialInfo(void* polygon, void* info) = 0;                          // 59
  virtual bool GetPolygonTextureIds(void* track_object, std::int32_t polygon, std::int32_t* ids) = 0;  // 60
  virtual float* GetVertexPosition(float* out, void* track_object, std::int32_t polygon, std::int32_t corner) = 0;  // 61
  virtual float* GetVertexNormal(float* out, void* track_object, std::int32_t polygon, std::int32_t corner) = 0;  // 62
  virtual std::uint32_t GetVertexColour(void* track_object, std::int32_t polygon, std::int32_t corner) = 0;  // 63
  virtual bool SetVertexColour(void* sub, std::int32_t polygon_or_level, std::int32_t corner,
                               std::uint32_t colour) = 0;                                      // 64
  virtual bool SetVertexNormal(void* track_object, std::int32_t polygon, std::int32_t corner, float x, float y,
                               float z) = 0;                                                   // 65
  // The result is unsigned, so a -1 for no answer would read as 4294967295; compare with that
  // value, as a test for below zero can never succeed. GetPolygon goes the other way, from index
  // to pointer, so use the same sub and level in both.
  virtual std::uint32_t GetPolygonIndex(void* sub, const void* polygon, std::int32_t level) = 0;  // 66
  virtual void* GetPolygon(void* sub, std::int32_t index, std::int32_t level) = 0;            // 67
  virtual std::uint32_t GetLodMask(void* sub) = 0;                                             // 68
  virtual void GetTextureOffset(std::int32_t* u, std::int32_t* v) = 0;                         // 69
  virtual void SetTextureOffset(std::int32_t u, std::int32_t v) = 0;                           // 70
  // Slots 0 to 71 make 72 functions. One declared after this would leave the numbers of the others
  // unchanged.
  virtual float* GetScale(float* out) = 0;                                                     // 71

 protected:
  ~CWorldObject() = default;
};

// One quad of a skid-mark set.
struct stSkidQuad {
  std::uint32_t dwFlags;      // bit 0: in use, listed in its cell
  // Indices into pX, pY and pZ. They go round the quad, so left and right swap places between the
  // edges: the near edge is entries 0 and 1 from left to right, the far edge entries 3 and 2.
  std::uint16_t awCorner[4];  // near-left, near-right, far-right, far-left
  // There is no link back, so taking a quad out of the middle of a chain needs a walk from the
  // cell's pHead to find the one before it.
  stSkidQuad* pNext;          // in the same cell
  // Leads from a recycled quad to the chain it still stands in; it has to leave that chain before
  // it is listed in another cell.
  struct stSkidCell* pCell;
  std::int32_t iTile;         // quarter of the texture shown, 0-3
};

// The three fields describe one chain and have to change together. When the last quad leaves, both
// pointers become null and the count 0; a stale pTail would make the next append hang on a quad
// that is no longer in this cell.
struct stSkidCell {
  stSkidQuad* pHead;
  stSkidQuad* pTail;
  std::int32_t iCount;
};

// Flat strips laid on the track: a ring of quads, the oldest recycled, each listed in the grid
// cell (x, z) it belongs to. Points are x, y, z.
class CSkidMarks {
 public:
  // A ring of one would have to recycle the very quad a mark is being continued from. Two is the
  // least that keeps the previous quad and the new one apart.
  static constexpr std::int32_t kMinCapacity = 2;
  // Four corners to a quad give 4 x 16384 = 65536 corners, numbered 0 to 65535, which exactly
  // fills a 16-bit index. One quad more would need index 65539, which wraps round to 3.
  static constexpr std::int32_t kMaxCapacity = 16384;  // corners are 16-bit
  // Null for a capacity outside kMinCapacity..kMaxCapacity or without a grid.
  static CSkidMarks* Create(std::int32_t capacity, const CVisMap* grid);

  virtual void SetWidth(float width);                                                            // 0
  // The returned quad still belongs to the ring. With a capacity of 100, the hundredth quad taken
  // after it reuses the same record, so a pointer kept that long refers to a different mark.
  virtual stSkidQuad* StartMark(const float* p0, const float* p1, const float* normal, std::int32_t tile);  // 1
  virtual stSkidQuad* StartMarkDir(const float* p, const float* dir, const float* normal, float length,
                                   std::int32_t tile);                                           // 2
  virtual void SetTile(stSkidQuad* quad, std::int32_t tile);                                     // 3
  virtual void MoveEnd(stSkidQuad* quad, const float* p, const float* normal);                   // 4
  virtual void ExtendEnd(stSkidQuad* quad, float distance);                                      // 5
  virtual stSkidQuad* ContinueMark(stSkidQuad* previous, const float* p, const float* normal,
                                   std::int32_t tile);                                           // 6
  virtual stSkidQuad* ContinueMarkDir(stSkidQuad* previous, const float* dir, const float* normal, float length,
                                      std::int32_t tile);                                        // 7
  virtual std::int32_t GetTile(const stSkidQuad* quad);                                          // 8
  virtual float* GetCentre(float* out, const stSkidQuad* quad);                                  // 9
  virtual stSkidQuad* ContinueInCell(stSkidQuad* previous, const float* p, const float* normal,
                                     std::int32_t tile);                                         // 10
  virtual stSkidQuad* Bridge(stSkidQuad* previous, const stSkidQuad* next, std::int32_t tile);  // 11
  virtual void Clear();                                                                          // 12
  // False, the set unchanged, for a capacity outside kMinCapacity..kMaxCapacity.
  virtual bool SetCapacity(std::int32_t capacity);                                               // 13
  // Declared last, so its place in the table comes after slots 0 to 13 and shifts none of them.
  // Being public and virtual, it allows delete on a CSkidMarks pointer, which the interfaces rule
  // out.
  virtual ~CSkidMarks();

  // Touches the counter only; the quads, the cells and the cursor stay as they are. Not virtual,
  // so it takes no slot.
  void ResetCounter() { iCounter = 0; }

  // --- fields, in order ---
  float* pX = nullptr;  // 4 x capacity each, one block
  // Lies in the same block as pX and so cannot be freed separately. With a capacity of 100 each
  // array has 400 floats and the block 1200, or 4800 bytes.
  float* pY = nullptr;
  float* pZ = nullptr;
  stSkidQuad* pQuads = nullptr;
  // A place in the ring pQuads, so it has to be set anew whenever that array is replaced.
  stSkidQuad* pCursor = nullptr;
  float fWidth = 0.3f;
  // Counts quads, not corners; the corner arrays are four times as long.
  std::int32_t iCapacity = 0;
  // Null until then, as construction gives it no texture.
  mtr_texture* pTexture = nullptr;  // set by the race
  const CVisMap* pGrid = nullptr;
  stSkidCell* pCells = nullptr;
  std::int32_t iCellCount = 0;
  std::int32_t iCounter = 0;
  std::uint32_t dwNx = 0, dwNy = 0, dwNz = 0;
  float vCellSize[3] = {};
  // Has to follow vCellSize: a size of 20 goes with 0.05, and a point 50 units from the origin is
  // then 50 x 0.05 = 2.5 cells along, in the third cell.
  float vInvCellSize[3] = {};
  float vOrigin[3] = {};
  float vFarCorner[3] = {};

  // A copy would share the raw arrays with the original, and its quads would still point into the
  // original's cells. Two destructors would then answer for one set of memory.
  CSkidMarks(const CSkidMarks&) = delete;
  CSkidMarks& operator=(const CSkidMarks&) = delete;

 private:
  // Private, so outside code has to go through Create. Construction leaves the arrays null and the
  // capacity 0; the set can take marks only after Allocate has returned true.
  CSkidMarks() = default;
  bool Allocate(std::int32_t capacity);
  void Free();
  // Const covers the set's own fields, not what they point to, so the returned cell can still be
  // changed.
  stSkidCell* CellOf(const float* p) const;
  // Needs the cell as an argument, so the caller has to find where a mark belongs before a quad is
  // drawn from the ring.
  stSkidQuad* Take(stSkidCell* cell, std::int32_t tile);
  stSkidQuad* Continue(stSkidQuad* previous, stSkidCell* cell, const float* centre, const float* dir,
                       const float* normal, std::int32_t tile);
  // The corner order matters to the caller: left and right are entries 0 and 1 of awCorner at the
  // near edge, but 3 and 2 at the far edge. Giving 2 and 3 there would cross the strip over
  // itself.
  void SetEdge(const stSkidQuad* quad, int left, int right, const float* centre, const float* dir,
               const float* normal);
  // Works on corner indices, not on quads. Since the arrays have four corners for each quad,
  // neighbouring quads share none, and a joint closes only when both hold equal coordinates.
  void CopyVertex(std::uint16_t to, std::uint16_t from);
  void FarMidpoint(const stSkidQuad* quad, float* out) const;
  void NearMidpoint(const stSkidQuad* quad, float* out) const;
};

// Everything one race places in the scene: cameras, the track or model groups, object handles,
// effect textures, the sun and the track's skid-mark sets. CEngine::CreateWorld makes it.
class CWorld {
 public:
  virtual std::int32_t GetObjectCount() = 0;                                                    // 0
  virtual CCamera* CreateCamera() = 0;                                                          // 1
  virtual void DestroyCamera(CCamera* camera) = 0;                                              // 2
  virtual CModelGroup* LoadTrack(const char* path, void* ignored, std::int32_t load_flags) = 0;  // 3
  virtual void DestroyGroup(CModelGroup* group) = 0;                                            // 4
  virtual CWorldObject* LoadObject(const char* name, const char* library, std::int32_t keep,
                                   std::uint8_t report) = 0;                                    // 5
  virtual CEffectTexture* LoadEffectTexture(const char* file, std::int32_t flags) = 0;          // 6
  virtual CEffectTexture* GetEnvironmentTexture(std::int32_t flags) = 0;                        // 7
  virtual CWorldObject* CreateQuadObject(void* ignored, const char* picture) = 0;               // 8
  virtual void DestroyEffectTexture(CEffectTexture* texture) = 0;                               // 9
  // Object handles have no Release of their own, so this is where they go back.
  virtual void DestroyObject(CWorldObject* object, std::int32_t mode) = 0;                      // 10
  // The sun comes back as an ordinary object handle, of kind 3, so operations meant for models or
  // tracks do nothing on it.
  virtual CWorldObject* SetSunLight(std::int32_t skip, float intensity, const float* colour,
                                    const float* direction) = 0;                                // 11
  // The type is the last argument here but the second in the other path functions. Since int and
  // float convert to each other silently, swapping distance and type still compiles.
  virtual bool GetPathPoint(const char* path, float distance, float* out, std::int32_t type) = 0;  // 12
  virtual float GetPathLength(const char* path, std::int32_t type) = 0;                            // 13
  virtual bool NextPathKey(const char* path, std::int32_t type, std::int32_t continue_, float* out) = 0;  // 14
  virtual float GetPathDistance(const char* path, std::int32_t type, float x, float y, float z, float w) = 0;  // 15
  virtual CColObjectGrid* CreateTracksideObjects() = 0;                                         // 16
  virtual void DestroyTracksideObjects(CColObjectGrid* grid) = 0;                               // 17
  // CModelGroup declares no step to a following group, so keep the pointers LoadTrack returns when
  // there are several.
  virtual CModelGroup* GetFirstGroup() = 0;                                                     // 18
  virtual float GetTextureTime() = 0;                                                           // 19
  virtual void SetTextureTime(float time) = 0;                                                  // 20
  virtual std::int32_t StepAnimationCursor(CWorldObject* object, std::int32_t step) = 0;        // 21
  virtual bool SetMaterialProps(const void* info) = 0;                                          // 22
  virtual bool GetMaterialProps(void* info) = 0;                                                // 23
  virtual CWorldObject* FindObject(std::int32_t mode, std::int32_t key, std::int32_t continue_,
                                   void* ignored) = 0;                                          // 24
  // Skid marks and race line are two separate sets of the same class, each with its own ring, so
  // marks laid in one do not use up quads of the other.
  virtual CSkidMarks* GetSkidMarks() = 0;                                                       // 25
  virtual CSkidMarks* GetRaceLine() = 0;                                                        // 26

 protected:
  ~CWorld() = default;
};

// C linkage keeps the exported name free of C++ decoration, so it can be looked up by name at run
// time, and rules out overloads. The engine it returns is given back with Release.
extern "C" CEngine* CreateEngine();
