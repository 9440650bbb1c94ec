#pragma once
// A model handle that records what the rider asks of it, for the tests of the rider's model
// calls; every other operation does nothing.
#include <string>
#include <vector>

#include "engine/world/zolvane.h"

namespace rider_test {

class RecordingModel : public CWorldObject {
 public:
  struct Blend {
    std::uint32_t a, b, result;
    float weightA, weightB;
  };
  void SetInfo(const stObjectInfo* info) override { infos.push_back(*info); }
  bool SetAnimation(std::uint32_t key) override {
    animations.push_back(key);
    return true;
  }
  bool SetTime(float time) override {
    times.push_back(time);
    return true;
  }
  bool BlendAnimations(std::uint32_t a, float wa, std::uint32_t b, float wb, std::uint32_t result) override {
    blends.push_back({a, b, result, wa, wb});
    return true;
  }
  void EvaluateBlend() override { ++evaluations; }
  void SetMatrix(const float* m) override { matrix.assign(m, m + 16); }
  void SetPosition(const float* v) override { position.assign(v, v + 3); }

  std::vector<stObjectInfo> infos;
  std::vector<std::uint32_t> animations;
  std::vector<float> times;
  std::vector<Blend> blends;
  int evaluations = 0;
  std::vector<float> matrix;
  std::vector<float> position;

  void GetInfo(stObjectInfo*) override {}
  std::uintptr_t GetName(std::int32_t) override { return {}; }
  std::int32_t GetId(void*) override { return {}; }
  void* FirstSub(void*) override { return {}; }
  void* NextSub(void*) override { return {}; }
  void* GetParent(void*) override { return {}; }
  float GetRadius(void*) override { return {}; }
  void SetTrackGroup(CModelGroup*) override {}
  void SetEffectTexture(CEffectTexture*, std::int32_t) override {}
  CEffectTexture* GetEffectTexture(std::int32_t) override { return {}; }
  void ClearEffectTexture(std::int32_t) override {}
  void SetPositionXYZ(float, float, float, void*) override {}
  void SetRotationXYZ(float, float, float, void*) override {}
  void SetRotation(const float*) override {}
  void SetQuadVector(const float*) override {}
  void SetScale(const float*) override {}
  void SetSubPosition(void*, float, float, float, float) override {}
  float* GetPosition(float*) override { return {}; }
  float* GetWorldPosition(float*) override { return {}; }
  float GetX(void*) override { return {}; }
  float GetY(void*) override { return {}; }
  float GetZ(void*) override { return {}; }
  float GetBoundRadius() override { return {}; }
  void ScaleRadius(float) override {}
  float* GetRotation(float*) override { return {}; }
  const float* GetMatrix() override { return {}; }
  const float* GetSubMatrix(void*) override { return {}; }
  float* GetSubPosition(float*, void*) override { return {}; }
  float* GetCentre(float*, void*) override { return {}; }
  float* GetSubRotation(float*, void*) override { return {}; }
  void GetAnimatedRotation(float*, void*) override {}
  void GetSubWorldPosition(float*, void*) override {}
  std::int32_t GetPolygonCount(void*) override { return {}; }
  bool GetPositionAtTime(void*, float*, float) override { return {}; }
  bool GetRotationAtTime(void*, std::int32_t, float*) override { return {}; }
  std::int32_t SetAnimationPtr(void*) override { return {}; }
  void SetPolygonPriority(std::int32_t) override {}
  std::int32_t SetTextureFrame(std::int32_t, std::int32_t, void*) override { return {}; }
  void SetMaterialScroll(float, std::int32_t, void*) override {}
  mtr_texture* BindSpriteToMaterial(CLib2dSprite*, std::int32_t) override { return {}; }
  void Reserved(std::int32_t, std::int32_t) override {}
  void Animate(float) override {}
  void SetLod(std::uint32_t) override {}
  void* GetLight() override { return {}; }
  bool AttachLowDetailModel(CWorldObject*) override { return {}; }
  bool AttachShadowModel(CWorldObject*, CWorldObject*) override { return {}; }
  bool Link(CWorldObject*) override { return {}; }
  void* FindSub(std::int32_t) override { return {}; }
  bool SmoothNormals(void*, void*, float) override { return {}; }
  std::int32_t GetFaceCount(void*, std::int32_t) override { return {}; }
  std::int32_t GetCount(void*) override { return {}; }
  std::int32_t GetPolygonCorners(void*, std::int32_t) override { return {}; }
  bool GetPolygonMaterialInfo(void*, void*) override { return {}; }
  bool GetPolygonTextureIds(void*, std::int32_t, std::int32_t*) override { return {}; }
  float* GetVertexPosition(float*, void*, std::int32_t, std::int32_t) override { return {}; }
  float* GetVertexNormal(float*, void*, std::int32_t, std::int32_t) override { return {}; }
  std::uint32_t GetVertexColour(void*, std::int32_t, std::int32_t) override { return {}; }
  bool SetVertexColour(void*, std::int32_t, std::int32_t, std::uint32_t) override { return {}; }
  bool SetVertexNormal(void*, std::int32_t, std::int32_t, float, float, float) override { return {}; }
  std::uint32_t GetPolygonIndex(void*, const void*, std::int32_t) override { return {}; }
  void* GetPolygon(void*, std::int32_t, std::int32_t) override { return {}; }
  std::uint32_t GetLodMask(void*) override { return {}; }
  void GetTextureOffset(std::int32_t*, std::int32_t*) override {}
  void SetTextureOffset(std::int32_t, std::int32_t) override {}
  float* GetScale(float*) override { return {}; }
};

}  // namespace rider_test
