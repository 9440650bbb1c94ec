// The time trial: the ghost and telemetry files against bytes laid out by hand, the keep rule,
// a ghost that rides its lap again state for state, the ghost's make without a file, and ghost
// files cut short or holding values no ghost can have.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "race/globals/state_bytes.h"
#include "race/race_globals.h"
#include "race/replay/ghost_client.h"
#include "tests/fixtures/message_box_recorder.h"
#include "tests/fixtures/race/test_race.h"

namespace {

using namespace state_bytes;
using Bytes = std::vector<unsigned char>;

constexpr char kGhostPath[] = "Replays/Sample.ghs";

Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// ---- The files' layouts -------------------------------------------------------------------

// A ghost file assembled word by word: lap 61.25 s, first sample after 7 ticks, make 3 named
// "Ann", a setup whose rake is 24.5, a state of marker bytes, and two input words.
Bytes HandMadeGhost() {
  Bytes b(564 + 8, 0);
  PutF32(&b[0], 61.25f);
  PutI32(&b[4], 7);
  PutU32(&b[8], 0x40u);                  // entry flags
  std::memcpy(&b[12], "Ann", 3);         // name
  PutI32(&b[44], 3);                     // make
  PutF32(&b[8 + 104], 58.5f);            // results tail: the running lap time
  PutI32(&b[8 + 152], 1);                // psPlayer word: set
  PutF32(&b[168], 24.5f);                // setup: rake
  PutI32(&b[168 + 12 + 16], 2);          // front tyre record
  for (int i = 0; i < 300; ++i) b[264 + i] = static_cast<unsigned char>(i);
  const unsigned char words[8] = {255, 0, 0x81, 2, 10, 20, 30, 40};
  std::memcpy(&b[564], words, 8);
  return b;
}

TEST(GhostFile, ReadsTheBytesLaidOutByHand) {
  const Bytes b = HandMadeGhost();
  stGhostHeader h;
  ASSERT_TRUE(DecodeGhostHeader(b.data(), b.size(), &h));
  EXPECT_EQ(h.fLapTime, 61.25f);
  EXPECT_EQ(h.iFirstSampleTicks, 7);
  EXPECT_EQ(h.sEntry.dwFlags, 0x40u);
  EXPECT_STREQ(h.sEntry.szName, "Ann");
  EXPECT_EQ(h.sEntry.iBike, 3);
  EXPECT_EQ(h.sEntry.fLapTime, 58.5f);
  EXPECT_TRUE(h.sLinks.bPlayer);
  EXPECT_FALSE(h.sLinks.bSettings);
  EXPECT_EQ(h.sEntry.psPlayer, nullptr);
  EXPECT_EQ(h.sSetup.fRake, 24.5f);
  EXPECT_EQ(h.sSetup.sFront.iTyre, 2);
  EXPECT_EQ(std::memcmp(h.abState, &b[264], 300), 0);
  ASSERT_EQ(GhostInputCount(b.size()), 2u);
  const stInputWord w0 = GhostInput(b.data(), 0), w1 = GhostInput(b.data(), 1);
  EXPECT_EQ(InputWordBits(w0), InputWordBits(stInputWord{255, 0, 0x81, 2}));
  EXPECT_EQ(InputWordBits(w1), InputWordBits(stInputWord{10, 20, 30, 40}));
  // Written again, the header is the same bytes.
  Bytes again(564, 0);
  stPlayerControls controls = {};
  h.sEntry.psPlayer = &controls;
  EncodeGhostHeader(h, again.data());
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 564), again);
}

TEST(GhostFile, RefusesWhatIsNoGhost) {
  struct Case {
    const char* what;
    std::size_t size;
    std::int32_t make, firstSample;
    bool ghost;
  } cases[] = {
      {"whole", 572, 3, 7, true},         {"no input words", 564, 3, 7, true},
      {"one byte short", 563, 3, 7, false}, {"empty", 0, 3, 7, false},
      {"last make", 572, 5, 7, true},      {"make 6", 572, 6, 7, false},
      {"make -1", 572, -1, 7, false},      {"first sample 0", 572, 3, 0, true},
      {"first sample 9", 572, 3, 9, true}, {"first sample 10", 572, 3, 10, false},
      {"first sample -1", 572, 3, -1, false},
  };
  for (const Case& c : cases) {
    Bytes b = HandMadeGhost();
    PutI32(&b[44], c.make);
    PutI32(&b[4], c.firstSample);
    b.resize(c.size);
    stGhostHeader h;
    h.fLapTime = -5.0f;
    EXPECT_EQ(DecodeGhostHeader(b.data(), b.size(), &h), c.ghost) << c.what;
    if (!c.ghost) {
      EXPECT_EQ(h.fLapTime, -5.0f) << c.what << ": refused, the header stays as it was";
    }
  }
  EXPECT_EQ(GhostInputCount(563), 0u);
  EXPECT_EQ(GhostInputCount(567), 0u);
  EXPECT_EQ(GhostInputCount(571), 1u);
}

TEST(TelemetryFile, NamesPadTheLapWithSpacesAndTheHeaderIsLaidOut) {
  stRaceSettings s = {};
  std::strcpy(s.szTrack, "karrow");
  EXPECT_EQ(TelemetryFileName(s, 1), "Tmp\\karrow.  1");
  EXPECT_EQ(TelemetryFileName(s, 12), "Tmp\\karrow. 12");
  EXPECT_EQ(TelemetryFileName(s, 123), "Tmp\\karrow.123");
  EXPECT_EQ(GhostFileName(s), "Replays\\karrow.ghs");
  // The game keeps its track index in the last bytes of the field: never part of the name.
  std::memcpy(s.szTrack, "abcdefghijklmnop", 16);
  EXPECT_EQ(GhostFileName(s), "Replays\\abcdefghijk.ghs");

  stBikeEntry e = {};
  e.iBike = 4;
  stBikeSetup setup = {};
  setup.sEngine.fRFinal = 3.5f;
  const unsigned char word[4] = {1, 2, 3, 4};
  unsigned char head[kTelemetryHeaderSize];
  EncodeTelemetryHeader(7, word, e, setup, head);
  EXPECT_EQ(GetI32(head), 7);
  EXPECT_EQ(std::memcmp(head + 4, word, 4), 0);
  EXPECT_EQ(GetI32(head + 8 + 36), 4);
  EXPECT_EQ(GetF32(head + 168 + 60 + 28), 3.5f);  // gearing: seven ratios, then the final drive
}

TEST(GhostKeepRule, TheFasterTimedLapIsKept) {
  struct Case {
    float stored, lap;
    bool replaces;
  } cases[] = {
      {0.0f, 0.0f, true},     // the first lap on a track, timed or not
      {0.0f, 62.0f, true},    {60.0f, 0.0f, false},  // an untimed lap never replaces one
      {60.0f, 59.5f, true},   {60.0f, 60.0f, false}, {60.0f, 61.0f, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(LapReplacesGhost(c.stored, c.lap), c.replaces) << c.stored << " then " << c.lap;
}

// ---- The client in a time trial -----------------------------------------------------------

// A time trial of the rider (entry 0, a human) and the ghost (entry 1) on the generated
// circuit. Laps are made short by putting the rider just before the line.
class TimeTrial {
 public:
  explicit TimeTrial(int riderMake = 2, int otherMake = 4) {
    fixtures::TestRaceOptions o;
    o.bikes = 2;
    o.humans = 1;
    o.laps = 50;
    race.reset(new fixtures::TestRace(o));
    settings = race->Settings();
    race->Entry(0).iBike = riderMake;
    race->Entry(1).iBike = otherMake;
    race->Dir().WriteFile("Replays/.keep", "");
    race->Dir().WriteFile("Tmp/.keep", "");
  }
  ~TimeTrial() {
    client.reset();
    race.reset();
  }

  void Begin() {
    client->AttachRace(&race->Race());
    client->Init(&settings, &race->Host().input, &race->Host().sound);
    for (int i = 0; i < 2; ++i) race->Bike(i).sRider.Load(nullptr, nullptr, 0, 0);
    client->Start();
  }

  CBike& Rider() { return race->Bike(0); }
  CBike& Ghost() { return race->Bike(1); }
  int Laps() { return race->Entry(0).iLaps; }

  // One step with the rider's controls scripted from the tick: a throttle that swells and
  // fades, a little steering either way, a touch of brake now and then.
  void Step() {
    const int t = race->Race().GetTick();
    float* c = Rider().afControls;
    for (int k = 0; k < kNumControls; ++k) c[k] = 0.0f;
    c[0] = 0.7f + 0.3f * std::sin(0.013f * static_cast<float>(t));
    const float steer = 0.15f * std::sin(0.021f * static_cast<float>(t));
    c[steer > 0.0f ? 2 : 3] = std::fabs(steer);
    if (t % 170 < 20) c[1] = 0.3f;
    if (parked) {
      c[0] = 0.0f;
      c[1] = 1.0f;
    }
    client->Update(0.01f);
  }
  void Steps(int n) {
    for (int k = 0; k < n; ++k) Step();
  }
  // Bike i at rest `along` metres past the line on lap `lap`, its contacts found afresh there.
  void Put(int i, float along, int lap) {
    race->PutOnLine(i, race->PastFinish(along), lap);
    for (auto& contact : race->Bike(i).asContacts) contact.pPolygon = nullptr;
  }
  // The rider at rest 2 m before the line, so that the next steps start a new lap.
  void BeforeTheLine() { Put(0, -2.0f, Laps()); }
  // Steps until the rider's lap counter moves on (at most 5 s); true when it did.
  bool RideToNewLap() {
    const int laps = Laps();
    for (int k = 0; k < 500; ++k) {
      Step();
      if (Laps() != laps) return true;
    }
    return false;
  }
  // The step after the lap counter moved on: the client meets the new lap.
  void NoteNewLap() { Step(); }

  std::unique_ptr<fixtures::TestRace> race;
  stRaceSettings settings = {};
  std::unique_ptr<CGhostClient> client{new CGhostClient};
  bool parked = false;  // on the brake
};

Bytes State(CBike& b) {
  Bytes s(kStoredBikeStateSize);
  b.SaveState(s.data());
  return s;
}

// Rides the countdown out, then a recorded lap of `lapSteps` steps from the line: gives the
// rider's state after every step of that lap, the first taken in the step the recording began.
std::vector<Bytes> RideRecordedLap(TimeTrial& tt, int lapSteps) {
  tt.Steps(350);
  tt.BeforeTheLine();
  EXPECT_TRUE(tt.RideToNewLap());
  std::vector<Bytes> states;
  EXPECT_FALSE(tt.client->bRecording);
  tt.Step();  // the client meets the new lap and starts recording
  EXPECT_TRUE(tt.client->bRecording);
  states.push_back(State(tt.Rider()));
  for (int k = 1; k < lapSteps; ++k) {
    tt.Step();
    states.push_back(State(tt.Rider()));
  }
  return states;
}

// Ends the recorded lap at once: the rider goes before the line and crosses it, then leaves for
// the far side of the track before the client meets the new lap in the next step. The ghost
// bike waits far down the track until then. So neither rides in the other's slipstream.
void StartNextLap(TimeTrial& tt) {
  tt.Put(1, 1200.0f, tt.Ghost().iLap);
  tt.BeforeTheLine();
  ASSERT_TRUE(tt.RideToNewLap());
  tt.Put(0, 900.0f, tt.Laps());
}

TEST(GhostClient, TheGhostRidesTheRecordedLapStateForState) {
  TimeTrial tt;
  tt.Begin();
  constexpr int kLapSteps = 600;
  const std::vector<Bytes> recorded = RideRecordedLap(tt, kLapSteps);
  StartNextLap(tt);
  EXPECT_FALSE(std::filesystem::exists(tt.race->Dir().Path() + "/" + kGhostPath));
  tt.Step();  // the first lap becomes the ghost and starts again
  ASSERT_TRUE(std::filesystem::exists(tt.race->Dir().Path() + "/" + kGhostPath));
  ASSERT_TRUE(tt.client->IsPlayingGhost());
  EXPECT_TRUE(tt.client->IsGhostShown());
  // Offset 0 is the step in which the ghost began, as the rider's was the step it recorded.
  int compared = 0;
  for (int j = 0; j < kLapSteps && tt.client->IsPlayingGhost(); ++j) {
    if (j > 0) tt.Step();
    if (j % 10 != 0) continue;
    ASSERT_EQ(State(tt.Ghost()), recorded[static_cast<std::size_t>(j)]) << "offset " << j << " ticks";
    ++compared;
  }
  EXPECT_EQ(compared, kLapSteps / 10);
  EXPECT_GT(tt.Ghost().fSpeed, 1.0f) << "the ghost rode";
}

Bytes GhostBytes(TimeTrial& tt) { return ToBytes(tt.race->Dir().ReadFile(kGhostPath)); }

// Rides `steps` steps of a lap started far from the line, then ends it: gives whether the
// stored ghost was replaced by it.
bool LapOfSteps(TimeTrial& tt, int steps) {
  const Bytes before = GhostBytes(tt);
  tt.parked = true;  // waiting out the lap time far from the line
  tt.Steps(steps);
  tt.parked = false;
  StartNextLap(tt);
  tt.NoteNewLap();
  return GhostBytes(tt) != before;
}

TEST(GhostClient, KeepsTheFirstLapThenOnlyAFasterOne) {
  TimeTrial tt;
  tt.Begin();
  RideRecordedLap(tt, 600);
  StartNextLap(tt);
  tt.NoteNewLap();
  const float first = tt.race->Entry(0).fLastLap;
  ASSERT_GT(first, 6.0f);
  Bytes kept = GhostBytes(tt);
  ASSERT_GT(kept.size(), kGhostInputsOffset);
  EXPECT_EQ(GetF32(&kept[0]), first) << "the first lap on the track is the ghost";
  EXPECT_EQ(tt.client->fGhostLapTime, first);

  EXPECT_FALSE(LapOfSteps(tt, 900)) << "a slower lap";
  EXPECT_GT(tt.race->Entry(0).fLastLap, first);
  EXPECT_TRUE(LapOfSteps(tt, 150)) << "a faster lap";
  const float faster = tt.race->Entry(0).fLastLap;
  EXPECT_LT(faster, first);
  kept = GhostBytes(tt);
  EXPECT_EQ(GetF32(&kept[0]), faster);
  EXPECT_EQ(tt.client->fGhostLapTime, faster) << "the new ghost rides at once";
  EXPECT_TRUE(tt.client->IsPlayingGhost());
  EXPECT_FALSE(LapOfSteps(tt, 150 + 300)) << "slower than the new ghost, faster than the first";
}

TEST(GhostClient, WritesTheLapsTelemetryAndTheGhostsHeaderAsRecorded) {
  TimeTrial tt;
  tt.Begin();
  RideRecordedLap(tt, 300);
  StartNextLap(tt);
  tt.NoteNewLap();
  const Bytes ghost = GhostBytes(tt);
  stGhostHeader h;
  ASSERT_TRUE(DecodeGhostHeader(ghost.data(), ghost.size(), &h));
  EXPECT_EQ(h.sEntry.iBike, 2);
  EXPECT_TRUE(h.sLinks.bPlayer);
  EXPECT_STREQ(h.sEntry.szName, "Rider 0");
  EXPECT_GE(h.iFirstSampleTicks, 0);
  EXPECT_LE(h.iFirstSampleTicks, 9);
  // One word at the start and one every 10 ticks after the first sample.
  const std::size_t words = GhostInputCount(ghost.size());
  EXPECT_EQ((ghost.size() - kGhostInputsOffset) % 4, 0u);
  EXPECT_GE(words, 30u);

  // Lap 2's telemetry: its header, then a zero sample every 10 steps.
  const Bytes telemetry = ToBytes(tt.race->Dir().ReadFile("Tmp/Sample.  2"));
  ASSERT_GE(telemetry.size(), kTelemetryHeaderSize + 4);
  EXPECT_EQ(GetI32(&telemetry[0]), 2);
  EXPECT_EQ(Bytes(&telemetry[4], &telemetry[8]), Bytes(&ghost[kGhostInputsOffset], &ghost[kGhostInputsOffset + 4]))
      << "the word the lap's recording began with";
  EXPECT_EQ(Bytes(&telemetry[8], &telemetry[8 + 256]), Bytes(&ghost[8], &ghost[264])) << "entry and setup";
  const std::size_t samples = (telemetry.size() - kTelemetryHeaderSize) / 4;
  EXPECT_NEAR(static_cast<double>(samples), static_cast<double>(words), 2.0);
  for (std::size_t k = kTelemetryHeaderSize; k < telemetry.size(); ++k) ASSERT_EQ(telemetry[k], 0) << k;
}

TEST(GhostClient, WithoutAFileTheGhostStaysHiddenOnTheRidersMake) {
  TimeTrial tt(2, 4);
  tt.Begin();
  EXPECT_EQ(tt.race->Entry(1).iBike, 2);
  EXPECT_EQ(tt.Ghost().psModel, &g_race.asBikeModels[2]);
  EXPECT_EQ(tt.race->Entry(1).dwFlags & 0xC001u, 0xC000u) << "racing, with the ghost flags";
  EXPECT_EQ(tt.race->Entry(1).psPlayer, tt.race->Entry(0).psPlayer);
  tt.Steps(350);
  tt.BeforeTheLine();
  ASSERT_TRUE(tt.RideToNewLap());
  tt.NoteNewLap();
  EXPECT_TRUE(tt.client->bRecording);
  EXPECT_FALSE(tt.client->IsPlayingGhost());
  EXPECT_FALSE(tt.client->IsGhostShown());
  // Unloading gives the game its entry and count back.
  tt.client->Unload(nullptr);
  EXPECT_EQ(tt.settings.iNumBikes, 2);
  EXPECT_EQ(tt.race->Entry(1).iBike, 4);
  EXPECT_EQ(tt.race->Entry(1).psPlayer, nullptr);
}

TEST(GhostClient, TheGhostsMakeComesFromTheFile) {
  TimeTrial tt(2, 4);
  Bytes b = HandMadeGhost();
  PutI32(&b[44], 5);
  tt.race->Dir().WriteFile(kGhostPath, std::string(b.begin(), b.end()));
  tt.Begin();
  EXPECT_EQ(tt.race->Entry(1).iBike, 5);
  EXPECT_EQ(tt.Ghost().psModel, &g_race.asBikeModels[5]);
}

TEST(GhostClient, WithoutTheScratchFolderTheLapGoesOnUnrecorded) {
  TimeTrial tt;
  std::filesystem::remove_all(tt.race->Dir().Path() + "/Tmp");
  fixtures::MessageBoxRecorder boxes;
  tt.Begin();
  tt.Steps(350);
  tt.BeforeTheLine();
  ASSERT_TRUE(tt.RideToNewLap());
  tt.NoteNewLap();
  EXPECT_FALSE(tt.client->bRecording);
  EXPECT_FALSE(tt.client->bTelemetry);
  ASSERT_EQ(boxes.Calls().size(), 2u);
  EXPECT_EQ(boxes.Calls()[0].caption, "Ghost");
  EXPECT_EQ(boxes.Calls()[0].text, "Failed to create file: Tmp\\Ghost.tmp");
  EXPECT_EQ(boxes.Calls()[1].caption, "Telemetry");
  EXPECT_EQ(boxes.Calls()[1].text, "Failed to create file: Tmp\\Sample.  2");
  EXPECT_EQ(boxes.Calls()[0].type & MB_ICONERROR, MB_ICONERROR);
  tt.Steps(100);
  EXPECT_GT(tt.Rider().fSpeed, 1.0f) << "the race goes on";
}

// A ghost of 300 recorded steps, and a fresh time trial past its countdown to open it in.
struct CutFixture {
  CutFixture() {
    {
      TimeTrial source;
      source.Begin();
      RideRecordedLap(source, 300);
      StartNextLap(source);
      source.NoteNewLap();
      ghost = GhostBytes(source);
    }
    tt.reset(new TimeTrial);
    tt->Begin();
    tt->Steps(350);
  }
  void Open(const Bytes& file) {
    tt->race->Dir().WriteFile(kGhostPath, std::string(file.begin(), file.end()));
    tt->client->OpenGhost();
  }
  Bytes ghost;
  std::unique_ptr<TimeTrial> tt;
};

TEST(GhostClient, AGhostCutAtAnyByteIsNoGhostOrPlaysOnlyWhatItHolds) {
  fixtures::MessageBoxRecorder boxes;  // a ghost riding past its recorded steps may fall
  CutFixture f;
  ASSERT_GT(f.ghost.size(), kGhostInputsOffset + 40);
  for (std::size_t cut = 0; cut <= f.ghost.size(); ++cut) {
    f.Open(Bytes(f.ghost.begin(), f.ghost.begin() + static_cast<long>(cut)));
    const std::size_t words = GhostInputCount(cut);
    ASSERT_EQ(f.tt->client->IsPlayingGhost(), cut >= kGhostInputsOffset) << "cut at " << cut;
    if (cut < kGhostInputsOffset) {
      ASSERT_FALSE(f.tt->client->IsGhostShown()) << cut;
      continue;
    }
    ASSERT_EQ(f.tt->client->iReadPosition, words > 0 ? 1u : 0u) << cut;
    // A few of them ride out to the end of what they hold.
    const bool rideOut = cut <= kGhostInputsOffset + 9 || cut + 2 >= f.ghost.size() || cut % 97 == 0;
    if (!rideOut) continue;
    for (int k = 0; k < 10 * static_cast<int>(words) + 20 && f.tt->client->IsPlayingGhost(); ++k) f.tt->Step();
    EXPECT_FALSE(f.tt->client->IsPlayingGhost()) << "the ghost stops after its last word, cut at " << cut;
    EXPECT_EQ(f.tt->client->iReadPosition, words) << cut;
  }
  // The empty file alone cannot be mapped.
  int mappingBoxes = 0;
  for (const auto& box : boxes.Calls()) mappingBoxes += box.caption == "Ghost" && box.text == "Failed to create file mapping";
  EXPECT_EQ(mappingBoxes, 1);
}

TEST(GhostClient, AFileWithValuesNoGhostHasIsNoGhost) {
  CutFixture f;
  struct Case {
    const char* what;
    std::size_t offset;
    std::uint32_t word;
  } cases[] = {
      {"make 6", 8 + 36, 6},
      {"make -1", 8 + 36, 0xFFFFFFFFu},
      {"first sample after 10 ticks", 4, 10},
      {"a state position that is no number", 264 + 4, 0x7FC00000u},
      {"a state gear of 7", 264 + 164 + 8, 7},
      {"a state racing-line segment past the line's end", 264 + 112, 0x7FFFFFFFu},
  };
  for (const Case& c : cases) {
    Bytes b = f.ghost;
    PutU32(&b[c.offset], c.word);
    f.Open(b);
    EXPECT_FALSE(f.tt->client->IsPlayingGhost()) << c.what;
    EXPECT_FALSE(f.tt->client->IsGhostShown()) << c.what;
  }
  f.Open(f.ghost);
  EXPECT_TRUE(f.tt->client->IsPlayingGhost()) << "the file as recorded";
}

}  // namespace
