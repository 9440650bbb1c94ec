/*
 * Decides frame by frame which race camera drives the engine camera, and owns the named sets those
 * cameras live in. SetScene comes first, then LoadSplines, then LoadSet, because a camera record
 * names a spline that is looked up among those already loaded. Prepare then sorts the sets and
 * measures their windows, and Update passes the frame to the keyed player, the television director
 * or the mode's own camera. They share psCurrent, which points into a set in television mode but
 * is owned by the manager in a free mode, so deleting cameras or changing mode must keep it in
 * step.
 */
#include "race/camera/camera_mng.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "common/structfile/struct_file.h"
#include "engine/world/zolvane.h"
#include "race/bike/bike.h"
#include "race/camera/growable.h"
#include "race/maths/race_random.h"
#include "race/vehicle/data_check.h"

namespace {

#define FIELD(rec, name, type) SF_FIELD(rec, name, type, nullptr, 1)
// The padding bytes have no entry here. A member added to the record needs one too, or LoadSet and
// SaveSet will not carry it.
const stStructField kRecordFields[] = {
    FIELD(stCameraRecord, szName, SF_STRING),       FIELD(stCameraRecord, szSplineName, SF_STRING),
    FIELD(stCameraRecord, dwType, SF_INT),          FIELD(stCameraRecord, oPosition, SF_VEC4),
    FIELD(stCameraRecord, oRotation, SF_VEC4),      FIELD(stCameraRecord, fFocal, SF_FLOAT),
    FIELD(stCameraRecord, fMinFocal, SF_FLOAT),     FIELD(stCameraRecord, fMaxFocal, SF_FLOAT),
    FIELD(stCameraRecord, fStartPos, SF_FLOAT),     FIELD(stCameraRecord, fStopTime, SF_FLOAT),
    FIELD(stCameraRecord, iDepthOfView, SF_INT),    FIELD(stCameraRecord, ePriority, SF_INT),
    FIELD(stCameraRecord, eMode, SF_INT),           FIELD(stCameraRecord, fRollLength, SF_FLOAT),
    FIELD(stCameraRecord, fDollyLength, SF_FLOAT),  FIELD(stCameraRecord, fCameraSpeed, SF_FLOAT),
    FIELD(stCameraRecord, fCameraRadius, SF_FLOAT), FIELD(stCameraRecord, vPosOffset, SF_VEC4),
    FIELD(stCameraRecord, bChaseFix, SF_CHAR),
};
// Four floats and two four-float vectors make the 48 bytes of a key. The computed values that a
// key also holds are left out, since they are not part of the file.
const stStructField kKeyFields[] = {
    FIELD(stCameraKey, fSpeed, SF_FLOAT),    FIELD(stCameraKey, fFocalSpeed, SF_FLOAT),
    FIELD(stCameraKey, fDelay, SF_FLOAT),    FIELD(stCameraKey, fFocal, SF_FLOAT),
    FIELD(stCameraKey, vInterest, SF_VEC4),  FIELD(stCameraKey, vPosition, SF_VEC4),
};

constexpr std::int32_t kSetGrowth = 5;
constexpr std::int32_t kCameraGrowth = 10;
constexpr std::int32_t kTelevision = 0;
constexpr float kWindowGap = 2.0f;
// Indexed by ePriority, so the class must stay within 0 to 2; TakeRecord enforces that for cameras
// read from a file.
constexpr int kClassWeights[3] = {1, 30, 60};

// In a free mode the manager creates and deletes psCurrent itself. In the two other modes
// psCurrent is at most borrowed from a set and must not be deleted through it.
bool IsFree(std::int32_t mode) { return mode != kTelevision && mode != kCameraKeyed; }

// Clearing the buffer first and copying at most 31 characters guarantees a terminator, even for a
// longer name.
void CopyName(char (&out)[32], const char* name) {
  std::memset(out, 0, sizeof out);
  std::strncpy(out, name, sizeof out - 1);
}

// Leaves the pointer array and its capacity for reuse. psCurrent is not looked at, so the caller
// has to drop it first if it belongs to this set, as ClearSet does.
void DeleteCameras(stCameraSet* set) {
  for (std::int32_t i = set->iNumCameras; i-- > 0;) {
    delete set->ppCameras[i];
    set->ppCameras[i] = nullptr;
  }
  set->iNumCameras = 0;
}

// On false the set has not taken the camera and the caller still owns it.
bool AppendCamera(stCameraSet* set, CRaceCamera* camera) {
  if (!GrowPointers(set->ppCameras, set->iCapacity, set->iNumCameras + 1, kCameraGrowth)) return false;
  set->ppCameras[set->iNumCameras++] = camera;
  return true;
}

bool SetIsKeyed(const stCameraSet* set) {
  return set && set->iNumCameras > 0 && set->ppCameras[0]->eMode == kCameraKeyed;
}

// The small addition keeps the result above zero even when both points coincide.
float Distance(const float* a, float x, float y, float z) {
  const float dx = a[0] - x, dy = a[1] - y, dz = a[2] - z;
  return std::sqrt(dx * dx + dy * dy + dz * dz) + 0.001f;
}

}  // namespace

const stStructDesc kCameraRecordDesc = {static_cast<std::int32_t>(sizeof(stCameraRecord)),
                                        static_cast<std::int32_t>(sizeof(kRecordFields) / sizeof(kRecordFields[0])),
                                        kRecordFields};
const stStructDesc kCameraKeyDesc = {static_cast<std::int32_t>(sizeof(stCameraKey)),
                                     static_cast<std::int32_t>(sizeof(kKeyFields) / sizeof(kKeyFields[0])), kKeyFields};

void SplineLibraryPath(const char* path, char (&out)[260]) {
  const char* slash = std::strrchr(path, '\\');
  const char* forward = std::strrchr(path, '/');
  // The later of the two separators wins, so paths mixing both kinds work. With no separator the
  // directory part has length zero and the library name stands alone.
  if (!slash || (forward && forward > slash)) slash = forward;
  const char* name = slash ? slash + 1 : path;
  std::snprintf(out, sizeof out, "%.*s%.3s_cams.mdl", static_cast<int>(name - path), path, name);
}

// --- sets ---------------------------------------------------------------------------------

CameraMng::~CameraMng() {
  // The engine camera and the splines belong to the world and are not given back here;
  // ReleaseScene or Unload does that while the world still exists.
  DeleteFreeCamera();
  RemoveAllSets();
  delete[] ppSets;
  delete[] ppSplines;
  delete[] ppCandidates;
}

// A null name finds nothing. Neither does a name of more than 31 characters, even if its first 31
// equal a stored name, because the length is checked as well.
stCameraSet* CameraMng::FindSet(const char* name) const {
  for (std::int32_t i = 0; name && i < iNumSets; ++i)
    if (std::strncmp(ppSets[i]->szName, name, sizeof ppSets[i]->szName - 1) == 0 &&
        std::strlen(name) <= sizeof ppSets[i]->szName - 1)
      return ppSets[i];
  return nullptr;
}

bool CameraMng::HasSet(const char* name) { return FindSet(name) != nullptr; }

bool CameraMng::AddSet(const char* name) {
  if (!name || FindSet(name)) return false;
  // Room in the set array is secured before the set is made, and the set is entered only once its
  // own array exists, so a failed allocation leaves the list of sets unchanged.
  if (!GrowPointers(ppSets, iSetCapacity, iNumSets + 1, kSetGrowth)) return false;
  stCameraSet* set = new (std::nothrow) stCameraSet();
  if (!set) return false;
  CopyName(set->szName, name);
  if (!GrowPointers(set->ppCameras, set->iCapacity, kCameraGrowth, kCameraGrowth)) {
    delete set;
    return false;
  }
  ppSets[iNumSets++] = set;
  // The new set becomes current at once, which NewCamera and CommitCameras rely on.
  psCurrentSet = set;
  return true;
}

bool CameraMng::SelectSet(const char* name) {
  // Selecting the set already in use succeeds without a restart, so the running camera is not
  // disturbed.
  if (psCurrentSet && name && std::strcmp(psCurrentSet->szName, name) == 0) return true;
  stCameraSet* set = FindSet(name);
  if (!set) return false;
  psCurrentSet = set;
  Restart();
  return true;
}

void CameraMng::RemoveSetAt(std::int32_t index) {
  stCameraSet* set = ppSets[index];
  for (std::int32_t i = set->iNumCameras; i-- > 0;) {
    // psCurrent may point into the set being removed and has to be dropped before its camera is
    // deleted.
    if (set->ppCameras[i] == psCurrent) psCurrent = nullptr;
    delete set->ppCameras[i];
  }
  delete[] set->ppCameras;
  delete set;
  for (std::int32_t i = index; i + 1 < iNumSets; ++i) ppSets[i] = ppSets[i + 1];
  ppSets[--iNumSets] = nullptr;
  // When the current set goes, the first remaining one takes over, or none if the list is now
  // empty. There is no restart here.
  if (psCurrentSet == set) psCurrentSet = iNumSets > 0 ? ppSets[0] : nullptr;
}

bool CameraMng::RemoveSet(const char* name) {
  stCameraSet* set = FindSet(name);
  if (!set) return false;
  for (std::int32_t i = 0; i < iNumSets; ++i)
    if (ppSets[i] == set) RemoveSetAt(i);
  return true;
}

// Removing from the back means no later entries have to be shifted.
void CameraMng::RemoveAllSets() {
  while (iNumSets > 0) RemoveSetAt(iNumSets - 1);
}

bool CameraMng::CurrentSetIsKeyed() { return SetIsKeyed(psCurrentSet); }

CRaceCamera* CameraMng::NewCamera() {
  // Without a current set a "DEFAULT" one is made, so a camera can be added to a fresh manager.
  // The set owns the camera returned.
  if (!psCurrentSet && !AddSet("DEFAULT")) return nullptr;
  CRaceCamera* camera = new (std::nothrow) CRaceCamera;
  if (camera && !AppendCamera(psCurrentSet, camera)) {
    delete camera;
    return nullptr;
  }
  return camera;
}

// Searches the current set alone; a camera of another set is left untouched and gives false. Later
// cameras move down one place, which keeps their order.
bool CameraMng::RemoveCamera(CRaceCamera* camera) {
  stCameraSet* set = psCurrentSet;
  for (std::int32_t i = 0; set && i < set->iNumCameras; ++i) {
    if (set->ppCameras[i] != camera) continue;
    if (camera == psCurrent) psCurrent = nullptr;
    delete camera;
    for (std::int32_t k = i; k + 1 < set->iNumCameras; ++k) set->ppCameras[k] = set->ppCameras[k + 1];
    set->ppCameras[--set->iNumCameras] = nullptr;
    return true;
  }
  return false;
}

// Empties the set but keeps it in the list. Null means the current set, while an unknown name does
// nothing rather than falling back to it.
void CameraMng::ClearSet(const char* name) {
  stCameraSet* set = name ? FindSet(name) : psCurrentSet;
  if (!set) return;
  for (std::int32_t i = 0; i < set->iNumCameras; ++i)
    if (set->ppCameras[i] == psCurrent) psCurrent = nullptr;
  DeleteCameras(set);
}

// --- scene and splines --------------------------------------------------------------------

void CameraMng::Unload() {
  // The mode, the target and the pointer arrays survive, so the manager can be given a new scene
  // afterwards. If the mode is a free one, Prepare makes its camera again.
  ReleaseScene();
  RemoveAllSets();
  DeleteFreeCamera();
  psCurrent = nullptr;
}

void CameraMng::SetScene(CWorld* world, CCamera* camera) {
  if (!world) return;
  // A camera the manager created must be destroyed through the world that made it, so this runs
  // before psWorld is replaced. One handed in by the caller is merely forgotten.
  if (psWorld && psCamera && !bCameraGiven) psWorld->DestroyCamera(psCamera);
  psWorld = world;
  bCameraGiven = camera ? 1 : 0;
  psCamera = camera ? camera : world->CreateCamera();
}

// Without a world the objects cannot be destroyed and the pointers are just forgotten. The array
// itself is kept for the next load.
void CameraMng::ReleaseSplines() {
  if (psWorld) {
    if (psSpline) psWorld->DestroyObject(psSpline, 1);
    for (std::int32_t i = 0; i < iNumSplines; ++i) psWorld->DestroyObject(ppSplines[i], 1);
  }
  for (std::int32_t i = 0; i < iNumSplines; ++i) ppSplines[i] = nullptr;
  iNumSplines = 0;
  psSpline = nullptr;
  fSplineLength = 0.0f;
}

void CameraMng::ReleaseScene() {
  if (!psWorld) return;
  // The splines go first because destroying them needs psWorld, which is cleared below.
  ReleaseSplines();
  if (psCamera && !bCameraGiven) psWorld->DestroyCamera(psCamera);
  psWorld = nullptr;
  psCamera = nullptr;
}

bool CameraMng::LoadSplines(CEngine* engine, const char* trackModelPath) {
  ReleaseSplines();
  if (!psWorld || !trackModelPath) return false;
  char library[260];
  SplineLibraryPath(trackModelPath, library);
  psSpline = psWorld->LoadObject("SPLINE", library, 0, 1);
  // "SPLINE" is the one the director measures distances on, so without it the load fails. The
  // other splines are optional.
  if (!psSpline) return false;
  fSplineLength = psWorld->GetPathLength("SPLINE", 1);
  // The names are copied before anything is loaded, so the array can be sized in one go and no
  // load happens in the middle of the engine's enumeration.
  std::vector<std::string> names;
  for (const char* n = engine ? engine->NextModelName(library, 0) : nullptr; n; n = engine->NextModelName(library, 1))
    if (strcasecmp(n, "SPLINE") != 0) names.emplace_back(n);
  // Failing to get room for the extra splines still counts as success, as "SPLINE" is already in
  // place.
  if (!GrowPointers(ppSplines, iSplineCapacity, static_cast<std::int32_t>(names.size()), 1)) return true;
  for (const std::string& n : names)
    if (CWorldObject* o = psWorld->LoadObject(n.c_str(), library, 0, 1)) ppSplines[iNumSplines++] = o;
  return true;
}

// Ignores case. "SPLINE" itself is kept apart in psSpline and is not in this list, so asking for
// it by that name gives null.
CWorldObject* CameraMng::FindSpline(const char* name) {
  for (std::int32_t i = 0; name && i < iNumSplines; ++i) {
    const char* n = reinterpret_cast<const char*>(ppSplines[i]->GetName(0));
    if (n && strcasecmp(n, name) == 0) return ppSplines[i];
  }
  return nullptr;
}

// --- camera files -------------------------------------------------------------------------

void CameraMng::FillRecord(const CRaceCamera& c, stCameraRecord* r) {
  // Zeroing first gives the padding and the unused tails of both names a defined value. LoadSet
  // also uses this function to fill a record with a new camera's values before reading.
  std::memset(r, 0, sizeof *r);
  std::memcpy(r->szName, c.szName, sizeof r->szName);
  r->szName[sizeof r->szName - 1] = '\0';
  const char* spline = c.psSpline ? reinterpret_cast<const char*>(c.psSpline->GetName(0)) : nullptr;
  if (spline) std::snprintf(r->szSplineName, sizeof r->szSplineName, "%s", spline);
  r->dwType = c.dwType;
  std::memcpy(r->oPosition, c.oPosition, sizeof r->oPosition);
  std::memcpy(r->oRotation, c.oRotation, sizeof r->oRotation);
  r->fFocal = c.fFocal;
  r->fMinFocal = c.fMinFocal;
  r->fMaxFocal = c.fMaxFocal;
  r->fStartPos = c.fStartPos;
  r->fStopTime = c.fStopTime;
  r->iDepthOfView = c.iDepthOfView;
  r->ePriority = c.ePriority;
  r->eMode = c.eMode;
  r->fRollLength = c.fRollLength;
  r->fDollyLength = c.fDollyLength;
  r->fCameraSpeed = c.fCameraSpeed;
  r->fCameraRadius = c.fCameraRadius;
  std::memcpy(r->vPosOffset, c.vPosOffset, sizeof r->vPosOffset);
  r->bChaseFix = c.bChaseFix;
}

void CameraMng::TakeRecord(const stCameraRecord& r, CRaceCamera* c) {
  std::memcpy(c->szName, r.szName, sizeof c->szName);
  c->szName[sizeof c->szName - 1] = '\0';
  c->dwType = r.dwType;
  // The position is taken before the spline is set below, because SetSpline overwrites it with the
  // start of the path. If the named spline is not found, the position from the record stays.
  if (!c->psSpline) std::memcpy(c->oPosition, r.oPosition, sizeof c->oPosition);
  std::memcpy(c->oRotation, r.oRotation, sizeof c->oRotation);
  c->fFocal = r.fFocal;
  c->fMinFocal = r.fMinFocal;
  c->fMaxFocal = r.fMaxFocal;
  c->fStartPos = r.fStartPos;
  c->fStopTime = r.fStopTime;
  c->iDepthOfView = r.iDepthOfView;
  // A weight class or mode outside its table keeps the new camera's value.
  if (r.ePriority >= 0 && r.ePriority <= 2) c->ePriority = r.ePriority;
  if (r.szSplineName[0]) c->SetSpline(FindSpline(r.szSplineName), psWorld);
  if (r.eMode >= 0 && r.eMode < kNumCameraModes) c->eMode = r.eMode;
  c->fRollLength = r.fRollLength;
  c->fDollyLength = r.fDollyLength;
  c->fCameraSpeed = r.fCameraSpeed;
  c->fCameraRadius = r.fCameraRadius;
  std::memcpy(c->vPosOffset, r.vPosOffset, sizeof c->vPosOffset);
  c->bChaseFix = r.bChaseFix;
}

bool CameraMng::LoadSet(const char* path, const char* setName) {
  CStructFile reader;
  // A null path is turned into a negative slot, so it leaves by the same exit as a file that
  // cannot be opened.
  const int slot = path ? reader.OpenRead(path, false) : -2;
  if (slot < 0) return false;
  bool ok = false;
  const std::int32_t count = reader.ReadInt(slot, &ok);
  if (!ok || count < 0) {
    reader.Close(slot);
    return RefuseData(path, 0, "count", "is missing or negative");
  }
  // The cameras are collected outside any set until the whole file has been read, so a bad file
  // can be dropped without touching the existing sets.
  std::vector<CRaceCamera*> cameras;
  bool whole = true;
  for (std::int32_t i = 0; whole && i < count; ++i) {
    CRaceCamera* camera = new CRaceCamera;
    // Stored before its record is read, so that the clean-up below also deletes a camera whose
    // read failed.
    cameras.push_back(camera);
    stCameraRecord r;
    // Starting from the new camera's own values means a member the reader leaves alone keeps its
    // default.
    FillRecord(*camera, &r);
    if (!reader.Read(slot, &r, &kCameraRecordDesc)) {
      whole = RefuseData(path, i, "camera", "the file ends before its cameras do");
      break;
    }
    TakeRecord(r, camera);
    // A key count follows keyed cameras alone. The test uses the mode the camera accepted, not the
    // raw record value, which may have been out of range.
    if (camera->eMode != kCameraKeyed) continue;
    const std::int32_t keys = reader.ReadInt(slot, &ok);
    if (!ok || keys < 0) {
      whole = RefuseData(path, i, "key count", "is missing or negative");
      break;
    }
    for (std::int32_t k = 0; whole && k < keys; ++k) {
      // The camera owns the key from here on, so deleting the camera after a failed read frees its
      // keys too.
      stCameraKey* key = camera->AddKey();
      if (!key || !reader.Read(slot, key, &kCameraKeyDesc))
        whole = RefuseData(path, i, "key", "the file ends before its keys do");
    }
  }
  reader.Close(slot);
  if (!whole) {
    for (CRaceCamera* c : cameras) delete c;
    return false;
  }
  return CommitCameras(setName, cameras);
}

// The target set takes the cameras read: a named set is cleared (or added), no name means the
// current set (or "DEFAULT").
bool CameraMng::CommitCameras(const char* setName, std::vector<CRaceCamera*>& cameras) {
  stCameraSet* set = setName ? FindSet(setName) : psCurrentSet;
  if (set) {
    // ClearSet with null works on the current set, so the target has to be made current first. It
    // also drops psCurrent if that was one of the old cameras. The new cameras are neither sorted
    // nor measured until Prepare runs.
    psCurrentSet = set;
    ClearSet(nullptr);
  } else if (!AddSet(setName ? setName : "DEFAULT")) {
    for (CRaceCamera* c : cameras) delete c;
    return false;
  }
  if (!GrowPointers(psCurrentSet->ppCameras, psCurrentSet->iCapacity, static_cast<std::int32_t>(cameras.size()),
                    kCameraGrowth))
    return false;
  for (CRaceCamera* c : cameras) psCurrentSet->ppCameras[psCurrentSet->iNumCameras++] = c;
  return true;
}

bool CameraMng::SaveSet(const char* path, const char* setName) {
  const stCameraSet* set = setName ? FindSet(setName) : psCurrentSet;
  if (!set || !path) return false;
  CStructFile writer;
  const int slot = writer.OpenWrite(path, 2);
  if (slot < 0) return false;
  // The order has to match what LoadSet reads: the camera count, then for each camera its record
  // and, if it is keyed, a key count and the keys.
  writer.WriteInt(slot, set->iNumCameras);
  for (std::int32_t i = 0; i < set->iNumCameras; ++i) {
    const CRaceCamera& c = *set->ppCameras[i];
    stCameraRecord r;
    FillRecord(c, &r);
    writer.Write(slot, &r, &kCameraRecordDesc, 0);
    if (c.eMode != kCameraKeyed) continue;
    writer.WriteInt(slot, c.iNumKeys);
    for (std::int32_t k = 0; k < c.iNumKeys; ++k) writer.Write(slot, c.ppKeys[k], &kCameraKeyDesc, 0);
  }
  writer.Close(slot);
  return true;
}

// --- target and mode ----------------------------------------------------------------------

void CameraMng::SetTarget(CBike* bike, bool restart) {
  // The bike being left gets its outside view back. A retired one is not made visible again.
  if (psTarget) {
    psTarget->dwFlags &= ~static_cast<std::uint32_t>(BIKE_COCKPIT_VIEW);
    psTarget->SetCockpitView(false);
    if (!(psTarget->dwFlags & BIKE_RETIRED)) psTarget->SetVisible(true);
  }
  psTarget = bike;
  // The flag marks the followed bike in every mode, not just in the cockpit ones.
  if (bike) bike->dwFlags |= BIKE_COCKPIT_VIEW;
  ApplyViewFlags();
  // Outside television mode the camera restarts for the new bike. In television mode without a
  // restart the current camera stays, and its acceleration limit becomes a fixed 200 instead of
  // the value Reset drew.
  if (restart || (psCurrent && psCurrent->eMode != kTelevision)) Restart();
  else if (psCurrent) psCurrent->SetMaxAcceleration(200.0f);
}

void CameraMng::ApplyViewFlags() {
  if (!psTarget) return;
  // Mode 17 hides the bike and leaves its cockpit setting as it was. The listed modes turn the
  // cockpit view on, and the default turns it off again after one of them.
  switch (iMode) {
    case 3: case 15: case 16: case 19: case 20:
      psTarget->SetCockpitView(true);
      psTarget->SetVisible(true);
      break;
    case 17:
      psTarget->SetVisible(false);
      break;
    default:
      psTarget->SetCockpitView(false);
      psTarget->SetVisible(true);
      break;
  }
}

// Clearing the hold timer lets the director choose at once. The update with zero elapsed time then
// places the camera without moving time forward.
void CameraMng::Restart() {
  if (!psTarget && iMode != kCameraKeyed) return;
  iKeyIndex = 0;
  fHoldTimer = 0.0f;
  if (psCurrent) psCurrent->Reset();
  Update(0.0f);
}

// Judges ownership by iMode, so it has to run before iMode changes. Otherwise a set's camera could
// be deleted, or a free one lost.
void CameraMng::DeleteFreeCamera() {
  if (IsFree(iMode)) delete psCurrent;
  if (IsFree(iMode)) psCurrent = nullptr;
}

bool CameraMng::SetMode(std::int32_t mode, const char* setName) {
  // An unknown set name is refused before anything changes.
  if (setName && !FindSet(setName)) return false;
  if (setName) psCurrentSet = FindSet(setName);
  DeleteFreeCamera();
  // A camera borrowed from a set is let go without being deleted; the set still owns it.
  psCurrent = nullptr;
  iMode = mode;
  iKeyIndex = 0;
  if (IsFree(mode)) {
    psCurrent = new (std::nothrow) CRaceCamera;
    if (psCurrent) {
      psCurrent->eMode = mode;
      psCurrent->Reset();
    }
  }
  // Must follow the assignment of iMode, which decides how the bike is shown.
  ApplyViewFlags();
  Restart();
  return true;
}

// --- race start ---------------------------------------------------------------------------

void CameraMng::SortSet(stCameraSet* set) {
  const bool keyed = SetIsKeyed(set);
  // Keyed cameras sort by the number their name starts with, so "9" comes before "10", unlike in a
  // text comparison. Other cameras sort by their start along the track.
  auto key = [keyed](const CRaceCamera* c) {
    return keyed ? static_cast<float>(std::atoi(c->szName)) : c->fStartPos;
  };
  CRaceCamera** cams = set->ppCameras;
  for (std::int32_t i = 0; i < set->iNumCameras; ++i)
    for (std::int32_t k = i + 1; k < set->iNumCameras; ++k)
      if (key(cams[k]) < key(cams[i])) std::swap(cams[i], cams[k]);
}

// Each camera's window runs to the next camera of its level (or level 0) more than 2 m on.
void CameraMng::MeasureWindows(stCameraSet* set) {
  const std::int32_t n = set->iNumCameras;
  for (std::int32_t i = 0; i < n; ++i) {
    CRaceCamera* c = set->ppCameras[i];
    // A camera with no suitable successor covers the full lap.
    c->fSpan = fSplineLength;
    for (std::int32_t step = 1; step < n; ++step) {
      // The index wraps so that the last camera finds its successor at the start of the next lap.
      // This relies on the set being sorted already.
      const CRaceCamera* k = set->ppCameras[(i + step) % n];
      if ((k->iDepthOfView != 0 && k->iDepthOfView != c->iDepthOfView) ||
          !(std::fabs(k->fStartPos - c->fStartPos) > kWindowGap))
        continue;
      c->fSpan = k->fStartPos - c->fStartPos;
      // With a lap of 1000, a camera at 400 followed by one at 100 gets -300, which becomes 700.
      // Cameras at 100 and 101 are too close to end each other's window, so the one at 100 runs on
      // to 400 and gets 300.
      if (c->fSpan < 0.01f) c->fSpan += fSplineLength;
      break;
    }
  }
}

void CameraMng::Prepare() {
  fHoldTimer = 0.0f;
  // Seeded before the cameras are prepared, since their Reset draws from this generator. It is
  // shared, so seeding affects the cameras of other managers too.
  CameraRandom().Seed(static_cast<std::uint32_t>(std::time(nullptr)));
  std::int32_t largest = 0;
  for (std::int32_t s = 0; s < iNumSets; ++s) {
    stCameraSet* set = ppSets[s];
    SortSet(set);
    for (std::int32_t i = 0; i < set->iNumCameras; ++i) set->ppCameras[i]->Prepare();
    // Keyed sets play in order of their cameras and need no windows. The measuring uses
    // fSplineLength, so the splines must have been loaded by now.
    if (!SetIsKeyed(set)) MeasureWindows(set);
    largest = std::max(largest, set->iNumCameras);
  }
  // Sized for the largest set, so ChooseTvCamera has room when all cameras of a set qualify.
  GrowPointers(ppCandidates, iCandidateCapacity, largest, 0);
  // A free mode can lack its camera after Unload or a failed allocation, and gets a new one here.
  if (IsFree(iMode) && !psCurrent) SetMode(iMode, nullptr);
}

// --- the television director --------------------------------------------------------------

bool CameraMng::IsInWindow(float d, const CRaceCamera* c) const {
  // A quarter metre is cut off both ends of the window. With a lap of 1000, a start of 950 and a
  // span of 100, the end wraps to 49.99, so the camera is valid from 950.25 onwards or below
  // 49.74. The 0.01 matters for a span of a full lap: without it the end would land exactly on the
  // start and the window would come out empty.
  const float start = c->fStartPos + 0.25f;
  float end = c->fStartPos + c->fSpan - 0.01f;
  if (end > fSplineLength) end -= fSplineLength;
  const float last = end - 0.25f;
  if (end >= c->fStartPos) return start <= d && d < last;
  return d >= start || d < last;
}

CRaceCamera* CameraMng::ChooseTvCamera(float d, float x, float y, float z) {
  if (!psCurrentSet || psCurrentSet->iNumCameras == 0) return nullptr;
  // Without an engine camera the depth stays 0, so no camera counts as within sight and the
  // nearest one in its window is chosen.
  stCameraParams view = {};
  if (psCamera) psCamera->GetView(&view);
  const float depth = view.fDepth;
  std::int32_t count = 0, lowest = 0x7FFFFFFF;
  CRaceCamera* nearest = nullptr;
  float nearestDistance = 10000.0f;
  for (std::int32_t i = psCurrentSet->iNumCameras; i-- > 0;) {
    CRaceCamera* c = psCurrentSet->ppCameras[i];
    // A level other than 0 also acts as a limit: a camera of level 50 is passed over when the view
    // depth is 100, while level 0 is not restricted.
    if (!IsInWindow(d, c) || (c->iDepthOfView != 0 && static_cast<float>(c->iDepthOfView) < depth)) continue;
    const float r = Distance(c->vPosition, x, y, z);
    if (r < depth) {
      if (count < iCandidateCapacity) ppCandidates[count++] = c;
      lowest = std::min(lowest, c->iDepthOfView);
    } else if (r < nearestDistance) {
      nearestDistance = r;
      nearest = c;
    }
  }
  // With nothing within the view depth, the nearest camera closer than 10000 is used, or null if
  // there is none.
  if (count == 0) return nearest;
  if (count == 1) return ppCandidates[0];
  int total = 0;
  for (std::int32_t i = 0; i < count; ++i) {
    if (ppCandidates[i]->iDepthOfView != lowest) continue;
    // Staying with the current camera while it still qualifies at the lowest level avoids needless
    // cuts.
    if (ppCandidates[i] == psCurrent) return psCurrent;
    total += kClassWeights[ppCandidates[i]->ePriority];
  }
  // The divisor is at least 1, whatever the weights.
  const int t = CameraRandom().Next() / std::max(1, CRaceRandom::kMax / std::max(1, total));
  // The running sum turns the draw into a weighted choice. With weights 1, 30 and 60 in that
  // order, a draw of 31 takes the second camera and 32 takes the third.
  int sum = 0;
  for (std::int32_t i = 0; i < count; ++i) {
    if (ppCandidates[i]->iDepthOfView != lowest) continue;
    sum += kClassWeights[ppCandidates[i]->ePriority];
    if (sum >= t) return ppCandidates[i];
  }
  return nullptr;
}

// Without a world the distance is taken as 0, the start of the path.
CRaceCamera* CameraMng::ChooseCamera(float x, float y, float z, float w) {
  const float d = psWorld ? psWorld->GetPathDistance("SPLINE", 1, x, y, z, w) : 0.0f;
  return ChooseTvCamera(d, x, y, z);
}

void CameraMng::Step() {
  if (psTarget && psCurrent) {
    const stVector3& p = psTarget->sBody.vPosition;
    const float at[3] = {p.x, p.y, p.z};
    psCurrent->Step(at);
  }
}

bool CameraMng::Update(float elapsed) {
  // The keyed case is tested first because it needs no target. The result tells whether the camera
  // was switched during this update, which the free modes do not report.
  if (iMode == kTelevision && CurrentSetIsKeyed()) return UpdateKeyed(elapsed);
  if (iMode == kTelevision && psTarget) return UpdateDirector(elapsed);
  if (psTarget && psCurrent) psCurrent->Update(psWorld, psCamera, psTarget, 0.0f, elapsed);
  return false;
}

bool CameraMng::UpdateDirector(float e) {
  if (!psSpline || !psCurrentSet || !psWorld) return false;
  const stVector3& p = psTarget->sBody.vPosition;
  const float d = psWorld->GetPathDistance("SPLINE", 1, p.x, p.y, p.z, 0.0f);
  bool changed = false;
  // After a cut the new camera is held for its fStopTime, and no choice is made in the update that
  // runs the timer out; the next one chooses.
  if (fHoldTimer > 0.0f) {
    fHoldTimer -= e;
  } else {
    CRaceCamera* c = ChooseTvCamera(d, p.x, p.y, p.z);
    // Nothing suits and nothing is showing yet, so the first camera of the set fills in. No hold
    // time is set, which lets the next update replace it.
    if ((!c || c == psCurrent) && !psCurrent && psCurrentSet->iNumCameras > 0) {
      psCurrent = psCurrentSet->ppCameras[0];
      psCurrent->Reset();
    } else if (c && c != psCurrent) {
      psCurrent = c;
      psCurrent->Reset();
      fHoldTimer = c->fStopTime;
      changed = true;
    }
  }
  if (!psCurrent) return changed;
  // How far the bike is past the camera's start. With a lap of 1000, a start of 950 and a bike at
  // 30, this is -920 + 1000 = 80.
  float window = d - psCurrent->fStartPos;
  if (d < psCurrent->fStartPos) window += fSplineLength;
  psCurrent->Update(psWorld, psCamera, psTarget, window, e);
  return changed;
}

bool CameraMng::UpdateKeyed(float e) {
  stCameraSet* set = psCurrentSet;
  if (set->iNumCameras == 0) return false;
  bool changed = false;
  if (!psCurrent) {
    iKeyIndex = 0;
    psCurrent = set->ppCameras[0];
    psCurrent->Reset();
  } else if (psCurrent->IsSequenceDone()) {
    // Here iKeyIndex counts cameras of the set, not keys within a camera. After the last camera
    // the sequence begins again with the first.
    iKeyIndex = (iKeyIndex + 1) % set->iNumCameras;
    psCurrent = set->ppCameras[iKeyIndex];
    psCurrent->Reset();
    changed = true;
  }
  psCurrent->Update(nullptr, psCamera, nullptr, 0.0f, e);
  return changed;
}

bool CameraMng::GetCameraPos(const char* setName, CCamera* camera) {
  const stCameraSet* set = FindSet(setName);
  if (!set || set->iNumCameras == 0 || !camera) return false;
  // Uses the live position, rotation and zoom, which Reset fills from the stored ones, so the set
  // should have been prepared.
  const CRaceCamera& c = *set->ppCameras[0];
  camera->SetPosition(c.vPosition[0], c.vPosition[1], c.vPosition[2], c.vPosition[3]);
  camera->SetRotation(c.vRotation[0], c.vRotation[1], c.vRotation[2], c.vRotation[3]);
  stCameraParams view = {};
  // The view is read back first so that setting the field of view leaves its other parameters as
  // they were.
  camera->GetView(&view);
  view.fFov = c.fZoom;
  camera->SetView(&view);
  return true;
}

void CameraMng::SaveState(stCameraState* out) const {
  *out = stCameraState{};
  out->fHoldTimer = fHoldTimer;
  out->iMode = iMode;
  if (!psCurrent) return;
  out->bHasCamera = 1;
  psCurrent->SaveState(&out->sCamera);
}

void CameraMng::LoadState(const stCameraState& in) {
  fHoldTimer = in.fHoldTimer;
  // The snapshot does not say which camera it came from. Its state goes to whatever camera is
  // current, provided the modes agree; the hold timer is taken over regardless.
  if (in.iMode == iMode && in.bHasCamera == 1 && psCurrent) psCurrent->LoadState(in.sCamera);
}
