#pragma once
// Particle effects: a library-wide pool of 200 emitters, each a small textured model of the
// world, fed by the bikes' skid trails once per tick. Particle kinds come from "Effects.bhv",
// an optional colour-sequence file (".ifx") per track tints them. Draws come from the effects
// generator, never the race's. Every engine call is skipped when there is no model (a race
// without graphics).
#include <cstdint>

#include "common/structfile/struct_file.h"

class CEngine;
class CWorldObject;
class CSkidMarks;
class CEffectTexture;

// A particle kind, as the file stores it (kinds are numbered by their order in the file).
struct stEffect {
  float fReleaseMin;       // emission interval at low speed, s
  float fReleaseMax;       // emission interval at 75 m/s and above
  float fReleaseMod;       // exponent of the interval curve
  float fReleaseSpeedMin;  // km/h in the file, m/s once loaded
  std::int32_t iTerrainCollision;
  float fLenght;  // life, s (0 endless)
  std::int32_t iFirstFrame;
  std::int32_t iNumFrame;
  float fFirstFrameLength;
  std::int32_t iColorTable;  // 1-based colour sequence, 0 none
  float fFirstColorLength;   // read, not used
  float fPosVariation;
  float fSpeedVariationH;
  float fSlowFactorV;
  float fSlowFactorH;
  float fUpAcc;
  float fUpAccVariation;
  float fZoomStart;
  float fZoomStartOffset;
  float fZoomFactor;
  std::int32_t iDoubleX;
  float fRotating;  // spin per tick; the file's value x 57.295776 once loaded
};
static_assert(sizeof(stEffect) == 88, "particle kind");

extern const stStructDesc kEffectDesc;

// Kinds the trails emit.
enum : int {
  EFFECT_WHEELSPIN_SMOKE = 0,
  EFFECT_DUST = 1,             // surface 4
  EFFECT_GRASS = 2,            // surface 6
  EFFECT_VERGE_DUST = 3,       // surface 6
  EFFECT_BODY_DUST = 4,        // a body point on surface 6
  EFFECT_SPRAY = 5,            // rain, behind the rear wheel
  EFFECT_GRASS_SLIDE = 6,      // surface 6
  EFFECT_DIRT = 7,             // a body point or a tumbling rider on surface 6
  EFFECT_LOCKED_SMOKE = 8,
  kNumUsedEffects = 9,
};

// Effect switches (g_race.dwEffectSwitches).
enum : std::uint32_t {
  EFFECTS_ON = 0x1,
  EFFECTS_TYRE_MARKS = 0x2,
  EFFECTS_TYRE_SMOKE = 0x4,
  EFFECTS_GRASS = 0x8,
  EFFECTS_DUST = 0x10,
  EFFECTS_SPRAY = 0x20,
};

// One colour sequence of the ".ifx" file: colours packed (r << 24) | (g << 16) | (b << 8) | a.
constexpr int kSequenceNameSize = 64;
struct stColorSequence {
  char szName[kSequenceNameSize];
  std::int32_t iNumColors;
  std::uint32_t* pdwColors;
};

constexpr int kNumEmitters = 200;

struct stEmitter {
  const stEffect* psKind = nullptr;
  CWorldObject* psModel = nullptr;
  std::uint8_t bActive = 0;
  float fAge = 0.0f;
  float fUpAcc = 0.0f;
  float fStartScale = 0.0f;
  float vStartVelocity[3] = {};
  float vPosition[3] = {};  // the spawn point; the model carries the moving one
  float vRotation[3] = {};
  float vVelocity[3] = {};
  const stColorSequence* psSequence = nullptr;
  float fStrength = 0.0f;
  float vCurrent[3] = {};  // the moving position, kept for a slot without a model
};

// What a trail hands to EmitEffect.
struct stEmission {
  float fSpeed;
  float vVelocity[4];
  float vPosition[3];
  float vRotation[3];
  float fStrength;
};

// The library-wide effect state: the pool, the kinds and the colour sequences.
struct stEffectsState {
  stEmitter asEmitters[kNumEmitters];
  stEffect* psKinds = nullptr;
  std::int32_t iNumKinds = 0;
  stColorSequence* psSequences = nullptr;
  std::int32_t iNumSequences = 0;
  CSkidMarks* psSkidMarks = nullptr;
  CEffectTexture* psSkidTexture = nullptr;
  CEngine* psEngine = nullptr;
};
extern stEffectsState g_particles;

// Exit code when "Effects.bhv" cannot be opened (after the box's Ignore).
constexpr unsigned kEffectsMissingExitCode = 1;

// The whole load: skid texture, the 200 emitter models, "<dir>\Effects.bhv" (the process ends
// when it cannot be opened), the colour file. False when a file was refused (kinds or colours
// then stay empty).
bool LoadEffects(CEngine* engine, const char* directory, const char* colorFile);
void UnloadEffects(CEngine* engine);
void ResetEffects();
void StopEffects();
void UpdateEffects();
// `kind` may lie outside the loaded kinds: nothing is emitted.
void EmitEffect(const stEmission& e, int kind, float& timer);
void SpawnEffect(stEmitter& slot);

// The file readers behind LoadEffects. The effect file: false, with a box naming the problem,
// for a cut or lying file (the kinds stay as they were); the process ends when it cannot be
// opened. The colour file: a missing file gives no sequences and true; a cut or lying one false
// and no sequences.
bool LoadEffectKinds(const char* path);
bool LoadColorSequences(const char* path);
void FreeEffects();  // the kinds and the sequences
// Test seam: the kinds and sequences freed, the pool and its engine links forgotten (the models
// belong to a world that is gone).
void ResetEffectsForTest();
// The kind with this number, null when the file had none.
const stEffect* EffectKind(int kind);
// Emission interval at this speed.
float ReleaseInterval(const stEffect& k, float speed);
// The texture frame of a particle of kind k with life L at this age.
std::int32_t ParticleFrame(const stEffect& k, float life, float age);
