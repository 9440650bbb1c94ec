/*
 * Decodes PCX and TGA bytes into a Picture and, for the exported loaders, into a malloc copy plus
 * a PCX_head. Both formats take the same path: the file is read whole, the header gives the sizes,
 * those are held against the bytes really left before the buffer is allocated, and then the runs
 * are expanded. LoadPicture, loadPCX and loadTGA take their pixels from DecodePcx and DecodeTga,
 * so a rule changed there reaches the library's own cutters and outside callers alike. Nothing is
 * kept between calls.
 */
#include "engine/display/lib2d/picture.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engine/display/lib2d/file_bytes.h"

namespace lib2d {

namespace {

constexpr std::size_t kPcxHeader = 128;
constexpr std::size_t kTgaHeader = 18;

bool ReadPcxHeader(const std::vector<std::uint8_t>& file, PCX_head* head) {
  if (file.size() < kPcxHeader) return false;
  std::memcpy(head, file.data(), kPcxHeader);
  return true;
}

// Runs fill the buffer in file order, planes and rows alike; a run past the end is cut.
bool DecodePcxRuns(ByteReader* in, std::uint8_t* out, long size) {
  long done = 0;
  while (done < size) {
    std::uint8_t b;
    if (!in->U8(&b)) return false;
    // Two set top bits mark a run whose low six bits are the count: C5 07 writes five bytes of 7.
    // A single pixel of 0xC0 or more therefore has to arrive as a run of one, and a count of zero
    // uses up two bytes and writes nothing.
    if ((b & 0xC0) == 0xC0) {
      std::uint8_t v;
      if (!in->U8(&v)) return false;
      const long n = std::min<long>(b & 0x3F, size - done);
      std::memset(out + done, v, std::size_t(n));
      done += n;
    } else {
      out[done++] = b;
    }
  }
  return true;
}

// The fields are read one by one rather than copied over the struct, because the file packs them:
// mapFirst is at byte 3 of the file but at an even offset here.
struct TgaHeader {
  std::uint8_t idLength, mapType, imageType;
  std::uint16_t mapFirst, mapLength;
  std::uint8_t mapEntryBits;
  std::uint16_t xOrigin, yOrigin, width, height;
  std::uint8_t depth, descriptor;
};

bool ReadTgaHeader(ByteReader* in, TgaHeader* h) {
  return in->U8(&h->idLength) && in->U8(&h->mapType) && in->U8(&h->imageType) && in->U16(&h->mapFirst) &&
         in->U16(&h->mapLength) && in->U8(&h->mapEntryBits) && in->U16(&h->xOrigin) && in->U16(&h->yOrigin) &&
         in->U16(&h->width) && in->U16(&h->height) && in->U8(&h->depth) && in->U8(&h->descriptor);
}

// The low seven bits plus one count pixels, not bytes, and the top bit tells a repeated pixel from
// literal ones: 0x82 at three bytes per pixel expands the next 3 bytes to 9. `bpp` must be 1 to 4,
// which DecodeTga checks, as `pixel` holds four bytes.
bool DecodeTgaRuns(ByteReader* in, std::uint8_t* out, std::size_t size, int bpp) {
  std::size_t done = 0;
  while (done < size) {
    std::uint8_t h;
    if (!in->U8(&h)) return false;
    const std::size_t n = std::size_t((h & 0x7F) + 1) * std::size_t(bpp);
    const std::size_t room = std::min(n, size - done);
    if (h & 0x80) {
      std::uint8_t pixel[4];
      if (!in->Bytes(pixel, std::size_t(bpp))) return false;
      for (std::size_t k = 0; k < room; ++k) out[done + k] = pixel[k % std::size_t(bpp)];
    } else {
      if (!in->Has(n)) return false;
      std::memcpy(out + done, in->Here(), room);
      in->Skip(n);
    }
    done += room;
  }
  return true;
}

void FlipRows(std::uint8_t* pixels, int height, std::size_t row_bytes) {
  std::vector<std::uint8_t> row(row_bytes);
  for (int i = 0; i < height / 2; ++i) {
    std::uint8_t* a = pixels + std::size_t(i) * row_bytes;
    std::uint8_t* b = pixels + std::size_t(height - 1 - i) * row_bytes;
    std::memcpy(row.data(), a, row_bytes);
    std::memcpy(a, b, row_bytes);
    std::memcpy(b, row.data(), row_bytes);
  }
}

void FillTgaHead(const TgaHeader& h, PCX_head* head) {
  const int bpp = h.depth / 8;
  head->xMin = head->yMin = 0;
  head->xMax = head->hDpi = std::int16_t(h.width);
  head->yMax = head->vDpi = std::int16_t(h.height);
  head->bitsPerPixel = h.depth;
  head->planes = 1;
  head->encoding = 0;
  head->bytesPerLine = std::int16_t(h.width * bpp);
}

}  // namespace

bool DecodePcx(const std::vector<std::uint8_t>& file, PCX_head* head, Picture* out, bool* palette_read) {
  *palette_read = false;
  if (!ReadPcxHeader(file, head)) return false;
  const long rows = long(head->yMax) - head->yMin + 1;
  const long size = rows * head->bytesPerLine * head->planes;
  // Each file byte gives at most 63 pixel bytes, so a larger picture cannot be whole.
  // Rows narrower than the picture would run into the next one.
  if (rows <= 0 || head->bytesPerLine <= 0 || head->planes <= 0 || head->xMax < head->xMin ||
      long(head->xMax) - head->xMin + 1 > head->bytesPerLine || size > 63L * long(file.size() - kPcxHeader))
    return false;
  ByteReader in(file);
  in.Skip(kPcxHeader);
  // CopyOut takes the whole vector, so these eight zero bytes after the pixels reach loadPCX's
  // caller too.
  out->pixels.assign(std::size_t(size) + 8, 0);
  if (!DecodePcxRuns(&in, out->pixels.data(), size)) return false;
  out->width = head->xMax - head->xMin + 1;
  out->height = int(rows);
  // A PCX row may be padded, for example 639 pixels in 640 bytes, so readers step by pitch, not
  // width. The planes of a row follow each other: row y of plane p begins at (y * planes + p) *
  // pitch.
  out->pitch = head->bytesPerLine;
  out->planes = head->planes;
  out->bytesPerPixel = 1;
  out->tga = false;
  // The 256-colour palette follows its marker byte (12, not checked); a file without one
  // keeps what the caller's buffer held.
  std::uint8_t marker;
  if (in.U8(&marker) && in.Has(768)) {
    in.Bytes(out->palette, 768);
    *palette_read = true;
  }
  return true;
}

// True does not mean pixels: a header-only call and a picture of an unsupported kind succeed as
// well, with `*pixels_present` false. `head` is filled as soon as the header is read, so it is
// changed even when the pixels turn out damaged.
bool DecodeTga(const std::vector<std::uint8_t>& file, PCX_head* head, Picture* out, bool* pixels_present,
               bool want_pixels) {
  *pixels_present = false;
  ByteReader in(file);
  TgaHeader h{};
  if (!ReadTgaHeader(&in, &h)) return false;
  FillTgaHead(h, head);
  if (!want_pixels) return true;
  const std::size_t map_bytes = std::size_t(h.mapLength) * std::min(h.mapEntryBits / 8, 8);
  if (!in.Skip(h.idLength) || (h.mapType != 0 && !in.Skip(map_bytes))) return false;
  const int bpp = h.depth / 8;
  // Pixels of more than four bytes are no true colour this loader knows.
  if (h.mapType != 0 || (h.imageType != 2 && h.imageType != 10) || bpp == 0 || bpp > 4 || h.width == 0 ||
      h.height == 0)
    return true;  // nothing this loader decodes
  const std::size_t size = std::size_t(h.width) * h.height * std::size_t(bpp);
  // A run packet gives at most 128 pixels from two bytes.
  if (h.imageType == 2 ? !in.Has(size) : std::size_t(h.width) * h.height > 128 * in.Left()) return false;
  out->pixels.assign(size, 0);
  if (h.imageType == 2)
    in.Bytes(out->pixels.data(), size);
  else if (!DecodeTgaRuns(&in, out->pixels.data(), size, bpp))
    return false;
  FlipRows(out->pixels.data(), h.height, std::size_t(h.width) * std::size_t(bpp));
  out->width = h.width;
  out->height = h.height;
  out->pitch = h.width * bpp;
  out->planes = 1;
  out->bytesPerPixel = bpp;
  out->tga = true;
  *pixels_present = true;
  return true;
}

bool LoadPicture(const char* name, bool tga, Picture* out) {
  std::vector<std::uint8_t> file;
  if (!ReadWholeFile(name, &file)) return false;
  PCX_head head{};
  bool present = false;
  // A TGA without decodable pixels is a failure here. For a PCX `present` receives whether a
  // palette was found, which is ignored, so one without a palette still loads.
  if (tga) return DecodeTga(file, &head, out, &present) && present;
  return DecodePcx(file, &head, out, &present);
}

}  // namespace lib2d

namespace {

// The exported loaders hand pixel buffers to outside code, which gives them back with free().
char* CopyOut(const std::vector<std::uint8_t>& pixels) {
  char* p = static_cast<char*>(std::malloc(pixels.empty() ? 1 : pixels.size()));
  if (p && !pixels.empty()) std::memcpy(p, pixels.data(), pixels.size());
  return p;
}

}  // namespace

extern "C" long loadPCX(char** pixels, char* fileName, PCX_head* head, char* palette, long loadPixels) {
  std::vector<std::uint8_t> file;
  if (!lib2d::ReadWholeFile(fileName, &file)) return 0;
  if (!loadPixels) {
    PCX_head h{};
    if (file.size() < sizeof h) return 0;
    std::memcpy(head, file.data(), sizeof h);
    return 1;
  }
  lib2d::Picture pic;
  bool palette_read = false;
  if (!lib2d::DecodePcx(file, head, &pic, &palette_read)) return 0;
  *pixels = CopyOut(pic.pixels);
  if (palette && palette_read) std::memcpy(palette, pic.palette, 768);
  return *pixels ? 1 : 0;
}

extern "C" long loadTGA(char** pixels, char* fileName, PCX_head* head, char* /*palette*/, long loadPixels) {
  std::vector<std::uint8_t> file;
  if (!lib2d::ReadWholeFile(fileName, &file)) return 0;
  // Cleared before decoding, so damaged or undecodable pixels leave null behind; an unreadable
  // file leaves the pointer as the caller had it.
  if (loadPixels) *pixels = nullptr;
  PCX_head h = *head;  // fields the loader does not set keep the caller's values
  lib2d::Picture pic;
  bool present = false;
  if (!lib2d::DecodeTga(file, &h, &pic, &present, loadPixels != 0)) return 0;
  *head = h;
  if (loadPixels && present) *pixels = CopyOut(pic.pixels);
  return 1;
}
