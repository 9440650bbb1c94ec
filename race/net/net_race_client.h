#pragma once
// The network race client: every machine simulates the whole race and only the riders' input
// words travel. The race advances in network frames of 10 ticks; each machine keeps a
// confirmed snapshot at the first frame whose inputs are not all known, runs ahead on
// predicted inputs, and rolls back to the snapshot when the missing inputs arrive. The host
// relays inputs and answers resend requests. The game sets psNetwork before attaching.
//
// Every received message is judged whole (its form, ids, owner and frames) before anything
// changes; a refused message changes nothing.
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/win32/win32_types.h"
#include "race/client/race_client.h"
#include "race/net/net_messages.h"
#include "race/race/race.h"

class CNetwork;

// Update's codes besides 0.
constexpr std::int32_t kNetRestarted = 40;
constexpr std::int32_t kNetSessionLost = 115;

// Ticks in one network frame.
constexpr std::uint32_t kTicksPerNetFrame = 10;
// At most this many inputs are held per player; the oldest goes first.
constexpr std::size_t kNetQueueCapacity = 255;
// Frames more than this far ahead of ours are refused; a lag this long ends the session.
constexpr std::uint32_t kNetMaxLag = 256;
// A rider this many frames late is ridden by the CPU rider until his inputs arrive.
constexpr std::uint32_t kNetPredictFrames = 9;
// Missing inputs are requested again once this many frames late, at most every 500 ms.
constexpr std::uint32_t kNetResendFrames = 13;
constexpr std::uint32_t kNetResendIntervalMs = 500;
// One answer per held input per 600 ms.
constexpr std::uint32_t kNetAnswerIntervalMs = 600;
constexpr std::uint32_t kNetStartTimeoutMs = 120000;
constexpr std::uint32_t kNetRestartTimeoutMs = 5000;

// One held input: the message, and when it was last sent in answer to a request.
struct stNetQueued {
  stNetInput sMessage;
  std::uint32_t dwSendTime;
  bool bSendTimed;  // false: not sent in answer since it was last sent on
};

// The confirmed snapshot: the race's full, contact and input states and the first camera
// manager's state, all taken at the start of the confirmed frame.
struct stNetSnapshot {
  std::vector<unsigned char> full;
  std::vector<unsigned char> camera;
  std::vector<unsigned char> contact;
  std::vector<unsigned char> input;
};

class CNetRaceClient : public CRaceClient {
 public:
  CNetRaceClient();
  ~CNetRaceClient() override;  // 6: ResetNet, then the base
  void AttachRace(CRace* race) override;
  std::int32_t Update(float elapsed) override;  // 12: 0, kNetRestarted or kNetSessionLost
  void Reserved(std::int32_t a, std::int32_t b, std::int32_t c) override;  // 15: nothing
  virtual void SetFrameClock(DWORD* clock);  // 26
  virtual std::int32_t GetFramesPending();
  virtual bool CountStep(std::int32_t steps);
  virtual void SetLocalOut(bool out);
  virtual bool IsLocalOut();  // 30
  virtual void ResetNet();
  virtual bool SyncStart();
  virtual bool SendQuit();

  // Steps simulated since creation (CountStep).
  std::uint32_t StepCount() const { return dwSteps; }
  // The input held for `player` at `frame`, or null.
  const stNetQueued* FindQueued(std::uint32_t player, std::uint32_t frame) const;
  // Whether a received message would be taken: its form, and whether it fits this race.
  bool Judge(const unsigned char* data, std::int32_t length, std::uint32_t sender, stNetMessage* out) const;
  // Handles one received message as Receive gave it; 0, or the code Update returns at once.
  std::int32_t HandleMessage(const unsigned char* data, std::int32_t length, std::uint32_t sender);

  // The members, in order.
  std::uint32_t dwCurrentFrame = 0;  // the next frame to begin
  std::vector<stNetQueued> asQueues[kNetMaxPlayers];  // by player id, sorted by frame
  std::int32_t aiQueueLength[kNetMaxPlayers] = {};
  std::int32_t aiHighestFrame[kNetMaxPlayers] = {};
  stNetSnapshot sSnapshot;
  std::uint32_t dwConfirmedFrame = 0;  // the first frame not yet confirmed
  stNetInput asSlots[kNetMaxPlayers] = {};  // the frame being collected
  std::uint8_t bSyncBegun = 0;
  std::uint8_t bSyncDone = 0;
  std::uint8_t bSnapshotCurrent = 0;
  DWORD* pdwFrameClock = nullptr;
  std::uint32_t dwLastResendRequest = 0;
  std::int32_t aiQuitFrame[kMaxBikes];
  std::int32_t iExpectedPlayers = 0;
  std::uint8_t bLocalOut = 0;
  std::uint8_t bSessionLost = 0;
  CNetwork* psNetwork = nullptr;  // set by the game

  // Told of each frame once it is confirmed, with the snapshot standing at the next one (the
  // peer program hashes it).
  std::function<void(std::uint32_t frame)> onConfirmed;

 private:
  std::uint32_t dwSyncStart = 0;
  std::uint32_t dwSteps = 0;
  unsigned char abReceive[kNetMaxMessage] = {};
  std::vector<unsigned char> oversized_;

  // Race access.
  std::int32_t NumBikes() const;
  CBike* Bike(std::int32_t i) const;
  stPlayerControls* Controls(std::int32_t i) const;
  bool IsPlayerOfRace(std::uint32_t id) const;
  bool IsHost() const;
  std::uint32_t MyId() const;
  std::int32_t LocalEntry() const;

  // Update's parts.
  std::int32_t StartSync();
  std::int32_t BeginFrame();
  void QueueLocalInput();
  void SendNewInputs();
  std::int32_t ReceiveAll();
  std::int32_t ConfirmFrames(bool* rolledBack);
  bool CollectFrame(std::uint32_t frame, bool requests);
  void SimulateConfirmed();
  float Repredict();
  void ApplyFrameInputs(std::uint32_t frame);
  float CatchUp();
  void SimulateFrame();
  std::int32_t CheckLag();

  // Snapshot.
  void SaveSnapshot();
  void LoadSnapshot();

  // Queues.
  stNetQueued* Find(std::uint32_t player, std::uint32_t frame);
  void Insert(const stNetInput& m);
  void ClearQueues();

  // Messages.
  bool JudgeMessage(const stNetMessage& m, std::uint32_t sender) const;
  std::int32_t HandleJudged(const stNetMessage& m, std::uint32_t sender);
  void TakeInput(const stNetInput& m);
  std::int32_t TakeSync();
  void TakeResend(const stNetResend& m);
  void PassOnResend(const stNetResend& m);
  std::int32_t TakeQuit(const stNetQuit& m);
  void RequestResend(std::int32_t entry);
  void SendInput(const stNetInput& m, std::uint32_t to);
  void SendToOthers(const stNetInput& m);
  void SendRaw(std::uint32_t to, const unsigned char* data, std::size_t length);
};
