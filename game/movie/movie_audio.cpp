// Movie sound: the three chunk decoders and the streaming buffer that the feeder keeps full.
#include <algorithm>
#include <cstring>

#include "game/movie/movie_stream.h"

namespace {

// Prediction weights in 1/256 for the last sample and the one before it, indexed by filter number.
// Filter 1 predicts 240/256 of the last sample.
const int kXaK0[4] = {0, 240, 460, 392};
const int kXaK1[4] = {0, 0, -208, -220};

const int kImaSteps[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
// Indexed by the code without its sign bit: small differences shrink the step slowly, large ones
// raise it quickly.
const int kImaIndexChange[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

std::int16_t Limit16(int v) { return static_cast<std::int16_t>(std::clamp(v, -32768, 32767)); }

// The cast restores the sign: bytes FF FF make 65535, which becomes -1.
std::int16_t Le16s(const BYTE* p) { return static_cast<std::int16_t>(p[0] | (p[1] << 8)); }

// One block-ADPCM sample: d is the signed nibble, placed at the top of a word and shifted down.
std::int16_t XaSample(int nibble, int filter, int shift, std::int16_t& cur, std::int16_t& prev) {
  std::int32_t d = static_cast<std::int32_t>(static_cast<std::uint32_t>(nibble & 0xF) << 28) >> (8 + shift);
  int f = filter <= 3 ? filter : 0;  // damaged filter numbers decode without prediction
  // d carries 8 fraction bits like the weights, and 128 rounds. With filter 1, cur = 1000, nibble
  // 1 and shift 8, d is 4096 and v = (240000 + 4096 + 128) >> 8 = 954.
  int v = (cur * kXaK0[f] + prev * kXaK1[f] + d + 128) >> 8;
  std::int16_t s = Limit16(v);
  // The history keeps the limited sample, so the next prediction starts from what was actually
  // output.
  prev = cur;
  cur = s;
  return s;
}

std::int16_t ImaSample(int code, LONG& pred, LONG& index) {
  int step = kImaSteps[index];
  // The eighth of a step is added for every code, so even code 0 can move the value. From index 0,
  // step 7, code 7 gives 0 + 7 + 3 + 1 = 11 and moves the index to 8.
  int diff = step >> 3;
  if (code & 4) diff += step;
  if (code & 2) diff += step >> 1;
  if (code & 1) diff += step >> 2;
  if (code & 8) diff = -diff;
  pred = std::clamp<LONG>(pred + diff, -32768, 32767);
  // The limits keep the next lookup inside the 89 steps.
  index = std::clamp<LONG>(index + kImaIndexChange[code & 7], 0, 88);
  return static_cast<std::int16_t>(pred);
}

}  // namespace

// Gives the output size of a chunk before decoding. Output is 16-bit stereo even for mono input,
// so each sample pair takes 4 bytes. An unknown compression or a body shorter than its header
// gives 0.
DWORD DecodedAudioBytes(LONG compression, LONG channels, const BYTE* body, DWORD length) {
  switch (compression) {
    case 0: {
      if (length < 4) return 0;
      DWORD n = body[0] | (body[1] << 8) | (body[2] << 16) | (static_cast<DWORD>(body[3]) << 24);
      // The count is held to the samples the body really has.
      DWORD have = (length - 4) / (channels == 1 ? 2 : 4);
      // A mono body of 1004 bytes holds 500 samples, so a count of 600 in the header still gives
      // 2000 bytes.
      return std::min(n, have) * 4;
    }
    case 7:
      if (length < 12) return 0;
      // Each block yields 28 pairs, or 112 bytes: 14 data bytes in mono, 28 in stereo, after 1 or
      // 2 head bytes. The division drops an incomplete last block, so a mono body of 50 bytes
      // gives 2 blocks and 224 bytes.
      return (length - 12) / (channels == 1 ? 15 : 30) * 112;
    case 10: return length * 4;
    default: return 0;
  }
}

// out_bytes must not exceed what DecodedAudioBytes gives for the same body and channels, because
// the loop checks only that the 4-byte header is there.
DWORD DecodePcm(const BYTE* body, DWORD length, LONG channels, std::int16_t* out, DWORD out_bytes) {
  DWORD pairs = out_bytes / 4;
  if (length < 4) return 0;
  const BYTE* p = body + 4;
  for (DWORD i = 0; i < pairs; ++i) {
    if (channels == 1) {
      out[2 * i] = out[2 * i + 1] = Le16s(p + 2 * i);
    } else {
      out[2 * i] = Le16s(p + 4 * i);
      out[2 * i + 1] = Le16s(p + 4 * i + 2);
    }
  }
  return pairs * 4;
}

DWORD DecodeXaMono(CMovieStream* s, const BYTE* body, DWORD length, std::int16_t* out) {
  if (length < 12) return 0;
  // The history starts from the chunk's own header, so a chunk decodes without the one before it.
  // It then runs on across the blocks.
  std::int16_t cur = Le16s(body + 4), prev = Le16s(body + 6);
  DWORD blocks = (length - 12) / 15;
  const BYTE* b = body + 12;
  std::int16_t* o = out;
  for (DWORD k = 0; k < blocks; ++k, b += 15) {
    int f = b[0] >> 4, sh = b[0] & 0xF;
    for (int i = 1; i < 15; ++i) {
      std::int16_t a = XaSample(b[i] >> 4, f, sh, cur, prev);
      *o++ = a;
      *o++ = a;
      std::int16_t c = XaSample(b[i] & 0xF, f, sh, cur, prev);
      *o++ = c;
      *o++ = c;
    }
  }
  // Slots 0 and 1 are for the last sample of left and right, 2 and 3 for the one before. Mono
  // fills just the left ones.
  s->aiXa[0] = cur;
  s->aiXa[2] = prev;
  return blocks * 112;
}

DWORD DecodeXaStereo(CMovieStream* s, const BYTE* body, DWORD length, std::int16_t* out) {
  if (length < 12) return 0;
  std::int16_t lc = Le16s(body + 4), lp = Le16s(body + 6), rc = Le16s(body + 8), rp = Le16s(body + 10);
  DWORD blocks = (length - 12) / 30;
  const BYTE* b = body + 12;
  std::int16_t* o = out;
  for (DWORD k = 0; k < blocks; ++k, b += 30) {
    // Unlike mono, the first byte holds both filters and the second both shifts, with the left
    // channel in the high nibble.
    int lf = b[0] >> 4, rf = b[0] & 0xF, ls = b[1] >> 4, rs = b[1] & 0xF;
    for (int i = 2; i < 30; ++i) {
      *o++ = XaSample(b[i] >> 4, lf, ls, lc, lp);
      *o++ = XaSample(b[i] & 0xF, rf, rs, rc, rp);
    }
  }
  s->aiXa[0] = lc;
  s->aiXa[1] = rc;
  s->aiXa[2] = lp;
  s->aiXa[3] = rp;
  return blocks * 112;
}

DWORD DecodeImaStereo(CMovieStream* s, const BYTE* body, DWORD length, std::int16_t* out) {
  // There is no header here: predictor and index continue from the previous chunk in s, so chunks
  // must be decoded once each and in order.
  for (DWORD i = 0; i < length; ++i) {
    out[2 * i] = ImaSample(body[i] >> 4, s->aiImaPred[0], s->aiImaIndex[0]);
    out[2 * i + 1] = ImaSample(body[i] & 0xF, s->aiImaPred[1], s->aiImaIndex[1]);
  }
  return length * 4;
}

void SetUpSound(CMovieStream* s) {
  stMovieParams* p = s->pParams;
  if (!(p->dwFlags & MOVIE_SOUND)) return;
  if (!p->pDirectSound) {
    IDirectSound* ds = nullptr;
    if (DirectSoundCreate(nullptr, &ds, nullptr) == DS_OK && ds) {
      if (ds->SetCooperativeLevel(p->hWnd, DSSCL_PRIORITY) == DS_OK) {
        p->pDirectSound = ds;
        // Marks the object as made here, so that ReleaseMovieSound leaves a caller's object alone.
        s->bOwnDirectSound = true;
      } else {
        ds->Release();
      }
    }
  }
  if (!p->pDirectSound) {
    p->pPrimary = nullptr;
    return;
  }
  DSCAPS caps{};
  caps.dwSize = sizeof caps;
  p->pDirectSound->GetCaps(&caps);
  s->dwRequestBytes = 32768;
  if ((p->dwFlags & MOVIE_PRIMARY_SIZE) && p->pPrimary) {
    DSBCAPS bc{};
    bc.dwSize = sizeof bc;
    if (p->pPrimary->GetCaps(&bc) == DS_OK && bc.dwBufferBytes >= 4) s->dwRequestBytes = bc.dwBufferBytes;
  }
}

namespace {

// Stands in for the sound card when there is no usable buffer: the feeder still uses up slots and
// moves the audio clock on, but nothing is heard.
void Simulate(CMovieStream* s) {
  s->pParams->pStreamBuffer = nullptr;
  s->dwSimCursor = 0;
  s->dwSoundBytes = 32768;
  s->bSimulated = true;
  s->dwWriteCursor = 0;
  s->bSoundPrimed = false;
  // Set last, because AudioFeederCycle does nothing until it sees this flag and then relies on the
  // fields above.
  InterlockedExchange(&s->bSoundStarted, 1);
}

}  // namespace

void CreateStreamBuffer(CMovieStream* s) {
  stMovieParams* p = s->pParams;
  if (!p->pDirectSound) return Simulate(s);
  WAVEFORMATEX f{};
  f.wFormatTag = WAVE_FORMAT_PCM;
  f.nChannels = 2;
  f.nSamplesPerSec = static_cast<DWORD>(std::clamp<LONG>(s->iSampleRate, 100, 100000));
  f.wBitsPerSample = 16;
  f.nBlockAlign = 4;
  f.nAvgBytesPerSec = f.nSamplesPerSec * 4;
  DSBUFFERDESC d{};
  d.dwSize = sizeof d;
  d.dwFlags = DSBCAPS_CTRLFREQUENCY | DSBCAPS_CTRLPAN | DSBCAPS_CTRLVOLUME | DSBCAPS_GETCURRENTPOSITION2;
  d.dwBufferBytes = s->dwRequestBytes;
  d.lpwfxFormat = &f;
  IDirectSoundBuffer* b = nullptr;
  if (p->pDirectSound->CreateSoundBuffer(&d, &b, nullptr) != DS_OK || !b) return Simulate(s);
  b->SetFrequency(f.nSamplesPerSec);
  if (p->dwFlags & MOVIE_SET_VOLUME) b->SetVolume(p->iVolume);
  DSBCAPS bc{};
  bc.dwSize = sizeof bc;
  // The real size may differ from the requested one, and all cursor arithmetic wraps at the real
  // size.
  if (b->GetCaps(&bc) != DS_OK || bc.dwBufferBytes < 4) {
    b->Release();
    return Simulate(s);
  }
  s->dwSoundBytes = bc.dwBufferBytes;
  s->dwWriteCursor = 0;
  s->bSimulated = false;
  s->bSoundPrimed = false;
  LPVOID p1 = nullptr, p2 = nullptr;
  DWORD n1 = 0, n2 = 0;
  // The buffer starts playing before any movie sound is written, so it is filled with silence
  // first.
  if (b->Lock(0, s->dwSoundBytes, &p1, &n1, &p2, &n2, 0) == DS_OK) {
    std::memset(p1, 0, n1);
    if (p2) std::memset(p2, 0, n2);
    b->Unlock(p1, n1, p2, n2);
  }
  if (b->Play(0, 0, DSBPLAY_LOOPING) != DS_OK) {
    b->Release();
    return Simulate(s);
  }
  p->pStreamBuffer = b;
  InterlockedExchange(&s->bSoundStarted, 1);
}

DWORD GetFreeSoundBytes(CMovieStream* s) {
  DWORD play = 0;
  if (s->bSimulated) {
    // The simulated position moves by 882 bytes per call, so its pace depends on how often the
    // feeder asks.
    s->dwSimCursor = (s->dwSimCursor + 882) % s->dwSoundBytes;
    play = s->dwSimCursor;
  } else {
    DWORD w = 0;
    if (s->pParams->pStreamBuffer->GetCurrentPosition(&play, &w) != DS_OK) return 0;
  }
  if (play > s->dwWriteCursor) return play - s->dwWriteCursor;
  // With 32768 bytes, play at 1000 and write at 30000, the free part wraps round the end: 1000 +
  // 32768 - 30000 = 3768.
  if (play < s->dwWriteCursor) return play + s->dwSoundBytes - s->dwWriteCursor;
  // Equal cursors: an empty buffer before the first write, a full one after it.
  return s->bSoundPrimed ? 0 : s->dwSoundBytes;
}

namespace {

// Locks `bytes` at the write cursor; a buffer that stays lost is given up after a few tries.
bool LockAtCursor(CMovieStream* s, DWORD bytes, LPVOID* p1, DWORD* n1, LPVOID* p2, DWORD* n2) {
  IDirectSoundBuffer* b = s->pParams->pStreamBuffer;
  for (int tries = 0; tries < 4; ++tries) {
    if (b->Lock(s->dwWriteCursor, bytes, p1, n1, p2, n2, 0) == DS_OK) return true;
    // A lost buffer cannot be locked until its memory is restored.
    b->Restore();
  }
  return false;
}

void Write(CMovieStream* s, const BYTE* src, DWORD bytes) {
  if (bytes == 0) return;
  if (!s->bSimulated) {
    LPVOID p1 = nullptr, p2 = nullptr;
    DWORD n1 = 0, n2 = 0;
    if (LockAtCursor(s, bytes, &p1, &n1, &p2, &n2)) {
      if (src) {
        std::memcpy(p1, src, n1);
        if (p2) std::memcpy(p2, src + n1, n2);
      } else {
        std::memset(p1, 0, n1);
        if (p2) std::memset(p2, 0, n2);
      }
      s->pParams->pStreamBuffer->Unlock(p1, n1, p2, n2);
    }
  }
  // Moves on even if the lock failed, so the feeder drops that sound instead of stalling. 1764
  // bytes written at 32000 of 32768 leave the cursor at 996.
  s->dwWriteCursor = (s->dwWriteCursor + bytes) % s->dwSoundBytes;
  s->bSoundPrimed = true;
}

}  // namespace

void FeedSoundBuffer(CMovieStream* s, DWORD free_bytes) {
  if (platform::InterlockedRead(&s->iAudioQueued) > 0) {
    stAudioSlot& slot = s->asAudio[platform::InterlockedRead(&s->iAudioConsumed) % kMovieRingSlots];
    DWORD left = slot.dwBytes - s->dwSlotOffset;
    // A slot larger than the whole buffer goes in parts; any other slot goes whole.
    DWORD n = std::min(left, free_bytes);
    Write(s, slot.pSamples + s->dwSlotOffset, n);
    s->dwSlotOffset += n;
    // The rest of the slot waits for a later cycle, with dwSlotOffset marking where to go on.
    if (s->dwSlotOffset < slot.dwBytes) return;
    s->dwSlotOffset = 0;
    // Read before the slot is cleared. The queue count is lowered last, so the slot counts as
    // occupied until its clearing is done.
    LONG frame = slot.iFrame;
    slot = stAudioSlot{};
    InterlockedIncrement(&s->iAudioConsumed);
    InterlockedExchange(&s->iAudioClock, frame);
    InterlockedDecrement(&s->iAudioQueued);
  } else {
    // With nothing queued, silence replaces old sound that the looping buffer would repeat, and
    // the clock still advances by one.
    Write(s, nullptr, free_bytes);
    InterlockedIncrement(&s->iAudioClock);
  }
}

void AudioFeederCycle(CMovieStream* s) {
  if (!platform::InterlockedRead(&s->bSoundStarted)) return;
  DWORD free_bytes = GetFreeSoundBytes(s);
  // Stays 0 for an empty queue, so the test below passes and silence is written.
  DWORD need = 0;
  if (platform::InterlockedRead(&s->iAudioQueued) > 0) {
    const stAudioSlot& slot = s->asAudio[platform::InterlockedRead(&s->iAudioConsumed) % kMovieRingSlots];
    need = slot.dwBytes - s->dwSlotOffset;
    // With a 32768-byte buffer, a 40000-byte slot could never fit whole. If 5000 bytes are free
    // they are written, and the remaining 35000 are still oversized. Once the rest fits the
    // buffer, it waits until that much is free.
    if (need > s->dwSoundBytes) need = 1;  // oversized: any free space takes the next part
  }
  if (free_bytes >= need) FeedSoundBuffer(s, free_bytes);
}

void ReleaseStreamBuffer(CMovieStream* s) {
  stMovieParams* p = s->pParams;
  if (p->pStreamBuffer) {
    p->pStreamBuffer->Stop();
    p->pStreamBuffer->Release();
    p->pStreamBuffer = nullptr;
  }
}

// Call it after ReleaseStreamBuffer, since releasing a DirectSound object also ends the buffers
// made from it.
void ReleaseMovieSound(CMovieStream* s) {
  stMovieParams* p = s->pParams;
  if (!(p->dwFlags & MOVIE_SOUND)) return;
  if (s->bOwnDirectSound && p->pDirectSound) {
    p->pDirectSound->Release();
    p->pDirectSound = nullptr;
    s->bOwnDirectSound = false;
  }
}
