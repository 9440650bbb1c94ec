// The network race client: the frame loop with confirmation, rollback and prediction, and the
// handling of the peers' messages.
#include "race/net/net_race_client.h"

#include <algorithm>
#include <new>

#include "platform/win32/time.h"
#include "race/host_services.h"
#include "race/core/component_factory.h"
#include "race/net/net_cameras.h"

namespace {

// Messages from this id are accepted on behalf of other players, and its quit ends the session for
// the clients.
constexpr std::uint32_t kHostId = 0;
// How often the host repeats another player's quit; a repeat only stores the same frame again at
// the receiver.
constexpr int kQuitRelays = 4;
constexpr float kFrameSeconds = 0.1f;
// A length no network manager holds; such a message is left where it is.
constexpr std::int32_t kUntakeable = 1 << 20;
constexpr std::uint32_t kSyncFirstSendMs = 1000;
constexpr std::uint32_t kSyncSendIntervalMs = 500;
constexpr int kSyncSends = 10;

// Widens a frame number so that differences can go negative and sums cannot wrap: 3 - 5 gives -2
// here, but 4294967294 in unsigned arithmetic.
std::int64_t Signed(std::uint32_t v) { return static_cast<std::int64_t>(v); }

}  // namespace

ITaviComponent* CreateNetRaceComponent() { return new (std::nothrow) CNetRaceClient; }

// Each queue gets room for one input beyond its capacity because TakeInput inserts before it drops
// the oldest. The quit frames start at -1, since 0 is a real frame.
CNetRaceClient::CNetRaceClient() {
  for (auto& q : asQueues) q.reserve(kNetQueueCapacity + 1);
  std::fill(std::begin(aiQuitFrame), std::end(aiQuitFrame), -1);
}

// ResetNet writes to the controls of an attached race, so that race must still exist here.
CNetRaceClient::~CNetRaceClient() { ResetNet(); }

// The reset runs while the previous race is still attached. The expected player count is taken
// afterwards and then drops by one for each confirmed quit.
void CNetRaceClient::AttachRace(CRace* race) {
  ResetNet();
  CRaceClient::AttachRace(race);
  iExpectedPlayers = psNetwork ? psNetwork->GetPlayerCount() : 0;
}

void CNetRaceClient::Reserved(std::int32_t, std::int32_t, std::int32_t) {}
// The pointer is kept and written when the start synchronisation completes, so it must stay valid
// until then; null is accepted.
void CNetRaceClient::SetFrameClock(DWORD* clock) { pdwFrameClock = clock; }

// The newest frame is still being stepped and is not counted: current 12 and confirmed 10 give 1.
// With both equal the result is -1.
std::int32_t CNetRaceClient::GetFramesPending() {
  return static_cast<std::int32_t>(dwCurrentFrame - dwConfirmedFrame - 1);
}

bool CNetRaceClient::CountStep(std::int32_t steps) {
  dwSteps += static_cast<std::uint32_t>(steps);
  return true;
}

void CNetRaceClient::SetLocalOut(bool out) { bLocalOut = out ? 1 : 0; }
bool CNetRaceClient::IsLocalOut() { return bLocalOut != 0; }

// Clearing bSyncDone sends the next Update with a step due back through StartSync. The snapshot
// itself stays in memory until StartSync saves a new one.
void CNetRaceClient::ResetNet() {
  ClearQueues();
  dwCurrentFrame = dwConfirmedFrame = 0;
  std::fill(std::begin(aiHighestFrame), std::end(aiHighestFrame), 0);
  std::fill(std::begin(aiQuitFrame), std::end(aiQuitFrame), -1);
  bSyncBegun = bSyncDone = 0;
  dwLastResendRequest = timeGetTime();
  bLocalOut = bSessionLost = bSnapshotCurrent = 0;
  // The frame words start again with the frames, or a lost input after a restart would not
  // be asked for until the old frame came round again.
  for (std::int32_t i = 0; i < NumBikes(); ++i) {
    if (stPlayerControls* c = Controls(i)) c->iNetFrame = 0;
  }
}

// --- race access ---

std::int32_t CNetRaceClient::NumBikes() const {
  return (psRace && psRace->psSettings && psRace->psBikes) ? psRace->NumBikes() : 0;
}

CBike* CNetRaceClient::Bike(std::int32_t i) const { return &psRace->psBikes[i]; }

stPlayerControls* CNetRaceClient::Controls(std::int32_t i) const { return psRace->psSettings->psBikes[i].psPlayer; }

bool CNetRaceClient::IsPlayerOfRace(std::uint32_t id) const {
  if (id >= kNetMaxPlayers) return false;
  for (std::int32_t i = 0; i < NumBikes(); ++i) {
    const stPlayerControls* c = Controls(i);
    if (c && static_cast<std::uint32_t>(c->iNetPlayerId) == id) return true;
  }
  return false;
}

bool CNetRaceClient::IsHost() const { return psNetwork && psNetwork->IsHost(); }
// Without a network this gives kNetMaxPlayers, one past the last valid id, which the range checks
// refuse.
std::uint32_t CNetRaceClient::MyId() const { return psNetwork ? psNetwork->GetMyId() : kNetMaxPlayers; }

std::int32_t CNetRaceClient::LocalEntry() const {
  const std::uint32_t me = MyId();
  for (std::int32_t i = 0; i < NumBikes(); ++i) {
    const stPlayerControls* c = Controls(i);
    if (c && static_cast<std::uint32_t>(c->iNetPlayerId) == me) return i;
  }
  return -1;
}

// --- the frame loop ---

std::int32_t CNetRaceClient::Update(float elapsed) {
  if (bSessionLost) return kNetSessionLost;
  if (!psRace || !psNetwork || psRace->bPaused) return CRaceClient::Update(elapsed);
  fAccumulator = fAccumulator + elapsed;
  float simulated = 0.0f;
  while (fAccumulator >= kStepSeconds) {
    // The simulation begins with a later call even when the synchronisation completes in this one.
    if (!bSyncDone) return StartSync();
    if (PreStep()) {
      const std::int32_t code = BeginFrame();
      if (code) return code;
    }
    // A step counts as predicted unless every expected input for its frame was known when the
    // frame began.
    psRace->SetPredicting(!bSnapshotCurrent);
    Step();
    CountStep(1);
    fAccumulator = fAccumulator - kStepSeconds;
    simulated = simulated + kStepSeconds;
  }
  UpdateCameras(simulated);
  FrameUpdate(simulated);
  return 0;
}

// Polled once per Update rather than waiting in a loop, so the caller keeps running. The state at
// the moment everyone is ready becomes the first snapshot, from which the first rollback starts.
std::int32_t CNetRaceClient::StartSync() {
  const std::uint32_t now = timeGetTime();
  if (!bSyncBegun) {
    psNetwork->BeginReadySync();
    dwSyncStart = now;
    bSyncBegun = 1;
  }
  const std::int32_t ready = psNetwork->PollReadySync();
  if (ready == 1) {
    SaveSnapshot();
    dwConfirmedFrame = dwCurrentFrame;
    if (pdwFrameClock) *pdwFrameClock = timeGetTime();
    bSyncDone = 1;
    // The wait is no race time: what piled up meanwhile is not simulated.
    fAccumulator = 0.0f;
    return 0;
  }
  // The unsigned difference stays right when the millisecond clock wraps round.
  if (ready == 2 || now - dwSyncStart >= kNetStartTimeoutMs) {
    bSessionLost = 1;
    return kNetSessionLost;
  }
  return 0;
}

// The order matters: the own input must be queued before it can be sent or collected, and received
// inputs must be in before frames are confirmed. Only then is the next frame's input applied and
// the counter raised, so the frame being stepped is dwCurrentFrame - 1.
std::int32_t CNetRaceClient::BeginFrame() {
  QueueLocalInput();
  SendNewInputs();
  std::int32_t code = ReceiveAll();
  // Also once a frame: a silent peer sends nothing that would trigger the check.
  if (!code) code = CheckLag();
  bool rolledBack = false;
  if (!code) code = ConfirmFrames(&rolledBack);
  if (code) return code;
  // A rollback leaves the race at the confirmed frame, so the later frames are run again. With
  // confirmed 10 and current 12, frames 10 and 11 are repeated and the cameras advance 0.2 s. When
  // both are equal the race is already level.
  if (rolledBack && dwConfirmedFrame < dwCurrentFrame) {
    const float seconds = Repredict();
    UpdateCameras(seconds);
    FrameUpdate(seconds);
  }
  // Set only if nothing older is unconfirmed and all inputs for this frame are held. The live
  // state after the frame is then the confirmed state, and ConfirmFrames can save it without
  // simulating again.
  bSnapshotCurrent = (dwCurrentFrame == dwConfirmedFrame && CollectFrame(dwCurrentFrame, false)) ? 1 : 0;
  ApplyFrameInputs(dwCurrentFrame);
  ++dwCurrentFrame;
  CatchUp();
  return 0;
}

// The own input goes through the same queue as the peers' inputs, so confirmation and prediction
// treat it alike. Setting iNetFrame to its frame is what makes SendNewInputs find it due.
void CNetRaceClient::QueueLocalInput() {
  const std::int32_t i = LocalEntry();
  if (i < 0) return;
  CBike* bike = Bike(i);
  bike->SetOut(bLocalOut != 0);
  TakeInput({dwCurrentFrame, static_cast<std::uint8_t>(MyId()), 0, bike->GetInput()});
  Controls(i)->iNetFrame = static_cast<std::int32_t>(dwCurrentFrame);
}

// Every input of a sender's current frame word, or resent, that this machine has not passed
// on yet goes to every other player but its owner: a client's own, and at the host everyone's.
void CNetRaceClient::SendNewInputs() {
  const bool host = IsHost();
  for (std::int32_t i = 0; i < NumBikes(); ++i) {
    const stPlayerControls* c = Controls(i);
    if (!c || (c->iRemotePlayer && !host)) continue;
    const std::uint32_t id = static_cast<std::uint32_t>(c->iNetPlayerId);
    if (id >= kNetMaxPlayers) continue;
    for (stNetQueued& q : asQueues[id]) {
      stNetInput& m = q.sMessage;
      const bool due = m.dwFrame == static_cast<std::uint32_t>(c->iNetFrame) || (m.bFlags & NET_INPUT_RESENT);
      if (!due || (m.bFlags & NET_INPUT_SENT_ON)) continue;
      // The flags change before the send, so a later pass skips this input. The copy on the wire
      // carries the sent-on bit too, which the receiver strips in TakeInput.
      m.bFlags = static_cast<std::uint8_t>((m.bFlags | NET_INPUT_SENT_ON) & ~NET_INPUT_RESENT);
      q.bSendTimed = false;
      SendToOthers(m);
    }
  }
}

// Empties the network's queue, or stops at the first message that ends or restarts the session.
// The call without a buffer is there for the length, the second takes the message.
std::int32_t CNetRaceClient::ReceiveAll() {
  for (;;) {
    std::int32_t length = 0;
    std::uint32_t sender = 0;
    if (!psNetwork->Receive(nullptr, &length, &sender, kNetAnySender)) return 0;
    if (length < 0 || length > kUntakeable) return 0;
    unsigned char* buffer = abReceive;
    // An oversized message is still read in full, because leaving it would block the ones behind
    // it.
    if (static_cast<std::size_t>(length) > sizeof(abReceive)) {
      oversized_.resize(static_cast<std::size_t>(length));
      buffer = oversized_.data();
    }
    if (!psNetwork->Receive(buffer, &length, &sender, kNetAnySender)) return 0;
    if (static_cast<std::size_t>(length) > kNetMaxMessage) continue;  // longer than any valid one
    const std::int32_t code = HandleMessage(buffer, length, sender);
    if (code) return code;
  }
}

// A difference of kNetMaxLag already ends the session. This machine then announces its own quit,
// and later Updates return at their first check.
std::int32_t CNetRaceClient::CheckLag() {
  if (Signed(dwCurrentFrame) - Signed(dwConfirmedFrame) < kNetMaxLag) return 0;
  SendQuit();
  return kNetSessionLost;
}

// Advances one frame at a time and stops at the first with an input missing. The snapshot always
// belongs to the start of dwConfirmedFrame, so the counter and the snapshot move together.
std::int32_t CNetRaceClient::ConfirmFrames(bool* rolledBack) {
  while (dwConfirmedFrame < dwCurrentFrame && CollectFrame(dwConfirmedFrame, true)) {
    if (!bSnapshotCurrent) {
      SimulateConfirmed();
      *rolledBack = true;
      // Picks up what arrived while the frame was simulated again, which may let the loop confirm
      // further in the same pass.
      const std::int32_t code = ReceiveAll();
      if (code) return code;
    }
    // The flag vouches for a single frame; any further frame in this loop must be simulated from
    // the snapshot.
    bSnapshotCurrent = 0;
    // Done after the quit frame has run and before the snapshot is saved. With 4 expected players
    // and a quit at frame 30, frame 30 needs three inputs plus the quit, and frame 31 needs three
    // inputs.
    for (std::int32_t i = 0; i < NumBikes(); ++i) {
      if (aiQuitFrame[i] != static_cast<std::int32_t>(dwConfirmedFrame)) continue;
      Bike(i)->SetAutopilot(true);
      Bike(i)->SetOut(false);
      --iExpectedPlayers;
    }
    ++dwConfirmedFrame;
    SaveSnapshot();
    CountStep(1);
    // Called after the snapshot is saved, with the number of the frame just confirmed.
    if (onConfirmed) onConfirmed(dwConfirmedFrame - 1);
  }
  return 0;
}

// The confirmed frame again from the snapshot, with every rider's known input.
void CNetRaceClient::SimulateConfirmed() {
  // Discards everything predicted since the last confirmed frame; the caller has to bring the race
  // forward again.
  LoadSnapshot();
  psRace->SetPredicting(false);
  for (std::int32_t i = 0; i < NumBikes(); ++i) {
    const stPlayerControls* c = Controls(i);
    if (c && static_cast<std::uint32_t>(c->iNetPlayerId) < kNetMaxPlayers)
      Bike(i)->SetInput(asSlots[c->iNetPlayerId].sInput);
  }
  SimulateFrame();
  UpdateCameras(kFrameSeconds);
  FrameUpdate(kFrameSeconds);
}

// Fills the slots of `frame`; true when every expected player's input is there. With
// requests, missing inputs may be asked for again and a rider who quit at this frame becomes
// a CPU rider, counting as present.
bool CNetRaceClient::CollectFrame(std::uint32_t frame, bool requests) {
  std::int32_t present = 0;
  for (std::int32_t i = 0; i < NumBikes(); ++i) {
    // Tested before the controls, because the first pass removes them. If another input is still
    // missing, a later pass over the same frame must count the quitter as present again.
    if (requests && aiQuitFrame[i] == static_cast<std::int32_t>(frame)) {
      psRace->psSettings->psBikes[i].psPlayer = nullptr;
      ++present;
      continue;
    }
    stPlayerControls* c = Controls(i);
    if (!c || static_cast<std::uint32_t>(c->iNetPlayerId) >= kNetMaxPlayers) continue;
    const stNetQueued* q = Find(static_cast<std::uint32_t>(c->iNetPlayerId), frame);
    if (q) {
      asSlots[c->iNetPlayerId] = q->sMessage;
      ++present;
      // For a remote rider iNetFrame is the next frame expected from him. It moves only when
      // exactly that frame is collected, so a gap holds it back and the lateness tests see the
      // gap.
      if (c->iRemotePlayer && c->iNetFrame == static_cast<std::int32_t>(frame)) c->iNetFrame = static_cast<std::int32_t>(frame + 1);
    } else if (requests) {
      RequestResend(i);
    }
  }
  return present == iExpectedPlayers;
}

// Starts from the state after the last confirmed frame and runs up to, but not including,
// dwCurrentFrame. Inputs that have arrived since the first prediction are used this time.
float CNetRaceClient::Repredict() {
  float seconds = 0.0f;
  for (std::uint32_t f = dwConfirmedFrame; f < dwCurrentFrame; ++f) {
    psRace->SetPredicting(true);
    ApplyFrameInputs(f);
    SimulateFrame();
    seconds = seconds + kFrameSeconds;
  }
  return seconds;
}

// Every human rider gets his input for `frame`; one without keeps his last word, or is ridden
// by the CPU rider once he is kNetPredictFrames late.
void CNetRaceClient::ApplyFrameInputs(std::uint32_t frame) {
  for (std::int32_t i = 0; i < NumBikes(); ++i) {
    const stPlayerControls* c = Controls(i);
    if (!c || static_cast<std::uint32_t>(c->iNetPlayerId) >= kNetMaxPlayers) continue;
    CBike* bike = Bike(i);
    if (const stNetQueued* q = Find(static_cast<std::uint32_t>(c->iNetPlayerId), frame)) {
      bike->SetInput(q->sMessage.sInput);
    } else if (Signed(dwCurrentFrame) - c->iNetFrame < kNetPredictFrames) {
      bike->dwFlags &= ~BIKE_AUTOPILOT;
    } else {
      bike->dwFlags |= BIKE_AUTOPILOT;
    }
  }
}

// A peer ahead of us: its frames are simulated at once, predicted, until we are level.
float CNetRaceClient::CatchUp() {
  std::int32_t highest = 0;
  for (std::uint32_t id = 0; id < kNetMaxPlayers; ++id) highest = std::max(highest, aiHighestFrame[id]);
  float seconds = 0.0f;
  if (Signed(dwCurrentFrame) < highest) bSnapshotCurrent = 0;  // the frame is now predicted
  while (Signed(dwCurrentFrame) < highest) {
    psRace->SetPredicting(true);
    SimulateFrame();
    UpdateCameras(kFrameSeconds);
    FrameUpdate(kFrameSeconds);
    seconds = seconds + kFrameSeconds;
    QueueLocalInput();
    SendNewInputs();
    ApplyFrameInputs(dwCurrentFrame);
    ++dwCurrentFrame;
  }
  return seconds;
}

// Runs one network frame in a single call, where Update spreads the same ticks over elapsed time.
void CNetRaceClient::SimulateFrame() {
  for (std::uint32_t k = 0; k < kTicksPerNetFrame; ++k) {
    Step();
    CountStep(1);
  }
}

// --- snapshot ---

void CNetRaceClient::SaveSnapshot() {
  sSnapshot.full.resize(psRace->FullStateSize());
  sSnapshot.camera.resize(NetCameraStateSize(psCameras));
  sSnapshot.contact.resize(psRace->ContactStateSize());
  sSnapshot.input.resize(psRace->InputStateSize());
  psRace->SaveFullState(sSnapshot.full.data());
  SaveNetCameraState(psCameras, sSnapshot.camera.data());
  psRace->SaveContactState(sSnapshot.contact.data());
  psRace->SaveInputState(sSnapshot.input.data());
}

void CNetRaceClient::LoadSnapshot() {
  // Nothing has been saved yet, so the race is left as it is.
  if (sSnapshot.full.empty()) return;
  psRace->LoadFullState(sSnapshot.full.data());
  LoadNetCameraState(psCameras, sSnapshot.camera.data());
  psRace->LoadContactState(sSnapshot.contact.data());
  psRace->LoadInputState(sSnapshot.input.data());
}

// --- queues ---

const stNetQueued* CNetRaceClient::FindQueued(std::uint32_t player, std::uint32_t frame) const {
  if (player >= kNetMaxPlayers) return nullptr;
  const std::vector<stNetQueued>& q = asQueues[player];
  auto it = std::lower_bound(q.begin(), q.end(), frame,
                             [](const stNetQueued& n, std::uint32_t f) { return n.sMessage.dwFrame < f; });
  return (it != q.end() && it->sMessage.dwFrame == frame) ? &*it : nullptr;
}

stNetQueued* CNetRaceClient::Find(std::uint32_t player, std::uint32_t frame) {
  return const_cast<stNetQueued*>(FindQueued(player, frame));
}

void CNetRaceClient::ClearQueues() {
  for (std::uint32_t id = 0; id < kNetMaxPlayers; ++id) {
    // Clearing keeps the memory reserved in the constructor.
    asQueues[id].clear();
    aiQueueLength[id] = 0;
  }
}

// --- messages ---

bool CNetRaceClient::Judge(const unsigned char* data, std::int32_t length, std::uint32_t sender,
                           stNetMessage* out) const {
  if (length < 0 || !DecodeNetMessage(data, static_cast<std::size_t>(length), out)) return false;
  return JudgeMessage(*out, sender);
}

bool CNetRaceClient::JudgeMessage(const stNetMessage& m, std::uint32_t sender) const {
  if (sender >= kNetMaxPlayers) return false;
  // A frame far ahead would raise aiHighestFrame, and CatchUp would simulate all the way to it.
  const auto tooFar = [&](std::uint32_t frame) { return Signed(frame) > Signed(dwCurrentFrame) + kNetMaxLag; };
  // What a player owns comes from him, or relayed by the host.
  const auto owned = [&](std::uint32_t owner) { return owner == sender || sender == kHostId; };
  switch (m.bCode) {
    case NET_MSG_INPUT: {
      const std::uint32_t id = m.sInput.bPlayer;
      // This machine's own input is never taken from the network, not even when the host relays
      // it.
      return IsPlayerOfRace(id) && id != MyId() && owned(id) && !tooFar(m.sInput.dwFrame);
    }
    case NET_MSG_RESEND:
      return IsPlayerOfRace(m.sResend.dwPlayer) && IsPlayerOfRace(m.sResend.dwRequester) && !tooFar(m.sResend.dwFirst);
    case NET_MSG_QUIT:
      return IsPlayerOfRace(m.sQuit.dwPlayer) && owned(m.sQuit.dwPlayer) && !tooFar(m.sQuit.dwFrame);
    default:
      return true;  // 40 and 65 carry nothing to judge
  }
}

std::int32_t CNetRaceClient::HandleMessage(const unsigned char* data, std::int32_t length, std::uint32_t sender) {
  stNetMessage m;
  if (!Judge(data, length, sender, &m)) return 0;
  return HandleJudged(m, sender);
}

// A non-zero result stops ReceiveAll. A sync request returns before the lag check because a
// successful restart has set both frame counters to 0; this machine's own sync message is ignored.
std::int32_t CNetRaceClient::HandleJudged(const stNetMessage& m, std::uint32_t sender) {
  std::int32_t code = 0;
  switch (m.bCode) {
    case NET_MSG_SYNC:
      return sender == MyId() ? 0 : TakeSync();
    case NET_MSG_RESEND:
      TakeResend(m.sResend);
      return 0;
    case NET_MSG_INPUT:
      TakeInput(m.sInput);
      break;
    case NET_MSG_QUIT:
      code = TakeQuit(m.sQuit);
      break;
    default:
      break;
  }
  return code ? code : CheckLag();
}

// The copy's "sent on" bit is this machine's own: a received input has not been passed on here.
void CNetRaceClient::TakeInput(const stNetInput& m) {
  const std::uint32_t id = m.bPlayer;
  const std::uint8_t flags = static_cast<std::uint8_t>(m.bFlags & ~NET_INPUT_SENT_ON);
  // The first input held for a frame stays; a second copy never changes it. A resent copy only
  // renews the flags, so SendNewInputs passes the input on once more.
  if (stNetQueued* held = Find(id, m.dwFrame)) {
    if (m.bFlags & NET_INPUT_RESENT) {
      held->sMessage.bFlags = flags;
      held->bSendTimed = false;
    }
    return;
  }
  std::vector<stNetQueued>& q = asQueues[id];
  auto it = std::upper_bound(q.begin(), q.end(), m.dwFrame,
                             [](std::uint32_t f, const stNetQueued& n) { return f < n.sMessage.dwFrame; });
  stNetInput copy = m;
  copy.bFlags = flags;
  q.insert(it, {copy, 0, false});
  aiHighestFrame[id] = std::max(aiHighestFrame[id], static_cast<std::int32_t>(m.dwFrame));
  // The oldest frame goes, which can be the one just inserted if it arrived very late.
  if (q.size() > kNetQueueCapacity) q.erase(q.begin());
  aiQueueLength[id] = static_cast<std::int32_t>(q.size());
}

// Blocks the caller until all are ready or the time is up. The restart code makes BeginFrame give
// up its frame, whose numbers no longer apply after the reset.
std::int32_t CNetRaceClient::TakeSync() {
  psNetwork->BeginReadySync();
  const std::uint32_t start = timeGetTime();
  while (timeGetTime() - start < kNetRestartTimeoutMs) {
    if (psNetwork->PollReadySync() == 1) {
      ResetNet();
      return kNetRestarted;
    }
    Sleep(1);
  }
  bSessionLost = 1;
  return kNetSessionLost;
}

// At most one answer per held input per kNetAnswerIntervalMs. The count reaches no further
// than the last input held for that player, and only the inputs held are walked.
void CNetRaceClient::TakeResend(const stNetResend& m) {
  const std::uint32_t me = MyId();
  const bool host = IsHost();
  if (m.dwPlayer != me && !host) return;
  std::vector<stNetQueued>& q = asQueues[m.dwPlayer];
  if (q.empty()) {
    if (host && m.dwPlayer != me) PassOnResend(m);
    return;
  }
  const std::uint64_t first = m.dwFirst;
  // The sum is made in 64 bits so a large count cannot wrap. A request for 4 frames from 7, with 9
  // the last held, ends before 10 and covers 7, 8 and 9.
  const std::uint64_t end = std::min<std::uint64_t>(first + m.dwCount, std::uint64_t(q.back().sMessage.dwFrame) + 1);
  const std::uint32_t now = timeGetTime();
  std::uint64_t held = 0;
  for (stNetQueued& node : q) {
    const std::uint64_t frame = node.sMessage.dwFrame;
    if (frame < first || frame >= end) continue;
    ++held;
    if (node.bSendTimed && now - node.dwSendTime < kNetAnswerIntervalMs) continue;
    node.dwSendTime = now;
    node.bSendTimed = true;
    if (m.dwPlayer == me && !host) {
      // The mark tells the host to pass this input on to the others, although its frame is no
      // longer the current one.
      node.sMessage.bFlags |= NET_INPUT_RESENT;
      SendInput(node.sMessage, kNetToHost);
    } else {
      SendInput(node.sMessage, kNetToAll);
    }
  }
  // Fewer inputs held than frames in the range means a gap. In the range 7 to 9, holding only 7
  // and 9 gives 2 of 3, so the request goes on to the rider.
  if (host && m.dwPlayer != me && end > first && held < end - first) PassOnResend(m);
}

// The host holds not every frame asked for: the rider himself is asked.
void CNetRaceClient::PassOnResend(const stNetResend& m) {
  unsigned char out[kNetResendSize];
  SendRaw(m.dwPlayer, out, EncodeNetResend(m, out));
}

std::int32_t CNetRaceClient::TakeQuit(const stNetQuit& m) {
  const bool host = IsHost();
  if (host && m.dwPlayer != MyId()) {
    unsigned char out[kNetQuitSize];
    const std::size_t n = EncodeNetQuit(m, out);
    for (int k = 0; k < kQuitRelays; ++k) SendRaw(kNetToAll, out, n);
  }
  // Clients send their requests and resent inputs to the host, so its leaving ends the race for
  // them.
  if (!host && m.dwPlayer == kHostId) {
    bSessionLost = 1;
    return kNetSessionLost;
  }
  // Only the frame is noted here. The rider changes over when CollectFrame and ConfirmFrames reach
  // it, so it happens at the same frame on each machine.
  for (std::int32_t i = 0; i < NumBikes(); ++i) {
    const stPlayerControls* c = Controls(i);
    if (c && static_cast<std::uint32_t>(c->iNetPlayerId) == m.dwPlayer) aiQuitFrame[i] = static_cast<std::int32_t>(m.dwFrame);
  }
  return 0;
}

// Asked once the rider is kNetResendFrames late, at most every kNetResendIntervalMs: from the
// frame before the one expected to the last one held.
void CNetRaceClient::RequestResend(std::int32_t entry) {
  const stPlayerControls* c = Controls(entry);
  const std::int64_t expected = c->iNetFrame;
  const std::uint32_t now = timeGetTime();
  if (Signed(dwCurrentFrame) < expected || Signed(dwCurrentFrame) - expected < kNetResendFrames) return;
  // One timer serves all riders, so a request for one also delays the next request for another.
  if (now - dwLastResendRequest < kNetResendIntervalMs) return;
  const std::uint32_t id = static_cast<std::uint32_t>(c->iNetPlayerId);
  // With frame 8 expected and 10 the last held, the request is for 4 frames from 7. With an empty
  // queue it is for frame 7 alone, and an expected frame of 0 starts at 0.
  const std::uint32_t first = expected > 0 ? static_cast<std::uint32_t>(expected - 1) : 0;
  const std::vector<stNetQueued>& q = asQueues[id];
  const std::uint32_t last = q.empty() ? first : std::max(first, q.back().sMessage.dwFrame);
  const stNetResend request = {first, last - first + 1, id, MyId()};
  unsigned char out[kNetResendSize];
  SendRaw(IsHost() ? id : kNetToHost, out, EncodeNetResend(request, out));
  dwLastResendRequest = now;
}

void CNetRaceClient::SendInput(const stNetInput& m, std::uint32_t to) {
  unsigned char out[kNetInputSize];
  SendRaw(to, out, EncodeNetInput(m, out));
}

// One send per player that is neither this machine nor the input's owner.
void CNetRaceClient::SendToOthers(const stNetInput& m) {
  const std::uint32_t me = MyId();
  const std::int32_t players = psNetwork->GetPlayerCount();
  for (std::int32_t k = 0; k < players; ++k) {
    const std::uint32_t id = psNetwork->GetPlayerId(k);
    if (id != me && id != m.bPlayer) SendInput(m, id);
  }
}

void CNetRaceClient::SendRaw(std::uint32_t to, const unsigned char* data, std::size_t length) {
  psNetwork->Send(to, data, static_cast<std::int32_t>(length));
}

// Blocks until all are ready. The request goes out at 1000 ms and then every 500 ms, ten times,
// the last at 5500 ms; at 6000 ms the wait fails and the race state is not reset.
bool CNetRaceClient::SyncStart() {
  if (!psNetwork) return false;
  psNetwork->BeginReadySync();
  const std::uint32_t start = timeGetTime();
  std::uint32_t nextSend = start + kSyncFirstSendMs;
  int sends = 0;
  unsigned char sync[kNetSyncSize];
  EncodeNetSync(sync);
  while (psNetwork->PollReadySync() != 1) {
    // The signed difference keeps the comparison right when the clock wraps round.
    if (static_cast<std::int32_t>(timeGetTime() - nextSend) >= 0) {
      if (sends == kSyncSends) return false;
      SendRaw(kNetToAll, sync, kNetSyncSize);
      ++sends;
      nextSend += kSyncSendIntervalMs;
    }
    Sleep(1);
  }
  ResetNet();
  return true;
}

// A client tells only the host, which relays the quit. The session counts as lost here from now
// on, so Update does no more work.
bool CNetRaceClient::SendQuit() {
  if (!psNetwork) return false;
  const stNetQuit quit = {MyId(), dwCurrentFrame};
  unsigned char out[kNetQuitSize];
  SendRaw(IsHost() ? kNetToAll : kNetToHost, out, EncodeNetQuit(quit, out));
  bSessionLost = 1;
  return true;
}
