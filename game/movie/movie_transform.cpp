// The 8x8 inverse transform, its tables and the run-level codes of the transform codecs.
#include "game/movie/movie_transform.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "game/movie/movie_stream.h"

// Supplies the tables, the inverse transform and the code lookups that the block decoders call.
// Blocks are stored transposed, with the horizontal frequency as row index and the vertical one as
// column index; this coding order follows that layout and InverseTransform turns it back. The
// transform leaves out per-coefficient scaling, so quantiser tables must carry the factors of
// kScaleTable. The run-level strings are expanded into a 65536-entry table on the first lookup,
// while DcSize compares its few strings directly.
const std::uint8_t kTransposedZigzag[64] = {
    0,  8,  1,  2,  9,  16, 24, 17, 10, 3,  4,  11, 18, 25, 32, 40, 33, 26, 19, 12, 5,  6,
    13, 20, 27, 34, 41, 48, 56, 49, 42, 35, 28, 21, 14, 7,  15, 22, 29, 36, 43, 50, 57, 58,
    51, 44, 37, 30, 23, 31, 38, 45, 52, 59, 60, 53, 46, 39, 47, 54, 61, 62, 55, 63};

// The default intra matrix of MPEG-1. It isn't symmetric (entry 11 is 24, entry 25 is 22), so
// exchanging rows and columns would change the picture.
const std::uint8_t kIntraMatrix[64] = {
    8,  16, 19, 22, 26, 27, 29, 34, 16, 16, 22, 24, 27, 29, 34, 37, 19, 22, 26, 27, 29, 34,
    34, 38, 22, 22, 26, 27, 29, 34, 37, 40, 22, 26, 27, 29, 32, 35, 40, 48, 26, 27, 29, 32,
    35, 40, 48, 58, 26, 27, 29, 34, 38, 46, 56, 69, 27, 29, 35, 38, 46, 56, 69, 83};

namespace {

std::int32_t ScaleEntry(int r, int c) {
  const double pi = 3.14159265358979323846;
  auto a = [&](int k) { return k == 0 ? 1.0 : std::sqrt(2.0) * std::cos(k * pi / 16.0); };
  return static_cast<std::int32_t>(std::lround(8192.0 / (a(r) * a(c))));
}

}  // namespace

// ScaleEntry isn't constexpr, so this table may be filled during static initialisation. Static
// initialisers in other source files must not read it.
const std::int32_t kScaleTable[64] = {
#define ROW(r) ScaleEntry(r, 0), ScaleEntry(r, 1), ScaleEntry(r, 2), ScaleEntry(r, 3), ScaleEntry(r, 4), \
               ScaleEntry(r, 5), ScaleEntry(r, 6), ScaleEntry(r, 7)
    ROW(0), ROW(1), ROW(2), ROW(3), ROW(4), ROW(5), ROW(6), ROW(7)
#undef ROW
};

namespace {

// Multiplies by cos(pi / 4) held as a 31-bit fraction. The shift rounds down, so 100 gives 70 and
// -100 gives -71, while Mul rounds to nearest.
std::int64_t Cos4(std::int64_t x) { return (x * 0x5A82799A) >> 31; }
std::int64_t Mul(double k, std::int64_t x) { return std::llround(k * static_cast<double>(x)); }

void Pass(const std::int64_t* in, std::int64_t* out) {
  // A lone first input spreads unchanged, just as the full path would give with zeros elsewhere;
  // the shortcut saves six multiplications.
  if (!in[1] && !in[2] && !in[3] && !in[4] && !in[5] && !in[6] && !in[7]) {
    for (int i = 0; i < 8; ++i) out[i] = in[0];
    return;
  }
  // Odd part.
  std::int64_t z11 = in[1] + in[7], z4 = in[1] - in[7];
  std::int64_t z13 = in[5] + in[3], z2 = in[5] - in[3];
  std::int64_t t7 = z11 + z13, z3 = z11 - z13;
  std::int64_t t11 = Cos4(z3);
  std::int64_t z5 = z2 + z4;
  std::int64_t t10 = Mul(0.5411961, z2) + Mul(0.3826834, z5);
  std::int64_t t12 = Mul(1.3065630, z4) - Mul(0.3826834, z5);
  std::int64_t t4 = t10, t5 = t10 + t11, t6 = t11 + t12;
  t7 += t12;
  // Even part.
  std::int64_t e10 = in[0] + in[4], e11 = in[0] - in[4];
  std::int64_t t13 = in[2] + in[6], z1 = in[2] - in[6];
  std::int64_t e12 = Cos4(z1);
  t13 += e12;
  std::int64_t t0 = e10 + t13, t3 = e10 - t13, t1 = e11 + e12, t2 = e11 - e12;
  out[0] = t0 + t7;
  out[7] = t0 - t7;
  out[1] = t1 + t6;
  out[6] = t1 - t6;
  out[2] = t2 + t5;
  out[5] = t2 - t5;
  out[3] = t3 + t4;
  out[4] = t3 - t4;
}

}  // namespace

// The first pass writes the result of input row i down column i of mid. That undoes the transposed
// layout, so the second pass leaves out in ordinary row order.
void InverseTransform(const std::int32_t in[64], std::int32_t out[64]) {
  std::int64_t mid[64], row[8], res[8];
  for (int i = 0; i < 8; ++i) {
    for (int k = 0; k < 8; ++k) row[k] = in[i * 8 + k];
    Pass(row, res);
    for (int y = 0; y < 8; ++y) mid[y * 8 + i] = res[y];
  }
  for (int y = 0; y < 8; ++y) {
    Pass(mid + y * 8, res);
    // Going through uint32_t keeps the low 32 bits of a result too large for the output.
    for (int x = 0; x < 8; ++x) out[y * 8 + x] = static_cast<std::int32_t>(static_cast<std::uint32_t>(res[x]));
  }
}

// The strings leave out the sign bit, which ReadAcCoefficients reads next. No code may be the
// start of another or exceed 16 bits, because LookUpRunLevel gives each one its own range of table
// entries.
const RunLevelCode kRunLevelCodes[] = {
    {"10", -1, 0},  // end of block
    {"000001", -2, 0},  // escape
    {"11", 0, 1}, {"011", 1, 1}, {"0100", 0, 2}, {"0101", 2, 1}, {"00101", 0, 3}, {"00111", 3, 1},
    {"00110", 4, 1}, {"000110", 1, 2}, {"000111", 5, 1}, {"000101", 6, 1}, {"000100", 7, 1},
    {"0000110", 0, 4}, {"0000100", 2, 2}, {"0000111", 8, 1}, {"0000101", 9, 1},
    {"00100110", 0, 5}, {"00100001", 0, 6}, {"00100101", 1, 3}, {"00100100", 3, 2},
    {"00100111", 10, 1}, {"00100011", 11, 1}, {"00100010", 12, 1}, {"00100000", 13, 1},
    {"0000001010", 0, 7}, {"0000001100", 1, 4}, {"0000001011", 2, 3}, {"0000001111", 4, 2},
    {"0000001001", 5, 2}, {"0000001110", 14, 1}, {"0000001101", 15, 1}, {"0000001000", 16, 1},
    {"000000011101", 0, 8}, {"000000011000", 0, 9}, {"000000010011", 0, 10}, {"000000010000", 0, 11},
    {"000000011011", 1, 5}, {"000000010100", 2, 4}, {"000000011100", 3, 3}, {"000000010010", 4, 3},
    {"000000011110", 6, 2}, {"000000010101", 7, 2}, {"000000010001", 8, 2}, {"000000011111", 17, 1},
    {"000000011010", 18, 1}, {"000000011001", 19, 1}, {"000000010111", 20, 1}, {"000000010110", 21, 1},
    {"0000000011010", 0, 12}, {"0000000011001", 0, 13}, {"0000000011000", 0, 14}, {"0000000010111", 0, 15},
    {"0000000010110", 1, 6}, {"0000000010101", 1, 7}, {"0000000010100", 2, 5}, {"0000000010011", 3, 4},
    {"0000000010010", 5, 3}, {"0000000010001", 9, 2}, {"0000000010000", 10, 2}, {"0000000011111", 22, 1},
    {"0000000011110", 23, 1}, {"0000000011101", 24, 1}, {"0000000011100", 25, 1}, {"0000000011011", 26, 1},
    {"00000000011111", 0, 16}, {"00000000011110", 0, 17}, {"00000000011101", 0, 18}, {"00000000011100", 0, 19},
    {"00000000011011", 0, 20}, {"00000000011010", 0, 21}, {"00000000011001", 0, 22}, {"00000000011000", 0, 23},
    {"00000000010111", 0, 24}, {"00000000010110", 0, 25}, {"00000000010101", 0, 26}, {"00000000010100", 0, 27},
    {"00000000010011", 0, 28}, {"00000000010010", 0, 29}, {"00000000010001", 0, 30}, {"00000000010000", 0, 31},
    {"000000000011000", 0, 32}, {"000000000010111", 0, 33}, {"000000000010110", 0, 34},
    {"000000000010101", 0, 35}, {"000000000010100", 0, 36}, {"000000000010011", 0, 37},
    {"000000000010010", 0, 38}, {"000000000010001", 0, 39}, {"000000000010000", 0, 40},
    {"000000000011111", 1, 8}, {"000000000011110", 1, 9}, {"000000000011101", 1, 10},
    {"000000000011100", 1, 11}, {"000000000011011", 1, 12}, {"000000000011010", 1, 13},
    {"000000000011001", 1, 14}, {"0000000000010011", 1, 15}, {"0000000000010010", 1, 16},
    {"0000000000010001", 1, 17}, {"0000000000010000", 1, 18}, {"0000000000010100", 6, 3},
    {"0000000000011010", 11, 2}, {"0000000000011001", 12, 2}, {"0000000000011000", 13, 2},
    {"0000000000010111", 14, 2}, {"0000000000010110", 15, 2}, {"0000000000010101", 16, 2},
    {"0000000000011111", 27, 1}, {"0000000000011110", 28, 1}, {"0000000000011101", 29, 1},
    {"0000000000011100", 30, 1}, {"0000000000011011", 31, 1},
};
const int kRunLevelCodeCount = sizeof kRunLevelCodes / sizeof kRunLevelCodes[0];

// The reference stays valid because the static table lives until the program exits. Sixteen zero
// bits match no code, so a reader well past its end gets len 0, which ReadAcCoefficients reports
// as damage.
const RunLevel& LookUpRunLevel(std::uint32_t next16) {
  static const std::vector<RunLevel> table = [] {
    std::vector<RunLevel> t(65536, RunLevel{0, 0, 0, 0});
    for (int i = 0; i < kRunLevelCodeCount; ++i) {
      const RunLevelCode& c = kRunLevelCodes[i];
      int len = static_cast<int>(std::strlen(c.bits));
      std::uint32_t code = 0;
      for (int k = 0; k < len; ++k) code = (code << 1) | (c.bits[k] == '1');
      // The code moves to the top of 16 bits, and whatever follows it leads to the same entry. 011
      // has length 3, so base is 3 << 13 = 0x6000 and 8192 entries are filled.
      std::uint32_t base = code << (16 - len);
      RunLevel e{static_cast<std::uint8_t>(len), static_cast<std::uint8_t>(c.run < 0 ? 0 : c.run),
                 static_cast<std::uint8_t>(c.level), static_cast<std::uint8_t>(c.run == -1 ? 1 : c.run == -2 ? 2 : 0)};
      for (std::uint32_t k = 0; k < (1u << (16 - len)); ++k) t[base + k] = e;
    }
    return t;
  }();
  return table[next16 & 0xFFFF];
}

const char* const kDcLumaCodes[9] = {"100", "00", "01", "101", "110", "1110", "11110", "111110", "1111110"};
const char* const kDcChromaCodes[9] = {"00",    "01",     "10",      "110",     "1110",
                                       "11110", "111110", "1111110", "11111110"};

// The index of the matching string is the size. For chroma bits 11010000, 110 matches at size 3
// and 3 bits are consumed; a failed match consumes none. Peeking 8 bits is enough because the
// longest string has 8.
int DcSize(MsbBits& b, bool chroma) {
  const char* const* codes = chroma ? kDcChromaCodes : kDcLumaCodes;
  std::uint32_t next = b.Peek(8);
  for (int size = 0; size < 9; ++size) {
    int len = static_cast<int>(std::strlen(codes[size]));
    std::uint32_t code = 0;
    for (int k = 0; k < len; ++k) code = (code << 1) | (codes[size][k] == '1');
    if ((next >> (8 - len)) == code) {
      b.Skip(len);
      return size;
    }
  }
  return -1;
}
