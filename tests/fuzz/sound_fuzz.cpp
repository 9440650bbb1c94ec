// The sound files: the first byte picks the loader (0 ".eng" bank, 1 ".spk" commentary bank,
// 2 a WAV image, 3 the commentary script), the rest is the file. Loaded banks stay within their
// tables, a commentary bank written back reads back the same, and a WAV image plays inside its
// bytes (the sanitizers watch the mixer).
#include <cstdint>
#include <string>

#include "game/sound/commentary.h"
#include "game/sound/sound_system.h"
#include "platform/miles/sound_mixer.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

// Built on the first call and shared by every later input, so each case has to release or clear
// what it loaded before it returns.
CGameSoundSystem& Sound() {
  static CGameSoundSystem* s = [] {
    platform::MixOnRequest(true);
    auto* sound = new CGameSoundSystem;  // lives as long as the process
    sound->Init(1, 0, "miles\\");
    sound->SetSampleDirectory((fuzz::ScratchDir() + "/").c_str());
    return sound;
  }();
  return *s;
}

// The cast is unchecked and holds as long as GetCommentary hands out an object of this class.
CGameCommentary& Commentary() { return *static_cast<CGameCommentary*>(Sound().GetCommentary()); }

void EngineBank(const std::string& path) {
  CGameSoundSystem& s = Sound();
  const int n = s.LoadEngineBank(path.c_str(), 0);
  // A negative count stops the run as well, so a refused bank has to be reported as 0.
  if (n < 0 || n > CGameSoundSystem::kBankRecords) fuzz::Fail("a bank beyond its 24 records");
  // The speeds go from standstill to one that no longer fits in 16 bits.
  for (int rpm : {0, 1500, 6000, 14000, 70000}) s.UpdateEngine(0, rpm, 1.0f, 0.1f);
  s.SetEngineVoice(0, 0, 9000, 1, 0, 1, 0, 0, 0, 0.1f, 100);
  s.UpdateEngineVoices();
  platform::MixRenderFrames(s.Driver(), nullptr, 256);
  s.UpdateEngine(-1, -1, 1.0f, 0.1f);
  s.ReleaseSamples();
}

void SpeechBank(const std::string& path) {
  CGameCommentary& c = Commentary();
  c.ReadBinary(path.c_str());
  if (c.GetEventCount() > CGameCommentary::kMaxEvents || c.GetCategoryCount() > CGameCommentary::kMaxCategories)
    fuzz::Fail("a commentary table beyond its size");
  // Taken before the second read, which has to replace the tables and not add to them: a bank of 2
  // events that was appended would count 4 and fail below.
  const int events = c.GetEventCount(), categories = c.GetCategoryCount();
  const std::string again = fuzz::ScratchDir() + "/again.spk";
  c.WriteBinary(again.c_str());
  c.ReadBinary(again.c_str());
  if (c.GetEventCount() != events || c.GetCategoryCount() != categories) fuzz::Fail("a bank written back reads differently");
  c.Clear();
}

// Plays the same bytes along two paths: straight from memory through a mixer voice, then from the
// saved file as a commentary phrase.
void Wave(const std::uint8_t* data, std::size_t size, const std::string& path) {
  CGameSoundSystem& s = Sound();
  auto* v = static_cast<MixVoice*>(s.GetFreeSampleHandle());
  MixInitVoice(v);
  MixSetVoiceData(v, data, size);
  // The first byte varies the rate from 1000 to 103000; 'R', which is 82, gives 33800. The size
  // test keeps an empty image from being indexed.
  MixSetVoiceRate(v, size ? 1000 + data[0] * 400 : 22050);
  MixStartVoice(v);
  platform::MixRenderFrames(s.Driver(), nullptr, 512);
  // The voice belongs to the long-lived sound system while data lasts only for this call, so
  // playback ends before the function returns.
  MixEndVoice(v);
  CGameCommentary& c = Commentary();
  c.SetSampleDirectory(fuzz::ScratchDir().c_str());
  // The indices 0 used below rely on the tables being empty here, which the Clear at the end of
  // each commentary case provides.
  c.AddEvent("e");
  c.AddPhrase(0, path.c_str(), nullptr);
  std::uint32_t got = 0;
  if (c.LoadPhraseWave(0, 0, &got) && got > size) fuzz::Fail("wave data longer than the file");
  c.Play(0, 0, 0);
  platform::MixRenderFrames(s.Driver(), nullptr, 512);
  c.Stop();
  c.Clear();
}

void Script(const std::string& path) {
  CGameCommentary& c = Commentary();
  c.ReadScript(path.c_str());
  const std::string again = fuzz::ScratchDir() + "/again.txt";
  c.WriteScript(again.c_str());
  c.ReadScript(again.c_str());
  c.Clear();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::QuietMessageBoxes();
  if (size < 1) return 0;
  const char* names[4] = {"in.eng", "in.spk", "in.wav", "in.txt"};
  // The remainder lets any first byte reach a loader; 7, for example, picks the script.
  const int kind = data[0] % 4;
  const std::string path = fuzz::WriteScratchFile(names[kind], data + 1, size - 1);
  if (kind == 0) EngineBank(path);
  else if (kind == 1) SpeechBank(path);
  else if (kind == 2) Wave(data + 1, size - 1, path);
  else Script(path);
  return 0;
}
