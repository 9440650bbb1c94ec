// The 2D library's files: the first byte picks the loader (0 PCX, 1 TGA, 2 ".fnt", 3 ".spr",
// 4 ".fon"), the rest is the file. What a loader accepts must stay inside the bytes it made.
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/display/lib2d/lib2d_font.h"
#include "engine/display/lib2d/lib2d_sprite.h"
#include "engine/display/lib2d/picture.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

void Pictures(const std::vector<std::uint8_t>& file, bool tga) {
  PCX_head head{};
  lib2d::Picture pic;
  bool flag = false;
  const bool ok = tga ? lib2d::DecodeTga(file, &head, &pic, &flag) : lib2d::DecodePcx(file, &head, &pic, &flag);
  if (!ok || (tga && !flag)) return;
  const std::size_t need = std::size_t(pic.pitch) * std::size_t(pic.planes) * std::size_t(pic.height);
  if (pic.width <= 0 || pic.height <= 0 || pic.pixels.size() < need) fuzz::Fail("a picture has fewer pixels than its rows");
}

void Font(const std::vector<std::uint8_t>& file) {
  CLib2dFont f;
  if (!lib2d::DecodeFontFile(file, &f)) {
    f.Unload();
    return;
  }
  for (int c = 0; c < 256; ++c) {
    const std::uint8_t* g = f.Glyph(c);
    if (!g) continue;
    const std::size_t end = std::size_t(g - f.glyphData) + std::size_t(f.glyphWidth[c]) * f.glyphHeight * f.BytesPerPixel();
    if (end > std::size_t(f.dataSize)) fuzz::Fail("a glyph reaches past the pixels");
  }
  for (int c = 0; c < 256 && f.kernCount; ++c) {
    char text[3] = {char(c), 'A', 0};
    f.GetTextWidth(text, 3, 1);  // walks the kerning tables
  }
}

void Glyphs(const std::vector<std::uint8_t>& file) {
  stJapaneseEntry* e = lib2d::DecodeGlyphFile(file, 1);
  if (!e) return;
  if (e->data.size() != lib2d::GlyphFileRest(e->cellWidth, e->cellHeight)) fuzz::Fail("glyph records of the wrong size");
  delete e;
}

void Sheet(const std::uint8_t* data, std::size_t size) {
  const std::string path = fuzz::WriteScratchFile("sheet.spr", data, size);
  std::string tga = path.substr(0, path.size() - 4) + ".tga";
  // Without a display the sheet is read, then refused for want of surfaces: its frames go
  // back with the sprite.
  CLib2dSprite s;
  s.Load(tga.data(), 4, 4, 1, 1, 0, 0);
  long w = 0, h = 0, n = 0;
  std::string spr = path;
  GetSpriteInfo(spr.data(), &w, &h, &n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::QuietMessageBoxes();
  if (size < 1) return 0;
  const std::vector<std::uint8_t> file(data + 1, data + size);
  switch (data[0] % 5) {
    case 0: Pictures(file, false); break;
    case 1: Pictures(file, true); break;
    case 2: Font(file); break;
    case 3: Sheet(data + 1, size - 1); break;
    default: Glyphs(file); break;
  }
  return 0;
}
