#pragma once
// The name files of an object library: the ".lst" list of its rigid models and the ".mtn" (or
// ".mat.name") material names of its material library.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr std::size_t kObjectNameBytes = 64;  // a name is at most 63 characters and its end

// Text: a count, then that many names separated by white space. A name longer than 63
// characters is cut there (the rest of it is skipped). Fewer names than the count are what the
// file holds; false when the count is missing or negative.
bool DecodeListFile(const std::uint8_t* data, std::size_t size, std::vector<std::string>* names);

// A u32 count, then count records of 64 bytes, each a name ending at its first zero byte or at
// the record's end. False with a reason when the records are not all there.
bool DecodeMaterialNames(const std::uint8_t* data, std::size_t size, std::vector<std::string>* names,
                         std::string* why);
