#pragma once
// Test controls of the DirectInput stand-in's headless world: attached joysticks, input changes
// scripted at times of the game's clock (timeGetTime; the manual clock makes them exact),
// failing and lost devices, counters, and the force-feedback effect as the devices last set it.
#include <string>
#include <vector>

#include "platform/directx/dinput.h"

namespace platform::dinput {

// Which device a control addresses: the keyboard, the mouse, or joystick 0, 1, ...
enum class Device { kKeyboard, kMouse, kJoystick };
struct DeviceRef {
  Device kind;
  int joystick = 0;
};
inline DeviceRef Keyboard() { return {Device::kKeyboard, 0}; }
inline DeviceRef Mouse() { return {Device::kMouse, 0}; }
inline DeviceRef Joystick(int index) { return {Device::kJoystick, index}; }

struct JoystickSpec {
  std::string name = "Test Pad";
  DWORD axes = 6;
  DWORD buttons = 12;
  DWORD povs = 1;
  bool force_feedback = false;
};

// Where a device fails, for start-up tests.
enum class Failure { kNone, kCreate, kFormat, kCapabilities, kQueryInterface };

// A fresh world: no joystick, every key up, the mouse still, nothing failing, counters at 0, no
// script. DirectInputCreateA succeeds again.
void Reset();
void SetAvailable(bool available);  // false: DirectInputCreateA fails
void SetJoysticks(const std::vector<JoystickSpec>& joysticks);
void SetFailure(DeviceRef device, Failure failure);
// The device reports itself lost at its next reads until it is acquired again.
void Lose(DeviceRef device);
// Acquire of the device fails (while set).
void SetAcquireFails(DeviceRef device, bool fails);

// Changes that take effect once timeGetTime() reaches `at` (0: at once); applied in time order
// when a device is read.
void ScriptKey(DWORD at, int code, bool down);
void ScriptMouseMove(DWORD at, LONG dx, LONG dy, LONG dz = 0);  // added to the motion not yet read
void ScriptMouseButton(DWORD at, int button, bool down);
// Axis 0..5 (X, Y, Z, rotation X, Y, Z), 0..65535.
void ScriptJoystickAxis(DWORD at, int joystick, int axis, LONG value);
void ScriptJoystickPov(DWORD at, int joystick, DWORD hundredths);  // kPovCentred: centred
void ScriptJoystickButton(DWORD at, int joystick, int button, bool down);

struct Counters {
  int acquires = 0;  // Acquire calls
  int reads = 0;     // GetDeviceState calls
  int polls = 0;     // Poll calls
  DWORD cooperative_flags = 0;  // last SetCooperativeLevel
};
Counters GetCounters(DeviceRef device);

struct EffectState {
  bool exists = false;   // created and not released
  bool playing = false;  // started and not stopped
  DWORD gain = 0;
  DWORD duration = 0;
  DWORD axes = 0;
  LONG magnitude = 0;
  LONG direction[2] = {0, 0};
  int parameter_sets = 0;
};
EffectState GetEffect(int joystick);
// SetParameters of effects fails (while set).
void SetEffectFails(bool fails);

// DirectInput objects, devices and effects alive (leak checks).
int LiveObjects();

}  // namespace platform::dinput
