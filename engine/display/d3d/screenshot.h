#pragma once
// Screenshots and 24-bit BMP files of 16-bit pixels.
#include <cstdint>

// Saves the back buffer as the next free "scre%03d.bmp" of the working directory. False when no
// name is left or the file cannot be written ("errore !! <name>" on the standard output).
__attribute__((visibility("default"))) bool SaveRaw();
// Writes width x height 16-bit pixels (rows of exactly width pixels, top row first) as
// "<name>.bmp"; false when the file cannot be created.
bool SaveBmp16(const std::uint16_t* pixels, int width, int height, const char* name);

// The number of the next screenshot to try; it only grows.
extern int g_iScreenshotCounter;
