/*
 * Turns an error code into a fixed text, fills in a name where that text has room for one, and
 * shows the result in a message box that blocks until it is dismissed.
 */
#include "engine/display/lib2d/lib2d_errors.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/win32/message_box.h"

namespace {

// Indexed by the LIB2D_ERR_ codes, so the order here must match their values.
constexpr const char* kTexts[] = {
    "Cannot open file!",
    "Cannot allocate memory for buffers!",
    "parameteres error! in %s",
    "Create fonts surface faild!",
    "Lock font surface faild!",
    "Cannot open font file, you must create D3D before!",
    "Cannot open font file!",
    "Cannot open sprite file, you must create D3D before!",
    "Cannot open sprite file! %s",
};
constexpr int kTextCount = int(sizeof kTexts / sizeof kTexts[0]);

}  // namespace

const char* Lib2dErrorText(int code) {
  return code >= 0 && code < kTextCount ? kTexts[code] : "General Lib2d Error!";
}

void Lib2dError(int code, const char* name) {
  const char* text = Lib2dErrorText(code);
  // Texts without a placeholder go through "%s", so they are never read as a format themselves.
  if (std::strstr(text, "%s"))
    Lib2dMessage(text, name ? name : "");
  else
    Lib2dMessage("%s", text);
}

void Lib2dMessage(const char* format, ...) {
  char text[258];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, 256, format, args);  // at most 255 characters, so "\r\n" always fits
  va_end(args);
  std::strcat(text, "\r\n");
  MessageBoxA(nullptr, text, "Lib2d Error Message", MB_OK);
}
