#pragma once
// Rigid-model drawing: the eight vertex routines (with or without clip tests, times four
// environment styles), their choice by the part and instance flags, and the lighting, frame and
// environment-list rules of the polygon pass.
#include <cstdint>
#include <vector>

#include "engine/models/geometry/maths.h"
#include "engine/world/scene/rigid_model.h"
#include "engine/world/view/view_pipeline.h"

struct mtr_material;
struct mtr_texture;
struct stVisibleEntry;
struct stObjectLibrary;
struct stRenderStats;
class CViewObject;
class CWorld;
class CEngine;
class CEffectTexture;

// Instance (model) flags.
constexpr std::uint32_t kRigidDrawn = 0x8000u;  // cleared when drawn
constexpr std::uint32_t kRigidEnvironment = 0x10000u;
constexpr std::uint32_t kRigidReflection = 0x40000u;
constexpr std::uint32_t kRigidGhost = 0x2000000u;
// Part (node) flags.
constexpr std::uint32_t kPartGlint = 0x800000u;
constexpr std::uint32_t kPartClipped = 0x80000000u;
// Polygon flags.
constexpr std::uint32_t kRigidPolygonEnvironment = 0x10000u;

// What the vertex routines read of the view and of the part being drawn.
struct stRigidPass {
  mat4 world{};    // the part's world matrix: rows 0-2 its axes, row 3 its origin
  mat4 current{};  // world x view
  float afSun[3] = {};     // the sun direction in the part's frame
  float fEnvCos = 1.0f;    // the view's environment angle
  float fEnvSin = 0.0f;
  float afCamera[3] = {};  // world position
  std::uint32_t dwAlphaMask = 0xFF000000u;
  std::uint32_t dwGlintScale = 0xFFFFu;
};

// One part's vertices: coordinates and 16-byte normal records {nx, ny, nz, environment word}.
struct stRigidVertices {
  const float* pX;
  const float* pY;
  const float* pZ;
  const stRmlVertexRecord* pNormals;
  std::int32_t iCount;
};

// Each routine fills the work records and screen vertices at the same indices; the intensity
// (n . sun, held at 0 or more) is left as a float in the screen vertex's colour word.
using RigidVertexRoutine = void (*)(const stRigidPass& pass, const stRigidVertices& in, stViewVertex* view,
                                    D3DTLVERTEX* screen);
void TransformRigidClipped(const stRigidPass&, const stRigidVertices&, stViewVertex*, D3DTLVERTEX*);
void TransformRigid(const stRigidPass&, const stRigidVertices&, stViewVertex*, D3DTLVERTEX*);
void TransformRigidEnvClipped(const stRigidPass&, const stRigidVertices&, stViewVertex*, D3DTLVERTEX*);
void TransformRigidEnv(const stRigidPass&, const stRigidVertices&, stViewVertex*, D3DTLVERTEX*);
void TransformRigidReflectClipped(const stRigidPass&, const stRigidVertices&, stViewVertex*, D3DTLVERTEX*);
void TransformRigidReflect(const stRigidPass&, const stRigidVertices&, stViewVertex*, D3DTLVERTEX*);
void TransformRigidGlintClipped(const stRigidPass&, const stRigidVertices&, stViewVertex*, D3DTLVERTEX*);
void TransformRigidGlint(const stRigidPass&, const stRigidVertices&, stViewVertex*, D3DTLVERTEX*);

// Clip tests when the part needs clipping; the style: plain unless part and instance both map
// the environment, then glint (part), reflection (instance), else normal-based.
RigidVertexRoutine ChooseRigidRoutine(std::uint32_t part_flags, std::uint32_t instance_flags);

// The part's matrices and the sun in its frame (the sun's dot product with each axis row).
void BeginRigidPart(stRigidPass& pass, const mat4& world, const mat4& view, const float* sun);
// Ghost state from the instance flags; returns the light level to draw with (x 0.6 for ghosts).
float SetRigidGhost(stRigidPass& pass, std::uint32_t instance_flags, float level);

// The intensity a routine left in a screen vertex's colour word.
float RigidIntensity(const D3DTLVERTEX& v);
// 0xFFgggggg with g = min(255, level x diffuse x I + level x ambient), never below 0.
std::uint32_t RigidGrey(float level, float ambient, float diffuse, float intensity);

// The view-reflection (u, v) of a part-frame normal at a part-frame position.
void ReflectionTexCoord(const stRigidPass& pass, const float* normal, const float* position, float* u, float* v);

// The environment (u, v) of the glint style, one pair per part.
void GlintTexCoord(const stRigidPass& pass, float* u, float* v);

// A part's frame for a material: its override frame when the override names the material's
// first texture, else its own frame.
std::int32_t PartFrame(const stRmlNode& part, const mtr_material& material);
// The batch texture: frame round(frames x phase) for a phase of 0 or more, else the part frame;
// held at the last frame. Null for a material without textures.
mtr_texture* RigidBatchTexture(const mtr_material& material, std::int32_t part_frame);
// u of a corner: the instance's u offset added when the material's first texture is the
// instance's scrolling texture.
float ScrolledU(float u, const mtr_material& material, const mtr_texture* scrolling, float offset);
// Which of the frame's two environment lists an environment polygon's indices join: the second
// (1) for a base texture of pixel format 4, else the first (0).
int EnvironmentList(const mtr_texture* base);

// Draws one visible rigid model from vertex `first_vertex` on: `entries` are its part entries
// (kind 4: item the node, data its polygons at the level, extra the level's first vertex, count
// its polygons, owner the stRigidModel); the run ends at `count` or at the first entry of
// another model. Shadow models drawn as models take entries of the same shape.
void DrawRigidModel(CViewObject& view, stVisibleEntry* entries, std::int32_t count, const float* sun, float level,
                    std::int32_t first_vertex);
// The same with the object library whose material table the polygons index (found in the
// view's world by the form above); without one every polygon draws untextured.
void DrawRigidModel(CViewObject& view, stVisibleEntry* entries, std::int32_t count, const float* sun, float level,
                    std::int32_t first_vertex, const stObjectLibrary* library);
// The library of the world that holds the model, or null.
const stObjectLibrary* FindRigidLibrary(CWorld* world, const stRigidModel* model);

// A rigid polygon's corners: 4 for a quad (flag bit 0), else 3 (the third index a u32).
int RigidCorners(const stRmlPolygon& p, std::uint32_t* corner, float* u, float* v);

// --- shared by the rigid-model and instance passes ---
// The statistics counters a pass adds to.
struct stModelCounters {
  int iTriangles, iPolygons, iVertices, iExtra, iBatches;
};
constexpr stModelCounters kRigidCounters{9, 10, 11, 12, 21};
constexpr stModelCounters kInstanceCounters{24, 25, 26, 27, 28};

// The sun intensity of each of the frame's vertices, kept beside the colour word that each batch
// overwrites with its own grey.
float* ModelIntensities();

// Appends one polygon, clipped in shaded mode with the alpha interpolated or taken from its
// first corner. False when nothing was added.
bool EmitModelPolygon(stEmitContext& ctx, const std::uint16_t* corners, int n, const float* u, const float* v,
                      bool keep_alpha, int mode);
// Draws the batch (in software mode every triangle through `soft`, else the layer's flush), adds
// it to the counters and drops its duplicates.
using SoftTriangle = void (*)(D3DTLVERTEX** vertices, const mtr_texture* texture);
void FlushModelBatch(stEmitContext& ctx, stRenderStats& stats, const stModelCounters& counters, SoftTriangle soft);

// One environment polygon kept for the passes after the materials: its frame vertices and
// base texture coordinates.
struct stEnvPolygon {
  std::uint16_t awCorner[4];
  float afU[4], afV[4];
  int iCorners;
};
// The environment lists (0 first, 1 second) of the frame's parity, emptied for a new model.
std::vector<stEnvPolygon>* BeginEnvironmentLists();
// Draws one environment list with its effect texture (types 1 and 2 flush; type 2 adds the
// environment coordinates to the base ones on the second list) after the materials.
void DrawEnvironmentList(std::vector<stEnvPolygon>& list, int which, const CEffectTexture* effect,
                         std::int32_t transformed, stRenderStats& stats, const stModelCounters& counters);
