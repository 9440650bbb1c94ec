#pragma once
// The game's input devices: keyboard, mouse and every attached joystick through DirectInput,
// turning the race's lists of control bindings into float outputs in 0..1 once per update, and
// a constant-force effect on the first joystick that supports force feedback.
#include <cstdint>
#include <vector>

#include "platform/directx/dinput.h"
#include "race/host_services.h"

class CGameInputDevices final : public CInputDevices {
 public:
  CGameInputDevices() = default;
  ~CGameInputDevices();
  CGameInputDevices(const CGameInputDevices&) = delete;
  CGameInputDevices& operator=(const CGameInputDevices&) = delete;

  // CInputDevices, in its order.
  bool AddBindings(std::int32_t count, stControlBinding* bindings, float* outputs, float* force) override;
  void RemoveBindings(const stControlBinding* bindings) override;
  // `dt` in seconds: the easing of digital sources runs in that unit.
  void Update(float dt) override;
  const void* GetDeviceCaps(const stControlBinding* binding) override;
  void SetForceFeedback(bool on) override;
  bool IsForceFeedbackOn() override;
  bool HasForceFeedback() override;

  // Once; without a window a hidden one of its own is made. Failures leave the object
  // uninitialised: it then polls nothing and every output stays 0.
  void Init(HINSTANCE instance, HWND window);
  void Poll();
  bool CreateEffect();
  void ReleaseEffect();
  void UpdateForce();
  void Unacquire();

  bool IsInitialised() const { return bInitialised; }
  int JoystickCount() const { return static_cast<int>(asJoysticks.size()); }
  // Bit 7 of the key set now and clear in the previous poll (the frame state machine's test for
  // Escape, code 1, and Tab, code 15).
  bool KeyPressedThisFrame(std::uint8_t code) const {
    return (abKeys[code] & 0x80) && !(abPrevKeys[code] & 0x80);
  }

  struct stJoystick {
    char szName[260];
    IDirectInputDevice2* pDevice;
    DIDEVCAPS sCaps;
    DIJOYSTATE sState;
  };

  struct stBindingList {
    std::int32_t iCount;
    stControlBinding* psBindings;
    float* pfOutputs;
    float* pfForce;  // 3 floats or null
    stBindingList* pNext;
  };

  // The frame state machine reads these directly.
  std::uint8_t abKeys[256] = {};
  std::uint8_t abPrevKeys[256] = {};

 private:
  float SourceValue(const stControlBinding& b) const;
  void EvaluateList(stBindingList& list, float dt);
  void Release();
  static BOOL EnumJoystickProc(const DIDEVICEINSTANCEA* instance, void* context);
  void AddJoystick(const DIDEVICEINSTANCEA* instance);

  bool bForceWanted = false;
  HWND hWindow = nullptr;
  bool bOwnWindow = false;
  IDirectInput* pInput = nullptr;
  IDirectInputDevice* pMouse = nullptr;
  DIDEVCAPS sMouseCaps{};
  DIMOUSESTATE sMouse{};
  IDirectInputDevice* pKeyboard = nullptr;
  DIDEVCAPS sKeyboardCaps{};
  std::vector<stJoystick> asJoysticks;
  std::int32_t iMouseX = 0;
  std::int32_t iMouseY = 0;
  IDirectInputEffect* pEffect = nullptr;
  std::int32_t iMagnitude = 0;
  bool bInitialised = false;
  stBindingList* pBindings = nullptr;
};
