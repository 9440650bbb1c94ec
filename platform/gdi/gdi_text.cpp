/*
 * Draws and measures text over a caller's 5-6-5 pixel buffer, with fontconfig picking the font
 * file and FreeType turning outlines into coverage bitmaps. A font and a pixel DC are made
 * separately and joined by SelectObject; drawing and measuring fail until that is done. Both
 * decode the bytes to code points and load one glyph at a time into the face's single glyph slot.
 * That slot and the FreeType library object are shared, so creating, deleting, drawing and
 * measuring take one mutex. The DC's setters do not take it, so a DC should stay with one thread
 * at a time.
 */
#include "platform/gdi/gdi.h"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

struct GdiFont {
  FT_Face face = nullptr;
  LOGFONTA desc{};
  bool embolden = false;  // the face file has no bold weight of its own
  bool slant = false;     // nor an italic
};

// Borrows both the pixels and the font: deleting the DC frees neither, so they must outlive their
// use through it. The pitch is in bytes, not pixels.
struct GdiDC {
  std::uint8_t* bits = nullptr;
  int width = 0;
  int height = 0;
  int pitch = 0;
  GdiFont* font = nullptr;
  COLORREF colour = 0;
  // Kept so that SetBkMode can hand back the previous value. Drawing does not read it: text is
  // blended over whatever is there, and no background is filled.
  int bk_mode = 2;
};

namespace {

// Initialised once, on the first call. A failure is remembered as null and not tried again, so
// CreateFontIndirectA then fails for the rest of the run.
FT_Library Library() {
  static FT_Library lib = [] {
    FT_Library l = nullptr;
    if (FT_Init_FreeType(&l) != 0) l = nullptr;
    return l;
  }();
  return lib;
}

std::mutex& FontMutex() {
  static std::mutex m;
  return m;
}

// The text's bytes as code points of the font's character set.
std::vector<char32_t> Decode(const char* text, int length, BYTE charset) {
  std::vector<char32_t> out;
  if (length <= 0) return out;
  // The byte order is named so that iconv writes no byte order mark and the units can be copied
  // straight into char32_t on a little-endian machine.
  iconv_t cd = iconv_open("UTF-32LE", charset == SHIFTJIS_CHARSET ? "CP932" : "CP1252");
  if (cd == iconv_t(-1) && charset == SHIFTJIS_CHARSET) cd = iconv_open("UTF-32LE", "SHIFT_JIS");
  if (cd == iconv_t(-1)) {
    // Without a converter each byte stands for the code point of the same value. The unsigned cast
    // keeps a byte such as 0xE9 from turning into a huge code point.
    for (int i = 0; i < length; ++i) out.push_back(static_cast<unsigned char>(text[i]));
    return out;
  }
  std::string in(text, std::size_t(length));
  // Neither character set yields more than one code point per byte, so four output bytes for each
  // input byte are enough.
  std::vector<char> buf(std::size_t(length) * 4 + 8);
  char* ip = in.data();
  std::size_t il = in.size();
  char* op = buf.data();
  std::size_t ol = buf.size();
  while (il > 0) {
    // iconv moves the pointers past what it has converted, so after an error ip stands at the
    // offending byte. A double-byte character cut off at the end of the text fails here too, and
    // its lead byte is dropped.
    if (iconv(cd, &ip, &il, &op, &ol) == std::size_t(-1)) {
      if (errno == E2BIG) break;
      ++ip;  // a byte the character set has no character for draws nothing
      --il;
    }
  }
  iconv_close(cd);
  const std::size_t n = std::size_t(op - buf.data()) / 4;
  for (std::size_t i = 0; i < n; ++i) {
    char32_t c;
    std::memcpy(&c, buf.data() + i * 4, 4);
    out.push_back(c);
  }
  return out;
}

// On success the coverage bitmap is left in the face's glyph slot and lasts only until the next
// load on that face. The caller holds FontMutex.
bool LoadGlyph(GdiFont* f, char32_t c) {
  // Characters the face lacks (and control codes) draw nothing rather than a box.
  const FT_UInt index = c < 0x20 ? 0 : FT_Get_Char_Index(f->face, c);
  if (index == 0) return false;
  // Embedded bitmaps are passed over, since the emboldening and slanting below work on outlines
  // only.
  if (FT_Load_Glyph(f->face, index, FT_LOAD_NO_BITMAP | FT_LOAD_TARGET_NORMAL) != 0) return false;
  FT_GlyphSlot g = f->face->glyph;
  if (g->format == FT_GLYPH_FORMAT_OUTLINE) {
    // The strength is in 64ths of a pixel: at 16 pixels per em it is 32, half a pixel. The advance
    // is not changed, so made-up bold keeps the spacing of the regular face.
    if (f->embolden) FT_Outline_Embolden(&g->outline, f->face->size->metrics.y_ppem * 2);
    if (f->slant) {
      // In 16.16 fixed point 0x3800 is 0.21875, so a point 16 pixels above the baseline moves 3.5
      // pixels right and the baseline itself stays put.
      FT_Matrix shear{0x10000, 0x3800, 0, 0x10000};
      FT_Outline_Transform(&g->outline, &shear);
    }
  }
  return FT_Render_Glyph(g, FT_RENDER_MODE_NORMAL) == 0;
}

// Metrics are in 64ths of a pixel and adding 63 rounds up: 12.25 pixels is 784, and (784 + 63) >>
// 6 gives 13.
int Ascender(const GdiFont* f) { return int((f->face->size->metrics.ascender + 63) >> 6); }
// FreeType's descender is negative below the baseline, so subtracting it adds the depth.
int CellHeight(const GdiFont* f) {
  return int((f->face->size->metrics.ascender - f->face->size->metrics.descender + 63) >> 6);
}

// Mixes the text colour over one 5-6-5 pixel at coverage 0-255.
void Blend(GdiDC* dc, int x, int y, int coverage) {
  // Glyphs and lines both reach the buffer through here, so this test is what clips text that runs
  // over an edge.
  if (x < 0 || y < 0 || x >= dc->width || y >= dc->height || coverage <= 0) return;
  std::uint16_t* p = reinterpret_cast<std::uint16_t*>(dc->bits + std::size_t(y) * std::size_t(dc->pitch)) + x;
  // A COLORREF has red in its low byte; each channel is cut down to the 5, 6 or 5 bits of the
  // pixel.
  const int cr = int(dc->colour & 0xFF) >> 3, cg = int((dc->colour >> 8) & 0xFF) >> 2,
            cb = int((dc->colour >> 16) & 0xFF) >> 3;
  const int dr = *p >> 11, dg = (*p >> 5) & 0x3F, db = *p & 0x1F;
  auto mix = [coverage](int d, int c) { return d + ((c - d) * coverage + 127) / 255; };
  *p = std::uint16_t((mix(dr, cr) << 11) | (mix(dg, cg) << 5) | mix(db, cb));
}

void Line(GdiDC* dc, int x0, int x1, int y, int thickness) {
  for (int t = 0; t < std::max(1, thickness); ++t)
    for (int x = x0; x < x1; ++x) Blend(dc, x, y + t, 255);
}

}  // namespace

namespace platform::gdi {

// Fontconfig answers with the nearest font it has, so an unknown family still gives a file as long
// as some font is installed. The real_ results tell the caller which styles it has to imitate.
std::string FindFaceFile(const std::string& face, bool bold, bool italic, int* index, bool* real_bold,
                         bool* real_italic) {
  std::string file;
  *index = 0;
  *real_bold = *real_italic = false;
  static const bool ready = [] {
    if (!FcInit()) return false;
    std::atexit(FcFini);  // the library's caches go back at exit, so leak checks see none
    return true;
  }();
  if (!ready) return file;
  FcPattern* pat = FcPatternCreate();
  FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(face.c_str()));
  FcPatternAddInteger(pat, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pat, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  FcPatternAddBool(pat, FC_SCALABLE, FcTrue);
  // FcFontMatch expects both substitutions to have been made: this one applies the configured
  // aliases, the next fills in properties left unset.
  FcConfigSubstitute(nullptr, pat, FcMatchPattern);
  FcDefaultSubstitute(pat);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pat, &result);
  if (match) {
    // The path belongs to the match, so it is copied into the string before the pattern is
    // destroyed.
    FcChar8* path = nullptr;
    if (FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch && path)
      file = reinterpret_cast<const char*>(path);
    int v = 0;
    if (FcPatternGetInteger(match, FC_INDEX, 0, &v) == FcResultMatch) *index = v;
    if (FcPatternGetInteger(match, FC_WEIGHT, 0, &v) == FcResultMatch) *real_bold = v >= FC_WEIGHT_BOLD;
    if (FcPatternGetInteger(match, FC_SLANT, 0, &v) == FcResultMatch) *real_italic = v != FC_SLANT_ROMAN;
    FcPatternDestroy(match);
  }
  FcPatternDestroy(pat);
  return file;
}

}  // namespace platform::gdi

HFONT CreateFontIndirectA(const LOGFONTA* desc) {
  if (!desc || !Library()) return nullptr;
  std::lock_guard<std::mutex> lock(FontMutex());
  // One byte longer than the field, so a name that fills all of lfFaceName still ends in a zero.
  char face_name[LF_FACESIZE + 1] = {};
  std::memcpy(face_name, desc->lfFaceName, LF_FACESIZE);
  const bool bold = desc->lfWeight >= FW_BOLD, italic = desc->lfItalic != 0;
  int index = 0;
  bool real_bold = false, real_italic = false;
  const std::string file = platform::gdi::FindFaceFile(face_name, bold, italic, &index, &real_bold, &real_italic);
  if (file.empty()) return nullptr;
  auto* f = new GdiFont;
  if (FT_New_Face(Library(), file.c_str(), index, &f->face) != 0) {
    delete f;
    return nullptr;
  }
  f->desc = *desc;
  // Imitated only when asked for and absent: a bold request answered by a regular face is
  // emboldened, one answered by a bold face is not.
  f->embolden = bold && !real_bold;
  f->slant = italic && !real_italic;
  // A negative height gives the em size itself, so -12 means 12 pixels per em. Zero becomes a cell
  // height of 16.
  const LONG h = desc->lfHeight == 0 ? 16 : desc->lfHeight;
  if (h < 0) {
    FT_Set_Pixel_Sizes(f->face, 0, FT_UInt(-h));
  } else {
    // A positive height is the whole cell: scale the em so ascent plus descent fill it.
    const double cell = double(f->face->ascender - f->face->descender) / f->face->units_per_EM;
    // With ascender 1900, descender -500 and 2048 units per em, cell is about 1.17, so a height of
    // 16 gives 13 pixels per em. Rounding down keeps the cell within the height.
    FT_Set_Pixel_Sizes(f->face, 0, FT_UInt(std::max(1.0, std::floor(h / cell))));
  }
  return f;
}

// The object must come from CreateFontIndirectA, as the cast is not checked, and no DC may draw
// with it afterwards.
BOOL DeleteObject(HGDIOBJ object) {
  auto* f = static_cast<GdiFont*>(object);
  if (!f) return FALSE;
  std::lock_guard<std::mutex> lock(FontMutex());
  FT_Done_Face(f->face);
  delete f;
  return TRUE;
}

int MulDiv(int a, int b, int c) {
  if (c == 0) return -1;
  // The product is formed in 64 bits, so it cannot overflow before the division. Halves round away
  // from zero: 5 * 1 / 2 gives 3 and -5 * 1 / 2 gives -3.
  return int(std::llround(double(static_cast<long long>(a) * b) / double(c)));
}

HDC CreatePixelDC(void* bits, int width, int height, int pitch) {
  // Two bytes a pixel is the least a row can take; a larger pitch allows for padding.
  if (!bits || width <= 0 || height <= 0 || pitch < width * 2) return nullptr;
  auto* dc = new GdiDC;
  dc->bits = static_cast<std::uint8_t*>(bits);
  dc->width = width;
  dc->height = height;
  dc->pitch = pitch;
  return dc;
}

BOOL DeleteDC(HDC dc) {
  delete dc;
  return dc ? TRUE : FALSE;
}

// Null is accepted and leaves the DC without a font. The first call on a new DC returns null,
// which can be passed back later to restore that state.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  if (!dc) return nullptr;
  GdiFont* previous = dc->font;
  dc->font = static_cast<GdiFont*>(object);
  return previous;
}

int SetBkMode(HDC dc, int mode) {
  if (!dc) return 0;
  const int previous = dc->bk_mode;
  dc->bk_mode = mode;
  return previous;
}

COLORREF SetTextColor(HDC dc, COLORREF colour) {
  if (!dc) return 0;
  const COLORREF previous = dc->colour;
  dc->colour = colour;
  return previous;
}

BOOL TextOutA(HDC dc, int x, int y, const char* text, int length) {
  if (!dc || !dc->font || !text) return FALSE;
  std::lock_guard<std::mutex> lock(FontMutex());
  GdiFont* f = dc->font;
  // The caller's y is the top of the cell, while glyphs are placed from the baseline.
  const int baseline = y + Ascender(f);
  int pen = x;
  for (char32_t c : Decode(text, length, f->desc.lfCharSet)) {
    if (!LoadGlyph(f, c)) continue;
    const FT_GlyphSlot g = f->face->glyph;
    const FT_Bitmap& bm = g->bitmap;
    // bitmap_top counts upward from the baseline and the buffer's rows run downward, hence the
    // subtraction: with the baseline at 20 and a top of 9, the first row lands on 11.
    for (unsigned row = 0; row < bm.rows; ++row)
      for (unsigned col = 0; col < bm.width; ++col)
        Blend(dc, pen + g->bitmap_left + int(col), baseline - g->bitmap_top + int(row),
              bm.buffer[std::ptrdiff_t(row) * bm.pitch + col]);
    // Each advance is rounded to whole pixels, as in GetTextExtentPoint32A: 7.5 pixels is 480, and
    // (480 + 32) >> 6 gives 8.
    pen += int((g->advance.x + 32) >> 6);
  }
  const int thickness = std::max(1, int(FT_MulFix(f->face->underline_thickness, f->face->size->metrics.y_scale) >> 6));
  // The underline position is negative below the baseline, so subtracting it moves the line down.
  // FT_MulFix scales font units to 64ths of a pixel.
  if (f->desc.lfUnderline)
    Line(dc, x, pen, baseline - int(FT_MulFix(f->face->underline_position, f->face->size->metrics.y_scale) >> 6), thickness);
  // A third of the ascent above the baseline: 4 pixels up for an ascent of 12.
  if (f->desc.lfStrikeOut) Line(dc, x, pen, baseline - Ascender(f) / 3, thickness);
  return TRUE;
}

BOOL GetTextExtentPoint32A(HDC dc, const char* text, int length, SIZE* size) {
  if (!dc || !dc->font || !text || !size) return FALSE;
  std::lock_guard<std::mutex> lock(FontMutex());
  GdiFont* f = dc->font;
  long advance = 0;
  for (char32_t c : Decode(text, length, f->desc.lfCharSet)) {
    if (FT_Load_Glyph(f->face, FT_Get_Char_Index(f->face, c), FT_LOAD_NO_BITMAP) != 0) continue;
    advance += (f->face->glyph->advance.x + 32) >> 6;
  }
  size->cx = LONG(advance);
  size->cy = CellHeight(f);
  return TRUE;
}
