// A wheel's nodes in the bike model: found once when the model loads, turned and moved to the
// wheel's state each frame. The wheel's simulated state is only read.
#include <cstdio>

#include "engine/models/model/name_code.h"
#include "engine/world/zolvane.h"
#include "race/vehicle/wheel.h"

namespace {

constexpr float kSlickScroll = 2.0690143f;
constexpr float kFastWheel = 36.42987f;  // rad/s from which the fast wheel texture shows

void* FindNamed(CWorldObject* model, const char* format, const char* suffix) {
  char name[64];
  std::snprintf(name, sizeof name, format, suffix);
  return model->FindSub(NameToCode(name));
}

// The tyre's texture frame by the dirt it carries from sand (4) or grass (6).
std::int32_t DirtFrame(std::int32_t surface, float dirt) {
  if (surface == 4) return 1 + static_cast<std::int32_t>(2.0f * dirt);
  if (surface == 6) return 4 + static_cast<std::int32_t>(2.0f * dirt);
  return 0;
}

}  // namespace

void CWheel::BindModel(CWorldObject* model, std::int32_t slowTexture, std::int32_t fastTexture, const char* suffix) {
  aiTexture[0] = slowTexture;
  aiTexture[1] = fastTexture;
  if (!model) return;
  if (!suffix) suffix = "";
  const bool front = (dwFlags & WHEEL_FRONT) != 0;
  pPivotNode = FindNamed(model, front ? "FRONT_PIVOT%s" : "REAR_PIVOT%s", suffix);
  pStrutNode = front ? FindNamed(model, "FRONT_SUSP%s", suffix) : nullptr;
  pWheelNode = FindNamed(model, front ? "FRONT_WHEEL%s" : "REAR_WHEEL%s", suffix);
  if (pStrutNode) model->GetSubPosition(afStrutRest, pStrutNode);
}

void CWheel::UpdateNodes(CWorldObject* model) {
  if (!model) return;
  if (dwFlags & WHEEL_FRONT) {
    if (pStrutNode) {
      model->SetPositionXYZ(afStrutRest[0] + fCompression * vAxis.x, afStrutRest[1] + fCompression * vAxis.y,
                            afStrutRest[2] + fCompression * vAxis.z, pStrutNode);
      model->SetRotationXYZ(0.0f, fSteer, 0.0f, pStrutNode);
    }
  } else if (pPivotNode) {
    model->SetRotationXYZ(-fSwingArmScale * fCompression, 0.0f, 0.0f, pPivotNode);
  }
  if (!pWheelNode) return;  // a null node would change the whole model's textures
  model->SetRotationXYZ(fRotation, 0.0f, 0.0f, pWheelNode);
  const std::int32_t slick = NameToCode("slick");
  model->SetMaterialScroll(kSlickScroll * fRotation, slick, pWheelNode);
  model->SetTextureFrame(DirtFrame(iDirtSurface, fDirt), slick, pWheelNode);
  model->SetTextureFrame(fAngularSpeed >= kFastWheel ? aiTexture[1] : aiTexture[0], 0, pWheelNode);
}
