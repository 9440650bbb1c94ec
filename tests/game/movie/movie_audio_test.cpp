// Sound: the three decoders and the feeder's streaming-buffer rules.
#include <gtest/gtest.h>

#include <vector>

#include "tests/fixtures/byte_writer.h"
#include "tests/game/movie/movie_test_util.h"

namespace {

TEST(MovieAudio, ImaKeepsItsStateAcrossChunks) {
  CMovieStream s;
  const BYTE one[] = {0x70};
  std::int16_t out[2];
  ASSERT_EQ(DecodeImaStereo(&s, one, 1, out), 4u);
  EXPECT_EQ(out[0], 11);
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(s.aiImaIndex[0], 8);
  EXPECT_EQ(s.aiImaIndex[1], 0);

  std::vector<BYTE> data;
  for (int i = 0; i < 200; ++i) data.push_back(static_cast<BYTE>(i * 37 + 11));
  CMovieStream whole, parts;
  std::vector<std::int16_t> a(400), b(400);
  DecodeImaStereo(&whole, data.data(), 200, a.data());
  DecodeImaStereo(&parts, data.data(), 77, b.data());
  DecodeImaStereo(&parts, data.data() + 77, 123, b.data() + 154);
  EXPECT_EQ(a, b);
  // Saturation holds the predictor in range.
  CMovieStream up;
  std::vector<BYTE> sevens(300, 0x77);
  std::vector<std::int16_t> o(600);
  DecodeImaStereo(&up, sevens.data(), 300, o.data());
  EXPECT_EQ(o[598], 32767);
  EXPECT_EQ(up.aiImaIndex[0], 88);
}

std::vector<BYTE> XaBody(bool stereo, std::int16_t lc, std::int16_t lp, const std::vector<BYTE>& blocks) {
  fixtures::ByteWriter w;
  w.U32(0).I16(lc).I16(lp).I16(stereo ? lc : 0).I16(stereo ? lp : 0).Bytes(blocks.data(), blocks.size());
  return std::vector<BYTE>(w.Str().begin(), w.Str().end());
}

TEST(MovieAudio, BlockAdpcmSamplesAndLengths) {
  // Mono, filter 0: nibble 1 at shift 0 is 4096, nibble 8 is -32768; shift 12 makes nibble 1 a 1.
  std::vector<BYTE> block(15, 0);
  block[0] = 0x00;
  block[1] = 0x18;
  std::vector<BYTE> body = XaBody(false, 0, 0, block);
  CMovieStream s;
  std::vector<std::int16_t> out(56);
  ASSERT_EQ(DecodeXaMono(&s, body.data(), static_cast<DWORD>(body.size()), out.data()), 112u);
  EXPECT_EQ(out[0], 4096);
  EXPECT_EQ(out[1], 4096);
  EXPECT_EQ(out[2], -32768);
  block[0] = 0x0C;
  body = XaBody(false, 0, 0, block);
  DecodeXaMono(&s, body.data(), static_cast<DWORD>(body.size()), out.data());
  EXPECT_EQ(out[0], 1);

  // Filter 1 predicts from the chunk head's current sample: 1000 * 240 / 256 with rounding.
  block[0] = 0x10;
  block[1] = 0x00;
  body = XaBody(false, 1000, 0, block);
  DecodeXaMono(&s, body.data(), static_cast<DWORD>(body.size()), out.data());
  EXPECT_EQ(out[0], (1000 * 240 + 128) >> 8);

  // Stereo: 12 + 30k bytes make 112k bytes; a trailing partial block is not decoded.
  for (DWORD extra : {0u, 29u}) {
    std::vector<BYTE> blocks(60 + extra, 0x11);
    blocks[0] = 0x00;
    blocks[30] = 0x00;
    std::vector<BYTE> sb = XaBody(true, 0, 0, blocks);
    EXPECT_EQ(DecodedAudioBytes(7, 2, sb.data(), static_cast<DWORD>(sb.size())), 224u);
    std::vector<std::int16_t> so(112 + 64, 0x5555);
    EXPECT_EQ(DecodeXaStereo(&s, sb.data(), static_cast<DWORD>(sb.size()), so.data()), 224u);
    EXPECT_EQ(so[112], 0x5555);
  }
  // A damaged filter number decodes without prediction instead of reading past the table.
  block[0] = 0xF0;
  block[1] = 0x10;
  body = XaBody(false, 30000, 30000, block);
  DecodeXaMono(&s, body.data(), static_cast<DWORD>(body.size()), out.data());
  EXPECT_EQ(out[0], 4096);
}

TEST(MovieAudio, PcmMonoDuplicatesAndCountIsHeldToTheBody) {
  fixtures::ByteWriter w;
  w.U32(3).I16(5).I16(-6).I16(7);
  std::vector<BYTE> body(w.Str().begin(), w.Str().end());
  ASSERT_EQ(DecodedAudioBytes(0, 1, body.data(), static_cast<DWORD>(body.size())), 12u);
  std::int16_t out[6];
  DecodePcm(body.data(), static_cast<DWORD>(body.size()), 1, out, 12);
  EXPECT_EQ(out[0], 5);
  EXPECT_EQ(out[1], 5);
  EXPECT_EQ(out[4], 7);
  EXPECT_EQ(out[5], 7);
  // A count larger than the samples present is cut to them.
  fixtures::ByteWriter lie;
  lie.U32(1000000).I16(1).I16(2);
  std::vector<BYTE> lb(lie.Str().begin(), lie.Str().end());
  EXPECT_EQ(DecodedAudioBytes(0, 2, lb.data(), static_cast<DWORD>(lb.size())), 4u);
  EXPECT_EQ(DecodedAudioBytes(3, 2, lb.data(), static_cast<DWORD>(lb.size())), 0u);
}

// A stream whose sound runs on the simulated cursor, with slots queued by hand.
struct FeederStream {
  stMovieParams params{};
  CMovieStream s;
  std::vector<BYTE> samples = std::vector<BYTE>(200000, 1);
  FeederStream() {
    s.pParams = &params;
    CreateStreamBuffer(&s);  // no DirectSound object: simulated
  }
  void Queue(DWORD bytes, LONG frame) {
    stAudioSlot& a = s.asAudio[s.iAudioWritten % kMovieRingSlots];
    a = {samples.data(), bytes, frame, 0};
    ++s.iAudioWritten;
    ++s.iAudioQueued;
  }
};

TEST(MovieAudio, SimulatedFeederPacesLikeHeardSound) {
  FeederStream f;
  ASSERT_TRUE(f.s.bSimulated);
  EXPECT_EQ(f.s.dwSoundBytes, 32768u);
  f.Queue(2940, 1);
  f.Queue(2940, 2);
  // 882 bytes a cycle: the first slot fits after four cycles, the second three later.
  int cycles = 0;
  while (f.s.iAudioClock < 1 && cycles < 100) AudioFeederCycle(&f.s), ++cycles;
  EXPECT_EQ(cycles, 4);
  while (f.s.iAudioClock < 2 && cycles < 100) AudioFeederCycle(&f.s), ++cycles;
  EXPECT_EQ(cycles, 7);
  // Silence moves the clock one frame per cycle.
  AudioFeederCycle(&f.s);
  AudioFeederCycle(&f.s);
  EXPECT_EQ(f.s.iAudioClock, 4);
}

TEST(MovieAudio, SlotLargerThanTheBufferIsStillPlayed) {
  // An IMA chunk of 49152 bytes decodes to 196608 bytes, six times the sound buffer.
  FeederStream f;
  f.Queue(196608, 9);
  int cycles = 0;
  while (f.s.iAudioQueued > 0 && cycles < 10000) AudioFeederCycle(&f.s), ++cycles;
  EXPECT_EQ(f.s.iAudioQueued, 0);
  EXPECT_EQ(f.s.iAudioClock, 9);
  EXPECT_EQ(cycles, (196608 + 881) / 882);
}

TEST(MovieAudio, RealBufferKeepsFullAndEmptyApart) {
  platform::UseManualClock(true);
  stMovieParams params{};
  params.dwFlags = MOVIE_SOUND;
  CMovieStream s;
  s.pParams = &params;
  SetUpSound(&s);
  ASSERT_NE(params.pDirectSound, nullptr);
  CreateStreamBuffer(&s);
  ASSERT_NE(params.pStreamBuffer, nullptr);
  EXPECT_FALSE(s.bSimulated);
  // Nothing written yet: the whole buffer is free.
  EXPECT_EQ(GetFreeSoundBytes(&s), 32768u);
  FeedSoundBuffer(&s, 32768);
  // Filled to the play cursor, which has not moved: full, not empty.
  EXPECT_EQ(GetFreeSoundBytes(&s), 0u);
  platform::AdvanceClock(10);
  EXPECT_EQ(GetFreeSoundBytes(&s), 880u);  // 10 ms of 22050 Hz stereo, whole sample pairs
  ReleaseStreamBuffer(&s);
  ReleaseMovieSound(&s);
  EXPECT_EQ(params.pDirectSound, nullptr);
  EXPECT_EQ(platform::LiveSoundBuffers(), 0);
  platform::UseManualClock(false);
}

TEST(MovieAudio, LockThatKeepsFailingIsGivenUp) {
  platform::UseManualClock(true);
  stMovieParams params{};
  params.dwFlags = MOVIE_SOUND;
  CMovieStream s;
  s.pParams = &params;
  SetUpSound(&s);
  CreateStreamBuffer(&s);
  ASSERT_NE(params.pStreamBuffer, nullptr);
  std::vector<BYTE> samples(400, 3);
  s.asAudio[0] = {samples.data(), 400, 5, 0};
  s.iAudioWritten = s.iAudioQueued = 1;
  platform::SetSoundLocksFail(true);
  FeedSoundBuffer(&s, 32768);
  platform::SetSoundLocksFail(false);
  EXPECT_EQ(s.iAudioQueued, 0);
  EXPECT_EQ(s.iAudioClock, 5);
  ReleaseStreamBuffer(&s);
  ReleaseMovieSound(&s);
  platform::UseManualClock(false);
}

}  // namespace
