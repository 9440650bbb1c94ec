// The commentary bank (".spk"), the text script and the phrases' wave files.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "game/sound/commentary.h"
#include "tests/fixtures/byte_writer.h"
#include "tests/fixtures/sound_writer.h"
#include "tests/game/sound/sound_test_support.h"

namespace {

using fixtures::SpkBank;

// Sample data with one of each odd case: a variable with empty text, orders 0 and -1 within one
// category, a phrase without a category and an event without phrases. ExpectSample repeats these
// values by hand, so the two must be changed together.
SpkBank Sample() {
  SpkBank b;
  b.directory = "Sfx\\Comments\\Samples";
  b.categories = {{"riders", {{"Rossi.wav", 101, "Rossi"}, {"Kato.wav", 102, ""}}}, {"places", {{"First.wav", 103, "first"}}}};
  // Each phrase gives category index, order, file, size and text. Category 0 is "riders", and -1
  // joins the phrase to no category.
  b.events = {{"pass", {{0, 0, "Passes.wav", 201, "passes"}, {0, -1, "Ahead.wav", 202, "is ahead of"}}},
              {"crash", {{-1, 0, "Crash.wav", 203, "is down!"}}},
              {"empty", {}}};
  return b;
}

class BankTest : public SoundTest {
 protected:
  void SetUp() override {
    SoundTest::SetUp();
    c_ = static_cast<CGameCommentary*>(sound_->GetCommentary());
  }
  // The counts are asserted before anything is indexed. A failed ASSERT only leaves this helper,
  // and the calling test goes on.
  void ExpectSample() {
    ASSERT_EQ(c_->GetEventCount(), 3);
    ASSERT_EQ(c_->GetCategoryCount(), 2);
    EXPECT_EQ(c_->SampleDirectory(), "Sfx\\Comments\\Samples");
    EXPECT_STREQ(c_->GetEventName(0), "pass");
    ASSERT_EQ(c_->GetPhraseCount(0), 2);
    const auto* p = static_cast<const stPhrase*>(c_->GetPhrase(0, 1));
    EXPECT_EQ(p->iCategory, 0);
    EXPECT_EQ(p->iOrder, -1);
    EXPECT_STREQ(p->szFile, "Ahead.wav");
    EXPECT_EQ(p->uSize, 202u);
    EXPECT_STREQ(p->pszText, "is ahead of");
    EXPECT_EQ(c_->GetPhraseCategory(1, 0), -1);
    EXPECT_EQ(c_->GetPhraseCount(2), 0);
    EXPECT_STREQ(c_->GetCategoryName(1), "places");
    EXPECT_STREQ(c_->GetVariableFile(0, 0), "Rossi.wav");
    // The empty text of "Kato.wav" comes back as a null pointer, not as "".
    EXPECT_EQ(c_->GetVariableText(0, 1), nullptr);
    EXPECT_STREQ(c_->GetVariableText(1, 0), "first");
  }
  CGameCommentary* c_ = nullptr;
};

TEST_F(BankTest, ReadsTheDocumentedBytes) {
  // One event "e" with one phrase, no categories, laid out by hand.
  fixtures::ByteWriter w;
  // Text lengths count the terminator, so "D" is stored with length 2.
  w.U32(2).Bytes("D").U8(0);                        // directory "D"
  w.U32(1).U32(1).U32(0xDEAD).FixedString("e", 16);  // event: 1 phrase, pointer, name
  // Category, order, a pointer word, a 32-byte file name, the size 77, then the text length: 3 for
  // "hi" and its zero. The text follows in place, so the pointer word is of no use to a reader.
  w.I32(-1).I32(5).U32(0xBEEF).FixedString("x.wav", 32).U32(77).U32(3).Bytes("hi").U8(0);
  w.U32(0);
  dir_.WriteFile("a.spk", w.Str());
  // The file was written as "a.spk", so this also needs a lookup that ignores case.
  ASSERT_EQ(c_->ReadBinary("A.SPK"), 1);
  EXPECT_EQ(c_->SampleDirectory(), "D");
  ASSERT_EQ(c_->GetPhraseCount(0), 1);
  const auto* p = static_cast<const stPhrase*>(c_->GetPhrase(0, 0));
  EXPECT_EQ(p->iCategory, -1);
  EXPECT_EQ(p->iOrder, 5);
  EXPECT_STREQ(p->szFile, "x.wav");
  EXPECT_EQ(p->uSize, 77u);
  EXPECT_STREQ(p->pszText, "hi");
  EXPECT_EQ(c_->CurrentPhrase(0), 0);
}

TEST_F(BankTest, FixtureReadsAndWritesBackButForPointers) {
  const SpkBank b = Sample();
  const std::string bytes = fixtures::SpkBytes(b);
  dir_.WriteFile("Cantova.spk", bytes);
  ASSERT_EQ(c_->ReadBinary("Cantova.spk"), 1);
  ExpectSample();
  c_->WriteBinary("Again.spk");
  std::string again = dir_.ReadFile("Again.spk");
  // Equal sizes are needed before the loop below, since replace throws when an offset lies past
  // the end of the string.
  ASSERT_EQ(again.size(), bytes.size());
  std::string want = bytes;
  // Stored pointers may differ from run to run, so four zero bytes go over each of them in both
  // copies. The length stays the same, which keeps the later offsets valid.
  for (std::size_t at : fixtures::SpkPointerOffsets(b)) {
    want.replace(at, 4, 4, '\0');
    again.replace(at, 4, 4, '\0');
  }
  EXPECT_EQ(again, want);
  // This reads over a filled manager. The counts must still be 3 and 2, so a read replaces the old
  // content and does not add to it.
  ASSERT_EQ(c_->ReadBinary("Again.spk"), 1);
  ExpectSample();
}

TEST_F(BankTest, MissingBankLeavesTheManagerAsItWas) {
  dir_.WriteFile("Cantova.spk", fixtures::SpkBytes(Sample()));
  c_->ReadBinary("Cantova.spk");
  EXPECT_EQ(c_->ReadBinary("None.spk"), 0);
  ExpectSample();
}

TEST_F(BankTest, CutBanksKeepWhatWasReadWhole) {
  const std::string bytes = fixtures::SpkBytes(Sample());
  // Tries every shorter prefix, the empty file included. The result is 1 even then: it tells that
  // the file opened, not that the bank was complete.
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    dir_.WriteFile("Cut.spk", bytes.substr(0, n));
    ASSERT_EQ(c_->ReadBinary("Cut.spk"), 1);
    EXPECT_LE(c_->GetEventCount(), 3);
    for (int e = 0; e < c_->GetEventCount(); ++e)
      for (int p = 0; p < c_->GetPhraseCount(e); ++p) EXPECT_NE(c_->GetPhraseFile(e, p)[0], '\0') << n;
    // The current phrase must stay a valid index. For an event without phrases the bound is max(1,
    // 0) = 1, which allows only 0.
    for (int e = 0; e < c_->GetEventCount(); ++e) EXPECT_LT(c_->CurrentPhrase(e), std::max(1, c_->GetPhraseCount(e)));
  }
}

// The tables hold 256 events and 32 categories, so 257 and 33 are the first counts refused, and
// none of their entries are added. An event whose own header was read stays, even if its phrases
// cannot follow.
TEST_F(BankTest, CountsAndLengthsBeyondTheTablesStopTheRead) {
  const struct {
    const char* what;
    std::string bytes;
    int events, categories;
  } cases[] = {
      {"257 events", fixtures::ByteWriter().U32(1).U8(0).U32(257).Str(), 0, 0},
      {"33 categories", fixtures::ByteWriter().U32(1).U8(0).U32(0).U32(33).Str(), 0, 0},
      {"directory longer than the file", fixtures::ByteWriter().U32(0xFFFFFFF0u).Bytes("abc").Str(), 0, 0},
      {"phrases beyond the bytes", fixtures::ByteWriter().U32(1).U8(0).U32(1).U32(0x7FFFFFFF).U32(0).FixedString("e", 16).Str(), 1, 0},
      {"name without terminator",
       fixtures::ByteWriter().U32(1).U8(0).U32(1).U32(0).U32(0).Bytes("0123456789abcdefXYZ").U32(0).Str(), 1, 0},
  };
  for (const auto& c : cases) {
    dir_.WriteFile("Bad.spk", c.bytes);
    ASSERT_EQ(c_->ReadBinary("Bad.spk"), 1) << c.what;
    EXPECT_EQ(c_->GetEventCount(), c.events) << c.what;
    EXPECT_EQ(c_->GetCategoryCount(), c.categories) << c.what;
    // The 16-byte name field holds "0123456789abcdef" with no zero, so the name must be cut to 15
    // characters. The next four bytes, "XYZ" and a zero, are then taken as the category count
    // 0x005A5958, far above 32, which ends the read.
    if (c.events) {
      EXPECT_LE(std::string(c_->GetEventName(0)).size(), 15u) << c.what;
    }
  }
}

TEST_F(BankTest, ScriptReadsIntoTheBankAndWritesTheSameLines) {
  SpkBank b = Sample();
  // The script names files that must open from the current folder.
  for (const auto& c : b.categories)
    for (const auto& v : c.variables) dir_.WriteFile(v.file, std::string(v.size, 'v'));
  // The files get the sample's sizes because a phrase's size is taken from the file on disk:
  // "Ahead.wav" must be 202 bytes long for ExpectSample.
  for (const auto& e : b.events)
    for (const auto& p : e.phrases) dir_.WriteFile(p.file, std::string(p.size, 'p'));
  b.directory.clear();
  const std::string script = fixtures::ScriptText(b);
  dir_.WriteFile("Script.txt", script);
  ASSERT_EQ(c_->ReadScript("Script.txt"), 1);
  // The script was made from a bank with no directory, while ExpectSample wants one, so it is set
  // by hand after the read.
  c_->SetSampleDirectory("Sfx\\Comments\\Samples");
  ExpectSample();
  EXPECT_EQ(c_->GetPhraseCategory(0, 0), 0);
  EXPECT_EQ(static_cast<const stPhrase*>(c_->GetPhrase(0, 0))->iOrder, 0);
  EXPECT_STREQ(c_->GetPhraseText(0, 0), "passes");
  c_->WriteScript("Out.txt");
  EXPECT_EQ(dir_.ReadFile("Out.txt"), script);
  EXPECT_EQ(c_->ReadScript("None.txt"), 0);
}

TEST_F(BankTest, ScriptEdgeCases) {
  dir_.WriteFile("a.wav", "aaaa");
  const std::string script =
      "* Variables Categories \\\\\\\\\n\n*Riders\n\na.wav\nAnna\n##\n\n* Events \\\\\\\\\n\n*first\n\n"
      "a.wav\n*riders takes the lead\n"           // variable first, category matched in any case
      "missing.wav\nnot added\n"                  // a file that does not open
      "a.wav\n*nobody is here\n"                  // no such category: kept without one
      "*a_name_far_too_long_for_it\n\n"           // refused: later phrases stay with "first"
      "a.wav\nplain\n##\nignored.wav\nafter the end\n";
  dir_.WriteFile("S.txt", script);
  ASSERT_EQ(c_->ReadScript("S.txt"), 1);
  ASSERT_EQ(c_->GetEventCount(), 1);
  // Of the phrases in the script, the one with the missing file and the one after the closing "##"
  // are dropped. The three left all name "a.wav".
  ASSERT_EQ(c_->GetPhraseCount(0), 3);
  EXPECT_EQ(c_->GetPhraseCategory(0, 0), 0);
  EXPECT_STREQ(c_->GetPhraseText(0, 0), "takes the lead");
  EXPECT_EQ(c_->GetPhraseCategory(0, 1), -1);
  // The word after the star is taken off the text even when it matches no category.
  EXPECT_STREQ(c_->GetPhraseText(0, 1), "is here");
  EXPECT_STREQ(c_->GetPhraseText(0, 2), "plain");
  EXPECT_EQ(static_cast<const stPhrase*>(c_->GetPhrase(0, 2))->uSize, 4u);
}

class WaveTest : public BankTest {
 protected:
  void SetUp() override {
    BankTest::SetUp();
    c_->SetSampleDirectory("Speech");
    c_->AddEvent("e");
    dir_.WriteFile("x.wav", "x");
    // AddPhrase needs a file it can open, hence the one-byte "x.wav" in the current folder. The
    // wave itself is loaded from "Speech", where Load puts the bytes under test. Load also relies
    // on phrase 0 being there to remove.
    c_->AddPhrase(0, "x.wav", "t");
  }
  std::uint32_t Load(const std::string& bytes, void** data = nullptr) {
    dir_.WriteFile("Speech/x.wav", bytes);
    c_->RemovePhrase(0, 0);  // forgets the cache
    c_->AddPhrase(0, "x.wav", "t");
    std::uint32_t size = 0;
    void* d = c_->LoadPhraseWave(0, 0, &size);
    if (data) *data = d;
    // A failed load gives 0xFFFFFFFF, so that it differs from a wave with zero bytes of data.
    return d ? size : 0xFFFFFFFFu;
  }
};

TEST_F(WaveTest, DataChunkAfterListIsCachedOnce) {
  const std::string wav = fixtures::WaveBytes({500.0, 22050, 16, 1, 0.01, 0.5, true});
  void* data = nullptr;
  // 22050 Hz for 0.01 s is 220.5, cut to 220 samples of 2 bytes each, so 440 bytes.
  EXPECT_EQ(Load(wav, &data), 220u * 2);
  // The samples are the last thing in the file, so its tail is what the loader must return,
  // without any chunk header.
  EXPECT_EQ(std::string(static_cast<char*>(data), 440), wav.substr(wav.size() - 440));
  std::remove((dir_.Path() + "/Speech/x.wav").c_str());
  std::uint32_t size = 0;
  EXPECT_EQ(c_->LoadPhraseWave(0, 0, &size), data);  // not read again
  EXPECT_EQ(size, 440u);
  // The event has one phrase, so index 1 is out of range.
  EXPECT_EQ(c_->LoadPhraseWave(0, 1, &size), nullptr);
}

TEST_F(WaveTest, BadWavesGiveNothing) {
  const std::string good = fixtures::WaveBytes({500.0, 22050, 16, 1, 0.01, 0.5, false});
  std::string short_fmt = good;
  // A PCM format chunk has at least 16 bytes, so 12 is too short.
  short_fmt[fixtures::kWaveFmtSizeAt] = 12;
  std::string lying = good;
  // The header still promises 440 bytes of data, but only 430 are left.
  lying.resize(lying.size() - 10);
  fixtures::ByteWriter many;
  many.Bytes("RIFF").U32(0).Bytes("WAVE");
  for (int i = 0; i < 100; ++i) many.Bytes("junk").U32(0);
  // Skips the 12-byte RIFF header already written, which puts the format and data chunks behind
  // 100 empty ones.
  many.Bytes(good.substr(12));
  std::string form = good;
  form[8] = 'X';
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {{"short fmt", short_fmt}, {"data longer than the file", lying}, {"over 100 chunks", many.Str()},
               {"not WAVE", form},       {"cut", good.substr(0, 10)},          {"empty", ""}};
  for (const auto& c : cases) EXPECT_EQ(Load(c.bytes), 0xFFFFFFFFu) << c.what;
  // The good wave comes last to show that the failed loads do not block a later one.
  EXPECT_EQ(Load(good), 440u);
}

}  // namespace
