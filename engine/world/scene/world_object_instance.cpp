// Kind 1 of the object handle: animated model instances of a model library.
#include "engine/world/scene/world_object_instance.h"

#include <algorithm>
#include <cstring>

#include "engine/models/anim/anim_lib.h"
#include "engine/models/anim/anim_path.h"
#include "engine/models/anim/fcurve.h"
#include "engine/models/model/ml_modelinfo.h"
#include "engine/world/scene/effect_texture.h"
#include "platform/win32/message_box.h"

namespace {

// Hands `out` back so that callers can fill it and return it in one expression; it must have room
// for four floats.
float* Write(float* out, float x, float y, float z, float w) {
  out[0] = x, out[1] = y, out[2] = z, out[3] = w;
  return out;
}

float* Put(float* out, const vec4& v) { return Write(out, v.x, v.y, v.z, v.w); }

// The rest position an object is posed from (the animation writes it too); null for the
// compact level-of-detail copies, which have none.
vec4* RestPosition(ml_head* o) {
  if (!o) return nullptr;
  if (o->is_full()) return &o->full()->rest_position;
  if (o->is_simple()) return &o->simple()->rest_position;
  return nullptr;
}

// Null for the compact copies, as with the rest position, so callers test the pointer before
// reading or scaling.
float* RadiusOf(ml_head* o) {
  if (!o) return nullptr;
  if (o->is_full()) return &o->full()->radius;
  if (o->is_simple()) return &o->simple()->radius;
  return nullptr;
}

vec4* RotationOf(ml_head* o) { return o && o->is_full() ? &o->full()->rotation : nullptr; }

bool Attached(const ml_modelinfo& m) { return (m.flags & kInstanceAttached) != 0; }

// Clears the mark that the transforms match the pose inputs. Setters here call it after changing a
// position, angle, scale or time.
void Invalidate(ml_modelinfo& m) { m.flags &= ~kModelTransformed; }

// The position reported for the instance as a whole: the root's when it rides on another model.
vec4 WholePosition(ml_modelinfo& m) {
  // An attached instance whose root is missing or compact has no rest position to report, so it
  // falls back to its own position.
  const vec4* root = RestPosition(m.objects);
  return Attached(m) && root ? *root : m.position;
}

float Largest(const float* v) { return std::max(v[0], std::max(v[1], v[2])); }

// --- animation channels ----------------------------------------------------------------------

// The track or node of `anim` bound to the object, or null.
const void* TrackOf(const ml_modelinfo& m, const ml_head& o, const anim_object* anim) {
  // The binding tables are indexed first by object and then by animation. The instance's own
  // library wins over the one that owns the animation.
  if (!anim) return nullptr;
  const anim_lib* lib = m.anim_library ? m.anim_library : anim->owner;
  return lib ? lib->binding(o.index, anim->index) : nullptr;
}

// Channel c (0-2 position, 3-5 rotation in degrees) of a track or node at time t; false when the
// channel does not exist.
bool ChannelAt(const void* track, int c, float t, float* value) {
  // On every false return `*value` is left untouched. PoseAt relies on this to keep the rest value
  // of a channel that is not animated.
  if (!track) return false;
  if (is_packed_track(track)) {
    const auto* tr = static_cast<const anim_track*>(track);
    const key_curve* k = c < 3 ? tr->pos[c] : tr->rot[c - 3];
    if (!k) return false;
    *value = EvalKeyCurve(*k, t, tr->flags);
    return true;
  }
  const auto* n = static_cast<const anim_node*>(track);
  const anim_channel* ch = c < 3 ? n->position : n->rotation;
  if (!ch) return false;
  // Channels map to axes by remainder: c = 4 picks the rotation channel, and 4 % 3 = 1 picks its y
  // curve.
  const fcurve* f = (c % 3 == 0) ? ch->x : (c % 3 == 1 ? ch->y : ch->z);
  if (!f) return false;
  *value = f->calc(t);
  return true;
}

// The object's position or rotation with the current animation's channels at time t.
bool PoseAt(const ml_modelinfo& m, ml_head* o, bool rotation, float t, float* out) {
  // The output starts as the rest pose, and each existing channel then replaces its component
  // rather than adding to it. Rotation channels are converted from degrees, so the stored rotation
  // is in radians: a channel value of 90 comes out as about 1.571. False means the object has no
  // such rest value and `out` was not written.
  const vec4* base = rotation ? RotationOf(o) : RestPosition(o);
  if (!base) return false;
  Write(out, base->x, base->y, base->z, 0.0f);
  // Full objects carry their current track with them, which is why Blend has to refresh it; simple
  // ones look it up in the binding tables.
  const void* track = o->is_full() ? o->full()->track : TrackOf(m, *o, m.current_anim);
  for (int c = 0; c < 3; ++c) {
    float v;
    if (ChannelAt(track, c + (rotation ? 3 : 0), t, &v)) out[c] = rotation ? v * kDegToRad : v;
  }
  return true;
}

// --- blends ----------------------------------------------------------------------------------

anim_object* FindAnimation(ml_modelinfo& m, std::uint32_t key) {
  // `anims` may point into the middle of the list, so it is first rewound to the head, and the
  // instance keeps the rewound pointer. The first animation with a matching key wins.
  if (!m.anims) return nullptr;
  while (m.anims->prev) m.anims = m.anims->prev;
  for (anim_object* a = m.anims; a; a = a->next)
    if (std::uint32_t(a->key.iCode) == key) return a;
  return nullptr;
}

// Zero stands for no object, and MakeBlendResult then tries the other source. Packed tracks are
// indexed directly, while nodes are a list walked i steps from its head.
std::int32_t ObjectCodeOf(const anim_object& a, int i) {
  if (i >= a.node_count) return 0;
  if (a.packed()) return a.tracks ? a.tracks[i].object_code : 0;
  const anim_node* n = a.nodes;
  for (int k = 0; n && k < i; ++k) n = n->next;
  return n ? n->object_code : 0;
}

// Makes room for animation index `anim` in a binding table.
void** GrowTable(anim_lib& lib, int object_index, int anim) {
  // An object index outside the fixed set of tables gets null, and the caller then leaves that
  // object unbound.
  if (object_index < 0 || object_index >= kAnimBindingTables) return nullptr;
  anim_binding_table& t = lib.tables[object_index];
  if (t.entries && anim < t.size) return t.entries;
  // The new size covers the requested index and at least one more than the loaded count: with anim
  // = 7 and loaded_count = 5 it is max(8, 6) = 8. It always exceeds the old size when a table
  // exists, so the copy fits, and the slots beyond it start out null.
  const int size = std::max(anim + 1, lib.loaded_count + 1);
  void** grown = new void*[size]();
  if (t.entries) std::copy(t.entries, t.entries + t.size, grown);
  delete[] t.entries;
  t.entries = grown;
  t.size = size;
  return grown;
}

// A packed animation of as many tracks as the larger of A and B, each of six two-key curves,
// bound to the instance's objects of A's (else B's) channel objects and registered in the
// animation library.
anim_object* MakeBlendResult(ml_modelinfo& m, const anim_object& a, const anim_object& b, std::uint32_t key) {
  anim_lib* lib = m.anim_library ? m.anim_library : a.owner;
  if (!lib) return nullptr;
  const int n = std::max(a.node_count, b.node_count);
  auto* r = new anim_object();
  r->key.iCode = std::int32_t(key);
  r->kind = kAnimPacked;
  r->node_count = n;
  r->tracks = n > 0 ? new anim_track[n]() : nullptr;
  for (int i = 0; i < n; ++i) {
    anim_track& t = r->tracks[i];
    t.flags = kTrackFlag | kKeyExtrapHold | kKeyLinear;
    t.object_code = ObjectCodeOf(a, i) ? ObjectCodeOf(a, i) : ObjectCodeOf(b, i);
    t.curve_block = new key_curve[6];
    // Twelve keys serve six curves of two keys each. Curve c owns keys 2c and 2c + 1, so c = 4,
    // which is rot[1], uses keys 8 and 9.
    t.triple_block = new key_triple[12]();
    for (int c = 0; c < 6; ++c) {
      t.curve_block[c] = {2, t.triple_block + 2 * c};
      // The first key keeps time 0 from the zeroed block. BlendChannel gives both keys the same
      // value, so the curve is level whatever time it is read at.
      t.triple_block[2 * c + 1].time = 1.0f;
      (c < 3 ? t.pos[c] : t.rot[c - 3]) = &t.curve_block[c];
    }
  }
  if (r->tracks) r->tracks[0].link_array(n);
  // Linking comes before binding because the loop below stores each track under `r->index`, which
  // this function never assigns itself.
  lib->link_anim(r);
  for (int i = 0; i < n; ++i)
    for (ml_head* o = m.objects; o; o = o->next)
      if (o->id == r->tracks[i].object_code)
        if (void** entries = GrowTable(*lib, o->index, r->index)) entries[r->index] = &r->tracks[i];
  return r;
}

// Both keys of the result channel take the weighted value of A's and B's channels.
void BlendChannel(anim_track& out, int c, const void* ta, const void* tb, float wa, float wb, float t) {
  // Weights apply only when both sources have the channel and are not normalised: values 10 and 20
  // with weights 0.25 and 0.75 give 17.5. With one source its value is taken whole, and with
  // neither the result keeps its earlier keys.
  float va = 0.0f, vb = 0.0f;
  const bool ha = ChannelAt(ta, c, t, &va), hb = ChannelAt(tb, c, t, &vb);
  if (!ha && !hb) return;
  const float v = ha && hb ? va * wa + vb * wb : (ha ? va : vb);
  key_curve* k = c < 3 ? out.pos[c] : out.rot[c - 3];
  if (!k) return;
  for (std::uint32_t i = 0; i < k->count; ++i) k->keys[i].value = v;
}

// The instance's flags and its objects' (or one object's) flags; the objects keep their layout
// bits.
void ChangeFlags(ml_modelinfo& m, ml_head* only, std::uint32_t value, bool set) {
  // With `only` given, that object alone changes and the instance's own flags stay as they are.
  // Otherwise the instance takes the full value, and its objects take it without the kind bits.
  auto change = [&](std::uint32_t& flags, std::uint32_t bits) { flags = set ? flags | bits : flags & ~bits; };
  const std::uint32_t object_bits = value & ~kKindMask;
  if (only) return change(only->flags, object_bits);
  change(m.flags, value);
  for (ml_head* o = m.objects; o; o = o->next) change(o->flags, object_bits);
}

}  // namespace

// The time lives in the field `minus_one`. Returning a reference lets SetTime write through the
// same accessor that the pose functions read.
float& InstanceTime(ml_modelinfo& m) { return m.minus_one; }

// --- information requests --------------------------------------------------------------------

// The layout bits of an object's flags say how its record is built and freed: requests never
// change them.
void InstanceOps::SetInfo(CWorldObjectHandle& h, ml_modelinfo& m, const stObjectInfo& in) {
  // One call carries out one request: the tests form a chain and the first matching bit wins. A
  // request of 0x5 sets the texture time through 0x4 and never reaches the flag change of 0x1.
  const std::uint32_t r = in.dwRequest;
  auto* sub = static_cast<ml_head*>(in.pSub);
  const std::uint32_t value = std::uint32_t(in.iValue);
  if (r & 0x2000u) {
    h.iUserValue = in.iValue;
  } else if (r & 0x4u) {
    m.set_tex_time(std::int32_t(in.iValue2));
  } else if (r & 0x8u) {
    m.lod_table = reinterpret_cast<float*>(in.iValue3);
  } else if (r & 0x4000u) {
    h.links.iExtra = in.iValue2;
  } else if (r & 0x1u) {
    // The in-shadow test starts again from nothing remembered.
    if (value & kModelShadowTest) m.shadow_caster = nullptr;
    ChangeFlags(m, nullptr, value, true);
  } else if (r & 0x2u) {
    ChangeFlags(m, nullptr, value, false);
  } else if ((r & 0x30u) && sub) {
    ChangeFlags(m, sub, value, (r & 0x10u) != 0);
  }
}

// Unlike SetInfo, several bits can be answered at once, so 0xC fills both fValue2 and iValue3. The
// two flag requests return early, however, and a 0x8000 sent along with them is not answered.
void InstanceOps::GetInfo(CWorldObjectHandle& h, ml_modelinfo& m, stObjectInfo* io) {
  const std::uint32_t r = io->dwRequest;
  if (r & 0x4u) io->fValue2 = m.get_tex_speed();
  if (r & 0x8u) io->iValue3 = reinterpret_cast<std::intptr_t>(m.lod_table);
  if (r & 0x40u) return void(io->iValue = std::intptr_t(m.flags));
  if (r & 0x80u) {
    const auto* sub = static_cast<const ml_head*>(io->pSub);
    return void(io->iValue = sub ? std::intptr_t(sub->flags) : 0);
  }
  if (r & 0x8000u) io->iValue2 = h.links.iExtra;
}

// --- queries and placement -------------------------------------------------------------------

float InstanceOps::Radius(ml_modelinfo& m, ml_head* sub) {
  // Only a null `sub` falls back to the root object; a compact `sub` yields 0 rather than the
  // root's radius.
  const float* r = RadiusOf(sub ? sub : m.objects);
  return r ? *r : 0.0f;
}

void InstanceOps::ScaleRadius(ml_modelinfo& m, float factor) {
  if (float* r = RadiusOf(m.objects)) *r *= factor;
}

void InstanceOps::SetEffectTexture(CWorldObjectHandle& h, ml_modelinfo& m, CEffectTexture* t) {
  // The handle keeps the pointer, not a copy, and `t` is read at once, so it must not be null.
  h.links.pEffect = t;
  if (t->iFlags == CEffectTexture::kEnvironment) m.flags |= kInstanceEnvironment;
}

void InstanceOps::SetPositionXYZ(ml_modelinfo& m, float x, float y, float z, ml_head* sub) {
  // Without `sub` this moves the instance's own position even when it is attached, whereas
  // SetPosition moves the root's rest position in that case. The w component is kept.
  vec4* p = sub ? RestPosition(sub) : &m.position;
  if (!p) return;
  p->x = x, p->y = y, p->z = z;
  Invalidate(m);
}

void InstanceOps::SetPosition(ml_modelinfo& m, const float* v) {
  // Chooses the same target that WholePosition reads for an attached instance with a posable root,
  // so a position set here is the one Position returns. `v` must hold four floats.
  vec4* p = Attached(m) ? RestPosition(m.objects) : &m.position;
  if (!p) return;
  *p = {v[0], v[1], v[2], v[3]};
  Invalidate(m);
}

void InstanceOps::SetRotationXYZ(ml_modelinfo& m, float x, float y, float z, ml_head* sub) {
  if (sub) {
    if (vec4* a = RotationOf(sub)) a->x = x, a->y = y, a->z = z;
  } else {
    m.angles[0] = x, m.angles[1] = y, m.angles[2] = z;
    // Matrix() prefers an explicit matrix over the root's world matrix, so it is dropped here to
    // stop an earlier SetMatrix from hiding the new angles.
    m.matrix = nullptr;
  }
  Invalidate(m);
}

void InstanceOps::SetRotation(ml_modelinfo& m, const float* v) {
  m.angles[0] = v[0], m.angles[1] = v[1], m.angles[2] = v[2];
  Invalidate(m);
}

void InstanceOps::SetScale(ml_modelinfo& m, const float* v) {
  if (Attached(m)) return;
  // The radius follows the largest axis: going from scale (1, 2, 1) to (3, 1, 1) multiplies it by
  // 3 / 2, so 10 becomes 15. The old scale must be read before it is overwritten, and an old
  // maximum of zero leaves the radius alone to avoid dividing by zero.
  const float old = Largest(&m.scale.x), now = Largest(v);
  if (float* r = RadiusOf(m.objects); r && old != 0.0f) *r *= now / old;
  m.scale = {v[0], v[1], v[2], m.scale.w};
  Invalidate(m);
}

void InstanceOps::SetSubPosition(ml_head* sub, float x, float y, float z, float w) {
  if (vec4* p = RestPosition(sub)) *p = {x, y, z, w};
}

float* InstanceOps::Position(ml_modelinfo& m, float* out) { return Put(out, WholePosition(m)); }

float* InstanceOps::SubPosition(ml_modelinfo& m, float* out, ml_head* sub) {
  // A null `sub` means the whole instance, while an object without a rest position reports zeros.
  if (!sub) return Position(m, out);
  const vec4* p = RestPosition(sub);
  return p ? Put(out, *p) : Write(out, 0.0f, 0.0f, 0.0f, 0.0f);
}

float* InstanceOps::Centre(ml_modelinfo& m, float* out, ml_head* sub) {
  // Adds the rest position to the instance position without applying rotation or scale: rest (1,
  // 0, 2) at (10, 5, 0) gives (11, 5, 2).
  const vec4* p = RestPosition(sub ? sub : m.objects);
  if (!p) return Put(out, m.position);
  return Write(out, p->x + m.position.x, p->y + m.position.y, p->z + m.position.z, 0.0f);
}

float* InstanceOps::Rotation(ml_modelinfo& m, float* out) {
  if (Attached(m)) return Write(out, 0.0f, 0.0f, 0.0f, 0.0f);
  return Write(out, m.angles[0], m.angles[1], m.angles[2], 0.0f);
}

float* InstanceOps::SubRotation(ml_modelinfo& m, float* out, ml_head* sub) {
  // An attached instance answers with its root's rotation here, whereas Rotation reports zeros for
  // it.
  if (!sub && Attached(m)) sub = m.objects;
  if (!sub) return Write(out, m.angles[0], m.angles[1], m.angles[2], 0.0f);
  const vec4* a = RotationOf(sub);
  return a ? Write(out, a->x, a->y, a->z, 0.0f) : Write(out, 0.0f, 0.0f, 0.0f, 0.0f);
}

void InstanceOps::AnimatedRotation(ml_modelinfo& m, float* out, ml_head* sub) {
  // PoseAt fails before writing anything when the object has no rotation, so the unanimated answer
  // can still fill `out`.
  if (!sub || !PoseAt(m, sub, true, InstanceTime(m), out)) SubRotation(m, out, sub);
}

void InstanceOps::SubWorldPosition(ml_modelinfo& m, float* out, ml_head* sub) {
  if (sub && sub->is_full()) {
    // Elements 12 to 14 hold the translation. Nothing is recalculated here, so the result is as
    // recent as the last transform; SubMatrix refreshes first.
    const mat4& w = sub->full()->world;
    Write(out, w.m[12], w.m[13], w.m[14], 0.0f);
  } else {
    Put(out, m.position);
  }
}

void InstanceOps::SetMatrix(CWorldObjectHandle& h, ml_modelinfo& m, const float* matrix) {
  // The matrix is copied into the handle and the instance is given that copy, so the caller's
  // array need not outlive the call.
  std::memcpy(h.links.matrix.m, matrix, sizeof h.links.matrix.m);
  m.set_matrix(&h.links.matrix);
}

const float* InstanceOps::Matrix(ml_modelinfo& m) {
  if (m.matrix) return m.matrix->m;
  return m.objects && m.objects->is_full() ? m.objects->full()->world.m : nullptr;
}

const float* InstanceOps::SubMatrix(ml_modelinfo& m, ml_head* sub) {
  // Transforms are brought up to the instance's time before the pointer is taken, so the caller
  // reads the matrix for that time.
  m.calc_transform(InstanceTime(m));
  ml_head* o = sub ? sub : m.objects;
  return o && o->is_full() ? o->full()->world.m : nullptr;
}

std::int32_t InstanceOps::PolygonCount(ml_modelinfo& m, ml_head* sub) {
  auto count = [](const ml_head* o) {
    // `data` is read as a mesh only after the type check, and objects of other types or without
    // data count as zero.
    const ml_mesh* mesh = o->type == kObjMesh ? static_cast<const ml_mesh*>(o->data) : nullptr;
    return mesh ? mesh->polygon_count : 0;
  };
  if (sub) return count(sub);
  std::int32_t n = 0;
  for (const ml_head* o = m.objects; o; o = o->next) n += count(o);
  return n;
}

bool InstanceOps::PositionAtTime(ml_modelinfo& m, ml_head* sub, float* out, float time) {
  // A negative time means the instance's current time. RotationAtTime has no such rule and passes
  // negative times on unchanged.
  return sub && PoseAt(m, sub, false, time < 0.0f ? InstanceTime(m) : time, out);
}

bool InstanceOps::RotationAtTime(ml_modelinfo& m, ml_head* sub, std::int32_t time, float* out) {
  return sub && PoseAt(m, sub, true, float(time), out);
}

// --- animation -------------------------------------------------------------------------------

bool InstanceOps::SetTime(ml_modelinfo& m, float time) {
  InstanceTime(m) = time;
  Invalidate(m);
  return true;
}

void InstanceOps::Animate(ml_modelinfo& m, float time) {
  // If the model at the current level carries the keep flag, the instance drops back one level,
  // and only one per call: from level 2 it goes to 1. The range tests come first so that `levels`
  // is never indexed out of bounds, and level 0 is never lowered.
  if (m.levels && m.level > 0 && m.level < m.level_count && m.levels[m.level] &&
      (m.levels[m.level]->flags & kModelKeepLevel))
    --m.level;
  // A negative time keeps the current one. SetTime runs first because calc_transform needs both
  // the new time and the cleared transformed mark.
  SetTime(m, time < 0.0f ? InstanceTime(m) : time);
  m.calc_transform(InstanceTime(m));
}

bool InstanceOps::Blend(CWorldObjectHandle& h, ml_modelinfo& m, std::uint32_t a, float wa, std::uint32_t b, float wb,
                        std::uint32_t result) {
  // Both sources are looked up before anything of the blend is stored, so a missing one leaves the
  // earlier blend and current animation in place. The message box holds up the caller until it is
  // dismissed.
  anim_object* pa = FindAnimation(m, a);
  anim_object* pb = FindAnimation(m, b);
  if (!pa || !pb) {
    MessageBoxA(nullptr, "ANIMATION NOT FOUND", "ANIMATION NOT FOUND", MB_OK | MB_ICONERROR);
    return false;
  }
  // An animation already registered under the result key is reused, so repeating a blend with new
  // weights builds nothing new.
  anim_object* pr = FindAnimation(m, result);
  if (!pr) pr = MakeBlendResult(m, *pa, *pb, result);
  if (!pr) return false;
  m.current_anim = pr;
  // Full objects are posed from their stored track, so each must be pointed at the result's track;
  // setting `current_anim` alone would leave them on the old one.
  for (ml_head* o = m.objects; o; o = o->next)
    if (o->is_full()) o->full()->track = const_cast<void*>(TrackOf(m, *o, pr));
  h.links.apBlend[0] = pa, h.links.apBlend[1] = pb, h.links.apBlend[2] = pr;
  h.links.afWeight[0] = wa, h.links.afWeight[1] = wb;
  Invalidate(m);
  return true;
}

void InstanceOps::EvaluateBlend(CWorldObjectHandle& h, ml_modelinfo& m) {
  anim_object* const* blend = h.links.apBlend;
  // All three are stored together by Blend, so until it has succeeded there is nothing to
  // evaluate. Blend itself computes no values; they are written here, for the instance's current
  // time.
  if (!blend[0] || !blend[1] || !blend[2]) return;
  const float t = InstanceTime(m);
  for (ml_head* o = m.objects; o; o = o->next) {
    const void* ta = TrackOf(m, *o, blend[0]);
    const void* tb = TrackOf(m, *o, blend[1]);
    const void* tr = TrackOf(m, *o, blend[2]);
    // Results are written straight into the track's keys, which only a packed track has. An object
    // that lacks either source is skipped and keeps its earlier keys.
    if (!ta || !tb || !is_packed_track(tr)) continue;
    auto* out = static_cast<anim_track*>(const_cast<void*>(tr));
    for (int c = 0; c < 6; ++c) BlendChannel(*out, c, ta, tb, h.links.afWeight[0], h.links.afWeight[1], t);
  }
  Invalidate(m);
}

void InstanceOps::SetLod(ml_modelinfo& m, std::uint32_t level) {
  // The level is clamped to the last one: 7 with four levels becomes 3, and an instance without
  // levels gets 0. The comparison is unsigned, so a negative number passed in also ends at the
  // last level.
  const std::uint32_t last = m.level_count > 0 ? std::uint32_t(m.level_count - 1) : 0;
  m.level = std::int32_t(std::min(level, last));
  m.lod_table = nullptr;
}

ml_head* InstanceOps::Find(ml_modelinfo& m, std::int32_t id) {
  for (ml_head* o = m.objects; o; o = o->next)
    if (o->id == id) return o;
  return nullptr;
}

float* InstanceOps::Scale(ml_modelinfo& m, float* out) { return Put(out, m.scale); }
