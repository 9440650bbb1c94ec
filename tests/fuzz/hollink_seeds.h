#pragma once
// Seeds of the session library's wire target: frame streams (led by byte 0) and datagrams (1).
#include <filesystem>

void HollinkSeeds(const std::filesystem::path& dir);
