#pragma once
// A human bike of a chosen make with its graphics loaded into the recording engine: the make's
// cockpit carries the display material and the named nodes, the arms their arm nodes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "race/bike/bike.h"
#include "race/bike/cockpit.h"
#include "race/race_globals.h"
#include "tests/fixtures/race/bike_graphics_writer.h"
#include "tests/fixtures/recording_engine.h"

namespace cockpit_test {

using fixtures::ModelSpec;
using fixtures::RecordingObject;
using fixtures::RecordingSprite;
using fixtures::SpriteDraw;

constexpr float kRadSPerRpm = 0.10471976f;

inline ModelSpec CockpitSpec(const char* material) {
  return {{{"COCKPIT_ROOT", -1}, {"Manubrio", 0}, {"LANCETTA", 0}, {"Cupolino", 0}}, {material}};
}

inline ModelSpec BikeSpec() {
  return {{{"BODY", -1},
           {"FRONT_PIVOT", 0},
           {"FRONT_SUSP", 1},
           {"FRONT_WHEEL", 2},
           {"REAR_PIVOT", 0},
           {"REAR_WHEEL", 4}},
          {}};
}

class CockpitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetRaceLibraryForTest();
    fixtures::UseSampleBikeTables();
    auto& catalogue = engine_.world.catalogue;
    for (int make = 0; make < kNumMakes; ++make) catalogue[g_race.asBikeModels[make].szModel] = BikeSpec();
    catalogue["BRACCIODX"] = {{{"ARM", -1}, {"null3", 0}}, {}};
    catalogue["BRACCIOSX"] = {{{"ARM", -1}, {"null2", 0}}, {}};
  }
  void TearDown() override { ResetRaceLibraryForTest(); }

  // Loads bike `bike` of make `make`; `material` is what the cockpit model holds ("" = the
  // make's display material).
  void Load(CBike& bike, stBikeEntry& entry, int make, const char* material = "") {
    engine_.world.catalogue["cockpit"] = CockpitSpec(*material ? material : kCockpitDisplays[make].szMaterial);
    entry = {};
    entry.iBike = make;
    entry.iBikeFrame = 2;
    entry.iRiderFrame = 1;
    entry.fEngine = 1.0f;
    entry.dwFlags = ENTRY_DEFAULT_SETUP;
    entry.psPlayer = &controls_;
    bike.SetPlayer(&entry);
    bike.LoadGraphics(&engine_, nullptr);
  }
  void LoadMake(int make) { Load(bike_, entry_, make); }
  void CockpitView() {
    bike_.dwFlags |= BIKE_COCKPIT_VIEW;
    bike_.SetCockpitView(true);
  }
  // The make's sprites, the drawings cleared.
  RecordingSprite* Sprite(int which) {
    return static_cast<RecordingSprite*>(g_race.apCockpitSprites[entry_.iBike][which]);
  }
  void ClearDraws() {
    for (auto& s : engine_.renderer.sprites) s->draws.clear();
  }
  void Frame(float seconds = 0.02f) {
    bike_.UpdateVisuals(seconds);
    bike_.UpdateModel();
  }
  RecordingObject* Object(const std::string& name) { return engine_.world.Named(name); }

  fixtures::RecordingEngine engine_;
  stPlayerControls controls_ = {};
  stBikeEntry entry_ = {};
  CBike bike_;
};

}  // namespace cockpit_test
