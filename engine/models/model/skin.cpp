// Skinning references of a level: bone influences bound to their meshes, the meshes' skin
// pairs, and the bind pose.
#include <new>

#include "engine/models/model/ml_modelinfo.h"
#include "platform/win32/process.h"

namespace {

// Hands back the array pointer by reference so AddPair can allocate straight into the mesh, and
// points count and room at the fields beside it. An object that is not a lod is taken as full, so
// simple ones must be turned away first.
ml_skin_pair*& PairArray(ml_head* o, std::int32_t*& count, std::int32_t*& room) {
  if (o->is_lod()) {
    count = &o->lod()->skin_pair_count;
    room = &o->lod()->skin_pair_room;
    return o->lod()->skin_pairs;
  }
  count = &o->full()->skin_pair_count;
  room = &o->full()->skin_pair_room;
  return o->full()->skin_pairs;
}

// Influences on `target` over all bones of the level: the room its pair array needs.
std::int32_t InfluencesOn(ml_head* objects, const ml_head* target) {
  std::int32_t n = 0;
  for (ml_head* o = objects; o; o = o->next)
    if (ml_bone_data* b = o->bone())
      for (int i = 0; b->influences && i < b->influence_count; ++i)
        if (b->influences[i].target == target) ++n;
  return n;
}

// The first pair for a mesh sizes its array by counting, and later ones append. With two bones
// holding 3 and 2 influences on one mesh, room is 5 and the fifth pair fills it.
void AddPair(ml_head* objects, ml_head* target, ml_head* bone_object, ml_influence* inf) {
  ml_bone_data* bone = bone_object->bone();
  if (target->is_simple()) return;  // simple levels carry no skins
  std::int32_t* count;
  std::int32_t* room;
  ml_skin_pair*& pairs = PairArray(target, count, room);
  if (!pairs) {
    *room = InfluencesOn(objects, target);
    pairs = new (std::nothrow) ml_skin_pair[*room];
    if (!pairs) platform::FatalExit("ml_modelinfo::clc_skin_refs", "Out of memory!", 1);
    *count = 0;
  }
  // Once the array is full, another pass over the same level adds nothing instead of writing past
  // the end.
  if (*count >= *room) return;
  pairs[*count].bone = bone;
  pairs[*count].influence = inf;
  pairs[*count].bone_object = bone_object;
  ++*count;
}

// Targets come first: both the counting and the pairing read the pointers that
// resolve_bone_targets sets.
void PrepareLevel(ml_head* objects) {
  resolve_bone_targets(objects);
  clc_skin_refs(objects);
}

}  // namespace

// The first object in list order whose id equals the code wins. A code without a match leaves the
// target null, and clc_skin_refs skips that influence.
void resolve_bone_targets(ml_head* objects) {
  for (ml_head* o = objects; o; o = o->next) {
    ml_bone_data* b = o->bone();
    for (int i = 0; b && b->influences && i < b->influence_count; ++i) {
      ml_influence& inf = b->influences[i];
      inf.target = nullptr;
      for (ml_head* x = objects; x && !inf.target; x = x->next)
        if (x->id == inf.target_code) inf.target = x;
    }
  }
}

void clc_skin_refs(ml_head* objects) {
  for (ml_head* o = objects; o; o = o->next) {
    ml_bone_data* b = o->bone();
    for (int i = 0; b && b->influences && i < b->influence_count; ++i)
      if (ml_head* target = b->influences[i].target) AddPair(objects, target, o, &b->influences[i]);
  }
}

// The head object's kind stands for the whole level: an empty list, or a head that is not full,
// gets its pairs but no bind pose.
void ml_modelinfo::prepare_skin() {
  PrepareLevel(objects);
  if (!objects || !objects->is_full()) return;
  mat4 I;
  objects->full()->calc_bind_pose(mat_identity(I), nullptr, ownership);
}

void ml_lodinfo::prepare_skin_lod(int value) {
  PrepareLevel(objects);
  if (!objects || !objects->is_lod()) return;
  mat4 I;
  objects->lod()->calc_bind_pose(mat_identity(I), nullptr, value, ownership);
}
