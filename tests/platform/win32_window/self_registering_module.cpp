// A library of our own whose initialiser registers a stand-in, as the display stand-in does when
// the race library pulls it in; its finaliser takes the stand-in away again.
#include "platform/win32/module.h"

namespace {

int Answer() { return 42; }

struct Registration {
  Registration() { platform::RegisterModule("SELFREG.DLL", {{"Answer", reinterpret_cast<FARPROC>(&Answer)}}); }
  ~Registration() { platform::UnregisterModule("SELFREG.DLL"); }
} g_registration;

}  // namespace
