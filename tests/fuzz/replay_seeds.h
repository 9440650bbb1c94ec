#pragma once
#include <filesystem>

// Seeds of the replay target: a recording of its race, whole (selector 1) and its header
// (selector 0), written by the replay client itself.
void ReplaySeeds(const std::filesystem::path& out);
