#pragma once
// The Japanese glyph cache's table operations, for the font loader.
#include "engine/display/lib2d/lib2d_font.h"

namespace lib2d {

stJapaneseEntry* FindJapaneseEntry(int fontNumber);
// False when the table is full.
bool AddJapaneseEntry(stJapaneseEntry* e);
// Drops one reference; the last one frees the entry and closes the table up behind it.
void DropJapaneseEntry(stJapaneseEntry* e);

}  // namespace lib2d
