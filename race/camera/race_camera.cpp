/*
 * Manages the stored setup, keys and live state of a single race camera. Setup comes from a camera
 * file or a copy, Prepare readies it for the race, and Reset brings the live position, rotation
 * and zoom back to it whenever the camera is put on screen. The camera owns its keys and curves
 * but borrows its spline from the world.
 */
#include "race/camera/race_camera.h"

#include <cmath>
#include <cstring>

#include "engine/world/zolvane.h"
#include "race/camera/growable.h"
#include "race/maths/race_random.h"

namespace {

constexpr std::int32_t kKeyGrowth = 10;

}  // namespace

// One generator serves all cameras and is created on first use.
CRaceRandom& CameraRandom() {
  static CRaceRandom random;
  return random;
}

CRaceCamera::~CRaceCamera() {
  ClearKeys();
  if (psPositionCurve) psPositionCurve->Release();
  if (psInterestCurve) psInterestCurve->Release();
  delete[] ppKeys;
}

// The camera owns the key returned. Null means an allocation failed, and the key count is then
// unchanged.
stCameraKey* CRaceCamera::AddKey() {
  if (!GrowPointers(ppKeys, iKeyCapacity, iNumKeys + 1, kKeyGrowth)) return nullptr;
  stCameraKey* key = new (std::nothrow) stCameraKey();
  if (key) ppKeys[iNumKeys++] = key;
  return key;
}

void CRaceCamera::ClearKeys() {
  for (std::int32_t i = 0; i < iNumKeys; ++i) {
    delete ppKeys[i];
    ppKeys[i] = nullptr;
  }
  iNumKeys = 0;
}

// Finished once the delay has run out, the last key is reached and the zoom is within 0.001 of
// that key's focal value. A camera without keys counts as finished, so a keyed set moves past it.
bool CRaceCamera::IsSequenceDone() {
  if (iNumKeys == 0) return true;
  return !(fDelayTimer > 0.0f) && iKeyIndex == iNumKeys - 1 &&
         std::fabs(fZoom - ppKeys[iNumKeys - 1]->fFocal) <= 0.001f;
}

CWorldObject* CRaceCamera::GetSpline() { return psSpline; }

void CRaceCamera::SetSpline(CWorldObject* spline, CWorld* world) {
  psSpline = spline;
  // A null spline detaches the camera but leaves its position and the former length. With a
  // spline, the stored position moves to the start of the path.
  if (!spline || !world) return;
  const char* name = reinterpret_cast<const char*>(spline->GetName(0));
  if (!name) return;
  fSplineLength = world->GetPathLength(name, 1);
  float start[4] = {};
  if (world->GetPathPoint(name, 0.0f, start, 1)) std::memcpy(oPosition, start, sizeof oPosition);
}

const char* CRaceCamera::GetSplineName() {
  return psSpline ? reinterpret_cast<const char*>(psSpline->GetName(0)) : nullptr;
}

void CRaceCamera::CopyValues(const CRaceCamera& o) {
  std::memcpy(szName, o.szName, sizeof szName);
  eMode = o.eMode;
  dwType = o.dwType;
  std::memcpy(oRotation, o.oRotation, sizeof oRotation);
  fFocal = o.fFocal;
  fMinFocal = o.fMinFocal;
  fMaxFocal = o.fMaxFocal;
  fRollLength = o.fRollLength;
  std::memcpy(vPosOffset, o.vPosOffset, sizeof vPosOffset);
  fDollyLength = o.fDollyLength;
  fCameraSpeed = o.fCameraSpeed;
  fCameraRadius = o.fCameraRadius;
  bChaseFix = o.bChaseFix;
  fStartPos = o.fStartPos;
  fSpan = o.fSpan;
  fStopTime = o.fStopTime;
  iDepthOfView = o.iDepthOfView;
  ePriority = o.ePriority;
  std::memcpy(oPosition, o.oPosition, sizeof oPosition);
  std::memcpy(vDollyDirection, o.vDollyDirection, sizeof vDollyDirection);
  psSpline = o.psSpline;
  fSplineLength = o.fSplineLength;
  // Live state and curves are not copied, so a copy needs Prepare before use. The old keys are
  // deleted first, which would destroy the source if a camera were copied onto itself; CopyFrom
  // guards against that.
  ClearKeys();
  for (std::int32_t i = 0; i < o.iNumKeys; ++i)
    if (stCameraKey* k = AddKey()) *k = *o.ppKeys[i];
}

CRaceCamera* CRaceCamera::Clone() {
  CRaceCamera* copy = new (std::nothrow) CRaceCamera;
  if (copy) copy->CopyValues(*this);
  return copy;
}

void CRaceCamera::CopyFrom(const CRaceCamera* other) {
  if (other && other != this) CopyValues(*other);
}

void CRaceCamera::Prepare() {
  // The path is built before Reset, because Reset reads the first key's computed speed.
  if (eMode == kCameraKeyed) BuildKeyPath();
  Reset();
  bGround = 1;
}

void CRaceCamera::SetMaxAcceleration(float value) {
  for (CMotionProfile& p : asAim) p.fMaxAccel = value;
}

void CRaceCamera::Reset() {
  fHeadingMemory = 1000.0f;
  // A draw of 0 gives 190 and one of 32767 gives 210, so cameras do not all follow the bike
  // equally tightly.
  SetMaxAcceleration(190.0f + 20.0f * static_cast<float>(CameraRandom().Next()) / 32767.0f);
  bFirstFrame = 1;
  // Needs at least one key. The keyed branch restarts the sequence from it and leaves the position
  // and rotation alone.
  if (IsKeyed()) {
    const stCameraKey& first = *ppKeys[0];
    iKeyIndex = 0;
    fKeyParameter = 0.0f;
    fDelayTimer = first.fDelay;
    fZoom = first.fFocal;
    fKeySpeed = first.afComputed[kKeySpeed];
    fZoomRate = first.fFocalSpeed;
    return;
  }
  fZoom = fFocal;
  std::memcpy(vPosition, oPosition, sizeof vPosition);
  std::memcpy(vRotation, oRotation, sizeof vRotation);
}

// Setup and key progress are left out, so the receiving camera must already have the same setup.
// LoadState has to mirror any member added here.
void CRaceCamera::SaveState(stRaceCameraState* out) const {
  std::memcpy(out->vPosition, vPosition, sizeof vPosition);
  std::memcpy(out->vRotation, vRotation, sizeof vRotation);
  for (int i = 0; i < 3; ++i) out->asAim[i] = asAim[i];
  out->fZoom = fZoom;
  std::memcpy(out->vDollyDirection, vDollyDirection, sizeof vDollyDirection);
  out->fHeadingMemory = fHeadingMemory;
  out->fEasedLean = fEasedLean;
  out->bGround = bGround;
  out->bFirstFrame = bFirstFrame;
  out->sColli = sColli;
}

void CRaceCamera::LoadState(const stRaceCameraState& in) {
  std::memcpy(vPosition, in.vPosition, sizeof vPosition);
  std::memcpy(vRotation, in.vRotation, sizeof vRotation);
  for (int i = 0; i < 3; ++i) asAim[i] = in.asAim[i];
  fZoom = in.fZoom;
  std::memcpy(vDollyDirection, in.vDollyDirection, sizeof vDollyDirection);
  fHeadingMemory = in.fHeadingMemory;
  fEasedLean = in.fEasedLean;
  bGround = in.bGround;
  bFirstFrame = in.bFirstFrame;
  sColli = in.sColli;
}

