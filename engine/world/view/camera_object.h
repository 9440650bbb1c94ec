#pragma once
// The world's camera: an engine camera kept in step with the fog and near plane of the view
// that uses it.
#include <cstdint>

#include "engine/models/geometry/camera.h"
#include "engine/world/zolvane.h"

class CViewObject;

class CCameraObject final : public CCamera {
 public:
  // Links itself at the head of the list.
  explicit CCameraObject(CCameraObject** list);
  // Unlinks itself; a view using it loses its camera.
  ~CCameraObject();
  CCameraObject(const CCameraObject&) = delete;
  CCameraObject& operator=(const CCameraObject&) = delete;

  void SetView(const stCameraParams* params) override;
  stCameraParams* GetView(stCameraParams* params) override;
  void SetPosition(float x, float y, float z, float w) override;
  void SetRotation(float x, float y, float z, float w) override;
  void SetTarget(float x, float y, float z, float w) override;
  float* GetPositionPtr() override;
  void GetPosition(float* out) override;
  float* GetRotationPtr() override;
  float* GetTargetPtr() override;
  const float* GetMatrix() override;
  std::int32_t IsRotationMode() override;
  float GetRoll() override;
  void SetRoll(float angle) override;

  camera& Engine() { return camera_; }
  float Depth() const { return camera_.depth; }
  float Near() const { return near_; }
  CViewObject* View() const { return view_; }
  void SetViewObject(CViewObject* view) { view_ = view; }
  CCameraObject* Next() const { return next_; }

 private:
  void FollowDepth(float depth, float near_value);

  std::int32_t rotation_mode_ = 0;
  CCameraObject* next_ = nullptr;
  CCameraObject* previous_ = nullptr;
  CCameraObject** list_;
  camera camera_;
  float near_ = -0.1f;
  CViewObject* view_ = nullptr;
};
