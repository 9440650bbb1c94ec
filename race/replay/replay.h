#pragma once
// The replay client: in record mode it runs the race like the base client and writes it to a
// replay file as it goes (settings and entries once, a full state every K ticks, the input words
// every S ticks); in playback mode it maps a replay file read-only and re-simulates the race
// from the stored keyframes and inputs at a chosen speed, seeking to any time. The TV director
// that cuts instant replays into a running race lives in the same object.
//
// Replay file (little-endian):
//   0    f32 duration (seconds), i32 tick count: 0 until the recording is closed
//   8    the 68-byte race settings image
//   76   160 bytes per entry; an entry whose player word is set is followed by its setup
//        (96 bytes) and its controls (52 bytes)
//   H    the body: for each stored tick t = 0, S, 2S, ... the full state (F bytes) when t is a
//        multiple of K, then the input state (I bytes); tick t begins at
//        H + ceil(t / K) F + (t / S) I (each keyframe of an earlier tick lies before it).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "race/client/race_client.h"
#include "race/records/race_records.h"

class CBike;

constexpr std::int32_t kReplayMaxBikes = 25;
constexpr std::size_t kReplayWriteBufferSize = 32000;
constexpr std::size_t kReplayFileNameSize = 260;
constexpr std::size_t kReplayWordsSize = 8;  // duration and tick count
constexpr std::size_t kReplayControlsExtra = sizeof(stBikeSetup) + sizeof(stPlayerControls);  // 148
// An entry's results tail, iQualPlace to the spare word before the pointers.
constexpr std::size_t kEntryResultsSize = 80;
// Recording stops growing here (seconds and ticks).
constexpr float kReplayMaxSeconds = 3600.0f;
constexpr std::int32_t kReplayMaxTicks = 360000;

enum : std::int32_t { REPLAY_PLAYBACK = 0, REPLAY_RECORD = 1 };
// Instant-replay state.
enum : std::int32_t { INSTANT_REPLAY_RUNNING = 1, INSTANT_REPLAY_NONE = 2 };

// The replay header as the file holds it: the two words, the settings and the entries, each
// entry's setup and controls beside it when its player word was set. Pointers are left null.
struct stReplayHeader {
  float fDuration = 0.0f;
  std::int32_t iTicks = 0;
  stRaceSettings sSettings = {};
  std::int32_t iNumEntries = 0;
  stBikeEntry asEntries[kReplayMaxBikes] = {};
  bool abControls[kReplayMaxBikes] = {};  // the entry's player word was set
  stBikeSetup asSetups[kReplayMaxBikes] = {};
  stPlayerControls asControls[kReplayMaxBikes] = {};
};

// Header size: 76 + 160 per entry + 148 per entry with player controls.
std::size_t ReplayHeaderSize(const stRaceSettings& settings);
// Writes the header of `settings` (iNumBikes entries of psBikes); the bytes appended to `out`.
void EncodeReplayHeader(float duration, std::int32_t ticks, const stRaceSettings& settings,
                        std::vector<unsigned char>& out);
// Reads a header of `size` bytes: false, with `why`, when it is short, its count is outside 1 to
// 25, or it holds settings or entry values no race can use. `used` (may be null) gets H.
bool DecodeReplayHeader(const unsigned char* in, std::size_t size, stReplayHeader* header, std::size_t* used,
                        const char** why);
// Where the data of tick t begins, and how many whole stored ticks a body of `bodySize` bytes
// holds (ticks 0, S, 2S, ... each with its keyframe when due).
std::size_t ReplayTickOffset(std::size_t headerSize, std::int32_t tick, std::int32_t full, std::int32_t input,
                             std::int32_t K, std::int32_t S);
std::int32_t ReplayStoredTicks(std::size_t bodySize, std::int32_t full, std::int32_t input, std::int32_t K,
                               std::int32_t S);

class CReplay : public CRaceClient {
 public:
  CReplay();
  void OnEvent(std::int32_t event, void* data) override;  // 4 (director)
  ~CReplay() override;                                    // 6
  using CRaceClient::AttachRace;
  void Detach() override;  // 8
  void Init(stRaceSettings* settings, CInputDevices* input, CSoundSystem* sound) override;
  void Start() override;  // 10
  void RestartRecording() override;
  std::int32_t Update(float elapsed) override;
  void Unload(CEngine* engine) override;  // 14
  void SetRecording(bool on) override;    // 16
  bool IsRecording() override;
  void SetDirector(bool on, bool random, bool force) override;  // 19 (director)
  bool IsDirectorOn() override;                                 // 20
  bool PreStep() override;
  void Step() override;
  void UpdateCameras(float seconds) override;  // 25 (director)

  virtual void AttachRace(CRace* race, std::int32_t keyInterval, std::int32_t inputInterval);  // 26
  virtual void SetFileName(const char* name);
  virtual float GetDuration();
  virtual float GetTime();
  virtual void SetMode(std::int32_t mode);  // 30
  virtual std::int32_t GetMode();
  virtual bool IsPlayback();
  virtual void SetSpeed(float speed);
  virtual float GetSpeed();
  virtual void SetTime(float seconds);  // 35
  virtual void WriteHeader(stRaceSettings* settings);
  virtual void ReadHeader(stRaceSettings* settings);
  virtual std::int32_t Open();
  virtual std::int32_t Reposition();
  virtual void ReadFrame();  // 40
  virtual void WriteFrame();
  virtual void Close();  // 42

  // The live race around a playback of the running race's file: its full, contact and input
  // states, the entries' results tails and the standings, kept in the live-state buffers.
  void SaveLiveRace();
  void RestoreLiveRace();
  // The director's parts of Update: at the end of playback (true when it took the race back
  // to the live race, the frame then runs again in that mode), the hold countdown before the
  // steps, and the pending event after them.
  bool EndInstantReplay();
  void DirectorCountdown(float seconds);
  void FollowPendingEvent();

  // Whole stored ticks of the mapped body; the playback duration is at most what they hold.
  std::int32_t StoredTicks() const { return iStoredTicks; }
  bool IsFileOpen() const { return bFileOpen != 0; }
  std::int32_t ReplayTick() const { return iReplayTick; }

  // The members, in order.
  char szFileName[kReplayFileNameSize] = {};
  void* hFile = nullptr;
  void* hMapping = nullptr;
  const unsigned char* pView = nullptr;
  std::size_t iViewSize = 0;
  unsigned char abWriteBuffer[kReplayWriteBufferSize] = {};
  std::uint8_t bRecording = 0;
  std::uint8_t bFileOpen = 0;
  std::uint8_t bSkipNextFrame = 0;
  std::int32_t iLiveStates = 0;
  std::int32_t iMode = REPLAY_RECORD;
  // The director's.
  std::uint8_t bDirector = 0;
  std::uint8_t bRandomMode = 0;
  std::int32_t iPendingEvent = -1;  // -1 none, 6 crash, 11 overtaking
  CBike* psFollowedBefore = nullptr;
  std::int32_t iInstantReplay = INSTANT_REPLAY_NONE;
  float fHold = 0.0f;
  float fNoReplayBefore = 0.0f;
  float fPendingHold = 0.0f;
  CBike* psDirectorTarget = nullptr;
  // Sizes and intervals.
  std::int32_t iFullSize = 0;   // F
  std::int32_t iInputSize = 0;  // I
  std::int32_t iKeyInterval = 200;
  std::int32_t iInputInterval = 10;
  float fTime = 0.0f;
  float fStoppedRaceTime = 0.0f;
  std::int32_t iReplayTick = 0;
  float fSpeed = 0.0f;
  std::int32_t iHeaderSize = 0;
  // The setups and controls of entries read from a file.
  stBikeSetup asSetups[kReplayMaxBikes] = {};
  stPlayerControls asControls[kReplayMaxBikes] = {};
  // The live-state buffers.
  std::vector<unsigned char> abLiveFull, abLiveContact, abLiveInput;
  unsigned char abLiveResults[kReplayMaxBikes][kEntryResultsSize] = {};
  std::int32_t aiLiveStandings[kReplayMaxBikes] = {};
  std::uint32_t dwSavedEffectBit = 0;
  // The keyframe cache: K / S slots of a full state with the contact state beside it.
  std::vector<unsigned char> abCache;
  std::size_t iCacheSlotSize = 0;
  std::int32_t iCacheTick = -1;
  std::int32_t iCacheCount = 0;
  std::int32_t iCacheLastTick = -1;
  // Playback: the duration the body holds and its whole stored ticks.
  float fDuration = 0.0f;
  std::int32_t iStoredTicks = 0;

 private:
  void OpenForRecording();
  void OpenForPlayback();
  void MeasureBody();
  void ClosePlayback();
  void CloseRecording();
  void TruncateToLastKeyframe();
  bool InPhase() const;
  float PlaybackFrame(float elapsed, bool* done);
  void MeetKeyframe(const unsigned char* state);
  void SaveToCache();
  bool LoadFromCache(std::int32_t slot);
  void ResetCache();
  void AllocateBuffers();
  const unsigned char* TickData(std::int32_t tick, std::size_t bytes) const;
};
