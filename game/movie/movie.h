#pragma once
// The movie interface: open, poll, stop and close a ".tgq" movie over one caller-owned record
// that is the movie's handle and the state shared with the player threads.
#include "platform/directx/dsound.h"
#include "platform/win32/mmio.h"
#include "platform/win32/threads.h"
#include "platform/win32/win32_types.h"

class IDirectDraw;
class IDirectDraw2;
class IDirectDrawSurface2;
class IDirectDrawPalette;
class CMovieStream;

// Option bits of stMovieParams::dwFlags.
constexpr DWORD MOVIE_ADD_X_OFFSET = 0x1;
constexpr DWORD MOVIE_ADD_Y_OFFSET = 0x2;
constexpr DWORD MOVIE_CENTRE_X = 0x4;
constexpr DWORD MOVIE_CENTRE_Y = 0x8;
constexpr DWORD MOVIE_DOUBLE_LINES = 0x10;
constexpr DWORD MOVIE_INTERLACE_LINES = 0x20;
constexpr DWORD MOVIE_DOUBLE_WIDTH = 0x40;
constexpr DWORD MOVIE_DEST_WIDTH = 0x80;
constexpr DWORD MOVIE_DEST_HEIGHT = 0x100;
constexpr DWORD MOVIE_HARDWARE_YUV = 0x200;
constexpr DWORD MOVIE_DIRECT = 0x400;
constexpr DWORD MOVIE_USER_BUFFERS = 0x800;
constexpr DWORD MOVIE_WAIT_VBLANK = 0x1000;
constexpr DWORD MOVIE_SET_VOLUME = 0x2000;
constexpr DWORD MOVIE_AUDIO_TRACK = 0x4000;
constexpr DWORD MOVIE_LOOP = 0x8000;
constexpr DWORD MOVIE_OWN_THREAD = 0x10000;
constexpr DWORD MOVIE_THREAD_PRIORITY = 0x20000;
constexpr DWORD MOVIE_FRAME_CALLBACK = 0x40000;
constexpr DWORD MOVIE_CALLER_FILE = 0x80000;
constexpr DWORD MOVIE_KEEP_BRIGHTNESS = 0x100000;
constexpr DWORD MOVIE_PRIMARY_SIZE = 0x400000;
constexpr DWORD MOVIE_SOUND = 0x800000;
constexpr DWORD MOVIE_RESTORE_TARGET = 0x2000000;
constexpr DWORD MOVIE_CALLER_PALETTE = 0x4000000;
constexpr DWORD MOVIE_BACK_BUFFER = 0x8000000;

// Values of stMovieParams::iState.
constexpr LONG MOVIE_IDLE = 0;
constexpr LONG MOVIE_OPENED = 1;
constexpr LONG MOVIE_STARTED = 2;
constexpr LONG MOVIE_PLAYING = 3;
constexpr LONG MOVIE_PAUSED = 4;
constexpr LONG MOVIE_STOP_REQUESTED = 5;
constexpr LONG MOVIE_STOPPED = 6;
constexpr LONG MOVIE_CLOSED = 7;

struct stMoviePixelFormat {
  LONG iRedBits, iGreenBits, iBlueBits;
  LONG iRedShift, iGreenShift, iBlueShift;
  DWORD dwMasks;    // the OR of the three masks
  LONG iTotalBits;  // 15, 16, 24 (8-8-8 in 32-bit pixels) or 8 (palettised)
};

struct stMovieParams {
  CMovieStream* pStream;  // read and written atomically: the player thread clears it at close
  DWORD dwFlags;
  DWORD dwAllowedModes;  // 2: overlay, 4: YUV blit
  IDirectDraw* pDirectDraw;
  IDirectDraw2* pDirectDraw2;
  IDirectDrawSurface2* pTarget;
  IDirectDrawSurface2* pBack;
  IDirectDrawSurface2* pWorkA;
  IDirectDrawSurface2* pWorkB;
  IDirectDrawPalette* pPalette;
  DWORD* pPaletteEntries;  // 256 entries of red, green, blue, flags
  stMoviePixelFormat sFormat;
  void* pUserA;  // with MOVIE_USER_BUFFERS: width x height pixels of the format above each
  void* pUserB;
  IDirectSound* pDirectSound;
  IDirectSoundBuffer* pPrimary;
  IDirectSoundBuffer* pStreamBuffer;
  LONG iHeight, iWidth;
  LONG iXOffset, iYOffset;
  LONG iDestWidth, iDestHeight;
  LONG iBrightness;
  LONG iAudioTrack;
  LONG iTrackCount;
  LONG bHasAudio;
  LONG bAudioOnly;
  LONG iVolume;
  LONG iElapsed;
  volatile LONG iFrameCounter;
  volatile LONG iLateness;
  volatile LONG iState;  // interlocked only
  HWND hWnd;
  HMMIO hFile;
  LONG iThreadPriority;
  HANDLE hThread;
  LONG (*pFrameCallback)();
  BYTE abPalette[256 * 3];
  DWORD adwColourLookup[256];
  LONG iPresentedFrames;
};

// Returns `params` as the handle, or null. Without MOVIE_OWN_THREAD the whole movie plays inside
// the call and the result is null.
stMovieParams* OpenMovie(const char* file_name, HWND window, stMovieParams* params);
bool IsMoviePlaying(stMovieParams* params);
// -1 when nothing is playing; otherwise waits (polling every 10 ms) for the player to stop.
int StopMovie(stMovieParams* params);
int CloseMovie(stMovieParams* params);

// The name of a DirectDraw result code, or "Uknown Error Code".
const char* MovieErrorName(HRESULT code);
