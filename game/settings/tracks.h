#pragma once
// The thirteen circuits in index order: their folder names and full race distances in laps.
#include <cstdint>

constexpr int kNumTracks = 13;

inline constexpr const char* kTrackNames[kNumTracks] = {
    "karrow", "ostmere", "dunmarsh", "alvarra", "morvale", "nordhain", "miravel",
    "lagrenn", "bramwood", "ashring", "aldmoor", "hollmark", "suvaro"};

inline constexpr std::int32_t kTrackFullLaps[kNumTracks] = {25, 22, 25, 26, 18, 21, 25, 28, 25, 25, 16, 13, 25};
