// The chunk reader: pulls chunks from the file into the video ring (compressed) and the audio
// ring (decoded to 16-bit stereo).
#include <cstdlib>
#include <cstring>
#include <new>

#include "game/movie/movie_stream.h"

namespace {

enum class Kind { Unknown, TaggedHeader, FixedHeader, AudioData, End, Ignored, Video };

struct IdEntry {
  const char* id;
  Kind kind;
  LONG video_kind;
};

// Identifiers in file order; the reversed forms exist only where listed.
const IdEntry kIds[] = {
    {"SCHl", Kind::TaggedHeader, 0}, {"lHCS", Kind::TaggedHeader, 0}, {"1SNh", Kind::TaggedHeader, 0},
    {"SKVD", Kind::FixedHeader, 0},  {"SCDl", Kind::AudioData, 0},    {"lDCS", Kind::AudioData, 0},
    {"1SNd", Kind::AudioData, 0},    {"SNDC", Kind::AudioData, 0},    {"CDNS", Kind::AudioData, 0},
    {"SCEl", Kind::End, 0},          {"1SNe", Kind::End, 0},          {"SEND", Kind::End, 0},
    {"SCCl", Kind::Ignored, 0},      {"lCCS", Kind::Ignored, 0},      {"SCLl", Kind::Ignored, 0},
    {"lLCS", Kind::Ignored, 0},      {"TGVk", Kind::Video, 1},        {"kVGT", Kind::Video, 1},
    {"TGVf", Kind::Video, 2},        {"fVGT", Kind::Video, 2},        {"pQGT", Kind::Video, 3},
    {"MUVf", Kind::Video, 3},        {"pIQT", Kind::Video, 4},        {"UV2f", Kind::Video, 4},
    {"MADk", Kind::Video, 5},        {"kDAM", Kind::Video, 5},        {"MADm", Kind::Video, 6},
    {"mDAM", Kind::Video, 6},        {"MADe", Kind::Video, 7},        {"eDAM", Kind::Video, 7},
};

const IdEntry* Lookup(const char id[4]) {
  for (const IdEntry& e : kIds)
    if (std::memcmp(e.id, id, 4) == 0) return &e;
  return nullptr;
}

DWORD Le32(const BYTE* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<DWORD>(p[3]) << 24); }

HMMIO File(CMovieStream* s) { return s->pParams->hFile; }

LONG Tell(CMovieStream* s) { return mmioSeek(File(s), 0, SEEK_CUR_ORIGIN); }

// Moves `n` bytes on. A length reaching beyond the 2 GB a file position holds moves to the end of
// the file instead: taken as a signed offset it would seek backwards, and the reader would meet
// the same chunks again for ever. False on a seek error.
bool SkipForward(HMMIO f, DWORD n) {
  const LONG here = mmioSeek(f, 0, SEEK_CUR_ORIGIN);
  if (here < 0) return false;
  if (n > static_cast<DWORD>(0x7FFFFFFF - here)) return mmioSeek(f, 0, SEEK_END_ORIGIN) >= 0;
  return mmioSeek(f, static_cast<LONG>(n), SEEK_CUR_ORIGIN) >= 0;
}

// Reads exactly `n` bytes: 1 when all arrived, 0 at the end of the file, -1 on an error.
int ReadAll(CMovieStream* s, BYTE* dst, LONG n) {
  if (n == 0) return 1;
  LONG got = mmioRead(File(s), reinterpret_cast<char*>(dst), n);
  if (got < 0) return -1;
  return got == n ? 1 : 0;
}

// Reads up to `limit` bytes of a body of `length` and skips the rest, so the next header is found.
int ReadBodyCapped(CMovieStream* s, BYTE* dst, DWORD length, DWORD limit, DWORD* kept) {
  DWORD n = length < limit ? length : limit;
  int r = ReadAll(s, dst, static_cast<LONG>(n));
  if (r <= 0) return r;
  if (length > n && !SkipForward(File(s), length - n)) return -1;
  *kept = n;
  return 1;
}

// True when [p, p + n) overlaps none of the `queued` slots of a ring from slot `first` on.
template <typename Slot, typename Region>
bool RingRegionFree(const Slot* ring, LONG first, LONG queued, const BYTE* p, DWORD n, Region region) {
  for (LONG i = 0; i < queued; ++i) {
    const Slot& slot = ring[(first + i) % kMovieRingSlots];
    const BYTE* q = region(slot);
    if (q && p < q + slot.dwBytes && q < p + n) return false;
  }
  return true;
}

// The count is read before the first slot: the consumer moves the first slot on before it
// lowers the count, so a slot consumed in between can only add a check, never hide a live one.
bool AudioRegionFree(const CMovieStream* s, const BYTE* p, DWORD n) {
  const LONG queued = platform::InterlockedRead(&s->iAudioQueued);
  const LONG first = platform::InterlockedRead(&s->iAudioConsumed);
  return RingRegionFree(s->asAudio, first, queued, p, n, [](const stAudioSlot& a) { return a.pSamples; });
}

bool VideoRegionFree(const CMovieStream* s, const BYTE* p, DWORD n) {
  const LONG queued = platform::InterlockedRead(&s->iVideoQueued);
  const LONG first = platform::InterlockedRead(&s->iVideoRead);
  return RingRegionFree(s->asVideo, first, queued, p, n, [](const stVideoSlot& v) { return v.pData; });
}

// Rewinds to the chunk's header, so it is read again once the players have made room.
int RetryLater(CMovieStream* s, LONG header_pos) {
  mmioSeek(File(s), header_pos, SEEK_SET_ORIGIN);
  return kChunkFull;
}

// Where `n` bytes go in a buffer: at `write`, or back at the start when they would reach its end.
BYTE* PlaceInBuffer(BYTE* write, BYTE* buffer, size_t capacity, DWORD n) {
  return static_cast<size_t>(write - buffer) + n >= capacity ? buffer : write;
}

void SetFixedFormat(CMovieStream* s) {
  s->iBitsPerSample = 16;
  s->iChannels = 2;
  s->iSampleRate = 22050;
  s->iCompression = 10;
}

void ParseTaggedHeader(CMovieStream* s, const BYTE* b, DWORD n) {
  s->iBitsPerSample = 16;
  s->iChannels = 1;
  s->iCompression = 0;
  s->iSampleRate = 22050;
  DWORD i = 4;
  // Tags before the 0xFD marker are skipped.
  while (i < n && b[i] != 0xFD) {
    if (i + 1 >= n) return;
    i += 2 + b[i + 1];
  }
  ++i;
  while (i < n) {
    BYTE tag = b[i++];
    if (tag == 0x8A) return;
    if (i >= n) return;
    BYTE len = b[i++];
    if (i + len > n) return;
    LONG value = 0;
    if (len >= 1 && len <= 4) {
      DWORD u = 0;
      for (BYTE k = 0; k < len; ++k) u = (u << 8) | b[i + k];
      // 1 to 3 bytes are sign-extended from their top bit.
      if (len < 4 && (u & (1u << (8 * len - 1)))) u |= ~0u << (8 * len);
      value = static_cast<LONG>(u);
    }
    switch (tag) {
      case 0x81: s->iBitsPerSample = value; break;
      case 0x82: s->iChannels = value; break;
      case 0x83: s->iCompression = value; break;
      case 0x84: s->iSampleRate = value; break;
      default: break;
    }
    i += len;
  }
}

// The track turned out missing before the sound started: nothing will ever play the sound.
bool SoundUnplayable(const CMovieStream* s) {
  return !s->pParams->bHasAudio && !platform::InterlockedRead(&s->bSoundStarted);
}

// Empties the audio ring of sound that will never be played, so its slots hold no buffer space.
void DropUnplayableSound(CMovieStream* s) {
  std::memset(s->asAudio, 0, sizeof s->asAudio);
  InterlockedExchange(&s->iAudioConsumed, platform::InterlockedRead(&s->iAudioWritten));
  InterlockedExchange(&s->iAudioQueued, 0);
  s->pAudioWrite = s->pAudioBuffer;
}

// Decodes one audio data body into the audio buffer and queues its slot.
int DecodeAudioChunk(CMovieStream* s, LONG header_pos, DWORD length) {
  stMovieParams* p = s->pParams;
  if ((p->dwFlags & MOVIE_LOOP) && s->iLoopPosition < 0) s->iLoopPosition = header_pos;
  if (SoundUnplayable(s))
    return SkipForward(File(s), length) ? kChunkAudio : kChunkError;
  DWORD kept = 0;
  int r = ReadBodyCapped(s, s->pChunkBody, length, kMovieMaxAudioBody, &kept);
  if (r == 0) {
    s->bEndOfFile = 1;
    return kChunkEnd;
  }
  if (r < 0) return kChunkError;
  DWORD bytes = DecodedAudioBytes(s->iCompression, s->iChannels, s->pChunkBody, kept);
  if (bytes == 0 && s->iCompression != 0 && s->iCompression != 7 && s->iCompression != 10)
    return kChunkAudio;  // unknown compression: skipped without a slot
  // A mono block-ADPCM body near its limit decodes to more than the whole buffer holds.
  if (bytes > kMovieAudioBufferBytes) return kChunkAudio;
  if (platform::InterlockedRead(&s->iAudioQueued) >= kMovieRingSlots) return RetryLater(s, header_pos);
  BYTE* at = PlaceInBuffer(s->pAudioWrite, s->pAudioBuffer, kMovieAudioBufferBytes, bytes);
  if (!AudioRegionFree(s, at, bytes)) return RetryLater(s, header_pos);
  auto* out = reinterpret_cast<std::int16_t*>(at);
  switch (s->iCompression) {
    case 0: DecodePcm(s->pChunkBody, kept, s->iChannels, out, bytes); break;
    case 7:
      if (s->iChannels == 1)
        DecodeXaMono(s, s->pChunkBody, kept, out);
      else
        DecodeXaStereo(s, s->pChunkBody, kept, out);
      break;
    case 10: DecodeImaStereo(s, s->pChunkBody, kept, out); break;
    default: break;
  }
  if (p->bAudioOnly) ++s->iFrameNumber;
  stAudioSlot& slot = s->asAudio[platform::InterlockedRead(&s->iAudioWritten) % kMovieRingSlots];
  slot.pSamples = at;
  slot.dwBytes = bytes;
  slot.iFrame = s->iFrameNumber;
  slot.iChunk = platform::InterlockedRead(&s->iAudioChunksRead);
  s->pAudioWrite = at + bytes;
  s->iAudioBytesRead += static_cast<LONG>(bytes);
  InterlockedIncrement(&s->iAudioWritten);
  InterlockedIncrement(&s->iAudioQueued);
  InterlockedIncrement(&s->iAudioChunksRead);
  return kChunkAudio;
}

int QueueVideo(CMovieStream* s, LONG header_pos, DWORD length, LONG kind) {
  if (length > kMovieVideoBufferBytes) {
    // Larger than the whole buffer: passed over, like a chunk of unknown id.
    SkipForward(File(s), length);
    return kChunkError;
  }
  if (platform::InterlockedRead(&s->iVideoQueued) >= kMovieRingSlots) return RetryLater(s, header_pos);
  BYTE* at = PlaceInBuffer(s->pVideoWrite, s->pVideoBuffer, kMovieVideoBufferBytes, length);
  if (!VideoRegionFree(s, at, length)) return RetryLater(s, header_pos);
  int r = ReadAll(s, at, static_cast<LONG>(length));
  if (r == 0) {
    // A frame cut short by the end of the file is not shown.
    s->bEndOfFile = 1;
    return kChunkEnd;
  }
  if (r < 0) return kChunkError;
  stVideoSlot& slot = s->asVideo[platform::InterlockedRead(&s->iVideoWritten) % kMovieRingSlots];
  slot.pData = at;
  slot.dwUnused = 0;
  slot.iFrame = s->iFrameNumber;
  slot.dwBytes = length;
  slot.iKind = kind;
  s->pVideoWrite = at + length;
  s->bSawVideo = true;
  InterlockedIncrement(&s->iVideoWritten);
  InterlockedIncrement(&s->iVideoQueued);
  ++s->iFrameNumber;
  return kChunkVideo;
}

bool IsTrackHeader(const char id[4]) {
  return std::memcmp(id, "SCHl", 4) == 0 || std::memcmp(id, "1SNh", 4) == 0 || std::memcmp(id, "SKVD", 4) == 0;
}

void EndOfFileStep(CMovieStream* s) {
  if ((s->pParams->dwFlags & MOVIE_LOOP) && s->iLoopPosition >= 0) {
    mmioSeek(File(s), s->iLoopPosition, SEEK_SET_ORIGIN);
    s->bEndOfFile = 0;
    s->iLastRead = ReadNextChunk(s);
  } else {
    s->iLastRead = kChunkEnd;
  }
}

}  // namespace

namespace {

int ReadChunk(CMovieStream* s);

}  // namespace

// A read error gives -2 and the next read tries again; a file that fails again and again without
// moving on is treated as ended, so no reading loop can spin on it for ever.
int ReadNextChunk(CMovieStream* s) {
  LONG before = Tell(s);
  int r = ReadChunk(s);
  if (r == kChunkError && Tell(s) == before) {
    if (++s->iStuckErrors >= 16) {
      s->bEndOfFile = 1;
      return kChunkEnd;
    }
  } else {
    s->iStuckErrors = 0;
  }
  return r;
}

namespace {

int ReadChunk(CMovieStream* s) {
  LONG header_pos = Tell(s);
  BYTE h[8];
  LONG got = mmioRead(File(s), reinterpret_cast<char*>(h), 8);
  if (got == 0) {
    s->bEndOfFile = 1;
    return kChunkEnd;
  }
  // A header cut short is a short read; the read after it finds no bytes and ends the file.
  if (got < 8) return kChunkError;
  char id[4];
  std::memcpy(id, h, 4);
  DWORD size = Le32(h + 4);
  const IdEntry* e = Lookup(id);
  // A size below the header's own is damage: treated like an unknown identifier.
  if (!e || size < 8 || (e->kind == Kind::AudioData && !s->bFileHasAudio)) {
    s->iTrackCounter = 0;
    return kChunkError;
  }
  DWORD length = size - 8;
  switch (e->kind) {
    case Kind::TaggedHeader:
    case Kind::FixedHeader: {
      s->iTrackCounter = 0;
      DWORD kept = 0;
      int r = ReadBodyCapped(s, s->pChunkBody, length, kMovieMaxAudioBody, &kept);
      if (r == 0) {
        s->bEndOfFile = 1;
        return kChunkEnd;
      }
      if (r < 0) return kChunkError;
      if (e->kind == Kind::TaggedHeader)
        ParseTaggedHeader(s, s->pChunkBody, kept);
      else
        SetFixedFormat(s);
      return kChunkAudioHeader;
    }
    case Kind::AudioData:
      ++s->iTrackCounter;
      if (s->iTrackCounter == s->iSelectedTrack) {
        int r = DecodeAudioChunk(s, header_pos, length);
        if (r == kChunkFull) --s->iTrackCounter;
        return r;
      }
      if (!SkipForward(File(s), length)) return kChunkError;
      return kChunkAudio;
    case Kind::End: return kChunkEnd;
    case Kind::Ignored:
      s->iTrackCounter = 0;
      if (!SkipForward(File(s), length)) return kChunkError;
      return kChunkSkipped;
    case Kind::Video: {
      LONG saved = s->iTrackCounter;
      s->iTrackCounter = 0;
      int r = QueueVideo(s, header_pos, length, e->video_kind);
      if (r == kChunkFull) s->iTrackCounter = saved;
      return r;
    }
    case Kind::Unknown: break;
  }
  return kChunkError;
}

}  // namespace

int OpenMovieFile(const char* file_name, CMovieStream* s) {
  stMovieParams* p = s->pParams;
  s->iAudioLatency = 5;
  s->bEndOfFile = 0;
  if (p->dwFlags & MOVIE_CALLER_FILE) {
    if (!p->hFile) return 1;
  } else {
    p->hFile = mmioOpen(const_cast<char*>(file_name), nullptr, MMIO_READ);
    if (!p->hFile) return 1;
    s->bOwnFile = true;
  }
  if (mmioSetBuffer(p->hFile, nullptr, 8192, 0) != MMSYSERR_NOERROR) return 1;
  LONG start = Tell(s);
  if (start < 0) return 1;

  // Leading audio headers: one per track.
  LONG tracks = 0;
  for (;;) {
    BYTE h[8];
    if (mmioRead(p->hFile, reinterpret_cast<char*>(h), 8) != 8) break;
    char id[4];
    std::memcpy(id, h, 4);
    DWORD size = Le32(h + 4);
    if (!IsTrackHeader(id) || size < 8) break;
    ++tracks;
    if (!SkipForward(p->hFile, size - 8)) break;
  }
  p->iTrackCount = tracks;
  p->bHasAudio = tracks >= 1;
  s->bFileHasAudio = tracks >= 1;
  if (mmioSeek(p->hFile, start, SEEK_SET_ORIGIN) < 0) return 1;
  s->iSelectedTrack =
      (p->dwFlags & MOVIE_AUDIO_TRACK) && p->iAudioTrack >= 1 && p->iAudioTrack <= tracks ? p->iAudioTrack : 1;
  p->iAudioTrack = s->iSelectedTrack;

  std::memset(s->asAudio, 0, sizeof s->asAudio);
  std::memset(s->asVideo, 0, sizeof s->asVideo);
  s->pVideoBuffer = static_cast<BYTE*>(std::calloc(kMovieVideoBufferBytes, 1));
  s->pAudioBuffer = static_cast<BYTE*>(std::calloc(kMovieAudioBufferBytes, 1));
  s->pChunkBody = static_cast<BYTE*>(std::calloc(kMovieMaxAudioBody, 1));
  if (!s->pVideoBuffer || !s->pAudioBuffer || !s->pChunkBody) return 2;
  s->pVideoWrite = s->pVideoBuffer;
  s->pAudioWrite = s->pAudioBuffer;
  s->iAudioWritten = s->iAudioConsumed = s->iVideoRead = s->iVideoWritten = 0;
  s->iVideoQueued = s->iAudioQueued = 0;
  s->iFrameNumber = 0;
  s->iAudioChunksRead = 0;
  s->iAudioBytesRead = 0;
  s->iLastRead = kChunkSkipped;

  // Pre-read. The ring bounds stop an audio-only file, which never satisfies the first rule.
  int r = kChunkSkipped;
  if (s->bFileHasAudio) {
    for (;;) {
      r = ReadNextChunk(s);
      if (r == kChunkEnd || r == kChunkFull) break;
      LONG aq = platform::InterlockedRead(&s->iAudioQueued);
      LONG vq = platform::InterlockedRead(&s->iVideoQueued);
      if (aq >= 21 && r != kChunkAudio) break;
      if (aq >= 22 || vq >= 22) break;
    }
    LONG chunks = platform::InterlockedRead(&s->iAudioChunksRead);
    if (chunks > 0 && s->iAudioBytesRead / chunks > 0) s->iAudioLatency = 32768 / (s->iAudioBytesRead / chunks);
  } else {
    for (;;) {
      r = ReadNextChunk(s);
      if (r == kChunkEnd || r == kChunkFull) break;
      if (platform::InterlockedRead(&s->iVideoQueued) >= 20) break;
    }
  }
  if (r == kChunkEnd) s->iLastRead = kChunkEnd;
  p->bAudioOnly = s->bSawVideo ? 0 : 1;
  return 0;
}

void ReadAhead(CMovieStream* s) {
  stMovieParams* p = s->pParams;
  if (s->iLastRead == kChunkEnd) {
    EndOfFileStep(s);
    if (s->iLastRead == kChunkEnd) return;
  }
  if (platform::InterlockedRead(&s->iAudioQueued) >= 22 || platform::InterlockedRead(&s->iVideoQueued) >= 22)
    return;
  int r = ReadNextChunk(s);
  s->iLastRead = r;
  if (r == kChunkVideo && p->bHasAudio) {
    r = ReadNextChunk(s);
    s->iLastRead = r;
    if (r == kChunkVideo) {
      p->bHasAudio = 0;  // the selected track is missing: no sound pacing
      if (SoundUnplayable(s)) DropUnplayableSound(s);
    } else {
      while (r == kChunkAudio) {
        r = ReadNextChunk(s);
        s->iLastRead = r;
      }
    }
  } else if (r == kChunkAudio) {
    while (r == kChunkAudio &&
           !(p->bAudioOnly && platform::InterlockedRead(&s->iAudioQueued) >= 22)) {
      r = ReadNextChunk(s);
      s->iLastRead = r;
    }
  }
  if (r == kChunkFull) s->iLastRead = kChunkSkipped;
  if (r == kChunkEnd) EndOfFileStep(s);
}

void ReleaseMovieFile(CMovieStream* s) {
  stMovieParams* p = s->pParams;
  if (s->bOwnFile && p->hFile) {
    mmioClose(p->hFile, 0);
    p->hFile = nullptr;
  }
  std::free(s->pVideoBuffer);
  std::free(s->pAudioBuffer);
  std::free(s->pChunkBody);
  s->pVideoBuffer = s->pAudioBuffer = s->pChunkBody = nullptr;
  s->pVideoWrite = s->pAudioWrite = nullptr;
  std::memset(s->asAudio, 0, sizeof s->asAudio);
  std::memset(s->asVideo, 0, sizeof s->asVideo);
}
