#pragma once
// The time-trial client: one rider alone on the track with a ghost, a second bike that rides
// the track's stored lap again from its starting state and input words. Every lap of the rider
// is recorded; the faster of it and the stored ghost is kept as "Replays\<track>.ghs", and the
// ghost starts its lap again whenever the rider starts a new one. A telemetry file is written
// per lap beside it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "race/bike/bike_state.h"
#include "race/client/race_client.h"
#include "race/race/race.h"
#include "race/replay/ghost_file.h"

class CBike;

// Factory type 3.
ITaviComponent* CreateGhostComponent();

class CGhostClient : public CRaceClient {
 public:
  CGhostClient() = default;
  ~CGhostClient() override;  // 6
  void Init(stRaceSettings* settings, CInputDevices* input, CSoundSystem* sound) override;  // 9
  void Start() override;                                                                    // 10
  void Unload(CEngine* engine) override;                                                    // 14
  bool PreStep() override;                                                                  // 21
  void Step() override;                                                                     // 22

  // Whether the ghost bike is shown (it has no model to ask in a race without graphics).
  bool IsGhostShown() const { return bGhostShown != 0; }
  bool IsPlayingGhost() const { return bPlayback != 0; }
  // The track's ghost file onto the ghost bike, which starts its lap from the stored state;
  // nothing (and no ghost) when there is no file or it is no ghost.
  void OpenGhost();

  // The members, in order.
  CBike* psRider = nullptr;  // bike 0
  CBike* psGhost = nullptr;  // bike 1
  std::int32_t iLastLaps = 0;
  unsigned char abScratch[kGhostStateSize] = {};  // the state or input word being written
  std::uint8_t bRecording = 0;
  std::uint8_t bFirstSamplePending = 0;
  std::int32_t iTicksBeforeFirstSample = 0;
  float fGhostLapTime = 0.0f;  // of the ghost opened last; 0 until one is
  std::uint8_t bPlayback = 0;
  const unsigned char* pGhostView = nullptr;  // the ghost file, mapped read-only
  std::size_t iGhostViewSize = 0;
  std::size_t iReadPosition = 0;  // the next input word's index
  std::int32_t iInputCountdown = 0;
  std::int32_t iGhostStartLaps = 0;
  stBikeEntry sSavedEntry1 = {};
  std::int32_t iSavedNumBikes = 0;
  stBikeEntry sGhostEntry = {};
  stBikeSetup sGhostSetup = {};
  stRaceSettings* psSettings = nullptr;
  stPlayerControls* psControls = nullptr;
  std::string sGhostFile;
  void* hRecordingFile = nullptr;
  void* hGhostFile = nullptr;
  void* hGhostMapping = nullptr;
  void* hTelemetryFile = nullptr;
  std::uint8_t bTelemetry = 0;
  std::int32_t iTelemetryCountdown = 0;
  unsigned char abTelemetrySample[4] = {};  // set by nothing

  // What the file cannot hold of a lap's start: the rider's contact record and the values a
  // tick reads before it sets them. Kept in memory for the lap being recorded and, once it is
  // kept, for the stored ghost, so a ghost recorded in this session rides its lap exactly; a
  // ghost from an earlier session starts from fresh contacts.
  struct stLapStart {
    bool bKnown = false;
    unsigned char abContact[kStoredBikeContactSize] = {};
    float afCarried[kCarriedBikeFloats] = {};
  };

 private:
  std::uint8_t bGhostShown = 0;
  stLapStart sRecordingStart;
  stLapStart sGhostStart;

  stBikeEntry* RiderEntry() const;
  std::int32_t StoredMake(std::int32_t riderMake) const;
  void ShowGhost(bool on);
  void PlayGhostInput();
  void StartRecording();
  void CloseRecording(bool discard);
  void KeepRecording();
  bool LoadGhost();
  bool MapGhost();
  void CloseGhost();
  void StartTelemetry(std::int32_t lap);
  void SampleTelemetry();
  void CloseTelemetry();
};
