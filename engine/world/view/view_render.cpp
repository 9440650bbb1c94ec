// Drawing one view: screen values, the sun's heading, the background, then the passes in their
// order; and the view operations that rest on the pipeline (polygon count, highlight, point pick).
#include <algorithm>
#include <cmath>

#include "engine/display/d3d/d3d_interface.h"
#include "engine/display/soft/soft_raster.h"
#include "engine/world/scene/world.h"
#include "engine/world/track/static_scene.h"
#include "engine/world/scene/flare_table.h"
#include "engine/world/scene/world_object.h"
#include "engine/world/view/camera_object.h"
#include "engine/world/view/instance_draw.h"
#include "engine/world/view/lens_flare.h"
#include "engine/world/view/object_pass.h"
#include "engine/world/view/skid_draw.h"
#include "engine/world/view/view_object.h"
#include "engine/world/view/view_pipeline.h"
#include "engine/world/view/visible_list.h"
#include "engine/models/model/ml_modelinfo.h"
#include "platform/directx/d3d_states.h"

namespace {

constexpr float kPi = 3.14159265f;
constexpr float kBackgroundDepth = 0.99999928f;

bool Hardware() { return g_D3D.m_iRenderMode != D3DMODE_SOFTWARE; }

// Angle of (cx, cz) as the environment heading takes it.
float HeadingAngle(float cx, float cz) {
  float a;
  if (cx == 0.0f) a = cz >= 0.0f ? kPi : -kPi;
  else a = std::atan(cz / cx);
  if (cx < 0.0f) a += kPi / 2.0f;
  else if (cz < 0.0f) a += 3.0f * kPi / 2.0f;
  return a;
}

}  // namespace

void CViewObject::SetScreenValues() {
  SetViewScreen(*viewport_, desc_.bOrthographic != 0, 0.001f);
  flare_polygons_ = 0;
}

// The first sun of the world's handles; without one the light is 0 and the sun straight above.
void CViewObject::TakeSun(CWorld* world) {
  sun_world_[0] = 0.0f, sun_world_[1] = 1.0f, sun_world_[2] = 0.0f, sun_world_[3] = 0.0f;
  light_level_ = 0.0f;
  if (auto* scene = static_cast<CWorldScene*>(world)) {
    for (CWorldObjectHandle* h : scene->Handles()) {
      const stSunRecord* sun = h ? h->Sun() : nullptr;
      if (!sun) continue;
      sun_world_[0] = sun->direction.x, sun_world_[1] = sun->direction.y;
      sun_world_[2] = sun->direction.z, sun_world_[3] = sun->direction.w;
      light_level_ = sun->fIntensity * 255.0f;
      break;
    }
  }
  const float r = 1.0f / std::sqrt(sun_world_[0] * sun_world_[0] + sun_world_[2] * sun_world_[2] + 0.001f);
  env_heading_ = HeadingAngle(r * sun_world_[0], r * sun_world_[2]) * 0.5f;
  env_cos_ = std::cos(env_heading_ + kPi);
  env_sin_ = std::sin(env_heading_ + kPi);
  if (auto* cam = static_cast<CCameraObject*>(desc_.pCamera)) {
    const float* m = cam->Engine().view.m;
    const float* s = sun_world_;
    sun_view_[0] = s[0] * m[0] + s[1] * m[4] + s[2] * m[8];
    sun_view_[1] = s[0] * m[1] + s[1] * m[5] + s[2] * m[9];
    sun_view_[2] = s[0] * m[2] + s[1] * m[6] + s[2] * m[10];
    sun_view_[3] = 0.0f;
  }
}

// A view smaller than the screen clears its own rectangle; a full-screen one was cleared with
// the frame.
void CViewObject::ClearBackground() {
  if (!g_D3D.m_pDevice && Hardware()) return;
  if (desc_.iWidth >= g_D3D.m_iWidth && desc_.iHeight >= g_D3D.m_iHeight) return;
  const float cx = float(viewport_->centre_x), cy = float(viewport_->centre_y);
  const float hw = float(viewport_->half_w), hh = float(viewport_->half_h);
  const std::uint32_t rgb = std::uint32_t(desc_.iBackground) & 0xFFFFFFu;
  if (!Hardware()) {
    if (!g_D3D.m_pRender) return;
    RECT r{LONG(cx - hw), LONG(cy - hh), LONG(cx + hw), LONG(cy + hh)};
    DDBLTFX fx{};
    fx.dwSize = sizeof fx;
    fx.dwFillColor = g_D3D.ScreenColour(rgb);
    g_D3D.m_pRender->Blt(&r, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx);
    return;
  }
  D3DTLVERTEX v[4];
  const float xs[4] = {cx - hw, cx + hw, cx + hw, cx - hw}, ys[4] = {cy - hh, cy - hh, cy + hh, cy + hh};
  for (int k = 0; k < 4; ++k) v[k] = D3DTLVERTEX{xs[k], ys[k], kBackgroundDepth, 0.01f, 0xFF000000u | rgb, 0xFF000000u, 0, 0};
  std::uint16_t index[6] = {0, 1, 2, 0, 2, 3};
  HRESULT lost = S_OK;
  if (!g_D3D.BeginSceneIfNeeded(&lost)) return;
  IDirect3DDevice3* d = g_D3D.m_pDevice;
  d->SetTexture(0, nullptr);
  d->SetRenderState(D3DRENDERSTATE_ZFUNC, D3DCMP_ALWAYS);
  g_D3D.CacheZWrite(true);
  d->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, D3DFVF_TLVERTEX, v, 4, index, 6, D3DDP_DONOTCLIP);
  d->SetRenderState(D3DRENDERSTATE_ZFUNC, g_D3D.m_dwZFunc ? g_D3D.m_dwZFunc : D3DCMP_LESSEQUAL);
}

float SkyFieldOfView(float fov, float min_fov) {
  if (fov >= min_fov) return fov;
  const float k = 0.5f / (min_fov + 0.001f);
  return k * fov * fov + min_fov - k * min_fov * min_fov;
}

namespace {

// The visible entry of an instance among the model entries; null when it is not in the list.
stVisibleEntry* InstanceEntry(stVisibleList* list, const ml_modelinfo* inst) {
  if (!list) return nullptr;
  const std::int32_t end = std::min(list->iTotal, std::int32_t(stVisibleList::kEntries));
  for (std::int32_t i = list->aiSection[kSectionTrack]; i < end; ++i) {
    stVisibleEntry& e = list->aEntries[i];
    if ((e.iKind == kVisibleInstance || e.iKind == kVisibleAnimatedInstance) && e.pItem == inst) return &e;
  }
  return nullptr;
}

}  // namespace

// Sets the camera's field of view and rebuilds its frustum and the view-wide plane values.
void CViewObject::ApplyFieldOfView(float fov) {
  viewport_->cam->set_fov_angle(fov);
  viewport_->update_screen();
  SetViewScreen(*viewport_, desc_.bOrthographic != 0, 0.001f);
}

// An animated sky is drawn first, unfogged at the far end of the depth range, with a field of
// view no narrower than the view's sky minimum allows; then it leaves the visible list so no
// later pass draws it again.
void CViewObject::DrawSky() {
  auto* handle = static_cast<CWorldObjectHandle*>(desc_.pSky);
  ml_modelinfo* inst = handle->Instance();
  stVisibleEntry* entry = inst && viewport_->cam ? InstanceEntry(visible_, inst) : nullptr;
  if (!entry) return;
  camera& cam = *viewport_->cam;
  const float fov = cam.fov;
  ApplyFieldOfView(SkyFieldOfView(fov, desc_.fSkyMinFov));
  if (inst->minus_one != -1.0f) inst->calc_transform(inst->minus_one);
  IDirect3DDevice3* device = Hardware() ? g_D3D.m_pDevice : nullptr;
  if (device) device->SetRenderState(D3DRENDERSTATE_ZFUNC, D3DCMP_ALWAYS);
  DrawObject(*this, *entry, sun_world_, light_level_, 0, kInstanceSky);
  if (device) device->SetRenderState(D3DRENDERSTATE_ZFUNC, g_D3D.m_dwZFunc ? g_D3D.m_dwZFunc : D3DCMP_LESSEQUAL);
  ApplyFieldOfView(fov);
  entry->pItem = nullptr;
}

// Skid marks, the race line, the objects with their shadows and the lens flares, each appending
// after the track's vertices.
void CViewObject::DrawObjectPasses(std::int32_t first_vertex) {
  auto* scene = static_cast<CWorldScene*>(world_);
  if (!scene) return;
  DrawSkidMarks(*this, world_, first_vertex, scene->GetSkidMarks());
  if (desc_.bRaceLine) DrawSkidMarks(*this, world_, first_vertex, scene->GetRaceLine());
  DrawObjects(*this, world_, sun_world_, light_level_, first_vertex);
  for (CEffectTexture* e = scene->EffectTextures(); e; e = e->pNext) {
    if (e->iFlags != CEffectTexture::kFlare || !e->pFlare) continue;
    float direction[4];
    FlareDirection(sun_world_, e->pFlare->fSunElevation, direction);
    DrawLensFlare(*this, *e, direction, first_vertex);
  }
}

void CViewObject::Render(CWorld* world) {
  SetScreenValues();
  if (!Hardware()) {
    SoftSetDetail(desc_.iTextureDetail);
    SoftClearDepth(viewport_.get());
  }
  world_ = world;
  g_D3D.m_iStateSet = 0;
  g_D3D.m_pStateCache = &g_D3D.m_aStateCache[0];
  TakeSun(world);
  if (!desc_.pSky) ClearBackground();
  else DrawSky();
  const std::int32_t n = DrawTrack(sun_world_, light_level_);
  DrawObjectPasses(n);
  if (Hardware()) g_D3D.UnlockVertexBuffer();
}

void CViewObject::PickPass(CWorld* world, bool objects) {
  SetScreenValues();
  world_ = world;
  TakeSun(world);
  const std::int32_t n = DrawTrack(sun_world_, light_level_);
  if (objects) DrawObjects(*this, world_, sun_world_, light_level_, n);
  if (Hardware()) g_D3D.UnlockVertexBuffer();
}

std::int32_t CViewObject::GetPolygonCount() {
  return counters_.aiCounter[2] + counters_.aiCounter[9] + counters_.aiCounter[24];
}

// --- polygons of the track outside the passes --------------------------------------------

namespace {

// The track object whose polygon run holds the polygon; null when none does.
const stTrackObject* OwnerOf(const stStaticScene& scene, const stTrackPolygon* p) {
  for (std::uint32_t i = 0; i < scene.dwObjectCount; ++i) {
    const stTrackObject& o = scene.pObjects[i];
    if (p >= o.pFirstPolygon && p < o.pFirstPolygon + o.wPolygonCount) return &o;
  }
  return nullptr;
}

// World position of corner k.
bool CornerOf(const stStaticScene& scene, const stTrackPolygon* p, int k, float* out) {
  const stTrackObject* o = OwnerOf(scene, p);
  if (!o) return false;
  const std::uint32_t i = o->dwVertexBase + p->awCorner[k];
  if (i >= scene.dwVertexCount) return false;
  out[0] = scene.pX[i], out[1] = scene.pY[i], out[2] = scene.pZ[i];
  return true;
}

void DrawLineStrip(D3DTLVERTEX* v, int n, std::uint32_t colour) {
  if (!g_D3D.m_pDevice || n < 2) return;
  for (int k = 0; k < n; ++k) v[k].color = colour | 0xFF000000u;
  v[n] = v[0];
  HRESULT lost = S_OK;
  if (!g_D3D.BeginSceneIfNeeded(&lost)) return;
  g_D3D.m_pDevice->SetTexture(0, nullptr);
  g_D3D.m_pDevice->DrawPrimitive(D3DPT_LINESTRIP, D3DFVF_TLVERTEX, v, DWORD(n + 1), D3DDP_DONOTCLIP);
}

}  // namespace

void CViewObject::HighlightPolygon(CEngine* engine, void* group, void* polygon, std::int32_t colour) {
  if (!engine || !engine->GetRenderer() || !polygon || !group || !viewport_->cam) return;
  stStaticScene* scene = static_cast<CModelGroup*>(group)->GetStaticScene();
  if (!scene) return;
  const auto* p = static_cast<const stTrackPolygon*>(polygon);
  viewport_->prepare(4);
  SetViewScreen(*viewport_, desc_.bOrthographic != 0, 0.0f);
  stEmitContext ctx;
  BeginBatch(ctx, nullptr, 0);
  const int n = p->Corners();
  std::uint16_t corner[4];
  for (int k = 0; k < n; ++k) {
    float w[3];
    if (!CornerOf(*scene, p, k, w)) return;
    stViewVertex& v = ctx.pView[k];
    D3DTLVERTEX& s = ctx.pVertices[k];
    TransformPoint(viewport_->cam->clip.m, w[0], w[1], w[2], v);
    v.dwClip = ClipCode(v, false);
    if (!v.dwClip) ProjectVertex(v, s);
    s.color = 0xFFFFFFFFu, s.specular = 0;
    s.sz = 1.0f / v.z + 1.0f;
    corner[k] = std::uint16_t(k);
  }
  ctx.iVertexCount = ctx.iFirstFree = n;
  std::uint32_t or_code = 0;
  for (int k = 0; k < n; ++k) {
    ShareTexCoord(ctx, &corner[k], p->afU[k], p->afV[k]);
    or_code |= ctx.pView[corner[k]].dwClip;
  }
  std::uint16_t* ix = ctx.pIndices;
  ix[0] = corner[0], ix[1] = corner[1], ix[2] = corner[2];
  if (n == 4) ix[3] = corner[0], ix[4] = corner[2], ix[5] = corner[3];
  std::int32_t count = n == 4 ? 6 : 3;
  if (or_code & (kClipNear | kClipFar)) {
    count = n;
    if (!ClipEmitPolygon(ctx, &count, or_code & (kClipNear | kClipFar), engine, false, kClipShaded)) {
      FlushBatch(ctx, 0);  // gives back the uv marks
      return;
    }
  }
  // The outline of the fan: its first corner, the second corner of every triangle, the last one.
  D3DTLVERTEX outline[13];
  int m = 0;
  outline[m++] = ctx.pVertices[ix[0]];
  for (std::int32_t t = 0; t < count; t += 3) outline[m++] = ctx.pVertices[ix[t + 1]];
  outline[m++] = ctx.pVertices[ix[count - 1]];
  ctx.iIndexCount = 0;
  FlushBatch(ctx, 0);
  DrawLineStrip(outline, m, std::uint32_t(colour));
}

bool CViewObject::PickPoint(float x, float y, float* out) {
  if (!desc_.bOrthographic || !engine_ || !viewport_->cam) return false;
  // Whole pixels, held where a 32-bit pixel number reaches (NaN picks nothing).
  if (!(std::fabs(x) < 1e9f) || !(std::fabs(y) < 1e9f)) return false;
  x = std::round(x), y = std::round(y);
  void *model = nullptr, *polygon = nullptr;
  std::int32_t index = 0, corner = 0;
  if (!engine_->PickPolygon(this, std::int32_t(x), std::int32_t(y), &model, &polygon, &index, &corner) || !polygon ||
      !world_)
    return false;
  CModelGroup* group = world_->GetFirstGroup();
  stStaticScene* scene = group ? group->GetStaticScene() : nullptr;
  if (!scene) return false;
  float a[3], b[3], c[3];
  const auto* p = static_cast<const stTrackPolygon*>(polygon);
  if (!CornerOf(*scene, p, 0, a) || !CornerOf(*scene, p, 1, b) || !CornerOf(*scene, p, 2, c)) return false;
  const camera& cam = *viewport_->cam;
  // Screen offsets become camera x and y through the fixed w of the orthographic view.
  const float w = OrthographicW(cam.focal);
  const float cx = (x - float(viewport_->centre_x)) * w / float(viewport_->half_w - 1);
  const float cy = (float(viewport_->centre_y) - y) * w / float(viewport_->half_h - 1) / cam.aspect;
  // The camera's axes are the rows of its inverse view; they need not be unit length, so each
  // offset is divided by its axis' squared length to undo the view matrix exactly.
  const float* iv = cam.inv_view.m;  // rows: right, up, backward, eye
  const float rr = iv[0] * iv[0] + iv[1] * iv[1] + iv[2] * iv[2], uu = iv[4] * iv[4] + iv[5] * iv[5] + iv[6] * iv[6];
  if (rr == 0.0f || uu == 0.0f) return false;
  float o[3], d[3] = {iv[8], iv[9], iv[10]};
  for (int k = 0; k < 3; ++k) o[k] = iv[12 + k] + iv[k] * (cx / rr) + iv[4 + k] * (cy / uu);
  const float e1[3] = {b[0] - a[0], b[1] - a[1], b[2] - a[2]}, e2[3] = {c[0] - a[0], c[1] - a[1], c[2] - a[2]};
  const float nrm[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
  const float den = nrm[0] * d[0] + nrm[1] * d[1] + nrm[2] * d[2];
  if (den == 0.0f) return false;
  const float t = (nrm[0] * (a[0] - o[0]) + nrm[1] * (a[1] - o[1]) + nrm[2] * (a[2] - o[2])) / den;
  for (int k = 0; k < 3; ++k) out[k] = o[k] + d[k] * t;
  return true;
}
