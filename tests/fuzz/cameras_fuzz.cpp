// A camera file: the input is read by CameraMng::LoadSet into the set "TV"; a loaded set is
// prepared, written back by SaveSet and read again, which must give the same cameras. A
// refused file leaves the sets as they were. Each loaded camera then flies a few frames over
// what it read (key paths included).
#include <cstring>

#include "race/bike/bike.h"
#include "race/camera/camera_mng.h"
#include "tests/fixtures/race/null_engine.h"
#include "tests/fuzz/race_data_fuzz.h"

namespace {

void FlyEach(const stCameraSet* set) {
  CBike bike;
  bike.sBody.mRotation = {{{1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f}}};
  bike.sBody.vPosition = {5.0f, 1.0f, 40.0f};
  bike.sBody.vVelocity = {0.0f, 0.0f, 30.0f};
  bike.fSpeed = 30.0f;
  fixtures::NullCamera engineCamera;
  const float at[3] = {5.0f, 1.0f, 40.0f};
  for (std::int32_t i = 0; i < set->iNumCameras; ++i) {
    CRaceCamera* c = set->ppCameras[i];
    for (int f = 0; f < 4; ++f) {
      c->Step(at);
      c->Update(nullptr, &engineCamera, f % 2 ? &bike : nullptr, 10.0f * static_cast<float>(f), 0.25f);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  race_fuzz::Prepare("Ring_tv.cam", data, size);
  CameraMng m;
  m.AddSet("TV");
  if (!m.LoadSet("Ring_tv.cam", "TV")) {
    if (m.iNumSets != 1 || m.FindSet("TV")->iNumCameras != 0) fuzz::Fail("a refused file changed the sets");
    return 0;
  }
  const stCameraSet* set = m.FindSet("TV");
  for (std::int32_t i = 0; i < set->iNumCameras; ++i) {
    const CRaceCamera* c = set->ppCameras[i];
    if (c->eMode < 0 || c->eMode > 20 || c->ePriority < 0 || c->ePriority > 2) fuzz::Fail("mode or class out of range");
    if (!std::memchr(c->szName, 0, sizeof c->szName)) fuzz::Fail("name not terminated");
  }
  if (set->iNumCameras > 200) return 0;  // bounded work per input
  m.fSplineLength = 1000.0f;
  m.Prepare();
  if (!m.SaveSet("again.cam", "TV")) fuzz::Fail("a loaded set could not be saved");
  CameraMng back;
  if (!back.LoadSet("again.cam", "TV")) fuzz::Fail("a saved set did not read back");
  const stCameraSet* again = back.FindSet("TV");
  if (again->iNumCameras != set->iNumCameras) fuzz::Fail("a saved set read back with another count");
  for (std::int32_t i = 0; i < set->iNumCameras; ++i)
    if (again->ppCameras[i]->iNumKeys != set->ppCameras[i]->iNumKeys) fuzz::Fail("keys lost on the way back");
  FlyEach(set);
  return 0;
}
