// The audio data of a phrase's RIFF/WAVE file, cached for the last phrase asked for.
#include <cstdlib>
#include <cstring>

#include "game/sound/commentary.h"
#include "game/sound/little_endian.h"
#include "platform/win32/path_resolver.h"

namespace {

// Limits the walk, so a file made of very many small chunks is given up.
constexpr int kMaxChunks = 100;

bool Read4(std::FILE* f, char* tag) { return std::fread(tag, 1, 4, f) == 4; }

bool ReadSize(std::FILE* f, std::uint32_t* v) {
  unsigned char b[4];
  if (std::fread(b, 1, 4, f) != 4) return false;
  *v = sound::ReadU32(b);
  return true;
}

// Puts the file position back, so the caller can go on reading where it was.
long BytesLeft(std::FILE* f) {
  const long at = std::ftell(f);
  std::fseek(f, 0, SEEK_END);
  const long end = std::ftell(f);
  std::fseek(f, at, SEEK_SET);
  return end - at;
}

// Walks the chunks to "data" and reads its body; null for anything else.
void* ReadDataChunk(std::FILE* f, std::uint32_t* size) {
  char tag[4];
  std::uint32_t length;
  // The RIFF length is read merely to step over it; bodies are checked against the real file
  // length.
  if (!Read4(f, tag) || std::memcmp(tag, "RIFF", 4) != 0 || !ReadSize(f, &length) || !Read4(f, tag) ||
      std::memcmp(tag, "WAVE", 4) != 0)
    return nullptr;
  for (int chunk = 0; chunk < kMaxChunks; ++chunk) {
    if (!Read4(f, tag) || !ReadSize(f, &length)) return nullptr;
    // A body cannot be longer than the file; odd bodies are padded to even.
    if (static_cast<unsigned long>(length) > static_cast<unsigned long>(BytesLeft(f))) return nullptr;
    if (std::memcmp(tag, "data", 4) == 0) {
      // An empty body still gets one byte, so that null can mean failure alone.
      void* data = std::malloc(length ? length : 1);
      if (!data || std::fread(data, 1, length, f) != length) {
        std::free(data);
        return nullptr;
      }
      *size = length;
      return data;
    }
    if (std::memcmp(tag, "fmt ", 4) == 0 && length < 16) return nullptr;
    // The padding byte is not in the length: a body of 7 bytes is skipped as 8.
    if (std::fseek(f, static_cast<long>(length + (length & 1)), SEEK_CUR) != 0) return nullptr;
  }
  return nullptr;
}

}  // namespace

void CGameCommentary::FreeWaveCache() {
  std::free(wave_);
  wave_ = nullptr;
  wave_size_ = 0;
  wave_event_ = wave_phrase_ = -1;
}

// Asking again for the same phrase returns the same block without touching the file.
void* CGameCommentary::LoadPhraseWave(std::int32_t event, std::int32_t phrase, std::uint32_t* size) {
  if (wave_ && event == wave_event_ && phrase == wave_phrase_) {
    if (size) *size = wave_size_;
    return wave_;
  }
  // The old block goes before the new phrase is looked up, so even a call that fails ends the life
  // of the pointer returned earlier.
  FreeWaveCache();
  const Phrase* p = FindPhrase(event, phrase);
  if (!p) return nullptr;
  std::FILE* f = std::fopen(platform::ResolvePath(SpeechPath(p->rec.szFile)).c_str(), "rb");
  if (!f) return nullptr;
  std::uint32_t length = 0;
  wave_ = ReadDataChunk(f, &length);
  std::fclose(f);
  if (!wave_) return nullptr;
  wave_size_ = length;
  // The key is stored only after success, so a failed load is tried again next time.
  wave_event_ = event;
  wave_phrase_ = phrase;
  if (size) *size = length;
  return wave_;
}
