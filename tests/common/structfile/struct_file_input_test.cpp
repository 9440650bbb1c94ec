// Slots, the open failures and their boxes, and damaged or hostile files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/structfile/struct_file.h"
#include "platform/mixer/en_file.h"
#include "tests/common/structfile/records.h"
#include "tests/fixtures/message_box_recorder.h"
#include "tests/fixtures/struct_file_writer.h"
#include "tests/fixtures/temp_dir.h"

namespace {

using namespace sftest;

// Fills the table, then closes slots out of order (6 before 3), so the next successful opens must
// return 3 and then 6, by position and not by time of release.
TEST(StructFileSlots, TenAtOnceAndTheLowestFreeIsTaken) {
  fixtures::TempDir dir;
  dir.WriteFile("a.txt", "TXT1\n");
  fixtures::MessageBoxRecorder boxes;
  CStructFile sf;
  sf.CloseAll();  // nothing open: nothing happens
  // The same file is opened ten times at once under another letter case, so neither sharing nor
  // case may make an open fail.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(sf.OpenRead("A.TXT", false), i);
  // A full table gives -1, while a file that can't be opened gives -2. No box may appear even
  // though the second argument is true, as the empty call list further down confirms.
  EXPECT_EQ(sf.OpenRead("a.txt", true), -1);
  EXPECT_EQ(sf.OpenWrite("b.txt", 2), -1);
  sf.Close(6);
  sf.Close(3);
  EXPECT_EQ(sf.OpenRead("missing.txt", false), -2);  // a failed open takes no slot
  EXPECT_EQ(sf.OpenWrite("b.txt", 2), 3);
  EXPECT_EQ(sf.aiFormat[3], 2);
  EXPECT_EQ(sf.OpenRead("a.txt", false), 6);
  sf.Close(9);
  // Slot 9 is free here, so the -2 comes from the absent directory. The slot's pointer must still
  // be null afterwards.
  EXPECT_EQ(sf.OpenWrite("No\\Such\\Dir\\c.txt", 0), -2);
  EXPECT_EQ(sf.pFiles[9], nullptr);
  sf.CloseAll();
  for (CEnFile* f : sf.pFiles) EXPECT_EQ(f, nullptr);
  EXPECT_TRUE(boxes.Calls().empty());
  // Slots that were never opened are refused quietly.
  stGearing g{};
  // Slot 4 is in range but closed; 12, -1 and 11 lie outside 0 to 9 and must be turned away before
  // they index the arrays.
  EXPECT_FALSE(sf.Read(4, &g, &kGearingDesc));
  EXPECT_FALSE(sf.Read(12, &g, &kGearingDesc));
  sf.Write(-1, &g, &kGearingDesc, 0);
  sf.Close(11);
}

TEST(StructFileOpen, FileNotFoundBox) {
  fixtures::TempDir dir;
  fixtures::MessageBoxRecorder boxes;
  CStructFile sf;
  EXPECT_EQ(sf.OpenRead("Data\\Rules.dat", false), -2);
  EXPECT_TRUE(boxes.Calls().empty());

  boxes.Script({IDIGNORE});
  EXPECT_EQ(sf.OpenRead("Data\\Rules.dat", true), -2);
  ASSERT_EQ(boxes.Calls().size(), 1u);
  EXPECT_EQ(boxes.Calls()[0].caption, "File not found");
  EXPECT_EQ(boxes.Calls()[0].text, "Data\\Rules.dat");
  EXPECT_EQ(boxes.Calls()[0].type, MB_ABORTRETRYIGNORE | MB_ICONWARNING);

  // Retry tries again: the file appears while the second box is up.
  boxes.Clear();
  int asked = 0;
  // Trace: the first try fails and box 1 answers Retry, the second try fails and box 2 creates the
  // file, and the third try succeeds. That is why two boxes are counted and the slot is 0.
  platform::SetMessageBoxHook([&](const platform::MessageBoxCall&) {
    if (++asked == 2) dir.WriteFile("data/rules.dat", "BIN1");
    return IDRETRY;
  });
  const int slot = sf.OpenRead("Data\\Rules.dat", true);
  EXPECT_EQ(slot, 0);
  EXPECT_EQ(asked, 2);
  // The format comes from the file's own magic: BIN1 is read as format 3.
  EXPECT_EQ(sf.aiFormat[0], 3);
}

TEST(StructFileOpenDeathTest, AbortEndsTheProcess) {
  fixtures::TempDir dir;
  // The block runs in a child process, so the recorder and its scripted answer have to be set up
  // inside it.
  EXPECT_EXIT(
      {
        fixtures::MessageBoxRecorder boxes;
        boxes.Script({IDABORT});
        CStructFile sf;
        sf.OpenRead("Data\\Tyres.dat", true);
      },
      ::testing::ExitedWithCode(255), "");
}

// Every cut of a binary file ends cleanly: a failed read, never a crash or an overrun.
TEST(StructFileBadInput, TruncatedBinaryFiles) {
  fixtures::TempDir dir;
  stNode a, b;
  const stEverything e = SampleEverything(&a, &b);
  // Formats 1 and 3 are the binary ones; the text test below takes 0 and 2.
  for (int format : {1, 3}) {
    const std::string whole = fixtures::StructFileBytes(format, {{&e, &kEverythingDesc}});
    // Starts at 4 so that the magic is whole, and runs up to the full size, where the uncut file
    // is the one case that must succeed.
    for (size_t cut = 4; cut <= whole.size(); ++cut) {
      dir.WriteFile("t.bin", whole.substr(0, cut));
      CStructFile sf;
      const int slot = sf.OpenRead("t.bin", false);
      stEverything got{};
      std::memset(got.szName, 'x', sizeof got.szName);  // a cut string still ends in its field
      const bool ok = sf.Read(slot, &got, &kEverythingDesc);
      EXPECT_EQ(ok, cut == whole.size()) << "format " << format << " cut " << cut;
      // Two outcomes are allowed: a terminator within the 16 bytes, or sixteen untouched x's
      // because the cut came before the string was reached.
      EXPECT_TRUE(strnlen(got.szName, sizeof got.szName) < sizeof got.szName ||
                  std::string(got.szName, sizeof got.szName) == std::string(16, 'x'));
      if (ok) {
        EXPECT_EQ(Differences(got, e), "");
      }
      // Called after failed reads too, so a record filled only partway must be in a state that can
      // be released.
      CStructFile::FreeRecord(&got, &kEverythingDesc);
    }
  }
}

TEST(StructFileBadInput, TruncatedTextFiles) {
  fixtures::TempDir dir;
  stNode a, b;
  const stEverything e = SampleEverything(&a, &b);
  for (int format : {0, 2}) {
    const std::string whole = fixtures::StructFileBytes(format, {{&e, &kEverythingDesc}});
    // Begins after the four magic letters and the line end. The largest cut still drops two
    // characters, so a text lacking just its last one is not expected to fail.
    for (size_t cut = 5; cut < whole.size() - 1; cut += 3) {
      dir.WriteFile("t.txt", whole.substr(0, cut));
      CStructFile sf;
      const int slot = sf.OpenRead("t.txt", false);
      stEverything got{};
      EXPECT_FALSE(sf.Read(slot, &got, &kEverythingDesc)) << "format " << format << " cut " << cut;
      CStructFile::FreeRecord(&got, &kEverythingDesc);
    }
  }
  // Nothing but a magic, or no marker at all.
  for (const char* bytes : {"TXT1", "TXT1\n// only a comment", "TXT0\nno digit here", "BIN0", ""}) {
    dir.WriteFile("t.txt", bytes);
    CStructFile sf;
    // The open's result is deliberately not checked: whichever slot number comes back, the read
    // has to fail.
    const int slot = sf.OpenRead("t.txt", false);
    stGearing got{};
    EXPECT_FALSE(sf.Read(slot, &got, &kGearingDesc)) << bytes;
  }
}

TEST(StructFileBadInput, OverlongStringsStayInsideTheirField) {
  fixtures::TempDir dir;
  const std::string longName(300, 'n');  // longer than the field and than a line buffer
  // szName has 16 bytes (up to vPos); the field after it must survive.
  dir.WriteFile("s.txt", "TXT1\nszName\t" + longName + "\nvPos 1 2 3\nEndStruct\nszName\tok\nEndStruct\n");
  std::string bin = "BIN1";
  stEverything ref{};
  bin += fixtures::StructRecordBytes(3, &ref, kEverythingDesc);
  // The offset is 20. The name in the zeroed record is empty and so takes a single terminator byte
  // there, which the next line replaces with 300 letters and a new terminator.
  const size_t nameAt = 4 + 8 + 4 + 1 + 1 + 2;  // ints, float, two chars, two bytes
  bin.replace(nameAt, 1, longName + std::string(1, '\0'));
  dir.WriteFile("s.bin", bin);

  for (const char* file : {"s.txt", "s.bin"}) {
    CStructFile sf;
    const int slot = sf.OpenRead(file, false);
    stEverything got{};
    // Neither file stores 7 here, so the checks below can tell a field that was read from one that
    // was skipped.
    got.vPos[0] = 7;
    EXPECT_FALSE(sf.Read(slot, &got, &kEverythingDesc)) << file;
    // The read reports failure but keeps what fits: 15 letters and the terminator in 16 bytes.
    EXPECT_EQ(std::string(got.szName), std::string(15, 'n')) << file;
    if (std::strcmp(file, "s.txt") == 0) {
      EXPECT_EQ(got.vPos[0], 1.0f);
      EXPECT_TRUE(sf.Read(slot, &got, &kEverythingDesc));  // the next record is where it should be
      EXPECT_STREQ(got.szName, "ok");
    } else {
      EXPECT_EQ(got.vPos[0], 0.0f);  // read from the bytes after the string, as stored
    }
  }
}

TEST(StructFileBadInput, AStringWrittenFromAnUnterminatedField) {
  stEverything e{};
  // Leaves no terminator in the field. The writer must stop after 16 bytes by itself and then add
  // the line end or the zero byte that its format calls for.
  std::memset(e.szName, 'z', sizeof e.szName);
  const std::string text = fixtures::StructRecordBytes(2, &e, kEverythingDesc);
  EXPECT_NE(text.find("szName\t" + std::string(16, 'z') + "\n"), std::string::npos);
  const std::string bin = fixtures::StructRecordBytes(3, &e, kEverythingDesc);
  EXPECT_NE(bin.find(std::string(16, 'z') + std::string(1, '\0')), std::string::npos);
}

TEST(StructFileBadInput, LongWordsAndLinesAndGarbage) {
  fixtures::TempDir dir;
  const std::string longWord(500, 'w');
  // Puts an overlong comment, an overlong section name and two overlong words before one valid
  // field. The reader must pass over them and still find fRFinal.
  dir.WriteFile("g.txt", "TXT1\n// " + std::string(450, 'c') + "\n@@" + longWord + "\n" + longWord + " " +
                             longWord + "\nfRFinal\t6\nEndStruct\n");
  fixtures::MessageBoxRecorder boxes;
  CStructFile sf;
  const int slot = sf.OpenRead("g.txt", false);
  stGearing got{};
  EXPECT_TRUE(sf.Read(slot, &got, &kGearingDesc));
  EXPECT_EQ(got.fRFinal, 6.0f);
  // Must return false for a 500-letter name, although the file holds those letters after a section
  // mark.
  EXPECT_FALSE(sf.FindSection(slot, longWord.c_str()));

  std::string noise = "BIN1";
  // Repeatable noise: 37 is odd, so the bytes run through all 256 values, and neighbours always
  // differ. The one "@@" in the file is therefore the pair added at the end.
  for (int i = 0; i < 2000; ++i) noise += static_cast<char>((i * 37) & 0xFF);
  dir.WriteFile("n.bin", noise + "@@");  // a header that never ends
  const int s2 = sf.OpenRead("n.bin", false);
  EXPECT_FALSE(sf.FindSection(s2, "x"));
}

TEST(StructFileWriteFile, RewritingReplacesTheFileWhole) {
  fixtures::TempDir dir;
  dir.WriteFile("Data/Bikes.dat", "TXT1\nfRFinal\t1\nEndStruct\n");
  const stGearing g = SampleGearing();
  CStructFile sf;
  const int w = sf.OpenWrite("Data\\Bikes.dat", 2);
  ASSERT_EQ(w, 0);
  sf.Write(w, &g, &kGearingDesc, 0);
  // The old file stays readable and whole until the new one is complete.
  const int r = sf.OpenRead("Data\\Bikes.dat", false);
  stGearing old{};
  EXPECT_TRUE(sf.Read(r, &old, &kGearingDesc));
  EXPECT_EQ(old.fRFinal, 1.0f);
  // Closes the writer and the reader together. The new contents are expected under the name only
  // from here on.
  sf.CloseAll();
  EXPECT_EQ(dir.ReadFile("Data/Bikes.dat"), fixtures::StructFileBytes(2, {{&g, &kGearingDesc}}));
}

}  // namespace
