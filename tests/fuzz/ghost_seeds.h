#pragma once
#include <filesystem>

// Seeds of the ghost file: ghosts of the fuzz target's race written by the file's encoder, one
// with a few input words, one with none.
void GhostSeeds(const std::filesystem::path& out);
