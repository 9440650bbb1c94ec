#pragma once
// A model handle that records what the rider asks of it, for the tests of the rider's model
// calls; every other operation does nothing (the null object's).
#include <string>
#include <vector>

#include "engine/world/zolvane.h"
#include "tests/fixtures/race/null_engine.h"

namespace rider_test {

class RecordingModel : public fixtures::NullWorldObject {
 public:
  struct Blend {
    std::uint32_t a, b, result;
    float weightA, weightB;
  };
  void SetInfo(const stObjectInfo* info) override { infos.push_back(*info); }
  bool SetAnimation(std::uint32_t key) override {
    animations.push_back(key);
    return true;
  }
  bool SetTime(float time) override {
    times.push_back(time);
    return true;
  }
  bool BlendAnimations(std::uint32_t a, float wa, std::uint32_t b, float wb, std::uint32_t result) override {
    blends.push_back({a, b, result, wa, wb});
    return true;
  }
  void EvaluateBlend() override { ++evaluations; }
  void SetMatrix(const float* m) override { matrix.assign(m, m + 16); }
  void SetPosition(const float* v) override { position.assign(v, v + 3); }

  std::vector<stObjectInfo> infos;
  std::vector<std::uint32_t> animations;
  std::vector<float> times;
  std::vector<Blend> blends;
  int evaluations = 0;
  std::vector<float> matrix;
  std::vector<float> position;
};

}  // namespace rider_test
