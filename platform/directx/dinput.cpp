// The DirectInput stand-in: one device object for keyboard, mouse and joysticks over a source of
// input, which is SDL2 with a display and the scripted world of dinput_control.h without one.
#include "platform/directx/dinput.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/directx/dinput_control.h"
#include "platform/directx/dinput_source.h"
#include "platform/win32/module.h"
#include "platform/win32/window.h"

// Identifiers: values of our own.
#define ZV_DI_GUID(name, n) const GUID name = {0x7A570000u + (n), 0x4449, 0x11D2, {0x9A, 0x0D, 0, 0, 0, 0, 0, (n)}}
// The number goes into both the first field and the last byte, so 2 gives 0x7A570002 ending in
// byte 2. Joystick identifiers start from 0x7A57A000 and can't match any of these.
ZV_DI_GUID(GUID_SysKeyboard, 1);
ZV_DI_GUID(GUID_SysMouse, 2);
ZV_DI_GUID(GUID_ConstantForce, 3);
ZV_DI_GUID(IID_IDirectInputDevice2A, 4);
#undef ZV_DI_GUID

// These formats carry only a data size and no object list. SetDataFormat compares that size with
// NativeSize(), so the two must stay in step.
const DIDATAFORMAT c_dfDIKeyboard = {sizeof(DIDATAFORMAT), 0, 0, 256, 0, nullptr};
const DIDATAFORMAT c_dfDIMouse = {sizeof(DIDATAFORMAT), 0, 0, sizeof(DIMOUSESTATE), 0, nullptr};
const DIDATAFORMAT c_dfDIJoystick = {sizeof(DIDATAFORMAT), 0, 0, sizeof(DIJOYSTATE), 0, nullptr};

namespace platform::dinput {

std::atomic<int> g_live{0};

namespace {

// Joystick instances: a fixed pattern with the index in the last byte.
GUID JoystickGuid(int index) {
  return {0x7A57A000u, 0x4449, 0x11D2, {0x9A, 0x0E, 0, 0, 0, 0, 0, static_cast<BYTE>(index)}};
}

// Copies the last byte of `g` into the base pattern and compares the whole, so every other byte
// must match. A match gives 0 to 255, which the caller still has to check against the number of
// joysticks; anything else gives -1.
int JoystickIndex(const GUID& g) {
  GUID base = JoystickGuid(0);
  base.Data4[7] = g.Data4[7];
  return base == g ? g.Data4[7] : -1;
}

// The choice is made on the first call and kept for the rest of the run, so a later change in
// HasDisplay() has no effect.
InputSource& Source() {
  static InputSource* source = platform::HasDisplay() ? MakeSdlSource() : MakeScriptedSource();
  return *source;
}

// Reference counting of every object of the stand-in, and no further interfaces unless the
// object answers QueryInterface itself; `Object` is the concrete class.
template <typename Object, typename Interface>
class Counted : public Interface {
 public:
  HRESULT QueryInterface(REFIID, void** out) override {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  // The destructor here is not virtual, so the delete goes through the concrete class to run its
  // own destructor. The count is copied first because `refs_` is gone after the delete.
  ULONG Release() override {
    ULONG r = --refs_;
    if (r == 0) delete static_cast<Object*>(this);
    return r;
  }

 protected:
  Counted() { ++g_live; }
  ~Counted() { --g_live; }

 private:
  // Starts at one for the creator, which is why CreateDevice, CreateEffect and DirectInputCreateA
  // hand out new objects without AddRef.
  ULONG refs_ = 1;
};

// Holds a joystick index and no pointer to the device that made it, so it can outlive that device.
// The source is told of the release when the last reference goes.
class Effect final : public Counted<Effect, IDirectInputEffect> {
 public:
  Effect(int joystick, const DIEFFECT& e) : joystick_(joystick) {
    Source().EffectCreate(joystick_, Params(e, DIEP_DIRECTION | DIEP_TYPESPECIFICPARAMS | DIEP_GAIN | DIEP_DURATION));
  }
  ~Effect() { Source().EffectRelease(joystick_); }
  HRESULT SetParameters(const DIEFFECT* e, DWORD flags) override {
    if (!e) return DIERR_INVALIDPARAM;
    return Source().EffectSet(joystick_, Params(*e, flags)) ? DI_OK : DIERR_GENERIC;
  }
  HRESULT Start(DWORD iterations, DWORD) override {
    return Source().EffectStart(joystick_, iterations) ? DI_OK : DIERR_GENERIC;
  }
  HRESULT Stop() override {
    Source().EffectStop(joystick_);
    return DI_OK;
  }

 private:
  // Copies the values whatever the flags say and passes the flags along with them. At most two
  // directions are taken: with three axes, `axes` is 3 but only entries 0 and 1 are filled.
  static EffectParams Params(const DIEFFECT& e, DWORD flags) {
    EffectParams p;
    p.flags = flags;
    p.gain = e.dwGain;
    p.duration = e.dwDuration;
    p.axes = e.cAxes;
    if (e.rglDirection) {
      for (DWORD i = 0; i < std::min<DWORD>(e.cAxes, 2); ++i) p.direction[i] = e.rglDirection[i];
    }
    // The size check ensures the block can hold a constant force before the cast; otherwise the
    // magnitude keeps its default.
    if (e.lpvTypeSpecificParams && e.cbTypeSpecificParams >= sizeof(DICONSTANTFORCE))
      p.magnitude = static_cast<const DICONSTANTFORCE*>(e.lpvTypeSpecificParams)->lMagnitude;
    return p;
  }

  int joystick_;
};

// Expects SetDataFormat, then Acquire, then GetDeviceState. A zero `format_size_` means no format
// has been set yet, and both later calls refuse to go on.
class InputDevice final : public Counted<InputDevice, IDirectInputDevice2> {
 public:
  explicit InputDevice(DeviceRef ref) : ref_(ref) {}

  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return DIERR_INVALIDPARAM;
    *out = nullptr;
    if (iid != IID_IDirectInputDevice2A) return E_NOINTERFACE;
    if (Source().Fails(ref_, Failure::kQueryInterface)) return E_NOINTERFACE;
    // The same object is handed out under another interface, so the caller owes one more Release.
    AddRef();
    *out = static_cast<IDirectInputDevice2*>(this);
    return DI_OK;
  }

  HRESULT GetCapabilities(DIDEVCAPS* caps) override {
    if (!caps) return DIERR_INVALIDPARAM;
    if (Source().Fails(ref_, Failure::kCapabilities)) return DIERR_GENERIC;
    // The caller's size field is saved across the clearing and put back before the source fills in
    // the rest.
    const DWORD size = caps->dwSize;
    std::memset(caps, 0, sizeof *caps);
    caps->dwSize = size;
    Source().Capabilities(ref_, caps);
    return DI_OK;
  }

  HRESULT GetDeviceState(DWORD size, void* state) override {
    if (!state) return DIERR_INVALIDPARAM;
    if (format_size_ == 0) return DIERR_NOTINITIALIZED;
    if (size != format_size_) return DIERR_INVALIDPARAM;
    // Counted before the acquired check, so reads refused with DIERR_NOTACQUIRED are counted too.
    Source().CountRead(ref_);
    if (!acquired_) return DIERR_NOTACQUIRED;
    // A loss is reported once as DIERR_INPUTLOST; after that reads give DIERR_NOTACQUIRED until
    // Acquire succeeds again.
    if (Source().TakeLost(ref_)) {
      acquired_ = false;
      return DIERR_INPUTLOST;
    }
    // The casts rely on the checks above: `size` equals `format_size_`, which SetDataFormat only
    // sets to this kind's native size.
    switch (ref_.kind) {
      case Device::kKeyboard: Source().ReadKeyboard(static_cast<BYTE*>(state)); break;
      case Device::kMouse: Source().ReadMouse(static_cast<DIMOUSESTATE*>(state)); break;
      case Device::kJoystick: Source().ReadJoystick(ref_.joystick, static_cast<DIJOYSTATE*>(state)); break;
    }
    return DI_OK;
  }

  HRESULT SetDataFormat(const DIDATAFORMAT* format) override {
    if (!format) return DIERR_INVALIDPARAM;
    if (Source().Fails(ref_, Failure::kFormat)) return DIERR_GENERIC;
    if (format->dwDataSize != NativeSize()) return DIERR_INVALIDPARAM;
    format_size_ = format->dwDataSize;
    return DI_OK;
  }

  HRESULT SetCooperativeLevel(HWND, DWORD flags) override {
    Source().CountCooperative(ref_, flags);
    return DI_OK;
  }

  HRESULT Acquire() override {
    if (format_size_ == 0) return DIERR_INVALIDPARAM;
    if (!Source().Acquire(ref_)) return DIERR_GENERIC;
    acquired_ = true;
    return DI_OK;
  }

  HRESULT Unacquire() override {
    if (!acquired_) return DI_NOEFFECT;
    acquired_ = false;
    return DI_OK;
  }

  HRESULT CreateEffect(const GUID& kind, const DIEFFECT* e, IDirectInputEffect** out, IUnknown*) override {
    if (!out || !e) return DIERR_INVALIDPARAM;
    *out = nullptr;
    // Only a constant force on a joystick is supported, and `*out` is already null on each of
    // these refusals.
    if (kind != GUID_ConstantForce || ref_.kind != Device::kJoystick) return DIERR_UNSUPPORTED;
    if (!Source().HasForceFeedback(ref_.joystick)) return DIERR_UNSUPPORTED;
    *out = new Effect(ref_.joystick, *e);
    return DI_OK;
  }

  HRESULT Poll() override {
    Source().CountPoll(ref_);
    if (!acquired_) return DIERR_NOTACQUIRED;
    return ref_.kind == Device::kJoystick ? DI_OK : DI_NOEFFECT;
  }

 private:
  DWORD NativeSize() const {
    switch (ref_.kind) {
      case Device::kKeyboard: return 256;
      case Device::kMouse: return sizeof(DIMOUSESTATE);
      case Device::kJoystick: return sizeof(DIJOYSTATE);
    }
    return 0;
  }

  DeviceRef ref_;
  DWORD format_size_ = 0;
  bool acquired_ = false;
};

class DirectInput final : public Counted<DirectInput, IDirectInput> {
 public:

  HRESULT CreateDevice(const GUID& instance, IDirectInputDevice** device, IUnknown*) override {
    if (!device) return DIERR_INVALIDPARAM;
    *device = nullptr;
    DeviceRef ref = Keyboard();
    if (instance == GUID_SysMouse) {
      ref = Mouse();
    } else if (instance != GUID_SysKeyboard) {
      const int j = JoystickIndex(instance);
      // With two joysticks, indexes 0 and 1 pass, while 2 and the -1 of an unknown identifier are
      // both refused.
      if (j < 0 || j >= Source().JoystickCount()) return DIERR_DEVICENOTREG;
      ref = Joystick(j);
    }
    if (Source().Fails(ref, Failure::kCreate)) return DIERR_GENERIC;
    *device = new InputDevice(ref);
    return DI_OK;
  }

  HRESULT EnumDevices(DWORD type, LPDIENUMDEVICESCALLBACKA callback, void* context, DWORD) override {
    if (!callback) return DIERR_INVALIDPARAM;
    // Any other type, including zero, succeeds without a single callback.
    if (type != DIDEVTYPE_JOYSTICK) return DI_OK;
    const int n = Source().JoystickCount();
    for (int i = 0; i < n; ++i) {
      DIDEVICEINSTANCEA inst{};
      inst.dwSize = sizeof inst;
      // This identifier is what CreateDevice turns back into the index, so a callback can pass it
      // on unchanged.
      inst.guidInstance = inst.guidProduct = JoystickGuid(i);
      inst.dwDevType = DIDEVTYPE_JOYSTICK;
      std::snprintf(inst.tszProductName, sizeof inst.tszProductName, "%s", Source().JoystickName(i).c_str());
      std::snprintf(inst.tszInstanceName, sizeof inst.tszInstanceName, "%s", inst.tszProductName);
      if (callback(&inst, context) == DIENUM_STOP) break;
    }
    return DI_OK;
  }

 private:
};

// Initialising this constant performs the registration during static initialisation, with no
// explicit call needed.
const bool g_registered = [] {
  platform::RegisterModule("DINPUT.DLL", {{"DirectInputCreateA", reinterpret_cast<FARPROC>(&DirectInputCreateA)}});
  return true;
}();

}  // namespace

int LiveObjects() { return g_live.load(); }

}  // namespace platform::dinput

HRESULT DirectInputCreateA(HINSTANCE, DWORD version, IDirectInput** out, IUnknown*) {
  using namespace platform::dinput;
  if (!out) return DIERR_INVALIDPARAM;
  *out = nullptr;
  // Both ends are accepted: 0x0300, 0x0500 and 0x0700 pass, 0x0800 does not.
  if (version < 0x0300 || version > 0x0700) return DIERR_OLDVERSION;
  if (!Source().Available()) return DIERR_GENERIC;
  *out = new DirectInput();
  return DI_OK;
}
