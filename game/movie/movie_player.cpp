// The movie interface and the player's two threads: the player loop and the sound feeder.
#include <cstring>
#include <new>

#include "game/movie/movie_stream.h"
#include "platform/win32/time.h"

namespace {

void FreeStream(CMovieStream* s) {
  ReleaseMovieFile(s);
  ReleaseMovieSound(s);
  ReleaseDisplay(s);
  FreeDecoderBuffers(s);
  delete s;
}

// Kinds decoded even when the player is late. Kind 7, which MAD never refers back to, can be
// dropped.
bool KeptFrame(LONG kind) { return kind == 1 || kind == 2 || kind == 5 || kind == 6; }

}  // namespace

// Without MOVIE_OWN_THREAD the whole movie plays inside this call and is closed before it returns,
// so nullptr also follows a normal run. With it, params comes back once the player has started or
// ended.
stMovieParams* OpenMovie(const char* file_name, HWND window, stMovieParams* params) {
  if (!params) return nullptr;
  params->hWnd = window;
  auto* s = new (std::nothrow) CMovieStream;
  if (!s) return nullptr;
  s->pParams = params;
  if (OpenMovieFile(file_name, s) != 0) {
    FreeStream(s);
    return nullptr;
  }
  if (!params->bAudioOnly) {
    const stVideoSlot& first = s->asVideo[platform::InterlockedRead(&s->iVideoRead) % kMovieRingSlots];
    LONG w = 0, h = 0;
    if (first.iKind && ReadFrameGeometry(first.iKind, first.pData, first.dwBytes, &w, &h)) {
      params->iWidth = w;
      params->iHeight = h;
    }
  }
  s->iUserWidth = params->iWidth;
  s->iUserHeight = params->iHeight;
  SetUpSound(s);
  SetUpDisplay(s);
  params->iPresentedFrames = 0;
  params->iFrameCounter = 0;
  SetMovieStream(params, s);
  InterlockedExchange(&params->iState, MOVIE_OPENED);
  // Set before the start, because the player reads it when it ends and the stream may be gone once
  // StartMovie returns.
  s->bCloseWhenDone = true;
  int r = StartMovie(s);
  if (r < 0) {
    CloseMovie(params);
    return nullptr;
  }
  if (!(params->dwFlags & MOVIE_OWN_THREAD)) return nullptr;
  return params;
}

bool IsMoviePlaying(stMovieParams* params) {
  if (!params || !MovieStreamOf(params)) return false;
  // Every stream that OpenMovie makes closes itself, so it plays until it is closed.
  return MovieState(params) != MOVIE_CLOSED;
}

// Returns 0 only once the player has closed the movie, so a call from the player's own thread, for
// instance in pFrameCallback, would wait forever.
int StopMovie(stMovieParams* params) {
  if (!params || !MovieStreamOf(params)) return -1;
  // Ask for the stop only over a state the player may still leave: a stop written over an
  // ending player's 6 or 7 would never be answered.
  for (;;) {
    LONG cur = MovieState(params);
    if (cur == MOVIE_IDLE || cur == MOVIE_STOPPED || cur == MOVIE_CLOSED) return -1;
    if (cur == MOVIE_STOP_REQUESTED) break;
    if (InterlockedCompareExchange(&params->iState, MOVIE_STOP_REQUESTED, cur) == cur) break;
  }
  while (MovieState(params) != MOVIE_CLOSED) Sleep(10);
  return 0;
}

// Runs on the player thread when bCloseWhenDone is set. MOVIE_CLOSED is written last because
// StopMovie waits for it to know that the stream is gone.
int CloseMovie(stMovieParams* params) {
  if (!params) return 0;
  CMovieStream* s = MovieStreamOf(params);
  if (!s) return 0;
  params->iElapsed = static_cast<LONG>(s->dwEndTick - s->dwStartTick);
  ReleaseMovieFile(s);
  ReleaseMovieSound(s);
  ReleaseDisplay(s);
  FreeDecoderBuffers(s);
  HANDLE thread = params->hThread;
  params->hThread = nullptr;
  if (thread) CloseHandle(thread);
  SetMovieStream(params, nullptr);
  delete s;
  InterlockedExchange(&params->iState, MOVIE_CLOSED);
  return 0;
}

int StartMovie(CMovieStream* s) {
  stMovieParams* p = s->pParams;
  if (!(p->dwFlags & MOVIE_OWN_THREAD)) {
    MovieThreadProc(s);
    return 1;
  }
  // Holds the player back until its handle is stored; otherwise it could finish and clear hThread
  // first, and the store would put back a handle that is never closed.
  InterlockedExchange(&s->iLaunch, 0);
  HANDLE h = CreateThread(nullptr, 0, MovieThreadProc, s, 0, nullptr);
  if (!h) return -1;
  p->hThread = h;
  // From here the player may close and free the stream at any time: only `p` is used.
  InterlockedExchange(&s->iLaunch, 1);
  for (;;) {
    LONG cur = MovieState(p);
    if (cur == MOVIE_PLAYING) break;
    // A player that ended before it played (its feeder could not start) is not waited for.
    if (cur >= MOVIE_STOP_REQUESTED || cur == MOVIE_PAUSED || cur == MOVIE_IDLE) break;
    // Compare and exchange, so a MOVIE_PLAYING or a stop written since the read is not
    // overwritten.
    InterlockedCompareExchange(&p->iState, MOVIE_STARTED, cur);
    Sleep(20);
  }
  return 0;
}

DWORD MovieThreadProc(LPVOID stream) {
  auto* s = static_cast<CMovieStream*>(stream);
  stMovieParams* p = s->pParams;
  if (p->dwFlags & MOVIE_OWN_THREAD) {
    while (!platform::InterlockedRead(&s->iLaunch)) Sleep(1);
    if ((p->dwFlags & MOVIE_THREAD_PRIORITY) && p->hThread) SetThreadPriority(p->hThread, p->iThreadPriority);
  }
  RunMovie(s);
  if (s->bCloseWhenDone) CloseMovie(p);
  return 0;
}

void RunMovie(CMovieStream* s) {
  stMovieParams* p = s->pParams;
  if (StartAudioThread(s)) {
    InterlockedExchange(&p->iLateness, 0);
    InterlockedExchange(&p->iState, MOVIE_STARTED);
    s->dwStartTick = GetTickCount();
    for (;;) {
      // One exchange both sets the playing state and collects any request: a stop written during a
      // pass comes back here as prev and ends the loop. MOVIE_STARTED costs one extra pass, since
      // the next exchange returns MOVIE_PLAYING.
      LONG prev = InterlockedExchange(&p->iState, MOVIE_PLAYING);
      const LONG v = platform::InterlockedRead(&s->iVideoRead);
      if (prev == MOVIE_PAUSED) {
        // The pause just overwritten is put back, then polled until another state replaces it;
        // that state is restored and handled below.
        InterlockedExchange(&p->iState, MOVIE_PAUSED);
        do {
          Sleep(20);
          prev = InterlockedExchange(&p->iState, MOVIE_PAUSED);
        } while (prev == MOVIE_PAUSED);
        InterlockedExchange(&p->iState, prev);
      }
      if (prev == MOVIE_STOP_REQUESTED) break;
      if (prev != MOVIE_PLAYING) continue;

      Sleep(0);
      ReadAhead(s);
      if (!platform::InterlockedRead(&s->bSoundStarted) && p->bHasAudio) {
        CreateStreamBuffer(s);
        InterlockedExchange(&s->iAudioClock, 0);
      }
      stVideoSlot& slot = s->asVideo[v % kMovieRingSlots];
      if (slot.iKind) {
        if (platform::InterlockedRead(&p->iLateness) > 2) {
          // More than 2 frames late, kept kinds are still decoded for later frames to build on,
          // but not presented.
          if (KeptFrame(slot.iKind)) DecodeFrame(s, slot);
        } else if (DecodeFrame(s, slot)) {
          PresentFrame(s);
        }
        if ((p->dwFlags & MOVIE_FRAME_CALLBACK) && p->pFrameCallback && p->pFrameCallback() != 0) break;
        slot = stVideoSlot{};
        InterlockedIncrement(&s->iVideoRead);
        InterlockedDecrement(&s->iVideoQueued);
        SwapWorkSurfaces(s);
      }
      InterlockedIncrement(&p->iFrameCounter);

      if (platform::InterlockedRead(&s->iVideoQueued) == 0) {
        // With no sound to play out, an empty video ring ends the movie at the end of the file, or
        // once 22 of the 24 audio slots are queued.
        if (!p->bHasAudio || !(p->dwFlags & MOVIE_SOUND)) {
          // A damaged stretch still being read over is not the end of the movie.
          if (s->iLastRead == kChunkEnd || platform::InterlockedRead(&s->iAudioQueued) >= 22) break;
        } else if (platform::InterlockedRead(&s->iAudioQueued) == 0 && s->iLastRead == kChunkEnd) {
          if (!p->pStreamBuffer) break;
          DWORD status = 0;
          p->pStreamBuffer->GetStatus(&status);
          // Without the looping flag the buffer runs to its end and stops, and a later pass then
          // finds it no longer playing.
          if (status & DSBSTATUS_LOOPING) p->pStreamBuffer->Play(0, 0, 0);
          if (!(status & DSBSTATUS_PLAYING)) break;
        }
      }
      if (!p->bHasAudio) continue;

      // Waits for the sound to catch up: with clock 30 and latency 5 the target is 25, so frame
      // counter 26 waits and 25 goes on. The limit of 152 rounds keeps a stuck clock from holding
      // the loop for good. A target of 28 at counter 25 gives lateness 3, and the next frame is
      // not presented.
      LONG target = platform::InterlockedRead(&s->iAudioClock) - s->iAudioLatency;
      for (int waits = 0; waits < 152 && platform::InterlockedRead(&p->iFrameCounter) - target >= 1; ++waits) {
        Sleep(0);
        Sleep(2);
        target = platform::InterlockedRead(&s->iAudioClock) - s->iAudioLatency;
      }
      LONG late = target - platform::InterlockedRead(&p->iFrameCounter);
      InterlockedExchange(&p->iLateness, late > 0 ? late : 0);
    }
    s->dwEndTick = GetTickCount();
    // The feeder must be gone before the stream buffer is released.
    StopAudioThread(s);
  }
  ReleaseStreamBuffer(s);
  InterlockedExchange(&p->iState, MOVIE_STOPPED);
}

bool StartAudioThread(CMovieStream* s) {
  // Set before the thread exists, since a feeder that finds 0 ends at once.
  InterlockedExchange(&s->iRunFlag, 1);
  s->hAudioThread = CreateThread(nullptr, 0, MovieAudioThreadProc, s, 0, nullptr);
  if (!s->hAudioThread) {
    OutputDebugStringA("movie: the sound feeder could not be started\n");
    return false;
  }
  SetThreadPriority(s->hAudioThread, THREAD_PRIORITY_TIME_CRITICAL);
  return true;
}

int StopAudioThread(CMovieStream* s) {
  if (!s->hAudioThread) return 1;
  // The feeder writes 1 every cycle. After this 0 its next exchange returns 0, so it ends and
  // leaves a 1 behind, which the loop below takes as the answer.
  InterlockedExchange(&s->iRunFlag, 0);
  while (InterlockedExchange(&s->iRunFlag, 0) == 0) Sleep(10);
  // The feeder touches nothing of the stream after its last exchange; wait for it to be gone.
  WaitForSingleObject(s->hAudioThread, INFINITE);
  CloseHandle(s->hAudioThread);
  s->hAudioThread = nullptr;
  return 0;
}

DWORD MovieAudioThreadProc(LPVOID stream) {
  auto* s = static_cast<CMovieStream*>(stream);
  Sleep(10);
  while (InterlockedExchange(&s->iRunFlag, 1) != 0) {
    AudioFeederCycle(s);
    InterlockedIncrement(&s->iFeederCycles);
    Sleep(10);
  }
  return 0;
}
