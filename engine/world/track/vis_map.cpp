/*
 * Reads a grid of equal cells from a file and answers which track groups the cell around a point
 * lists. Load passes the file's bytes to Decode, which first checks every cell and then builds
 * vectors that point into each other: cells_ into cell_data_, and that into group_refs_. Lookups
 * go through CellIndex and find nothing until a decode has succeeded. CVisMap hands out its stored
 * cell, while CVisMapLists copies both lists into one scratch cell that its next lookup
 * overwrites.
 */
#include "engine/world/track/vis_map.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/world/track/static_scene.h"
#include "engine/world/track/track_bytes.h"

namespace {

// Six characters without a terminating zero, so sizeof is exactly the number of bytes to read and
// compare.
constexpr char kMagic[6] = {'N', 'O', 'X', 'M', 'A', 'P'};
// The two list counts that start each cell.
constexpr std::size_t kCellHeaderBytes = 8;

void ReadVec(track_io::Cursor& in, float* v) {
  for (int i = 0; i < 3; ++i) v[i] = in.F32();
}

// Cell coordinate along one axis, false outside [0, n).
bool AxisCell(float p, float origin, float inverse, std::uint32_t n, std::size_t* out) {
  // Floor sends -0.5 to -1, outside the grid, where plain truncation would give cell 0. With
  // origin 100 and cells of 10, position 125 gives 2.
  const double f = std::floor((double(p) - double(origin)) * double(inverse));
  // Written as a negation so that a NaN is refused too.
  if (!(f >= 0.0 && f < double(n))) return false;
  *out = static_cast<std::size_t>(f);
  return true;
}

}  // namespace

// Opens nothing yet. The group block must hold its ids before Load resolves them, and must outlive
// the grid.
CVisMap::CVisMap(const char* path, stTrackGroup* groups, int group_count)
    : pGroups(groups), iGroupCount(group_count), file_name_(std::string(path ? path : "") + ".map") {}

CVisMap::~CVisMap() = default;

// A linear search, so the first of several groups with the same id wins.
stTrackGroup* CVisMap::GroupById(std::uint32_t id) const {
  for (int i = 0; i < iGroupCount; ++i)
    if (pGroups[i].dwId == id) return &pGroups[i];
  return nullptr;
}

bool CVisMap::Load() {
  std::vector<std::uint8_t> bytes;
  // An unreadable file fails silently, as does a wrong magic, which leaves the reason empty.
  if (!mixer::ReadWholeFile(file_name_, &bytes)) return false;
  std::string why;
  if (Decode(bytes.data(), bytes.size(), &why)) return true;
  if (!why.empty()) track_io::ReportCorrupt("CVisMap::Load", file_name_, why);
  return false;
}

bool CVisMap::Decode(const std::uint8_t* data, std::size_t size, std::string* why) {
  why->clear();
  // Clearing first means that a failed decode leaves no cells, and CellIndex then refuses every
  // point.
  cell_data_.clear();
  group_refs_.clear();
  cells_.clear();
  track_io::Cursor in(data, size);
  const std::uint8_t* magic = in.Take(sizeof kMagic);
  if (!magic || std::memcmp(magic, kMagic, sizeof kMagic) != 0) return false;
  dwNx = in.U32();
  dwNy = in.U32();
  dwNz = in.U32();
  ReadVec(in, vCellSize);
  ReadVec(in, vFarCorner);
  ReadVec(in, vOrigin);
  dwIdWords = in.U32();
  if (!in.Ok()) return *why = "header cut short", false;
  for (int i = 0; i < 3; ++i) vInvCellSize[i] = 1.0f / vCellSize[i];
  dwLayerCells = dwNx * dwNz;
  std::uint64_t count = std::uint64_t(dwNx) * dwNy;
  // Dividing avoids a product of three 32-bit sizes, which could overflow 64 bits. A grid of 10 x
  // 2 x 10 needs 1600 bytes: 20 is compared with 1600 / 8 / 10 = 20 and passes.
  if (dwNz != 0 && count > in.Left() / kCellHeaderBytes / dwNz) return *why = "more cells than the file holds", false;
  count *= dwNz;

  // Two passes: the first checks every cell against the bytes and W, the second resolves.
  track_io::Cursor scan = in;
  std::uint64_t words = 0, refs = 0, filled = 0;
  for (std::uint64_t c = 0; c < count; ++c) {
    const std::uint64_t a = scan.U32(), b = scan.U32();
    if (!scan.Holds(a + b, 4)) return *why = "cell lists cut short", false;
    scan.Take(std::size_t(4 * (a + b)));
    if (a + b == 0) continue;
    // A cell with 3 + 1 groups counts 6 words, its two counts included; empty cells count none.
    words += 2 + a + b;
    refs += a + b;
    ++filled;
  }
  if (!scan.Ok()) return *why = "cells cut short", false;
  if (words > dwIdWords) return *why = "cell data exceeds the id word count", false;

  cells_.assign(std::size_t(count), nullptr);
  // These reserves are essential: cells keep addresses inside both vectors, and a reallocation
  // while filling would leave them dangling.
  cell_data_.reserve(std::size_t(filled));
  group_refs_.reserve(std::size_t(refs));
  for (std::size_t c = 0; c < count; ++c) {
    const std::uint32_t a = in.U32(), b = in.U32();
    if (a + std::uint64_t(b) == 0) continue;
    const std::size_t first = group_refs_.size();
    for (std::uint64_t i = 0; i < std::uint64_t(a) + b; ++i) group_refs_.push_back(GroupById(in.U32()));
    cell_data_.push_back(stVisCell{a, b, group_refs_.data() + first});
    cells_[c] = &cell_data_.back();
  }
  Decoded();
  return true;
}

// Cells are numbered with x running fastest, then z, then y. With nx = 4 and nz = 3, cell (1, 2,
// 1) in x, y, z order is 2 * 12 + 1 * 4 + 1 = 29.
bool CVisMap::CellIndex(float x, float y, float z, std::size_t* index) const {
  std::size_t ix, iy, iz;
  if (cells_.empty()) return false;
  if (!AxisCell(x, vOrigin[0], vInvCellSize[0], dwNx, &ix) || !AxisCell(y, vOrigin[1], vInvCellSize[1], dwNy, &iy) ||
      !AxisCell(z, vOrigin[2], vInvCellSize[2], dwNz, &iz))
    return false;
  *index = iy * std::size_t(dwNx) * dwNz + iz * dwNx + ix;
  return true;
}

// The returned cell belongs to the grid and lasts until the next decode. On false, *cell is left
// alone.
bool CVisMap::CellAt(float x, float y, float z, const stVisCell** cell) {
  std::size_t index;
  if (!CellIndex(x, y, z, &index)) return false;
  *cell = cells_[index];
  return true;
}

bool CVisMap::CellAtPoint(const vec3* point, const stVisCell** cell) {
  std::size_t index;
  if (!CellIndex(point->x, point->y, point->z, &index)) return false;
  *cell = cells_[index];
  return true;
}

// Nothing to add here, because Decode calls the overridden Decoded, which builds the lists.
bool CVisMapLists::Load() { return CVisMap::Load(); }

void CVisMapLists::Decoded() {
  lists_.assign(cells_.size(), CellLists{nullptr, 0, nullptr, 0});
  std::size_t largest = 0;
  for (std::size_t c = 0; c < cells_.size(); ++c) {
    const stVisCell* cell = cells_[c];
    if (!cell) continue;
    lists_[c] = CellLists{cell->ListA(), cell->dwCountA, cell->ListB(), cell->dwCountB};
    largest = std::max<std::size_t>(largest, std::size_t(cell->dwCountA) + cell->dwCountB);
  }
  // Sized for the largest cell, so lookups never allocate.
  scratch_groups_.assign(largest, nullptr);
}

bool CVisMapLists::CellAt(float x, float y, float z, const stVisCell** cell) {
  std::size_t index;
  if (!CellIndex(x, y, z, &index)) return false;
  const CellLists& l = lists_[index];
  std::copy(l.ppListA, l.ppListA + l.dwCountA, scratch_groups_.begin());
  // List B goes directly after list A, which is where stVisCell::ListB looks for it.
  std::copy(l.ppListB, l.ppListB + l.dwCountB, scratch_groups_.begin() + l.dwCountA);
  scratch_ = stVisCell{l.dwCountA, l.dwCountB, scratch_groups_.data()};
  *cell = &scratch_;
  return true;
}

bool CVisMapLists::CellAtPoint(const vec3* point, const stVisCell** cell) {
  return CellAt(point->x, point->y, point->z, cell);
}
