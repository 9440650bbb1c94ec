/*
 * Sets up a bike from its race entry and passes the race's calls on to its wheels, engine, rider
 * and skid trail. SetPlayer drives the setup in a fixed order: the entry first, then the model of
 * its make, then the setup, which needs both. Human and CPU bikes share this path but differ in
 * flags, tyres and help. Most of the remaining methods read or change the bike's flags and input
 * word, which the simulation shares.
 */
#include "race/bike/bike.h"

#include "race/dunvik.h"
#include "race/race_globals.h"

namespace {

// Entry flags that survive when a CPU rider takes the entry; the next constant is then added.
// Flags 0x1180 become 0x80 | 0x40070 = 0x400F0, so engine damage and the rules flag drop out.
constexpr std::uint32_t kCpuEntryKeeps = 0x1 | 0x80 | 0x4000 | 0x8000;
constexpr std::uint32_t kCpuEntryGets = 0x10 | 0x20 | 0x40 | ENTRY_DEFAULT_SETUP;
constexpr std::uint8_t kOutBit = 0x80;

// Gives 0 at low and 1 at high, without clamping values outside. The two bounds must differ.
float Fraction(float value, float low, float high) { return (value - low) / (high - low); }

}  // namespace

CBike::CBike() {
  // The matrices start as zeros; the last element of a 4 x 4 transform has to be 1.
  for (auto& m : amLying) m[15] = 1.0f;
  sSkidTrail.Bind(this, &sFront, &sRear);
}

CBike::~CBike() = default;

// A bike without an entry counts as not human.
bool CBike::IsHuman() const { return psEntry && psEntry->psPlayer; }

void CBike::SetPlayer(stBikeEntry* entry) {
  // A make outside the table is refused like a missing entry.
  if (!entry || entry->iBike < 0 || entry->iBike >= kNumMakes) return;
  psEntry = entry;
  SetBikeData(&g_race.asBikeModels[entry->iBike]);
  // Changes the race's own entry, not a copy. It must come before the next line: the flags given
  // here include the default setup, so a CPU rider never uses the entry's settings.
  if (!entry->psPlayer) entry->dwFlags = (entry->dwFlags & kCpuEntryKeeps) | kCpuEntryGets;
  SetSetup((entry->dwFlags & ENTRY_DEFAULT_SETUP) ? nullptr : entry->psSettings);
}

stBikeEntry* CBike::GetPlayer() { return psEntry; }

void CBike::SetBikeData(const stBikeModel* model) {
  // Keeps the pointer, so the model must outlive its use here. Mass and all three inertias must be
  // non-zero, as they are inverted below.
  psModel = model;
  sBody.fMass = model->fMass;
  sBody.fInvMass = 1.0f / model->fMass;
  sBody.mInertia = {};
  sBody.mInvInertia = {};
  for (int i = 0; i < 3; ++i) {
    sBody.mInertia.m[i][i] = model->vInertia[i];
    // With values only on the diagonal, the inverse is just the reciprocals: an inertia of 20
    // gives 0.05.
    sBody.mInvInertia.m[i][i] = 1.0f / model->vInertia[i];
  }
  sFront.SetSuspensionModel(&model->sFront);
  sRear.SetSuspensionModel(&model->sRear);
  sEngine.SetModel(model->sEngine);
}

const stBikeModel* CBike::GetBikeData() { return psModel; }

void CBike::SetSetup(const stBikeSetup* setup) {
  if (!psEntry || !psModel) return;
  const bool human = IsHuman();
  if (setup) {
    // Works on a copy, so the adjustments below never reach the caller's setup or the race's
    // defaults.
    sSetup = *setup;
  } else {
    sSetup = g_race.asDefaultSetups[psEntry->iBike];
    if (human) {
      // Only a human on the default setup gets the 3% higher final ratio and, in a wet race, the
      // tyre change. A setup passed in keeps its own values.
      sSetup.sEngine.fRFinal *= 1.03f;
      if (RaceIsWet()) {
        sSetup.sFront.iTyre = 4;
        sSetup.sRear.iTyre = 9;
      }
    }
  }
  dwFlags &= kBikeFlagsKeptOnReset;
  std::uint32_t temperature = 0;
  if (human) {
    temperature = (psEntry->dwFlags & ENTRY_TYRE_TEMPERATURE) ? std::uint32_t{WHEEL_TEMPERATURE} : 0u;
  } else {
    // CPU riders lose the help and tyre choice of whatever setup was copied above.
    sSetup.sFront.fHelp = sSetup.sRear.fHelp = 0.0f;
    sSetup.sFront.iTyre = sSetup.sRear.iTyre = -1;
  }
  // The engine value comes from the entry, even when a setup was passed in.
  sSetup.sEngine.fEngine = psEntry->fEngine;
  sFront.Setup(&sSetup.sFront, WHEEL_FRONT | WHEEL_AIR_FORK | temperature, sSetup.fRake, sSetup.fTrail);
  sRear.Setup(&sSetup.sRear, temperature, 0.0f, 0.0f);
  const std::uint32_t mode = ((psEntry->dwFlags & ENTRY_AUTOMATIC) ? ENGINE_AUTOMATIC : 0u) |
                             ((psEntry->dwFlags & ENTRY_DAMAGE) ? ENGINE_DAMAGE : 0u);
  sEngine.SetGearing(&sSetup.sEngine, mode);
  fRakeFraction = Fraction(sSetup.fRake, psModel->afRakeMin, psModel->afRakeMax);
  fTrailFraction = Fraction(sSetup.fTrail, psModel->afTrailMin, psModel->afTrailMax);
}

stBikeSetup* CBike::GetSetup() { return &sSetup; }

void CBike::BindControls(CInputDevices* input) {
  // Only a local human's controls are bound to the devices.
  if (!input || !IsHuman() || psEntry->psPlayer->iRemotePlayer) return;
  input->AddBindings(kNumControls, psEntry->psPlayer->asControl, afControls, afForceFeedback);
}

void CBike::UnbindControls(CInputDevices* input) {
  if (!input || !IsHuman()) return;
  input->RemoveBindings(psEntry->psPlayer->asControl);
}

void CBike::SetAutopilot(bool on) {
  // A bike without a human always goes on autopilot, even when asked to switch it off.
  if (on || !IsHuman()) {
    dwFlags = (dwFlags | BIKE_AUTOPILOT) & ~BIKE_LOOK_BACK;
    sFront.dwFlags |= WHEEL_SIMPLE_GRIP;
    sRear.dwFlags |= WHEEL_SIMPLE_GRIP;
    // Starts from the current input so that throttle and brake do not jump: a byte of 51 becomes
    // 0.2.
    fThrottle = static_cast<float>(sInput.bThrottle) / 255.0f;
    fBrake = static_cast<float>(sInput.bBrake) / 255.0f;
  } else {
    dwFlags &= ~BIKE_AUTOPILOT;
    sFront.dwFlags &= ~WHEEL_SIMPLE_GRIP;
    sRear.dwFlags &= ~WHEEL_SIMPLE_GRIP;
  }
}

float CBike::QueryWheel(std::int32_t type, float value) {
  if (type >= 0 && type <= 2) return sFront.Query(type, value);
  // Types 3 to 5 are the rear wheel's 0 to 2, so 4 asks it for 1.
  if (type >= 3 && type <= 5) return sRear.Query(type - 3, value);
  return 0.0f;
}

void CBike::Retire() {
  fRejoinTime = -1.0f;
  // Leaves all pit states as it retires. The flags are set before the event goes out, so its
  // receiver already sees a retired bike.
  dwFlags = (dwFlags & ~0xF0u) | BIKE_RETIRED;
  SetVisible(false);
  SendEvent(BIKE_EVENT_RETIRED);
}

void CBike::SendEvent(std::int32_t code, void* data) {
  if (!g_race.psEventSink || (dwFlags & BIKE_EVENTS_MUTED)) return;
  // By default the receiver gets a pointer to the bike's own number, not a copy.
  g_race.psEventSink->OnEvent(code, data ? data : &iNumber);
}

// Accessors of the bike's own state.
void CBike::SetOut(bool out) { sInput.bButtons = out ? (sInput.bButtons | kOutBit) : (sInput.bButtons & ~kOutBit); }
// The out mark lives in the input word's buttons, so SetInput replaces it along with the rest.
bool CBike::IsOut() { return (sInput.bButtons & kOutBit) != 0; }
bool CBike::IsHeldBack() { return (dwFlags & BIKE_HELD_BACK) != 0; }
float CBike::GetMinWheelValue() { return sFront.fAdhesion < sRear.fAdhesion ? sFront.fAdhesion : sRear.fAdhesion; }
bool CBike::IsOverRev() { return sEngine.fSpeed >= sEngine.sModel.fRpmChangeUp; }
float CBike::GetPitStopTimer() { return fPitTimer; }
// Points at the bike's own 16 bytes, two for each of the eight contact points.
std::uint8_t* CBike::GetWheelFlags() { return &abContact[0][0]; }
stInputWord CBike::GetInput() { return sInput; }
void CBike::SetInput(stInputWord input) { sInput = input; }

// Operations of later parts: the skid trail and the rider's animations. The snapshots are in
// bike_state.cpp, the models, cockpit and visibility in bike_graphics.cpp.
void* CBike::GetSkidMarks() { return &sSkidTrail; }
void* CBike::GetRiderModel() { return sRider.psModel; }
void CBike::PlayRiderAnim(std::int32_t animation) { sRider.PlayAnimation(animation); }
void CBike::SetRiderAnimPhase(float phase) { sRider.SetPhaseFraction(phase); }
