#pragma once
// The cockpit's instruments: where each make's display draws its speed digits, gear, shift
// light and rev lights in the cockpit's display texture, and the sprites that draw them.
#include <cstdint>

#include "race/bike/bike_model.h"

class CLib2dSprite;

constexpr int kMaxRevLights = 20;

// One make's display; coordinates are pixels of the display texture.
struct stCockpitDisplay {
  char szMaterial[20];  // the cockpit material that holds the display
  std::int32_t iDigitX, iDigitY;
  std::int32_t iDigitGap;  // extra gap between the speed digits
  std::int32_t iFont;      // 0 "Font.tga" 16 x 28, 1 "Font2.tga" 11 x 16
  std::int32_t iGearX, iGearY;
  std::int32_t iLightX, iLightY;
  std::int32_t iLightWidth, iLightHeight;  // of a shift-light frame
  std::int32_t iNumRevLights;              // 0: the cockpit has a needle instead
  std::int32_t aiRevLight[kMaxRevLights][2];
  std::int32_t iRevWidth, iRevHeight;  // of a rev-light frame
  float fFullScale;                    // rev counter's full scale, rpm
};

// Indexed by the entry's iBike.
extern const stCockpitDisplay kCockpitDisplays[kNumMakes];
// Names the make's light and rev-light pictures.
extern const char* const kMakePrefixes[kNumMakes];

// The make's sprites, kept in g_race.apCockpitSprites.
enum : int { COCKPIT_DIGITS = 0, COCKPIT_GEAR = 1, COCKPIT_SHIFT_LIGHT = 2, COCKPIT_REV_LIGHTS = 3 };
CLib2dSprite*& CockpitSprite(std::int32_t make, int which);

// Frames of the shift-light picture.
constexpr std::int32_t kShiftLightLit = 0;
constexpr std::int32_t kShiftLightDark = 1;
// The shift light changes every 0.1 s while the engine is over its change-up speed.
constexpr float kShiftLightHalfPeriod = 0.1f;
