// Skid marks: a fixed ring of quads kept in per-cell lists of the track's grid.
#include <cmath>
#include <cstring>
#include <new>

#include "engine/world/track/vis_map.h"
#include "engine/world/zolvane.h"

namespace {

// Keeps skid marks as quads in a fixed ring, with each live quad linked into the list of one grid
// cell. Start, continue and bridge calls all go through Take, which hands out the record at the
// cursor and frees the following one, and then set or copy the four corners. Corner positions live
// in separate x, y and z arrays that a quad reaches through its corner indices. Quads own their
// vertices, so joined marks hold copies of a shared edge. Pointers returned to callers stay
// meaningful only until the ring comes round, Clear runs or the capacity changes.
enum Corner { kNearLeft = 0, kNearRight = 1, kFarRight = 2, kFarLeft = 3 };

bool CapacityAllowed(std::int32_t c) { return c >= CSkidMarks::kMinCapacity && c <= CSkidMarks::kMaxCapacity; }

void Cross(const float* a, const float* b, float* out) {
  out[0] = a[1] * b[2] - a[2] * b[1];
  out[1] = a[2] * b[0] - a[0] * b[2];
  out[2] = a[0] * b[1] - a[1] * b[0];
}

float Length(const float* v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

}  // namespace

CSkidMarks* CSkidMarks::Create(std::int32_t capacity, const CVisMap* grid) {
  // A capacity out of range or a missing grid gives null before anything is allocated.
  if (!CapacityAllowed(capacity) || !grid) return nullptr;
  auto* s = new (std::nothrow) CSkidMarks;
  if (!s) return nullptr;
  // The counts, sizes and corners are copied, so later changes to the grid's own fields do not
  // reach the marks.
  s->pGrid = grid;
  s->dwNx = grid->dwNx, s->dwNy = grid->dwNy, s->dwNz = grid->dwNz;
  std::memcpy(s->vCellSize, grid->vCellSize, sizeof s->vCellSize);
  std::memcpy(s->vInvCellSize, grid->vInvCellSize, sizeof s->vInvCellSize);
  std::memcpy(s->vOrigin, grid->vOrigin, sizeof s->vOrigin);
  std::memcpy(s->vFarCorner, grid->vFarCorner, sizeof s->vFarCorner);
  // The lists form a single layer over x and z; height does not choose a cell.
  s->iCellCount = std::int32_t(std::uint64_t(s->dwNx) * s->dwNz);
  s->pCells = new (std::nothrow) stSkidCell[std::size_t(s->iCellCount)]();
  if (!s->pCells || !s->Allocate(capacity)) {
    // The destructor also runs for this half-built object, so its pointers must be null or valid
    // by now.
    delete s;
    return nullptr;
  }
  return s;
}

CSkidMarks::~CSkidMarks() {
  Free();
  delete[] pCells;
}

bool CSkidMarks::Allocate(std::int32_t capacity) {
  const std::size_t n = std::size_t(capacity);
  // Twelve floats per quad are four vertices of three coordinates in one allocation. For 100 quads
  // pY starts at float 400 and pZ at 800.
  pX = new (std::nothrow) float[12 * n]();
  pQuads = new (std::nothrow) stSkidQuad[n]();
  // One of the two may have succeeded; Free releases it and leaves the pointers null.
  if (!pX || !pQuads) return Free(), false;
  pY = pX + 4 * n;
  pZ = pY + 4 * n;
  iCapacity = capacity;
  pCursor = pQuads;
  return true;
}

void CSkidMarks::Free() {
  // pX owns the block that pY and pZ point into, so only it is deleted. The cells are not touched
  // here.
  delete[] pX;
  delete[] pQuads;
  pX = pY = pZ = nullptr;
  pQuads = pCursor = nullptr;
  iCapacity = 0;
}

// Applies to edges set from now on; quads already laid keep their corners.
void CSkidMarks::SetWidth(float width) { fWidth = width; }

stSkidCell* CSkidMarks::CellOf(const float* p) const {
  // With origin -50 and an inverse size of 0.1, x = 12 gives floor(6.2) = 6. With 10 cells per
  // row, column 3 of row 2 is entry 23. A point exactly on the far border lies outside and gives
  // null.
  const float fx = std::floor((p[0] - vOrigin[0]) * vInvCellSize[0]);
  const float fz = std::floor((p[2] - vOrigin[2]) * vInvCellSize[2]);
  // Also keeps NaN and huge values out of the conversion.
  if (!(fx >= 0.0f && fx < float(dwNx)) || !(fz >= 0.0f && fz < float(dwNz))) return nullptr;
  return &pCells[std::size_t(fz) * dwNx + std::size_t(fx)];
}

// The cursor's quad joins the cell; the next record, when in use, leaves its cell, so the oldest
// quad is recycled one step ahead.
stSkidQuad* CSkidMarks::Take(stSkidCell* cell, std::int32_t tile) {
  // Leaving here keeps the cursor where it is, so a mark outside the grid costs no record.
  if (!cell) return nullptr;
  // This record is not in any list: the previous call released it when it moved the cursor here.
  stSkidQuad* q = pCursor;
  if (cell->iCount == 0) cell->pHead = q;
  else cell->pTail->pNext = q;
  cell->pTail = q;
  ++cell->iCount;
  if (++pCursor == pQuads + iCapacity) pCursor = pQuads;
  // One record is always kept free, so at most capacity - 1 quads are live. With 4 records the
  // fourth call takes record 3, wraps the cursor to 0 and releases record 0.
  stSkidQuad* old = pCursor;
  if (old->dwFlags & 1u) {
    stSkidCell* c = old->pCell;
    // Holds because quads join at the tail in ring order. If the old quad shares the cell with the
    // new one, its pNext already leads there.
    c->pHead = old->pNext;  // the oldest quad of a cell is its head
    if (!c->pHead) c->pTail = nullptr;
    --c->iCount;
    old->dwFlags &= ~1u;
  }
  const std::size_t i = std::size_t(q - pQuads);
  q->dwFlags = 1u;
  q->pNext = nullptr;
  q->pCell = cell;
  q->iTile = tile;
  // Quad 5 owns vertices 20 to 23. The indices are 16 bits wide, so they cover at most 16384
  // quads.
  for (int k = 0; k < 4; ++k) q->awCorner[k] = std::uint16_t(4 * i + std::size_t(k));
  return q;
}

// The edge's two vertices at C - s and C + s, s = (d x n) / (|d x n| + 0.001) x width / 2.
void CSkidMarks::SetEdge(const stSkidQuad* q, int left, int right, const float* c, const float* d, const float* n) {
  float s[3];
  Cross(d, n, s);
  // The 0.001 keeps the division finite when d and n are parallel or d is zero; both vertices then
  // fall on the centre. Heading along -z with n up, s points to +x, which is the right side.
  const float k = fWidth / 2.0f / (Length(s) + 0.001f);
  const std::uint16_t l = q->awCorner[left], r = q->awCorner[right];
  pX[l] = c[0] - s[0] * k, pY[l] = c[1] - s[1] * k, pZ[l] = c[2] - s[2] * k;
  pX[r] = c[0] + s[0] * k, pY[r] = c[1] + s[1] * k, pZ[r] = c[2] + s[2] * k;
}

void CSkidMarks::CopyVertex(std::uint16_t to, std::uint16_t from) {
  pX[to] = pX[from], pY[to] = pY[from], pZ[to] = pZ[from];
}

void CSkidMarks::FarMidpoint(const stSkidQuad* q, float* out) const {
  const std::uint16_t a = q->awCorner[kFarLeft], b = q->awCorner[kFarRight];
  out[0] = (pX[a] + pX[b]) * 0.5f, out[1] = (pY[a] + pY[b]) * 0.5f, out[2] = (pZ[a] + pZ[b]) * 0.5f;
}

void CSkidMarks::NearMidpoint(const stSkidQuad* q, float* out) const {
  const std::uint16_t a = q->awCorner[kNearLeft], b = q->awCorner[kNearRight];
  out[0] = (pX[a] + pX[b]) * 0.5f, out[1] = (pY[a] + pY[b]) * 0.5f, out[2] = (pZ[a] + pZ[b]) * 0.5f;
}

stSkidQuad* CSkidMarks::StartMark(const float* p0, const float* p1, const float* n, std::int32_t tile) {
  // The mark belongs to the cell of its start point, even if p1 lies in another one.
  stSkidQuad* q = Take(CellOf(p0), tile);
  if (!q) return nullptr;
  float d[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
  const float len = Length(d) + 0.001f;
  for (float& v : d) v /= len;
  SetEdge(q, kNearLeft, kNearRight, p0, d, n);
  SetEdge(q, kFarLeft, kFarRight, p1, d, n);
  return q;
}

// A far-left corner more than 0.2 above the near-left one is brought down to the near-left
// height, so a mark laid over a kerb does not stand up.
stSkidQuad* CSkidMarks::StartMarkDir(const float* p, const float* dir, const float* n, float length,
                                     std::int32_t tile) {
  stSkidQuad* q = Take(CellOf(p), tile);
  if (!q) return nullptr;
  // dir is not normalised, so the quad's length is length times the length of dir.
  const float e[3] = {p[0] + length * dir[0], p[1] + length * dir[1], p[2] + length * dir[2]};
  SetEdge(q, kNearLeft, kNearRight, p, dir, n);
  SetEdge(q, kFarLeft, kFarRight, e, dir, n);
  const std::uint16_t fl = q->awCorner[kFarLeft], nl = q->awCorner[kNearLeft];
  if (pY[fl] - pY[nl] > 0.2f) pY[fl] = pY[nl];
  return q;
}

void CSkidMarks::SetTile(stSkidQuad* quad, std::int32_t tile) { quad->iTile = tile; }
std::int32_t CSkidMarks::GetTile(const stSkidQuad* quad) { return quad->iTile; }

float* CSkidMarks::GetCentre(float* out, const stSkidQuad* quad) {
  // The point returned is the middle of the near edge, not of the whole quad. The output needs
  // room for four floats.
  NearMidpoint(quad, out);
  out[3] = 0.0f;
  return out;
}

// Only the far edge moves, turned square to the line from the near midpoint to p. A quad that
// already continued from this one holds copies and does not follow.
void CSkidMarks::MoveEnd(stSkidQuad* q, const float* p, const float* n) {
  float m[3];
  NearMidpoint(q, m);
  float d[3] = {p[0] - m[0], p[1] - m[1], p[2] - m[2]};
  const float len = Length(d) + 0.001f;
  for (float& v : d) v /= len;
  SetEdge(q, kFarLeft, kFarRight, p, d, n);
}

void CSkidMarks::ExtendEnd(stSkidQuad* q, float distance) {
  float a[3], b[3];
  NearMidpoint(q, a);
  FarMidpoint(q, b);
  float u[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]};
  const float len = Length(u) + 0.001f;
  for (float& v : u) v /= len;
  const std::uint16_t nl = q->awCorner[kNearLeft], nr = q->awCorner[kNearRight];
  const std::uint16_t fl = q->awCorner[kFarLeft], fr = q->awCorner[kFarRight];
  // The far edge becomes the near edge shifted along the centre line, so distance is the new
  // length and not an addition. Midpoints 2 apart with distance 5 end about 4.998 apart.
  pX[fr] = pX[nr] + distance * u[0], pY[fr] = pY[nr] + distance * u[1], pZ[fr] = pZ[nr] + distance * u[2];
  pX[fl] = pX[nl] + distance * u[0], pY[fl] = pY[nl] + distance * u[1], pZ[fl] = pZ[nl] + distance * u[2];
}

// A quad from the previous quad's far edge to a far edge at `centre` across `dir`, in `cell`.
stSkidQuad* CSkidMarks::Continue(stSkidQuad* prev, stSkidCell* cell, const float* centre, const float* dir,
                                 const float* n, std::int32_t tile) {
  // Copying the far corners by index makes the two quads meet without a gap. If the cell is null,
  // Take fails and prev is unchanged.
  const std::uint16_t left = prev->awCorner[kFarLeft], right = prev->awCorner[kFarRight];
  stSkidQuad* q = Take(cell, tile);
  if (!q) return nullptr;
  CopyVertex(q->awCorner[kNearLeft], left);
  CopyVertex(q->awCorner[kNearRight], right);
  SetEdge(q, kFarLeft, kFarRight, centre, dir, n);
  return q;
}

stSkidQuad* CSkidMarks::ContinueMark(stSkidQuad* prev, const float* p, const float* n, std::int32_t tile) {
  if (!prev) return nullptr;
  float m[3];
  FarMidpoint(prev, m);
  // The direction is left unnormalised, since SetEdge divides by the length itself. Very short
  // steps come out narrower: with p 0.001 away and square to n, the far edge has half the width.
  const float d[3] = {p[0] - m[0], p[1] - m[1], p[2] - m[2]};
  // The new quad stays in the previous quad's cell even when p has moved into another.
  return Continue(prev, prev->pCell, p, d, n, tile);
}

stSkidQuad* CSkidMarks::ContinueInCell(stSkidQuad* prev, const float* p, const float* n, std::int32_t tile) {
  if (!prev) return nullptr;
  float m[3];
  FarMidpoint(prev, m);
  const float d[3] = {p[0] - m[0], p[1] - m[1], p[2] - m[2]};
  // The cell is looked up from p, so a point outside the grid ends the mark with null.
  return Continue(prev, CellOf(p), p, d, n, tile);
}

stSkidQuad* CSkidMarks::ContinueMarkDir(stSkidQuad* prev, const float* dir, const float* n, float length,
                                        std::int32_t tile) {
  if (!prev) return nullptr;
  float m[3];
  FarMidpoint(prev, m);
  const float c[3] = {m[0] + length * dir[0], m[1] + length * dir[1], m[2] + length * dir[2]};
  return Continue(prev, prev->pCell, c, dir, n, tile);
}

stSkidQuad* CSkidMarks::Bridge(stSkidQuad* prev, const stSkidQuad* next, std::int32_t tile) {
  if (!prev || !next) return nullptr;
  float m[3];
  FarMidpoint(prev, m);
  const std::uint16_t left = prev->awCorner[kFarLeft], right = prev->awCorner[kFarRight];
  const std::uint16_t nl = next->awCorner[kNearLeft], nr = next->awCorner[kNearRight];
  // Filed under the cell of the point where prev ends. All four corners are copies, so neither
  // neighbour changes and the width setting is not used.
  stSkidQuad* q = Take(CellOf(m), tile);
  if (!q) return nullptr;
  CopyVertex(q->awCorner[kNearLeft], left);
  CopyVertex(q->awCorner[kNearRight], right);
  CopyVertex(q->awCorner[kFarLeft], nl);
  CopyVertex(q->awCorner[kFarRight], nr);
  return q;
}

void CSkidMarks::Clear() {
  // Cells and quads are reset together, because each refers to the other. Capacity and width are
  // kept.
  for (std::int32_t i = 0; i < iCellCount; ++i) pCells[i] = stSkidCell{};
  for (std::int32_t i = 0; i < iCapacity; ++i) pQuads[i] = stSkidQuad{};
  pCursor = pQuads;
  iCounter = 0;
}

bool CSkidMarks::SetCapacity(std::int32_t capacity) {
  // A refused capacity leaves the existing marks as they were.
  if (!CapacityAllowed(capacity)) return false;
  // All marks are dropped, and quad pointers held by callers are no longer valid.
  Free();
  if (!Allocate(capacity)) return false;
  // The new quads are already blank; this is for the cells, whose lists still refer to the old
  // array.
  Clear();
  return true;
}
