// Decoding of the ".trk" file: every item in file order, every count checked against the bytes
// left, every stored number checked against what it names before it becomes a pointer.
#include <cstring>
#include <string>
#include <vector>

#include "engine/world/track/static_scene.h"
#include "engine/world/track/track_bytes.h"

namespace {

using track_io::Cursor;

// Marks a polygon edge without a neighbour, and also ends each list in the link table.
constexpr std::int32_t kNoLink = -1;
// Set in a link number whose other 31 bits are an index into the link table. kNoLink has this bit
// too, so it must be tested first.
constexpr std::uint32_t kListBit = 0x80000000u;

// Fails the decode with a reason.
struct Fault {
  // The caller's string, not owned and written only when a check fails.
  std::string* why;
  bool operator()(const char* text) const {
    *why = text;
    return false;
  }
};

// The caller must have checked that the whole record is present. A linked polygon with n = 3 reads
// 8 + 4 + 8 + 12 + 12 + 12 = 56 bytes, an unlinked one 40; kPolyFileSize has to agree, because the
// walk in Polygons steps by that table.
void DecodePolygon(const std::uint8_t* p, stTrackPolygon* out) {
  // Fields the record does not carry stay zero: the fourth corner of a triangle, the vertex base
  // of an unlinked polygon, and the links until ResolveLinks fills them.
  std::memset(out, 0, sizeof *out);
  out->dwFlags = Cursor::Le32(p);
  out->dwMaterial = Cursor::Le32(p + 4);
  const std::uint32_t kind = out->Kind();
  const int n = out->Corners();
  const bool linked = PolygonLinked(kind);
  std::size_t at = 8;
  if (linked) {
    out->dwVertexBase = Cursor::Le32(p + at);
    at += 4;
  }
  for (int i = 0; i < n; ++i) out->awCorner[i] = Cursor::Le16(p + at + 2 * i);
  at += 8;  // three offsets and two zero bytes, or four offsets
  for (int i = 0; i < n; ++i) out->afU[i] = Cursor::LeF32(p + at + 4 * i);
  at += 4 * n;
  for (int i = 0; i < n; ++i) out->afV[i] = Cursor::LeF32(p + at + 4 * i);
  at += 4 * n;
  // Zero would name polygon 0, so all four numbers start as "no link" before the stored ones
  // overwrite them.
  for (int i = 0; i < 4; ++i) out->aiLinkNumber[i] = kNoLink;
  if (linked)
    for (int i = 0; i < n; ++i) out->aiLinkNumber[i] = std::int32_t(Cursor::Le32(p + at + 4 * i));
}

void DecodeObject(const std::uint8_t* p, stTrackObject* out) {
  out->dwFlags = Cursor::Le32(p);
  out->dwCode = Cursor::Le32(p + 4);
  out->fRadius = Cursor::LeF32(p + 8);
  for (int i = 0; i < 3; ++i) out->vCentre[i] = Cursor::LeF32(p + 12 + 4 * i);
  out->dwNameRef = Cursor::Le32(p + 24);
  out->wPolygonCount = Cursor::Le16(p + 28);
  out->wVertexCount = Cursor::Le16(p + 30);
  out->dwFirstPolygon = Cursor::Le32(p + 32);
  // Stays null until ResolveObjects has checked the polygon range.
  out->pFirstPolygon = nullptr;
  out->dwVertexBase = Cursor::Le32(p + 36);
}

void DecodeGroupHeader(const std::uint8_t* p, stTrackGroup* out) {
  std::memset(out, 0, sizeof *out);
  out->dwFlags = Cursor::Le32(p);
  out->dwId = Cursor::Le32(p + 4);
  out->fRadius = Cursor::LeF32(p + 8);
  out->dwWord12 = Cursor::Le32(p + 12);
  for (int i = 0; i < 3; ++i) out->vCentre[i] = Cursor::LeF32(p + 16 + 4 * i);
  out->dwWord28 = Cursor::Le32(p + 28);
  out->dwExtraIndex = Cursor::Le32(p + 32);
  for (int i = 0; i < 3; ++i) out->awCount[i] = Cursor::Le16(p + 40 + 2 * i);
  out->wWord46 = Cursor::Le16(p + 46);
  // The three counts become running ends: counts 2, 3, 1 give ends 2, 5, 6. The last end is also
  // the number of entries that follow the header.
  out->adwListEnd[0] = out->awCount[0];
  out->adwListEnd[1] = out->adwListEnd[0] + out->awCount[1];
  out->adwListEnd[2] = out->adwListEnd[1] + out->awCount[2];
}

// A polygon that the collision walk can enter.
bool Walkable(const stStaticScene& s, std::uint32_t number) {
  // The range test must come first, as it guards the array access. A negative link number arrives
  // here as a huge unsigned value and fails it.
  return number < s.dwPolygonCount && PolygonLinked(s.pPolygons[number].dwFlags);
}

// Fills the scene in one forward pass over the cursor, then turns the stored numbers into
// pointers. It borrows the scene, the cursor and the reason string. After a failure the scene
// keeps whatever the earlier steps stored.
class TrackDecoder {
 public:
  TrackDecoder(stStaticScene& s, Cursor& in, std::string* why) : s_(s), in_(in), fail_{why} {}

  bool Run() {
    const std::uint8_t* magic = in_.Take(6);
    s_.dwFormat = in_.U32();
    if (!magic || !in_.Ok()) return fail_("header cut short");
    // The order is fixed twice over: each step starts where the previous one left the cursor, and
    // later steps index arrays built by earlier ones. Groups needs the objects, MaterialNames the
    // polygons, Extra the groups, and both Resolve steps need the polygons. The first failure
    // stops the chain and keeps its reason.
    return Vertices() && Polygons() && LinkTable() && Objects() && Groups() && MaterialNames() && Extra() &&
           ResolveLinks() && ResolveObjects();
  }

 private:
  bool Vertices() {
    const std::uint32_t n = in_.U32();
    // Holds is also false when the count itself could not be read, so one test covers both. A
    // vertex takes 16 bytes: three floats and a colour.
    if (!in_.Holds(n, 16)) return fail_("vertex arrays cut short");
    s_.AllocateVertices(n);
    // The file stores whole arrays one after another, all x, then all y, then all z, then all
    // colours, so the loops cannot be merged per vertex.
    for (float* a : {s_.pX, s_.pY, s_.pZ})
      for (std::uint32_t i = 0; i < n; ++i) a[i] = in_.F32();
    for (std::uint32_t i = 0; i < n; ++i) s_.pColour[i] = in_.U32();
    return true;
  }

  bool Polygons() {
    s_.dwPolygonCount = in_.U32();
    s_.dwPolygonBytes = in_.U32();
    if (!in_.Ok()) return fail_("polygon counts cut short");
    const std::uint32_t p = s_.dwPolygonCount, bytes = s_.dwPolygonBytes;
    // Take consumes the whole block, so the link table is found after dwPolygonBytes even when the
    // records use fewer bytes.
    const std::uint8_t* block = in_.Take(bytes);
    if (!block) return fail_("polygon block cut short");
    // Stops an absurd count before it reaches the allocation; dividing avoids an overflowing
    // product.
    if (p > bytes / kPolyFileSize[0]) return fail_("more polygons than the polygon block holds");
    s_.pPolygons.reset(new stTrackPolygon[p]);
    std::size_t at = 0;
    for (std::uint32_t i = 0; i < p; ++i) {
      // The flags word must be readable before its kind can select the record size. As at never
      // exceeds bytes, the subtraction cannot wrap.
      if (bytes - at < 4) return fail_("polygon walk runs past the polygon block");
      const std::size_t size = kPolyFileSize[Cursor::Le32(block + at) & kPolyKindMask];
      if (bytes - at < size) return fail_("polygon walk runs past the polygon block");
      DecodePolygon(block + at, &s_.pPolygons[i]);
      at += size;
    }
    return true;
  }

  bool LinkTable() {
    s_.dwLinkCount = in_.U32();
    if (!in_.Holds(s_.dwLinkCount, 4)) return fail_("link table cut short");
    const std::uint32_t c = s_.dwLinkCount;
    s_.pLinkNumbers.reset(new std::int32_t[c]);
    // Zeroed because ResolveLinks skips the -1 entries, which leaves a null pointer as the end of
    // each list.
    s_.pLinkTable.reset(new stTrackPolygon*[c]());
    for (std::uint32_t i = 0; i < c; ++i) s_.pLinkNumbers[i] = std::int32_t(in_.U32());
    return true;
  }

  bool Objects() {
    s_.dwObjectCount = in_.U32();
    // With the total checked here, Take in the loop below cannot return null.
    if (!in_.Holds(s_.dwObjectCount, kTrackObjectFileSize)) return fail_("track objects cut short");
    s_.pObjects.reset(new stTrackObject[s_.dwObjectCount]);
    for (std::uint32_t i = 0; i < s_.dwObjectCount; ++i)
      DecodeObject(in_.Take(kTrackObjectFileSize), &s_.pObjects[i]);
    return true;
  }

  bool Groups() {
    s_.dwGroupCount = in_.U32();
    s_.dwGroupBytes = in_.U32();
    const std::uint8_t* block = in_.Take(s_.dwGroupBytes);
    // A failed read of either count also ends here, since the cursor's failure sticks and Take
    // then gives null.
    if (!block) return fail_("group block cut short");
    const std::uint32_t o = s_.dwGroupCount, bytes = s_.dwGroupBytes;
    if (o > bytes / kTrackGroupHeaderSize) return fail_("more groups than the group block holds");
    s_.pGroups.reset(new stTrackGroup[o]);
    // Entries first counted, so the one entry array can be allocated before the pointers go in.
    std::size_t at = 0, entries = 0;
    for (std::uint32_t g = 0; g < o; ++g) {
      if (bytes - at < kTrackGroupHeaderSize) return fail_("group walk runs past the group block");
      DecodeGroupHeader(block + at, &s_.pGroups[g]);
      const std::size_t count = s_.pGroups[g].adwListEnd[2];
      // Compares in units of entries after taking off the header, which the test above proved
      // present. With 60 bytes left after the header, 15 entries fit and 16 fail.
      if ((bytes - at - kTrackGroupHeaderSize) / 4 < count) return fail_("group walk runs past the group block");
      at += kTrackGroupHeaderSize + 4 * count;
      entries += count;
    }
    // One array serves all groups, each pointing at its own stretch. It must not be reallocated
    // once ppEntries is set.
    s_.pGroupEntries.reset(new stTrackObject*[entries]());
    at = 0;
    std::size_t next = 0;
    for (std::uint32_t g = 0; g < o; ++g) {
      stTrackGroup& group = s_.pGroups[g];
      group.ppEntries = s_.pGroupEntries.get() + next;
      // This second walk repeats the steps of the first, so the byte bounds are already proven and
      // only the object numbers need checking.
      for (std::uint32_t i = 0; i < group.adwListEnd[2]; ++i) {
        const std::uint32_t number = Cursor::Le32(block + at + kTrackGroupHeaderSize + 4 * i);
        if (number >= s_.dwObjectCount) return fail_("group names a track object that is not there");
        group.ppEntries[i] = &s_.pObjects[number];
      }
      next += group.adwListEnd[2];
      at += kTrackGroupHeaderSize + 4 * std::size_t(group.adwListEnd[2]);
    }
    return true;
  }

  bool MaterialNames() {
    s_.dwMaterialCount = in_.U32();
    s_.dwMaterialRecordSize = in_.U32();
    const std::uint32_t k = s_.dwMaterialCount, r = s_.dwMaterialRecordSize;
    if (!in_.Ok() || !in_.Holds(k, r)) return fail_("material names cut short");
    // Holds accepts any count of zero-sized items, so this case needs its own test.
    if (k != 0 && r == 0) return fail_("material-name records of no size");
    const std::uint8_t* names = in_.Take(std::size_t(k) * r);
    // The extra byte keeps the array non-empty when there are no materials.
    s_.pMaterialNames.reset(new char[std::size_t(k) * r + 1]());
    if (k) std::memcpy(s_.pMaterialNames.get(), names, std::size_t(k) * r);
    // Each record needs a zero within its own r bytes, so that a name read as a C string cannot
    // run into the next record.
    for (std::uint32_t i = 0; i < k; ++i)
      if (!std::memchr(names + std::size_t(i) * r, 0, r)) return fail_("material name without its terminating zero");
    for (std::uint32_t i = 0; i < s_.dwPolygonCount; ++i) {
      stTrackPolygon& p = s_.pPolygons[i];
      if (p.dwMaterial >= k) return fail_("polygon names a material that is not there");
      // The material number becomes a byte offset into pMaterialNames: number 3 with records of 32
      // bytes becomes 96. This must happen only once per polygon.
      p.dwMaterial *= r;
    }
    return true;
  }

  bool Extra() {
    s_.dwExtraCount = in_.U32();
    if (!in_.Holds(s_.dwExtraCount, 4)) return fail_("extra table cut short");
    if (s_.dwExtraCount) {
      s_.pExtra.reset(new std::uint32_t[s_.dwExtraCount]);
      for (std::uint32_t i = 0; i < s_.dwExtraCount; ++i) s_.pExtra[i] = in_.U32();
    }
    for (std::uint32_t g = 0; g < s_.dwGroupCount; ++g) {
      stTrackGroup& group = s_.pGroups[g];
      // pExtra then stays null from the clearing in DecodeGroupHeader.
      if (!s_.dwExtraCount) continue;  // no table: the groups refer to nothing
      // A group owns three consecutive words: index 2 means words 6 to 8, so the table needs at
      // least 9. The 64-bit product cannot wrap for a large index.
      if (std::uint64_t(group.dwExtraIndex) * 3 + 3 > s_.dwExtraCount)
        return fail_("group names an extra-table entry that is not there");
      group.pExtra = s_.pExtra.get() + std::size_t(group.dwExtraIndex) * 3;
    }
    return true;
  }

  bool ResolveLinks() {
    // A list in the link table must end with -1 inside the table.
    std::vector<bool> ends(s_.dwLinkCount + 1, false);
    // Runs backwards so that ends[i] tells whether a -1 lies at i or after it; the extra last
    // element stays false. The numbers 5, -1, 7 give true, true, false, so a list starting at
    // index 2 is refused because a walk would leave the table.
    for (std::uint32_t i = s_.dwLinkCount; i-- > 0;) ends[i] = s_.pLinkNumbers[i] == kNoLink || ends[i + 1];
    for (std::uint32_t i = 0; i < s_.dwLinkCount; ++i) {
      const std::int32_t n = s_.pLinkNumbers[i];
      if (n == kNoLink) continue;
      // List entries get the same test as direct links, since the walk may step through either.
      if (!Walkable(s_, std::uint32_t(n))) return fail_("link table names a polygon without neighbour links");
      s_.pLinkTable[i] = &s_.pPolygons[n];
    }
    for (std::uint32_t i = 0; i < s_.dwPolygonCount; ++i) {
      stTrackPolygon& p = s_.pPolygons[i];
      // Polygons without neighbour links keep the zero links set in DecodePolygon.
      if (!PolygonLinked(p.dwFlags)) continue;
      for (int e = 0; e < p.Corners(); ++e) {
        const std::int32_t n = p.aiLinkNumber[e];
        const std::uint32_t u = std::uint32_t(n);
        // Tested before the list bit, because -1 has that bit set as well.
        if (n == kNoLink) {
          p.apLink[e] = 0;
        } else if (u & kListBit) {
          // For example 0x80000005 refers to the list that starts at table index 5.
          const std::uint32_t index = u & ~kListBit;
          if (index >= s_.dwLinkCount || !ends[index]) return fail_("neighbour link into the link table out of range");
          // The low bit tells a list address from a polygon address; alignment leaves it zero in
          // both. It must be cleared before the link is used as a pointer.
          p.apLink[e] = reinterpret_cast<TrackLink>(&s_.pLinkTable[index]) | 1u;
        } else {
          if (!Walkable(s_, u)) return fail_("neighbour link names a polygon without neighbour links");
          p.apLink[e] = reinterpret_cast<TrackLink>(&s_.pPolygons[u]);
        }
      }
    }
    return true;
  }

  // The sum is formed in 64 bits, so a large base cannot wrap round to a valid vertex.
  bool CornersInside(const stTrackPolygon& p, std::uint32_t base) const {
    for (int c = 0; c < p.Corners(); ++c)
      if (std::uint64_t(base) + p.awCorner[c] >= s_.dwVertexCount) return false;
    return true;
  }

  bool ResolveObjects() {
    // A linked polygon carries a vertex base of its own, apart from the base of the track object
    // that holds it. Its corners must be in range under both, so this loop tests the first and the
    // object loop the second.
    for (std::uint32_t i = 0; i < s_.dwPolygonCount; ++i) {
      const stTrackPolygon& p = s_.pPolygons[i];
      if (PolygonLinked(p.dwFlags) && !CornersInside(p, p.dwVertexBase)) return fail_("polygon corner beyond the vertex arrays");
    }
    for (std::uint32_t i = 0; i < s_.dwObjectCount; ++i) {
      stTrackObject& o = s_.pObjects[i];
      if (std::uint64_t(o.dwVertexBase) + o.wVertexCount > s_.dwVertexCount) return fail_("track object's vertices beyond the vertex arrays");
      // An object without polygons may name any first polygon; one outside the block gives null
      // instead of a failure.
      if (o.wPolygonCount == 0) {
        o.pFirstPolygon = o.dwFirstPolygon < s_.dwPolygonCount ? &s_.pPolygons[o.dwFirstPolygon] : nullptr;
        continue;
      }
      // The first test keeps the subtraction from wrapping. With 10 polygons, a start of 8 leaves
      // 2, so a count of 3 fails.
      if (o.dwFirstPolygon >= s_.dwPolygonCount || s_.dwPolygonCount - o.dwFirstPolygon < o.wPolygonCount)
        return fail_("track object's polygons beyond the polygon block");
      o.pFirstPolygon = &s_.pPolygons[o.dwFirstPolygon];
      for (std::uint32_t k = 0; k < o.wPolygonCount; ++k)
        if (!CornersInside(o.pFirstPolygon[k], o.dwVertexBase)) return fail_("polygon corner beyond the vertex arrays");
    }
    return true;
  }

  stStaticScene& s_;
  Cursor& in_;
  Fault fail_;
};

}  // namespace

// The old contents are freed first, so they are lost even when the decode fails. The bytes are
// needed only during the call, because everything kept is copied out of them.
bool stStaticScene::DecodeTrack(const std::uint8_t* data, std::size_t size, std::string* why) {
  Free();
  Cursor in(data, size);
  TrackDecoder decoder(*this, in, why);
  return decoder.Run();
}
