// CLib2dFont: construction, loading from every source, cutting grids, kerning and the strip.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/display/d3d/d3d_interface.h"
#include "engine/display/lib2d/file_bytes.h"
#include "engine/display/lib2d/font_cache.h"
#include "engine/display/lib2d/lib2d_errors.h"
#include "engine/display/lib2d/lib2d_font.h"
#include "engine/display/lib2d/picture.h"
#include "engine/display/lib2d/pixel_format.h"
#include "engine/display/lib2d/surface_lock.h"
#include "platform/directx/ddraw_util.h"

namespace {

// Full blue with no red or green in 5-6-5.
constexpr std::uint16_t kPictureKey = 0x001F;

std::uint16_t PaletteRgb565(const std::uint8_t* e) {
  // Keeps the top 5, 6 and 5 bits: 255, 128, 0 gives 0xF800 | 0x0400 = 0xFC00.
  return std::uint16_t(((e[0] & 0xF8) << 8) | ((e[1] & 0xFC) << 3) | (e[2] >> 3));
}

// A grid fits its picture by shape: every row of cells and every column of them.
bool GridFits(int width, int rows, int cellW, int cellH, int columns, int count, int firstChar) {
  if (cellW <= 0 || cellH <= 0 || columns <= 0 || count < 0 || firstChar < 0 || firstChar + count > 256) return false;
  // Rounds up so a partly filled last row counts: 97 characters in 16 columns need 7 rows.
  const long long grid_rows = (count + columns - 1) / columns;
  return (long long)columns * cellW <= width && grid_rows * cellH <= rows;
}

// Codes from 0xC0 up are taken as accented letters, with the lower-case ones starting at 0xE0.
bool IsLetter(int c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 0xC0; }
bool IsLower(int c) { return (c >= 'a' && c <= 'z') || c >= 0xE0; }
bool IsUpper(int c) { return (c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDF); }

}  // namespace

CLib2dFont::CLib2dFont() : restoreSeen_(lib2d::SurfaceRestoreCount()) {
  lib2d::ResetSurfaceDescription();
  // Sets the glyph offsets to -1, so Glyph returns null until something is loaded.
  Unload();
}

void CLib2dFont::CatchUpRestore() {
  const std::uint32_t now = lib2d::SurfaceRestoreCount();
  // Each font compares its own copy of the restore count, so the work below is done once per
  // change, when the font is next used.
  if (restoreSeen_ == now) return;
  restoreSeen_ = now;
  if (!stripSurface || !lib2d::RestoreIfLost(stripSurface)) return;
  lib2d::SurfaceLock lock(stripSurface);
  if (!lock.Bits()) return;
  // The surface memory may have moved and its pitch changed, so both are taken anew. For a font
  // with a strip, dataSize holds the pitch.
  stripBits = lock.Bits();
  dataSize = std::int32_t(lock.Pitch());
}

CLib2dFont::~CLib2dFont() {
  // Only the Japanese kinds hold a reference in the shared cache; the last one dropped frees the
  // entry.
  if (kind == FONT_JAPANESE || kind == FONT_JAPANESE_STRIP) lib2d::DropJapaneseEntry(japaneseEntry);
  japaneseEntry = nullptr;
  Unload();
}

void CLib2dFont::Unload() {
  delete[] glyphData;
  glyphData = nullptr;
  SafeRelease(stripSurface);
  delete[] kernKeys;
  delete[] kernValues;
  delete[] kernIndex;
  kernKeys = kernValues = kernIndex = nullptr;
  kernCount = 0;
  glyphCount = cellWidth = glyphHeight = 0;
  // kind, colourKey and the glyph widths are left alone here; the offset of -1 is what makes a
  // glyph unusable.
  std::fill(std::begin(glyphOffset), std::end(glyphOffset), -1);
}

void CLib2dFont::SetClipRect(int x0, int x1, int y0, int y1) {
  clip[0] = x0;
  clip[1] = x1;
  clip[2] = y0;
  clip[3] = y1;
}

int CLib2dFont::GetHeight() { return glyphHeight; }

int CLib2dFont::Load(char* name, int cellW, int cellH, int columns, int count, int firstChar, int options,
                     int style) {
  // A Japanese font loaded again keeps no reference to its former entry.
  if (kind == FONT_JAPANESE || kind == FONT_JAPANESE_STRIP) lib2d::DropJapaneseEntry(japaneseEntry);
  // Cleared before loading, so a load that fails leaves no pointer to an entry the font no longer
  // counts on.
  japaneseEntry = nullptr;
  Unload();
  const std::string upper = lib2d::UpperCase(name ? name : "");
  // For Japanese fonts cellH carries the font number, not a height.
  if (style & FONT_STYLE_JAPANESE) return LoadJapanese(upper.c_str(), cellH, options);
  const int size_argument = cellH;
  // The name picks the source: a picture, a compiled font file, or, when it has no dot, a face
  // name for GDI.
  int result;
  if (upper.find(".PCX") != std::string::npos)
    result = LoadPicture(upper.c_str(), cellW, cellH, columns, count, firstChar);
  else if (upper.find(".FNT") != std::string::npos)
    result = LoadFnt(upper.c_str(), options);
  else if (upper.find('.') == std::string::npos)
    result = LoadGdi(upper.c_str(), cellW, cellH, columns, count, firstChar, options, style);
  else {
    Lib2dError(LIB2D_ERR_FONT_FILE, upper.c_str());  // neither a picture nor a font file
    return 0;
  }
  if (!result) return 0;
  // Kerning is measured before the file is written so that the pairs go into it.
  if (options & FONT_OPT_KERNING) MeasureKerning(upper.c_str());
  if (options & FONT_OPT_WRITE_FNT) {
    char file[400];
    std::snprintf(file, sizeof file, "%s%d%c%s", lib2d::UpToFirstDot(upper).c_str(), size_argument, lib2d::StyleLetter(style),
                  ".fnt");
    std::vector<std::uint8_t> bytes;
    lib2d::EncodeFontFile(*this, &bytes);
    lib2d::WriteWholeFile(file, bytes);  // a folder that takes no files only loses the cache
  }
  stripBits = nullptr;
  if (kind == FONT_PICTURE16) {
    // Picture glyphs stay in 5-6-5 until here, so a written font file does not depend on the
    // display. A 32-bit screen keeps 5-6-5.
    const lib2d::Layout layout = lib2d::ScreenLayout(g_D3D);
    auto* p = reinterpret_cast<std::uint16_t*>(glyphData);
    // dataSize still counts glyph bytes at this point; MakeStrip below replaces it with the
    // strip's pitch, so this loop has to run first.
    for (int i = 0; i < dataSize / 2; ++i) {
      std::uint16_t v;
      std::memcpy(&v, &p[i], 2);
      v = std::uint16_t(lib2d::From565(v, layout == lib2d::Layout::k32 ? lib2d::Layout::k565 : layout));
      std::memcpy(&p[i], &v, 2);
    }
    // The key must be converted with the pixels, or the comparison in PrintIntoStrip would no
    // longer find the transparent ones.
    colourKey = lib2d::From565(std::uint16_t(colourKey), layout == lib2d::Layout::k32 ? lib2d::Layout::k565 : layout);
  }
  if ((kind == FONT_PICTURE16 || kind == FONT_COVERAGE_STRIP) && !MakeStrip()) return 0;
  return 1;
}

// Common tail of the sources that are cut from a grid or read whole: no strip yet, the clip
// rectangle of the screen, and a display layer that can make surfaces.
static bool FontSourceReady(CLib2dFont* f) {
  f->stripSurface = nullptr;
  f->SetClipRect(0, g_D3D.m_iWidth, 0, g_D3D.m_iHeight);
  if (!g_D3D.m_pDD) {
    Lib2dError(LIB2D_ERR_FONT_NO_D3D, nullptr);
    return false;
  }
  return true;
}

int CLib2dFont::LoadJapanese(const char* upper, int fontNumber, int options) {
  std::vector<std::uint8_t> record;
  // A missing record file leaves the record as unloading left it; a damaged one is refused.
  if (lib2d::ReadWholeFile(upper, &record) && !lib2d::DecodeFontRecord(record, this)) {
    Lib2dError(LIB2D_ERR_FONT_FILE, upper);
    return 0;
  }
  // The record may state a kerning count, but its tables are not read, so the count is cleared
  // together with the pointers. Unload has already freed the earlier arrays.
  kernCount = 0;
  kernIndex = nullptr;
  stripSurface = nullptr;
  glyphData = nullptr;
  kind = (options & FONT_OPT_STRIP) ? FONT_JAPANESE_STRIP : FONT_JAPANESE;
  if (kind == FONT_JAPANESE_STRIP) {
    // MakeStrip sets this key only for coverage strips, so it is chosen here, before the surface
    // gets it.
    colourKey = g_D3D.m_iBpp == 32 ? 0xFF00FFu : 0x781Fu;
    // A strip needs a glyphHeight above 0, which here can only come from the record file; without
    // that file this fails.
    if (!MakeStrip()) return 0;
  }
  if (stJapaneseEntry* e = lib2d::FindJapaneseEntry(fontNumber)) {
    // Fonts with the same number share one entry, and DropJapaneseEntry counts it down again.
    ++e->refCount;
    japaneseEntry = e;
    return 1;
  }
  // Tested before the file is read, so adding the new entry below cannot fail.
  if (lib2d::JapaneseCacheCount() >= lib2d::kJapaneseCacheSize) {
    Lib2dError(LIB2D_ERR_MEMORY, nullptr);
    return 0;
  }
  char path[64];
  std::snprintf(path, sizeof path, "menu\\fonts\\font%dj.fon", fontNumber);
  std::vector<std::uint8_t> bytes;
  stJapaneseEntry* e = lib2d::ReadWholeFile(path, &bytes) ? lib2d::DecodeGlyphFile(bytes, fontNumber) : nullptr;
  // The kind is already Japanese while japaneseEntry is null. DropJapaneseEntry accepts null, so
  // the font can still be loaded again or destroyed.
  if (!e) {
    Lib2dError(LIB2D_ERR_FONT_FILE, upper);
    return 0;
  }
  lib2d::AddJapaneseEntry(e);
  japaneseEntry = e;
  return 1;
}

int CLib2dFont::LoadPicture(const char* upper, int cellW, int cellH, int columns, int count, int firstChar) {
  lib2d::Picture pic;
  if (!lib2d::LoadPicture(upper, false, &pic)) {
    Lib2dError(LIB2D_ERR_FONT_FILE, upper);
    return 0;
  }
  // CutGrid reads the picture without bounds checks and depends on this test.
  if (!GridFits(pic.width, pic.height, cellW, cellH, columns, count, firstChar)) {
    Lib2dError(LIB2D_ERR_PARAMETERS, upper);
    return 0;
  }
  const bool software = g_D3D.m_iRenderMode == D3DMODE_SOFTWARE;
  const int bpp = software ? 1 : 2;
  kind = software ? FONT_PICTURE8 : FONT_PICTURE16;
  // Software glyphs stay palette indices with 0 as transparent; hardware glyphs become 16-bit
  // pixels with a key colour.
  colourKey = software ? 0 : kPictureKey;
  const lib2d::Layout layout = lib2d::ScreenLayout(g_D3D);
  if (software && g_D3D.m_bColor)
    for (int i = 0; i < 256; ++i)
      colourTable[i] = std::uint16_t(lib2d::From565(PaletteRgb565(&pic.palette[i * 3]),
                                                    layout == lib2d::Layout::k32 ? lib2d::Layout::k565 : layout));
  // The first plane of each row, converted to the glyphs' pixels.
  std::vector<std::uint8_t> grid(std::size_t(pic.width) * pic.height * bpp);
  for (int y = 0; y < pic.height; ++y)
    for (int x = 0; x < pic.width; ++x) {
      // The planes of a row lie one after another, so a row spans pitch times planes bytes and
      // only its first part is read.
      const std::uint8_t i = pic.pixels[std::size_t(y) * pic.pitch * pic.planes + x];
      std::uint8_t* out = &grid[(std::size_t(y) * pic.width + x) * bpp];
      if (software) {
        *out = i;
      } else {
        const std::uint16_t v = i == 0 ? kPictureKey : PaletteRgb565(&pic.palette[i * 3]);
        std::memcpy(out, &v, 2);
      }
    }
  if (!FontSourceReady(this)) return 0;
  return CutGrid(grid.data(), bpp, pic.width * bpp, cellW, cellH, columns, count, firstChar) ? 1 : 0;
}

int CLib2dFont::LoadFnt(const char* upper, int options) {
  std::vector<std::uint8_t> bytes;
  if (!lib2d::ReadWholeFile(upper, &bytes)) {
    Lib2dError(LIB2D_ERR_FONT_FILE, upper);
    return 0;
  }
  if (!lib2d::DecodeFontFile(bytes, this)) {
    // Decoding may have stopped halfway with kerning arrays already allocated, and this frees
    // them.
    Unload();  // whatever the damaged file gave is dropped
    Lib2dError(LIB2D_ERR_FONT_FILE, upper);
    return 0;
  }
  japaneseEntry = nullptr;
  // Both kinds use the same coverage bytes; only the way they are drawn differs.
  if (kind == FONT_COVERAGE && (options & FONT_OPT_STRIP)) kind = FONT_COVERAGE_STRIP;
  return 1;  // the file's clip rectangle stays
}

int CLib2dFont::LoadGdi(const char* upper, int cellW, int cellH, int columns, int count, int firstChar, int options,
                        int style) {
  int bitmap_w = 0, bitmap_h = 0;
  if (columns <= 0 || count < 0 || firstChar < 0 || firstChar + count > 256) {
    Lib2dError(LIB2D_ERR_PARAMETERS, upper);
    return 0;
  }
  // RenderGdiFont takes a writable string, so the name is copied with its terminating zero.
  std::vector<char> face(upper, upper + std::strlen(upper) + 1);
  if (!RenderGdiFont(face.data(), &cellW, &cellH, columns, count, firstChar, &bitmap_w, &bitmap_h, style)) return 0;
  kind = (options & FONT_OPT_STRIP) ? FONT_COVERAGE_STRIP : FONT_COVERAGE;
  colourKey = 0;
  // Tested after rendering because the cell size may have been changed through the pointers.
  if (!GridFits(bitmap_w, bitmap_h, cellW, cellH, columns, count, firstChar)) {
    Lib2dError(LIB2D_ERR_PARAMETERS, upper);
    return 0;
  }
  // The rendered sheet arrives in glyphData. It is copied out and freed because CutGrid puts the
  // packed glyphs there.
  std::vector<std::uint8_t> bitmap(glyphData, glyphData + std::size_t(bitmap_w) * bitmap_h);
  delete[] glyphData;
  glyphData = nullptr;
  if (!FontSourceReady(this)) return 0;
  return CutGrid(bitmap.data(), 1, bitmap_w, cellW, cellH, columns, count, firstChar) ? 1 : 0;
}

bool CLib2dFont::CutGrid(const std::uint8_t* picture, int bpp, int pitch, int cellW, int cellH, int columns,
                         int count, int firstChar) {
  glyphHeight = cellH;
  std::fill(std::begin(glyphWidth), std::end(glyphWidth), 0);
  // A cell of 7 columns is handled as 8; the added column is filled with the clear value.
  const int even = (cellW + 1) & ~1;
  const std::uint16_t clear = bpp == 2 ? std::uint16_t(colourKey) : 0;
  std::vector<std::uint16_t> cell(std::size_t(even) * cellH);
  std::vector<std::uint8_t> packed;
  for (int i = 0; i < count; ++i) {
    const int c = firstChar + i;
    const int x0 = (i % columns) * cellW, y0 = (i / columns) * cellH;
    glyphOffset[c] = int(packed.size());
    // Start values that mean no ink seen; a blank cell keeps right_col at -1, gets width 0 and so
    // has no glyph.
    int left = even, right_col = -1;
    for (int y = 0; y < cellH; ++y)
      for (int x = 0; x < even; ++x) {
        std::uint16_t v = clear;
        if (x < cellW) {
          const std::uint8_t* p = picture + std::size_t(y0 + y) * pitch + std::size_t(x0 + x) * bpp;
          v = bpp == 2 ? std::uint16_t(p[0] | (p[1] << 8)) : p[0];
        }
        cell[std::size_t(y) * even + x] = v;
        if (v != clear) {
          left = std::min(left, x);
          right_col = std::max(right_col, x);
        }
      }
    if (right_col < 0) continue;
    int width = right_col - left + 1;
    if (width & 1) {  // widths stay even: the column comes back on the right while there is one
      // Ink in columns 3 to 5 becomes 3 to 6. In a cell of 8, ink in 5 to 7 has no room on the
      // right and becomes 4 to 7. left cannot fall below 0, since ink over the whole even cell has
      // an even width already.
      if (right_col < even - 1) ++right_col;
      else --left;
      ++width;
    }
    for (int y = 0; y < cellH; ++y)
      for (int x = left; x < left + width; ++x) {
        const std::uint16_t v = cell[std::size_t(y) * even + x];
        // Low byte first, the order in which the drawing code puts the pixels together again.
        packed.push_back(std::uint8_t(v));
        if (bpp == 2) packed.push_back(std::uint8_t(v >> 8));
      }
    glyphWidth[c] = width;
    ++glyphCount;
  }
  cellWidth = even;
  dataSize = int(packed.size());
  glyphData = new std::uint8_t[packed.size() + 1];
  std::memcpy(glyphData, packed.data(), packed.size());
  return true;
}

namespace {

// The smallest row gap between glyphs a and b, at most a's width.
int PairGap(const CLib2dFont& f, int a, int b) {
  // Works row by row: blank columns right of a's ink plus blank columns left of b's. With a 8
  // wide, its last ink in column 5 and one blank column in b, the row's gap is 1 + 8 - 6 = 3. Rows
  // where a is blank give at least wa and so change nothing.
  const int bpp = f.BytesPerPixel(), wa = f.glyphWidth[a], wb = f.glyphWidth[b];
  const std::uint8_t* ga = f.Glyph(a);
  const std::uint8_t* gb = f.Glyph(b);
  auto px = [&](const std::uint8_t* g, int w, int x, int y) -> int {
    const std::uint8_t* p = g + (std::size_t(y) * w + x) * bpp;
    return bpp == 2 ? p[0] | (p[1] << 8) : p[0];
  };
  auto ink = [&](int v) { return bpp == 2 ? std::uint32_t(v) != f.colourKey : v != 0; };
  int gap = wa;
  for (int y = 0; y < f.glyphHeight; ++y) {
    int r = 0;
    for (int x = wa - 1; x >= 0; --x)
      if (ink(px(ga, wa, x, y))) {
        r = x + 1;
        break;
      }
    int l = 0;
    while (l < wb && !ink(px(gb, wb, l, y))) ++l;
    if (bpp == 1) {
      const int sa = std::int8_t(r > 0 ? px(ga, wa, r - 1, y) : 0);
      const int sb = std::int8_t(l < wb ? px(gb, wb, l, y) : 0);
      // Two faint edge pixels that together reach at most 15 look lighter than solid ink, so the
      // row counts as one column wider.
      if (sa + sb >= 0 && sa + sb <= 15) ++l;
    }
    gap = std::min(gap, l + wa - r);
  }
  return gap;
}

}  // namespace

void CLib2dFont::MeasureKerning(const char* upper) {
  std::vector<int> gaps(65536, -1);
  int counters[256] = {};
  for (int a = 0; a < 256; ++a)
    for (int b = 0; b < 256; ++b) {
      // Pairs of a lower-case letter followed by a capital are not measured and keep the usual
      // distance.
      if (!Glyph(a) || !Glyph(b) || !IsLetter(a) || !IsLetter(b) || (IsLower(a) && IsUpper(b))) continue;
      const int g = PairGap(*this, a, b);
      gaps[std::size_t(a * 256 + b)] = g;
      if (g >= 0 && g < 256) ++counters[g];
    }
  // The most frequent gap becomes the common distance; on a tie the smaller one stays. Only
  // differences from it are stored as pairs.
  globalDistance = 0;
  for (int g = 1; g < 256; ++g)
    if (counters[g] > counters[globalDistance]) globalDistance = g;
  std::string report = "# Global distance = " + std::to_string(globalDistance) + "\n\n";
  std::vector<std::int32_t> keys, values;
  const bool halves = g_D3D.m_iRenderMode == D3DMODE_SOFTWARE && !g_D3D.m_bColor;
  // Going through the keys in order yields the ascending table KernValue needs.
  for (int key = 0; key < 65536; ++key) {
    if (gaps[std::size_t(key)] < 0) continue;
    // With a common distance of 3, a pair 5 apart gets -2 and moves closer together.
    const int adjust = globalDistance - gaps[std::size_t(key)];
    if (adjust == 0) continue;
    char line[32];
    std::snprintf(line, sizeof line, "%c%c %d\n", char(key >> 8), char(key & 0xFF), adjust);
    report += line;
    if ((key >> 8) >= 0x21) {
      keys.push_back(key);
      // Advance halves the value again wherever it is doubled here: -2 is stored as -4 and used as
      // -2.
      values.push_back(halves ? adjust : 2 * adjust);
    }
  }
  lib2d::WriteWholeFile(lib2d::UpToFirstDot(upper) + ".cfg", std::vector<std::uint8_t>(report.begin(), report.end()),
                        true);
  if (keys.empty()) return;
  kernCount = int(keys.size());
  kernKeys = new std::int32_t[keys.size() + 1];
  kernValues = new std::int32_t[keys.size() + 1];
  kernIndex = new std::int32_t[256];
  std::copy(keys.begin(), keys.end(), kernKeys);
  std::copy(values.begin(), values.end(), kernValues);
  kernKeys[kernCount] = kernValues[kernCount] = 0;
  std::fill(kernIndex, kernIndex + 256, -1);
  // Runs backwards so that the lowest position, the first pair of each left character, is the one
  // that remains.
  for (int i = kernCount - 1; i >= 0; --i) kernIndex[kernKeys[i] >> 8] = i;
}

bool CLib2dFont::MakeStrip() {
  if (!g_D3D.m_pDD || glyphHeight <= 0 || g_D3D.m_iWidth <= 0) {
    Lib2dError(LIB2D_ERR_CREATE_SURFACE, nullptr);
    return false;
  }
  DDSURFACEDESC2 d{};
  d.dwSize = sizeof d;
  // No pixel format is asked for, so DirectDraw gives the strip the display's own. It is as wide
  // as the screen and one glyph high, which is why callers cut text at the strip's width.
  d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT;
  d.dwWidth = DWORD(g_D3D.m_iWidth);
  d.dwHeight = DWORD(glyphHeight);
  d.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN | DDSCAPS_SYSTEMMEMORY;
  if (FAILED(g_D3D.m_pDD->CreateSurface(&d, &stripSurface, nullptr)) || !stripSurface) {
    stripSurface = nullptr;
    Lib2dError(LIB2D_ERR_CREATE_SURFACE, nullptr);
    return false;
  }
  if (kind == FONT_COVERAGE_STRIP) colourKey = g_D3D.m_iBpp == 32 ? 0xFF00FFu : 0x781Fu;
  // Equal low and high values make a single transparent colour.
  DDCOLORKEY key{colourKey, colourKey};
  stripSurface->SetColorKey(DDCKEY_SRCBLT, &key);
  // Locked only to learn the address and pitch.
  lib2d::SurfaceLock lock(stripSurface);
  if (!lock.Bits()) {
    Lib2dError(LIB2D_ERR_LOCK_SURFACE, nullptr);
    return false;
  }
  stripBits = lock.Bits();
  // From here on dataSize is the strip's pitch and no longer the size of glyphData.
  dataSize = int(lock.Pitch());
  if (!lock.Unlock()) {
    Lib2dError(LIB2D_ERR_LOCK_SURFACE, nullptr);
    return false;
  }
  const std::int32_t source[4] = {0, 0, 0, glyphHeight};
  std::copy(source, source + 4, stripSource);
  return true;
}
