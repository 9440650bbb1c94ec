#include "engine/world/track/track_bytes.h"

#include <string>

#include "platform/mixer/en_file.h"
#include "platform/win32/message_box.h"

namespace track_io {

bool ReadFileBytes(const std::string& path, std::vector<std::uint8_t>* bytes) {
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
    if (n < sizeof chunk) break;
  }
  f->Release();
  return true;
}

void ReportCorrupt(const char* caption, const std::string& file, const std::string& why) {
  const std::string text = "Corrupt file " + file + ": " + why;
  MessageBoxA(nullptr, text.c_str(), caption, MB_OK | MB_ICONERROR);
}

}  // namespace track_io
