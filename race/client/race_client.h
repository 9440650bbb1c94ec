#pragma once
// The race client the game drives during one race: it owns the local players' camera managers
// and turns the variable frame time into whole steps of 0.01 s. The replay, ghost and network
// clients derive from it and replace some operations; the game calls them by position, so the
// order of the virtual operations is part of the contract. This base is complete on its own:
// tests and the demo run races through it unchanged.
#include <cstdint>

#include "race/core/component_base.h"
#include "race/records/race_records.h"

class CameraMng;
class CEngine;
class CInputDevices;
class CRace;
class CSoundSystem;

// One simulation step, in single precision.
constexpr float kStepSeconds = 0.01f;

class CRaceClient : public CComponentBase {
 public:
  CRaceClient() = default;
  // 0 Command and 1 Release are the shared bodies; 2-5 keep the root's defaults.
  ~CRaceClient() override;  // 6: Detach, then free
  virtual void AttachRace(CRace* race);
  virtual void Detach();
  virtual void Init(stRaceSettings* settings, CInputDevices* input, CSoundSystem* sound);
  virtual void Start();  // 10
  virtual void RestartRecording();
  // The step loop; 0 while the race runs.
  virtual std::int32_t Update(float elapsed);
  virtual void Load(CEngine* engine);
  virtual void Unload(CEngine* engine);
  virtual void Reserved(std::int32_t a, std::int32_t b, std::int32_t c);  // 15
  virtual void SetRecording(bool on);
  virtual bool IsRecording();
  virtual void SetPause(bool on);
  virtual void SetDirector(bool on, bool random, bool force);
  virtual bool IsDirectorOn();  // 20
  virtual bool PreStep();
  virtual void Step();
  virtual void FrameUpdate(float simulated);
  virtual void StepCameras();
  virtual void UpdateCameras(float seconds);  // 25

  CRaceClient(const CRaceClient&) = delete;
  CRaceClient& operator=(const CRaceClient&) = delete;

  // The members, in order.
  float fAccumulator = 0.0f;       // seconds not yet simulated
  float fSavedAccumulator = 0.0f;  // held while the race is paused
  CRace* psRace = nullptr;         // not owned
  std::int32_t iNumViewports = 0;  // camera managers; at least 1 after Init
  CameraMng* psCameras = nullptr;  // iNumViewports of them, owned
};

// Local human riders among the settings' first iNumBikes entries: a player record whose
// controls are not a remote rider's.
std::int32_t CountLocalHumans(const stRaceSettings& settings);
