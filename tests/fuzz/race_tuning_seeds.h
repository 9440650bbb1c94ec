#pragma once
#include <filesystem>

// Seeds of the race's own tuning files (the race_tuning target): "Terrains.dat", "Data\AI.dat",
// "Data\Rules.dat" and "Data\Heights.dat", each behind its selector byte.
void RaceTuningSeeds(const std::filesystem::path& out);
