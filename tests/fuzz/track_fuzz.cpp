// Track and grid files: an input that starts with the grid magic is decoded as a ".map" over a
// few fixed groups, any other as a ".trk". A track that decodes must hold only references that
// stay inside what it allocated; it then gets its hash and a few collision walks.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/world/track/collision.h"
#include "engine/world/track/static_scene.h"
#include "engine/world/track/vis_map.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// The end is exclusive: a pointer just past the last polygon is refused.
bool InPolygons(const stStaticScene& s, const stTrackPolygon* p) {
  return p >= s.pPolygons.get() && p < s.pPolygons.get() + s.dwPolygonCount;
}

void CheckLinks(const stStaticScene& s) {
  for (std::uint32_t i = 0; i < s.dwPolygonCount; ++i) {
    const stTrackPolygon& p = s.pPolygons[i];
    if (!PolygonLinked(p.dwFlags)) continue;
    for (int e = 0; e < p.Corners(); ++e) {
      const TrackLink l = p.apLink[e];
      // An empty link is valid and means there is nothing to check at this corner.
      if (!l) continue;
      if (!LinkIsList(l)) {
        if (!InPolygons(s, LinkPolygon(l))) fuzz::Fail("a neighbour link points outside the polygons");
        continue;
      }
      stTrackPolygon* const* list = LinkList(l);
      if (list < s.pLinkTable.get() || list >= s.pLinkTable.get() + s.dwLinkCount) fuzz::Fail("a list link points outside the link table");
      for (; *list; ++list)
        if (list >= s.pLinkTable.get() + s.dwLinkCount || !InPolygons(s, *list)) fuzz::Fail("a link list runs wild");
    }
  }
}

// Tries at most four groups, which bounds the work a large track can cause. A centre where the
// collision can't be set up is skipped.
void Walk(stStaticScene& s) {
  for (std::uint32_t g = 0; g < s.dwGroupCount && g < 4; ++g) {
    const stTrackGroup& group = s.pGroups[g];
    coColliInfo ci;
    std::memset(&ci, 0, sizeof ci);
    if (!_InitCollision(&ci, &s, group.vCentre[0], group.vCentre[2])) continue;
    ci.vPos.x += 3.0f;
    ci.vPos.z -= 2.0f;
    _CollisionDetect(&ci);
    // Counted from the centre, the second walk ends at -2 in x and -2 in z, since 3 - 5 is -2.
    ci.vPos.x -= 5.0f;
    _CollisionDetectNoHeight(&ci);
    if (ci.iDepth != 0) fuzz::Fail("a walk left its depth behind");
  }
}

void Track(const std::uint8_t* data, std::size_t size) {
  stStaticScene s("", "fuzz");
  std::string why;
  if (!s.DecodeTrack(data, size, &why)) {
    if (why.empty()) fuzz::Fail("a refused track gave no reason");
    return;
  }
  // Comes before FinishLoad and the walks, so a bad link is reported by name before later code can
  // follow it.
  CheckLinks(s);
  s.FinishLoad();
  for (std::uint32_t i = 0; i < s.dwObjectCount && i < 64; ++i) {
    stTrackObject* o;
    s.FindById(s.pObjects[i].dwVertexBase, &o, nullptr);
  }
  // Asks with both result pointers null, which FindById has to accept.
  s.FindById(0xDEADBEEFu, nullptr, nullptr);
  Walk(s);
}

void Grid(const std::uint8_t* data, std::size_t size) {
  stTrackGroup groups[3] = {};
  // The ids are 1, 2 and 3, so these are the ones a grid can find among its groups.
  for (int i = 0; i < 3; ++i) groups[i].dwId = std::uint32_t(i + 1);
  CVisMapLists map("fuzz", groups, 3);
  std::string why;
  if (!map.Decode(data, size, &why)) return;
  const stVisCell* cell;
  // In x and z the factors count cells: 0 is the origin, 0.5 the middle of the first cell, -1 a
  // cell before the origin and 1e9 far outside. In y the factor is added unscaled.
  for (float f : {0.0f, 0.5f, 3.0f, -1.0f, 1e9f})
    if (map.CellAt(map.vOrigin[0] + f * map.vCellSize[0], map.vOrigin[1] + f, map.vOrigin[2] + f * map.vCellSize[2], &cell) &&
        cell->dwCountA + cell->dwCountB > 0 && !cell->ppGroups)
      fuzz::Fail("a cell with groups has no list");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::QuietMessageBoxes();
  std::vector<std::uint8_t> bytes(data, data + size);
  // An empty input reaches Track as a null pointer with size 0.
  const std::uint8_t* p = bytes.empty() ? nullptr : bytes.data();
  // The length is tested first so that memcmp has six bytes to read. The magic stays in the data
  // handed to Grid.
  if (size >= 6 && std::memcmp(data, "NOXMAP", 6) == 0)
    Grid(p, size);
  else
    Track(p, size);
  return 0;
}
