#pragma once
// Seeds of the sound files' target: one folder of files, each led by its loader's byte.
#include <filesystem>

void SoundSeeds(const std::filesystem::path& dir);
