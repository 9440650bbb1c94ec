#pragma once
// Maps the game's paths (backslashes, any letter case) onto the Linux file system.
#include <string>

namespace platform {

// Turns `\` into `/` and matches each component against the disk without regard to case.
// Components that do not exist yet keep the case the caller gave, so new files are created
// exactly as named. An exact match always wins over a case-insensitive one.
std::string ResolvePath(const std::string& path);

}  // namespace platform
