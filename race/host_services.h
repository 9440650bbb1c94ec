#pragma once
// The game's sound, input and network objects as the race library sees them. The game creates
// and implements them and hands them over; both sides call the operations by their position,
// so the order of the declarations below is part of the contract and never changes (slots that
// repeat an operation are kept). The race never creates, copies or releases these objects, and
// none is deleted through these interfaces.
#include <cstdint>

#include "race/records/race_records.h"

// Playback parameters of an effect sample, copied in and out by the sample.
struct stSampleParams {
  std::uint8_t b3D;  // plays as a positional 3D sample
  std::uint8_t abPadding[3];
  std::int32_t iLoopCount;  // 0 endless, n plays n times; negative: leave the loop settings alone
  std::int32_t iLoopStart;  // loop block start in bytes, -1 none
  std::int32_t iLoopEnd;    // loop block end in bytes, -1 none
  std::int32_t iVolume;     // 0..127; negative means 127; times the master volume when applied
  std::int32_t iPan;        // 0..127 for 2D samples; negative leaves the pan alone
  std::int32_t iRate;       // Hz; negative leaves the file's rate
  float fReverbMix;         // reverb mix kept with the sample (0.1 for engines)
};
static_assert(sizeof(stSampleParams) == 32, "sample parameters");

// Positional parameters of a 3D sample.
struct stSample3DParams {
  float fMaxDistance;
  float fMinDistance;
  float fMaxDistance2;  // callers repeat the pair; not used by the sound system
  float fMinDistance2;
  float vPosition[3];
  float vVelocity[3];
  float vFront[3];
  float vUp[3];
};
static_assert(sizeof(stSample3DParams) == 64, "3D sample parameters");

// The listener: the layout of stSample3DParams; the first four floats are not used.
struct stListenerParams {
  float afUnused[4];
  float vPosition[3];
  float vVelocity[3];
  float vFront[3];
  float vUp[3];
};
static_assert(sizeof(stListenerParams) == 64, "listener parameters");

class CCommentary;
class CSoundSample;

using SoundDriverHandle = void*;  // the sound library's digital driver
using SoundVoiceHandle = void*;   // one of the sound system's voice handles; null none
using SoundTimerCallback = void (*)(void* user);

// Operations marked "race" are the ones the race library calls.
class CSoundSystem {
 public:
  virtual SoundDriverHandle GetDriver() = 0;                                           // 0
  virtual bool Init(std::int32_t quality, std::uint32_t flags, const char* redistDirectory) = 0;
  virtual void ReleaseSamples() = 0;  // race: at unload, after deleting its samples
  virtual bool RegisterTimer(SoundTimerCallback callback, std::int32_t periodMicroseconds, void* user) = 0;
  virtual void SetSampleDirectory(const char* directory) = 0;  // race; later names are relative to it
  virtual void ProbeProvider(std::int32_t nameIndex) = 0;      // 5
  virtual std::uint32_t GetProviders() = 0;                    // provider bits
  virtual bool SelectProvider(std::uint32_t providerBit) = 0;
  virtual SoundVoiceHandle GetFreeSampleHandle() = 0;
  virtual SoundVoiceHandle GetFree3DSampleHandle() = 0;
  virtual void AddSample(CSoundSample* sample) = 0;  // 10
  virtual void RemoveSample(CSoundSample* sample) = 0;
  virtual void SetListener(const stListenerParams* listener) = 0;  // race: once per frame
  virtual void SetRoomType(std::int32_t roomType) = 0;
  virtual void StopAll() = 0;  // race
  virtual void NoOperation() = 0;  // 15
  virtual void ResumeAll() = 0;
  virtual void SetMasterVolume(float volume) = 0;  // 0..1
  virtual float GetMasterVolume() = 0;
  virtual CSoundSample* CreateSample() = 0;          // race: a new empty sample or null; caller owns it
  virtual void DeleteSample(CSoundSample* sample) = 0;  // 20, race: null is ignored
  virtual bool OpenStream(const char* file) = 0;
  virtual void CloseStream() = 0;
  virtual void StartStream(bool loop) = 0;
  virtual void StartStreamAtRandom(bool loop) = 0;
  virtual void TogglePauseStream() = 0;  // 25
  virtual void SetStreamVolume(std::int32_t volume) = 0;  // 0..127
  virtual std::int32_t GetStreamVolume() = 0;
  virtual void SetStreamReverb(float a, float b, float c) = 0;
  virtual void GetStreamReverb(float* a, float* b, float* c) = 0;
  virtual bool IsStreamPlaying() = 0;  // 30
  virtual void PauseStream() = 0;
  virtual void MasterControl(std::int32_t kind) = 0;  // 0, 1 or 2
  virtual void SetSpeakerType(std::int32_t type) = 0;
  // race: the engine heard without position; (-1, -1, 1.0, 0.1) when there is none.
  virtual bool UpdateEngine(std::int32_t bank, std::int32_t rpm, float volumeFactor, float reverb) = 0;
  virtual std::int32_t LoadEngineBank(const char* file, std::int32_t bank) = 0;  // 35, race: records read
  // race: one positional engine voice (0-63) for the next UpdateEngineVoices; the race ignores
  // the result.
  virtual bool SetEngineVoice(std::int32_t voice, std::int32_t bank, std::int32_t rpm, float x, float y, float z,
                              float vx, float vy, float vz, float reverb, std::int32_t volume) = 0;
  virtual std::int32_t UpdateEngineVoices() = 0;  // race: once per frame after the voices
  virtual void SetEngineVolume(float volume) = 0;
  virtual CCommentary* GetCommentary() = 0;  // 39, race

 protected:
  ~CSoundSystem() = default;
};

class CSoundSample {
 public:
  virtual void* Load(const char* file) = 0;  // 0, race: data, or null when the file is missing
  virtual bool SetParams(const stSampleParams* params) = 0;  // race (result ignored)
  virtual void GetParams(stSampleParams* params) = 0;
  virtual bool Set3DParams(const stSample3DParams* params) = 0;  // race (result ignored)
  virtual void Get3DParams(stSample3DParams* params) = 0;
  virtual void ShareData(CSoundSample* other) = 0;  // 5, race: a second voice of one sound
  virtual void* GetData() = 0;
  virtual bool Play(bool restart) = 0;  // race: false when no voice was free or a 3D sample plays
  virtual void End() = 0;               // race
  virtual void Stop() = 0;
  virtual void Resume() = 0;  // 10
  virtual void SetRate(std::int32_t hz) = 0;
  virtual void SetVolume(std::int32_t volume) = 0;  // race: 0..127
  virtual void SetPosition(float x, float y, float z) = 0;  // race
  virtual void SetVelocity(float x, float y, float z) = 0;
  virtual void SetOrientation(float x, float y, float z) = 0;  // 15
  virtual std::int32_t GetRate() = 0;  // Hz, 0 when not playing
  virtual void SetReverb(float a, float b, float c) = 0;
  virtual void* GetDataAgain() { return GetData(); }  // 18: the same operation as 6
  virtual bool IsPlaying() = 0;                       // race

 protected:
  ~CSoundSample() = default;
};

// Events, their phrases, variable categories and their variables are addressed by index.
class CCommentary {
 public:
  virtual void Clear() = 0;  // 0
  virtual void SetSampleDirectory(const char* directory) = 0;
  virtual void SetSoundSystem(CSoundSystem* sound) = 0;
  virtual void AddEvent(const char* name) = 0;
  virtual void RemoveEvent(std::int32_t event) = 0;
  virtual const char* GetEventName(std::int32_t event) = 0;  // 5
  virtual const char* GetCategoryName(std::int32_t category) = 0;
  virtual void SetEventName(std::int32_t event, const char* name) = 0;
  virtual std::int32_t GetEventCount() = 0;
  virtual std::int32_t GetCategoryCount() = 0;
  virtual void AddPhrase(std::int32_t event, const char* file, const char* text) = 0;  // 10
  virtual const char* GetPhraseText(std::int32_t event, std::int32_t phrase) = 0;
  virtual const char* GetVariableText(std::int32_t category, std::int32_t variable) = 0;
  virtual void SetPhraseText(std::int32_t event, std::int32_t phrase, const char* text) = 0;
  virtual const char* GetPhraseFile(std::int32_t event, std::int32_t phrase) = 0;
  virtual const char* GetVariableFile(std::int32_t category, std::int32_t variable) = 0;  // 15
  virtual std::int32_t GetPhraseCount(std::int32_t event) = 0;
  virtual std::int32_t GetVariableCount(std::int32_t category) = 0;
  virtual const void* GetPhrase(std::int32_t event, std::int32_t phrase) = 0;  // the 48-byte phrase record
  virtual void RemovePhrase(std::int32_t event, std::int32_t phrase) = 0;
  virtual void* LoadPhraseWave(std::int32_t event, std::int32_t phrase, std::uint32_t* size) = 0;  // 20
  virtual void AddCategory(const char* name) = 0;
  virtual void RemoveCategory(std::int32_t category) = 0;
  virtual void SetCategoryName(std::int32_t category, const char* name) = 0;
  virtual void AddVariable(std::int32_t category, const char* file, const char* text) = 0;
  virtual void RemoveVariable(std::int32_t category, std::int32_t variable) = 0;  // 25
  virtual void SetVariableText(std::int32_t category, std::int32_t variable, const char* text) = 0;
  virtual void PlayVariable(std::int32_t category, std::int32_t variable) = 0;
  virtual void Play(std::int32_t event, std::int32_t phrase, std::int32_t variable) = 0;  // event -1: a variable
  virtual void PlayEvent(std::int32_t event, std::int32_t variable) = 0;
  virtual void Stop() = 0;  // 30
  virtual void WriteBinary(const char* file) = 0;
  virtual std::int32_t ReadBinary(const char* file) = 0;  // 0 when the file does not open
  virtual void WriteScript(const char* file) = 0;
  virtual std::int32_t ReadScript(const char* file) = 0;
  virtual std::int32_t GetPhraseCategory(std::int32_t event, std::int32_t phrase) = 0;  // 35
  virtual std::int32_t GetVariableCountAgain(std::int32_t category) {  // 36: the same operation as 17
    return GetVariableCount(category);
  }
  virtual bool IsPlaying() = 0;  // race: the tick skips commentary triggers while a line plays
  virtual std::int32_t Queue(std::int32_t event, std::int32_t phrase, std::int32_t variable) = 0;
  virtual std::int32_t QueueEvent(std::int32_t event, std::int32_t variable) = 0;
  virtual std::int32_t Update() = 0;  // 40, race: once per frame; remaining requests
  virtual float GetDuration(std::int32_t event, std::int32_t phrase, std::int32_t variable) = 0;  // seconds
  virtual float GetEventDuration(std::int32_t event, std::int32_t variable) = 0;
  virtual bool HasQueued() = 0;
  virtual void SetVolume(std::int32_t volume) = 0;  // 44: 0..127

 protected:
  ~CCommentary() = default;
};

class CInputDevices {
 public:
  // race: registers `count` bindings feeding `outputs` (one float in 0..1 each) and the force
  // vector (3 floats, may be null), read at every update while registered. False when these
  // outputs are registered already. Bindings of absent joysticks are turned into dead keys.
  virtual bool AddBindings(std::int32_t count, stControlBinding* bindings, float* outputs, float* force) = 0;
  virtual void RemoveBindings(const stControlBinding* bindings) = 0;  // race; null removes all
  virtual void Update(float step) = 0;  // outputs change only here
  virtual const void* GetDeviceCaps(const stControlBinding* binding) = 0;  // the device's capabilities record
  virtual void SetForceFeedback(bool on) = 0;
  virtual bool IsForceFeedbackOn() = 0;  // 5
  virtual bool HasForceFeedback() = 0;

 protected:
  ~CInputDevices() = default;
};

// Receives the network library's messages: (sender id, data, length, message type, context).
using NetMessageCallback = std::int32_t (*)(std::uint32_t sender, const void* data, std::int32_t length,
                                            std::int32_t type, void* context);

// Player ids: 0xFFFF addresses every player, 0xFFFE the host; a receive filter of 7788 takes
// any sender. Wide texts are 16-bit characters.
constexpr std::uint32_t kNetToAll = 0xFFFF;
constexpr std::uint32_t kNetToHost = 0xFFFE;
constexpr std::uint32_t kNetAnySender = 7788;

class CNetwork {
 public:
  virtual bool Startup(NetMessageCallback callback, bool initialiseCom) = 0;  // 0
  virtual bool Unsupported(void* a, void* b, void* c, void* d) = 0;           // always false
  virtual bool Connect(const void* service) = 0;                              // a 40-byte service record
  virtual void CreateSession(std::int32_t maxPlayers, std::int32_t value, const char16_t* name,
                             const std::uint32_t* userData) = 0;  // four words of user data or null
  virtual std::int32_t PollCreateSession() = 0;  // 1 hosting, 0 pending, -1 failed
  virtual std::int32_t EnumerateSessions() = 0;  // 5: 1 new list, 0 pending, -1 error
  virtual std::int32_t GetSessionCount() = 0;
  virtual std::int32_t AddSession(const void* session) = 0;  // a 164-byte session description
  virtual std::int32_t JoinSession(std::int32_t index, std::int32_t value) = 0;  // 2 joined, 1 already, -1 bad index
  virtual void DestroySession() = 0;
  virtual void SendChat(std::uint32_t to, const char16_t* text) = 0;  // 10
  virtual bool Send(std::uint32_t to, const void* data, std::int32_t length) = 0;  // race
  // race: the oldest data message from `filter` (kNetAnySender: anyone); a null buffer only
  // reports its length and leaves it queued. Never blocks.
  virtual bool Receive(void* buffer, std::int32_t* length, std::uint32_t* sender, std::uint32_t filter) = 0;
  virtual bool ReceiveChat(void* buffer, std::int32_t* length, std::uint32_t* sender, std::uint32_t filter) = 0;
  virtual std::int32_t Enqueue(std::int32_t queue, const void* data, std::int32_t length, std::uint32_t sender) = 0;
  virtual std::int32_t RefreshPlayers() = 0;  // 15
  virtual std::uint32_t GetFreeSlots() = 0;   // 16-bit mask
  virtual std::uint32_t GetMyId() = 0;        // race
  virtual std::uint32_t GetPlayerId(std::int32_t i) = 0;  // race: i-th active player, 0 none
  virtual void AddService(const void* service) = 0;
  virtual bool IsHost() = 0;  // 20, race
  virtual const void* FindPlayer(std::uint32_t id) = 0;
  virtual std::int32_t GetPlayerCount() = 0;  // race
  virtual void DecrementPlayerCount() = 0;
  virtual const void* FindService(std::int32_t index) = 0;
  virtual void BeginReadySync() = 0;  // 25, race: starts a start barrier, empties both queues
  virtual std::int32_t PollReadySync() = 0;  // race: 1 when every player is ready, else 0
  virtual void ResetReadyToken() = 0;
  virtual const std::uint8_t* GetLocalAddress() = 0;  // 4 bytes of IPv4 address
  virtual void SetHostAddress(const char16_t* text) = 0;
  virtual void SetPassword(const char16_t* text) = 0;  // 30
  virtual void SetPlayerName(const char16_t* text) = 0;
  virtual void Shutdown() = 0;
  virtual void EnableNewPlayers(bool enable) = 0;
  virtual void Probe() = 0;
  virtual bool IsAvailable() = 0;  // 35
  virtual void DumpPlayer(std::uint32_t id) = 0;
  virtual std::int32_t SetSessionData(const std::uint32_t* userData) = 0;  // 37: four words

 protected:
  ~CNetwork() = default;
};
