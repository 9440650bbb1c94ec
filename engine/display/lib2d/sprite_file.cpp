// Sprite sheets: cutting a picture into trimmed frames, and the ".spr" file.
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/display/lib2d/file_bytes.h"
#include "engine/display/lib2d/lib2d_errors.h"
#include "engine/display/lib2d/lib2d_sprite.h"
#include "engine/display/lib2d/picture.h"
#include "platform/win32/message_box.h"

namespace {

// Pure green as Rgb565 makes it: 0xFC << 3 = 0x07E0, with red and blue zero.
constexpr std::uint16_t kGreenKey = 0x07E0;

// A whole picture converted to the frames' pixels (1 or 2 bytes each).
struct Converted {
  // Kept palette indices take 16 bits here as well; CutFrame narrows them to one byte.
  std::vector<std::uint16_t> pixels;  // width x height
  int width = 0;
  int height = 0;
  // The value CutFrame treats as invisible when trimming; it later becomes the sprite's colourKey.
  std::uint32_t key = 0;
  std::uint32_t flags = 0;
};

// Decides whether a four-byte picture needs real blending: it does when its non-zero alphas
// differ. Alphas 0, 255, 255 give false and 0, 255, 128 give true. The name markers are searched
// in the whole path passed in, folders included, and override the pixels.
bool AlphaMode(const lib2d::Picture& p, const std::string& upper_name) {
  if (upper_name.find("A_") != std::string::npos || upper_name.find("S_") != std::string::npos ||
      upper_name.find("Z_") != std::string::npos)
    return false;
  int first = -1;
  for (std::size_t i = 3; i < p.pixels.size(); i += 4) {
    const int a = p.pixels[i];
    if (a == 0) continue;
    if (first < 0) first = a;
    else if (a != first) return true;
  }
  return false;
}

// Keeps the top 5, 6 and 5 bits: (255, 128, 8) becomes 0xF800 | 0x0400 | 1 = 0xFC01.
std::uint16_t Rgb565(int r, int g, int b) { return std::uint16_t(((r & 0xF8) << 8) | ((g & 0xFC) << 3) | (b >> 3)); }

// Palette index 0 is the transparent one in both forms: kept indices use key 0, and converted
// pixels get the green key whatever colour entry 0 holds.
void ConvertIndexed(const lib2d::Picture& p, bool keep_indices, Converted* c) {
  if (keep_indices) {
    c->key = 0;
    c->flags = SPRITE_8BIT;
  } else {
    c->key = kGreenKey;
    c->flags = SPRITE_KEYED;
  }
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      // Rows are pitch bytes apart, which may be more than width, while the converted pixels are
      // packed by width.
      const std::uint8_t i = p.pixels[std::size_t(y) * p.pitch * p.planes + x];
      const std::uint8_t* e = &p.palette[i * 3];
      c->pixels[std::size_t(y) * p.width + x] =
          keep_indices ? i : i == 0 ? kGreenKey : std::uint16_t(((e[0] >> 3) << 11) | ((e[1] & 0xFC) << 3) | (e[2] >> 3));
    }
}

void ConvertPlanes(const lib2d::Picture& p, std::uint32_t former_key, Converted* c) {
  c->key = former_key;
  c->flags = SPRITE_KEYED;
  for (int y = 0; y < p.height; ++y) {
    // Each row stores its red, green and blue planes one after another, pitch bytes each.
    const std::uint8_t* row = &p.pixels[std::size_t(y) * p.pitch * 3];
    for (int x = 0; x < p.width; ++x) {
      const int r = row[x], g = row[p.pitch + x], b = row[2 * p.pitch + x];
      // Green keeps five bits and its lowest 565 bit stays 0, so full green becomes 0x07C0 here
      // and does not equal kGreenKey.
      c->pixels[std::size_t(y) * p.width + x] = std::uint16_t(((r >> 3) << 11) | ((g >> 3) << 6) | (b >> 3));
    }
  }
}

void ConvertTrueColour(const lib2d::Picture& p, const std::string& upper_name, std::uint32_t former_key,
                       Converted* c) {
  const bool alpha = p.bytesPerPixel == 4 && AlphaMode(p, upper_name);
  // Three-byte pictures have no alpha to mark holes, so they rely on the key the sprite had
  // before.
  c->key = p.bytesPerPixel == 3 ? former_key : alpha ? 0 : kGreenKey;
  c->flags = alpha ? SPRITE_ALPHA : SPRITE_KEYED;
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const std::uint8_t* s = &p.pixels[(std::size_t(y) * p.width + x) * std::size_t(p.bytesPerPixel)];
      // The bytes are stored blue, green, red, then alpha. In alpha mode the top four bits of each
      // are packed as ARGB4444: alpha 200 with (255, 128, 16) gives 0xCF81.
      const int b = s[0], g = s[1], r = s[2];
      std::uint16_t& out = c->pixels[std::size_t(y) * p.width + x];
      if (p.bytesPerPixel == 3)
        out = std::uint16_t(((r >> 3) << 11) | ((g >> 2) << 5) | (b >> 3));
      else if (s[3] == 0)
        out = std::uint16_t(alpha ? 0 : kGreenKey);
      else
        out = alpha ? std::uint16_t(((s[3] >> 4) << 12) | ((r >> 4) << 8) | ((g >> 4) << 4) | (b >> 4)) : Rgb565(r, g, b);
    }
}

// False for pictures the frames cannot be made from.
bool Convert(const lib2d::Picture& p, const std::string& upper_name, int options, std::uint32_t former_key,
             Converted* c) {
  c->width = p.width;
  c->height = p.height;
  c->pixels.assign(std::size_t(p.width) * p.height, 0);
  // The 8-bit option suits only single-plane pictures that are not TGA; others asked for it are
  // refused, as they have no indices to keep.
  if (!p.tga && p.planes == 1) ConvertIndexed(p, (options & SPRITE_OPT_8BIT) != 0, c);
  else if (options & SPRITE_OPT_8BIT) return false;
  else if (!p.tga && p.planes == 3) ConvertPlanes(p, former_key, c);
  else if (p.tga && (p.bytesPerPixel == 3 || p.bytesPerPixel == 4)) ConvertTrueColour(p, upper_name, former_key, c);
  else return false;
  return true;
}

// Trims one cell to its visible pixels; the frame keeps a record of zeros when none is.
void CutFrame(const Converted& c, int cx, int cy, int fw, int fh, stSpriteFrame* f) {
  // An odd cell is treated as one column wider, and `at` returns the key for that column: a cell
  // of 15 is scanned as 16 and column 15 is blank.
  const int even = (fw + 1) & ~1;
  const int bpp = c.flags == SPRITE_8BIT ? 1 : 2;
  auto at = [&](int x, int y) -> std::uint32_t { return x < fw ? c.pixels[std::size_t(cy + y) * c.width + cx + x] : c.key; };
  // The limits start inverted so the first visible pixel sets all four; right_col still at -1
  // means the cell is empty.
  int left = even, right_col = -1, top = fh, bottom_row = -1;
  for (int y = 0; y < fh; ++y)
    for (int x = 0; x < even; ++x)
      if (at(x, y) != c.key) {
        left = std::min(left, x);
        right_col = std::max(right_col, x);
        top = std::min(top, y);
        bottom_row = std::max(bottom_row, y);
      }
  *f = stSpriteFrame{};
  if (right_col < 0) return;
  int width = right_col - left + 1;
  // Frame widths stay even, as the glyphs of fonts do: the column comes back on the right
  // while there is one, else on the left.
  if (width & 1) {
    // Columns 3 to 7 make width 5 and grow to 3 to 8. When the right edge is the last column, an
    // odd width means left is at least 1, so stepping left stays inside the cell.
    if (right_col < even - 1) ++right_col;
    else --left;
    ++width;
  }
  // The trimmed margin is kept as an offset, so Draw puts the pixels where the untrimmed cell
  // would have had them.
  f->offsetX = left;
  f->offsetY = top;
  f->width = width;
  f->height = bottom_row - top + 1;
  f->pixels = new std::uint8_t[std::size_t(f->width) * f->height * bpp];
  for (int y = 0; y < f->height; ++y)
    for (int x = 0; x < f->width; ++x) {
      // v is 32 bits wide; the two-byte copy below takes its low half, which relies on
      // little-endian order.
      const std::uint32_t v = at(left + x, top + y);
      const std::size_t i = std::size_t(y) * f->width + x;
      if (bpp == 1) f->pixels[i] = std::uint8_t(v);
      else std::memcpy(&f->pixels[i * 2], &v, 2);
    }
}

// This one picture may differ from the requested grid without a message box; its cells are still
// resized.
bool IsDarkBox(const char* name) { return strcasecmp(name, "menu\\Bitmap\\DARKBOX.tga") == 0; }

}  // namespace

namespace lib2d {

// The layout is an 11-word header, 8 words for each frame, then the pixels in frame order. No
// pixel offsets are stored, so a reader has to add up width x height x bytes per pixel from the
// frame records.
void EncodeSpriteFile(const CLib2dSprite& s, std::vector<std::uint8_t>* out) {
  out->clear();
  const std::int32_t record[11] = {0, s.reserved, s.frameCount, std::int32_t(s.colourKey), 0, 0, 0, 0, 0,
                                   std::int32_t(s.spriteFlags), 0};
  PutI32s(out, record, 11);
  for (int i = 0; i < s.frameCount; ++i) {
    const stSpriteFrame& f = s.frames[i];
    const std::int32_t r[8] = {f.lastX, f.lastY, f.width, f.height, f.offsetX, f.offsetY, 0, 0};
    PutI32s(out, r, 8);
  }
  const std::size_t bpp = (s.spriteFlags & SPRITE_8BIT) ? 1 : 2;
  for (int i = 0; i < s.frameCount; ++i) {
    const stSpriteFrame& f = s.frames[i];
    if (f.pixels) out->insert(out->end(), f.pixels, f.pixels + std::size_t(f.width) * f.height * bpp);
  }
}

}  // namespace lib2d

// The given extension does not matter: the .tga of that name is tried first, then the .pcx.
int GenerateSpriteFile(const char* picture, int frameWidth, int frameHeight, int columns, int frames, int options,
                       CLib2dSprite* sprite) {
  lib2d::Picture pic;
  if (!lib2d::LoadPicture(lib2d::ReplaceLastExtension(picture, ".tga").c_str(), true, &pic) &&
      !lib2d::LoadPicture(lib2d::ReplaceLastExtension(picture, ".pcx").c_str(), false, &pic)) {
    Lib2dError(LIB2D_ERR_SPRITE_FILE, picture);
    return 0;
  }
  if (columns <= 0 || frames <= 0 || frameWidth <= 0 || frameHeight <= 0) {
    Lib2dError(LIB2D_ERR_PARAMETERS, picture);
    return 0;
  }
  // A grid holds at least the one row its first frame needs.
  const int frame_rows = std::max(1, int(float(frames) / float(columns) + 0.9f));
  // Ten frames in 4 columns need int(2.5 + 0.9) = 3 rows. A picture too small for the grid is not
  // refused; the cell size is derived from the picture instead, 256 pixels in 4 columns giving 64.
  if (pic.height < frameHeight * frame_rows || pic.width < frameWidth * columns) {
    if (!IsDarkBox(picture)) {
      char text[300];
      std::snprintf(text, sizeof text, "Wrong size of picture: %s", picture);
      MessageBoxA(nullptr, text, "GenerateSpriteFile", MB_OK);
    }
    frameWidth = pic.width / columns;
    frameHeight = pic.height / frame_rows;
  }
  Converted conv;
  // The grid must fit the picture by shape: every row of cells and every column of them.
  if (frameWidth <= 0 || frameHeight <= 0 || pic.width < columns * frameWidth ||
      pic.height < frame_rows * frameHeight ||
      !Convert(pic, lib2d::UpperCase(picture), options, sprite->colourKey, &conv)) {
    Lib2dError(LIB2D_ERR_PARAMETERS, picture);
    return 0;
  }
  // The old contents go only after the picture has loaded and converted, so earlier failures leave
  // the sprite as it was. The former colour key also had to be read before it is replaced below.
  sprite->Unload();
  sprite->colourKey = conv.key;
  sprite->spriteFlags = conv.flags;
  sprite->frames = new stSpriteFrame[std::size_t(frames)]();
  sprite->frameCount = frames;
  // May exceed frame_rows when the picture is taller than the grid; testing against it keeps
  // CutFrame inside conv.pixels.
  const int cut_rows = pic.height / frameHeight;
  for (int i = 0; i < frames; ++i) {
    const int row = i / columns;
    if (row >= cut_rows) break;  // frames past the picture's last whole row stay empty
    CutFrame(conv, (i % columns) * frameWidth, row * frameHeight, frameWidth, frameHeight, &sprite->frames[i]);
  }
  sprite->texture = nullptr;
  // A zero right edge makes Draw choose the clip rectangle itself once a texture is attached.
  std::memset(sprite->clip, 0, sizeof sprite->clip);
  // A failed write returns 0, although the sprite in memory is already complete.
  if (options & SPRITE_OPT_WRITE_FILE) {
    std::vector<std::uint8_t> bytes;
    lib2d::EncodeSpriteFile(*sprite, &bytes);
    // Named as the loader looks for it: the last extension replaced.
    if (!lib2d::WriteWholeFile(lib2d::ReplaceLastExtension(picture, ".spr"), bytes)) return 0;
  }
  return 1;
}

// On failure the outputs are left untouched, so callers should set them beforehand. The size
// covers the first frame from the cell's corner: offset 3 and width 10 report 13, without the
// margin trimmed on the right.
extern "C" void GetSpriteInfo(char* fileName, long* width, long* height, long* frameCount) {
  std::vector<std::uint8_t> bytes;
  if (!fileName || !lib2d::ReadWholeFile(fileName, &bytes)) return;
  lib2d::ByteReader in(bytes);
  std::int32_t record[11], frame[8];
  if (!in.I32s(record, 11) || record[2] < 1 || !in.I32s(frame, 8)) return;
  *width = long(frame[2]) + frame[4];
  *height = long(frame[3]) + frame[5];
  *frameCount = record[2];
}
