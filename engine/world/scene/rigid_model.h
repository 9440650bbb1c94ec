#pragma once
// Rigid models (".rml"): a hierarchy of unskinned nodes, each with per-level polygon blocks over
// coordinate, vertex-record and polygon arrays that models of one id share.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/models/geometry/maths.h"

constexpr std::uint32_t kRmlMaxLevels = 6;
constexpr std::uint32_t kRmlScaled = 0x10000000u;  // model flag: scale the root's columns
constexpr std::size_t kRmlHeaderBytes = 82;
constexpr std::size_t kRmlNodeBytes = 240;
constexpr std::size_t kRmlPolygonBytes = 48;
constexpr std::size_t kRmlVertexRecordBytes = 16;

struct stRmlPolygon {
  std::uint32_t w[12];  // w[1] is the material index
};
static_assert(sizeof(stRmlPolygon) == kRmlPolygonBytes, "rigid-model polygons are 48 bytes");

struct stRmlVertexRecord {
  std::uint32_t w[4];  // w[3] is the vertex colour
};
static_assert(sizeof(stRmlVertexRecord) == kRmlVertexRecordBytes, "vertex records are 16 bytes");

// The arrays of one id, shared by every model loaded with it.
struct stRmlGeometry {
  std::uint32_t n = 0;              // vertices
  std::vector<float> coordinates;   // x block, y block, z block; room rounded up as loaded
  std::vector<stRmlVertexRecord> records;
  std::vector<stRmlPolygon> polygons;
  const float* X() const { return coordinates.data(); }
  const float* Y() const { return coordinates.data() + n; }
  const float* Z() const { return coordinates.data() + 2 * std::size_t(n); }
};

struct stRigidModel;

struct stRmlLevel {
  std::uint32_t dwVertexCount;  // 0: the level is absent from this node
  std::uint32_t dwPolygonCount;
  std::uint32_t dwFirstPolygon;  // as in the file
  std::uint32_t dwVertexOffset;  // of the level's first vertex from the node's first
  const stRmlPolygon* pPolygons;  // null when absent
};

struct stRmlNode {
  stRigidModel* pOwner;
  std::uint32_t dwFlags;  // bit 0 set on load
  std::uint32_t dwId;     // code of the node's name
  std::uint32_t dwName;   // reported with attach errors
  std::uint32_t dwReserved16;
  std::int32_t iTextureFrame;  // -1 on load
  std::uint32_t dwReserved24;
  std::uint32_t adwVertexIndex[3];  // x, y, z, as in the file
  std::uint32_t dwRecordIndex;
  const float* pX;
  const float* pY;
  const float* pZ;
  const stRmlVertexRecord* pRecords;
  float fRadius;
  float afPosition[3];  // relative to the parent
  float afAngles[3];    // Euler x, y, z, radians
  mat4 matrix;
  stRmlLevel levels[kRmlMaxLevels];
  std::uint32_t dwChild;    // 1-based into the node array, 0 none
  std::uint32_t dwSibling;
  stRmlNode* pChild;
  stRmlNode* pSibling;
  std::uint32_t dwTextureId;  // set for one node by SetTextureFrame
  std::int32_t iNodeFrame;
  std::int32_t iMaterialKey;  // of SetMaterialScroll
  float fPhase;
  const mat4* pFollow;  // the owner's node or object matrix a shadow or low-detail node follows
};

struct stRigidModel {
  std::uint32_t dwId;
  std::uint32_t dwLevels;  // L
  std::uint32_t dwFlags;
  std::uint32_t dwName;
  float afWorldPosition[3];
  std::uint32_t adwValues[6];
  float fRadius;
  float afScale[3];
  stRmlNode root;
  std::unique_ptr<stRmlNode[]> nodes;  // the k - 1 nodes after the root, none when k is 1
  std::uint32_t dwNodeCount;           // k
  std::int32_t iCurrentLevel = 0;
  std::int32_t iTextureFrame = -1;
  bool bExplicitMatrix = false;
  std::shared_ptr<stRmlGeometry> geometry;
  const float* pLodTable = nullptr;  // distances, the caller's
  static constexpr int kEffectSlots = 4;
  class CEffectTexture* apEffect[kEffectSlots] = {};
  std::int32_t iMaterialKey = 0;  // of SetMaterialScroll
  float fPhase = 0.0f;
  class CWorldObject* pShadow = nullptr;
  class CWorldObject* pSecondShadow = nullptr;
  class CWorldObject* pOwner = nullptr;  // the model this one is the shadow or low detail of
  class CWorldObject* pLinked = nullptr;
};

// Reads a whole ".rml" image (magic included). Every count and index is checked against the
// bytes and the arrays, and the node hierarchy against cycles; on failure `error` says why and
// the result is null.
std::unique_ptr<stRigidModel> DecodeRigidModel(const std::uint8_t* data, std::size_t size, std::string* error);

// The id of an image, or false when it is shorter than the id or its magic is wrong.
bool PeekRigidModelId(const std::uint8_t* data, std::size_t size, std::uint32_t* id);

// A model of the same id: its own nodes over the same arrays.
std::unique_ptr<stRigidModel> CopyRigidModel(const stRigidModel& from);

// 1 for the node plus its first-child and next-sibling subtrees.
std::uint32_t CountNodes(const stRmlNode* node);

// The Euler rotation rows of the hierarchy.
void RigidRotation(mat4& out, const float* angles);
// The root's matrix and every node's matrix below it at the current level.
void ComputeRigidMatrices(stRigidModel& model);
// Writes the texture frame into the model and every node.
void SetRigidTextureFrame(stRigidModel& model, std::int32_t frame);
