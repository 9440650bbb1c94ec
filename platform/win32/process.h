#pragma once
// Ending the process. Every fatal path goes through FatalExit so death tests see one behaviour.
#include "platform/win32/win32_types.h"

[[noreturn]] void ExitProcess(UINT code);

namespace platform {

// Shows `text` under `caption` (OK button, error icon), then ends the process with `code`.
[[noreturn]] void FatalExit(const char* caption, const char* text, int code);

}  // namespace platform
