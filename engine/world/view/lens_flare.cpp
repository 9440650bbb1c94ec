// The lens flare: camera-facing sprites at the sun and along the line from the sun through the
// screen centre, each clipped to the view rectangle and flushed on its own.
#include "engine/world/view/lens_flare.h"

#include <cmath>

#include "engine/display/d3d/d3d_interface.h"
#include "engine/world/scene/effect_texture.h"
#include "engine/world/scene/flare_table.h"
#include "engine/world/track/collision.h"
#include "engine/world/track/static_scene.h"
#include "engine/world/view/camera_object.h"
#include "engine/world/view/view_object.h"
#include "engine/world/view/view_pipeline.h"
#include "platform/directx/d3d_states.h"

namespace {

// DrawLensFlare measures how directly the camera faces the sun and stops if the sun is behind.
// FlarePass cubes that value for brightness, then takes each table element through frame lookup,
// projection and clipping to a batch of its own. Every sprite is written at the same first vertex,
// so each must be flushed before the next. Elements change the depth test as they need it, and it
// is switched back on at the end.
constexpr float kPi = 3.14159265f;
constexpr int kSunElements = 3;
constexpr int kGlare = 2;
// Compared with an element's frame number, not with its place in the table.
constexpr int kTintedFrame = 2;
// Tested against the sixth power of the cosine, so the glare appears once the sun is within about
// 59 degrees of the view direction.
constexpr float kGlareThreshold = 0.018f;
// Just short of the far end at 1.0, so that nearer scenery can hide the sun.
constexpr float kSunDepth = 0.9993f;

// ftol of an alpha, held in 0..255 (NaN gives 0).
std::uint32_t Alpha(float a) {
  if (!(a > 0.0f)) return 0;
  return a >= 255.0f ? 255u : std::uint32_t(a);
}

void SetDepthTest(bool on) {
  if (g_D3D.m_pDevice) g_D3D.m_pDevice->SetRenderState(D3DRENDERSTATE_ZENABLE, on ? TRUE : FALSE);
}

// One sprite: centre, half size, colour, depth, frame.
struct Sprite {
  float x, y, half;
  std::uint32_t colour;
  float depth;
  mtr_texture* texture;
  bool vertex_alpha;
};

// The view rectangle in pixels, inclusive.
struct Rect {
  float left, top, right, bottom;
};

// Clips the sprite to the rectangle, cutting its (u, v) in proportion; false when wholly outside.
bool ClipSprite(const Sprite& s, const Rect& r, float* x, float* y, float* u, float* v) {
  const float x0 = s.x - s.half, x1 = s.x + s.half, y0 = s.y - s.half, y1 = s.y + s.half;
  // The negated comparisons also reject NaN, and a half size of 0 is refused because the size is a
  // divisor below.
  if (!(x1 >= r.left && x0 <= r.right && y1 >= r.top && y0 <= r.bottom) || !(s.half > 0.0f)) return false;
  const float size = 2.0f * s.half;
  x[0] = std::fmax(x0, r.left), x[1] = std::fmin(x1, r.right);
  y[0] = std::fmax(y0, r.top), y[1] = std::fmin(y1, r.bottom);
  // With centre 10, half size 20 and left edge 0, the sprite spans -10 to 30; it is cut at 0, and
  // u starts at 10 / 40 = 0.25.
  u[0] = (x[0] - x0) / size, u[1] = (x[1] - x0) / size;
  v[0] = (y[0] - y0) / size, v[1] = (y[1] - y0) / size;
  return true;
}

void FlushSprite(const Sprite& s, const Rect& r, std::int32_t n) {
  float x[2], y[2], u[2], v[2];
  if (!ClipSprite(s, r, x, y, u, v)) return;
  stEmitContext ctx;
  BeginBatch(ctx, s.texture, n);
  if (!HasRoom(ctx, 4, 6)) return;
  const int cx[4] = {0, 1, 1, 0}, cy[4] = {0, 0, 1, 1};
  // All four corners get the same depth and reciprocal w, so the texture is mapped without
  // perspective.
  for (int k = 0; k < 4; ++k)
    ctx.pVertices[n + k] = D3DTLVERTEX{x[cx[k]], y[cy[k]], s.depth, 0.01f, s.colour, 0xFF000000u, u[cx[k]], v[cy[k]]};
  const std::uint16_t b = std::uint16_t(n);
  const std::uint16_t ix[6] = {b, std::uint16_t(b + 1), std::uint16_t(b + 2), b, std::uint16_t(b + 2),
                               std::uint16_t(b + 3)};
  for (int k = 0; k < 6; ++k) ctx.pIndices[k] = ix[k];
  ctx.iVertexCount = n + 4;
  ctx.iIndexCount = 6;
  // Set for this batch only, and cleared after the flush so that later batches are unaffected.
  if (s.vertex_alpha) g_D3D.m_bBatchVertexAlpha = 1;
  FlushBatch(ctx, 0);
  g_D3D.m_bBatchVertexAlpha = 0;
}

// A world point through the camera's view-projection: false behind the camera.
bool ProjectFlarePoint(const camera& cam, const float* p, float* sx, float* sy) {
  stViewVertex v;
  TransformPoint(cam.clip.m, p[0], p[1], p[2], v);
  // The camera looks along negative z, so a point in front has z below 0. The second test protects
  // the divisions by w.
  if (!(v.z < 0.0f) || v.w == 0.0f) return false;
  *sx = v.x / v.w * g_ViewScreen.fHalfW + g_ViewScreen.fCentreX;
  *sy = g_ViewScreen.fCentreY - v.y / v.w * g_ViewScreen.fHalfH;
  return true;
}

bool CameraInShade(CWorld* world, const camera& cam) {
  CModelGroup* group = world ? world->GetFirstGroup() : nullptr;
  stStaticScene* scene = group ? group->GetStaticScene() : nullptr;
  // Without a world, group or static scene the camera counts as being in the sun.
  if (!scene) return false;
  unsigned int base = 0;
  void* polygon = nullptr;
  return _DetectShadow(base, &polygon, scene, cam.position.x, cam.position.z, false);
}

class FlarePass {
 public:
  FlarePass(CViewObject& view, const stFlareTable& table, const camera& cam, const float* dir, float a)
      : table_(table), cam_(cam), a_(a), c_(a * a * a) {
    for (int k = 0; k < 3; ++k) dir_[k] = dir[k];
    const stViewDesc& d = view.Desc();
    rect_ = Rect{float(d.iX), float(d.iY), float(d.iX + d.iWidth - 1), float(d.iY + d.iHeight - 1)};
  }

  void Sun(int i, std::int32_t n) {
    const bool glare = i == kGlare;
    if (glare && c_ * c_ < kGlareThreshold) return;
    const float d = table_.afDistance[i];
    const float p[3] = {dir_[0] * d, dir_[1] * d, dir_[2] * d};
    Sprite s{};
    if (!Frame(i, &s.texture) || !ProjectFlarePoint(cam_, p, &s.x, &s.y)) return;
    s.half = table_.afHalfSize[i];
    const std::uint32_t alpha = Alpha((glare ? c_ * c_ : c_) * table_.afIntensity[i]);
    s.colour = alpha << 24 | 0xFFFFFFu;
    s.depth = glare ? 0.0f : kSunDepth;
    // In this mode the strength goes into the colour channels and the alpha byte stays 0: a
    // strength of 0x40 gives 0x00404040.
    if (glare && g_D3D.m_bModulatedAlpha) {
      s.colour = alpha << 16 | alpha << 8 | alpha;
      s.vertex_alpha = true;
    }
    SetDepthTest(!glare);
    FlushSprite(s, rect_, n);
  }

  void Ghost(int i, std::int32_t n, std::uint32_t tint) {
    const float* back = cam_.inv_view.m + 8;
    const float f[3] = {-back[0], -back[1], -back[2]};
    float V[3];
    // dir_ / a_ is where the sun's ray meets the plane one unit ahead of the camera, and f is the
    // centre of that plane. V therefore leads from the screen centre to the sun: t = 1 is the sun,
    // 0 the centre, and negative values lie opposite. a_ must be above 0, which DrawLensFlare
    // ensures.
    for (int k = 0; k < 3; ++k) V[k] = dir_[k] / a_ - f[k];
    const float t = table_.afDistance[i] + table_.afSpread[i] * c_ / cam_.focal;
    float p[3];
    for (int k = 0; k < 3; ++k) p[k] = (&cam_.position.x)[k] + f[k] + V[k] * t;
    Sprite s{};
    if (!Frame(i, &s.texture) || !ProjectFlarePoint(cam_, p, &s.x, &s.y)) return;
    // The small addend prevents a division by zero when the camera looks straight at the sun.
    const float len = std::sqrt(V[0] * V[0] + V[1] * V[1] + V[2] * V[2]) + 0.001f;
    const float nx = V[0] / len, ny = V[1] / len;
    // Equals the table size times the root of 2(nx² + ny²), so the factor lies between 0 and about
    // 1.414. At 0 ClipSprite drops the sprite.
    s.half = table_.afHalfSize[i] * std::sqrt((nx + ny) * (nx + ny) + (nx - ny) * (nx - ny));
    const std::uint32_t rgb = table_.aiFrame[i] == kTintedFrame ? tint : 0xFFFFFFu;
    s.colour = Alpha(c_ * table_.afIntensity[i]) << 24 | rgb;
    s.depth = 0.0f;
    SetDepthTest(false);
    FlushSprite(s, rect_, n);
  }

 private:
  // The element's frame texture; false when its index is not among the loaded frames.
  bool Frame(int i, mtr_texture** out) const {
    const std::int32_t f = table_.aiFrame[i];
    if (f < 0 || f >= table_.iFrames || !table_.ppFrames) return false;
    *out = table_.ppFrames[f];
    return true;
  }

  const stFlareTable& table_;
  const camera& cam_;
  float dir_[3];
  // The cosine of the angle to the sun and its cube. At a cosine of 0.5 the cube is 0.125 and its
  // square 0.0156, too little for the glare.
  float a_, c_;
  Rect rect_;
};

}  // namespace

void FlareDirection(const float* sun, float elevation, float* out) {
  // Only the sun's x and z are used, for the heading. The 0.001 keeps the result finite when both
  // are 0.
  const float r = 1.0f / std::sqrt(sun[0] * sun[0] + sun[2] * sun[2] + 0.001f);
  const float cx = r * sun[0], cz = r * sun[2];
  float h;
  if (cx == 0.0f) h = cz < 0.0f ? kPi : 0.0f;
  else h = std::atan(cz / cx) + (cx < 0.0f ? kPi : 0.0f);
  // The elevation is measured from straight up: 0 gives (0, 1, 0).
  out[0] = std::cos(h) * std::sin(elevation);
  out[1] = std::cos(elevation);
  out[2] = std::sin(h) * std::sin(elevation);
  out[3] = 0.0f;
}

std::uint32_t FlareTint(std::int32_t flare_polygons, std::int32_t track_triangles) {
  // With 5 flare polygons and 300 triangles t is 100 / 400 = 0.25, red and blue become 210, and
  // the tint is 0xD2FFD2. No flare polygons give white; the cap of 0.5 limits how green it gets.
  const float t = std::fmin(0.5f, 20.0f * float(flare_polygons) / (float(track_triangles) + 100.0f));
  const std::uint32_t rb = Alpha((1.0f - 0.7f * t) * 255.0f);
  return rb << 16 | 0xFF00u | rb;
}

void DrawLensFlare(CViewObject& view, const CEffectTexture& effect, const float* direction, std::int32_t n) {
  auto* cam_object = static_cast<CCameraObject*>(view.Desc().pCamera);
  if (effect.iFlags != CEffectTexture::kFlare || !effect.pFlare || !cam_object) return;
  const camera& cam = cam_object->Engine();
  const float* m = cam.view.m;
  const float a = -(direction[0] * m[2] + direction[1] * m[6] + direction[2] * m[10]);
  if (!(a >= 0.0f)) return;  // the sun is behind
  const stFlareTable& table = *effect.pFlare;
  const std::uint32_t tint = FlareTint(view.FlarePolygons(), view.Counters().aiCounter[2]);
  const bool shade = CameraInShade(view.World(), cam);
  FlarePass pass(view, table, cam, direction, a);
  // The count is held to the table's slots so that the element arrays are not read past their end.
  const int count = table.iElements < stFlareTable::kSlots ? table.iElements : stFlareTable::kSlots;
  for (int i = 0; i < count; ++i) {
    if (i < kSunElements) pass.Sun(i, n);
    else if (!shade && a > 0.0f) pass.Ghost(i, n, tint);
  }
  SetDepthTest(true);
}
