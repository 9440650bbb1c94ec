// TGQ and TQI: intra-only 16x16 macroblocks of 4:2:0 transform blocks.
#include <algorithm>
#include <cstring>

#include "game/movie/movie_stream.h"
#include "game/movie/movie_transform.h"

namespace {

// Turns a compressed intra frame into 16-pixel spans for PutMovieSpan, in two variants. DecodeTgq
// builds a quantiser table from a header byte, then reads length-prefixed macroblocks whose
// samples become 7-bit table indexes. DecodeTqi reads one unbroken bit stream instead, so its DC
// predictors carry from block to block and the first damaged block ends the frame. Both hand
// InverseTransform coefficients already multiplied by a quantiser table that has kScaleTable
// folded in.
void TgqQuant(int q, std::int32_t* e) {
  int base = 8 + (100 - q) * 22 / 100;
  int step = 10 + (100 - q) * 50 / 100 - base;
  for (int p = 0; p < 64; ++p) {
    int r = p >> 3, c = p & 7;
    // The weight grows from base in the DC corner to base + step where r + c = 14. For q = 50,
    // base is 8 + 11 = 19 and step is 10 + 25 - 19 = 16, so weights run from 19 to 35.
    e[p] = kScaleTable[p] * (base + ((r + c) * step) / 14);
  }
}

// Decodes one TGQ block into 64 table indexes.
void TgqBlock(LsbBits& b, const std::int32_t* q, BYTE* out) {
  std::int32_t coef[64] = {};
  coef[0] = static_cast<std::int32_t>(static_cast<std::int8_t>(b.Get(8))) * q[0];
  bool ac = false;
  int pos = 1;
  // There is no end-of-block code: trailing zeros are coded too, and the block ends when pos
  // reaches 64. A run may overshoot, but the zigzag table is read just after this test.
  while (pos < 64) {
    std::uint32_t code = b.Peek(8);
    switch (code & 7) {
      case 0: b.Skip(3); pos += 1; break;
      case 4: b.Skip(3); pos += 2; break;
      case 2:
      case 6: {
        b.Skip(3);
        int z = kTransposedZigzag[pos++];
        coef[z] = (code & 4) ? -q[z] : q[z];
        ac = true;
        break;
      }
      case 1:
      case 5: {
        b.Skip(8);
        int run = static_cast<int>(code >> 2);
        pos += std::max(run, 1);  // a run below 2 is damage; it still moves on
        break;
      }
      default: {
        b.Skip(8);
        int v = static_cast<int>(code >> 2);
        // 63 would be -1 in six signed bits, but -1 has its own 3-bit code above, so 63 serves as
        // the escape to a full signed byte. 62 gives 62 - 64 = -2.
        if (v == 63) {
          v = static_cast<std::int8_t>(b.Get(8));
        } else if (v & 32) {
          v -= 64;
        }
        int z = kTransposedZigzag[pos++];
        coef[z] = v * q[z];
        ac = true;
        break;
      }
    }
    if (b.Past()) break;
  }
  if (!ac) {
    // With DC alone the transform would spread coef[0] unchanged, so filling gives the same block.
    // The mask wraps negatives into the index range: -2 becomes 126.
    std::memset(out, (coef[0] >> 17) & 0x7F, 64);
    return;
  }
  std::int32_t res[64];
  InverseTransform(coef, res);
  for (int i = 0; i < 64; ++i) out[i] = static_cast<BYTE>((res[i] >> 17) & 0x7F);
}

// Rounds the 16.16 product before halving, where TgqBlock truncates. With v = 5 and e00 = 155648
// (q = 50), x is 12 and the index 6; a coded block with that DC gives 778240 >> 17 = 5.
int FlatIndex(int v, std::int32_t e00) {
  std::int64_t x = (static_cast<std::int64_t>(v) * e00 + 32768) >> 16;
  return static_cast<int>((x >> 1) & 0x7F);
}

}  // namespace

void DecodeTgq(CMovieStream* s, const BYTE* body, DWORD length, const stMovieDest& d) {
  if (length < 8) return;
  const stMovieTables& t = s->sTables;
  int w = body[0] | (body[1] << 8), h = body[2] | (body[3] << 8);
  std::int32_t q[64];
  TgqQuant(body[4], q);
  const BYTE* p = body + 8;
  const BYTE* end = body + length;
  BYTE y[4][64], cb[64], cr[64];
  DWORD words[16];
  for (int my = 0; my < h / 16; ++my) {
    for (int mx = 0; mx < w / 16; ++mx) {
      if (p >= end) return;
      int len = *p++;
      if (len > end - p) return;  // cut short: the rest of the frame stays as it was
      const BYTE* m = p;
      p += len;
      // The payload length is the macroblock's type. 13 bytes or more hold six coded blocks, 3
      // bytes hold one luma DC for four blocks plus two chroma DCs, and 6 or 12 bytes hold six
      // DCs, 12 using the first byte of each pair. p is already past the payload, so damage inside
      // it can't shift the next macroblock.
      if (len >= 13) {
        LsbBits b(m, static_cast<size_t>(len));
        for (int k = 0; k < 4; ++k) TgqBlock(b, q, y[k]);
        TgqBlock(b, q, cb);
        TgqBlock(b, q, cr);
      } else if (len == 3 || len == 6 || len == 12) {
        int v[6];
        if (len == 3) {
          v[0] = v[1] = v[2] = v[3] = static_cast<std::int8_t>(m[0]);
          v[4] = static_cast<std::int8_t>(m[1]);
          v[5] = static_cast<std::int8_t>(m[2]);
        } else {
          int stride = len / 6;
          for (int k = 0; k < 6; ++k) v[k] = static_cast<std::int8_t>(m[k * stride]);
        }
        for (int k = 0; k < 4; ++k) std::memset(y[k], FlatIndex(v[k], q[0]), 64);
        std::memset(cb, FlatIndex(v[4], q[0]), 64);
        std::memset(cr, FlatIndex(v[5], q[0]), 64);
      } else {
        continue;  // nothing drawn: the destination keeps what it held
      }
      for (int row = 0; row < 16; ++row) {
        const BYTE* yl = y[(row >> 3) * 2];
        const BYTE* yr = y[(row >> 3) * 2 + 1];
        const BYTE* cbr = cb + (row >> 1) * 8;
        const BYTE* crr = cr + (row >> 1) * 8;
        for (int x = 0; x < 16; ++x) {
          BYTE lv = x < 8 ? yl[(row & 7) * 8 + x] : yr[(row & 7) * 8 + x - 8];
          words[x] = t.adwLuma[lv] + t.adwCb[cbr[x >> 1]] + t.adwCr[crr[x >> 1]];
        }
        PutMovieSpan(d, mx * 16, my * 16 + row, words, 16, false);
      }
    }
  }
}

namespace {

// At q = 91 the factor (107 - q) / 16 is 1 and an entry is the scale times the matrix value; q =
// 100 uses a flat weight of 8 instead.
void TqiQuant(int q, std::int32_t* e) {
  for (int p = 0; p < 64; ++p) {
    if (q == 100) {
      e[p] = kScaleTable[p] * 8;
    } else {
      // M x (107 - q) / 16 in 16.16, times the scale, rounded back.
      std::int64_t m = static_cast<std::int64_t>(kIntraMatrix[p]) * (107 - q) * 65536 / 16;
      e[p] = static_cast<std::int32_t>((kScaleTable[p] * m + 32768) >> 16);
    }
  }
  e[0] = 65536;
}

// One TQI block into 7-bit levels; false when the stream is damaged beyond the block.
bool TqiBlock(MsbBits& b, const std::int32_t* q, bool chroma, std::int32_t& pred, std::int32_t* out) {
  int size = DcSize(b, chroma);
  if (size < 0) return false;
  if (size > 0) {
    std::int32_t bits = static_cast<std::int32_t>(b.Get(size));
    // A leading 0 bit marks a negative difference: with size 3, 101 is 5 and 010 is 2 - 7 = -5.
    if (!(bits >> (size - 1))) bits -= (1 << size) - 1;
    pred += bits;
  }
  std::int32_t coef[64] = {};
  coef[0] = Dequantise(pred, 65536);  // the DC predictor runs on over damaged frames
  // Escape levels: one byte, or 0 or 128 followed by the positive or negative byte.
  const int ac = ReadAcCoefficients(b, q, coef, [](MsbBits& bits) {
    const int l = static_cast<int>(bits.Get(8));
    if (l == 0) return static_cast<int>(bits.Get(8));
    if (l == 128) return static_cast<int>(bits.Get(8)) - 256;
    return static_cast<int>(static_cast<std::int8_t>(l));
  });
  if (ac < 0) return false;
  if (!ac) {
    for (int i = 0; i < 64; ++i) out[i] = coef[0] >> 17;
    return true;
  }
  std::int32_t res[64];
  InverseTransform(coef, res);
  for (int i = 0; i < 64; ++i) out[i] = res[i] >> 17;
  return true;
}

}  // namespace

void DecodeTqi(CMovieStream* s, const BYTE* body, DWORD length, const stMovieDest& d) {
  if (length < 8) return;
  const stMovieTables& t = s->sTables;
  int w = body[0] | (body[1] << 8), h = body[2] | (body[3] << 8);
  std::int32_t q[64];
  TqiQuant(body[4], q);
  MsbBits b(body + 8, length - 8, 4);
  // Luma, cb and cr predict separately, starting from 0 in each frame and running on across
  // macroblock rows without a reset.
  std::int32_t pred[3] = {0, 0, 0};
  std::int32_t y[4][64], cb[64], cr[64];
  DWORD words[16];
  for (int my = 0; my < h / 16; ++my) {
    for (int mx = 0; mx < w / 16; ++mx) {
      for (int k = 0; k < 4; ++k)
        if (!TqiBlock(b, q, false, pred[0], y[k])) return;
      if (!TqiBlock(b, q, true, pred[1], cb) || !TqiBlock(b, q, true, pred[2], cr)) return;
      for (int row = 0; row < 16; ++row) {
        const std::int32_t* yl = y[(row >> 3) * 2];
        const std::int32_t* yr = y[(row >> 3) * 2 + 1];
        for (int x = 0; x < 16; ++x) {
          int lv = x < 8 ? yl[(row & 7) * 8 + x] : yr[(row & 7) * 8 + x - 8];
          int c = (row >> 1) * 8 + (x >> 1);
          words[x] = ClampedPixel(t, lv, cb[c], cr[c]);
        }
        PutMovieSpan(d, mx * 16, my * 16 + row, words, 16, true);
      }
    }
  }
}
