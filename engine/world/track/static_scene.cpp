/*
 * Loads a track's geometry, owns its memory and answers lookups into it. Load decodes the track
 * bytes first, because the visibility grid is built over the decoded groups, and calls FinishLoad
 * last to allocate normals and hash the track objects. The getters and FindById hand out raw
 * pointers into blocks the scene owns, so these die with Free or the destructor. A getter whose
 * block is absent returns false and leaves its outputs untouched.
 */
#include "engine/world/track/static_scene.h"

#include <algorithm>
#include <cstring>

#include "engine/models/anim/ptr_list.h"
#include "engine/world/track/track_bytes.h"
#include "engine/world/track/vis_map.h"

// Null arguments become empty strings, since building a std::string from a null pointer is
// undefined.
stStaticScene::stStaticScene(const char* name, const char* path)
    : strName(name ? name : ""), strPath(path ? path : "") {
  bHasName = !strName.empty();
}

stStaticScene::~stStaticScene() { Free(); }

// The vertex pointers lead into pVertexBlock and are nulled with it. Zeroed counts keep loops and
// PolygonByNumber off the released arrays; the name and path stay.
void stStaticScene::Free() {
  pVertexBlock.reset();
  pX = pY = pZ = nullptr;
  pColour = nullptr;
  pPolygons.reset();
  pLinkTable.reset();
  pLinkNumbers.reset();
  pObjects.reset();
  pGroups.reset();
  pGroupEntries.reset();
  pMaterialNames.reset();
  pNormals.reset();
  pExtra.reset();
  pVisMap.reset();
  pHash.reset();
  dwVertexCount = dwPolygonCount = dwObjectCount = dwPolygonBytes = dwGroupCount = 0;
  dwLinkCount = dwGroupBytes = dwMaterialCount = dwMaterialRecordSize = dwExtraCount = dwHashSize = 0;
}

void stStaticScene::AllocateVertices(std::uint32_t count) {
  // Four arrays in one block, each on a 16-byte boundary with room past the count, so vertices
  // can be processed four at a time.
  const std::size_t stride = (count & ~3u) + 4;  // entries from one array to the next
  // Covers four arrays of stride entries plus 64 bytes, of which aligning the start uses at most
  // 15. For 10 vertices the stride is 12, the arrays take 192 bytes and the block has 256.
  const std::size_t bytes = ((count & ~3u) + 8) * std::size_t(16);
  pVertexBlock.reset(new std::uint8_t[bytes]());
  const std::uintptr_t base = reinterpret_cast<std::uintptr_t>(pVertexBlock.get());
  // The outer mask turns a shift of 16 into 0 when the block is already aligned. Since stride is a
  // multiple of 4, the later arrays stay aligned too.
  std::uint8_t* first = pVertexBlock.get() + ((16 - (base & 15)) & 15);
  pX = reinterpret_cast<float*>(first);
  pY = reinterpret_cast<float*>(first + stride * 4);
  pZ = reinterpret_cast<float*>(first + stride * 8);
  pColour = reinterpret_cast<std::uint32_t*>(first + stride * 12);
  dwVertexCount = count;
}

bool stStaticScene::Load(bool lists) {
  const std::string file = strPath + ".trk";
  std::vector<std::uint8_t> bytes;
  if (!mixer::ReadWholeFile(file, &bytes)) return false;
  std::string why;
  if (!DecodeTrack(bytes.data(), bytes.size(), &why)) {
    track_io::ReportCorrupt("stStaticScene::Load", file, why);
    return false;
  }
  if (lists)
    pVisMap.reset(new CVisMapLists(strPath.c_str(), pGroups.get(), int(dwGroupCount)));
  else
    pVisMap.reset(new CVisMap(strPath.c_str(), pGroups.get(), int(dwGroupCount)));
  // Leaving before FinishLoad means a newly made scene has no hash yet, so FindById gives null
  // outputs and 0 steps.
  if (!pVisMap->Load()) return false;
  FinishLoad();
  return true;
}

void stStaticScene::FinishLoad() {
  // Three floats per vertex, all zero at this point; nothing in this step computes a normal.
  pNormals.reset(new float[std::size_t(dwVertexCount) * 3]());
  BuildHash();
}

void stStaticScene::BuildHash() {
  // Counts list entries rather than track objects, because an object listed by several groups
  // takes a slot for each listing. That can outgrow five slots per object: 10 objects ask for a
  // prime near 50, too small for 60 entries.
  std::size_t entries = 0;
  for (std::uint32_t g = 0; g < dwGroupCount; ++g) entries += pGroups[g].ListEnd(0);
  // At least five slots per track object, and always one free slot so every probe ends.
  std::uint32_t size = NextPrime(5 * dwObjectCount);
  if (entries >= size) size = NextPrime(std::uint32_t(entries) + 1);
  dwHashSize = size;
  pHash.reset(new stTrackHashSlot[size]());
  for (std::uint32_t g = 0; g < dwGroupCount; ++g) {
    stTrackGroup& group = pGroups[g];
    for (std::uint32_t i = 0; i < group.ListEnd(0); ++i) {
      stTrackObject* object = group.ppEntries[i];
      // Collisions move on to the next slot, wrapping at the end. Id 7 in a table of 53 starts at
      // 343 % 53 = 25, then tries 26. An object listed twice is found with its earlier group,
      // which sits first on the probe path.
      std::uint32_t slot = TrackHashSlot(object->dwVertexBase, size);
      for (std::uint32_t probe = 0; probe < size && pHash[slot].pObject; ++probe) slot = (slot + 1) % size;
      pHash[slot] = stTrackHashSlot{&group, object};
    }
  }
}

int stStaticScene::FindById(const void* key, stTrackObject** object, stTrackGroup** group) const {
  std::uint32_t id;
  // Copied bytewise, so the key record needs no particular alignment.
  std::memcpy(&id, static_cast<const std::uint8_t*>(key) + 8, 4);
  return FindById(id, object, group);
}

int stStaticScene::FindById(std::uint32_t id, stTrackObject** object, stTrackGroup** group) const {
  // Cleared first so that a miss leaves null. The return value cannot tell a hit from a miss: 0
  // may be a hit in the first slot, an empty first slot or a missing table.
  if (object) *object = nullptr;
  if (group) *group = nullptr;
  if (!pHash || dwHashSize == 0) return 0;
  std::uint32_t slot = TrackHashSlot(id, dwHashSize);
  int steps = 0;
  for (std::uint32_t probe = 0; probe < dwHashSize; ++probe) {
    const stTrackHashSlot& s = pHash[slot];
    // An empty slot proves the id absent, because insertion fills the first free slot on this same
    // path and entries are never removed singly.
    if (!s.pObject) return steps;
    if (s.pObject->dwVertexBase == id) {
      if (object) *object = s.pObject;
      if (group) *group = s.pGroup;
      return steps;
    }
    slot = (slot + 1) % dwHashSize;
    ++steps;
  }
  return steps;
}

bool stStaticScene::GetVertexArrays(float** x, float** y, float** z, std::uint32_t** colour) const {
  if (!pVertexBlock) return false;
  *x = pX;
  *y = pY;
  *z = pZ;
  *colour = pColour;
  return true;
}

bool stStaticScene::GetVertexArraysAndCount(float** x, float** y, float** z, std::uint32_t** colour,
                                            std::uint32_t* count) const {
  if (!GetVertexArrays(x, y, z, colour)) return false;
  *count = dwVertexCount;
  return true;
}

// The names are records of dwMaterialRecordSize bytes, so a caller steps by that size; a polygon's
// dwMaterial is already a byte offset into them.
bool stStaticScene::GetMaterialNames(const char** names) const {
  if (!pMaterialNames) return false;
  *names = pMaterialNames.get();
  return true;
}

bool stStaticScene::GetTrackObjects(stTrackObject** objects) const {
  if (!pObjects) return false;
  *objects = pObjects.get();
  return true;
}

bool stStaticScene::GetTrackObjectsAndCount(stTrackObject** objects, std::uint32_t* count) const {
  if (!GetTrackObjects(objects)) return false;
  *count = dwObjectCount;
  return true;
}

// Succeeds only once FinishLoad has run; decoding alone leaves no normals.
bool stStaticScene::GetVertexNormals(float** normals) const {
  if (!pNormals) return false;
  *normals = pNormals.get();
  return true;
}

bool stStaticScene::GetTrackGroups(stTrackGroup** groups) const {
  if (!pGroups) return false;
  *groups = pGroups.get();
  return true;
}

bool stStaticScene::GetTrackGroupsAndCount(stTrackGroup** groups, std::uint32_t* count) const {
  if (!GetTrackGroups(groups)) return false;
  *count = dwGroupCount;
  return true;
}

// Null or a pointer outside this scene's array gives -1, which PolygonByNumber turns back into
// null.
std::int32_t stStaticScene::PolygonNumber(const stTrackPolygon* p) const {
  if (!p || !pPolygons || p < pPolygons.get() || p >= pPolygons.get() + dwPolygonCount) return -1;
  // The array keeps file order, so the element distance is the file's own number.
  return std::int32_t(p - pPolygons.get());
}

stTrackPolygon* stStaticScene::PolygonByNumber(std::int32_t n) const {
  if (n < 0 || std::uint32_t(n) >= dwPolygonCount) return nullptr;
  return &pPolygons[n];
}
