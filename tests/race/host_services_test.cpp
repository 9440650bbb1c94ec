// The five host interfaces keep the operation order both deliverables call them by, and the
// recording fakes that race tests use in their place log and answer as they say.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "race/host_services.h"
#include "tests/fixtures/host_fakes.h"

namespace {

using fixtures::FakeHost;
using fixtures::HostLog;

// Calls the virtual operation at `slot` with zero arguments, as a caller across the border does
// by position (the x86-64 calling convention of this build; no operation takes more than six
// integer arguments).
void CallSlot(void* object, int slot) {
  using Operation = void (*)(void*, void*, void*, void*, void*, void*);
  // An object with virtual functions starts with a pointer to its table, so the address passed in
  // must be that of the interface part itself. Converting to void* adjusts nothing, and a slot
  // past the end of the table would call whatever lies there.
  void** table = *static_cast<void***>(object);
  // Pointer and integer arguments arrive as zero, so the operations reached this way must cope
  // with null. Float arguments are not set at all, and a returned value is dropped.
  reinterpret_cast<Operation>(table[slot])(object, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Finds each slot's name by calling it and reading what the fake logged. `log` must be the one
// that `object` writes to. A slot that logs nothing, or more than one entry, gives "?", which
// matches no expected name.
std::vector<std::string> NamesBySlot(void* object, int count, const HostLog& log) {
  std::vector<std::string> names;
  for (int slot = 0; slot < count; ++slot) {
    const std::size_t before = log.Calls().size();
    CallSlot(object, slot);
    names.push_back(log.Calls().size() == before + 1 ? log.Calls().back().name : "?");
  }
  return names;
}

// Each list is in slot order, counted from 0: "CreateSample" is slot 19 of the sound interface.
// Adding or moving a virtual operation shifts the names after it, and the comparison shows where
// the order first differs.
TEST(HostInterfaces, OperationsSitInTheirFixedOrder) {
  const std::vector<std::string> sound = {
      "GetDriver", "Init", "ReleaseSamples", "RegisterTimer", "SetSampleDirectory", "ProbeProvider",
      "GetProviders", "SelectProvider", "GetFreeSampleHandle", "GetFree3DSampleHandle", "AddSample",
      "RemoveSample", "SetListener", "SetRoomType", "StopAll", "NoOperation", "ResumeAll", "SetMasterVolume",
      "GetMasterVolume", "CreateSample", "DeleteSample", "OpenStream", "CloseStream", "StartStream",
      "StartStreamAtRandom", "TogglePauseStream", "SetStreamVolume", "GetStreamVolume", "SetStreamReverb",
      "GetStreamReverb", "IsStreamPlaying", "PauseStream", "MasterControl", "SetSpeakerType", "UpdateEngine",
      "LoadEngineBank", "SetEngineVoice", "UpdateEngineVoices", "SetEngineVolume", "GetCommentary"};
  const std::vector<std::string> sample = {
      "Load", "SetParams", "GetParams", "Set3DParams", "Get3DParams", "ShareData", "GetData", "Play", "End",
      "Stop", "Resume", "SetRate", "SetVolume", "SetPosition", "SetVelocity", "SetOrientation", "GetRate",
      "SetReverb", "GetDataAgain", "IsPlaying"};
  const std::vector<std::string> commentary = {
      "Clear", "SetSampleDirectory", "SetSoundSystem", "AddEvent", "RemoveEvent", "GetEventName",
      "GetCategoryName", "SetEventName", "GetEventCount", "GetCategoryCount", "AddPhrase", "GetPhraseText",
      "GetVariableText", "SetPhraseText", "GetPhraseFile", "GetVariableFile", "GetPhraseCount",
      "GetVariableCount", "GetPhrase", "RemovePhrase", "LoadPhraseWave", "AddCategory", "RemoveCategory",
      "SetCategoryName", "AddVariable", "RemoveVariable", "SetVariableText", "PlayVariable", "Play", "PlayEvent",
      "Stop", "WriteBinary", "ReadBinary", "WriteScript", "ReadScript", "GetPhraseCategory",
      "GetVariableCountAgain", "IsPlaying", "Queue", "QueueEvent", "Update", "GetDuration", "GetEventDuration",
      "HasQueued", "SetVolume"};
  const std::vector<std::string> input = {"AddBindings",       "RemoveBindings", "Update",          "GetDeviceCaps",
                                          "SetForceFeedback", "IsForceFeedbackOn", "HasForceFeedback"};
  const std::vector<std::string> network = {
      "Startup", "Unsupported", "Connect", "CreateSession", "PollCreateSession", "EnumerateSessions",
      "GetSessionCount", "AddSession", "JoinSession", "DestroySession", "SendChat", "Send", "Receive",
      "ReceiveChat", "Enqueue", "RefreshPlayers", "GetFreeSlots", "GetMyId", "GetPlayerId", "AddService",
      "IsHost", "FindPlayer", "GetPlayerCount", "DecrementPlayerCount", "FindService", "BeginReadySync",
      "PollReadySync", "ResetReadyToken", "GetLocalAddress", "SetHostAddress", "SetPassword", "SetPlayerName",
      "Shutdown", "EnableNewPlayers", "Probe", "IsAvailable", "DumpPlayer", "SetSessionData"};

  FakeHost host;
  // The count must equal the length of the list: a smaller one fails the comparison, a larger one
  // reads past the table. The walk really runs the operations, CreateSample and DeleteSample(null)
  // included.
  EXPECT_EQ(NamesBySlot(&host.sound, 40, host.log), sound);
  // Creating the sample adds a log entry of its own. That does no harm, because NamesBySlot
  // measures the log afresh before each call.
  CSoundSample* s = host.sound.CreateSample();
  EXPECT_EQ(NamesBySlot(s, 20, host.log), sample);
  EXPECT_EQ(NamesBySlot(&host.commentary, 45, host.log), commentary);
  EXPECT_EQ(NamesBySlot(&host.input, 7, host.log), input);
  EXPECT_EQ(NamesBySlot(&host.network, 38, host.log), network);
}

// The repeated slots are the same operations, for any implementation that gives only the first.
TEST(HostInterfaces, RepeatedSlotsAnswerAsTheirFirstOccurrence) {
  // This struct leaves out GetDataAgain on purpose: it compiles only while the interface supplies
  // a body for that slot.
  struct Sample : CSoundSample {
    // Only its address matters, as a non-null value that no other object shares.
    int data = 0;
    void* Load(const char*) override { return nullptr; }
    bool SetParams(const stSampleParams*) override { return true; }
    void GetParams(stSampleParams*) override {}
    bool Set3DParams(const stSample3DParams*) override { return true; }
    void Get3DParams(stSample3DParams*) override {}
    void ShareData(CSoundSample*) override {}
    void* GetData() override { return &data; }
    bool Play(bool) override { return false; }
    void End() override {}
    void Stop() override {}
    void Resume() override {}
    void SetRate(std::int32_t) override {}
    void SetVolume(std::int32_t) override {}
    void SetPosition(float, float, float) override {}
    void SetVelocity(float, float, float) override {}
    void SetOrientation(float, float, float) override {}
    std::int32_t GetRate() override { return 0; }
    void SetReverb(float, float, float) override {}
    bool IsPlaying() override { return false; }
  } sample;
  // The call enters through the interface's own GetDataAgain and must come back to the GetData
  // override above to yield this address.
  EXPECT_EQ(static_cast<CSoundSample&>(sample).GetDataAgain(), &sample.data);

  FakeHost host;
  // A non-zero answer is needed: an unscripted count could be 0 on both sides, and the two would
  // then agree without one forwarding to the other.
  host.commentary.script.Always("GetVariableCount", 6);
  CCommentary& c = host.commentary;
  EXPECT_EQ(c.GetVariableCountAgain(2), c.GetVariableCount(2));
  EXPECT_EQ(c.GetVariableCountAgain(2), 6);
}

TEST(HostFakes, LogCallsWithTheirArgumentsAcrossObjects) {
  FakeHost host;
  CSoundSystem& sound = host.sound;
  sound.SetSampleDirectory("Sfx\\Effects\\");
  CSoundSample* a = sound.CreateSample();
  CSoundSample* b = sound.CreateSample();
  // The log text shows these values in order, from "3D 1" to "reverb 0", except for the empty
  // second member, which does not appear in it.
  stSampleParams p{1, {}, 0, -1, -1, 100, -1, -1, 0.0f};
  a->SetParams(&p);
  EXPECT_NE(a->Load("Crowd_gen.wav"), nullptr);
  b->ShareData(a);
  // Kept in a local so that sample2's GetData is logged before sample1's. Two calls inside one
  // comparison would have no fixed order.
  void* shared = b->GetData();
  EXPECT_EQ(shared, a->GetData());
  sound.SetEngineVoice(3, 1, 7499, 1.5f, 0.0f, -2.0f, 0.0f, 0.0f, 0.0f, 0.1f, 60);
  // The rest stays zero, so the logged text shows where each vector is printed: position as the
  // first triple, up as the last.
  stListenerParams l{};
  l.vPosition[0] = 4.0f;
  l.vUp[1] = -1.0f;
  sound.SetListener(&l);
  sound.DeleteSample(a);
  // Deleting null is still logged but removes nothing: two samples created less one deleted leaves
  // the one live sample expected below.
  sound.DeleteSample(nullptr);
  EXPECT_EQ(host.sound.LiveSamples().size(), 1u);
  EXPECT_EQ(host.sound.GetCommentary(), &host.commentary);

  // Samples are named by order of creation, whichever object logs the call. Strings are logged
  // unescaped, so each doubled backslash here stands for a single one in the log.
  const std::vector<std::string> want = {
      "sound.SetSampleDirectory(\"Sfx\\Effects\\\")",
      "sound.CreateSample()",
      "sound.CreateSample()",
      "sample1.SetParams({3D 1, loop 0 -1 -1, volume 100, pan -1, rate -1, reverb 0})",
      "sample1.Load(\"Crowd_gen.wav\")",
      "sample2.ShareData(sample1)",
      "sample2.GetData()",
      "sample1.GetData()",
      "sound.SetEngineVoice(3, 1, 7499, 1.5, 0, -2, 0, 0, 0, 0.1, 60)",
      "sound.SetListener({4 0 0} {0 0 0} {0 0 0} {0 -1 0})",
      "sound.DeleteSample(sample1)",
      "sound.DeleteSample(null)",
      "sound.GetCommentary()",
  };
  // Comparing the whole log also proves that nothing else was recorded, for instance by
  // LiveSamples.
  EXPECT_EQ(host.log.Texts(), want);
  EXPECT_EQ(host.log.Count("CreateSample"), 2);
}

TEST(HostFakes, AnswerFromTheirScriptThenTheStandingAnswer) {
  FakeHost host;
  CNetwork& net = host.network;
  // Pushed answers are used up one per call, in order, before the standing one applies: 0, 0, then
  // 1 for the calls after that.
  host.network.script.Push("PollReadySync", 0);
  host.network.script.Push("PollReadySync", 0);
  host.network.script.Always("PollReadySync", 1);
  EXPECT_EQ(net.PollReadySync(), 0);
  EXPECT_EQ(net.PollReadySync(), 0);
  EXPECT_EQ(net.PollReadySync(), 1);
  EXPECT_EQ(net.PollReadySync(), 1);
  EXPECT_EQ(net.GetMyId(), 0u);  // unscripted: zero

  host.sound.script.Push("CreateSample", nullptr);  // out of memory once
  EXPECT_EQ(host.sound.CreateSample(), nullptr);
  CSoundSample* s = host.sound.CreateSample();
  ASSERT_NE(s, nullptr);
  // The script is reached through the sound system, yet it governs a sample that already exists.
  // Once the pushed false is spent, Play returns to its unscripted answer, true.
  host.sound.SampleScript().Push("Play", false);
  EXPECT_FALSE(s->Play(true));
  EXPECT_TRUE(s->Play(true));
  host.sound.SampleScript().Always("Load", nullptr);  // every file missing
  EXPECT_EQ(s->Load("Rumble.wav"), nullptr);
}

TEST(HostFakes, NetworkReceiveTakesTheOldestFromTheFilteredSender) {
  FakeHost host;
  CNetwork& net = host.network;
  host.network.Deliver(3, "abc");
  host.network.Deliver(5, "hello");
  host.network.Deliver(3, "de");
  char buf[16] = {};
  // A length no message can have, so the check below proves that Receive wrote it.
  std::int32_t length = -1;
  std::uint32_t sender = 0;
  EXPECT_TRUE(net.Receive(nullptr, &length, &sender, 5));  // length only; stays queued
  EXPECT_EQ(length, 5);
  EXPECT_EQ(host.network.Pending(), 3u);
  // The message from 5 is taken although an older one from 3 is ahead of it: the filter passes
  // over other senders and leaves their messages queued.
  EXPECT_TRUE(net.Receive(buf, &length, &sender, 5));
  EXPECT_EQ(std::string(buf, length), "hello");
  EXPECT_EQ(sender, 5u);
  // Two messages from 3 are still waiting, so the refusal comes from the filter and not from an
  // empty queue.
  EXPECT_FALSE(net.Receive(buf, &length, &sender, 5));
  for (const char* want : {"abc", "de"}) {
    // Stops the test on failure, since the buffer and length would otherwise be left over from an
    // earlier message.
    ASSERT_TRUE(net.Receive(buf, &length, &sender, kNetAnySender));
    EXPECT_EQ(std::string(buf, length), want);
    EXPECT_EQ(sender, 3u);
  }
  EXPECT_FALSE(net.Receive(buf, &length, &sender, kNetAnySender));

  // The zero in the middle shows that the log goes by the length given and not by a terminator:
  // 17, 0 and 255 print as 11, 00 and ff.
  const unsigned char msg[] = {17, 0, 0xFF};
  net.Send(kNetToAll, msg, 3);
  EXPECT_EQ(host.log.Named("Send"), std::vector<std::string>{"network.Send(65535, 1100ff, 3)"});
}

TEST(HostFakes, InputRefusesOutputsRegisteredTwiceAndZeroesNewOnes) {
  FakeHost host;
  CInputDevices& input = host.input;
  stControlBinding bindings[kNumControls] = {};
  bindings[0] = {0, 200, 10, 4};
  float outputs[kNumControls];
  // Filled with something other than zero, so that the check after AddBindings shows the call
  // cleared them.
  for (float& o : outputs) o = 0.5f;
  float force[3] = {};
  EXPECT_TRUE(input.AddBindings(kNumControls, bindings, outputs, force));
  for (float o : outputs) EXPECT_EQ(o, 0.0f);
  EXPECT_FALSE(input.AddBindings(kNumControls, bindings, outputs, force));
  // Still one entry after the refused call. It must hold before element 0 is read below.
  ASSERT_EQ(host.input.Registered().size(), 1u);
  EXPECT_EQ(host.input.Registered()[0].outputs, outputs);
  // The prefix is 35 characters long and ends after the first four values of binding 0, so the
  // remaining bindings are not compared.
  EXPECT_EQ(host.log.Named("AddBindings")[0].substr(0, 35), "input.AddBindings(10, {0 200 10 4, ");
  // Null here drops the registration made with `outputs`, after which the same array is accepted
  // again, this time with no force array.
  input.RemoveBindings(nullptr);
  EXPECT_TRUE(host.input.Registered().empty());
  EXPECT_TRUE(input.AddBindings(kNumControls, bindings, outputs, nullptr));
}

}  // namespace
