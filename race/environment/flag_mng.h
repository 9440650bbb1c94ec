#pragma once
// The track environment: applies the weather set of the day (fog, background colour, sky,
// sun, ambient adjustment of the track's vertex colours, shadows), the lens flare, the bikes'
// environment maps, the level-of-detail switch distances of track objects and bikes, the
// weather-dependent track textures and the player's graphics options to the world and views.
// The race owns one; its message boxes carry the caption "FlagMng".
#include <cstdint>

#include "race/core/component_base.h"
#include "race/environment/environment_files.h"
#include "race/records/race_records.h"

class CameraMng;
class CBike;
class CEffectTexture;
class CEngine;
class CModelGroup;
class CView;
class CWorld;
class CWorldObject;

class FlagMng : public CComponentBase {
 public:
  static constexpr int kMaxCameraManagers = 8;  // followed bikes remembered by Update
  static constexpr int kMaxSetsSearched = 100;

  FlagMng() = default;
  ~FlagMng() override;  // 6
  FlagMng(const FlagMng&) = delete;
  FlagMng& operator=(const FlagMng&) = delete;

  // Keeps the engine and the base path; reads "<base path>.flg" and then `switchFile`, each
  // asking Abort, Retry, Ignore when missing. After Ignore or a refused ".flg" the environment
  // is empty (no weather set, no switch tables, the default lens); once the switch file is
  // read the manager is loaded and pending conditions apply.
  virtual void Load(CEngine* engine, const char* basePath, const char* switchFile);  // 7
  virtual void Unload();
  virtual void SetConditions(const stConditions* conditions);
  virtual void GetConditions(stConditions* out);  // 10

  // Per frame, once applied: the bike a camera manager newly follows is held at its switch
  // record's iCurrentBike level; the one it left gets its distance switches back.
  void Update();

  // The set of that name (any case) among the first kMaxSetsSearched; null when none.
  const stWeatherSet* FindWeatherSet(const char* name) const;

  // --- members, in order (the race writes views, camera managers and bikes) ---
  CView** ppViews = nullptr;
  std::int32_t iNumViews = 0;
  CameraMng* psCameras = nullptr;
  std::int32_t iNumCameras = 0;
  CBike* psBikes = nullptr;
  std::int32_t iNumBikes = 0;
  stConditions sConditions = {};
  std::uint8_t bLoaded = 0;
  std::uint8_t bPending = 0;
  std::uint8_t bApplied = 0;
  CEngine* psEngine = nullptr;
  char szBasePath[260] = {};
  stEnvironmentFile sFile;  // switch tables and weather sets (with their assignments, lens)
  stSwitchFile sSwitches;   // bike switch records and the scene switch distances
  float vSunPos[3] = {100.0f, 100.0f, 0.0f};
  float fLensAngle = 0.0f;     // radians
  float fMaxBackFocal = 0.0f;  // radians
  CWorldObject* psSky = nullptr;
  CWorldObject* psSun = nullptr;
  CEffectTexture* psEnvMap = nullptr;
  CEffectTexture* psGlassMap = nullptr;
  CEffectTexture* psFlare = nullptr;
  CBike* apFollowed[kMaxCameraManagers] = {};

 private:
  CWorld* World() const;
  CModelGroup* TrackGroup() const;
  void ReadFiles(const char* switchFile);
  void AssignSwitchTables();
  void ReleaseEngineObjects();
  void Apply();
  void ApplyOptions();
  void ApplyViewDetails();
  void ApplyWeatherSet(const stWeatherSet& set, const stWeatherSet* softwareSet);
  void SetEffectSwitchesByWeather();
  void LoadSky(const stWeatherSet& set, const stWeatherSet* softwareSet);
  void LoadEnvironmentMaps();
  void SetWeatherTextureFrames();
  void ApplyCameraDepth();
  void ApplyViewLook(const stWeatherSet& set);
  void ApplyBikes();
  const stBikeSwitch* CurrentBikeSwitch() const;
  void SetBikeSwitches(CBike* bike, const stBikeSwitch& record);
};

// The name of a weather set: "Sunny", "Cloudy", "Wet" or "Rainy" for weather 0 to 3 followed
// by "-HW" or "-SW"; false for any other weather.
bool WeatherSetName(std::int32_t weather, bool hardware, char (&out)[32]);

// The sky library of a track: the base path's drive and directory, the first three characters
// of its file name, "_sk", "s" for sunny or "r", then "h" for a high-resolution sky or "s".
void SkyLibraryPath(const char* basePath, bool sunny, bool highResolution, char (&out)[260]);

// What CRace::SetEnvironment writes into the caller's conditions before handing them on: the
// session byte (1 in sessions 1 to 6) and the weather.
void SetRaceConditions(std::int32_t session, std::int32_t weather, stConditions* conditions);

// The race's environment object, or the fatal path (a box under "FlagMng", exit code 1) when
// it could not be made.
FlagMng* EnsureEnvironment(FlagMng* created);
FlagMng* CreateEnvironment();
