// The race's frame update against the recording sound system: the restart, suspended sound,
// the listener, the engine voices in one view and in split screen, the crowd, skids, slides,
// grunts, impacts, the gear sound per shift, and the saved state left alone by frames.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "race/camera/camera_mng.h"
#include "race/camera/race_camera.h"
#include "race/core/library_state.h"
#include "race/maths/race_random.h"
#include "race/race/race_sound.h"
#include "race/race_globals.h"
#include "tests/fixtures/race/null_engine.h"
#include "tests/fixtures/race/test_race.h"

namespace {

using fixtures::HostCall;

// Used in the listener test alone, where the expected front vector is the camera's yaw less half a
// turn.
constexpr float kPi = 3.14159265f;

// Reports whatever position the test wrote to at. It copies all four floats, so out needs room for
// four; until a test sets it, the camera sits at the origin.
class PlacedCamera : public fixtures::NullCamera {
 public:
  void GetPosition(float* out) override { std::memcpy(out, at, sizeof(at)); }
  float at[4] = {};
};

// A view of which only the active byte means something: GetDesc zeroes the rest of the description
// on each call. Split screen is switched on and off through this byte.
class DescribedView : public fixtures::NullView {
 public:
  stViewDesc* GetDesc(stViewDesc* desc) override {
    std::memset(desc, 0, sizeof(*desc));
    desc->bActive = active;
    return desc;
  }
  std::uint8_t active = 1;
};

// Reads the numbers back out of a logged call, in the order they were printed, so tests can
// compare them with a tolerance instead of matching text. Text like "SetPosition(0, 7.5, -1e-05)"
// gives {0, 7.5, -1e-05}. A digit inside a name would be picked up as well, so pass it argument
// text or calls whose names hold no digits.
std::vector<float> Numbers(const std::string& text) {
  // Built once, since compiling a regex is slow. It takes an optional sign, digits with or without
  // a fraction (or a bare fraction such as .5), and an optional exponent.
  static const std::regex number(R"([-+]?(\d+\.?\d*|\.\d+)([eE][-+]?\d+)?)");
  std::vector<float> out;
  for (std::sregex_iterator i(text.begin(), text.end(), number), end; i != end; ++i)
    out.push_back(std::stof(i->str()));
  return out;
}

// The tolerance grows with the wanted value: near 0 it is 0.0001, near 14999 about 0.15, which
// still tells 14999 from 15000. The size check comes first because the loop indexes got by want's
// length. A failed ASSERT leaves this helper only, and the calling test goes on.
void ExpectNear(const std::vector<float>& got, const std::vector<float>& want, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < got.size(); ++i)
    EXPECT_NEAR(got[i], want[i], 1e-4f + 1e-5f * std::fabs(want[i])) << what << " [" << i << "]";
}

fixtures::TestRaceOptions Options(int bikes, int humans = 0) {
  fixtures::TestRaceOptions o;
  o.bikes = bikes;
  o.humans = humans;
  return o;
}

// A race on the grid with sound, its 37 samples made by the recording sound system
// ("sample1" is sample 0), two camera managers (manager 0 in use), gripping wheels. OnSurface
// puts a bike on a surface for frames only (the ticks would walk the stand-in polygon).
struct FrameRace {
  explicit FrameRace(int bikes = 3, int humans = 0) : t(Options(bikes, humans)) {
    CRace& r = Race();
    // Created in array order, which is what ties sample i to the name "sample" plus i + 1.
    // SampleCalls and Played depend on that link.
    for (auto& sample : r.apSamples) sample = t.Host().sound.CreateSample();
    r.psCameras = managers;
    r.iNumCameras = 1;
    for (int m = 0; m < 2; ++m) {
      managers[m].psCamera = &cameras[m];
      managers[m].psCurrent = &raceCameras[m];
      managers[m].iMode = 0;
    }
    for (int i = 0; i < bikes; ++i) {
      CBike& b = t.Bike(i);
      // Full adhesion lies outside the range that skids, so a bike makes no skid sound until a
      // test lowers one of its wheels.
      b.sFront.fAdhesion = b.sRear.fAdhesion = 1.0f;
    }
    // With no audio points the crowd stays silent unless a test adds some, so other tests can
    // count played samples exactly.
    r.Path(PATH_AUDIO).SetSegments({});
    r.SetSoundSuspended(false);
    // Cleared last, so that the calls made during this set-up are not counted by the tests.
    t.Host().log.Clear();
  }
  // This body runs while all members still exist. The race is destroyed last and must not be left
  // pointing at managers and cameras that went before it.
  ~FrameRace() {
    for (CameraMng& m : managers) m.psCurrent = nullptr;  // the test's, not the manager's
    Race().psCameras = nullptr;
    Race().iNumCameras = 0;
  }
  CRace& Race() { return t.Race(); }
  // Camera manager 0 off the TV cameras, following b: the rider's own view.
  void RideInOwnView(CBike& b) {
    // Mode 0 stands for the TV cameras in these tests; the tests also use 1 and 3 as modes that
    // follow the target bike.
    managers[0].iMode = 3;
    managers[0].psTarget = &b;
  }
  // The same from the bike's cockpit.
  void RideInCockpit(CBike& b) {
    RideInOwnView(b);
    b.dwFlags |= BIKE_COCKPIT_VIEW | BIKE_COCKPIT_CAMERA;
  }
  void OnSurface(CBike& b, std::int32_t surface) {
    // The address only makes the contact non-null. There is no polygon behind it, so code that
    // reads polygon fields must not run on this bike.
    b.asContacts[1].pPolygon = reinterpret_cast<stTrackPolygon*>(&polygon);
    b.asContacts[1].iSurface = surface;
  }
  // Matches the call's name on whatever object it was made, and returns copies, so the result
  // outlives a later log.Clear().
  std::vector<HostCall> Calls(const std::string& name) {
    std::vector<HostCall> out;
    for (const HostCall& c : t.Host().log.Calls()) {
      if (c.name == name) out.push_back(c);
    }
    return out;
  }
  // The calls made on effect sample i.
  std::vector<std::string> SampleCalls(int i) {
    std::vector<std::string> out;
    // Index 0 is "sample1". The whole name is compared, so asking for sample 0 does not also bring
    // in "sample10" to "sample19".
    const std::string name = "sample" + std::to_string(i + 1);
    for (const HostCall& c : t.Host().log.Calls()) {
      if (c.object == name) out.push_back(c.name + "(" + c.args + ")");
    }
    return out;
  }
  // Effect samples that were played, in order.
  std::vector<int> Played() {
    std::vector<int> out;
    for (const HostCall& c : t.Host().log.Calls()) {
      // The reverse of the naming: "sample24" gives 23. The prefix test keeps out Play calls on
      // other objects, whose names std::stoi could not read.
      if (c.name == "Play" && c.object.rfind("sample", 0) == 0) out.push_back(std::stoi(c.object.substr(6)) - 1);
    }
    return out;
  }
  // The cast holds because the constructor filled the array from the recording sound system.
  fixtures::FakeSoundSample& Fake(int i) { return *static_cast<fixtures::FakeSoundSample*>(Race().apSamples[i]); }

  // Declared first, so it is built before the members the constructor hooks into the race and
  // destroyed after them.
  fixtures::TestRace t;
  CameraMng managers[2];
  PlacedCamera cameras[2];
  CRaceCamera raceCameras[2];
  int polygon = 0;
};

std::vector<float> Position(const CBike& b) { return {b.sBody.vPosition.x, b.sBody.vPosition.y, b.sBody.vPosition.z}; }

TEST(RaceFrame, RestartsAtTwoMinutesOnlyWithTheFlag) {
  struct Case {
    std::uint32_t flags;
    float time;
    bool restarts;
  };
  // The limit of 120 s is inclusive: 119.99 runs on, 120.0 restarts. Without flag 0x4000 even 150
  // s does not restart.
  const Case cases[] = {{0x4000, 119.99f, false}, {0x4000, 120.0f, true}, {0x4000, 130.0f, true}, {0, 150.0f, false}};
  for (const Case& c : cases) {
    FrameRace f;
    CRace& r = f.Race();
    r.psSettings->dwFlags = c.flags;
    r.SetRaceTime(c.time);
    r.FrameUpdate(0.01f);
    EXPECT_EQ(r.GetCountdown() > 0.0f, c.restarts) << c.time;  // the grid's countdown again
    EXPECT_EQ(f.Calls("Update").size(), 1u);                    // the commentary, always
    // A frame that restarts the race still updates the commentary but sets no listener.
    EXPECT_EQ(f.Calls("SetListener").size(), c.restarts ? 0u : 1u) << c.time;
  }
}

TEST(RaceFrame, SuspendedSoundMakesNoCallButTheFrameStillRuns) {
  FrameRace f;
  CRace& r = f.Race();
  f.t.Host().log.Clear();
  r.SetSoundSuspended(true);
  // Suspending stops everything at once, by a single call, before any frame runs.
  EXPECT_EQ(f.Calls("StopAll").size(), 1u);
  float telemetry[kTelemetryValues] = {};
  CBike& b = f.t.Bike(0);
  b.psTelemetry = telemetry;
  b.fSpeed = 33.0f;
  b.sEngine.iGear = 4;
  // With surface 0 this would play a skid sample, so the silence checked below comes from the
  // suspension and not from a lack of things to hear.
  b.sFront.fAdhesion = 0.1f;  // would skid
  f.OnSurface(b, 0);
  f.t.Host().log.Clear();
  r.FrameUpdate(0.02f);
  const std::vector<std::string> texts = f.t.Host().log.Texts();
  // The full log is compared, so any further sound call in the suspended frame fails here.
  EXPECT_EQ(texts, (std::vector<std::string>{"sound.GetCommentary()", "commentary.Update()"}));
  // The frame goes on writing telemetry: gear and speed at 6 and 7 past offset 30, the front
  // wheel's adhesion at 3.
  EXPECT_FLOAT_EQ(telemetry[30 + 6], 4.0f);   // gear
  EXPECT_FLOAT_EQ(telemetry[30 + 7], 33.0f);  // speed
  EXPECT_FLOAT_EQ(telemetry[3], 0.1f);        // the front wheel's adhesion
  // The array is local and goes before the race does, so the bike must let go of it.
  b.psTelemetry = nullptr;
  // Back on: the listener, the voices and the skid.
  r.SetSoundSuspended(false);
  f.t.Host().log.Clear();
  r.FrameUpdate(0.02f);
  EXPECT_EQ(f.Calls("SetListener").size(), 1u);
  EXPECT_EQ(f.Calls("UpdateEngineVoices").size(), 1u);
  // The wheel is still at 0.1 adhesion, so the skid is heard in the first frame with sound on. The
  // other bikes grip, hence exactly one sample.
  EXPECT_EQ(f.Played().size(), 1u);
}

TEST(RaceFrame, TheListenerHearsFromManagerZero) {
  const float h = 0.7f;
  // The listener faces h - pi, not h: for 0.7 the front is about (-0.644, 0, -0.765). Up is -1 on
  // y.
  const std::vector<float> front = {std::sin(h - kPi), 0.0f, std::cos(h - kPi)}, up = {0.0f, -1.0f, 0.0f};
  // In mode 1 the listener sits at the camera and takes the target bike's velocity, times 0.001.
  // In mode 0 it stands still, halfway between camera and bike.
  for (int mode : {1, 0}) {
    FrameRace f;
    CBike& b = f.t.Bike(1);
    b.sBody.vPosition = {40.0f, 2.0f, 60.0f};
    b.sBody.vVelocity = {30.0f, 0.0f, -40.0f};
    f.managers[0].iMode = mode;
    f.managers[0].psTarget = &b;
    f.raceCameras[0].vRotation[1] = h;
    const float cam[4] = {10.0f, 5.0f, -20.0f, 1.0f};
    std::memcpy(f.cameras[0].at, cam, sizeof(cam));
    f.Race().FrameUpdate(0.01f);
    const std::vector<HostCall> calls = f.Calls("SetListener");
    ASSERT_EQ(calls.size(), 1u);
    // For mode 0, camera (10, 5, -20) and bike (40, 2, 60) meet at (25, 3.5, 20). For mode 1,
    // velocity (30, 0, -40) becomes (0.03, 0, -0.04). Front and up follow, making twelve numbers.
    std::vector<float> want = mode ? std::vector<float>{10.0f, 5.0f, -20.0f, 0.03f, 0.0f, -0.04f}
                                   : std::vector<float>{25.0f, 3.5f, 20.0f, 0.0f, 0.0f, 0.0f};
    want.insert(want.end(), front.begin(), front.end());
    want.insert(want.end(), up.begin(), up.end());
    ExpectNear(Numbers(calls[0].args), want, "mode " + std::to_string(mode));
  }
}

TEST(RaceFrame, TheRidersOwnBikeIsHeardWithoutPositionAndTheOthersAt60Or80) {
  for (int mode : {3, 0}) {
    FrameRace f;
    CRace& r = f.Race();
    const float limiter = f.t.Bike(0).sEngine.sModel.fRpmLimiter;
    ASSERT_GT(limiter, 0.0f);
    // Engine speed goes out as a whole number on a scale of 0 to 14999 at the limiter: half is
    // 7499.5, cut to 7499, and twice the limiter is held at 14999.
    f.t.Bike(0).sEngine.fSpeed = 0.5f * limiter;
    f.t.Bike(1).sEngine.fSpeed = 2.0f * limiter;  // the limiter is the top
    f.t.Bike(2).sEngine.fSpeed = 0.0f;
    f.t.Bike(0).sBody.vVelocity = {10.0f, -2.0f, 20.0f};
    f.managers[0].iMode = mode;
    f.managers[0].psTarget = &f.t.Bike(1);
    r.FrameUpdate(0.01f);
    const std::vector<HostCall> engine = f.Calls("UpdateEngine");
    const std::vector<HostCall> voices = f.Calls("SetEngineVoice");
    ASSERT_EQ(engine.size(), 1u);
    ASSERT_EQ(voices.size(), 3u);
    const float bank1 = static_cast<float>(f.t.Entry(1).iBike);
    const float volume = mode ? 60.0f : 80.0f;
    // Following bike 1, its engine goes to UpdateEngine with its bank and speed, and its
    // positioned voice is still set but with speed and volume 0, so it is not heard twice. On the
    // TV cameras UpdateEngine gets -1 for both and bike 1 is an ordinary voice.
    if (mode) {
      ExpectNear(Numbers(engine[0].args), {bank1, 14999.0f, 1.0f, 0.1f}, "own engine");
      ExpectNear({Numbers(voices[1].args)[0], Numbers(voices[1].args)[2], Numbers(voices[1].args)[10]}, {1, 0, 0},
                 "silenced voice");
    } else {
      ExpectNear(Numbers(engine[0].args), {-1, -1, 1.0f, 0.1f}, "no own engine");
      ExpectNear({Numbers(voices[1].args)[2], Numbers(voices[1].args)[10]}, {14999.0f, volume}, "voice 1");
    }
    // The voice's eleven numbers in order: voice, bank, engine speed, position, velocity times
    // 0.001, a constant 0.1 and the volume. That is why the checks above pick items 2 and 10.
    std::vector<float> want = {0, static_cast<float>(f.t.Entry(0).iBike), 7499.0f};
    const std::vector<float> p = Position(f.t.Bike(0));
    want.insert(want.end(), p.begin(), p.end());
    want.insert(want.end(), {0.01f, -0.002f, 0.02f, 0.1f, volume});
    ExpectNear(Numbers(voices[0].args), want, "voice 0");
    EXPECT_EQ(Numbers(voices[2].args)[2], 0.0f);  // a stopped engine
    // The voices are all set before the one call that updates them, which closes the frame's log
    // here.
    EXPECT_EQ(f.t.Host().log.Calls().back().name, "UpdateEngineVoices");
  }
}

TEST(RaceFrame, SplitScreenGivesEveryActiveBikeTwoVoices) {
  for (std::uint8_t active : {1, 0}) {
    FrameRace f(4);
    CRace& r = f.Race();
    DescribedView views[2];
    views[1].active = active;
    CView* list[2] = {&views[0], &views[1]};
    // The race is given pointers to local views, so both ways out of the pass take them back with
    // SetViews(nullptr, 0).
    r.SetViews(list, 2);
    r.iNumCameras = 2;
    // A retired bike gets no voice, which leaves three of the four bikes to be heard.
    f.t.Bike(3).dwFlags |= BIKE_RETIRED;
    for (int m = 0; m < 2; ++m) {
      f.managers[m].iMode = 1;
      f.managers[m].psTarget = &f.t.Bike(m);
    }
    f.t.Bike(0).sBody.vVelocity = {10.0f, 0.0f, 0.0f};
    f.t.Bike(1).sBody.vVelocity = {0.0f, 0.0f, 30.0f};
    // The second camera is (100, 10, -50) from the first; that difference is d below.
    const float c0[4] = {1.0f, 2.0f, 3.0f, 1.0f}, c1[4] = {101.0f, 12.0f, -47.0f, 1.0f};
    std::memcpy(f.cameras[0].at, c0, sizeof(c0));
    std::memcpy(f.cameras[1].at, c1, sizeof(c1));
    r.FrameUpdate(0.01f);
    const std::vector<HostCall> voices = f.Calls("SetEngineVoice");
    // Two camera managers are not enough for split screen: with the second view inactive the frame
    // falls back to one voice per bike and an own engine.
    if (!active) {  // one view: bike 0 is heard from its own view
      EXPECT_EQ(voices.size(), 3u);
      EXPECT_EQ(Numbers(f.Calls("UpdateEngine")[0].args)[0], static_cast<float>(f.t.Entry(0).iBike));
      r.SetViews(nullptr, 0);
      continue;
    }
    ExpectNear(Numbers(f.Calls("UpdateEngine")[0].args), {-1, -1, 1.0f, 0.1f}, "no own engine");
    ASSERT_EQ(voices.size(), 6u);  // bikes 0..2, each as voice j and 4 + j
    // There is one listener, at ear 1. Moving a bike's second voice by -d gives it the offset from
    // ear 1 that the bike really has from ear 2.
    const float d[3] = {100.0f, 10.0f, -50.0f};
    // The same idea for velocity: (10, 0, 0) less (0, 0, 30), times 0.001. Adding it makes the
    // second voice move against ear 1 as the bike moves against ear 2.
    const float e[3] = {0.01f, 0.0f, -0.03f};  // ear 1's velocity less ear 2's
    for (int j = 0; j < 3; ++j) {
      // The voices come in pairs by bike, first ear 1's and then ear 2's, so bike 1 fills calls 2
      // and 3.
      const std::vector<float> a = Numbers(voices[2 * j].args), b = Numbers(voices[2 * j + 1].args);
      EXPECT_EQ(a[0], j);
      EXPECT_EQ(b[0], 4 + j);
      const CBike& bike = f.t.Bike(j);
      const float p[3] = {bike.sBody.vPosition.x, bike.sBody.vPosition.y, bike.sBody.vPosition.z};
      const float v[3] = {bike.sBody.vVelocity.x, bike.sBody.vVelocity.y, bike.sBody.vVelocity.z};
      for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(a[3 + k], p[k], 1e-3f);
        EXPECT_NEAR(b[3 + k], p[k] - d[k], 1e-3f);
        EXPECT_NEAR(b[6 + k], v[k] * 0.001f + e[k], 1e-5f);
      }
      EXPECT_EQ(a[10], 60.0f);
    }
    r.SetViews(nullptr, 0);
  }
}

TEST(RaceFrame, SkidsBySurfaceInsideTheOpenRange) {
  struct Case {
    float w;
    std::int32_t surface;
    int first, count;  // samples first .. first + count - 1; count 0: none
  };
  // Both ends, 0 and 0.2, are silent. Within the range surfaces 0 and 2 share samples 8 to 13,
  // surface 4 has 14 and 15, surface 6 has 16 and 17, and surfaces 3 and 5 have no skid.
  const Case cases[] = {{0.0f, 0, 0, 0},   {0.2f, 0, 0, 0},   {0.1f, 0, 8, 6},  {0.05f, 2, 8, 6},
                        {0.1f, 4, 14, 2},  {0.1f, 6, 16, 2},  {0.1f, 3, 0, 0},  {0.1f, 5, 0, 0}};
  for (const Case& c : cases) {
    FrameRace f;
    CBike& b = f.t.Bike(2);
    b.sRear.fAdhesion = c.w;
    f.OnSurface(b, c.surface);
    f.Race().FrameUpdate(0.01f);
    const std::vector<int> played = f.Played();
    if (!c.count) {
      EXPECT_TRUE(played.empty()) << c.w << " " << c.surface;
      continue;
    }
    ASSERT_EQ(played.size(), 1u) << c.w << " " << c.surface;
    // Any sample of the surface's group will do, so only the group is checked.
    const int i = played[0];
    EXPECT_GE(i, c.first);
    EXPECT_LT(i, c.first + c.count);
    const stSample3DParams& p = f.Fake(i).params3D;
    EXPECT_EQ(p.fMaxDistance, 20.0f);
    EXPECT_EQ(p.fMinDistance, 2.0f);
    EXPECT_EQ(p.fMaxDistance2, 20.0f);
    EXPECT_EQ(p.fMinDistance2, 2.0f);
    ExpectNear({p.vPosition[0], p.vPosition[1], p.vPosition[2]}, Position(b), "skid at the bike");
    ExpectNear({p.vFront[0], p.vFront[1], p.vFront[2], p.vUp[1]}, {1, 0, 0, -1}, "facing");
    const std::vector<std::string> calls = f.SampleCalls(i);
    ASSERT_EQ(calls.size(), 4u);
    // The less adhesion, the louder: 0.1 gives 0.9 * 128 = 115.2, cut to 115, and 0.05 gives 121.
    EXPECT_EQ(calls[1], "SetVolume(" + std::to_string(static_cast<int>((1.0f - c.w) * 128.0f)) + ")");
    EXPECT_EQ(calls[2], "Play(false)");
    EXPECT_EQ(calls[3].rfind("SetPosition(", 0), 0u);
  }
}

TEST(RaceFrame, TheCrowdServesAtMostThreePointsWithin250m) {
  struct Case {
    int session;
    std::vector<std::vector<float>> points;  // x, z, speed word
    std::vector<std::vector<float>> served;  // x, z in order
  };
  // Points are taken in path order, not by distance. (-150, -150) is 212 m away and takes the
  // third place, so the much nearer (10, 10) and (20, 20) get none.
  const std::vector<std::vector<float>> five = {{0, 100, 1}, {300, 0, 1}, {0, 200, 0}, {100, 0, 2}, {-150, -150, 1},
                                                {10, 10, 1}, {20, 20, 1}};
  const Case cases[] = {
      {8, five, {{0, 100}, {100, 0}, {-150, -150}}},  // 300 m away and a speed word of 0 are passed over
      {8, {{0, 249, 1}}, {{0, 249}}},
      {3, five, {}},  // practice and qualifying have no crowd
      {8, {}, {}},
  };
  for (const Case& c : cases) {
    FrameRace f;
    CRace& r = f.Race();
    r.psSettings->eSession = c.session;
    std::vector<stPathSegment> segments;
    // The points lie at height 50 and the camera at 7. Height does not count in the distance: with
    // it, the point at 249 m would be about 252.7 m away and out of range.
    for (const auto& p : c.points) segments.push_back({{p[0], 50.0f, p[1]}, 0, 0, 0, p[2], 0});
    r.Path(PATH_AUDIO).SetSegments(segments);
    const float cam[4] = {0.0f, 7.0f, 0.0f, 1.0f};
    std::memcpy(f.cameras[0].at, cam, sizeof(cam));
    // A frame takes 10 off this, so no variation sample can join the beds.
    r.iCrowdTimer = 1000000;  // no variation
    r.FrameUpdate(0.01f);
    for (std::size_t bed = 0; bed < 3; ++bed) {
      const std::vector<std::string> calls = f.SampleCalls(static_cast<int>(bed));
      if (bed < c.served.size()) {
        ASSERT_EQ(calls.size(), 3u);
        EXPECT_EQ(calls[1], "Play(false)");
        ExpectNear(Numbers(calls[2]), {c.served[bed][0], 7.0f, c.served[bed][1]}, "placed at the camera's height");
        const stSample3DParams& p = f.Fake(static_cast<int>(bed)).params3D;
        ExpectNear({p.fMaxDistance, p.fMinDistance, p.fMaxDistance2, p.fMinDistance2}, {250, 20, 250, 20}, "range");
      } else if (c.points.empty() || c.session == 3) {
        EXPECT_TRUE(calls.empty());
      } else {
        // When there is a crowd but too few points in range, each bed left over is ended, so it
        // cannot go on playing at an old place.
        EXPECT_EQ(calls, std::vector<std::string>{"End()"}) << bed;
      }
    }
  }
}

TEST(RaceFrame, TheCrowdVariationComesWhenItsTimerRunsOut) {
  FrameRace f;
  CRace& r = f.Race();
  r.Path(PATH_AUDIO).SetSegments({{{30.0f, 0.0f, 40.0f}, 0, 0, 0, 1.0f, 0}});
  // The timer counts milliseconds: a frame of 0.01 s takes 10.
  r.iCrowdTimer = 25;
  r.FrameUpdate(0.01f);  // 15 left: no variation yet
  EXPECT_EQ(r.iCrowdTimer, 15);
  EXPECT_EQ(f.Played(), std::vector<int>{0});
  f.t.Host().log.Clear();
  EffectsRandom().Seed(7);
  // The same seed gives the same draws, so the test can foretell them. The order matters: first
  // the new timer, 500 to 5499, then the variation, samples 3 to 7. Another draw from
  // EffectsRandom before these two would break the match.
  CRaceRandom copy(7);
  const int timer = copy.Next() % 5000 + 500, variation = 3 + copy.Next() % 5;
  r.FrameUpdate(0.02f);
  EXPECT_EQ(r.iCrowdTimer, timer);
  // The 20 ms frame takes the timer from 15 past zero. The bed is served before the variation is
  // played.
  EXPECT_EQ(f.Played(), (std::vector<int>{0, variation}));
  EXPECT_EQ(f.Fake(variation).params3D.fMaxDistance, 250.0f);
}

TEST(RaceFrame, FallenBikesSlideGruntAndHitOnce) {
  FrameRace f(6, 1);
  CRace& r = f.Race();
  for (int i = 0; i < 6; ++i) {
    CBike& b = f.t.Bike(i);
    b.dwFlags |= BIKE_CRASHED;
    b.fSpeed = 40.0f;
    f.OnSurface(b, 0);
  }
  f.OnSurface(f.t.Bike(3), 6);
  f.OnSurface(f.t.Bike(2), 5);  // grass
  f.t.Bike(2).fSpeed = 20.0f;   // too slow to be heard, still placed
  // The peak in slot 1 turns this bike's slide into a ground crash, so it takes no tarmac slide
  // voice either.
  f.t.Bike(4).afPeakContactForce[1] = 5000.0f;  // a ground crash, not a slide
  f.t.Bike(0).afPeakContactForce[0] = 12000.0f;
  f.t.Bike(1).afPeakContactForce[0] = 0.5f;
  f.t.Bike(1).afPeakContactForce[2] = 3000.0f;
  f.t.Bike(2).afPeakContactForce[0] = 1500.0f;
  // The human on bike 0 tumbles fast: the grunt timer runs down to below 1.
  f.t.Bike(0).sRider.vVelocity = {0.0f, 0.0f, 15.0f};
  // The first frame only takes this to 5; the second takes it below 1 and brings the grunt.
  r.iGruntTimer = 15;
  r.FrameUpdate(0.01f);
  EXPECT_EQ(r.iGruntTimer, 5);
  const std::vector<int> first = f.Played();
  // Tarmac voices 23 and 24 for bikes 0 and 1, none for bike 5 (third on tarmac), sand 25.
  std::vector<int> slides, crashes, impacts;
  for (int i : first) {
    if (i >= 23 && i <= 28) slides.push_back(i);
    if (i >= 31 && i <= 33) crashes.push_back(i);
    if (i == 34 || i == 35) impacts.push_back(i);
  }
  EXPECT_EQ(slides, (std::vector<int>{23, 24, 25}));
  // Any one of the three ground-crash samples will do, but just one may play.
  EXPECT_EQ(crashes.size(), 1u);
  // Bikes 0, 1 and 2 all have a peak in slot 0, but only two impacts are heard, sample 35 before
  // 34.
  EXPECT_EQ(impacts, (std::vector<int>{35, 34}));
  EXPECT_EQ(f.SampleCalls(23)[1], "Play(true)");
  ASSERT_EQ(f.SampleCalls(27).size(), 2u);  // the slow bike's grass voice: placed, not played
  EXPECT_EQ(f.SampleCalls(27)[1].rfind("SetPosition(", 0), 0u);
  const stSample3DParams& slide = f.Fake(23).params3D;
  ExpectNear({slide.fMaxDistance, slide.fMinDistance}, {150, 25}, "slide range");
  // The frame uses up the peaks of every bike. If one were left, the next frame would sound the
  // same impact again.
  for (int i = 0; i < 6; ++i) {
    for (float v : f.t.Bike(i).afPeakContactForce) EXPECT_EQ(v, 0.0f);
  }
  // Next frame: the grunt; the ground-crash sample still playing is not started again.
  f.t.Host().log.Clear();
  // From here every sample reports that it is playing, so the fresh 5000 on bike 4 must not start
  // a second ground crash.
  f.t.Host().sound.SampleScript().Always("IsPlaying", true);
  f.t.Bike(4).afPeakContactForce[1] = 5000.0f;
  r.FrameUpdate(0.01f);
  std::vector<int> grunts, again;
  for (int i : f.Played()) {
    if (i >= 18 && i <= 22) grunts.push_back(i);
    if (i >= 31 && i <= 33) again.push_back(i);
  }
  ASSERT_EQ(grunts.size(), 1u);
  EXPECT_TRUE(again.empty());
  const stSample3DParams& g = f.Fake(grunts[0]).params3D;
  // The velocity is the rider's own, 15 on z times 0.001, not the bike's.
  ExpectNear({g.fMaxDistance, g.fMinDistance, g.vVelocity[2]}, {300, 25, 0.015f}, "grunt");
  EXPECT_GE(r.iGruntTimer, 1000);
  EXPECT_LT(r.iGruntTimer, 6000);
}

// The engine's shift flag stays set once a downshift set it: each consumer keeps its own
// watch, so the hand and the gear sound each answer every shift once.
TEST(RaceFrame, OneGearSoundPerShiftInTheCockpitView) {
  FrameRace f;
  CRace& r = f.Race();
  CBike& b = f.t.Bike(0);
  f.RideInCockpit(b);
  b.sEngine.iGear = 4;
  b.sEngine.fClutch = 1.0f;
  // This frame lets the watches see gear 4; the steps below are measured from there.
  r.FrameUpdate(0.01f);
  struct Step {
    std::int32_t gear;
    int mode;
    std::vector<int> sounds;
  };
  // Going down into 3 or 2 plays sample 30, into 1 or 0 sample 29. The gear must fall since the
  // last frame: repeating a gear is silent, and so is going up. The step on the TV cameras moves
  // the watch on too, so the same gear back in the cockpit is old news.
  const Step steps[] = {
      {3, 3, {30}}, {3, 3, {}}, {2, 3, {30}}, {1, 3, {29}}, {1, 3, {}},
      {2, 3, {}},       // an upshift is not flagged
      {1, 0, {}},       // a shift on the TV cameras is not heard...
      {1, 3, {}},       // ...nor later in the cockpit
      {0, 3, {29}},
  };
  for (const Step& s : steps) {
    f.t.Host().log.Clear();
    b.sEngine.iGear = s.gear;
    // Set again at every step, so the flag alone cannot tell a new shift from an old one.
    b.sEngine.dwFlags |= ENGINE_SHIFTED;
    f.managers[0].iMode = s.mode;
    if (s.mode) b.dwFlags |= BIKE_COCKPIT_VIEW | BIKE_COCKPIT_CAMERA;
    else b.dwFlags &= ~(BIKE_COCKPIT_VIEW | BIKE_COCKPIT_CAMERA);
    // A known value to start from: any other value after the frame means the hand has answered the
    // shift.
    b.iLeftHand = 4;
    r.FrameUpdate(0.01f);
    std::vector<int> gear;
    for (int i : f.Played()) {
      if (i == 29 || i == 30) gear.push_back(i);
    }
    EXPECT_EQ(gear, s.sounds) << "gear " << s.gear;
    if (s.gear > 0 && s.mode) {
      EXPECT_EQ(b.iLeftHand != 4, !s.sounds.empty()) << "the hand answers the same shifts";
    }
    EXPECT_NE(b.sEngine.dwFlags & ENGINE_SHIFTED, 0u);  // no frame code clears it
  }
}

// A respawn puts the gearbox in neutral after an earlier downshift: no shift to hear or answer.
TEST(RaceFrame, ARespawnIntoNeutralIsNoGearChange) {
  FrameRace f;
  CRace& r = f.Race();
  CBike& b = f.t.Bike(0);
  f.RideInCockpit(b);
  b.sEngine.iGear = 3;
  // Lets the frame see gear 3, so that the drop to 2 counts as a downshift.
  r.FrameUpdate(0.01f);
  b.sEngine.iGear = 2;
  b.sEngine.dwFlags |= ENGINE_SHIFTED;
  r.FrameUpdate(0.01f);
  ASSERT_EQ(f.Played(), std::vector<int>{30});
  f.t.Host().log.Clear();
  b.Respawn(false);
  // Set again after the respawn, so that the silence below is not just due to being out of the
  // cockpit view.
  b.dwFlags |= BIKE_COCKPIT_VIEW | BIKE_COCKPIT_CAMERA;
  ASSERT_EQ(b.sEngine.iGear, 0);
  // All the signs of a downshift are there: the gear fell from 2 to 0 and the flag is still set.
  // Only the respawn tells it apart from the real change into 0 in the test above.
  ASSERT_NE(b.sEngine.dwFlags & ENGINE_SHIFTED, 0u);
  // Cleared by hand, so that if it is set afterwards this frame did it.
  b.bHandShiftPending = false;
  r.FrameUpdate(0.01f);
  for (int i : f.Played()) EXPECT_TRUE(i != 29 && i != 30) << i;
  EXPECT_FALSE(b.bHandShiftPending);
}

TEST(RaceFrame, TheKerbRumblesUnderTheRidersOwnBikeOnly) {
  FrameRace f;
  CRace& r = f.Race();
  CBike& b = f.t.Bike(1);
  f.RideInOwnView(b);
  f.OnSurface(b, 3);
  b.fSpeed = 50.0f;
  r.FrameUpdate(0.01f);
  // The rumble is sample 36. At a speed of 50 it is set to volume 60 before it is played.
  EXPECT_EQ(f.SampleCalls(36), (std::vector<std::string>{"SetVolume(60)", "Play(false)"}));
  f.t.Host().log.Clear();
  f.OnSurface(b, 0);
  r.FrameUpdate(0.01f);
  EXPECT_EQ(f.SampleCalls(36), std::vector<std::string>{"End()"});
  f.t.Host().log.Clear();
  f.OnSurface(b, 3);
  // The bike is still on the kerb at the same speed, so the change of view alone ends the rumble.
  f.managers[0].iMode = 0;  // the TV cameras: the looping rumble does not go on
  r.FrameUpdate(0.01f);
  EXPECT_EQ(f.SampleCalls(36), std::vector<std::string>{"End()"});
}

TEST(RaceFrame, FramesLeaveTheSavedStateAsTheTicksLeftIt) {
  FrameRace f(4, 1);
  CRace& r = f.Race();
  // The ticks run before anything is altered by hand, so the saved state is that of a race under
  // way.
  f.t.Run(150);
  CBike& b = f.t.Bike(0);
  f.RideInCockpit(b);
  // This and the lines up to the save give the frames plenty to do: a gear change, a fallen bike,
  // a skid and a crowd point. They come before the save, so both snapshots hold them.
  b.sEngine.dwFlags |= ENGINE_SHIFTED;
  b.sEngine.iGear = 1;
  f.t.Bike(1).dwFlags |= BIKE_CRASHED;
  f.t.Bike(2).sFront.fAdhesion = 0.1f;
  r.Path(PATH_AUDIO).SetSegments({{{0.0f, 0.0f, 0.0f}, 0, 0, 0, 1.0f, 0}});
  std::vector<unsigned char> full(r.FullStateSize()), contact(r.ContactStateSize());
  r.SaveFullState(full.data());
  r.SaveContactState(contact.data());
  for (int frame = 0; frame < 30; ++frame) {
    // Set for each frame, since a frame clears the peaks.
    f.t.Bike(1).afPeakContactForce[0] = 20000.0f;
    r.FrameUpdate(frame % 2 ? 0.01f : 0.03f);
  }
  // Shows that the frames really did their sound work; otherwise equal states would prove nothing.
  EXPECT_GT(f.Played().size(), 10u);
  std::vector<unsigned char> fullAfter(full.size()), contactAfter(contact.size());
  r.SaveFullState(fullAfter.data());
  r.SaveContactState(contactAfter.data());
  EXPECT_EQ(full, fullAfter);
  EXPECT_EQ(contact, contactAfter);
}

}  // namespace
