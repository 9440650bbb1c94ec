#pragma once
// The vertex pipeline every drawing pass of a view shares: view-space work records beside the
// display layer's screen vertices, clip codes, projection, back-face test, texture-coordinate
// sharing, the polygon clipper and the batch flush.
#include <cstdint>
#include <functional>

#include "engine/display/d3d/d3d_textures.h"
#include "engine/models/geometry/camera.h"
#include "platform/directx/d3d.h"

struct mtr_texture;
struct mtr_material;
class CEngine;

// The work record kept at the same index as its screen vertex.
struct stViewVertex {
  float x, y, z, w;       // after the view matrix; z is the camera-space depth, negative in front
  std::uint32_t dwClip;   // clip code, the "uv set" bit and the environment alpha
  float fEnvU, fEnvV;
};
static_assert(sizeof(stViewVertex) == 28, "view vertices are seven words");

// Clip-code bits.
constexpr std::uint32_t kClipLeft = 0x01;
constexpr std::uint32_t kClipRight = 0x02;
constexpr std::uint32_t kClipTop = 0x04;
constexpr std::uint32_t kClipBottom = 0x08;
constexpr std::uint32_t kClipNear = 0x10;
constexpr std::uint32_t kClipFar = 0x20;
constexpr std::uint32_t kClipPlanes = 0x3F;
constexpr std::uint32_t kClipSides = 0x0F;
constexpr std::uint32_t kClipUvSet = 0x100;
constexpr std::uint32_t kClipAlphaMask = 0xFF000000u;

// Clipper colour modes.
constexpr int kClipFlat = 0;
constexpr int kClipShaded = 1;
constexpr int kClipSky = 2;

// The screen values of the view being drawn.
struct stViewScreen {
  float fCentreX, fCentreY;  // pixels
  float fHalfW, fHalfH;      // half size - 1
  float fNear, fFar;         // camera-space depths, negative
  frustum_plane aPlane[4];   // left, right, top, bottom
  bool bOrthographic;
  float fOrthoW;             // 500 / focal^3
  float fFocal;
};
extern stViewScreen g_ViewScreen;

// Sets the screen values from a prepared viewport; `bias` is added to the centre.
void SetViewScreen(const viewport& vp, bool orthographic, float bias);
// The fixed w of an orthographic view of this focal value.
float OrthographicW(float focal);

// The frame's arrays. One capacity bounds every pass: at most 65536 vertices, so that 16-bit
// indices reach every one of them.
struct stViewArrays {
  static constexpr int kMaxVertices = 65536;
  static constexpr int kMaxIndices = 3 * 65536;
  D3DTLVERTEX* pScreen = nullptr;
  stViewVertex* pView = nullptr;
  std::uint16_t* pIndices = nullptr;
  std::uint32_t* pTouched = nullptr;  // vertices whose uv bit this batch set
  std::int32_t iTouched = 0;
  std::int32_t iVertexCapacity = kMaxVertices;
  std::int32_t iIndexCapacity = kMaxIndices;
};
// Allocated on first use, never per frame.
stViewArrays& ViewArrays();
// Tests shrink the capacity to reach its limit; held in 3..kMaxVertices.
void SetViewVertexCapacity(std::int32_t vertices);

// One batch: the display layer's batch record (texture slot, next free vertex, index count,
// index list and screen vertices), with the texture record and the work records beside it.
struct stEmitContext : stBatch {
  mtr_texture* pTexture = nullptr;
  stViewVertex* pView = nullptr;
  std::int32_t iFirstFree = 0;  // the vertices transformed: duplicates start here
};

// A batch over the frame's arrays starting at vertex `first_free`.
void BeginBatch(stEmitContext& ctx, mtr_texture* texture, std::int32_t first_free);
// Room for `vertices` more vertices and `indices` more indices.
bool HasRoom(const stEmitContext& ctx, std::int32_t vertices, std::int32_t indices);

// The fog word of a camera-space depth, its table index held in 0..255.
std::uint32_t FogSpecular(float z);
// Clip code of a view-space point; `skip_sides_beyond` leaves out the side tests of a point
// already beyond the near or far plane (the track routines do).
std::uint32_t ClipCode(const stViewVertex& v, bool skip_sides_beyond);
// Screen x, y, z, 1/w and fog of a vertex whose clip code is 0.
void ProjectVertex(const stViewVertex& v, D3DTLVERTEX& s);
// Transforms (x, y, z) by a row-vector matrix into a work record (w from the matrix, or the
// orthographic w); the clip code is not set.
void TransformPoint(const float* m, float x, float y, float z, stViewVertex& out);
// A triangle of view-space points faces the camera.
bool FrontFacing(const stViewVertex& a, const stViewVertex& b, const stViewVertex& c);

// The texture-coordinate sharing rule for one corner; false when a needed copy has no room.
bool ShareTexCoord(stEmitContext& ctx, std::uint16_t* index, float u, float v);
// Appends one polygon of 3 or 4 corners (vertex indices, texture coordinates): dropped when
// all its corners lie beyond one plane, clipped when some corner has a code. False when nothing
// was added (outside, clipped away or no room).
bool EmitPolygon(stEmitContext& ctx, const std::uint16_t* corners, int n, const float* u, const float* v,
                 int clip_mode);

// Clips the polygon whose indices stand at the batch's index position: in `*count` the corners
// (3 or 4), out the indices of its fan. True when something remains.
bool ClipEmitPolygon(stEmitContext& ctx, std::int32_t* count, std::uint32_t or_code, CEngine* engine,
                     bool keep_alpha, int mode);

// Draws the batch (software rasteriser in mode 144, else the layer's flush with the vertex
// buffer unlocked around it) and drops its duplicates. `soft_flags` goes to the rasteriser.
// Returns the batch's triangles.
std::int32_t FlushBatch(stEmitContext& ctx, std::uint32_t soft_flags);

// Sees every batch before it is drawn (tests).
extern std::function<void(const stEmitContext&)> g_BatchObserver;

// The texture a material shows now: frame round(frames x phase) held at frames - 1; a negative
// phase takes the engine's texture time.
mtr_texture* MaterialTexture(const mtr_material* material, float texture_time);

// The engine's pick state: while a pick pass runs, projected polygons are tested against the
// screen point instead of being drawn.
struct stPickState {
  bool bPicking = false;
  float fX = 0.0f, fY = 0.0f;
  float fBestDepth = 1000.0f;
  std::int32_t iKind = 0;             // 2 a track polygon
  void* pObject = nullptr;            // the track object
  void* pOwner = nullptr;             // its track group
  const void* pPolygon = nullptr;     // the polygon record
};
extern stPickState g_PickState;
constexpr std::int32_t kPickTrack = 2;

// Starts a pick at a screen point.
void BeginPick(float x, float y);
// Tests one polygon of projected corners against the pick point; true when it covers the point
// nearer than the best so far (which it then becomes).
bool PickTestPolygon(const D3DTLVERTEX* const* corners, int n);
