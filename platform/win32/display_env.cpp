/*
 * Reads the environment on each call; the dummy driver outweighs both display variables, and a
 * variable that is set but empty counts as unset.
 */
#include "platform/win32/display_env.h"

#include <cstdlib>
#include <cstring>

namespace platform {

bool DisplayRequested() {
#if ZV_HAVE_SDL2
  const char* driver = std::getenv("SDL_VIDEODRIVER");
  if (driver && std::strcmp(driver, "dummy") == 0) return false;
  const char* x = std::getenv("DISPLAY");
  const char* wl = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (wl && *wl);
#else
  return false;
#endif
}

}  // namespace platform
