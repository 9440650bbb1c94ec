// Shadows: the caster drawn flat from the sun into the render-to-texture target, that texture
// laid over the receiving track polygons, and the two-quad flat shadow of quad objects.
#include "engine/world/view/shadow.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "engine/display/d3d/d3d_interface.h"
#include "engine/display/records/mtr_records.h"
#include "engine/models/model/ml_modelinfo.h"
#include "engine/world/scene/rigid_model.h"
#include "engine/world/scene/world.h"
#include "engine/world/scene/world_object.h"
#include "engine/world/track/static_scene.h"
#include "engine/world/view/camera_object.h"
#include "engine/world/view/skid_draw.h"
#include "engine/world/view/view_object.h"
#include "engine/world/view/view_pipeline.h"
#include "platform/directx/d3d_states.h"

namespace {

constexpr float kPi = 3.14159265f;
// Texel positions are worked out on a 128 by 128 grid and then scaled to the real edge of the
// target; an edge of 256 gives a scale of 2.
constexpr float kTexels = 128.0f;
constexpr std::uint32_t kCasterColour = 0xFFFFFFFFu;
// The alpha byte 0x50 is 80 of 255, about 31 percent, so the receiver polygons carry a partly
// transparent colour where the caster's is opaque.
constexpr std::uint32_t kReceiverColour = 0x50FFFFFFu;
// In a transformed and lit Direct3D vertex the alpha of the specular colour is the fog factor, and
// 0xFF means no fog at all.
constexpr std::uint32_t kNoFog = 0xFF000000u;
constexpr std::uint32_t kObjFacingFlag = 0x08;
// This flag splits a quad into two triangles when one of its corners lies outside a view clip
// plane; the flag below splits it in every case.
constexpr std::uint32_t kPolySplitPartly = 0x20;
constexpr std::uint32_t kPolySplitAlways = 0x100000;

float Dot3(const float* a, const float* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// The added 0.001 keeps a zero vector at zero instead of dividing by zero. The price is a result
// slightly short of unit length: a vector of length 1 comes out at about 0.999.
void Normalise(float* v) {
  const float r = std::sqrt(Dot3(v, v)) + 0.001f;
  for (int k = 0; k < 3; ++k) v[k] /= r;
}

// The light basis: x horizontal and across the sun, y = sun x x.
struct LightBasis {
  float x[3], y[3];
  explicit LightBasis(const float* sun) {
    float s[3] = {sun[0], sun[1], sun[2]};
    Normalise(s);
    // Swapping x and z with one sign changed gives a horizontal vector at right angles to the sun.
    // A sun along +z gives x near (1, 0, 0) and y near (0, 1, 0). A vertical sun gives zero for
    // both axes, so points land on (0, 0) and the rectangle has no extent.
    x[0] = s[2], x[1] = 0.0f, x[2] = -s[0];
    Normalise(x);
    y[0] = s[1] * x[2] - s[2] * x[1], y[1] = s[2] * x[0] - s[0] * x[2], y[2] = s[0] * x[1] - s[1] * x[0];
    Normalise(y);
  }
  // Dropping the distance along the sun is what flattens the caster: points on one light ray get
  // the same pair.
  void Apply(const float* p, float* lx, float* ly) const { *lx = Dot3(p, x), *ly = Dot3(p, y); }
};

// fmin and fmax return the other operand when one is NaN, so a NaN coordinate leaves the rectangle
// as it was.
void Grow(float* rect, float lx, float ly) {
  rect[0] = std::fmin(rect[0], lx), rect[1] = std::fmin(rect[1], ly);
  rect[2] = std::fmax(rect[2], lx), rect[3] = std::fmax(rect[3], ly);
}

// Point p (row vector) through a row-vector matrix.
void ThroughMatrix(const mat4& m, const float* p, float* out) {
  for (int k = 0; k < 3; ++k) out[k] = p[0] * m.m[k] + p[1] * m.m[4 + k] + p[2] * m.m[8 + k] + m.m[12 + k];
}

// Bits 0, 1 and 2 of c pick the high or low side in x, y and z; c = 5 is (high x, low y, high z).
// All eight corners are needed because a turned box can have its extreme at any of them. A null
// matrix means the box is used as it stands.
void GrowWithBox(const LightBasis& basis, const float* lo, const float* hi, const mat4* m, float* rect) {
  for (int c = 0; c < 8; ++c) {
    float p[3] = {(c & 1) ? hi[0] : lo[0], (c & 2) ? hi[1] : lo[1], (c & 4) ? hi[2] : lo[2]};
    float w[3];
    if (m) ThroughMatrix(*m, p, w);
    else std::memcpy(w, p, sizeof w);
    float lx, ly;
    basis.Apply(w, &lx, &ly);
    Grow(rect, lx, ly);
  }
}

// Valid for the entries CollectShadowParts makes, whose item is a rigid node; an entry of another
// kind would be misread by this cast.
const stRmlNode* NodeOf(const stVisibleEntry& e) { return static_cast<const stRmlNode*>(e.pItem); }
const stRmlLevel& Level0(const stRmlNode& n) { return n.levels[0]; }

// Corners of a rigid polygon record: 3 or 4.
int RigidCorners(const stRmlPolygon& p, std::uint16_t* c) {
  // Two 16-bit corner indices share a word, the first in the low half: 0x00020001 gives corners 1
  // and 2. Bit 0 of the first word marks a quad; for a triangle c[3] stays unset, so callers must
  // use the returned count.
  c[0] = std::uint16_t(p.w[2] & 0xFFFF), c[1] = std::uint16_t(p.w[2] >> 16);
  if (!(p.w[0] & 1u)) {
    c[2] = std::uint16_t(p.w[3]);
    return 3;
  }
  c[2] = std::uint16_t(p.w[3] & 0xFFFF), c[3] = std::uint16_t(p.w[3] >> 16);
  return 4;
}
// Words 4 to 7 hold the bits of the corners' u as floats, and words 8 to 11 those of v. Copying
// the bytes reads them without a numeric conversion.
float RigidU(const stRmlPolygon& p, int k) {
  float f;
  std::memcpy(&f, &p.w[4 + k], sizeof f);
  return f;
}
float RigidV(const stRmlPolygon& p, int k) {
  float f;
  std::memcpy(&f, &p.w[8 + k], sizeof f);
  return f;
}

// (c0 - c1) x (c2 - c1) of screen points.
float Winding(const D3DTLVERTEX& a, const D3DTLVERTEX& b, const D3DTLVERTEX& c) {
  // With screen y pointing down, a clockwise triangle is negative: (0,0), (1,0), (1,1) gives -1.
  // Zero means the three points are in line.
  return (a.sx - b.sx) * (c.sy - b.sy) - (a.sy - b.sy) * (c.sx - b.sx);
}
float TexWinding(const D3DTLVERTEX& a, const D3DTLVERTEX& b, const D3DTLVERTEX& c) {
  return (a.tu - b.tu) * (c.tv - b.tv) - (a.tv - b.tv) * (c.tu - b.tu);
}

// Frame `frame` of a material, held at its last frame.
mtr_texture* MaterialFrame(const mtr_material* m, std::int32_t frame) {
  // With 4 frames, a request for frame 5 gives frame 3 and -1 gives frame 0. The walk also stops
  // at the end of the chain, so a count larger than the chain yields its last texture. A material
  // without textures gives null.
  const mtr_texset* s = m ? m->pTexsets : nullptr;
  if (!s || !s->pFirst) return nullptr;
  const std::int32_t frames = s->iNumTextures > 0 ? s->iNumTextures : 1;
  frame = frame >= frames ? frames - 1 : frame < 0 ? 0 : frame;
  mtr_texture* t = s->pFirst;
  for (std::int32_t k = 0; k < frame && t->pNext; ++k) t = t->pNext;
  return t;
}

// A rectangle side the texels can be scaled to: finite and not empty.
bool Extent(float side) { return side > 0.0f && side <= FLT_MAX; }

bool ShadowTargetReady() {
  CD3DInterface& d = g_D3D;
  if (d.m_iRenderMode == D3DMODE_SOFTWARE || !d.m_pDevice || !d.m_pRTSurface || !d.m_pRenderTextureSlot) return false;
  // DirectDraw can take a surface's memory away, for example on a mode change. Restore gives the
  // memory back but not the pixels, so the shadow has to be drawn again to be seen.
  if (d.m_pRTSurface->IsLost() != DD_OK) d.m_pRTSurface->Restore();
  if (d.m_pRTTextureSurface && d.m_pRTTextureSurface->IsLost() != DD_OK) d.m_pRTTextureSurface->Restore();
  return true;
}

// The device the caster is drawn with, and back.
class ShadowDevice {
 public:
  // A scene open on the main device is ended there first: each device ends its own scenes.
  ShadowDevice() : main_(g_D3D.m_pDevice), cache_(g_D3D.m_pStateCache), set_(g_D3D.m_iStateSet) {
    g_D3D.EndOpenScene();
    // Device, state cache and state set are switched together, because a cache describes the
    // states of one device; mixing them would skip state changes the other device still needs.
    if (!g_D3D.m_bRTTextureRoute && g_D3D.m_pRTDevice) {
      g_D3D.m_pDevice = g_D3D.m_pRTDevice;
      g_D3D.m_pStateCache = &g_D3D.m_aStateCache[1];
      g_D3D.m_iStateSet = 1;
    }
  }
  ~ShadowDevice() {
    // The open scene has to be ended while the shadow device is still current; after the pointers
    // are put back the call would reach the main device.
    g_D3D.EndOpenScene();
    g_D3D.m_pDevice = main_;
    g_D3D.m_pStateCache = cache_;
    g_D3D.m_iStateSet = set_;
  }
  // A copy would put the saved device back a second time, at the wrong moment.
  ShadowDevice(const ShadowDevice&) = delete;
  ShadowDevice& operator=(const ShadowDevice&) = delete;

 private:
  IDirect3DDevice3* main_;
  stRenderStateCache* cache_;
  std::int32_t set_;
};

void ClearShadowTexture() {
  CD3DInterface& d = g_D3D;
  d.EndOpenScene();
  const float edge = float(g_iRenderTextureEdge);
  // With its own device the target is cleared through its viewport. On the texture route the main
  // device is turned to the target instead, and a quad over the whole surface does the clearing.
  if (!d.m_bRTTextureRoute) {
    D3DRECT all{0, 0, LONG(edge), LONG(edge)};
    if (d.m_pRTViewport) d.m_pRTViewport->Clear2(1, &all, D3DCLEAR_TARGET, 0x0000000Eu, 1.0f, 0);
    return;
  }
  IDirect3DDevice3* dev = d.m_pDevice;
  dev->SetRenderTarget(d.m_pRTSurface, 0);
  if (d.m_pRTViewport) dev->SetCurrentViewport(d.m_pRTViewport);
  dev->SetRenderState(D3DRENDERSTATE_DITHERENABLE, FALSE);
  dev->SetRenderState(D3DRENDERSTATE_ZENABLE, FALSE);
  HRESULT lost = S_OK;
  if (!d.BeginSceneIfNeeded(&lost)) return;
  D3DTLVERTEX v[4];
  const float xs[4] = {0.0f, edge, edge, 0.0f}, ys[4] = {0.0f, 0.0f, edge, edge};
  // The quad has the same blue value as the Clear2 call above, 0x0E or 14; cut to five bits it is
  // 14 >> 3 = 1.
  for (int k = 0; k < 4; ++k) v[k] = D3DTLVERTEX{xs[k], ys[k], 0.00001f, 0.01f, 0xFF00000Eu, kNoFog, 0.0f, 0.0f};
  std::uint16_t index[6] = {0, 1, 2, 0, 2, 3};
  dev->SetTexture(0, nullptr);
  dev->SetRenderState(D3DRENDERSTATE_ZFUNC, D3DCMP_ALWAYS);
  dev->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, D3DFVF_TLVERTEX, v, 4, index, 6, D3DDP_DONOTCLIP);
  // The depth comparison goes back to the device's chosen function, with less-or-equal standing in
  // when none is set.
  dev->SetRenderState(D3DRENDERSTATE_ZFUNC, d.m_dwZFunc ? d.m_dwZFunc : D3DCMP_LESSEQUAL);
}

// Must run after the last part is drawn, since it replaces the limits that CasterPass scales by.
// {10, 20, 14, 28} becomes {12, 24, 0.25, 0.125}.
void FinishShadowTexture(float* rect) {
  CD3DInterface& d = g_D3D;
  d.EndOpenScene();
  IDirect3DDevice3* dev = d.m_pDevice;
  if (d.m_bRTTextureRoute) {
    dev->SetRenderTarget(d.m_pRender ? d.m_pRender : d.m_pBack, 0);
    if (d.m_pViewport) {
      dev->SetCurrentViewport(d.m_pViewport);
      d.m_pViewport->SetViewport2(&d.m_ViewportData);
    }
  }
  dev->SetRenderState(D3DRENDERSTATE_DITHERENABLE, TRUE);
  dev->SetRenderState(D3DRENDERSTATE_ZENABLE, TRUE);
  // Both sides are read before the entries are overwritten. A zero side gives an infinite
  // reciprocal, and a rectangle that nothing grew gives minus zero; DrawProjectedShadow rejects
  // both through Extent.
  const float w = rect[2] - rect[0], h = rect[3] - rect[1];
  rect[0] = (rect[0] + rect[2]) * 0.5f, rect[1] = (rect[1] + rect[3]) * 0.5f;
  rect[2] = 1.0f / w, rect[3] = 1.0f / h;
}

// The texels the caster left untouched are transparent: the key is whatever value the clear
// left in the border texel (0, 0), which no caster reaches. (The clear colour packs to 1, the
// target's key, only where the device truncates colours to 16 bits.)
void KeyShadowTexture() {
  CD3DInterface& d = g_D3D;
  // The key belongs on the surface that is sampled as a texture: the target itself on the texture
  // route, otherwise the copy that DrawProjectedShadow has just filled.
  IDirectDrawSurface4* shown = d.m_bRTTextureRoute ? d.m_pRTSurface : d.m_pRTTextureSurface;
  if (!shown) return;
  DDSURFACEDESC2 desc{};
  desc.dwSize = sizeof desc;
  if (d.m_pRTSurface->Lock(nullptr, &desc, DDLOCK_WAIT, nullptr) != DD_OK) return;
  std::uint16_t cleared = 0;
  // The first two bytes of the surface are texel (0, 0), read as one 16-bit colour.
  if (desc.lpSurface) std::memcpy(&cleared, desc.lpSurface, sizeof cleared);
  d.m_pRTSurface->Unlock(nullptr);
  DDCOLORKEY key{cleared, cleared};
  shown->SetColorKey(DDCKEY_SRCBLT, &key);
}

// Draws the part entries' polygons into the texture, material by material (smallest first).
class CasterPass {
 public:
  // Keeps a reference to the part, which must outlive the pass. Vertices are written to the shared
  // view arrays from first_vertex on, so slots before it stay untouched.
  CasterPass(const stShadowPart& part, std::int32_t first_vertex) : part_(part), first_(first_vertex) {}

  void Run(const LightBasis& basis, const float* rect) {
    // The extent test comes first because Transform divides by both sides.
    if (!Extent(rect[2] - rect[0]) || !Extent(rect[3] - rect[1]) || !Transform(basis, rect)) return;
    // Each entry gets a cursor and a remaining count. Every round of the loop below consumes at
    // least one polygon, the one that supplied the material, so it ends.
    for (int i = 0; i < part_.iCount; ++i) left_[i] = part_.aEntries[i].iCount, next_[i] = 0;
    const mtr_material* material = nullptr;
    while (NextMaterial(&material)) DrawMaterial(material);
  }

 private:
  // An index beyond the table, or a missing table, gives a null material, and its polygons are
  // drawn without a texture.
  const mtr_material* Material(const stRmlPolygon& p) const {
    const auto* table = part_.pMaterials;
    return table && p.w[1] < table->size() ? (*table)[p.w[1]] : nullptr;
  }
  // Gives the entry's next undrawn polygon; call it only while left_[i] is above zero.
  const stRmlPolygon& Polygon(int i) const {
    return static_cast<const stRmlPolygon*>(part_.aEntries[i].pData)[next_[i]];
  }

  // Every entry's level-0 vertices as texels; false when they do not fit the arrays.
  bool Transform(const LightBasis& basis, const float* rect) {
    stViewArrays& a = ViewArrays();
    // The factor 126 spreads the rectangle over 64 plus or minus 63. For x limits 10 and 14 the
    // centre is 12 and kx is 31.5: 10 lands on texel 1 and 14 on 127, which is then held at 126.
    const float kx = 126.0f / (rect[2] - rect[0]), ky = 126.0f / (rect[3] - rect[1]);
    const float cx = (rect[0] + rect[2]) * 0.5f, cy = (rect[1] + rect[3]) * 0.5f;
    const float scale = float(g_iRenderTextureEdge) / kTexels;
    std::int32_t slot = first_;
    for (int i = 0; i < part_.iCount; ++i) {
      const stRmlNode& node = *NodeOf(part_.aEntries[i]);
      const stRmlLevel& level = Level0(node);
      // The sum is made in 64 bits so that a huge vertex count cannot wrap round and pass the
      // test.
      if (slot + std::int64_t(level.dwVertexCount) > a.iVertexCapacity) return false;
      base_[i] = slot;
      for (std::uint32_t k = 0; k < level.dwVertexCount; ++k, ++slot) {
        const std::uint32_t j = level.dwVertexOffset + k;
        const float p[3] = {node.pX[j], node.pY[j], node.pZ[j]};
        float w[3], lx, ly;
        ThroughMatrix(node.matrix, p, w);
        basis.Apply(w, &lx, &ly);
        // Depth and reciprocal w are the same for all vertices, so the caster is drawn flat,
        // without perspective.
        a.pScreen[slot] = D3DTLVERTEX{ShadowTexelX(lx, cx, kx) * scale, ShadowTexelY(ly, cy, ky) * scale, 0.0f, 0.01f,
                                      kCasterColour, kNoFog, 0.0f, 0.0f};
        a.pView[slot] = stViewVertex{0.0f, 0.0f, 0.0f, 1.0f, 0, 0.0f, 0.0f};
      }
      counts_[i] = std::int32_t(level.dwVertexCount);
    }
    // The first free slot after all entries, where the batches of DrawMaterial start.
    end_ = slot;
    return true;
  }

  bool NextMaterial(const mtr_material** out) const {
    bool found = false;
    for (int i = 0; i < part_.iCount; ++i) {
      if (left_[i] <= 0) continue;
      const mtr_material* m = Material(Polygon(i));
      // Compares the materials at the entries' cursors by address, like one step of a merge. The
      // order itself has no meaning; it lets entries with the same material share a batch. The
      // incoming value of out is not used, because the first candidate replaces it.
      if (!found || reinterpret_cast<std::uintptr_t>(m) < reinterpret_cast<std::uintptr_t>(*out)) *out = m;
      found = true;
    }
    return found;
  }

  void DrawMaterial(const mtr_material* material) {
    stEmitContext ctx;
    mtr_texture* texture = nullptr;
    bool first = true;
    for (int i = 0; i < part_.iCount; ++i) {
      if (left_[i] <= 0 || Material(Polygon(i)) != material) continue;
      // The animation frame comes from the first entry that has the material; later entries in the
      // batch share that texture.
      if (first) texture = MaterialFrame(material, NodeOf(part_.aEntries[i])->iTextureFrame);
      if (first) BeginBatch(ctx, texture, end_);
      first = false;
      // Takes the run of polygons with this material. If the material turns up again further on in
      // the entry, NextMaterial offers it again and it gets another batch.
      while (left_[i] > 0 && Material(Polygon(i)) == material) {
        DrawPolygon(ctx, i, Polygon(i));
        --left_[i], ++next_[i];
      }
    }
    if (!first) FlushBatch(ctx, 0);
  }

  void DrawPolygon(stEmitContext& ctx, int entry, const stRmlPolygon& p) {
    std::uint16_t c[4];
    const int n = RigidCorners(p, c);
    for (int k = 0; k < n; ++k) {
      // A corner beyond the entry's own vertices drops the whole polygon, as it would otherwise
      // read another entry's slots. Valid corners are moved to the entry's base: corner 3 with
      // base 100 becomes 103.
      if (c[k] >= counts_[entry]) return;
      c[k] = std::uint16_t(base_[entry] + c[k]);
    }
    D3DTLVERTEX* s = ctx.pVertices;
    // Polygons turned away from the sun are dropped; the side facing it already covers the same
    // outline.
    if (Winding(s[c[0]], s[c[1]], s[c[2]]) > 0.0f) return;
    if (!HasRoom(ctx, 0, n == 4 ? 6 : 3)) return;
    for (int k = 0; k < n; ++k) s[c[k]].tu = RigidU(p, k), s[c[k]].tv = RigidV(p, k);
    std::uint16_t* ix = ctx.pIndices + ctx.iIndexCount;
    ix[0] = c[0], ix[1] = c[1], ix[2] = c[2];
    // A quad is drawn as triangles 0, 1, 2 and 0, 2, 3, which takes six indices.
    if (n == 4) ix[3] = c[0], ix[4] = c[2], ix[5] = c[3];
    ctx.iIndexCount += n == 4 ? 6 : 3;
  }

  const stShadowPart& part_;
  std::int32_t first_;
  std::int32_t end_ = 0;
  std::int32_t base_[kShadowPartEntries] = {};
  std::int32_t counts_[kShadowPartEntries] = {};
  std::int32_t left_[kShadowPartEntries] = {};
  std::int32_t next_[kShadowPartEntries] = {};
};

// Receiving track objects around the rectangle's centre.
struct Receiver {
  const stTrackObject* object;
  std::int32_t first;
};

// The receiver's vertices take the shadow's colour, (u, v) and texture clip bits.
void PrepareReceiver(const Receiver& r, const stStaticScene& scene, const LightBasis& basis, const float* rect) {
  stViewArrays& a = ViewArrays();
  const std::uint32_t b = r.object->dwVertexBase;
  for (std::uint32_t k = 0; k < r.object->wVertexCount; ++k) {
    const float p[3] = {scene.pX[b + k], scene.pY[b + k], scene.pZ[b + k]};
    float lx, ly;
    basis.Apply(p, &lx, &ly);
    D3DTLVERTEX& s = a.pScreen[r.first + std::int32_t(k)];
    stViewVertex& v = a.pView[r.first + std::int32_t(k)];
    s.color = kReceiverColour, s.specular = kNoFog;
    // Uses the rewritten rectangle. With {12, 24, 0.25, 0.125} a light-space x of 10 gives u = 0
    // and 14 gives u = 1. For v the sign is reversed, because texture rows run down while
    // light-space y runs up: 28 gives 0 and 20 gives 1.
    s.tu = (lx - rect[0]) * rect[2] + 0.5f;
    s.tv = 0.5f - (ly - rect[1]) * rect[3];
    // The stored clip code is replaced, not added to, so the bits of a shadow drawn earlier do not
    // carry over. A coordinate of exactly 0 or 1 counts as inside.
    std::uint32_t code = ClipCode(v, true);
    if (s.tu < 0.0f) code |= kClipShadowULow;
    if (s.tu > 1.0f) code |= kClipShadowUHigh;
    if (s.tv < 0.0f) code |= kClipShadowVLow;
    if (s.tv > 1.0f) code |= kClipShadowVHigh;
    v.dwClip = code;
  }
}

// The caster lies above the plane of the polygon along the light.
bool CasterAbove(const stTrackPolygon& p, const stStaticScene& scene, std::uint32_t base, const float* sun,
                 const float* caster) {
  float c[3][3];
  for (int k = 0; k < 3; ++k) {
    const std::uint32_t i = base + p.awCorner[k];
    c[k][0] = scene.pX[i], c[k][1] = scene.pY[i], c[k][2] = scene.pZ[i];
  }
  const float e1[3] = {c[1][0] - c[0][0], c[1][1] - c[0][1], c[1][2] - c[0][2]};
  const float e2[3] = {c[2][0] - c[0][0], c[2][1] - c[0][1], c[2][2] - c[0][2]};
  const float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
  // Dividing by this value makes the result independent of which way the normal points. For ground
  // at y = 0, sun (0, 1, 0) and a caster at y = 5, t is -5 and the caster is above; at y = -5, t
  // is 5 and it is not. Light parallel to the plane has no crossing and counts as above.
  const float den = Dot3(n, sun);
  if (den == 0.0f) return true;
  const float d[3] = {c[0][0] - caster[0], c[0][1] - caster[1], c[0][2] - caster[2]};
  // The line caster + t sun meets the plane at t; beyond the caster towards the sun it is above it.
  return Dot3(n, d) / den <= 0.0f;
}

class ReceiverPass {
 public:
  ReceiverPass(const stStaticScene& scene, const float* sun, const float* caster, std::int32_t first_vertex)
      : scene_(scene), sun_(sun), caster_(caster) {
    // The batch begins without a material texture, and its slot is then pointed at the shadow
    // texture.
    BeginBatch(ctx_, nullptr, first_vertex);
    ctx_.pSlot = g_D3D.m_pRenderTextureSlot;
  }

  void Draw(const Receiver& r) {
    const stTrackPolygon* p = r.object->pFirstPolygon;
    for (std::uint32_t i = 0; p && i < r.object->wPolygonCount; ++i) DrawPolygon(r, p[i]);
  }

  bool Flush() {
    if (ctx_.iIndexCount == 0) {
      FlushBatch(ctx_, 0);
      return false;
    }
    IDirect3DDevice3* d = g_D3D.m_pDevice;
    // Clamping stops the texture repeating where a receiver reaches past its edge. The flush has
    // to stand between this and the return to wrapping, because the states apply when the polygons
    // are drawn.
    d->SetTextureStageState(0, D3DTSS_ADDRESSU, D3DTADDRESS_CLAMP);
    d->SetTextureStageState(0, D3DTSS_ADDRESSV, D3DTADDRESS_CLAMP);
    FlushBatch(ctx_, 0);
    d->SetTextureStageState(0, D3DTSS_ADDRESSU, D3DTADDRESS_WRAP);
    d->SetTextureStageState(0, D3DTSS_ADDRESSV, D3DTADDRESS_WRAP);
    g_D3D.m_pStateCache->bBlend = 2;  // neither on nor off: set again by the next batch
    return true;
  }

 private:
  void DrawPolygon(const Receiver& r, const stTrackPolygon& p) {
    if (!(p.dwFlags & kPolyShadowReceiver)) return;
    const int n = p.Corners();
    const std::uint32_t base = PolygonLinked(p.dwFlags) ? p.dwVertexBase : r.object->dwVertexBase;
    std::uint16_t c[4];
    std::uint32_t and_code = ~0u, or_code = 0;
    for (int k = 0; k < n; ++k) {
      if (p.awCorner[k] >= r.object->wVertexCount) return;
      c[k] = std::uint16_t(r.first + p.awCorner[k]);
      and_code &= ctx_.pView[c[k]].dwClip;
      or_code |= ctx_.pView[c[k]].dwClip;
    }
    // A bit left in and_code means that all corners lie beyond the same edge or plane, so nothing
    // can show. A polygon with one corner left of the texture and another right of it has no
    // common bit and is kept.
    if (and_code & (kClipShadowOutside | kClipPlanes)) return;
    if (!PolygonLinked(p.dwFlags) && !CasterAbove(p, scene_, base, sun_, caster_)) return;
    const D3DTLVERTEX* s = ctx_.pVertices;
    // Shadow texture space is the view along the sun, so the winding there tells which side is
    // turned to the light.
    if (TexWinding(s[c[0]], s[c[1]], s[c[2]]) < 0.0f) return;
    const stViewVertex* v = ctx_.pView;
    // The halves of a bent quad can face different ways, so when the quad is split anyway, either
    // half facing the viewer keeps it.
    const bool split_test = n == 4 && (p.dwFlags & kPolySplitAlways);
    if (!g_ViewScreen.bOrthographic &&
        !(FrontFacing(v[c[0]], v[c[1]], v[c[2]]) || (split_test && FrontFacing(v[c[0]], v[c[2]], v[c[3]]))))
      return;
    float u[4], w[4];
    for (int k = 0; k < n; ++k) u[k] = s[c[k]].tu, w[k] = s[c[k]].tv;
    // or_code tells whether any corner crosses a view plane. The shadow bits are left out of the
    // test, so running past the texture does not split a quad by itself.
    const bool split = n == 4 && ((p.dwFlags & kPolySplitAlways) || ((p.dwFlags & kPolySplitPartly) && (or_code & kClipPlanes)));
    if (!split) {
      EmitPolygon(ctx_, c, n, u, w, kClipFlat);
      return;
    }
    const std::uint16_t t2[3] = {c[0], c[2], c[3]};
    const float u2[3] = {u[0], u[2], u[3]}, w2[3] = {w[0], w[2], w[3]};
    EmitPolygon(ctx_, c, 3, u, w, kClipFlat);
    EmitPolygon(ctx_, t2, 3, u2, w2, kClipFlat);
  }

  // The scene, the sun and the caster position are borrowed, so they must stay valid until Flush.
  const stStaticScene& scene_;
  const float* sun_;
  const float* caster_;
  stEmitContext ctx_;
};

}  // namespace

std::int32_t CollectShadowParts(stRigidModel& model, const std::vector<mtr_material*>* materials, stShadowPart& out) {
  out.iCount = 0;
  out.pModel = &model;
  out.pMaterials = materials;
  const std::uint32_t nodes = model.dwNodeCount;
  // The node count includes the root, so index 0 is the root and index i is nodes[i - 1].
  for (std::uint32_t i = 0; i < nodes && out.iCount < kShadowPartEntries; ++i) {
    stRmlNode& node = i == 0 ? model.root : model.nodes[i - 1];
    const stRmlLevel& level = node.levels[0];
    if (level.dwPolygonCount == 0 || !level.pPolygons) continue;
    // The entries point into the model, which must stay in place while the part is used. pRider is
    // not touched here; a caller that wants the bone-box bounds sets it.
    out.aEntries[out.iCount++] = stVisibleEntry{kVisibleRigid, &node, level.pPolygons, std::int32_t(level.dwVertexOffset),
                                                std::int32_t(level.dwPolygonCount), &model};
  }
  return out.iCount;
}

void ResetShadowRectangle(float* rect) {
  rect[0] = rect[1] = FLT_MAX;
  rect[2] = rect[3] = -FLT_MAX;
}

void LightSpaceXY(const float* sun, float x, float y, float z, float* lx, float* ly) {
  const float p[3] = {x, y, z};
  // Builds the basis anew on each call; loops over many points do better with one LightBasis.
  LightBasis(sun).Apply(p, lx, ly);
}

void ShadowBounds(CWorld* /*world*/, const float* sun, int mode, const stShadowPart& part, float* rect) {
  // The rectangle is grown, not reset, so calls for several parts add up. ResetShadowRectangle has
  // to come before the first.
  const LightBasis basis(sun);
  if (mode == kShadowBoundsParts) {
    for (int i = 0; i < part.iCount; ++i) {
      const stRmlNode& node = *NodeOf(part.aEntries[i]);
      const stRmlLevel& level = Level0(node);
      // A node without vertices would leave its limits reversed at the largest floats and blow up
      // the rectangle.
      if (!level.dwVertexCount) continue;
      float lo[3] = {FLT_MAX, FLT_MAX, FLT_MAX}, hi[3] = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
      for (std::uint32_t k = 0; k < level.dwVertexCount; ++k) {
        const std::uint32_t j = level.dwVertexOffset + k;
        const float p[3] = {node.pX[j], node.pY[j], node.pZ[j]};
        for (int a = 0; a < 3; ++a) lo[a] = std::fmin(lo[a], p[a]), hi[a] = std::fmax(hi[a], p[a]);
      }
      GrowWithBox(basis, lo, hi, &node.matrix, rect);
    }
  } else if (mode == kShadowBoundsBones && part.pRider) {
    float lo[3], hi[3];
    if (part.pRider->calc_bone_box(&lo[0], &lo[1], &lo[2], &hi[0], &hi[1], &hi[2]))
      GrowWithBox(basis, lo, hi, nullptr, rect);
  }
}

// Whole texels: truncated, at least 1, and 126 from 127 up (NaN gives 1).
float ShadowTexelX(float lx, float cx, float kx) {
  // Limits are tested before the conversion, since converting a float outside the integer's range
  // is undefined. 0.4 gives 1 and 126.9 gives 126. Texel 0 stays free for the colour key.
  const float t = (lx - cx) * kx + 64.0f;
  if (!(t >= 1.0f)) return 1.0f;
  if (t >= 127.0f) return 126.0f;
  return float(std::int32_t(t));
}
float ShadowTexelY(float ly, float cy, float ky) {
  const float t = 64.0f - (ly - cy) * ky;
  if (!(t >= 1.0f)) return 1.0f;
  if (t >= 127.0f) return 126.0f;
  return float(std::int32_t(t));
}

void RenderShadowTexture(CViewObject& view, CWorld* /*world*/, const float* sun, std::int32_t first_vertex,
                         float* rect, std::int32_t position, const stShadowPart& part) {
  if (!view.RenderTextureShadows() || !ShadowTargetReady()) return;
  {
    ShadowDevice device;
    // A caster of several parts is drawn with 0 first and -1 last, other values between; a single
    // part uses -2. All parts need the same rectangle, or they would be scaled differently.
    if (position == 0 || position == -2) ClearShadowTexture();
    CasterPass(part, first_vertex).Run(LightBasis(sun), rect);
    if (position == -1 || position == -2) FinishShadowTexture(rect);
  }
}

void DrawProjectedShadow(CViewObject& view, CWorld* world, const float* sun, std::int32_t first_vertex,
                         const float* rect, const float* caster) {
  if (!view.RenderTextureShadows() || !view.VisibleList() || !Extent(rect[2]) || !Extent(rect[3]) ||
      !ShadowTargetReady())
    return;
  CD3DInterface& d = g_D3D;
  // With a separate shadow device the finished picture is copied into the surface used as a
  // texture. This has to come before the key is set and the receivers are drawn.
  if (!d.m_bRTTextureRoute && d.m_pRTTextureSurface) d.m_pRTTextureSurface->Blt(nullptr, d.m_pRTSurface, nullptr, DDBLT_WAIT, nullptr);
  KeyShadowTexture();
  CModelGroup* group = world ? world->GetFirstGroup() : nullptr;
  const stStaticScene* scene = group ? group->GetStaticScene() : nullptr;
  if (!scene || !scene->pX) return;
  const LightBasis basis(sun);
  const stVisibleList& list = *view.VisibleList();
  Receiver receivers[kShadowReceivers];
  int count = 0;
  for (std::int32_t i = 0; i < list.aiSection[kSectionTrack] && count < kShadowReceivers; ++i) {
    const stVisibleEntry& e = list.aEntries[i];
    const auto* o = static_cast<const stTrackObject*>(e.pItem);
    if (!o || (o->dwFlags & kObjFacingFlag)) continue;
    // Only vertices the track pass transformed this frame are reused.
    if (e.iExtra < 0 || e.iExtra + std::int32_t(o->wVertexCount) > first_vertex) continue;
    if (o->dwVertexBase + std::uint64_t(o->wVertexCount) > scene->dwVertexCount) continue;
    float lx, ly;
    basis.Apply(o->vCentre, &lx, &ly);
    // Compares squared distances in light space. A radius of 10 gives a reach of 12; offsets of 9
    // and 8 give 145 against 144, so that object is left out.
    const float dx = lx - rect[0], dy = ly - rect[1], reach = o->fRadius + 2.0f;
    if (dx * dx + dy * dy > reach * reach) continue;
    receivers[count++] = Receiver{o, e.iExtra};
  }
  ReceiverPass pass(*scene, sun, caster, first_vertex);
  for (int i = 0; i < count; ++i) {
    // Draw reads the coordinates and clip bits written here. They overwrite the track's own
    // colours and texture coordinates in the shared arrays, so the track must have been drawn
    // before.
    PrepareReceiver(receivers[i], *scene, basis, rect);
    pass.Draw(receivers[i]);
  }
  pass.Flush();
}

void FlatShadowPoints(stQuadRecord& quad, const float* sun) {
  const float* F = &quad.vector.x;
  // a and b span the plane at right angles to the quad's vector F. For F = (0, 1, 0) they are
  // close to (0, 0, 1) and (1, 0, 0).
  float a[3] = {0.0f, -F[2], F[1]};
  Normalise(a);
  float b[3] = {a[2] * F[1] - a[1] * F[2], -a[2] * F[0], a[1] * F[0]};
  Normalise(b);
  const float ry = quad.rotation.y;
  const float R0[3] = {std::cos(ry), 0.0f, -std::sin(ry)}, R2[3] = {std::sin(ry), 0.0f, std::cos(ry)};
  // p and q are the two heading axes turned by rotation.y, expressed along b, F and a. With no
  // turn on level ground they are close to (1, 0, 0) and (0, 0, 1).
  const float p[3] = {Dot3(R0, b), Dot3(R0, F), Dot3(R0, a)};
  const float q[3] = {Dot3(R2, b), Dot3(R2, F), Dot3(R2, a)};
  const float ns[3] = {-sun[0], -sun[1], -sun[2]};
  const float dp = Dot3(p, ns) + std::cos(kPi / 2.0f - quad.rotation.z);
  const float dq = Dot3(q, ns) + std::cos(kPi / 2.0f - quad.rotation.x);
  // Stretches one side of the shadow according to the light and the tilt. dp = 0.5 gives -0.3 and
  // 1.1, dp = -0.5 gives -1.1 and 0.3, and 0 gives an even -0.3 and 0.3.
  const float sa = dp < 0.0f ? 1.6f * dp - 0.3f : -0.3f, sb = dp < 0.0f ? 0.3f : 1.6f * dp + 0.3f;
  const float sc = dq < 0.0f ? 1.65f : dq + 1.65f, sd = dq < 0.0f ? (dq - 0.4f) * 0.5f : -0.2f;
  float A[3], B[3], C[3], D[3];
  for (int k = 0; k < 3; ++k) A[k] = p[k] * sa, B[k] = p[k] * sb, C[k] = q[k] * sc, D[k] = q[k] * sd;
  // The height components are subtracted.
  A[1] = -A[1], B[1] = -B[1], C[1] = -C[1], D[1] = -D[1];
  const float* pos = &quad.position.x;
  // A null entry is the middle line. The points run A+D, D, B+D, B+C, C, A+C, so points 1 and 4
  // are shared by both quads.
  const float* first[6] = {A, nullptr, B, B, nullptr, A};
  const float* second[6] = {D, D, D, C, C, C};
  for (int i = 0; i < 6; ++i)
    for (int k = 0; k < 3; ++k) quad.afCorners[i][k] = pos[k] + (first[i] ? first[i][k] : 0.0f) + second[i][k];
}

void DrawFlatShadow(CViewObject& view, const float* sun, std::int32_t first_vertex, stQuadRecord& quad) {
  auto* cam_object = static_cast<CCameraObject*>(view.Desc().pCamera);
  if (!cam_object) return;
  FlatShadowPoints(quad, sun);
  stEmitContext ctx;
  BeginBatch(ctx, quad.pLibrary ? quad.pLibrary->pQuadTexture : nullptr, first_vertex);
  // Asks for room before anything is written: the six points and twelve indices of two whole
  // quads, plus a reserve for what clipping adds.
  if (!HasRoom(ctx, 6 + 24, 12 + 48)) return;
  const float* m = cam_object->Engine().clip.m;
  for (int i = 0; i < 6; ++i) {
    stViewVertex& v = ctx.pView[first_vertex + i];
    D3DTLVERTEX& s = ctx.pVertices[first_vertex + i];
    TransformPoint(m, quad.afCorners[i][0], quad.afCorners[i][1], quad.afCorners[i][2], v);
    v.dwClip = ClipCode(v, true);
    s.color = kCasterColour, s.specular = kNoFog;
    // Points outside a clip plane are not projected, as their w may be unusable. The specular
    // colour is set again so that no fog remains after the projection.
    if (!v.dwClip) ProjectVertex(v, s), s.specular = kNoFog;
  }
  // Moves the vertex count past the six points, so that vertices added later do not overwrite
  // them.
  ctx.iVertexCount = first_vertex + 6;
  static const int kQuads[2][4] = {{5, 4, 1, 0}, {4, 3, 2, 1}};
  // The middle line has u = 0.01 and both outer edges 0.98, so the second quad mirrors the first.
  // Shared corners get the same coordinates in both quads.
  static const float kU[2][4] = {{0.98f, 0.01f, 0.01f, 0.98f}, {0.01f, 0.98f, 0.98f, 0.01f}};
  static const float kV[2][4] = {{0.01f, 0.01f, 0.98f, 0.98f}, {0.01f, 0.01f, 0.98f, 0.98f}};
  bool used[6] = {};
  for (int q = 0; q < 2; ++q) {
    std::uint16_t c[4];
    std::uint32_t and_code = kClipPlanes;
    for (int k = 0; k < 4; ++k) c[k] = std::uint16_t(first_vertex + kQuads[q][k]), and_code &= ctx.pView[c[k]].dwClip;
    if (and_code & kClipPlanes) continue;
    // All six points lie in one plane, so three corners decide for the whole quad.
    if (!g_ViewScreen.bOrthographic && !FrontFacing(ctx.pView[c[0]], ctx.pView[c[1]], ctx.pView[c[2]])) continue;
    for (int k = 0; k < 4; ++k) {
      const int i = kQuads[q][k];
      // Corners 1 and 4 belong to both quads; the mark keeps them from being moved forward twice.
      if (used[i]) continue;
      used[i] = true;
      D3DTLVERTEX& s = ctx.pVertices[c[k]];
      // Brings the shadow slightly nearer than the ground it lies on, so the two do not fight for
      // depth: 0.9 becomes 0.8995, and the result is held at 0.
      s.sz = std::fmax(0.0f, s.sz - 0.0005f);
    }
    EmitPolygon(ctx, c, 4, kU[q], kV[q], kClipFlat);
  }
  FlushAlphaBatch(ctx);
}
