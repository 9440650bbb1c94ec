// A prop property file: the input is the file, loaded by CTrackProp::Load; a loaded prop is
// placed, hit and stepped for a few ticks without a track. A refused file leaves the prop with
// no points, unable to move.
#include "engine/world/scene/trackside.h"
#include "race/props/track_prop.h"
#include "tests/fuzz/race_data_fuzz.h"

namespace {

struct Cone : CColObject {
  float GetRadius() override { return 1.0f; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  race_fuzz::Prepare("cono.dat", data, size);
  CTrackProp prop;
  if (!prop.Load("cono.dat")) {
    if (!prop.avPoints.empty() || prop.CanMove()) fuzz::Fail("a refused prop can move");
    return 0;
  }
  if (!prop.CanMove() && prop.sBody.fInvMass != 0.0f) fuzz::Fail("a prop at rest has a reciprocal mass");
  Cone cone;
  prop.psObject = &cone;
  prop.PlaceOnGround({0.0f, 0.0f, 0.0f});
  if (prop.HitByBike({-1.0f, 0.0f, 0.5f}, {1.0f, 0.0f, 0.5f}, {0.0f, 0.0f, 30.0f}) != prop.CanMove())
    fuzz::Fail("a movable prop was missed, or a fixed one hit");
  for (int t = 0; t < 20 && prop.bActive; ++t) {
    prop.Step();
    prop.sBody.Integrate();
  }
  prop.UpdateModel();
  return 0;
}
