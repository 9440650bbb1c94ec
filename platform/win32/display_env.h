#pragma once
// Whether the environment offers a display to the SDL2 backends: not under SDL_VIDEODRIVER=dummy,
// and DISPLAY or WAYLAND_DISPLAY set. Always false in a build without SDL2.
namespace platform {

bool DisplayRequested();

}  // namespace platform
