// The live race kept aside while the running race's recording plays back (an instant replay):
// its full, contact and input states, the entries' results tails and the standings.
#include <cstddef>
#include <cstring>

#include "engine/world/scene/trackside.h"
#include "race/race/race.h"
#include "race/race_globals.h"
#include "race/replay/replay.h"

namespace {

// Moves the live race through the CReplay's own buffers in two mirrored steps. SaveLiveRace copies
// the states out, then hides the object group, disables the track objects and clears one effect
// switch; RestoreLiveRace turns these back on before it loads the states. A restore relies on an
// earlier save from a race of the same size.
constexpr std::uint32_t kTyreMarks = 0x02;

// The tail is copied as raw bytes from iQualPlace up to, but not including, psPlayer, so a field
// added in between without a new size stops the build here.
static_assert(offsetof(stBikeEntry, psPlayer) - offsetof(stBikeEntry, iQualPlace) == kEntryResultsSize,
              "results tail");

unsigned char* ResultsTail(stBikeEntry& e) { return reinterpret_cast<unsigned char*>(&e.iQualPlace); }

}  // namespace

void CReplay::SaveLiveRace() {
  if (!psRace) return;
  abLiveFull.assign(psRace->FullStateSize(), 0);
  abLiveContact.assign(psRace->ContactStateSize(), 0);
  abLiveInput.assign(psRace->InputStateSize(), 0);
  psRace->SaveFullState(abLiveFull.data());
  psRace->SaveContactState(abLiveContact.data());
  psRace->SaveInputState(abLiveInput.data());
  // Only the step of the counter from 0 to 1 hides the group; the restore shows it again when the
  // counter is back at 0.
  if (iLiveStates++ == 0 && psRace->psObjectGroup) psRace->psObjectGroup->HideAll();
  psRace->EnableTrackObjects(false);
  // Holds zero if the switch was already off, so the OR in the restore does not turn it on.
  dwSavedEffectBit = g_race.dwEffectSwitches & kTyreMarks;
  g_race.dwEffectSwitches &= ~kTyreMarks;
  stRaceSettings* settings = psRace->psSettings;
  const std::int32_t n = psRace->NumBikes() < kReplayMaxBikes ? psRace->NumBikes() : kReplayMaxBikes;
  for (std::int32_t i = 0; settings && settings->psBikes && i < n; ++i)
    std::memcpy(abLiveResults[i], ResultsTail(settings->psBikes[i]), kEntryResultsSize);
  std::memcpy(aiLiveStandings, psRace->aiStandings, sizeof(aiLiveStandings));
}

void CReplay::RestoreLiveRace() {
  // A size mismatch returns before the counter, the switches or the race are touched.
  if (!psRace || abLiveFull.size() != psRace->FullStateSize()) return;
  g_race.dwEffectSwitches |= dwSavedEffectBit;
  if (iLiveStates > 0 && --iLiveStates == 0 && psRace->psObjectGroup) psRace->psObjectGroup->ShowAll();
  psRace->EnableTrackObjects(true);
  psRace->LoadFullState(abLiveFull.data());
  psRace->LoadInputState(abLiveInput.data());
  // After the full state, which forgets the bikes' contact polygons.
  psRace->LoadContactState(abLiveContact.data());
  stRaceSettings* settings = psRace->psSettings;
  const std::int32_t n = psRace->NumBikes() < kReplayMaxBikes ? psRace->NumBikes() : kReplayMaxBikes;
  for (std::int32_t i = 0; settings && settings->psBikes && i < n; ++i)
    std::memcpy(ResultsTail(settings->psBikes[i]), abLiveResults[i], kEntryResultsSize);
  std::memcpy(psRace->aiStandings, aiLiveStandings, sizeof(aiLiveStandings));
}
