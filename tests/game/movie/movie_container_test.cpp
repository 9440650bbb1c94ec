// The chunk reader: identifiers, the tagged audio header, tracks, the pre-read and damaged files.
#include <gtest/gtest.h>

#include "tests/fixtures/byte_writer.h"
#include "tests/fixtures/movie_writer.h"
#include "tests/game/movie/movie_test_util.h"

using fixtures::MovieWriter;
using movie_test::OpenedStream;

namespace {

std::string VideoBody() { return fixtures::TgqFrame(16, 16, 100, {fixtures::TgqFlat(0, 0, 0)}); }

// The result and the kind queued for every identifier, forward and reversed where they exist.
TEST(MovieContainer, EachIdentifierGivesItsResult) {
  struct Case {
    const char* id;
    int result;
    LONG kind;
  } cases[] = {
      {"SCHl", 0, 0}, {"lHCS", 0, 0}, {"1SNh", 0, 0}, {"SKVD", 0, 0}, {"DVKS", -2, 0},
      {"SCDl", 2, 0}, {"lDCS", 2, 0}, {"1SNd", 2, 0}, {"SNDC", 2, 0}, {"CDNS", 2, 0},
      {"SCEl", -1, 0}, {"1SNe", -1, 0}, {"SEND", -1, 0}, {"lECS", -2, 0},
      {"SCCl", 4, 0}, {"lCCS", 4, 0}, {"SCLl", 4, 0}, {"lLCS", 4, 0},
      {"TGVk", 1, 1}, {"kVGT", 1, 1}, {"TGVf", 1, 2}, {"fVGT", 1, 2}, {"pQGT", 1, 3}, {"MUVf", 1, 3},
      {"TGQp", -2, 0}, {"pIQT", 1, 4}, {"UV2f", 1, 4}, {"MADk", 1, 5}, {"kDAM", 1, 5}, {"MADm", 1, 6},
      {"mDAM", 1, 6}, {"MADe", 1, 7}, {"eDAM", 1, 7}, {"XXXX", -2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // A leading header makes audio data legal; the chunk under test follows the pre-read.
    MovieWriter w;
    w.AudioHeader(2, 0, 22050).End();
    std::string body = c.kind ? VideoBody() : std::string(c.result == 2 ? "\x01\0\0\0\x10\0\x20\0" : "", c.result == 2 ? 8 : 0);
    if (std::string(c.id) == "SCHl" || std::string(c.id) == "lHCS" || std::string(c.id) == "1SNh") {
      MovieWriter h;
      h.AudioHeader(2, 0, 22050, c.id);
      body = h.Bytes().substr(8);
    }
    w.Chunk(c.id, body);
    OpenedStream o(w.Bytes());
    ASSERT_EQ(o.open_result, 0);
    int r = ReadNextChunk(&o.stream);
    EXPECT_EQ(r, c.result);
    if (c.kind) {
      EXPECT_EQ(o.stream.asVideo[0].iKind, c.kind);
    }
  }
}

TEST(MovieContainer, UnknownIdentifierBodyIsNotSkipped) {
  MovieWriter inner;
  inner.Chunk("pQGT", VideoBody());
  MovieWriter w;
  w.RawChunk("ZZZZ", 8 + static_cast<std::uint32_t>(inner.Bytes().size()), "").End();
  // The unknown chunk claims the next chunk as its body; reading resumes right after its header.
  std::string bytes = w.Bytes().substr(0, 8) + inner.Bytes() + w.Bytes().substr(8);
  OpenedStream o(bytes);
  ASSERT_EQ(o.open_result, 0);
  EXPECT_EQ(o.params.bAudioOnly, 0);
  EXPECT_EQ(o.stream.iVideoQueued, 1);
}

// A header that the end of the file cuts short is a short read (-2); the read after it finds
// no bytes and ends the file (-1).
TEST(MovieContainer, HeaderCutShortIsAShortRead) {
  MovieWriter w;
  w.Chunk("pQGT", VideoBody());
  const std::string whole = w.Bytes();
  for (int cut : {1, 4, 7}) {
    SCOPED_TRACE(cut);
    OpenedStream o(whole + whole.substr(0, static_cast<size_t>(cut)));
    ASSERT_EQ(o.open_result, 0);
    // Back to the torn header, as if the pre-read had stopped before it.
    mmioSeek(o.params.hFile, static_cast<LONG>(whole.size()), SEEK_SET_ORIGIN);
    o.stream.bEndOfFile = 0;
    EXPECT_EQ(ReadNextChunk(&o.stream), kChunkError);
    EXPECT_EQ(o.stream.bEndOfFile, 0);
    EXPECT_EQ(ReadNextChunk(&o.stream), kChunkEnd);
    EXPECT_EQ(o.stream.bEndOfFile, 1);
  }
}

TEST(MovieContainer, TaggedHeaderTagsAndThreeByteRate) {
  // 44100 needs three bytes: two would read as a negative number.
  EXPECT_EQ(fixtures::TagValue(44100), std::string("\x00\xAC\x44", 3));
  MovieWriter w;
  w.AudioHeader(2, 7, 44100);
  // Tags before the marker are skipped; unknown tags after it too.
  fixtures::ByteWriter b;
  b.U32(0).U8(0x99).U8(1).U8(0x55).U8(0xFD).U8(0x81).U8(1).U8(8).U8(0x90).U8(2).U8(1).U8(2);
  b.U8(0x83).U8(1).U8(10).U8(0x8A);
  w.Chunk("1SNh", b.Str());
  OpenedStream o(w.Bytes());
  ASSERT_EQ(o.open_result, 0);
  EXPECT_EQ(o.params.iTrackCount, 2);
  // Both headers were read by the pre-read: the last one is in force with its defaults.
  EXPECT_EQ(o.stream.iBitsPerSample, 8);
  EXPECT_EQ(o.stream.iChannels, 1);
  EXPECT_EQ(o.stream.iCompression, 10);
  EXPECT_EQ(o.stream.iSampleRate, 22050);

  OpenedStream first(MovieWriter().AudioHeader(2, 7, 44100).Bytes());
  EXPECT_EQ(first.stream.iSampleRate, 44100);
  EXPECT_EQ(first.stream.iChannels, 2);
  EXPECT_EQ(first.stream.iCompression, 7);

  OpenedStream fixed(MovieWriter().Chunk("SKVD", "abc").Bytes());
  EXPECT_EQ(fixed.params.bHasAudio, 1);
  EXPECT_EQ(fixed.stream.iCompression, 10);
  EXPECT_EQ(fixed.stream.iChannels, 2);
}

MovieWriter TwoTrackMovie(int groups) {
  MovieWriter w;
  w.AudioHeader(2, 0, 22050).AudioHeader(2, 0, 22050);
  for (int g = 0; g < groups; ++g) {
    w.Chunk("pQGT", VideoBody());
    w.PcmStereo({1, 1});  // track 1
    w.PcmStereo({2, 2, 2, 2});  // track 2
  }
  return w.End();
}

TEST(MovieContainer, SelectedTrackDecodesOnlyItsChunks) {
  for (LONG track : {1, 2, 3}) {
    SCOPED_TRACE(track);
    OpenedStream o(TwoTrackMovie(3).Bytes(), MOVIE_AUDIO_TRACK, track);
    ASSERT_EQ(o.open_result, 0);
    LONG expect = track == 2 ? 2 : 1;  // 3 of 2 falls back to 1
    EXPECT_EQ(o.params.iAudioTrack, expect);
    ASSERT_EQ(o.stream.iAudioQueued, 3);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(o.stream.asAudio[i].dwBytes, static_cast<DWORD>(4 * expect));
      EXPECT_EQ(reinterpret_cast<std::int16_t*>(o.stream.asAudio[i].pSamples)[0], expect);
      EXPECT_EQ(o.stream.asAudio[i].iFrame, i + 1);
    }
  }
}

TEST(MovieContainer, IgnoredChunkResetsTrackCounterOnly) {
  MovieWriter w;
  w.AudioHeader(2, 0, 22050).AudioHeader(2, 0, 22050);
  w.Chunk("pQGT", VideoBody()).PcmStereo({1, 1}).Chunk("SCCl", "xyz").PcmStereo({1, 1}).End();
  OpenedStream o(w.Bytes(), MOVIE_AUDIO_TRACK, 1);
  // After the ignored chunk the next data chunk is track 1 again.
  EXPECT_EQ(o.stream.iAudioQueued, 2);
}

TEST(MovieContainer, PreReadAndLatency) {
  MovieWriter w;
  w.AudioHeader(2, 0, 22050);
  std::vector<std::int16_t> chunk(735 * 2, 7);
  for (int i = 0; i < 30; ++i) w.Chunk("pQGT", VideoBody()).PcmStereo(chunk);
  OpenedStream o(w.End().Bytes());
  // Reads until 21 audio slots are queued and a video chunk follows.
  EXPECT_EQ(o.stream.iAudioQueued, 21);
  EXPECT_EQ(o.stream.iVideoQueued, 22);
  EXPECT_EQ(o.stream.iAudioLatency, 32768 / 2940);

  MovieWriter v;
  for (int i = 0; i < 30; ++i) v.Chunk("pQGT", VideoBody());
  OpenedStream video(v.Bytes());
  EXPECT_EQ(video.params.bHasAudio, 0);
  EXPECT_EQ(video.stream.iVideoQueued, 20);

  // Headers but fewer audio chunks than the pre-read wants: it stops at the end, latency stays 5.
  OpenedStream few(MovieWriter().AudioHeader(2, 0, 22050).Bytes());
  EXPECT_EQ(few.stream.iAudioLatency, 5);
  EXPECT_EQ(few.stream.iLastRead, kChunkEnd);
}

TEST(MovieContainer, AudioOnlyPreReadStaysInsideTheRing) {
  MovieWriter w;
  w.AudioHeader(2, 0, 22050);
  for (int i = 0; i < 60; ++i) w.PcmStereo(std::vector<std::int16_t>(2000, 1));
  OpenedStream o(w.End().Bytes());
  ASSERT_EQ(o.open_result, 0);
  EXPECT_EQ(o.params.bAudioOnly, 1);
  EXPECT_LE(o.stream.iAudioQueued, kMovieRingSlots);
  // Further reads refuse to queue over slots not yet played.
  for (int i = 0; i < 10; ++i) ReadNextChunk(&o.stream);
  EXPECT_LE(o.stream.iAudioQueued, kMovieRingSlots);
}

TEST(MovieContainer, DamagedFilesEndCleanly) {
  MovieWriter good;
  good.AudioHeader(2, 0, 22050).Chunk("pQGT", VideoBody()).PcmStereo({1, 2, 3, 4});
  const std::string g = good.Bytes();
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"cut inside a header", g.substr(0, g.size() - 20 + 3)},
      {"cut inside a body", g.substr(0, g.size() - 3)},
      {"size below the header", MovieWriter().RawChunk("pQGT", 4, "").Chunk("pQGT", VideoBody()).Bytes()},
      {"size far beyond the file", MovieWriter().RawChunk("pQGT", 0x7FFFFFF0u, "abc").Bytes()},
      {"oversized audio header", MovieWriter().Chunk("SCHl", std::string(60000, '\xFD')).Chunk("pQGT", VideoBody()).Bytes()},
      {"audio data without a header", MovieWriter().Chunk("SCDl", "\x01\0\0\0ab").Chunk("pQGT", VideoBody()).Bytes()},
      {"garbage", std::string(1000, '\x5A')},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenedStream o(c.bytes);
    ASSERT_EQ(o.open_result, 0);
    int r = 0;
    for (int i = 0; i < 10000 && r != kChunkEnd; ++i) r = ReadNextChunk(&o.stream);
    EXPECT_EQ(r, kChunkEnd);
    for (int i = 0; i < kMovieRingSlots; ++i) {
      const stVideoSlot& v = o.stream.asVideo[i];
      if (v.iKind) {
        EXPECT_GE(v.pData, o.stream.pVideoBuffer);
        EXPECT_LE(v.pData + v.dwBytes, o.stream.pVideoBuffer + kMovieVideoBufferBytes);
      }
    }
  }
  // The oversized audio header is read in part and the rest skipped, so the frame behind it is found.
  OpenedStream big(cases[4].bytes);
  EXPECT_EQ(big.stream.iVideoQueued, 1);
}

// A mono block-ADPCM chunk of 3000 blocks decodes to 336,000 bytes, more than the whole audio
// buffer: it is passed over without a slot, and the chunk after it plays.
TEST(MovieContainer, AudioChunkLargerThanTheBufferIsSkipped) {
  std::string xa = std::string(12, '\0') + std::string(15 * 3000, '\0');
  MovieWriter w;
  w.AudioHeader(1, 7, 22050).Chunk("pQGT", VideoBody()).Chunk("SCDl", xa);
  w.AudioHeader(1, 0, 22050).Chunk("pQGT", VideoBody()).PcmMono({5, 6}).End();
  OpenedStream o(w.Bytes());
  ASSERT_EQ(o.open_result, 0);
  EXPECT_EQ(o.stream.iVideoQueued, 2);
  ASSERT_EQ(o.stream.iAudioQueued, 1);
  EXPECT_EQ(o.stream.asAudio[0].dwBytes, 8u);
  EXPECT_EQ(o.stream.asAudio[0].pSamples, o.stream.pAudioBuffer);
}

TEST(MovieContainer, ReadErrorsAreReportedAndPassedOver) {
  MovieWriter w;
  for (int i = 0; i < 3; ++i) w.Chunk("pQGT", VideoBody());
  std::string bytes = w.Bytes();
  stMovieParams params{};
  params.dwFlags = MOVIE_CALLER_FILE;
  params.hFile = movie_test::MemoryFile(bytes);
  platform::MmioFailReadsFrom(params.hFile, 0);
  CMovieStream s;
  s.pParams = &params;
  ASSERT_EQ(OpenMovieFile(nullptr, &s), 0);
  // A disc that keeps failing ends the pre-read instead of spinning on it.
  EXPECT_EQ(s.iVideoQueued, 0);
  EXPECT_EQ(s.iLastRead, kChunkEnd);
  // A passing error gives -2 and reading goes on.
  platform::MmioFailReadsFrom(params.hFile, -1);
  mmioSeek(params.hFile, 0, SEEK_SET_ORIGIN);
  platform::MmioFailReadsFrom(params.hFile, 10);
  EXPECT_EQ(ReadNextChunk(&s), kChunkError);
  platform::MmioFailReadsFrom(params.hFile, -1);
  mmioSeek(params.hFile, 0, SEEK_SET_ORIGIN);
  EXPECT_EQ(ReadNextChunk(&s), kChunkVideo);
  ReleaseMovieFile(&s);
  mmioClose(params.hFile, 0);
}

}  // namespace
