#pragma once
// A whole file read through a mixer file object, for loaders that check every size and offset
// against the bytes that are really there.
#include <cstdint>
#include <string>
#include <vector>

namespace mixer {

// Reads the whole file into `bytes`; false when it cannot be opened. The file object is
// released on every path.
bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>* bytes);

// Whether the file opens for reading through a mixer file object (which finds it in any case).
bool FileOpens(const std::string& path);

}  // namespace mixer
