#pragma once
// One rectangle of the screen drawn from one camera, kept in the display object's list in
// ascending priority.
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/models/geometry/camera.h"
#include "engine/world/zolvane.h"

class CCameraObject;
struct stVisibleList;

// The engine-wide outline mode; a view whose description changes it also sets the display
// layer's outline and pick switches.
extern std::int32_t g_iOutlineMode;
extern bool g_bOutlineMode;
// The pixels of the last back-buffer lock of a view.
extern std::uint16_t* g_pLockedPixels;

class CViewObject final : public CView {
 public:
  static constexpr std::size_t kWorkBufferBytes = 3072;

  // Links itself at the head of the list.
  explicit CViewObject(CViewObject** list);
  // Detaches its camera and unlinks itself.
  ~CViewObject();
  CViewObject(const CViewObject&) = delete;
  CViewObject& operator=(const CViewObject&) = delete;

  void SetDesc(const stViewDesc* desc) override;
  stViewDesc* GetDesc(stViewDesc* desc) override;
  std::int32_t GetPolygonCount() override;
  bool ProjectSegment(const float* p0, const float* p1, float* out0, float* out1, std::int32_t clip) override;
  bool PickPoint(float x, float y, float* out) override;
  bool LockBackBuffer(std::uint16_t** pixels, std::int32_t* pitch) override;
  bool UnlockBackBuffer() override;
  void HighlightPolygon(CEngine* engine, void* group, void* polygon, std::int32_t colour) override;

  const stViewDesc& Desc() const { return desc_; }
  stViewDesc& MutableDesc() { return desc_; }
  viewport& Viewport() { return *viewport_; }
  CViewObject* Next() const { return next_; }
  stRenderStats& Counters() { return counters_; }
  void SetEngine(CEngine* engine) { engine_ = engine; }
  CEngine* Engine() const { return engine_; }
  bool RenderTextureShadows() const { return shadow_texture_; }
  // The camera is being destroyed.
  void CameraGone();
  // Sends the view's fog to the display layer with the camera's depth.
  void SendFog(float depth) const;

  // --- view render (view_render.cpp, track_draw.cpp) ---
  // Draws the view after its visible list was built for this frame.
  void Render(CWorld* world);
  // The track pass (and with `objects` the object pass), testing polygons against the pick
  // point instead of drawing them.
  void PickPass(CWorld* world, bool objects = false);
  // The visible list the passes read (built for this view this frame).
  void SetVisibleList(stVisibleList* list) { visible_ = list; }
  stVisibleList* VisibleList() const { return visible_; }
  // The track pass: returns the screen vertices it used; later passes append after them.
  std::int32_t DrawTrack(const float* sun, float level);
  CWorld* World() const { return world_; }
  std::int32_t FlarePolygons() const { return flare_polygons_; }
  const float* SunWorld() const { return sun_world_; }
  const float* SunView() const { return sun_view_; }
  float LightLevel() const { return light_level_; }
  float EnvHeading() const { return env_heading_; }
  float EnvCos() const { return env_cos_; }
  float EnvSin() const { return env_sin_; }

 private:
  void Unlink();
  void InsertByPriority(std::int32_t priority);
  void ApplyRectangle(const stViewDesc& d);
  void ApplyOutline(std::uint8_t outline);
  void CopyFlagsAndFog(const stViewDesc& d);
  void ApplyCamera(CCameraObject* camera);
  bool FogDiffersFromLayer() const;
  void WriteScreenPoint(const vec4& clip, float* out) const;
  void ApplyShadowDistance(float distance);
  // View render steps.
  void SetScreenValues();
  void TakeSun(CWorld* world);
  void ClearBackground();
  void DrawSky();
  void ApplyFieldOfView(float fov);
  void DrawObjectPasses(std::int32_t first_vertex);
  // Track pass steps.
  std::int32_t TransformTrackEntries(bool facing, std::int32_t first, const float* scene_x, const float* scene_y,
                                     const float* scene_z, const std::uint32_t* colour);
  void TransformTrackObjectClipped(const float* m, const float* x, const float* y, const float* z,
                                   const std::uint32_t* colour, std::int32_t count, std::int32_t first);
  void TransformTrackObject(const float* m, const float* x, const float* y, const float* z,
                            const std::uint32_t* colour, std::int32_t count, std::int32_t first);

  stViewDesc desc_{};
  CViewObject* previous_ = nullptr;
  CViewObject* next_ = nullptr;
  CViewObject** list_;
  std::unique_ptr<viewport> viewport_;
  std::vector<std::uint8_t> work_buffer_;
  stRenderStats counters_{};
  CEngine* engine_ = nullptr;
  bool shadow_texture_ = false;
  // Values of the last render.
  CWorld* world_ = nullptr;
  stVisibleList* visible_ = nullptr;
  mat4 current_matrix_{};
  float sun_world_[4] = {0.0f, 1.0f, 0.0f, 0.0f};
  float sun_view_[4] = {};
  float camera_position_[4] = {};
  float light_level_ = 0.0f;
  float env_heading_ = 0.0f, env_cos_ = 0.0f, env_sin_ = 0.0f;
  std::int32_t flare_polygons_ = 0;
};

// The field of view an animated sky is drawn with: below the view's sky minimum L the camera's f
// becomes k f^2 + L - k L^2 with k = 0.5 / (L + 0.001), so a zoomed camera magnifies the sky less.
float SkyFieldOfView(float fov, float min_fov);
