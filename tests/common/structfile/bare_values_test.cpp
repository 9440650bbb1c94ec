// Bare values between records: counts and names in text ("TXT1") and raw forms.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/structfile/struct_file.h"
#include "tests/fixtures/message_box_recorder.h"
#include "tests/fixtures/temp_dir.h"

namespace {

std::string Bytes(const char* s, size_t n) { return std::string(s, n); }

struct Opened {
  fixtures::TempDir dir;
  fixtures::MessageBoxRecorder boxes;
  CStructFile sf;
  int slot = -1;
  explicit Opened(const std::string& bytes) {
    dir.WriteFile("paths.spl", bytes);
    slot = sf.OpenRead("Paths.spl", false);
  }
};

TEST(BareValues, ANumberThenANameOnTheNextLine) {
  // Blanks after a number go with its line; a name keeps everything but its line end.
  for (const char* eol : {"\n", "\r\n"}) {
    SCOPED_TRACE(testing::Message() << "line end " << testing::PrintToString(std::string(eol)));
    const std::string e = eol;
    Opened f("TXT1" + e + "12" + e + "Trajectory" + e + "-2.5 \t" + e + " Bends " + e);
    ASSERT_EQ(f.sf.aiFormat[f.slot], 2);
    bool ok = false;
    EXPECT_EQ(f.sf.ReadInt(f.slot, &ok), 12);
    EXPECT_TRUE(ok);
    char name[CStructFile::kBareLineSize];
    EXPECT_TRUE(f.sf.ReadString(f.slot, name, sizeof name));
    EXPECT_STREQ(name, "Trajectory");
    EXPECT_EQ(f.sf.ReadFloat(f.slot, &ok), -2.5f);
    EXPECT_TRUE(ok);
    EXPECT_TRUE(f.sf.ReadString(f.slot, name, sizeof name));
    EXPECT_STREQ(name, " Bends ");
  }
}

TEST(BareValues, EveryOtherFormIsRawLittleEndian) {
  // 12, "Trajectory", -2 and 1.5 as their bytes; "TXT0" files take bare values raw too.
  const std::string body = Bytes("\x0C\x00\x00\x00" "Trajectory\0" "\xFE\xFF\xFF\xFF" "\x00\x00\xC0\x3F", 23);
  for (const char* magic : {"BIN0", "BIN1", "TXT0", ""}) {
    SCOPED_TRACE(magic);
    Opened f(magic + body);
    EXPECT_EQ(f.sf.ReadInt(f.slot), 12);
    char name[16];
    std::memset(name, 'x', sizeof name);
    EXPECT_TRUE(f.sf.ReadString(f.slot, name, sizeof name));
    EXPECT_STREQ(name, "Trajectory");
    EXPECT_EQ(f.sf.ReadInt(f.slot), -2);
    EXPECT_EQ(f.sf.ReadFloat(f.slot), 1.5f);
  }
}

TEST(BareValues, WrittenNumbersInEachForm) {
  fixtures::TempDir dir;
  CStructFile sf;
  const struct {
    int format;
    std::string bytes;
  } cases[] = {
      {2, "TXT1\n12\n-7\n"},
      {3, Bytes("BIN1\x0C\x00\x00\x00\xF9\xFF\xFF\xFF", 12)},
      {0, Bytes("TXT0\n\x0C\x00\x00\x00\xF9\xFF\xFF\xFF", 13)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    const int slot = sf.OpenWrite("out.dat", c.format);
    EXPECT_TRUE(sf.WriteInt(slot, 12));
    EXPECT_TRUE(sf.WriteInt(slot, -7));
    sf.Close(slot);
    EXPECT_EQ(dir.ReadFile("out.dat"), c.bytes);
    if (c.format == 0) continue;  // its magic's line end stands before the raw values
    const int in = sf.OpenRead("out.dat", false);
    EXPECT_EQ(sf.ReadInt(in), 12);
    EXPECT_EQ(sf.ReadInt(in), -7);
    sf.Close(in);
  }
  EXPECT_FALSE(sf.WriteInt(7, 1));  // no file in the slot
}

TEST(BareValues, TheEndOfTheFileIsReportedAndTheFileStaysUsable) {
  {
    Opened f("TXT1\n@@Paths\n3\n");
    ASSERT_TRUE(f.sf.FindSection(f.slot, "Paths"));
    EXPECT_EQ(f.sf.ReadInt(f.slot), 3);
    bool ok = true;
    EXPECT_EQ(f.sf.ReadInt(f.slot, &ok), 0);
    EXPECT_FALSE(ok);
    ok = true;
    EXPECT_EQ(f.sf.ReadFloat(f.slot, &ok), 0.0f);
    EXPECT_FALSE(ok);
    char name[8] = "old";
    EXPECT_FALSE(f.sf.ReadString(f.slot, name, sizeof name));
    EXPECT_STREQ(name, "");
    ASSERT_TRUE(f.sf.FindSection(f.slot, "Paths"));
    EXPECT_EQ(f.sf.ReadInt(f.slot), 3);
  }
  {
    // A number cut short by the end is not consumed: its bytes are still there to read.
    Opened f(Bytes("BIN1\x05\x00\x00\x00" "ab", 10));
    EXPECT_EQ(f.sf.ReadInt(f.slot), 5);
    bool ok = true;
    EXPECT_EQ(f.sf.ReadInt(f.slot, &ok), 0);
    EXPECT_FALSE(ok);
    char name[8];
    EXPECT_FALSE(f.sf.ReadString(f.slot, name, sizeof name));  // the file ended before its zero byte
    EXPECT_STREQ(name, "ab");
  }
}

TEST(BareValues, TextWithoutANumberGivesZeroAndItsLineIsPassedOver) {
  Opened f("TXT1\nabc\nx1.5\n5\n");
  bool ok = true;
  EXPECT_EQ(f.sf.ReadInt(f.slot, &ok), 0);
  EXPECT_FALSE(ok);
  EXPECT_EQ(f.sf.ReadFloat(f.slot, &ok), 0.0f);
  EXPECT_FALSE(ok);
  EXPECT_EQ(f.sf.ReadInt(f.slot, &ok), 5);
  EXPECT_TRUE(ok);
}

TEST(BareValues, StringsStayInsideTheirBuffer) {
  {
    // Raw: the rest of an over-long string is passed over, so the count behind it still reads.
    Opened f(Bytes("BIN1" "Trajectory\0" "\x07\x00\x00\x00", 19));
    char buf[12];
    std::memset(buf, '#', sizeof buf);
    EXPECT_FALSE(f.sf.ReadString(f.slot, buf, 5));
    EXPECT_STREQ(buf, "Traj");
    EXPECT_EQ(std::string(buf + 5, 7), "#######");
    EXPECT_EQ(f.sf.ReadInt(f.slot), 7);
  }
  {
    // Text: lines up to 2000 characters come whole; a longer line, or one longer than the
    // buffer, is cut and its rest passed over. A zero byte inside a line ends the string only.
    const std::string full(2000, 'a');
    Opened f("TXT1\n5\n" + full + "\r\n" + full + "bc\n" + "Trajectory\n" + Bytes("ab\0cd\n", 6) + "4\n");
    EXPECT_EQ(f.sf.ReadInt(f.slot), 5);
    static char line[CStructFile::kBareLineSize + 8];
    EXPECT_TRUE(f.sf.ReadString(f.slot, line, sizeof line));
    EXPECT_EQ(std::string(line), full);
    EXPECT_FALSE(f.sf.ReadString(f.slot, line, sizeof line));
    EXPECT_EQ(std::string(line), full);
    char small[8];
    std::memset(small, '#', sizeof small);
    EXPECT_FALSE(f.sf.ReadString(f.slot, small, 5));
    EXPECT_STREQ(small, "Traj");
    EXPECT_EQ(std::string(small + 5, 3), "###");
    EXPECT_TRUE(f.sf.ReadString(f.slot, small, sizeof small));
    EXPECT_STREQ(small, "ab");
    EXPECT_EQ(f.sf.ReadInt(f.slot), 4);
  }
  CStructFile none;
  char buf[4] = "old";
  EXPECT_FALSE(none.ReadString(0, buf, sizeof buf));
  EXPECT_STREQ(buf, "");
  EXPECT_FALSE(none.ReadString(0, buf, 0));
}

}  // namespace
