#pragma once
#include <filesystem>

// Seeds of the track environment's files, the prop property files and the camera files:
// environment, props, cameras.
void EnvironmentSeeds(const std::filesystem::path& out);
