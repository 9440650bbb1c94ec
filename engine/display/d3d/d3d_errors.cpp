/*
 * Formats error messages and shows them in a message box with an OK button, returning once it is
 * closed. Numeric codes enter through Error, which fetches the text from D3DErrorText and passes
 * it to ReportError. ErrorBox is independent of any layer and takes its caption from the caller.
 * Both formatters cut long text to a fixed stack buffer.
 */
#include "engine/display/d3d/d3d_errors.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "engine/display/d3d/d3d_interface.h"
#include "platform/win32/message_box.h"
#include "platform/win32/window.h"

namespace {

// The position is the error code: 0 is the enumeration failure, 8 the primary surface. Inserting
// an entry would shift every later code.
const char* const kErrorTexts[] = {
    "DirectDrawEnumerate failed!",
    "DirectDrawCreate failed",
    "GetDisplayMode error!",
    "EnumDisplayModes failed.",
    "Creation of IDirect3D failed!",
    "Enumeration of drivers failed.",
    "SetCooperativeLevel to fullscreen failed.",
    "Invalid video mode!",
    "PrimarySurface creation error!",
    "GetAttachedSurface failed",
    "GetSurfDesc failed!",
    "Clearing the front buffer error",
    "Create D3D device failed.",
    "Create D3D viewport failed!",
    "Add D3D viewport failed!",
    "SetViewport failed!",
    "CreateMaterial failed!",
    "SetMaterial failed!",
    "Get Handle failed!",
    "Set BackGround failed!",
    "Creating execute buffer failed!",
    "Locking execute buffer failed!",
    "Clear BackBuffer failed!",
    "Set execute buffer failed!",
    "Begin Scene failed!",
    "Execute buffer failed!",
    "End Scene failed!",
    "Swap Buffer failed!",
    "Create surface for texture failed!",
    "Get surface handle failed!",
    "Create clipper failed!",
    "Set Hwnd failed!",
    "Render Software not available",
    "Enum texture failed!",
    "Set clipper failed!",
    "Create palette failed!",
    "Set palette failed!",
    "Cannot open palette file!\n",
    "Create Z-Buffer surface failed!\n",
    "Surfaces overflow!\n",
    "Cannot allocate memory for all textures!\n",
    "Cannot allocate memory for shrinking!\n",
    "Insufficient video memory!\n",
    "Texture format not supported!\n",
    "No more space for surfaces cache!\n",
    "Unsupported Z-buffer depth\n",
    "There's not video memory for Z-buffer\n",
    "Could not fit the rendering surfaces in video memory for this hardware device.\n",
    "Texture size no valid! (size must be != 0)\n",
    "Texture cache, range error\n",
    "Hardware already set!\n",
};
constexpr int kErrorCount = int(sizeof(kErrorTexts) / sizeof(kErrorTexts[0]));
static_assert(kErrorCount == 51, "codes 0 to 50");

constexpr std::size_t kBoxText = 256;

}  // namespace

// Codes outside 0 to 50 get a general text, so the result is never null.
const char* D3DErrorText(int code) {
  if (code < 0 || code >= kErrorCount) return "General D3D Interface Error";
  return kErrorTexts[code];
}

int ErrorBox(const char* caption, const char* format, ...) {
  char text[kBoxText];
  va_list args;
  va_start(args, format);
  // A null format gives an empty message; longer text is cut to 255 characters.
  std::vsnprintf(text, sizeof text, format ? format : "", args);
  va_end(args);
  return MessageBoxA(nullptr, text, caption, MB_OK);
}

void NoOp(...) {}

int CD3DInterface::ReportError(CD3DInterface* layer, const char* format, ...) {
  char text[kBoxText];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format ? format : "", args);
  va_end(args);
  // The line end always fits: a long text is cut to make room for it.
  std::size_t n = std::strlen(text);
  // Leaves at most 253 characters, plus two for the line end and one for the terminator.
  if (n > kBoxText - 3) n = kBoxText - 3;
  text[n] = '\r';
  text[n + 1] = '\n';
  text[n + 2] = '\0';
  // A topmost window could cover the box, so it gives up that level first, keeping its place and
  // size.
  if (layer && layer->m_bExclusive)
    SetWindowPos(layer->m_hWnd, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  return MessageBoxA(nullptr, text, "D3D Error Message", MB_OK);
}

// The text goes in as an argument, so a percent sign in it would not be read as a format.
int CD3DInterface::Error(int code) { return ReportError(this, "%s", D3DErrorText(code)); }
