/*
 * Declares the engine object, which owns the render context, one world, one renderer, the work
 * buffers and an open name enumeration, and the renderer object, which keeps the views, sprites,
 * fonts and dark boxes. The engine creates the renderer, hands it a pointer back to itself, and
 * then reads its view list and sprites when drawing, picking and converting textures. Drawing and
 * picking need both a world and a renderer that is not lent out. A frame counter in the engine,
 * reset when a display mode is set and advanced by each flip, chooses between two frame buffers.
 */
#pragma once
// The engine front object and the display object behind the interfaces of the chief header.
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/world/front/perf_test.h"
#include "engine/world/front/pixel_repack.h"
#include "engine/world/view/view_object.h"
#include "engine/world/zolvane.h"

class CDarkbox;
class CWorldScene;
class CEnFile;
class model_lib;
struct anim_lib;
struct render_context;

class CRendererObject;

// World, renderer and enumeration sources are plain owning pointers. Each has a method that
// deletes or releases it and sets it to null, and replacing one must go through that method.
class CEngineObject final : public CEngine {
 public:
  CEngineObject();
  ~CEngineObject();

  void Release() override;
  CRenderer* Init(HWND window, const char* registry_key) override;
  CRenderer* GetRenderer() override;
  void ReleaseRenderer() override;
  CWorld* CreateWorld() override;
  CWorld* GetWorld() override;
  void DestroyWorld() override;
  void SetOptions(const stEngineOptions* options) override;
  stEngineOptions* GetOptions(stEngineOptions* options) override;
  void RenderFrame() override;
  void LoadTextures(std::int32_t budget) override;
  const char* NextModelName(const char* name, std::int32_t continue_) override;
  CPerfTest* GetPerfTest() override;
  const void* NextAnimName(const char* name, std::int32_t continue_) override;
  bool PickObject(CView* view, std::int32_t x, std::int32_t y, CWorldObject** object, void** part,
                  std::int32_t* polygon, std::int32_t* fourth) override;
  bool PickPolygon(CView* view, std::int32_t x, std::int32_t y, void** model, void** polygon, std::int32_t* index,
                   std::int32_t* corner) override;
  std::uint32_t NameToCode(const char* name) override;

  // What the display object reaches.
  render_context* Context() { return context_.get(); }
  std::uint8_t OptionA() const { return option_a_; }
  void DisplayModeSet();  // work buffer 2 exists, frame counter 0
  void FrameFlipped();    // next frame counter and frame buffer
  std::int32_t FrameCounter() const { return frame_counter_; }
  // Points into one of the two frame buffers. Their storage is sized once in the constructor, so
  // the address holds for the engine's life, but the current one changes with each flip.
  const std::uint8_t* CurrentFrameBuffer() const { return current_frame_buffer_; }
  bool TexturesPending() const { return textures_pending_; }
  std::uint32_t CpuFeatureBits() const { return cpu_features_; }
  bool HasWorkBuffer2() const { return !work_buffer_2_.empty(); }

 private:
  // kNone means that no source is open. With kModels either list_file_ or models_ is set, and with
  // kAnims it is anims_.
  enum class Enumeration { kNone, kModels, kAnims };
  void EndEnumeration();
  bool OpenListEnumeration(const char* name);
  bool StartModelEnumeration(const char* name);
  bool StartAnimEnumeration(const char* name);

  // Together these give the visible list 5000 x 24 = 120000 bytes, allocated by the constructor.
  static constexpr int kVisibleEntries = 5000;
  static constexpr int kVisibleEntryBytes = 24;

  std::unique_ptr<render_context> context_;
  // These three defaults reach the context in the constructor as cell_pass, flagged_objects and
  // shadow_threshold. SetOptions compares against them, so a change made only in the context would
  // go unnoticed.
  std::uint8_t option_a_ = 1;
  std::uint8_t option_b_ = 0;
  float option_c_ = 0.6f;
  // Stands in when LoadTextures is given a budget below 1.
  std::int32_t texture_budget_ = 0;
  // Owned; DestroyWorld deletes it, and the destructor does so before the context goes.
  CWorldScene* world_ = nullptr;
  // Owned, and null until Init. The world's callbacks read this member on each call, so it must be
  // null, not dangling, between renderers.
  CRendererObject* renderer_ = nullptr;
  std::unique_ptr<CPerfTest> probe_;
  // Name enumeration.
  std::int32_t enum_cursor_ = 0;
  // The name as the caller gave it, cut to 63 characters; a request with a different name restarts
  // the enumeration.
  char enum_name_[64] = {};
  // Comes from the first number of a list file or from the library's directory count; the cursor
  // stops when it reaches this.
  std::int32_t enum_count_ = 0;
  Enumeration enum_kind_ = Enumeration::kNone;
  // Given back with Release, not delete. When set, it is the source of the model names and models_
  // is null.
  CEnFile* list_file_ = nullptr;
  model_lib* models_ = nullptr;  // "Dummy": the directory of a model library
  anim_lib* anims_ = nullptr;    // "Dummy": the directory of an animation library
  // Holds the last model name handed out, so the returned pointer is good only until the next one.
  char name_buffer_[64] = {};
  // Buffers of the view renderer.
  std::vector<std::uint8_t> visible_list_, work_buffer_1_, work_buffer_2_, work_buffer_3_, work_buffer_4_;
  std::vector<std::uint8_t> frame_buffers_[2];
  std::int32_t frame_counter_ = 0;
  const std::uint8_t* current_frame_buffer_ = nullptr;
  // Starts true so that the first frame drawn sets the viewport as if textures had just been
  // loaded.
  bool textures_pending_ = true;
  // Bit 0 is MMX and bit 1 is SSE, read once in the constructor.
  std::uint32_t cpu_features_ = 0;
};

class CRendererObject final : public CRenderer {
 public:
  static constexpr int kMaxModeLists = 8;
  static constexpr int kMaxSprites = 1000;
  static constexpr int kMaxFonts = 1000;
  // There are more handles than colour objects: a handle of 32 or above would lie outside
  // dark_colours_, so a handle must not be used directly as an index into it.
  static constexpr int kDarkBoxHandles = 256;
  static constexpr int kDarkBoxColours = 32;

  CRendererObject(HWND window, const char* registry_key);
  ~CRendererObject();

  stModeList** GetModeLists() override;
  bool SetDisplayMode(stModeList* list, const stDisplayMode* mode) override;
  bool GetCurrentMode(stModeList* list, stDisplayMode* mode) override;
  void SetOptions(const stRenderOptions* options) override;
  stRenderOptions* GetOptions(stRenderOptions* options) override;
  void Flip() override;
  bool Clear(std::int32_t clear_flag) override;
  bool UpdateWindowOrigin() override;
  std::int32_t Pause(std::int32_t state, std::int32_t value) override;
  CView* CreateView() override;
  void DestroyView(CView* view) override;
  void GetBackBufferDC(HDC* dc) override;
  void ReleaseBackBufferDC(HDC dc) override;
  CLib2dFont* CreateFont() override;
  void DestroyFont(CLib2dFont* font) override;
  CLib2dSprite* CreateSprite() override;
  void DestroySprite(CLib2dSprite* sprite) override;
  std::int32_t CreateDarkBox(float red, float green, float blue, float alpha) override;
  std::int32_t DrawDarkBox(std::int32_t handle, std::int32_t x, std::int32_t y, std::int32_t width,
                           std::int32_t height) override;
  void DestroyDarkBox(std::int32_t handle) override;
  std::int32_t Fade(float amount, std::int32_t red, std::int32_t green, std::int32_t blue) override;
  void DrawLine(float x0, float y0, float depth0, float rhw0, float x1, float y1, float depth1, float rhw1,
                std::int32_t colour, std::uint8_t flat) override;
  std::int32_t ReportError(const char* format, ...) override;
  stRenderStats* GetStatistics() override;
  void GetDirectDraw2(IDirectDraw2** dd, IDirectDrawSurface2** front, IDirectDrawSurface2** back) override;
  void ReturnDirectDraw2(IDirectDraw2** dd, IDirectDrawSurface2** front, IDirectDrawSurface2** back) override;
  bool IsModeAvailable(std::int32_t width, std::int32_t height) override;
  std::int32_t GetMaxTextureSize() override;
  std::int32_t RestoreTextures() override;
  bool TexturesRestored() override;

  // Init calls this straight after construction; until then engine_ is null.
  void SetEngine(CEngineObject* engine) { engine_ = engine; }
  CViewObject* Views() const { return views_; }
  // While true, the engine draws no frames and answers no picks.
  bool Lent() const { return lent_; }
  // A reference to the live list, not a copy: creating or destroying sprites while walking it can
  // invalidate the walk.
  const std::vector<CLib2dSprite*>& Sprites() const { return sprites_; }
  const std::vector<CLib2dFont*>& Fonts() const { return fonts_; }
  // The dark-box colour object of a handle, null when the handle is not in use.
  const CDarkbox* DarkBoxColour(std::int32_t handle) const;
  // Keyed surface sprites (not the scaled kind) take a new 16-bit layout: their colour key and
  // every frame, each frame on a new system-memory surface keyed with the new key.
  void RepackSprites(const Masks16& from, const Masks16& to);

 private:
  // Held through unique_ptr, so a list keeps its address when mode_store_ grows.
  struct ModeListStore {
    stModeList list;
    std::vector<stDisplayMode> entries;
  };
  void BuildModeLists();
  bool FindDevice(const stModeList* list, int* driver, int* device) const;
  bool RepackFrame(stSpriteFrame* frame, std::uint32_t key, const Masks16& from, const Masks16& to);
  bool DrawLineThroughDevice(float x0, float y0, float depth0, float rhw0, float x1, float y1, float depth1,
                             float rhw1, std::int32_t colour, bool flat);
  // Tests only whether the renderer is lent, not whether a display mode has been set.
  bool MayDraw() const { return !lent_; }
  void GiveBackground(std::int32_t colour);
  void ClearViewRectangle(const stViewDesc& d);

  HWND window_;
  std::vector<std::unique_ptr<ModeListStore>> mode_store_;
  // The slot beyond the maximum leaves a null after the last entry even with all eight lists in
  // use.
  stModeList* mode_lists_[kMaxModeLists + 1] = {};
  stRenderOptions options_{};
  // Not owned: the engine deletes this renderer, not the other way round.
  CEngineObject* engine_ = nullptr;
  CViewObject* views_ = nullptr;  // head of the view list, ascending priority
  stRenderStats statistics_{};
  std::vector<CLib2dSprite*> sprites_;
  std::vector<CLib2dFont*> fonts_;
  std::int32_t dark_handles_[kDarkBoxHandles] = {};
  CDarkbox* dark_colours_[kDarkBoxColours] = {};
  bool mode_set_ = false;
  bool lent_ = false;
  bool textures_ready_ = true;
};
