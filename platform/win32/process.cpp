/*
 * Flushes every open stdio stream and ends through exit; the fatal variant first shows its text in
 * a message box.
 */
#include "platform/win32/process.h"

#include <cstdio>
#include <cstdlib>

#include "platform/win32/message_box.h"

void ExitProcess(UINT code) {
  std::fflush(nullptr);
  std::exit(static_cast<int>(code));
}

namespace platform {

void FatalExit(const char* caption, const char* text, int code) {
  MessageBoxA(nullptr, text, caption, MB_OK | MB_ICONERROR);
  ExitProcess(static_cast<UINT>(code));
}

}  // namespace platform
