// The bike's models: loading them, showing and hiding them, and placing them each frame at the
// simulated state. Nothing here writes state that a snapshot holds.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/models/model/name_code.h"
#include "engine/world/zolvane.h"
#include "race/object_info.h"
#include "race/bike/bike.h"
#include "race/bike/cockpit.h"
#include "race/race_globals.h"

namespace {

constexpr std::uint32_t kInfoSetSubFlags = 0x10;
constexpr std::uint32_t kInfoUserValue = 0x2000;
constexpr std::uint32_t kModelArm = 0x2;
constexpr std::uint32_t kModelShadowTest = 0x1000000;
constexpr std::uint32_t kWindscreenProperty = 0x800000;
constexpr std::int32_t kQuadKind = 5;
// Scales the lift node's translation before PlaceBikeModel adds it to the bike's position.
constexpr float kRiderScale = 0.103092f;
// Minus 25 degrees in radians.
constexpr float kArmPitch = -0.436332f;
// Raises the shadow quad slightly, so that it does not lie in the same plane as the ground.
constexpr float kShadowLift = 0.01f;


// The first `count` characters of `name`, upper-cased.
void UpperPrefix(const char* name, std::size_t count, char* out) {
  // The caller's buffer needs room for count + 1 characters, since the terminator is written even
  // when the name is cut.
  std::size_t i = 0;
  // toupper is undefined for negative values other than EOF, hence the cast through unsigned char.
  for (; i < count && name[i]; ++i) out[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[i])));
  out[i] = '\0';
}

bool IsBoarding(std::int32_t animation) { return animation == ANIM_BOARD_RIGHT || animation == ANIM_BOARD_LEFT; }

// v turned by a rotation in the engine's row-vector form (v x M).
stVector3 TurnRow(const stVector3& v, const float* m) {
  // Rows are four floats apart; the translation in elements 12 to 14 is left out, so this suits
  // directions and offsets.
  return {v.x * m[0] + v.y * m[4] + v.z * m[8], v.x * m[1] + v.y * m[5] + v.z * m[9],
          v.x * m[2] + v.y * m[6] + v.z * m[10]};
}

// a x b of two rotations in row-vector form (a is applied first); translations dropped.
void MultiplyRotations(const float* a, const float* b, float* out) {
  // The product is built in a local array because callers pass the same matrix as input and
  // output.
  float r[16] = {};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[i * 4 + j] = a[i * 4] * b[j] + a[i * 4 + 1] * b[4 + j] + a[i * 4 + 2] * b[8 + j];
  r[15] = 1.0f;
  std::memcpy(out, r, sizeof r);
}

CWorldObject* LoadModel(CWorld* world, const char* name, const char* library, CModelGroup* group) {
  CWorldObject* model = world->LoadObject(name, library, 0, 1);
  if (model) model->SetTrackGroup(group);
  return model;
}

}  // namespace

// Searches depth first: a node is tested before its children, and its children before its next
// sibling. A null model or an empty list gives null.
void* FindNodeByCode(CWorldObject* model, void* first, std::int32_t code) {
  if (!model) return nullptr;
  for (void* node = first; node; node = model->NextSub(node)) {
    if (model->GetId(node) == code) return node;
    if (void* found = FindNodeByCode(model, model->FirstSub(node), code)) return found;
  }
  return nullptr;
}

void* CBike::GetBikeModel() { return psBikeObject; }
void* CBike::GetCockpitModel() { return psCockpit; }

// The order carries dependencies. LoadBikeModel attaches the shadows and links the rider's model,
// so both load before it. SetVisible(false) follows the cockpit so that it hides those parts too.
void CBike::LoadGraphics(CEngine* engine, CModelGroup* trackGroup) {
  CWorld* world = engine ? engine->GetWorld() : nullptr;
  if (world && psModel) LoadShadows(world, trackGroup);
  if (psEntry) sRider.Load(engine, trackGroup, psEntry->iRiderModel, psEntry->iRiderFrame);
  if (world && psModel && psEntry) {
    LoadBikeModel(world, trackGroup);
    if (CRenderer* renderer = engine->GetRenderer()) {
      LoadCockpit(world, renderer, trackGroup);
      SetVisible(false);
    }
    psLift = world->LoadObject("AXX_BIKELIFTL", "Gfx\\Bikes\\AniBikes\\anibike", 0, 1);
  }
  // Offsets at which FallenBikeAtRest probes, entry 1 for a positive lean and entry 0 otherwise.
  // They are set even without a world, because the simulation reads them.
  g_race.avLyingProbe[0] = {-1.8146358f, 0.0f, 0.4216463f};
  g_race.avLyingProbe[1] = {2.039036f, 0.0f, 0.66487122f};
}

void CBike::LoadShadows(CWorld* world, CModelGroup* trackGroup) {
  // The pointer parameter carries the small number kQuadKind, not an address.
  psShadowQuad = world->CreateQuadObject(reinterpret_cast<void*>(std::intptr_t{kQuadKind}), "Gfx\\Bikes\\Moto\\Shadow.tga");
  if (psShadowQuad) psShadowQuad->SetTrackGroup(trackGroup);
  char name[32];
  // At most four letters and SHADOW, so a name starting with abcde gives ABCDSHADOW; 11 bytes with
  // the terminator fit easily.
  UpperPrefix(psModel->szName, 4, name);
  std::strcat(name, "SHADOW");
  psShadowModel = world->LoadObject(name, "Gfx\\Bikes\\Shadows\\Bikes_Shadow", 0, 1);
}

void CBike::LoadBikeModel(CWorld* world, CModelGroup* trackGroup) {
  // The record's name may fill its whole field without a terminator, so the copy has one extra
  // byte that stays zero.
  char name[sizeof psModel->szModel + 1] = {};
  std::memcpy(name, psModel->szModel, sizeof psModel->szModel);
  psBikeObject = world->LoadObject(name, "Gfx\\Bikes\\Moto\\Moto", 0, 1);
  if (!psBikeObject) return;
  const std::int32_t frame = psEntry->iBikeFrame;
  psBikeObject->SetTextureFrame(frame, 0, nullptr);
  SetInfo(psBikeObject, kInfoSetFlags, kModelShadowTest);
  // The wheels get two frame numbers, the bike's own and that plus the model's frame count: frame
  // 2 with 5 frames gives 2 and 7.
  sFront.BindModel(psBikeObject, frame, frame + psModel->iNumTextureFrames, "");
  sRear.BindModel(psBikeObject, frame, frame + psModel->iNumTextureFrames, "");
  psBikeObject->SetTrackGroup(trackGroup);
  psBikeObject->AttachShadowModel(psShadowModel, psShadowQuad);
  // The rider may have failed to load; UpdateModel renews or drops this link each frame.
  if (sRider.psModel) sRider.psModel->Link(psBikeObject);
}

void CBike::LoadCockpit(CWorld* world, CRenderer* renderer, CModelGroup* trackGroup) {
  char name[sizeof psModel->szCockpitModel + 1] = {};
  std::memcpy(name, psModel->szCockpitModel, sizeof psModel->szCockpitModel);
  psCockpit = LoadModel(world, name, "Gfx\\Bikes\\Cockpits\\Cockpit", trackGroup);
  if (!psCockpit) return;
  SetInfo(psCockpit, kInfoSetFlags, kModelShadowTest);
  // Three letters and the terminator.
  char make[4];
  UpperPrefix(psModel->szName, 3, make);
  char texture[64];
  std::snprintf(texture, sizeof texture, "Gfx\\Bikes\\Cockpits\\%sCockpit.tga", make);
  psCockpitTexture = world->LoadEffectTexture(texture, 2);
  // The property goes to the one named sub-node, not to the whole cockpit as the flag above does.
  SetInfo(psCockpit, kInfoSetSubFlags, kWindscreenProperty, 0, psCockpit->FindSub(NameToCode("Cupolino")));
  psCockpit->SetTextureFrame(psEntry->iBikeFrame, 0, nullptr);
  pHandlebarNode = FindNodeByCode(psCockpit, psCockpit->FirstSub(nullptr), NameToCode("Manubrio"));
  psRightArm = LoadModel(world, "BRACCIODX", "Gfx\\Bikes\\Cockpits\\arms", trackGroup);
  psLeftArm = LoadModel(world, "BRACCIOSX", "Gfx\\Bikes\\Cockpits\\arms", trackGroup);
  for (CWorldObject* arm : {psRightArm, psLeftArm}) {
    // Either arm can be missing without stopping the other; PoseArm and PlaceCockpit skip a null
    // arm as well.
    if (!arm) continue;
    SetInfo(arm, kInfoSetFlags, kModelArm);
    arm->SetTextureFrame(psEntry->iRiderFrame, 0, nullptr);
  }
  pNeedleNode = psCockpit->FindSub(NameToCode("LANCETTA"));
  // The table is shared by all bikes. Filling it again for another cockpit gives the same codes,
  // so repetition does no harm.
  for (stHandAnimation& hand : g_handAnimations) hand.iCode = NameToCode(hand.szName);
  // The digit sprite marks a finished set, so a display that already has one is not built twice.
  if (!DisplaySprite(COCKPIT_DIGITS)) MakeDisplaySprites(renderer);
}

// One display sprite loaded from `picture` and bound to the make's display material; null
// (the sprite given back) when it cannot be made or bound.
CLib2dSprite* CBike::MakeDisplaySprite(CRenderer* renderer, const char* picture, std::int32_t width,
                                       std::int32_t height, std::int32_t columns, std::int32_t frames) {
  CLib2dSprite* sprite = renderer->CreateSprite();
  if (!sprite) return nullptr;
  char name[64];
  std::snprintf(name, sizeof name, "%s", picture);
  sprite->Load(name, width, height, columns, frames, 0, 0);
  // Relies on psCockpit being loaded, which LoadCockpit has checked before it comes here.
  if (!psCockpit->BindSpriteToMaterial(sprite, NameToCode(Display()->szMaterial))) {
    renderer->DestroySprite(sprite);
    return nullptr;
  }
  return sprite;
}

// Fills the sprite slots for the entry's make, digits first. Without digits the rest is skipped,
// and since that slot stays null a later cockpit of the make tries again.
void CBike::MakeDisplaySprites(CRenderer* renderer) {
  const stCockpitDisplay* display = Display();
  const std::int32_t make = psEntry->iBike;
  const bool small = display->iFont == 1;
  CockpitSprite(make, COCKPIT_DIGITS) =
      MakeDisplaySprite(renderer, small ? "Gfx\\Bikes\\Cockpits\\Font2.tga" : "Gfx\\Bikes\\Cockpits\\Font.tga",
                        small ? 11 : 16, small ? 16 : 28, 10, 10);
  if (!CockpitSprite(make, COCKPIT_DIGITS)) return;  // the make gets no display
  CockpitSprite(make, COCKPIT_GEAR) = MakeDisplaySprite(renderer, "Gfx\\Bikes\\Cockpits\\Font2.tga", 11, 16, 10, 10);
  char picture[64];
  std::snprintf(picture, sizeof picture, "Gfx\\Bikes\\Cockpits\\%sLuce.tga", kMakePrefixes[make]);
  CockpitSprite(make, COCKPIT_SHIFT_LIGHT) =
      MakeDisplaySprite(renderer, picture, display->iLightWidth, display->iLightHeight, 2, 4);
  // A display without rev lights ends here, so anything that does not depend on them belongs above
  // this line.
  const std::int32_t n = display->iNumRevLights;
  if (n <= 0) return;
  std::snprintf(picture, sizeof picture, "Gfx\\Bikes\\Cockpits\\%sSprites.tga", kMakePrefixes[make]);
  // Two frames per light, laid out n to a row: 8 lights make 16 frames in two rows.
  CockpitSprite(make, COCKPIT_REV_LIGHTS) =
      MakeDisplaySprite(renderer, picture, display->iRevWidth, display->iRevHeight, n, 2 * n);
}

// The outside models and the cockpit exclude each other, and hiding hides both. The camera flag is
// read at the call, so this has to run again after that flag changes.
void CBike::SetVisible(bool on) {
  const bool cockpit = (dwFlags & BIKE_COCKPIT_CAMERA) != 0;
  Show(psBikeObject, on && !cockpit);
  Show(psShadowQuad, on && !cockpit);
  if (psCockpit) {
    Show(psCockpit, on && cockpit);
    Show(psRightArm, on && cockpit);
    Show(psLeftArm, on && cockpit);
  }
  sRider.SetVisible(on && !cockpit);
}

// DrawingRotation fills afDrawMatrix first, because the steps after it read it. PlaceBikeModel may
// turn it further during a lift and gives the position for the cockpit and the lowering for the
// rider, so it precedes both.
void CBike::UpdateModel() {
  if (!psBikeObject) return;
  const bool boarding = IsBoarding(sRider.iAnimation);
  DrawingRotation(boarding);
  psBikeObject->SetMatrix(afDrawMatrix);
  // The model receives the address of the contact array itself, so the bike must not move in
  // memory while the model uses it.
  SetInfo(psBikeObject, kInfoUserValue, reinterpret_cast<std::intptr_t>(&asContacts[0]));
  float at[4] = {};
  const float heightOffset = PlaceBikeModel(boarding, at);
  if ((dwFlags & BIKE_COCKPIT_CAMERA) && psCockpit) PlaceCockpit(at);
  sRider.SetPose(heightOffset);
  sFront.UpdateNodes(psBikeObject);
  sRear.UpdateNodes(psBikeObject);
  PlaceShadowQuad();
  if (CWorldObject* rider = sRider.psModel) {
    // A rider on the bike is linked to it; otherwise the links in both directions are dropped so
    // that the two move separately.
    if (sRider.Flags() & ANIM_ON_BIKE) {
      rider->Link(psBikeObject);
    } else {
      rider->Link(nullptr);
      psBikeObject->Link(nullptr);
    }
  }
}

// The body's rotation in the engine's row-vector form, turned by the extra yaw outside the
// cockpit view; while the rider boards, the rotation from before he began.
void CBike::DrawingRotation(bool boarding) {
  if (boarding) {
    // The saved matrix is not rewritten while boarding lasts, so the bike keeps one steady
    // orientation for the lift animation to turn.
    std::memcpy(afDrawMatrix, afBoardingMatrix, sizeof afDrawMatrix);
    return;
  }
  float m[16] = {};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) m[r * 4 + c] = sBody.mRotation.m[c][r];
  m[15] = 1.0f;
  if (fDrawYaw != 0.0f && !(dwFlags & BIKE_COCKPIT_CAMERA)) {
    const float c = std::cos(fDrawYaw), s = std::sin(fDrawYaw);
    const float yaw[16] = {c, 0.0f, -s, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, s, 0.0f, c, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
    // The yaw is the first factor, so it turns the model about its own vertical axis before the
    // body's rotation applies.
    MultiplyRotations(yaw, m, m);
  }
  std::memcpy(afDrawMatrix, m, sizeof m);
  std::memcpy(afBoardingMatrix, m, sizeof m);
}

// Places the bike model at the rear pivot, or where the lift animation carries it; gives the
// height by which a boarding rider is lowered. `out` gets the position.
float CBike::PlaceBikeModel(bool boarding, float* out) {
  // The model's origin is the rear pivot, turned with the drawing matrix so that an extra yaw
  // moves it too.
  const stVector3 base = VecAdd(sBody.vPosition, TurnRow(sRear.vPivot, afDrawMatrix));
  const stAnimation& animation = *sRider.psAnimation;
  if (!(animation.dwFlags & ANIM_BIKE_LIFT) || !psLift) {
    out[0] = base.x;
    out[1] = base.y;
    out[2] = base.z;
    psBikeObject->SetPosition(out);
    return 0.0f;
  }
  // Phase as a share of the length: 1.5 of 6 gives 0.25. An animation of length zero counts as
  // being at its start.
  const float fraction = animation.fLength != 0.0f ? sRider.fPhase / animation.fLength : 0.0f;
  psLift->SetAnimation(AnimationEntry(sRider.GetPoseCategory()).dwCode);
  psLift->SetTime(fraction);
  const float* node = psLift->GetSubMatrix(psLift->FirstSub(nullptr));
  stVector3 lift = {};
  if (node) {
    if (boarding) {
      // The node's turn applies first, then the boarding rotation. DrawingRotation rewrites the
      // matrix next frame, so the turns do not pile up. The lift offset below uses the combined
      // result.
      MultiplyRotations(node, afDrawMatrix, afDrawMatrix);
      psBikeObject->SetMatrix(afDrawMatrix);
    }
    lift = VecScale(stVector3{node[12], node[13], node[14]}, kRiderScale);
  }
  stVector3 at = VecAdd(base, TurnRow(lift, afDrawMatrix));
  // Lowering grows with the animation: halfway through, with a lean height of 0.6, the bike sinks
  // 0.3. The same amount is returned so that the rider sinks with it.
  const float lowered = boarding ? fraction * sRear.fLeanHeight : 0.0f;
  at.y -= lowered;
  out[0] = at.x;
  out[1] = at.y;
  out[2] = at.z;
  psBikeObject->SetPositionXYZ(at.x, at.y, at.z, nullptr);
  return lowered;
}

void CBike::PlaceCockpit(const float* at) {
  const float steer = sSteering.fPos;
  for (CWorldObject* part : {psCockpit, psRightArm, psLeftArm}) {
    if (!part) continue;
    part->SetMatrix(afDrawMatrix);
    part->SetPosition(at);
  }
  // The handlebar turns by the same steering angle that the arms get below, which keeps the hands
  // on the grips.
  if (pHandlebarNode) psCockpit->SetRotationXYZ(0.0f, steer, 0.0f, pHandlebarNode);
  PoseArm(psRightArm, "null3", iRightHand, fRightHandTime, steer);
  PoseArm(psLeftArm, "null2", iLeftHand, fLeftHandTime, steer);
}

void CBike::PoseArm(CWorldObject* arm, const char* node, std::int32_t hand, float time, float steer) {
  // Rejects a hand number outside the table before it is used as an index.
  if (!arm || hand < 0 || hand >= kNumHandAnimations) return;
  if (void* sub = arm->FindSub(NameToCode(node))) arm->SetRotationXYZ(kArmPitch, steer, 0.0f, sub);
  const stHandAnimation& animation = g_handAnimations[hand];
  arm->SetAnimation(static_cast<std::uint32_t>(animation.iCode));
  // SetTime gets a share of the length, or the raw time when the length is zero, which avoids a
  // division by zero.
  arm->SetTime(animation.fLength != 0.0f ? time / animation.fLength : time);
}

// The shadow quad lies under the rear wheel, pitched along the line between the wheels'
// contact points and leaning with the bike.
void CBike::PlaceShadowQuad() {
  if (!psShadowQuad) return;
  // Without ground under the rear wheel the body's height stands in. A front wheel without ground
  // takes the rear's height, which makes the quad level.
  const float rearGround = sRear.psGround ? sRear.psGround->vPos.y : sBody.vPosition.y;
  const float frontGround = sFront.psGround ? sFront.psGround->vPos.y : rearGround;
  const stVector3 rear = VecAdd(sBody.vPosition, sRear.vContact);
  const stVector3 front = VecAdd(sBody.vPosition, sFront.vContact);
  const float dx = front.x - rear.x, dz = front.z - rear.z;
  const float position[4] = {rear.x, rearGround + kShadowLift, rear.z, 0.0f};
  psShadowQuad->SetPosition(position);
  // The pitch comes from the height difference over the horizontal distance: a front contact 0.2
  // higher at 1.4 apart gives about -0.14 radians. atan2 also copes with a distance of zero.
  const float rotation[4] = {-std::atan2(frontGround - rearGround, std::sqrt(dx * dx + dz * dz)), fHeading, fLean, 0.0f};
  psShadowQuad->SetRotation(rotation);
  const float normal[4] = {sRear.vNormal.x, sRear.vNormal.y, sRear.vNormal.z, 0.0f};
  psShadowQuad->SetQuadVector(normal);
}
