#pragma once
// A track's static geometry: shared vertex arrays, polygons of four kinds with neighbour links,
// track objects (runs of polygons over a run of vertices), track groups (three lists of track
// objects, one per level of detail), the material-name table, the visibility grid and a hash
// that finds a track object by its id.
//
// The ".trk" file stores numbers where the scene keeps pointers; every record keeps the
// number it was read with beside the pointer it became.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CVisMap;
struct stTrackPolygon;
struct stTrackObject;
struct stTrackGroup;
struct mtr_material;

// Polygon kinds (flag bits 0-1) and their record sizes in the file.
constexpr std::uint32_t kPolyKindMask = 3;
constexpr std::uint32_t kPolyTriangle = 0;      // 3 corners, no links
constexpr std::uint32_t kPolyTriangleLinked = 1;  // 3 corners, own vertex base, links
constexpr std::uint32_t kPolyQuad = 2;          // 4 corners, no links
constexpr std::uint32_t kPolyQuadLinked = 3;    // 4 corners, own vertex base, links
constexpr std::size_t kPolyFileSize[4] = {40, 56, 48, 68};
constexpr std::uint32_t kPolyShadowTexture = 0x200;  // its textures carry the shadows

constexpr int PolygonCorners(std::uint32_t flags) { return (flags & 2u) ? 4 : 3; }
constexpr bool PolygonLinked(std::uint32_t flags) { return (flags & 1u) != 0; }
// The surface type the collision functions report, -1 .. 6.
constexpr std::int32_t PolygonSurface(std::uint32_t flags) { return std::int32_t((flags >> 2) & 7u) - 1; }

// A neighbour link after loading: 0 (the edge is a wall), the neighbour's address, or the
// address of a link-table entry with bit 0 set; a link-table list runs to a null entry.
using TrackLink = std::uintptr_t;
constexpr bool LinkIsList(TrackLink l) { return (l & 1u) != 0; }
inline stTrackPolygon* LinkPolygon(TrackLink l) { return LinkIsList(l) ? nullptr : reinterpret_cast<stTrackPolygon*>(l); }
inline stTrackPolygon* const* LinkList(TrackLink l) {
  return LinkIsList(l) ? reinterpret_cast<stTrackPolygon* const*>(l & ~TrackLink(1)) : nullptr;
}

// One polygon of any kind. The file's variable-size records become one record type, kept in
// file order, so "the next polygon" of a track object is the next array element.
struct stTrackPolygon {
  std::uint32_t dwFlags;         // kind in bits 0-1, surface + 1 in bits 2-4, 0x200 shadow texture
  std::uint32_t dwMaterial;      // material index x R: byte offset into the material-name table
  mtr_material* pMaterial;       // set by the model group when it links the materials
  std::uint32_t dwVertexBase;    // kinds 1 and 3; 0 for kinds 0 and 2, which use their track object's
  std::uint16_t awCorner[4];     // corner offsets; the fourth is 0 for three-corner kinds
  float afU[4];
  float afV[4];
  TrackLink apLink[4];           // kinds 1 and 3: link i belongs to the edge from corner i to i+1
  std::int32_t aiLinkNumber[4];  // the links as the file gave them (-1, a number, or bit 31 + index)

  std::uint32_t Kind() const { return dwFlags & kPolyKindMask; }
  int Corners() const { return PolygonCorners(dwFlags); }
};

// 40 bytes in the file.
struct stTrackObject {
  std::uint32_t dwFlags;      // see the flag constants below
  std::uint32_t dwCode;
  float fRadius;              // of the bounding circle (x-z) and sphere
  float vCentre[3];
  std::uint32_t dwNameRef;
  std::uint16_t wPolygonCount;
  std::uint16_t wVertexCount;
  std::uint32_t dwFirstPolygon;   // number of the first polygon in the file
  stTrackPolygon* pFirstPolygon;  // the polygons follow it
  std::uint32_t dwVertexBase;     // index of the first vertex; also the id in the hash table
};
constexpr std::size_t kTrackObjectFileSize = 40;
constexpr std::uint32_t kObjMaterialsLinked = 0x1;
constexpr std::uint32_t kObjShadowCarrier = 0x200;
constexpr std::uint32_t kObjInVisibleList = 0x8000;

// 52-byte header in the file, followed by the track-object numbers of the three lists.
struct stTrackGroup {
  std::uint32_t dwFlags;
  std::uint32_t dwId;          // what the grid's cells and find-by-code refer to
  float fRadius;
  std::uint32_t dwWord12;
  float vCentre[3];
  std::uint32_t dwWord28;
  std::uint32_t dwExtraIndex;  // entry i of the extra table starts at value 3 x i
  const std::uint32_t* pExtra; // that 12-byte entry; null when the file has no extra table
  const float* pLodTable;      // set by the model group (f32 values ending with 0.0)
  std::uint16_t awCount[3];    // sizes of the three lists as read
  std::uint16_t wWord46;
  // Cumulative ends of the three lists in entries: c0, c0 + c1, c0 + c1 + c2. (The entries
  // are pointers here, so the ends count entries rather than 32-bit words' bytes.)
  std::uint32_t adwListEnd[3];
  stTrackObject** ppEntries;  // list 0, then list 1, then list 2

  std::uint32_t ListBegin(int list) const { return list == 0 ? 0 : adwListEnd[list - 1]; }
  std::uint32_t ListEnd(int list) const { return adwListEnd[list]; }
};
constexpr std::size_t kTrackGroupHeaderSize = 52;

// One slot of the id hash: empty when the track object is null.
struct stTrackHashSlot {
  stTrackGroup* pGroup;
  stTrackObject* pObject;
};

class stStaticScene {
 public:
  stStaticScene(const char* name, const char* path);
  ~stStaticScene();
  stStaticScene(const stStaticScene&) = delete;
  stStaticScene& operator=(const stStaticScene&) = delete;

  // Releases every owned block, the visibility grid included.
  void Free();
  // Reads "<path>.trk" and then the grid "<path>.map"; `lists` picks the grid variant that also
  // keeps two lists per cell. A file that does not open gives false with nothing allocated; a
  // corrupt file gives false after a message box naming the fault; a grid that fails leaves
  // the geometry in place for Free.
  bool Load(bool lists);
  // Decodes the ".trk" bytes alone, without the grid, normals or hash (no message box). False
  // with a reason when the bytes are not a sound track file.
  bool DecodeTrack(const std::uint8_t* data, std::size_t size, std::string* why);
  // Normals and the id hash, once the track and its grid are in.
  void FinishLoad();

  bool GetVertexArrays(float** x, float** y, float** z, std::uint32_t** colour) const;
  bool GetVertexArraysAndCount(float** x, float** y, float** z, std::uint32_t** colour,
                               std::uint32_t* count) const;
  bool GetMaterialNames(const char** names) const;
  bool GetTrackObjects(stTrackObject** objects) const;
  bool GetTrackObjectsAndCount(stTrackObject** objects, std::uint32_t* count) const;
  bool GetVertexNormals(float** normals) const;
  bool GetTrackGroups(stTrackGroup** groups) const;
  bool GetTrackGroupsAndCount(stTrackGroup** groups, std::uint32_t* count) const;

  // Looks up the id held in the key record's third 32-bit word; either output may be null.
  // Returns the number of probe steps taken.
  int FindById(const void* key, stTrackObject** object, stTrackGroup** group) const;
  int FindById(std::uint32_t id, stTrackObject** object, stTrackGroup** group) const;

  bool ComputeNormals();
  bool UnshareVertices();

  // Polygon numbers as the file counts them, for records that store a polygon by number.
  std::int32_t PolygonNumber(const stTrackPolygon* p) const;
  stTrackPolygon* PolygonByNumber(std::int32_t n) const;

  // --- fields, in the record's order ---
  std::uint32_t dwFormat = 3;
  std::uint32_t dwVertexCount = 0;   // N
  std::uint32_t dwPolygonCount = 0;  // P
  std::uint32_t dwObjectCount = 0;   // M
  std::uint32_t dwPolygonBytes = 0;  // S, as the file gave it
  std::uint32_t dwGroupCount = 0;    // O
  std::unique_ptr<std::uint8_t[]> pVertexBlock;  // holds the four arrays
  float* pX = nullptr;
  float* pY = nullptr;
  float* pZ = nullptr;
  std::uint32_t* pColour = nullptr;
  std::unique_ptr<stTrackPolygon[]> pPolygons;
  std::uint32_t dwLinkCount = 0;  // C
  std::unique_ptr<stTrackPolygon*[]> pLinkTable;  // null entries end the lists
  std::unique_ptr<std::int32_t[]> pLinkNumbers;   // the table as read
  std::unique_ptr<stTrackObject[]> pObjects;
  std::uint32_t dwGroupBytes = 0;
  std::unique_ptr<stTrackGroup[]> pGroups;
  std::unique_ptr<stTrackObject*[]> pGroupEntries;  // every group's lists, back to back
  std::string strName;
  std::string strPath;
  std::uint32_t dwMaterialCount = 0;       // K
  std::uint32_t dwMaterialRecordSize = 0;  // R
  std::unique_ptr<char[]> pMaterialNames;  // K records of R bytes
  // Two tables of 64-byte track-object names, by track-object code. The file carries no names,
  // so the loader never sets them and every track object's name is empty.
  const char* pNameTable1 = nullptr;
  const char* pNameTable2 = nullptr;
  std::unique_ptr<float[]> pNormals;  // N x 3
  std::unique_ptr<std::uint32_t[]> pExtra;
  std::uint32_t dwExtraCount = 0;  // L
  std::unique_ptr<CVisMap> pVisMap;
  bool bHasName = false;
  std::unique_ptr<stTrackHashSlot[]> pHash;
  std::uint32_t dwHashSize = 0;  // T

  // Fresh zeroed vertex arrays for `count` vertices (N becomes `count`).
  void AllocateVertices(std::uint32_t count);

 private:
  void BuildHash();
};

// The hash slot of an id: id cubed in unsigned 32-bit arithmetic, modulo the table size.
inline std::uint32_t TrackHashSlot(std::uint32_t id, std::uint32_t size) { return (id * id * id) % size; }
