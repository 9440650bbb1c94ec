#pragma once
// The software renderer's shade table and palette of a track.
#include <cstdint>

constexpr int kShadeEntries = 65536;
// Filled by load_palette; in 16-bit colour each entry holds its colour for two pixels.
extern std::uint32_t g_adwShadeTable[kShadeEntries];

// Reads `name` (its extension replaced) with ".SHD" into the shade table, then the ".PAL" into the
// layer's colour lookups. A missing or short shade file shows "engine" / "load palette" and
// returns false; nothing else of the engine reads the table, so the caller can go on.
bool load_palette(const char* name);
