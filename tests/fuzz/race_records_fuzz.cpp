// The stored race settings and bike entries of replay and ghost headers: each decoded from the
// input as a whole. A record written back must give the bytes it was read from, with the pointer
// words as presence markers (0 or 1) and the entry's padding zero; a short input is refused and
// leaves the record untouched.
#include <cstdint>
#include <cstring>
#include <vector>

#include "race/records/race_records.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

template <typename T>
std::vector<std::uint8_t> BytesOf(const T& object) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(&object);
  return std::vector<std::uint8_t>(p, p + sizeof object);
}

// The word at `at` as the encoder writes it back: 1 for any non-zero pointer.
void AsPresence(std::uint8_t* image, std::size_t at) {
  const bool set = image[at] | image[at + 1] | image[at + 2] | image[at + 3];
  std::memset(image + at, 0, 4);
  image[at] = set ? 1 : 0;
}

void CheckSettings(const std::uint8_t* data, std::size_t size) {
  stRaceSettings s{};
  const std::vector<std::uint8_t> before = BytesOf(s);
  bool bikes = false;
  const bool ok = DecodeRaceSettings(data, size, &s, &bikes);
  if (ok != (size >= kRaceSettingsFileSize)) fuzz::Fail("race settings judged by the wrong size");
  if (!ok) {
    if (BytesOf(s) != before) fuzz::Fail("refused race settings changed the record");
    return;
  }
  if (s.psBikes) fuzz::Fail("decoded race settings kept a pointer");
  std::uint8_t want[kRaceSettingsFileSize];
  std::memcpy(want, data, sizeof want);
  AsPresence(want, 44);
  if (bikes != (want[44] == 1)) fuzz::Fail("race settings presence word misread");
  stBikeEntry marker{};
  if (bikes) s.psBikes = &marker;
  std::uint8_t got[kRaceSettingsFileSize];
  EncodeRaceSettings(s, got);
  if (std::memcmp(got, want, sizeof got) != 0) fuzz::Fail("race settings written back differ");
}

void CheckEntry(const std::uint8_t* data, std::size_t size) {
  stBikeEntry e{};
  const std::vector<std::uint8_t> before = BytesOf(e);
  stEntryLinks links{};
  const bool ok = DecodeBikeEntry(data, size, &e, &links);
  if (ok != (size >= kBikeEntryFileSize)) fuzz::Fail("bike entry judged by the wrong size");
  if (!ok) {
    if (BytesOf(e) != before) fuzz::Fail("a refused bike entry changed the record");
    return;
  }
  if (e.psPlayer || e.psSettings) fuzz::Fail("a decoded bike entry kept a pointer");
  std::uint8_t want[kBikeEntryFileSize];
  std::memcpy(want, data, sizeof want);
  std::memset(want + 145, 0, 3);
  AsPresence(want, 152);
  AsPresence(want, 156);
  stPlayerControls controls{};
  stBikeSetup setup{};
  if (links.bPlayer) e.psPlayer = &controls;
  if (links.bSettings) e.psSettings = &setup;
  std::uint8_t got[kBikeEntryFileSize];
  EncodeBikeEntry(e, got);
  if (std::memcmp(got, want, sizeof got) != 0) fuzz::Fail("a bike entry written back differs");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Decoded from a copy of just the bytes given, so reading past them is seen.
  std::vector<std::uint8_t> bytes(data, data + size);
  const std::uint8_t* p = bytes.empty() ? nullptr : bytes.data();
  CheckSettings(p, size);
  CheckEntry(p, size);
  return 0;
}
