#pragma once
// The camera manager of one viewport: the engine camera it drives, its camera sets and
// splines, the bike it follows and its mode. The game program reads the engine camera and the
// mode, so the members keep their order.
#include <cstdint>
#include <vector>

#include "race/camera/race_camera.h"

class CBike;
class CEngine;
class CCamera;
class CWorld;
class CWorldObject;
struct stStructDesc;

// A named set of cameras ("TV", "ARCADE", "SEMAPHORE"); keyed when its first camera is.
struct stCameraSet {
  char szName[32];  // cut at 31 characters
  CRaceCamera** ppCameras;
  std::int32_t iCapacity;
  std::int32_t iNumCameras;
};

// One camera of a camera file. The vectors carry four floats (x, y, z, w); the three bytes
// after the chase flag are padding, never read or written.
struct stCameraRecord {
  char szName[32];
  char szSplineName[128];
  std::int32_t dwType;
  float oPosition[4];
  float oRotation[4];
  float fFocal;
  float fMinFocal;
  float fMaxFocal;
  float fStartPos;
  float fStopTime;
  std::int32_t iDepthOfView;
  std::int32_t ePriority;
  std::int32_t eMode;
  float fRollLength;
  float fDollyLength;
  float fCameraSpeed;
  float fCameraRadius;
  float vPosOffset[4];
  std::uint8_t bChaseFix;
  std::uint8_t abPad[3];
};
static_assert(sizeof(stCameraRecord) == 264, "camera record");
extern const stStructDesc kCameraRecordDesc;
extern const stStructDesc kCameraKeyDesc;  // the 48 file bytes

// The manager's network snapshot (memory only).
struct stCameraState {
  std::uint8_t bHasCamera;
  stRaceCameraState sCamera;
  float fHoldTimer;
  std::int32_t iMode;
};

class CameraMng {
 public:
  CameraMng() = default;
  virtual ~CameraMng();  // 0
  virtual void Unload();
  virtual void SetScene(CWorld* world, CCamera* camera);
  virtual void ReleaseScene();
  virtual void SetTarget(CBike* bike, bool restart);
  virtual bool LoadSplines(CEngine* engine, const char* trackModelPath);  // 5
  virtual CWorldObject* FindSpline(const char* name);
  virtual bool HasSet(const char* name);
  virtual bool SelectSet(const char* name);
  virtual bool AddSet(const char* name);
  virtual bool RemoveSet(const char* name);  // 10
  virtual void RemoveAllSets();
  // Reads a camera file (never asking) into the named set, the current set for null, or
  // "DEFAULT". False, the sets as they were, for a missing file or one whose counts the file
  // does not hold (a "Bad data" box). A mode outside 0..20 or a class outside 0..2 reads as the
  // new camera's value.
  virtual bool LoadSet(const char* path, const char* setName);
  // Writes the named set (the current one for null) as a text camera file.
  virtual bool SaveSet(const char* path, const char* setName);
  virtual bool CurrentSetIsKeyed();
  virtual bool SetMode(std::int32_t mode, const char* setName);  // 15
  virtual CRaceCamera* NewCamera();
  virtual bool RemoveCamera(CRaceCamera* camera);
  virtual void ClearSet(const char* name);
  // At each race start: the cameras' generator seeded from the clock, the sets sorted, each
  // camera prepared, the television windows measured.
  virtual void Prepare();
  virtual CRaceCamera* ChooseCamera(float x, float y, float z, float w);  // 20
  virtual void Step();
  virtual bool Update(float elapsed);
  virtual bool GetCameraPos(const char* setName, CCamera* camera);  // 23

  void SaveState(stCameraState* out) const;
  void LoadState(const stCameraState& in);
  // The television choice at `distance` along "SPLINE" for a bike at (x, y, z).
  CRaceCamera* ChooseTvCamera(float distance, float x, float y, float z);
  bool IsInWindow(float distance, const CRaceCamera* camera) const;
  stCameraSet* FindSet(const char* name) const;
  CameraMng(const CameraMng&) = delete;
  CameraMng& operator=(const CameraMng&) = delete;

  // --- members, in order ---
  CWorld* psWorld = nullptr;
  CCamera* psCamera = nullptr;
  std::uint8_t bCameraGiven = 0;  // handed in by the caller: not destroyed here
  stCameraSet** ppSets = nullptr;
  std::int32_t iSetCapacity = 0;
  std::int32_t iNumSets = 0;
  CWorldObject** ppSplines = nullptr;
  std::int32_t iSplineCapacity = 0;
  std::int32_t iNumSplines = 0;
  CRaceCamera** ppCandidates = nullptr;
  std::int32_t iCandidateCapacity = 0;
  CWorldObject* psSpline = nullptr;  // "SPLINE"
  float fSplineLength = 0.0f;
  std::int32_t iMode = 1;
  CBike* psTarget = nullptr;
  stCameraSet* psCurrentSet = nullptr;
  CRaceCamera* psCurrent = nullptr;
  float fHoldTimer = 0.0f;
  std::int32_t iKeyIndex = 0;

 private:
  void ReleaseSplines();
  void RemoveSetAt(std::int32_t index);
  void DeleteFreeCamera();
  void ApplyViewFlags();
  void Restart();
  void SortSet(stCameraSet* set);
  void MeasureWindows(stCameraSet* set);
  bool UpdateDirector(float elapsed);
  bool UpdateKeyed(float elapsed);
  bool CommitCameras(const char* setName, std::vector<CRaceCamera*>& cameras);
  void TakeRecord(const stCameraRecord& r, CRaceCamera* camera);
  static void FillRecord(const CRaceCamera& camera, stCameraRecord* r);
};

// The spline library of a track model: its directory, the first three characters of its file
// name and "_cams.mdl" ("Gfx\Tracks\suvaro\suvaro" gives "Gfx\Tracks\suvaro\suv_cams.mdl").
void SplineLibraryPath(const char* trackModelPath, char (&out)[260]);
