#pragma once
// The visible list of one view: what the view can see, in the order the drawing passes read it
// (track entries first, then the world's objects in handle order), with the depth buckets that
// give the object pass its far-to-near order.
#include <cstdint>

#include "engine/world/zolvane.h"

class CViewObject;
struct stTrackGroup;

// Entry kinds.
enum : std::int32_t {
  kVisibleInstance = 1,
  kVisibleTrack = 2,
  kVisibleAnimatedInstance = 3,  // an instance whose animation record asks for its own pass
  kVisibleRigid = 4,
  kVisibleQuad = 5,
};

// One entry; what each field holds depends on the kind:
//   track:    item the stTrackObject, data its first polygon (the drawing pass advances it),
//             extra left for the drawing pass (its first vertex index), count its polygon count,
//             owner the stTrackGroup;
//   rigid:    item the node (stRmlNode), data the node's polygons at the level, extra the
//             level's first vertex, count its polygon count, owner the stRigidModel;
//   instance: item the ml_modelinfo, the rest 0;
//   quad:     item the stQuadRecord, the rest 0 (owner not written).
struct stVisibleEntry {
  std::int32_t iKind;
  void* pItem;
  const void* pData;
  std::int32_t iExtra;
  std::int32_t iCount;
  void* pOwner;
};

// A node of a depth bucket's chain: the entries of one object.
struct stDepthNode {
  float fKey;
  std::int32_t iFirst;  // index of the object's first entry
  std::int32_t iCount;  // entries written for it (1 for instances and quads)
  stDepthNode* pNext;
};

// Sections of the list, for the counts.
enum : int { kSectionTrack, kSectionRigid, kSectionInstance, kSectionQuad, kSectionCount };

// The engine's fixed arrays: no allocation per build.
struct stVisibleList {
  static constexpr int kEntries = 5000;
  static constexpr int kSectionLimit = 4998;  // entries of one section
  static constexpr int kBuckets = 272;
  static constexpr int kNodes = 2048;

  stVisibleEntry aEntries[kEntries];
  std::int32_t aiSection[kSectionCount];  // entries per section
  std::int32_t iTotal;
  stDepthNode* apBucket[kBuckets];  // chain heads, farthest first within a chain; null = empty
  stDepthNode aNodes[kNodes];
  std::int32_t iNodesUsed;
  float fBucketScale;  // b = 1 / ceil(|far| / 256): bucket = whole part of key x b
};

// The list the engine's views are built into.
extern stVisibleList g_VisibleList;

// Which counters of a view's stRenderStats the builder adds to (the drawing passes leave them
// alone).
enum : int {
  kStatTrackEntries = 0,
  kStatTrackClipped = 1,
  kStatRigidParts = 7,
  kStatRigidClipped = 8,
  kStatRigidLevel0 = 13,  // 13 + level, levels 0-5
  kStatInstances = 19,
  kStatInstancesClipped = 20,
};

// Fills `list` for the view from the world's track groups and object handles. The view needs a
// camera and a viewport prepared for this frame (viewport::prepare). A full list ends the
// process with "MAX_VISIB_MODELS" under "OVERFLOW" (exit code 1).
void BuildVisibleList(CViewObject& view, CWorld* world, stVisibleList& list = g_VisibleList);

// Walks the buckets from far to near: every node of bucket 271 down to bucket 0, each chain
// in order. `visit` returns false to stop.
template <class Visit>
void ForEachFarToNear(const stVisibleList& list, Visit visit) {
  for (int b = stVisibleList::kBuckets - 1; b >= 0; --b)
    for (const stDepthNode* n = list.apBucket[b]; n; n = n->pNext)
      if (!visit(*n)) return;
}
