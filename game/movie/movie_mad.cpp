// MAD: motion-compensated 16x16 macroblocks reconstructed into packed 4:2:2 pictures.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "game/movie/movie_stream.h"
#include "game/movie/movie_transform.h"

namespace {

// Picture samples are bytes with 128 for a signed sample of 0; the colour conversion takes
// sample - 64 as its 7-bit level, so a signed sample of -64..63 spans the whole range.
int Level(BYTE b) { return static_cast<int>(b) - 64; }

// Prefix code: 0 gives 0, 10 plus four bits gives 1..16, 11 plus four bits gives -16..-1. So 10
// 0011 is 4 and 11 0011 is -13.
int SmallValue(MsbBits& b) {
  if (!b.Get(1)) return 0;
  if (!b.Get(1)) return static_cast<int>(b.Get(4)) + 1;
  return static_cast<int>(b.Get(4)) - 16;
}

struct Pic {
  DWORD* words;
  int w, h;  // pixels
  // Bytes of a pair word from the lowest address up: V, U, Y1, Y0.
  BYTE Y(int x, int y) const {
    // A displaced block may reach past the picture, so coordinates are clamped and the edge sample
    // repeats.
    x = std::clamp(x, 0, w - 1);
    y = std::clamp(y, 0, h - 1);
    DWORD v = words[static_cast<size_t>(y) * (w / 2) + x / 2];
    return static_cast<BYTE>(x & 1 ? v >> 16 : v >> 24);
  }
  BYTE C(int x, int y, bool v_lane) const {
    x = std::clamp(x, 0, w - 1);
    y = std::clamp(y, 0, h - 1);
    DWORD v = words[static_cast<size_t>(y) * (w / 2) + x / 2];
    return static_cast<BYTE>(v_lane ? v : v >> 8);
  }
};

// A coded block into sample bytes; false when the stream is damaged.
bool CodedBlock(MsbBits& b, const std::int32_t* q, const BYTE* clamp, BYTE* out) {
  std::int32_t coef[64] = {};
  // At this scale the shift by 16 in sample halves the value: a lone 100 becomes 3276800 and then
  // a flat 50.
  coef[0] = b.Signed(8) * 32768;
  const int ac = ReadAcCoefficients(b, q, coef, [](MsbBits& bits) { return bits.Signed(10); });
  if (ac < 0) return false;
  auto sample = [&](std::int32_t v) { return clamp[((std::clamp(v >> 16, -512, 511)) + 640) & 1023]; };
  if (!ac) {
    std::memset(out, sample(coef[0]), 64);
    return true;
  }
  std::int32_t res[64];
  InverseTransform(coef, res);
  for (int i = 0; i < 64; ++i) out[i] = sample(res[i]);
  return true;
}

}  // namespace

void DecodeMad(CMovieStream* s, LONG kind, const BYTE* body, DWORD length, const stMovieDest& d) {
  if (length < 16) return;
  int w = body[8] | (body[9] << 8), h = body[10] | (body[11] << 8);
  int qv = static_cast<std::int8_t>(body[13]);
  if (w < 16 || h < 16 || w > 4096 || h > 4096) return;
  // The pictures follow the frame size, so a larger frame never overruns them.
  if (!s->pMadPictures[0] || s->iMadWidth != w || s->iMadHeight != h) {
    // Zeroed memory gives a predicted frame something defined to copy from when no picture was
    // built before it.
    for (DWORD*& p : s->pMadPictures) {
      std::free(p);
      p = static_cast<DWORD*>(std::calloc(static_cast<size_t>(w / 2) * h, sizeof(DWORD)));
    }
    s->iMadWidth = w;
    s->iMadHeight = h;
    if (!s->pMadPictures[0] || !s->pMadPictures[1] || !s->pMadPictures[2]) {
      // One failed allocation drops all three, and the null first picture makes the next frame
      // allocate again although the size is already stored.
      for (DWORD*& p : s->pMadPictures) {
        std::free(p);
        p = nullptr;
      }
      return;
    }
  }
  std::int32_t q[64];
  q[0] = 32768;
  // The product needs 64 bits, and 32768 rounds it before the shift. With a matrix entry of 16 and
  // qv 2 the inner product is 131072, so q[p] is twice the scale entry.
  for (int p = 1; p < 64; ++p)
    q[p] = static_cast<std::int32_t>(
        (static_cast<std::int64_t>(kScaleTable[p]) * (static_cast<std::int64_t>(kIntraMatrix[p]) * qv * 4096) +
         32768) >> 16);
  const bool predicted = kind != 5;
  Pic ref{s->pMadPictures[0], w, h};
  DWORD* dst = kind == 7 ? s->pMadPictures[2] : s->pMadPictures[1];
  MsbBits b(body + 16, length - 16, 2);
  const BYTE* clamp = s->sTables.abClamp;
  BYTE blk[6][64];
  bool ok = true;
  for (int my = 0; ok && my < h / 16; ++my) {
    for (int mx = 0; ok && mx < w / 16; ++mx) {
      // Bit k set means block k is copied from the reference, clear means it is coded. A leading 1
      // selects all six, 01 is followed by a six-bit mask, 00 leaves all coded; kind 5 carries no
      // such bits.
      int mask = 0;
      if (predicted) {
        if (b.Get(1))
          mask = 0x3F;
        else if (b.Get(1))
          mask = static_cast<int>(b.Get(6));
      }
      int vx = 0, vy = 0;
      // One vector serves the whole macroblock and is in the stream only when some block is
      // copied; reading it otherwise would misplace all later bits.
      if (mask) {
        vx = SmallValue(b);
        vy = SmallValue(b);
      }
      for (int k = 0; k < 6 && ok; ++k) {
        if (mask & (1 << k)) {
          int corr = SmallValue(b);
          for (int j = 0; j < 8; ++j) {
            for (int i = 0; i < 8; ++i) {
              BYTE v;
              if (k < 4) {
                v = ref.Y(mx * 16 + (k & 1) * 8 + i + vx, my * 16 + (k >> 1) * 8 + j + vy);
              } else {
                // Eight chroma samples span 16 pixels each way, hence the steps of 2; the vector
                // stays in pixels.
                v = ref.C(mx * 16 + 2 * i + vx, my * 16 + 2 * j + vy, k == 5);
              }
              blk[k][j * 8 + i] = static_cast<BYTE>(v + corr);
            }
          }
        } else {
          ok = CodedBlock(b, q, clamp, blk[k]);
        }
      }
      // Leaving before the store keeps a half-read macroblock out of the picture; those already
      // stored are still converted below.
      if (!ok) break;
      for (int row = 0; row < 16; ++row) {
        const BYTE* yl = blk[(row >> 3) * 2] + (row & 7) * 8;
        const BYTE* yr = blk[(row >> 3) * 2 + 1] + (row & 7) * 8;
        DWORD* line = dst + static_cast<size_t>(my * 16 + row) * (w / 2) + mx * 8;
        for (int pr = 0; pr < 8; ++pr) {
          const BYTE* ys = pr < 4 ? yl + 2 * pr : yr + 2 * (pr - 4);
          BYTE u = blk[4][(row >> 1) * 8 + pr], v = blk[5][(row >> 1) * 8 + pr];
          line[pr] = v | (u << 8) | (static_cast<DWORD>(ys[1]) << 16) | (static_cast<DWORD>(ys[0]) << 24);
        }
      }
    }
  }
  // Convert every row of the picture.
  if (s->uRowCap < static_cast<size_t>(w)) {
    std::free(s->pRow);
    s->pRow = static_cast<DWORD*>(std::malloc(sizeof(DWORD) * static_cast<size_t>(w)));
    s->uRowCap = s->pRow ? static_cast<size_t>(w) : 0;
  }
  if (s->pRow) {
    for (int y = 0; y < h; ++y) {
      const DWORD* line = dst + static_cast<size_t>(y) * (w / 2);
      for (int pr = 0; pr < w / 2; ++pr) {
        DWORD word = line[pr];
        int v = Level(static_cast<BYTE>(word)), u = Level(static_cast<BYTE>(word >> 8));
        s->pRow[2 * pr] = ClampedPixel(s->sTables, Level(static_cast<BYTE>(word >> 24)), u, v);
        s->pRow[2 * pr + 1] = ClampedPixel(s->sTables, Level(static_cast<BYTE>(word >> 16)), u, v);
      }
      PutMovieSpan(d, 0, y, s->pRow, w / 2 * 2, true);
    }
  }
  // The picture just built becomes the reference, and the old reference is overwritten by the next
  // one. Kind 7 is never referred to, so it does not swap.
  if (kind != 7) std::swap(s->pMadPictures[0], s->pMadPictures[1]);
}

// Pointers and capacities are cleared along with the memory, so a second call frees nothing twice
// and MAD allocates afresh.
void FreeDecoderBuffers(CMovieStream* s) {
  std::free(s->pTgvCurrent);
  std::free(s->pTgvPrevious);
  std::free(s->piTgvRowOffsets);
  std::free(s->pdwTgvIndexes);
  std::free(s->piTgvVectors);
  std::free(s->pTgvCodebook);
  s->pTgvCurrent = s->pTgvPrevious = s->pTgvCodebook = nullptr;
  s->piTgvRowOffsets = s->piTgvVectors = nullptr;
  s->pdwTgvIndexes = nullptr;
  s->uTgvVectorCap = s->uTgvCodebookCap = 0;
  for (DWORD*& p : s->pMadPictures) {
    std::free(p);
    p = nullptr;
  }
  std::free(s->pRow);
  s->pRow = nullptr;
  s->uRowCap = 0;
}
