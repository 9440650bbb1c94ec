#pragma once
// The sprite map (".MAP") of a scene container: levels of rows of cells, each cell holding five
// lists of placed objects and the cells that can be seen from it.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct ml_modelinfo;

constexpr std::size_t kPlacedObjectBytes = 76;
constexpr std::size_t kSceneHeaderBytes = 72;
constexpr int kCellObjectLists = 5;

// A 76-byte record as read; its last word's place is the list link and word 17's the instance.
struct stPlacedObject {
  std::uint32_t adwWords[19];
  ml_modelinfo* pInstance = nullptr;  // set by the link step
  stPlacedObject* pNext = nullptr;
  std::uint32_t Key() const { return adwWords[8]; }
};

struct stVisCellRef {
  std::int32_t iLevel, iRow, iColumn;
};

struct QV_cCell {
  std::vector<std::unique_ptr<stPlacedObject>> lists[kCellObjectLists];
  std::vector<stVisCellRef> visible;
  stPlacedObject* Head(int list) const { return lists[list].empty() ? nullptr : lists[list].front().get(); }
};

struct QV_cRow {
  std::uint32_t dwCount = 0;
  std::vector<std::unique_ptr<QV_cCell>> cells;  // null: absent
};

struct QV_cLevel {
  std::uint32_t dwCount = 0;
  std::vector<std::unique_ptr<QV_cRow>> rows;
};

struct stSpriteMap {
  float afLow[3] = {};
  std::uint32_t dwUnused0 = 0;
  float afHigh[3] = {};
  std::uint32_t dwUnused1 = 0;
  std::uint32_t dwRows = 0;    // z
  std::uint32_t dwCells = 0;   // x
  std::uint32_t dwLevels = 0;  // y
  std::uint32_t dwLevelsWord = 0;  // as the file gave it
  float afCellSize[3] = {};
  std::int32_t aiMargin[3] = {};
  std::vector<std::unique_ptr<QV_cLevel>> levels;  // null: absent

  // Level 0 always; null outside the stored counts or for an absent row or cell.
  const QV_cCell* GetCell(std::uint32_t x, std::uint32_t y, std::uint32_t z) const;
  void WorldToCell(float* out, float x, float y, float z) const;
  const QV_cCell* CellAt(float x, float y, float z) const;
};

// Reads a whole ".MAP" image. Every count is checked against the bytes; false with a reason.
bool DecodeSpriteMap(const std::uint8_t* data, std::size_t size, stSpriteMap* map, std::string* why);
// Reads the file, ending the process as the scene loader does: "SCENE:: File open error!" when
// it does not open, a corrupt-file box (exit 1) when it cannot be read, "qvmap!" (exit 1) when
// memory runs out.
std::unique_ptr<stSpriteMap> LoadSpriteMap(const char* path);
// The map's out-of-memory end: `stage` under "qvmap!", then exit code 1 (a failure, never 0).
[[noreturn]] void SpriteMapOutOfMemory(const char* stage);
