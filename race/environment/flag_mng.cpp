/*
 * Applies the player's chosen conditions and the track's environment file to the engine: sun, sky,
 * fog, level-of-detail distances, camera depth and the bikes' reflection maps. Load reads the
 * files and SetConditions stores the choices; they may come in either order, because bLoaded and
 * bPending let whichever comes second run Apply. Apply destroys the engine objects of the previous
 * run before making new ones, so it can be repeated. Update then runs per tick and switches the
 * detail of bikes as cameras change target. The distance tables handed to the engine are addresses
 * inside sFile and sSwitches.
 */
#include "race/environment/flag_mng.h"

#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "common/structfile/struct_file.h"
#include "engine/world/scene/effect_texture.h"
#include "engine/world/zolvane.h"
#include "race/core/component_factory.h"
#include "platform/win32/message_box.h"
#include "platform/win32/process.h"
#include "race/bike/bike.h"
#include "race/camera/camera_mng.h"
#include "race/race_globals.h"

namespace {

constexpr const char* kCaption = "FlagMng";
// Indexed by the weather number of the conditions, so the order has to match it: 0 is "Sunny",
// which the sky, flare and map code tests for as 0.
constexpr const char* kWeatherNames[] = {"Sunny", "Cloudy", "Wet", "Rainy"};
constexpr std::int32_t kWet = 2;
constexpr std::uint32_t kSetInfoLodTable = 8;
constexpr std::int32_t kWeatherDependent = 1024;  // track-group property
constexpr std::uint8_t kGroupLodTable = 4;
constexpr float kSimpleShadowDistance = 400.0f;

void ShowBox(const char* text) { MessageBoxA(nullptr, text, kCaption, MB_OK); }

// A static_cast from void* checks nothing: the pointer has to be a CWorldObject already. Null
// stays null.
CWorldObject* AsObject(void* model) { return static_cast<CWorldObject*>(model); }

// Hands over the address of the floats as an integer, not their values. A null object is passed
// over, so callers can give it a search result untested.
void SetLodTable(CWorldObject* object, const float* table) {
  if (!object) return;
  stObjectInfo info = {};
  info.dwRequest = kSetInfoLodTable;
  info.iValue3 = reinterpret_cast<std::intptr_t>(table);
  object->SetInfo(&info);
}

}  // namespace

// Weather 2 without hardware gives "Wet-SW". Outside 0 to 3 the result is false and `out` is not
// written, so it must not be used then.
bool WeatherSetName(std::int32_t weather, bool hardware, char (&out)[32]) {
  if (weather < 0 || weather > 3) return false;
  std::snprintf(out, sizeof out, "%s-%s", kWeatherNames[weather], hardware ? "HW" : "SW");
  return true;
}

// Keeps the directory, cuts the track name to its first three characters and adds two letters.
// "Tracks\abcde", sunny and high resolution, becomes "Tracks\abc_sksh"; otherwise the letters are
// r and s. The later of the last backslash and the last slash ends the directory, and a drive
// colon counts only when there is neither.
void SkyLibraryPath(const char* basePath, bool sunny, bool highResolution, char (&out)[260]) {
  const char* slash = std::strrchr(basePath, '\\');
  const char* forward = std::strrchr(basePath, '/');
  if (!slash || (forward && forward > slash)) slash = forward;
  const char* colon = std::strchr(basePath, ':');
  const char* name = slash ? slash + 1 : (colon ? colon + 1 : basePath);
  const int directory = static_cast<int>(name - basePath);
  std::snprintf(out, sizeof out, "%.*s%.3s_sk%c%c", directory, basePath, name, sunny ? 's' : 'r',
                highResolution ? 'h' : 's');
}

// Sessions 1 to 6 give bSession 1 and any other number 0. Only these two fields are written; the
// rest of the conditions stay as the caller had them.
void SetRaceConditions(std::int32_t session, std::int32_t weather, stConditions* conditions) {
  conditions->bSession = session >= 1 && session <= 6 ? 1 : 0;
  conditions->eWeather = weather;
}

FlagMng* EnsureEnvironment(FlagMng* created) {
  if (!created) platform::FatalExit(kCaption, "The track environment could not be created.", 1);
  return created;
}

// A failed allocation is reported through FatalExit here, whereas CreateEnvironmentComponent hands
// the null to its caller.
FlagMng* CreateEnvironment() { return EnsureEnvironment(new (std::nothrow) FlagMng); }

// The engine objects belong to the world, which may be gone by now: Unload gives them back.
FlagMng::~FlagMng() = default;

ITaviComponent* CreateEnvironmentComponent() { return new (std::nothrow) FlagMng; }

// Null until Load has stored an engine, which is why the methods that use the world test it first.
CWorld* FlagMng::World() const { return psEngine ? psEngine->GetWorld() : nullptr; }

CModelGroup* FlagMng::TrackGroup() const {
  CWorld* world = World();
  return world ? world->GetFirstGroup() : nullptr;
}

// Case is ignored and the first match wins; as the sets are in reverse file order, that is the
// last one in the file. Only the first kMaxSetsSearched are looked at, so in a longer file the
// sets nearest its start are not found.
const stWeatherSet* FlagMng::FindWeatherSet(const char* name) const {
  const std::size_t n = std::min<std::size_t>(sFile.asWeatherSets.size(), kMaxSetsSearched);
  for (std::size_t i = 0; i < n; ++i)
    if (strcasecmp(sFile.asWeatherSets[i].strName, name) == 0) return &sFile.asWeatherSets[i];
  return nullptr;
}

// --- loading ----------------------------------------------------------------------------

void FlagMng::Load(CEngine* engine, const char* basePath, const char* switchFile) {
  // The engine and the base path come first because ReadFiles uses both: the path to name the
  // file, the engine to reach the track objects that take the tables.
  psEngine = engine;
  std::snprintf(szBasePath, sizeof szBasePath, "%s", basePath ? basePath : "");
  ReadFiles(switchFile ? switchFile : "");
  // The angles and the sun position have to be in place before Apply, which uses them for the
  // flare, the views and the sun light.
  LensAngles(sFile.sLens, &fLensAngle, &fMaxBackFocal);
  std::memcpy(vSunPos, sFile.sLens.vSunPos, sizeof vSunPos);
  // Conditions set before the files were loaded have been waiting under bPending and take effect
  // now.
  if (bLoaded && bPending) Apply();
}

// A reader of its own for the length of the load. Nothing is read from a file that did not
// open; a refused file leaves what it would have filled empty.
void FlagMng::ReadFiles(const char* switchFile) {
  CStructFile reader;
  char path[300];
  std::snprintf(path, sizeof path, "%s.flg", szBasePath);
  // Old contents go first, so a file that fails to open or is refused leaves defaults and not the
  // previous track's data. The lens record falls back to a sun at (100, 100, 0).
  sFile = stEnvironmentFile{};
  sSwitches = stSwitchFile{};
  bLoaded = 0;
  int slot = reader.OpenRead(path, true);
  if (slot >= 0) {
    stEnvironmentFile file;
    if (ReadEnvironmentFile(reader, slot, path, &file)) sFile = std::move(file);
    reader.Close(slot);
  }
  // Runs only once sFile holds its final contents, because the objects are given addresses inside
  // it.
  AssignSwitchTables();
  slot = reader.OpenRead(switchFile, true);
  if (slot < 0) return;
  stSwitchFile switches;
  if (ReadSwitchFile(reader, slot, switchFile, &switches)) {
    sSwitches = std::move(switches);
    // bLoaded depends on the switch file alone. Without the environment file Apply still runs, but
    // finds no weather set.
    bLoaded = 1;
  }
  reader.Close(slot);
}

// Each assignment's track object takes the distances of its table; a name without a table is
// passed over.
void FlagMng::AssignSwitchTables() {
  CModelGroup* group = TrackGroup();
  if (!group) return;
  for (const stSwitchAssignment& a : sFile.asAssignments) {
    // Names are compared with case here, unlike weather set names, and the first of two tables
    // with the same name is used.
    const stSwitchTable* table = nullptr;
    for (const stSwitchTable& t : sFile.asSwitchTables)
      if (std::strcmp(t.szTableName, a.szTableName) == 0) {
        table = &t;
        break;
      }
    if (!table) continue;
    SetLodTable(group->FindObject(1, a.iHierarchyCode, 0, nullptr), table->afTableSw);
  }
}

void FlagMng::Unload() {
  // With no bike records left CurrentBikeSwitch returns null, so Update does nothing until the
  // next Load.
  sFile = stEnvironmentFile{};
  sSwitches = stSwitchFile{};
  ReleaseEngineObjects();
  bLoaded = 0;
  bPending = 0;
}

void FlagMng::ReleaseEngineObjects() {
  // The pointers are cleared even when there is no world to destroy the objects in, so none is
  // used or destroyed a second time.
  CWorld* world = World();
  if (world) {
    if (psSky) world->DestroyObject(psSky, 1);
    if (psSun) world->DestroyObject(psSun, 1);
    if (psFlare) world->DestroyEffectTexture(psFlare);
    if (psEnvMap) world->DestroyEffectTexture(psEnvMap);
    if (psGlassMap) world->DestroyEffectTexture(psGlassMap);
  }
  psSky = psSun = nullptr;
  psFlare = psEnvMap = psGlassMap = nullptr;
}

// --- conditions ---------------------------------------------------------------------------

void FlagMng::SetConditions(const stConditions* conditions) {
  if (!conditions) return;
  sConditions = *conditions;
  // Marks the conditions as not yet applied; Apply clears it. If the files are not loaded, Load
  // finds the mark and applies them.
  bPending = 1;
  if (bLoaded) Apply();
}

void FlagMng::GetConditions(stConditions* out) {
  if (out) *out = sConditions;
}

void FlagMng::Apply() {
  // Must come before ApplyWeatherSet, which overwrites these pointers with new objects; the old
  // ones could then no longer be destroyed.
  ReleaseEngineObjects();
  ApplyOptions();
  ApplyViewDetails();
  char name[32];
  // The software set is looked up even with hardware on, because LoadSky takes its sky name when
  // the high-resolution sky cannot be used. The name buffer can be reused below, since the result
  // points into sFile.
  const stWeatherSet* softwareSet =
      WeatherSetName(sConditions.eWeather, false, name) ? FindWeatherSet(name) : nullptr;
  const stWeatherSet* set = WeatherSetName(sConditions.eWeather, sConditions.bHardware != 0, name)
                                ? FindWeatherSet(name)
                                : nullptr;
  // Without a matching set the sun, sky, maps and fog are left out, while the detail, depth and
  // bike settings still apply.
  if (set) ApplyWeatherSet(*set, softwareSet);
  if (CModelGroup* group = TrackGroup()) {
    stGroupInfoRequest request = {};
    request.bFlags = kGroupLodTable;
    request.iValue = reinterpret_cast<std::intptr_t>(sSwitches.sScene.afSceneSw);
    group->SetGroupInfo(&request);
  }
  ApplyCameraDepth();
  // After ApplyWeatherSet, because the views are given the sky that it loads.
  if (set) ApplyViewLook(*set);
  g_race.bInstruments = static_cast<std::uint8_t>(sConditions.iInstruments & 0xFF);
  // Also after ApplyWeatherSet, as the bikes take the maps loaded there.
  ApplyBikes();
  // Replaces bit 0 only, so the weather bits chosen by SetEffectSwitchesByWeather survive.
  g_race.dwEffectSwitches = (g_race.dwEffectSwitches & ~1u) | (sConditions.bEffects ? 1u : 0u);
  bPending = 0;
  bApplied = 1;
}

void FlagMng::ApplyOptions() {
  if (!psEngine) return;
  stEngineOptions options = {};
  // The current options are fetched first so that only the texture budget changes: a TextureDetail
  // of 3 gives 300.
  psEngine->GetOptions(&options);
  options.iTextureBudget = sConditions.TextureDetail * 100;
  psEngine->SetOptions(&options);
}

void FlagMng::ApplyViewDetails() {
  for (std::int32_t i = 0; i < iNumViews; ++i) {
    CView* view = ppViews ? ppViews[i] : nullptr;
    if (!view) continue;
    stViewDesc desc = {};
    // Read, change, write back: the fields not named here keep their values. ApplyViewLook fills
    // in its own fields of the same description later.
    view->GetDesc(&desc);
    desc.iDetail = sConditions.TrackDetail;
    desc.fShadowDistance = sConditions.bSimpleShadows ? kSimpleShadowDistance : 0.0f;
    desc.iTextureDetail = sConditions.TextureDetail;
    view->SetDesc(&desc);
  }
}

void FlagMng::ApplyWeatherSet(const stWeatherSet& set, const stWeatherSet* softwareSet) {
  SetEffectSwitchesByWeather();
  CWorld* world = World();
  if (world) {
    const float length = std::sqrt(vSunPos[0] * vSunPos[0] + vSunPos[1] * vSunPos[1] + vSunPos[2] * vSunPos[2]);
    // The small term keeps a sun position of no length from dividing by zero; it gives a zero
    // direction. For (100, 100, 0) the result is about (0.707, 0.707, 0).
    const float k = 1.0f / (length + 0.001f);
    const float direction[4] = {vSunPos[0] * k, vSunPos[1] * k, vSunPos[2] * k, 0.0f};
    const float colour[3] = {0.5f, 0.5f, 0.5f};  // the world's own sun colour
    psSun = world->SetSunLight(0, set.fSunAmbient, colour, direction);
  }
  if (CModelGroup* group = TrackGroup()) group->AdjustVertexColours(set.fAmbientRefValue, set.fAmbientCoeff, 0);
  if (sConditions.bSky) {
    LoadSky(set, softwareSet);
    // The flare needs weather 0 as well as its own option, and sits inside the sky test, so
    // switching the sky off removes it too.
    if (world && sConditions.eWeather == 0 && sConditions.bLensFlare) {
      psFlare = world->LoadEffectTexture("Gfx\\Lens\\flare.tga", CEffectTexture::kFlare);
      if (psFlare) psFlare->SetFlareParam(fLensAngle);
    }
  }
  if (sConditions.bEnvironmentMap) LoadEnvironmentMaps();
  SetWeatherTextureFrames();
}

// Weather 2 clears bits 0x02 to 0x10 and sets 0x20; other weathers set 0x04 to 0x10 and clear
// 0x20. Bit 0x02 comes back if it or 0x20 was set before: 0x1F becomes 0x21 for weather 2, and
// 0x1F again on the next dry one. Bit 0 is left to Apply.
void FlagMng::SetEffectSwitchesByWeather() {
  std::uint32_t& s = g_race.dwEffectSwitches;
  if (sConditions.eWeather == kWet) {
    s = (s & ~0x1Eu) | 0x20u;
  } else {
    const bool marks = (s & 0x22u) != 0;
    s = (s | 0x1Cu) & ~0x20u;
    if (marks) s |= 0x02u;
  }
}

void FlagMng::LoadSky(const stWeatherSet& set, const stWeatherSet* softwareSet) {
  // Each early return leaves psSky null, as ReleaseEngineObjects set it, and ApplyViewLook then
  // has the views cleared to the background colour.
  if (set.strSkyName[0] == '\0') {
    ShowBox("Sky name is empty!");
    return;
  }
  CWorld* world = World();
  if (!world) return;
  CRenderer* renderer = psEngine->GetRenderer();
  // The high-resolution sky needs the hardware option, a renderer and textures of at least 1024;
  // otherwise both the library and the object name switch to the software ones.
  const bool high = sConditions.bHardware && renderer && renderer->GetMaxTextureSize() > 1023;
  char library[260];
  SkyLibraryPath(szBasePath, sConditions.eWeather == 0, high, library);
  // Without a "-SW" set of the weather the software sky has no name: none is loaded.
  const char* name = high ? set.strSkyName : (softwareSet ? softwareSet->strSkyName : "");
  psSky = name[0] ? world->LoadObject(name, library, 0, 1) : nullptr;
  if (!psSky) {
    ShowBox("Sky non loaded!");
    return;
  }
  psSky->SetTrackGroup(TrackGroup());
  psEngine->LoadTextures(-1);
}

void FlagMng::LoadEnvironmentMaps() {
  CWorld* world = World();
  if (!world) return;
  // Only weather 0 takes the sunny pair; the other three share the cloudy one.
  const bool sunny = sConditions.eWeather == 0;
  psEnvMap = world->LoadEffectTexture(sunny ? "Gfx\\Bikes\\Moto\\EnvSunny.tga" : "Gfx\\Bikes\\Moto\\EnvCloudy.tga",
                                      CEffectTexture::kEnvironment);
  psGlassMap = world->LoadEffectTexture(
      sunny ? "Gfx\\Bikes\\Moto\\EnvSunnyGlass.tga" : "Gfx\\Bikes\\Moto\\EnvCloudyGlass.tga",
      CEffectTexture::kEnvironment);
}

void FlagMng::SetWeatherTextureFrames() {
  CModelGroup* group = TrackGroup();
  if (!group) return;
  // Four frames: 0 and 1 for sunny, 2 and 3 for other weather, the odd one when bSession is set.
  // Weather 2 with bSession 1 gives 2 + 1 = 3.
  const std::int32_t frame = (sConditions.eWeather == 0 ? 0 : 2) + (sConditions.bSession ? 1 : 0);
  for (CWorldObject* o = group->FindObject(2, kWeatherDependent, 0, nullptr); o;
       o = group->FindObject(2, kWeatherDependent, 1, nullptr))
    o->SetTextureFrame(frame, 0, nullptr);
}

void FlagMng::ApplyCameraDepth() {
  for (std::int32_t i = 0; i < iNumCameras; ++i) {
    CCamera* camera = psCameras ? psCameras[i].psCamera : nullptr;
    if (!camera) continue;
    stCameraParams params = {};
    // The current view is fetched first so that writing it back changes nothing but the depth.
    camera->GetView(&params);
    params.fDepth = static_cast<float>(sConditions.DepthView);
    camera->SetView(&params);
  }
}

void FlagMng::ApplyViewLook(const stWeatherSet& set) {
  for (std::int32_t i = 0; i < iNumViews; ++i) {
    CView* view = ppViews ? ppViews[i] : nullptr;
    if (!view) continue;
    stViewDesc desc = {};
    view->GetDesc(&desc);
    desc.bFog = set.bFog ? 1 : 0;
    desc.fFogStart = set.fFogNear;
    desc.fFogEnd = set.fFogFar;
    desc.fFogDensity = set.fFogDensity;
    desc.iFogColour = set.iFogColor;
    desc.iBackground = set.dwBackColor;
    desc.bShadows = set.bShadows && sConditions.bLensFlare ? 1 : 0;
    desc.pSky = psSky;
    // Already in radians: Load converted it from the degrees in the file.
    desc.fSkyMinFov = fMaxBackFocal;
    desc.bClear = psSky ? 0 : 1;  // no sky: the background colour fills the view
    view->SetDesc(&desc);
  }
}

// A `BR Detail` outside the loaded records counts as no record.
const stBikeSwitch* FlagMng::CurrentBikeSwitch() const {
  // With three records, levels 0 to 2 are valid. The pointer refers into sSwitches and is good
  // only until that is loaded again or emptied.
  const std::int32_t level = sConditions.BRDetail;
  if (level < 0 || static_cast<std::size_t>(level) >= sSwitches.asBikeSwitches.size()) return nullptr;
  return &sSwitches.asBikeSwitches[static_cast<std::size_t>(level)];
}

void FlagMng::SetBikeSwitches(CBike* bike, const stBikeSwitch& record) {
  // The bike and rider models share one table, so they change detail at the same distances.
  SetLodTable(AsObject(bike->GetBikeModel()), record.afBikeSw);
  SetLodTable(AsObject(bike->GetRiderModel()), record.afBikeSw);
}

void FlagMng::ApplyBikes() {
  const stBikeSwitch* record = CurrentBikeSwitch();
  for (std::int32_t i = 0; psBikes && i < iNumBikes; ++i) {
    CBike* bike = &psBikes[i];
    if (record) SetBikeSwitches(bike, *record);
    bike->SetCockpitTexture(sConditions.bEnvironmentMap != 0);
    CWorldObject* model = AsObject(bike->GetBikeModel());
    CWorldObject* second = AsObject(bike->GetRiderModel());
    // Both branches write the same slots: 0 and 1 of the bike model, 0 of the rider model.
    // Skipping one would leave it with a map from an earlier Apply, which ReleaseEngineObjects has
    // destroyed.
    if (!sConditions.bEnvironmentMap) {
      if (model) {
        model->ClearEffectTexture(0);
        model->ClearEffectTexture(1);
      }
      if (second) second->ClearEffectTexture(0);
    } else {
      if (model) {
        model->SetEffectTexture(psEnvMap, 0);
        model->SetEffectTexture(psGlassMap, 1);
      }
      if (second) second->SetEffectTexture(psGlassMap, 0);
    }
  }
}

void FlagMng::Update() {
  // Nothing happens before the first Apply, or while the chosen detail level has no record, as
  // there would be no distances to restore.
  const stBikeSwitch* record = CurrentBikeSwitch();
  if (!bApplied || !record || !psCameras) return;
  // The limit keeps the index inside apFollowed, which remembers one bike per camera.
  const std::int32_t n = std::min<std::int32_t>(iNumCameras, kMaxCameraManagers);
  for (std::int32_t i = 0; i < n; ++i) {
    CBike* followed = psCameras[i].psTarget;
    // Work is done only when a camera's target changes. The bike it leaves gets its distance table
    // back, and the new one is set to the fixed level iCurrentBike.
    if (followed == apFollowed[i]) continue;
    if (apFollowed[i]) SetBikeSwitches(apFollowed[i], *record);
    if (followed) {
      const auto level = static_cast<std::uint32_t>(record->iCurrentBike);
      if (CWorldObject* m = AsObject(followed->GetBikeModel())) m->SetLod(level);
      if (CWorldObject* m = AsObject(followed->GetRiderModel())) m->SetLod(level);
    }
    // Stored even when null, so a camera that loses its target restores the old bike once and not
    // on each tick.
    apFollowed[i] = followed;
  }
}
