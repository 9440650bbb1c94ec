/*
 * Gathers the operations on an animated model instance as static functions that keep no state of
 * their own: everything lives in the `ml_modelinfo` passed in, or in the handle where a matrix, an
 * effect texture or a blend must be remembered. Setters change the pose inputs and mostly mark the
 * transforms as outdated; Animate and SubMatrix then request the recalculation. Blend must succeed
 * before EvaluateBlend has anything to do, and EvaluateBlend is repeated whenever the time
 * changes.
 */
#pragma once
// Kind 1 of the object handle: the operations on an animated model instance.
#include <cstdint>

#include "engine/world/scene/world_object.h"

struct ml_modelinfo;
struct ml_head;
class CLib2dSprite;

// Where `sub` is accepted it selects one object of the instance. Null usually means the whole
// instance or its root, but the AtTime queries return false for it. Functions that return `out`
// expect room for four floats.
struct InstanceOps {
  static void SetInfo(CWorldObjectHandle& h, ml_modelinfo& m, const stObjectInfo& in);
  static void GetInfo(CWorldObjectHandle& h, ml_modelinfo& m, stObjectInfo* io);
  static float Radius(ml_modelinfo& m, ml_head* sub);
  static void ScaleRadius(ml_modelinfo& m, float factor);
  static void SetEffectTexture(CWorldObjectHandle& h, ml_modelinfo& m, CEffectTexture* t);
  static void SetPositionXYZ(ml_modelinfo& m, float x, float y, float z, ml_head* sub);
  static void SetPosition(ml_modelinfo& m, const float* v);
  static void SetRotationXYZ(ml_modelinfo& m, float x, float y, float z, ml_head* sub);
  static void SetRotation(ml_modelinfo& m, const float* v);
  static void SetScale(ml_modelinfo& m, const float* v);
  static void SetSubPosition(ml_head* sub, float x, float y, float z, float w);
  static float* Position(ml_modelinfo& m, float* out);
  static float* SubPosition(ml_modelinfo& m, float* out, ml_head* sub);
  static float* Centre(ml_modelinfo& m, float* out, ml_head* sub);
  static float* Rotation(ml_modelinfo& m, float* out);
  static float* SubRotation(ml_modelinfo& m, float* out, ml_head* sub);
  static void AnimatedRotation(ml_modelinfo& m, float* out, ml_head* sub);
  static void SubWorldPosition(ml_modelinfo& m, float* out, ml_head* sub);
  static void SetMatrix(CWorldObjectHandle& h, ml_modelinfo& m, const float* matrix);
  static const float* Matrix(ml_modelinfo& m);
  static const float* SubMatrix(ml_modelinfo& m, ml_head* sub);
  // Without `sub` this is the sum over the instance's meshes.
  static std::int32_t PolygonCount(ml_modelinfo& m, ml_head* sub);
  static bool PositionAtTime(ml_modelinfo& m, ml_head* sub, float* out, float time);
  static bool RotationAtTime(ml_modelinfo& m, ml_head* sub, std::int32_t time, float* out);
  static bool SetTime(ml_modelinfo& m, float time);
  static void Animate(ml_modelinfo& m, float time);
  static bool Blend(CWorldObjectHandle& h, ml_modelinfo& m, std::uint32_t a, float wa, std::uint32_t b, float wb,
                    std::uint32_t result);
  static void EvaluateBlend(CWorldObjectHandle& h, ml_modelinfo& m);
  static void SetLod(ml_modelinfo& m, std::uint32_t level);
  static ml_head* Find(ml_modelinfo& m, std::int32_t id);
  static float* Scale(ml_modelinfo& m, float* out);
};

// The time an instance is posed at (-1.0: none yet).
float& InstanceTime(ml_modelinfo& m);
