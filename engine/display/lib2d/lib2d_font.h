#pragma once
// CLib2dFont: one bitmap font, cut from a picture grid, loaded from a ".fnt" file, rasterised
// from a TrueType face, or taken from the shared Japanese glyph file. Callers outside the
// engine reach the operations by their place in the table of virtual functions: keep the order.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/directx/ddraw.h"

// Font kinds.
constexpr int FONT_COVERAGE = 2;          // 1 byte per pixel, 4-bit coverage, drawn straight
constexpr int FONT_COVERAGE_STRIP = 32;   // the same through the strip surface
constexpr int FONT_PICTURE16 = 4;         // 16-bit colours with a colour key, through the strip
constexpr int FONT_PICTURE8 = 8;          // palette indices for the software renderer
constexpr int FONT_JAPANESE = 64;         // 1-bit glyphs of the shared glyph file
constexpr int FONT_JAPANESE_STRIP = 128;

// Load options and style bits.
constexpr int FONT_OPT_WRITE_FNT = 0x01;
constexpr int FONT_OPT_KERNING = 0x10;
constexpr int FONT_OPT_STRIP = 0x20;
constexpr int FONT_STYLE_BOLD = 0x01;
constexpr int FONT_STYLE_ITALIC = 0x02;
constexpr int FONT_STYLE_UNDERLINE = 0x04;
constexpr int FONT_STYLE_STRIKEOUT = 0x08;
constexpr int FONT_STYLE_JAPANESE = 0x10;

// One glyph file shared by every Japanese font of its number. Fonts hold the entry itself, so
// the table may close up behind a leaving entry without moving anybody's glyphs.
struct stJapaneseEntry {
  std::int32_t cellWidth;
  std::int32_t cellHeight;
  std::int32_t fontNumber;
  std::vector<std::uint8_t> data;  // the file after its header
  std::int32_t refCount;
};

class CLib2dFont {
 public:
  CLib2dFont();
  virtual ~CLib2dFont();                                                                      // 0
  virtual void Unload();                                                                      // 1
  virtual int Load(char* name, int cellWidth, int cellHeight, int columns, int count, int firstChar, int options,
                   int style);                                                                // 2
  virtual int RenderGdiFont(char* face, int* cellWidth, int* size, int columns, int count, int firstChar,
                            int* bitmapWidth, int* bitmapHeight, int style);                  // 3
  virtual int RenderJapaneseFont(char* unused1, int* unused2, int* size, int unused3);        // 4
  virtual int Print(char* text, int x, int y, int spaceWidth, int spacing, std::uint32_t colour);  // 5
  virtual int GetTextWidth(char* text, int spaceWidth, int spacing);                          // 6
  virtual int PrintFixedPitch(char* text, int x, int y, int tighten);                         // 7
  virtual int PrintSpaced(char* text, int x, int y, int spaceWidth, int gap);                 // 8
  virtual int IsPrintable(char c);                                                            // 9
  virtual void SetClipRect(int x0, int x1, int y0, int y1);                                   // 10
  virtual int GetHeight();                                                                    // 11
  virtual int SjisToIndex(int code);                                                          // 12
  virtual int SjisClassify(int code, int* index, int* gap);                                   // 13
  virtual void BlitGlyph16Clipped(std::uint16_t* surface, int x, int y, const std::uint8_t* rows, int width,
                                  int height, std::uint32_t colour, int pitch);               // 14
  virtual void BlitGlyph32Clipped(std::uint16_t* surface, int x, int y, const std::uint8_t* rows, int width,
                                  int height, std::uint32_t colour, int pitch);               // 15
  virtual void BlitGlyph16(std::uint16_t* surface, int x, int y, const std::uint8_t* rows, int width, int height,
                           std::uint32_t colour, int pitch);                                  // 16
  virtual void BlitGlyph32(std::uint16_t* surface, int x, int y, const std::uint8_t* rows, int width, int height,
                           std::uint32_t colour, int pitch);                                  // 17

  CLib2dFont(const CLib2dFont&) = delete;
  CLib2dFont& operator=(const CLib2dFont&) = delete;

  // The font record; the ".fnt" file holds it (2160 bytes) with every pointer word as 0.
  std::int32_t kind = 0;
  std::uint8_t* glyphData = nullptr;
  std::uint8_t* stripBits = nullptr;
  std::int32_t dataSize = 0;  // the glyph bytes while loading; the strip's pitch once it exists
  std::int32_t stripSource[4] = {};
  std::int32_t stripDest[4] = {};
  std::int32_t glyphOffset[256];
  std::int32_t glyphWidth[256] = {};
  std::int32_t glyphCount = 0;
  std::int32_t cellWidth = 0;
  std::int32_t glyphHeight = 0;
  std::uint32_t colourKey = 0;
  IDirectDrawSurface4* stripSurface = nullptr;
  std::int32_t kernCount = 0;
  std::int32_t globalDistance = 0;
  std::int32_t* kernKeys = nullptr;
  std::int32_t* kernValues = nullptr;
  std::int32_t* kernIndex = nullptr;
  stJapaneseEntry* japaneseEntry = nullptr;
  std::int32_t clip[4] = {};  // x0, x1, y0, y1 (x1 and y1 exclusive)
  // Software renderer with 16-bit colour: the picture's palette as display pixels.
  std::uint16_t colourTable[256] = {};

  // Bytes of one glyph pixel of this font's kind.
  int BytesPerPixel() const { return kind == FONT_PICTURE16 ? 2 : 1; }
  // The glyph of byte c, or null when it has none (also when its bytes lie outside the data).
  const std::uint8_t* Glyph(int c) const;

 private:
  int LoadJapanese(const char* upper, int fontNumber, int options);
  int LoadPicture(const char* upper, int cellW, int cellH, int columns, int count, int firstChar);
  int LoadFnt(const char* upper, int options);
  int LoadGdi(const char* upper, int cellW, int cellH, int columns, int count, int firstChar, int options,
              int style);
  bool CutGrid(const std::uint8_t* picture, int bpp, int pitch, int cellW, int cellH, int columns, int count,
               int firstChar);
  void MeasureKerning(const char* upper);
  bool MakeStrip();
  // Pen advance of character c followed by n; false when c draws nothing and does not move.
  int Advance(int c, int n, int spaceWidth, int spacing, bool software) const;
  // The kerning value of the pair, or 0 (found tells whether the pair exists).
  int KernValue(int c, int n, bool* found) const;
  const std::uint8_t* JapaneseGlyph(bool doubleByte, int index, int* advance) const;
  // Takes the next code of a Shift-JIS string; false at its end. *rows is null for codes
  // the glyph file does not hold.
  bool NextJapanese(const unsigned char** p, const std::uint8_t** rows, int* advance, int* gap);
  int PrintJapanese(const unsigned char* text, int x, int y, std::uint32_t colour);
  int PrintJapaneseStrip(const unsigned char* text, int x, int y, std::uint32_t colour);
  int PrintCoverage(const unsigned char* text, int x, int y, int spaceWidth, int spacing, std::uint32_t colour);
  int PrintIntoStrip(const unsigned char* text, int x, int y, int spaceWidth, int spacing, std::uint32_t colour);
  int PrintSoftware(const unsigned char* text, int x, int y, int spaceWidth, int spacing);
  int StripBlit(int left, int top, int w, int rows, int srcX, int srcY);
  int PrintCells(const unsigned char* text, int x, int y, int spaceWidth, int gap, int cell);
  // After the display object's texture restore: a lost strip surface is restored and its
  // memory address and pitch learnt again.
  void CatchUpRestore();
  std::uint32_t restoreSeen_ = 0;
};

namespace lib2d {

constexpr int kFontRecordSize = 2160;

// The ".fnt" bytes of a loaded font: record, kerning tables when there are pairs, glyph pixels.
void EncodeFontFile(const CLib2dFont& font, std::vector<std::uint8_t>* out);
// Reads a ".fnt" file's record and tables into `font` (pointer words ignored); false for a
// file too short for what it states or whose glyphs lie outside its pixels.
bool DecodeFontFile(const std::vector<std::uint8_t>& bytes, CLib2dFont* font);
// Only the record fields that a Japanese font takes from its record file.
bool DecodeFontRecord(const std::vector<std::uint8_t>& bytes, CLib2dFont* font);

// The shared Japanese glyph cache (at most 10 entries).
constexpr int kJapaneseCacheSize = 10;
int JapaneseCacheCount();
stJapaneseEntry* JapaneseCacheEntry(int i);
// Checks a ".fon" file and makes an entry of it (not yet in the table); null when damaged.
stJapaneseEntry* DecodeGlyphFile(const std::vector<std::uint8_t>& bytes, int fontNumber);
// Row bytes of a glyph file of cell width w.
inline int GlyphRowBytes(int w) { return w <= 16 ? 2 : 4; }
inline std::uint32_t GlyphFileRest(int w, int h) { return 11650u + std::uint32_t(h) * GlyphRowBytes(w) * 10882u; }

// The style letter of generated file names: B, I, U, S or N.
inline char StyleLetter(int style) {
  if (style & FONT_STYLE_BOLD) return 'B';
  if (style & FONT_STYLE_ITALIC) return 'I';
  if (style & FONT_STYLE_UNDERLINE) return 'U';
  if (style & FONT_STYLE_STRIKEOUT) return 'S';
  return 'N';
}

// Coverage level of a 16-bit pixel drawn white on black: min(15, ((p & 0x1F) + 1) / 2).
inline int CoverageOf(std::uint16_t p) { return std::min(15, ((p & 0x1F) + 1) / 2); }

// The Japanese tool's output and face: the output path takes the font number for its %d.
void SetJapaneseFontOutput(const char* pathFormat);
void SetJapaneseFontFace(const char* face);

}  // namespace lib2d
