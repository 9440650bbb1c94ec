#pragma once
// The drawn race: 25 CPU-ridden bikes with riders racing on the generated circuit, run by the
// plain race client with its camera managers, drawn by the engine at 640 x 480. The data (the
// race's files, the circuit's graphics, bikes, riders, cockpits, the television cameras on
// their spline, effects, environment) is written into a fresh folder that becomes the working
// directory. Every draw is seeded, so two runs give the same frames.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/win32/window.h"
#include "race/client/race_client.h"
#include "race/race/race.h"
#include "tests/fixtures/host_fakes.h"
#include "tests/fixtures/temp_dir.h"

class CameraMng;
class CEngine;
class CRenderer;
class CView;

namespace racedemo {

// How the cameras look: the television set, the chase camera (mode 1) or the cockpit (mode 3).
enum class Look { kTv, kChase, kCockpit };

struct Options {
  int bikes = 25;
  int views = 1;  // 2: split screen, one view per rider of the two first bikes
  Look look = Look::kChase;
  std::uint32_t seed = 7;  // cameras and effects
};

constexpr int kWidth = 640, kHeight = 480;
constexpr float kFrameSeconds = 0.02f;
// Chase and cockpit views follow bike `kFollowed` (one view) or bikes 0 and 1 (two views).
constexpr int kFollowed = 0;

class RaceWorld {
 public:
  RaceWorld();
  ~RaceWorld();
  RaceWorld(const RaceWorld&) = delete;
  RaceWorld& operator=(const RaceWorld&) = delete;

  // Writes the data, brings the engine up on `window`, loads and starts the race. False with
  // `error` set when something fails.
  bool Start(HWND window, const Options& options, std::string* error);
  // One frame: the client's update of kFrameSeconds, then Clear and RenderFrame (not presented).
  void Frame();
  // The race part of Frame alone, and the drawing part alone (for the benchmarks).
  void Simulate();
  void Draw();
  void Present();
  // The back buffer's 16-bit pixels, top row first.
  std::vector<std::uint16_t> Pixels() const;

  CRace& Race() { return race_; }
  CRaceClient& Client() { return client_; }
  CameraMng& Cameras(int k);
  CEngine* Engine() const { return engine_; }
  CView* View(int k) const { return views_[k]; }
  int Views() const { return options_.views; }
  // The bike view k follows.
  CBike* Followed(int k);

 private:
  void MakeEntries();
  void MakeViews();
  void ChooseLook();

  Options options_;
  std::unique_ptr<fixtures::TempDir> dir_;
  fixtures::FakeHost host_;
  std::vector<stBikeEntry> entries_;
  std::vector<stPlayerControls> players_;
  stRaceSettings settings_ = {};
  CRace race_;
  CRaceClient client_;
  CEngine* engine_ = nullptr;
  CRenderer* renderer_ = nullptr;
  CView* views_[2] = {};
  bool loaded_ = false;
};

// The television cameras and their spline library into `folder`, along the circuit's centre
// line: windows of about 100 m, a camera beside the middle of each.
void WriteSpline(const std::string& folder);

// Writes every file the drawn race reads into `dir` (the working directory).
void WriteRaceData(const fixtures::TempDir& dir);

}  // namespace racedemo
