// Building one level of a model from the objects its file describes: temporary full objects,
// the tree by object numbers, the kind of every object, conversion into the level's records,
// skinning and key binding.
#include <new>
#include <vector>

#include "engine/models/model/model_lib.h"
#include "platform/win32/process.h"

namespace {

// Turns the object blocks of one level into linked records. Each block first becomes a temporary
// full object in one array, so that the object numbers can be turned into pointers and the tree
// checked. The kinds are then settled, and the converter makes one record of its final kind per
// temporary. The last stage chains the records flat, root first, and prepares the skins. The check
// has to come before conversion, which walks child and sibling chains and would not end on a loop.
constexpr int kHrcLimit = 300;

void FillTemporary(ml_object& o, model_object_blocks& b, int level) {
  const model_object_header& h = b.header;
  o.flags = h.flags | kObjActive;
  o.alt_code = NameToCode(h.first_name);
  o.id = NameToCode(h.second_name);
  o.type = h.type;
  o.data = b.data;
  // The block gives up its pointer, so the data has one holder and the same block cannot supply it
  // twice.
  b.data = nullptr;
  o.index = h.number;
  o.radius = h.radius;
  o.rest_scale = h.rest_scale;
  o.rotation = h.rotation;
  o.rest_position = h.rest_position;
  if (level == 0 && !b.keys.empty()) {
    o.key_count = std::int32_t(b.keys.size());
    o.keys = new key_record[b.keys.size()];
    for (std::size_t i = 0; i < b.keys.size(); ++i) o.keys[i] = b.keys[i];
    o.keys->link_array(o.key_count);
  }
  if (!b.slots.empty()) {
    o.slot_count = std::int32_t(b.slots.size());
    o.slots = new ml_matslot[b.slots.size()];
    for (std::size_t i = 0; i < b.slots.size(); ++i) o.slots[i].decode(b.slots[i].data());
    o.slots_owned = 1;
  }
  if (h.kind == 5) o.flags |= kHeaderKind5;
  if (h.kind == 6) o.flags |= kHeaderKind6;
  o.ik_param = h.ik_param;
  o.ik_mode = h.ik_mode;
  o.ik_length = h.ik_values[0];
  o.ik_twist = h.ik_values[1];
  o.ik_reference = h.ik_values[3];
  o.pose = new ml_pose(h.pose);
}

// Parent, sibling and first child by object number.
void LinkByNumbers(ml_object* t, const std::vector<model_object_blocks>& b, int count) {
  for (int i = 0; i < count; ++i) {
    const model_object_header& h = b[i].header;
    int matches = 0;
    t[i].parent = t[i].sibling = t[i].child = nullptr;
    // A scan of the array per object, cut short once three matches are counted. A number no object
    // carries leaves the link null; if that cuts an object off, TreeIsSound rejects the level.
    for (int j = 0; j < count && matches < 3; ++j) {
      const std::int32_t n = t[j].index;
      if (h.parent != -1 && n == h.parent) t[i].parent = &t[j], ++matches;
      if (n == h.sibling) t[i].sibling = &t[j], ++matches;
      if (n == h.child) t[i].child = &t[j], ++matches;
    }
  }
}

// The tree from the root must reach every object once, each below the parent it names.
bool TreeIsSound(ml_object* t, int count, ml_head* root) {
  std::vector<char> seen(count, 0);
  std::vector<ml_head*> stack{root};
  int visited = 0;
  while (!stack.empty()) {
    ml_head* o = stack.back();
    stack.pop_back();
    // The subtraction gives the array index because LinkByNumbers sets links only to elements of
    // t.
    const int i = int(static_cast<ml_object*>(o) - t);
    if (seen[i]) return false;
    seen[i] = 1;
    ++visited;
    for (ml_head* c = o->child; c; c = c->sibling) {
      if (c->parent != o) return false;
      const int k = int(static_cast<ml_object*>(c) - t);
      if (seen[k]) return false;
      stack.push_back(c);
      // Marks are set when an object is popped, so a sibling loop would push forever without this
      // bound. With count 3 and a child that is its own sibling, the root counts 1 and the third
      // push makes 1 + 3 > 3, which ends it.
      if (visited + int(stack.size()) > count) return false;  // a sibling loop
    }
  }
  return visited == count;
}

// Level 0 is simple as a whole or not at all: with nine simple objects and one that is not, the
// bit is taken from all ten. The drawing relies on this when it asks just the root. Lower levels
// get the lod bit without a decision.
void DecideKinds(ml_object* t, int count, int level, int mode) {
  if (level == 0) {
    bool all_simple = true;
    for (int i = 0; i < count; ++i) {
      t[i].decide_kind(mode);
      all_simple = all_simple && (t[i].flags & kKindSimple);
    }
    if (!all_simple)
      for (int i = 0; i < count; ++i) t[i].flags &= ~kKindSimple;
  } else {
    for (int i = 0; i < count; ++i) t[i].flags |= kKindLod;
  }
  for (int i = 0; i < count; ++i) t[i].flags = (t[i].flags | kKindFull) & ~kObjConverted;
}

// Works in array order, whatever the tree order. An entry of made stays null until the temporary
// of that index is converted.
struct converter {
  ml_object* t;
  int count;
  std::vector<ml_head*> made;
  std::vector<ml_head*> flat;

  ml_head* one(ml_object& o) {
    ml_head* n = o.alloc_same_kind();
    if (!n) model_lib::error(0);
    o.copy_to(n);
    // The temporary's children are pointed at the new record, so a child converted later finds it
    // as its parent. Where children came first, o.child already leads to converted records and the
    // same loop corrects their parents.
    for (ml_head* c = o.child; c; c = c->sibling) c->parent = n;
    made[&o - t] = n;
    flat.push_back(n);
    return n;
  }

  // A first child with siblings brings its chain: group heads first, then the others.
  void chain(ml_object& first) {
    // Siblings mesh A, group B, mesh C come out as B, A, C. The sibling links are rewritten
    // afterwards because those in the temporaries still follow the old order.
    std::vector<ml_head*> order;
    for (int pass = 0; pass < 2; ++pass)
      for (ml_head* s = &first; s; s = s->sibling)
        if ((s->type == kObjGroup) == (pass == 0) && !made[static_cast<ml_object*>(s) - t])
          order.push_back(one(*static_cast<ml_object*>(s)));
    for (std::size_t i = 0; i < order.size(); ++i) order[i]->sibling = i + 1 < order.size() ? order[i + 1] : nullptr;
    if (first.parent && !order.empty()) first.parent->child = order[0];
  }

  void run() {
    made.assign(count, nullptr);
    for (int i = 0; i < count; ++i) {
      if (made[i]) continue;
      ml_object& o = t[i];
      // A later sibling meets none of the three branches and is left alone here; it is converted
      // with its chain when the first child's turn comes.
      const bool first_child = o.parent && o.parent->child == &o;
      if (first_child && o.sibling) {
        chain(o);
      } else if (first_child) {
        o.parent->child = one(o);
      } else if (!o.parent) {
        one(o);
      }
    }
  }
};

ml_level* MakeLevelRecord(int level, const model_dir_entry& entry, int count) {
  ml_level* l;
  if (level == 0) l = new (std::nothrow) ml_modelinfo(entry.name);
  else l = new (std::nothrow) ml_lodinfo(entry.name);
  if (!l) model_lib::error(0);
  l->object_count = count;
  return l;
}

// The flat list in conversion order, the root first.
void LinkFlatList(ml_level& l, std::vector<ml_head*>& flat, ml_head* root) {
  // Array order may put the root anywhere. {a, root, b} becomes {root, a, b}; the size stays the
  // same, so the index remains valid.
  for (std::size_t i = 1; i < flat.size(); ++i)
    if (flat[i] == root) flat.erase(flat.begin() + i), flat.insert(flat.begin(), root);
  for (std::size_t i = 0; i < flat.size(); ++i) {
    flat[i]->prev = i > 0 ? flat[i - 1] : nullptr;
    flat[i]->next = i + 1 < flat.size() ? flat[i + 1] : nullptr;
  }
  l.objects = root;
}

// Influences must name vertices of the mesh they deform.
void CheckInfluences(ml_head* objects) {
  for (ml_head* o = objects; o; o = o->next) {
    ml_bone_data* b = o->bone();
    for (int i = 0; b && b->influences && i < b->influence_count; ++i) {
      const ml_influence& inf = b->influences[i];
      // A null target is passed over without an error, so both finishers run this check after the
      // skin preparation.
      if (!inf.target || inf.vertex_count == 0) continue;
      const ml_mesh* m = inf.target->mesh();
      for (int k = 0; k < inf.vertex_count; ++k)
        if (!m || inf.indices[k] >= m->vertex_count) model_lib::error(1);
    }
  }
}

void FinishLevel0(ml_modelinfo& m) {
  m.level = 0;
  m.prepare_skin();
  CheckInfluences(m.objects);
  m.set_ownership(1);
  m.bind_keys();
  m.words2[0] = m.words2[1] = 0;
}

void FinishLowerLevel(ml_lodinfo& l, int level) {
  l.set_ownership(1);
  l.prepare_skin_lod(1);
  CheckInfluences(l.objects);
  if (l.objects && l.objects->is_lod()) l.objects->lod()->free_poses();
  l.level = level;
}

}  // namespace

ml_level* QVmodel_to_intern(int level, std::vector<model_object_blocks>& blocks, const model_dir_entry& entry,
                            int count, int mode) {
  if (count >= kHrcLimit) platform::FatalExit("QVmodel_to_intern", "too many objects in hrc!", -1);
  if (count < 1 || count != int(blocks.size())) model_lib::error(1);
  ml_object* t = new (std::nothrow) ml_object[count];
  if (!t) model_lib::error(0);
  t->link_array(count);
  ml_level* l = MakeLevelRecord(level, entry, count);
  ml_head* root_temp = nullptr;
  for (int i = 0; i < count; ++i) {
    FillTemporary(t[i], blocks[i], level);
    // Exactly one object may carry parent -1: a second is an error at once, none is an error after
    // the loop.
    if (blocks[i].header.parent != -1) continue;
    if (root_temp) model_lib::error(1);
    root_temp = &t[i];
  }
  if (!root_temp) model_lib::error(1);
  LinkByNumbers(t, blocks, count);
  if (count >= kMaxLevelObjects) model_lib::error(0);
  if (!TreeIsSound(t, count, root_temp)) model_lib::error(1);
  DecideKinds(t, count, level, mode);
  converter c{t, count, {}, {}};
  c.run();
  LinkFlatList(*l, c.flat, c.made[static_cast<ml_object*>(root_temp) - t]);
  if (level == 0) FinishLevel0(*static_cast<ml_modelinfo*>(l));
  else FinishLowerLevel(*static_cast<ml_lodinfo*>(l), level);
  for (int i = 0; i < count; ++i) t[i].ownership = 0;  // the converted objects took everything over
  delete[] t;
  return l;
}
