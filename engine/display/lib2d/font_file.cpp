// The ".fnt" compiled font file: the font record, the kerning tables and the glyph pixels.
#include <cstring>

#include "engine/display/lib2d/file_bytes.h"
#include "engine/display/lib2d/lib2d_font.h"

namespace lib2d {

namespace {

// The Japanese kinds are not accepted from a full font file; LoadJapanese reads just the record
// and sets the kind itself.
constexpr int kKinds[] = {FONT_COVERAGE, FONT_COVERAGE_STRIP, FONT_PICTURE16, FONT_PICTURE8};
constexpr int kMaxEdge = 4096;
constexpr int kMaxPairs = 65536;

// The record from offset 4 on; pointer words are skipped.
bool ReadRecord(ByteReader* in, CLib2dFont* f) {
  std::int32_t skip;
  // The order of the reads is the file layout and must match EncodeFontFile word for word. The
  // chain stops at the first read that fails, leaving the later fields unset.
  return in->Skip(4) && in->I32(&f->kind) && in->Skip(8) && in->I32(&f->dataSize) && in->I32s(f->stripSource, 4) &&
         in->I32s(f->stripDest, 4) && in->I32s(f->glyphOffset, 256) && in->I32s(f->glyphWidth, 256) &&
         in->I32(&f->glyphCount) && in->I32(&f->cellWidth) && in->I32(&f->glyphHeight) &&
         in->U32(&f->colourKey) && in->I32(&skip) && in->I32(&f->kernCount) && in->I32(&f->globalDistance) &&
         in->Skip(16) && in->I32s(f->clip, 4);
}

bool KnownKind(int kind) {
  for (int k : kKinds)
    if (k == kind) return true;
  return false;
}

bool GlyphsInside(const CLib2dFont& f) {
  for (int c = 0; c < 256; ++c) {
    // Wide integers keep width times height times pixel size plus offset from overflowing before
    // it is compared with dataSize.
    const long long w = f.glyphWidth[c], off = f.glyphOffset[c];
    if (w < 0 || w > kMaxEdge || off < -1) return false;
    // Such characters own no pixels, and Glyph returns null for them.
    if (w == 0 || off < 0) continue;
    if (off + w * f.glyphHeight * f.BytesPerPixel() > f.dataSize) return false;
  }
  return true;
}

bool ReadKerning(ByteReader* in, CLib2dFont* f) {
  const int n = f->kernCount;
  // The arrays belong to the font at once, so after a failed read the caller has to release them
  // with Unload, as LoadFnt does.
  f->kernKeys = new std::int32_t[std::size_t(n) + 1];
  f->kernValues = new std::int32_t[std::size_t(n) + 1];
  f->kernIndex = new std::int32_t[256];
  if (!in->I32s(f->kernKeys, std::size_t(n) + 1) || !in->I32s(f->kernValues, std::size_t(n) + 1) ||
      !in->I32s(f->kernIndex, 256))
    return false;
  f->kernKeys[n] = 0;  // the walk stops here whatever the file held
  f->kernValues[n] = 0;
  // -1 means no pairs; n is allowed since it points at the closing zero key, where the search ends
  // at once.
  for (int c = 0; c < 256; ++c)
    if (f->kernIndex[c] < -1 || f->kernIndex[c] > n) return false;
  // Pair corrections are doubled widths at most; larger ones are no font's.
  for (int i = 0; i < n; ++i)
    if (f->kernValues[i] < -2 * kMaxEdge || f->kernValues[i] > 2 * kMaxEdge) return false;
  return true;
}

}  // namespace

bool DecodeFontRecord(const std::vector<std::uint8_t>& bytes, CLib2dFont* font) {
  ByteReader in(bytes);
  return bytes.size() >= std::size_t(kFontRecordSize) && ReadRecord(&in, font);
}

bool DecodeFontFile(const std::vector<std::uint8_t>& bytes, CLib2dFont* f) {
  ByteReader in(bytes);
  if (bytes.size() < std::size_t(kFontRecordSize) || !ReadRecord(&in, f)) return false;
  // The counts are checked before they set the size of an allocation, and the glyph bounds before
  // Glyph can hand out a pointer.
  if (!KnownKind(f->kind) || f->glyphHeight < 0 || f->glyphHeight > kMaxEdge || f->cellWidth < 0 ||
      f->cellWidth > kMaxEdge || f->globalDistance < -kMaxEdge || f->globalDistance > kMaxEdge || f->kernCount < 0 ||
      f->kernCount > kMaxPairs || f->dataSize < 0 || !GlyphsInside(*f))
    return false;
  if (f->kernCount && !ReadKerning(&in, f)) return false;
  // The pixels come last, so what is left after the kerning tables must hold them.
  if (std::size_t(f->dataSize) > in.Left()) return false;
  f->glyphData = new std::uint8_t[std::size_t(f->dataSize) + 1];
  in.Bytes(f->glyphData, std::size_t(f->dataSize));
  return true;
}

void EncodeFontFile(const CLib2dFont& f, std::vector<std::uint8_t>* out) {
  out->clear();
  // The zeros stand where ReadRecord skips words.
  const std::int32_t head[5] = {0, f.kind, 0, 0, f.dataSize};
  PutI32s(out, head, 5);
  PutI32s(out, f.stripSource, 4);
  PutI32s(out, f.stripDest, 4);
  PutI32s(out, f.glyphOffset, 256);
  PutI32s(out, f.glyphWidth, 256);
  const std::int32_t tail[11] = {f.glyphCount, f.cellWidth, f.glyphHeight, std::int32_t(f.colourKey), 0,
                                 f.kernCount, f.globalDistance, 0, 0, 0, 0};
  PutI32s(out, tail, 11);
  PutI32s(out, f.clip, 4);
  // The tables are written under the same condition the reader uses; otherwise the pixels would be
  // read from the wrong place.
  if (f.kernCount) {
    PutI32s(out, f.kernKeys, std::size_t(f.kernCount) + 1);
    PutI32s(out, f.kernValues, std::size_t(f.kernCount) + 1);
    PutI32s(out, f.kernIndex, 256);
  }
  if (f.glyphData) out->insert(out->end(), f.glyphData, f.glyphData + f.dataSize);
}

}  // namespace lib2d

const std::uint8_t* CLib2dFont::Glyph(int c) const {
  c &= 0xFF;
  // This is the one test for a drawable glyph, and the drawing loops rely on it before they use
  // glyphWidth and the pixels.
  if (!glyphData || glyphWidth[c] <= 0 || glyphOffset[c] < 0) return nullptr;
  return glyphData + glyphOffset[c];
}
