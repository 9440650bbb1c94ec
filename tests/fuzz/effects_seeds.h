#pragma once
#include <filesystem>

// Seeds of the particle files: "Effects.bhv" in three forms, cut and with a lying count; the
// colour-sequence file whole, cut and lying.
void EffectsSeeds(const std::filesystem::path& effects, const std::filesystem::path& colors);
