// The visible-list builder: track objects through the visibility grid, then the world's rigid
// models, instances and quads by a sphere test, each model sorted into a depth bucket.
#include "engine/world/view/visible_list.h"

#include <algorithm>
#include <cmath>

#include "engine/models/anim/anim_object.h"
#include "engine/models/geometry/camera.h"
#include "engine/models/model/ml_modelinfo.h"
#include "engine/world/render_context.h"
#include "engine/world/scene/effect_texture.h"
#include "engine/world/scene/model_group.h"
#include "engine/world/scene/world.h"
#include "engine/world/track/collision.h"
#include "engine/world/track/static_scene.h"
#include "engine/world/track/vis_map.h"
#include "engine/world/view/instance_sphere.h"
#include "engine/world/view/view_object.h"
#include "engine/world/view_projection.h"
#include "platform/win32/process.h"

// Fills one view's flat entry array together with depth buckets of nodes, where a node names a run
// of consecutive entries. BuildVisibleList captures the view in a Frame, runs the track pass and
// then the object pass. That order matters: the track pass leaves visibility bits and detail
// levels in the scene's flags, and the object pass reads them to decide whether a model standing
// on the track is shown. It also makes the track section's count the index of the first model
// entry. Flags written to objects, models and instances describe the latest build only, so a build
// for another view replaces them.
stVisibleList g_VisibleList;

namespace {

constexpr float kSearchMargin = 180.0f;  // widening of the search box, least cell radius
// Track levels run from 0 to 2, while the flag field that stores them has three bits and could
// hold up to 7.
constexpr int kMaxTrackLevel = 2;
constexpr std::uint32_t kGroupLevelShift = 24;
constexpr std::uint32_t kGroupLevelMask = 7u << kGroupLevelShift;
constexpr std::uint32_t kTrackClip = 0x80000000u;
constexpr std::uint32_t kRigidVisible = 0x8000u;
constexpr std::uint32_t kRigidLarge = 0x10000u;
constexpr std::uint32_t kRigidShadowDrawn = 0x20000u;
constexpr std::uint32_t kRigidLarger = 0x40000u;
constexpr std::uint32_t kRigidInShadow = 0x2000000u;
constexpr std::uint32_t kPartClip = 0x80000000u;
constexpr std::uint32_t kInstVisible = 0x4u;
constexpr std::uint32_t kInstTransformed = 0x8u;
constexpr std::uint32_t kInstDrawn = 0x100u;
constexpr std::uint32_t kInstLarge = 0x800u;
constexpr std::uint32_t kInstFollowsTime = 0x400u;
constexpr std::uint32_t kInstInShadow = 0x10000u;
constexpr std::uint32_t kInstClip = 0x80000u;
constexpr std::uint32_t kLevelSkip = 0x200000u;
// An instance whose time equals this value is not posed by EnterInstance.
constexpr float kNoTime = -1.0f;

// The values of one build, from the view and its camera.
struct Frame {
  const camera* cam;
  // Depths are negative in front of the camera, so F is less than N and a visible z lies between
  // them.
  float F, N;     // far and near depth (negative)
  float t;        // tan(half field of view)
  float k;        // level-of-detail factor
  float aspect;
  float ortho_w;  // clipping half size of orthographic views
  float u;        // bucket width
  bool ortho;
  bool shadow_objects;
  bool single_cell;
  std::uint32_t detail_mark;
  float box_min[3], box_max[3];  // search box
  stRenderStats* stats;
};

// Outcome of the group test. The flag `clip` means something only while `visible` is true; it is
// set when the sphere may cross a border, so the geometry inside it needs clipping.
struct Sphere {
  vec4 v;  // centre in view space
  bool visible;
  bool clip;
};

vec4 ToView(const Frame& f, const float* p) {
  vec4 out;
  return mat_transform_point(out, vec3{p[0], p[1], p[2]}, f.cam->view);
}

// The group test: drop when wholly outside, clip when crossing a border.
Sphere TestSphere(const Frame& f, const float* centre, float r) {
  Sphere s{ToView(f, centre), true, false};
  const float x = s.v.x, y = s.v.y, z = s.v.z;
  // A NaN makes each comparison below false, so without this test a broken position would pass as
  // visible and unclipped.
  if (!std::isfinite(x + y + z + r)) {
    s.visible = false;
    return s;
  }
  float w1 = f.ortho_w;
  if (!f.ortho) {
    const float w0 = (z - r) * -f.t;
    if (z + r <= f.F || f.N <= z - r || x - r >= w0 || x + r <= -w0) {
      s.visible = false;
      return s;
    }
    w1 = (z + r) * -f.t;
  }
  s.clip = z + r > f.N || z - r < f.F || x - r < -w1 || x + r > w1 || (y - r) * f.aspect < -w1 ||
           (y + r) * f.aspect > w1;
  return s;
}

// The cell test of the grid walk.
bool CellInView(const Frame& f, const float* centre, float r) {
  if (f.ortho) return true;
  const vec4 v = ToView(f, centre);
  return v.z + r > f.F && v.z - r < f.N && std::fabs(v.x) - r < (v.z - r) * -f.t;
}

// Distance to the eye rather than view depth, so turning the camera on the spot does not change a
// model's level of detail.
float SquaredDistance(const Frame& f, const float* p) {
  const float dx = p[0] - f.cam->position.x, dy = p[1] - f.cam->position.y, dz = p[2] - f.cam->position.z;
  return dx * dx + dy * dy + dz * dz;
}

// Leading table values L (ending at 0.0) with L^2 <= d, at most `max_level`.
int LevelFromTable(const float* table, float d, int max_level) {
  int level = 0;
  if (!table) return 0;
  while (level < max_level && table[level] != 0.0f && table[level] * table[level] <= d) ++level;
  return level;
}

// Does not return, which is why NewEntry and Insert can index their arrays right after the check.
[[noreturn]] void ListFull() { platform::FatalExit("OVERFLOW", "MAX_VISIB_MODELS", 1); }

// A fresh entry of the section; a full section or a full list ends the process.
stVisibleEntry& NewEntry(stVisibleList& list, int section) {
  if (list.aiSection[section] >= stVisibleList::kSectionLimit || list.iTotal >= stVisibleList::kEntries) ListFull();
  ++list.aiSection[section];
  stVisibleEntry& e = list.aEntries[list.iTotal++];
  // Entries are reused from build to build, so the old contents are wiped here; callers set only
  // the fields their kind uses.
  e = stVisibleEntry{};
  return e;
}

// Each bucket is kept in descending key order, farthest first, and equal keys keep their order of
// insertion. Inserting 10 between 12 and 9 gives 12, 10, 9.
void Insert(stVisibleList& list, float key, std::int32_t first, std::int32_t count) {
  if (list.iNodesUsed >= stVisibleList::kNodes) ListFull();
  stDepthNode* n = &list.aNodes[list.iNodesUsed++];
  *n = stDepthNode{key, first, count, nullptr};
  // Keys beyond the far depth or NaN still land in a bucket.
  const float scaled = key * list.fBucketScale;
  const int index = scaled >= 0.0f && scaled < float(stVisibleList::kBuckets) ? int(scaled) : stVisibleList::kBuckets - 1;
  stDepthNode** link = &list.apBucket[index];
  while (*link && (*link)->fKey >= key) link = &(*link)->pNext;
  n->pNext = *link;
  *link = n;
}

// Old entries and nodes stay in memory but become unreachable once the counts and bucket heads are
// cleared. The bucket width follows the far depth: for -2000, 2000 / 256 rounds up to 8, so the
// scale is 1/8.
void ResetList(stVisibleList& list, float far_z) {
  for (int& c : list.aiSection) c = 0;
  list.iTotal = 0;
  list.iNodesUsed = 0;
  std::fill(std::begin(list.apBucket), std::end(list.apBucket), nullptr);
  // A view of no depth still gets buckets one unit wide.
  list.fBucketScale = 1.0f / std::max(std::ceil(std::fabs(far_z) / 256.0f), 1.0f);
}

// The camera and the four corners of the far section, widened in x and z.
void SearchBox(Frame& f, float far_half) {
  const vec4& p = f.cam->position;
  for (int a = 0; a < 3; ++a) f.box_min[a] = f.box_max[a] = (&p.x)[a];
  for (int c = 0; c < 4; ++c) {
    const vec3 corner{(c & 1) ? far_half : -far_half, (c & 2) ? far_half : -far_half, f.F};
    vec4 w;
    mat_transform_point(w, corner, f.cam->inv_view);
    for (int a = 0; a < 3; ++a) {
      f.box_min[a] = std::min(f.box_min[a], (&w.x)[a]);
      f.box_max[a] = std::max(f.box_max[a], (&w.x)[a]);
    }
  }
  for (int a : {0, 2}) f.box_min[a] -= kSearchMargin, f.box_max[a] += kSearchMargin;
}

Frame MakeFrame(CViewObject& view, stVisibleList& list) {
  const viewport& vp = view.Viewport();
  const stViewDesc& d = view.Desc();
  Frame f{};
  f.cam = vp.cam;
  f.F = vp.frust.far_z;
  f.N = vp.frust.near_z;
  f.t = 1.0f / f.cam->focal;
  // The factor ties level of detail to zoom. At a 60-degree field of view t squared is 1/3 and k
  // is about 1, so table values then read as plain distances; a narrower view lowers k and keeps
  // finer levels for longer.
  f.k = f.t * f.t * 3.0000026f;
  f.aspect = f.cam->aspect;
  f.ortho = d.bOrthographic != 0;
  f.ortho_w = f.t * f.t * f.t * 500.0f;
  f.shadow_objects = d.bShadows != 0;
  f.single_cell = d.bSingleCell != 0;
  // An object must carry both bit 0 and the bit of the view's detail setting. For a setting of 2
  // the mark is 0x4001.
  f.detail_mark = (1u << (d.iDetail + 12)) | 1u;
  f.stats = &view.Counters();
  ResetList(list, f.F);
  f.u = 1.0f / list.fBucketScale;
  // F is negative, so the orthographic half size is negative too; the corners are symmetric, so
  // this only swaps them.
  SearchBox(f, f.ortho ? f.t * f.t * f.t * 128.0f * f.F : std::fabs(f.F) * f.t);
  return f;
}

void Count(const Frame& f, int counter) { ++f.stats->aiCounter[counter]; }

// --- track pass ---

void EnterGroup(const Frame& f, stVisibleList& list, stTrackGroup& g) {
  const Sphere s = TestSphere(f, g.vCentre, g.fRadius * 1.1f);
  if (!s.visible) return;
  const int level = LevelFromTable(g.pLodTable, SquaredDistance(f, g.vCentre) * f.k, kMaxTrackLevel);
  // The level is stored in the group because AnchorVisible needs it again in the object pass.
  g.dwFlags = (g.dwFlags & ~kGroupLevelMask) | (std::uint32_t(level) << kGroupLevelShift);
  for (std::uint32_t i = g.ListBegin(level); i < g.ListEnd(level); ++i) {
    stTrackObject* o = g.ppEntries[i];
    if (!o || (o->dwFlags & f.detail_mark) != f.detail_mark) continue;
    if ((o->dwFlags & kObjShadowCarrier) && !f.shadow_objects) continue;
    // A group listed by several cells enters its objects once.
    if (o->dwFlags & kObjInVisibleList) continue;
    stVisibleEntry& e = NewEntry(list, kSectionTrack);
    e.iKind = kVisibleTrack;
    e.pItem = o;
    e.pData = o->pFirstPolygon;
    e.iCount = o->wPolygonCount;
    e.pOwner = &g;
    // The objects take over the clip result of their group's sphere; they are not tested one by
    // one.
    o->dwFlags = (o->dwFlags & ~kTrackClip) | kObjInVisibleList | (s.clip ? kTrackClip : 0u);
    Count(f, kStatTrackEntries);
    if (s.clip) Count(f, kStatTrackClipped);
  }
}

// The second list follows the first in the same array, so adding its count is enough to walk both.
void EnterCell(const Frame& f, stVisibleList& list, const stVisCell& cell, bool both_lists) {
  const std::uint32_t n = cell.dwCountA + (both_lists ? cell.dwCountB : 0u);
  for (std::uint32_t i = 0; i < n; ++i)
    if (stTrackGroup* g = cell.ppGroups[i]; g && (g->dwFlags & 1u)) EnterGroup(f, list, *g);
}

// Cell indices [first, first + count) of one axis of the search box.
void AxisRange(const Frame& f, const CVisMap& grid, int a, bool ceil_end, std::int64_t* first, std::int64_t* count) {
  const float size = grid.vCellSize[a];
  const float extent = float((&grid.dwNx)[a]) * size;
  // NaN (a lost camera) clamps to the grid's low edge.
  auto clamp = [extent](float v) { return v > 0.0f ? std::min(v, extent) : 0.0f; };
  const float lo = clamp(f.box_min[a] - grid.vOrigin[a]);
  const float hi = clamp(f.box_max[a] - grid.vOrigin[a]);
  const float start = std::floor(lo / size) * size;
  float end = (ceil_end ? std::ceil(hi / size) : std::floor(hi / size)) * size;
  // A span that collapses within one cell, as a flat box does, still yields that cell.
  if (end - start < size) end = start + size;
  *first = std::int64_t(start / size);
  *count = std::int64_t((end - start) / size + 0.001f);
}

void WalkBox(const Frame& f, stVisibleList& list, CVisMap& grid) {
  // Half the cell's horizontal diagonal, so the sphere around the centre covers the cell's whole
  // floor plan. Cells of 300 by 400 give 250; small ones are raised to the search margin.
  float r = std::sqrt(grid.vCellSize[0] * grid.vCellSize[0] + grid.vCellSize[2] * grid.vCellSize[2]) * 0.5f;
  r = std::max(r, kSearchMargin);
  std::int64_t first[3], count[3];
  for (int a = 0; a < 3; ++a) AxisRange(f, grid, a, a != 1, &first[a], &count[a]);
  float p[3];
  for (std::int64_t iy = 0; iy < count[1]; ++iy)
    for (std::int64_t ix = 0; ix < count[0]; ++ix)
      for (std::int64_t iz = 0; iz < count[2]; ++iz) {
        const std::int64_t idx[3] = {first[0] + ix, first[1] + iy, first[2] + iz};
        // Looks the cell up by its centre, well away from the borders, where rounding could pick a
        // neighbour.
        for (int a = 0; a < 3; ++a) p[a] = grid.vOrigin[a] + (float(idx[a]) + 0.5f) * grid.vCellSize[a];
        const stVisCell* cell = nullptr;
        if (!grid.CellAt(p[0], p[1], p[2], &cell) || !cell || !CellInView(f, p, r)) continue;
        EnterCell(f, list, *cell, false);
      }
}

// Must run before the grid walk: a mark left from the previous build would make EnterGroup skip
// the object as already listed.
void ClearVisibleMarks(stStaticScene& scene) {
  for (std::uint32_t i = 0; i < scene.dwObjectCount; ++i) scene.pObjects[i].dwFlags &= ~kObjInVisibleList;
}

void TrackPass(const Frame& f, stVisibleList& list, CWorldScene& world) {
  for (auto* g = static_cast<CModelGroupObject*>(world.GetFirstGroup()); g; g = g->Next()) {
    stStaticScene* scene = g->GetStaticScene();
    if (!scene || !scene->pVisMap) continue;
    ClearVisibleMarks(*scene);
    CVisMap& grid = *scene->pVisMap;
    const vec3 eye{f.cam->position.x, f.cam->position.y, f.cam->position.z};
    const stVisCell* cell = nullptr;
    // A single-cell view takes both lists of the cell under the eye and skips the grid walk.
    // Outside the grid, or where the second list is empty, it falls back to the walk.
    if (f.single_cell && grid.CellAtPoint(&eye, &cell) && cell && cell->dwCountB != 0) EnterCell(f, list, *cell, true);
    else WalkBox(f, list, grid);
  }
  // An empty entry behind the track entries; the first object entry writes over it.
  if (list.iTotal < stVisibleList::kEntries) list.aEntries[list.iTotal] = stVisibleEntry{};
}

// --- object pass ---

stStaticScene* FirstScene(CWorldScene& world) {
  auto* g = static_cast<CModelGroupObject*>(world.GetFirstGroup());
  return g ? g->GetStaticScene() : nullptr;
}

// A model standing on a track polygon is shown only with the track object under it.
bool AnchorVisible(const CWorldObjectHandle& h, stStaticScene* scene) {
  // The user value holds the address of a collision record; zero means the model is not tied to
  // the track and is judged by its sphere alone.
  if (!h.iUserValue || !scene) return true;
  const auto* info = reinterpret_cast<const coColliInfo*>(h.iUserValue);
  if (!info->pPolygon) return true;
  stTrackObject* object = nullptr;
  stTrackGroup* group = nullptr;
  scene->FindById(info->pPolygon->dwVertexBase, &object, &group);
  if (!object || !group) return false;
  // This is the level EnterGroup stored. At level 0 the object found must itself be listed; at a
  // higher level a different set of objects stands in for the group, so one listed object of that
  // set is enough.
  const int level = int((group->dwFlags & kGroupLevelMask) >> kGroupLevelShift);
  if (level == 0) return (object->dwFlags & kObjInVisibleList) != 0;
  if (level > kMaxTrackLevel) return false;
  for (std::uint32_t i = group->ListBegin(level); i < group->ListEnd(level); ++i)
    if (group->ppEntries[i] && (group->ppEntries[i]->dwFlags & kObjInVisibleList)) return true;
  return false;
}

bool InShadow(stStaticScene* scene, float x, float z) {
  if (!scene) return false;
  unsigned int base = 0;
  void* polygon = nullptr;
  return _DetectShadow(base, &polygon, scene, x, z, true);
}

// Depth is negative in front, so subtracting eight bucket widths lengthens the key. With u = 8, z
// = -100 gives 164, and a centre slightly behind the eye, z = 3, gives 61 and still sorts as
// nearer. The offsets settle ties at equal depth: instances (-0.5) get the larger key and come
// before rigid models, quads (0.001) come after them.
float BucketKey(float z, float u, float offset) { return std::fabs(z - 8.0f * u + offset); }

// The position is read from whichever source the model uses, because ComputeRigidMatrices runs
// only later, for models that pass the tests.
void RigidCentre(const stRigidModel& m, float* c) {
  if (m.bExplicitMatrix) {
    for (int a = 0; a < 3; ++a) c[a] = m.root.matrix.m[12 + a];
  } else {
    for (int a = 0; a < 3; ++a) c[a] = m.root.afPosition[a];
  }
}

// An environment or specular texture: its effects are drawn only while the model is large on
// screen.
bool HasEffect(const stRigidModel& m) {
  for (const CEffectTexture* e : m.apEffect)
    if (e && (e->iFlags == CEffectTexture::kEnvironment || e->iFlags == CEffectTexture::kSpecular)) return true;
  return false;
}

// Compares the scaled radius with thresholds that grow with `w1`, the half width of the view at
// the sphere's near side. With Sx = 320, radius 2 and w1 = 10 the value is 640, above both 400 and
// 600, so both bits are set. Passing 0 for `larger` leaves out the second test.
void LargeOnScreen(std::uint32_t* flags, float radius, float w1, std::uint32_t large, std::uint32_t larger) {
  *flags &= ~(large | larger);
  const float s = view_projection::Sx * radius;
  if (s > 40.0f * w1) *flags |= large;
  if (larger && s > 40.0f * 1.5f * w1) *flags |= larger;
}

void EnterRigidPart(const Frame& f, stVisibleList& list, stRigidModel& m, stRmlNode& node, int level, bool clip) {
  const stRmlLevel& l = node.levels[level];
  // A part that is switched off or has no polygons at this level adds no entry, so a model may end
  // up with none at all.
  if (!(node.dwFlags & 1u) || l.dwPolygonCount == 0) return;
  stVisibleEntry& e = NewEntry(list, kSectionRigid);
  e.iKind = kVisibleRigid;
  e.pItem = &node;
  e.pData = l.pPolygons;
  e.iExtra = std::int32_t(l.dwVertexOffset);
  e.iCount = std::int32_t(l.dwPolygonCount);
  e.pOwner = &m;
  node.dwFlags = clip ? node.dwFlags | kPartClip : node.dwFlags & ~kPartClip;
  Count(f, kStatRigidParts);
  if (clip) Count(f, kStatRigidClipped);
}

void EnterRigid(const Frame& f, stVisibleList& list, const CWorldObjectHandle& h, stRigidModel& m,
                stStaticScene* scene) {
  // Cleared before any test, so that a model dropped below does not keep marks from an earlier
  // build.
  m.dwFlags &= ~(kRigidVisible | kRigidShadowDrawn | kRigidInShadow);
  float c[3];
  RigidCentre(m, c);
  const float r = m.fRadius * 1.1f;
  const Sphere s = TestSphere(f, c, r);
  if (!s.visible) return;
  // A level count of 0 is treated as 1, which keeps the index at 0 or above.
  const int top = int(std::clamp<std::uint32_t>(m.dwLevels, 1u, kRmlMaxLevels)) - 1;
  if (m.pLodTable) m.iCurrentLevel = LevelFromTable(m.pLodTable, SquaredDistance(f, c) * f.k, top);
  // Without a table the model keeps the level it already had, held to the levels that exist.
  const int level = std::clamp(m.iCurrentLevel, 0, top);
  if (!AnchorVisible(h, scene)) return;
  if (f.shadow_objects && (m.dwFlags & kModelShadowTest) && InShadow(scene, c[0], c[2])) m.dwFlags |= kRigidInShadow;
  m.dwFlags |= kRigidVisible;
  if (HasEffect(m)) LargeOnScreen(&m.dwFlags, m.fRadius, (s.v.z + r) * -f.t, kRigidLarge, kRigidLarger);
  ComputeRigidMatrices(m);
  Count(f, kStatRigidLevel0 + level);
  const std::int32_t first = list.iTotal;
  EnterRigidPart(f, list, m, m.root, level, s.clip);
  // The node count includes the root, so a count of 3 visits nodes 0 and 1. Writing i + 1 also
  // keeps a count of 0 from wrapping around.
  for (std::uint32_t i = 0; i + 1 < m.dwNodeCount; ++i) EnterRigidPart(f, list, m, m.nodes[i], level, s.clip);
  // All parts share one depth node and so stay together in the order: a root and two parts added
  // at index 40 become first 40, count 3. A model without entries gets no node.
  if (list.iTotal > first) Insert(list, BucketKey(s.v.z, f.u, 0.0f), first, list.iTotal - first);
}

void EnterInstance(const Frame& f, stVisibleList& list, const CWorldObjectHandle& h, ml_modelinfo& inst,
                   stStaticScene* scene) {
  inst.flags &= ~(kInstVisible | kInstDrawn | kInstInShadow | kInstClip);
  vec3 centre;
  float radius;
  InstanceSphere(inst, &centre, &radius);
  const float c[3] = {centre.x, centre.y, centre.z};
  const float r = radius * 1.2f;
  const Sphere s = TestSphere(f, c, r);
  if (!s.visible) return;
  const int top = std::max(inst.level_count, 1) - 1;
  int level = std::clamp(inst.level, 0, top);
  if (inst.lod_table) level = LevelFromTable(inst.lod_table, SquaredDistance(f, c) * f.k, top);
  if (!AnchorVisible(h, scene)) return;
  if (f.shadow_objects && (inst.flags & kModelShadowTest) && InShadow(scene, c[0], c[2])) inst.set_flags(kInstInShadow);
  // A level marked to be skipped gives way to the next finer one; level 0 has none below it and is
  // used as it is.
  if (inst.levels && level > 0 && inst.levels[level] && (inst.levels[level]->flags & kLevelSkip)) --level;
  // A transform computed for another level does not fit, so the bit is dropped before the new
  // level is stored.
  if (level != inst.level) inst.clear_flags(kInstTransformed);
  inst.level = level;
  inst.flags |= kInstVisible | (s.clip ? kInstClip : 0u);
  const float now = current_render_context ? current_render_context->texture_time : 0.0f;
  // An instance that follows the clock takes the context's texture time, and its transform is
  // marked stale only when that time has changed.
  if ((inst.flags & kInstFollowsTime) && inst.minus_one != now) {
    inst.flags &= ~kInstTransformed;
    inst.minus_one = now;
  }
  const CEffectTexture* effect = h.links.pEffect;
  if (effect && effect->iFlags == CEffectTexture::kEnvironment)
    LargeOnScreen(&inst.flags, radius, (s.v.z + r) * -f.t, kInstLarge, 0u);
  // Comes after the level and time are settled, since both decide whether the transformed bit
  // still stands.
  if (inst.minus_one != kNoTime) inst.calc_transform(inst.minus_one);
  stVisibleEntry& e = NewEntry(list, kSectionInstance);
  // An animation with lights of its own asks for the instance's own pass.
  e.iKind = inst.current_anim && inst.current_anim->lights ? kVisibleAnimatedInstance : kVisibleInstance;
  e.pItem = &inst;
  Count(f, kStatInstances);
  if (s.clip) Count(f, kStatInstancesClipped);
  Insert(list, BucketKey(s.v.z, f.u, -0.5f), list.iTotal - 1, 1);
}

// Uses a fixed radius of 2 whatever the quad's size, and does not test height. At z = -10 with t =
// 1 the half width is 12, so x must lie between -14 and 14. The negated condition also drops a NaN
// position in perspective views.
void EnterQuad(const Frame& f, stVisibleList& list, stQuadRecord& q) {
  const vec4 v = ToView(f, &q.position.x);
  if (!f.ortho) {
    const float w = (v.z - 2.0f) * -f.t;
    if (!(v.z + 2.0f > f.F && v.z - 2.0f < f.N && v.x - 2.0f < w && v.x + 2.0f > -w)) return;
  }
  stVisibleEntry& e = NewEntry(list, kSectionQuad);
  e.iKind = kVisibleQuad;
  e.pItem = &q;
  Insert(list, BucketKey(v.z, f.u, 0.001f), list.iTotal - 1, 1);
}

// Models are anchored and shadow-tested against the first group's scene only. Handles without data
// and of other kinds are passed over.
void ObjectPass(const Frame& f, stVisibleList& list, CWorldScene& world) {
  stStaticScene* scene = FirstScene(world);
  for (CWorldObjectHandle* h : world.Handles()) {
    if (!h || !h->pData) continue;
    switch (h->iKind) {
      case kKindRigid:
        if (h->Rigid()->dwFlags & kModelShown) EnterRigid(f, list, *h, *h->Rigid(), scene);
        break;
      case kKindInstance: {
        auto* inst = static_cast<ml_modelinfo*>(h->pData);
        if (inst->flags & kModelShown) EnterInstance(f, list, *h, *inst, scene);
        break;
      }
      case kKindQuad:
        if (h->Quad()->dwFlags & 1u) EnterQuad(f, list, *h->Quad());
        break;
      default:
        break;
    }
  }
}

}  // namespace

// The list is valid on each path: without a camera it is reset and left empty, and without a world
// MakeFrame has already reset it.
void BuildVisibleList(CViewObject& view, CWorld* world_interface, stVisibleList& list) {
  if (!view.Viewport().cam) return ResetList(list, view.Viewport().frust.far_z);
  const Frame f = MakeFrame(view, list);
  if (!world_interface) return;
  auto& world = *static_cast<CWorldScene*>(world_interface);
  TrackPass(f, list, world);
  ObjectPass(f, list, world);
}
