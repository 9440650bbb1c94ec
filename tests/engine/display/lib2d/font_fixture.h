#pragma once
// Picture grids for fonts: cells of index-1 ink on index 0, drawn from rows of ink strings.
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/fixtures/picture_writer.h"

namespace lib2dtest {

// Each glyph is given as rows of '#' (ink) and '.' (none), placed at the cell's top-left.
inline fixtures::PcxPicture FontGrid(int cellW, int cellH, int columns, int count, int firstChar,
                                     const std::map<int, std::vector<std::string>>& glyphs) {
  const int rows = (count + columns - 1) / columns;
  fixtures::PcxPicture p;
  p.width = columns * cellW;
  p.height = rows * cellH;
  p.pixels.assign(std::size_t(p.width) * p.height, 0);
  p.palette.assign(768, 0);
  p.palette[3] = 0xF8;  // index 1: red
  for (const auto& [code, lines] : glyphs) {
    const int i = code - firstChar, x0 = (i % columns) * cellW, y0 = (i / columns) * cellH;
    if (i < 0 || i >= count) throw std::out_of_range("glyph outside the grid");
    for (std::size_t y = 0; y < lines.size(); ++y)
      for (std::size_t x = 0; x < lines[y].size(); ++x)
        if (lines[y][x] == '#') p.pixels[std::size_t(y0 + int(y)) * p.width + x0 + int(x)] = 1;
  }
  return p;
}

}  // namespace lib2dtest
