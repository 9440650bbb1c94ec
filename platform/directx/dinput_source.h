#pragma once
// Where the DirectInput stand-in's devices get their input: SDL2 with a display, the scripted
// world of dinput_control.h without one. Internal to the stand-in.
#include <string>

#include "platform/directx/dinput.h"
#include "platform/directx/dinput_control.h"

namespace platform::dinput {

struct EffectParams {
  DWORD flags = 0;  // DIEP_* of what changes
  DWORD gain = 0;
  DWORD duration = 0;
  DWORD axes = 0;
  LONG direction[2] = {0, 0};
  LONG magnitude = 0;
};

class InputSource {
 public:
  virtual ~InputSource() = default;
  virtual bool Available() = 0;
  virtual int JoystickCount() = 0;
  virtual std::string JoystickName(int joystick) = 0;
  virtual bool HasForceFeedback(int joystick) = 0;
  virtual void Capabilities(DeviceRef device, DIDEVCAPS* caps) = 0;
  virtual bool Fails(DeviceRef device, Failure failure) = 0;
  // True once after the device was lost.
  virtual bool TakeLost(DeviceRef device) = 0;
  virtual bool Acquire(DeviceRef device) = 0;
  virtual void ReadKeyboard(BYTE* keys) = 0;  // 256 bytes
  virtual void ReadMouse(DIMOUSESTATE* state) = 0;  // motion since the last read
  virtual void ReadJoystick(int joystick, DIJOYSTATE* state) = 0;
  virtual void CountRead(DeviceRef) {}
  virtual void CountPoll(DeviceRef) {}
  virtual void CountCooperative(DeviceRef, DWORD) {}
  virtual void EffectCreate(int joystick, const EffectParams& params) = 0;
  virtual bool EffectSet(int joystick, const EffectParams& params) = 0;
  virtual bool EffectStart(int joystick, DWORD iterations) = 0;
  virtual void EffectStop(int joystick) = 0;
  virtual void EffectRelease(int joystick) = 0;
};

// The keyboard's and the mouse's capabilities, the same for every source; false for a joystick.
inline bool FixedCapabilities(DeviceRef device, DIDEVCAPS* caps) {
  caps->dwFlags = DIDC_ATTACHED;
  if (device.kind == Device::kKeyboard) {
    caps->dwDevType = DIDEVTYPE_KEYBOARD;
    caps->dwButtons = 128;
  } else if (device.kind == Device::kMouse) {
    caps->dwDevType = DIDEVTYPE_MOUSE;
    caps->dwAxes = 3;
    caps->dwButtons = 4;
  }
  return device.kind != Device::kJoystick;
}

// Made once, on first use, and kept for the process.
InputSource* MakeScriptedSource();
InputSource* MakeSdlSource();  // the scripted source when SDL is not built in

}  // namespace platform::dinput
