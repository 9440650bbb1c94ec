// Movies through the player, headless on the manual clock, to the end of the movie. The first
// two bytes choose how it is played (see PlayOptions); the rest is the movie file. Afterwards no
// thread, DirectDraw object or sound buffer of the player may be left.
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "game/movie/movie.h"
#include "game/movie/movie_stream.h"
#include "platform/directx/ddraw.h"
#include "platform/directx/directx_control.h"
#include "platform/directx/dsound.h"
#include "platform/win32/time.h"
#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/movie_options.h"

namespace {

namespace dx = platform::directx;
using fuzzmovie::PlayOptions;

// A movie that runs longer than this (in manual time) is stopped as a user would stop it. The
// movies of a few kilobytes the fuzzer makes end well before, unless their sound runs slowly: at
// the lowest sample rate the end of a movie lets the sound buffer play out for 82 s, which costs
// seconds of real time on the manual clock.
constexpr DWORD kLongestPlay = 5 * 1000;

DDPIXELFORMAT PixelFormat(int depth) {
  switch (depth) {
    case fuzzmovie::kDepth8: {
      DDPIXELFORMAT f{};
      f.dwSize = sizeof f;
      f.dwFlags = DDPF_RGB | DDPF_PALETTEINDEXED8;
      f.dwRGBBitCount = 8;
      return f;
    }
    case fuzzmovie::kDepth555: return dx::RgbFormat(16, 0x7C00, 0x03E0, 0x001F);
    case fuzzmovie::kDepth565: return dx::RgbFormat(16, 0xF800, 0x07E0, 0x001F);
    default: return dx::RgbFormat(32, 0xFF0000, 0xFF00, 0xFF);
  }
}

// The DirectDraw objects a caller lends the player: the object and an off-screen target.
struct Display {
  IDirectDraw* dd = nullptr;
  IDirectDraw2* dd2 = nullptr;
  IDirectDrawSurface2* target = nullptr;
  IDirectDrawPalette* palette = nullptr;
  std::vector<DWORD> entries = std::vector<DWORD>(256, 0);

  explicit Display(const PlayOptions& o) {
    dx::ResetHardware();
    if (DirectDrawCreate(nullptr, &dd, nullptr) != DD_OK || !dd) fuzz::Fail("no DirectDraw object");
    dd->SetCooperativeLevel(nullptr, DDSCL_NORMAL);
    void* v = nullptr;
    if (dd->QueryInterface(IID_IDirectDraw2, &v) != DD_OK) fuzz::Fail("no DirectDraw 2 interface");
    dd2 = static_cast<IDirectDraw2*>(v);
    DDSURFACEDESC d{};
    d.dwSize = sizeof d;
    d.dwFlags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
    d.dwWidth = fuzzmovie::kTargetWidth;
    d.dwHeight = fuzzmovie::kTargetHeight;
    d.ddpfPixelFormat = PixelFormat(o.depth);
    d.ddsCaps.dwCaps = DDSCAPS_OFFSCREENPLAIN;
    IDirectDrawSurface* first = nullptr;
    if (dd2->CreateSurface(&d, &first, nullptr) != DD_OK || !first) fuzz::Fail("no target surface");
    first->QueryInterface(IID_IDirectDrawSurface2, &v);
    first->Release();
    target = static_cast<IDirectDrawSurface2*>(v);
    if (o.callerPalette && o.depth == fuzzmovie::kDepth8)
      dd2->CreatePalette(DDPCAPS_8BIT | DDPCAPS_ALLOW256, nullptr, &palette, nullptr);
  }
  ~Display() {
    if (palette) palette->Release();
    if (target) target->Release();
    if (dd2) dd2->Release();
    if (dd) dd->Release();
  }
};

DWORD g_stopAt = 0;
// Ends a synchronous play that has run too long.
LONG StopWhenTooLong() { return GetTickCount() >= g_stopAt ? 1 : 0; }

// A thread that has run its last turn still needs real time to be gone.
void WaitForThreadsToEnd() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (platform::LiveThreads() > 0) {
    if (std::chrono::steady_clock::now() > until) fuzz::Fail("a thread of the player never ended");
    platform::AdvanceClock(10);
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
}

void Lend(stMovieParams& p, Display& display, const PlayOptions& o) {
  if (o.firstGeneration)
    p.pDirectDraw = display.dd;
  else
    p.pDirectDraw2 = display.dd2;
  p.pTarget = display.target;
  if (display.palette) {
    p.pPalette = display.palette;
    p.pPaletteEntries = display.entries.data();
  }
}

stMoviePixelFormat CallerFormat(int depth) {
  switch (depth) {
    case fuzzmovie::kDepth8: return {0, 0, 0, 0, 0, 0, 0, 8};
    case fuzzmovie::kDepth555: return {5, 5, 5, 10, 5, 0, 0x7FFF, 15};
    case fuzzmovie::kDepth565: return {5, 6, 5, 11, 5, 0, 0xFFFF, 16};
    default: return {8, 8, 8, 16, 8, 0, 0xFFFFFF, 24};
  }
}

// The picture size OpenMovie will take from the movie's first frame, found the way it finds it;
// 0 x 0 when that frame tells none.
void FirstFrameSize(const std::string& movie, const stMovieParams& played, LONG* w, LONG* h) {
  *w = *h = 0;
  stMovieParams p{};
  p.dwFlags = played.dwFlags | MOVIE_CALLER_FILE;
  p.iAudioTrack = played.iAudioTrack;
  MMIOINFO info;
  info.fccIOProc = FOURCC_MEM;
  info.pchBuffer = const_cast<char*>(movie.data());
  info.cchBuffer = static_cast<LONG>(movie.size());
  p.hFile = mmioOpen(nullptr, &info, MMIO_READ);
  CMovieStream s;
  s.pParams = &p;
  if (OpenMovieFile(nullptr, &s) == 0 && !p.bAudioOnly) {
    const stVideoSlot& first = s.asVideo[s.iVideoRead % kMovieRingSlots];
    if (first.iKind) ReadFrameGeometry(first.iKind, first.pData, first.dwBytes, w, h);
  }
  ReleaseMovieFile(&s);
  FreeDecoderBuffers(&s);
  mmioClose(p.hFile, 0);
}

// Caller buffers hold the first frame's picture, as a caller that knows its movie gives them.
// Pictures beyond what a caller could hold get none (the player then draws nothing).
void GiveCallerBuffers(stMovieParams& p, const std::string& movie, const PlayOptions& o,
                       std::vector<BYTE>& a, std::vector<BYTE>& b) {
  p.sFormat = CallerFormat(o.depth);
  LONG w = 0, h = 0;
  FirstFrameSize(movie, p, &w, &h);
  const long long pixels = static_cast<long long>(w) * h * ((o.flags & MOVIE_DOUBLE_WIDTH) ? 2 : 1);
  if (pixels <= 0 || pixels > 4 * 1024 * 1024) return;
  const int pixelBytes = o.depth == fuzzmovie::kDepth8 ? 1 : o.depth == fuzzmovie::kDepth32 ? 4 : 2;
  const size_t bytes = static_cast<size_t>(pixels) * pixelBytes;
  a.assign(bytes, 0);
  b.assign(bytes, 0);
  p.pUserA = a.data();
  p.pUserB = b.data();
}

void Play(const std::string& movie, const PlayOptions& o) {
  Display display(o);
  stMovieParams p{};
  p.dwFlags = o.flags;
  p.iXOffset = -7;
  p.iYOffset = 5;
  p.iDestWidth = fuzzmovie::kTargetWidth / 2;
  p.iDestHeight = fuzzmovie::kTargetHeight / 3;
  p.iAudioTrack = 2;
  p.iBrightness = 100;
  std::vector<BYTE> userA, userB;
  if (o.output == fuzzmovie::kOutCallerBuffers)
    GiveCallerBuffers(p, movie, o, userA, userB);
  else
    Lend(p, display, o);
  std::string path;
  if (o.fromFile) {
    path = fuzz::WriteScratchFile("movie.tgq", reinterpret_cast<const std::uint8_t*>(movie.data()), movie.size());
  } else {
    MMIOINFO info;
    info.fccIOProc = FOURCC_MEM;
    info.pchBuffer = const_cast<char*>(movie.data());
    info.cchBuffer = static_cast<LONG>(movie.size());
    p.hFile = mmioOpen(nullptr, &info, MMIO_READ);
    p.dwFlags |= MOVIE_CALLER_FILE;
  }
  g_stopAt = GetTickCount() + kLongestPlay;
  if (!(p.dwFlags & MOVIE_OWN_THREAD)) {
    p.dwFlags |= MOVIE_FRAME_CALLBACK;
    p.pFrameCallback = StopWhenTooLong;
  }
  stMovieParams* h = OpenMovie(path.empty() ? nullptr : path.c_str(), nullptr, &p);
  if (h) {
    while (IsMoviePlaying(h) && GetTickCount() < g_stopAt) platform::AdvanceClock(10);
    if (IsMoviePlaying(h)) StopMovie(h);
    if (IsMoviePlaying(h)) fuzz::Fail("a stopped movie kept playing");
  }
  WaitForThreadsToEnd();
  if (p.hFile && (p.dwFlags & MOVIE_CALLER_FILE)) mmioClose(p.hFile, 0);
  if (platform::LiveSoundBuffers() != 0) fuzz::Fail("the player left a sound buffer");
}

// The pixels the TGV and MAD frames of a movie make the decoders produce: they produce their
// whole picture from a few bytes, so a short movie of frames 4096 a side (which are valid) takes
// many seconds under the sanitizers. Every place a frame's identifier stands counts, which is
// more than the reader will find; block frames count at the size of the key frame before them.
long long ClaimedPictureArea(const std::string& movie) {
  static const struct {
    const char* id;
    LONG kind;
  } kFrames[] = {{"TGVk", 1}, {"kVGT", 1}, {"TGVf", 2}, {"fVGT", 2}, {"MADk", 5}, {"kDAM", 5},
                 {"MADm", 6}, {"mDAM", 6}, {"MADe", 7}, {"eDAM", 7}};
  long long total = 0, key = 0;
  const auto* b = reinterpret_cast<const BYTE*>(movie.data());
  for (size_t i = 0; i + 8 <= movie.size(); ++i) {
    for (const auto& f : kFrames) {
      if (std::memcmp(b + i, f.id, 4) != 0) continue;
      LONG w = 0, h = 0;
      if (f.kind == 2) {
        total += key;
      } else if (ReadFrameGeometry(f.kind, b + i + 8, static_cast<DWORD>(movie.size() - i - 8), &w, &h)) {
        total += static_cast<long long>(w) * h;
        if (f.kind == 1) key = static_cast<long long>(w) * h;
      }
    }
  }
  return total;
}

// Movies whose pictures add up to more than this are passed over (see ClaimedPictureArea).
constexpr long long kPictureBudget = 1 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < fuzzmovie::kOptionBytes) return 0;
  static const bool manual = (platform::UseManualClock(true), true);
  (void)manual;
  fuzz::QuietMessageBoxes();
  const PlayOptions o = fuzzmovie::DecodeOptions(data);
  // A sound device only with the player's own thread: a synchronous play cannot be stopped once
  // its last frame is shown, and with a slow sound its end can take 82 s (see kLongestPlay).
  platform::SetDirectSoundAvailable(o.directSound && (o.flags & MOVIE_OWN_THREAD));
  const std::string movie(reinterpret_cast<const char*>(data) + fuzzmovie::kOptionBytes,
                          size - fuzzmovie::kOptionBytes);
  if (ClaimedPictureArea(movie) > kPictureBudget) return 0;
  const int live = dx::LiveObjects();
  Play(movie, o);
  if (dx::LiveObjects() != live) fuzz::Fail("the player left DirectDraw objects");
  return 0;
}
