// TGV: palettised key frames (LZ pictures) and 4x4-block frames of motion copies and codebooks.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "game/movie/movie_stream.h"

// Decodes palettised pictures into two byte buffers kept in the stream object and draws them row
// by row. A key frame reallocates the buffers, sets the palette and lets LzDecompress fill the
// current picture; until one has succeeded, DecodeTgvFrame returns at once. A block frame swaps
// the buffers, then builds the new picture 4x4 pixels at a time from the previous one or from a
// codebook. LzDecompress returns the bytes written, or -1 on damaged input, and stops its output
// at the smaller of the coded size and cap.
long LzDecompress(const BYTE* in, size_t in_len, BYTE* out, size_t cap) {
  size_t i = 0, o = 0;
  if (in_len < 2) return -1;
  bool extra = in[0] & 1;
  i = 2 + (extra ? 3 : 0);
  if (i + 3 > in_len) return -1;
  size_t size = (static_cast<size_t>(in[i]) << 16) | (in[i + 1] << 8) | in[i + 2];
  i += 3;
  size_t limit = std::min(size, cap);
  auto literals = [&](size_t n) -> bool {
    if (i + n > in_len || o + n > limit) return false;
    std::memcpy(out + o, in + i, n);
    i += n;
    o += n;
    return true;
  };
  auto copy = [&](size_t len, size_t dist) -> bool {
    if (dist > o || o + len > limit) return false;
    // Must go byte by byte, because source and destination may overlap: distance 1 with length 5
    // repeats the last byte five times.
    for (size_t k = 0; k < len; ++k, ++o) out[o] = out[o - dist];
    return true;
  };
  while (i < in_len) {
    BYTE b0 = in[i];
    if (b0 < 0x80) {
      if (i + 2 > in_len) return -1;
      BYTE b1 = in[i + 1];
      i += 2;
      // Literals go first, since the copy may reach back into them. The bytes 0x25 0x10 mean 1
      // literal, then length 1 + 3 = 4 at distance (256 | 16) + 1 = 273.
      if (!literals(b0 & 3) || !copy(((b0 >> 2) & 7) + 3, ((((b0 >> 5) & 3) << 8) | b1) + 1)) return -1;
    } else if (b0 < 0xC0) {
      if (i + 3 > in_len) return -1;
      BYTE b1 = in[i + 1], b2 = in[i + 2];
      i += 3;
      if (!literals(b1 >> 6) || !copy((b0 & 0x3F) + 4, (((b1 & 0x3F) << 8) | b2) + 1)) return -1;
    } else if (b0 < 0xE0) {
      if (i + 4 > in_len) return -1;
      BYTE b1 = in[i + 1], b2 = in[i + 2], b3 = in[i + 3];
      i += 4;
      if (!literals(b0 & 3) ||
          !copy(((((b0 >> 2) & 3) << 8) | b3) + 5, (((b0 & 0x10) << 12) | (b1 << 8) | b2) + 1))
        return -1;
    } else if (b0 < 0xFC) {
      ++i;
      // Runs here are multiples of 4, from 4 to 112 bytes. Codes from 0xFC up supply a last 0 to 3
      // literals and end the stream.
      if (!literals(((b0 & 0x1F) + 1) * 4)) return -1;
    } else {
      ++i;
      if (!literals(b0 & 3)) return -1;
      return static_cast<long>(o);
    }
  }
  return static_cast<long>(o);
}

namespace {

void Draw(CMovieStream* s, const stMovieDest& d) {
  const LONG w = s->iTgvWidth, h = s->iTgvHeight;
  if (s->uRowCap < static_cast<size_t>(w)) {
    std::free(s->pRow);
    s->pRow = static_cast<DWORD*>(std::malloc(sizeof(DWORD) * static_cast<size_t>(w)));
    s->uRowCap = s->pRow ? static_cast<size_t>(w) : 0;
    if (!s->pRow) return;
  }
  const bool eight = s->pParams->sFormat.iTotalBits == 8;
  for (LONG y = 0; y < h; ++y) {
    const BYTE* src = s->pTgvCurrent + static_cast<size_t>(y) * w;
    for (LONG x = 0; x < w; ++x) s->pRow[x] = eight ? src[x] : s->pParams->adwColourLookup[src[x]];
    PutMovieSpan(d, 0, y, s->pRow, w, false);
  }
}

// need counts units, not bytes. A failed realloc leaves the old block and capacity in force, so
// the pointer still owns valid memory.
bool Grow(void** p, size_t* cap, size_t need, size_t unit) {
  if (*cap >= need) return true;
  void* n = std::realloc(*p, need * unit);
  if (!n) return false;
  *p = n;
  *cap = need;
  return true;
}

}  // namespace

void DecodeTgvKey(CMovieStream* s, const BYTE* body, DWORD length, const stMovieDest& d) {
  stMovieParams* p = s->pParams;
  if (length < 12) return;
  LONG w = body[0] | (body[1] << 8), h = body[2] | (body[3] << 8);
  LONG n = std::min(body[6] | (body[7] << 8), 256);
  // Pictures beyond 4096 a side are refused as damaged: their row offsets would not fit 32 bits.
  if (w <= 0 || h <= 0 || w > 4096 || h > 4096 || 12u + 3u * static_cast<DWORD>(n) > length) return;
  for (LONG i = 0; i < n; ++i)
    for (int c = 0; c < 3; ++c)
      p->abPalette[3 * i + c] = static_cast<BYTE>(std::min(body[12 + 3 * i + c] * p->iBrightness / 100, 255));
  s->iTgvPaletteCount = n;

  std::free(s->pTgvCurrent);
  std::free(s->pTgvPrevious);
  std::free(s->piTgvRowOffsets);
  std::free(s->pdwTgvIndexes);
  size_t bytes = (static_cast<size_t>(w) * h + 15) & ~size_t{15};
  s->pTgvCurrent = static_cast<BYTE*>(std::calloc(bytes, 1));
  s->pTgvPrevious = static_cast<BYTE*>(std::calloc(bytes, 1));
  s->piTgvRowOffsets = static_cast<LONG*>(std::malloc(sizeof(LONG) * 2 * static_cast<size_t>(h)));
  s->uTgvIndexCount = static_cast<size_t>(w / 4) * (h / 4);
  // The spare entry keeps the request above zero bytes when a side is under 4 pixels and the
  // picture has no whole block.
  s->pdwTgvIndexes = static_cast<DWORD*>(std::calloc(s->uTgvIndexCount + 1, sizeof(DWORD)));
  if (!s->pTgvCurrent || !s->pTgvPrevious || !s->piTgvRowOffsets || !s->pdwTgvIndexes) {
    std::free(s->pTgvCurrent);
    std::free(s->pTgvPrevious);
    std::free(s->piTgvRowOffsets);
    std::free(s->pdwTgvIndexes);
    // A null pTgvCurrent makes DecodeTgvFrame turn block frames away until a later key frame
    // succeeds.
    s->pTgvCurrent = s->pTgvPrevious = nullptr;
    s->piTgvRowOffsets = nullptr;
    s->pdwTgvIndexes = nullptr;
    s->iTgvWidth = s->iTgvHeight = 0;
    return;
  }
  s->iTgvWidth = w;
  s->iTgvHeight = h;
  s->uTgvPictureBytes = bytes;
  // The table is centred on h, so entry h + dy gives dy * w for negative dy too. With w = 320 and
  // h = 200, dy = -3 reads entry 197, which is -3 * 320 = -960.
  for (LONG j = 0; j < 2 * h; ++j) s->piTgvRowOffsets[j] = (j - h) * w;
  size_t at = 12 + 3 * static_cast<size_t>(n);
  // The picture came zeroed from calloc, so a stream that breaks off leaves index 0 after the part
  // decoded.
  LzDecompress(body + at, length - at, s->pTgvCurrent, static_cast<size_t>(w) * h);
  BuildColourLookup(s);
  Draw(s, d);
}

void DecodeTgvFrame(CMovieStream* s, const BYTE* body, DWORD length, const stMovieDest& d) {
  if (!s->pTgvCurrent || length < 12) return;
  const LONG w = s->iTgvWidth, h = s->iTgvHeight;
  // The last picture becomes the reference. The buffer that is now current holds older pixels,
  // which is why even unchanged blocks are copied below.
  std::swap(s->pTgvCurrent, s->pTgvPrevious);
  DWORD nv = body[0] | (body[1] << 8), nraw = body[2] | (body[3] << 8), nquad = body[4] | (body[5] << 8);
  DWORD ib = body[6] | (body[7] << 8);
  if (!Grow(reinterpret_cast<void**>(&s->piTgvVectors), &s->uTgvVectorCap, nv + 1, sizeof(LONG)) ||
      !Grow(reinterpret_cast<void**>(&s->pTgvCodebook), &s->uTgvCodebookCap, nraw + nquad + 1, 16))
    return;
  size_t at = 12;
  // A vector takes 20 bits and the total is rounded up to 4-byte words: 3 vectors need 60 bits,
  // (60 + 31) / 8 = 11, cut down to 8 bytes.
  size_t vec_bytes = ((static_cast<size_t>(nv) * 20 + 31) / 8) & ~size_t{3};
  if (at + vec_bytes > length) return;
  auto bits = [&](const BYTE* base, size_t avail, size_t pos, DWORD count) -> DWORD {
    DWORD v = 0;
    for (DWORD k = 0; k < count; ++k) {
      size_t b = pos + k;
      if (b / 8 < avail && ((base[b / 8] >> (b % 8)) & 1)) v |= 1u << k;
    }
    return v;
  };
  for (DWORD i = 0; i < nv; ++i) {
    auto sx = [](DWORD v) { return static_cast<int>(v << 22) >> 22; };
    int dx = sx(bits(body + at, vec_bytes, 20 * i, 10));
    int dy = sx(bits(body + at, vec_bytes, 20 * i + 10, 10));
    // A vector leaving the picture's rows is damage: it keeps the block where it is.
    s->piTgvVectors[i] = (h + dy >= 0 && h + dy < 2 * h) ? s->piTgvRowOffsets[h + dy] + dx : 0;
  }
  at += vec_bytes;
  if (at + 16 * static_cast<size_t>(nraw) + 8 * static_cast<size_t>(nquad) > length) return;
  std::memcpy(s->pTgvCodebook, body + at, 16 * static_cast<size_t>(nraw));
  at += 16 * static_cast<size_t>(nraw);
  for (DWORD k = 0; k < nquad; ++k, at += 8) {
    const BYTE* q = body + at;
    DWORD word = q[4] | (q[5] << 8) | (q[6] << 16) | (static_cast<DWORD>(q[7]) << 24);
    BYTE* out = s->pTgvCodebook + 16 * (nraw + k);
    // Pixel 0 sits in the top two bits: the word 0xC0000000 gives it colour q[3] and the other
    // fifteen pixels q[0].
    for (int px = 0; px < 16; ++px) out[px] = q[(word >> (30 - 2 * px)) & 3];
  }
  const size_t blocks = s->uTgvIndexCount;
  // When ib is 0 the indexes of the frame before stay in use; straight after a key frame those are
  // zeros.
  if (ib * blocks != 0 && ib <= 32) {
    size_t avail = length - at;
    for (size_t k = 0; k < blocks; ++k) s->pdwTgvIndexes[k] = bits(body + at, avail, k * ib, ib);
  }
  const DWORD books = nraw + nquad;
  const long picture = static_cast<long>(w) * h;
  size_t k = 0;
  for (LONG by = 0; by < h / 4; ++by) {
    for (LONG bx = 0; bx < w / 4; ++bx, ++k) {
      // One index range covers three cases. With nv = 10, nraw = 4 and nquad = 2, 0-9 are vectors,
      // 10-13 raw blocks, 14-15 four-colour blocks, and 16 upwards repeats the block from the
      // previous picture.
      DWORD idx = s->pdwTgvIndexes[k];
      long origin = static_cast<long>(by) * 4 * w + bx * 4;
      BYTE* dst = s->pTgvCurrent + origin;
      if (idx < nv) {
        long src = origin + s->piTgvVectors[idx];
        // The source block must lie wholly inside the previous picture.
        if (src < 0 || src + 3L * w + 4 > picture) src = origin;
        for (int r = 0; r < 4; ++r) std::memcpy(dst + r * w, s->pTgvPrevious + src + r * w, 4);
      } else if (idx - nv < books) {
        const BYTE* cb = s->pTgvCodebook + 16 * (idx - nv);
        for (int r = 0; r < 4; ++r) std::memcpy(dst + r * w, cb + 4 * r, 4);
      } else {
        for (int r = 0; r < 4; ++r) std::memcpy(dst + r * w, s->pTgvPrevious + origin + r * w, 4);
      }
    }
  }
  Draw(s, d);
}
