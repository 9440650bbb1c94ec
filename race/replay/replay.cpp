// The replay client: recording, playback, seeking and the keyframe cache.
#include "race/replay/replay.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "platform/win32/files.h"
#include "platform/win32/message_box.h"
#include "platform/win32/process.h"
#include "race/camera/camera_mng.h"
#include "race/camera/race_camera.h"
#include "race/core/component_factory.h"
#include "race/globals/state_bytes.h"
#include "race/race/race.h"
#include "race/race_globals.h"

namespace {

// Records a race into a replay file or drives one from it. Step saves or loads a snapshot before
// the base client steps and then advances iReplayTick, while Update advances fTime in seconds; the
// two count the same position separately. Start has to keep its order: header, base start,
// snapshot sizes, buffers, then Open. Opening for playback puts the live race aside and closing
// brings it back. Seeking goes through Reposition, which begins at a keyframe or cached state and
// runs forward to fTime.
constexpr char kCaption[] = "Replay";
constexpr std::uint32_t kEffectsOn = 0x01;
constexpr float kTicksPerSecond = 100.0f;

void Complain(const char* text) { MessageBoxA(nullptr, text, kCaption, MB_OK | MB_ICONERROR); }

void ComplainAbout(const char* format, const char* name) {
  char text[kReplayFileNameSize + 64];
  std::snprintf(text, sizeof(text), format, name);
  Complain(text);
}

[[noreturn]] void CannotOpen(const char* name) {
  char text[kReplayFileNameSize + 64];
  std::snprintf(text, sizeof(text), "Unable to open replay file: %s.", name);
  platform::FatalExit(kCaption, text, -1);
}

// The % operator keeps the sign of a, so the second step brings the result into 0 to m - 1:
// Mod(-3, 200) gives 197.
std::int32_t Mod(std::int32_t a, std::int32_t m) { return ((a % m) + m) % m; }

// CRace::Command's snapshot calls take a pointer to the buffer pointer.
void SnapshotCommand(CRace* race, std::uint32_t command, const unsigned char* buffer) {
  unsigned char* p = const_cast<unsigned char*>(buffer);
  race->Command(command, &p);
}

std::int32_t SnapshotSize(CRace* race, std::int32_t input) { return race->Command(kCommandSnapshotSize, &input); }

bool WriteAll(void* file, const void* data, std::size_t size) {
  DWORD done = 0;
  return WriteFile(file, data, static_cast<DWORD>(size), &done, nullptr) && done == size;
}

}  // namespace

ITaviComponent* CreateReplayComponent() { return new (std::nothrow) CReplay; }

CReplay::CReplay() = default;

CReplay::~CReplay() { CReplay::Detach(); }

void CReplay::Detach() {
  // Close works on psRace, to restore the live race or note the stop time, so it comes before the
  // base detaches.
  Close();
  if (bDirector && psRace) psRace->RemoveListener(this);
  CRaceClient::Detach();
}

void CReplay::AttachRace(CRace* race, std::int32_t keyInterval, std::int32_t inputInterval) {
  CRaceClient::AttachRace(race);
  // The body's layout needs K a whole multiple of S.
  if (keyInterval > 0 && inputInterval > 0 && keyInterval % inputInterval == 0) {
    iKeyInterval = keyInterval;
    iInputInterval = inputInterval;
  }
  if (bDirector && race) race->AddListener(this);
}

void CReplay::SetFileName(const char* name) {
  Close();
  std::snprintf(szFileName, sizeof(szFileName), "%s", name ? name : "");
}

float CReplay::GetDuration() { return iMode == REPLAY_PLAYBACK ? fDuration : fTime; }
float CReplay::GetTime() { return fTime; }
std::int32_t CReplay::GetMode() { return iMode; }
bool CReplay::IsPlayback() { return iMode == REPLAY_PLAYBACK; }
void CReplay::SetSpeed(float speed) { fSpeed = speed; }
float CReplay::GetSpeed() { return fSpeed; }
bool CReplay::IsRecording() { return bRecording != 0; }

void CReplay::SetMode(std::int32_t mode) {
  if (mode == iMode) return;
  const bool wasOpen = bFileOpen != 0;
  // Close picks its teardown from iMode, so it has to run before the mode changes.
  Close();
  iMode = mode;
  if (wasOpen) Open();
}

void CReplay::Init(stRaceSettings* settings, CInputDevices* input, CSoundSystem* sound) {
  if (!szFileName[0]) platform::FatalExit(kCaption, "File Name non defined!", -1);
  // The file's settings and entries have to be in place before the base client initialises from
  // them.
  if (iMode == REPLAY_PLAYBACK) ReadHeader(settings);
  CRaceClient::Init(settings, input, sound);
}

void CReplay::Start() {
  Close();
  if (iMode == REPLAY_PLAYBACK) {
    ReadHeader(psRace ? psRace->psSettings : nullptr);
  } else {
    WriteHeader(psRace ? psRace->psSettings : nullptr);
    // Nothing else switches recording on: a recorder that never did would hold only a header.
    bRecording = 1;
  }
  CRaceClient::Start();
  if (psRace) {
    iFullSize = SnapshotSize(psRace, 0);
    iInputSize = SnapshotSize(psRace, 1);
  }
  iLiveStates = 0;
  bSkipNextFrame = 0;
  SetDirector(bDirector != 0, bRandomMode != 0, true);
  // The buffers need the sizes read above, and Open needs the buffers: in playback it saves the
  // live race and may fill the first cache slot.
  AllocateBuffers();
  Open();
}

void CReplay::AllocateBuffers() {
  if (!psRace) return;
  abLiveFull.assign(std::size_t(iFullSize), 0);
  abLiveInput.assign(std::size_t(iInputSize), 0);
  abLiveContact.assign(psRace->ContactStateSize(), 0);
  iCacheSlotSize = std::size_t(iFullSize) + psRace->ContactStateSize();
  abCache.assign(std::size_t(iKeyInterval / iInputInterval) * iCacheSlotSize, 0);
  ResetCache();
}

void CReplay::RestartRecording() {
  if (iMode != REPLAY_RECORD || !bFileOpen || !psRace) return;
  // WriteHeader opens the file with no sharing, which fails while hFile is still open. It also
  // empties the file, so the body starts again from nothing.
  Close();
  WriteHeader(psRace->psSettings);
  Open();
}

void CReplay::Unload(CEngine* engine) {
  Close();
  CRaceClient::Unload(engine);
}

void CReplay::WriteHeader(stRaceSettings* settings) {
  fTime = 0.0f;
  iReplayTick = 0;
  void* file = CreateFileA(szFileName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  // The text names the game's own recording whatever the file.
  if (file == INVALID_HANDLE_VALUE) platform::FatalExit(kCaption, "Unable to create replay file: Last.rpl.", -1);
  std::vector<unsigned char> header;
  stRaceSettings none{};
  EncodeReplayHeader(0.0f, 0, settings ? *settings : none, header);
  WriteAll(file, header.data(), header.size());
  iHeaderSize = static_cast<std::int32_t>(header.size());
  CloseHandle(file);
}

void CReplay::ReadHeader(stRaceSettings* settings) {
  void* file = CreateFileA(szFileName, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) CannotOpen(szFileName);
  // The largest header: 25 entries, each with its setup and controls.
  std::vector<unsigned char> bytes(kReplayWordsSize + kRaceSettingsFileSize +
                                   kReplayMaxBikes * (kBikeEntryFileSize + kReplayControlsExtra));
  // The buffer is 7776 bytes, 76 + 25 x 308, so a shorter header leaves room that takes in the
  // start of the body; the decoder reports where the header ends.
  DWORD got = 0;
  const bool read = ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
  CloseHandle(file);
  stReplayHeader header;
  std::size_t used = 0;
  if (!read || !settings || !settings->psBikes || !DecodeReplayHeader(bytes.data(), got, &header, &used, nullptr))
    CannotOpen(szFileName);
  // The decoded settings carry a null psBikes, so the caller's array is kept across the
  // assignment. It needs room for every entry of the file, up to 25.
  stBikeEntry* entries = settings->psBikes;
  *settings = header.sSettings;
  settings->psBikes = entries;
  for (std::int32_t i = 0; i < header.iNumEntries; ++i) {
    entries[i] = header.asEntries[i];
    if (!header.abControls[i]) continue;
    asSetups[i] = header.asSetups[i];
    asControls[i] = header.asControls[i];
    // These pointers lead into this object, so they last only as long as it does, and the next
    // ReadHeader can write over what they show.
    entries[i].psSettings = &asSetups[i];
    entries[i].psPlayer = &asControls[i];
  }
  iHeaderSize = static_cast<std::int32_t>(used);
}

std::int32_t CReplay::Open() {
  if (bFileOpen) return 1;
  if (iMode == REPLAY_RECORD)
    OpenForRecording();
  else
    OpenForPlayback();
  return bFileOpen;
}

// Goes on with the file WriteHeader made. Time and tick come from its first words, so a recording
// that was closed carries on where it stopped.
void CReplay::OpenForRecording() {
  hFile = CreateFileA(szFileName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                      nullptr);
  if (hFile == INVALID_HANDLE_VALUE) {
    hFile = nullptr;
    ComplainAbout("Failed to open file: %s", szFileName);
    return;
  }
  unsigned char words[kReplayWordsSize] = {};
  DWORD got = 0;
  ReadFile(hFile, words, sizeof(words), &got, nullptr);
  fTime = state_bytes::GetF32(words);
  iReplayTick = state_bytes::GetI32(words + 4);
  SetFilePointer(hFile, 0, nullptr, FILE_END);
  bFileOpen = 1;
  TruncateToLastKeyframe();
}

void CReplay::OpenForPlayback() {
  SaveLiveRace();
  hFile = CreateFileA(szFileName, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                      nullptr);
  const char* failure = nullptr;
  if (hFile == INVALID_HANDLE_VALUE) {
    hFile = nullptr;
    ComplainAbout("Failed to open file: %s", szFileName);
  } else if (!(hMapping = CreateFileMappingA(hFile, nullptr, PAGE_READONLY, 0, 0, nullptr))) {
    failure = "Failed to create file mapping";
  } else if (!(pView = static_cast<const unsigned char*>(MapViewOfFile(hMapping, FILE_MAP_READ, 0, 0, 0)))) {
    failure = "Failed to map file";
  }
  if (!pView) {
    if (failure) Complain(failure);
    if (hMapping) CloseHandle(hMapping);
    if (hFile) CloseHandle(hFile);
    hMapping = hFile = nullptr;
    // Nothing was opened: the live race goes on as it was.
    RestoreLiveRace();
    return;
  }
  iViewSize = platform::ViewSize(pView);
  // The stored ticks must be counted before Reposition, since TickData refuses every tick beyond
  // them.
  MeasureBody();
  ResetCache();
  fTime = 0.0f;
  iReplayTick = 0;
  // Playback opens standing still: elapsed time multiplied by zero moves nothing until SetSpeed.
  fSpeed = 0.0f;
  bFileOpen = 1;
  Reposition();
}

void CReplay::MeasureBody() {
  // Only whole stored ticks of a body that belongs to this race's header count.
  stReplayHeader header;
  std::size_t used = 0;
  iStoredTicks = 0;
  // A header that doesn't match this race leaves the stored ticks at zero, so the duration is zero
  // and TickData yields nothing.
  if (psRace && DecodeReplayHeader(pView, iViewSize, &header, &used, nullptr) &&
      header.iNumEntries == psRace->NumBikes() && used == std::size_t(iHeaderSize)) {
    iStoredTicks = ReplayStoredTicks(iViewSize - used, iFullSize, iInputSize, iKeyInterval, iInputInterval);
  }
  const float held = float(iStoredTicks) * float(iInputInterval) / kTicksPerSecond;
  const float word = state_bytes::GetF32(pView);
  // The shorter of the file's word and the stored ticks wins: 300 ticks 10 apart hold 30 s, so a
  // word of 31.2 gives 30. A zero, negative or non-finite word gives 0.
  fDuration = std::isfinite(word) && word > 0.0f ? (word < held ? word : held) : 0.0f;
}

void CReplay::Close() {
  if (!bFileOpen) return;
  if (iMode == REPLAY_PLAYBACK)
    ClosePlayback();
  else
    CloseRecording();
  bFileOpen = 0;
}

void CReplay::ClosePlayback() {
  UnmapViewOfFile(pView);
  pView = nullptr;
  iViewSize = 0;
  CloseHandle(hMapping);
  hMapping = nullptr;
  RestoreLiveRace();
  CloseHandle(hFile);
  hFile = nullptr;
}

void CReplay::CloseRecording() {
  unsigned char words[kReplayWordsSize];
  state_bytes::PutF32(words, fTime);
  state_bytes::PutI32(words + 4, iReplayTick);
  SetFilePointer(hFile, 0, nullptr, FILE_BEGIN);
  WriteAll(hFile, words, sizeof(words));
  if (psRace) fStoppedRaceTime = psRace->GetRaceTime();
  CloseHandle(hFile);
  hFile = nullptr;
}

void CReplay::SetRecording(bool on) {
  if ((bRecording != 0) == on) return;
  bRecording = on ? 1 : 0;
  if (iMode != REPLAY_RECORD) return;
  if (on)
    TruncateToLastKeyframe();
  else if (psRace)
    fStoppedRaceTime = psRace->GetRaceTime();
}

void CReplay::TruncateToLastKeyframe() {
  if (!bFileOpen || iMode != REPLAY_RECORD || !psRace) return;
  // A cut is needed only when the race ran on while nothing was recorded. If its time isn't past
  // the stop time, or the recording is still at zero, the file can go on as it is.
  if (fTime == 0.0f || !(psRace->GetRaceTime() > fStoppedRaceTime)) return;
  const std::int32_t K = iKeyInterval, S = iInputInterval;
  // At replay tick 437 with intervals 200 and 10 the keyframe is 400, and ticks 400, 410, 420 and
  // 430 are stored: (437 - 400 - 1) / 10 + 1 = 4. One full state and four input states are cut,
  // and recording goes on from tick 400 and 4 s.
  const std::int32_t keyframe = K * (iReplayTick / K);
  if (iReplayTick > keyframe) {
    // The keyframe and every input state stored since it: ticks keyframe, +S, ... below the
    // replay tick.
    const std::int64_t stored = (iReplayTick - keyframe - 1) / S + 1;
    const std::int64_t cut = std::int64_t(iFullSize) + stored * iInputSize;
    const std::int64_t size = GetFileSize(hFile, nullptr);
    const std::int64_t end = size - cut < iHeaderSize ? iHeaderSize : size - cut;
    LONG high = static_cast<LONG>(end >> 32);
    SetFilePointer(hFile, static_cast<LONG>(end & 0xFFFFFFFF), &high, FILE_BEGIN);
    // The file ends at the pointer just set, so the next write appends there.
    SetEndOfFile(hFile);
  }
  iReplayTick = keyframe;
  fTime = float(keyframe) * 0.01f;
}

bool CReplay::InPhase() const {
  // Both ticks must stand at the same place in a keyframe interval. With K at 200, after a cut
  // back to replay tick 400 a race at tick 1037 records nothing until tick 1200.
  return psRace && Mod(psRace->GetTick(), iKeyInterval) == Mod(iReplayTick, iKeyInterval);
}

bool CReplay::PreStep() {
  if (iMode == REPLAY_PLAYBACK) return false;  // the inputs come from the file
  return CRaceClient::PreStep();
}

void CReplay::Step() {
  const bool running = psRace && !psRace->bPaused && bFileOpen;
  // A recording ends at 3600 s of stored ticks even when the frame time stopped short of it.
  const bool recordable = bRecording && InPhase() && fTime < kReplayMaxSeconds && iReplayTick < kReplayMaxTicks;
  // The race still steps when nothing is read or written, but iReplayTick stays put, so the stored
  // ticks have no gap.
  if (!running || (iMode != REPLAY_PLAYBACK && !recordable)) {
    CRaceClient::Step();
    return;
  }
  // Snapshots are saved or loaded before the step, so tick t in the file is the race as it stood
  // when that step began.
  if (iMode == REPLAY_PLAYBACK)
    ReadFrame();
  else
    WriteFrame();
  CRaceClient::Step();
  ++iReplayTick;
}

void CReplay::WriteFrame() {
  if (!psRace || !hFile) return;
  // The full state goes before the input state of the same tick, the order ReadFrame and
  // ReplayTickOffset count on. Both sizes have to fit in abWriteBuffer.
  if (iReplayTick % iKeyInterval == 0) {
    // F counts every entry; the bytes past the racing bikes stay zero.
    std::memset(abWriteBuffer, 0, std::size_t(iFullSize));
    SnapshotCommand(psRace, RACE_COMMAND_SAVE_FULL, abWriteBuffer);
    WriteAll(hFile, abWriteBuffer, std::size_t(iFullSize));
    // The recorder loads back what it just saved, as playback will at this tick, so both go on
    // from the same stored values.
    MeetKeyframe(abWriteBuffer);
  }
  if (iReplayTick % iInputInterval == 0) {
    std::memset(abWriteBuffer, 0, std::size_t(iInputSize));
    SnapshotCommand(psRace, RACE_COMMAND_SAVE_INPUT, abWriteBuffer);
    WriteAll(hFile, abWriteBuffer, std::size_t(iInputSize));
  }
}

const unsigned char* CReplay::TickData(std::int32_t tick, std::size_t bytes) const {
  if (!pView || tick < 0 || tick / iInputInterval >= iStoredTicks) return nullptr;
  const std::size_t at = ReplayTickOffset(std::size_t(iHeaderSize), tick, iFullSize, iInputSize, iKeyInterval,
                                          iInputInterval);
  // The first test keeps the subtraction from wrapping below zero.
  return at <= iViewSize && bytes <= iViewSize - at ? pView + at : nullptr;
}

void CReplay::ReadFrame() {
  if (!psRace || iReplayTick % iInputInterval != 0) return;
  const bool keyframe = iReplayTick % iKeyInterval == 0;
  const std::size_t full = keyframe ? std::size_t(iFullSize) : 0;
  const unsigned char* data = TickData(iReplayTick, full + std::size_t(iInputSize));
  if (!data) return;  // past the whole ticks the body holds
  if (keyframe) {
    MeetKeyframe(data);
    // A new keyframe starts a new cache; coming back to the same one keeps the states already
    // cached.
    if (iCacheTick != iReplayTick) {
      ResetCache();
      iCacheTick = iReplayTick;
    }
  }
  // The cache takes the state before this tick's inputs are loaded, because playing on from a slot
  // reads those inputs from the file again.
  if (iCacheLastTick < iReplayTick) SaveToCache();
  SnapshotCommand(psRace, RACE_COMMAND_LOAD_INPUT, data + full);
}

void CReplay::MeetKeyframe(const unsigned char* state) { SnapshotCommand(psRace, RACE_COMMAND_LOAD_FULL, state); }

void CReplay::ResetCache() {
  iCacheTick = -1;
  iCacheCount = 0;
  iCacheLastTick = -1;
}

void CReplay::SaveToCache() {
  // Slot n holds tick cache tick + n S; only the interval's next tick extends it.
  const std::int32_t slots = iKeyInterval / iInputInterval;
  // With S at 10, a cache tick of 400 and three slots filled, only tick 430 is taken. The slots so
  // have no gaps, and Reposition can find one by division.
  if (iCacheTick < 0 || iCacheCount >= slots || iReplayTick != iCacheTick + iCacheCount * iInputInterval ||
      abCache.size() < std::size_t(slots) * iCacheSlotSize)
    return;
  unsigned char* slot = abCache.data() + std::size_t(iCacheCount) * iCacheSlotSize;
  std::memset(slot, 0, iCacheSlotSize);
  psRace->SaveFullState(slot);
  psRace->SaveContactState(slot + iFullSize);
  ++iCacheCount;
  iCacheLastTick = iReplayTick;
}

bool CReplay::LoadFromCache(std::int32_t slot) {
  if (slot < 0 || slot >= iCacheCount) return false;
  const unsigned char* state = abCache.data() + std::size_t(slot) * iCacheSlotSize;
  if (!psRace->LoadFullState(state)) return false;
  psRace->LoadContactState(state + iFullSize);
  return true;
}

std::int32_t CReplay::Update(float elapsed) {
  // Reposition sets this after a catch-up run, and the next frame then adds no time of its own.
  if (bSkipNextFrame) {
    bSkipNextFrame = 0;
    elapsed = 0.0f;
  }
  float run = elapsed;
  if (bFileOpen && psRace && !psRace->bPaused) {
    if (iMode == REPLAY_PLAYBACK) {
      bool done = false;
      run = PlaybackFrame(elapsed, &done);
      if (done) return 0;
    } else if (bRecording && InPhase() && fTime + elapsed < kReplayMaxSeconds) {
      fTime = fTime + elapsed;
    }
    DirectorCountdown(elapsed);
  }
  CRaceClient::Update(run);
  FollowPendingEvent();
  return 0;
}

// The seconds this playback frame simulates; `done` when the frame is over already (a seek, or
// the end of an instant replay that ran the frame again live).
float CReplay::PlaybackFrame(float elapsed, bool* done) {
  float d = elapsed * fSpeed;
  // The race only steps forward, so a negative speed seeks: at -1, a frame of 0.02 s at time 5
  // becomes SetTime(4.98).
  if (d < 0.0f) {
    SetTime(fTime + d);
    *done = true;
    return 0.0f;
  }
  if (fTime + d > fDuration) {
    if (EndInstantReplay()) {
      Update(elapsed);
      *done = true;
      return 0.0f;
    }
    d = fDuration - fTime;
  }
  fTime = fTime + d;
  // A frame longer than a keyframe interval, over 2 s at 200 ticks, seeks to its end instead of
  // stepping through all of it.
  if (d > float(iKeyInterval) * 0.01f) {
    Reposition();
    *done = true;
    return 0.0f;
  }
  return d;
}

void CReplay::SetTime(float seconds) {
  if (iMode != REPLAY_PLAYBACK || seconds == fTime) return;
  fTime = seconds > fDuration ? fDuration : seconds;
  // Written this way round, the test also turns NaN into 0.
  if (!(fTime >= 0.0f)) fTime = 0.0f;
  Reposition();
}

std::int32_t CReplay::Reposition() {
  if (!bFileOpen || iMode != REPLAY_PLAYBACK || !psRace) return 0;
  // Leftover time from earlier frames would carry the run below past fTime.
  fAccumulator = 0.0f;
  if (psCameras && iNumViewports > 0 && psCameras[0].psCurrent) psCameras[0].psCurrent->Reset();
  const std::uint32_t effects = g_race.dwEffectSwitches & kEffectsOn;
  g_race.dwEffectSwitches &= ~kEffectsOn;
  const std::int32_t K = iKeyInterval, S = iInputInterval;
  const std::int32_t b = static_cast<std::int32_t>(fTime * kTicksPerSecond);
  if (fTime < 0.01f) {
    iReplayTick = 0;
  } else {
    iReplayTick = K * (b / K);
    const std::int32_t slot = (b % K) / S;
    // At 5.375 s with intervals 200 and 10, b is 537, the keyframe 400 and the slot 13. If the
    // cache belongs to 400 and reaches tick 530, slot 13 is loaded and 0.075 s is left to run;
    // otherwise the run starts at 400 and takes 1.375 s. Slot 0 is the keyframe's own tick, which
    // the file supplies.
    if (b % K != 0 && iCacheTick == iReplayTick && b < iCacheLastTick + S - 1 && slot != 0 && LoadFromCache(slot))
      iReplayTick = S * (b / S);
  }
  const float x = fTime - float(iReplayTick) * 0.01f;
  // Less than one tick leaves the base update no step to run, so the state has to be loaded here.
  // A longer run loads it in its first Step.
  if (x < 0.01f)
    ReadFrame();
  else
    bSkipNextFrame = 1;
  CRaceClient::Update(x);
  g_race.dwEffectSwitches |= effects;
  return 1;
}
