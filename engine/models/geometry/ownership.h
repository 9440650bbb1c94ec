#pragma once
// Ownership word of the engine's records: the low bits say who owns the data pointed to,
// bit 8 survives every setter.
#include <cstdint>

constexpr std::uint32_t kOwnData = 1;    // owns the data pointed to
constexpr std::uint32_t kOwnShared = 2;  // shares it with a library record
constexpr std::uint32_t kOwnKeep = 8;
