// The emitter pool: loading its models, emission, spawning and the per-tick update.
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "engine/world/scene/effect_texture.h"
#include "engine/world/zolvane.h"
#include "race/object_info.h"
#include "race/effects/effects.h"
#include "race/maths/race_random.h"
#include "race/race_globals.h"

stEffectsState g_particles;

namespace {

constexpr float kTick = 0.01f;
constexpr float kFullSpeed = 75.0f;
constexpr float kPerFullSpeed = 0.013333334f;
constexpr float kQuarterTurn = 1.5707964f;
constexpr float kSkidWidth = 0.2f;
constexpr std::int32_t kSkidTextureFlags = 48;
constexpr std::uint32_t kInfoExtraValue = 0x4000;

float Draw() { return static_cast<float>(EffectsRandom().Next()) / static_cast<float>(CRaceRandom::kMax); }
// Stretches a draw to both sides of zero: 0 gives -1, 0.5 gives 0 and 1 gives 1.
float Spread() { return 2.0f * Draw() - 1.0f; }


void SetVector(CWorldObject* model, void (CWorldObject::*set)(const float*), float x, float y, float z) {
  if (!model) return;
  const float v[4] = {x, y, z, 0.0f};
  (model->*set)(v);
}

// The slot keeps its kind and model; clearing bActive is what takes it out of UpdateEffects and
// offers it to EmitEffect again.
void Kill(stEmitter& e) {
  e.bActive = 0;
  Show(e.psModel, false);
}

// Horizontal velocity fades over a finite life; gravity-like acceleration acts vertically.
void MoveParticle(stEmitter& e, float life, float* p) {
  if (life != 0.0f) {
    // Taken from the start velocity, not the current one, so the fade is linear and does not
    // compound: at age 0.5 of a 2 s life, 0.75 of the speed is left.
    const float keep = 1.0f - e.fAge / life;
    e.vVelocity[0] = e.vStartVelocity[0] * keep;
    e.vVelocity[2] = e.vStartVelocity[2] * keep;
  }
  e.vVelocity[1] += e.fUpAcc * kTick;
  // The local position and vCurrent advance together, so a slot without a model follows the same
  // path.
  for (int i = 0; i < 3; ++i) e.vCurrent[i] = p[i] += e.vVelocity[i] * kTick;
  if (e.psModel) e.psModel->SetPosition(p);
}

// Divides by life, so the caller must rule out zero. With strength 1, start scale 0.5 and zoom
// factor 2, a particle at half its life has scale 1.5.
void ScaleParticle(stEmitter& e, float life) {
  const stEffect& k = *e.psKind;
  float s = e.fStrength * (e.fAge / life * k.fZoomFactor + e.fStartScale);
  if (s == 0.0f) s = 0.001f;
  SetVector(e.psModel, &CWorldObject::SetScale, k.iDoubleX ? 2.0f * s : s, s, s);
}

void SpinParticle(stEmitter& e) {
  if (!e.psModel) return;
  float r[4] = {};
  e.psModel->GetRotation(r);
  r[2] += e.psKind->fRotating;
  if (r[2] > kQuarterTurn) r[2] -= kQuarterTurn;
  e.psModel->SetRotation(r);
}

void UpdateParticle(stEmitter& e) {
  const stEffect& k = *e.psKind;
  // Strength stretches the life: a length of 2 s at strength 0.5 lasts 1 s. A life of zero skips
  // ageing, fading and scaling below.
  const float life = k.fLenght * e.fStrength;
  float p[4] = {e.vCurrent[0], e.vCurrent[1], e.vCurrent[2], 0.0f};
  if (e.psModel) e.psModel->GetPosition(p);
  if (life != 0.0f) {
    e.fAge += kTick;
    // Ending here, before the move, keeps age / life at 1 or less, so the fade in MoveParticle
    // cannot turn negative and reverse the drift.
    if (e.fAge > life) return Kill(e);
  }
  // The spawn height stands in for the ground. The position tested is the one before this tick's
  // move, so a particle may be below it for one tick.
  if (k.iTerrainCollision && p[1] < e.vPosition[1]) return Kill(e);
  MoveParticle(e, life, p);
  if (life != 0.0f) ScaleParticle(e, life);
  if (k.fRotating != 0.0f) SpinParticle(e);
  if (k.iNumFrame > 1 && e.fAge >= k.fFirstFrameLength && e.psModel)
    e.psModel->SetTextureFrame(ParticleFrame(k, life, e.fAge), 0, nullptr);
}

void LoadEmitterModels(CWorld* world, const char* directory) {
  char library[300];
  std::snprintf(library, sizeof(library), "%s\\Effects", directory);
  CModelGroup* group = world->GetFirstGroup();
  for (stEmitter& e : g_particles.asEmitters) {
    // Assigning a fresh slot clears the old particle along with its links to kinds and sequences.
    e = stEmitter{};
    e.psModel = world->LoadObject("EFFECT", library, 0, 1);
    if (e.psModel) e.psModel->SetTrackGroup(group);
  }
}

}  // namespace

// With fReleaseMin 0.1, fReleaseMax 0.02 and exponent 1, a speed of 37.5 is half of full speed and
// gives 0.1 - 0.5 * 0.08 = 0.06 s.
float ReleaseInterval(const stEffect& k, float speed) {
  const float v = speed < kFullSpeed ? speed : kFullSpeed;
  return k.fReleaseMin + powf(v * kPerFullSpeed, k.fReleaseMod) * (k.fReleaseMax - k.fReleaseMin);
}

// Frames run from iFirstFrame to iFirstFrame + iNumFrame - 1. A life that leaves no time for
// the later frames (endless kinds, or a first frame as long as the life) holds the last one
// reached instead of dividing by zero.
std::int32_t ParticleFrame(const stEffect& k, float life, float age) {
  const std::int32_t n = k.iNumFrame;
  if (n <= 1) return k.iFirstFrame;
  float step;
  if (k.fFirstFrameLength != 0.0f) {
    // The later frames share the time after the first. Four frames, a first one of 0.2 s and a
    // life of 0.8 s give a span of 0.2; at age 0.5 the step is 2.5, hence the third frame.
    const float span = (life - k.fFirstFrameLength) / static_cast<float>(n - 1);
    step = span > 0.0f ? (age - k.fFirstFrameLength) / span + 1.0f : static_cast<float>(n - 1);
  } else {
    const float span = life / static_cast<float>(n);
    step = span > 0.0f ? age / span : 0.0f;
  }
  // The limits are applied while the step is still a float, because converting one outside the
  // integer range is undefined.
  const std::int32_t i = step >= static_cast<float>(n - 1) ? n - 1 : (step > 0.0f ? static_cast<std::int32_t>(step) : 0);
  // Added in 64 bits, since iFirstFrame comes from the file and the sum could overflow 32.
  const std::int64_t frame = std::int64_t{k.iFirstFrame} + i;
  return frame > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(frame);
}

// Expects the caller to have filled kind, strength, velocity, position and rotation. Each spawn
// takes six draws whatever the kind, so adding or reordering one changes the particles that
// follow.
void SpawnEffect(stEmitter& e) {
  const stEffect& k = *e.psKind;
  e.bActive = 1;
  e.fAge = 0.0f;
  e.fStartScale = Draw() * k.fZoomStartOffset + k.fZoomStart;
  e.vPosition[0] += Spread() * k.fPosVariation * e.fStrength;
  e.vPosition[2] += Spread() * k.fPosVariation * e.fStrength;
  // The slow factors come before the random spread, so they do not shrink it; the start velocity
  // is saved after both.
  e.vVelocity[0] *= k.fSlowFactorH;
  e.vVelocity[2] *= k.fSlowFactorH;
  e.vVelocity[1] *= k.fSlowFactorV;
  e.vVelocity[0] += Spread() * k.fSpeedVariationH;
  e.vVelocity[2] += Spread() * k.fSpeedVariationH;
  for (int i = 0; i < 3; ++i) e.vStartVelocity[i] = e.vVelocity[i];
  e.fUpAcc = Spread() * k.fUpAccVariation + k.fUpAcc;
  for (int i = 0; i < 3; ++i) e.vCurrent[i] = e.vPosition[i];
  e.psSequence = nullptr;
  if (k.iColorTable >= 1 && k.iColorTable <= g_particles.iNumSequences) {
    e.psSequence = &g_particles.psSequences[k.iColorTable - 1];
    // A particle keeps its sequence's first colour for its whole life.
    if (e.psSequence->iNumColors > 0)
      SetInfo(e.psModel, kInfoExtraValue, 0, static_cast<std::intptr_t>(e.psSequence->pdwColors[0]));
  }
  if (!e.psModel) return;
  Show(e.psModel, true);
  SetVector(e.psModel, &CWorldObject::SetPosition, e.vPosition[0], e.vPosition[1], e.vPosition[2]);
  SetVector(e.psModel, &CWorldObject::SetScale, e.fStartScale, e.fStartScale, e.fStartScale);
  e.psModel->SetTextureFrame(k.iFirstFrame, 0, nullptr);
  SetVector(e.psModel, &CWorldObject::SetRotation, e.vRotation[0], e.vRotation[1], e.vRotation[2]);
}

// The timer belongs to the caller and stands still below the kind's minimum speed. One that starts
// at 0 emits on the first call.
void EmitEffect(const stEmission& em, int kind, float& timer) {
  const stEffect* k = EffectKind(kind);
  if (!k || em.fSpeed < k->fReleaseSpeedMin) return;
  timer -= kTick;
  if (timer > 0.0f) return;
  for (stEmitter& e : g_particles.asEmitters) {
    if (e.bActive) continue;
    e.psKind = k;
    for (int i = 0; i < 3; ++i) {
      e.vVelocity[i] = em.vVelocity[i];
      e.vPosition[i] = em.vPosition[i];
      e.vRotation[i] = em.vRotation[i];
    }
    e.fStrength = em.fStrength;
    SpawnEffect(e);
    break;  // a full pool drops the particle
  }
  // Also restarted when the pool was full, so a dropped particle is not retried on the next call.
  timer = ReleaseInterval(*k, em.fSpeed);
}

void UpdateEffects() {
  for (stEmitter& e : g_particles.asEmitters)
    if (e.bActive && e.psKind) UpdateParticle(e);
}

void StopEffects() {
  for (stEmitter& e : g_particles.asEmitters) Kill(e);
}

void ResetEffectsForTest() {
  // Must come first: the assignment below overwrites the pointers that FreeEffects deletes.
  FreeEffects();
  g_particles = stEffectsState{};
}

void ResetEffects() {
  // EFFECTS_SPRAY is left out, so it keeps whatever value it had.
  g_race.dwEffectSwitches |= EFFECTS_ON | EFFECTS_TYRE_MARKS | EFFECTS_TYRE_SMOKE | EFFECTS_GRASS | EFFECTS_DUST;
  if (CSkidMarks* marks = g_particles.psSkidMarks) {
    marks->SetWidth(kSkidWidth);
    marks->Clear();
  }
  StopEffects();
}

bool LoadEffects(CEngine* engine, const char* directory, const char* colorFile) {
  g_particles.psEngine = engine;
  CWorld* world = engine ? engine->GetWorld() : nullptr;
  if (world) {
    char path[300];
    g_particles.psSkidMarks = world->GetSkidMarks();
    std::snprintf(path, sizeof(path), "%s\\Skid.tga", directory);
    g_particles.psSkidTexture = world->LoadEffectTexture(path, kSkidTextureFlags);
    if (g_particles.psSkidMarks && g_particles.psSkidTexture)
      g_particles.psSkidMarks->pTexture = g_particles.psSkidTexture->pTexture;
    LoadEmitterModels(world, directory);
  }
  char path[300];
  std::snprintf(path, sizeof(path), "%s\\Effects.bhv", directory);
  const bool kinds = LoadEffectKinds(path);
  // Run even when the kinds were refused, so both files are tried. No colour file counts as
  // success.
  const bool colors = !colorFile || LoadColorSequences(colorFile);
  return kinds && colors;
}

void UnloadEffects(CEngine* engine) {
  CWorld* world = engine ? engine->GetWorld() : nullptr;
  if (world && g_particles.psSkidTexture) world->DestroyEffectTexture(g_particles.psSkidTexture);
  // The skid marks only borrow the texture, so their link is cut once it has been destroyed.
  if (g_particles.psSkidMarks && g_particles.psSkidTexture) g_particles.psSkidMarks->pTexture = nullptr;
  g_particles.psSkidTexture = nullptr;
  FreeEffects();
  for (stEmitter& e : g_particles.asEmitters) e = stEmitter{};  // the models go with the world
}
