#pragma once
// The player's record of one open movie and the functions of its inside.
#include <cstddef>
#include <cstdint>

#include "game/movie/movie.h"

constexpr int kMovieRingSlots = 24;
constexpr size_t kMovieVideoBufferBytes = 1200000;
constexpr size_t kMovieAudioBufferBytes = 300000;
constexpr size_t kMovieMaxAudioBody = 49152;
constexpr LONG kMaxMoviePicture = 4096;  // pixels a side; larger pictures are damage

// ReadNextChunk results.
constexpr int kChunkVideo = 1;
constexpr int kChunkAudio = 2;
constexpr int kChunkAudioHeader = 0;
constexpr int kChunkSkipped = 4;
constexpr int kChunkEnd = -1;
constexpr int kChunkError = -2;
// Nothing was read: a ring or its buffer is full, reading resumes once the player drains it.
constexpr int kChunkFull = 5;

struct stAudioSlot {
  BYTE* pSamples;
  DWORD dwBytes;
  LONG iFrame;
  LONG iChunk;
};

struct stVideoSlot {
  BYTE* pData;
  DWORD dwUnused;
  LONG iFrame;
  LONG iKind;    // 1..7; 0 while the slot is free
  DWORD dwBytes;  // body length, for bounds checks
};

// Colour tables of one movie (packed for carry-free addition).
struct stMovieTables {
  DWORD adwLuma[128], adwCb[128], adwCr[128];  // TGQ packed tables
  std::int32_t aiAccY[128], aiAccU[128], aiAccV[128];  // clamped path: 10-bit fields R<<20 | G<<10 | B
  DWORD adwLimR[1024], adwLimG[1024], adwLimB[1024];
  BYTE abClamp[1024];
  bool bWide32;  // target deeper than 16 bits
  bool bBuilt;
};

// Where a decoder's pixels go: a locked surface or a caller buffer, with the layout rules.
struct stMovieDest {
  BYTE* pBase = nullptr;
  LONG iPitch = 0;            // bytes
  LONG iWidth = 0, iHeight = 0;  // of the memory, in screen pixels (the clip)
  LONG iX = 0, iY = 0;        // screen position of the movie's top-left pixel
  int iBytes = 2;             // 1, 2 or 4 bytes per screen pixel
  bool bDoubleWidth = false;  // each movie pixel covers two screen pixels
  int iLineMode = 0;          // 0, MOVIE_DOUBLE_LINES or MOVIE_INTERLACE_LINES
};

// Writes `n` movie pixels of row `y` starting at movie column `x`. Each word is a 16-bit
// target's rounded pixel in the low half and truncated pixel in the high half, or a 32-bit pixel.
// `alternate`: in the narrow 16-bit layout odd columns take the high half.
void PutMovieSpan(const stMovieDest& d, int x, int y, const DWORD* words, int n, bool alternate);

class CMovieStream {
 public:
  stMovieParams* pParams = nullptr;
  BYTE* pVideoBuffer = nullptr;
  BYTE* pVideoWrite = nullptr;
  BYTE* pAudioBuffer = nullptr;
  BYTE* pAudioWrite = nullptr;
  LONG iChannels = 1, iSampleRate = 22050, iBitsPerSample = 16, iCompression = 0;
  stAudioSlot asAudio[kMovieRingSlots] = {};
  stVideoSlot asVideo[kMovieRingSlots] = {};
  volatile LONG iAudioWritten = 0, iAudioConsumed = 0;
  volatile LONG iVideoRead = 0, iVideoWritten = 0;
  volatile LONG iVideoQueued = 0, iAudioQueued = 0;
  LONG iFrameNumber = 0;
  volatile LONG iAudioChunksRead = 0;
  LONG bEndOfFile = 0;
  LONG iAudioBytesRead = 0;
  LONG iAudioLatency = 5;
  LONG iLastRead = kChunkSkipped;
  LONG iTrackCounter = 0;
  LONG iSelectedTrack = 1;
  LONG iLoopPosition = -1;
  LONG iStuckErrors = 0;
  bool bFileHasAudio = false;
  bool bSawVideo = false;
  bool bOwnFile = false;
  // Decoder state of the sound.
  std::int16_t aiXa[4] = {};  // left current, right current, left previous, right previous
  LONG aiImaPred[2] = {}, aiImaIndex[2] = {};
  BYTE* pChunkBody = nullptr;  // kMovieMaxAudioBody bytes of scratch for audio bodies

  // Sound output.
  LONG bSoundStarted = 0;
  DWORD dwSoundBytes = 0;
  DWORD dwWriteCursor = 0;
  bool bSimulated = false;
  DWORD dwSimCursor = 0;
  DWORD dwRequestBytes = 32768;
  bool bOwnDirectSound = false;
  bool bSoundPrimed = false;  // something was written since the buffer started
  DWORD dwSlotOffset = 0;     // bytes of an oversized slot already written
  volatile LONG iAudioClock = 0;
  volatile LONG iRunFlag = 0;
  volatile LONG iFeederCycles = 0;
  HANDLE hAudioThread = nullptr;
  DWORD dwStartTick = 0, dwEndTick = 0;
  bool bCloseWhenDone = false;
  volatile LONG iLaunch = 1;  // 0 until StartMovie has kept the player thread's handle

  // Display.
  int iOutputMode = 1;
  LONG iDisplayWidth = 0, iDisplayHeight = 0;
  LONG iDestX = 0, iDestY = 0, iDestW = 0, iDestH = 0;
  bool bWorkSurfacesMade = false;
  LONG iWorkWidth = 0, iWorkHeight = 0;  // size of work surfaces A and B
  LONG iUserWidth = 0, iUserHeight = 0;  // caller buffers: the first frame's picture size
  bool bOwnDirectDraw2 = false;
  LONG iCurrentKind = 0;
  LONG iUnlocks = 0;
  stMovieTables sTables = {};

  // TGV.
  BYTE* pTgvCurrent = nullptr;
  BYTE* pTgvPrevious = nullptr;
  LONG iTgvWidth = 0, iTgvHeight = 0;
  size_t uTgvPictureBytes = 0;
  LONG* piTgvRowOffsets = nullptr;
  DWORD* pdwTgvIndexes = nullptr;
  size_t uTgvIndexCount = 0;
  LONG* piTgvVectors = nullptr;  // offsets
  size_t uTgvVectorCap = 0;
  BYTE* pTgvCodebook = nullptr;
  size_t uTgvCodebookCap = 0;
  LONG iTgvPaletteCount = 0;

  // MAD.
  DWORD* pMadPictures[3] = {};  // reference, built, kind 7
  LONG iMadWidth = 0, iMadHeight = 0;

  // Scratch row of converted words.
  DWORD* pRow = nullptr;
  size_t uRowCap = 0;
};

// Chunk reader.
int OpenMovieFile(const char* file_name, CMovieStream* s);
int ReadNextChunk(CMovieStream* s);
void ReadAhead(CMovieStream* s);
void ReleaseMovieFile(CMovieStream* s);

// Sound.
DWORD DecodedAudioBytes(LONG compression, LONG channels, const BYTE* body, DWORD length);
DWORD DecodePcm(const BYTE* body, DWORD length, LONG channels, std::int16_t* out, DWORD out_bytes);
DWORD DecodeXaMono(CMovieStream* s, const BYTE* body, DWORD length, std::int16_t* out);
DWORD DecodeXaStereo(CMovieStream* s, const BYTE* body, DWORD length, std::int16_t* out);
DWORD DecodeImaStereo(CMovieStream* s, const BYTE* body, DWORD length, std::int16_t* out);
void SetUpSound(CMovieStream* s);
void CreateStreamBuffer(CMovieStream* s);
DWORD GetFreeSoundBytes(CMovieStream* s);
void FeedSoundBuffer(CMovieStream* s, DWORD free_bytes);
// One cycle of the audio feeder (without its sleep).
void AudioFeederCycle(CMovieStream* s);
void ReleaseStreamBuffer(CMovieStream* s);
void ReleaseMovieSound(CMovieStream* s);

// Colour tables.
void BuildColourTables(CMovieStream* s);
void BuildColourLookup(CMovieStream* s);
DWORD ClampedPixel(const stMovieTables& t, int y, int u, int v);

// Display.
bool SetUpDisplay(CMovieStream* s);
void ComputeDestination(CMovieStream* s);
bool DecodeFrame(CMovieStream* s, const stVideoSlot& slot);
void PresentFrame(CMovieStream* s);
void SwapWorkSurfaces(CMovieStream* s);
int RestoreSurfaces(CMovieStream* s);
void ReleaseDisplay(CMovieStream* s);
bool ReadFrameGeometry(LONG kind, const BYTE* body, DWORD length, LONG* width, LONG* height);

// Decoders: each draws one frame body into `d`.
void DecodeTgq(CMovieStream* s, const BYTE* body, DWORD length, const stMovieDest& d);
void DecodeTqi(CMovieStream* s, const BYTE* body, DWORD length, const stMovieDest& d);
void DecodeTgvKey(CMovieStream* s, const BYTE* body, DWORD length, const stMovieDest& d);
void DecodeTgvFrame(CMovieStream* s, const BYTE* body, DWORD length, const stMovieDest& d);
void DecodeMad(CMovieStream* s, LONG kind, const BYTE* body, DWORD length, const stMovieDest& d);
void FreeDecoderBuffers(CMovieStream* s);
// LZ picture of a TGV key frame: bytes produced (at most `cap`), or -1 when damaged.
long LzDecompress(const BYTE* in, size_t in_len, BYTE* out, size_t cap);

// Shared transform pieces.
void InverseTransform(const std::int32_t in[64], std::int32_t out[64]);
extern const std::uint8_t kIntraMatrix[64];
extern const std::int32_t kScaleTable[64];

// Threads.
int StartMovie(CMovieStream* s);
DWORD MovieThreadProc(LPVOID stream);
void RunMovie(CMovieStream* s);
bool StartAudioThread(CMovieStream* s);
int StopAudioThread(CMovieStream* s);
DWORD MovieAudioThreadProc(LPVOID stream);

// Atomic access to the shared words.
inline LONG MovieState(const stMovieParams* p) { return platform::InterlockedRead(&p->iState); }
inline CMovieStream* MovieStreamOf(stMovieParams* p) { return __atomic_load_n(&p->pStream, __ATOMIC_SEQ_CST); }
inline void SetMovieStream(stMovieParams* p, CMovieStream* s) { __atomic_store_n(&p->pStream, s, __ATOMIC_SEQ_CST); }
