/*
 * Keeps a model's object list, its lower detail levels, and the materials and animation bound to
 * them. link_lod_twins ties objects with the same id across levels into arrays, which the material
 * and texture calls then walk to reach the copies. Animation takes two steps: bind_anim_lib fills
 * the library's tables by object and animation index, and set_curanim reads each full object's
 * track from them. The kModelTransformed flag guards the matrices: calc_transform skips the walk
 * while it is set, so a change of placement has to clear it first.
 */
#include "engine/models/model/ml_modelinfo.h"

#include <cmath>
#include <cstring>
#include <new>

#include "engine/display/records/mtr_records.h"
#include "engine/models/geometry/camera.h"
#include "engine/models/model/model_lib.h"
#include "engine/models/model/mtr_lib.h"
#include "engine/world/render_context.h"
#include "platform/win32/process.h"

// Counts of living instances. The default constructors delegate to the named ones, so each
// instance is counted once.
int ml_lodinfo::s_live = 0;
int ml_modelinfo::s_live = 0;

namespace {

// Overwrites the list pointers without freeing anything, so it suits a new level or one whose
// objects have already been released.
void ClearLevelHead(ml_level& l, std::uint32_t flags, const char* name) {
  l.flags = flags;
  l.key.set(name ? name : "");
  l.level = -1;
  l.library = nullptr;
  l.objects = nullptr;
  l.object_count = 0;
  l.prev = l.next = nullptr;
}

// Objects of a level in list order.
template <typename F>
void ForEachObject(ml_head* first, F f) {
  for (ml_head* o = first; o; o = o->next) f(o);
}

}  // namespace

// --- lower levels ---

ml_lodinfo::ml_lodinfo() : ml_lodinfo(nullptr) {}

ml_lodinfo::ml_lodinfo(const char* name) : ownership(0) {
  ++s_live;
  ClearLevelHead(*this, kKindLod | kObjActive, name);
  // Has to follow ClearLevelHead, which leaves level at -1.
  level = 0;
  saved = nullptr;
  words[0] = words[1] = words[2] = 0;
  ownership = (ownership & kOwnKeep) | kOwnShared;
}

ml_lodinfo::~ml_lodinfo() {
  for (ml_head* o = objects; o;) {
    // The link is read first because the object is gone after the delete.
    ml_head* n = o->next;
    delete_object(o);
    o = n;
  }
  objects = nullptr;
  --s_live;
}

void ml_lodinfo::set_ownership(std::uint32_t value) {
  ForEachObject(objects, [&](ml_head* o) { set_object_ownership(o, value); });
  // The objects get the value as passed, while the level's own kOwnKeep bit survives any new
  // value.
  ownership = value | (ownership & kOwnKeep);
}

// --- models ---

ml_modelinfo::ml_modelinfo() : ml_modelinfo(nullptr) {}

ml_modelinfo::ml_modelinfo(const char* name) : ownership(0) {
  ++s_live;
  install_key_target_reader();
  // Set before init, which carries the key across its own clearing.
  key.set(name ? name : "");
  init();
  words4[0] = words4[1] = 0;
  word5 = word6 = 0;
  words7[0] = words7[1] = 0;
  ownership = (ownership & kOwnKeep) | kOwnShared;
}

void ml_modelinfo::init() {
  // ClearLevelHead blanks the key, so it is saved here and put back afterwards. The other pointers
  // are dropped without being freed.
  const name_key k = key;
  ClearLevelHead(*this, kObjNormals | kObjActive, nullptr);
  key = k;
  saved = 0.0f;
  position = {0.0f, 0.0f, 0.0f, 0.0f};
  angles[0] = angles[1] = angles[2] = 0.0f;
  word0 = 0;
  scale = {1.0f, 1.0f, 1.0f, 0.0f};
  matrix = nullptr;
  minus_one = -1.0f;
  anims = current_anim = nullptr;
  word1 = 0;
  std::memset(words2, 0, sizeof words2);
  level_count = 0;
  lod_table = nullptr;
  levels = nullptr;
  curve = nullptr;
  word3 = -1;
  shadow_test = 0;
  light_factor = 1.0f;
  shadow_caster = shadow_model = nullptr;
  anim_library = nullptr;
}

ml_modelinfo::~ml_modelinfo() {
  if (library && levels) library->unlink_instance(this);
  // Entry 0 stands for the model itself, so deletion starts at 1. Levels marked kModelKeepLevel
  // are left alive for whoever else holds them.
  for (int i = 1; levels && i < level_count; ++i) {
    ml_level* l = levels[i];
    if (!l || l == this || (l->flags & kModelKeepLevel)) continue;
    delete static_cast<ml_lodinfo*>(l);
  }
  delete[] levels;
  levels = nullptr;
  // Gives back the binding counted in bind_anim_lib; the test keeps the count from going below
  // zero.
  if (anims && anim_library && anim_library->bind_count > 0) --anim_library->bind_count;
  for (ml_head* o = objects; o;) {
    ml_head* n = o->next;
    delete_object(o);
    o = n;
  }
  objects = nullptr;
  if (curve) {
    curve->free_keys();
    delete curve;
  }
  --s_live;
}

void ml_modelinfo::free_data() {
  if (library) library->unlink_instance(this);
  // Cleared so that the destructor does not unlink the model a second time.
  library = nullptr;
  for (int i = level_count - 1; i >= 0; --i) {
    // Without a level table, entry 0 is taken to be the model itself.
    ml_level* l = levels ? levels[i] : (i == 0 ? this : nullptr);
    if (!l) continue;
    ForEachObject(l->objects, [](ml_head* o) { destroy_object_in_place(o); });
    l->objects = nullptr;
  }
  // With a level count of 0 the loop above does not run, so the model's own objects are destroyed
  // here.
  if (level_count == 0) ForEachObject(objects, [](ml_head* o) { destroy_object_in_place(o); });
  objects = nullptr;
}

// --- binding ---

namespace {

mtr_material* FindMaterial(mtr_lib* lib, std::int32_t code) {
  for (mtr_material* m = lib->materials; m; m = m->pNext)
    if (m->iWord68 == code) return m;
  return nullptr;
}

void BindSlots(ml_head* o, mtr_lib* lib) {
  std::int32_t n = 0;
  ml_matslot* s = o->slot_table(&n);
  // A slot whose code is not in the library keeps the material it had, so several libraries can be
  // bound one after another.
  for (std::int32_t i = 0; i < n; ++i)
    if (mtr_material* m = FindMaterial(lib, s[i].material_code)) s[i].material = m;
}

// The object and its copies in the lower levels.
template <typename F>
void ForObjectAndTwins(ml_head* o, F f) {
  f(o);
  ml_head** twins = nullptr;
  std::int32_t n = 0;
  if (o->is_simple()) {
    twins = o->simple()->twins;
    n = o->simple()->twin_count;
  } else if (o->is_full()) {
    twins = o->full()->twins;
    n = o->full()->twin_count;
  }
  // Entry 0 is the object itself, already handled above. Before link_lod_twins has run there is no
  // array, and only the object is visited.
  for (std::int32_t i = 1; twins && i < n; ++i)
    if (twins[i]) f(twins[i]);
}

}  // namespace

void ml_modelinfo::bind_materials(mtr_lib* materials, int) {
  if (!materials) return;
  ForEachObject(objects, [&](ml_head* o) {
    if (o->type != kObjGrid && o->type != kObjMesh) return;
    ForObjectAndTwins(o, [&](ml_head* x) { BindSlots(x, materials); });
  });
}

// Returns 0 if there is no library or it has no animations loaded, and 1 otherwise. It leaves the
// objects' tracks alone; set_curanim assigns those.
int ml_modelinfo::bind_anim_lib(anim_lib* animations, model_lib* models) {
  anims = animations ? animations->loaded : nullptr;
  if (!anims) return 0;
  anim_library = animations;
  if (animations->bind_count > 0 && models) {
    // Renumber after the first model bound to the library, whose numbering the tables follow.
    for (ml_modelinfo* other = models->instances; other; other = static_cast<ml_modelinfo*>(other->next)) {
      // Models with the same key code, this one included, are passed over. The first with a
      // different key supplies the numbering and ends the search.
      if (other->key.iCode == key.iCode) continue;
      ForEachObject(other->objects, [&](ml_head* src) {
        for (ml_head* o = objects; o; o = o->next)
          if (o->id == src->id) {
            o->index = src->index;
            break;
          }
      });
      break;
    }
  }
  // Raised after the check above, so the first model bound keeps its own numbering.
  ++animations->bind_count;
  // The tables are filled once per library. Later models can share them because their objects have
  // just taken over the same indices.
  if (animations->has_tables()) return 1;
  const int anim_count = animations->loaded_count;
  ForEachObject(objects, [&](ml_head* o) {
    if (o->index < 0 || o->index >= kAnimBindingTables) return;  // no table for such objects
    void** table = nullptr;
    for (anim_object* a = animations->loaded; a; a = a->next) {
      void* found = nullptr;
      if (a->packed()) {
        // Packed animations keep their tracks in an array, the others in a linked list of nodes.
        // In both the first entry with the object's id is used.
        for (int i = 0; i < a->node_count && !found; ++i)
          if (a->tracks[i].object_code == o->id) found = &a->tracks[i];
      } else {
        for (anim_node* n = a->nodes; n && !found; n = n->next)
          if (n->object_code == o->id) found = n;
      }
      if (!found) continue;
      // The table is created on the first track found, so an object that no animation moves gets
      // none. With 5 animations loaded it has 15 places, and an index of 15 or more is left out.
      if (!table) table = animations->make_table(o->index, anim_count + 10);
      if (table && a->index >= 0 && a->index < anim_count + 10) table[a->index] = found;
    }
  });
  return 1;
}

int ml_modelinfo::bind_anim(anim_lib*, const char* name, int, int) {
  (void)NameToCode(name);
  return 0;
}

int ml_modelinfo::set_curanim(std::int32_t code) {
  // bind_anim_lib may have stored any place in the list, so it is rewound before the search.
  if (!anims) return 1;
  while (anims->prev) anims = anims->prev;
  current_anim = nullptr;
  if (code != 0) {
    for (anim_object* a = anims; a && !current_anim; a = a->next)
      if (a->key.iCode == code) current_anim = a;
    // An unknown code ends the program; code 0 is the way to select no animation.
    if (!current_anim) platform::FatalExit("ml_modelinfo::set_curanim", "animation not found!", 1);
  }
  anim_lib* lib = anim_library ? anim_library : anims->owner;
  ForEachObject(objects, [&](ml_head* o) {
    if (!o->is_full()) return;
    // A null track sends the object back to the unanimated paths of transform_vertices.
    o->full()->track = current_anim && lib ? lib->binding(o->index, current_anim->index) : nullptr;
  });
  if (!current_anim) return 1;
  for (int i = 0; current_anim->lights && i < current_anim->light_count; ++i) {
    light& l = current_anim->lights[i];
    for (int k = 0; l.keys && k < l.key_count; ++k) {
      // Cleared first, so a key whose object is not in this model is left without a target instead
      // of pointing into another model.
      l.keys[k].target = nullptr;
      for (ml_head* o = objects; o; o = o->next)
        if (o->is_full() && o->id == l.keys[k].target_code) {
          l.keys[k].target = o->full();
          break;
        }
    }
  }
  return 1;
}

// out needs room for light_count pointers. They point into the current animation, so they hold
// only as long as that animation does.
int ml_modelinfo::update_anim_objects(light** out, const mat4& m) {
  if (!(flags & kObjActive) || !current_anim) return 0;
  int n = 0;
  for (int i = 0; current_anim->lights && i < current_anim->light_count; ++i) {
    current_anim->lights[i].evaluate(m);
    out[n++] = &current_anim->lights[i];
  }
  return n;
}

void ml_modelinfo::bind_keys() {
  ForEachObject(objects, [&](ml_head* o) {
    if (!o->is_full()) return;
    ml_object* f = o->full();
    // A key without a match keeps its former target, unlike the light keys in set_curanim. With
    // duplicate ids the last object in the list wins.
    for (int k = 0; f->keys && k < f->key_count; ++k)
      for (ml_head* x = objects; x; x = x->next)
        if (x->is_full() && x->id == f->keys[k].target_code) f->keys[k].target = x->full();
  });
}

void ml_modelinfo::link_lod_twins(ml_head**& cursor) {
  // A model without levels still gets arrays of one entry, which holds the object itself.
  const int n = level_count > 0 ? level_count : 1;
  ForEachObject(objects, [&](ml_head* o) {
    ml_head** twins = cursor;
    // With a cursor the arrays are cut from one block supplied by the caller, n pointers for each
    // object: 10 objects and 3 levels use 30. Without one, each array is allocated separately.
    if (cursor) cursor += n;
    else twins = new ml_head*[n];
    twins[0] = o;
    for (int i = 1; i < n; ++i) {
      twins[i] = nullptr;
      ml_level* l = levels ? levels[i] : nullptr;
      for (ml_head* x = l ? l->objects : nullptr; x && !twins[i]; x = x->next)
        if (x->id == o->id) twins[i] = x;
      if (!twins[i]) continue;
      // The way back from the copy to its object, which transform_vertices_simple needs for the
      // position.
      if (twins[i]->is_lod()) twins[i]->lod()->twin = o;
      if (o->is_simple()) twins[i]->flags |= kKindSimple;
    }
    if (o->is_simple()) {
      // Arrays cut from a block belong to the block's owner, so only separately allocated ones are
      // deleted. The flag set below records which kind the new one is.
      delete[] (o->simple()->twins_in_block ? nullptr : o->simple()->twins);
      o->simple()->twins = twins;
      o->simple()->twin_count = n;
      o->simple()->twins_in_block = cursor != nullptr;
    } else {
      ml_object* f = o->full();
      if (!f->twins_in_block) delete[] f->twins;
      f->twins = twins;
      f->twin_count = n;
      f->twins_in_block = cursor != nullptr;
    }
  });
}

// --- placement and transform ---

void ml_modelinfo::set_position(const vec4& v) {
  position = v;
  if (objects && objects->is_full()) {
    ml_object* r = objects->full();
    // The model's position now places the root, so an offset left in its rest position would be
    // added on top.
    r->rest_position.x = r->rest_position.y = r->rest_position.z = 0.0f;
  } else if (objects && objects->is_simple()) {
    ml_simpleobject* r = objects->simple();
    r->rest_position.x = r->rest_position.y = r->rest_position.z = 0.0f;
  }
  // Without this the call below would return at once and keep the old matrices.
  clear_flags(kModelTransformed);
  calc_transform(0.0f);
}

void ml_modelinfo::set_matrix(mat4* m) {
  // Only the pointer is kept, so the matrix must outlive its use here. The new placement takes
  // effect at the next calc_transform.
  matrix = m;
  flags &= ~kModelTransformed;
}

mat4& ml_modelinfo::placement(mat4& out, mat4& inv) const {
  if (matrix) {
    out = *matrix;
  } else {
    const float a = angles[0], b = angles[1], c = angles[2];
    const float ca = std::cos(a), sa = std::sin(a), cb = std::cos(b), sb = std::sin(b), cc = std::cos(c),
                sc = std::sin(c);
    // Turns about x first, then y, then z, for row vectors. With only angles[2] at 90 degrees, the
    // first row is (0, 1, 0), so the x axis goes to y.
    const float m[16] = {cc * cb, cb * sc, -sb, 0.0f,
                         cc * sb * sa - sc * ca, sc * sb * sa + cc * ca, cb * sa, 0.0f,
                         cc * sb * ca + sc * sa, sc * sb * ca - cc * sa, cb * ca, 0.0f,
                         0.0f, 0.0f, 0.0f, 1.0f};
    std::memcpy(out.m, m, sizeof m);
  }
  // position also replaces the translation of a matrix given through set_matrix.
  out.m[12] = position.x;
  out.m[13] = position.y;
  out.m[14] = position.z;
  mat_identity(inv);
  // The transpose is the inverse only for a pure rotation. Scale is therefore kept out of this
  // matrix and handed to the walk separately.
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) inv.m[r * 4 + c] = out.m[c * 4 + r];
  for (int j = 0; j < 3; ++j)
    inv.m[12 + j] = -(position.x * inv.m[j] + position.y * inv.m[4 + j] + position.z * inv.m[8 + j]);
  return out;
}

// Billboard and camera-aligned roots are placed without the walk; true when done.
bool ml_modelinfo::transform_root_special() {
  ml_mesh* m = objects ? objects->mesh() : nullptr;
  if (!m || !objects->is_full()) return false;
  ml_object* r = objects->full();
  if (m->subtype == kMeshCameraAligned) {
    r->flags &= ~0x10u;
    const camera* cam = current_render_context ? current_render_context->cur_camera : nullptr;
    // With no current camera the rotation from the last call stays.
    if (cam) r->world = cam->billboard;
    r->world.m[12] = r->rest_position.x;
    r->world.m[13] = r->rest_position.y;
    r->world.m[14] = r->rest_position.z;
  } else if (m->subtype == kMeshBillboard) {
    // billboard_matrix reads the object's own position, so the model's is copied there.
    r->position = position;
  } else {
    return false;
  }
  flags |= kModelTransformed;
  r->scale = scale;
  return true;
}

void ml_modelinfo::calc_transform(float t) {
  // Comes before the flag test, so a root that follows the camera is placed again at each call,
  // even if the model has not moved.
  if (!objects || transform_root_special()) return;
  if (flags & kModelTransformed) return;
  flags |= kModelTransformed;
  // Simple objects are drawn straight from their rest position and need no matrices.
  if (objects->is_simple()) return;
  if (level > 0 && levels && level < level_count && levels[level]) {
    const ml_level* l = levels[level];
    // A level made of a single null object has nothing to draw, so the walk is saved.
    if (l->object_count == 1 && l->objects && l->objects->type == kObjNull) return;
  }
  mat4 A, B;
  placement(A, B);
  // An animation that carries lights is not handed to the walk.
  const void* X = current_anim && current_anim->lights ? nullptr : current_anim;
  objects->full()->calc_transform(A, B, scale, t, level, X);
}

void ml_modelinfo::flatten_positions(float t) {
  if (!objects || !objects->is_full()) return;
  mat4 A, B;
  placement(A, B);
  // The time is cut to a whole number, so 2.9 counts as 2.
  objects->full()->flatten_positions(A, std::int32_t(t), 0);
}

// --- queries and setters ---

ml_object* ml_modelinfo::find_object(std::int32_t code) const {
  for (ml_head* o = objects; o; o = o->next)
    if (o->id == code && o->is_full()) return o->full();
  return nullptr;
}

void ml_modelinfo::set_flags(std::uint32_t bits) {
  flags |= bits;
  // Reaches the model's own objects only; the copies in the lower levels keep their flags.
  ForEachObject(objects, [&](ml_head* o) { o->flags |= bits; });
}

void ml_modelinfo::clear_flags(std::uint32_t bits) {
  flags &= ~bits;
  ForEachObject(objects, [&](ml_head* o) { o->flags &= ~bits; });
}

void ml_modelinfo::set_ownership(std::uint32_t value) {
  for (anim_object* a = anims; a; a = a->next) a->set_state(value);
  ForEachObject(objects, [&](ml_head* o) { set_object_ownership(o, value); });
  ownership = value | (ownership & kOwnKeep);
}

ml_level* ml_modelinfo::select_lod(const camera* cam) {
  // Without a table or a camera no distance can be judged, so the model itself is used.
  if (!levels || !lod_table || !cam) {
    level = 0;
    return this;
  }
  float s = cam->fov;
  if (cam->depth != 0.0f) s *= cam->base_depth;
  vec4 ref = position;
  if (objects && objects->is_full()) {
    const vec4& rp = objects->full()->rest_position;
    // Distance is measured to the root's scaled rest position, not just to the model's origin.
    ref = {position.x + scale.x * rp.x, position.y + scale.y * rp.y, position.z + scale.z * rp.z, 0.0f};
  }
  const float dx = cam->position.x - ref.x, dy = cam->position.y - ref.y, dz = cam->position.z - ref.z;
  // Both sides are compared squared, which avoids a root. With s = 1 and a table of 10, 50 and
  // 200, a distance of 60 passes two entries and selects level 1. The count stops at the first
  // entry not passed, so the table has to ascend.
  const float d2 = dx * dx + dy * dy + dz * dz;
  int passed = 0;
  while (passed < level_count && d2 > (s * lod_table[passed]) * (s * lod_table[passed])) ++passed;
  level = passed - 1;
  if (level >= level_count) level = level_count - 1;
  // level stays at -1 in this case, which calc_transform treats like level 0.
  if (level < 0) return this;  // nearer than the first entry: the model itself
  return levels[level] ? levels[level] : this;
}

void ml_modelinfo::set_priority(float value) {
  for (int i = 0; i < (levels ? level_count : 1); ++i) {
    ml_level* l = levels ? levels[i] : this;
    if (!l) continue;
    ForEachObject(l->objects, [&](ml_head* o) {
      if (ml_mesh* m = o->mesh()) m->set_priority(value);
    });
  }
}

namespace {

// The texture set of every slot of every object of level 0 and its copies.
template <typename F>
void ForEachTexset(ml_head* objects, F f) {
  // A texture set shared by several slots is visited once for each of them, so f must give the
  // same result when repeated.
  for (ml_head* o = objects; o; o = o->next)
    ForObjectAndTwins(o, [&](ml_head* x) {
      std::int32_t n = 0;
      ml_matslot* s = x->slot_table(&n);
      for (std::int32_t i = 0; i < n; ++i)
        if (s[i].material && s[i].material->pTexsets) f(*s[i].material->pTexsets);
    });
}

}  // namespace

void ml_modelinfo::set_tex_frame(float value) {
  ForEachTexset(objects, [&](mtr_texset& t) { t.fFrameTime = value; });
}

void ml_modelinfo::set_tex_time(int frame) {
  ForEachTexset(objects, [&](mtr_texset& t) {
    const int n = t.iNumTextures;
    // Guards the division below.
    if (n <= 0) return;
    // A frame past the end is held at the last texture: with 8 textures, frame 3 gives 0.375 and
    // frame 10 gives 0.875.
    const int c = n < frame ? n - 1 : frame;
    t.fFrameTime = float(c) / float(n);
  });
}

void ml_modelinfo::set_tex_params(float a, float d) {
  ForEachTexset(objects, [&](mtr_texset& t) {
    t.fAmbient = a;
    t.fDiffuse = d;
  });
}

void ml_modelinfo::get_tex_params(float* a, float* d) const {
  bool done = false;
  ForEachTexset(objects, [&](mtr_texset& t) {
    // The walk cannot be stopped early, so the flag makes the first set found the one reported. If
    // there is none, a and d are left untouched.
    if (done) return;
    done = true;
    if (a) *a = t.fAmbient;
    if (d) *d = t.fDiffuse;
  });
}

float ml_modelinfo::get_tex_speed() const {
  if (!objects) return -1.0f;
  std::int32_t n = 0;
  ml_matslot* s = objects->slot_table(&n);
  // Looks at the first slot of the first object only and answers -1 if it has no texture set. The
  // value read is the one set_tex_frame and set_tex_time write.
  if (n < 1 || !s[0].material || !s[0].material->pTexsets) return -1.0f;
  return s[0].material->pTexsets->fFrameTime;
}
