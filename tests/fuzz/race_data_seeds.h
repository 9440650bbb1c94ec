#pragma once
#include <filesystem>

// Seeds of the race library's tuning files: tyres, bikes, default_set, rules, paths.
void RaceDataSeeds(const std::filesystem::path& out);
