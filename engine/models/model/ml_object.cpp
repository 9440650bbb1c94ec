/*
 * Builds, copies and frees model hierarchy objects in three layouts that share one head, with the
 * kind bits in `flags` choosing the layout for each cast. Copies are shallow apart from the pose,
 * so source and copy point at the same arrays and carry the same ownership word until a caller
 * changes one of them. On release that word decides what goes: kOwnShared frees the per-instance
 * arrays, while kOwnData also frees the mesh, grid or bone behind `data`. Kind bits must therefore
 * match the layout really constructed before an object is copied by kind, deleted or destroyed in
 * place.
 */
#include "engine/models/model/ml_object.h"

#include <cstring>
#include <new>

#include "engine/display/records/mtr_records.h"
#include "engine/models/anim/record_links.h"

// Live counts move only in constructors and destructors; a memcpy into an object already
// constructed leaves them unchanged.
int ml_matslot::s_live = 0;
int ml_skin_pair::s_live = 0;
int ml_object::s_live = 0;
int ml_lodobject::s_live = 0;
int ml_simpleobject::s_live = 0;

ml_matslot::ml_matslot() : record{}, material_code(0), material(nullptr) { ++s_live; }
ml_matslot::~ml_matslot() { --s_live; }

// Takes bytes 0 to 31 raw and bytes 32 to 35 as the code; the last four bytes of the 40-byte
// record are not read. Using memcpy means the source needs no alignment.
void ml_matslot::decode(const std::uint8_t* b) {
  std::memcpy(record, b, 32);
  std::memcpy(&material_code, b + 32, 4);
  material = nullptr;
}

// Reads the old ownership word to carry kOwnKeep over, so the word must hold a value before the
// call. An earlier `points` array is dropped, not freed.
void ml_grid::init() {
  std::memset(record, 0, sizeof record);
  columns = rows = 0;
  points = nullptr;
  ownership = (ownership & kOwnKeep) | kOwnShared;
}

void ml_grid::release() {
  if (ownership & kOwnShared) {
    delete[] points;
    points = nullptr;
  }
}

ml_skin_pair::ml_skin_pair() : bone(nullptr), influence(nullptr), bone_object(nullptr) { ++s_live; }
ml_skin_pair::~ml_skin_pair() { --s_live; }

void ml_head::clear_head(std::uint32_t initial_flags) {
  flags = initial_flags;
  alt_code = id = type = 0;
  data = nullptr;
  parent = sibling = child = prev = next = nullptr;
  index = 0;
}

// `slots` sits at a different offset in each layout, hence the split by kind. The count is
// reported as 0 when the table is null, even if the stored slot_count is not, as happens after a
// release.
ml_matslot* ml_head::slot_table(std::int32_t* count) {
  ml_matslot* s = nullptr;
  std::int32_t n = 0;
  if (is_simple()) {
    s = simple()->slots;
    n = simple()->slot_count;
  } else if (is_lod()) {
    s = lod()->slots;
    n = lod()->slot_count;
  } else {
    s = full()->slots;
    n = full()->slot_count;
  }
  if (count) *count = s ? n : 0;
  return s;
}

// --- full objects ---

ml_object::ml_object() : ownership(0) {
  ++s_live;
  init();
}

ml_object::~ml_object() {
  release_data();
  --s_live;
}

// Resets without freeing, so pointers still held would be lost. The constructor zeroes `ownership`
// first because its kOwnKeep bit is read here.
void ml_object::init() {
  clear_head(kKindFull | kObjNormals | kObjActive);
  radius = 0.0f;
  rest_position = position = scale = rotation = {0.0f, 0.0f, 0.0f, 0.0f};
  rest_scale = {1.0f, 1.0f, 1.0f, 0.0f};
  scale = {1.0f, 1.0f, 1.0f, 0.0f};
  mat_identity(world);
  mat_identity(reference);
  slots_owned = slot_count = 0;
  slots = nullptr;
  twin_count = 0;
  twins = nullptr;
  track = nullptr;
  key_count = 0;
  keys = nullptr;
  skin_pairs = nullptr;
  skin_pair_count = skin_pair_room = 0;
  ik_param = ik_mode = ik_done = 0;
  ik_length = ik_twist = ik_reference = 0.0f;
  ik_word0 = ik_word1 = 0;
  pose = nullptr;
  ownership = (ownership & kOwnKeep) | kOwnShared;
  twins_in_block = false;
}

// Changes only the bits, not the layout: the object stays an ml_object until it is copied out. An
// ordinary mesh becomes simple in mode 0 and gets no kind bit in mode 2, which is_full() still
// accepts; everything else becomes full. The result is kKindFull or 0.
std::uint32_t ml_object::decide_kind(int mode) {
  flags &= ~(kKindMask | kObjConverted);
  const ml_mesh* m = mesh();
  if (m && m->subtype == kMeshOrdinary) {
    if (mode == 0) {
      flags |= kKindSimple;
      return 0;
    }
    if (mode == 2) return 0;
  }
  flags |= kKindFull;
  return kKindFull;
}

namespace {

void CopyHead(const ml_head& from, ml_head& to) {
  to.alt_code = from.alt_code;
  to.id = from.id;
  to.type = from.type;
  to.data = from.data;
  to.parent = from.parent;
  to.sibling = from.sibling;
  to.child = from.child;
  to.index = from.index;
}

ml_pose* CopyPose(const ml_pose* p) { return p ? new ml_pose(*p) : nullptr; }

// Everything of a full object but its links of the flat list, which the caller sets.
void CopyFull(const ml_object& from, ml_object& to) {
  // The memcpy below overwrites the whole record, so the target's links and flags are saved here
  // and put back.
  ml_head* prev = to.prev;
  ml_head* next = to.next;
  const std::uint32_t flags = to.flags;
  std::memcpy(static_cast<void*>(&to), static_cast<const void*>(&from), sizeof(ml_object));
  to.prev = prev;
  to.next = next;
  to.flags = flags;
  // The pose needs its own copy because release_data deletes it whatever the ownership word says.
  to.pose = CopyPose(from.pose);
}

}  // namespace

namespace {

// What both compact kinds take over from a full object: the head, the slots and ownership.
template <typename T>
void CopyCompact(const ml_object& from, T& to, std::uint32_t flags) {
  CopyHead(from, to);
  to.flags = flags & ~kKindFull;
  to.slots_owned = from.slots_owned;
  to.slot_count = from.slot_count;
  to.slots = from.slots;
  to.ownership = from.ownership;
}

}  // namespace

// The target must already have the layout this object's bits name, as alloc_same_kind and
// construct_same_kind provide by testing the bits in the same order.
void ml_object::copy_to(ml_head* target) const {
  const std::uint32_t f = flags & ~kObjConverted;
  if ((f & kKindSimple)) {
    ml_simpleobject* t = target->simple();
    CopyCompact(*this, *t, f);
    t->radius = radius;
    t->rest_position = rest_position;
    t->twin_count = twin_count;
    t->twins = twins;
    return;
  }
  if ((f & kKindLod)) {
    ml_lodobject* t = target->lod();
    CopyCompact(*this, *t, f);
    t->pose = CopyPose(pose);
    return;
  }
  ml_object* t = target->full();
  // Set before CopyFull, which keeps the target's flags, so the copy ends up without
  // kObjConverted.
  t->flags = f;
  CopyFull(*this, *t);
}

// Returns null when memory for the record runs out.
ml_head* ml_object::alloc_same_kind() const {
  if (flags & kKindSimple) return new (std::nothrow) ml_simpleobject;
  if (flags & kKindLod) return new (std::nothrow) ml_lodobject;
  return new (std::nothrow) ml_object;
}

// Objects made here end with destroy_object_in_place, since their memory is not their own
// allocation.
ml_head* ml_object::construct_same_kind(void* memory) const {
  if (flags & kKindSimple) return new (memory) ml_simpleobject;
  if (flags & kKindLod) return new (memory) ml_lodobject;
  return new (memory) ml_object;
}

void ml_object::link_array(int n) { link_in_order(this, n); }

namespace {

void FreeInstanceMaterials(ml_matslot* slots, std::int32_t n) {
  for (std::int32_t i = 0; i < n; ++i) {
    mtr_material* m = slots[i].material;
    // Only materials marked kOwnShared, ignoring kOwnKeep, belong to the instance; others are
    // merely unlinked.
    if (m && (m->dwOwnership & ~kOwnKeep) == kOwnShared) {
      m->free_texsets();
      delete m;
    }
    slots[i].material = nullptr;
  }
}

// A table not owned (`owned` other than 1) is left to its owner and only the pointer is cleared.
void FreeSlots(std::int32_t& owned, ml_matslot*& slots, std::int32_t count) {
  if (owned == 1 && slots) {
    FreeInstanceMaterials(slots, count);
    delete[] slots;
  }
  slots = nullptr;
}

// A bone of an instance: the influences' vertex lists belong to the library model.
void FreeSharedBone(ml_bone_data* b) {
  if (!b) return;
  for (int i = 0; b->influences && i < b->influence_count; ++i) {
    // Cleared before the delete so that destroying the bone cannot reach the lists.
    b->influences[i].indices = nullptr;
    b->influences[i].weights = nullptr;
  }
  delete b;
}

void FreeOwnedData(ml_head& o) {
  // `data` is a void pointer, so the type must select the cast before deletion.
  switch (o.type) {
    case kObjGrid:
      if (auto* g = static_cast<ml_grid*>(o.data)) {
        // ml_grid has no destructor, so its points must be released before the delete.
        g->release();
        delete g;
      }
      break;
    case kObjMesh:
      if (auto* m = static_cast<ml_mesh*>(o.data)) {
        m->free_arrays();
        delete m;
      }
      break;
    case kObjBone:
      delete static_cast<ml_bone_data*>(o.data);
      break;
    default:
      break;
  }
  o.data = nullptr;
}

template <typename T>
void FreeTwins(T& o) {
  if (!o.twins_in_block) delete[] o.twins;
  o.twins = nullptr;
}

}  // namespace

// kOwnShared is tested first and wins if both bits are set; with neither, only the pose is freed.
// Freed pointers are nulled, so the destructor may safely run this again after an explicit call.
void ml_object::release_data() {
  delete pose;
  pose = nullptr;
  if (ownership & kOwnShared) {
    FreeSlots(slots_owned, slots, slot_count);
    FreeTwins(*this);
    delete[] skin_pairs;
    skin_pairs = nullptr;
    if (type == kObjBone) FreeSharedBone(static_cast<ml_bone_data*>(data));
    if (type == kObjBone) data = nullptr;
    delete[] keys;
    keys = nullptr;
  } else if (ownership & kOwnData) {
    FreeOwnedData(*this);
    delete[] skin_pairs;
    skin_pairs = nullptr;
    // Forces FreeSlots to free the table, whatever the flag held before.
    slots_owned = 1;
    FreeSlots(slots_owned, slots, slot_count);
    delete[] keys;
    keys = nullptr;
    FreeTwins(*this);
  }
}

// --- level-of-detail objects ---

ml_lodobject::ml_lodobject() : ownership(0) {
  ++s_live;
  clear_head(kKindLod | kObjNormals | kObjActive);
  twin = nullptr;
  slots_owned = slot_count = 0;
  slots = nullptr;
  skin_pairs = nullptr;
  skin_pair_count = skin_pair_room = 0;
  pose = nullptr;
  ownership = (ownership & kOwnKeep) | kOwnShared;
}

ml_lodobject::~ml_lodobject() {
  release_data();
  --s_live;
}

// `twin` is only a link to the level-0 object and is not freed.
void ml_lodobject::release_data() {
  delete pose;
  pose = nullptr;
  if (ownership & kOwnShared) {
    FreeSlots(slots_owned, slots, slot_count);
    delete[] skin_pairs;
    skin_pairs = nullptr;
    if (type == kObjBone) {
      FreeSharedBone(static_cast<ml_bone_data*>(data));
      data = nullptr;
    }
  } else if (ownership & kOwnData) {
    FreeOwnedData(*this);
    delete[] skin_pairs;
    skin_pairs = nullptr;
    slots_owned = 1;
    FreeSlots(slots_owned, slots, slot_count);
  }
}

// --- simple objects ---

ml_simpleobject::ml_simpleobject() : ownership(0) {
  ++s_live;
  clear_head(kKindSimple | kObjNormals | kObjActive);
  radius = 0.0f;
  rest_position = {0.0f, 0.0f, 0.0f, 0.0f};
  slots_owned = slot_count = 0;
  slots = nullptr;
  twin_count = 0;
  twins = nullptr;
  ownership = (ownership & kOwnKeep) | kOwnShared;
  twins_in_block = false;
}

ml_simpleobject::~ml_simpleobject() {
  release_data();
  --s_live;
}

// No pose, skin pairs or bone handling is needed here: decide_kind gives this kind only to
// ordinary meshes, and the layout has no such fields.
void ml_simpleobject::release_data() {
  if (ownership & kOwnShared) {
    FreeSlots(slots_owned, slots, slot_count);
    FreeTwins(*this);
  } else if (ownership & kOwnData) {
    FreeOwnedData(*this);
    slots_owned = 1;
    FreeSlots(slots_owned, slots, slot_count);
    FreeTwins(*this);
  }
}

// --- by kind ---

void set_object_ownership(ml_head* o, std::uint32_t value) {
  if (o->is_simple()) o->simple()->set_ownership(value);
  else if (o->is_lod()) o->lod()->set_ownership(value);
  else o->full()->set_ownership(value);
}

std::uint32_t object_ownership(const ml_head* o) {
  ml_head* h = const_cast<ml_head*>(o);
  if (h->is_simple()) return h->simple()->ownership;
  if (h->is_lod()) return h->lod()->ownership;
  return h->full()->ownership;
}

// The source must really have the layout its bits name. A full object that decide_kind has just
// marked simple must use copy_to directly, or the memcpy would read the wrong layout. Compact
// copies also take the source's `prev` and `next`, so the caller has to relink them.
void copy_object(const ml_head* src, ml_head* dst) {
  ml_head* s = const_cast<ml_head*>(src);
  if (s->is_simple()) {
    std::memcpy(static_cast<void*>(dst), static_cast<const void*>(s), sizeof(ml_simpleobject));
    dst->flags &= ~kObjConverted;
  } else if (s->is_lod()) {
    std::memcpy(static_cast<void*>(dst), static_cast<const void*>(s), sizeof(ml_lodobject));
    dst->flags &= ~kObjConverted;
    dst->lod()->pose = s->lod()->pose ? new ml_pose(*s->lod()->pose) : nullptr;
  } else {
    s->full()->copy_to(dst);
  }
}

// The destructors are not virtual, so deleting through the head type would skip the release of
// owned data.
void delete_object(ml_head* o) {
  if (!o) return;
  if (o->is_simple()) delete o->simple();
  else if (o->is_lod()) delete o->lod();
  else delete o->full();
}

void destroy_object_in_place(ml_head* o) {
  if (!o) return;
  if (o->is_simple()) o->simple()->~ml_simpleobject();
  else if (o->is_lod()) o->lod()->~ml_lodobject();
  else o->full()->~ml_object();
}

namespace {

// Only full objects carry a world matrix and a position.
bool ReadObjectPoint(const ml_object* target, key_target_point which, vec4& out) {
  // Compact objects yield false and leave `out` untouched.
  if (!target->is_full()) return false;
  if (which == key_target_point::world_translation) {
    out = {target->world.m[12], target->world.m[13], target->world.m[14], 0.0f};
  } else {
    out = target->position;
  }
  return true;
}

}  // namespace

void install_key_target_reader() { set_key_target_reader(ReadObjectPoint); }

// A LOD object without a twin gets the identity matrix.
mat4 object_world(ml_head* o, const vec4& origin, const vec4& scale) {
  mat4 W;
  mat_identity(W);
  if (o->is_full()) return o->full()->world;
  ml_head* twin = o->is_lod() ? o->lod()->twin : o;
  if (twin && twin->is_full()) return twin->full()->world;
  if (twin && twin->is_simple()) {
    const vec4& p = twin->simple()->rest_position;
    // For example, origin.x 10, scale.x 2 and rest x 3 give a translation of 16; the matrix itself
    // stays unscaled and unrotated.
    W.m[12] = origin.x + scale.x * p.x, W.m[13] = origin.y + scale.y * p.y, W.m[14] = origin.z + scale.z * p.z;
  }
  return W;
}
