#pragma once
// The scene container: a model scene that is not a ".trk" track. It owns the material, animation
// and model libraries of the scene and its sprite map, whose placed objects show the scene's
// models; it answers ground queries and finds what a view sees.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/world/scene/sprite_map.h"

class model_lib;
struct mtr_lib;
struct anim_lib;
struct ml_modelinfo;
struct ml_ray;
struct ml_ray_hit;
struct camera;
struct viewport;

constexpr std::int32_t kSceneHardware = 1;  // material type: ".MTT"
constexpr std::int32_t kSceneSoftware = 2;  // ".MTP", or ".MLP" with the library-format switch

// Instance and model flags the queries read and write.
constexpr std::uint32_t kSceneActive = 0x1u;
constexpr std::uint32_t kSceneVisible = 0x4u;
constexpr std::uint32_t kSceneDrawn = 0x100u;
constexpr std::uint32_t kSceneFlagged = 0x8000u;
constexpr std::uint32_t kSceneHidden = 0x20000u;
constexpr std::uint32_t kSceneCellPassed = 0x80000u;
constexpr std::uint32_t kSceneOwnMatrix = 0x400000u;
constexpr std::uint32_t kSceneViewSwitched = 0x80000000u;
// A model this large is never left out by the visible-cell test.
constexpr float kSceneHugeRadius = 400000.0f;

// Counters of the last reference-list query.
struct stSceneStats {
  std::int32_t iCellsTested = 0;
  std::int32_t iObjectsTested = 0;
};
extern stSceneStats g_sceneStats;

// Engine-wide: software scenes read ".MLP" instead of ".MTP" (off unless set).
extern bool g_bSceneLibraryFormat;

struct scene {
  std::unique_ptr<stSpriteMap> map;  // corners, counts, cell size, margins and the grid
  // The scene's libraries, newest first (owned).
  std::vector<std::unique_ptr<model_lib>> models;
  std::vector<std::unique_ptr<mtr_lib>> materials;
  std::vector<std::unique_ptr<anim_lib>> animations;
  scene* next = nullptr;  // next scene of a chain (not owned)

  scene();
  ~scene();
  scene(const scene&) = delete;
  scene& operator=(const scene&) = delete;

  // Loads "<path>.MTT"/".MTP"/".MLP", "<path>.ANM", "<path>.MDL" and "<path>.MAP" and binds every
  // placed object to its model. Either everything loads or the process ends; returns true.
  bool load(const char* path, std::int32_t material_type, std::int32_t load_flags, std::int32_t model_value);
  // Releases every library and the map.
  void free();

  // Level 0 always (y is ignored); null outside the stored counts or for an absent entry.
  const QV_cCell* get_cell(std::uint32_t x, std::uint32_t y, std::uint32_t z) const;
  void world_to_cell(float* out, float x, float y, float z) const;
  const QV_cCell* cell_at(float x, float y, float z) const;

  // The chain's first hit of the instances placed in the cells the box (two corners in any order,
  // widened by the margins) covers; 0 when nothing is hit.
  std::int32_t box_query(ml_ray_hit* result, const ml_ray* box, std::int32_t flag) const;

  // Appends the placed objects of this scene that the viewport's camera sees; `room` entries may
  // be written from `out` (size it with `placed_object_count`). Returns the end of the list (no
  // terminator written). More than `room` objects end the process.
  stPlacedObject** get_ref_list(stPlacedObject** out, std::size_t room, const viewport& vp) const;
  // Placed objects of the first lists of every cell: the room a reference list ever needs per
  // visit of each cell.
  std::size_t placed_object_count() const;

  // The visible instances of the instance chain starting at `first` (linked through `next`),
  // for the viewport's camera and depth range, tested against the cells seen from the camera's
  // cell of `chain` (may be null; mode 2 takes the camera cell). Writes a null entry behind them
  // and returns its place; `room` counts that entry too (size it with `instance_count(first) +
  // 1`). A full list ends the process.
  static ml_modelinfo** get_vis_list(ml_modelinfo** out, std::size_t room, const scene* chain, ml_modelinfo* first,
                                     std::int32_t mode, const viewport& vp);
  static std::size_t instance_count(const ml_modelinfo* first);

 private:
  void load_libraries(const std::string& base, std::int32_t material_type, std::int32_t load_flags,
                      std::int32_t model_value);
  void set_up_models();
  void link();
  // Level-0 cell ranges in x and z of a box, clipped to the scene, at least one cell each.
  void cell_range(const float* lo, const float* hi, std::uint32_t* x0, std::uint32_t* x1, std::uint32_t* z0,
                  std::uint32_t* z1) const;
  void far_box(const viewport& vp, float* lo, float* hi) const;
};
