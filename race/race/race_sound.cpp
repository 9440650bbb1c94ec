/*
 * Turns the bikes' and cameras' state in one frame into sound. Play first puts the listener at
 * camera manager 0's ear, then sets the engine voices, the crowd and the effects of each bike in
 * turn. Samples, reverb and the crowd and grunt timers belong to CRace and last from frame to
 * frame, whereas the count of slide voices lives in CRaceSound, so an object reused for a second
 * frame would run out of them. A sample that is not loaded is null and its sound is skipped.
 */
#include "race/race/race_sound.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/world/zolvane.h"
#include "race/camera/camera_mng.h"
#include "race/camera/race_camera.h"
#include "race/environment/flag_mng.h"
#include "race/host_services.h"
#include "race/maths/race_random.h"
#include "race/race/race.h"

namespace {

constexpr float kPi = 3.14159265f;
constexpr float kVelocityScale = 0.001f;
constexpr float kSilentReverb = 0.1f;
constexpr std::int32_t kRiderVolume = 60;  // a camera off the TV cameras
constexpr std::int32_t kTvVolume = 80;
constexpr std::int32_t kMaxVolume = 127;
constexpr std::int32_t kMaxEngineRpm = 14999;
constexpr float kCrowdRange = 250.0f;
constexpr float kCrowdNear = 20.0f;
constexpr std::int32_t kCrowdBeds = 3;
constexpr std::int32_t kKerbSurface = 3;
constexpr float kSkidMax = 0.2f;
constexpr float kGruntSpeed = 10.0f;
constexpr float kSlideSpeed = 30.0f;
constexpr float kGroundCrashImpact = 4000.0f;
constexpr float kHardImpact = 10000.0f;
constexpr float kLightImpact = 2000.0f;
const float kFront[3] = {1.0f, 0.0f, 0.0f};
const float kUp[3] = {0.0f, -1.0f, 0.0f};
const float kAtRest[3] = {0.0f, 0.0f, 0.0f};

int Draw() { return EffectsRandom().Next(); }

void Copy3(float* out, const float* in) { std::memcpy(out, in, 3 * sizeof(float)); }

void BikePosition(const CBike& bike, float* out) {
  out[0] = bike.sBody.vPosition.x;
  out[1] = bike.sBody.vPosition.y;
  out[2] = bike.sBody.vPosition.z;
}

void BikeVelocity(const CBike& bike, float* out) {
  out[0] = bike.sBody.vVelocity.x * kVelocityScale;
  out[1] = bike.sBody.vVelocity.y * kVelocityScale;
  out[2] = bike.sBody.vVelocity.z * kVelocityScale;
}

std::int32_t Bank(const CBike& bike) { return bike.psEntry ? bike.psEntry->iBike : 0; }

std::int32_t Rpm(const CBike& bike) {
  return std::min(kMaxEngineRpm, static_cast<std::int32_t>(bike.EngineVoiceRpm()));
}

void CameraPosition(CameraMng& manager, float* out) {
  // GetPosition gets room for four floats, of which three are used. Without a camera the position
  // is the origin.
  float p[4] = {};
  if (manager.psCamera) manager.psCamera->GetPosition(p);
  Copy3(out, p);
}

bool IsCrashed(const CBike& bike) { return (bike.dwFlags & BIKE_CRASHED) != 0; }

// Timers count whole milliseconds; a frame's seconds are a sum of single-precision 0.01 steps
// that can fall just below a whole millisecond, so the product is rounded, not cut.
std::int32_t Milliseconds(float seconds) { return static_cast<std::int32_t>(std::lround(1000.0f * seconds)); }

// A 3D sample's parameters: the distance pair written twice, facing x, up -y.
stSample3DParams Params(float maxDistance, float minDistance, const float* at, const float* velocity) {
  stSample3DParams p = {};
  p.fMaxDistance = p.fMaxDistance2 = maxDistance;
  p.fMinDistance = p.fMinDistance2 = minDistance;
  Copy3(p.vPosition, at);
  Copy3(p.vVelocity, velocity);
  Copy3(p.vFront, kFront);
  Copy3(p.vUp, kUp);
  return p;
}

}  // namespace

stEarFrame EarFrame(CameraMng& manager) {
  stEarFrame ear = {};
  CameraPosition(manager, ear.vPosition);
  const CBike* bike = manager.psTarget;
  if (manager.iMode != 0) {
    if (bike) BikeVelocity(*bike, ear.vVelocity);
  } else if (bike) {
    float at[3];
    BikePosition(*bike, at);
    // A camera at x = 10 and a bike at x = 30 put the ear at x = 20. Without a target the ear
    // stays at the camera.
    for (int k = 0; k < 3; ++k) ear.vPosition[k] = (ear.vPosition[k] + at[k]) * 0.5f;
  }
  return ear;
}

void ListenerFront(float heading, float* front) {
  // Heading 0 gives a front of about (0, 0, -1), which SetListener also uses when there is no
  // current camera.
  front[0] = std::sin(heading - kPi);
  front[1] = 0.0f;
  front[2] = std::cos(heading - kPi);
}

std::int32_t SurfaceUnder(const CBike& bike) {
  const coColliInfo& rear = bike.asContacts[1];
  // The surface field is read only if the wheel's contact has a polygon.
  return rear.pPolygon ? rear.iSurface : -1;
}

CRaceSound::CRaceSound(CRace& race, float seconds) : race_(race), milliseconds_(Milliseconds(seconds)) {}

void CRaceSound::Play() {
  if (race_.psCameras && race_.iNumCameras > 0) SetListener();
  EngineVoices();
  Crowd();
  for (std::int32_t i = 0; i < race_.NumBikes(); ++i) {
    CBike& bike = race_.psBikes[i];
    Skid(bike);
    Grunt(bike);
    if (IsCrashed(bike)) Slide(bike);
    // Impact has to stay last: it zeroes the contact peaks, and Slide still reads one of them.
    Impact(bike);
  }
}

CSoundSample* CRaceSound::Sample(std::int32_t i) const { return race_.apSamples[i]; }

void CRaceSound::PlayAt(std::int32_t i, float maxDistance, float minDistance, const float* at,
                        const float* velocity, bool restart) {
  CSoundSample* sample = Sample(i);
  if (!sample) return;
  stSample3DParams p = Params(maxDistance, minDistance, at, velocity);
  sample->Set3DParams(&p);
  sample->Play(restart);
  sample->SetPosition(at[0], at[1], at[2]);
}

bool CRaceSound::IsSplitScreen() const {
  const FlagMng* env = race_.psEnvironment;
  // Whatever is absent on the way to an active second view, including a failed GetDesc, means one
  // view.
  if (!env || !env->ppViews || env->iNumViews < 2 || !env->ppViews[1]) return false;
  stViewDesc desc = {};
  return env->ppViews[1]->GetDesc(&desc) && desc.bActive != 0;
}

void CRaceSound::SetListener() {
  CameraMng& manager = race_.psCameras[0];
  const stEarFrame ear = EarFrame(manager);
  stListenerParams listener = {};
  Copy3(listener.vPosition, ear.vPosition);
  Copy3(listener.vVelocity, ear.vVelocity);
  ListenerFront(manager.psCurrent ? manager.psCurrent->vRotation[1] : 0.0f, listener.vFront);
  Copy3(listener.vUp, kUp);
  race_.psSound->SetListener(&listener);
}

void CRaceSound::EngineVoices() {
  // Having no cameras counts as the TV view, so the louder volume applies.
  const bool tv = !race_.psCameras || race_.iNumCameras <= 0 || race_.psCameras[0].iMode == 0;
  const std::int32_t volume = tv ? kTvVolume : kRiderVolume;
  if (IsSplitScreen()) SplitScreenVoices(volume);
  else OneViewVoices(volume);
  // Comes after both branches, once this frame's voices have been set.
  race_.psSound->UpdateEngineVoices();
}

void CRaceSound::PositionalVoice(std::int32_t voice, const CBike& bike, const float* offset,
                                 const float* extraVelocity, std::int32_t volume) {
  float p[3], v[3];
  BikePosition(bike, p);
  BikeVelocity(bike, v);
  for (int k = 0; k < 3; ++k) {
    // The offset is subtracted but the extra velocity added, because SplitScreenVoices takes the
    // two differences in opposite directions.
    p[k] -= offset[k];
    v[k] += extraVelocity[k];
  }
  race_.psSound->SetEngineVoice(voice, Bank(bike), Rpm(bike), p[0], p[1], p[2], v[0], v[1], v[2], race_.fReverb,
                                volume);
}

// Every bike is heard twice: as it is, and moved by the offset between the two cameras, so
// that what is near the second viewport's camera sounds near the one listener.
void CRaceSound::SplitScreenVoices(std::int32_t volume) {
  // In split screen no bike gets the engine without position, so it is given -1 as bank and rpm,
  // as in OneViewVoices when no bike has its own view.
  race_.psSound->UpdateEngine(-1, -1, 1.0f, kSilentReverb);
  // With a single camera manager both ears are the same, the differences are zero and the two
  // voices of a bike coincide.
  const std::int32_t second = race_.iNumCameras > 1 ? 1 : 0;
  const stEarFrame one = race_.psCameras ? EarFrame(race_.psCameras[0]) : stEarFrame{};
  const stEarFrame two = race_.psCameras ? EarFrame(race_.psCameras[second]) : stEarFrame{};
  float d[3], e[3];
  for (int k = 0; k < 3; ++k) {
    // With the ears at x = 0 and x = 100, a bike at 105 gets a second voice at 5: as far from the
    // listener as the bike is from the second ear. The velocity difference does the same for
    // relative speed.
    d[k] = two.vPosition[k] - one.vPosition[k];
    e[k] = one.vVelocity[k] - two.vVelocity[k];
  }
  for (std::int32_t j = 0; j < race_.NumBikes(); ++j) {
    CBike& bike = race_.psBikes[j];
    bike.sSoundShifts.Take(bike.sEngine);  // not heard here, and not later either
    if (!race_.IsActive(j)) continue;
    PositionalVoice(j, bike, kAtRest, kAtRest, volume);
    // The moved copies use the voice numbers after the plain ones: with 4 bikes, bike 1 has voices
    // 1 and 5. The sound engine therefore needs two voices per bike.
    PositionalVoice(race_.NumBikes() + j, bike, d, e, volume);
  }
  EndRumble();
}

void CRaceSound::OneViewVoices(std::int32_t volume) {
  const CameraMng* manager = (race_.psCameras && race_.iNumCameras > 0) ? &race_.psCameras[0] : nullptr;
  bool ownView = false;
  for (std::int32_t j = 0; j < race_.NumBikes(); ++j) {
    CBike& bike = race_.psBikes[j];
    // Every bike's watch moves each frame, so a shift made outside the rider's view is not
    // heard when the view comes back.
    const bool shifted = bike.sSoundShifts.Take(bike.sEngine);
    if (!race_.IsActive(j)) continue;
    // Manager 0 has one target, so at most one bike takes this branch in a frame.
    if (manager && manager->iMode != 0 && manager->psTarget == &bike) {
      ownView = true;
      OwnView(j, bike, shifted);
    } else {
      PositionalVoice(j, bike, kAtRest, kAtRest, volume);
    }
  }
  // OwnView has already set the engine and the rumble; going on would silence both.
  if (ownView) return;
  race_.psSound->UpdateEngine(-1, -1, 1.0f, kSilentReverb);
  EndRumble();
}

// The rider's own bike: its engine without position (its positional voice silent), its gear
// changes and the kerb under it.
void CRaceSound::OwnView(std::int32_t j, CBike& bike, bool shifted) {
  race_.psSound->UpdateEngine(Bank(bike), Rpm(bike), 1.0f, race_.fReverb);
  float p[3], v[3];
  BikePosition(bike, p);
  BikeVelocity(bike, v);
  race_.psSound->SetEngineVoice(j, Bank(bike), 0, p[0], p[1], p[2], v[0], v[1], v[2], race_.fReverb, 0);
  if (shifted) {
    if (CSoundSample* gear = Sample(bike.sEngine.iGear > 1 ? SAMPLE_GEAR_HIGH : SAMPLE_GEAR_LOW)) gear->Play(true);
  }
  CSoundSample* rumble = Sample(SAMPLE_RUMBLE);
  if (!rumble) return;
  if (SurfaceUnder(bike) == kKerbSurface) {
    // Speed 50 gives volume 60, and the cap of 127 is reached at about 134. The volume follows the
    // speed each frame, while Play(false) asks for no restart.
    rumble->SetVolume(std::min(kMaxVolume, 20 + static_cast<std::int32_t>(0.8f * bike.fSpeed)));
    rumble->Play(false);
  } else {
    rumble->End();
  }
}

// The looping rumble belongs to a bike heard from its own view: without one it stops.
void CRaceSound::EndRumble() {
  if (CSoundSample* rumble = Sample(SAMPLE_RUMBLE)) rumble->End();
}

void CRaceSound::Crowd() {
  if (!race_.psCameras || race_.iNumCameras <= 0 || !race_.psSettings) return;
  const std::vector<stPathSegment>& points = race_.Path(PATH_AUDIO).Segments();
  const std::int32_t session = race_.psSettings->eSession;
  // In sessions 1 to 6, or without audio points, the method leaves before touching any bed or the
  // crowd timer.
  if (points.empty() || (session >= 1 && session <= 6)) return;
  float camera[3];
  CameraPosition(race_.psCameras[0], camera);
  std::int32_t served = 0;
  for (const stPathSegment& point : points) {
    // The first three points in path order that are in range get the beds, not the three nearest.
    if (served == kCrowdBeds) break;
    if (point.fSpeed == 0.0f) continue;
    const float dx = point.vPos[0] - camera[0], dz = point.vPos[2] - camera[2];
    // Distance is measured on the ground plane, squared to spare a root. Offsets of 150 and 200
    // give exactly 62500, which still counts as in range.
    if (dx * dx + dz * dz > kCrowdRange * kCrowdRange) continue;
    // The sound is placed at the camera's height, so a difference in height does not make the
    // crowd quieter.
    ServeCrowdPoint(served++, point.vPos[0], camera[1], point.vPos[2]);
  }
  // Beds left without a point are ended, or a crowd the camera has moved away from would go on
  // sounding.
  for (std::int32_t bed = served; bed < kCrowdBeds; ++bed) {
    if (CSoundSample* sample = Sample(SAMPLE_CROWD_BED + bed)) sample->End();
  }
}

void CRaceSound::ServeCrowdPoint(std::int32_t bed, float x, float y, float z) {
  const float at[3] = {x, y, z};
  PlayAt(SAMPLE_CROWD_BED + bed, kCrowdRange, kCrowdNear, at, kAtRest, false);
  // The timer runs down once per served point, so with three points in range a 10 ms frame takes
  // off 30 ms and variations come three times as often. The next wait is 500 to 5499 ms.
  race_.iCrowdTimer -= milliseconds_;
  if (race_.iCrowdTimer > 0) return;
  race_.iCrowdTimer = Draw() % 5000 + 500;
  PlayAt(SAMPLE_CROWD_VARIATION + Draw() % 5, kCrowdRange, kCrowdNear, at, kAtRest, false);
}

void CRaceSound::Skid(CBike& bike) {
  const float w = bike.GetMinWheelValue();
  // Written as a negated range so that a NaN also returns here.
  if (!(w > 0.0f && w < kSkidMax)) return;
  std::int32_t i;
  switch (SurfaceUnder(bike)) {
    case 0: case 1: case 2: i = SAMPLE_TARMAC_SKID + Draw() % 6; break;
    case 4: i = SAMPLE_GRASS_SKID + Draw() % 2; break;
    case 6: i = SAMPLE_SAND_SKID + Draw() % 2; break;
    // The kerb, an unknown surface and other types make no skid sound.
    default: return;
  }
  CSoundSample* sample = Sample(i);
  if (!sample) return;
  float at[3];
  BikePosition(bike, at);
  stSample3DParams p = Params(20.0f, 2.0f, at, kAtRest);
  sample->Set3DParams(&p);
  // The smaller the wheel value, the louder the skid: 0.1 gives 115, and values close to 0.2 give
  // 102.
  sample->SetVolume(static_cast<std::int32_t>((1.0f - w) * 128.0f));
  sample->Play(false);
  sample->SetPosition(at[0], at[1], at[2]);
}

void CRaceSound::Grunt(CBike& bike) {
  if (!bike.psEntry || !bike.psEntry->psPlayer || !IsCrashed(bike)) return;
  const stVector3& v = bike.sRider.vVelocity;
  if (!(v.x * v.x + v.y * v.y + v.z * v.z > kGruntSpeed * kGruntSpeed)) return;
  // One timer serves all players' bikes and runs only while a fallen rider moves faster than 10.
  // Two such riders wear it down twice as fast. After a grunt the next wait is 1000 to 5999 ms.
  race_.iGruntTimer -= milliseconds_;
  if (race_.iGruntTimer >= 1) return;
  const float at[3] = {bike.sRider.vPosition.x, bike.sRider.vPosition.y, bike.sRider.vPosition.z};
  const float velocity[3] = {v.x * kVelocityScale, v.y * kVelocityScale, v.z * kVelocityScale};
  PlayAt(SAMPLE_GRUNT + Draw() % 5, 300.0f, 25.0f, at, velocity, false);
  race_.iGruntTimer = Draw() % 5000 + 1000;
}

// A fallen bike sliding: a ground crash while the ground pushes hard, else a slide voice of
// its surface, two per surface and frame.
void CRaceSound::Slide(CBike& bike) {
  float at[3];
  BikePosition(bike, at);
  if (bike.afPeakContactForce[1] > kGroundCrashImpact) {
    const std::int32_t i = SAMPLE_GROUND_CRASH + Draw() % 3;
    CSoundSample* sample = Sample(i);
    // Only the sample just drawn is checked, so another of the three may start while one is still
    // sounding.
    if (sample && !sample->IsPlaying()) PlayAt(i, 150.0f, 25.0f, at, kAtRest, false);
    return;
  }
  const std::int32_t surface = SurfaceUnder(bike);
  // Anything that is neither tarmac nor sand falls into the grass group, including the kerb and an
  // unknown surface.
  const int group = (surface >= 0 && surface <= 2) ? 0 : (surface == 6 ? 1 : 2);
  static const std::int32_t kFirstVoice[3] = {SAMPLE_TARMAC_SLIDE, SAMPLE_SAND_SLIDE, SAMPLE_GRASS_SLIDE};
  if (slideVoices_[group] == 2) return;
  // The count goes up before the null and speed tests, so a slow bike also uses up a voice. The
  // bikes share the counts, and a third one on the same group in this frame stays silent.
  CSoundSample* sample = Sample(kFirstVoice[group] + slideVoices_[group]++);
  if (!sample) return;
  stSample3DParams p = Params(150.0f, 25.0f, at, kAtRest);
  sample->Set3DParams(&p);
  if (bike.fSpeed > kSlideSpeed) sample->Play(true);
  sample->SetPosition(at[0], at[1], at[2]);
}

void CRaceSound::Impact(CBike& bike) {
  float* peak = bike.afPeakContactForce;
  // The third peak stands in when the first is below 1.
  const float v = peak[0] < 1.0f ? peak[2] : peak[0];
  // Zeroed even if nothing plays, so that the next frame judges new contacts and not this one
  // again.
  peak[0] = peak[1] = peak[2] = 0.0f;
  // The limits differ at their edges: exactly 2000 is silent, 2001 is light, and exactly 10000 is
  // already hard.
  const std::int32_t i = v >= kHardImpact ? SAMPLE_IMPACT + 1 : (v > kLightImpact ? SAMPLE_IMPACT : -1);
  if (i < 0) return;
  float at[3];
  BikePosition(bike, at);
  PlayAt(i, 150.0f, 25.0f, at, kAtRest, false);
}
