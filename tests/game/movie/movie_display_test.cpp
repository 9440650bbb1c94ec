// Drawing through work surfaces on the DirectDraw stand-in: each frame is decoded into work
// surface A and blitted onto the target, whose pixels are read back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/directx/ddraw.h"
#include "platform/directx/directx_control.h"
#include "tests/fixtures/movie_writer.h"
#include "tests/game/movie/movie_test_util.h"

namespace dx = platform::directx;
using fixtures::MovieWriter;
using movie_test::ManualClock;
using movie_test::RunBounded;

namespace {

constexpr DWORD kMarker = 0x5A5A5A5A;  // what the target holds where no frame may land

DDPIXELFORMAT Palettised() {
  DDPIXELFORMAT f{};
  f.dwSize = sizeof f;
  f.dwFlags = DDPF_RGB | DDPF_PALETTEINDEXED8;
  f.dwRGBBitCount = 8;
  return f;
}

struct Format {
  DDPIXELFORMAT dd;
  stMoviePixelFormat movie;
  int bytes;
};
const Format k565{dx::RgbFormat(16, 0xF800, 0x07E0, 0x001F), movie_test::Format565(), 2};
const Format k888{dx::RgbFormat(32, 0xFF0000, 0xFF00, 0xFF), movie_test::Format888(), 4};
const Format k8{Palettised(), {0, 0, 0, 0, 0, 0, 0, 8}, 1};

DWORD Masked(DWORD v, int bytes) { return bytes == 4 ? v : v & ((1u << (8 * bytes)) - 1); }

// A DirectDraw object of the stand-in at the normal level.
struct StandIn {
  IDirectDraw* dd = nullptr;
  IDirectDraw2* dd2 = nullptr;
  StandIn() {
    dx::ResetHardware();
    EXPECT_EQ(DirectDrawCreate(nullptr, &dd, nullptr), DD_OK);
    EXPECT_EQ(dd->SetCooperativeLevel(nullptr, DDSCL_NORMAL), DD_OK);
    void* v = nullptr;
    EXPECT_EQ(dd->QueryInterface(IID_IDirectDraw2, &v), DD_OK);
    dd2 = static_cast<IDirectDraw2*>(v);
  }
  ~StandIn() {
    if (dd2) dd2->Release();
    if (dd) dd->Release();
  }
  // An off-screen surface of exactly its pixels (so the sanitizer sees writes beside them),
  // filled with the marker.
  IDirectDrawSurface2* Target(int w, int h, const Format& f) {
    DDSURFACEDESC d{};
    d.dwSize = sizeof d;
    d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
    d.dwWidth = static_cast<DWORD>(w);
    d.dwHeight = static_cast<DWORD>(h);
    d.ddpfPixelFormat = f.dd;
    d.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN;
    IDirectDrawSurface* first = nullptr;
    EXPECT_EQ(dd2->CreateSurface(&d, &first, nullptr), DD_OK);
    void* v = nullptr;
    EXPECT_EQ(first->QueryInterface(IID_IDirectDrawSurface2, &v), DD_OK);
    first->Release();
    auto* s = static_cast<IDirectDrawSurface2*>(v);
    DDBLTFX fx{};
    fx.dwSize = sizeof fx;
    fx.dwFillColor = kMarker;
    EXPECT_EQ(s->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fx), DD_OK);
    return s;
  }
};

// Every pixel of a surface, row by row.
std::vector<DWORD> ReadBack(IDirectDrawSurface2* s, int bytes) {
  DDSURFACEDESC d{};
  d.dwSize = sizeof d;
  EXPECT_EQ(s->Lock(nullptr, &d, DDLOCK_WAIT, nullptr), DD_OK);
  std::vector<DWORD> out;
  for (DWORD y = 0; y < d.dwHeight; ++y)
    for (DWORD x = 0; x < d.dwWidth; ++x) {
      DWORD v = 0;
      std::memcpy(&v, static_cast<BYTE*>(d.lpSurface) + y * d.lPitch + x * bytes, bytes);
      out.push_back(v);
    }
  s->Unlock(d.lpSurface);
  return out;
}

std::vector<fixtures::Rgb> Palette() {
  std::vector<fixtures::Rgb> pal;
  for (int i = 0; i < 64; ++i) pal.push_back({static_cast<BYTE>(i * 4), static_cast<BYTE>(255 - i), static_cast<BYTE>(i)});
  return pal;
}

std::string TgvKey(int w, int h) {
  std::string picture;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) picture.push_back(static_cast<char>((x * 7 + y * 3) % 64));
  return fixtures::TgvKeyFrame(w, h, Palette(), fixtures::LzLiterals(picture));
}

// Macroblocks of four different quadrant levels each.
std::string TgqFrame(int w, int h, int base) {
  std::vector<std::string> mbs;
  for (int i = 0; i < (w / 16) * (h / 16); ++i) {
    auto level = [](int v) { return ((v + 64) & 127) - 64; };
    const int y[4] = {level(base + 4 * i), level(base + 4 * i + 20), level(base - 30), level(base + 50)};
    mbs.push_back(fixtures::TgqFlat4(y, 10 * (i % 3) - 10, 5 - 7 * (i % 2)));
  }
  return fixtures::TgqFrame(w, h, 100, mbs);
}

// The frame as the decoders draw it on their own, in the screen pixels of the work surface.
struct Reference {
  int w, h;
  std::vector<DWORD> px;
  Reference(const std::string& id, const std::string& body, int movie_w, int movie_h, const Format& f, DWORD flags) {
    const bool wide = (flags & MOVIE_DOUBLE_WIDTH) != 0;
    w = movie_w * (wide ? 2 : 1);
    h = movie_h;
    movie_test::DecoderStream d(f.movie, flags);
    movie_test::Canvas c(w, h, f.bytes, wide);
    const BYTE* b = reinterpret_cast<const BYTE*>(body.data());
    if (id == "TGVk")
      DecodeTgvKey(&d.stream, b, static_cast<DWORD>(body.size()), c.d);
    else
      DecodeTgq(&d.stream, b, static_cast<DWORD>(body.size()), c.d);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        DWORD v = 0;
        std::memcpy(&v, c.mem.data() + (static_cast<size_t>(y) * w + x) * f.bytes, f.bytes);
        px.push_back(v);
      }
  }
};

// What the target must hold: the blitted part of the reference (nearest pixel, `src_w` x `src_h`
// of it) over the destination rectangle, the marker everywhere else.
void ExpectPicture(const std::vector<DWORD>& got, int tw, int th, const Reference& ref, RECT dest, int src_w,
                   int src_h, int bytes) {
  const LONG dw = dest.right - dest.left, dh = dest.bottom - dest.top;
  int wrong = 0;
  for (int y = 0; y < th; ++y)
    for (int x = 0; x < tw; ++x) {
      DWORD want = Masked(kMarker, bytes);
      if (x >= dest.left && x < dest.right && y >= dest.top && y < dest.bottom) {
        int sx = static_cast<int>((x - dest.left) * src_w / dw), sy = static_cast<int>((y - dest.top) * src_h / dh);
        want = ref.px[static_cast<size_t>(sy) * ref.w + sx];
      }
      if (got[static_cast<size_t>(y) * tw + x] != want && ++wrong <= 5)
        ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << got[static_cast<size_t>(y) * tw + x]
                      << " wanted " << want;
    }
  EXPECT_EQ(wrong, 0);
}

struct Playback {
  stMovieParams p{};
  std::string bytes;
};

// Plays `bytes` inside OpenMovie onto `target`.
void Play(Playback& r, StandIn& dd, IDirectDrawSurface2* target, DWORD flags, bool first_generation = false) {
  ManualClock clock;
  r.p.dwFlags = flags | MOVIE_CALLER_FILE;
  r.p.hFile = movie_test::MemoryFile(r.bytes);
  if (first_generation)
    r.p.pDirectDraw = dd.dd;
  else
    r.p.pDirectDraw2 = dd.dd2;
  r.p.pTarget = target;
  RunBounded([&] { EXPECT_EQ(OpenMovie(nullptr, nullptr, &r.p), nullptr); });
  mmioClose(r.p.hFile, 0);
}

TEST(MovieDisplay, WorkSurfaceFramesAreBlittedOntoTheTarget) {
  struct Case {
    const char* name;
    const char* id;
    int mw, mh;
    const Format* format;
    DWORD flags;
    LONG xoff, yoff, dest_w, dest_h;
    RECT dest;  // on the 100 x 40 target
    bool first_generation;
  } cases[] = {
      {"tgv 16-bit top left", "TGVk", 24, 12, &k565, 0, 0, 0, 0, 0, {0, 0, 24, 12}, false},
      {"tgv 32-bit centred, doubled", "TGVk", 24, 12, &k888,
       MOVIE_DOUBLE_WIDTH | MOVIE_CENTRE_X | MOVIE_CENTRE_Y | MOVIE_DOUBLE_LINES, 0, 0, 0, 0, {26, 8, 74, 32}, true},
      {"tgv 8-bit with offsets", "TGVk", 24, 12, &k8, MOVIE_ADD_X_OFFSET | MOVIE_ADD_Y_OFFSET, 10, 5, 0, 0,
       {10, 5, 34, 17}, false},
      {"tgq 16-bit wide", "pQGT", 32, 16, &k565, MOVIE_DOUBLE_WIDTH, 0, 0, 0, 0, {0, 0, 64, 16}, false},
      {"tgq 32-bit shrunk", "pQGT", 32, 16, &k888,
       MOVIE_DEST_WIDTH | MOVIE_DEST_HEIGHT | MOVIE_ADD_X_OFFSET | MOVIE_ADD_Y_OFFSET, 3, 2, 16, 8, {3, 2, 19, 10},
       false},
      {"tgq 16-bit every second line", "pQGT", 32, 16, &k565, MOVIE_INTERLACE_LINES | MOVIE_CENTRE_Y, 0, 0, 0, 0,
       {0, 4, 32, 36}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandIn dd;
    IDirectDrawSurface2* target = dd.Target(100, 40, *c.format);
    // The 8-bit case brings its own palette, to see the colours reach it.
    IDirectDrawPalette* palette = nullptr;
    std::vector<DWORD> entries(256, 0);
    DWORD extra = 0;
    if (c.format->bytes == 1) {
      ASSERT_EQ(dd.dd2->CreatePalette(DDPCAPS_8BIT | DDPCAPS_ALLOW256, nullptr, &palette, nullptr), DD_OK);
      extra = MOVIE_CALLER_PALETTE;
    }
    const std::string body = std::string(c.id) == "TGVk" ? TgvKey(c.mw, c.mh) : TgqFrame(c.mw, c.mh, 20);
    Playback r;
    r.bytes = MovieWriter().Chunk(c.id, body).End().Bytes();
    r.p.iXOffset = c.xoff;
    r.p.iYOffset = c.yoff;
    r.p.iDestWidth = c.dest_w;
    r.p.iDestHeight = c.dest_h;
    r.p.pPalette = palette;
    r.p.pPaletteEntries = palette ? entries.data() : nullptr;
    const int live = dx::LiveObjects();
    Play(r, dd, target, c.flags | extra, c.first_generation);
    EXPECT_EQ(r.p.iPresentedFrames, 1);
    // Both work surfaces (and a DirectDraw 2 asked for by the player) are gone again.
    EXPECT_EQ(dx::LiveObjects(), live);
    EXPECT_EQ(r.p.pWorkA, nullptr);
    Reference ref(c.id, body, c.mw, c.mh, *c.format, c.flags);
    ExpectPicture(ReadBack(target, c.format->bytes), 100, 40, ref, c.dest, ref.w, ref.h, c.format->bytes);
    if (c.format == &k565 && std::string(c.id) == "TGVk") {
      // Palette colour 0 (0, 255, 0) in 5-6-5, worked out by hand.
      EXPECT_EQ(ReadBack(target, 2)[0], 0x07E0u);
    }
    if (palette) {
      std::vector<PALETTEENTRY> got(256);
      ASSERT_EQ(palette->GetEntries(0, 0, 256, got.data()), DD_OK);
      const auto pal = Palette();
      for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(got[i].peRed, pal[i][0]) << i;
        EXPECT_EQ(got[i].peGreen, pal[i][1]) << i;
        EXPECT_EQ(got[i].peBlue, pal[i][2]) << i;
      }
      palette->Release();
    }
    target->Release();
  }
}

TEST(MovieDisplay, OffCentreOrOversizedPicturesStayInsideTheTarget) {
  struct Case {
    const char* name;
    int mw, mh;
    int second_w, second_h;  // a second, larger frame; 0: none
    DWORD flags;
    LONG xoff, yoff;
    RECT dest;     // on the 20 x 10 target
    int src_w, src_h;  // what work surface A holds
  } cases[] = {
      {"centred, wider than the target", 64, 32, 0, 0, MOVIE_CENTRE_X | MOVIE_CENTRE_Y | MOVIE_DOUBLE_WIDTH, 0, 0,
       {-54, -11, 74, 21}, 128, 32},
      {"below the target", 64, 32, 0, 0, MOVIE_ADD_X_OFFSET | MOVIE_ADD_Y_OFFSET, -40, 25, {-40, 25, 24, 57}, 64, 32},
      {"over the right and bottom edges", 32, 16, 0, 0, MOVIE_ADD_X_OFFSET | MOVIE_ADD_Y_OFFSET, 15, 7,
       {15, 7, 47, 23}, 32, 16},
      {"frame larger than the first", 32, 16, 64, 32, 0, 0, 0, {0, 0, 64, 32}, 32, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StandIn dd;
    IDirectDrawSurface2* target = dd.Target(20, 10, k565);
    MovieWriter w;
    w.Chunk("pQGT", TgqFrame(c.mw, c.mh, 0));
    const int lw = c.second_w ? c.second_w : c.mw, lh = c.second_w ? c.second_h : c.mh;
    const std::string last = TgqFrame(lw, lh, 40);
    w.Chunk("pQGT", last);
    Playback r;
    r.bytes = w.End().Bytes();
    r.p.iXOffset = c.xoff;
    r.p.iYOffset = c.yoff;
    Play(r, dd, target, c.flags);
    EXPECT_EQ(r.p.iPresentedFrames, 2);
    Reference ref("pQGT", last, lw, lh, k565, c.flags);
    ExpectPicture(ReadBack(target, 2), 20, 10, ref, c.dest, c.src_w, c.src_h, 2);
    target->Release();
  }
}

int g_frames_seen = 0;
// After the first frame, every surface in video memory is lost.
LONG LoseEverythingOnce() {
  if (++g_frames_seen == 1) dx::LoseAllSurfaces();
  return 0;
}

TEST(MovieDisplay, LostSurfacesAreRestoredAndTheMovieGoesOn) {
  StandIn dd;
  IDirectDrawSurface2* target = dd.Target(40, 20, k565);
  MovieWriter w;
  for (int i = 0; i < 3; ++i) w.Chunk("pQGT", TgqFrame(32, 16, 10 * i));
  Playback r;
  r.bytes = w.End().Bytes();
  g_frames_seen = 0;
  r.p.pFrameCallback = LoseEverythingOnce;
  Play(r, dd, target, MOVIE_FRAME_CALLBACK);
  EXPECT_EQ(r.p.iPresentedFrames, 3);
  // The restored target was cleared; the last frame is on it all the same.
  Reference ref("pQGT", TgqFrame(32, 16, 20), 32, 16, k565, 0);
  std::vector<DWORD> got = ReadBack(target, 2);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 32; ++x) ASSERT_EQ(got[y * 40 + x], ref.px[y * 32 + x]) << x << "," << y;
  EXPECT_EQ(got[39], 0u);
  target->Release();
}

}  // namespace
