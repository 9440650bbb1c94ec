// The ".rml" decoder and the copies that share one id's arrays.
#include "engine/world/scene/rigid_model.h"

#include <cstring>

#include "engine/world/track/track_bytes.h"

namespace {

constexpr char kMagic[6] = {'N', 'O', 'X', 'R', 'M', 'L'};

using Reader = track_io::Cursor;

// An empty array has no storage to copy into.
void Copy(Reader& r, void* out, std::size_t n) {
  if (n == 0) return;
  // When Take yields nothing, the output keeps its old contents; ReadArrays finds out from r.Ok()
  // at its end.
  if (const std::uint8_t* p = r.Take(n)) std::memcpy(out, p, n);
}

// The result is false in every case, so a caller can report and return in one expression; a null
// error drops the text.
bool Fail(std::string* error, const char* why) {
  if (error) *error = why;
  return false;
}

bool ReadHeader(Reader& r, stRigidModel& m, std::string* error) {
  r.Take(sizeof kMagic);
  m.dwId = r.U32();
  m.dwLevels = r.U32();
  m.dwFlags = r.U32();
  m.dwName = r.U32();
  for (float& v : m.afWorldPosition) v = r.F32();
  for (std::uint32_t& v : m.adwValues) v = r.U32();
  m.fRadius = r.F32();
  for (float& v : m.afScale) v = r.F32();
  m.dwNodeCount = r.U32();
  if (!r.Ok()) return Fail(error, "short header");
  // ReadNode indexes levels[] with this count and subtracts it from kRmlMaxLevels, so a larger one
  // would overrun the array and wrap the subtraction.
  if (m.dwLevels > kRmlMaxLevels) return Fail(error, "more than 6 levels");
  // The root is part of the count. Later code uses dwNodeCount - 1 for the other nodes, which
  // would wrap at zero.
  if (m.dwNodeCount == 0) return Fail(error, "no nodes");
  return true;
}

bool ReadArrays(Reader& r, stRmlGeometry& g, std::string* error) {
  g.n = r.U32();
  // A vertex takes 28 bytes, 12 of coordinates and 16 of record. Dividing what is left, rather
  // than multiplying the count, avoids overflow and refuses a bad count before anything is
  // allocated.
  if (!r.Ok() || g.n > r.Left() / 28) return Fail(error, "vertex count past the end");
  const std::size_t n = g.n;
  // Room rounded up to a multiple of 4 entries, plus 4.
  g.coordinates.assign(((3 * n + 3) & ~std::size_t(3)) + 4, 0.0f);
  // With n = 5 the file gives 15 floats; the room is 16 + 4 = 20, and the last 5 stay zero.
  Copy(r, g.coordinates.data(), 12 * n);
  g.records.resize(n);
  Copy(r, g.records.data(), 16 * n);
  const std::uint32_t m = r.U32();
  if (!r.Ok() || m > r.Left() / kRmlPolygonBytes) return Fail(error, "polygon count past the end");
  g.polygons.resize(m);
  Copy(r, g.polygons.data(), kRmlPolygonBytes * m);
  return r.Ok() || Fail(error, "short arrays");
}

void ReadNode(Reader& r, stRmlNode& node, std::uint32_t levels) {
  // Levels the model does not have, and the pointers BindNode sets later, start out as zero.
  std::memset(&node, 0, sizeof node);
  r.U32();  // owner
  node.dwFlags = r.U32();
  node.dwId = r.U32();
  node.dwName = r.U32();
  node.dwReserved16 = r.U32();
  node.iTextureFrame = std::int32_t(r.U32());
  node.dwReserved24 = r.U32();
  for (std::uint32_t& v : node.adwVertexIndex) v = r.U32();
  node.dwRecordIndex = r.U32();
  node.fRadius = r.F32();
  for (float& v : node.afPosition) v = r.F32();
  for (float& v : node.afAngles) v = r.F32();
  r.Take(64);  // the matrix is computed
  for (std::uint32_t l = 0; l < levels; ++l) {
    stRmlLevel& lv = node.levels[l];
    lv.dwVertexCount = r.U32();
    lv.dwPolygonCount = r.U32();
    lv.dwFirstPolygon = r.U32();
    lv.dwVertexOffset = r.U32();
  }
  // A node record has room for all 6 levels at 16 bytes each, whatever the model uses. With 2
  // levels, 64 bytes are skipped here to reach the child and sibling.
  r.Take(16 * std::size_t(kRmlMaxLevels - levels));
  node.dwChild = r.U32();
  node.dwSibling = r.U32();
}

// The sum is 64-bit, so 32-bit values from the file cannot wrap past the test. With size 10, first
// 6 and count 4 fit, while first 7 does not.
bool Within(std::uint64_t first, std::uint64_t count, std::uint64_t size) { return first + count <= size; }

// Indices checked against the arrays, then turned into pointers.
bool BindNode(stRigidModel& m, stRmlNode& node, std::string* error) {
  const stRmlGeometry& g = *m.geometry;
  // Child and sibling numbers are one-based: 0 is none and k means nodes[k - 1]. With 3 nodes in
  // all, 1 and 2 are valid and 3 is refused.
  const std::uint32_t extra = m.dwNodeCount - 1;
  if (node.dwChild > extra || node.dwSibling > extra) return Fail(error, "child or sibling outside the nodes");
  for (std::uint32_t l = 0; l < m.dwLevels; ++l) {
    stRmlLevel& lv = node.levels[l];
    lv.pPolygons = nullptr;
    // An empty level keeps null polygons, and its offsets go unchecked.
    if (!lv.dwVertexCount) continue;
    // The level's offset is added to each of the node's start indices, so the range tested runs
    // from the start index to the end of this level's vertices.
    const std::uint64_t vertices = std::uint64_t(lv.dwVertexOffset) + lv.dwVertexCount;
    for (std::uint32_t index : node.adwVertexIndex)
      if (!Within(index, vertices, g.n)) return Fail(error, "vertex outside the arrays");
    if (!Within(node.dwRecordIndex, vertices, g.n)) return Fail(error, "vertex record outside the array");
    if (!Within(lv.dwFirstPolygon, lv.dwPolygonCount, g.polygons.size())) return Fail(error, "polygon outside the array");
    lv.pPolygons = g.polygons.data() + lv.dwFirstPolygon;
  }
  // A node whose levels are all empty has had no index check above. It gets null pointers for what
  // lies outside the arrays instead of failing the load.
  const bool any_index = node.adwVertexIndex[0] < g.n && node.dwRecordIndex < g.n;
  node.pX = any_index ? g.X() + node.adwVertexIndex[0] : nullptr;
  node.pY = any_index && node.adwVertexIndex[1] < g.n ? g.Y() + node.adwVertexIndex[1] : nullptr;
  node.pZ = any_index && node.adwVertexIndex[2] < g.n ? g.Z() + node.adwVertexIndex[2] : nullptr;
  node.pRecords = node.dwRecordIndex < g.n ? g.records.data() + node.dwRecordIndex : nullptr;
  node.pChild = node.dwChild ? &m.nodes[node.dwChild - 1] : nullptr;
  node.pSibling = node.dwSibling ? &m.nodes[node.dwSibling - 1] : nullptr;
  node.pOwner = &m;
  // Replaces the frame read from the file; SetRigidTextureFrame sets it afterwards.
  node.iTextureFrame = -1;
  node.dwReserved24 = 0;
  node.dwTextureId = 0;
  node.iNodeFrame = 0;
  node.dwFlags |= 1u;
  return true;
}

// Every node reached once at most from the root: no cycles, no node with two parents.
bool HierarchyIsATree(const stRigidModel& m) {
  std::vector<std::uint8_t> seen(m.dwNodeCount, 0);
  std::vector<const stRmlNode*> stack{&m.root};
  while (!stack.empty()) {
    const stRmlNode* n = stack.back();
    stack.pop_back();
    // Slot 0 is the root and nodes[i] has slot i + 1.
    const std::size_t at = n == &m.root ? 0 : std::size_t(n - m.nodes.get()) + 1;
    // A second visit means a cycle or a shared node, on which the walks in CountNodes and
    // ComputeRigidMatrices could loop or repeat work. Nodes that are never reached are accepted.
    if (seen[at]++) return false;
    if (n->pChild) stack.push_back(n->pChild);
    if (n->pSibling) stack.push_back(n->pSibling);
  }
  return true;
}

void ResetNodeRuntime(stRmlNode& node, stRigidModel& owner) {
  node.pOwner = &owner;
  node.iTextureFrame = -1;
  node.dwTextureId = 0;
  node.iNodeFrame = 0;
  node.pFollow = nullptr;
}

}  // namespace

bool PeekRigidModelId(const std::uint8_t* data, std::size_t size, std::uint32_t* id) {
  // 6 magic bytes and the 4 of the id. The id is copied with memcpy because data + 6 need not be
  // aligned, and it is written only on success.
  if (size < 10 || std::memcmp(data, kMagic, sizeof kMagic) != 0) return false;
  std::memcpy(id, data + 6, 4);
  return true;
}

std::unique_ptr<stRigidModel> DecodeRigidModel(const std::uint8_t* data, std::size_t size, std::string* error) {
  std::uint32_t id;
  if (!PeekRigidModelId(data, size, &id)) return Fail(error, "not a rigid model"), nullptr;
  auto m = std::make_unique<stRigidModel>();
  m->geometry = std::make_shared<stRmlGeometry>();
  Reader r(data, size);
  if (!ReadHeader(r, *m, error) || !ReadArrays(r, *m->geometry, error)) return nullptr;
  if (m->dwNodeCount > r.Left() / kRmlNodeBytes) return Fail(error, "node count past the end"), nullptr;
  ReadNode(r, m->root, m->dwLevels);
  // Allocated once at full size, because BindNode stores addresses of these elements.
  if (m->dwNodeCount > 1) m->nodes = std::make_unique<stRmlNode[]>(m->dwNodeCount - 1);
  for (std::uint32_t i = 0; i + 1 < m->dwNodeCount; ++i) ReadNode(r, m->nodes[i], m->dwLevels);
  if (!r.Ok()) return Fail(error, "short nodes"), nullptr;
  // Binding needs the array sizes from ReadArrays, and the tree check below needs the pointers
  // that binding sets.
  if (!BindNode(*m, m->root, error)) return nullptr;
  for (std::uint32_t i = 0; i + 1 < m->dwNodeCount; ++i)
    if (!BindNode(*m, m->nodes[i], error)) return nullptr;
  if (!HierarchyIsATree(*m)) return Fail(error, "node hierarchy has a cycle"), nullptr;
  return m;
}

// Counts the node itself, its siblings and everything below them; null gives 0. It ends only on a
// hierarchy without cycles, which DecodeRigidModel ensures.
std::uint32_t CountNodes(const stRmlNode* node) {
  std::uint32_t count = 0;
  std::vector<const stRmlNode*> stack{node};
  while (!stack.empty()) {
    const stRmlNode* n = stack.back();
    stack.pop_back();
    if (!n) continue;
    ++count;
    stack.push_back(n->pChild);
    stack.push_back(n->pSibling);
  }
  return count;
}

std::unique_ptr<stRigidModel> CopyRigidModel(const stRigidModel& from) {
  auto m = std::make_unique<stRigidModel>();
  m->dwId = from.dwId, m->dwLevels = from.dwLevels, m->dwFlags = from.dwFlags, m->dwName = from.dwName;
  std::memcpy(m->afWorldPosition, from.afWorldPosition, sizeof m->afWorldPosition);
  std::memcpy(m->adwValues, from.adwValues, sizeof m->adwValues);
  m->fRadius = from.fRadius;
  std::memcpy(m->afScale, from.afScale, sizeof m->afScale);
  m->root = from.root;
  m->dwNodeCount = from.dwNodeCount;
  // Shared, not copied: the vertex and polygon pointers taken over with the nodes stay valid while
  // either model lives, and a change to the arrays shows in both.
  m->geometry = from.geometry;
  if (from.dwNodeCount > 1) {
    m->nodes = std::make_unique<stRmlNode[]>(from.dwNodeCount - 1);
    for (std::uint32_t i = 0; i + 1 < from.dwNodeCount; ++i) m->nodes[i] = from.nodes[i];
  }
  // The copied links still point into the source's nodes, so they are rebuilt from the one-based
  // numbers, and the owner and texture state are reset.
  auto fix = [&](stRmlNode& n) {
    n.pChild = n.dwChild ? &m->nodes[n.dwChild - 1] : nullptr;
    n.pSibling = n.dwSibling ? &m->nodes[n.dwSibling - 1] : nullptr;
    ResetNodeRuntime(n, *m);
  };
  fix(m->root);
  for (std::uint32_t i = 0; m->nodes && i + 1 < m->dwNodeCount; ++i) fix(m->nodes[i]);
  return m;
}

// Goes through the array rather than the links, so nodes outside the hierarchy get the frame too;
// a model with just a root has no array.
void SetRigidTextureFrame(stRigidModel& model, std::int32_t frame) {
  model.iTextureFrame = frame;
  model.root.iTextureFrame = frame;
  for (std::uint32_t i = 0; model.nodes && i + 1 < model.dwNodeCount; ++i) model.nodes[i].iTextureFrame = frame;
}
