// The scene container: loading, linking and the view and ground queries.
#include "engine/world/scene/scene.h"

#include <cmath>
#include <string>

#include "engine/display/d3d/d3d_errors.h"
#include "engine/display/records/mtr_records.h"
#include "engine/models/anim/anim_lib.h"
#include "engine/models/geometry/camera.h"
#include "engine/models/model/model_lib.h"
#include "engine/models/model/mtr_lib.h"
#include "engine/world/render_context.h"
#include "platform/win32/process.h"

// Loads the libraries and sprite map of one scene, binds the map's placed objects to models, and
// answers queries against the result. Control in load runs from libraries to map to link to the
// first transforms, and the queries then rely on the pInstance pointers that link stored. Two
// queries look for visible things: get_ref_list walks grid cells and their placed objects,
// get_vis_list walks a chain of instances. Both reduce a model to a sphere, move it into view
// space and share one depth and side test. The current render context decides whether precomputed
// visible cells are used.
stSceneStats g_sceneStats;
bool g_bSceneLibraryFormat = false;

namespace {

constexpr const char* kOverflow = "ERROR Number of objects too big! (SCN_MAX_OBJ_VIS)";

// Without a current render context both values are 0. That turns the visible-cell paths off and
// makes ObjectPasses leave out models flagged kSceneFlagged.
std::int32_t CellPass() { return current_render_context ? current_render_context->cell_pass : 0; }
std::int32_t FlaggedObjects() { return current_render_context ? current_render_context->flagged_objects : 0; }

// The library-format switch is read at the moment of loading, so it has to be set before
// scene::load. It has no effect on hardware scenes.
const char* MaterialSuffix(std::int32_t type) {
  if (type == kSceneHardware) return ".MTT";
  return g_bSceneLibraryFormat ? ".MLP" : ".MTP";
}

// Every present cell of every level, walking x, then y, then z.
template <typename F>
void ForEachCell(const stSpriteMap& m, F f) {
  // Levels, rows and cells may each be null, so every step down the grid is tested before it is
  // followed.
  for (const auto& level : m.levels) {
    if (!level) continue;
    for (const auto& row : level->rows) {
      if (!row) continue;
      for (const auto& cell : row->cells)
        if (cell) f(*cell);
    }
  }
}

// Every placed object of every list of every cell.
template <typename F>
void ForEachPlaced(const stSpriteMap& m, F f) {
  ForEachCell(m, [&](const QV_cCell& cell) {
    for (const auto& list : cell.lists)
      for (const auto& o : list) f(*o);
  });
}

// Radius and world centre of a model: its root's radius around the instance position plus the
// root's rest position, or that offset carried through the model's own matrix.
bool ModelSphere(const ml_modelinfo& m, vec3* centre, float* radius) {
  ml_head* root = m.objects;
  // False means there is no root, and then neither output is written. A root that is neither
  // simple nor full still succeeds, with radius 0 at the instance position.
  if (!root) return false;
  vec4 offset{0.0f, 0.0f, 0.0f, 0.0f};
  *radius = 0.0f;
  if (root->is_simple()) {
    offset = root->simple()->rest_position;
    *radius = root->simple()->radius;
  } else if (root->is_full()) {
    offset = root->full()->rest_position;
    *radius = root->full()->radius;
  }
  // The instance position is not added on this path; the matrix alone places the offset. On the
  // other path a position (10, 0, 5) with a rest position (0, 2, 0) gives the centre (10, 2, 5).
  if ((m.flags & kSceneOwnMatrix) && m.matrix) {
    vec4 p;
    mat_transform_point(p, vec3{offset.x, offset.y, offset.z}, *m.matrix);
    *centre = {p.x, p.y, p.z};
  } else {
    *centre = {m.position.x + offset.x, m.position.y + offset.y, m.position.z + offset.z};
  }
  return true;
}

vec4 ToView(const camera& cam, float x, float y, float z) {
  vec4 v;
  return mat_transform_point(v, vec3{x, y, z}, cam.view);
}

// A sphere of view-space centre v and radius r against the depth range and the side slope t.
bool SphereInView(const vec4& v, float r, float side_r, float near_z, float far_z, float t) {
  // Depth is negative in front of the camera, so far_z is below near_z and t is negative. With t =
  // -1 and both radii 1, a centre at x 11, z -10 passes because 10 < 11, while x 13 fails because
  // 12 is not. Height v.y is not tested, so things above or below the view are kept.
  return v.z + r > far_z && v.z - r < near_z && std::fabs(v.x) - side_r < t * (v.z - side_r);
}

// Index of a coordinate already clipped into the scene's box; huge or NaN values give a number no
// count reaches.
std::uint32_t Whole(float v) { return v >= 0.0f && v < 4294967040.0f ? std::uint32_t(v) : 0xFFFFFFFFu; }

// Cells [first, last] of one axis covering lo..hi (clipped to the box), cut to the count, at
// least one cell.
void CellRange(float lo, float hi, float low_corner, float size, std::uint32_t count, std::uint32_t* first,
               std::uint32_t* last) {
  *first = Whole((lo - low_corner) / size);
  *last = Whole((hi - low_corner) / size);
  // With no cells the range becomes 0..0, and the cell lookup then yields null.
  if (count == 0) count = 1;
  // A coordinate exactly on the high corner lands one past the last cell and is pulled back: with
  // 8 cells, 3..8 becomes 3..7.
  if (*first >= count) *first = count - 1;
  if (*last >= count) *last = count - 1;
  // Callers loop from first to last inclusive, so last must not fall below first.
  if (*last < *first) *last = *first;
}

// NaN fails both comparisons and comes back unchanged; Whole then turns it into the out-of-reach
// index.
float Clip(float v, float lo, float hi) { return v < lo ? lo : (v > hi ? hi : v); }

[[noreturn]] void Overflow(const char* where) { platform::FatalExit(where, kOverflow, 1); }

// Fatal when a texture of the instance's objects has a format code past the cache's range.
void CheckTextureRange(ml_modelinfo* m) {
  // Walks each object's material slots, then the texture sets of the material, then the textures
  // of the set. Only the low four bits of the format are compared, and 0 to 5 are accepted.
  for (ml_head* o = m->objects; o; o = o->next) {
    std::int32_t n = 0;
    ml_matslot* slots = o->slot_table(&n);
    for (std::int32_t i = 0; i < n; ++i) {
      const mtr_material* mat = slots[i].material;
      // A slot may have no material, and such a slot is skipped.
      if (!mat) continue;
      for (const mtr_texset* s = mat->pTexsets; s; s = s->pNext)
        for (const mtr_texture* t = s->pFirst; t; t = t->pNext)
          if ((t->iFormat & 0xF) > 5) platform::FatalExit("scene::load", "Texture cache range error!", 1);
    }
  }
}

// A camera-aligned sprite model with lower levels is reported.
void CheckSpriteLevels(const ml_modelinfo& m) {
  const ml_head* root = m.objects;
  // The type test has to come before the cast below, since data is read as a mesh only for
  // kObjMesh.
  if (m.level_count <= 1 || !root || root->type != kObjMesh) return;
  const ml_mesh* mesh = static_cast<const ml_mesh*>(root->data);
  if (mesh && mesh->subtype == kMeshCameraAligned) ErrorBox("ZRT sprite error", "hrc : %s", m.key.szName);
}

}  // namespace

// Both are defined here and not in the header, because scene.h only forward-declares the library
// types and the unique_ptr members need them complete for deletion.
scene::scene() = default;
scene::~scene() { free(); }

// Users go before what they use: the map's objects point into the models, and the models were
// bound to the animations and materials. Calling it again on an empty scene does nothing.
void scene::free() {
  map.reset();
  models.clear();
  animations.clear();
  materials.clear();
}

// The order is fixed: link needs the libraries and the map. Loading again without free puts the
// new libraries in front of the old ones and replaces the map.
bool scene::load(const char* path, std::int32_t material_type, std::int32_t load_flags, std::int32_t model_value) {
  if (material_type != kSceneHardware && material_type != kSceneSoftware) platform::FatalExit("scene!", "load", 1);
  const std::string base(path);
  load_libraries(base, material_type, load_flags, model_value);
  map = LoadSpriteMap((base + ".MAP").c_str());
  link();
  set_up_models();
  if (material_type == kSceneSoftware) return true;
  // Reached by hardware scenes only. Models that no placed object shows are not checked, and a
  // model placed several times is checked each time.
  ForEachPlaced(*map, [](stPlacedObject& o) {
    if (o.pInstance) CheckTextureRange(o.pInstance);
  });
  return true;
}

// Material, animation and model library, each at the head of its list.
void scene::load_libraries(const std::string& base, std::int32_t material_type, std::int32_t load_flags,
                           std::int32_t model_value) {
  auto mtr = std::make_unique<mtr_lib>("Mtr");
  // Failure is a negative number here, whereas the model library below reports it as false.
  if (mtr->open_lib_file((base + MaterialSuffix(material_type)).c_str()) < 0) mtr_lib::error(2);
  mtr->load(0, std::uint32_t(load_flags));
  auto anim = std::make_unique<anim_lib>("Anim");
  anim->open_lib_file((base + ".ANM").c_str());
  anim->load(0);
  auto model = std::make_unique<model_lib>("Model");
  if (!model->open_lib_file((base + ".MDL").c_str())) model_lib::error(2);
  model->load_all(model_value);
  // The lists change only after all three libraries have been read. Inserting at the front matters
  // to link, which takes the first library that knows a key, so the newest one wins.
  materials.insert(materials.begin(), std::move(mtr));
  animations.insert(animations.begin(), std::move(anim));
  models.insert(models.begin(), std::move(model));
}

// Every model at time 0; a camera-aligned sprite model must not have lower levels.
void scene::set_up_models() {
  // Covers every model of every library, including those no placed object refers to.
  for (const auto& lib : models)
    for (ml_modelinfo* m = lib->models; m; m = static_cast<ml_modelinfo*>(m->next)) {
      m->calc_transform(0.0f);
      CheckSpriteLevels(*m);
    }
}

void scene::link() {
  // Every model library is offered every material and animation library, so a model can use
  // entries from a library loaded at another time.
  for (const auto& lib : models) {
    for (const auto& mtr : materials) lib->bind_materials(mtr.get());
    for (const auto& anim : animations) lib->bind_anims(anim.get());
  }
  ForEachPlaced(*map, [this](stPlacedObject& o) {
    // Cleared first because the loop below searches only while the pointer is null, and a pointer
    // from an earlier link must not survive. A key found nowhere leaves null, which the queries
    // skip.
    o.pInstance = nullptr;
    for (const auto& lib : models)
      if (!o.pInstance) o.pInstance = lib->find_model(std::int32_t(o.Key()));
  });
}

const QV_cCell* scene::get_cell(std::uint32_t x, std::uint32_t y, std::uint32_t z) const {
  return map ? map->GetCell(x, y, z) : nullptr;
}

// Without a map all four output floats are set to 0, so the caller has to supply room for four.
void scene::world_to_cell(float* out, float x, float y, float z) const {
  if (map) return map->WorldToCell(out, x, y, z);
  out[0] = out[1] = out[2] = out[3] = 0.0f;
}

const QV_cCell* scene::cell_at(float x, float y, float z) const { return map ? map->CellAt(x, y, z) : nullptr; }

void scene::cell_range(const float* lo, const float* hi, std::uint32_t* x0, std::uint32_t* x1, std::uint32_t* z0,
                       std::uint32_t* z1) const {
  // The map must exist; callers test it first. Only x and z of the corners are read. With a low
  // corner of 0, cells of size 10 and ten of them, -5..25 is clipped to 0..25 and gives cells
  // 0..2.
  const stSpriteMap& m = *map;
  const float ax = Clip(lo[0], m.afLow[0], m.afHigh[0]), bx = Clip(hi[0], m.afLow[0], m.afHigh[0]);
  const float az = Clip(lo[2], m.afLow[2], m.afHigh[2]), bz = Clip(hi[2], m.afLow[2], m.afHigh[2]);
  CellRange(ax, bx, m.afLow[0], m.afCellSize[0], m.dwCells, x0, x1);
  CellRange(az, bz, m.afLow[2], m.afCellSize[2], m.dwRows, z0, z1);
}

std::int32_t scene::box_query(ml_ray_hit* result, const ml_ray* box, std::int32_t) const {
  // Set first so that a miss, or a chain without maps, leaves 0 in the result.
  result->hit = 0;
  for (const scene* s = this; s; s = s->next) {
    if (!s->map) continue;
    const stSpriteMap& m = *s->map;
    float lo[3], hi[3];
    for (int i = 0; i < 3; ++i) {
      lo[i] = std::fmin(box->start[i], box->end[i]);
      hi[i] = std::fmax(box->start[i], box->end[i]);
    }
    // The box as given must lie wholly inside the scene in x and z, otherwise the next scene of
    // the chain is tried. This comes before the widening, so margins cannot push a box near the
    // border out of the scene.
    if (!(lo[0] >= m.afLow[0] && hi[0] <= m.afHigh[0] && lo[2] >= m.afLow[2] && hi[2] <= m.afHigh[2])) continue;
    // The step of 2 widens x and z only, so objects listed in neighbouring cells are also reached.
    for (int i = 0; i < 3; i += 2) {
      lo[i] -= float(m.aiMargin[i]);
      hi[i] += float(m.aiMargin[i]);
    }
    std::uint32_t x0, x1, z0, z1;
    s->cell_range(lo, hi, &x0, &x1, &z0, &z1);
    for (std::uint32_t x = x0; x <= x1; ++x)
      for (std::uint32_t z = z0; z <= z1; ++z) {
        const QV_cCell* cell = s->get_cell(x, 0, z);
        if (!cell) continue;
        // The model is tested against the original box, not the widened one. The search stops at
        // the first hit in cell order, x outer and z inner, which need not be the nearest.
        for (stPlacedObject* o = cell->Head(0); o; o = o->pNext)
          if (o->pInstance && o->pInstance->hit_ray(*result, *box)) return result->hit;
      }
  }
  return 0;
}

namespace {

// What one reference-list query needs of its viewport and camera.
struct RefQuery {
  // One RefQuery is carried through all the cells of a query, so count keeps growing and the
  // output stays contiguous.
  const camera* cam;
  float near_z, far_z, t;
  float r, side_r;  // cell radii
  bool object_switch;
  stPlacedObject** out;
  std::size_t room, count;
};

bool CellPasses(const stSpriteMap& m, const RefQuery& q, std::uint32_t i, std::uint32_t k) {
  ++g_sceneStats.iCellsTested;
  const float sx = m.afCellSize[0], sz = m.afCellSize[2];
  // The cell centre in x and z: low corner -100, size 20 and index 3 give -100 + 60 + 10 = -30.
  // The camera's own height stands in for y, so the height of the cell plays no part.
  const vec4 v = ToView(*q.cam, m.afLow[0] + float(i) * sx + sx / 2.0f, q.cam->position.y,
                        m.afLow[2] + float(k) * sz + sz / 2.0f);
  return SphereInView(v, q.r, q.side_r, q.near_z, q.far_z, q.t);
}

bool ObjectPasses(const stPlacedObject& o, const RefQuery& q) {
  const ml_modelinfo* m = o.pInstance;
  // Because the root is tested here, the ModelSphere call below cannot fail and its result is not
  // needed.
  if (!m || !m->objects) return false;
  // Flagged models are dropped while the context's flagged_objects is 0, and view-switched ones
  // unless the viewport's user_a is set. Neither counts as tested.
  if ((m->flags & kSceneFlagged) && FlaggedObjects() == 0) return false;
  if ((m->flags & kSceneViewSwitched) && !q.object_switch) return false;
  ++g_sceneStats.iObjectsTested;
  vec3 c;
  float radius;
  ModelSphere(*m, &c, &radius);
  const vec4 v = ToView(*q.cam, c.x, q.cam->position.y, c.z);
  return SphereInView(v, radius, radius, q.near_z, q.far_z, q.t);
}

void VisitCell(const stSpriteMap& m, RefQuery& q, std::uint32_t i, std::uint32_t k, bool mark) {
  const QV_cCell* cell = m.GetCell(i, 0, k);
  // The whole cell is rejected before its objects are looked at, so the cell radii must be large
  // enough to cover models reaching over its edge.
  if (!cell || !CellPasses(m, q, i, k)) return;
  for (stPlacedObject* o = cell->Head(0); o; o = o->pNext) {
    if (!ObjectPasses(*o, q)) continue;
    // Tested before the write, so exactly room entries fit and one more ends the process.
    if (q.count >= q.room) Overflow("scene::get_ref_list");
    q.out[q.count++] = o;
    if (mark) o->pInstance->flags |= kSceneCellPassed;
  }
}

}  // namespace

// The box of the camera position and the far section of the frustum, widened by half the
// margins (above in y) and clipped to the scene.
void scene::far_box(const viewport& vp, float* lo, float* hi) const {
  const camera& cam = *vp.cam;
  // Half the side of the far section: far_z -1000 with focal 2 gives 500. The same value serves x
  // and y, so the section is a square.
  const float a = std::fabs(vp.frust.far_z) / cam.focal;
  const float p[3] = {cam.position.x, cam.position.y, cam.position.z};
  // Starting from the camera position makes the box cover the whole view pyramid once the four far
  // corners are added.
  for (int i = 0; i < 3; ++i) lo[i] = hi[i] = p[i];
  for (int c = 0; c < 4; ++c) {
    vec4 w;
    // Bit 0 of c picks the sign of x and bit 1 the sign of y, which gives the four corners.
    mat_transform_point(w, vec3{(c & 1) ? a : -a, (c & 2) ? a : -a, vp.frust.far_z}, cam.inv_view);
    const float q[3] = {w.x, w.y, w.z};
    for (int i = 0; i < 3; ++i) {
      lo[i] = std::fmin(lo[i], q[i]);
      hi[i] = std::fmax(hi[i], q[i]);
    }
  }
  // Clipping to the scene is left to cell_range, which receives this box next.
  const stSpriteMap& m = *map;
  lo[0] -= float(m.aiMargin[0]) / 2.0f, hi[0] += float(m.aiMargin[0]) / 2.0f;
  lo[2] -= float(m.aiMargin[2]) / 2.0f, hi[2] += float(m.aiMargin[2]) / 2.0f;
  hi[1] += float(m.aiMargin[1]) / 2.0f;
}

stPlacedObject** scene::get_ref_list(stPlacedObject** out, std::size_t room, const viewport& vp) const {
  g_sceneStats = {};
  if (!vp.cam || !map) return out;
  const camera& cam = *vp.cam;
  const stSpriteMap& m = *map;
  // Half the diagonal of a cell, the radius of the circle around it: a cell of 30 by 40 gives 25.
  const float h = std::sqrt((m.afCellSize[0] / 2.0f) * (m.afCellSize[0] / 2.0f) +
                            (m.afCellSize[2] / 2.0f) * (m.afCellSize[2] / 2.0f));
  const float mx = float(m.aiMargin[0]), my = float(m.aiMargin[1]), mz = float(m.aiMargin[2]);
  const float ml = std::sqrt(mx * mx + my * my + mz * mz);
  // The larger of half diagonal and margin length is the depth radius. For the 30 by 40 cell with
  // margins 10, 0, 10 (length about 14.1), r is 25 and side_r about 35.4; with margins 40, 0, 30
  // both are 50.
  RefQuery q{&cam, vp.frust.near_z, vp.frust.far_z, -1.0f / cam.focal, std::fmax(h, ml),
             h >= ml ? std::sqrt(2.0f) * h : ml, vp.user_a != 0, out, room, 0};
  const QV_cCell* home = cell_at(cam.position.x, cam.position.y, cam.position.z);
  // Precomputed cells are used only when the camera's cell lists some and the context's cell pass
  // is on. This path also marks each listed model with kSceneCellPassed; the box path below does
  // not.
  if (home && !home->visible.empty() && CellPass()) {
    for (const stVisCellRef& r : home->visible)
      VisitCell(m, q, std::uint32_t(r.iColumn), std::uint32_t(r.iRow), true);
    return out + q.count;
  }
  float lo[3], hi[3];
  far_box(vp, lo, hi);
  std::uint32_t x0, x1, z0, z1;
  cell_range(lo, hi, &x0, &x1, &z0, &z1);
  for (std::uint32_t x = x0; x <= x1; ++x)
    for (std::uint32_t z = z0; z <= z1; ++z) VisitCell(m, q, x, z, false);
  return out + q.count;
}

std::size_t scene::placed_object_count() const {
  // Counts cells of all levels, while get_ref_list visits level 0 only, so the number may exceed
  // what one query lists.
  std::size_t n = 0;
  if (map) ForEachCell(*map, [&](const QV_cCell& cell) { n += cell.lists[0].size(); });
  return n;
}

namespace {

// The instance's cell in the scene equals one of the camera cell's visible cells.
bool SeenFrom(const scene& s, const QV_cCell& home, const vec3& c) {
  // Unlike cell_range, nothing is clipped here. A point below the low corner gets the out-of-reach
  // index, which becomes -1 and equals no real cell.
  const stSpriteMap& m = *s.map;
  const std::int32_t ix = std::int32_t(Whole((c.x - m.afLow[0]) / m.afCellSize[0]));
  const std::int32_t iy = std::int32_t(Whole((c.y - m.afLow[1]) / m.afCellSize[1]));
  const std::int32_t iz = std::int32_t(Whole((c.z - m.afLow[2]) / m.afCellSize[2]));
  for (const stVisCellRef& r : home.visible)
    if (r.iLevel == iy && r.iRow == iz && r.iColumn == ix) return true;
  return false;
}

bool CellTest(const scene* chain, const QV_cCell* home, const vec3& c, float radius) {
  // True means keep the model. Whenever there is nothing to judge by, the model is kept, so this
  // test can only remove models when visible cells are known.
  if (radius > kSceneHugeRadius || CellPass() == 0 || !chain || !home || home->visible.empty()) return true;
  for (const scene* s = chain; s; s = s->next)
    if (s->map && SeenFrom(*s, *home, c)) return true;
  return false;
}

}  // namespace

ml_modelinfo** scene::get_vis_list(ml_modelinfo** out, std::size_t room, const scene* chain, ml_modelinfo* first,
                                   std::int32_t mode, const viewport& vp) {
  std::size_t n = 0;
  // Even an empty list needs one entry for the closing null.
  if (room == 0) Overflow("scene::get_vis_list");
  if (vp.cam) {
    const camera& cam = *vp.cam;
    const QV_cCell* home =
        mode == 2 && chain ? chain->cell_at(cam.position.x, cam.position.y, cam.position.z) : nullptr;
    const float t = -1.0f / cam.focal;
    for (ml_modelinfo* m = first; m; m = static_cast<ml_modelinfo*>(m->next)) {
      // Cleared before the tests below, so an instance that is skipped does not keep the marks of
      // an earlier view. Without a camera the flags stay as they were.
      m->flags &= ~(kSceneVisible | kSceneDrawn);
      if (!(m->flags & kSceneActive) || (m->flags & kSceneHidden)) continue;
      vec3 c;
      float r;
      if (!ModelSphere(*m, &c, &r) || !CellTest(chain, home, c, r)) continue;
      // Uses the true height of the centre, unlike ObjectPasses, which puts the camera's height in
      // its place.
      if (!SphereInView(ToView(cam, c.x, c.y, c.z), r, r, vp.frust.near_z, vp.frust.far_z, t)) continue;
      // One entry is held back for the null: with room 4, three instances fit and a fourth visible
      // one ends the process.
      if (n + 1 >= room) Overflow("scene::get_vis_list");
      out[n++] = m;
      m->flags |= kSceneVisible;
    }
  }
  out[n] = nullptr;
  return out + n;
}

std::size_t scene::instance_count(const ml_modelinfo* first) {
  // Inactive and hidden instances count too, so the result is an upper limit for the list; a null
  // chain gives 0.
  std::size_t n = 0;
  for (const ml_modelinfo* m = first; m; m = static_cast<const ml_modelinfo*>(m->next)) ++n;
  return n;
}
