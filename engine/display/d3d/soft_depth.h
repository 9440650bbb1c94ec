#pragma once
// The software rasteriser's depth buffer, which the Direct3D layer sizes when it enters the
// software mode and frees when it leaves it.
#include <cstdint>

// Frees a depth buffer that exists and allocates `count` 16-bit entries (uninitialised).
std::uint16_t* SoftAllocDepth(std::int32_t count);
void SoftFreeDepth();
