/*
 * Puts one interface in front of five kinds of scene object: iKind says which record type pData
 * points to, and the typed accessors turn that pair into the right pointer or null. A method tries
 * the accessors, acts on the record that answers and otherwise gives a neutral result, so callers
 * can work through the base class. Kind 1 keeps its attachments, blend and explicit matrix in the
 * handle's links, while kind 4 keeps its shadow, linked handle and matrix in the model record. The
 * handle refers to its record, group and library by bare pointer, so they must outlive it.
 */
#pragma once
// The object handle and the kind records it serves.
#include <cstdint>
#include <vector>

#include "engine/models/geometry/maths.h"
#include "engine/world/scene/rigid_model.h"
#include "engine/world/zolvane.h"

// Declared by name alone, because the handle stores and casts pointers to these types without
// looking inside them.
struct stTrackGroup;
struct stTrackObject;
struct stObjectLibrary;
struct ml_modelinfo;
struct ml_head;

// The value must agree with the type behind pData, since the accessors cast on its word alone. A
// new kind needs an accessor and a branch in each method that is to serve it.
enum : std::int32_t { kKindInstance = 1, kKindTrackGroup = 2, kKindSun = 3, kKindRigid = 4, kKindQuad = 5 };

constexpr std::uint32_t kModelShown = 1u;
constexpr std::uint32_t kModelShadowTest = 0x1000000u;
constexpr std::uint32_t kModelEnvironment = 0x10000u;
// Two bits, one of which is kModelEnvironment. A non-zero result from masking with this value is
// therefore no proof of specular; both bits must be compared.
constexpr std::uint32_t kModelSpecular = 0x810000u;
constexpr std::uint32_t kModelShadowModel = 0x80000u;
// Two bits set together by AttachLowDetailModel, so a test for the exact state has to compare
// both.
constexpr std::uint32_t kModelLowDetail = 0x600000u;
// Instance flags of kind 1.
constexpr std::uint32_t kInstanceAttached = 0x400000u;  // rides on another model
// The same bit as kModelShadowModel, just as 0x400000 is also part of kModelLowDetail. Instance
// flags and model flags are separate sets, so the kind must be known before a bit is tested.
constexpr std::uint32_t kInstanceEnvironment = 0x80000u;

// What a kind-1 handle keeps beside its instance.
struct stInstanceLinks {
  CEffectTexture* pEffect = nullptr;
  std::vector<CWorldObject*> lowDetail;  // rigid models, in attach order
  // Used when the owner is kind 1. A kind 4 owner keeps its shadow in the model record, and
  // AttachShadowModel chooses between the two.
  CWorldObject* pShadow = nullptr;
  // The kind 1 end of a link; LinkSlot picks this or the model's own field. Link writes both ends.
  CWorldObject* pLinked = nullptr;
  std::intptr_t iExtra = 0;  // SetInfo 0x4000 / GetInfo 0x8000
  mat4 matrix{};             // the explicit matrix of SetMatrix
  // The blend of BlendAnimations: animations A, B and the result, and the two weights.
  struct anim_object* apBlend[3] = {};
  float afWeight[2] = {};
};

// Kind 3.
struct stSunRecord {
  std::uint32_t dwFlags = 0;
  float afColour[3] = {};
  // Written by SetPosition as a vector of about unit length with w at 0. It stays zero until then,
  // which is also what a zero vector gives.
  vec4 direction{0.0f, 0.0f, 0.0f, 0.0f};
  float fIntensity = 0.0f;
};

// Kind 5: a unit quad in the x-z plane.
struct stQuadRecord {
  // AttachShadowModel raises kModelShadowModel here when the quad serves as a shadow.
  std::uint32_t dwFlags = 0;
  // Position, rotation and vector take all four floats of the caller's array, unlike the rigid
  // model, which takes three.
  vec4 position{0.0f, 0.0f, 0.0f, 0.0f};
  vec4 rotation{0.0f, 0.0f, 0.0f, 0.0f};
  vec4 vector{0.0f, 0.0f, 0.0f, 0.0f};
  // Two rows of three points, at z -0.5 and z 0.5, with x running over -0.5, 0 and 0.5. The middle
  // points split the square into two halves, and the whole is centred on the origin with side 1.
  float afCorners[6][3] = {{-0.5f, 0.0f, -0.5f}, {0.0f, 0.0f, -0.5f}, {0.5f, 0.0f, -0.5f},
                           {-0.5f, 0.0f, 0.5f},  {0.0f, 0.0f, 0.5f},  {0.5f, 0.0f, 0.5f}};
  // Starts as the identity, which leaves the corners where they are.
  mat4 matrix{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
  stObjectLibrary* pLibrary = nullptr;
};

// The void pointers named sub stand for a part of the object: a node for kind 4, a track object
// for kind 2 and an ml_head for kind 1. They are cast unchecked, so a part may be passed only to a
// handle of the kind it came from. In most calls null means the whole object.
class CWorldObjectHandle final : public CWorldObject {
 public:
  // Nothing is checked or copied beyond the pointers: data must be of the record type that kind
  // names, and the class declares no destructor to free it.
  CWorldObjectHandle(std::int32_t kind, void* data, CModelGroup* group, stObjectLibrary* library)
      : iKind(kind), pData(data), pGroup(group), pLibrary(library) {}

  void SetInfo(const stObjectInfo* info) override;
  void GetInfo(stObjectInfo* info) override;
  std::uintptr_t GetName(std::int32_t zero) override;
  std::int32_t GetId(void* sub) override;
  void* FirstSub(void* sub) override;
  void* NextSub(void* sub) override;
  void* GetParent(void* sub) override;
  float GetRadius(void* sub) override;
  void SetTrackGroup(CModelGroup* group) override;
  void SetEffectTexture(CEffectTexture* texture, std::int32_t slot) override;
  CEffectTexture* GetEffectTexture(std::int32_t slot) override;
  void ClearEffectTexture(std::int32_t slot) override;
  void SetPositionXYZ(float x, float y, float z, void* sub) override;
  void SetPosition(const float* v) override;
  void SetRotationXYZ(float x, float y, float z, void* sub) override;
  void SetRotation(const float* v) override;
  void SetQuadVector(const float* v) override;
  void SetScale(const float* v) override;
  void SetSubPosition(void* sub, float x, float y, float z, float w) override;
  float* GetPosition(float* out) override;
  float* GetWorldPosition(float* out) override;
  float GetX(void* sub) override;
  float GetY(void* sub) override;
  float GetZ(void* sub) override;
  float GetBoundRadius() override;
  void ScaleRadius(float factor) override;
  float* GetRotation(float* out) override;
  void SetMatrix(const float* matrix) override;
  const float* GetMatrix() override;
  const float* GetSubMatrix(void* sub) override;
  float* GetSubPosition(float* out, void* sub) override;
  float* GetCentre(float* out, void* sub) override;
  float* GetSubRotation(float* out, void* sub) override;
  void GetAnimatedRotation(float* out, void* sub) override;
  void GetSubWorldPosition(float* out, void* sub) override;
  std::int32_t GetPolygonCount(void* sub) override;
  bool GetPositionAtTime(void* sub, float* out, float time) override;
  bool GetRotationAtTime(void* sub, std::int32_t time, float* out) override;
  std::int32_t SetAnimationPtr(void* animation) override;
  bool SetAnimation(std::uint32_t key) override;
  bool SetTime(float time) override;
  void SetPolygonPriority(std::int32_t priority) override;
  std::int32_t SetTextureFrame(std::int32_t frame, std::int32_t texture_id, void* sub) override;
  void SetMaterialScroll(float phase, std::int32_t material_key, void* sub) override;
  mtr_texture* BindSpriteToMaterial(CLib2dSprite* sprite, std::int32_t texture_id) override;
  void Reserved(std::int32_t a, std::int32_t b) override;
  void Animate(float time) override;
  bool BlendAnimations(std::uint32_t key_a, float weight_a, std::uint32_t key_b, float weight_b,
                       std::uint32_t result_key) override;
  void EvaluateBlend() override;
  void SetLod(std::uint32_t level) override;
  void* GetLight() override;
  bool AttachLowDetailModel(CWorldObject* model) override;
  bool AttachShadowModel(CWorldObject* shadow, CWorldObject* second) override;
  bool Link(CWorldObject* other) override;
  void* FindSub(std::int32_t id) override;
  bool SmoothNormals(void* track_object, void* source, float angle) override;
  std::int32_t GetFaceCount(void* sub, std::int32_t level) override;
  std::int32_t GetCount(void* sub) override;
  std::int32_t GetPolygonCorners(void* track_object, std::int32_t polygon) override;
  bool GetPolygonMaterialInfo(void* polygon, void* info) override;
  bool GetPolygonTextureIds(void* track_object, std::int32_t polygon, std::int32_t* ids) override;
  float* GetVertexPosition(float* out, void* track_object, std::int32_t polygon, std::int32_t corner) override;
  float* GetVertexNormal(float* out, void* track_object, std::int32_t polygon, std::int32_t corner) override;
  std::uint32_t GetVertexColour(void* track_object, std::int32_t polygon, std::int32_t corner) override;
  bool SetVertexColour(void* sub, std::int32_t polygon_or_level, std::int32_t corner, std::uint32_t colour) override;
  bool SetVertexNormal(void* track_object, std::int32_t polygon, std::int32_t corner, float x, float y,
                       float z) override;
  std::uint32_t GetPolygonIndex(void* sub, const void* polygon, std::int32_t level) override;
  void* GetPolygon(void* sub, std::int32_t index, std::int32_t level) override;
  std::uint32_t GetLodMask(void* sub) override;
  void GetTextureOffset(std::int32_t* u, std::int32_t* v) override;
  void SetTextureOffset(std::int32_t u, std::int32_t v) override;
  float* GetScale(float* out) override;

  // Each accessor serves as test and cast in one: null for a different kind, and also when pData
  // is null, so a handle without a record behaves like one of an unserved kind.
  stRigidModel* Rigid() const { return iKind == kKindRigid ? static_cast<stRigidModel*>(pData) : nullptr; }
  stSunRecord* Sun() const { return iKind == kKindSun ? static_cast<stSunRecord*>(pData) : nullptr; }
  stQuadRecord* Quad() const { return iKind == kKindQuad ? static_cast<stQuadRecord*>(pData) : nullptr; }
  stTrackGroup* Group() const { return iKind == kKindTrackGroup ? static_cast<stTrackGroup*>(pData) : nullptr; }
  ml_modelinfo* Instance() const { return iKind == kKindInstance ? static_cast<ml_modelinfo*>(pData) : nullptr; }

  // --- fields, in order ---
  std::int32_t iKind;
  void* pData;
  CModelGroup* pGroup;
  // A value for the caller's own use, stored by SetInfo request 0x2000 and not interpreted by the
  // rigid, group, sun or quad paths.
  std::intptr_t iUserValue = 0;
  // Polygon material indices of rigid models are looked up here. With null no material is found,
  // so texture frames by id and sprite binding have no effect.
  stObjectLibrary* pLibrary;
  // Beside the members: kind 1's links.
  stInstanceLinks links;

 private:
  friend struct InstanceOps;
  void SetRigidInfo(const stObjectInfo& info);
  void GetRigidInfo(stObjectInfo* info);
  void SetGroupInfo(const stObjectInfo& info);
  void GetGroupInfo(stObjectInfo* info);
  // Called on the owner with the dependent model as argument. It matches nodes by id through
  // FindSub, so the owner's parts must be in place beforehand.
  bool BindNodes(stRigidModel& model, const char* error);
};

// The model flags of a request value for kinds 4 and 2: 512 stands for 0x40000000.
std::uint32_t TranslateRigidFlags(std::intptr_t value);
// Kind 2: 1 stays 1, a value with bits in 0x7000 is taken as it is, otherwise only 512 counts
// (as 0x40000000).
std::uint32_t TranslateGroupFlags(std::intptr_t value);
// The phase stored by SetMaterialScroll: the fractional part from 1 on, 0 when negative.
float ScrollPhase(float phase);
