// Colour conversion tables: luminance and chrominance to target pixels by look-ups and additions.
#include <algorithm>
#include <cstring>

#include "game/movie/movie_stream.h"

namespace {

// Builds the tables that turn decoded luminance and chrominance into target pixels, and writes
// finished pixels to memory. BuildColourTables fills the stream's tables from the pixel format and
// brightness, so both must be settled first; ClampedPixel reads those tables, while
// BuildColourLookup needs just the palette and format. For targets of up to 16 bits, a packed word
// from these tables holds a rounded version in its low half and a truncated one in its high half.
// PutMovieSpan clips a run of words to the destination and chooses which half goes to which
// column.
struct Field {
  int bits;
  int shift;
};

// The three components of the target (8-bit fields for targets deeper than 16 bits).
void Fields(const stMoviePixelFormat& f, bool wide32, Field* r, Field* g, Field* b) {
  if (wide32) {
    *r = {8, f.iRedBits ? f.iRedShift : 16};
    *g = {8, f.iGreenBits ? f.iGreenShift : 8};
    *b = {8, f.iBlueBits ? f.iBlueShift : 0};
  } else {
    *r = {f.iRedBits, f.iRedShift};
    *g = {f.iGreenBits, f.iGreenShift};
    *b = {f.iBlueBits, f.iBlueShift};
  }
}

// Rounds to nearest in 16.16 fixed point (floor of x + 0.5).
int Fix(int c, int factor) { return (c * factor + 32768) >> 16; }

// Reduces a value on the 8-bit scale to n bits. The clamp stops a spill into the next field: 255
// in 5 bits gives 259 >> 3 = 32, held to 31. n must be below 8, or the shift by 7 - n turns
// negative.
int Rounded(int v, int n) {
  int r = (v + (1 << (7 - n))) >> (8 - n);
  int top = (1 << n) - 1;
  return std::clamp(r, -top, top);
}
int Truncated(int v, int n) { return v >> (8 - n); }

// One half of a 16-bit packed entry: signed parts at their shifts; a negative part borrows from
// the fields above it, so adding entries gives each field the sum of its parts.
std::int64_t Half(const int* parts, const Field* f, int count, bool rounded) {
  std::int64_t sum = 0;
  for (int i = 0; i < count; ++i) {
    int v = rounded ? Rounded(parts[i], f[i].bits) : Truncated(parts[i], f[i].bits);
    sum += static_cast<std::int64_t>(v) * (std::int64_t{1} << f[i].shift);
  }
  return sum;
}

// `spare`: the 5-5-5 spare top bit of each half. Only one of the three tables a pixel adds up
// may carry it, else the three bits carry into the next half (the second pixel of the pair).
DWORD Packed(const int* parts, const Field* f, int count, bool wide32, bool spare, DWORD fourth) {
  if (wide32) {
    std::int64_t sum = static_cast<std::int64_t>(fourth) << 24;
    for (int i = 0; i < count; ++i) sum += static_cast<std::int64_t>(parts[i]) * (std::int64_t{1} << f[i].shift);
    return static_cast<DWORD>(sum);
  }
  // The cast keeps the sum modulo 2^32, so a negative low half borrows from the high half until
  // the other entries of the pixel bring it back to zero or above.
  DWORD e = static_cast<DWORD>(Half(parts, f, count, true) + Half(parts, f, count, false) * 65536);
  return spare ? e | 0x80008000u : e;
}

// Limiting entry for component value x: brightness, 0..255, then the target's precision.
DWORD Limit(int x, int brightness, const Field& f, bool wide32) {
  int v = std::clamp(x * brightness / 100, 0, 255);
  if (wide32) return static_cast<DWORD>(v) << f.shift;
  // For v = 134 and 5 bits, r is 138 >> 3 = 17 and t is 134 >> 3 = 16. The min holds v = 255 at
  // 31, where rounding alone gives 32.
  int r = std::min((v + (1 << (7 - f.bits))) >> (8 - f.bits), (1 << f.bits) - 1);
  int t = v >> (8 - f.bits);
  return (static_cast<DWORD>(r) << f.shift) | (static_cast<DWORD>(t) << (f.shift + 16));
}

// Packs three 10-bit fields so that one addition sums all components. A negative part borrows from
// the field above, which is harmless as long as each final sum lies in 0..1023; blue, the widest,
// runs from 17 to 721.
std::int32_t Acc(int r, int g, int b) { return r * (1 << 20) + g * (1 << 10) + b; }
int R(float x) { return static_cast<int>(x + 0.5f); }

}  // namespace

void BuildColourTables(CMovieStream* s) {
  stMovieParams* p = s->pParams;
  stMovieTables& t = s->sTables;
  const stMoviePixelFormat& f = p->sFormat;
  t.bWide32 = f.iTotalBits > 16;
  const bool is555 = f.iTotalBits == 15;
  Field r, g, b;
  Fields(f, t.bWide32, &r, &g, &b);

  for (int i = 0; i < 128; ++i) {
    // The index is a 7-bit two's complement number: 63 gives c = 127 and grey 255, 64 gives c =
    // -127 and grey 1.
    int sv = i < 64 ? i : i - 128;
    int c = 2 * sv + 1;
    int grey = 128 + c;
    const int luma[3] = {grey, grey, grey};
    const Field lf[3] = {r, g, b};
    t.adwLuma[i] = Packed(luma, lf, 3, t.bWide32, is555, 255);
    const int cb[2] = {Fix(-c, 22550), Fix(c, 116129)};
    const Field cbf[2] = {g, b};
    t.adwCb[i] = Packed(cb, cbf, 2, t.bWide32, false, 0);
    const int cr[2] = {Fix(c, 91881), Fix(-c, 46799)};
    const Field crf[2] = {r, g};
    t.adwCr[i] = Packed(cr, crf, 2, t.bWide32, false, 0);
  }

  // The added 256 keeps the summed fields positive; the limiting tables take it off again through
  // i - 256.
  for (int y = 0; y < 128; ++y) t.aiAccY[y] = Acc(2 * y - 15 + 256, 2 * y - 15 + 256, 2 * y - 15 + 256);
  for (int u = 0; u < 128; ++u) {
    float cu = static_cast<float>(u) - 63.5f;
    t.aiAccU[u] = Acc(0, 2 * R(-0.3441f * cu), 2 * R(1.772f * cu));
  }
  for (int v = 0; v < 128; ++v) {
    float cv = static_cast<float>(v) - 63.5f;
    t.aiAccV[v] = Acc(2 * R(1.402f * cv), 2 * R(-0.7141f * cv), 0);
  }
  const int bright = p->iBrightness;
  for (int i = 0; i < 1024; ++i) {
    t.adwLimR[i] = Limit(i - 256, bright, r, t.bWide32);
    t.adwLimG[i] = Limit(i - 256, bright, g, t.bWide32);
    t.adwLimB[i] = Limit(i - 256, bright, b, t.bWide32);
  }
  // High values wrap to the start of the table: v = 400 lands in slot 16 as 255, while v = -200
  // lands in slot 440 as 0.
  for (int v = -512; v < 512; ++v) t.abClamp[(v + 640) & 1023] = static_cast<BYTE>(std::clamp(v, -128, 127) + 128);
  t.bBuilt = true;
}

// The clamps on y, u and v keep the reads in bounds and the field sums within 10 bits. Brightness
// enters through the limiting tables, whose fields do not overlap, so OR joins them.
DWORD ClampedPixel(const stMovieTables& t, int y, int u, int v) {
  y = std::clamp(y, 0, 127);
  u = std::clamp(u, 0, 127);
  v = std::clamp(v, 0, 127);
  std::uint32_t acc = static_cast<std::uint32_t>(t.aiAccY[y] + t.aiAccU[u] + t.aiAccV[v]);
  return t.adwLimR[(acc >> 20) & 1023] | t.adwLimG[(acc >> 10) & 1023] | t.adwLimB[acc & 1023];
}

void BuildColourLookup(CMovieStream* s) {
  stMovieParams* p = s->pParams;
  const stMoviePixelFormat& f = p->sFormat;
  if (f.iTotalBits == 8) return;
  bool wide32 = f.iTotalBits > 16;
  Field r, g, b;
  Fields(f, wide32, &r, &g, &b);
  for (int i = 0; i < 256; ++i) {
    const BYTE* c = p->abPalette + 3 * i;
    DWORD v = (static_cast<DWORD>(c[0] >> (8 - r.bits)) << r.shift) |
              (static_cast<DWORD>(c[1] >> (8 - g.bits)) << g.shift) |
              (static_cast<DWORD>(c[2] >> (8 - b.bits)) << b.shift);
    // PutMovieSpan takes the left column of a doubled pixel from the low half and the right one
    // from the high half, so both must hold the colour.
    if (!wide32 && (p->dwFlags & MOVIE_DOUBLE_WIDTH)) v |= v << 16;
    p->adwColourLookup[i] = v;
  }
}

void PutMovieSpan(const stMovieDest& d, int x, int y, const DWORD* words, int n, bool alternate) {
  if (!d.pBase || n <= 0) return;
  int rows[2];
  int nrows = 1;
  switch (d.iLineMode) {
    case MOVIE_DOUBLE_LINES:
      rows[0] = d.iY + 2 * y;
      rows[1] = rows[0] + 1;
      nrows = 2;
      break;
    // Writes the even rows of each pair and leaves the odd ones as they were.
    case MOVIE_INTERLACE_LINES: rows[0] = d.iY + 2 * y; break;
    default: rows[0] = d.iY + y; break;
  }
  const int per = d.bDoubleWidth ? 2 : 1;
  for (int k = 0; k < nrows; ++k) {
    int row = rows[k];
    if (row < 0 || row >= d.iHeight) continue;
    BYTE* line = d.pBase + static_cast<std::ptrdiff_t>(row) * d.iPitch;
    // Clip the span's screen columns to the memory.
    int first = 0, last = n;
    int sx0 = d.iX + x * per;
    // Skips words left of the memory: sx0 = -4 with doubled pixels gives first = 2, which lands on
    // column 0.
    if (sx0 < 0) first = (-sx0 + per - 1) / per;
    int room = d.iWidth - sx0;
    if (room <= 0) continue;
    // Rounding up keeps a last doubled pixel that is half visible; the column checks below then
    // drop its outer half.
    last = std::min(n, (room + per - 1) / per);
    for (int i = first; i < last; ++i) {
      DWORD w = words[i];
      int sx = sx0 + i * per;
      if (d.iBytes == 4) {
        auto* px = reinterpret_cast<std::uint32_t*>(line);
        for (int j = 0; j < per; ++j)
          if (sx + j >= 0 && sx + j < d.iWidth) std::memcpy(px + sx + j, &w, 4);
      } else if (d.iBytes == 2) {
        auto* px = reinterpret_cast<std::uint16_t*>(line);
        if (per == 2) {
          std::uint16_t a = static_cast<std::uint16_t>(w), b = static_cast<std::uint16_t>(w >> 16);
          if (sx >= 0 && sx < d.iWidth) std::memcpy(px + sx, &a, 2);
          if (sx + 1 >= 0 && sx + 1 < d.iWidth) std::memcpy(px + sx + 1, &b, 2);
        } else {
          // With `alternate`, odd picture columns take the truncated half and even ones the
          // rounded half, which dithers along the row.
          std::uint16_t a = static_cast<std::uint16_t>(alternate && ((x + i) & 1) ? w >> 16 : w);
          // Needs no column check: with one column per word, first and last are exact.
          std::memcpy(px + sx, &a, 2);
        }
      } else {
        for (int j = 0; j < per; ++j)
          if (sx + j >= 0 && sx + j < d.iWidth) line[sx + j] = static_cast<BYTE>(w);
      }
    }
  }
}
