#pragma once
// The race library's random numbers, in place of the C library's: draws in 0..32767, which the
// race's formulas assume (a draw / 32767 is a fraction, a draw x 0.030518509 up to 1000 s), with
// the same sequence on every machine. A generator is a plain value: the race state owns the
// one whose draws decide the simulation, and saving the race saves its state. Effects, cameras
// and sound draw from EffectsRandom(), so drawing frames never changes the race.
#include <cstdint>

class CRaceRandom {
 public:
  static constexpr int kMax = 32767;

  // A fresh generator draws as one seeded with 1.
  explicit CRaceRandom(std::uint32_t seed = 1) : state_(seed) {}

  // Restarts the sequence: the same seed always gives the same draws.
  void Seed(std::uint32_t seed) { state_ = seed; }
  // The next draw, 0..kMax.
  int Next() {
    state_ = state_ * 1103515245u + 12345u;
    return static_cast<int>((state_ / 65536u) % 32768u);
  }

  // The whole state, for snapshots.
  std::uint32_t State() const { return state_; }
  void SetState(std::uint32_t state) { state_ = state; }

 private:
  std::uint32_t state_;
};

// The library's generator for effects, cameras and sound.
CRaceRandom& EffectsRandom();
