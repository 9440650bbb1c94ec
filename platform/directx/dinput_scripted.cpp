// The headless input world: keys, mouse and joysticks changed by a script at times of the game's
// clock, devices that fail or get lost on demand, and the effect kept where tests can read it.
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/directx/dinput_source.h"
#include "platform/win32/time.h"

namespace platform::dinput {
namespace {

// Keeps one shared World behind one mutex, which the control functions write and ScriptedSource
// reads. Scripted changes wait in a list sorted by time, and reading a keyboard, mouse or joystick
// first applies those that are due, so no thread or timer is needed. Failures, losses and counters
// are kept per device, outside the script, and take effect at once. Effects go the other way: the
// source records what it is told and GetEffect hands back a copy. Call SetJoysticks before a read
// that should see joystick changes, because a change due for a missing joystick is dropped.
enum class Change { kKey, kMouseMove, kMouseButton, kAxis, kPov, kButton };

// One record serves every kind of change, so the fields are shared: value holds a key or button
// state as 0 or 1, an axis position, a hat angle or the mouse's X motion. dy and dz matter to
// mouse motion alone.
struct Event {
  DWORD at;
  unsigned long seq;
  Change change;
  int device;  // joystick index
  int item;    // key code, button or axis
  LONG value;
  LONG dy;
  LONG dz;
};

struct DeviceState {
  Failure failure = Failure::kNone;
  bool lost = false;
  bool acquire_fails = false;
  Counters counters;
};

// Zero would mean an axis at its low end and a hat pointing up, so both need explicit neutral
// values. The buttons stay 0, which is released.
DIJOYSTATE CentredJoystick() {
  DIJOYSTATE s{};
  s.lX = s.lY = s.lZ = s.lRx = s.lRy = s.lRz = 32768;
  s.rglSlider[0] = s.rglSlider[1] = 32768;
  for (DWORD& p : s.rgdwPOV) p = kPovCentred;
  return s;
}

struct World {
  std::mutex mutex;
  bool available = true;
  bool effect_fails = false;
  std::vector<JoystickSpec> joysticks;
  // Runs parallel to joysticks: an index checked against one is used in the other, so both must
  // keep the same length.
  std::vector<DIJOYSTATE> joystick_states;
  std::map<std::pair<int, int>, DeviceState> devices;
  std::map<int, EffectState> effects;
  std::vector<Event> script;
  unsigned long seq = 0;
  BYTE keys[256] = {};
  LONG mouse[3] = {0, 0, 0};
  BYTE mouse_buttons[4] = {};

  // Looking a device up creates its entry with default values, so a device never mentioned before
  // has no failure and counters at 0.
  DeviceState& Of(DeviceRef d) { return devices[{static_cast<int>(d.kind), d.joystick}]; }

  void Add(Event e) {
    e.seq = seq++;
    // The list stays sorted by time, then by order of arrival. Two changes for time 100 are
    // applied in the order they were scripted, so a press followed by a release at the same time
    // ends released.
    auto pos = std::upper_bound(script.begin(), script.end(), e, [](const Event& a, const Event& b) {
      return a.at != b.at ? a.at < b.at : a.seq < b.seq;
    });
    script.insert(pos, e);
  }

  void Apply(const Event& e) {
    const BYTE pressed = e.value ? 0x80 : 0x00;
    if (e.change == Change::kKey) {
      if (e.item >= 0 && e.item < 256) keys[e.item] = pressed;
      return;
    }
    if (e.change == Change::kMouseMove) {
      // Motion adds up until ReadMouse takes it: moves of 5 and 3 that are both due give 8 at the
      // next read.
      mouse[0] += e.value, mouse[1] += e.dy, mouse[2] += e.dz;
      return;
    }
    if (e.change == Change::kMouseButton) {
      if (e.item >= 0 && e.item < 4) mouse_buttons[e.item] = pressed;
      return;
    }
    // The index is checked when the change is applied, not when it is scripted, so the joystick
    // list in force at that moment decides.
    if (e.device < 0 || e.device >= static_cast<int>(joystick_states.size())) return;
    DIJOYSTATE& j = joystick_states[e.device];
    LONG* axes[] = {&j.lX, &j.lY, &j.lZ, &j.lRx, &j.lRy, &j.lRz};
    // Out-of-range positions are clamped, so 70000 becomes 65535 and -5 becomes 0.
    if (e.change == Change::kAxis && e.item >= 0 && e.item < 6) *axes[e.item] = std::clamp<LONG>(e.value, 0, 65535);
    if (e.change == Change::kPov) j.rgdwPOV[0] = static_cast<DWORD>(e.value);
    if (e.change == Change::kButton && e.item >= 0 && e.item < 32) j.rgbButtons[e.item] = pressed;
  }

  // Applies every change whose time has come.
  void Catchup() {
    const DWORD now = timeGetTime();
    // Because the list is sorted, the loop can stop at the first change still in the future. With
    // changes at 0, 100 and 250 and the clock at 100, the first two are applied and erased and the
    // third stays. The caller must hold the mutex.
    auto end = script.begin();
    while (end != script.end() && end->at <= now) Apply(*end++);
    script.erase(script.begin(), end);
  }
};

World& world() {
  static World w;
  return w;
}

class ScriptedSource final : public InputSource {
 public:
  // The temporary lock from the comma expression lives until the whole return expression is
  // evaluated, so the field is read under the mutex.
  bool Available() override { return Lock(), world().available; }
  int JoystickCount() override { return Lock(), static_cast<int>(world().joysticks.size()); }
  std::string JoystickName(int j) override {
    auto l = Lock();
    return Valid(j) ? world().joysticks[j].name : std::string();
  }
  bool HasForceFeedback(int j) override {
    auto l = Lock();
    return Valid(j) && world().joysticks[j].force_feedback;
  }
  void Capabilities(DeviceRef d, DIDEVCAPS* caps) override {
    auto l = Lock();
    if (!FixedCapabilities(d, caps) && Valid(d.joystick)) {
      const JoystickSpec& s = world().joysticks[d.joystick];
      caps->dwDevType = DIDEVTYPE_JOYSTICK;
      // Flags are added with |= to keep bits that are already set in caps.
      caps->dwFlags |= DIDC_POLLEDDEVICE | (s.force_feedback ? DIDC_FORCEFEEDBACK : 0);
      caps->dwAxes = s.axes;
      caps->dwButtons = s.buttons;
      caps->dwPOVs = s.povs;
    }
  }
  bool Fails(DeviceRef d, Failure f) override { return Lock(), world().Of(d).failure == f; }
  bool TakeLost(DeviceRef d) override {
    auto l = Lock();
    DeviceState& s = world().Of(d);
    // Reading the flag clears it, so a loss is reported once however often Lose was called before.
    // A caller that treats the device as lost until Acquire must remember that itself.
    return std::exchange(s.lost, false);
  }
  bool Acquire(DeviceRef d) override {
    auto l = Lock();
    DeviceState& s = world().Of(d);
    // Counted before the result is known, so failed attempts count too.
    ++s.counters.acquires;
    return !s.acquire_fails;
  }
  void ReadKeyboard(BYTE* keys) override {
    auto l = Lock();
    world().Catchup();
    std::memcpy(keys, world().keys, 256);
  }
  void ReadMouse(DIMOUSESTATE* state) override {
    auto l = Lock();
    World& w = world();
    w.Catchup();
    state->lX = w.mouse[0], state->lY = w.mouse[1], state->lZ = w.mouse[2];
    std::memcpy(state->rgbButtons, w.mouse_buttons, 4);
    // Motion is relative and is used up by the read, while the buttons keep their state.
    w.mouse[0] = w.mouse[1] = w.mouse[2] = 0;
  }
  void ReadJoystick(int j, DIJOYSTATE* state) override {
    auto l = Lock();
    world().Catchup();
    *state = Valid(j) ? world().joystick_states[j] : CentredJoystick();
  }
  void CountRead(DeviceRef d) override { Lock(), ++world().Of(d).counters.reads; }
  void CountPoll(DeviceRef d) override { Lock(), ++world().Of(d).counters.polls; }
  void CountCooperative(DeviceRef d, DWORD flags) override { Lock(), world().Of(d).counters.cooperative_flags = flags; }

  void EffectCreate(int j, const EffectParams& p) override {
    auto l = Lock();
    EffectState& e = world().effects[j];
    // Starting from a blank record drops the values and the count of an earlier effect on this
    // joystick. Creation is not counted in parameter_sets.
    e = EffectState{};
    e.exists = true;
    Set(e, p);
  }
  bool EffectSet(int j, const EffectParams& p) override {
    auto l = Lock();
    // Checked before anything is touched, so a refused call leaves the recorded effect and its
    // count as they were.
    if (world().effect_fails) return false;
    EffectState& e = world().effects[j];
    Set(e, p);
    ++e.parameter_sets;
    return true;
  }
  // The assignment is also the result, so starting succeeds; the iteration count is not recorded.
  bool EffectStart(int j, DWORD) override { return Lock(), world().effects[j].playing = true; }
  void EffectStop(int j) override { Lock(), world().effects[j].playing = false; }
  void EffectRelease(int j) override {
    auto l = Lock();
    // Gain, magnitude and the other parameters stay readable after the release.
    world().effects[j].exists = false;
    world().effects[j].playing = false;
  }

 private:
  // The mutex is not recursive: a method that holds this lock must not call another one that takes
  // it, which is why Capabilities reads force_feedback directly.
  static std::unique_lock<std::mutex> Lock() { return std::unique_lock<std::mutex>(world().mutex); }
  static bool Valid(int j) { return j >= 0 && j < static_cast<int>(world().joysticks.size()); }
  // Copies just the groups named in the flags. With DIEP_GAIN alone, the gain changes and the
  // magnitude and direction keep their earlier values.
  static void Set(EffectState& e, const EffectParams& p) {
    if (p.flags & DIEP_GAIN) e.gain = p.gain;
    if (p.flags & DIEP_DURATION) e.duration = p.duration;
    if (p.flags & DIEP_DIRECTION) {
      e.axes = p.axes;
      e.direction[0] = p.direction[0];
      e.direction[1] = p.direction[1];
    }
    if (p.flags & DIEP_TYPESPECIFICPARAMS) e.magnitude = p.magnitude;
  }
};

void Script(Event e) {
  std::lock_guard<std::mutex> l(world().mutex);
  world().Add(e);
}

}  // namespace

// The object has no fields of its own, so each source made here sees the same World.
InputSource* MakeScriptedSource() { return new ScriptedSource(); }

// seq keeps counting, which is harmless because just the relative order of changes matters.
void Reset() {
  World& w = world();
  std::lock_guard<std::mutex> l(w.mutex);
  w.available = true;
  w.effect_fails = false;
  w.joysticks.clear();
  w.joystick_states.clear();
  w.devices.clear();
  w.effects.clear();
  w.script.clear();
  std::memset(w.keys, 0, sizeof w.keys);
  std::memset(w.mouse, 0, sizeof w.mouse);
  std::memset(w.mouse_buttons, 0, sizeof w.mouse_buttons);
}

void SetAvailable(bool available) {
  std::lock_guard<std::mutex> l(world().mutex);
  world().available = available;
}

void SetJoysticks(const std::vector<JoystickSpec>& joysticks) {
  std::lock_guard<std::mutex> l(world().mutex);
  world().joysticks = joysticks;
  // Every joystick returns to neutral, even one that was there before. Changes still waiting in
  // the script are kept and apply to the new list.
  world().joystick_states.assign(joysticks.size(), CentredJoystick());
}

void SetFailure(DeviceRef d, Failure f) {
  std::lock_guard<std::mutex> l(world().mutex);
  world().Of(d).failure = f;
}

void Lose(DeviceRef d) {
  std::lock_guard<std::mutex> l(world().mutex);
  world().Of(d).lost = true;
}

void SetAcquireFails(DeviceRef d, bool fails) {
  std::lock_guard<std::mutex> l(world().mutex);
  world().Of(d).acquire_fails = fails;
}

void ScriptKey(DWORD at, int code, bool down) { Script({at, 0, Change::kKey, 0, code, down, 0, 0}); }
void ScriptMouseMove(DWORD at, LONG dx, LONG dy, LONG dz) { Script({at, 0, Change::kMouseMove, 0, 0, dx, dy, dz}); }
void ScriptMouseButton(DWORD at, int button, bool down) { Script({at, 0, Change::kMouseButton, 0, button, down, 0, 0}); }
void ScriptJoystickAxis(DWORD at, int joystick, int axis, LONG value) {
  Script({at, 0, Change::kAxis, joystick, axis, value, 0, 0});
}
void ScriptJoystickPov(DWORD at, int joystick, DWORD hundredths) {
  // The cast to LONG and back in Apply keeps all 32 bits, so kPovCentred passes as -1 and comes
  // out unchanged.
  Script({at, 0, Change::kPov, joystick, 0, static_cast<LONG>(hundredths), 0, 0});
}
void ScriptJoystickButton(DWORD at, int joystick, int button, bool down) {
  Script({at, 0, Change::kButton, joystick, button, down, 0, 0});
}

Counters GetCounters(DeviceRef d) {
  std::lock_guard<std::mutex> l(world().mutex);
  return world().Of(d).counters;
}

EffectState GetEffect(int joystick) {
  std::lock_guard<std::mutex> l(world().mutex);
  // Uses find rather than indexing, so asking about a joystick without an effect adds no entry.
  auto it = world().effects.find(joystick);
  return it == world().effects.end() ? EffectState{} : it->second;
}

void SetEffectFails(bool fails) {
  std::lock_guard<std::mutex> l(world().mutex);
  world().effect_fails = fails;
}

}  // namespace platform::dinput
