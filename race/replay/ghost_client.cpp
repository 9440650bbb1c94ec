/*
 * Runs the rider as bike 0 against bike 1, which is steered by input words read from a mapped
 * file. Init takes over the second settings entry for the ghost, and Unload puts the saved one
 * back. PreStep samples the rider and appends each sampled word to the recording; Step feeds the
 * ghost and watches the rider's lap count. When that count changes, the old recording is closed
 * and perhaps kept, a new one is started, the ghost is reopened and telemetry begins, in that
 * order, because each of these steps can depend on the one before.
 */
#include "race/replay/ghost_client.h"

#include <new>
#include <string>

#include "platform/win32/files.h"
#include "platform/win32/message_box.h"
#include "race/bike/bike.h"
#include "race/race/race.h"

namespace {

constexpr std::uint32_t kGhostEntryFlags = ENTRY_GHOST_A | ENTRY_GHOST_B;

void ErrorBox(const std::string& text, const char* caption) {
  MessageBoxA(nullptr, text.c_str(), caption, MB_OK | MB_ICONERROR);
}

// Null when the file cannot be created.
HANDLE CreateForWriting(const char* path) {
  HANDLE f = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  // Mapping INVALID_HANDLE_VALUE to null lets one null test serve for files and mappings alike.
  return f == INVALID_HANDLE_VALUE ? nullptr : f;
}

HANDLE OpenForReading(const std::string& path) {
  HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  return f == INVALID_HANDLE_VALUE ? nullptr : f;
}

bool Write(HANDLE f, const unsigned char* bytes, std::size_t n) {
  DWORD done = 0;
  return f && WriteFile(f, bytes, static_cast<DWORD>(n), &done, nullptr) && done == n;
}

// Clearing the handle makes a second call do nothing, which the overlapping close paths rely on.
void Close(HANDLE& h) {
  if (h) CloseHandle(h);
  h = nullptr;
}

void SaveLapStart(CBike& b, CGhostClient::stLapStart* start) {
  b.SaveContactState(start->abContact);
  float* v[kCarriedBikeFloats];
  // Fills v with pointers to the bike's own values, so the same list serves for saving here and
  // for writing back in LoadLapStart.
  CarriedBikeValues(b, v);
  for (int k = 0; k < kCarriedBikeFloats; ++k) start->afCarried[k] = *v[k];
  start->bKnown = true;
}

void LoadLapStart(CBike& b, const CGhostClient::stLapStart& start) {
  b.LoadContactState(start.abContact);
  float* v[kCarriedBikeFloats];
  CarriedBikeValues(b, v);
  for (int k = 0; k < kCarriedBikeFloats; ++k) *v[k] = start.afCarried[k];
}

}  // namespace

ITaviComponent* CreateGhostComponent() { return new (std::nothrow) CGhostClient; }

CGhostClient::~CGhostClient() {
  CloseRecording(true);
  CloseTelemetry();
}

stBikeEntry* CGhostClient::RiderEntry() const { return psRider ? psRider->psEntry : nullptr; }

// The entries are set up before the base Init, and the bikes are looked up after it. psBikes must
// have room for two entries even if iNumBikes was 1, since entry 1 is saved and changed.
void CGhostClient::Init(stRaceSettings* settings, CInputDevices* input, CSoundSystem* sound) {
  psSettings = settings;
  if (settings && settings->psBikes) {
    stBikeEntry* entries = settings->psBikes;
    psControls = entries[0].psPlayer;
    sSavedEntry1 = entries[1];
    iSavedNumBikes = settings->iNumBikes;
    sGhostFile = GhostFileName(*settings);
    settings->iNumBikes = 2;
    stBikeEntry& ghost = entries[1];
    ghost.dwFlags = (ghost.dwFlags & ~ENTRY_NOT_RACING) | kGhostEntryFlags;
    ghost.psPlayer = psControls;
    ghost.iBike = StoredMake(entries[0].iBike);
  }
  CRaceClient::Init(settings, input, sound);
  psRider = psRace ? psRace->GetBike(0) : nullptr;
  psGhost = psRace ? psRace->GetBike(1) : nullptr;
}

// Gives the ghost bike the make it was recorded with. Falls back to the rider's make when the file
// is absent or its header is refused; a short file is refused because `done`, not the buffer size,
// is passed on.
std::int32_t CGhostClient::StoredMake(std::int32_t riderMake) const {
  HANDLE f = OpenForReading(sGhostFile);
  if (!f) return riderMake;
  unsigned char head[kGhostInputsOffset];
  DWORD done = 0;
  const bool read = ReadFile(f, head, sizeof(head), &done, nullptr) != 0;
  Close(f);
  stGhostHeader header;
  if (!read || !DecodeGhostHeader(head, done, &header)) return riderMake;
  return header.sEntry.iBike;
}

void CGhostClient::Start() {
  CRaceClient::Start();
  CloseGhost();
  CloseRecording(true);
  fGhostLapTime = 0.0f;
  sGhostStart.bKnown = false;  // the stored ghost may come from an earlier session
  // Taking the current count keeps the first Step from seeing a lap change; recording begins at
  // the next change.
  if (const stBikeEntry* rider = RiderEntry()) iLastLaps = rider->iLaps;
  ShowGhost(false);
  CloseTelemetry();
}

void CGhostClient::Unload(CEngine* engine) {
  // Closing reads the lap time through the rider's entry, so it comes before the base Unload. It
  // also clears bRecording, so the destructor's later call returns before it touches psRider.
  CloseRecording(true);
  CloseTelemetry();
  CRaceClient::Unload(engine);
  if (psSettings && psSettings->psBikes) {
    psSettings->psBikes[1] = sSavedEntry1;
    psSettings->iNumBikes = iSavedNumBikes;
  }
}

bool CGhostClient::PreStep() {
  if (!psRace) return false;
  if (psRace->GetTick() % kGhostSampleTicks != 0) {
    // Counts the ticks that playback must wait before its second word. If recording starts after
    // PreStep of tick 13, ticks 14 to 19 give 6 and the first sample falls on tick 20.
    if (bFirstSamplePending) ++iTicksBeforeFirstSample;
    return false;
  }
  if (!psRider) return true;
  psRider->SampleControls();  // the ghost's words come from its file
  if (bRecording) {
    EncodeInputWord(psRider->GetInput(), abScratch);
    Write(hRecordingFile, abScratch, kInputWordSize);
  }
  bFirstSamplePending = 0;
  return true;
}

void CGhostClient::Step() {
  if (psRider && psGhost) {
    if (bPlayback) PlayGhostInput();
    const std::int32_t laps = RiderEntry()->iLaps;
    if (laps != iLastLaps) {
      iLastLaps = laps;
      // Closing first lets the finished lap become the stored ghost, so OpenGhost already loads
      // the new one. On the first change nothing is being recorded, and this only closes the
      // ghost.
      CloseRecording(false);
      StartRecording();
      OpenGhost();
      StartTelemetry(laps);
    }
    if (bTelemetry) SampleTelemetry();
  }
  CRaceClient::Step();
}

void CGhostClient::ShowGhost(bool on) {
  if (!psGhost) return;
  psGhost->SetVisible(on);
  bGhostShown = on ? 1 : 0;
}

void CGhostClient::PlayGhostInput() {
  // The ghost has crossed the line: its lap is over.
  if (!psGhost->psEntry || psGhost->psEntry->iLaps != iGhostStartLaps) {
    CloseGhost();
    return;
  }
  // After each word the countdown is 9, so nine steps pass and the tenth reads the next word,
  // matching the recording's spacing.
  if (iInputCountdown > 0) {
    --iInputCountdown;
    return;
  }
  if (iReadPosition >= GhostInputCount(iGhostViewSize)) {
    CloseGhost();  // the recording ended before the lap did
    return;
  }
  psGhost->SetInput(GhostInput(pGhostView, iReadPosition++));
  iInputCountdown = kGhostSampleTicks - 1;
}

void CGhostClient::StartRecording() {
  hRecordingFile = CreateForWriting(kGhostRecordingFile);
  if (!hRecordingFile) {
    ErrorBox(std::string("Failed to create file: ") + kGhostRecordingFile, "Ghost");
    return;
  }
  bRecording = 1;
  bFirstSamplePending = 1;
  iTicksBeforeFirstSample = 0;
  // The lap time and tick count stay zero for now; CloseRecording fills them in once they are
  // known.
  unsigned char head[kGhostInputsOffset] = {};
  EncodeBikeEntry(*RiderEntry(), head + kGhostEntryOffset);
  EncodeBikeSetup(*psRider->GetSetup(), head + kGhostSetupOffset);
  psRider->SaveState(head + kGhostStateOffset);
  SaveLapStart(*psRider, &sRecordingStart);
  Write(hRecordingFile, head, sizeof(head));
  // Word 0 is the input at the start of the lap, outside the ten-tick rhythm. abScratch keeps it
  // for the telemetry header.
  EncodeInputWord(psRider->GetInput(), abScratch);
  Write(hRecordingFile, abScratch, kInputWordSize);
}

void CGhostClient::CloseRecording(bool discard) {
  // The stored file must be unmapped and closed before KeepRecording can delete it, so this runs
  // first. fGhostLapTime survives it for the comparison below.
  CloseGhost();
  if (!bRecording) return;
  bRecording = 0;
  const float lapTime = RiderEntry() ? RiderEntry()->fLastLap : 0.0f;
  unsigned char head[8];
  EncodeGhostHead(lapTime, iTicksBeforeFirstSample, head);
  // Goes back to overwrite only the first 8 bytes; the rest of the header and the input words stay
  // as written.
  SetFilePointer(hRecordingFile, 0, nullptr, FILE_BEGIN);
  Write(hRecordingFile, head, sizeof(head));
  Close(hRecordingFile);
  // With 62.5 stored, a lap of 61.9 is kept, while 63.0 or an untimed 0 is not.
  if (!discard && LapReplacesGhost(fGhostLapTime, lapTime)) KeepRecording();
}

void CGhostClient::KeepRecording() {
  // MoveFileA fails if the target exists, so the old ghost has to go first.
  DeleteFileA(sGhostFile.c_str());
  const bool moved = MoveFileA(kGhostRecordingFile, sGhostFile.c_str()) != 0;
  sGhostStart = sRecordingStart;
  // After a failed move the saved start belongs to no stored ghost, so it is marked unknown and
  // LoadGhost will not apply it.
  sGhostStart.bKnown = moved && sRecordingStart.bKnown;
}

void CGhostClient::OpenGhost() {
  CloseGhost();
  if (!MapGhost()) return;
  if (!LoadGhost()) CloseGhost();
}

bool CGhostClient::MapGhost() {
  hGhostFile = OpenForReading(sGhostFile);
  if (!hGhostFile) return false;  // no ghost yet
  // Windows cannot map an empty file, so a ghost file of zero bytes ends in the error below.
  hGhostMapping = CreateFileMappingA(hGhostFile, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (!hGhostMapping) {
    ErrorBox("Failed to create file mapping", "Ghost");
    CloseGhost();
    return false;
  }
  pGhostView = static_cast<const unsigned char*>(MapViewOfFile(hGhostMapping, FILE_MAP_READ, 0, 0, 0));
  if (!pGhostView) {
    ErrorBox("Failed to map file", "Ghost");
    CloseGhost();
    return false;
  }
  iGhostViewSize = platform::ViewSize(pGhostView);
  return true;
}

bool CGhostClient::LoadGhost() {
  stGhostHeader h;
  if (!DecodeGhostHeader(pGhostView, iGhostViewSize, &h)) return false;
  // Both checks come before any member changes, so a refused file leaves the previous ghost's
  // entry and lap time in place.
  if (!CBike::CheckState(h.abState, psRace->NumBikes())) return false;
  fGhostLapTime = h.fLapTime;
  iInputCountdown = h.iFirstSampleTicks;  // the recording's phase
  sGhostEntry = h.sEntry;
  sGhostSetup = h.sSetup;
  // The decoded pointers are null and the flags are those of the rider's entry, so the links and
  // ghost flags are set again here.
  sGhostEntry.psPlayer = psControls;
  sGhostEntry.psSettings = &sGhostSetup;
  sGhostEntry.dwFlags |= kGhostEntryFlags;
  psGhost->SetPlayer(&sGhostEntry);
  if (!psGhost->LoadState(h.abState)) return false;
  // Applied after LoadState so that these values are the ones the lap starts with.
  if (sGhostStart.bKnown) LoadLapStart(*psGhost, sGhostStart);
  iReadPosition = 0;
  // Word 0 takes effect at once; word 1 waits for the countdown taken from the header.
  if (GhostInputCount(iGhostViewSize) > 0) psGhost->SetInput(GhostInput(pGhostView, iReadPosition++));
  iGhostStartLaps = sGhostEntry.iLaps;
  ShowGhost(true);
  bPlayback = 1;
  return true;
}

// Can be called at any time, even with nothing open. It stops the input but does not hide the
// bike; Start does that.
void CGhostClient::CloseGhost() {
  bPlayback = 0;
  if (pGhostView) UnmapViewOfFile(pGhostView);
  pGhostView = nullptr;
  iGhostViewSize = 0;
  Close(hGhostMapping);
  Close(hGhostFile);
}

void CGhostClient::StartTelemetry(std::int32_t lap) {
  CloseTelemetry();
  const std::string name = TelemetryFileName(*psSettings, lap);
  hTelemetryFile = CreateForWriting(name.c_str());
  if (!hTelemetryFile) {
    ErrorBox("Failed to create file: " + name, "Telemetry");
    return;
  }
  unsigned char head[kTelemetryHeaderSize];
  EncodeTelemetryHeader(lap, abScratch, *RiderEntry(), *psRider->GetSetup(), head);
  Write(hTelemetryFile, head, sizeof(head));
  bTelemetry = 1;
  // Zero makes the first sample fall in this same Step; the next follows ten steps later.
  iTelemetryCountdown = 0;
}

void CGhostClient::SampleTelemetry() {
  if (iTelemetryCountdown > 0) {
    --iTelemetryCountdown;
    return;
  }
  Write(hTelemetryFile, abTelemetrySample, sizeof(abTelemetrySample));
  iTelemetryCountdown = kGhostSampleTicks - 1;
}

void CGhostClient::CloseTelemetry() {
  Close(hTelemetryFile);
  bTelemetry = 0;
}
