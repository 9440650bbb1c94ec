/*
 * Loads a file into memory, or tests that it opens, through a file object created for that one
 * call and given back with Release.
 */
#include "platform/mixer/whole_file.h"

#include "platform/mixer/en_file.h"

namespace mixer {

bool ReadWholeFile(const std::string& path, std::vector<std::uint8_t>* bytes) {
  bytes->clear();
  CEnFile* f = CreateEnFileInstance();
  if (!f) return false;
  if (!f->Open(path.c_str(), "rb")) {
    f->Release();
    return false;
  }
  std::uint8_t chunk[65536];
  for (;;) {
    const size_t n = f->Read(chunk, 1, sizeof chunk);
    bytes->insert(bytes->end(), chunk, chunk + n);
    // A short read ends the loop, so a file of exactly 65536 bytes takes a second read, which
    // returns 0.
    if (n < sizeof chunk) break;
  }
  f->Release();
  return true;
}

bool FileOpens(const std::string& path) {
  CEnFile* f = CreateEnFileInstance();
  if (!f) return false;
  const bool opened = f->Open(path.c_str(), "rb");
  f->Release();
  return opened;
}

}  // namespace mixer
