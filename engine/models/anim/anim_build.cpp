// Turning what the animation loader read into animated objects: the node tree of the full form
// and the key curves of the packed form.
#include <cstring>
#include <new>

#include "engine/models/anim/anim_lib_files.h"
#include "platform/win32/message_box.h"

namespace {

// Replaces a curve slot; the curve it held is handed back.
void Place(fcurve*& slot, fcurve* c) {
  // A file may carry two channels for the same slot. The later curve wins, and the earlier one is
  // freed here rather than lost.
  delete_curve(slot);
  slot = c;
}

// Builds an unattached curve from one channel record. The caller owns it until PlaceChannel puts
// it in a slot, moves it or deletes it. The name in the record becomes a numeric code, which
// PlaceChannel uses to find the matching path or cluster.
fcurve* MakeCurve(const anim_channel_file& ch) {
  fcurve* c = new fcurve;
  char target[32];
  rd_name(target, ch.record, 32);
  c->code = std::uint32_t(NameToCode(target));
  c->channel = ch.code();
  const int n = int(ch.keys.size() / kAnimKeyBytes);
  c->count = std::uint16_t(n);
  c->pre = rd_i32(ch.record, 108);
  c->post = rd_i32(ch.record, 112);
  c->interp = rd_i32(ch.record, 120);
  fcurve_key* keys = fcurve_key::alloc_block(n);
  for (int i = 0; i < n; ++i) {
    const std::uint8_t* k = ch.keys.data() + i * kAnimKeyBytes;
    keys[i].time = rd_f32(k, 0);
    keys[i].value = rd_f32(k, 4);
    keys[i].out_tangent = rd_f32(k, 8);
    keys[i].in_tangent = rd_f32(k, 12);
  }
  c->first = keys;
  // With no keys there is no last element to point at, so last stays null.
  c->last = n ? keys + (n - 1) : nullptr;
  return c;
}

// Creates the channel on first use, so a node gets a position or rotation channel only if the file
// has data for it, and the X, Y and Z curves end up in the same one.
anim_channel* Channel(anim_channel*& slot) {
  if (!slot) slot = new anim_channel;
  return slot;
}

// A curve moved into a channel's embedded fraction curve; the shell is handed back.
void TakeFraction(anim_channel& ch, fcurve* c) {
  // The keys held so far must go before the assignment overwrites the pointers to them. After it
  // the new keys belong to ch.fraction, which is why the shell gets a plain delete and not
  // delete_curve.
  ch.fraction.free_keys();
  ch.fraction = *c;
  delete c;
}

// Finds the path whose attached names include this code. It returns p.built, so build_object has
// to fill that in before it places any channel. The first match wins, and null means that no path
// lists the object.
anim_path* PathFollowed(std::vector<anim_path_file>& paths, std::int32_t code) {
  for (anim_path_file& p : paths)
    for (std::int32_t a : p.attached)
      if (a == code) return p.built;
  return nullptr;
}

// The node takes the object's whole cluster array even if no cluster matches this curve. The
// object's own pointer stays set so that further cluster channels can search it; build_object
// clears it when the object's channels are done.
void PlaceCluster(anim_node& node, anim_object_file& obj, fcurve* c) {
  node.clusters = obj.clusters;
  for (std::int32_t i = 0; i < obj.cluster_count; ++i)
    if (obj.clusters[i].key.iCode == std::int32_t(c->code)) {
      Place(obj.clusters[i].curve, c);
      return;
    }
  delete_curve(c);  // no cluster of that name
}

// The first lattice channel moves the lattice from the object to the node, and a later one finds
// it already there. The flag is set either way, so one node can carry both lattice flags.
void PlaceLattice(anim_node& node, anim_object_file& obj, fcurve* c, std::uint32_t flag) {
  if (obj.lattice) node.lattice = obj.lattice.release();
  node.flags |= flag;
  if (!node.lattice) {
    delete_curve(c);
    return;
  }
  Place(node.lattice->curve, c);
}

// False for a code outside the table.
bool PlaceChannel(anim_node& node, anim_object_file& obj, std::vector<anim_path_file>& paths,
                  const anim_channel_file& ch) {
  const std::int32_t code = ch.code();
  fcurve* c = MakeCurve(ch);
  switch (code) {
    // The subtraction in each X, Y, Z group works because the three codes are consecutive: X gives
    // slot 0, Y slot 1, Z slot 2.
    case kChanScaleX: case kChanScaleY: case kChanScaleZ: {
      if (!node.scale) node.scale = new anim_scale;
      fcurve** slots[3] = {&node.scale->x, &node.scale->y, &node.scale->z};
      Place(*slots[code - kChanScaleX], c);
      return true;
    }
    case kChanRotX: case kChanRotY: case kChanRotZ: {
      anim_channel* r = Channel(node.rotation);
      fcurve** slots[3] = {&r->x, &r->y, &r->z};
      Place(*slots[code - kChanRotX], c);
      r->flags |= kChannelCurves;
      return true;
    }
    case kChanPathFraction: {
      anim_channel* p = Channel(node.position);
      // The path lookup reads c->code, so it must come before TakeFraction, which deletes c.
      p->path = PathFollowed(paths, std::int32_t(c->code));
      TakeFraction(*p, c);
      p->flags |= kChannelPathFollow;
      return true;
    }
    case kChanCluster: case kChanCluster2:
      PlaceCluster(node, obj, c);
      return true;
    case kChanLattice:
      PlaceLattice(node, obj, c, kNodeLattice);
      return true;
    case kChanLatticeChildren:
      PlaceLattice(node, obj, c, kNodeLatticeChildren);
      return true;
    case kChanPosX: case kChanPosY: case kChanPosZ: {
      anim_channel* p = Channel(node.position);
      fcurve** slots[3] = {&p->x, &p->y, &p->z};
      Place(*slots[code - kChanPosX], c);
      p->flags |= kChannelCurves;
      return true;
    }
    // Unlike the path fraction, this one sets no flag on the channel.
    case kChanRotationFraction:
      TakeFraction(*Channel(node.rotation), c);
      return true;
    default:
      delete_curve(c);
      return false;
  }
}

// A key is 48 bytes, three groups of four floats: the incoming handle, the position and the
// outgoing handle.
path_key DecodePathKey(const std::uint8_t* k) {
  path_key p;
  p.in_handle = {rd_f32(k, 0), rd_f32(k, 4), rd_f32(k, 8), rd_f32(k, 12)};
  p.position = {rd_f32(k, 16), rd_f32(k, 20), rd_f32(k, 24), rd_f32(k, 28)};
  p.out_handle = {rd_f32(k, 32), rd_f32(k, 36), rd_f32(k, 40), rd_f32(k, 44)};
  return p;
}

void AppendKey(anim_path& path, path_key* slot, const path_key& from) {
  // The state belongs to the slot's place in its allocated block and not to the decoded key, so it
  // is saved around the assignment that would overwrite it.
  const std::uint32_t state = slot->state;
  *slot = from;
  slot->state = state;
  path.insert_key(slot, path.count);
  // A new key completes the segment that starts at the key before it, so that segment's length is
  // worked out now. The first key has no predecessor and is passed over.
  if (slot->prev) path.segment_length(slot->prev);
}

void BuildPath(anim_path& path, const anim_path_file& f) {
  const int keys = int(f.keys.size() / 48);
  const bool closed = rd_i32(f.record, 108) != 0;
  if (keys > 0) {
    // A closed path stores its first key again at the end, so that the last segment leads back to
    // the start: 4 keys in the file take a block of 5.
    path_key* block = path.alloc_keys(keys + (closed ? 1 : 0));
    for (int i = 0; i < keys; ++i) AppendKey(path, &block[i], DecodePathKey(f.keys.data() + i * 48));
    if (closed) AppendKey(path, &block[keys], DecodePathKey(f.keys.data()));
  }
  rd_name(path.name.text, f.record, 36);
  path.name.code = NameToCode(path.name.text);
  rd_name(path.name2.text, f.record, 68);
  path.name2.code = NameToCode(path.name2.text);
  if (closed) path.flags |= kPathClosed;
  // This comes after the keys are linked and the closed flag is set.
  path.finish(path.first);
}

void AttachPaths(anim_object* anim, std::vector<anim_path_file>& paths) {
  const std::int32_t anim_code = anim->key.iCode;
  for (anim_path_file& p : paths) {
    const std::int32_t code = p.built->name.code;
    anim_node* node = nullptr;
    // A path is itself animated through a node with the path's own name. An object of that name
    // may already have supplied one.
    for (anim_node* n = anim->nodes; n && !node; n = n->next)
      if (n->object_code == code) node = n;
    if (!node) {
      node = new anim_node;
      // This node is allocated on its own and not as part of node_block, so it is the head of its
      // own block. It goes to the front of the list, after which anim->nodes no longer equals
      // anim->node_block.
      node->state = kStateBlockHead;
      node->next = anim->nodes;
      if (anim->nodes) anim->nodes->prev = node;
      anim->nodes = node;
      ++anim->node_count;
    }
    node->anim_code = anim_code;
    node->object_code = code;
    node->path = p.built;
  }
}

}  // namespace

anim_object* anim_lib::build_object(std::vector<anim_object_file>& objects, std::vector<anim_path_file>& paths,
                                    const char* anim_name) {
  const int count = int(objects.size());
  anim_object* anim = new anim_object(anim_name);
  if (count > 0) {
    anim->node_block = new anim_node[count];
    // Only the first element is marked as the start of an allocation; the others share its block.
    anim->node_block[0].state = kStateBlockHead;
    anim->node_block->link_array(count);
  }
  anim->nodes = anim->node_block;
  anim->node_count = count;
  // Paths are built before the objects because the path fraction channels look up p.built. The
  // array is allocated once at full size, so those pointers stay valid.
  if (!paths.empty()) {
    anim->path_block = new anim_path[paths.size()];
    for (std::size_t i = 0; i < paths.size(); ++i) {
      paths[i].built = &anim->path_block[i];
      BuildPath(anim->path_block[i], paths[i]);
    }
  }
  for (int j = 0; j < count; ++j) {
    anim_node& node = anim->node_block[j];
    node.anim_code = anim->key.iCode;
    node.object_code = NameToCode(objects[j].entry.name);
    for (const anim_channel_file& ch : objects[j].channels)
      if (!PlaceChannel(node, objects[j], paths, ch)) error(1);
    // Clearing the object's pointer leaves the node as the only holder of the array.
    if (node.clusters) {  // the node took the object's cluster array
      objects[j].clusters = nullptr;
      objects[j].cluster_count = 0;
    }
  }
  AttachPaths(anim, paths);
  return anim;
}

// --- packed form ---

namespace {

struct packed_channel {
  std::int32_t code;
  std::int32_t keys;
  std::int32_t at;  // first key in the scratch area
};

// Compares just the value at byte 4 of each key, ignoring times and tangents. Zero or one key
// counts as constant.
bool AllSameValue(const std::uint8_t* keys, std::int32_t n) {
  for (std::int32_t i = 1; i < n; ++i)
    if (rd_f32(keys, i * kAnimKeyBytes + 4) != rd_f32(keys, 4)) return false;
  return true;
}

void FillTriples(key_triple* out, const std::uint8_t* keys, std::int32_t n) {
  for (std::int32_t i = 0; i < n; ++i) {
    const std::uint8_t* k = keys + i * kAnimKeyBytes;
    out[i].time = rd_f32(k, 0);
    out[i].value = rd_f32(k, 4);
    const float out_t = rd_f32(k, 8), in_t = rd_f32(k, 12);
    // Two tangents become one: the first key keeps its outgoing tangent, the last (or a lone key)
    // its incoming one, and a key between takes the mean, so 2 in and 4 out give 3.
    out[i].tangent = i == 0 && n > 1 ? out_t : i + 1 == n ? in_t : (in_t + out_t) * 0.5f;
  }
  // The curve starts at time zero whatever the file says; the later keys keep their times.
  if (n > 0) out[0].time = 0.0f;
}

// A packed track has slots for rotation and position only; null tells BuildTrackCurves to drop the
// channel.
key_curve** TrackSlot(anim_track& t, std::int32_t code) {
  if (code >= kChanRotX && code <= kChanRotZ) return &t.rot[code - kChanRotX];
  if (code >= kChanPosX && code <= kChanPosZ) return &t.pos[code - kChanPosX];
  return nullptr;
}

void BuildTrackCurves(anim_track& t, const std::vector<packed_channel>& channels, const std::uint8_t* scratch) {
  // Sizes are counted over all non-empty channels, with or without a slot, so they are upper
  // bounds. Rotation X with 3 keys, a scale with 2 and position Y with 4 allocate 3 records and 9
  // triples, of which 2 and 7 end up in use.
  std::int32_t curves = 0, total = 0;
  for (const packed_channel& c : channels)
    if (c.keys > 0) {
      ++curves;
      total += c.keys;
    }
  if (curves == 0) return;
  t.curve_block = new key_curve[curves]();
  t.triple_block = new key_triple[total];
  std::int32_t record = 0, triple = 0;
  for (const packed_channel& c : channels) {
    if (c.keys <= 0) continue;
    key_curve& kc = t.curve_block[record];
    kc.count = std::uint32_t(c.keys);
    kc.keys = t.triple_block + triple;
    FillTriples(kc.keys, scratch + std::size_t(c.at) * kAnimKeyBytes, c.keys);
    key_curve** slot = TrackSlot(t, c.code);
    if (!slot) continue;  // the next channel takes this record
    *slot = &kc;
    ++record;
    triple += c.keys;
  }
}

}  // namespace

void anim_lib::read_packed(anim_object*& out, const char* anim_name, std::int32_t count, std::uint8_t* scratch) {
  std::vector<anim_dir_entry> entries;
  read_entries(entries, count);
  out = new anim_object(anim_name);
  out->kind = kAnimPacked;
  if (entries.empty()) return;
  out->tracks = new anim_track[entries.size()]();
  out->tracks->link_array(int(entries.size()));
  out->node_count = std::int32_t(entries.size());
  std::vector<std::uint8_t> spill;
  for (std::size_t j = 0; j < entries.size(); ++j) {
    anim_track& t = out->tracks[j];
    t.flags = kTrackFlag;
    if (!reader_.seek(long(entries[j].offset) + 12) || !reader_.room(entries[j].word, 124)) error(1);
    std::vector<packed_channel> kept;
    // Counted in keys, not bytes, and restarted for each object. The scratch area can be reused
    // because BuildTrackCurves copies the keys out before the next object is read.
    std::int32_t at = 0;
    for (std::int32_t c = 0; c < entries[j].word; ++c) {
      std::uint8_t r[124];
      if (!reader_.read(r, 124)) error(1);
      // The track takes its two names from its first channel; later channels are not consulted.
      if (c == 0) {
        char text[32];
        rd_name(text, r, 0);
        t.first_code = NameToCode(text);
        rd_name(text, r, 32);
        t.object_code = NameToCode(text);
      }
      std::int32_t keys = rd_i32(r, 100);
      if (!reader_.room(keys, kAnimKeyBytes)) error(1);
      // All keys are read even if few or none are kept, because the file position has to reach the
      // next channel.
      spill.resize(std::size_t(keys) * kAnimKeyBytes);
      if (!reader_.read(spill.data(), spill.size())) error(1);
      const std::int32_t code = rd_i32(r, 96);
      if (code != kChanRotationFraction) {
        // A constant channel is cut to its first key, which saves scratch space and triples.
        if (keys > 1 && AllSameValue(spill.data(), keys)) keys = 1;
        if (keys > kAnimScratchKeys - at) {
          MessageBoxA(nullptr, "Ciao", "Errorone", MB_OK);  // the channel would pass the scratch area
        } else {
          std::memcpy(scratch + std::size_t(at) * kAnimKeyBytes, spill.data(), std::size_t(keys) * kAnimKeyBytes);
          kept.push_back({code, keys, at});
          at += keys;
        }
      }
      if (!reader_.skip(12)) error(1);
    }
    BuildTrackCurves(t, kept, scratch);
    std::uint8_t h[12];
    // Each channel ends by skipping 12 bytes, the header of the chunk that follows. After the last
    // channel that header still has to be looked at, so the reader steps back over it.
    if (!reader_.seek(reader_.tell() - 12)) error(1);
    read_header(h);
    if (tag_is(h, "CLSL")) MessageBoxA(nullptr, "ANIMATONS not previst", "animlib::add_anim", MB_OK);
  }
}
