// Trackside collision objects and their grid.
#include "engine/world/scene/trackside.h"

#include <cmath>
#include <cstring>
#include <string>

#include "engine/world/track/static_scene.h"
#include "engine/world/track/vis_map.h"

namespace {

// The table below is indexed by the kind taken from a track object's flags, giving the model to
// load and the data file that goes with it.
struct KindNames {
  const char* model;
  const char* data;
};
// Nine entries match the `kind < 9` tests that guard each lookup. Kind 0 has no model, which keeps
// ordinary track objects out of the grid.
constexpr KindNames kKinds[9] = {{nullptr, ""},
                                 {"COLDISTA", "coldista.dat"},
                                 {"COLDISTB", "coldistb.dat"},
                                 {"COLDISTC", "coldistc.dat"},
                                 {"COLDISTD", "coldistd.dat"},
                                 {"COLDISTE", "coldiste.dat"},
                                 {"COLDISTF", "coldistf.dat"},
                                 {"COLDISTG", "coldistg.dat"},
                                 {"CONO", "cono.dat"}};

// The other fields stay zero; the request number alone tells Show from Hide.
stObjectInfo Flags(std::uint32_t request) {
  stObjectInfo i{};
  i.dwRequest = request;
  i.iValue = 1;
  return i;
}

void Show(CWorldObject* m) {
  const stObjectInfo i = Flags(1);
  m->SetInfo(&i);
}

void Hide(CWorldObject* m) {
  const stObjectInfo i = Flags(2);
  m->SetInfo(&i);
}

// The last component of a path, either separator.
std::string LastComponent(const std::string& path) {
  // "Tracks\Oval" gives "Oval", while a path that ends in a separator gives an empty string.
  const std::size_t at = path.find_last_of("\\/");
  return at == std::string::npos ? path : path.substr(at + 1);
}

}  // namespace

const char* TracksideModelName(std::uint32_t kind) { return kind < 9 ? kKinds[kind].model : nullptr; }

// --- one object ------------------------------------------------------------------------------

CColObject* CColObject::GetNextInCell() { return pNextInCell; }

// While static, the object stands where the track object does, so the track's centre is the
// answer; once dynamic, the model is asked. `out` takes four floats.
float* CColObject::GetPosition(float* out) {
  if (iState == kColDynamic) return pModel->GetPosition(out);
  const float* c = pTrackObject->vCentre;
  out[0] = c[0], out[1] = c[1], out[2] = c[2], out[3] = 0.0f;
  return out;
}

float CColObject::GetRadius() { return iState == kColDynamic ? pModel->GetBoundRadius() : pTrackObject->fRadius; }

// Swaps the track object for the model: bit 0 of the track object's flags goes off as the model is
// shown. From here GetPosition and GetRadius follow the model.
CWorldObject* CColObject::Activate() {
  iState = kColDynamic;
  pTrackObject->dwFlags &= ~1u;
  Show(pModel);
  return pModel;
}

void CColObject::Nothing() {}

CWorldObject* CColObject::GetActiveModel() { return iState == kColDynamic ? pModel : nullptr; }
void CColObject::SetUserValue(std::int32_t value) { iUserValue = value; }
std::int32_t CColObject::GetUserValue() { return iUserValue; }

// Kinds 9 to 15 fit the four-bit field but have no table entry, so they get an empty name.
const char* CColObject::GetDataFileName() {
  const std::uint32_t kind = TracksideKind(pTrackObject->dwFlags);
  return kind < 9 ? kKinds[kind].data : "";
}

std::int32_t CColObject::Deactivate(CColObjectListener* listener) {
  iState = kColStatic;
  pTrackObject->dwFlags |= 1u;
  Hide(pModel);
  pModel->SetPosition(afPosition);
  std::memcpy(afPosition, pTrackObject->vCentre, 3 * sizeof(float));
  afPosition[3] = 0.0f;
  // The listener runs last, when the object is static again, and its answer is passed on. Without
  // a listener the result is 0.
  return listener ? listener->OnDeactivate(this) : 0;
}

// --- the grid --------------------------------------------------------------------------------

CColObjectGrid::CColObjectGrid(ITracksideHost* host, stStaticScene* scene)
    : grid_(scene ? scene->pVisMap.get() : nullptr), scene_(scene), host_(host) {
  // The result is dropped, as a failed build leaves a usable grid with no objects.
  Rebuild();
}

CColObjectGrid::~CColObjectGrid() = default;

// Height plays no part. With the origin at 0, inverse sizes of 0.1 and 8 columns, x = 25 and z =
// 31 fall in column 2 of row 3, which is cell 26.
stColCell* CColObjectGrid::CellOf(float x, float z) {
  // Floor rather than a cast: -0.3 becomes -1 and is refused, where truncation would put it in
  // column 0.
  const float fx = std::floor((x - origin_[0]) * inv_cell_size_[0]);
  const float fz = std::floor((z - origin_[2]) * inv_cell_size_[2]);
  // Written as negated range tests so that a NaN, which fails each comparison, is refused too.
  if (!(fx >= 0.0f && fx < float(nx_)) || !(fz >= 0.0f && fz < float(nz_))) return nullptr;
  return &cells_[std::size_t(fz) * nx_ + std::size_t(fx)];
}

// Overwrites both links, so the object must not be in another cell's list at this point.
void CColObjectGrid::Append(stColCell* cell, CColObject* o) {
  o->pNextInCell = nullptr;
  o->pPreviousInCell = cell->pTail;
  if (cell->pTail) cell->pTail->pNextInCell = o;
  else cell->pHead = o;
  cell->pTail = o;
  ++cell->iCount;
}

// The cell is found again from afPosition, which must therefore still hold the place the object
// was filed under, and that place must lie inside the grid.
void CColObjectGrid::Unlink(CColObject* o) {
  stColCell* cell = CellOf(o->afPosition[0], o->afPosition[2]);
  if (o->pPreviousInCell) o->pPreviousInCell->pNextInCell = o->pNextInCell;
  else cell->pHead = o->pNextInCell;
  if (o->pNextInCell) o->pNextInCell->pPreviousInCell = o->pPreviousInCell;
  else cell->pTail = o->pPreviousInCell;
  --cell->iCount;
  o->pNextInCell = o->pPreviousInCell = nullptr;
}

// Models back to the world, no objects, every cell empty.
void CColObjectGrid::Empty() {
  // After a load that failed halfway, the pool has entries with no model yet, and these are passed
  // over.
  for (CColObject& o : pool_)
    if (o.pModel && host_) host_->DestroyObject(o.pModel);
  pool_.clear();
  for (stColCell& c : cells_) c = stColCell{};
  count_ = 0;
  cursor_ = 0;
}

// The old models are destroyed before the inputs are tested, so a grid without a track ends up
// with no cells and no objects.
bool CColObjectGrid::Rebuild() {
  Empty();
  cells_.clear();
  if (!grid_ || !scene_ || !host_) return false;
  // The sizes and origin must be in place before the loop below, since CellOf computes with them.
  nx_ = grid_->dwNx, ny_ = grid_->dwNy, nz_ = grid_->dwNz;
  std::memcpy(cell_size_, grid_->vCellSize, sizeof cell_size_);
  std::memcpy(inv_cell_size_, grid_->vInvCellSize, sizeof inv_cell_size_);
  std::memcpy(origin_, grid_->vOrigin, sizeof origin_);
  std::memcpy(far_corner_, grid_->vFarCorner, sizeof far_corner_);
  cells_.assign(std::size_t(nx_) * nz_, stColCell{});
  // Only objects with a model name and a cell are taken: a kind of 9 to 15 has no model, and a
  // centre outside the grid would never be found.
  std::vector<stTrackObject*> taken;
  for (std::uint32_t i = 0; i < scene_->dwObjectCount; ++i) {
    stTrackObject* t = &scene_->pObjects[i];
    if (TracksideModelName(TracksideKind(t->dwFlags)) && CellOf(t->vCentre[0], t->vCentre[2])) taken.push_back(t);
  }
  // Sized once and never grown while filled: cells and neighbours hold raw pointers into the pool,
  // which a reallocation would leave dangling.
  pool_.resize(taken.size());
  const std::string folder = "Gfx\\Tracks\\" + LastComponent(scene_->strPath) + "\\OggCol";
  for (stTrackObject* t : taken) {
    CWorldObject* model = host_->LoadObject(TracksideModelName(TracksideKind(t->dwFlags)), folder.c_str(), false, true);
    // Empty destroys the models loaded so far, so a failure leaves none behind.
    if (!model) return Empty(), false;
    // The track's own object is what shows at first; the model waits hidden until Activate.
    Hide(model);
    CColObject& o = pool_[cursor_++];
    o.iState = kColStatic;
    o.pTrackObject = t;
    o.pModel = model;
    std::memcpy(o.afPosition, t->vCentre, 3 * sizeof(float));
    o.afPosition[3] = 0.0f;
    // Cannot be null here, as objects without a cell were filtered out above.
    Append(CellOf(t->vCentre[0], t->vCentre[2]), &o);
    ++count_;
    model->SetPosition(o.afPosition);
  }
  return true;
}

CColObject* CColObjectGrid::GetCellObjects(const float* p) {
  const stColCell* c = cells_.empty() ? nullptr : CellOf(p[0], p[2]);
  return c ? c->pHead : nullptr;
}

// An object that has left the grid keeps its old cell and old afPosition, so the two still agree
// and Unlink can find it later.
void CColObjectGrid::UpdateObjectCell(CColObject* o) {
  float p[4];
  o->GetPosition(p);
  stColCell* to = CellOf(p[0], p[2]);
  stColCell* from = CellOf(o->afPosition[0], o->afPosition[2]);
  if (!to || !from) return;
  if (to != from) {
    Unlink(o);
    Append(to, o);
  }
  // Must follow Unlink, which looks up the old cell from the old position. It also runs when the
  // cell has not changed.
  std::memcpy(o->afPosition, p, sizeof p);
}

std::int32_t CColObjectGrid::GetCount() { return count_; }
CColObject* CColObjectGrid::GetObjects() { return pool_.empty() ? nullptr : pool_.data(); }

// Each object is hidden in the form it has now: a static one through its track object's bit 0, a
// dynamic one through its model.
void CColObjectGrid::HideAll() {
  for (std::int32_t i = 0; i < count_; ++i) {
    CColObject& o = pool_[std::size_t(i)];
    if (o.iState == kColStatic) o.pTrackObject->dwFlags &= ~1u;
    else Hide(o.pModel);
  }
  hidden_ = true;
}

void CColObjectGrid::ShowAll() {
  for (std::int32_t i = 0; i < count_; ++i) {
    CColObject& o = pool_[std::size_t(i)];
    if (o.iState == kColStatic) o.pTrackObject->dwFlags |= 1u;
    else Show(o.pModel);
  }
  hidden_ = false;
}

bool CColObjectGrid::IsHidden() { return hidden_; }

namespace {

void Corner(const stStaticScene& s, const stTrackObject& t, const stTrackPolygon& p, int k, float* out) {
  // A linked polygon counts its corners from its own vertex base, others from the object's. Base
  // 100 and corner number 3 give vertex 103.
  const std::uint32_t base = PolygonLinked(p.dwFlags) ? p.dwVertexBase : t.dwVertexBase;
  const std::uint32_t i = base + p.awCorner[k];
  out[0] = s.pX[i], out[1] = s.pY[i], out[2] = s.pZ[i];
}

}  // namespace

// The model stands on the first polygon flagged for it: yawed towards its normal, then pitched.
void CColObjectGrid::AlignToGround(CColObject* o, float* matrix) {
  mat4 out;
  mat_identity(out);
  // The caller gets the identity at once, which is what it keeps when no polygon is flagged.
  std::memcpy(matrix, out.m, sizeof out.m);
  const stTrackObject& t = *o->pTrackObject;
  const stTrackPolygon* found = nullptr;
  for (std::uint32_t i = 0; i < t.wPolygonCount && !found; ++i)
    if (t.pFirstPolygon[i].dwFlags & kTracksideAlignPolygon) found = &t.pFirstPolygon[i];
  if (!found) return;
  float c0[3], c1[3], c2[3];
  Corner(*scene_, t, *found, 0, c0);
  Corner(*scene_, t, *found, 1, c1);
  Corner(*scene_, t, *found, 2, c2);
  const float a[3] = {c2[0] - c1[0], c2[1] - c1[1], c2[2] - c1[2]};
  const float b[3] = {c0[0] - c1[0], c0[1] - c1[1], c0[2] - c1[2]};
  float n[3] = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  // The added 0.001 keeps a polygon with no area from dividing by zero.
  float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]) + 0.001f;
  for (float& v : n) v /= len;
  float m[3] = {n[0], n[1], n[2]};
  // For a long normal the 0.001 is lost in float rounding, so the first pass can leave a length of
  // about 1. This pass brings it to about 0.999, which keeps the argument of acos within range.
  len = std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]) + 0.001f;
  for (float& v : m) v /= len;
  float phi = std::acos(m[2]);
  // acos only answers 0 to pi, so the side comes from the sign of x.
  if (m[0] < 0.0f) phi = -phi;
  const float theta = std::atan2(n[1], std::cos(phi) * n[2] + std::sin(phi) * n[0]);
  mat4 rx, ry;
  mat_rot_x(rx, theta);
  mat_rot_y(ry, phi);
  mat_mul4(out, rx, ry);
  std::memcpy(matrix, out.m, sizeof out.m);
  o->pModel->SetMatrix(matrix);
}
