/*
 * Drives CGameInputDevices with scripted DirectInput devices and checks the floats it writes. A
 * test first describes the joysticks and failures, then runs Init, scripts key, mouse or joystick
 * changes, registers bindings with their output array, calls Update and reads the outputs. The
 * scripted state is shared by the whole process, so the fixture resets it around each test and
 * expects no live DirectInput objects once the devices are destroyed. EaseTowards, which supplies
 * the expected easing values, is also tested on its own.
 */
#include "game/input/input_devices.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/directx/dinput_control.h"
#include "platform/win32/time.h"
#include "race/records/ease_towards.h"

namespace di = platform::dinput;

namespace {

// DirectInput key codes, the values of DIK_UP, DIK_ESCAPE and DIK_TAB.
constexpr int kUp = 200, kEscape = 1, kTab = 15;

// Rise and fall default to 10, the speed at which a digital output jumps to its target in one
// update, so tests not concerned with easing can compare with exactly 0 or 1.
stControlBinding Bind(std::uint8_t kind, std::uint8_t code = 0, std::uint8_t rise = 10, std::uint8_t fall = 10) {
  return {kind, code, rise, fall};
}

class InputTest : public ::testing::Test {
 protected:
  void SetUp() override { di::Reset(); }
  // The devices go first, so that the count sees only objects their destructor failed to release;
  // Reset comes last because it would disturb that count.
  void TearDown() override {
    devices_.reset();
    EXPECT_EQ(di::LiveObjects(), 0);
    di::Reset();
  }

  // The joystick list must be in place before Init, which is where the devices are found.
  CGameInputDevices& Start(std::vector<di::JoystickSpec> joysticks = {}) {
    di::SetJoysticks(joysticks);
    devices_ = std::make_unique<CGameInputDevices>();
    devices_->Init(nullptr, nullptr);
    return *devices_;
  }

  // One binding, its output after one update.
  float Evaluate(stControlBinding b, float dt = 0.02f) {
    // Both arrays are local while the devices write through the registered pointers, so the
    // binding is removed before returning. Every call is a new registration whose output starts at
    // 0, so easing never carries over from one call to the next.
    stControlBinding bindings[1] = {b};
    float out[1] = {-1.0f};
    EXPECT_TRUE(devices_->AddBindings(1, bindings, out, nullptr));
    devices_->Update(dt);
    devices_->RemoveBindings(bindings);
    return out[0];
  }

  std::unique_ptr<CGameInputDevices> devices_;
};

TEST_F(InputTest, KeysAndMouseButtons) {
  Start();
  // A time of 0 makes the change count at the next update; later times are covered by
  // ScriptedChangesWaitForTheirTime.
  di::ScriptKey(0, kUp, true);
  di::ScriptMouseButton(0, 2, true);
  EXPECT_EQ(Evaluate(Bind(0, kUp)), 1.0f);
  EXPECT_EQ(Evaluate(Bind(0, kUp + 1)), 0.0f);
  const struct { std::uint8_t kind; float out; } mouse[] = {{4, 0.0f}, {5, 0.0f}, {6, 1.0f}, {7, 0.0f}};
  for (const auto& m : mouse) EXPECT_EQ(Evaluate(Bind(m.kind)), m.out) << int(m.kind);
  di::ScriptKey(0, kUp, false);
  EXPECT_EQ(Evaluate(Bind(0, kUp)), 0.0f);
}

TEST_F(InputTest, MouseMotionFillsTwoHalvesHeldTo0To1) {
  Start();
  // A movement of 100 counts is full deflection: 50 gives 0.5, and -300 would give 3 on the left
  // half but is held to 1. Adding 0x40 to a kind selects the opposite half, which reads 0 while
  // the motion goes the other way.
  const struct { LONG dx, dy; float right, left, down, up; } cases[] = {
      {50, 0, 0.5f, 0.0f, 0.0f, 0.0f},
      {-20, 30, 0.0f, 0.2f, 0.3f, 0.0f},
      {-300, -250, 0.0f, 1.0f, 0.0f, 1.0f},
  };
  for (const auto& c : cases) {
    // All four halves are registered together so that one Update serves them from the same
    // movement. Motion does not add up across updates: -20 after the earlier 50 still gives 0.2 to
    // the left.
    stControlBinding b[4] = {Bind(1), Bind(0x41), Bind(2), Bind(0x42)};
    float out[4] = {};
    ASSERT_TRUE(devices_->AddBindings(4, b, out, nullptr));
    di::ScriptMouseMove(0, c.dx, c.dy);
    devices_->Update(0.02f);
    EXPECT_FLOAT_EQ(out[0], c.right) << c.dx;
    EXPECT_FLOAT_EQ(out[1], c.left) << c.dx;
    EXPECT_FLOAT_EQ(out[2], c.down) << c.dy;
    EXPECT_FLOAT_EQ(out[3], c.up) << c.dy;
    // Null removes every registration, here before the arrays of this pass go out of scope.
    devices_->RemoveBindings(nullptr);
  }
}

TEST_F(InputTest, JoystickAxesOnBothHalves) {
  Start({di::JoystickSpec{}});
  // The centre is 32768 and the factor is applied to the distance from it: 14745 gives about 0.5.
  // Full output is reached about 29491 from the centre, so both ends of the range would exceed 1
  // (about 1.11) and are held there.
  const struct { LONG value; float positive, negative; } cases[] = {
      {0, 0.0f, 1.0f}, {32768, 0.0f, 0.0f}, {65535, 1.0f, 0.0f},
      {32768 + 14745, 14745 * 0.00003390842f, 0.0f}, {32768 - 14745, 0.0f, 14745 * 0.00003390842f},
  };
  for (int axis = 0; axis < 6; ++axis) {
    for (const auto& c : cases) {
      di::ScriptJoystickAxis(0, 0, axis, c.value);
      EXPECT_FLOAT_EQ(Evaluate(Bind(8 + axis, 0)), c.positive) << axis << " " << c.value;
      EXPECT_FLOAT_EQ(Evaluate(Bind(0x48 + axis, 0)), c.negative) << axis << " " << c.value;
    }
    // Centred again, so that a later kind reading the wrong axis would not find a leftover
    // deflection.
    di::ScriptJoystickAxis(0, 0, axis, 32768);
  }
}

// Hat angles are hundredths of a degree clockwise from up, so 9000 is right. A diagonal such as
// 4500 sets neither of its two neighbours.
TEST_F(InputTest, HatDirectionsMatchExactly) {
  Start({di::JoystickSpec{}});
  // Kinds 14 up, 15 down, 16 left, 17 right.
  const struct { DWORD hat; float up, down, left, right; } cases[] = {
      {0, 1, 0, 0, 0}, {18000, 0, 1, 0, 0}, {27000, 0, 0, 1, 0}, {9000, 0, 0, 0, 1},
      {4500, 0, 0, 0, 0}, {kPovCentred, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    di::ScriptJoystickPov(0, 0, c.hat);
    EXPECT_EQ(Evaluate(Bind(14)), c.up) << c.hat;
    EXPECT_EQ(Evaluate(Bind(15)), c.down) << c.hat;
    EXPECT_EQ(Evaluate(Bind(16)), c.left) << c.hat;
    EXPECT_EQ(Evaluate(Bind(17)), c.right) << c.hat;
  }
}

// The button is the kind less 18, so kinds 18 and 49 are buttons 0 and 31, the two ends of the
// range; the code picks the joystick.
TEST_F(InputTest, JoystickButtonsOfTheRightJoystick) {
  Start({di::JoystickSpec{}, di::JoystickSpec{}});
  di::ScriptJoystickButton(0, 1, 0, true);
  di::ScriptJoystickButton(0, 1, 31, true);
  EXPECT_EQ(Evaluate(Bind(18, 1)), 1.0f);
  EXPECT_EQ(Evaluate(Bind(49, 1)), 1.0f);
  EXPECT_EQ(Evaluate(Bind(18, 0)), 0.0f);
  EXPECT_EQ(Evaluate(Bind(19, 1)), 0.0f);
}

// From 0 to 1 with step 0.5 the root of the distance goes from 1 to 0.5, leaving 0.25 and giving
// 0.75. The next step brings the root to 0 and lands exactly on the target. Equal values stay put
// even with a zero step.
TEST(EaseTowards, TheSquareRootOfTheDistanceShrinksByTheStep) {
  EXPECT_FLOAT_EQ(EaseTowards(0.0f, 1.0f, 0.5f), 0.75f);
  EXPECT_EQ(EaseTowards(0.75f, 1.0f, 0.5f), 1.0f);
  EXPECT_FLOAT_EQ(EaseTowards(1.0f, 0.0f, 0.5f), 0.25f);
  EXPECT_EQ(EaseTowards(0.3f, 0.3f, 0.0f), 0.3f);
}

TEST_F(InputTest, DigitalSourcesEaseByTheirRiseAndFallSpeeds) {
  Start();
  // One key drives three outputs, so only the speeds can make them differ.
  stControlBinding b[3] = {Bind(0, kUp, 0, 10), Bind(0, kUp, 10, 0), Bind(0, kUp, 3, 3)};
  float out[3] = {};
  ASSERT_TRUE(devices_->AddBindings(3, b, out, nullptr));
  di::ScriptKey(0, kUp, true);
  devices_->Update(0.1f);  // speed 0: step 5 x 0.1
  EXPECT_FLOAT_EQ(out[0], 0.75f);
  EXPECT_EQ(out[1], 1.0f);  // speed 10 jumps
  // Speed 3 gives a step of 0.2: the root falls from 1 to 0.8, 0.64 of the distance remains and
  // the output is 0.36.
  EXPECT_FLOAT_EQ(out[2], EaseTowards(0.0f, 1.0f, 0.1f * 10.0f / 5.0f));
  devices_->Update(0.1f);
  EXPECT_EQ(out[0], 1.0f);
  di::ScriptKey(0, kUp, false);
  devices_->Update(0.1f);
  EXPECT_EQ(out[0], 0.0f);  // falls at once
  EXPECT_FLOAT_EQ(out[1], 0.25f);
}

TEST_F(InputTest, ScriptedChangesWaitForTheirTime) {
  // With the manual clock timeGetTime moves only through AdvanceClock, which makes the due times
  // below exact.
  platform::UseManualClock(true);
  Start();
  const DWORD now = timeGetTime();
  di::ScriptKey(now + 100, kUp, true);
  di::ScriptKey(now + 200, kUp, false);
  stControlBinding b[1] = {Bind(0, kUp)};
  float out[1];
  ASSERT_TRUE(devices_->AddBindings(1, b, out, nullptr));
  devices_->Update(0.05f);
  EXPECT_EQ(out[0], 0.0f);
  // Lands exactly on the due time of the press, which already counts.
  platform::AdvanceClock(100);
  devices_->Update(0.05f);
  EXPECT_EQ(out[0], 1.0f);
  platform::AdvanceClock(150);
  devices_->Update(0.05f);
  EXPECT_EQ(out[0], 0.0f);
  platform::UseManualClock(false);
}

TEST_F(InputTest, RegistrationRules) {
  Start();
  // The two arrays have equal contents, so only their addresses tell the registrations apart.
  stControlBinding a[2] = {Bind(0, kUp), Bind(0, kUp)};
  stControlBinding b[2] = {Bind(0, kUp), Bind(0, kUp)};
  float out_a[2] = {0.5f, 0.5f}, out_b[2];
  EXPECT_TRUE(devices_->AddBindings(2, a, out_a, nullptr));
  EXPECT_EQ(out_a[0], 0.0f);  // registering clears the outputs
  // Refused because out_a already belongs to a registration; the same bindings with their own
  // outputs are accepted next.
  EXPECT_FALSE(devices_->AddBindings(2, b, out_a, nullptr));
  EXPECT_TRUE(devices_->AddBindings(2, b, out_b, nullptr));
  di::ScriptKey(0, kUp, true);
  devices_->RemoveBindings(a);
  devices_->Update(0.02f);
  EXPECT_EQ(out_a[0], 0.0f);
  EXPECT_EQ(out_b[0], 1.0f);
  devices_->RemoveBindings(nullptr);
  di::ScriptKey(0, kUp, false);
  devices_->Update(0.02f);
  EXPECT_EQ(out_b[0], 1.0f);  // nothing registered is written
  EXPECT_TRUE(devices_->AddBindings(2, a, out_a, nullptr));
}

// AddBindings edits the caller's array: an entry naming a joystick that is not there becomes kind
// 0, code 0, while the entry for joystick 0 is kept.
TEST_F(InputTest, BindingsOfMissingJoysticksBecomeDeadKeys) {
  Start({di::JoystickSpec{}});
  stControlBinding b[4] = {Bind(8, 1), Bind(0x48, 1), Bind(49, 7), Bind(18, 0)};
  float out[4];
  ASSERT_TRUE(devices_->AddBindings(4, b, out, nullptr));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(b[i].bSource, 0) << i;
    EXPECT_EQ(b[i].bCode, 0) << i;
  }
  EXPECT_EQ(b[3].bSource, 18);
  // Full deflection on the joystick that exists would show up if a dead binding fell back to it.
  di::ScriptJoystickAxis(0, 0, 0, 65535);
  devices_->Update(0.02f);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(out[i], 0.0f);
}

TEST_F(InputTest, BindingBytesOutsideTheTableReadZero) {
  Start({di::JoystickSpec{}});
  for (int k = 0; k < 256; ++k) di::ScriptKey(0, k, true);
  for (int b = 0; b < 32; ++b) di::ScriptJoystickButton(0, 0, b, true);
  di::ScriptMouseMove(0, 500, 500);
  // Kinds in the gap, past the last button, or with the 0x80 bit set. Dropping that bit would turn
  // 0x80 into a key binding, and with every key held it would read 1.
  for (int kind : {3, 0x43, 50, 63, 0x72, 0x80, 0x88, 0xC8, 0xFF}) {
    EXPECT_EQ(Evaluate(Bind(kind, 255)), 0.0f) << kind;
    EXPECT_EQ(Evaluate(Bind(kind, 0)), 0.0f) << kind;
  }
  // Code 255 is a valid key, which also proves that the scripted keys were really down.
  EXPECT_EQ(Evaluate(Bind(0, 255)), 1.0f);
}

// Registration still succeeds without DirectInput; the output keeps the 0 that registering gave
// it.
TEST_F(InputTest, WithoutDirectInputNothingIsPolledAndOutputsStayZero) {
  di::SetAvailable(false);
  Start();
  EXPECT_FALSE(devices_->IsInitialised());
  di::ScriptKey(0, kUp, true);
  EXPECT_EQ(Evaluate(Bind(0, kUp)), 0.0f);
  EXPECT_EQ(di::GetCounters(di::Keyboard()).reads, 0);
}

TEST_F(InputTest, StartUpFailures) {
  // Losing the keyboard, or the mouse data format, stops initialisation. Missing mouse
  // capabilities are tolerated, and a failing joystick is dropped while the other stays.
  const struct { di::DeviceRef device; di::Failure failure; bool initialised; int joysticks; } cases[] = {
      {di::Keyboard(), di::Failure::kCreate, false, 0},
      {di::Keyboard(), di::Failure::kCapabilities, false, 0},
      {di::Mouse(), di::Failure::kFormat, false, 0},
      {di::Mouse(), di::Failure::kCapabilities, true, 2},
      {di::Joystick(0), di::Failure::kCreate, true, 1},
      {di::Joystick(0), di::Failure::kQueryInterface, true, 1},
      {di::Joystick(1), di::Failure::kFormat, true, 1},
      {di::Joystick(1), di::Failure::kCapabilities, true, 1},
  };
  for (const auto& c : cases) {
    // Reset clears the failure of the previous case, so it has to come before SetFailure, which in
    // turn must precede Init.
    di::Reset();
    di::SetFailure(c.device, c.failure);
    Start({di::JoystickSpec{}, di::JoystickSpec{}});
    EXPECT_EQ(devices_->IsInitialised(), c.initialised);
    EXPECT_EQ(devices_->JoystickCount(), c.joysticks);
    devices_.reset();
    EXPECT_EQ(di::LiveObjects(), 0);
  }
}

TEST_F(InputTest, ALostDeviceIsAcquiredOncePerPoll) {
  Start({di::JoystickSpec{}});
  devices_->Update(0.02f);
  const int acquires = di::GetCounters(di::Keyboard()).acquires;
  di::Lose(di::Keyboard());
  di::ScriptKey(0, kUp, true);
  EXPECT_EQ(Evaluate(Bind(0, kUp)), 1.0f);
  EXPECT_EQ(di::GetCounters(di::Keyboard()).acquires, acquires + 1);

  // Acquisition failing: one try per poll, and the rest of the poll is skipped.
  di::Lose(di::Keyboard());
  di::SetAcquireFails(di::Keyboard(), true);
  const int mouse_reads = di::GetCounters(di::Mouse()).reads;
  devices_->Update(0.02f);
  devices_->Update(0.02f);
  // One successful attempt earlier and one failed attempt for each of the two updates; failed
  // attempts count too.
  EXPECT_EQ(di::GetCounters(di::Keyboard()).acquires, acquires + 3);
  // The keyboard comes before the mouse in a poll, so its failure leaves the mouse unread.
  EXPECT_EQ(di::GetCounters(di::Mouse()).reads, mouse_reads);
}

TEST_F(InputTest, ALostJoystickTakesTheExclusiveBackgroundLevel) {
  Start({di::JoystickSpec{}});
  di::Lose(di::Joystick(0));
  di::ScriptJoystickButton(0, 0, 3, true);
  // Kind 21 is button 3. Reading 1 after a single update shows the joystick was recovered and read
  // within that update.
  EXPECT_EQ(Evaluate(Bind(21, 0)), 1.0f);
  EXPECT_EQ(di::GetCounters(di::Joystick(0)).cooperative_flags, DISCL_EXCLUSIVE | DISCL_BACKGROUND);
  EXPECT_GE(di::GetCounters(di::Joystick(0)).polls, 1);
}

// A key counts as pressed only in the update where it goes down.
TEST_F(InputTest, EscapeAndTabPressedThisFrame) {
  Start();
  di::ScriptKey(0, kEscape, true);
  devices_->Update(0.02f);
  EXPECT_TRUE(devices_->KeyPressedThisFrame(kEscape));
  EXPECT_FALSE(devices_->KeyPressedThisFrame(kTab));
  di::ScriptKey(0, kTab, true);
  devices_->Update(0.02f);
  EXPECT_FALSE(devices_->KeyPressedThisFrame(kEscape));  // still held
  EXPECT_TRUE(devices_->KeyPressedThisFrame(kTab));
}

TEST_F(InputTest, DeviceCapabilitiesByBinding) {
  di::JoystickSpec pad;
  pad.buttons = 20;
  Start({pad});
  // The code matters for joystick kinds, where it picks the device. An absent joystick or a kind
  // outside the table gives null.
  auto caps = [&](stControlBinding b) { return static_cast<const DIDEVCAPS*>(devices_->GetDeviceCaps(&b)); };
  ASSERT_NE(caps(Bind(0, 5)), nullptr);
  EXPECT_EQ(caps(Bind(0, 5))->dwDevType, DIDEVTYPE_KEYBOARD);
  EXPECT_EQ(caps(Bind(1))->dwDevType, DIDEVTYPE_MOUSE);
  EXPECT_EQ(caps(Bind(7))->dwDevType, DIDEVTYPE_MOUSE);
  EXPECT_EQ(caps(Bind(18, 0))->dwButtons, 20u);
  EXPECT_EQ(caps(Bind(0x48, 0))->dwDevType, DIDEVTYPE_JOYSTICK);
  EXPECT_EQ(caps(Bind(18, 1)), nullptr);
  EXPECT_EQ(caps(Bind(60)), nullptr);
}

TEST_F(InputTest, ForceFeedbackFollowsTheHeadListsVector) {
  di::JoystickSpec plain, wheel;
  wheel.force_feedback = true;
  devices_ = std::make_unique<CGameInputDevices>();
  // Switched on before Init, so the effect already exists when Init returns. It is made on
  // joystick 1, the one with force feedback.
  devices_->SetForceFeedback(true);
  di::SetJoysticks({plain, wheel});
  devices_->Init(nullptr, nullptr);
  EXPECT_TRUE(devices_->HasForceFeedback());
  EXPECT_TRUE(devices_->IsForceFeedbackOn());
  di::EffectState e = di::GetEffect(1);
  ASSERT_TRUE(e.exists);
  EXPECT_TRUE(e.playing);
  EXPECT_EQ(e.gain, 10000u);
  EXPECT_EQ(e.duration, DI_INFINITE);
  EXPECT_FALSE(di::GetEffect(0).exists);

  stControlBinding b[1] = {Bind(0, kUp)};
  float out[1];
  // A vector longer than 1 is first scaled to length 1: (3, 4) has length 5 and becomes (0.6,
  // 0.8). Magnitude is then 10000 times the length and direction 1000 times x and z. The shorter
  // (0.3, 0.4) is used as it is, giving 5000 and 300, 400.
  const struct { float x, y, z; LONG magnitude, dx, dz; } cases[] = {
      {3.0f, 0.0f, 4.0f, 10000, 600, 800}, {0.3f, 0.0f, 0.4f, 5000, 300, 400}, {0.0f, 0.0f, 0.0f, 0, 0, 0}};
  for (const auto& c : cases) {
    float force[3] = {c.x, c.y, c.z};
    ASSERT_TRUE(devices_->AddBindings(1, b, out, force));
    devices_->Update(0.02f);
    e = di::GetEffect(1);
    EXPECT_EQ(e.magnitude, c.magnitude) << c.x;
    EXPECT_EQ(e.direction[0], c.dx) << c.x;
    EXPECT_EQ(e.direction[1], c.dz) << c.x;
    // The next pass registers the same output array, which would be refused while it is still in
    // use.
    devices_->RemoveBindings(b);
  }
  // Switching off destroys the effect and switching on builds it again, without another Init.
  devices_->SetForceFeedback(false);
  EXPECT_FALSE(di::GetEffect(1).exists);
  devices_->SetForceFeedback(true);
  EXPECT_TRUE(di::GetEffect(1).exists);
  di::SetEffectFails(true);
  float force[3] = {1.0f, 0.0f, 0.0f};
  ASSERT_TRUE(devices_->AddBindings(1, b, out, force));
  devices_->Update(0.02f);
  EXPECT_FALSE(di::GetEffect(1).exists);  // a failing update gives the effect up
}

TEST_F(InputTest, NoForceFeedbackWithoutASuitableJoystick) {
  Start({di::JoystickSpec{}});
  EXPECT_FALSE(devices_->HasForceFeedback());
  devices_->SetForceFeedback(true);
  EXPECT_FALSE(devices_->CreateEffect());
  // The setting is kept apart from the hardware: it stays on although no effect could be made.
  EXPECT_TRUE(devices_->IsForceFeedbackOn());
  EXPECT_FALSE(di::GetEffect(0).exists);
}

}  // namespace
