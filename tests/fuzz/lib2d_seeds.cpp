/*
 * Describes tiny pictures, fonts and sprites, lets the fixture writers turn them into file bytes,
 * and stores each behind the byte that selects its loader. Pixel arrays are sized by hand, so a
 * changed dimension needs a changed array.
 */
#include "tests/fuzz/lib2d_seeds.h"

#include <fstream>
#include <string>

#include "tests/fixtures/lib2d_file_writer.h"
#include "tests/fixtures/picture_writer.h"

namespace {

// Does not create the folder, so it must exist before the first call.
void Put(const std::filesystem::path& dir, const char* name, char loader, const std::string& bytes) {
  std::ofstream f(dir / name, std::ios::binary);
  f.put(loader);
  f.write(bytes.data(), std::streamsize(bytes.size()));
}

}  // namespace

void Lib2dSeeds(const std::filesystem::path& dir) {
  // 6 x 3 x 1 gives the 18 bytes listed, and the palette has 256 x 3 = 768.
  const fixtures::PcxPicture pcx{6, 3, 1, 0, {1, 1, 1, 200, 0, 0, 5, 5, 5, 5, 5, 5, 0, 1, 2, 3, 4, 5},
                                 std::vector<std::uint8_t>(768, 7)};
  Put(dir, "pcx-8bit", 0, fixtures::PcxBytes(pcx));
  Put(dir, "pcx-planes", 0, fixtures::PcxBytes({2, 2, 3, 0, {9, 9, 8, 8, 7, 7, 6, 6, 5, 5, 4, 4}, {}}));
  Put(dir, "tga-plain", 1, fixtures::TgaBytes({3, 2, 24, 2, 2, std::vector<std::uint8_t>(18, 0x40)}));
  // 4 x 2 pixels at 32 bits take 32 bytes.
  Put(dir, "tga-runs", 1, fixtures::TgaBytes({4, 2, 32, 10, 0, std::vector<std::uint8_t>(32, 0x11)}));
  fixtures::FntFile fnt;
  fnt.height = 2;
  fnt.glyphs['A'] = {2, std::vector<std::uint8_t>(8, 3)};
  fnt.glyphs['V'] = {4, std::vector<std::uint8_t>(16, 4)};
  // The pair's key has the first letter in the high byte: 65 * 256 + 86 = 16726.
  fnt.kerns = {{'A' * 256 + 'V', -2}};
  Put(dir, "fnt-kerned", 2, fixtures::FntBytes(fnt));
  Put(dir, "spr-keyed", 3, fixtures::SprBytes(0x80, 0x07E0, {{2, 2, 1, 1, std::vector<std::uint8_t>(8, 1)}, {}}));
  Put(dir, "spr-alpha", 3, fixtures::SprBytes(0x40, 0, {{4, 1, 0, 0, std::vector<std::uint8_t>(8, 0xF0)}}));
  std::map<int, fixtures::FonGlyph> glyphs;
  glyphs[0x82A0] = {6, std::vector<std::uint32_t>(8, 0xF000)};
  Put(dir, "fon-small", 4, fixtures::FonBytes(8, 8, glyphs));
}
