/*
 * Reads keyboard, mouse and joysticks through DirectInput and turns lists of control bindings into
 * floats from 0 to 1. Init opens the devices and must come before joystick bindings are added,
 * because AddBindings checks them against the joysticks found. Update then polls the devices,
 * sends the force to the effect and evaluates the lists in turn, so the outputs are computed from
 * the states stored by that poll. The lists form a linked list with the newest at its head, and
 * the head also supplies the force. The binding, output and force arrays stay the caller's and
 * must live until their list is removed.
 */
#include "game/input/input_devices.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/directx/ddraw_util.h"
#include "platform/win32/window.h"
#include "race/records/ease_towards.h"

namespace {

// Binding kinds, without the negative-half bit.
enum : int {
  KIND_KEY = 0,
  KIND_MOUSE_X = 1,
  KIND_MOUSE_Y = 2,
  KIND_MOUSE_BUTTON_0 = 4,
  KIND_MOUSE_BUTTON_3 = 7,
  KIND_AXIS_X = 8,
  KIND_AXIS_RZ = 13,
  KIND_HAT_UP = 14,
  KIND_HAT_RIGHT = 17,
  KIND_BUTTON_0 = 18,
  KIND_BUTTON_31 = 49,
};
// Lies above the highest kind, 49, so it can be combined with each one: 8 | 0x40 = 72 is the
// negative half of axis X.
constexpr std::uint8_t kNegativeHalf = 0x40;
constexpr std::uint8_t kImmediate = 10;
constexpr float kMouseScale = 0.01f;
constexpr float kAxisScale = 0.00003390842f;  // full scale at 90 % deflection
// Hundredths of a degree, in the order up, down, left, right. The test is for equality, so a
// diagonal such as 4500 presses none of them.
constexpr DWORD kHatDirections[4] = {0, 18000, 27000, 9000};  // kinds 14-17

int KindOf(const stControlBinding& b) { return b.bSource & ~kNegativeHalf; }
bool IsJoystickKind(int kind) { return kind >= KIND_AXIS_X && kind <= KIND_BUTTON_31; }
bool IsAxisKind(int kind) { return kind == KIND_MOUSE_X || kind == KIND_MOUSE_Y || (kind >= KIND_AXIS_X && kind <= KIND_AXIS_RZ); }

float Pressed(bool down) { return down ? 1.0f : 0.0f; }

LRESULT InputWndProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  return DefWindowProcA(hwnd, message, wparam, lparam);
}

// Gives SetCooperativeLevel a window when the caller has none. Without WS_VISIBLE in its style it
// does not appear on the screen.
HWND MakeHiddenWindow(HINSTANCE instance) {
  WNDCLASSA wc{};
  wc.style = 0x0002 | 0x0001;  // redraw on horizontal and vertical size changes
  wc.lpfnWndProc = InputWndProc;
  wc.hInstance = instance;
  wc.lpszClassName = "NoxenClass";
  RegisterClassA(&wc);
  return CreateWindowExA(0, "NoxenClass", "Tullo", 0, 0, 0, 10, 10, nullptr, nullptr, instance, nullptr);
}

// One state read; a failure acquires the device and reads once more.
bool ReadState(IDirectInputDevice* device, DWORD size, void* state) {
  if (SUCCEEDED(device->GetDeviceState(size, state))) return true;
  // Devices are not acquired in Init, so the first poll comes through here, as does a poll after
  // the device was lost. The second read shows whether acquiring worked.
  device->Acquire();
  return SUCCEEDED(device->GetDeviceState(size, state));
}

}  // namespace

// The effect goes before the joystick it plays on. Release stands outside the test because a
// failed Init can leave interfaces open with bInitialised still false.
CGameInputDevices::~CGameInputDevices() {
  RemoveBindings(nullptr);
  if (bInitialised) {
    ReleaseEffect();
    Unacquire();
  }
  Release();
}

bool CGameInputDevices::AddBindings(std::int32_t count, stControlBinding* bindings, float* outputs, float* force) {
  if (count < 0 || (count > 0 && (!bindings || !outputs))) return false;
  // Two lists writing the same outputs would overwrite each other in every update, so the second
  // is refused.
  for (stBindingList* l = pBindings; l; l = l->pNext) {
    if (l->pfOutputs == outputs) return false;
  }
  for (int i = 0; i < count; ++i) {
    outputs[i] = 0.0f;
    if (IsJoystickKind(KindOf(bindings[i])) && bindings[i].bCode >= JoystickCount()) {
      // Changes the caller's own array: a binding to a joystick that is not there becomes key code
      // 0. With one joystick, bCode 1 is already out of range.
      bindings[i].bSource = KIND_KEY;
      bindings[i].bCode = 0;
    }
  }
  pBindings = new stBindingList{count, bindings, outputs, force, pBindings};
  return true;
}

// Null removes every list, otherwise those with this binding array go. Only the list nodes are
// freed, and the outputs keep their last values.
void CGameInputDevices::RemoveBindings(const stControlBinding* bindings) {
  for (stBindingList** link = &pBindings; *link;) {
    stBindingList* l = *link;
    if (!bindings || l->psBindings == bindings) {
      *link = l->pNext;
      delete l;
    } else {
      // Moves on only when nothing was unlinked; after a removal the link already points to the
      // next list.
      link = &l->pNext;
    }
  }
}

void CGameInputDevices::Update(float dt) {
  if (!bInitialised) return;
  Poll();
  UpdateForce();
  // DirectInput reports mouse motion since the previous read, so an additional Poll between
  // updates would take motion away from the bindings.
  iMouseX = sMouse.lX;
  iMouseY = sMouse.lY;
  for (stBindingList* l = pBindings; l; l = l->pNext) EvaluateList(*l, dt);
}

// The raw value of a binding's source: 0 or 1 for digital sources, -1..1 for joystick axes and
// the scaled motion for mouse axes. Kinds outside the table give 0.
float CGameInputDevices::SourceValue(const stControlBinding& b) const {
  const int kind = KindOf(b);
  if (kind == KIND_KEY) return Pressed(abKeys[b.bCode] & 0x80);
  if (kind == KIND_MOUSE_X) return static_cast<float>(iMouseX) * kMouseScale;
  if (kind == KIND_MOUSE_Y) return static_cast<float>(iMouseY) * kMouseScale;
  if (kind >= KIND_MOUSE_BUTTON_0 && kind <= KIND_MOUSE_BUTTON_3)
    return Pressed(sMouse.rgbButtons[kind - KIND_MOUSE_BUTTON_0] & 0x80);
  // Checked here as well as in AddBindings, so that a bCode changed later cannot index past the
  // joysticks.
  if (!IsJoystickKind(kind) || b.bCode >= JoystickCount()) return 0.0f;
  const DIJOYSTATE& s = asJoysticks[b.bCode].sState;
  if (kind <= KIND_AXIS_RZ) {
    const LONG axes[6] = {s.lX, s.lY, s.lZ, s.lRx, s.lRy, s.lRz};
    // The centre is 32768. Raw 49152 gives 16384 * kAxisScale, about 0.56, and raw 65535 gives
    // about 1.11, which the clamp brings to 1.
    const float v = static_cast<float>(axes[kind - KIND_AXIS_X] - 32768) * kAxisScale;
    return std::clamp(v, -1.0f, 1.0f);
  }
  if (kind <= KIND_HAT_RIGHT) return Pressed(s.rgdwPOV[0] == kHatDirections[kind - KIND_HAT_UP]);
  return Pressed(s.rgbButtons[kind - KIND_BUTTON_0] & 0x80);
}

void CGameInputDevices::EvaluateList(stBindingList& list, float dt) {
  for (int i = 0; i < list.iCount; ++i) {
    const stControlBinding& b = list.psBindings[i];
    const float v = SourceValue(b);
    float& out = list.pfOutputs[i];
    if (IsAxisKind(KindOf(b))) {
      // Splits an axis into two one-sided controls: at v = -0.5 the negative half gives 0.5 and
      // the positive half 0.
      const float half = (b.bSource & kNegativeHalf) ? (v < 0.0f ? -v : 0.0f) : (v > 0.0f ? v : 0.0f);
      out = std::min(half, 1.0f);  // mouse motion is not limited by its source
      continue;
    }
    const float target = v;
    const std::uint8_t speed = target > out ? b.bRise : b.bFall;
    // A larger speed number means slower easing: with dt = 0.02 the last argument is 0.1 for speed
    // 0 and 0.02 for speed 8. Speed 10 is the exception and jumps to the target. The + 2 keeps the
    // divisor above zero.
    out = speed == kImmediate ? target : EaseTowards(out, target, dt * 10.0f / (speed + 2.0f));
  }
}

// The pointer leads into this object, so a joystick's result ends when Release clears the list.
const void* CGameInputDevices::GetDeviceCaps(const stControlBinding* b) {
  if (!b) return nullptr;
  const int kind = KindOf(*b);
  if (kind == KIND_KEY) return &sKeyboardCaps;
  if (kind < KIND_AXIS_X) return &sMouseCaps;
  if (IsJoystickKind(kind) && b->bCode < JoystickCount()) return &asJoysticks[b->bCode].sCaps;
  return nullptr;
}

void CGameInputDevices::SetForceFeedback(bool on) {
  // Kept even before Init, which creates the effect later if it was wanted. IsForceFeedbackOn
  // reports this wish, not whether an effect is playing.
  bForceWanted = on;
  if (!bInitialised) return;
  if (on) {
    CreateEffect();
  } else {
    ReleaseEffect();
  }
}

bool CGameInputDevices::IsForceFeedbackOn() { return bForceWanted; }

bool CGameInputDevices::HasForceFeedback() {
  for (const stJoystick& j : asJoysticks) {
    if (j.sCaps.dwFlags & DIDC_FORCEFEEDBACK) return true;
  }
  return false;
}

void CGameInputDevices::Init(HINSTANCE instance, HWND window) {
  if (bInitialised || pInput) return;
  if (!window) {
    window = MakeHiddenWindow(instance);
    bOwnWindow = window != nullptr;
  }
  hWindow = window;
  if (FAILED(DirectInputCreateA(instance, DIRECTINPUT_VERSION_500, &pInput, nullptr))) return;
  // DirectInput requires dwSize to be set before GetCapabilities is called.
  sKeyboardCaps.dwSize = sMouseCaps.dwSize = sizeof(DIDEVCAPS);
  if (FAILED(pInput->CreateDevice(GUID_SysKeyboard, &pKeyboard, nullptr))) return;
  if (FAILED(pKeyboard->GetCapabilities(&sKeyboardCaps))) return;
  if (FAILED(pKeyboard->SetDataFormat(&c_dfDIKeyboard))) return;
  if (FAILED(pInput->CreateDevice(GUID_SysMouse, &pMouse, nullptr))) return;
  if (FAILED(pMouse->SetDataFormat(&c_dfDIMouse))) return;
  pMouse->GetCapabilities(&sMouseCaps);
  // The callback runs for each joystick before EnumDevices returns, so the list is complete from
  // here on.
  pInput->EnumDevices(DIDEVTYPE_JOYSTICK, &CGameInputDevices::EnumJoystickProc, this, DIEDFL_ATTACHEDONLY);
  // Must be set before Poll, which returns at once while it is false.
  bInitialised = true;
  Poll();
  // Comes after Poll, which acquires the joysticks with the exclusive access that force feedback
  // needs.
  if (bForceWanted) CreateEffect();
}

BOOL CGameInputDevices::EnumJoystickProc(const DIDEVICEINSTANCEA* instance, void* context) {
  static_cast<CGameInputDevices*>(context)->AddJoystick(instance);
  // Continues even if AddJoystick gave up, so one unusable joystick does not hide the others.
  return DIENUM_CONTINUE;
}

void CGameInputDevices::AddJoystick(const DIDEVICEINSTANCEA* instance) {
  IDirectInputDevice* device = nullptr;
  if (FAILED(pInput->CreateDevice(instance->guidInstance, &device, nullptr))) return;
  stJoystick j{};
  // The second device interface adds Poll and CreateEffect. It holds its own reference, so the
  // first one is released whether or not the query worked.
  device->QueryInterface(IID_IDirectInputDevice2A, reinterpret_cast<void**>(&j.pDevice));
  device->Release();
  if (!j.pDevice) return;
  std::snprintf(j.szName, sizeof j.szName, "%s", instance->tszProductName);
  j.sCaps.dwSize = sizeof j.sCaps;
  if (FAILED(j.pDevice->SetDataFormat(&c_dfDIJoystick)) || FAILED(j.pDevice->GetCapabilities(&j.sCaps))) {
    j.pDevice->Release();
    return;
  }
  // The copy takes over the device reference. The position in this vector is the number that bCode
  // selects.
  asJoysticks.push_back(j);
}

void CGameInputDevices::Poll() {
  if (!bInitialised) return;
  // Saved on each poll for KeyPressedThisFrame; polling twice in one frame would make a new key
  // press look like a held key.
  std::memcpy(abPrevKeys, abKeys, sizeof abKeys);
  if (!ReadState(pKeyboard, sizeof abKeys, abKeys)) return;
  if (!ReadState(pMouse, sizeof sMouse, &sMouse)) return;
  for (stJoystick& j : asJoysticks) {
    j.pDevice->Poll();
    if (SUCCEEDED(j.pDevice->GetDeviceState(sizeof j.sState, &j.sState))) continue;
    // The cooperative level can only be set while the device is not acquired, so it is set here,
    // after a failed read and before Acquire.
    j.pDevice->SetCooperativeLevel(hWindow, DISCL_EXCLUSIVE | DISCL_BACKGROUND);
    j.pDevice->Acquire();
    if (FAILED(j.pDevice->GetDeviceState(sizeof j.sState, &j.sState))) break;
  }
}

bool CGameInputDevices::CreateEffect() {
  if (pEffect) return true;
  auto it = std::find_if(asJoysticks.begin(), asJoysticks.end(),
                         [](const stJoystick& j) { return (j.sCaps.dwFlags & DIDC_FORCEFEEDBACK) != 0; });
  if (it == asJoysticks.end()) return false;
  DWORD axes[2] = {DIJOFS_X, DIJOFS_Y};
  LONG direction[2] = {0, 0};
  DICONSTANTFORCE force{iMagnitude};
  DIEFFECT e{};
  e.dwSize = sizeof e;
  e.dwFlags = DIEFF_CARTESIAN | DIEFF_OBJECTOFFSETS;
  // The effect runs without end, so UpdateForce only has to change its strength and direction.
  e.dwDuration = DI_INFINITE;
  e.dwSamplePeriod = 0;
  e.dwGain = DI_FFNOMINALMAX;
  e.dwTriggerButton = DIEB_NOTRIGGER;
  e.dwTriggerRepeatInterval = 0;
  e.cAxes = 2;
  e.rgdwAxes = axes;
  e.rglDirection = direction;
  e.lpEnvelope = nullptr;
  e.cbTypeSpecificParams = sizeof force;
  e.lpvTypeSpecificParams = &force;
  if (FAILED(it->pDevice->CreateEffect(GUID_ConstantForce, &e, &pEffect, nullptr))) {
    pEffect = nullptr;
    return false;
  }
  if (FAILED(pEffect->Start(1, 0))) {
    SafeRelease(pEffect);
    return false;
  }
  return true;
}

void CGameInputDevices::ReleaseEffect() {
  if (!pEffect) return;
  pEffect->Stop();
  SafeRelease(pEffect);
}

void CGameInputDevices::UpdateForce() {
  // Only the newest list is asked for a force. If it has none, the effect keeps its last
  // parameters.
  if (!pEffect || !pBindings || !pBindings->pfForce) return;
  float x = pBindings->pfForce[0], y = pBindings->pfForce[1], z = pBindings->pfForce[2];
  float magnitude = std::sqrt(x * x + y * y + z * z);
  // Limits the vector to length 1. For (3, 0, 4) the length is 5, so x = 0.6 and z = 0.8, giving
  // magnitude 10000 and direction (600, 800). The y part adds to the strength but has no axis to
  // act on.
  if (magnitude > 1.0f) {
    x /= magnitude;
    z /= magnitude;
    magnitude = 1.0f;
  }
  iMagnitude = static_cast<std::int32_t>(magnitude * 10000.0f);
  DWORD axes[2] = {DIJOFS_X, DIJOFS_Y};
  LONG direction[2] = {static_cast<LONG>(x * 1000.0f), static_cast<LONG>(z * 1000.0f)};
  DICONSTANTFORCE force{iMagnitude};
  DIEFFECT e{};
  e.dwSize = sizeof e;
  e.dwFlags = DIEFF_CARTESIAN | DIEFF_OBJECTOFFSETS;
  e.cAxes = 2;
  e.rgdwAxes = axes;
  e.rglDirection = direction;
  e.cbTypeSpecificParams = sizeof force;
  e.lpvTypeSpecificParams = &force;
  // The two flags limit the change to direction and magnitude, so the zero duration and gain in e
  // are ignored. After a failure the effect stays off until CreateEffect runs again.
  if (FAILED(pEffect->SetParameters(&e, DIEP_DIRECTION | DIEP_TYPESPECIFICPARAMS))) ReleaseEffect();
}

void CGameInputDevices::Unacquire() {
  if (pKeyboard && FAILED(pKeyboard->Unacquire())) return;
  if (pMouse && FAILED(pMouse->Unacquire())) return;
  for (stJoystick& j : asJoysticks) {
    if (FAILED(j.pDevice->Unacquire())) return;
  }
}

// Gives back every interface, also after a start-up that stopped half way.
void CGameInputDevices::Release() {
  // Devices go before the DirectInput object that made them, and the hidden window goes last
  // because the joysticks were tied to it. A caller's window is left alone.
  for (stJoystick& j : asJoysticks) SafeRelease(j.pDevice);
  asJoysticks.clear();
  SafeRelease(pKeyboard);
  SafeRelease(pMouse);
  SafeRelease(pInput);
  if (bOwnWindow) DestroyWindow(hWindow);
  bOwnWindow = false;
  bInitialised = false;
}
