#pragma once
// The picture loaders of the 2D library: PCX (run-length, 8-bit palettised or 3-plane 24-bit)
// and TGA (true colour, plain or run-length). Both fill a PCX_head; TGA writes it so that its
// width is xMax - xMin and its height yMax - yMin (one less than the PCX rule).
#include <cstdint>
#include <vector>

#pragma pack(push, 1)
struct PCX_head {
  std::uint8_t manufacturer;
  std::uint8_t version;
  std::uint8_t encoding;
  std::uint8_t bitsPerPixel;
  std::int16_t xMin;
  std::int16_t yMin;
  std::int16_t xMax;
  std::int16_t yMax;
  std::int16_t hDpi;
  std::int16_t vDpi;
  std::uint8_t colorMap[48];
  std::uint8_t reserved;
  std::int8_t planes;
  std::int16_t bytesPerLine;
  std::int16_t paletteInfo;
  std::int16_t hScreenSize;
  std::int16_t vScreenSize;
  std::uint8_t filler[54];
};
#pragma pack(pop)
static_assert(sizeof(PCX_head) == 128, "PCX header layout");

// 1 on success, 0 when the file cannot be opened or its pixels are damaged (then nothing is
// handed back). With loadPixels 0 only the header is read. `palette` (768 bytes) may be null.
// The pixel buffer (size + 8 bytes) is the caller's, to give back with free().
extern "C" long loadPCX(char** pixels, char* fileName, PCX_head* head, char* palette, long loadPixels);
// 1 once the file is open and its pixels (if any) are whole; *pixels stays null for image
// types other than 2 and 10 and for colour-mapped pictures. 0 when it cannot be opened or its
// pixels are damaged. Rows come back top row first; the buffer is the caller's (free()).
// The palette argument is not used.
extern "C" long loadTGA(char** pixels, char* fileName, PCX_head* head, char* palette, long loadPixels);

namespace lib2d {

// A decoded picture with its real size, for the font and sprite cutters.
struct Picture {
  std::vector<std::uint8_t> pixels;  // rows `pitch` bytes apart (times planes for PCX)
  int width = 0;
  int height = 0;
  int pitch = 0;            // bytes of one row of one plane
  int planes = 1;
  int bytesPerPixel = 1;    // 1 for PCX planes; 2, 3 or 4 for TGA
  bool tga = false;
  std::uint8_t palette[768] = {};
};

// Decoders over bytes already read. False for damaged pixel data; `pixels_present` tells
// whether a TGA picture holds pixels the loader can decode.
bool DecodePcx(const std::vector<std::uint8_t>& file, PCX_head* head, Picture* out, bool* palette_read);
bool DecodeTga(const std::vector<std::uint8_t>& file, PCX_head* head, Picture* out, bool* pixels_present,
               bool want_pixels = true);

// Loads `name` as a TGA (tga true) or PCX with pixels; false when it cannot be opened, is
// damaged or holds no pixels.
bool LoadPicture(const char* name, bool tga, Picture* out);

}  // namespace lib2d
