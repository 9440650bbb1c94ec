#pragma once
// Seeds of the 2D library's target: one folder of files, each led by its loader's byte.
#include <filesystem>

void Lib2dSeeds(const std::filesystem::path& dir);
