#pragma once
// What every fuzz target shares: a scratch folder for inputs that must be files, and message
// boxes answered with their default button (the recorder is emptied for each input, so a long
// run does not grow).
#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzz {

// A folder of this process, in memory where the machine offers it; removed at exit.
const std::string& ScratchDir();
// Writes `size` bytes to `name` inside the scratch folder and gives its full path.
std::string WriteScratchFile(const char* name, const std::uint8_t* data, std::size_t size);
// Call at the start of each input: installs the box hook once and forgets the boxes seen so far.
void QuietMessageBoxes();

// A property the loader promised does not hold: reported and the run stops, so the fuzzer keeps
// the input.
[[noreturn]] void Fail(const char* what);

}  // namespace fuzz
