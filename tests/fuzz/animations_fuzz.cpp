// The rider's "Data\Animations.dat" loader: a refused file leaves the table as it was; a loaded
// one holds lengths, speeds and next entries the rider can use, and a rider runs every
// animation of it on and off the bike.
#include <cmath>
#include <cstring>

#include "race/rider/rider.h"
#include "tests/fuzz/race_data_fuzz.h"

namespace {

void MarkTable() {
  FreeAnimationTable();
  for (stAnimation& a : g_animations) std::strcpy(a.szName, "MARK");
}

bool TableMarked() {
  for (const stAnimation& a : g_animations)
    if (std::strcmp(a.szName, "MARK") != 0 || a.piNext || a.iNumNext != 0) return false;
  return true;
}

void CheckLoaded() {
  for (const stAnimation& a : g_animations) {
    if (!std::isfinite(a.fLength) || a.fLength < 0.0f || !std::isfinite(a.fSpeed)) fuzz::Fail("bad value loaded");
    if (a.iNumNext < 0 || a.iNumNext > kNumAnimations || (a.iNumNext > 0 && !a.piNext)) fuzz::Fail("bad next list");
    for (std::int32_t k = 0; k < a.iNumNext; ++k)
      if (a.piNext[k] < 0 || a.piNext[k] >= kNumAnimations) fuzz::Fail("next entry outside the table");
  }
}

// A few ticks of every animation, riding and tumbling (no track: the rider stays put).
void RunRider() {
  CRider rider;
  rider.Load(nullptr, nullptr, 0, 0);
  std::uint8_t status = 0;
  for (std::int32_t n = 0; n < kNumAnimations; ++n) {
    rider.PlayAnimation(n);
    for (int t = 0; t < 4; ++t)
      rider.UpdateAnimation(0.5f, 0.5f, t & 1, {}, {1.0f, 0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 2.0f}, t > 1);
    rider.PlayAnimation(n);
    rider.fPhase = rider.psAnimation->fLength;
    for (int t = 0; t < 4; ++t)
      rider.UpdateTumble({1.0f, 0.0f, 1.0f}, {1.0f, 0.0f, 0.0f, 0.0f}, {0.5f, 0.8f, 1.0f}, {1.0f, 0.0f, 0.0f, 0.0f},
                         {0.0f, 0.0f, 0.1f}, &status);
    if (rider.iAnimation < 0 || rider.iAnimation >= kNumAnimations) fuzz::Fail("rider left the table");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  race_fuzz::Prepare("Data/Animations.dat", data, size);
  MarkTable();
  if (!LoadAnimationTable()) {
    if (!TableMarked()) fuzz::Fail("refused animations changed the table");
    return 0;
  }
  CheckLoaded();
  RunRider();
  FreeAnimationTable();
  return 0;
}
