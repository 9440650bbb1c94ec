#pragma once
// Sizes and stored forms of the bike's snapshots (bike_state.cpp).
#include <cstddef>

constexpr std::size_t kStoredBikeStateSize = 300;
constexpr std::size_t kStoredBikeContactSize = 648;
constexpr int kRiderAnimation = 40;  // the animation number, within the rider's part
