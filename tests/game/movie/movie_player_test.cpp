// Playback on the player and feeder threads, with the clock driven by the test.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>
#include <vector>

#include "platform/directx/ddraw.h"
#include "tests/fixtures/movie_writer.h"
#include "tests/game/movie/movie_test_util.h"

using fixtures::MovieWriter;

using movie_test::ManualClock;
using movie_test::RunBounded;

namespace {

// Builds a picture of two 16 by 16 macroblocks side by side, both with the given luma level and no
// chroma, so a single pixel tells which frame a buffer holds. The tests look a level up at half
// its value: 40 is luma entry 20, and 28 and 29 share entry 14.
std::string Tgq(int level) { return fixtures::TgqFrame(32, 16, 100, {fixtures::TgqFlat(level, 0, 0), fixtures::TgqFlat(level, 0, 0)}); }

// Frames of 1/30 s, each followed by its sound.
std::string SoundMovie(int frames, const std::string& frame_id = "pQGT") {
  MovieWriter w;
  w.AudioHeader(2, 0, 22050);
  // 735 stereo samples at 22050 Hz last exactly 1/30 s, so every frame brings its own share of
  // sound and 60 frames make two seconds. The factor 2 is for the two channels.
  std::vector<std::int16_t> pcm(735 * 2, 100);
  for (int i = 0; i < frames; ++i) w.Chunk(frame_id, Tgq(i)).PcmStereo(pcm);
  return w.End().Bytes();
}

// Owns all that a movie borrows while it plays: the file's bytes and two 16-bit picture buffers of
// 1024 bytes each. The parameters point into these members, so the object must stay in place and
// outlive the playback.
struct Player {
  std::string bytes;
  stMovieParams p{};
  std::vector<BYTE> a = std::vector<BYTE>(32 * 16 * 2), b = std::vector<BYTE>(32 * 16 * 2);
  explicit Player(std::string movie, DWORD flags) : bytes(std::move(movie)) {
    p.dwFlags = flags | MOVIE_USER_BUFFERS | MOVIE_CALLER_FILE;
    // The handle reads straight from the member `bytes`, not from the constructor's argument,
    // which has been moved from by now.
    p.hFile = movie_test::MemoryFile(bytes);
    p.pUserA = a.data();
    p.pUserB = b.data();
    p.sFormat = movie_test::Format565();
  }
  ~Player() {
    // The movie was told that the file belongs to the caller, so closing it falls to this
    // destructor. It runs before `bytes` is destroyed, as the handle needs them until then.
    if (p.hFile) mmioClose(p.hFile, 0);
  }
};

// What the frame callback saw.
struct Seen {
  // The first three values count movie frames, which is why the test can subtract them from one
  // another.
  LONG frame_counter, audio_clock, latency, lateness;
};
std::vector<Seen> g_seen;
// The callback takes no arguments, so it finds its movie through this global. Set it before
// OpenMovie, since the first frame may arrive before that call returns.
stMovieParams* g_params = nullptr;
// An optional extra step for one test. It may capture that test's locals by reference, so it has
// to be cleared before they go out of scope.
std::function<LONG()> g_extra;
// Takes its snapshot on the thread that plays the movie, while the stream still exists. The result
// goes back to the player: 0 carries on, anything else ends the movie after this frame.
LONG Record() {
  CMovieStream* s = MovieStreamOf(g_params);
  g_seen.push_back({g_params->iFrameCounter, s->iAudioClock, s->iAudioLatency, g_params->iLateness});
  return g_extra ? g_extra() : 0;
}

TEST(MoviePlayer, FramesFollowTheSoundClockAndTheMovieEnds) {
  ManualClock clock;
  platform::SetDirectSoundAvailable(true);
  Player pl(SoundMovie(60), MOVIE_OWN_THREAD | MOVIE_SOUND | MOVIE_FRAME_CALLBACK);
  g_params = &pl.p;
  g_seen.clear();
  g_extra = nullptr;
  pl.p.pFrameCallback = Record;
  // The body runs on a thread of its own, and the whole program aborts if it is not done within 20
  // real seconds. An ASSERT inside the lambda leaves only the lambda, so the checks after it still
  // run.
  RunBounded([&] {
    DWORD start = GetTickCount();
    ASSERT_EQ(OpenMovie(nullptr, nullptr, &pl.p), &pl.p);
    EXPECT_EQ(MovieState(&pl.p), MOVIE_PLAYING);
    EXPECT_TRUE(IsMoviePlaying(&pl.p));
    while (IsMoviePlaying(&pl.p)) platform::AdvanceClock(5);
    DWORD took = GetTickCount() - start;
    // Two seconds of sound, plus the buffer's latency.
    EXPECT_GE(took, 1900u);
    EXPECT_LE(took, 3000u);
  });
  EXPECT_EQ(MovieState(&pl.p), MOVIE_CLOSED);
  EXPECT_EQ(MovieStreamOf(&pl.p), nullptr);
  // With the clock moving in 5 ms steps no frame falls behind, so none may be dropped.
  EXPECT_EQ(pl.p.iPresentedFrames, 60);
  EXPECT_GE(pl.p.iElapsed, 1900);
  ASSERT_EQ(g_seen.size(), 60u);
  // Frame n is shown once the heard frame (clock minus latency) has reached it.
  for (size_t i = 10; i < 50; ++i) {
    const Seen& s = g_seen[i];
    // Clock minus latency is the frame being heard. If the clock stands at 30 and the latency is
    // 4, frame 26 is heard and the picture may be at 27 at most. The first and last ten frames are
    // left out of this check.
    EXPECT_LE(s.frame_counter - (s.audio_clock - s.latency), 1) << i;
    EXPECT_EQ(s.lateness, 0) << i;
  }
  EXPECT_EQ(platform::LiveSoundBuffers(), 0);
  // A movie that has ended by itself has nothing left to stop, which StopMovie reports as -1.
  EXPECT_EQ(StopMovie(&pl.p), -1);
}

TEST(MoviePlayer, LateFramesAreDroppedOnlyWhenNothingBuildsOnThem) {
  ManualClock clock;
  platform::SetDirectSoundAvailable(false);  // silent: the simulated cursor keeps the pace
  // Kinds 5 (kept) and 7 (droppable) alternate; the player stalls once for 300 ms.
  MovieWriter w;
  w.AudioHeader(2, 0, 22050);
  std::vector<std::int16_t> pcm(735 * 2, 0);
  // Both pictures hold two macroblocks of six blocks each. They differ in the extra code that
  // opens each macroblock of `none`, the picture used for the droppable frames.
  fixtures::MsbBitWriter key(2), none(2);
  for (int mb = 0; mb < 2; ++mb) {
    for (int k = 0; k < 6; ++k) key.Put(0, 8).Code("10");
    none.Code("00");
    for (int k = 0; k < 6; ++k) none.Put(0, 8).Code("10");
  }
  // Even frames are MADk and odd ones MADe, so no more than 20 of the 40 can be dropped, and each
  // dropped frame lies between two that must be shown.
  for (int i = 0; i < 40; ++i)
    w.Chunk(i % 2 ? "MADe" : "MADk", fixtures::MadFrame(32, 16, 1, i % 2 ? none.Finish() : key.Finish())).PcmStereo(pcm);
  Player pl(w.End().Bytes(), MOVIE_OWN_THREAD | MOVIE_SOUND | MOVIE_FRAME_CALLBACK);
  g_params = &pl.p;
  g_seen.clear();
  int calls = 0;
  g_extra = [&]() -> LONG {
    // The tenth callback holds the player up for 300 ms, nine frame times, while the driving loop
    // keeps moving the clock. The frames that follow are therefore late.
    if (++calls == 10) Sleep(300);
    return 0;
  };
  pl.p.pFrameCallback = Record;
  RunBounded([&] {
    ASSERT_EQ(OpenMovie(nullptr, nullptr, &pl.p), &pl.p);
    while (IsMoviePlaying(&pl.p)) platform::AdvanceClock(5);
  });
  // The lambda refers to the local `calls`, so it must not stay in the global after this test.
  g_extra = nullptr;
  // The setting is global, and later tests expect sound to be available.
  platform::SetDirectSoundAvailable(true);
  // The callback comes for dropped frames too, so all 40 are recorded even though fewer were
  // presented.
  ASSERT_EQ(g_seen.size(), 40u);
  int late = 0;
  for (const Seen& s : g_seen) late += s.lateness > 2;
  EXPECT_GT(late, 0);
  // Every frame was handled; the kind-7 frames of the late stretch were not shown.
  EXPECT_LT(pl.p.iPresentedFrames, 40);
  // Only late frames may be missing. This is a lower bound and not an exact count, because late
  // frames of the kept kind are in `late` as well but are still shown.
  EXPECT_GE(pl.p.iPresentedFrames, 40 - late);
  EXPECT_EQ(MovieState(&pl.p), MOVIE_CLOSED);
}

TEST(MoviePlayer, StopFromEachState) {
  ManualClock clock;
  // Playing, paused, and inside a pacing wait: each stop ends the movie and frees it.
  for (int how = 0; how < 3; ++how) {
    SCOPED_TRACE(how);
    // 200 frames last about 6.7 seconds. The longest path below uses 1380 ms, so the movie is
    // still running when it is stopped.
    Player pl(SoundMovie(200), MOVIE_OWN_THREAD | MOVIE_SOUND);
    RunBounded([&] {
      ASSERT_EQ(OpenMovie(nullptr, nullptr, &pl.p), &pl.p);
      platform::AdvanceClock(300);
      if (how == 1) {
        // The state is switched from the driving thread while the player reads it, hence the
        // interlocked write.
        InterlockedExchange(&pl.p.iState, MOVIE_PAUSED);
        // 40 ms is more than one frame time of 33 ms, so a frame already under way is finished
        // before the counter is read as frozen.
        platform::AdvanceClock(40);
        LONG frozen = platform::InterlockedRead(&pl.p.iFrameCounter);
        // Fifteen frame times pass here, so a player that ignored the pause would be seen to move
        // on.
        platform::AdvanceClock(500);
        EXPECT_EQ(platform::InterlockedRead(&pl.p.iFrameCounter), frozen);
        EXPECT_EQ(MovieState(&pl.p), MOVIE_PAUSED);
        InterlockedExchange(&pl.p.iState, MOVIE_PLAYING);
        platform::AdvanceClock(500);
        EXPECT_GT(platform::InterlockedRead(&pl.p.iFrameCounter), frozen);
        // Pauses once more, so that the stop below meets a paused movie and not the resumed one.
        InterlockedExchange(&pl.p.iState, MOVIE_PAUSED);
        platform::AdvanceClock(40);
      }
      if (how == 2) platform::AdvanceClock(1);  // the player is sleeping in its pacing wait
      // The test does not advance the clock during this call, so a stop that hangs on a paused or
      // sleeping player ends in RunBounded's abort.
      EXPECT_EQ(StopMovie(&pl.p), 0);
    });
    EXPECT_EQ(MovieState(&pl.p), MOVIE_CLOSED);
    EXPECT_FALSE(IsMoviePlaying(&pl.p));
    EXPECT_EQ(StopMovie(&pl.p), -1);
  }
  // Parameters that were never opened are answered like those of a finished movie: -1 and not
  // playing.
  stMovieParams idle{};
  EXPECT_EQ(StopMovie(&idle), -1);
  EXPECT_FALSE(IsMoviePlaying(&idle));
}

TEST(MoviePlayer, PlayerThatEndsAtOnceIsNotWaitedFor) {
  ManualClock clock;
  Player pl(SoundMovie(20), MOVIE_OWN_THREAD | MOVIE_SOUND);
  platform::FailThreadCreationAfter(1);  // the player starts, its sound feeder cannot
  RunBounded([&] {
    stMovieParams* h = OpenMovie(nullptr, nullptr, &pl.p);
    // Lifts the limit before any check, so that a failing check cannot leave it in force for later
    // tests.
    platform::FailThreadCreationAfter(-1);
    // OpenMovie still hands back its parameters, because the player thread did start. That the
    // movie is over shows in its state.
    EXPECT_EQ(h, &pl.p);
    for (int i = 0; i < 100 && IsMoviePlaying(&pl.p); ++i) platform::AdvanceClock(10);
    EXPECT_FALSE(IsMoviePlaying(&pl.p));
  });
  EXPECT_EQ(MovieState(&pl.p), MOVIE_CLOSED);
  // No thread at all: nothing opened.
  Player none(SoundMovie(5), MOVIE_OWN_THREAD);
  platform::FailThreadCreationAfter(0);
  // Here even the player thread cannot be created, so null means that the open failed and no
  // stream may stay attached.
  RunBounded([&] { EXPECT_EQ(OpenMovie(nullptr, nullptr, &none.p), nullptr); });
  platform::FailThreadCreationAfter(-1);
  EXPECT_EQ(MovieStreamOf(&none.p), nullptr);
}

TEST(MoviePlayer, OversizedSoundChunkDoesNotHangTheMovie) {
  ManualClock clock;
  // One IMA chunk of 49152 bytes: 196608 bytes of sound, six streaming buffers' worth.
  MovieWriter w;
  w.Chunk("SKVD", "");
  // IMA packs two samples into a byte, and each sample becomes two bytes, so the sound grows
  // fourfold when decoded.
  w.Chunk("pQGT", Tgq(10)).Chunk("SCDl", std::string(49152, '\x11'));
  w.Chunk("pQGT", Tgq(20)).End();
  Player pl(w.Bytes(), MOVIE_OWN_THREAD | MOVIE_SOUND);
  RunBounded([&] {
    ASSERT_EQ(OpenMovie(nullptr, nullptr, &pl.p), &pl.p);
    // Allows 20 seconds on the manual clock. The bound makes a stuck movie fail the check below
    // instead of looping until the abort.
    for (int i = 0; i < 2000 && IsMoviePlaying(&pl.p); ++i) platform::AdvanceClock(10);
    EXPECT_FALSE(IsMoviePlaying(&pl.p));
  });
  EXPECT_EQ(pl.p.iPresentedFrames, 2);
}

// The read-ahead meets two frames in a row before the sound has started, so the track counts
// as missing and its sound is never played; the last sound chunk does not fit beside the
// unplayed ones. The movie still ends once its frames are shown.
TEST(MoviePlayer, AMovieWhoseSoundIsNeverPlayedStillEnds) {
  ManualClock clock;
  MovieWriter w;
  w.AudioHeader(2, 10, 22050);
  // These chunks carry 63000 bytes of packed sound, all of it ahead of the first frame.
  for (int i = 0; i < 21; ++i) w.Chunk("SCDl", std::string(3000, '\x11')).Chunk("XXXX", "");
  for (int i = 0; i < 3; ++i) w.Chunk("pQGT", Tgq(10 * i));
  w.Chunk("SCDl", std::string(49152, '\x11')).End();
  Player pl(w.Bytes(), MOVIE_OWN_THREAD | MOVIE_SOUND);
  RunBounded([&] {
    ASSERT_EQ(OpenMovie(nullptr, nullptr, &pl.p), &pl.p);
    for (int i = 0; i < 500 && IsMoviePlaying(&pl.p); ++i) platform::AdvanceClock(10);
    EXPECT_FALSE(IsMoviePlaying(&pl.p));
    // Reached only if the check above failed. The movie is stopped so that its threads do not
    // outlive the file and buffers that `pl` frees.
    if (IsMoviePlaying(&pl.p)) StopMovie(&pl.p);
  });
  EXPECT_EQ(pl.p.iPresentedFrames, 3);
  EXPECT_EQ(pl.p.bHasAudio, 0);
}

TEST(MoviePlayer, AudioOnlyAndDamagedMoviesEndCleanly) {
  ManualClock clock;
  MovieWriter audio;
  audio.AudioHeader(1, 0, 22050);
  for (int i = 0; i < 80; ++i) audio.PcmMono(std::vector<std::int16_t>(700, 5));
  std::string good = SoundMovie(30);
  // The four cases are sound without pictures, a movie cut just past its middle, one cut to 40
  // bytes, and one whose bytes 200 to 499 are overwritten while its length stays the same.
  const std::string cases[] = {audio.End().Bytes(), good.substr(0, good.size() / 2 + 7), good.substr(0, 40),
                               std::string(good).replace(200, 300, std::string(300, '\x7F'))};
  for (const std::string& bytes : cases) {
    Player pl(bytes, MOVIE_OWN_THREAD | MOVIE_SOUND);
    RunBounded([&] {
      // Even the damaged movies must open. The damage shows later, as an early end of playback.
      ASSERT_EQ(OpenMovie(nullptr, nullptr, &pl.p), &pl.p);
      for (int i = 0; i < 3000 && IsMoviePlaying(&pl.p); ++i) platform::AdvanceClock(10);
      EXPECT_FALSE(IsMoviePlaying(&pl.p));
    });
    EXPECT_EQ(MovieState(&pl.p), MOVIE_CLOSED);
  }
}

TEST(MoviePlayer, SilentMovieAndSynchronousPlay) {
  ManualClock clock;
  MovieWriter w;
  for (int i = 0; i < 50; ++i) w.Chunk("pQGT", Tgq(i));
  // Without MOVIE_OWN_THREAD the whole movie plays inside OpenMovie, which then returns null
  // although nothing failed.
  Player pl(w.Bytes(), MOVIE_FRAME_CALLBACK);
  g_params = &pl.p;
  g_seen.clear();
  int calls = 0;
  g_extra = [&]() -> LONG { return ++calls == 30; };  // non-zero ends the movie after this frame
  pl.p.pFrameCallback = Record;
  RunBounded([&] { EXPECT_EQ(OpenMovie(nullptr, nullptr, &pl.p), nullptr); });
  g_extra = nullptr;
  EXPECT_EQ(calls, 30);
  EXPECT_EQ(MovieState(&pl.p), MOVIE_CLOSED);
  // Buffer A ends up holding the last frame drawn (the buffers swap after each frame).
  movie_test::DecoderStream d(movie_test::Format565());
  // The callback ends the movie on its 30th call, so the last level is 29, found at luma entry 14.
  // The sum holds two 16-bit screen pixels, and the cast keeps the lower one.
  std::uint16_t want = static_cast<std::uint16_t>(d.stream.sTables.adwLuma[(29 >> 1) & 127] +
                                                  d.stream.sTables.adwCb[0] + d.stream.sTables.adwCr[0]);
  std::uint16_t got;
  // Drawing starts in A and changes buffer after each frame, so the odd frame 29 lies in B.
  std::memcpy(&got, pl.b.data(), 2);
  EXPECT_EQ(got, want);
}

// Caller buffers hold the first frame's picture; a later, larger frame is clipped to them.
TEST(MoviePlayer, CallerBuffersAreNeverWrittenPast) {
  ManualClock clock;
  MovieWriter w;
  w.Chunk("pQGT", fixtures::TgqFrame(32, 16, 100, std::vector<std::string>(2, fixtures::TgqFlat(10, 0, 0))));
  w.Chunk("pQGT", fixtures::TgqFrame(64, 32, 100, std::vector<std::string>(8, fixtures::TgqFlat(40, 0, 0))));
  const std::string bytes = w.End().Bytes();
  movie_test::DecoderStream d(movie_test::Format565());
  const DWORD second = d.stream.sTables.adwLuma[20] + d.stream.sTables.adwCb[0] + d.stream.sTables.adwCr[0];
  // 8192 bytes, as much as the whole 64 by 32 frame needs at doubled width and two bytes a pixel.
  // Even an unclipped frame would land in the guard, where it can be detected.
  constexpr size_t kGuard = 64 * 32 * 4;
  for (DWORD flags : {DWORD{0}, DWORD{MOVIE_DOUBLE_WIDTH}}) {
    SCOPED_TRACE(flags);
    // Doubled width needs two screen pixels for each picture pixel: 2048 bytes instead of 1024.
    const size_t size = 32 * 16 * 2 * (flags ? 2 : 1);
    std::vector<BYTE> a(size + kGuard, 0xEE), b(size + kGuard, 0xEE);
    stMovieParams p{};
    p.dwFlags = flags | MOVIE_USER_BUFFERS | MOVIE_CALLER_FILE;
    p.hFile = movie_test::MemoryFile(bytes);
    p.pUserA = a.data();
    p.pUserB = b.data();
    p.sFormat = movie_test::Format565();
    RunBounded([&] { OpenMovie(nullptr, nullptr, &p); });
    mmioClose(p.hFile, 0);
    EXPECT_EQ(p.iPresentedFrames, 2);
    for (size_t i = size; i < size + kGuard; ++i) ASSERT_EQ(a[i], 0xEE) << i;
    for (size_t i = size; i < size + kGuard; ++i) ASSERT_EQ(b[i], 0xEE) << i;
    // The second frame went into buffer B at the buffer's own pitch, its top-left part kept.
    std::uint16_t last;
    // The last pixel inside the buffer is the bottom right corner of the clipped frame. At doubled
    // width it is the right one of a pair, so it comes from the upper half of the colour value.
    std::memcpy(&last, b.data() + size - 2, 2);
    EXPECT_EQ(last, static_cast<std::uint16_t>(flags ? second >> 16 : second));
  }
}

// A lent surface of exactly its pixels, so any write beside them is caught by the sanitizer.
class MemorySurface : public IDirectDrawSurface2 {
 public:
  MemorySurface(int w, int h) : w_(w), h_(h), mem_(static_cast<size_t>(w) * h * 2, 0) {}
  HRESULT QueryInterface(REFIID, void**) override { return DDERR_UNSUPPORTED; }
  ULONG AddRef() override { return 1; }
  // The surface lives on the test's stack, so releasing it must never delete it.
  ULONG Release() override { return 1; }
  HRESULT Blt(RECT*, IDirectDrawSurface2*, RECT*, DWORD, DDBLTFX*) override { return DD_OK; }
  HRESULT BltFast(DWORD, DWORD, IDirectDrawSurface2*, RECT*, DWORD) override { return DD_OK; }
  HRESULT Flip(IDirectDrawSurface2*, DWORD) override { return DD_OK; }
  HRESULT GetAttachedSurface(DDSCAPS*, IDirectDrawSurface2**) override { return DDERR_NOTFOUND; }
  // Describes a 16-bit 5-6-5 surface whose rows follow each other without padding.
  HRESULT GetSurfaceDesc(DDSURFACEDESC* d) override {
    std::memset(d, 0, sizeof *d);
    d->dwWidth = static_cast<DWORD>(w_);
    d->dwHeight = static_cast<DWORD>(h_);
    d->lPitch = w_ * 2;
    d->ddpfPixelFormat.dwFlags = DDPF_RGB;
    d->ddpfPixelFormat.dwRGBBitCount = 16;
    d->ddpfPixelFormat.dwRBitMask = 0xF800;
    d->ddpfPixelFormat.dwGBitMask = 0x07E0;
    d->ddpfPixelFormat.dwBBitMask = 0x001F;
    return DD_OK;
  }
  HRESULT IsLost() override { return DD_OK; }
  // Ignores the rectangle and gives out the whole surface, so the clipping is left entirely to the
  // movie code.
  HRESULT Lock(RECT*, DDSURFACEDESC* d, DWORD, HANDLE) override {
    GetSurfaceDesc(d);
    d->lpSurface = mem_.data();
    ++locks;
    return DD_OK;
  }
  HRESULT Restore() override { return DD_OK; }
  HRESULT SetPalette(IDirectDrawPalette*) override { return DD_OK; }
  HRESULT Unlock(void*) override { return DD_OK; }
  std::uint16_t At(int x, int y) const {
    std::uint16_t v;
    std::memcpy(&v, mem_.data() + (static_cast<size_t>(y) * w_ + x) * 2, 2);
    return v;
  }
  int locks = 0;

 private:
  int w_, h_;
  std::vector<BYTE> mem_;
};

TEST(MoviePlayer, DirectDrawingOnALentSurfaceIsClipped) {
  ManualClock clock;
  MovieWriter w;
  w.Chunk("MADk", fixtures::MadFrame(64, 32, 1, std::string(400, '\0')));
  for (int i = 0; i < 3; ++i) w.Chunk("pQGT", fixtures::TgqFrame(64, 32, 100, std::vector<std::string>(8, fixtures::TgqFlat(60, 0, 0))));
  movie_test::DecoderStream d(movie_test::Format565());
  const DWORD flat = d.stream.sTables.adwLuma[30] + d.stream.sTables.adwCb[0] + d.stream.sTables.adwCr[0];
  // Each frame is 64 by 32 on a surface of 100 by 40. The offsets push it over the edges: -40 and
  // 25 cut its left and bottom, 70 and -9 its right and top.
  struct Case {
    DWORD flags;
    LONG xoff, yoff;
  } cases[] = {
      {0x711640 & ~MOVIE_OWN_THREAD, 0, 0},  // the game's choice: top left, width doubled
      {MOVIE_DIRECT | MOVIE_DOUBLE_WIDTH | MOVIE_CENTRE_X | MOVIE_CENTRE_Y | MOVIE_DOUBLE_LINES, 0, 0},
      {MOVIE_DIRECT | MOVIE_ADD_X_OFFSET | MOVIE_ADD_Y_OFFSET, -40, 25},
      {MOVIE_DIRECT | MOVIE_ADD_X_OFFSET | MOVIE_ADD_Y_OFFSET | MOVIE_INTERLACE_LINES, 70, -9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    std::string bytes = w.Bytes();
    MemorySurface target(100, 40);
    stMovieParams p{};
    p.dwFlags = c.flags | MOVIE_CALLER_FILE;
    p.hFile = movie_test::MemoryFile(bytes);
    p.pTarget = &target;
    p.iXOffset = c.xoff;
    p.iYOffset = c.yoff;
    // The same brightness that DecoderStream uses by default, so `flat` is computed from matching
    // colour tables.
    p.iBrightness = 100;
    RunBounded([&] { OpenMovie(nullptr, nullptr, &p); });
    mmioClose(p.hFile, 0);
    // One lock for each of the four frames, the MADk one included.
    EXPECT_EQ(target.locks, 4);
    if (c.flags == (0x711640 & ~MOVIE_OWN_THREAD)) {
      // TGQ at the top left, each pixel doubled: 128 columns wanted, clipped to the 100 there are.
      EXPECT_EQ(target.At(0, 0), static_cast<std::uint16_t>(flat));
      EXPECT_EQ(target.At(1, 0), static_cast<std::uint16_t>(flat >> 16));
      // Column 99 is odd, so it is the right half of picture pixel 49. Row 31 is the last row of
      // the frame.
      EXPECT_EQ(target.At(99, 31), static_cast<std::uint16_t>(flat >> 16));
    }
  }
}

}  // namespace
