/*
 * Answers session calls from public fields, with no network behind them, and keeps the arguments
 * so that a test can check them afterwards. Address, create and enumeration answers come from
 * lists that Next works through, while the other answers are single fields or fixed values.
 * Enumerations run their callback before they return, so the caller has its results at once. The
 * main steps are logged by name in calls, in the order they came; sent data goes to its own list
 * instead.
 */
#pragma once
// A session library whose answers a test sets and whose calls it records.
#include <cstring>
#include <string>
#include <vector>

#include "platform/hollink/hollink.h"

class ScriptedRuxel : public Ruxel {
 public:
  std::vector<std::string> calls;
  std::int32_t startAnswer = hollink::kStarted;
  std::vector<std::int32_t> addressAnswers;  // in turn; the last repeats
  // An empty list here or in the other two answer lists means kDone on every call.
  std::vector<std::int32_t> createAnswers;
  std::vector<std::int32_t> enumAnswers;
  std::int32_t joinAnswer = hollink::kDone;
  std::uint32_t localId = 0;
  std::uint32_t lastCreateFlags = 0;
  stRuxelSessionRequest lastRequest = {};
  std::u16string lastName, lastPlayer;
  stRuxelPlayer players[16] = {};
  std::vector<stRuxelSession> sessions;  // what an enumeration reports
  stRuxelService service = {};
  GUID addressType = NTSVC_INet;
  std::vector<std::string> sent;  // data, as "to:bytes"
  stRuxelSession lastSetDesc = {};
  // When set, it points at a flag that the destructor raises, so a test can see that the library
  // was deleted. The flag has to outlive this object.
  bool* deleted = nullptr;

  ScriptedRuxel() {
    service.dwAddressTypes = 1;
    service.pguidAddressTypes = &addressType;
  }
  ~ScriptedRuxel() override {
    if (deleted) *deleted = true;
  }

  // Clears all 16 slots before it fills the given ones, so a second call replaces the first. Slots
  // must be 0 to 15, and each id starts equal to its slot; a test may change it afterwards.
  void SetActive(std::initializer_list<int> slots) {
    for (auto& p : players) p = stRuxelPlayer{};
    for (int s : slots) {
      players[s].bState = 1;
      players[s].bId = static_cast<std::uint8_t>(s);
    }
  }

  // The callback isn't kept, so no message arrives on its own; tests call NetMessageProc
  // themselves.
  std::int32_t StartupNetwork(RuxelMessageProc) override {
    calls.push_back("StartupNetwork");
    return startAnswer;
  }
  std::int32_t EnumerateServices(RuxelServiceProc proc, void* ctx) override {
    calls.push_back("EnumerateServices");
    proc(&service, 0, ctx);
    return hollink::kDone;
  }
  std::int32_t CreateNetworkAddress(const stRuxelAddressElement* e, std::int32_t count, void* buffer,
                                    std::uint32_t* size) override {
    // The two names tell a call without a buffer from the one that passes it.
    calls.push_back(buffer ? "CreateNetworkAddress(buffer)" : "CreateNetworkAddress");
    elements.assign(e, e + count);
    // The copied elements still point at the caller's data, so the address in the second one is
    // copied out while that data exists.
    if (!elements.empty() && elements.size() > 1)
      host = *static_cast<const stRuxelInetAddress*>(elements[1].pData);
    *size = 40;
    return Next(&addressAnswers, hollink::kDone);
  }
  std::int32_t SetupConnection(const void*, const GUID&, void*) override {
    calls.push_back("SetupConnection");
    return hollink::kDone;
  }
  std::int32_t EnumerateSessions(std::uint32_t, RuxelSessionProc proc, std::uint32_t flags, void* ctx) override {
    calls.push_back("EnumerateSessions(" + std::to_string(flags) + ")");
    // A stop returns before Next, so it uses up no scripted answer and reports no sessions.
    if (flags & hollink::kEnumStop) return hollink::kDone;
    const std::int32_t r = Next(&enumAnswers, hollink::kDone);
    if (r == hollink::kDone)
      for (const auto& s : sessions) proc(&s, ctx);
    return r;
  }
  std::int32_t CreateSession(std::uint32_t* id, const char16_t* name, const char16_t* player,
                             const stRuxelSessionRequest* request, std::uint32_t flags) override {
    calls.push_back("CreateSession");
    lastCreateFlags = flags;
    lastRequest = *request;
    lastName = name;
    lastPlayer = player;
    *id = localId;
    return Next(&createAnswers, hollink::kDone);
  }
  std::int32_t JoinSession(const stRuxelSession*, std::uint32_t* id, const char16_t* player,
                           const stRuxelSessionRequest* request) override {
    calls.push_back("JoinSession");
    lastPlayer = player;
    lastRequest = *request;
    // A join that fails or is still pending leaves the caller's id as it was, whereas
    // CreateSession writes it whatever the answer.
    if (joinAnswer == hollink::kDone) *id = localId;
    return joinAnswer;
  }
  std::int32_t DestroySession() override {
    calls.push_back("DestroySession");
    return hollink::kDone;
  }
  std::int32_t SendChat(std::uint32_t, const char16_t*, std::uint32_t, void*) override { return hollink::kDone; }
  std::int32_t SendData(std::uint32_t to, const void* data, std::int32_t length, std::uint32_t, void*) override {
    // The explicit length keeps zero bytes, so a token is recorded with its terminator.
    sent.push_back(std::to_string(to) + ":" + std::string(static_cast<const char*>(data), length));
    return hollink::kDone;
  }
  std::int32_t GetPlayerInfo(stRuxelPlayer* out, std::int32_t count) override {
    calls.push_back("GetPlayerInfo");
    for (int i = 0; i < count && i < 16; ++i) out[i] = players[i];
    return hollink::kDone;
  }
  std::int32_t GetSessionDesc(stRuxelSession* s) override {
    *s = stRuxelSession{};
    s->dwSize = 164;
    return hollink::kDone;
  }
  std::int32_t SetSessionDesc(const stRuxelSession* s, std::uint32_t size) override {
    lastSetDesc = *s;
    return size == 164 ? hollink::kDone : hollink::kErrInvalidParams;
  }
  std::int32_t EnableNewPlayers(bool) override { return hollink::kDone; }
  std::int32_t DumpPlayer(std::uint32_t) override { return hollink::kDone; }
  std::int32_t ShutdownNetwork() override {
    calls.push_back("ShutdownNetwork");
    return hollink::kDone;
  }

  // Compares whole names: "CreateNetworkAddress" doesn't count the calls with a buffer, and an
  // enumeration has to be given with its flags, as in "EnumerateSessions(0)".
  int Count(const std::string& call) const {
    int n = 0;
    for (const auto& c : calls) n += c == call ? 1 : 0;
    return n;
  }

  std::vector<stRuxelAddressElement> elements;
  stRuxelInetAddress host = {};

 private:
  // Takes answers from the front but never removes the last: {a, b} gives a, b, b and so on.
  static std::int32_t Next(std::vector<std::int32_t>* answers, std::int32_t otherwise) {
    if (answers->empty()) return otherwise;
    const std::int32_t r = answers->front();
    if (answers->size() > 1) answers->erase(answers->begin());
    return r;
  }
};
