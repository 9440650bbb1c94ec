// Views: the description, the place in the display object's list, fog, camera and shadows.
#include "engine/world/view/view_object.h"

#include <cmath>

#include "engine/display/d3d/d3d_interface.h"
#include "engine/world/view/camera_object.h"
#include "engine/world/view/view_pipeline.h"

// Holds a view's description and pushes it to what depends on it: the list order, the viewport,
// the attached camera and the display layer. SetDesc compares the incoming description with the
// stored one, so that costly steps run on a difference, and stores values after clamping them.
// Outline, fog and background live in the shared g_D3D, so one view can overwrite what another
// sent. Segment projection uses the camera's clip matrix and the frustum built in ApplyCamera, and
// fails while no camera is attached.
std::int32_t g_iOutlineMode = 0;
bool g_bOutlineMode = false;
std::uint16_t* g_pLockedPixels = nullptr;

namespace {

constexpr std::int32_t kDefaultFogColour = 0x7F7F8F;
constexpr float kDefaultFogStart = -400.0f;
constexpr float kDefaultFogEnd = -1000.0f;
constexpr float kDefaultFogDensity = 0.5f;

stViewDesc Defaults() {
  stViewDesc d{};
  d.iWidth = 320, d.iHeight = 200;
  d.iBackground = -1;
  d.bFog = 1;
  d.iFogColour = kDefaultFogColour;
  d.fFogStart = kDefaultFogStart, d.fFogEnd = kDefaultFogEnd, d.fFogDensity = kDefaultFogDensity;
  d.iDetail = 2;
  d.bActive = 1;
  d.bClear = 1, d.bHighlightOutline = 1, d.bShadows = 1, d.bSpare = 1;
  return d;
}

float Channel(std::int32_t colour, int shift) { return float((colour >> shift) & 255) / 255.0f; }

void SendFogColour(bool on, std::int32_t colour) {
  g_D3D.SetFogColor(on ? 256 : 0, Channel(colour, 16), Channel(colour, 8), Channel(colour, 0));
}

}  // namespace

CViewObject::CViewObject(CViewObject** list) : list_(list) {
  desc_ = Defaults();
  // These are the channels of kDefaultFogColour as fractions: 0x7F, 0x7F and 0x8F are 127, 127 and
  // 143.
  g_D3D.SetFogColor(256, 127.0f / 255.0f, 127.0f / 255.0f, 143.0f / 255.0f);
  g_D3D.SetFogRange(kDefaultFogDensity, kDefaultFogStart, kDefaultFogEnd, kDefaultFogEnd);
  viewport_ = std::make_unique<viewport>(nullptr, 0, 0, nullptr, 0, 0, 320, 200);
  // Passing the stored description back leaves priority, camera and shadows alone, as they compare
  // equal. It clamps the default 320 x 200 to the screen and brings the shared outline mode to
  // this view's 0. The view is not linked yet, so no step here may need a move in the list.
  SetDesc(&desc_);
  work_buffer_.assign(kWorkBufferBytes, 0);
  next_ = *list_;
  if (next_) next_->previous_ = this;
  *list_ = this;
}

CViewObject::~CViewObject() {
  if (auto* cam = static_cast<CCameraObject*>(desc_.pCamera)) cam->SetViewObject(nullptr);
  Unlink();
}

void CViewObject::Unlink() {
  // A null previous_ means either the head or a view outside the list; comparing with *list_ tells
  // them apart, so unlinking twice changes nothing.
  if (previous_) previous_->next_ = next_;
  else if (*list_ == this) *list_ = next_;
  if (next_) next_->previous_ = previous_;
  previous_ = next_ = nullptr;
}

// Behind the last view whose priority is not greater, so equal priorities keep their order.
void CViewObject::InsertByPriority(std::int32_t priority) {
  // The view must be unlinked first, or the scan could pick the view as its own predecessor. With
  // priorities 0, 1, 1, 2 a new 1 lands behind the second 1; a new -1 finds no predecessor and
  // becomes the head.
  CViewObject* after = nullptr;
  for (CViewObject* v = *list_; v; v = v->next_)
    if (v->desc_.iPriority <= priority) after = v;
  desc_.iPriority = priority;
  previous_ = after;
  next_ = after ? after->next_ : *list_;
  if (next_) next_->previous_ = this;
  if (after) after->next_ = this;
  else *list_ = this;
}

namespace {

// One axis of the rectangle: start inside the screen, extent even and not past its edge. Before
// a display mode there is no screen to keep it in.
void ClampAxis(std::int32_t screen, std::int32_t* start, std::int32_t* extent) {
  *extent -= *extent & 1;
  if (screen <= 0) return;
  if (*start >= screen) *start = screen - 1;
  // The length is rounded down to even again: on a 640 wide screen a start of 601 and an extent of
  // 100 leave 39, which becomes 38.
  if (*start + *extent > screen) *extent = (screen - *start) & ~1;
}

}  // namespace

void CViewObject::ApplyRectangle(const stViewDesc& d) {
  std::int32_t x = d.iX, y = d.iY, w = d.iWidth, h = d.iHeight;
  ClampAxis(g_D3D.m_iWidth, &x, &w);
  ClampAxis(g_D3D.m_iHeight, &y, &h);
  if (x == desc_.iX && y == desc_.iY && w == desc_.iWidth && h == desc_.iHeight) return;
  desc_.iX = x, desc_.iY = y, desc_.iWidth = w, desc_.iHeight = h;
  viewport_->set_rect(x, y, w, h);
}

void CViewObject::ApplyOutline(std::uint8_t outline) {
  // The test is against the shared mode, not this view's old value, because another view may have
  // changed it since.
  if (outline != g_iOutlineMode) {
    g_iOutlineMode = outline;
    g_bOutlineMode = outline != 0;
    g_D3D.m_iOutline = outline;
    g_D3D.m_bPickMode = outline != 0;
  }
  desc_.bOutline = outline;
}

void CViewObject::CopyFlagsAndFog(const stViewDesc& d) {
  desc_.bClear = d.bClear;
  desc_.bOrthographic = d.bOrthographic;
  desc_.bSingleCell = d.bSingleCell;
  desc_.bActive = d.bActive;
  desc_.bShadows = d.bShadows;
  desc_.bFog = d.bOrthographic ? 0 : d.bFog;
  desc_.bRaceLine = d.bRaceLine;
  desc_.pSky = d.pSky;
  desc_.fSkyMinFov = d.fSkyMinFov;
  desc_.iDetail = d.iDetail;
  desc_.iTextureDetail = d.iTextureDetail;
  desc_.iFogColour = d.iFogColour;
  desc_.fFogDensity = d.fFogDensity;
  desc_.fFogStart = d.fFogStart;
  desc_.fFogEnd = d.fFogEnd;
  // The new camera is read from d, since desc_ still holds the old one until ApplyCamera runs.
  // Depths in front of the camera are negative and fog may not reach past its depth: with a depth
  // of 800, an end of -1000 becomes -800 and a start of -400 stays.
  if (auto* cam = static_cast<CCameraObject*>(d.pCamera)) {
    const float far_z = -cam->Depth();
    if (desc_.fFogStart < far_z) desc_.fFogStart = far_z;
    if (desc_.fFogEnd < far_z) desc_.fFogEnd = far_z;
  }
}

void CViewObject::ApplyCamera(CCameraObject* cam) {
  if (auto* old = static_cast<CCameraObject*>(desc_.pCamera)) old->SetViewObject(nullptr);
  desc_.pCamera = cam;
  viewport_->cam = cam ? &cam->Engine() : nullptr;
  if (!cam) return;
  cam->SetViewObject(this);
  build_frustum_plane(viewport_->frust, cam->Engine().half_angle, cam->Near(), -cam->Depth(), cam->Depth());
}

void CViewObject::CameraGone() {
  // Unlike ApplyCamera(nullptr), this makes no call on the camera, which is in the middle of its
  // destruction.
  desc_.pCamera = nullptr;
  viewport_->cam = nullptr;
}

bool CViewObject::FogDiffersFromLayer() const {
  // The colour is rebuilt from the fractions that SendFogColour passes, cut to whole numbers and
  // packed as red x 65536 + green x 256 + blue, to compare with the layer's packed value.
  const DWORD colour = DWORD(int(Channel(desc_.iFogColour, 16) * 255.0f)) * 65536u +
                       DWORD(int(Channel(desc_.iFogColour, 8) * 255.0f)) * 256u +
                       DWORD(int(Channel(desc_.iFogColour, 0) * 255.0f));
  return g_D3D.m_fFogDensity != desc_.fFogDensity || g_D3D.m_fFogStart != desc_.fFogStart ||
         g_D3D.m_fFogEnd != desc_.fFogEnd || g_D3D.m_dwFogColor != colour;
}

void CViewObject::SendFog(float depth) const {
  g_D3D.SetFogRange(desc_.fFogDensity, desc_.fFogStart, desc_.fFogEnd, -depth);
  SendFogColour(desc_.bFog != 0, desc_.iFogColour);
}

// Render-to-texture shadows need the display layer's target; without it they stay off.
void CViewObject::ApplyShadowDistance(float distance) {
  // A failed texture puts the stored distance back to 0. A later SetDesc with the same positive
  // distance then still sees a difference and tries again.
  desc_.fShadowDistance = distance;
  if (distance > 0.0f) {
    g_D3D.m_bRenderTextureWanted = 1;
    shadow_texture_ = g_D3D.CreateRenderTexture();
    if (!shadow_texture_) {
      g_D3D.m_bRenderTextureWanted = 0;
      desc_.fShadowDistance = 0.0f;
    }
  } else {
    shadow_texture_ = false;
    g_D3D.m_bRenderTextureWanted = 0;
    g_D3D.ReleaseRenderTexture();
  }
}

void CViewObject::SetDesc(const stViewDesc* in) {
  const stViewDesc d = *in;  // the view's own description may be passed
  if (d.iPriority != desc_.iPriority) {
    Unlink();
    InsertByPriority(d.iPriority);
  }
  ApplyRectangle(d);
  ApplyOutline(d.bOutline);
  if (d.iBackground != desc_.iBackground) {
    desc_.iBackground = d.iBackground;
    g_D3D.SetBackgroundColor((d.iBackground >> 16) & 255, (d.iBackground >> 8) & 255, d.iBackground & 255);
  }
  CopyFlagsAndFog(d);
  auto* cam = static_cast<CCameraObject*>(d.pCamera);
  const bool camera_changed = cam != desc_.pCamera;
  if (camera_changed) ApplyCamera(cam);
  // A new camera brings a new depth, so the fog is sent even when switched off. Otherwise it is
  // sent when enabled and the shared layer holds other values, for instance those of another view.
  if (cam && (camera_changed || (desc_.bFog && FogDiffersFromLayer()))) SendFog(cam->Depth());
  if (d.fShadowDistance != desc_.fShadowDistance) ApplyShadowDistance(d.fShadowDistance);
}

stViewDesc* CViewObject::GetDesc(stViewDesc* out) {
  *out = desc_;
  return out;
}

namespace {

std::uint32_t Outcode(const vec4& c, const frustum& f, bool perspective) {
  std::uint32_t code = 0;
  if (c.x < -c.w) code |= 1;
  if (c.x > c.w) code |= 2;
  if (c.y > c.w) code |= 4;
  if (c.y < -c.w) code |= 8;
  if (perspective) {
    if (c.z > f.near_z) code |= 16;
    if (c.z < f.far_z) code |= 32;
  }
  return code;
}

// Signed distances of a clip-space point to the six planes, inside >= 0.
void PlaneDistances(const vec4& c, const frustum& f, float* d) {
  d[0] = c.x + c.w, d[1] = c.w - c.x, d[2] = c.w - c.y, d[3] = c.y + c.w;
  d[4] = f.near_z - c.z, d[5] = c.z - f.far_z;
}

vec4 ToClip(const float* p, const mat4& m) {
  const float* r = m.m;
  return {p[0] * r[0] + p[1] * r[4] + p[2] * r[8] + r[12], p[0] * r[1] + p[1] * r[5] + p[2] * r[9] + r[13],
          p[0] * r[2] + p[1] * r[6] + p[2] * r[10] + r[14], p[0] * r[3] + p[1] * r[7] + p[2] * r[11] + r[15]};
}

vec4 Lerp(const vec4& a, const vec4& b, float t) {
  return {a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, a.w + (b.w - a.w) * t};
}

// Cuts the segment to the view volume (an orthographic view has no near or far plane); false
// when nothing of it is inside.
bool ClipSegment(vec4* a, vec4* b, const frustum& f, bool perspective) {
  float da[6], db[6];
  PlaneDistances(*a, f, da);
  PlaneDistances(*b, f, db);
  float t0 = 0.0f, t1 = 1.0f;
  for (int i = 0; i < (perspective ? 6 : 4); ++i) {
    if (da[i] < 0.0f && db[i] < 0.0f) return false;
    // A start at distance -1 and an end at 3 cross at -1 / (-1 - 3) = 0.25, so the kept part
    // begins there. The signs differ here, so the divisor is not zero.
    if (da[i] < 0.0f) t0 = std::fmax(t0, da[i] / (da[i] - db[i]));
    else if (db[i] < 0.0f) t1 = std::fmin(t1, da[i] / (da[i] - db[i]));
  }
  if (t0 > t1) return false;
  const vec4 a0 = *a, b0 = *b;
  *a = Lerp(a0, b0, t0);
  *b = Lerp(a0, b0, t1);
  return true;
}

}  // namespace

void CViewObject::WriteScreenPoint(const vec4& c, float* out) const {
  const viewport& vp = *viewport_;
  // With half_w 160, x / w from -1 to 1 spans centre_x - 159 to centre_x + 159. Screen y grows
  // downwards, hence the minus in the next step.
  out[0] = float(vp.centre_x) + (c.x / c.w) * float(vp.half_w - 1);
  out[1] = float(vp.centre_y) - (c.y / c.w) * float(vp.half_h - 1);
  out[2] = c.z;
  out[3] = 1.0f / c.w;
}

// An orthographic view takes the fixed orthographic w in place of the matrix's.
bool CViewObject::ProjectSegment(const float* p0, const float* p1, float* out0, float* out1, std::int32_t clip) {
  if (!viewport_->cam) return false;
  const bool perspective = !desc_.bOrthographic;
  const mat4& m = viewport_->cam->clip;
  vec4 c0 = ToClip(p0, m), c1 = ToClip(p1, m);
  // w has to be set before the outcodes, which compare x and y with it.
  if (!perspective) c0.w = c1.w = OrthographicW(viewport_->cam->focal);
  const frustum& f = viewport_->frust;
  const std::uint32_t k0 = Outcode(c0, f, perspective), k1 = Outcode(c1, f, perspective);
  // A shared bit means both ends lie beyond the same plane. A segment that passes this test is
  // projected uncut when clip is 0, even if it leaves the view.
  if (k0 & k1) return false;
  if (clip && (k0 | k1) && !ClipSegment(&c0, &c1, f, perspective)) return false;
  WriteScreenPoint(c0, out0);
  WriteScreenPoint(c1, out1);
  return true;
}

bool CViewObject::LockBackBuffer(std::uint16_t** pixels, std::int32_t* pitch) {
  IDirectDrawSurface4* back = g_D3D.m_pRender;
  if (!back) return false;
  DDSURFACEDESC2 d{};
  d.dwSize = sizeof d;
  if (FAILED(back->Lock(nullptr, &d, DDLOCK_WAIT, nullptr))) return false;
  std::uint8_t* p = static_cast<std::uint8_t*>(d.lpSurface);
  if (g_D3D.m_iRenderMode != D3DMODE_HARDWARE) p += d.lPitch;
  *pitch = std::int32_t(d.lPitch);
  *pixels = reinterpret_cast<std::uint16_t*>(p);
  g_pLockedPixels = *pixels;
  return true;
}

bool CViewObject::UnlockBackBuffer() {
  if (g_D3D.m_pRender) g_D3D.m_pRender->Unlock(nullptr);
  return true;
}
