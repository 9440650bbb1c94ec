// The race's rules on the bikes' events (jump starts, timed laps, finishing, stop-and-go
// penalties, practice pit stops), its listeners and its commands.
#include <cmath>
#include <cstring>
#include <utility>

#include "race/core/library_state.h"
#include "race/race/race.h"
#include "race/track/track_paths.h"

namespace {

// Both a gap in the event table and a number outside it yield this value, and OnEvent then tells
// no listener.
constexpr std::int32_t kNoEvent = -1;
// Reaches to both sides of the pit exit and is inclusive: with the exit at 500, a stop from 480 to
// 520 counts.
constexpr float kStopGoZone = 20.0f;
// Sort key that puts an entry behind those whose session 6 time is smaller.
constexpr float kUnqualifiedKey = 3000.0f;
constexpr std::int32_t kGridFromSession6 = 15;

// The race event a bike event becomes when no rule applies to it.
std::int32_t PlainRaceEvent(std::int32_t bikeEvent) {
  // Indexed directly by the bike event's number, so the order of the rows must follow the
  // numbering of the bike events; a row inserted in the middle shifts the meaning of those after
  // it.
  static const std::int32_t kEvents[] = {kNoEvent, kNoEvent, RACE_EVENT_CRASH, RACE_EVENT_BACK_ON_LINE, kNoEvent,
                                         kNoEvent, kNoEvent, RACE_EVENT_PIT_EXIT, RACE_EVENT_RETIRED,
                                         RACE_EVENT_PLACED_BACK, RACE_EVENT_ENGINE_BLOWN, RACE_EVENT_CONTACT,
                                         RACE_EVENT_SECTOR, RACE_EVENT_SHORTCUT, RACE_EVENT_PENALTY,
                                         RACE_EVENT_PIT_BOX_ARRIVAL, RACE_EVENT_PIT_BOX_DEPARTURE,
                                         RACE_EVENT_DESTROYED, RACE_EVENT_STOP_GO_SERVED};
  if (bikeEvent < 0 || bikeEvent >= std::int32_t(sizeof(kEvents) / sizeof(kEvents[0]))) return kNoEvent;
  return kEvents[bikeEvent];
}

// Exchange ordering: each later key strictly smaller than the one at a position changes
// places with it (equal keys need not keep their order).
void OrderByKey(float* keys, std::int32_t* index, std::int32_t n) {
  // The index array makes the same swaps, so index[rank] still names the entry a key came from.
  // Keys 3, 1, 2 become 1, 3, 2 in the first pass and 1, 2, 3 in the second.
  for (std::int32_t i = 0; i + 1 < n; ++i) {
    for (std::int32_t j = i + 1; j < n; ++j) {
      if (keys[j] < keys[i]) {
        std::swap(keys[i], keys[j]);
        std::swap(index[i], index[j]);
      }
    }
  }
}

}  // namespace

// There is room for two listeners; a third gets false and is not stored. The same listener added
// twice takes both places and hears each event twice.
bool CRace::AddListener(ITaviComponent* listener) {
  if (iNumListeners >= 2) return false;
  apListeners[iNumListeners++] = listener;
  return true;
}

void CRace::RemoveListener(ITaviComponent* listener) {
  for (std::int32_t i = 0; i < iNumListeners; ++i) {
    if (apListeners[i] != listener) continue;
    // Moving the later listeners down keeps their order and leaves no hole below iNumListeners,
    // the range that Notify walks.
    for (std::int32_t k = i; k + 1 < iNumListeners; ++k) apListeners[k] = apListeners[k + 1];
    apListeners[--iNumListeners] = nullptr;
    return;
  }
}

void CRace::Notify(std::int32_t event, void* data) {
  for (std::int32_t i = 0; i < iNumListeners; ++i) {
    if (apListeners[i]) apListeners[i]->OnEvent(event, data);
  }
}

// The event data must begin with the bike's number as a 4-byte integer. Bikes without an entry are
// turned away here, which is why the rules below use psEntry without testing it.
CBike* CRace::EventBike(void* data) {
  if (!data) return nullptr;
  std::int32_t number;
  std::memcpy(&number, data, 4);
  CBike* bike = GetBike(number);
  return bike && bike->psEntry ? bike : nullptr;
}

void CRace::OnEvent(std::int32_t event, void* data) {
  // Without settings no bike is looked up, so the four rule events do nothing and the rules may
  // read psSettings freely. Plain events are still passed on.
  CBike* bike = psSettings ? EventBike(data) : nullptr;
  switch (event) {
    case BIKE_EVENT_MOVING_OFF:
      // Race time is negative before the start; moving off later than that is no offence and sends
      // nothing.
      if (bike && g_raceLibrary.fRaceTime < 0.0f) JumpStart(*bike, data);
      return;
    case BIKE_EVENT_STOPPED:
      if (bike) StoppedInPitLane(*bike, data);
      return;
    case BIKE_EVENT_LAP:
      if (bike) LapRule(*bike, data);
      return;
    case BIKE_EVENT_PIT_ENTRY:
      if (bike) PitEntryRule(*bike, data);
      return;
    default:
      break;
  }
  const std::int32_t raceEvent = PlainRaceEvent(event);
  if (raceEvent != kNoEvent) Notify(raceEvent, data);
}

void CRace::JumpStart(CBike& bike, void* data) {
  // A race of several laps leaves time to serve a stop-and-go, which LapRule later enforces
  // through the flag. With one lap or none set, the penalty falls at once.
  if (psSettings->iNumLaps > 1) {
    Notify(RACE_EVENT_JUMP_START, data);
    bike.dwFlags |= BIKE_STOP_GO;
    return;
  }
  Penalise(bike);
}

void CRace::Penalise(CBike& bike) {
  stBikeEntry& entry = *bike.psEntry;
  // BIKE_PENALISED works as a latch: a second call for the same bike changes nothing and sends no
  // second event. Entries without ENTRY_PENALTIES are exempt.
  if (!(entry.dwFlags & ENTRY_PENALTIES) || (bike.dwFlags & BIKE_PENALISED)) return;
  bike.dwFlags |= BIKE_PENALISED;
  entry.bPenalty = 1;
  bike.SendEvent(BIKE_EVENT_PENALTY);
}

void CRace::StoppedInPitLane(CBike& bike, void* data) {
  const bool serving = (bike.dwFlags & BIKE_STOP_GO) && (bike.dwFlags & BIKE_ON_PIT_SURFACE) &&
                       std::fabs(bike.sPitLine.fDistance - g_trackPaths.fPitExitDistance) <= kStopGoZone;
  // The timer restarts at any reported stop, even one outside the zone or by a bike that owes no
  // stop-and-go.
  bike.fStopGoTimer = 0.0f;
  if (serving) Notify(RACE_EVENT_STOP_GO_DUE, data);
}

// After a grid start every lap counts. Otherwise lap 1 does not, and a later lap that ends on the
// pit surface counts in session 6 alone.
bool CRace::LapIsTimed(const CBike& bike, std::int32_t n) const {
  if (bGridStart) return true;
  if (n == 1) return false;
  return !(bike.dwFlags & BIKE_ON_PIT_SURFACE) || psSettings->eSession == 6;
}

void CRace::RecordLapTime(stBikeEntry& entry, float t, void* data) {
  // The comparison is strict, so equalling the best lap announces nothing.
  if (t < entry.fBestLap) {
    entry.fBestLap = t;
    Notify(RACE_EVENT_BEST_LAP, data);
  }
  if (t < entry.fRaceBestLap) entry.fRaceBestLap = t;
  float* best = nullptr;
  switch (psSettings->eSession) {
    case 2: best = &entry.fBestSession2; break;
    case 3: best = &entry.fBestSession3; break;
    case 4: best = &entry.fBestSession4; break;
    case 5: best = &entry.fBestSession5; break;
    case 6: best = &entry.fBestSession6; break;
    // Sessions 8 and 9 add laps up instead of keeping the quickest: laps of 90.0 and 91.5 add
    // 181.5 to the total.
    case 8: entry.fTotalSession8 += t; break;
    case 9: entry.fTotalSession9 += t; break;
    default: break;
  }
  if (best && t < *best) *best = t;
}

void CRace::LapRule(CBike& bike, void* data) {
  stBikeEntry& entry = *bike.psEntry;
  const std::int32_t n = bike.iLap;
  // A lap number that was already counted is dropped, so a repeated lap event cannot record a time
  // twice.
  if ((bike.dwFlags & BIKE_FINISHED) || entry.iLaps >= n) return;
  entry.iLaps = n;
  const bool timed = LapIsTimed(bike, n);
  const float t = entry.fLapTime;
  if (timed) RecordLapTime(entry, t, data);
  const std::int32_t laps = psSettings->iNumLaps;
  // The smaller of laps - 1 and 3. With 20 laps an unserved stop-and-go is penalised once iLaps is
  // 4; with 3 laps, once it is 3. A bike on the pit surface at that moment is spared.
  const std::int32_t deadline = laps - 1 < 3 ? laps - 1 : 3;
  if ((bike.dwFlags & BIKE_STOP_GO) && !(bike.dwFlags & BIKE_ON_PIT_SURFACE) && entry.iLaps > deadline) {
    Penalise(bike);
  } else if ((laps > 0 && entry.iLaps > laps) || (psSettings->bChequeredFlag & 0xFF)) {
    // With 5 laps set this is reached when iLaps becomes 6. Zero laps means no limit, and then the
    // flag alone ends the ride.
    Finish(bike, data);
  } else if (timed) {
    Notify(RACE_EVENT_LAP, data);
  }
  entry.fLastLap = timed ? t : 0.0f;
  // Cleared last, because the recording and fLastLap above need the finished lap's time.
  entry.fLapTime = 0.0f;
  AfterLapWithoutGrid(bike);
}

void CRace::Finish(CBike& bike, void* data) {
  stBikeEntry& entry = *bike.psEntry;
  if (entry.psPlayer) bike.ResetCpuTargets();
  if (psSettings->eSession == 8) entry.iFinishSession8 = entry.iPlace;
  if (psSettings->eSession == 9) entry.iFinishSession9 = entry.iPlace;
  Notify(RACE_EVENT_FINISHED, data);
  // Only the low byte is set and the upper bits stay. From now on LapRule finishes other bikes at
  // their next counted lap, whatever their lap count, unless its penalty branch applies first.
  psSettings->bChequeredFlag = (psSettings->bChequeredFlag & ~0xFF) | 1;
  bike.dwFlags |= BIKE_FINISHED | BIKE_WANTS_PIT | BIKE_AUTOPILOT;
}

void CRace::AfterLapWithoutGrid(CBike& bike) {
  if (bGridStart) return;
  const stBikeEntry& entry = *bike.psEntry;
  if (psSettings->eSession == 6) {
    // In session 6 a player's bike is taken off autopilot when its first lap is counted.
    if (entry.psPlayer && entry.iLaps == 1) bike.SetAutopilot(false);
    return;
  }
  // Bikes without a player ask for the pits from the third lap on, unless a pit state is already
  // set.
  if (!entry.psPlayer && !(bike.dwFlags & BIKE_PIT_STATES) && entry.iLaps >= 3) bike.dwFlags |= BIKE_WANTS_PIT;
}

void CRace::PitEntryRule(CBike& bike, void* data) {
  Notify(RACE_EVENT_PIT_ENTRY, data);
  const bool practice = !bGridStart && psSettings->eSession != 6 && !(bike.dwFlags & 0x20u);
  if ((bike.dwFlags & BIKE_FINISHED) || practice) {
    // Old pit state bits are cleared before the new one is set. This branch comes first, so a
    // finished bike that still owes a stop-and-go is not told to serve it.
    bike.dwFlags = (bike.dwFlags & ~BIKE_PIT_STATES) | 0x40u;
  } else if (bike.dwFlags & BIKE_STOP_GO) {
    Notify(RACE_EVENT_STOP_GO, data);
  }
}

std::int32_t CRace::Command(std::uint32_t command, void* data) {
  switch (command) {
    case RACE_COMMAND_SETTINGS:
      // The pointer is kept, not a copy, so the settings must outlive their use by the race.
      psSettings = static_cast<stRaceSettings*>(data);
      return 0;
    case RACE_COMMAND_QUALIFYING:
      RankQualifying();
      return 0;
    case RACE_COMMAND_GRID_FROM_SESSION6:
      RankGridFromSession6();
      return 0;
    case RACE_COMMAND_CAMERA0:
    case RACE_COMMAND_CAMERA1:
      FollowWithCamera(command == RACE_COMMAND_CAMERA0 ? 0 : 1, data);
      return 0;
    case kCommandSnapshotSize:
      return SnapshotSize(data);
    default:
      break;
  }
  // The range test relies on the four snapshot commands having consecutive numbers, from LOAD_FULL
  // to SAVE_INPUT.
  if (command >= RACE_COMMAND_LOAD_FULL && command <= RACE_COMMAND_SAVE_INPUT && data) SnapshotCommand(command, data);
  return 0;
}

std::int32_t CRace::SnapshotSize(void* data) const {
  if (!data) return 0;
  // The data's first four bytes choose the kind: nonzero asks for the input state, zero for the
  // full state with its header.
  std::int32_t input;
  std::memcpy(&input, data, 4);
  // Every entry counts here, racing or not: the buffer fits any race of these settings.
  return input ? std::int32_t(kInputStateSize) * NumBikes()
               : std::int32_t(kBikeStateSize) * NumBikes() + std::int32_t(kFullStateHeaderSize);
}

void CRace::SnapshotCommand(std::uint32_t command, void* data) {
  unsigned char* buffer;
  // The data holds the buffer's address, not the buffer itself. The buffer needs the size that
  // SnapshotSize reports for its kind.
  std::memcpy(&buffer, data, sizeof(buffer));
  if (!buffer) return;
  switch (command) {
    case RACE_COMMAND_LOAD_FULL: LoadFullState(buffer); break;
    case RACE_COMMAND_LOAD_INPUT: LoadInputState(buffer); break;
    case RACE_COMMAND_SAVE_FULL: SaveFullState(buffer); break;
    default: SaveInputState(buffer); break;
  }
}

void CRace::RankEntries(float (*key)(const stBikeEntry&), bool setGrid) {
  if (!psSettings || !psSettings->psBikes) return;
  // These arrays have a fixed size, so NumBikes must not exceed kMaxBikes.
  float keys[kMaxBikes];
  std::int32_t index[kMaxBikes];
  const std::int32_t n = NumBikes();
  for (std::int32_t i = 0; i < n; ++i) {
    keys[i] = key(psSettings->psBikes[i]);
    index[i] = i;
  }
  OrderByKey(keys, index, n);
  for (std::int32_t rank = 0; rank < n; ++rank) {
    stBikeEntry& entry = psSettings->psBikes[index[rank]];
    // Qualifying places count from 1 and grid positions from 0. Keys 91.0, 89.5, 90.2 give entry 1
    // place 1 and, if setGrid, position 0.
    entry.iQualPlace = rank + 1;
    if (setGrid) entry.iInitialPosition = rank;
  }
}

void CRace::RankQualifying() {
  RankEntries([](const stBikeEntry& e) { return e.fBestSession3 < e.fBestSession5 ? e.fBestSession3 : e.fBestSession5; },
              false);
}

void CRace::RankGridFromSession6() {
  // Needs the places from RankQualifying and then overwrites them, which works because RankEntries
  // reads every key before it writes a place. Entries from place 16 on share one key, so their
  // order among themselves is not kept.
  RankEntries([](const stBikeEntry& e) { return e.iQualPlace <= kGridFromSession6 ? e.fBestSession6 : kUnqualifiedKey; },
              true);
}

void CRace::FollowWithCamera(std::int32_t manager, void* data) {
  CBike* bike = EventBike(data);
  if (bike && psCameras && manager < iNumCameras) FollowBike(manager, bike);
}
