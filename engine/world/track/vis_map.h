#pragma once
// The visibility grid of a track: equal boxes around the track, each listing the track groups
// that lie in it (list A) and the further groups that can be seen from it (list B).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/models/geometry/maths.h"

struct stTrackGroup;

// One non-empty cell: list A's groups, then list B's. A group id that matched no group is a
// null entry.
struct stVisCell {
  std::uint32_t dwCountA;
  std::uint32_t dwCountB;
  stTrackGroup* const* ppGroups;

  stTrackGroup* const* ListA() const { return ppGroups; }
  stTrackGroup* const* ListB() const { return ppGroups + dwCountA; }
};

class CVisMap {
 public:
  // Keeps the scene's group block (not owned) and names the file "<path>.map".
  CVisMap(const char* path, stTrackGroup* groups, int group_count);
  virtual bool Load();
  virtual bool CellAtPoint(const vec3* point, const stVisCell** cell);
  // False outside the grid; true with the cell, null for an empty one, otherwise.
  virtual bool CellAt(float x, float y, float z, const stVisCell** cell);
  virtual ~CVisMap();
  CVisMap(const CVisMap&) = delete;
  CVisMap& operator=(const CVisMap&) = delete;

  // Reads a grid from the bytes of a ".map" file. False with a reason when they are not a
  // sound grid file; a wrong magic gives false with an empty reason.
  bool Decode(const std::uint8_t* data, std::size_t size, std::string* why);
  // The cell number of a point, false outside the grid.
  bool CellIndex(float x, float y, float z, std::size_t* index) const;
  std::size_t CellCount() const { return cells_.size(); }
  const std::string& FileName() const { return file_name_; }

  // --- fields, in the record's order ---
  stTrackGroup* pGroups;
  std::int32_t iGroupCount;
  std::uint32_t dwNx = 0, dwNy = 0, dwNz = 0;
  std::uint32_t dwLayerCells = 0;  // nx x nz
  float vOrigin[3] = {};
  float vFarCorner[3] = {};
  float vCellSize[3] = {};
  float vInvCellSize[3] = {};
  std::uint32_t dwIdWords = 0;  // W as the file gave it

 protected:
  // Called once a decode succeeded.
  virtual void Decoded() {}

  std::string file_name_;
  std::vector<stVisCell> cell_data_;        // the non-empty cells
  std::vector<stTrackGroup*> group_refs_;   // their group lists, back to back
  std::vector<const stVisCell*> cells_;     // nx x ny x nz, null for an empty cell

 private:
  stTrackGroup* GroupById(std::uint32_t id) const;
};

// The variant that also keeps each cell's two lists apart and hands out a copy of a cell.
class CVisMapLists : public CVisMap {
 public:
  using CVisMap::CVisMap;
  bool Load() override;
  bool CellAtPoint(const vec3* point, const stVisCell** cell) override;
  // The scratch cell receives the cell's counts and both lists; empty cells give counts 0.
  bool CellAt(float x, float y, float z, const stVisCell** cell) override;

  struct CellLists {
    stTrackGroup* const* ppListA;
    std::uint32_t dwCountA;
    stTrackGroup* const* ppListB;
    std::uint32_t dwCountB;
  };
  const std::vector<CellLists>& Lists() const { return lists_; }

 private:
  void Decoded() override;  // builds the lists and sizes the scratch cell
  std::vector<CellLists> lists_;
  std::vector<stTrackGroup*> scratch_groups_;  // room for the largest cell
  stVisCell scratch_{};
};
