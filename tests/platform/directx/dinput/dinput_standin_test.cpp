// The headless DirectInput stand-in: device creation, formats, acquisition, states, lost
// devices, enumeration and effects.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/directx/dinput.h"
#include "platform/directx/dinput_control.h"
#include "platform/win32/module.h"

namespace di = platform::dinput;

namespace {

class DinputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    di::Reset();
    ASSERT_EQ(DirectInputCreateA(nullptr, DIRECTINPUT_VERSION_500, &input_, nullptr), DI_OK);
  }
  void TearDown() override {
    // The test for null matters because TearDown still runs after the ASSERT in SetUp has failed,
    // when input_ may never have been filled.
    if (input_) input_->Release();
    EXPECT_EQ(di::LiveObjects(), 0);
    di::Reset();
  }
  // Hands its reference to the caller, who must release it. A failed creation is only recorded by
  // the EXPECT, and the test goes on with whatever d holds.
  IDirectInputDevice* Create(const GUID& g) {
    IDirectInputDevice* d = nullptr;
    EXPECT_EQ(input_->CreateDevice(g, &d, nullptr), DI_OK);
    return d;
  }
  IDirectInput* input_ = nullptr;
};

TEST(Dinput, CreationAndTheModuleEntryPoint) {
  di::Reset();
  IDirectInput* in = nullptr;
  EXPECT_EQ(DirectInputCreateA(nullptr, 0x0100, &in, nullptr), DIERR_OLDVERSION);
  di::SetAvailable(false);
  EXPECT_TRUE(FAILED(DirectInputCreateA(nullptr, DIRECTINPUT_VERSION_500, &in, nullptr)));
  // Two refused creations have run by now, one for the version and one for availability, and
  // neither may have written the out pointer.
  EXPECT_EQ(in, nullptr);
  di::Reset();
  HMODULE module = LoadLibraryA("DINPUT.DLL");
  ASSERT_NE(module, nullptr);
  // A caller that looks the entry point up at run time must reach the very function that direct
  // callers link to.
  EXPECT_EQ(GetProcAddress(module, "DirectInputCreateA"), reinterpret_cast<FARPROC>(&DirectInputCreateA));
  FreeLibrary(module);
}

TEST_F(DinputTest, AStateIsReadOnlyWithItsFormatOnceAcquired) {
  IDirectInputDevice* kb = Create(GUID_SysKeyboard);
  BYTE keys[256];
  // The error names the first step that is missing. Without a format the read fails as not
  // initialized, with a format a wrong size is refused next, and only then does the missing
  // Acquire show.
  EXPECT_EQ(kb->GetDeviceState(256, keys), DIERR_NOTINITIALIZED);
  EXPECT_EQ(kb->SetDataFormat(&c_dfDIMouse), DIERR_INVALIDPARAM);
  ASSERT_EQ(kb->SetDataFormat(&c_dfDIKeyboard), DI_OK);
  EXPECT_EQ(kb->GetDeviceState(16, keys), DIERR_INVALIDPARAM);
  EXPECT_EQ(kb->GetDeviceState(256, keys), DIERR_NOTACQUIRED);
  ASSERT_EQ(kb->Acquire(), DI_OK);
  di::ScriptKey(0, 30, true);
  ASSERT_EQ(kb->GetDeviceState(256, keys), DI_OK);
  EXPECT_EQ(keys[30], 0x80);
  EXPECT_EQ(keys[31], 0);
  di::Lose(di::Keyboard());
  // The loss is reported by one read only. After that the device counts as not acquired, and reads
  // work again once Acquire has been called.
  EXPECT_EQ(kb->GetDeviceState(256, keys), DIERR_INPUTLOST);
  EXPECT_EQ(kb->GetDeviceState(256, keys), DIERR_NOTACQUIRED);
  kb->Acquire();
  EXPECT_EQ(kb->GetDeviceState(256, keys), DI_OK);
  EXPECT_EQ(kb->Unacquire(), DI_OK);
  EXPECT_EQ(kb->Unacquire(), DI_NOEFFECT);
  kb->Release();
}

TEST_F(DinputTest, MouseMotionIsWhatHappenedSinceTheLastRead) {
  IDirectInputDevice* m = Create(GUID_SysMouse);
  m->SetDataFormat(&c_dfDIMouse);
  m->Acquire();
  // Moves made before a read add up: x is 5 + 2 = 7, y is -3 + 0 = -3, and z keeps the 1 from the
  // first call.
  di::ScriptMouseMove(0, 5, -3, 1);
  di::ScriptMouseMove(0, 2, 0);
  di::ScriptMouseButton(0, 3, true);
  DIMOUSESTATE s{};
  ASSERT_EQ(m->GetDeviceState(sizeof s, &s), DI_OK);
  EXPECT_EQ(s.lX, 7);
  EXPECT_EQ(s.lY, -3);
  EXPECT_EQ(s.lZ, 1);
  EXPECT_EQ(s.rgbButtons[3], 0x80);
  // The first read used up the motion, so the axes are back at 0. The button is a held state, not
  // motion, and stays down until it is scripted up.
  m->GetDeviceState(sizeof s, &s);
  EXPECT_EQ(s.lX, 0);
  EXPECT_EQ(s.rgbButtons[3], 0x80);
  m->Release();
}

BOOL Collect(const DIDEVICEINSTANCEA* inst, void* ctx) {
  // Copies the record, so the results do not depend on how long the enumerator keeps its own.
  static_cast<std::vector<DIDEVICEINSTANCEA>*>(ctx)->push_back(*inst);
  return DIENUM_CONTINUE;
}

TEST_F(DinputTest, JoysticksAreEnumeratedAndRead) {
  di::JoystickSpec a, b;
  a.name = "Pad A";
  b.name = "Wheel B";
  b.force_feedback = true;
  b.buttons = 8;
  di::SetJoysticks({a, b});
  std::vector<DIDEVICEINSTANCEA> found;
  ASSERT_EQ(input_->EnumDevices(DIDEVTYPE_JOYSTICK, Collect, &found, DIEDFL_ATTACHEDONLY), DI_OK);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_STREQ(found[1].tszProductName, "Wheel B");
  IDirectInputDevice* d = Create(found[1].guidInstance);
  IDirectInputDevice2* d2 = nullptr;
  ASSERT_EQ(d->QueryInterface(IID_IDirectInputDevice2A, reinterpret_cast<void**>(&d2)), DI_OK);
  // QueryInterface gave d2 a reference of its own, so the device outlives this release.
  d->Release();
  DIDEVCAPS caps{};
  caps.dwSize = sizeof caps;
  ASSERT_EQ(d2->GetCapabilities(&caps), DI_OK);
  // The structure is eleven 4-byte fields, which makes 44 bytes.
  EXPECT_EQ(caps.dwSize, 44u);
  EXPECT_TRUE(caps.dwFlags & DIDC_FORCEFEEDBACK);
  EXPECT_EQ(caps.dwButtons, 8u);
  d2->SetDataFormat(&c_dfDIJoystick);
  d2->Acquire();
  di::ScriptJoystickAxis(0, 1, 1, 70000);  // held to the axis range
  di::ScriptJoystickPov(0, 1, 27000);
  DIJOYSTATE s{};
  ASSERT_EQ(d2->Poll(), DI_OK);
  ASSERT_EQ(d2->GetDeviceState(sizeof s, &s), DI_OK);
  // The x axis was never scripted and rests at the middle of 0 to 65535. The scripted y value of
  // 70000 is cut to 65535.
  EXPECT_EQ(s.lX, 32768);
  EXPECT_EQ(s.lY, 65535);
  EXPECT_EQ(s.rgdwPOV[0], 27000u);
  EXPECT_EQ(s.rgdwPOV[1], kPovCentred);
  d2->Release();
  GUID missing = found[1].guidInstance;
  // Changing the last byte gives an instance GUID that belongs to neither joystick.
  missing.Data4[7] = 9;
  IDirectInputDevice* none = nullptr;
  EXPECT_EQ(input_->CreateDevice(missing, &none, nullptr), DIERR_DEVICENOTREG);
}

TEST_F(DinputTest, EffectsOnlyOnForceFeedbackJoysticks) {
  di::JoystickSpec plain, wheel;
  wheel.force_feedback = true;
  di::SetJoysticks({plain, wheel});
  std::vector<DIDEVICEINSTANCEA> found;
  input_->EnumDevices(DIDEVTYPE_JOYSTICK, Collect, &found, 0);
  DICONSTANTFORCE force{2500};
  LONG direction[2] = {10, -20};
  DWORD axes[2] = {DIJOFS_X, DIJOFS_Y};
  DIEFFECT e{};
  e.dwSize = sizeof e;
  e.dwGain = 8000;
  e.cAxes = 2;
  e.rgdwAxes = axes;
  e.rglDirection = direction;
  e.cbTypeSpecificParams = sizeof force;
  // The effect description only points at force, axes and direction, so these locals must stay
  // alive for each call that is given e.
  e.lpvTypeSpecificParams = &force;
  for (int j = 0; j < 2; ++j) {
    IDirectInputDevice* d = Create(found[j].guidInstance);
    IDirectInputDevice2* d2 = nullptr;
    d->QueryInterface(IID_IDirectInputDevice2A, reinterpret_cast<void**>(&d2));
    d->Release();
    IDirectInputEffect* effect = nullptr;
    const HRESULT hr = d2->CreateEffect(GUID_ConstantForce, &e, &effect, nullptr);
    if (j == 0) {
      EXPECT_EQ(hr, DIERR_UNSUPPORTED);
    } else {
      ASSERT_EQ(hr, DI_OK);
      di::EffectState s = di::GetEffect(1);
      EXPECT_TRUE(s.exists);
      EXPECT_EQ(s.magnitude, 2500);
      EXPECT_EQ(s.direction[1], -20);
      EXPECT_EQ(s.gain, 8000u);
      effect->Start(1, 0);
      // Changing the local alone does nothing to the effect. SetParameters carries the new
      // magnitude over, without stopping playback, and is the one call that parameter_sets counts;
      // creation is not included.
      force.lMagnitude = -100;
      ASSERT_EQ(effect->SetParameters(&e, DIEP_TYPESPECIFICPARAMS), DI_OK);
      s = di::GetEffect(1);
      EXPECT_TRUE(s.playing);
      EXPECT_EQ(s.magnitude, -100);
      EXPECT_EQ(s.parameter_sets, 1);
      effect->Stop();
      effect->Release();
      EXPECT_FALSE(di::GetEffect(1).exists);
    }
    d2->Release();
  }
}

}  // namespace
