#pragma once
// Rigid-model drawing: the eight vertex routines (with or without clip tests, times four
// environment styles), their choice by the part and instance flags, and the lighting, frame and
// environment-list rules of the polygon pass.
#include <cstdint>

#include "engine/models/geometry/maths.h"
#include "engine/world/scene/rigid_model.h"
#include "engine/world/view/view_pipeline.h"

struct mtr_material;
struct mtr_texture;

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
