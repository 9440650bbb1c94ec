/*
 * Prepares, marks and frees a loaded animation and the parts that hang from it. set_state passes
 * one state value from the object down to its lights and, in the full form, through each node to
 * its channels, and that word later decides what a release may free. Release splits by form:
 * packed objects drop their tracks, full ones empty their nodes first and free the node storage
 * last, because the walks need the links inside it. The recorded block pointers tell array storage
 * from nodes allocated singly.
 */
#include "engine/models/anim/anim_object.h"

#include <cstring>

#include "engine/models/anim/anim_lib.h"
#include "engine/models/anim/record_links.h"
#include "platform/win32/process.h"

namespace {

// Nodes allocated apart (the array head and the nodes made for paths) that one release hands
// back; the limit is part of the format's contract.
constexpr int kMaxBlockNodes = 63;

}  // namespace

void anim_scale::set_state(std::uint32_t value) {
  for (fcurve* c : {x, y, z})
    if (c) c->set_state(value);
  state = replaced_state(state, value);
}

void anim_scale::destroy() {
  if (!(state & kStateFreesParts)) return;
  delete_curve(x);
  delete_curve(y);
  delete_curve(z);
}

anim_cluster::anim_cluster()
    : key{}, curve(nullptr), vertex_count(0), shape_count(0), indices(nullptr), vectors(nullptr),
      prev(nullptr), next(nullptr), state(2) {}

anim_cluster::~anim_cluster() {
  if (!(state & (kStatePartsSingly | kStateFreesParts))) return;
  delete_curve(curve);
  delete[] vectors;
  delete[] indices;
  vectors = nullptr;
  indices = nullptr;
}

void anim_cluster::link_array(int n) { link_in_order(this, n); }

anim_node::anim_node()
    : flags(1), anim_code(0), object_code(0), time(0.0f), path(nullptr), word0(0), position(nullptr),
      rotation(nullptr), lattice(nullptr), clusters(nullptr), scale(nullptr), next(nullptr), prev(nullptr),
      word1(0), word2(0), state(2) {}

void anim_node::set_state(std::uint32_t value) {
  if (path) path->set_state(value);
  if (position) position->set_state(value);
  if (rotation) rotation->set_state(value);
  if (lattice) lattice->set_state(value);
  if (clusters) clusters->set_state(value);
  if (scale) scale->set_state(value);
  state = replaced_state(state, value);
}

void anim_node::link_array(int n) { link_in_order(this, n); }

void anim_track::link_array(int n) { link_in_order(this, n); }

// The state word needs a value before reset() runs, since reset() passes the old word to
// replaced_state. The owner is set here because reset() leaves it alone.
anim_object::anim_object() : owner(nullptr), state(0) { reset(); }

anim_object::anim_object(const char* name) : owner(nullptr), state(0) {
  reset();
  key.set(name);
  state = replaced_state(state, 2);
}

// Pointers are dropped, not freed, so an object that still holds parts has to go through release()
// first.
void anim_object::reset() {
  kind = kAnimFull;
  nodes = nullptr;
  node_count = 0;
  index = 0;
  lights = nullptr;
  light_count = 0;
  key.iCode = 0;
  prev = next = nullptr;
  state = replaced_state(state, 2);
  node_block = nullptr;
  path_block = nullptr;
}

void anim_object::set_state(std::uint32_t value) {
  for (int i = 0; lights && i < light_count; ++i) lights[i].set_state(value);
  // Nodes and tracks share a union, so following next through a packed object would read track
  // data as nodes.
  if (!packed())
    for (anim_node* n = nodes; n; n = n->next) n->set_state(value);
  state = replaced_state(state, value);
}

// The test is bit 4 of kind: kAnimFull (1) takes the full route, while kAnimPacked (4) and
// kAnimBlended (0x14 = 16 + 4) both take the packed one.
void anim_object::release() {
  if (packed()) {
    release_packed();
    return;
  }
  release_full();
}

void anim_object::release_packed() {
  // Track storage goes whatever the state word says; only the lights below depend on it.
  for (int i = 0; tracks && i < node_count; ++i) {
    delete[] tracks[i].triple_block;
    delete[] tracks[i].curve_block;
  }
  // The binding tables may still point at these tracks, so their entries are cleared before the
  // array is deleted.
  if (owner) owner->forget_bindings(index);
  delete[] tracks;
  tracks = nullptr;
  node_count = 0;
  // The lights are read for both forms and belong to the object in both.
  if (state & (kStateFreesParts | kStatePartsSingly)) {
    delete[] lights;
    lights = nullptr;
    light_count = 0;
  }
}

void anim_object::release_full() {
  if (!(state & (kStateFreesParts | kStatePartsSingly))) return;
  delete[] lights;
  lights = nullptr;
  light_count = 0;
  for (anim_node* n = nodes; n; n = n->next) {
    // This frees the keys only. The path objects live in path_block, which is deleted after the
    // loop.
    if (n->path) n->path->destroy();
    if (n->position) {
      n->position->destroy_position();
      delete n->position;
      n->position = nullptr;
    }
    if (n->rotation) {
      n->rotation->destroy_rotation();
      delete n->rotation;
      n->rotation = nullptr;
    }
    if (n->scale) {
      n->scale->destroy();
      delete n->scale;
      n->scale = nullptr;
    }
    if ((n->flags & (kNodeLattice | kNodeLatticeChildren)) && n->lattice) {
      n->lattice->destroy();
      delete n->lattice;
    }
    n->lattice = nullptr;
  }
  // The cluster array of an object is shared by its nodes: hand each block back once.
  for (anim_node* n = nodes; n; n = n->next) {
    anim_cluster* c = n->clusters;
    if (!c) continue;
    // Starting at n clears its own pointer too. With clusters P, P, Q on three nodes, the first
    // deletes P and clears two pointers, the second is skipped and the third deletes Q.
    for (anim_node* m = n; m; m = m->next)
      if (m->clusters == c) m->clusters = nullptr;
    delete[] c;
  }
  delete[] path_block;
  path_block = nullptr;
  free_block_nodes();
}

void anim_object::free_block_nodes() {
  anim_node* singles[kMaxBlockNodes];
  // With a node array 62 single nodes fit, without one 63; one more ends the program.
  const int limit = node_block ? kMaxBlockNodes - 1 : kMaxBlockNodes;  // the array head counts too
  int n = 0;
  for (anim_node* p = nodes; p; p = p->next) {
    // A node without the head bit lies inside an array and can't be deleted by itself.
    if (!(p->state & kStateBlockHead) || p == node_block) continue;
    if (n == limit) platform::FatalExit("Parent array fcurve", "fcurve", -1);
    singles[n++] = p;
  }
  // Deleting waits until the walk is over, as the walk reads next from these nodes.
  for (int i = 0; i < n; ++i) delete singles[i];
  delete[] node_block;
  node_block = nullptr;
  nodes = nullptr;
  node_count = 0;
}

ml_influence::ml_influence()
    : target_code(0), target(nullptr), vertex_count(0), indices(nullptr), weights(nullptr), prev(nullptr),
      next(nullptr) {}

ml_influence::~ml_influence() {
  delete[] indices;
  delete[] weights;
}

// With shared_inverse_bind null, bind_inverse() gives this bone's own matrix, an identity until
// something fills it.
ml_bone_data::ml_bone_data()
    : influence_count(0), influences(nullptr), chain_root(nullptr), skinning{}, inverse_bind{},
      shared_inverse_bind(nullptr) {
  mat_identity(skinning);
  mat_identity(inverse_bind);
}

ml_bone_data::~ml_bone_data() { delete[] influences; }

void ml_bone_data::link() { link_in_order(influences, influence_count); }
