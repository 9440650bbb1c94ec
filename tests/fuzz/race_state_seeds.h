#pragma once
#include <filesystem>

// Seeds of the race's state loaders: a full, a contact and an input state of the fuzz target's
// race, each behind its selector byte.
void RaceStateSeeds(const std::filesystem::path& out);
