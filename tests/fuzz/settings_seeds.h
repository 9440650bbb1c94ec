#pragma once
// Seeds of the settings target: registry files (led by byte 0) and default race files (byte 1).
#include <filesystem>

void SettingsSeeds(const std::filesystem::path& dir, const std::filesystem::path& scratch);
