// Instances of a library's models (one memory block each, geometry shared with the model), the
// polygon sort by material, weighted skins, the light-carrying model and the library-wide
// setters.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <vector>

#include "engine/display/records/mtr_records.h"
#include "engine/models/model/model_lib.h"
#include "engine/models/model/mtr_lib.h"
#include "platform/win32/process.h"

namespace {

// Copies library models into instances, and holds the passes that run over one instance or the
// whole library. An instance's records are laid out by a cursor in one zeroed block whose size is
// counted beforehand, so what BlockSize adds up and what CopyLevel and create_instance take must
// change together. Level records are copied byte by byte first; links, skins and keys that still
// belong to the model are then replaced. destroy_instance releases what hangs outside the block
// and then frees it whole.
constexpr std::size_t kAlign = 16;

// Rounds up to a multiple of 16, which works because kAlign is a power of two: 1 and 16 give 16,
// 17 gives 32.
std::size_t Round(std::size_t n) { return (n + kAlign - 1) & ~(kAlign - 1); }

// Takes records from the instance's block in the order of use.
struct block_cursor {
  std::uint8_t* at;
  void* take(std::size_t n) {
    void* p = at;
    at += Round(n);
    return p;
  }
};

std::size_t BlockSize(const ml_modelinfo& m) {
  const int L = m.level_count;
  std::size_t n = Round(sizeof(ml_modelinfo)) + std::size_t(L > 1 ? L - 1 : 0) * Round(sizeof(ml_lodinfo));
  // Level 0 objects are counted at the size of the full kind even when simple, as CopyLevel takes
  // them. The L pointers per object are rounded one array at a time: three 4-byte pointers use 16
  // bytes, not 12.
  for (ml_head* o = m.objects; o; o = o->next) n += Round(sizeof(ml_object)) + Round(sizeof(ml_head*) * L);
  for (int j = 1; j < L; ++j)
    for (ml_head* o = m.levels[j] ? m.levels[j]->objects : nullptr; o; o = o->next) n += Round(sizeof(ml_lodobject));
  return n + Round(sizeof(ml_level*) * std::size_t(L + 2));
}

// An instance's bone: copies of the influences that move vertices, sharing their lists, and the
// model's inverse bind matrix by reference.
ml_bone_data* InstanceBone(const ml_bone_data& from) {
  ml_bone_data* b = new ml_bone_data;
  int n = 0;
  // The same test as in the loop below, so the array is exactly filled: vertex counts 4, 0, 7 give
  // two influences.
  for (int i = 0; from.influences && i < from.influence_count; ++i) n += from.influences[i].vertex_count > 0;
  if (n > 0) {
    b->influences = new ml_influence[n];
    int k = 0;
    for (int i = 0; i < from.influence_count; ++i) {
      const ml_influence& s = from.influences[i];
      if (s.vertex_count <= 0) continue;
      ml_influence& d = b->influences[k++];
      // The target travels as a code and not as a pointer, since the model's own target object is
      // not part of the instance; CopyLevel runs the skin preparation once all copies exist.
      d.target_code = s.target_code;
      d.vertex_count = s.vertex_count;
      d.indices = s.indices;
      d.weights = s.weights;
    }
    b->influence_count = n;
    b->link();
  }
  b->chain_root = from.chain_root;
  b->skinning = from.skinning;
  // Points into the model's bone, so the model has to outlive its instances.
  b->shared_inverse_bind = &from.bind_inverse();
  return b;
}

void CopyObjectForInstance(ml_head* src, ml_head* dst) {
  copy_object(src, dst);
  dst->flags |= kObjNormals;
  std::uint32_t own = kOwnShared | (object_ownership(src) & kOwnKeep);
  if (dst->is_full()) {
    ml_object* f = dst->full();
    // Skin pairs and twins belong to one set of objects, so the copy starts without them;
    // prepare_skin and link_lod_twins run later.
    f->skin_pairs = nullptr;
    f->skin_pair_count = f->skin_pair_room = 0;
    f->twins = nullptr;
    f->twin_count = 0;
    f->twins_in_block = false;
    f->slots_owned = 0;
    f->track = nullptr;
    if (f->key_count > 0 && f->keys) {
      // The key array is the instance's own, and its links are laid anew so that they run inside
      // it and not through the model's keys.
      key_record* k = new (std::nothrow) key_record[f->key_count];
      if (!k) platform::FatalExit("model_lib::create_instance", "Out of memory !\n", 1);
      std::copy(f->keys, f->keys + f->key_count, k);
      f->keys = k;
      f->keys->link_array(f->key_count);
    }
  } else if (dst->is_lod()) {
    dst->lod()->twin = nullptr;
    dst->lod()->skin_pairs = nullptr;
    dst->lod()->skin_pair_count = dst->lod()->skin_pair_room = 0;
    dst->lod()->slots_owned = 0;
  } else {
    dst->simple()->twins = nullptr;
    dst->simple()->twin_count = 0;
    dst->simple()->twins_in_block = false;
    dst->simple()->slots_owned = 0;
  }
  if (const ml_bone_data* b = src->bone()) dst->data = InstanceBone(*b);
  set_object_ownership(dst, own);
}

// The copies relinked through the map from model objects to their copies.
void Relink(const std::vector<ml_head*>& order, std::map<ml_head*, ml_head*>& to_copy) {
  // Looking up an object outside the list yields null, as the map makes an empty entry for it.
  auto map = [&](ml_head* p) -> ml_head* { return p ? to_copy[p] : nullptr; };
  for (std::size_t i = 0; i < order.size(); ++i) {
    ml_head* c = to_copy[order[i]];
    c->prev = i > 0 ? to_copy[order[i - 1]] : nullptr;
    c->next = i + 1 < order.size() ? to_copy[order[i + 1]] : nullptr;
    c->parent = map(order[i]->parent);
    c->sibling = map(order[i]->sibling);
    c->child = map(order[i]->child);
  }
}

}  // namespace

namespace {

ml_level* CopyLevel(model_lib* lib, int j, ml_level& from, block_cursor& cur) {
  if (from.object_count > kMaxLevelObjects) model_lib::error(3);
  ml_level* l;
  if (j == 0) {
    auto* m = new (cur.take(sizeof(ml_modelinfo))) ml_modelinfo;
    // The byte copy below overwrites the ownership word the constructor set, so it is saved first.
    const std::uint32_t keep = m->ownership;
    std::memcpy(static_cast<void*>(m), static_cast<const void*>(&from), sizeof(ml_modelinfo));
    m->ownership = (keep & kOwnKeep) | kOwnShared | kOwnOneBlock;
    l = m;
  } else {
    auto* d = new (cur.take(sizeof(ml_lodinfo))) ml_lodinfo;
    std::memcpy(static_cast<void*>(d), static_cast<const void*>(&from), sizeof(ml_lodinfo));
    d->ownership = kOwnShared | kOwnOneBlock;
    l = d;
  }
  l->library = lib;
  std::vector<ml_head*> order;
  std::map<ml_head*, ml_head*> to_copy;
  for (ml_head* o = from.objects; o; o = o->next) {
    void* room = cur.take(j == 0 ? sizeof(ml_object) : sizeof(ml_lodobject));
    ml_head* c;
    if (o->is_simple()) c = new (room) ml_simpleobject;
    else if (o->is_lod()) c = new (room) ml_lodobject;
    else c = new (room) ml_object;
    CopyObjectForInstance(o, c);
    order.push_back(o);
    to_copy[o] = c;
  }
  Relink(order, to_copy);
  l->objects = from.objects ? to_copy[from.objects] : nullptr;
  if (j == 0) {
    auto* m = static_cast<ml_modelinfo*>(l);
    // The byte copy brought the model's animations along; the instance starts with none.
    m->anims = m->current_anim = nullptr;
    m->anim_library = nullptr;
    m->prepare_skin();
    if (m->objects && m->objects->is_full()) m->objects->full()->free_poses();
    m->bind_keys();
  } else {
    auto* d = static_cast<ml_lodinfo*>(l);
    d->prepare_skin_lod(0);
    if (d->objects && d->objects->is_lod()) d->objects->lod()->free_poses();
  }
  l->flags |= kObjNormals;
  for (ml_head* o = l->objects; o; o = o->next) o->flags |= kObjNormals;
  return l;
}

}  // namespace

ml_modelinfo* model_lib::create_instance(const char* model_name, mtr_lib* materials, int mode) {
  ml_modelinfo* model = nullptr;
  for (ml_modelinfo* m = models; m && !model; m = static_cast<ml_modelinfo*>(m->next))
    if (names_equal(m->key.szName, model_name)) model = m;
  if (!model || !model->levels) return nullptr;
  const int L = model->level_count;
  std::uint8_t* block = static_cast<std::uint8_t*>(std::calloc(1, BlockSize(*model)));
  if (!block) return nullptr;
  block_cursor cur{block};
  ml_level** levels = nullptr;
  ml_modelinfo* inst = nullptr;
  std::vector<ml_level*> copies(L, nullptr);
  for (int j = 0; j < L; ++j) copies[j] = CopyLevel(this, j, *model->levels[j], cur);
  inst = static_cast<ml_modelinfo*>(copies[0]);
  // take(0) marks where the twin arrays start; the loop then reserves them one object at a time to
  // get the same rounding as BlockSize.
  ml_head** twins = static_cast<ml_head**>(cur.take(0));
  for (ml_head* o = inst->objects; o; o = o->next) cur.take(sizeof(ml_head*) * L);
  levels = static_cast<ml_level**>(cur.take(sizeof(ml_level*) * (L + 2)));
  for (int j = 0; j < L; ++j) levels[j] = copies[j];
  for (int j = 1; j < L; ++j) static_cast<ml_lodinfo*>(levels[j])->saved = inst;
  // 0x5FF covers bits 0 to 8 and bit 10, so bit 9 and those above 10 keep the model's value before
  // bits 0 and 1 are set.
  inst->clear_flags(0x5FF);
  inst->set_flags(3);
  inst->levels = levels;
  inst->level_count = L;
  // Twin arrays sit in the block, one per level-0 object, each rounded like every record.
  ml_head** cursor = twins;
  inst->link_lod_twins(cursor);
  inst->bind_materials(materials, mode);
  inst->level = -1;
  // The byte copy holds the model's neighbours, so both links are replaced before the instance
  // goes to the head of the list.
  inst->prev = nullptr;
  inst->next = instances;
  if (instances) instances->prev = inst;
  instances = inst;
  return inst;
}

namespace {

// Searches the list for m first, so a record of another list is left untouched and gives false.
// The head is a reference because removing the first record moves it.
bool Unlink(ml_modelinfo*& head, ml_modelinfo* m) {
  for (ml_modelinfo* p = head; p; p = static_cast<ml_modelinfo*>(p->next)) {
    if (p != m) continue;
    if (m->prev) m->prev->next = m->next;
    else head = static_cast<ml_modelinfo*>(m->next);
    if (m->next) m->next->prev = m->prev;
    m->prev = m->next = nullptr;
    return true;
  }
  return false;
}

}  // namespace

void model_lib::unlink_instance(ml_modelinfo* m) {
  if (!Unlink(instances, m) && Unlink(models, m)) --model_count;
}

void model_lib::destroy_instance(ml_modelinfo* inst) {
  if (!inst) return;
  unlink_instance(inst);
  if (!(inst->ownership & kOwnOneBlock)) {
    delete inst;
    return;
  }
  const int lower = inst->level_count > 1 ? inst->level_count - 1 : 0;
  // Keys and bones were allocated outside the block, so they have to go before the block that
  // points to them.
  inst->free_data();
  ml_modelinfo::s_live -= 1;  // the level records live in the block and have no destructor run
  ml_lodinfo::s_live -= lower;
  std::free(inst);
}

// --- polygons by material ---

namespace {

// Counts groups and not materials: those sharing a first texture take one place, and the 65th
// group is an error.
constexpr int kMaxLevelMaterials = 64;

// Materials count as one when their first texture sets start with the same texture.
const mtr_texture* FirstTexture(const mtr_material* m) {
  return m && m->pTexsets ? m->pTexsets->pFirst : nullptr;
}

bool SameMaterial(const mtr_material* a, const mtr_material* b) {
  if (a == b) return true;
  const mtr_texture* ta = FirstTexture(a);
  return ta && ta == FirstTexture(b);
}

// Distance to the end of the material library's list: larger stands earlier.
int ListRank(const mtr_material* m) {
  // In a list A, B, C the ranks are 3, 2, 1, so sorting by falling rank restores the list order.
  int n = 0;
  for (; m; m = m->pNext) ++n;
  return n;
}

struct level_materials {
  std::vector<mtr_material*> list;

  int position(const mtr_material* m) const {
    for (std::size_t i = 0; i < list.size(); ++i)
      if (SameMaterial(list[i], m)) return int(i);
    return int(list.size());  // no material: after every group
  }
  void add(mtr_material* m) {
    if (!m || position(m) < int(list.size())) return;
    if (int(list.size()) == kMaxLevelMaterials) model_lib::error(3);
    list.push_back(m);
  }
  void order() {
    std::stable_sort(list.begin(), list.end(),
                     [](const mtr_material* a, const mtr_material* b) { return ListRank(a) > ListRank(b); });
  }
};

mtr_material* SlotMaterial(ml_head* o, std::int32_t slot) {
  std::int32_t n = 0;
  ml_matslot* s = o->slot_table(&n);
  return slot >= 0 && slot < n ? s[slot].material : nullptr;
}

void SortLevel(ml_level& l) {
  // The first pass covers the whole level before anything is sorted, so all its meshes share one
  // group order. The polygons are changed in the mesh itself, so others sharing it see the new
  // order.
  level_materials mats;
  for (ml_head* o = l.objects; o; o = o->next) {
    ml_mesh* m = o->mesh();
    for (int i = 0; m && i < m->polygon_count; ++i) {
      m->polygons[i].material = SlotMaterial(o, m->polygons[i].slot);
      mats.add(m->polygons[i].material);
    }
  }
  mats.order();
  for (ml_head* o = l.objects; o; o = o->next) {
    ml_mesh* m = o->mesh();
    if (!m) continue;
    if (m->polygon_count > kMaxMeshPolygons) platform::FatalExit("modellib!", "polygon overflow!", -1);
    // With groups wood, iron, the materials iron, none, wood, iron get positions 1, 2, 0, 1 and
    // end as wood, iron, iron, none. Being stable, the sort keeps the former order inside a group.
    std::stable_sort(m->polygons, m->polygons + m->polygon_count, [&](const ml_polygon& a, const ml_polygon& b) {
      return mats.position(a.material) < mats.position(b.material);
    });
    for (int i = 0; i < m->polygon_count; ++i) {
      // Polygons of one group get the same pointer, so comparing pointers is enough to see a
      // change of material.
      const int p = mats.position(m->polygons[i].material);
      m->polygons[i].material = p < int(mats.list.size()) ? mats.list[p] : nullptr;
    }
  }
}

}  // namespace

void model_lib::sort_polygons(ml_modelinfo* inst) {
  if (!inst) return;
  for (int j = 0; j < (inst->levels ? inst->level_count : 1); ++j) {
    ml_level* l = inst->levels ? inst->levels[j] : inst;
    if (l) SortLevel(*l);
  }
}

void model_lib::mark_weighted_skins(ml_modelinfo* inst) {
  if (!inst) return;
  for (int j = 0; j < (inst->levels ? inst->level_count : 1); ++j) {
    ml_level* l = inst->levels ? inst->levels[j] : inst;
    for (ml_head* o = l ? l->objects : nullptr; o; o = o->next) {
      if (!o->mesh() || o->is_simple()) continue;
      ml_skin_pair* pairs = o->is_lod() ? o->lod()->skin_pairs : o->full()->skin_pairs;
      const int n = o->is_lod() ? o->lod()->skin_pair_count : o->full()->skin_pair_count;
      // One influence with weights is enough; the bit is set here but not taken away when none has
      // them.
      for (int i = 0; pairs && i < n; ++i)
        if (pairs[i].influence && pairs[i].influence->weights) o->flags |= kObjWeighted;
    }
  }
}

// --- the model that carries a light ---

ml_modelinfo* model_lib::make_anim_model(light* l) {
  ml_modelinfo* m = new (std::nothrow) ml_modelinfo;
  if (!m || !l) error(0);
  // A spot light needs a second object for its target, hung below the first in the tree and after
  // it in the flat list.
  const int n = l->type == kLightSpot ? 2 : 1;
  ml_object* objs[2] = {new (std::nothrow) ml_object, n == 2 ? new (std::nothrow) ml_object : nullptr};
  if (!objs[0] || (n == 2 && !objs[1])) error(0);
  if (n == 2) {
    objs[0]->child = objs[0]->next = objs[1];
    objs[1]->parent = objs[1]->prev = objs[0];
  }
  m->objects = objs[0];
  m->object_count = n;
  anim_object* a = new (std::nothrow) anim_object;
  if (!a) error(0);
  a->lights = l;
  a->light_count = 1;
  a->state = 0;  // the light is the world's: releasing the object frees nothing of it
  m->anims = m->current_anim = a;
  key_record* keys = new (std::nothrow) key_record[n];
  if (!keys) error(0);
  // Key 0 ties the first object to the light's position, key 1 the second to its target. The
  // light's old key array is released before this one takes its place.
  for (int i = 0; i < n; ++i) keys[i].set(objs[i], i == 0 ? kKeyTiesPosition : kKeyTiesTarget, 1);
  keys->link_array(n);
  delete[] l->keys;
  l->keys = keys;
  l->key_count = n;
  const float range = l->range;
  l->set_range_terms(range);
  objs[0]->radius = range;
  if (objs[1]) objs[1]->radius = range;
  return m;
}

// --- library-wide ---

void model_lib::bind_materials(mtr_lib* materials) {
  for (ml_modelinfo* m = models; m; m = static_cast<ml_modelinfo*>(m->next)) m->bind_materials(materials);
  // An instance is skipped while its level is above 0; the models above get the materials at any
  // level.
  for (ml_modelinfo* m = instances; m; m = static_cast<ml_modelinfo*>(m->next))
    if (m->level <= 0) m->bind_materials(materials);
}

void model_lib::bind_anims(anim_lib* list) {
  // Each library in the chain is offered to models and instances alike under its own name; a null
  // list does nothing.
  for (anim_lib* a = list; a; a = a->next) {
    for (ml_modelinfo* m = models; m; m = static_cast<ml_modelinfo*>(m->next)) m->bind_anim(a, a->name, 0, 0);
    for (ml_modelinfo* m = instances; m; m = static_cast<ml_modelinfo*>(m->next)) m->bind_anim(a, a->name, 0, 0);
  }
}

// Reaches the models alone; the call is not passed on to instances already made.
void model_lib::set_lod_table(float* table) {
  for (ml_modelinfo* m = models; m; m = static_cast<ml_modelinfo*>(m->next)) m->set_lod_table(table);
}

void model_lib::set_flags(std::uint32_t bits) {
  for (ml_modelinfo* m = models; m; m = static_cast<ml_modelinfo*>(m->next)) m->set_flags(bits);
}

void model_lib::clear_flags(std::uint32_t bits) {
  for (ml_modelinfo* m = models; m; m = static_cast<ml_modelinfo*>(m->next)) m->clear_flags(bits);
}
