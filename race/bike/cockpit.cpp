// The cockpit: the hands on the levers and the instruments drawn into the display texture.
#include "race/bike/cockpit.h"

#include "engine/world/zolvane.h"
#include "race/bike/bike.h"
#include "race/race_globals.h"

// Rows are indexed by the entry's iBike, in step with kMakePrefixes. The first and fifth list one
// position for each of their 20 and 18 rev lights; the others have none. A row's light count must
// not exceed the positions it lists, because SetRevLights indexes them by it.
const stCockpitDisplay kCockpitDisplays[kNumMakes] = {
    {"APRDUCdisp#W#.1", 113, 186, 2, 0, 153, 219, 149, 125, 31, 31, 20,
     {{55, 222}, {55, 217}, {55, 210}, {55, 203}, {55, 195}, {57, 188}, {60, 182}, {64, 177}, {69, 172}, {75, 167},
      {82, 164}, {89, 161}, {96, 159}, {104, 159}, {112, 158}, {120, 158}, {127, 158}, {134, 158}, {140, 158},
      {146, 158}},
     18, 18, 18000.0f},
    {"KAWHONdisp#W#.1", 60, 173, 2, 1, 86, 192, 146, 140, 16, 16, 0, {}, 0, 0, 18000.0f},
    {"SUZYAMdisp#W#.1", 73, 182, 2, 1, 104, 217, 62, 210, 16, 16, 0, {}, 0, 0, 18000.0f},
    {"KAWHONdisp#W#.1", 26, 33, 2, 0, 52, 65, 218, 52, 36, 36, 0, {}, 0, 0, 18000.0f},
    {"SUZYAMdisp#W#.1", 121, 49, 2, 0, 196, 60, 227, 71, 29, 29, 18,
     {{81, 64}, {82, 58}, {83, 52}, {87, 45}, {91, 40}, {96, 35}, {101, 31}, {108, 27}, {115, 24}, {122, 22},
      {130, 21}, {138, 21}, {146, 21}, {153, 21}, {161, 23}, {168, 25}, {175, 28}, {182, 29}},
     16, 16, 18000.0f},
    {"APRDUCdisp#W#.1", 80, 59, 2, 1, 106, 78, 42, 19, 35, 35, 0, {}, 0, 0, 18000.0f},
};

const char* const kMakePrefixes[kNumMakes] = {"DUC", "HON", "YAM", "KAW", "SUZ", "APR"};

// Returns the slot itself, so callers can fill or clear it. Bikes of the same make share it, and
// the make is not range-checked here.
CLib2dSprite*& CockpitSprite(std::int32_t make, int which) { return g_race.apCockpitSprites[make][which]; }

namespace {

// The hands and instruments are updated only when both bits are set.
constexpr std::uint32_t kCockpitBits = BIKE_COCKPIT_VIEW | BIKE_COCKPIT_CAMERA;
constexpr float kMph = 2.2369974f;
constexpr float kKmh = 3.6f;
constexpr std::int32_t kMaxShownSpeed = 999;  // three digits
constexpr float kRpmPerRadS = 9.549296f;
constexpr float kNeedleTurn = 45.0f;
constexpr float kHandShort = 0.2f;  // the grab and release animations
constexpr float kVoiceRpm = 14999.0f;

// Hand animations.
enum : std::int32_t {
  HAND_THROTTLE = 0,
  HAND_TAKE_BRAKE = 1,
  HAND_BRAKE = 2,
  HAND_RELEASE_BRAKE = 3,
  HAND_TAKE_CLUTCH = 4,
  HAND_CLUTCH = 5,
  HAND_RELEASE_CLUTCH = 6,
};

// One frame drawn with frame and position only.
void DrawFrame(CLib2dSprite* sprite, std::int32_t x, std::int32_t y, std::int32_t frame) {
  if (sprite) sprite->Draw(x, y, frame, 0, 0, 0, 0, 0.0f);
}

// The hand's time moves toward `target` by at most 2d.
void MoveToward(float& time, float target, float d) {
  const float step = 2.0f * d;
  // Stops at the target instead of stepping past it, so the hand does not tremble around it.
  if (time < target) time = time + step < target ? time + step : target;
  else if (time > target) time = time - step > target ? time - step : target;
}

// Grows by d; at `end` the hand goes to `next` at time 0.
void GrowTo(std::int32_t& hand, float& time, float d, float end, std::int32_t next) {
  time += d;
  if (time >= end) {
    hand = next;
    time = 0.0f;
  }
}

// Falls by d; at 0 the hand goes to `next` at time 0.
void FallTo(std::int32_t& hand, float& time, float d, std::int32_t next) {
  time -= d;
  if (time <= 0.0f) {
    hand = next;
    time = 0.0f;
  }
}

void Switch(std::int32_t& hand, float& time, std::int32_t next) {
  hand = next;
  time = 0.0f;
}

}  // namespace

// Null without an entry or with a bike number outside the table; the other display methods rely on
// this check before using iBike.
const stCockpitDisplay* CBike::Display() const {
  if (!psEntry || psEntry->iBike < 0 || psEntry->iBike >= kNumMakes) return nullptr;
  return &kCockpitDisplays[psEntry->iBike];
}

CLib2dSprite* CBike::DisplaySprite(int which) const {
  return Display() ? CockpitSprite(psEntry->iBike, which) : nullptr;
}

bool CBike::IsShiftLightOn() { return bShiftLight != 0; }

float CBike::EngineVoiceRpm() const {
  const float limiter = sEngine.sModel.fRpmLimiter;
  // Written as a negated test so that a NaN also ends up as 0.
  if (!(limiter > 0.0f)) return 0.0f;
  const float share = sEngine.fSpeed / limiter;
  if (!(share > 0.0f)) return 0.0f;  // a stored state may hold an engine turning backwards
  // Capped at the limiter: half the limiter's speed gives 7499.5, and anything above it 14999.
  return (share < 1.0f ? share : 1.0f) * kVoiceRpm;
}

void CBike::SetCockpitView(bool on) {
  // The flag is flipped below rather than set, so a call that changes nothing has to stop here.
  if (on == ((dwFlags & BIKE_COCKPIT_CAMERA) != 0)) return;
  dwFlags ^= BIKE_COCKPIT_CAMERA;
  if (!on) ResetCockpitDisplays();
}

void CBike::ResetCockpitDisplays() {
  const stCockpitDisplay* display = Display();
  // The digits sprite stands for the make's whole set: without it nothing is drawn or reset.
  if (!display || !DisplaySprite(COCKPIT_DIGITS)) return;
  SetRevLights(0);
  fShiftLightTimer = 0.0f;
  bShiftLight = 0;
  DrawFrame(DisplaySprite(COCKPIT_SHIFT_LIGHT), display->iLightX, display->iLightY, kShiftLightDark);
}

void CBike::SetCockpitTexture(bool on) {
  if (!psCockpit || !psCockpitTexture) return;
  if (on) psCockpit->SetEffectTexture(psCockpitTexture, 0);
  else psCockpit->ClearEffectTexture(0);
}

void CBike::ReleaseCockpitSprites(CRenderer* renderer) {
  // Because the slots are shared, the first release empties the digits slot and a later call for
  // another bike of that make returns here.
  if (!renderer || !DisplaySprite(COCKPIT_DIGITS)) return;
  const std::int32_t make = psEntry->iBike;
  for (int which = COCKPIT_DIGITS; which <= COCKPIT_REV_LIGHTS; ++which) {
    CLib2dSprite*& sprite = CockpitSprite(make, which);
    // For a make without rev lights the slot is only cleared, and its sprite is not destroyed
    // through it.
    if (sprite && (which != COCKPIT_REV_LIGHTS || kCockpitDisplays[make].iNumRevLights > 0))
      renderer->DestroySprite(sprite);
    sprite = nullptr;
  }
}

void CBike::UpdateVisuals(float seconds) {
  sFront.UpdateDirt(seconds);
  sRear.UpdateDirt(seconds);
  // Comes before the hands, so a downshift is answered in the same frame. It runs in outside views
  // too, which keeps its watch of the gearbox current.
  WatchShifts();
  if ((dwFlags & kCockpitBits) == kCockpitBits) {
    UpdateLeftHand(seconds);
    UpdateRightHand(seconds);
  }
  UpdateInstruments(seconds);
}

// The left hand answers each downshift once. It keeps its own watch of the gearbox and leaves
// the engine's shift flag, which the engine's saved state holds, as the tick left it: other
// readers (the gear sound) see every shift too.
void CBike::WatchShifts() {
  if (sHandShifts.Take(sEngine)) bHandShiftPending = true;
  // A shift made outside the cockpit is dropped, so the hand does not act it out when the view
  // returns.
  if ((dwFlags & kCockpitBits) != kCockpitBits) bHandShiftPending = false;
}

void CBike::UpdateLeftHand(float d) {
  const float c = sEngine.fClutch;
  const bool inGear = sEngine.iGear != 0;
  // Waits until the clutch is fully home. The switch below then moves the hand on to the release
  // in the same call, so the shift shows as a 0.2 s release.
  if (inGear && c == 1.0f && bHandShiftPending) {
    bHandShiftPending = false;
    iLeftHand = HAND_CLUTCH;
    fLeftHandTime = 0.5f;
  }
  if (inGear && c >= 1.0f) {
    switch (iLeftHand) {
      // The hand's rest while the clutch is home: a grab that was under way runs backwards to 0
      // and stays there.
      case HAND_TAKE_CLUTCH: fLeftHandTime = fLeftHandTime - d > 0.0f ? fLeftHandTime - d : 0.0f; break;
      case HAND_CLUTCH: Switch(iLeftHand, fLeftHandTime, HAND_RELEASE_CLUTCH); break;
      case HAND_RELEASE_CLUTCH: GrowTo(iLeftHand, fLeftHandTime, d, kHandShort, HAND_TAKE_CLUTCH); break;
    }
    return;
  }
  // Neutral counts as a fully pulled lever. The lever's time is 0.29 when pulled and 0.145 at half
  // clutch.
  const float f = inGear ? c : 0.0f;
  switch (iLeftHand) {
    case HAND_TAKE_CLUTCH: GrowTo(iLeftHand, fLeftHandTime, d, kHandShort, HAND_CLUTCH); break;
    case HAND_CLUTCH: MoveToward(fLeftHandTime, (1.0f - f) * 0.29f, d); break;
    case HAND_RELEASE_CLUTCH: FallTo(iLeftHand, fLeftHandTime, d, HAND_CLUTCH); break;
  }
}

// The hand goes round from throttle to taking, holding and releasing the brake. If the rider
// changes his mind midway, the grab or release runs backwards from where it is instead of jumping.
// Equal inputs, both zero included, count as throttle.
void CBike::UpdateRightHand(float d) {
  const float t = fThrottle, b = fBrake;
  if (t >= b) {
    switch (iRightHand) {
      case HAND_THROTTLE: MoveToward(fRightHandTime, 0.5f * t, d); break;
      case HAND_TAKE_BRAKE: FallTo(iRightHand, fRightHandTime, d, HAND_THROTTLE); break;
      case HAND_BRAKE: Switch(iRightHand, fRightHandTime, HAND_RELEASE_BRAKE); break;
      case HAND_RELEASE_BRAKE: GrowTo(iRightHand, fRightHandTime, d, kHandShort, HAND_THROTTLE); break;
    }
    return;
  }
  switch (iRightHand) {
    case HAND_THROTTLE: Switch(iRightHand, fRightHandTime, HAND_TAKE_BRAKE); break;
    case HAND_TAKE_BRAKE: GrowTo(iRightHand, fRightHandTime, d, kHandShort, HAND_BRAKE); break;
    case HAND_BRAKE: MoveToward(fRightHandTime, 0.2f * b, d); break;
    case HAND_RELEASE_BRAKE: FallTo(iRightHand, fRightHandTime, d, HAND_BRAKE); break;
  }
}

// The shift light blinks while the engine is over its change-up speed; true when it changed.
bool CBike::UpdateShiftLight(float d) {
  if (IsOverRev()) {
    fShiftLightTimer += d;
    // Time adds up over frames: at 0.016 s each, the seventh reaches 0.112 and flips the light,
    // and the remainder is dropped.
    if (fShiftLightTimer < kShiftLightHalfPeriod) return false;
    fShiftLightTimer = 0.0f;
    bShiftLight = bShiftLight ? 0 : 1;
    return true;
  }
  // Below the change-up speed a lit light goes out at once, and true is returned that one time so
  // that it is redrawn dark.
  if (!bShiftLight) return false;
  bShiftLight = 0;
  return true;
}

void CBike::UpdateInstruments(float d) {
  // Runs before the early return, so the light's state, which IsShiftLightOn reports, stays
  // current in outside views as well.
  const bool changed = UpdateShiftLight(d);
  const stCockpitDisplay* display = Display();
  if ((dwFlags & kCockpitBits) != kCockpitBits || !display || !DisplaySprite(COCKPIT_DIGITS)) return;
  DrawSpeed(*display);
  DrawFrame(DisplaySprite(COCKPIT_GEAR), display->iGearX, display->iGearY, sEngine.iGear);
  if (pNeedleNode && psCockpit) {
    float rotation[4] = {};
    // The first two angles are read back and passed on unchanged; only the third shows the revs.
    // At a full scale of 18000 rpm, about 1885 rad/s, it is 1885 * 45 / 18000, about 4.71.
    psCockpit->GetSubRotation(rotation, pNeedleNode);
    psCockpit->SetRotationXYZ(rotation[0], rotation[1], sEngine.fSpeed * kNeedleTurn / display->fFullScale,
                              pNeedleNode);
  }
  if (display->iNumRevLights > 0) {
    const float full = display->fFullScale;
    float rpm = sEngine.fSpeed * kRpmPerRadS;
    if (rpm > full) rpm = full;
    // With 20 lights and a full scale of 18000 each stands for 900 rpm, so 9500 rpm lights 10.
    SetRevLights(static_cast<std::int32_t>(rpm / (full / static_cast<float>(display->iNumRevLights))));
  }
  if (changed)
    DrawFrame(DisplaySprite(COCKPIT_SHIFT_LIGHT), display->iLightX, display->iLightY,
              bShiftLight ? kShiftLightLit : kShiftLightDark);
}

void CBike::DrawSpeed(const stCockpitDisplay& display) {
  // Miles per hour when bInstruments is set, else km/h. The fraction is cut off: 27.8 m/s is
  // 100.08 km/h and shows 100.
  std::int32_t h = static_cast<std::int32_t>(fSpeed * (g_race.bInstruments ? kMph : kKmh));
  if (h > kMaxShownSpeed) h = kMaxShownSpeed;
  if (h < 0) h = 0;
  // A digit's width in its font plus the gap. The first display has 16 + 2 = 18, so its digits
  // start at 113, 131 and 149. Leading zeros are drawn: 87 shows as 087.
  const std::int32_t pitch = display.iDigitGap + (display.iFont == 1 ? 11 : 16);
  const std::int32_t digits[3] = {h / 100, (h % 100) / 10, h % 10};
  for (int i = 0; i < 3; ++i)
    DrawFrame(DisplaySprite(COCKPIT_DIGITS), display.iDigitX + i * pitch, display.iDigitY, digits[i]);
}

// Lights or darkens rev lights one at a time until `count` are lit (frame i lit, i + n dark).
void CBike::SetRevLights(std::int32_t count) {
  const stCockpitDisplay* display = Display();
  if (!display) return;
  const std::int32_t n = display->iNumRevLights;
  if (count > n) count = n;
  CLib2dSprite* sprite = DisplaySprite(COCKPIT_REV_LIGHTS);
  // iLitRevLights has to match what the texture shows, because only the difference is drawn. Going
  // from 10 lit to 8 with n = 20 darkens light 9 with frame 29, then light 8 with frame 28.
  while (iLitRevLights > count) {
    --iLitRevLights;
    const std::int32_t* at = display->aiRevLight[iLitRevLights];
    DrawFrame(sprite, at[0], at[1], iLitRevLights + n);
  }
  // Here the index is used before it is raised, since the count is also the number of the first
  // dark light.
  while (iLitRevLights < count) {
    const std::int32_t* at = display->aiRevLight[iLitRevLights];
    DrawFrame(sprite, at[0], at[1], iLitRevLights);
    ++iLitRevLights;
  }
}
