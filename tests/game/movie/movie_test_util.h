#pragma once
// Shared set-up for the movie tests: a stream over a movie held in memory.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "game/movie/movie_stream.h"
#include "platform/win32/time.h"

namespace movie_test {

// Runs `fn` on a driving thread of its own; a run that does not finish in real seconds fails
// the whole program instead of hanging it.
inline void RunBounded(const std::function<void()>& fn, int seconds = 20) {
  std::atomic<bool> done{false};
  std::thread t([&] {
    fn();
    done = true;
  });
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (!done) {
    std::fprintf(stderr, "movie test did not finish: hung\n");
    std::abort();
  }
  t.join();
}

struct ManualClock {
  ManualClock() { platform::UseManualClock(true); }
  ~ManualClock() {
    // Let every thread of the movie finish before real time returns.
    for (int i = 0; i < 100000 && platform::LiveThreads() > 0; ++i) platform::AdvanceClock(10);
    platform::UseManualClock(false);
  }
};

inline stMoviePixelFormat Format565() { return {5, 6, 5, 11, 5, 0, 0xFFFF, 16}; }
inline stMoviePixelFormat Format555() { return {5, 5, 5, 10, 5, 0, 0x7FFF, 15}; }
inline stMoviePixelFormat Format888() { return {8, 8, 8, 16, 8, 0, 0xFFFFFF, 24}; }

// Opens `bytes` as the caller's memory file (the bytes must outlive the handle).
inline HMMIO MemoryFile(const std::string& bytes) {
  MMIOINFO info;
  info.fccIOProc = FOURCC_MEM;
  info.pchBuffer = const_cast<char*>(bytes.data());
  info.cchBuffer = static_cast<LONG>(bytes.size());
  return mmioOpen(nullptr, &info, MMIO_READ);
}

// A stream with its file opened and pre-read, for reader tests; closes the file when done.
struct OpenedStream {
  std::string bytes;
  stMovieParams params{};
  CMovieStream stream;
  int open_result = -1;

  explicit OpenedStream(std::string b, DWORD flags = 0, LONG track = 0) : bytes(std::move(b)) {
    params.dwFlags = flags | MOVIE_CALLER_FILE;
    params.iAudioTrack = track;
    params.hFile = MemoryFile(bytes);
    stream.pParams = &params;
    open_result = OpenMovieFile(nullptr, &stream);
  }
  ~OpenedStream() {
    ReleaseMovieFile(&stream);
    FreeDecoderBuffers(&stream);
    if (params.hFile) mmioClose(params.hFile, 0);
  }
};

// A stream with colour tables for decoder tests.
struct DecoderStream {
  stMovieParams params{};
  CMovieStream stream;
  explicit DecoderStream(stMoviePixelFormat f, DWORD flags = 0, LONG brightness = 100) {
    params.sFormat = f;
    params.dwFlags = flags;
    params.iBrightness = brightness;
    stream.pParams = &params;
    BuildColourTables(&stream);
  }
  ~DecoderStream() { FreeDecoderBuffers(&stream); }
};

// A destination over a plain buffer of `w` x `h` screen pixels of `bytes` each.
struct Canvas {
  std::vector<BYTE> mem;  // exactly the pixels, so the sanitizer sees any write beside them
  stMovieDest d;
  Canvas(int w, int h, int bytes, bool wide = false) : mem(static_cast<size_t>(w) * h * bytes, 0) {
    d.pBase = reinterpret_cast<BYTE*>(mem.data());
    d.iPitch = w * bytes;
    d.iWidth = w;
    d.iHeight = h;
    d.iBytes = bytes;
    d.bDoubleWidth = wide;
  }
  std::uint16_t P16(int x, int y) const {
    std::uint16_t v;
    std::memcpy(&v, mem.data() + (static_cast<size_t>(y) * d.iWidth + x) * 2, 2);
    return v;
  }
  std::uint32_t P32(int x, int y) const {
    std::uint32_t v;
    std::memcpy(&v, mem.data() + (static_cast<size_t>(y) * d.iWidth + x) * 4, 4);
    return v;
  }
};

}  // namespace movie_test
