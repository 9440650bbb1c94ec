// The rider's construction, model loading, animation selection, per-frame pose and state.
#include "race/rider/rider.h"

#include <cstring>

#include "engine/models/model/name_code.h"
#include "engine/world/zolvane.h"
#include "race/object_info.h"
#include "race/rider/rider_maths.h"

namespace {

// Turns the rider's animation number and phase into what the model shows. PlayAnimation switches
// the number and may start a transition from the previous one; the tick code then moves fPhase and
// fBlendTime, and SetPose reads them once per frame to place the model and pose it from one
// animation or from a mix of two. iPrevAnimation decides which: while it is not kNoAnimation, a
// transition is running.
constexpr std::uint32_t kInfoUserValue = 0x2000;
constexpr std::uint32_t kRiderModelFlags = 0x1000002;
constexpr float kRiderScale = 0.103092f;
// PoseTransition multiplies the blend time by 2 to reach 1 at this moment, so the two values must
// change together.
constexpr float kBlendSeconds = 0.5f;

const char* const kRiderModels[2] = {"AXX_RIDER", "AXX_GRIDER"};

bool IsCrashStart(std::int32_t n) { return n == 10 || n == 24 || n == 36 || n == 45; }
bool IsRiding(std::int32_t n) { return n == 8 || n == 9 || n == ANIM_RIDE_BLEND; }
bool IsBoarding(std::int32_t n) { return n == ANIM_BOARD_RIGHT || n == ANIM_BOARD_LEFT; }

// The engine's matrix (row vectors) of a rotation that acts on column vectors.
void ToEngineMatrix(const stMatrix3& m, float* out) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) out[r * 4 + c] = m.m[c][r];
}

// Depth first through the model's hierarchy for the node whose id is `code`.
void* FindNode(CWorldObject* model, void* node, std::int32_t code) {
  // The loop goes along the siblings and the recursion goes down to the children; a null first
  // child ends a branch.
  for (void* n = node; n; n = model->NextSub(n)) {
    if (model->GetId(n) == code) return n;
    if (void* found = FindNode(model, model->FirstSub(n), code)) return found;
  }
  return nullptr;
}

}  // namespace

// psAnimation starts at the empty record, so Flags and the length can be read before Load.
CRider::CRider() : psAnimation(&AnimationEntry(kNoAnimation)), afMatrix() { afMatrix[15] = 1.0f; }

void CRider::Load(CEngine* engine, CModelGroup* trackGroup, std::int32_t riderModel, std::int32_t frame) {
  iPrevAnimation = kNoAnimation;
  // With no current animation, the PlayAnimation below records kNoAnimation as the previous one,
  // so a newly loaded rider starts without a transition.
  iAnimation = kNoAnimation;
  psAnimation = &AnimationEntry(kNoAnimation);
  CWorld* world = engine ? engine->GetWorld() : nullptr;
  if (world) {
    const char* name = kRiderModels[riderModel == 1 ? 1 : 0];
    psModel = world->LoadObject(name, "Gfx\\Bikes\\Riders\\MocRider", 0, 1);
    psGridModel = world->LoadObject("X_GRIDER", "Gfx\\Bikes\\Riders\\E_Rider", 0, 1);
    if (psModel && psGridModel) psModel->AttachLowDetailModel(psGridModel);
    if (psModel) psModel->SetTrackGroup(trackGroup);
  }
  // The blends take their name codes from the animation table, which therefore has to be loaded
  // before the rider.
  for (std::int32_t n = ANIM_RUN_BLEND; n <= ANIM_WALK_END_BLEND; ++n) RebuildBlend(n);
  // Comes before the return for a missing model, so the state machine starts in 8 without graphics
  // too.
  PlayAnimation(ANIM_RIDE_LOW);
  if (!psModel) return;
  psModel->SetTime(0.5f);
  psModel->SetTextureFrame(frame, 0, nullptr);
  if (psGridModel) psGridModel->SetTextureFrame(frame, 0, nullptr);
  const float scale[4] = {kRiderScale, kRiderScale, kRiderScale, 0.0f};
  psModel->SetScale(scale);
  pHead = FindNode(psModel, psModel->FirstSub(nullptr), NameToCode("HEAD"));
  psRideShadow = world->LoadObject("RideShadow", "Gfx\\Bikes\\Shadows\\bikes_shadow", 0, 1);
  psGridShadow = world->LoadObject("GridShadow", "Gfx\\Bikes\\Riders\\E_rider_shadow", 0, 1);
  psModel->AttachShadowModel(psRideShadow, psGridShadow);
  SetInfo(psModel, kInfoSetFlags, kRiderModelFlags);
}

void CRider::PlayAnimation(std::int32_t n) {
  if (n < 0 || n >= kNumAnimations) return;  // the table has no such entry
  // A transition starts only on entering riding from outside it: 54 to 9 blends, 8 to 9 does not,
  // and 64 and 85 switch at once. Other changes leave a running transition going, except for the
  // crash starts below.
  if (IsRiding(n) && !IsRiding(iAnimation) && iAnimation != 64 && iAnimation != 85) {
    iPrevAnimation = iAnimation;
    fBlendTime = 0.0f;
  }
  iAnimation = n;
  psAnimation = &g_animations[n];
  if (IsCrashStart(n)) {
    fBlendTime = 0.0f;
    iPrevAnimation = kNoAnimation;
  }
  if (n >= ANIM_RUN_BLEND && n <= ANIM_WALK_END_BLEND) RebuildBlend(n);
  SelectOnModel();
  // Callers that want another starting phase must set it after this call, as PlayWithPhase does.
  fPhase = 0.0f;
}

void CRider::SetPhaseFraction(float fraction) { fPhase = fraction * psAnimation->fLength; }

void CRider::SelectOnModel() {
  if (psModel) psModel->SetAnimation(psAnimation->dwCode);
}

// The blends of entries 132 and 134 to 136 at the current phase, under the entry's code.
void CRider::RebuildBlend(std::int32_t n) {
  if (!psModel) return;
  std::int32_t a = 0, b = 0;
  float weight = 1.0f;
  switch (n) {
    // Both values passed are the steering phase; the posture comes in later, when PoseSingle or
    // PoseTransition uses fPosture.
    case ANIM_RIDE_BLEND: a = ANIM_RIDE_LOW; b = ANIM_RIDE_UPRIGHT; weight = fPhase; break;
    case ANIM_RUN_BLEND: a = 89; b = 110; break;
    case ANIM_WALK_BLEND: a = ANIM_WALK; b = 112; break;
    case ANIM_WALK_END_BLEND: a = 112; b = 112; break;
    default: return;
  }
  psModel->BlendAnimations(g_animations[a].dwCode, fPhase, g_animations[b].dwCode, weight, g_animations[n].dwCode);
}

void CRider::SetPose(float verticalOffset) {
  // While boarding, the matrix already in afMatrix is used instead of one made from qOrientation.
  if (!IsBoarding(iAnimation)) ToEngineMatrix(QuatToMatrix(qOrientation), afMatrix);
  if (psModel) {
    psModel->SetMatrix(afMatrix);
    const float position[4] = {vPosition.x, vPosition.y - verticalOffset, vPosition.z, 0.0f};
    psModel->SetPosition(position);
    SetInfo(psModel, kInfoUserValue, reinterpret_cast<std::intptr_t>(psGround));
  }
  if (iPrevAnimation != kNoAnimation && fBlendTime >= kBlendSeconds) {
    iPrevAnimation = kNoAnimation;
    // Gives the model back the current animation's own code before PoseSingle sets its time.
    SelectOnModel();
  }
  if (iPrevAnimation == kNoAnimation)
    PoseSingle();
  else
    PoseTransition();
}

void CRider::PoseSingle() {
  if (!psModel) return;
  if (iAnimation == ANIM_RIDE_BLEND) {
    RebuildBlend(ANIM_RIDE_BLEND);
    psModel->SetTime(fPosture);
  } else {
    const float length = psAnimation->fLength;
    // The model takes a fraction of the length: phase 0.5 of a 2 second animation gives 0.25. A
    // zero length would divide by zero, so the phase is passed as it is.
    psModel->SetTime(length != 0.0f ? fPhase / length : fPhase);
  }
  if (!(psAnimation->dwFlags & ANIM_ON_BIKE) && psGround && psGround->pPolygon && psRideShadow) {
    float shadow[16];
    const stVector3 normal = {psGround->vNormal.x, psGround->vNormal.y, psGround->vNormal.z};
    // Lays the shadow along the ground's slope while keeping the rider's heading.
    ToEngineMatrix(FrameFromUpAndFacing(normal, ForwardAxis(qOrientation)), shadow);
    shadow[15] = 1.0f;
    psRideShadow->SetMatrix(shadow);
    const float position[4] = {vPosition.x, vPosition.y + 0.1f, vPosition.z, 0.0f};
    psRideShadow->SetPosition(position);
  }
}

void CRider::PoseTransition() {
  if (!psModel) return;
  // The target is itself a blend here, so it is built and evaluated before it is mixed with the
  // previous animation.
  if (iAnimation == ANIM_RIDE_BLEND) {
    RebuildBlend(ANIM_RIDE_BLEND);
    psModel->EvaluateBlend();
  }
  // The previous animation is held still during the mix. Look-backs 53 to 57 wind back to their
  // start before riding resumes, so they are held at 0; the others are held near their end.
  const bool lookBack = iPrevAnimation >= 53 && iPrevAnimation <= 57;
  const float current = iAnimation == ANIM_RIDE_BLEND ? fPosture : fPhase;
  psModel->BlendAnimations(AnimationEntry(iPrevAnimation).dwCode, lookBack ? 0.0f : 0.999f, psAnimation->dwCode,
                           current, g_animations[ANIM_TRANSITION].dwCode);
  psModel->SetTime(2.0f * fBlendTime);
}

void CRider::SetVisible(bool on) { SetInfo(psModel, on ? kInfoSetFlags : kInfoClearFlags, kModelShown); }

std::int32_t CRider::GetPoseCategory() const {
  switch (iAnimation) {
    case ANIM_BOARD_RIGHT: return 0;
    case 120: return 1;
    case ANIM_GET_UP: return 2;
    case 122: case 123: case 124: return 4;
    case ANIM_BOARD_LEFT: return 6;
    default: return 3;
  }
}
