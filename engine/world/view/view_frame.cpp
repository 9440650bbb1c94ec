// CEngine::RenderFrame's view loop and the picking passes.
#include "engine/world/view/view_frame.h"

#include <cmath>

#include "engine/world/scene/model_group.h"
#include "engine/world/scene/world_object.h"
#include "engine/world/track/static_scene.h"
#include "engine/world/view/camera_object.h"
#include "engine/world/view/scene_pipeline.h"
#include "engine/world/view/view_object.h"
#include "engine/world/view/view_pipeline.h"
#include "engine/world/view/visible_list.h"

namespace {

void SetShown(CWorldObject* object, bool shown) {
  stObjectInfo info{};
  info.dwRequest = shown ? 1u : 2u;
  info.iValue = 1;
  object->SetInfo(&info);
}

// The sky stands at the camera, scaled to just inside the far plane, and is shown for the view.
void PlaceSky(CViewObject& view, CCameraObject& cam) {
  CWorldObject* sky = view.Desc().pSky;
  float scale[4] = {1.0f, 1.0f, 1.0f, 0.0f};
  sky->GetScale(scale);
  const float radius = sky->GetRadius(nullptr);
  const float s = std::fabs(view.Viewport().frust.far_z) / (radius / scale[0]) * 0.999f;
  const float* p = cam.GetPositionPtr();
  sky->SetPositionXYZ(p[0], p[1], p[2], nullptr);
  const float size[4] = {s, s, s, 0.0f};
  sky->SetScale(size);
  SetShown(sky, true);
}

CModelGroupObject* FirstGroup(CWorld* world) { return static_cast<CModelGroupObject*>(world->GetFirstGroup()); }

// Viewport and visible list for a track (or an empty world), as a frame or a pick prepares them.
void PrepareTrackView(CViewObject& view, CWorld* world, scene* container) {
  SetViewportScene(&view.Viewport(), container);
  view.Viewport().prepare(4);
  BuildVisibleList(view, world, g_VisibleList);
  view.SetVisibleList(&g_VisibleList);
}

void RenderView(CViewObject& view, CWorld* world) {
  stViewDesc d;
  view.GetDesc(&d);
  view.SetDesc(&d);
  auto* cam = static_cast<CCameraObject*>(view.Desc().pCamera);
  if (!view.Desc().bActive || !cam) return;
  view.Counters() = stRenderStats{};
  CWorldObject* sky = view.Desc().pSky;
  if (sky) PlaceSky(view, *cam);
  CModelGroupObject* group = FirstGroup(world);
  if (!group || group->Type() == CModelGroupObject::kTrack) {
    PrepareTrackView(view, world, group ? &group->Container() : nullptr);
    view.Render(world);
  } else {
    SetViewportScene(&view.Viewport(), &group->Container());
    view.Viewport().prepare(2);
    DrawModelScene(view.Viewport(), 2);
  }
  if (sky) SetShown(sky, false);
}

// Kind of a rigid-model hit: the model in the object, the node in the owner.
constexpr std::int32_t kPickRigidModel = 4;

// Runs the track pass of the view in pick mode, and with `objects` the object pass; the kind of
// the nearest hit, 0 for none.
std::int32_t Pick(CViewObject& view, CWorld* world, std::int32_t x, std::int32_t y, bool objects) {
  if (!world || !view.Desc().pCamera) return 0;
  CModelGroupObject* group = FirstGroup(world);
  if (group && group->Type() != CModelGroupObject::kTrack) return 0;
  PrepareTrackView(view, world, nullptr);
  BeginPick(float(x), float(y));
  view.PickPass(world, objects);
  g_PickState.bPicking = false;
  return g_PickState.iKind;
}

// True with a track polygon found.
bool PickTrack(CViewObject& view, CWorld* world, std::int32_t x, std::int32_t y) {
  return Pick(view, world, x, y, false) == kPickTrack;
}

}  // namespace

CWorldObject* RigidPickHandle(CWorld* world, const stRigidModel* model) {
  if (!world || !model) return nullptr;
  // Models of one id share it: the search goes on to the handle of this very model.
  for (CWorldObject* h = world->FindObject(1, std::int32_t(model->dwId), 0, nullptr); h;
       h = world->FindObject(1, std::int32_t(model->dwId), 1, nullptr))
    if (static_cast<CWorldObjectHandle*>(h)->pData == model) return h;
  return nullptr;
}

namespace {
std::int32_t g_DrawnFrame = 0;
}  // namespace

void SetDrawnFrame(std::int32_t counter) { g_DrawnFrame = counter; }
std::int32_t DrawnFrame() { return g_DrawnFrame; }

void RenderViews(CViewObject* views, CWorld* world) {
  if (!world) return;
  for (CViewObject* v = views; v; v = v->Next()) RenderView(*v, world);
}

bool PickObjectInView(CViewObject& view, CWorld* world, std::int32_t x, std::int32_t y, CWorldObject** object,
                      void** part, std::int32_t* polygon, std::int32_t* fourth) {
  const std::int32_t kind = Pick(view, world, x, y, true);
  if (kind == kPickRigidModel) {
    auto* model = static_cast<stRigidModel*>(g_PickState.pObject);
    CWorldObject* handle = RigidPickHandle(world, model);
    if (object) *object = handle;
    if (part) *part = g_PickState.pOwner;
    if (polygon && handle)
      *polygon = std::int32_t(handle->GetPolygonIndex(g_PickState.pOwner, g_PickState.pPolygon, model->iCurrentLevel));
    if (fourth) *fourth = 0;
    return handle != nullptr;
  }
  if (kind != kPickTrack) return false;
  auto* track_object = static_cast<stTrackObject*>(g_PickState.pObject);
  stTrackObject* found = nullptr;
  CWorldObject* handle = world->GetFirstGroup()->FindObject(1, std::int32_t(track_object->dwCode), 0, &found);
  if (object) *object = handle;
  if (part) *part = track_object;
  stStaticScene* scene = world->GetFirstGroup()->GetStaticScene();
  if (polygon) *polygon = scene->PolygonNumber(static_cast<const stTrackPolygon*>(g_PickState.pPolygon));
  if (fourth) *fourth = 0;
  return handle != nullptr;
}

namespace {

// The corner whose projection lies nearest the point; -1 when the first three are one vertex.
std::int32_t NearestCorner(CViewObject& view, const stStaticScene& scene, const stTrackObject& o,
                           const stTrackPolygon& p, float x, float y) {
  if (p.awCorner[0] == p.awCorner[1] && p.awCorner[1] == p.awCorner[2]) return -1;
  const viewport& vp = view.Viewport();
  const mat4& m = vp.cam->clip;
  std::int32_t best = -1;
  float best_distance = 0.0f;
  for (int k = 0; k < p.Corners(); ++k) {
    const std::uint32_t i = o.dwVertexBase + p.awCorner[k];
    stViewVertex v;
    TransformPoint(m.m, scene.pX[i], scene.pY[i], scene.pZ[i], v);
    D3DTLVERTEX s;
    ProjectVertex(v, s);
    const float dx = s.sx - x, dy = s.sy - y, dist = dx * dx + dy * dy;
    if (best < 0 || dist < best_distance) best = k, best_distance = dist;
  }
  return best;
}

}  // namespace

bool PickPolygonInView(CViewObject& view, CWorld* world, std::int32_t x, std::int32_t y, void** model,
                       void** polygon, std::int32_t* index, std::int32_t* corner) {
  if (!PickTrack(view, world, x, y)) return false;
  CModelGroup* group = world->GetFirstGroup();
  stStaticScene* scene = group->GetStaticScene();
  const auto* p = static_cast<const stTrackPolygon*>(g_PickState.pPolygon);
  const auto* o = static_cast<const stTrackObject*>(g_PickState.pObject);
  if (model) *model = group->FindObject(1, std::int32_t(o->dwCode), 0, nullptr);
  if (polygon) *polygon = const_cast<stTrackPolygon*>(p);
  if (index) *index = scene->PolygonNumber(p);
  if (corner) *corner = NearestCorner(view, *scene, *o, *p, float(x), float(y));
  return true;
}
