#pragma once
// DirectInput as the game's input devices call it: the system keyboard and mouse, attached
// joysticks with their version-2 interface, device states, acquisition and a constant-force
// effect.
//
// With a display the devices read SDL2: keyboard scancodes turned into the PC set-1 key codes
// (extended keys from 0x80), relative mouse motion and four buttons, game controllers and
// joysticks (axes 0..65535 centred at 32768, hats in hundredths of a degree), and SDL haptics for
// the effect. Headless (SDL_VIDEODRIVER=dummy or no display) the devices read a scripted world
// of their own (dinput_control.h): tests set keys, mouse motion and joystick values at times of
// the game's clock, make devices fail or get lost, and read the effect back.
#include "platform/win32/com.h"
#include "platform/win32/win32_types.h"

// --- result codes (values of our own) --------------------------------------------------------
constexpr HRESULT DI_OK = 0;
constexpr HRESULT DI_NOEFFECT = 1;  // success that changed nothing (Poll of a device that needs none)
constexpr HRESULT MakeDiError(DWORD code) { return static_cast<HRESULT>(0x8A770000u | code); }
constexpr HRESULT DIERR_GENERIC = E_FAIL;
constexpr HRESULT DIERR_INVALIDPARAM = E_INVALIDARG;
constexpr HRESULT DIERR_OUTOFMEMORY = E_OUTOFMEMORY;
constexpr HRESULT DIERR_NOINTERFACE = E_NOINTERFACE;
constexpr HRESULT DIERR_INPUTLOST = MakeDiError(1);      // acquire the device again
constexpr HRESULT DIERR_NOTACQUIRED = MakeDiError(2);
constexpr HRESULT DIERR_DEVICENOTREG = MakeDiError(3);   // no such device
constexpr HRESULT DIERR_UNSUPPORTED = MakeDiError(4);
constexpr HRESULT DIERR_NOTINITIALIZED = MakeDiError(5); // no data format set
constexpr HRESULT DIERR_OLDVERSION = MakeDiError(6);

// --- identifiers -----------------------------------------------------------------------------
extern const GUID GUID_SysKeyboard;
extern const GUID GUID_SysMouse;
extern const GUID GUID_ConstantForce;
extern const GUID IID_IDirectInputDevice2A;

// Device classes and types.
constexpr DWORD DIDEVTYPE_MOUSE = 2;
constexpr DWORD DIDEVTYPE_KEYBOARD = 3;
constexpr DWORD DIDEVTYPE_JOYSTICK = 4;
constexpr DWORD DIEDFL_ATTACHEDONLY = 0x00000001;
constexpr BOOL DIENUM_STOP = 0;
constexpr BOOL DIENUM_CONTINUE = 1;

// Cooperative levels.
constexpr DWORD DISCL_EXCLUSIVE = 0x00000001;
constexpr DWORD DISCL_NONEXCLUSIVE = 0x00000002;
constexpr DWORD DISCL_FOREGROUND = 0x00000004;
constexpr DWORD DISCL_BACKGROUND = 0x00000008;

// Capability flags.
constexpr DWORD DIDC_ATTACHED = 0x00000001;
constexpr DWORD DIDC_POLLEDDEVICE = 0x00000002;
constexpr DWORD DIDC_FORCEFEEDBACK = 0x00000100;

// Effects.
constexpr DWORD DIEFF_OBJECTOFFSETS = 0x00000002;
constexpr DWORD DIEFF_CARTESIAN = 0x00000010;
constexpr DWORD DI_INFINITE = 0xFFFFFFFFu;
constexpr DWORD DIEB_NOTRIGGER = 0xFFFFFFFFu;
constexpr DWORD DIEP_DURATION = 0x00000001;
constexpr DWORD DIEP_GAIN = 0x00000004;
constexpr DWORD DIEP_DIRECTION = 0x00000040;
constexpr DWORD DIEP_TYPESPECIFICPARAMS = 0x00000100;
constexpr LONG DI_FFNOMINALMAX = 10000;

// Object offsets within DIJOYSTATE.
constexpr DWORD DIJOFS_X = 0;
constexpr DWORD DIJOFS_Y = 4;

// The version the game asks for.
constexpr DWORD DIRECTINPUT_VERSION_500 = 0x0500;

// --- records ---------------------------------------------------------------------------------
struct DIDEVCAPS {
  DWORD dwSize;
  DWORD dwFlags;  // DIDC_*
  DWORD dwDevType;
  DWORD dwAxes;
  DWORD dwButtons;
  DWORD dwPOVs;
  DWORD dwFFSamplePeriod;
  DWORD dwFFMinTimeResolution;
  DWORD dwFirmwareRevision;
  DWORD dwHardwareRevision;
  DWORD dwFFDriverVersion;
};
static_assert(sizeof(DIDEVCAPS) == 44, "device capabilities");

struct DIDEVICEINSTANCEA {
  DWORD dwSize;
  GUID guidInstance;
  GUID guidProduct;
  DWORD dwDevType;
  char tszInstanceName[260];
  char tszProductName[260];
  GUID guidFFDriver;
  WORD wUsagePage;
  WORD wUsage;
};

struct DIMOUSESTATE {
  LONG lX;  // motion since the last read
  LONG lY;
  LONG lZ;
  BYTE rgbButtons[4];  // bit 7: pressed
};
static_assert(sizeof(DIMOUSESTATE) == 16, "mouse state");

struct DIJOYSTATE {
  LONG lX;  // axes 0..65535, centre 32768
  LONG lY;
  LONG lZ;
  LONG lRx;
  LONG lRy;
  LONG lRz;
  LONG rglSlider[2];
  DWORD rgdwPOV[4];  // hundredths of a degree clockwise from up; 0xFFFFFFFF centred
  BYTE rgbButtons[32];
};
static_assert(sizeof(DIJOYSTATE) == 80, "joystick state");

constexpr DWORD kPovCentred = 0xFFFFFFFFu;

// Only the size of the state it describes matters to the stand-in.
struct DIDATAFORMAT {
  DWORD dwSize;
  DWORD dwObjSize;
  DWORD dwFlags;
  DWORD dwDataSize;
  DWORD dwNumObjs;
  const void* rgodf;
};
extern const DIDATAFORMAT c_dfDIKeyboard;  // 256 key bytes
extern const DIDATAFORMAT c_dfDIMouse;     // DIMOUSESTATE
extern const DIDATAFORMAT c_dfDIJoystick;  // DIJOYSTATE

struct DIENVELOPE;

struct DIEFFECT {
  DWORD dwSize;
  DWORD dwFlags;  // DIEFF_*
  DWORD dwDuration;  // microseconds, DI_INFINITE
  DWORD dwSamplePeriod;
  DWORD dwGain;  // 0..10000
  DWORD dwTriggerButton;
  DWORD dwTriggerRepeatInterval;
  DWORD cAxes;
  DWORD* rgdwAxes;
  LONG* rglDirection;
  DIENVELOPE* lpEnvelope;
  DWORD cbTypeSpecificParams;
  void* lpvTypeSpecificParams;
};

struct DICONSTANTFORCE {
  LONG lMagnitude;  // -10000..10000
};

// --- interfaces ------------------------------------------------------------------------------
class IDirectInputEffect : public IUnknown {
 public:
  virtual HRESULT SetParameters(const DIEFFECT* effect, DWORD flags) = 0;  // DIEP_*
  virtual HRESULT Start(DWORD iterations, DWORD flags) = 0;
  virtual HRESULT Stop() = 0;

 protected:
  ~IDirectInputEffect() = default;
};

class IDirectInputDevice : public IUnknown {
 public:
  virtual HRESULT GetCapabilities(DIDEVCAPS* caps) = 0;
  // `size` must be the size of the data format's state.
  virtual HRESULT GetDeviceState(DWORD size, void* state) = 0;
  virtual HRESULT SetDataFormat(const DIDATAFORMAT* format) = 0;
  virtual HRESULT SetCooperativeLevel(HWND window, DWORD flags) = 0;
  virtual HRESULT Acquire() = 0;
  virtual HRESULT Unacquire() = 0;

 protected:
  ~IDirectInputDevice() = default;
};

class IDirectInputDevice2 : public IDirectInputDevice {
 public:
  virtual HRESULT CreateEffect(const GUID& kind, const DIEFFECT* effect, IDirectInputEffect** out,
                               IUnknown* outer) = 0;
  virtual HRESULT Poll() = 0;

 protected:
  ~IDirectInputDevice2() = default;
};

using LPDIENUMDEVICESCALLBACKA = BOOL (*)(const DIDEVICEINSTANCEA* instance, void* context);

class IDirectInput : public IUnknown {
 public:
  virtual HRESULT CreateDevice(const GUID& instance, IDirectInputDevice** device, IUnknown* outer) = 0;
  virtual HRESULT EnumDevices(DWORD device_type, LPDIENUMDEVICESCALLBACKA callback, void* context,
                              DWORD flags) = 0;

 protected:
  ~IDirectInput() = default;
};

HRESULT DirectInputCreateA(HINSTANCE instance, DWORD version, IDirectInput** out, IUnknown* outer);
