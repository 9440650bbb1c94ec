// The video decoders: frames written by the movie writer against pixels from the codecs' rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <string>

#include "game/movie/movie_transform.h"
#include "tests/fixtures/movie_writer.h"
#include "tests/game/movie/movie_test_util.h"

using fixtures::MsbBitWriter;
using movie_test::Canvas;
using movie_test::DecoderStream;

namespace {

const BYTE* B(const std::string& s) { return reinterpret_cast<const BYTE*>(s.data()); }
DWORD L(const std::string& s) { return static_cast<DWORD>(s.size()); }

// --- shared transform --------------------------------------------------------------------

TEST(MovieTransform, MatchesTheSeparableReference) {
  const double pi = 3.14159265358979323846;
  std::int32_t in[64] = {};
  in[0] = 1 << 20;
  in[1] = -300000;
  in[8] = 250000;
  in[9] = 120000;
  in[18] = -90000;
  in[63] = 40000;
  in[7] = 70000;
  std::int32_t out[64];
  InverseTransform(in, out);
  // Stored row i holds horizontal frequency i; each frequency k > 0 weighs 2 cos(k pi/16).
  auto w = [&](int k, int n) { return k == 0 ? 1.0 : 2.0 * std::cos(k * pi / 16) * std::cos((2 * n + 1) * k * pi / 16); };
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      double ref = 0;
      for (int i = 0; i < 8; ++i)
        for (int k = 0; k < 8; ++k) ref += in[i * 8 + k] * w(i, x) * w(k, y);
      EXPECT_NEAR(out[y * 8 + x], ref, 8.0) << x << "," << y;
    }
  std::int32_t dc[64] = {};
  dc[0] = -123456;
  InverseTransform(dc, out);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(out[i], -123456);
}

TEST(MovieTransform, TablesAndCodes) {
  const std::int32_t first_row[8] = {8192, 5906, 6270, 6967, 8192, 10426, 15137, 29692};
  for (int c = 0; c < 8; ++c) EXPECT_EQ(kScaleTable[c], first_row[c]);
  std::set<int> seen(kTransposedZigzag, kTransposedZigzag + 64);
  EXPECT_EQ(seen.size(), 64u);
  EXPECT_EQ(kTransposedZigzag[9], 3);
  // The run-level codes and the DC size codes must each be a prefix code.
  auto prefix_free = [](std::vector<std::string> codes) {
    for (size_t i = 0; i < codes.size(); ++i)
      for (size_t j = 0; j < codes.size(); ++j)
        if (i != j && codes[j].compare(0, codes[i].size(), codes[i]) == 0) return false;
    return true;
  };
  std::vector<std::string> rl;
  std::set<std::pair<int, int>> pairs;
  for (int i = 0; i < kRunLevelCodeCount; ++i) {
    rl.push_back(kRunLevelCodes[i].bits);
    EXPECT_TRUE(pairs.insert({kRunLevelCodes[i].run, kRunLevelCodes[i].level}).second);
  }
  EXPECT_EQ(kRunLevelCodeCount, 113);
  EXPECT_TRUE(prefix_free(rl));
  EXPECT_TRUE(prefix_free(std::vector<std::string>(kDcLumaCodes, kDcLumaCodes + 9)));
  EXPECT_TRUE(prefix_free(std::vector<std::string>(kDcChromaCodes, kDcChromaCodes + 9)));
}

// --- TGQ -----------------------------------------------------------------------------------

DWORD TgqWord(const stMovieTables& t, int y, int cb, int cr) {
  // Flat levels at q = 100 index the tables at level / 2.
  return t.adwLuma[(y >> 1) & 127] + t.adwCb[(cb >> 1) & 127] + t.adwCr[(cr >> 1) & 127];
}

TEST(MovieTgq, FlatAndDcOnlyMacroblocks) {
  for (int bytes : {2, 4}) {
    SCOPED_TRACE(bytes);
    DecoderStream d(bytes == 2 ? movie_test::Format565() : movie_test::Format888());
    const stMovieTables& t = d.stream.sTables;
    const int quad[4] = {-100, 0, 50, 90};
    const int dc[6] = {-100, 0, 50, 90, 20, -30};
    std::string frame = fixtures::TgqFrame(64, 16, 100,
                                           {fixtures::TgqFlat(40, -20, 10), std::string(1, '\0'),
                                            fixtures::TgqFlat4(quad, 20, -30), fixtures::TgqDcOnly(dc)});
    Canvas c(64, 16, bytes);
    std::memset(c.mem.data(), 0xAB, c.mem.size());
    DecodeTgq(&d.stream, B(frame), L(frame), c.d);
    auto px = [&](int x, int y) { return bytes == 2 ? DWORD{c.P16(x, y)} : c.P32(x, y); };
    DWORD want = TgqWord(t, 40, -20, 10);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) ASSERT_EQ(px(x, y), bytes == 2 ? (want & 0xFFFF) : want);
    // L = 0 draws nothing.
    EXPECT_EQ(px(16, 0), bytes == 2 ? 0xABABu : 0xABABABABu);
    EXPECT_EQ(px(31, 15), bytes == 2 ? 0xABABu : 0xABABABABu);
    // Four quadrants, and the transform-coded macroblock with the same levels gives the same.
    for (int mb : {2, 3}) {
      for (int k = 0; k < 4; ++k) {
        int x = mb * 16 + (k & 1) * 8 + 3, y = (k >> 1) * 8 + 5;
        DWORD w = TgqWord(t, quad[k], 20, -30);
        EXPECT_EQ(px(x, y), bytes == 2 ? (w & 0xFFFF) : w) << mb << " " << k;
      }
    }
  }
}

TEST(MovieTgq, DcOfMinusOneIsJustBelowGrey) {
  DecoderStream d(movie_test::Format888());
  const int dc[6] = {-1, -1, -1, -1, 0, 0};
  std::string frame = fixtures::TgqFrame(16, 16, 100, {fixtures::TgqDcOnly(dc)});
  Canvas c(16, 16, 4);
  DecodeTgq(&d.stream, B(frame), L(frame), c.d);
  const stMovieTables& t = d.stream.sTables;
  EXPECT_EQ(c.P32(7, 7), t.adwLuma[127] + t.adwCb[0] + t.adwCr[0]);
  EXPECT_EQ(t.adwLuma[127] & 0xFFFFFF, 0x7F7F7Fu);
}

TEST(MovieTgq, WideLayoutAndClippedDirectDrawing) {
  DecoderStream d(movie_test::Format565(), MOVIE_DOUBLE_WIDTH);
  std::string frame = fixtures::TgqFrame(32, 32, 100,
                                         {fixtures::TgqFlat(40, 0, 0), fixtures::TgqFlat(-40, 0, 0),
                                          fixtures::TgqFlat(10, 0, 0), fixtures::TgqFlat(90, 0, 0)});
  DWORD w0 = TgqWord(d.stream.sTables, 40, 0, 0);
  // Each movie pixel becomes the rounded and the truncated pixel side by side.
  Canvas c(64, 32, 2, true);
  DecodeTgq(&d.stream, B(frame), L(frame), c.d);
  EXPECT_EQ(c.P16(0, 0), w0 & 0xFFFF);
  EXPECT_EQ(c.P16(1, 0), w0 >> 16);
  // Off-centre and larger than the surface: every write stays inside the 20x10 surface.
  for (auto [x, y, mode] : {std::tuple{-24, -7, 0}, {5, 3, MOVIE_DOUBLE_LINES}, {-3, 6, MOVIE_INTERLACE_LINES}}) {
    Canvas small(20, 10, 2, true);
    small.d.iX = x;
    small.d.iY = y;
    small.d.iLineMode = mode;
    DecodeTgq(&d.stream, B(frame), L(frame), small.d);
    if (x == 5) {
      EXPECT_EQ(small.P16(5, 3), w0 & 0xFFFF);
      EXPECT_EQ(small.P16(5, 4), w0 & 0xFFFF);  // the line drawn twice
      EXPECT_EQ(small.P16(4, 3), 0);
    }
  }
}

// --- TQI -----------------------------------------------------------------------------------

TEST(MovieTqi, DcPredictionAndEscape) {
  DecoderStream d(movie_test::Format565());
  MsbBitWriter w(4);
  // Macroblock 1: luma 200 (level 100) in all four blocks, chroma 128 (level 64).
  fixtures::TqiDc(w, false, 200);
  w.Code("10");
  for (int k = 0; k < 3; ++k) fixtures::TqiDc(w, false, 0), w.Code("10");
  fixtures::TqiDc(w, true, 128);
  w.Code("10");
  fixtures::TqiDc(w, true, 128);
  w.Code("10");
  // Macroblock 2: the predictors carry on within the frame; the first block has an escape of -255.
  fixtures::TqiDc(w, false, -40);
  w.Code("000001").Put(0, 6).Put(0x80, 8).Put(0x01, 8).Code("10");
  for (int k = 0; k < 3; ++k) fixtures::TqiDc(w, false, 0), w.Code("10");
  fixtures::TqiDc(w, true, 0);
  w.Code("10");
  fixtures::TqiDc(w, true, 0);
  w.Code("10");
  std::string frame = fixtures::TqiFrame(32, 16, 100, w.Finish());
  for (int pass = 0; pass < 2; ++pass) {  // the predictors restart with every frame
    Canvas c(32, 16, 2);
    DecodeTqi(&d.stream, B(frame), L(frame), c.d);
    DWORD p1 = ClampedPixel(d.stream.sTables, 100, 64, 64);
    EXPECT_EQ(c.P16(0, 0), p1 & 0xFFFF);
    EXPECT_EQ(c.P16(1, 0), p1 >> 16);
    EXPECT_EQ(c.P16(14, 15), p1 & 0xFFFF);
    // Block 2 of macroblock 2: DC 160 and nothing else.
    DWORD p2 = ClampedPixel(d.stream.sTables, 80, 64, 64);
    EXPECT_EQ(c.P16(24, 2), p2 & 0xFFFF);
    // Block 1 of macroblock 2: the transform of DC 160 and -255 at the second position.
    std::int32_t coef[64] = {}, res[64];
    coef[0] = 160 * 65536;
    coef[8] = -255 * kScaleTable[8] * 8;
    InverseTransform(coef, res);
    for (int x = 0; x < 8; x += 2)
      EXPECT_EQ(c.P16(16 + x, 3), ClampedPixel(d.stream.sTables, res[3 * 8 + x] >> 17, 64, 64) & 0xFFFF) << x;
  }
  // A cut stream stops the frame without writing outside.
  Canvas c(32, 16, 2);
  std::string cut = frame.substr(0, 10);
  DecodeTqi(&d.stream, B(cut), L(cut), c.d);
}

// Quantiser bytes beyond the usual range (TQI q above 107, a negative MAD q) give negative
// entries, computed like any other.
TEST(MovieTqi, QuantisersThatMakeNegativeEntries) {
  DecoderStream d(movie_test::Format565());
  std::int32_t coef[64] = {}, res[64];
  MsbBitWriter w(4);
  fixtures::TqiDc(w, false, 100);
  w.Code("11").Put(0, 1).Code("10");  // run 0, level +1 at the second position
  for (int k = 0; k < 3; ++k) fixtures::TqiDc(w, false, 0), w.Code("10");
  for (int k = 0; k < 2; ++k) fixtures::TqiDc(w, true, 128), w.Code("10");
  std::string frame = fixtures::TqiFrame(16, 16, 200, w.Finish());
  Canvas c(16, 16, 2);
  DecodeTqi(&d.stream, B(frame), L(frame), c.d);
  coef[0] = 100 * 65536;
  coef[8] = static_cast<std::int32_t>(
      (std::int64_t{kScaleTable[8]} * (kIntraMatrix[8] * (107 - 200) * 4096) + 32768) >> 16);
  InverseTransform(coef, res);
  EXPECT_EQ(c.P16(0, 0), ClampedPixel(d.stream.sTables, res[0] >> 17, 64, 64) & 0xFFFF);

  MsbBitWriter m(2);
  m.Put(40, 8).Code("11").Put(0, 1).Code("10");
  for (int k = 1; k < 6; ++k) m.Put(0, 8).Code("10");
  std::string mad = fixtures::MadFrame(16, 16, -1, m.Finish());
  Canvas cm(16, 16, 2);
  DecodeMad(&d.stream, 5, B(mad), L(mad), cm.d);
  std::memset(coef, 0, sizeof coef);
  coef[0] = 40 * 32768;
  coef[8] = static_cast<std::int32_t>((std::int64_t{kScaleTable[8]} * (kIntraMatrix[8] * -1 * 4096) + 32768) >> 16);
  InverseTransform(coef, res);
  const int sample = std::clamp(res[0] >> 16, -128, 127);  // the sample byte is sample + 128, its level that - 64
  EXPECT_EQ(cm.P16(0, 0), ClampedPixel(d.stream.sTables, sample + 64, 64, 64) & 0xFFFF);
}

// --- TGV -----------------------------------------------------------------------------------

TEST(MovieTgv, LzCommands) {
  BYTE out[64];
  auto run = [&](std::string in) { return LzDecompress(B(in), in.size(), out, sizeof out); };
  EXPECT_EQ(run(std::string("\0\0\0\0\0\xFC", 6)), 0);
  EXPECT_EQ(run(std::string("\0\0\0\0\x04\x01\0A\xFC", 9)), 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 4), "AAAA");
  // The tag's bit 0 announces three bytes to skip.
  EXPECT_EQ(run(std::string("\x01\0xyz\0\0\x08\xE1" "abcdefgh\xFC", 17)), 8);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 8), "abcdefgh");
  // Longer copies: 0x80 (length 4 + n, 2 literals) and 0xC0 forms.
  EXPECT_EQ(run(std::string("\0\0\0\0\x12\x82\x80\x01", 8) + "ab" + std::string("\xC0\x00\x00\x05", 4) + "\xFC"),
            18);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 18), "abababab" "bbbbbbbbbb");
  // Damage: a copy reaching before the start, output beyond the picture, input cut short.
  EXPECT_EQ(run(std::string("\0\0\0\0\x04\x00\x05", 7)), -1);
  EXPECT_EQ(LzDecompress(B(fixtures::LzLiterals(std::string(80, 'x'))), fixtures::LzLiterals(std::string(80, 'x')).size(), out, 64), -1);
  EXPECT_EQ(run(std::string("\0\0\0\0\x04\xE3" "ab", 8)), -1);
}

TEST(MovieTgv, KeyFrameAndBlockFrame) {
  for (int bytes : {2, 4}) {
    SCOPED_TRACE(bytes);
    DecoderStream d(bytes == 2 ? movie_test::Format565() : movie_test::Format888());
    std::vector<fixtures::Rgb> pal;
    for (int i = 0; i < 64; ++i) pal.push_back({static_cast<BYTE>(i * 4), static_cast<BYTE>(255 - i), static_cast<BYTE>(i)});
    std::string picture;
    for (int i = 0; i < 64; ++i) picture.push_back(static_cast<char>(i));
    std::string key = fixtures::TgvKeyFrame(8, 8, pal, fixtures::LzLiterals(picture));
    Canvas c(8, 8, bytes);
    DecodeTgvKey(&d.stream, B(key), L(key), c.d);
    auto px = [&](int x, int y) { return bytes == 2 ? DWORD{c.P16(x, y)} : c.P32(x, y); };
    auto colour = [&](int i) {
      return bytes == 2 ? DWORD((pal[i][0] >> 3) << 11 | (pal[i][1] >> 2) << 5 | (pal[i][2] >> 3))
                        : DWORD(pal[i][0] << 16 | pal[i][1] << 8 | pal[i][2]);
    };
    for (int i = 0; i < 64; ++i) ASSERT_EQ(px(i % 8, i / 8), colour(i)) << i;

    // Block 0 keeps its place (vector 0,0), block 1 takes block 0's pixels (vector -4,0),
    // block 2 is a raw codebook block, block 3 a four-colour block.
    std::array<BYTE, 16> raw{};
    for (int k = 0; k < 16; ++k) raw[k] = static_cast<BYTE>(40 + k);
    std::array<BYTE, 4> four{9, 10, 11, 12};
    std::string frame = fixtures::TgvFrame({{0, 0}, {-4, 0}}, {raw}, {{four, 0x1B000000u}}, 2, {0, 1, 2, 3});
    Canvas f(8, 8, bytes);
    DecodeTgvFrame(&d.stream, B(frame), L(frame), f.d);
    auto fx = [&](int x, int y) { return bytes == 2 ? DWORD{f.P16(x, y)} : f.P32(x, y); };
    EXPECT_EQ(fx(1, 2), colour(17));
    EXPECT_EQ(fx(5, 2), colour(17));  // moved from block 0
    EXPECT_EQ(fx(1, 6), colour(40 + 2 * 4 + 1));
    EXPECT_EQ(fx(4, 4), colour(9));   // colour numbers 0, 1, 2, 3 then 0s
    EXPECT_EQ(fx(5, 4), colour(10));
    EXPECT_EQ(fx(6, 4), colour(11));
    EXPECT_EQ(fx(7, 4), colour(12));
    EXPECT_EQ(fx(4, 5), colour(9));
    // Vectors out of the picture and indexes past the codebook stay inside the buffers.
    std::string bad = fixtures::TgvFrame({{-500, 300}, {400, -2}}, {}, {}, 3, {0, 1, 7, 5});
    DecodeTgvFrame(&d.stream, B(bad), L(bad), f.d);
    std::string cut = frame.substr(0, 14);
    DecodeTgvFrame(&d.stream, B(cut), L(cut), f.d);
    // An impossible picture size is refused; the stream keeps its picture.
    std::string huge = fixtures::TgvKeyFrame(65535, 65535, pal, fixtures::LzLiterals(picture));
    DecodeTgvKey(&d.stream, B(huge), L(huge), c.d);
    EXPECT_EQ(d.stream.iTgvWidth, 8);
    EXPECT_EQ(d.stream.iTgvHeight, 8);
  }
}

// --- MAD -----------------------------------------------------------------------------------

void MadDcBlock(MsbBitWriter& w, int dc) { w.Put(static_cast<std::uint32_t>(dc) & 0xFF, 8).Code("10"); }

TEST(MovieMad, KeyPredictedAndNonReferenceFrames) {
  DecoderStream d(movie_test::Format565());
  const stMovieTables& t = d.stream.sTables;
  auto key_stream = [](int luma) {
    MsbBitWriter w(2);
    for (int mb = 0; mb < 2; ++mb) {
      for (int k = 0; k < 4; ++k) MadDcBlock(w, luma + 8 * k);
      MadDcBlock(w, 0);
      MadDcBlock(w, 0);
    }
    return w.Finish();
  };
  // A DC of 40 is a signed sample of 20, the 7-bit level 84.
  auto level = [](int dc) { return dc / 2 + 64; };
  auto pixel = [&](int dc, int x) {
    DWORD p = ClampedPixel(t, level(dc), 64, 64);
    return static_cast<std::uint16_t>(x & 1 ? p >> 16 : p);
  };
  std::string key = fixtures::MadFrame(32, 16, 1, key_stream(40));
  Canvas c(32, 16, 2);
  DecodeMad(&d.stream, 5, B(key), L(key), c.d);
  EXPECT_EQ(c.P16(0, 0), pixel(40, 0));
  EXPECT_EQ(c.P16(9, 0), pixel(48, 9));
  EXPECT_EQ(c.P16(3, 12), pixel(56, 3));
  EXPECT_EQ(c.P16(31, 15), pixel(64, 31));

  // Kind 7 with its own key-like macroblocks (mode 00) is shown but does not become the reference.
  MsbBitWriter k7(2);
  for (int mb = 0; mb < 2; ++mb) {
    k7.Code("00");
    for (int k = 0; k < 4; ++k) MadDcBlock(k7, -60);
    MadDcBlock(k7, 0);
    MadDcBlock(k7, 0);
  }
  std::string seven = fixtures::MadFrame(32, 16, 1, k7.Finish());
  Canvas c7(32, 16, 2);
  DecodeMad(&d.stream, 7, B(seven), L(seven), c7.d);
  EXPECT_EQ(c7.P16(5, 5), pixel(-60, 5));

  // Kind 6: macroblock 1 copies all blocks unchanged; macroblock 2 copies only its top-left
  // luma block, moved one pixel right, with a correction of +3, and codes the others.
  MsbBitWriter p(2);
  p.Code("1");
  fixtures::MadSmall(p, 0);
  fixtures::MadSmall(p, 0);
  for (int k = 0; k < 6; ++k) fixtures::MadSmall(p, 0);
  p.Code("01").Put(0x01, 6);
  fixtures::MadSmall(p, 1);
  fixtures::MadSmall(p, 0);
  fixtures::MadSmall(p, 3);
  for (int k = 1; k < 4; ++k) MadDcBlock(p, 10);
  MadDcBlock(p, 0);
  MadDcBlock(p, 0);
  std::string pred = fixtures::MadFrame(32, 16, 1, p.Finish());
  Canvas c6(32, 16, 2);
  DecodeMad(&d.stream, 6, B(pred), L(pred), c6.d);
  EXPECT_EQ(c6.P16(0, 0), c.P16(0, 0));  // from the key frame, not from the kind-7 frame
  EXPECT_EQ(c6.P16(12, 9), c.P16(12, 9));
  DWORD moved = ClampedPixel(t, level(40) + 3, 64, 64);
  EXPECT_EQ(c6.P16(16, 0), static_cast<std::uint16_t>(moved));
  DWORD edge = ClampedPixel(t, level(48) + 3, 64, 64);  // pixel 7 moved right reads the next block
  EXPECT_EQ(c6.P16(23, 1), static_cast<std::uint16_t>(edge >> 16));
  EXPECT_EQ(c6.P16(24, 0), pixel(10, 24));

  // A larger frame later in the stream gets pictures of its size; a cut frame writes nothing outside.
  std::string big = fixtures::MadFrame(48, 32, 1, key_stream(0));
  Canvas cb(48, 32, 2);
  DecodeMad(&d.stream, 5, B(big), L(big), cb.d);
  std::string cut = key.substr(0, 20);
  DecodeMad(&d.stream, 6, B(cut), L(cut), cb.d);
}

TEST(MovieMad, PredictedBeforeAnyKeyUsesBlack) {
  DecoderStream d(movie_test::Format888());
  MsbBitWriter p(2);
  p.Code("1");
  for (int k = 0; k < 8; ++k) fixtures::MadSmall(p, 0);
  std::string pred = fixtures::MadFrame(16, 16, 1, p.Finish());
  Canvas c(16, 16, 4);
  std::memset(c.mem.data(), 0x77, c.mem.size());
  DecodeMad(&d.stream, 6, B(pred), L(pred), c.d);
  EXPECT_EQ(c.P32(8, 8), ClampedPixel(d.stream.sTables, -64, -64, -64));
}

}  // namespace
