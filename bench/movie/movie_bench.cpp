// Frames per second decoding 640x480 frames of each codec into 16- and 32-bit memory.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "game/movie/movie_stream.h"
#include "tests/fixtures/movie_writer.h"

namespace {

constexpr int kW = 640, kH = 480;

struct Bench {
  stMovieParams params{};
  CMovieStream s;
  std::vector<BYTE> mem;
  stMovieDest d;
  explicit Bench(int bytes) : mem(static_cast<size_t>(kW) * kH * bytes) {
    // Two bytes per pixel select a 5-6-5 layout; any other size gets 8-8-8, so the 32-bit case
    // leaves its top byte without colour.
    params.sFormat = bytes == 2 ? stMoviePixelFormat{5, 6, 5, 11, 5, 0, 0xFFFF, 16}
                                : stMoviePixelFormat{8, 8, 8, 16, 8, 0, 0xFFFFFF, 24};
    params.iBrightness = 100;
    // BuildColourTables receives only the stream, so the format and brightness must be in place
    // behind pParams before the call.
    s.pParams = &params;
    BuildColourTables(&s);
    d.pBase = mem.data();
    // The pitch is in bytes and the rows are packed without padding: 1280 for 16-bit, 2560 for
    // 32-bit.
    d.iPitch = kW * bytes;
    d.iWidth = kW;
    d.iHeight = kH;
    d.iBytes = bytes;
  }
  ~Bench() { FreeDecoderBuffers(&s); }
};

// Transform-coded TGQ macroblocks with a few AC codes in every block.
std::string TgqFrame() {
  std::mt19937 rng(1);
  std::vector<std::string> mbs;
  // A 640x480 frame has 40 * 30 = 1200 macroblocks of six blocks each.
  for (int i = 0; i < (kW / 16) * (kH / 16); ++i) {
    fixtures::LsbBitWriter b;
    for (int k = 0; k < 6; ++k) {
      b.Put(rng() & 0x7F, 8);
      for (int c = 0; c < 6; ++c) b.Put((rng() % 2) ? 2 : 0, 3);  // +entry or a zero
      b.Put((3 << 0) | ((rng() % 20) << 2), 8);                    // a 6-bit level
      b.Put(0xFD, 8);                                              // a long run of zeros ends it
    }
    std::string body = b.Finish();
    // The length goes in front as one byte. Six blocks of 8 + 18 + 8 + 8 = 42 bits make 252 bits,
    // about 32 bytes, so it fits easily.
    mbs.push_back(std::string(1, static_cast<char>(body.size())) + body);
  }
  return fixtures::TgqFrame(kW, kH, 80, mbs);
}

std::string TqiFrame() {
  std::mt19937 rng(2);
  fixtures::MsbBitWriter w(4);
  for (int i = 0; i < (kW / 16) * (kH / 16); ++i)
    for (int k = 0; k < 6; ++k) {
      // The remainder is cast to int before 3 is taken off; in the generator's unsigned type the
      // values below zero would wrap. The result is -3 to 3.
      fixtures::TqiDc(w, k >= 4, i == 0 && k < 5 ? 128 : static_cast<int>(rng() % 7) - 3);
      w.Code("11").Put(rng() & 1, 1).Code("011").Put(rng() & 1, 1).Code("0100").Put(0, 1).Code("10");
    }
  return fixtures::TqiFrame(kW, kH, 90, w.Finish());
}

std::string MadFrame(bool predicted) {
  std::mt19937 rng(3);
  fixtures::MsbBitWriter w(2);
  for (int i = 0; i < (kW / 16) * (kH / 16); ++i) {
    // A row has 40 macroblocks, an even number, so the odd ones line up as every second column.
    // They carry two small values from -2 to 2 and six zeros, while the even ones are coded in
    // full after a "00" prefix that frames without prediction do not have.
    if (predicted && i % 2) {
      w.Code("1");
      fixtures::MadSmall(w, static_cast<int>(rng() % 5) - 2);
      fixtures::MadSmall(w, static_cast<int>(rng() % 5) - 2);
      for (int k = 0; k < 6; ++k) fixtures::MadSmall(w, 0);
      continue;
    }
    if (predicted) w.Code("00");
    for (int k = 0; k < 6; ++k) {
      w.Put(rng() & 0x7F, 8);
      w.Code("11").Put(rng() & 1, 1).Code("0101").Put(0, 1).Code("10");
    }
  }
  return fixtures::MadFrame(kW, kH, 4, w.Finish());
}

std::string TgvKey() {
  std::vector<fixtures::Rgb> pal(256);
  for (int i = 0; i < 256; ++i) pal[i] = {static_cast<BYTE>(i), static_cast<BYTE>(255 - i), static_cast<BYTE>(i / 2)};
  std::string pic(static_cast<size_t>(kW) * kH, '\0');
  // The value grows by 7 every 8 pixels and is cut to a byte, so each one is a valid index into
  // the 256 palette entries.
  for (size_t i = 0; i < pic.size(); ++i) pic[i] = static_cast<char>((i * 7) >> 3);
  return fixtures::TgvKeyFrame(kW, kH, pal, fixtures::LzLiterals(pic));
}

std::string TgvFrame() {
  std::mt19937 rng(4);
  std::vector<fixtures::TgvVector> vec;
  for (int i = 0; i < 64; ++i) vec.push_back({static_cast<int>(rng() % 17) - 8, static_cast<int>(rng() % 17) - 8});
  std::vector<std::array<BYTE, 16>> raw(32);
  std::vector<std::pair<std::array<BYTE, 4>, std::uint32_t>> quads(32, {{1, 2, 3, 4}, 0x1B1B1B1Bu});
  std::vector<std::uint32_t> idx;
  // There is one index per 4x4 block, 160 * 120 = 19,200 in all. The 64 vectors, 32 raw blocks and
  // 32 quads make 128 entries, so indices run from 0 to 127 and fit the 7 bits passed below.
  for (int i = 0; i < (kW / 4) * (kH / 4); ++i) idx.push_back(rng() % 128);
  return fixtures::TgvFrame(vec, raw, quads, 7, idx);
}

void Run(benchmark::State& state, int bytes, int codec) {
  Bench b(bytes);
  std::string f1, f2;
  switch (codec) {
    case 3: f1 = TgqFrame(); break;
    case 4: f1 = TqiFrame(); break;
    case 5: f1 = MadFrame(false); f2 = MadFrame(true); break;
    case 1: f1 = TgvKey(); f2 = TgvFrame(); break;
  }
  auto* p1 = reinterpret_cast<const BYTE*>(f1.data());
  auto* p2 = reinterpret_cast<const BYTE*>(f2.data());
  // The frames timed for these two codecs build on an earlier picture, so a first frame is decoded
  // once outside the loop. The loop then applies the same second frame again and again, each time
  // to the result of the last.
  if (codec == 1) DecodeTgvKey(&b.s, p1, static_cast<DWORD>(f1.size()), b.d);
  if (codec == 5) DecodeMad(&b.s, 5, p1, static_cast<DWORD>(f1.size()), b.d);
  for (auto _ : state) {
    switch (codec) {
      case 3: DecodeTgq(&b.s, p1, static_cast<DWORD>(f1.size()), b.d); break;
      case 4: DecodeTqi(&b.s, p1, static_cast<DWORD>(f1.size()), b.d); break;
      case 5: DecodeMad(&b.s, 6, p2, static_cast<DWORD>(f2.size()), b.d); break;
      case 1: DecodeTgvFrame(&b.s, p2, static_cast<DWORD>(f2.size()), b.d); break;
    }
    benchmark::DoNotOptimize(b.mem.data());
  }
  // kIsRate divides the count by the measured time, and one iteration is one frame.
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Tgq(benchmark::State& s) { Run(s, static_cast<int>(s.range(0)), 3); }
void BM_Tqi(benchmark::State& s) { Run(s, static_cast<int>(s.range(0)), 4); }
void BM_MadPredicted(benchmark::State& s) { Run(s, static_cast<int>(s.range(0)), 5); }
void BM_TgvBlocks(benchmark::State& s) { Run(s, static_cast<int>(s.range(0)), 1); }

void BM_TgvKey(benchmark::State& state) {
  Bench b(static_cast<int>(state.range(0)));
  std::string f = TgvKey();
  // A key frame needs no earlier picture, so nothing is decoded ahead of the loop.
  for (auto _ : state) DecodeTgvKey(&b.s, reinterpret_cast<const BYTE*>(f.data()), static_cast<DWORD>(f.size()), b.d);
  state.counters["fps"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

}  // namespace

// The argument is the number of bytes per pixel of the destination: 2 or 4.
BENCHMARK(BM_Tgq)->Arg(2)->Arg(4);
BENCHMARK(BM_Tqi)->Arg(2)->Arg(4);
BENCHMARK(BM_MadPredicted)->Arg(2)->Arg(4);
BENCHMARK(BM_TgvKey)->Arg(2)->Arg(4);
BENCHMARK(BM_TgvBlocks)->Arg(2)->Arg(4);
