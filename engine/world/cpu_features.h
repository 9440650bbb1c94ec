#pragma once
#include <cstdint>

// Bit 0: the processor reports MMX; bit 1: it reports SSE. 0 without an identification instruction.
std::uint32_t CpuFeatures();
