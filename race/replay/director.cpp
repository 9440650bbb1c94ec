// The replay client's TV director: it chooses the bike the first camera manager follows, and
// when a crash or an overtaking happens out of the camera's sight it plays the scene again from
// 1.5 s before (an instant replay of the running race, cut in from its own recording), then
// takes the race back live exactly where it was.
#include <algorithm>
#include <cstring>

#include "engine/world/scene/trackside.h"
#include "engine/world/zolvane.h"
#include "race/camera/camera_mng.h"
#include "race/camera/race_camera.h"
#include "race/client/client_cameras.h"
#include "race/maths/race_random.h"
#include "race/race/race.h"
#include "race/replay/replay.h"

namespace {

constexpr float kReplayLead = 1.5f;         // seconds played again before the event
constexpr float kCrashHold = 5.0f;          // seconds the camera follows a crashed bike
constexpr float kOvertakeHold = 8.0f;       // and a bike that moved up
constexpr float kFirstLapOvertakeTime = 30.0f;
constexpr std::int32_t kFirstLapPlaces = 3;  // overtakes into these count on the first lap
constexpr float kFinaleDistance = 300.0f;
constexpr float kStoppedSpeed = 1.0f;
constexpr std::int32_t kRandomPlaces = 8;
constexpr int kMaxDraws = 64;  // a random pick gives up after this many draws of the same bike
constexpr std::int32_t kTvMode = 0;

CameraMng* FirstManager(CReplay& r) { return r.psCameras && r.iNumViewports > 0 ? &r.psCameras[0] : nullptr; }

// The bike an event's record starts with (its first 32-bit word), or null.
CBike* EventBike(CReplay& r, const void* data) {
  if (!data || !r.psRace) return nullptr;
  std::int32_t n;
  std::memcpy(&n, data, sizeof(n));
  return r.psRace->GetBike(n);
}

stVector3 BodyPoint(const CBike& b, int i) {
  return VecAdd(b.sBody.vPosition, MatMulVec(b.sBody.mRotation, b.avContactPoints[i]));
}

// Whether the segment between the bike's two wheel pivots projects into view 0 (true without
// a view).
bool InLineOfSight(CReplay& r, const CBike& b) {
  CView* view = r.psRace ? r.psRace->GetView(0) : nullptr;
  if (!view) return true;
  const stVector3 a = BodyPoint(b, 0), c = BodyPoint(b, 1);
  const float p0[3] = {a.x, a.y, a.z}, p1[3] = {c.x, c.y, c.z};
  float out0[4], out1[4];
  return view->ProjectSegment(p0, p1, out0, out1, 1);
}

bool InTvMode(const CameraMng& m) { return m.iMode == kTvMode && m.psCurrent && m.psCurrent->eMode == kTvMode; }

// Whether the television choice for the bike's place is the camera in use.
bool TvCameraShows(CameraMng& m, const CBike& b) {
  const stVector3& p = b.sBody.vPosition;
  return m.ChooseCamera(p.x, p.y, p.z, 0.0f) == m.psCurrent;
}

void DropEvent(CReplay& r) {
  r.iPendingEvent = -1;
  r.psDirectorTarget = nullptr;
}

void Hide(CReplay& r) {
  if (r.iLiveStates++ == 0 && r.psRace && r.psRace->psObjectGroup) r.psRace->psObjectGroup->HideAll();
}

void Show(CReplay& r) {
  if (r.iLiveStates > 0 && --r.iLiveStates == 0 && r.psRace && r.psRace->psObjectGroup)
    r.psRace->psObjectGroup->ShowAll();
}

// The finale: in the last 300 m of the last lap the camera follows the leader. True when it
// applies.
bool FollowLeaderHome(CReplay& r, CameraMng& m) {
  CBike* leader = r.psRace->GetBikeAtPosition(0);
  const stRaceSettings* s = r.psRace->psSettings;
  if (!leader || !leader->psEntry || !s || leader->psEntry->iLaps != s->iNumLaps) return false;
  if (!(leader->DistanceToFinish() < kFinaleDistance)) return false;
  if (m.psTarget != leader) {
    r.psFollowedBefore = m.psTarget;
    m.SetTarget(leader, !InLineOfSight(r, *leader));
  }
  r.psDirectorTarget = leader;
  r.fHold = 0.0f;
  return true;
}

// Random mode: a bike among the first eight other than the one followed, for 20 to 30 s.
void FollowRandomBike(CReplay& r, CameraMng& m) {
  const std::int32_t places = std::min(r.psRace->NumBikes(), kRandomPlaces);
  if (places < 1) return;
  CBike* b = nullptr;
  for (int k = 0; k < kMaxDraws; ++k) {
    b = r.psRace->GetBikeAtPosition(CameraRandom().Next() % places);
    if (b != m.psTarget || places == 1) break;
  }
  if (!b || (b->dwFlags & BIKE_CRASHED)) return;  // the rider is off the bike: another draw next time
  m.SetTarget(b, true);
  r.psDirectorTarget = nullptr;
  r.fHold = 20.0f + 10.0f * static_cast<float>(CameraRandom().Next()) / static_cast<float>(CRaceRandom::kMax);
}

void PickTarget(CReplay& r) {
  CameraMng* m = FirstManager(r);
  if (!r.psRace || !m) return;
  if (FollowLeaderHome(r, *m)) return;
  if (r.iPendingEvent >= 0 || r.fHold > 0.0f) return;
  if (r.bRandomMode) {
    FollowRandomBike(r, *m);
    return;
  }
  if (r.psDirectorTarget && r.psDirectorTarget == m->psTarget && r.psFollowedBefore) m->SetTarget(r.psFollowedBefore, true);
  r.psDirectorTarget = nullptr;
}

// Plays the running race again from `t` (record mode switches to the playback of its own file).
void StartReplayAt(CReplay& r, float t) {
  if (r.iMode == REPLAY_RECORD) {
    r.iInstantReplay = INSTANT_REPLAY_RUNNING;
    r.SetMode(REPLAY_PLAYBACK);
    r.SetSpeed(1.0f);
  }
  r.SetTime(t);
}

}  // namespace

void CReplay::SetDirector(bool on, bool random, bool force) {
  if ((bRandomMode != 0) != random) {
    bRandomMode = random ? 1 : 0;
    if (!random && FirstManager(*this)) psFollowedBefore = psCameras[0].psTarget;
  }
  const bool wasOn = bDirector != 0;
  if (wasOn == on && !force) return;
  bDirector = on ? 1 : 0;
  iPendingEvent = -1;
  fNoReplayBefore = 0.0f;
  iInstantReplay = INSTANT_REPLAY_NONE;
  psDirectorTarget = nullptr;
  if (!psRace) return;
  // Registered once however often it is forced on.
  psRace->RemoveListener(this);
  if (on) {
    psRace->AddListener(this);
    // A forced switch with the director on already hides nothing twice (the race start resets
    // the counter first).
    if (!wasOn || iLiveStates == 0) Hide(*this);
  } else if (wasOn) {
    Show(*this);
  }
}

bool CReplay::IsDirectorOn() { return bDirector != 0; }

void CReplay::OnEvent(std::int32_t event, void* data) {
  if (psDirectorTarget || !psRace) return;
  if (iMode == REPLAY_PLAYBACK && fSpeed <= 0.0f) return;
  CBike* bike = EventBike(*this, data);
  if (!bike || !bike->psEntry) return;
  if (event == RACE_EVENT_CRASH) {
    psDirectorTarget = bike;
    iPendingEvent = RACE_EVENT_CRASH;
    fPendingHold = kCrashHold;
  } else if (event == RACE_EVENT_OVERTAKE) {
    const stBikeEntry& e = *bike->psEntry;
    const bool intoTheFront = e.iPlace < kFirstLapPlaces && psRace->GetRaceTime() > kFirstLapOvertakeTime;
    if (e.iLaps <= 1 && !intoTheFront) return;
    psDirectorTarget = bike;
    iPendingEvent = RACE_EVENT_OVERTAKE;
    fPendingHold = kOvertakeHold;
  }
}

void CReplay::UpdateCameras(float seconds) {
  CameraMng* m = FirstManager(*this);
  if (!bDirector || !m) {
    CRaceClient::UpdateCameras(seconds);
    return;
  }
  CBike* before = m->psTarget;
  CRaceCamera* camera = m->psCurrent;
  if (m->Update(seconds) || m->iMode != kTvMode) PickTarget(*this);
  // Targets change only with a cut.
  if (m->psTarget != before && m->psCurrent == camera) {
    m->SetTarget(before, true);
    fHold = 0.0f;
  }
  for (std::int32_t i = 1; i < iNumViewports; ++i) UpdateCameraManager(psCameras, i, seconds);
}

bool CReplay::EndInstantReplay() {
  if (!bDirector || iInstantReplay == INSTANT_REPLAY_NONE) return false;
  iInstantReplay = INSTANT_REPLAY_NONE;
  SetMode(REPLAY_RECORD);  // closes the playback, which restores the live race
  return true;
}

void CReplay::DirectorCountdown(float seconds) {
  if (!bDirector || !(fHold > 0.0f)) return;
  fHold -= seconds;
  if (fHold < 0.0f) fHold = 0.0f;
  const bool stopped = psDirectorTarget && psDirectorTarget->fSpeed <= kStoppedSpeed;
  if (fHold == 0.0f || stopped) PickTarget(*this);
}

void CReplay::FollowPendingEvent() {
  if (!bDirector || iPendingEvent < 0) return;
  CBike* target = psDirectorTarget;
  if (!target) {
    DropEvent(*this);
    return;
  }
  float t = fTime;
  CameraMng* m = FirstManager(*this);
  const bool tv = m && InTvMode(*m);
  const bool inSight = tv ? TvCameraShows(*m, *target) : InLineOfSight(*this, *target);
  if (!inSight) {
    t = std::max(0.0f, t - kReplayLead);
    if (!(t >= fNoReplayBefore) || GetDuration() < t) {
      DropEvent(*this);
      return;
    }
    StartReplayAt(*this, t);
  } else if (tv) {
    DropEvent(*this);  // the camera shows it already
    return;
  }
  if (m) {
    psFollowedBefore = m->psTarget;
    m->SetTarget(target, true);
  }
  iPendingEvent = -1;
  fHold = fPendingHold;
  fNoReplayBefore = t + fPendingHold;
}
