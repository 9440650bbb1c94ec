#pragma once
// The per-view pipeline of a model scene (a scene-container group): the scene a viewport looks
// at, its visible instances and placed objects, their lights, the drawing of what was found,
// and the in-shadow test of one instance.
#include <cstdint>

struct scene;
struct viewport;
struct ml_modelinfo;
struct ml_object;
struct light;
struct stPlacedObject;

// The scene chain a viewport is prepared and drawn with (null: none). One viewport at a time is
// prepared and drawn, so the pair is engine-wide. It also installs PrepareModelScene as the
// stage viewport::prepare(2) runs.
void SetViewportScene(viewport* vp, scene* chain);
scene* ViewportScene(const viewport* vp);

// The lists mode 2 of viewport::prepare fills (null-terminated), valid until the next prepare.
ml_modelinfo* const* VisibleInstances();
stPlacedObject* const* PlacedObjectsInView();
// The light buffer: the count, then the lights in view space.
std::int32_t SceneLightCount();
light* const* SceneLights();

// The model-scene steps of a mode-2 preparation, which viewport::prepare(2) runs after the camera
// set-up: the visible instances of the viewport's scene chain (tested for shadow, levels chosen,
// moved to their time), the placed objects in view, and the light buffer.
void PrepareModelScene(viewport& vp);
// The stage viewport::prepare(2) runs (null: none); the view set-up of the geometry stage keeps
// it, the pipeline installs it.
extern void (*g_pModelSceneStage)(viewport& vp);
// Draws what mode 2 prepared (viewport::prepare(2) and PrepareModelScene must have run for this
// viewport).
void DrawModelScene(viewport& vp, std::int32_t mode);

// Sets the instance's light factor to 0.5 when it stands in shadow of the scene chain's shadow
// casters (or of the instance it found last time), else 1.0. Returns the factor.
float TestInShadow(ml_modelinfo& instance, const scene* chain);
// One polygon test of the in-shadow search: whether `point` (x, z) lies over a shadowing polygon
// of `caster`'s shadow objects (flag 0x10000); `sphere` asks for the bounding-sphere test first.
// The object that cast the shadow is written to `hit` when given.
bool TestShadowObject(const ml_modelinfo& caster, const float* point, bool sphere, const ml_object** hit);
