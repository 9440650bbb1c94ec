/*
 * Shows a blocking error box built from the file name and the reason, and returns once the user
 * dismisses it.
 */
#include "engine/world/track/track_bytes.h"

#include <string>

#include "platform/win32/message_box.h"

namespace track_io {

void ReportCorrupt(const char* caption, const std::string& file, const std::string& why) {
  const std::string text = "Corrupt file " + file + ": " + why;
  MessageBoxA(nullptr, text.c_str(), caption, MB_OK | MB_ICONERROR);
}

}  // namespace track_io
