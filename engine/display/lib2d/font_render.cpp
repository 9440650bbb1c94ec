// The font rasterisers: a TrueType face rendered into the coverage grid of a font, and the
// tool that writes the Japanese glyph file. Glyphs are drawn off-screen through the GDI text
// stand-in; only the bitmaps and files they give are fixed.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/display/d3d/d3d_interface.h"
#include "engine/display/d3d/screenshot.h"
#include "engine/display/lib2d/lib2d_errors.h"
#include "engine/display/lib2d/lib2d_font.h"
#include "engine/display/lib2d/surface_lock.h"
#include "platform/directx/ddraw_util.h"
#include "platform/gdi/gdi.h"
#include "platform/win32/path_resolver.h"

namespace {

std::string& JapaneseOutput() {
  static std::string path = "menu\\fonts\\font%dj.fon";
  return path;
}
std::string& JapaneseFace() {
  static std::string face = "VL Gothic";
  return face;
}

// The square glyphs are drawn into, white on black, with a device context over it.
class DrawingArea {
 public:
  DrawingArea(int width, int height, HFONT font)
      : width_(std::max(1, width)), height_(std::max(1, height)), pixels_(std::size_t(width_) * height_) {
    // The context draws straight into pixels_ at two bytes per pixel, so the vector must not be
    // resized while dc_ lives.
    dc_ = CreatePixelDC(pixels_.data(), width_, height_, width_ * 2);
    SelectObject(dc_, font);
    SetBkMode(dc_, TRANSPARENT);
    SetTextColor(dc_, RGB(255, 255, 255));
  }
  ~DrawingArea() { DeleteDC(dc_); }
  DrawingArea(const DrawingArea&) = delete;
  DrawingArea& operator=(const DrawingArea&) = delete;

  // Wipes the previous glyph first, because Ink and At read whatever the grid holds. `length`
  // counts bytes, so a double-byte character passes 2 and no terminator is needed.
  void Draw(const char* text, int length, int shift_up) {
    std::fill(pixels_.begin(), pixels_.end(), 0);
    TextOutA(dc_, 0, -shift_up, text, length);
  }
  int Advance(const char* text, int length) {
    SIZE s{};
    GetTextExtentPoint32A(dc_, text, length, &s);
    return s.cx;
  }
  std::uint16_t At(int x, int y) const { return pixels_[std::size_t(y) * width_ + x]; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  // Ink bounds within the first `square` columns and rows; false when there is none.
  bool Ink(int square, int* x0, int* x1, int* y0, int* y1) const {
    // The outputs are written only once ink is found, so callers may read them only after true.
    bool any = false;
    for (int y = 0; y < std::min(square, height_); ++y)
      for (int x = 0; x < std::min(square, width_); ++x)
        if (At(x, y)) {
          *x0 = any ? std::min(*x0, x) : x;
          *x1 = any ? std::max(*x1, x) : x;
          *y0 = any ? std::min(*y0, y) : y;
          *y1 = any ? std::max(*y1, y) : y;
          any = true;
        }
    return any;
  }

 private:
  // Declared before pixels_ because members initialise in this order and the size of pixels_ is
  // computed from them.
  int width_, height_;
  std::vector<std::uint16_t> pixels_;
  HDC dc_ = nullptr;
};

// A negative height asks GDI for character height, not cell height. It is scaled by the desktop's
// aspect: size 12 at 1024 by 768 gives 16, as does the 4:3 fallback for an unset desktop size. The
// caller deletes the font.
HFONT MakeFont(const char* face, int size, int style, BYTE charset) {
  LOGFONTA lf{};
  const int dw = g_D3D.m_iDesktopWidth > 0 ? g_D3D.m_iDesktopWidth : 4;
  const int dh = g_D3D.m_iDesktopHeight > 0 ? g_D3D.m_iDesktopHeight : 3;
  lf.lfHeight = -MulDiv(size, dw, dh);
  lf.lfWeight = (style & FONT_STYLE_BOLD) ? FW_BOLD : FW_DONTCARE;
  lf.lfItalic = (style & FONT_STYLE_ITALIC) ? 1 : 0;
  lf.lfUnderline = (style & FONT_STYLE_UNDERLINE) ? 1 : 0;
  lf.lfStrikeOut = (style & FONT_STYLE_STRIKEOUT) ? 1 : 0;
  lf.lfCharSet = charset;
  lf.lfQuality = ANTIALIASED_QUALITY;
  std::strncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
  return CreateFontIndirectA(&lf);
}

// The low five bits of this 5-6-5 layout are what lib2d::CoverageOf reads later. Gives null
// without a DirectDraw object or when creation fails; otherwise the caller releases the surface.
IDirectDrawSurface4* MakeGridSurface(int width, int height) {
  DDSURFACEDESC2 d{};
  d.dwSize = sizeof d;
  d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
  d.dwWidth = DWORD(width);
  d.dwHeight = DWORD(height);
  d.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY;
  d.ddpfPixelFormat.dwSize = sizeof d.ddpfPixelFormat;
  d.ddpfPixelFormat.dwFlags = DDPF_RGB;
  d.ddpfPixelFormat.dwRGBBitCount = 16;
  d.ddpfPixelFormat.dwRBitMask = 0xF800;
  d.ddpfPixelFormat.dwGBitMask = 0x07E0;
  d.ddpfPixelFormat.dwBBitMask = 0x001F;
  IDirectDrawSurface4* s = nullptr;
  if (!g_D3D.m_pDD || FAILED(g_D3D.m_pDD->CreateSurface(&d, &s, nullptr))) return nullptr;
  return s;
}

// Cell measures of a face: B columns (even) and C rows (even), glyphs shifted up by `top`.
bool MeasureCell(DrawingArea* area, int size, int firstChar, int count, int* b, int* c, int* top) {
  int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  bool any = false;
  for (int ch = firstChar; ch < firstChar + count; ++ch) {
    const char s[1] = {char(ch)};
    area->Draw(s, 1, 0);
    int a0, a1, b0, b1;
    if (!area->Ink(2 * size, &a0, &a1, &b0, &b1)) continue;
    x0 = any ? std::min(x0, a0) : a0;
    x1 = any ? std::max(x1, a1) : a1;
    y0 = any ? std::min(y0, b0) : b0;
    y1 = any ? std::max(y1, b1) : b1;
    any = true;
  }
  // Sizes round up to even, and rows keep at least one blank: ink up to column 12 gives 14
  // columns, 15 ink rows give 16, and 16 ink rows give 18.
  if (!any) return false;
  // Cells start at the area's left edge, so they reach to the last ink column of any glyph.
  *b = (x1 + 1 + 1) & ~1;
  *top = y0;
  *c = (y1 - y0 + 1 + 2) & ~1;
  return true;
}

}  // namespace

namespace lib2d {

void SetJapaneseFontOutput(const char* pathFormat) { JapaneseOutput() = pathFormat ? pathFormat : ""; }
void SetJapaneseFontFace(const char* face) { JapaneseFace() = face ? face : ""; }

}  // namespace lib2d

// Measures the whole character range first so that one cell size fits every glyph, then draws each
// into its cell of a locked surface and reduces that surface to coverage bytes in glyphData.
// `size` goes in as the font size and comes back as the cell height. The outputs and glyphData
// change only on success, which returns 1.
int CLib2dFont::RenderGdiFont(char* face, int* cellW, int* size, int columns, int count, int firstChar,
                              int* bitmapWidth, int* bitmapHeight, int style) {
  if (!face || *size <= 0 || columns <= 0 || count <= 0) {
    Lib2dError(LIB2D_ERR_PARAMETERS, face);
    return 0;
  }
  HFONT font = MakeFont(face, *size, style, ANSI_CHARSET);
  if (!font) {
    Lib2dError(LIB2D_ERR_FONT_FILE, face);  // no face file stands for the name
    return 0;
  }
  DrawingArea area(std::max(g_D3D.m_iVisibleWidth, 4 * *size), 2 * *size, font);
  int b = 0, c = 0, top = 0;
  if (!MeasureCell(&area, *size, firstChar, count, &b, &c, &top)) {
    DeleteObject(font);
    Lib2dError(LIB2D_ERR_PARAMETERS, face);
    return 0;
  }
  // The division rounds down, so the added row takes a partly filled last line: 100 characters in
  // 16 columns need 6 + 1 = 7 rows. With 96 the seventh stays empty.
  const int grid_w = ((columns + 1) * b) & ~1, grid_h = (count / columns + 1) * c;
  IDirectDrawSurface4* surface = MakeGridSurface(grid_w, grid_h);
  int result = 0;
  if (!surface) {
    Lib2dError(LIB2D_ERR_CREATE_SURFACE, nullptr);
  } else {
    lib2d::SurfaceLock lock(surface);
    if (!lock.Bits()) {
      Lib2dError(LIB2D_ERR_LOCK_SURFACE, nullptr);
    } else {
      // The spare cells and the pitch padding are never drawn to, yet the saved picture and
      // glyphData both include them.
      std::memset(lock.Bits(), 0, std::size_t(lock.Pitch()) * grid_h);
      for (int i = 0; i < count; ++i) {
        const char s[1] = {char(firstChar + i)};
        area.Draw(s, 1, top);
        // With 16 columns and cells of 14 by 16, i = 35 falls in column 3 of row 2, at pixel 42,
        // 32.
        const int cx = (i % columns) * b, cy = (i / columns) * c;
        // Ink that fills all 2 * size rows gets a cell two rows taller than the area, so without
        // this limit At would read past pixels_.
        for (int y = 0; y < std::min(c, area.Height()); ++y)
          for (int x = 0; x < std::min(b, area.Width()); ++x)
            reinterpret_cast<std::uint16_t*>(lock.Bits() + std::size_t(cy + y) * lock.Pitch())[cx + x] = area.At(x, y);
      }
      // The picture for inspection goes where it can be written; a folder without room for it
      // changes nothing else.
      char name[300];
      // Has to come before *size is overwritten with the cell height. Only the first matching
      // style bit gives the letter, so bold italic is named B.
      std::snprintf(name, sizeof name, "%s%d%c", face, *size, lib2d::StyleLetter(style));
      SaveBmp16(reinterpret_cast<const std::uint16_t*>(lock.Bits()), int(lock.Pitch() / 2), grid_h, name);
      *cellW = b;
      *size = c;
      *bitmapWidth = int(lock.Pitch() / 2);
      *bitmapHeight = grid_h;
      // Rows stay a full pitch wide, so bitmapWidth may exceed grid_w. Full white has low bits 31,
      // and (31 + 1) / 2 = 16 is held to 15.
      delete[] glyphData;
      glyphData = new std::uint8_t[std::size_t(*bitmapWidth) * grid_h];
      for (int y = 0; y < grid_h; ++y)
        for (int x = 0; x < *bitmapWidth; ++x)
          glyphData[std::size_t(y) * *bitmapWidth + x] = std::uint8_t(
              lib2d::CoverageOf(reinterpret_cast<const std::uint16_t*>(lock.Bits() + std::size_t(y) * lock.Pitch())[x]));
      result = 1;
    }
  }
  SafeRelease(surface);
  DeleteObject(font);
  return result;
}

namespace {

// One glyph of the Japanese file: its advance, then `h` rows of `w` pixels as 1-bit rows.
void WriteGlyph(const DrawingArea& area, int square, int w, int h, int top, int rb, int empty_advance, bool wide,
                std::vector<std::uint8_t>* out) {
  // Scans the whole square rather than the cell, so the advance can exceed w when the cell was cut
  // to 32 columns.
  int last = -1;
  for (int y = 0; y < std::min(square, area.Height()); ++y)
    for (int x = 0; x < std::min(square, area.Width()); ++x)
      if (area.At(x, y)) last = std::max(last, x);
  const int advance = last >= 0 ? last + 1 : empty_advance;
  // Four bytes for each of the 256 single-byte glyphs and one for each of the 10626 double-byte
  // ones make 1024 + 10626 = 11650, the constant in lib2d::GlyphFileRest.
  if (wide) {
    for (int i = 0; i < 4; ++i) out->push_back(std::uint8_t(std::uint32_t(advance) >> (8 * i)));
  } else {
    out->push_back(std::uint8_t(std::min(advance, 255)));
  }
  // The leftmost pixel is the highest bit, but byte order depends on row size: a row with only x =
  // 0 lit is 80 00 in two bytes and 00 00 00 80 in four.
  for (int y = 0; y < h; ++y) {
    std::uint32_t bits = 0;
    for (int x = 0; x < w; ++x)
      if (top + y < area.Height() && x < area.Width() && area.At(x, top + y)) bits |= (rb == 2 ? 0x8000u : 0x80000000u) >> x;
    if (rb == 2) {
      out->push_back(std::uint8_t(bits >> 8));
      out->push_back(std::uint8_t(bits));
    } else {
      for (int i = 0; i < 4; ++i) out->push_back(std::uint8_t(bits >> (8 * i)));
    }
  }
}

// Visits 7873 + 2753 = 10626 codes without skipping low bytes that form no character. With the 256
// single-byte glyphs that makes the 10882 counted by lib2d::GlyphFileRest, so the ranges and that
// number must change together.
template <typename F>
void ForEachDoubleByteCode(F f) {
  for (int code = 0x813F; code <= 0x9FFF; ++code) f(code);
  for (int code = 0xE03F; code <= 0xEAFF; ++code) f(code);
}

}  // namespace

// Draws every glyph twice: the first pass joins the ink bounds of both fonts into one shared cell,
// the second writes the rows cut to it. Returns 1 only when the file was written completely.
int CLib2dFont::RenderJapaneseFont(char* /*unused1*/, int* /*unused2*/, int* size, int /*unused3*/) {
  if (!size || *size <= 0) return 0;
  const int n = *size, square = 2 * n;
  HFONT single = MakeFont(JapaneseFace().c_str(), n, 0, ANSI_CHARSET);
  HFONT sjis = MakeFont(JapaneseFace().c_str(), n, 0, SHIFTJIS_CHARSET);
  int result = 0;
  if (single && sjis) {
    DrawingArea one(square, square, single), two(square, square, sjis);
    int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    bool any = false;
    auto measure = [&](DrawingArea& a) {
      int a0, a1, b0, b1;
      if (!a.Ink(square, &a0, &a1, &b0, &b1)) return;
      x0 = any ? std::min(x0, a0) : a0;
      x1 = any ? std::max(x1, a1) : a1;
      y0 = any ? std::min(y0, b0) : b0;
      y1 = any ? std::max(y1, b1) : b1;
      any = true;
    };
    for (int code = 0; code < 256; ++code) {
      const char s[1] = {char(code)};
      one.Draw(s, 1, 0);
      measure(one);
    }
    ForEachDoubleByteCode([&](int code) {
      const char s[2] = {char(code >> 8), char(code & 0xFF)};
      two.Draw(s, 2, 0);
      measure(two);
    });
    // Rows hold at most 32 pixels.
    const int w = any ? std::min(32, x1 + 1) : 1, h = any ? std::min(32, y1 - y0 + 1) : 1, top = any ? y0 : 0;
    const int rb = lib2d::GlyphRowBytes(w);
    std::vector<std::uint8_t> out;
    // Width, height and the count of bytes that follow, each low byte first. Cells of 16 by 16
    // state 11650 + 16 * 2 * 10882 = 359874.
    for (std::uint32_t v : {std::uint32_t(w), std::uint32_t(h), lib2d::GlyphFileRest(w, h)})
      for (int i = 0; i < 4; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
    for (int code = 0; code < 256; ++code) {
      const char s[1] = {char(code)};
      one.Draw(s, 1, 0);
      WriteGlyph(one, square, w, h, top, rb, code == 32 ? n / 2 : 0, true, &out);
    }
    ForEachDoubleByteCode([&](int code) {
      const char s[2] = {char(code >> 8), char(code & 0xFF)};
      two.Draw(s, 2, 0);
      WriteGlyph(two, square, w, h, top, rb, n / 2, false, &out);
    });
    // The setting's "%d" takes the size; it is not used as a format of its own.
    std::string path = JapaneseOutput();
    const std::size_t at = path.find("%d");
    if (at != std::string::npos) path.replace(at, 2, std::to_string(n));
    if (FILE* f = std::fopen(platform::ResolvePath(path).c_str(), "wb")) {
      result = std::fwrite(out.data(), 1, out.size(), f) == out.size() ? 1 : 0;
      // Buffered bytes may reach the disk only on closing, so a failure here also means an
      // incomplete file.
      if (std::fclose(f) != 0) result = 0;
    }
  }
  if (single) DeleteObject(single);
  if (sjis) DeleteObject(sjis);
  return result;
}
