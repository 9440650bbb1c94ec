// Input from SDL2 when a display exists: the keyboard through a table from SDL scancodes to PC
// set-1 key codes, the mouse's relative motion and buttons, game controllers and joysticks (axes
// as 0..65535 around 32768, hats in hundredths of a degree) and a constant force through SDL
// haptics.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/directx/dinput_source.h"

#if ZV_HAVE_SDL2
#include <SDL.h>

namespace platform::dinput {
namespace {

// Set-1 key code of each SDL scancode below 256; 0 where the keyboard has no such key.
struct KeyTable {
  BYTE code[256] = {};
  KeyTable() {
    const char* letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    const BYTE letter_codes[26] = {30, 48, 46, 32, 18, 33, 34, 35, 23, 36, 37, 38, 50,
                                   49, 24, 25, 16, 19, 31, 20, 22, 47, 17, 45, 21, 44};
    // SDL numbers A to Z consecutively, so the offset in the alphabet picks the key code: Q is
    // offset 16 and gets code 16, while A is offset 0 and gets 30.
    for (int i = 0; letters[i]; ++i) code[SDL_SCANCODE_A + i] = letter_codes[i];
    // Keys 1 to 9 become 2 to 10. SDL places 0 after 9, so it is set separately below.
    for (int i = 0; i < 9; ++i) code[SDL_SCANCODE_1 + i] = static_cast<BYTE>(2 + i);
    code[SDL_SCANCODE_0] = 11;
    // F1 to F10 become 59 to 68. F11 and F12 do not continue that run and are in the pair table.
    for (int i = 0; i < 10; ++i) code[SDL_SCANCODE_F1 + i] = static_cast<BYTE>(59 + i);
    // Keys outside the regular runs. An extended key carries the code of its plain partner plus
    // 0x80: Return is 28 (0x1C), so keypad Enter is 0x9C, and left Ctrl 29 gives right Ctrl 0x9D.
    const struct { SDL_Scancode sdl; BYTE set1; } pairs[] = {
        {SDL_SCANCODE_ESCAPE, 1}, {SDL_SCANCODE_MINUS, 12}, {SDL_SCANCODE_EQUALS, 13},
        {SDL_SCANCODE_BACKSPACE, 14}, {SDL_SCANCODE_TAB, 15}, {SDL_SCANCODE_LEFTBRACKET, 26},
        {SDL_SCANCODE_RIGHTBRACKET, 27}, {SDL_SCANCODE_RETURN, 28}, {SDL_SCANCODE_LCTRL, 29},
        {SDL_SCANCODE_SEMICOLON, 39}, {SDL_SCANCODE_APOSTROPHE, 40}, {SDL_SCANCODE_GRAVE, 41},
        {SDL_SCANCODE_LSHIFT, 42}, {SDL_SCANCODE_BACKSLASH, 43}, {SDL_SCANCODE_COMMA, 51},
        {SDL_SCANCODE_PERIOD, 52}, {SDL_SCANCODE_SLASH, 53}, {SDL_SCANCODE_RSHIFT, 54},
        {SDL_SCANCODE_KP_MULTIPLY, 55}, {SDL_SCANCODE_LALT, 56}, {SDL_SCANCODE_SPACE, 57},
        {SDL_SCANCODE_CAPSLOCK, 58}, {SDL_SCANCODE_NUMLOCKCLEAR, 69}, {SDL_SCANCODE_SCROLLLOCK, 70},
        {SDL_SCANCODE_KP_7, 71}, {SDL_SCANCODE_KP_8, 72}, {SDL_SCANCODE_KP_9, 73}, {SDL_SCANCODE_KP_MINUS, 74},
        {SDL_SCANCODE_KP_4, 75}, {SDL_SCANCODE_KP_5, 76}, {SDL_SCANCODE_KP_6, 77}, {SDL_SCANCODE_KP_PLUS, 78},
        {SDL_SCANCODE_KP_1, 79}, {SDL_SCANCODE_KP_2, 80}, {SDL_SCANCODE_KP_3, 81}, {SDL_SCANCODE_KP_0, 82},
        {SDL_SCANCODE_KP_PERIOD, 83}, {SDL_SCANCODE_NONUSBACKSLASH, 86}, {SDL_SCANCODE_F11, 87},
        {SDL_SCANCODE_F12, 88},
        // Extended keys.
        {SDL_SCANCODE_KP_ENTER, 0x9C}, {SDL_SCANCODE_RCTRL, 0x9D}, {SDL_SCANCODE_KP_DIVIDE, 0xB5},
        {SDL_SCANCODE_PRINTSCREEN, 0xB7}, {SDL_SCANCODE_RALT, 0xB8}, {SDL_SCANCODE_PAUSE, 0xC5},
        {SDL_SCANCODE_HOME, 0xC7}, {SDL_SCANCODE_UP, 0xC8}, {SDL_SCANCODE_PAGEUP, 0xC9},
        {SDL_SCANCODE_LEFT, 0xCB}, {SDL_SCANCODE_RIGHT, 0xCD}, {SDL_SCANCODE_END, 0xCF},
        {SDL_SCANCODE_DOWN, 0xD0}, {SDL_SCANCODE_PAGEDOWN, 0xD1}, {SDL_SCANCODE_INSERT, 0xD2},
        {SDL_SCANCODE_DELETE, 0xD3}, {SDL_SCANCODE_LGUI, 0xDB}, {SDL_SCANCODE_RGUI, 0xDC},
        {SDL_SCANCODE_APPLICATION, 0xDD},
    };
    for (const auto& p : pairs) code[p.sdl] = p.set1;
  }
};

// Widened before the shift, because the sum does not fit 16 bits: -32768 becomes 0, 0 becomes
// 32768 and 32767 becomes 65535.
LONG AxisValue(Sint16 v) { return static_cast<LONG>(v) + 32768; }
// Triggers rest at 0: released reads the centre, fully pressed the top.
LONG TriggerValue(Sint16 v) { return 32768 + std::clamp<LONG>(v, 0, 32767); }

// Diagonals are tested before single directions, otherwise up with right would return 0 instead of
// 4500. When opposite directions are both pressed, the earlier test wins: up with down gives 0.
DWORD HatHundredths(bool up, bool right, bool down, bool left) {
  if (up && right) return 4500;
  if (right && down) return 13500;
  if (down && left) return 22500;
  if (left && up) return 31500;
  if (up) return 0;
  if (right) return 9000;
  if (down) return 18000;
  if (left) return 27000;
  return kPovCentred;
}

// An opened pad has either controller or joystick set, never both. haptic is null when the pad has
// none, and effect is -1 while no effect is loaded. params keeps the full description of the
// effect, because SDL takes the whole effect on an update while callers may change one part.
struct Pad {
  SDL_GameController* controller = nullptr;
  SDL_Joystick* joystick = nullptr;
  SDL_Haptic* haptic = nullptr;
  int effect = -1;
  SDL_HapticEffect params{};
  std::string name;
};

class SdlSource final : public InputSource {
 public:
  SdlSource() {
    started_ = SDL_InitSubSystem(SDL_INIT_JOYSTICK | SDL_INIT_GAMECONTROLLER) == 0;
    // Started separately from the joysticks, so pads still work where haptics fail to start.
    haptics_ = SDL_InitSubSystem(SDL_INIT_HAPTIC) == 0;
    if (!started_) return;
    // An SDL device that cannot be opened is skipped, so a position in pads_ can differ from the
    // SDL index. The rest of the class uses positions in pads_.
    for (int i = 0; i < SDL_NumJoysticks(); ++i) OpenPad(i);
  }

  bool Available() override { return true; }
  int JoystickCount() override { return static_cast<int>(pads_.size()); }
  std::string JoystickName(int j) override { return Valid(j) ? pads_[j].name : std::string(); }
  bool HasForceFeedback(int j) override {
    // A haptic device may lack constant force, the one effect used here, so the feature bit is
    // checked as well as the handle.
    return Valid(j) && pads_[j].haptic && (SDL_HapticQuery(pads_[j].haptic) & SDL_HAPTIC_CONSTANT);
  }

  void Capabilities(DeviceRef d, DIDEVCAPS* caps) override {
    if (!FixedCapabilities(d, caps) && Valid(d.joystick)) {
      SDL_Joystick* j = Stick(d.joystick);
      caps->dwDevType = DIDEVTYPE_JOYSTICK;
      caps->dwFlags |= DIDC_POLLEDDEVICE | (HasForceFeedback(d.joystick) ? DIDC_FORCEFEEDBACK : 0);
      // The counts are capped at what DIJOYSTATE can hold: 6 axes, 32 buttons and 4 hats.
      caps->dwAxes = static_cast<DWORD>(std::min(SDL_JoystickNumAxes(j), 6));
      caps->dwButtons = static_cast<DWORD>(std::min(SDL_JoystickNumButtons(j), 32));
      // A controller's d-pad is read as buttons and reported as one hat, whatever number of hats
      // the underlying joystick has.
      caps->dwPOVs = pads_[d.joystick].controller ? 1 : static_cast<DWORD>(std::min(SDL_JoystickNumHats(j), 4));
    }
  }

  bool Fails(DeviceRef, Failure) override { return false; }
  bool TakeLost(DeviceRef) override { return false; }
  bool Acquire(DeviceRef) override { return true; }

  void ReadKeyboard(BYTE* keys) override {
    static const KeyTable table;
    // SDL refreshes its key array while handling events, so without this call the read would
    // return old states.
    SDL_PumpEvents();
    int n = 0;
    const Uint8* state = SDL_GetKeyboardState(&n);
    std::memset(keys, 0, 256);
    // The limit keeps the index inside both SDL's array and the 256-entry table.
    for (int s = 0; s < std::min(n, 256); ++s) {
      // Keys without a code are skipped, otherwise they would all show up as key 0. Holding A,
      // scancode 4, sets keys[30] to 0x80.
      if (state[s] && table.code[s]) keys[table.code[s]] = 0x80;
    }
  }

  void ReadMouse(DIMOUSESTATE* m) override {
    SDL_PumpEvents();
    int dx = 0, dy = 0;
    // SDL returns the motion since the previous call and starts again from zero, which matches the
    // state's meaning of motion since the last read.
    const Uint32 buttons = SDL_GetRelativeMouseState(&dx, &dy);
    m->lX = dx, m->lY = dy, m->lZ = 0;
    // The state wants left, right, middle, while SDL numbers the middle button before the right
    // one, so the masks are listed in the state's order.
    const Uint32 masks[4] = {SDL_BUTTON_LMASK, SDL_BUTTON_RMASK, SDL_BUTTON_MMASK, SDL_BUTTON_X1MASK};
    for (int i = 0; i < 4; ++i) m->rgbButtons[i] = (buttons & masks[i]) ? 0x80 : 0;
  }

  void ReadJoystick(int j, DIJOYSTATE* s) override {
    // The neutral state is filled in first, so an unknown index, or a stick with fewer axes or
    // hats than the record, reads as centred and released.
    std::memset(s, 0, sizeof *s);
    s->lX = s->lY = s->lZ = s->lRx = s->lRy = s->lRz = 32768;
    s->rglSlider[0] = s->rglSlider[1] = 32768;
    for (DWORD& p : s->rgdwPOV) p = kPovCentred;
    if (!Valid(j)) return;
    // Refreshes both kinds of pad, since SDL's controllers are built on its joysticks.
    SDL_JoystickUpdate();
    if (pads_[j].controller) {
      ReadController(pads_[j].controller, s);
    } else {
      ReadStick(pads_[j].joystick, s);
    }
  }

  void EffectCreate(int j, const EffectParams& p) override {
    // Without constant force nothing is created and effect stays -1, so later set and start calls
    // return false.
    if (!HasForceFeedback(j)) return;
    Pad& pad = pads_[j];
    std::memset(&pad.params, 0, sizeof pad.params);
    pad.params.type = SDL_HAPTIC_CONSTANT;
    pad.params.constant.direction.type = SDL_HAPTIC_CARTESIAN;
    // Set to endless here, and Apply leaves it alone, so one run lasts until it is stopped.
    pad.params.constant.length = SDL_HAPTIC_INFINITY;
    Apply(pad, p);
    // Apply must come first, because SDL loads the effect from params as they stand now. On
    // failure SDL returns -1, the same mark that means no effect.
    pad.effect = SDL_HapticNewEffect(pad.haptic, &pad.params);
  }
  bool EffectSet(int j, const EffectParams& p) override {
    if (!Valid(j) || pads_[j].effect < 0) return false;
    // Merges the flagged values into the kept description, then sends all of it, so a new
    // magnitude alone does not lose the direction.
    Apply(pads_[j], p);
    return SDL_HapticUpdateEffect(pads_[j].haptic, pads_[j].effect, &pads_[j].params) == 0;
  }
  bool EffectStart(int j, DWORD iterations) override {
    if (!Valid(j) || pads_[j].effect < 0) return false;
    // A count of 0 runs once. DI_INFINITE has the same value as SDL_HAPTIC_INFINITY, so it passes
    // through unchanged.
    return SDL_HapticRunEffect(pads_[j].haptic, pads_[j].effect, iterations ? iterations : 1) == 0;
  }
  void EffectStop(int j) override {
    if (Valid(j) && pads_[j].effect >= 0) SDL_HapticStopEffect(pads_[j].haptic, pads_[j].effect);
  }
  void EffectRelease(int j) override {
    if (!Valid(j) || pads_[j].effect < 0) return;
    SDL_HapticDestroyEffect(pads_[j].haptic, pads_[j].effect);
    // Marks the effect as gone, so a second release or a late stop does nothing.
    pads_[j].effect = -1;
  }

 private:
  bool Valid(int j) const { return j >= 0 && j < static_cast<int>(pads_.size()); }
  // Does not check the index; callers must have passed it through Valid first.
  SDL_Joystick* Stick(int j) const {
    return pads_[j].controller ? SDL_GameControllerGetJoystick(pads_[j].controller) : pads_[j].joystick;
  }

  void OpenPad(int index) {
    Pad pad;
    if (SDL_IsGameController(index)) pad.controller = SDL_GameControllerOpen(index);
    // Also the fallback for a controller that SDL recognises but cannot open, which is then read
    // as a plain joystick.
    if (!pad.controller) pad.joystick = SDL_JoystickOpen(index);
    if (!pad.controller && !pad.joystick) return;
    const char* name = pad.controller ? SDL_GameControllerName(pad.controller) : SDL_JoystickName(pad.joystick);
    // SDL may return null for the name, and a std::string must not be built from null.
    pad.name = name ? name : "Joystick";
    SDL_Joystick* stick = pad.controller ? SDL_GameControllerGetJoystick(pad.controller) : pad.joystick;
    // The query returns -1 on error, which would count as true, so it is compared with 1.
    if (haptics_ && SDL_JoystickIsHaptic(stick) == 1) pad.haptic = SDL_HapticOpenFromJoystick(stick);
    pads_.push_back(pad);
  }

  // Left stick X and Y, left trigger Z, right stick rotation X and Y, right trigger rotation Z;
  // the d-pad is the hat; buttons in the order of the table.
  static void ReadController(SDL_GameController* c, DIJOYSTATE* s) {
    s->lX = AxisValue(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTX));
    s->lY = AxisValue(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTY));
    s->lZ = TriggerValue(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERLEFT));
    s->lRx = AxisValue(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTX));
    s->lRy = AxisValue(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTY));
    s->lRz = TriggerValue(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERRIGHT));
    auto down = [c](SDL_GameControllerButton b) { return SDL_GameControllerGetButton(c, b) != 0; };
    s->rgdwPOV[0] = HatHundredths(down(SDL_CONTROLLER_BUTTON_DPAD_UP), down(SDL_CONTROLLER_BUTTON_DPAD_RIGHT),
                                  down(SDL_CONTROLLER_BUTTON_DPAD_DOWN), down(SDL_CONTROLLER_BUTTON_DPAD_LEFT));
    // The position in this list is the button number the game sees: A is 0, B is 1 and the guide
    // button is 10. Reordering it would change the game's button assignments. Higher numbers stay
    // released from the reset in ReadJoystick.
    const SDL_GameControllerButton buttons[] = {
        SDL_CONTROLLER_BUTTON_A,         SDL_CONTROLLER_BUTTON_B,         SDL_CONTROLLER_BUTTON_X,
        SDL_CONTROLLER_BUTTON_Y,         SDL_CONTROLLER_BUTTON_LEFTSHOULDER, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER,
        SDL_CONTROLLER_BUTTON_BACK,      SDL_CONTROLLER_BUTTON_START,     SDL_CONTROLLER_BUTTON_LEFTSTICK,
        SDL_CONTROLLER_BUTTON_RIGHTSTICK, SDL_CONTROLLER_BUTTON_GUIDE,
    };
    for (size_t i = 0; i < sizeof buttons / sizeof buttons[0]; ++i) s->rgbButtons[i] = down(buttons[i]) ? 0x80 : 0;
  }

  static void ReadStick(SDL_Joystick* j, DIJOYSTATE* s) {
    LONG* axes[6] = {&s->lX, &s->lY, &s->lZ, &s->lRx, &s->lRy, &s->lRz};
    const int n = std::min(SDL_JoystickNumAxes(j), 6);
    // Just the axes the stick has are written; the others keep the centre set by ReadJoystick.
    for (int i = 0; i < n; ++i) *axes[i] = AxisValue(SDL_JoystickGetAxis(j, i));
    const int hats = std::min(SDL_JoystickNumHats(j), 4);
    for (int i = 0; i < hats; ++i) {
      const Uint8 h = SDL_JoystickGetHat(j, i);
      // SDL sets two bits for a diagonal, so right and up together arrive as two true arguments
      // and give 4500.
      s->rgdwPOV[i] = HatHundredths(h & SDL_HAT_UP, h & SDL_HAT_RIGHT, h & SDL_HAT_DOWN, h & SDL_HAT_LEFT);
    }
    const int buttons = std::min(SDL_JoystickNumButtons(j), 32);
    for (int i = 0; i < buttons; ++i) s->rgbButtons[i] = SDL_JoystickGetButton(j, i) ? 0x80 : 0;
  }

  // DirectInput magnitudes run to 10000, SDL levels to 32767.
  static void Apply(Pad& pad, const EffectParams& p) {
    SDL_HapticConstant& c = pad.params.constant;
    if (p.flags & DIEP_DIRECTION) {
      c.direction.dir[0] = p.direction[0];
      c.direction.dir[1] = p.direction[1];
    }
    if (p.flags & DIEP_TYPESPECIFICPARAMS) {
      // Clamped first so that the scaled level fits in 16 bits and the product fits in a LONG:
      // 10000 gives 32767, 5000 gives 16383 and -20000 is treated as -10000, giving -32767.
      const LONG m = std::clamp<LONG>(p.magnitude, -DI_FFNOMINALMAX, DI_FFNOMINALMAX);
      c.level = static_cast<Sint16>(m * 32767 / DI_FFNOMINALMAX);
    }
  }

  bool started_ = false;
  bool haptics_ = false;
  std::vector<Pad> pads_;
};

}  // namespace

InputSource* MakeSdlSource() { return new SdlSource(); }

}  // namespace platform::dinput

#else

namespace platform::dinput {
// Without SDL2 the same factory name still exists and returns the scripted world, so callers need
// no build switch of their own.
InputSource* MakeSdlSource() { return MakeScriptedSource(); }
}  // namespace platform::dinput

#endif
