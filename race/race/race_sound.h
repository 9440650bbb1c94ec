#pragma once
// The race's sound of one frame: the 3D listener, the engine voices (a second set in split
// screen), the crowd near the camera, and per bike skids, grunts, slides, impacts, gear
// changes and the kerb rumble. Draws come from the effects generator, never the race's, and
// nothing here writes state that a snapshot holds.
#include <cstdint>

class CameraMng;
class CBike;
class CRace;
class CSoundSample;

// Indices of the race's effect samples.
enum : std::int32_t {
  SAMPLE_CROWD_BED = 0,  // 0..2 share one sound
  SAMPLE_CROWD_VARIATION = 3,  // 3..7
  SAMPLE_TARMAC_SKID = 8,      // 8..13
  SAMPLE_GRASS_SKID = 14,      // 14, 15
  SAMPLE_SAND_SKID = 16,       // 16, 17
  SAMPLE_GRUNT = 18,           // 18..22
  SAMPLE_TARMAC_SLIDE = 23,    // 23, 24
  SAMPLE_SAND_SLIDE = 25,      // 25, 26
  SAMPLE_GRASS_SLIDE = 27,     // 27, 28
  SAMPLE_GEAR_LOW = 29,        // "GearBox1.wav": into first or neutral
  SAMPLE_GEAR_HIGH = 30,       // "GearBox2.wav"
  SAMPLE_GROUND_CRASH = 31,    // 31..33
  SAMPLE_IMPACT = 34,          // 34 light, 35 hard
  SAMPLE_RUMBLE = 36,
};

// Where a camera manager hears from: position and velocity.
struct stEarFrame {
  float vPosition[3];
  float vVelocity[3];
};

// Camera manager m's ear: off the TV cameras (mode not 0) the engine camera with the followed
// bike's velocity x 0.001; on them halfway between the camera and the bike, at rest.
stEarFrame EarFrame(CameraMng& manager);
// The front the listener faces for a race camera heading h: (sin(h - pi), 0, cos(h - pi)).
void ListenerFront(float heading, float* front);
// The surface type under a bike (its rear wheel's contact record), -1 when unknown.
std::int32_t SurfaceUnder(const CBike& bike);

// Steps 4 to 8 of the frame update; made for one frame.
class CRaceSound {
 public:
  CRaceSound(CRace& race, float seconds);
  void Play();

 private:
  bool IsSplitScreen() const;
  void SetListener();
  void EngineVoices();
  void SplitScreenVoices(std::int32_t volume);
  void OneViewVoices(std::int32_t volume);
  void OwnView(std::int32_t j, CBike& bike, bool shifted);
  void EndRumble();
  void PositionalVoice(std::int32_t voice, const CBike& bike, const float* offset, const float* extraVelocity,
                       std::int32_t volume);
  void Crowd();
  void ServeCrowdPoint(std::int32_t bed, float x, float y, float z);
  void Skid(CBike& bike);
  void Grunt(CBike& bike);
  void Slide(CBike& bike);
  void Impact(CBike& bike);
  CSoundSample* Sample(std::int32_t i) const;
  // Sets the 3D parameters, plays, and places the sample at `at`.
  void PlayAt(std::int32_t i, float maxDistance, float minDistance, const float* at, const float* velocity,
              bool restart);

  CRace& race_;
  std::int32_t milliseconds_;  // of the frame, for the timers
  std::int32_t slideVoices_[3] = {};  // tarmac, sand, grass voices used this frame
};
