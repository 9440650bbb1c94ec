// CLib2dFont drawing and measuring: Print by font kind, the strip blit, spaced and fixed-pitch
// strings, Shift-JIS codes and the 1-bit glyph blitters.
#include <algorithm>
#include <cstring>
#include <memory>

#include "engine/display/d3d/d3d_interface.h"
#include "engine/display/lib2d/lib2d_errors.h"
#include "engine/display/lib2d/lib2d_font.h"
#include "engine/display/lib2d/pixel_format.h"
#include "engine/display/lib2d/surface_lock.h"

namespace {

using lib2d::Layout;

// The common start of the drawing operations: -1 to go on, else the result to return.
int DrawGate(const char* text) {
  // The order of the tests decides the result: an invalid frame gives 1 even without a renderer,
  // and a paused display gives 0 even for an empty string.
  if (!g_D3D.m_bFrameValid) return 1;
  if (!g_D3D.m_pRender || g_D3D.m_bPaused) return 0;
  if (!text || !*text) return 1;
  g_D3D.EndOpenScene();
  return -1;
}

bool Software() { return g_D3D.m_iRenderMode == D3DMODE_SOFTWARE; }

// The gap between the two ranges, 0xA0 to 0xDF, holds single-byte codes, so NextJapanese takes one
// byte there and two bytes after a lead byte.
bool IsLeadByte(int b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

// The colour word's components at alpha level `level` over a destination of 0.
std::uint16_t ColourAt(int level, std::uint32_t colour) {
  // Just the upper four bits of each 8-bit component count. For 0x00F08040 the table rows are 15
  // for red, 8 for green and 4 for blue. The entries are already shifted to their fields, so OR
  // joins them.
  return std::uint16_t(g_D3D.m_awBlendRed[level][(colour >> 20) & 15][0] |
                       g_D3D.m_awBlendGreen[level][(colour >> 12) & 15][0] |
                       g_D3D.m_awBlendBlue[level][(colour >> 4) & 15][0]);
}

// The colour blended at `level` over a 16-bit pixel of the display's layout.
std::uint16_t BlendOver(int level, std::uint32_t colour, std::uint16_t dest) {
  const lib2d::Fields f = lib2d::FieldsOf(lib2d::ScreenLayout(g_D3D));
  // Green has six bits in 5-6-5 and five in 5-5-5; the mask has to follow the layout, or a
  // neighbouring field's bit would enter the table index.
  const int gmax = f.gBits == 6 ? 63 : 31;
  return std::uint16_t(g_D3D.m_awBlendRed[level][(colour >> 20) & 15][(dest >> f.rShift) & 31] |
                       g_D3D.m_awBlendGreen[level][(colour >> 12) & 15][(dest >> f.gShift) & gmax] |
                       g_D3D.m_awBlendBlue[level][(colour >> 4) & 15][(dest >> f.bShift) & 31]);
}

// The top six bits of the colour word pick the row and the low four bits of the coverage byte the
// column. Callers take a result of 0 as nothing to draw and 63 as opaque.
int Level(std::uint32_t colour, int coverage) { return g_D3D.m_awBlendLevel[colour >> 26][coverage & 15] >> 9; }

// Grey that strip text blends over, and the caps of black text, per layout.
std::uint16_t StripGrey(std::uint32_t colour) {
  // Only the upper half of each component is tested, so 0x000F0F0F counts as black too.
  const bool black = (colour & 0x00F0F0F0u) == 0;
  const bool is555 = lib2d::ScreenLayout(g_D3D) == Layout::k555;
  // Both words are the same grey: 0xBDF7 unpacks to 23, 47, 23 in 5-6-5 and 0x5EF7 to 23, 23, 23
  // in 5-5-5. The pair below is the darker grey of 15, 31, 15 and 15, 15, 15.
  if (black) return is555 ? 0x5EF7 : 0xBDF7;
  return is555 ? 0x3DEF : 0x7BEF;
}

std::uint16_t CapBlack(std::uint16_t p) {
  const bool is555 = lib2d::ScreenLayout(g_D3D) == Layout::k555;
  const std::uint16_t top_mask = is555 ? 0x7C00 : 0xF800, green_mask = is555 ? 0x03E0 : 0x07E0;
  std::uint16_t top = p & top_mask, green = p & green_mask, bottom = p & 0x1F;
  // Each field that reaches about half its range is pulled just below it, so partly covered edges
  // of black text stay dark. In 5-6-5, 0xBDF7 becomes 0x7000 | 0x03C0 | 0x000E = 0x73CE.
  if (top >= (is555 ? 0x3C00 : 0x7800)) top = is555 ? 0x3800 : 0x7000;
  if (green >= (is555 ? 0x1E0 : 0x3E0)) green = is555 ? 0x1C0 : 0x3C0;
  if (bottom >= 0xF) bottom = 0xE;
  return std::uint16_t(top | green | bottom);
}

// The clip rectangle held inside the screen.
void ScreenClip(const std::int32_t* clip, int out[4]) {
  // The order is left, right, top, bottom, with right and bottom exclusive. A rectangle wholly off
  // the screen comes out empty or reversed, and the drawing loops then run zero times.
  out[0] = std::max(0, clip[0]);
  out[1] = std::min(clip[1], g_D3D.m_iWidth);
  out[2] = std::max(0, clip[2]);
  out[3] = std::min(clip[3], g_D3D.m_iHeight);
}

void FillRow16(std::uint8_t* row, int columns, std::uint16_t key) {
  for (int i = 0; i < columns; ++i) std::memcpy(row + i * 2, &key, 2);
}

}  // namespace

// --- measuring -----------------------------------------------------------------------------

int CLib2dFont::KernValue(int c, int n, bool* found) const {
  *found = false;
  // kernIndex holds the position of the first pair whose left character is c, or -1 when c starts
  // no pair.
  if (!kernCount || !kernIndex || !kernKeys || kernIndex[c] < 0) return 0;
  const int key = c * 256 + n;
  // The walk relies on ascending keys, so it can stop at the first key above the wanted one. The
  // arrays have kernCount + 1 entries, the last key being 0, which is why i may equal kernCount.
  for (int i = kernIndex[c]; i <= kernCount && kernKeys[i] != 0 && kernKeys[i] <= key; ++i)
    if (kernKeys[i] == key) {
      *found = true;
      return kernValues[i];
    }
  return 0;
}

int CLib2dFont::Advance(int c, int n, int spaceWidth, int spacing, bool software) const {
  // A space takes exactly spaceWidth, without spacing or kerning; a character without a glyph
  // takes no room at all.
  if (c == ' ') return spaceWidth;
  if (!Glyph(c)) return 0;
  bool found = false;
  const int kern = KernValue(c, n, &found);
  // MeasureKerning stores doubled corrections except in software mode without colour, so the
  // halving here has to match that choice. This branch leaves globalDistance out.
  if (software) return glyphWidth[c] + spacing + (g_D3D.m_bColor ? kern / 2 : kern);
  // With a width of 10, spacing 1, globalDistance 2 and a stored correction of 6, the pen moves 10
  // + 1 - 2 + 3 = 12 columns.
  return glyphWidth[c] + spacing - globalDistance + kern / 2;
}

int CLib2dFont::GetTextWidth(char* text, int spaceWidth, int spacing) {
  if (!text) return 0;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  // Japanese text takes its advances from the glyph file, so spaceWidth and spacing have no effect
  // on it.
  if (kind == FONT_JAPANESE || kind == FONT_JAPANESE_STRIP) {
    int width = 0, advance = 0, gap = 0;
    const std::uint8_t* rows = nullptr;
    while (NextJapanese(&p, &rows, &advance, &gap))
      if (rows) width += advance + gap;
    return width;
  }
  // Holds what the last glyph's advance added to or took from its own width. Removing it at the
  // end makes the result stop at that glyph's edge: width 10 with an advance of 12 counts as 10.
  // After a closing space it is 0, so the space counts in full.
  int width = 0, last_correction = 0;
  for (; *p; ++p) {
    const int c = *p, n = p[1];
    width += Advance(c, n, spaceWidth, spacing, false);
    if (c == ' ') last_correction = 0;
    else if (Glyph(c)) last_correction = Advance(c, n, spaceWidth, spacing, false) - glyphWidth[c];
  }
  return width - last_correction;
}

int CLib2dFont::IsPrintable(char c) {
  // Through unsigned char, codes from 0x80 up index 128 to 255 instead of going negative.
  const int b = static_cast<unsigned char>(c);
  return glyphWidth[b] > 0 || b == ' ' ? 1 : 0;
}

// --- Shift-JIS -----------------------------------------------------------------------------

int CLib2dFont::SjisClassify(int code, int* index, int* gap) {
  // A single-byte code is its own index. The half-width range 0xA0 to 0xDF gets no gap column
  // after it, the other single bytes get one.
  if (code >= 0 && code <= 0xFF) {
    *index = code;
    *gap = code >= 0xA0 && code <= 0xDF ? 0 : 1;
    return 1;
  }
  // Double-byte positions run straight through the code values, unused trail bytes included:
  // 0x813F is 0 and 0x9FFF is 7872.
  if (code >= 0x813F && code <= 0x9FFF) {
    *index = code - 0x813F;
    *gap = 1;
    return 1;
  }
  // The second block carries on where the first ended: 0xE03F gives 7873 and 0xEAFF gives 10625,
  // the last position JapaneseGlyph accepts.
  if (code >= 0xE03F && code <= 0xEAFF) {
    *index = code - 0xC17E;
    *gap = 1;
    return 1;
  }
  // Other codes leave index and gap as they were, so the caller must look at the result first.
  return 0;
}

int CLib2dFont::SjisToIndex(int code) {
  const int h = (code >> 8) & 0xFF, t = code & 0xFF;
  // The lead bytes 0xE0 and up follow directly on 0x9F: 0x9F gives 30 and 0xE0 gives 31.
  const int base = h <= 0x9F ? h - 0x81 : h - 0xC1;
  // Packed numbering with 188 cells per lead byte, unlike the positions of SjisClassify. Trail
  // byte 0x7F is left out, hence the 1 taken off from 0x80 on: 0x817E gives 62 and 0x8180 gives
  // 63.
  return (188 * base + (t - 0x40) - (t >= 0x80 ? 1 : 0)) & 0xFFFF;
}

bool CLib2dFont::NextJapanese(const unsigned char** p, const std::uint8_t** rows, int* advance, int* gap) {
  const unsigned char* s = *p;
  if (!*s) return false;
  int code = *s++;
  if (IsLeadByte(code)) {
    if (!*s) return false;  // a lead byte that ends the string draws nothing
    code = code * 256 + *s++;
  }
  *p = s;
  // A code that has no glyph still moves the text pointer and returns true with null rows, so
  // callers skip it and go on. In that case advance and gap may be left from the character before.
  int index = 0;
  *rows = SjisClassify(code, &index, gap) ? JapaneseGlyph(code > 0xFF, index, advance) : nullptr;
  return true;
}

// Rows of a glyph of the glyph file (single-byte code, or double-byte position) and its
// advance; null when the index lies outside the file.
const std::uint8_t* CLib2dFont::JapaneseGlyph(bool doubleByte, int index, int* advance) const {
  const stJapaneseEntry* e = japaneseEntry;
  if (!e || index < 0 || index >= (doubleByte ? 10626 : 256)) return nullptr;
  const int rb = lib2d::GlyphRowBytes(e->cellWidth), rows = e->cellHeight * rb;
  const std::size_t single = std::size_t(4 + rows);
  // The file data holds 256 single-byte records, each a 4-byte width and its rows, then the
  // double-byte records with a 1-byte width. With 2-byte rows and height 16 a single record takes
  // 36 bytes, so the double-byte part starts at 9216 in steps of 33.
  const std::size_t at = doubleByte ? 256 * single + std::size_t(index) * std::size_t(1 + rows) : std::size_t(index) * single;
  const std::size_t head = doubleByte ? 1 : 4;
  // The whole record must lie inside the data before its width or rows are touched.
  if (at + head + std::size_t(rows) > e->data.size()) return nullptr;
  const std::uint8_t* r = &e->data[at];
  const std::uint32_t width = doubleByte ? r[0] : std::uint32_t(r[0] | (r[1] << 8) | (r[2] << 16) | (std::uint32_t(r[3]) << 24));
  // The blitters draw at most the row's bits, whatever width the file states.
  *advance = int(std::min<std::uint32_t>(width, std::uint32_t(rb * 8)));
  return r + head;
}

// --- 1-bit glyph blitters ----------------------------------------------------------------

namespace {

// Column c of row `r` of a 1-bit glyph: 2-byte rows big-endian, 4-byte rows little-endian.
bool Bit(const std::uint8_t* row, int row_bytes, int c) {
  if (row_bytes == 2) return ((row[0] << 8 | row[1]) & (0x8000 >> c)) != 0;
  // Read as little-endian, column 0 is the top bit of row[3] and column 31 the lowest bit of
  // row[0].
  const std::uint32_t v = std::uint32_t(row[0]) | (std::uint32_t(row[1]) << 8) | (std::uint32_t(row[2]) << 16) |
                          (std::uint32_t(row[3]) << 24);
  return (v & (0x80000000u >> c)) != 0;
}

void Blit1Bit(std::uint16_t* surface, int x, int y, const std::uint8_t* rows, int width, int height,
              std::uint32_t colour, int pitch, int row_bytes, const std::int32_t* clip) {
  // These glyphs are not blended with what lies below: a colour whose top alpha bit is clear draws
  // nothing.
  if (!(colour & 0x80000000u) || !surface || !rows) return;
  // Alpha still matters above that bound, as it picks the table level and so how strong the
  // written colour is.
  const std::uint16_t pixel = ColourAt(int(colour >> 26), colour);
  // Keeps the shift in Bit within the row's 16 or 32 bits.
  width = std::min(width, row_bytes * 8);
  for (int r = 0; r < height; ++r) {
    // Rows are dropped before their address is formed. Without a clip rectangle the caller has to
    // place the glyph inside the surface itself.
    if (clip && (y + r < clip[2] || y + r >= clip[3])) continue;
    // The pitch counts bytes, so the row offset is added to a byte pointer before going back to
    // 16-bit pixels.
    auto* line = reinterpret_cast<std::uint16_t*>(reinterpret_cast<std::uint8_t*>(surface) + std::size_t(y + r) * pitch);
    for (int c = 0; c < width; ++c) {
      if (clip && (x + c < clip[0] || x + c >= clip[1])) continue;
      if (Bit(rows + r * row_bytes, row_bytes, c)) line[x + c] = pixel;
    }
  }
}

}  // namespace

void CLib2dFont::BlitGlyph16Clipped(std::uint16_t* s, int x, int y, const std::uint8_t* rows, int w, int h,
                                    std::uint32_t colour, int pitch) {
  int bounds[4];
  ScreenClip(clip, bounds);
  Blit1Bit(s, x, y, rows, w, h, colour, pitch, 2, bounds);
}
void CLib2dFont::BlitGlyph32Clipped(std::uint16_t* s, int x, int y, const std::uint8_t* rows, int w, int h,
                                    std::uint32_t colour, int pitch) {
  int bounds[4];
  ScreenClip(clip, bounds);
  Blit1Bit(s, x, y, rows, w, h, colour, pitch, 4, bounds);
}
void CLib2dFont::BlitGlyph16(std::uint16_t* s, int x, int y, const std::uint8_t* rows, int w, int h,
                             std::uint32_t colour, int pitch) {
  // Unclipped: used on the strip, where PrintJapaneseStrip has checked that a full cell fits.
  Blit1Bit(s, x, y, rows, w, h, colour, pitch, 2, nullptr);
}
void CLib2dFont::BlitGlyph32(std::uint16_t* s, int x, int y, const std::uint8_t* rows, int w, int h,
                             std::uint32_t colour, int pitch) {
  Blit1Bit(s, x, y, rows, w, h, colour, pitch, 4, nullptr);
}

// --- Print ---------------------------------------------------------------------------------

int CLib2dFont::Print(char* text, int x, int y, int spaceWidth, int spacing, std::uint32_t colour) {
  const int gate = DrawGate(text);
  if (gate >= 0) return gate;
  // Has to come before a strip is locked, since a display restore may have left its contents or
  // address stale.
  CatchUpRestore();
  if (clip[0] < 0 || clip[1] < 0 || clip[2] < 0 || clip[3] < 0) return 1;
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  // The Japanese kinds branch off before the row test, because their height is the glyph file's
  // cellHeight and not glyphHeight.
  if (kind == FONT_JAPANESE) return PrintJapanese(p, x, y, colour);
  if (kind == FONT_JAPANESE_STRIP) return PrintJapaneseStrip(p, x, y, colour);
  // Rows outside the clip rectangle draw nothing, which is no failure.
  if (y + glyphHeight <= clip[2] || y >= clip[3] || lib2d::ScreenLayout(g_D3D) == Layout::k32) return 1;
  // Direct coverage drawing happens only for the SETWINDOWED_2D display kind; with others the call
  // reports success and draws nothing.
  if (kind == FONT_COVERAGE) return g_D3D.m_i2DKind == SETWINDOWED_2D ? PrintCoverage(p, x, y, spaceWidth, spacing, colour) : 1;
  // Coverage strips go through the strip in either render mode, the remaining kinds only with
  // hardware rendering.
  if (kind == FONT_COVERAGE_STRIP || !Software()) return PrintIntoStrip(p, x, y, spaceWidth, spacing, colour);
  return PrintSoftware(p, x, y, spaceWidth, spacing);
}

int CLib2dFont::PrintJapanese(const unsigned char* p, int x, int y, std::uint32_t colour) {
  lib2d::BackBufferLock back;
  if (!back.Base() || !japaneseEntry) return 1;
  const int rb = lib2d::GlyphRowBytes(japaneseEntry->cellWidth);
  const std::uint8_t* rows = nullptr;
  int advance = 0, gap = 0;
  for (int pen = x; NextJapanese(&p, &rows, &advance, &gap);) {
    if (!rows) continue;
    if (rb == 2) BlitGlyph16Clipped(back.Base(), pen, y, rows, advance, japaneseEntry->cellHeight, colour, back.Pitch());
    else BlitGlyph32Clipped(back.Base(), pen, y, rows, advance, japaneseEntry->cellHeight, colour, back.Pitch());
    pen += advance + gap;
  }
  return 1;
}

int CLib2dFont::PrintJapaneseStrip(const unsigned char* p, int x, int y, std::uint32_t colour) {
  if (!japaneseEntry || !stripSurface) return 1;
  int b[4];
  ScreenClip(clip, b);
  const int cell_h = japaneseEntry->cellHeight;
  // Rows hidden above the clip rectangle. With y = -3, a top of 0, a bottom of 480 and a cell
  // height of 16, top_cut is 3 and 13 rows remain.
  const int top_cut = std::max(0, b[2] - y);
  const int rows = std::min(b[3] - y, cell_h) - top_cut;
  if (rows <= 0) return 1;
  const int width = GetTextWidth(reinterpret_cast<char*>(const_cast<unsigned char*>(p)), 0, 0);
  lib2d::SurfaceLock strip(stripSurface);
  if (!strip.Bits()) {
    Lib2dError(LIB2D_ERR_LOCK_SURFACE, nullptr);
    return 0;
  }
  const int strip_w = strip.Width(), strip_h = strip.Height();
  // Pixels to clear per row: the text's bytes rounded up to a multiple of four, held to the pitch,
  // then halved. A width of 5 gives 12 bytes, or 6 pixels.
  const int fill = std::min<int>(int(strip.Pitch()), (2 * width + 4) & ~3) / 2;
  // The key colour is what the blit leaves out. Without this fill the previous string would show
  // between the new glyphs.
  for (int r = 0; r < std::min(cell_h, strip_h); ++r)
    FillRow16(strip.Bits() + std::size_t(r) * std::size_t(strip.Pitch()), std::min(fill, strip_w), std::uint16_t(colourKey));
  const int rb = lib2d::GlyphRowBytes(japaneseEntry->cellWidth);
  int pen = 0, advance = 0, gap = 0;
  const std::uint8_t* glyph = nullptr;
  while (NextJapanese(&p, &glyph, &advance, &gap)) {
    if (!glyph) continue;
    // The blitter below does not clip, so room for a whole cell is demanded even if the glyph is
    // narrower.
    if (pen + rb * 8 > strip_w) break;  // the strip ends at the screen's width
    auto* base = reinterpret_cast<std::uint16_t*>(strip.Bits());
    const int h = std::min(cell_h, strip_h);
    if (rb == 2) BlitGlyph16(base, pen, 0, glyph, advance, h, colour, int(strip.Pitch()));
    else BlitGlyph32(base, pen, 0, glyph, advance, h, colour, int(strip.Pitch()));
    pen += advance + gap;
  }
  // DirectDraw refuses to blit from a locked surface, so the lock must be given up first.
  if (!strip.Unlock()) {
    Lib2dError(LIB2D_ERR_LOCK_SURFACE, nullptr);
    return 0;
  }
  const int left = std::max(x, b[0]), top = std::max(y, b[2]);
  // The string was drawn from strip column 0, so a cut on the left becomes a source offset. With x
  // = -5, a left bound of 0 and pen at 40, columns 5 to 39 are copied, 35 in all.
  const int w = std::min(pen - (left - x), b[1] - left);
  return StripBlit(left, top, w, std::min(rows, strip_h - (top - y)), left - x, top - y);
}

int CLib2dFont::PrintCoverage(const unsigned char* p, int x, int y, int spaceWidth, int spacing,
                              std::uint32_t colour) {
  lib2d::BackBufferLock back;
  if (!back.Base()) return 1;
  int b[4];
  ScreenClip(clip, b);
  for (int pen = x; *p && pen < clip[1]; ++p) {
    const int c = *p;
    if (const std::uint8_t* g = c == ' ' ? nullptr : Glyph(c)) {
      // Both loops start at the first pixel inside the clip rectangle, so hidden rows and columns
      // are skipped without a test for each.
      for (int gy = std::max(0, b[2] - y); gy < glyphHeight && y + gy < b[3]; ++gy)
        for (int gx = std::max(0, b[0] - pen); gx < glyphWidth[c] && pen + gx < b[1]; ++gx) {
          const int level = Level(colour, g[gy * glyphWidth[c] + gx]);
          if (level == 0) continue;
          std::uint16_t* d = back.At(pen + gx, y + gy);
          *d = level == 63 ? ColourAt(63, colour) : BlendOver(level, colour, *d);
        }
    }
    // The pen also moves for spaces, and for characters without a glyph by 0.
    pen += Advance(c, p[1], spaceWidth, spacing, false);
  }
  return 1;
}

int CLib2dFont::PrintIntoStrip(const unsigned char* p, int x, int y, int spaceWidth, int spacing,
                               std::uint32_t colour) {
  if (!stripSurface) return 1;
  int b[4];
  ScreenClip(clip, b);
  // The strip takes only the visible part of the text: its column 0 stands for screen column left
  // and its row 0 for screen row top.
  const int left = std::max(x, b[0]), top = std::max(y, b[2]);
  const int rows = std::min(y + glyphHeight, b[3]) - top;
  if (rows <= 0 || left >= b[1]) return 1;
  lib2d::SurfaceLock strip(stripSurface);
  if (!strip.Bits()) {
    Lib2dError(LIB2D_ERR_LOCK_SURFACE, nullptr);
    return 0;
  }
  const int strip_w = strip.Width();
  for (int r = 0; r < std::min(rows, strip.Height()); ++r)
    FillRow16(strip.Bits() + std::size_t(r) * std::size_t(strip.Pitch()), strip_w, std::uint16_t(colourKey));
  // The strip does not know the screen pixels it will cover, so partly covered pixels are blended
  // over a fixed grey instead.
  const std::uint16_t grey = StripGrey(colour);
  const bool black = (colour & 0x00F0F0F0u) == 0;
  int written = 0;
  for (int pen = x; *p && pen < b[1]; ++p) {
    const int c = *p;
    const std::uint8_t* g = c == ' ' ? nullptr : Glyph(c);
    for (int gy = top - y; g && gy < top - y + rows; ++gy)
      for (int gx = std::max(0, left - pen); gx < glyphWidth[c] && pen + gx < b[1]; ++gx) {
        const int sx = pen + gx - left;
        if (sx >= strip_w) break;
        auto* d = reinterpret_cast<std::uint16_t*>(strip.Bits() + std::size_t(gy - (top - y)) * std::size_t(strip.Pitch())) + sx;
        if (kind == FONT_COVERAGE_STRIP) {
          const int level = Level(colour, g[gy * glyphWidth[c] + gx]);
          // Leaves the key colour, which keeps the pixel transparent in the blit.
          if (level == 0) continue;
          *d = level == 63 ? ColourAt(63, colour) : BlendOver(level, colour, grey);
          if (black && level != 63) *d = CapBlack(*d);
        } else {
          std::uint16_t v;
          std::memcpy(&v, g + (std::size_t(gy) * glyphWidth[c] + gx) * 2, 2);
          // Key pixels are not copied, so a glyph that kerning pulls over its neighbour does not
          // wipe out that neighbour's ink.
          if (v != colourKey) *d = v;
        }
      }
    // The furthest column reached so far; a later, narrower glyph that overlaps must not reduce
    // it.
    if (g) written = std::max(written, pen + glyphWidth[c] - left);
    pen += Advance(c, p[1], spaceWidth, spacing, false);
  }
  if (!strip.Unlock()) {
    Lib2dError(LIB2D_ERR_LOCK_SURFACE, nullptr);
    return 0;
  }
  // The source starts at 0, 0 because the clipped part was never put into the strip, unlike in
  // PrintJapaneseStrip.
  return StripBlit(left, top, std::min({written, b[1] - left, strip_w}), rows, 0, 0);
}

int CLib2dFont::StripBlit(int left, int top, int w, int rows, int srcX, int srcY) {
  // Software rendering places the strip one row lower; stripDest keeps the position without that
  // shift.
  const int down = Software() ? 1 : 0;
  stripDest[0] = left;
  stripDest[1] = top;
  stripDest[2] = left + std::max(0, w);
  stripDest[3] = top + rows;
  if (w <= 0 || rows <= 0 || !g_D3D.m_pRender) return 1;
  RECT src{srcX, srcY, srcX + w, srcY + rows};
  RECT dst{left, top + down, left + w, top + rows + down};
  // DDBLT_KEYSRC uses the colour key MakeStrip set on the surface. The result is not looked at, so
  // a failed blit still returns 1.
  g_D3D.m_pRender->Blt(&dst, stripSurface, &src, DDBLT_KEYSRC | DDBLT_WAIT, nullptr);
  return 1;
}

int CLib2dFont::PrintSoftware(const unsigned char* p, int x, int y, int spaceWidth, int spacing) {
  lib2d::BackBufferLock back;
  if (!back.Base()) return 1;
  int b[4];
  ScreenClip(clip, b);
  const int bpp = BytesPerPixel();
  for (int pen = x; *p && pen < b[1]; ++p) {
    const int c = *p;
    if (const std::uint8_t* g = c == ' ' ? nullptr : Glyph(c)) {
      for (int gy = std::max(0, b[2] - y); gy < glyphHeight && y + gy < b[3]; ++gy)
        for (int gx = std::max(0, b[0] - pen); gx < glyphWidth[c] && pen + gx < b[1]; ++gx) {
          const std::uint8_t v = g[(std::size_t(gy) * glyphWidth[c] + gx) * bpp];
          // Pixel value 0 is the transparent one here.
          if (!v) continue;
          // With colour the byte is a palette index turned into a 16-bit pixel; without it the
          // frame buffer takes the byte itself, so the address is counted in bytes.
          if (g_D3D.m_bColor) *back.At(pen + gx, y + gy) = colourTable[v];
          else reinterpret_cast<std::uint8_t*>(back.Base())[std::size_t(y + gy) * back.Pitch() + pen + gx] = v;
        }
    }
    pen += Advance(c, p[1], spaceWidth, spacing, true);
  }
  return 1;
}

// --- spaced and fixed-pitch strings ---------------------------------------------------------

int CLib2dFont::PrintSpaced(char* text, int x, int y, int spaceWidth, int gap) {
  const int gate = DrawGate(text);
  if (gate >= 0) return gate;
  CatchUpRestore();
  return PrintCells(reinterpret_cast<const unsigned char*>(text), x, y, spaceWidth, gap, -1);
}

int CLib2dFont::PrintFixedPitch(char* text, int x, int y, int tighten) {
  const int gate = DrawGate(text);
  if (gate >= 0) return gate;
  CatchUpRestore();
  // tighten must not exceed cellWidth, because PrintCells takes a negative cell as the sign for
  // proportional spacing.
  return PrintCells(reinterpret_cast<const unsigned char*>(text), x, y, 0, 0, cellWidth - tighten);
}

// Lays the string out column by column: `cell` < 0 spaces glyphs at their own width followed
// by `gap` columns, else centres each in a cell of that many columns. Columns left of the
// screen are passed over; the rest go into the strip (hardware) or the frame buffer.
int CLib2dFont::PrintCells(const unsigned char* p, int x, int y, int spaceWidth, int gap, int cell) {
  // Only the screen limits these strings, not the clip rectangle. With y = -3, glyphHeight 16 and
  // 480 lines, 16 - 3 = 13 rows remain.
  const int rows = std::min(g_D3D.m_iHeight - y, glyphHeight) - std::max(0, -y);
  if (rows <= 0 || lib2d::ScreenLayout(g_D3D) == Layout::k32) return 1;
  const bool software = Software();
  const int start = std::max(0, x), row0 = std::max(0, -y);
  const int bpp = BytesPerPixel();
  // Only one of the two locks is taken, depending on the mode, and it lasts until the function
  // ends or the strip is unlocked.
  std::unique_ptr<lib2d::SurfaceLock> strip;
  std::unique_ptr<lib2d::BackBufferLock> back;
  if (software) {
    back = std::make_unique<lib2d::BackBufferLock>();
    if (!back->Base()) return 1;
  } else {
    if (!stripSurface) return 1;
    strip = std::make_unique<lib2d::SurfaceLock>(stripSurface);
    if (!strip->Bits()) {
      Lib2dError(LIB2D_ERR_LOCK_SURFACE, nullptr);
      return 0;
    }
  }
  const int limit = std::min(g_D3D.m_iWidth - start, software ? g_D3D.m_iWidth : strip->Width());
  int used = 0;  // columns from x on
  // One column: glyph column gx of c, or the key when g is null.
  auto column = [&](const std::uint8_t* g, int c, int gx) {
    const int sx = x + used - start;
    // Counted even for a column that is not drawn, so text starting left of the screen keeps its
    // layout.
    ++used;
    if (x + used - 1 < 0 || sx >= limit) return;
    for (int r = row0; r < row0 + rows && r < (software ? glyphHeight : strip->Height()); ++r) {
      // In the strip each column is written over its rows, with the key where there is no glyph,
      // so no clearing pass is needed beforehand.
      std::uint16_t v = std::uint16_t(colourKey);
      if (g) {
        const std::uint8_t* px = g + (std::size_t(r) * glyphWidth[c] + gx) * bpp;
        v = bpp == 2 ? std::uint16_t(px[0] | (px[1] << 8)) : px[0];
      }
      if (software) {
        if (g && v && g_D3D.m_bColor) *back->At(start + sx, y + r) = colourTable[v & 0xFF];
        else if (g && v) reinterpret_cast<std::uint8_t*>(back->Base())[std::size_t(y + r) * back->Pitch() + start + sx] = std::uint8_t(v);
      } else {
        std::memcpy(strip->Bits() + std::size_t(r - row0) * std::size_t(strip->Pitch()) + std::size_t(sx) * 2, &v, 2);
      }
    }
  };
  for (; *p; ++p) {
    const int c = *p;
    const std::uint8_t* g = c == ' ' ? nullptr : Glyph(c);
    if (c != ' ' && !g) continue;  // no glyph, no room
    if (cell < 0) {
      const int n = g ? glyphWidth[c] : spaceWidth;
      for (int i = 0; i < n; ++i) column(g, c, i);
      if (g)
        for (int i = 0; i < gap; ++i) column(nullptr, 0, 0);
    } else if (!g) {
      for (int i = 0; i < cell; ++i) column(nullptr, 0, 0);
    } else {
      const int d = cell - glyphWidth[c];
      // Plain division would round a negative value towards zero. For a glyph of 10 in a cell of
      // 7, d is -3 and pad is -2, so glyph columns 2 to 8 are shown: two are cut on the left and
      // one on the right.
      const int pad = d >= 0 ? d / 2 : -((-d + 1) / 2);  // towards minus infinity
      for (int i = 0; i < cell; ++i) {
        const int gx = i - pad;
        column(gx >= 0 && gx < glyphWidth[c] ? g : nullptr, c, gx);
      }
    }
    if (x + used >= g_D3D.m_iWidth) break;
  }
  if (software) return 1;
  if (!strip->Unlock()) {
    Lib2dError(LIB2D_ERR_LOCK_SURFACE, nullptr);
    return 0;
  }
  // Negative when the whole string ends left of the screen; StripBlit then draws nothing and
  // returns 1.
  const int w = std::min(x + used, g_D3D.m_iWidth) - start;
  return StripBlit(start, y + row0, std::min(w, limit), rows, 0, 0);
}
