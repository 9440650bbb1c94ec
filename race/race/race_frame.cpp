// The race's frame update: once per drawn frame, after the frame's steps, the models go to the
// simulated state, the environment does its frame's work and the race is heard. Nothing here
// writes state that a snapshot holds, so the race never depends on how often it is drawn.
#include "engine/world/scene/trackside.h"
#include "race/core/library_state.h"
#include "race/environment/flag_mng.h"
#include "race/host_services.h"
#include "race/props/track_prop.h"
#include "race/race/race.h"
#include "race/race/race_sound.h"

namespace {

constexpr float kRestartTime = 120.0f;
constexpr std::uint32_t kRestartFlag = 0x4000;  // settings: the race begins again at 120 s

}  // namespace

void CRace::FrameUpdate(float seconds) {
  if (psSound) {
    if (CCommentary* commentary = psSound->GetCommentary()) commentary->Update();
  }
  if (bSetUp && psSettings) {
    if (g_raceLibrary.fRaceTime >= kRestartTime && (psSettings->dwFlags & kRestartFlag)) {
      StartRace();
      return;
    }
    UpdateVisuals(seconds);
    if (psEnvironment) psEnvironment->Update();
    for (std::int32_t i = 0; i < NumBikes(); ++i) psBikes[i].FillTelemetry();
    for (std::int32_t i = 0; i < NumBikes(); ++i) psBikes[i].UpdateVisuals(seconds);
  }
  if (!psSound || bSoundSuspended) return;
  CRaceSound(*this, seconds).Play();
}

void CRace::UpdateVisuals(float) {
  for (std::int32_t i = 0; i < NumBikes(); ++i) {
    if (IsActive(i)) psBikes[i].UpdateModel();
  }
  for (std::int32_t i = 0; i < iNumProps; ++i) {
    if (psProps[i].bActive && psObjectGroup && psProps[i].psObject) psObjectGroup->UpdateObjectCell(psProps[i].psObject);
  }
  for (std::int32_t i = 0; i < iNumProps; ++i) {
    if (psProps[i].bActive) psProps[i].UpdateModel();
  }
}
