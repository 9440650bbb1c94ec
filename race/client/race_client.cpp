// The race client base: set-up of the camera managers and the race, the race start, and the
// fixed-step loop.
#include "race/client/race_client.h"

#include "race/client/client_cameras.h"
#include "race/race/race.h"
#include "race/race_globals.h"

namespace {

// Splits variable frame time into fixed steps and passes each one to the attached race and then to
// the camera managers. Init sizes the manager array from the local humans and lends it to the
// race, so AttachRace has to come first for the race to be set up. Start then empties the
// accumulator, and Update runs the steps followed by one frame update.
constexpr float kOneViewFov = 1.0f;
constexpr float kSplitScreenFov = 1.5f;

}  // namespace

std::int32_t CountLocalHumans(const stRaceSettings& settings) {
  if (!settings.psBikes) return 0;
  std::int32_t n = 0;
  for (std::int32_t i = 0; i < settings.iNumBikes; ++i) {
    const stPlayerControls* player = settings.psBikes[i].psPlayer;
    if (player && player->iRemotePlayer == 0) ++n;
  }
  return n;
}

// Inside a destructor the virtual call reaches this class's Detach, even for a derived client.
CRaceClient::~CRaceClient() { Detach(); }

void CRaceClient::AttachRace(CRace* race) {
  psRace = race;
  if (race) race->psClient = this;
}

// Pointer and count are cleared together, so later camera loops run zero times and a second Detach
// is harmless.
void CRaceClient::Detach() {
  psRace = nullptr;
  DestroyCameraManagers(psCameras);
  psCameras = nullptr;
  iNumViewports = 0;
}

void CRaceClient::Init(stRaceSettings* settings, CInputDevices* input, CSoundSystem* sound) {
  const std::int32_t humans = settings ? CountLocalHumans(*settings) : 0;
  // A race without a local human still gets one camera manager.
  iNumViewports = humans > 1 ? humans : 1;
  g_race.fFovFactor = humans > 1 ? kSplitScreenFov : kOneViewFov;
  DestroyCameraManagers(psCameras);
  psCameras = CreateCameraManagers(iNumViewports);
  if (psRace) psRace->Setup(settings, input, psCameras, iNumViewports, sound);
}

void CRaceClient::Start() {
  fAccumulator = 0.0f;
  for (std::int32_t i = 0; i < iNumViewports; ++i) StartCameraManager(psCameras, i);
  if (psRace) psRace->StartRace();
}

void CRaceClient::RestartRecording() {}

std::int32_t CRaceClient::Update(float elapsed) {
  fAccumulator = fAccumulator + elapsed;
  float simulated = 0.0f;
  // With 0.004 s left over and 0.027 s elapsed, three steps run and about 0.001 s stays for the
  // next frame. A shorter frame may run none, and the frame calls below then get 0.
  while (fAccumulator >= kStepSeconds) {
    PreStep();
    Step();
    simulated = simulated + kStepSeconds;
    fAccumulator = fAccumulator - kStepSeconds;
  }
  // Once per frame, with the time simulated rather than the time elapsed.
  FrameUpdate(simulated);
  UpdateCameras(simulated);
  return 0;
}

void CRaceClient::Load(CEngine* engine) {
  if (psRace) psRace->Load(engine);
}

void CRaceClient::Unload(CEngine* engine) {
  for (std::int32_t i = 0; i < iNumViewports; ++i) UnloadCameraManager(psCameras, i, engine);
  if (psRace) psRace->Unload(engine);
}

void CRaceClient::Reserved(std::int32_t, std::int32_t, std::int32_t) {}
void CRaceClient::SetRecording(bool) {}
bool CRaceClient::IsRecording() { return false; }

void CRaceClient::SetPause(bool on) {
  // Repeating the current state must do nothing: a second resume would bring back an old saved
  // accumulator.
  if (!psRace || (psRace->bPaused != 0) == on) return;
  psRace->bPaused = on ? 1 : 0;
  if (on)
    fSavedAccumulator = fAccumulator;
  else
    fAccumulator = fSavedAccumulator;
}

void CRaceClient::SetDirector(bool, bool, bool) {}
bool CRaceClient::IsDirectorOn() { return false; }

bool CRaceClient::PreStep() { return psRace ? psRace->SampleInputs() : false; }

// The race ticks first, so the cameras step on this tick's result.
void CRaceClient::Step() {
  if (psRace) psRace->Tick();
  StepCameras();
}

void CRaceClient::FrameUpdate(float simulated) {
  if (psRace) psRace->FrameUpdate(simulated);
}

void CRaceClient::StepCameras() {
  for (std::int32_t i = 0; i < iNumViewports; ++i) StepCameraManager(psCameras, i);
}

void CRaceClient::UpdateCameras(float seconds) {
  for (std::int32_t i = 0; i < iNumViewports; ++i) UpdateCameraManager(psCameras, i, seconds);
}
