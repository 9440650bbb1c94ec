#pragma once
// The fly-through: a generated circuit with plain and checked textures (road, kerb, grass,
// wall) loaded into a world, and a camera flying a lap along the centre line at rider height,
// held on the road by the collision walk and looking a few metres ahead. Each frame is the
// display object's Clear, the engine's RenderFrame and Flip at 640 x 480.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/world/track/collision.h"
#include "engine/world/zolvane.h"
#include "tests/fixtures/bike_grid.h"

namespace demo {

struct Options {
  bool software = false;  // the software rasteriser's mode list instead of the hardware-class one
  int views = 1;          // 2: a split screen, left and right halves
  float depth = 400.0f;   // the camera's far distance
  int lap_frames = 400;   // frames of one lap
  int bikes = 0;          // bikes with riders on a grid along the first straight (at most 25)
  // Sun, projected and flat shadows, skid marks behind the bikes, the race line and the lens flare.
  bool effects = false;
};

// The sun the effects light the world with (towards the sun) and its lens-flare elevation.
constexpr float kSunDirection[3] = {0.8f, 0.6f, 0.0f};
constexpr float kFlareElevation = 1.25f;
constexpr float kShadowDistance = 60.0f;
// Where grid bike i stands: its distance along the lap and across the road (metres).
void GridSlot(int i, float* along, float* across);

// Colours the checks compare with (0xRRGGBB).
constexpr std::uint32_t kSky[2] = {0x5080C0, 0xC08050};  // backgrounds of the two views
constexpr std::uint32_t kFog = 0x8090A0;
constexpr std::uint32_t kRoad = 0x606060;
constexpr std::uint32_t kGrass = 0x308030;
constexpr std::uint32_t kKerb[2] = {0xE02020, 0xF0F0F0};
constexpr std::uint32_t kWall[2] = {0x2040D0, 0xE0E040};
constexpr float kFogStart = -5.0f, kFogEnd = -250.0f;
constexpr float kEyeHeight = 1.0f;

// Writes the track, grid and material library under `root` ("Gfx/Tracks/Demo/Demo.*"); with
// `objects` also the bike grid, the skid and race-line textures and the flare frames.
void WriteData(const std::string& root, bool software, bool objects = false);

// The centre line at distance s along the lap: x, z and the heading (direction (sin h, 0, cos h)).
void CentreLine(float s, float* x, float* z, float* heading);
float LapLength();

class DemoWorld {
 public:
  // Brings up the engine on the window with a 640 x 480 mode, loads the track from the working
  // directory and makes the views. False with `error` set when something fails.
  bool Start(HWND window, const Options& options, std::string* error);
  ~DemoWorld();

  // Places the camera for frame `i`, clears, renders every view; the frame is not presented.
  void Render(int i);
  // The same from a camera placed by hand.
  void RenderFrom(const float* eye, const float* target);
  // Switches the views' shadows on or off.
  void SetShadows(bool on);
  // The ground height under (x, z) (the collision walk from scratch); false off the track.
  bool GroundAt(float x, float z, float* y);
  // The bikes of the grid, in slot order.
  const std::vector<fixtures::GridBike>& Bikes() const { return bikes_; }
  // Presents the frame drawn last.
  void Present();
  // The back buffer's 16-bit pixels, 640 x 480, top row first.
  std::vector<std::uint16_t> Pixels() const;

  CEngine* Engine() const { return engine_; }
  CRenderer* Renderer() const { return renderer_; }
  CView* View(int k) const { return views_[k]; }
  CCamera* Camera() const { return camera_; }
  const float* Eye() const { return eye_; }
  const float* Target() const { return target_; }

 private:
  bool Ground(coColliInfo* info, bool* placed, float x, float z, float* y);
  void LoadBikes();
  void LoadEffects();
  void LanePoint(float along, float across, float* p);
  void LayLane(CSkidMarks* marks, float from, float to, float step, float across, std::int32_t tile);
  bool Textured(CSkidMarks* set, const char* picture, std::int32_t flags, float width);
  void LaySkidMarks();
  void LayRaceLine();

  Options options_;
  CEngine* engine_ = nullptr;
  CRenderer* renderer_ = nullptr;
  CWorld* world_ = nullptr;
  CCamera* camera_ = nullptr;
  CView* views_[2] = {};
  coColliInfo eye_info_{}, ahead_info_{};
  bool eye_placed_ = false, ahead_placed_ = false;
  float eye_[3] = {}, target_[3] = {};
  std::vector<fixtures::GridBike> bikes_;
  CWorldObject* sky_ = nullptr;
};

// Reads a 16-bit pixel's channels widened to 8 bits (the display's 5-6-5 layout).
void Channels565(std::uint16_t p, int* r, int* g, int* b);

}  // namespace demo
