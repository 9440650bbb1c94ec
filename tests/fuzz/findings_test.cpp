// What the fuzz targets found, rebuilt with the fixture writers: each case is the smallest input
// of its kind that made the fault, replayed in both normal builds (the sanitizer build sees the
// undefined behaviour and the overruns; the other checks what the loader gives back).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/directx/ddraw.h"
#include "platform/directx/directx_control.h"
#include "tests/fixtures/movie_writer.h"
#include "tests/game/movie/movie_test_util.h"

namespace {

using fixtures::MsbBitWriter;

const BYTE* B(const std::string& s) { return reinterpret_cast<const BYTE*>(s.data()); }
DWORD L(const std::string& s) { return static_cast<DWORD>(s.size()); }

// TQI: four luma blocks and two chroma blocks per macroblock, each a DC, its coefficients, end.
void TqiMacroblock(MsbBitWriter& w, int lumaDc, const char* lumaAc) {
  for (int k = 0; k < 4; ++k) {
    fixtures::TqiDc(w, false, lumaDc);
    w.Code(lumaAc).Code("10");
  }
  for (int k = 0; k < 2; ++k) fixtures::TqiDc(w, true, 0), w.Code("10");
}

// An escape (run 62, level -256) puts the last coefficient at its largest; with quantiser byte 0
// the highest-frequency entry times -256 is far beyond 32 bits.
TEST(MovieFindings, TqiLevelTimesQuantiserBeyond32Bits) {
  movie_test::DecoderStream d(movie_test::Format565());
  MsbBitWriter w(4);
  fixtures::TqiDc(w, false, 0);
  w.Code("000001").Put(62, 6).Put(0x80, 8).Put(0x00, 8).Code("10");
  for (int k = 0; k < 3; ++k) fixtures::TqiDc(w, false, 0), w.Code("10");
  for (int k = 0; k < 2; ++k) fixtures::TqiDc(w, true, 0), w.Code("10");
  const std::string frame = fixtures::TqiFrame(16, 16, 0, w.Finish());
  movie_test::Canvas c(16, 16, 2);
  DecodeTqi(&d.stream, B(frame), L(frame), c.d);
  // The block beside it, without coefficients, is still its flat DC.
  EXPECT_EQ(c.P16(8, 0), ClampedPixel(d.stream.sTables, 0, 0, 0) & 0xFFFF);
}

// The luma DC predictor adds up over a frame; past 32767 its 16.16 value no longer fits 32 bits.
TEST(MovieFindings, TqiDcPredictorBeyond16Bits) {
  movie_test::DecoderStream d(movie_test::Format565());
  MsbBitWriter w(4);
  constexpr int kMacroblocks = 34;  // 136 luma blocks of +255 each
  for (int m = 0; m < kMacroblocks; ++m) TqiMacroblock(w, 255, "");
  const std::string frame = fixtures::TqiFrame(16 * kMacroblocks, 16, 100, w.Finish());
  movie_test::Canvas c(16 * kMacroblocks, 16, 2);
  DecodeTqi(&d.stream, B(frame), L(frame), c.d);
  // The predictor's 16.16 value wraps as 32-bit arithmetic does. Block 1 of macroblock 32 is the
  // 130th luma block: 130 x 255 = 33150, whose 16.16 value 0x817E0000 reads as negative.
  const std::int32_t level = static_cast<std::int32_t>(0x817E0000u) >> 17;
  EXPECT_EQ(c.P16(16 * 32 + 8, 0), ClampedPixel(d.stream.sTables, level, 0, 0) & 0xFFFF);
}

// A first frame that claims 31232 x 8192 pixels made work surfaces of that size (hundreds of
// megabytes for a few hundred bytes of file) although no decoder draws such a picture. Its size is not
// taken now: the next frame, of a sane size, gets the work surfaces and is shown.
TEST(MovieFindings, PictureSizeBeyond4096IsNotTaken) {
  LONG w = -1, h = -1;
  const std::string wide = fixtures::MadFrame(31232, 8192, 1, "");
  EXPECT_FALSE(ReadFrameGeometry(5, B(wide), L(wide), &w, &h));
  const std::string tall = fixtures::TgqFrame(16, 4097, 50, {});
  EXPECT_FALSE(ReadFrameGeometry(3, B(tall), L(tall), &w, &h));
  EXPECT_EQ(w, -1);
  const std::string largest = fixtures::TgqFrame(4096, 4096, 50, {});
  ASSERT_TRUE(ReadFrameGeometry(3, B(largest), L(largest), &w, &h));
  EXPECT_EQ(w, 4096);
  EXPECT_EQ(h, 4096);

  namespace dx = platform::directx;
  movie_test::ManualClock clock;
  dx::ResetHardware();
  IDirectDraw* dd = nullptr;
  ASSERT_EQ(DirectDrawCreate(nullptr, &dd, nullptr), DD_OK);
  dd->SetCooperativeLevel(nullptr, DDSCL_NORMAL);
  void* v = nullptr;
  ASSERT_EQ(dd->QueryInterface(IID_IDirectDraw2, &v), DD_OK);
  auto* dd2 = static_cast<IDirectDraw2*>(v);
  DDSURFACEDESC d{};
  d.dwSize = sizeof d;
  d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
  d.dwWidth = 64;
  d.dwHeight = 32;
  d.ddpfPixelFormat = dx::RgbFormat(16, 0xF800, 0x07E0, 0x001F);
  d.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN;
  IDirectDrawSurface* first = nullptr;
  ASSERT_EQ(dd2->CreateSurface(&d, &first, nullptr), DD_OK);
  first->QueryInterface(IID_IDirectDrawSurface2, &v);
  first->Release();
  auto* target = static_cast<IDirectDrawSurface2*>(v);

  const std::string movie = fixtures::MovieWriter()
                                .Chunk("MADk", wide)
                                .Chunk("pQGT", fixtures::TgqFrame(32, 16, 50, {fixtures::TgqFlat(10, 0, 0),
                                                                              fixtures::TgqFlat(20, 0, 0)}))
                                .End()
                                .Bytes();
  stMovieParams p{};
  p.dwFlags = MOVIE_CALLER_FILE;
  p.hFile = movie_test::MemoryFile(movie);
  p.pDirectDraw2 = dd2;
  p.pTarget = target;
  movie_test::RunBounded([&] { OpenMovie(nullptr, nullptr, &p); });
  mmioClose(p.hFile, 0);
  EXPECT_EQ(p.iWidth, 32);
  EXPECT_EQ(p.iHeight, 16);
  EXPECT_EQ(p.iPresentedFrames, 1);
  target->Release();
  dd2->Release();
  dd->Release();
}

// A chunk size above 2 GB was taken as a negative seek: the reader went back to a chunk it had
// read and met the same chunks again for ever. Such a body now runs to the end of the file.
TEST(MovieFindings, ChunkSizeBeyond2GbEndsTheFile) {
  // The second audio header's body would take the track count back to the first header.
  const std::string headers =
      fixtures::MovieWriter().Chunk("SCHl", "").RawChunk("SCHl", 0xFFFFFFF8u, "").Bytes();
  movie_test::RunBounded([&] {
    movie_test::OpenedStream o(headers);
    EXPECT_EQ(o.open_result, 0);
    EXPECT_EQ(o.params.iTrackCount, 2);
  }, 5);

  // An ignored chunk whose body would lead back to the frame before it.
  const std::string frame = fixtures::TgqFrame(32, 16, 50, {fixtures::TgqFlat(10, 0, 0), fixtures::TgqFlat(20, 0, 0)});
  const std::uint32_t back = static_cast<std::uint32_t>(0x100000000ull - (frame.size() + 8));
  const std::string movie = fixtures::MovieWriter().Chunk("pQGT", frame).RawChunk("SCCl", back, "").Bytes();
  std::vector<BYTE> a(32 * 16 * 2), b(32 * 16 * 2);
  stMovieParams p{};
  p.dwFlags = MOVIE_CALLER_FILE | MOVIE_USER_BUFFERS;
  p.hFile = movie_test::MemoryFile(movie);
  p.pUserA = a.data();
  p.pUserB = b.data();
  {
    movie_test::ManualClock clock;
    movie_test::RunBounded([&] { OpenMovie(nullptr, nullptr, &p); }, 5);
  }
  mmioClose(p.hFile, 0);
  EXPECT_EQ(p.iPresentedFrames, 1);
}

}  // namespace
