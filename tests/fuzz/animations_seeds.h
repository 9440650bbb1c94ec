#pragma once
#include <filesystem>

// Seeds of the rider's animation table: the sample file, one cut in a next list, one short.
void AnimationSeeds(const std::filesystem::path& out);
