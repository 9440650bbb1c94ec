#pragma once
// Trackside collision objects: track objects whose flags carry a trackside kind (bits 16-19),
// each paired with a movable model of the kind and kept in a uniform grid in x and z.
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/models/geometry/maths.h"
#include "engine/world/zolvane.h"

class stStaticScene;
class CVisMap;
struct stTrackObject;
class CColObject;

constexpr std::uint32_t kTracksideKindShift = 16;
constexpr std::uint32_t kTracksideKindMask = 0xFu;
constexpr std::uint32_t kTracksideAlignPolygon = 0x200000u;  // the polygon AlignToGround follows
constexpr std::int32_t kColStatic = 2;
constexpr std::int32_t kColDynamic = 4;

inline std::uint32_t TracksideKind(std::uint32_t flags) { return (flags >> kTracksideKindShift) & kTracksideKindMask; }
// The model name of a kind, null for 0 and 9 to 15.
const char* TracksideModelName(std::uint32_t kind);

// What the grid needs of its world: loading and destroying the models.
class ITracksideHost {
 public:
  virtual CWorldObject* LoadObject(const char* name, const char* folder, bool keep, bool report) = 0;
  virtual void DestroyObject(CWorldObject* object) = 0;

 protected:
  ~ITracksideHost() = default;
};

// The race's listener of a deactivation; its second operation is called.
class CColObjectListener {
 public:
  virtual void Reserved(CColObject* object) = 0;
  virtual std::int32_t OnDeactivate(CColObject* object) = 0;

 protected:
  ~CColObjectListener() = default;
};

class CColObject {
 public:
  virtual CColObject* GetNextInCell();
  virtual float* GetPosition(float* out);
  virtual float GetRadius();
  virtual CWorldObject* Activate();
  virtual void Nothing();
  virtual CWorldObject* GetActiveModel();
  virtual void SetUserValue(std::int32_t value);
  virtual std::int32_t GetUserValue();
  virtual const char* GetDataFileName();
  virtual std::int32_t Deactivate(CColObjectListener* listener);
  virtual ~CColObject() = default;

  // --- fields, in order ---
  std::int32_t iState = kColStatic;
  stTrackObject* pTrackObject = nullptr;
  CWorldObject* pModel = nullptr;
  CColObject* pNextInCell = nullptr;
  CColObject* pPreviousInCell = nullptr;
  float afPosition[4] = {};
  std::int32_t iUserValue = 0;
};

struct stColCell {
  CColObject* pHead;
  CColObject* pTail;
  std::int32_t iCount;
};

class CColObjectGrid {
 public:
  CColObjectGrid(ITracksideHost* host, stStaticScene* scene);

  virtual CColObject* GetCellObjects(const float* point);
  virtual void UpdateObjectCell(CColObject* object);
  virtual std::int32_t GetCount();
  virtual CColObject* GetObjects();
  virtual void AlignToGround(CColObject* object, float* matrix);
  virtual void HideAll();
  virtual void ShowAll();
  virtual bool IsHidden();
  // False when a model failed to load: then no object is counted.
  virtual bool Rebuild();
  virtual ~CColObjectGrid();
  CColObjectGrid(const CColObjectGrid&) = delete;
  CColObjectGrid& operator=(const CColObjectGrid&) = delete;

  const stColCell* Cells() const { return cells_.data(); }
  std::size_t CellCount() const { return cells_.size(); }

 private:
  stColCell* CellOf(float x, float z);
  void Unlink(CColObject* object);
  void Append(stColCell* cell, CColObject* object);
  void Empty();

  const CVisMap* grid_;
  stStaticScene* scene_;
  std::uint32_t nx_ = 0, ny_ = 0, nz_ = 0;
  float cell_size_[3] = {}, inv_cell_size_[3] = {}, origin_[3] = {}, far_corner_[3] = {};
  std::int32_t count_ = 0;
  bool hidden_ = false;
  ITracksideHost* host_;
  std::vector<CColObject> pool_;
  std::vector<stColCell> cells_;
  std::size_t cursor_ = 0;
};
