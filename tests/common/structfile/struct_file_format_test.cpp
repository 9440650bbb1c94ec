// What the writer puts in each form, and what the reader takes back from it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/structfile/struct_file.h"
#include "tests/common/structfile/records.h"
#include "tests/fixtures/byte_writer.h"
#include "tests/fixtures/message_box_recorder.h"
#include "tests/fixtures/struct_file_writer.h"
#include "tests/fixtures/temp_dir.h"

namespace {

using namespace sftest;
using fixtures::StructFileBytes;

// Expected text of SampleGearing: the name, a tab and the value with six decimals, then the
// further array elements on lines of their own behind a tab. iUndescribed has no line, as no field
// covers it.
const char kGearingText[] =
    "afRGears\t2.500000\n"
    "\t1.900000\n"
    "\t1.550000\n"
    "\t1.300000\n"
    "\t1.150000\n"
    "\t1.050000\n"
    "\t0.950000\n"
    "fRFinal\t2.750000\n"
    "EndStruct\n";

// The format numbers mean the same throughout these tests: 0 is TXT0 with a marker line before the
// record, 1 is BIN0 with a marker character, 2 is TXT1 and 3 is BIN1, both without markers.
TEST(StructFileWrite, GearingInEachForm) {
  const stGearing g = SampleGearing();
  EXPECT_EQ(StructFileBytes(0, {{&g, &kGearingDesc}}), std::string("TXT0\n0\n") + kGearingText);
  EXPECT_EQ(StructFileBytes(2, {{&g, &kGearingDesc}}), std::string("TXT1\n") + kGearingText);

  fixtures::ByteWriter floats;
  for (float f : g.afRGears) floats.F32(f);
  floats.F32(g.fRFinal);  // the undescribed last 4 bytes are not stored
  EXPECT_EQ(StructFileBytes(3, {{&g, &kGearingDesc}}), "BIN1" + floats.Str());
  // The magic is BIN0; the 1 behind it is already the record's marker.
  EXPECT_EQ(StructFileBytes(1, {{&g, &kGearingDesc}}), "BIN01" + floats.Str());
}

// Expected lines of a SampleSetup suspension, indented by `tabs`. fHelp stands before iTyre
// because the writer follows the descriptor's order, not memory, and EndStruct is indented like
// the fields it closes.
std::string SuspensionText(const char* tabs) {
  std::string t = tabs;
  return t + "fK\t1.000000\n" + t + "fDampComp\t1.000000\n" + t + "fDampRebound\t1.000000\n" + t +
         "fPreload\t0.000000\n" + t + "fHelp\t0.000000\n" + t + "iTyre\t-1\n" + t + "EndStruct\n";
}

TEST(StructFileWrite, BikeSetupWithNestedRecords) {
  const stBikeSetup s = SampleSetup();
  std::string gearing1;
  // The text ends in a newline, so strchr finds one on each pass and the loop stops exactly at the
  // terminating zero.
  for (const char* p = kGearingText; *p;) {  // the gearing one level deeper
    const char* nl = std::strchr(p, '\n');
    gearing1 += "\t" + std::string(p, nl + 1 - p);
    p = nl + 1;
  }
  const std::string txt1 = "fRake\t24.000000\nfTrail\t0.090000\nfSteerDamper\t1.000000\nsFront\t\n" +
                           SuspensionText("\t") + "sRear\t\n" + SuspensionText("\t") + "sEngine\t\n" + gearing1 +
                           "EndStruct\n";
  EXPECT_EQ(StructFileBytes(2, {{&s, &kBikeSetupDesc}}), "TXT1\n" + txt1);

  // In the marker form a nested record repeats the marker line at its own depth, between its
  // field's name and its first field.
  const std::string txt0 = "0\nfRake\t24.000000\nfTrail\t0.090000\nfSteerDamper\t1.000000\nsFront\t\n\t0\n" +
                           SuspensionText("\t") + "sRear\t\n\t0\n" + SuspensionText("\t") + "sEngine\t\n\t0\n" +
                           gearing1 + "EndStruct\n";
  EXPECT_EQ(StructFileBytes(0, {{&s, &kBikeSetupDesc}}), "TXT0\n" + txt0);

  // Binary: fHelp's bytes before iTyre's, as the descriptor lists them.
  fixtures::ByteWriter susp;
  susp.F32(1).F32(1).F32(1).F32(0).F32(0).I32(-1);
  fixtures::ByteWriter gear;
  for (float f : s.sEngine.afRGears) gear.F32(f);
  gear.F32(s.sEngine.fRFinal);
  fixtures::ByteWriter bin1;
  bin1.F32(24).F32(0.09f).F32(1).Bytes(susp.Str()).Bytes(susp.Str()).Bytes(gear.Str());
  // Three floats take 12 bytes, two suspensions 48 and eight gearing floats 32: 92 in all, the
  // record's 96 less the 4 undescribed bytes.
  EXPECT_EQ(bin1.Size(), 92u);
  EXPECT_EQ(StructFileBytes(3, {{&s, &kBikeSetupDesc}}), "BIN1" + bin1.Str());
  // In the marker form every nested record carries its own marker.
  fixtures::ByteWriter bin0;
  bin0.Bytes("1").F32(24).F32(0.09f).F32(1).Bytes("1" + susp.Str()).Bytes("1" + susp.Str()).Bytes("1" + gear.Str());
  EXPECT_EQ(StructFileBytes(1, {{&s, &kBikeSetupDesc}}), "BIN0" + bin0.Str());
}

// Looks for fragments of one record instead of comparing the whole text, so the failing line tells
// which type is written differently.
TEST(StructFileWrite, ValuesOfEachTypeInText) {
  stNode a, b;
  stEverything e = SampleEverything(&a, &b);
  e.asGears[1] = e.asGears[0];
  const std::string text = StructFileBytes(2, {{&e, &kEverythingDesc}});
  EXPECT_NE(text.find("aiInts\t-123456\n\t2147483647\n"), std::string::npos);
  // The length 9 keeps the zero byte in the search string: six letters, a tab, the zero and the
  // newline. Without it the string would end at the zero and the newline would go unchecked.
  EXPECT_NE(text.find(std::string("cBlank\t\0\n", 9)), std::string::npos);
  EXPECT_NE(text.find("cChar\tQ\n"), std::string::npos);
  EXPECT_NE(text.find("abBytes\t-56\n\t7\n"), std::string::npos);  // the byte 200 as a signed number
  EXPECT_NE(text.find("szName\tRider One\n"), std::string::npos);
  EXPECT_NE(text.find("vPos\t1.250000 -2.500000 1000.000000\n"), std::string::npos);
  EXPECT_NE(text.find("vQuat\t0.000000 0.250000 0.500000 0.750000\n"), std::string::npos);
  EXPECT_NE(text.find("asGears\t\n\tafRGears\t2.500000\n"), std::string::npos);
  // An array of records does not repeat its name: after the first EndStruct the second element
  // opens with a line that holds just a tab.
  EXPECT_NE(text.find("\tEndStruct\n\t\n\tafRGears"), std::string::npos);  // second element of the array
  // A pointed record lies one tab deeper than its field and closes with its own EndStruct, while
  // NULL ends the chain with no record behind it.
  EXPECT_NE(text.find("psNode\tALLOCATE\n\tiValue\t11\n\tpsNext\tALLOCATE\n\t\tiValue\t22\n\t\tpsNext\tNULL\n"
                      "\t\tEndStruct\n\tEndStruct\n"),
            std::string::npos);
  EXPECT_NE(text.find("psNone\tNULL\niLast\t99\nEndStruct\n"), std::string::npos);
}

// The parameter is the format number, 0 to 3.
class StructFileRoundTrip : public ::testing::TestWithParam<int> {};

// Two records share the file, so the second read also proves that the first one stopped at its
// exact end.
TEST_P(StructFileRoundTrip, EveryTypeComesBack) {
  const int format = GetParam();
  fixtures::TempDir dir;
  stNode a, b, c, d;
  const stEverything first = SampleEverything(&a, &b);
  stEverything second = SampleEverything(&c, &d);
  // The second record takes the edge cases: a chain that ends after one node, an empty string and
  // a blank in cBlank.
  second.psNode->psNext = nullptr;
  second.szName[0] = '\0';
  second.cBlank = ' ';  // a blank is read as zero in text, as it is in binary
  ASSERT_TRUE(fixtures::WriteStructFile("All.dat", format,
                                        {{&first, &kEverythingDesc}, {&second, &kEverythingDesc}}));

  CStructFile sf;
  // The file was written as "All.dat"; opening has to find it whatever the case of the name.
  const int slot = sf.OpenRead("ALL.DAT", false);
  ASSERT_EQ(slot, 0);
  EXPECT_EQ(sf.aiFormat[slot], format);
  // Zero-filled, so psNode is null and the reader allocates the nodes itself. Those blocks are
  // what FreeRecord releases below; a to d stay on the stack.
  stEverything got{};
  EXPECT_TRUE(sf.Read(slot, &got, &kEverythingDesc));
  EXPECT_EQ(Differences(got, first), "");
  stEverything got2{};
  EXPECT_TRUE(sf.Read(slot, &got2, &kEverythingDesc));
  // For forms 0 and 2 the expected cBlank turns from 32 to 0; for forms 1 and 3 it stays 32, since
  // binary stores the byte unchanged.
  const bool text = format == 0 || format == 2;
  if (text) second.cBlank = 0;
  EXPECT_EQ(Differences(got2, second), "");
  EXPECT_FALSE(sf.Read(slot, &got2, &kEverythingDesc));  // nothing more
  CStructFile::FreeRecord(&got, &kEverythingDesc);
  CStructFile::FreeRecord(&got2, &kEverythingDesc);
  // FreeRecord clears the pointer along with the block, so the record keeps no dangling address.
  EXPECT_EQ(got.psNode, nullptr);
}

INSTANTIATE_TEST_SUITE_P(AllForms, StructFileRoundTrip, ::testing::Values(0, 1, 2, 3));

TEST(StructFileRead, FormOfTheFileAndItsMarkers) {
  fixtures::TempDir dir;
  const stGearing g = SampleGearing();
  const std::string txt0 = fixtures::StructRecordBytes(0, &g, kGearingDesc);
  const std::string bin0 = fixtures::StructRecordBytes(1, &g, kGearingDesc);
  const std::string txt1 = fixtures::StructRecordBytes(2, &g, kGearingDesc);
  const std::string bin1 = fixtures::StructRecordBytes(3, &g, kGearingDesc);
  struct Case {
    const char* what;
    std::string bytes;
    // Taken from the magic alone, and -1 when the magic settles nothing. formatAfterRead is then
    // what the first record's marker digit makes of it.
    int formatAfterOpen;
    int formatAfterRead;
  };
  // Two rows traced: "BIN07" opens as 1 through BIN0, then the marker 7 turns the slot to 7 and
  // the record is read as text. "TXT2" opens as -1; the first read skips the letters up to the 2,
  // which selects text without markers.
  const Case cases[] = {
      {"no magic, text marker", "\n" + txt0, -1, 0},
      {"no magic, binary marker", bin0, -1, 1},
      {"anything before the digit is skipped", "TXT0\nxyz, Hello! " + txt0.substr(0), 0, 0},
      {"a 2 leaves text without markers", "TXT0\n2\n" + txt1, 0, 2},
      {"a 7 reads as text", "BIN07\n" + txt1, 1, 7},
      {"an unknown magic's digit is a marker", "TXT2\n" + txt1, -1, 2},
  };
  for (const Case& c : cases) {
    dir.WriteFile("f.dat", c.bytes);
    CStructFile sf;
    const int slot = sf.OpenRead("f.dat", false);
    ASSERT_EQ(slot, 0) << c.what;
    EXPECT_EQ(sf.aiFormat[slot], c.formatAfterOpen) << c.what;
    stGearing got{};
    EXPECT_TRUE(sf.Read(slot, &got, &kGearingDesc)) << c.what;
    EXPECT_EQ(sf.aiFormat[slot], c.formatAfterRead) << c.what;
    // Just the 32 described bytes are compared, because the reader has nothing to put in
    // iUndescribed.
    EXPECT_EQ(std::memcmp(&got, &g, 32), 0) << c.what;
  }
}

TEST(StructFileRead, AMarkerDigitSetsTheFormOfTheRecordsThatFollow) {
  fixtures::TempDir dir;
  stGearing g = SampleGearing();
  // Marker 3: this record is text, the ones after it binary without markers.
  dir.WriteFile("m.dat", "TXT0\n3\n" + fixtures::StructRecordBytes(2, &g, kGearingDesc) +
                             fixtures::StructRecordBytes(3, &g, kGearingDesc) +
                             fixtures::StructRecordBytes(3, &g, kGearingDesc));
  CStructFile sf;
  const int slot = sf.OpenRead("m.dat", false);
  // The first pass reads text and switches the slot to 3; the other two read raw floats that begin
  // right behind the text record's last line end. Were the text reader to take one byte more or
  // less there, both binary records would come out shifted.
  for (int r = 0; r < 3; ++r) {
    stGearing got{};
    EXPECT_TRUE(sf.Read(slot, &got, &kGearingDesc)) << r;
    EXPECT_EQ(sf.aiFormat[slot], 3);
    EXPECT_EQ(std::memcmp(&got, &g, 32), 0) << r;
  }
}

TEST(StructFileRead, TextReadingRules) {
  fixtures::TempDir dir;
  struct Case {
    const char* what;
    const char* body;  // after "TXT1\n"
    float final;
    float gear1;
  };
  // gear1 is the second array element, so the gears 9, 8, 7 and on give 8, and 0 means that the
  // file had none. In the "sOld" row the name has no value on its line, so the reader takes the
  // next line as that value; fRFinal 4 goes with it and the field stays 0.
  const Case cases[] = {
      {"comments and a section before the first field",
       "// bike gearing\n@@ Sec\n  //x\nfRFinal 1.5\nEndStruct\n", 1.5f, 0},
      {"array elements on the name's line", "afRGears 1 2 3 4 5 6 7\nEndStruct\n", 0, 2},
      {"array elements on their own lines", "afRGears\n1\n 2\n\t3\n4\n5\n6\n7\nEndStruct\n", 0, 2},
      {"unknown names are skipped with their line", "iUnknown\t5 6 7\nfRFinal\t4\nEndStruct\n", 4, 0},
      {"a name alone on its line takes the next line", "sOld\nfRFinal\t4\nEndStruct\n", 0, 0},
      {"the last occurrence wins", "fRFinal 1\nfRFinal 2\nEndStruct\n", 2, 0},
      {"CR LF line ends", "fRFinal\t3.25\r\nafRGears\r\n9\r\n8\r\n7\r\n6\r\n5\r\n4\r\n3\r\nEndStruct\r\n", 3.25f, 8},
      {"comments inside a record are unknown names", "fRFinal 1\n// note\nEndStruct\n", 1, 0},
  };
  for (const Case& c : cases) {
    // A record holding 77 follows each body. A read that ran past EndStruct would pick up that
    // value or spoil the second read.
    dir.WriteFile("g.txt", std::string("TXT1\n") + c.body + "fRFinal 77\nEndStruct\n");
    CStructFile sf;
    const int slot = sf.OpenRead("g.txt", false);
    stGearing got{};
    got.afRGears[1] = 0;
    EXPECT_TRUE(sf.Read(slot, &got, &kGearingDesc)) << c.what;
    EXPECT_EQ(got.fRFinal, c.final) << c.what;
    EXPECT_EQ(got.afRGears[1], c.gear1) << c.what;
    stGearing next{};
    EXPECT_TRUE(sf.Read(slot, &next, &kGearingDesc)) << c.what;
    EXPECT_EQ(next.fRFinal, 77.0f) << c.what;  // the following record is intact
  }
}

TEST(StructFileRead, FieldsAbsentFromTheFileKeepTheirValues) {
  fixtures::TempDir dir;
  dir.WriteFile("s.txt", "TXT1\nsRear\n\tiTyre 3\n\tEndStruct\nEndStruct\n");
  CStructFile sf;
  const int slot = sf.OpenRead("s.txt", false);
  // Starting from sample values and not from zeros tells an untouched field from a cleared one:
  // iTyre goes from -1 to 3, while fK stays 1 and fRake stays 24.
  stBikeSetup s = SampleSetup();
  EXPECT_TRUE(sf.Read(slot, &s, &kBikeSetupDesc));
  EXPECT_EQ(s.sRear.iTyre, 3);
  EXPECT_EQ(s.sRear.fK, 1.0f);
  EXPECT_EQ(s.fRake, 24.0f);
}

TEST(StructFileRead, StringsCharactersAndBytes) {
  fixtures::TempDir dir;
  // cBlank and cChar get the same input, a single blank, and differ by type code alone:
  // SF_CHAR_BLANK gives 0 and SF_CHAR keeps the blank. szName has no value, just a tab and a CR LF
  // that must not end up in the string.
  dir.WriteFile("e.txt",
                "TXT1\nszName\t\r\ncBlank\t \ncChar\t \nabBytes\t200\n-1\nEndStruct\n"
                "szName\tWith CR\r\nEndStruct\n");
  CStructFile sf;
  const int slot = sf.OpenRead("e.txt", false);
  stEverything e{};
  // Old text in the buffer shows that an empty value overwrites the string, unlike a field missing
  // from the file, which leaves it alone.
  std::strcpy(e.szName, "old");
  EXPECT_TRUE(sf.Read(slot, &e, &kEverythingDesc));
  EXPECT_STREQ(e.szName, "");
  EXPECT_EQ(e.cBlank, 0);
  EXPECT_EQ(e.cChar, ' ');
  // Bytes are accepted signed or unsigned: 200 is stored as it stands and -1 becomes 255, just as
  // the writer's -56 reads back as 200.
  EXPECT_EQ(e.abBytes[0], 200);
  EXPECT_EQ(e.abBytes[1], 255);
  EXPECT_TRUE(sf.Read(slot, &e, &kEverythingDesc));
  EXPECT_STREQ(e.szName, "With CR");
}

TEST(StructFileRead, PointerFields) {
  fixtures::TempDir dir;
  // Five records for the five reads below, so their order matters. A word other than null, here
  // "present", announces a pointed record just as ALLOCATE does.
  dir.WriteFile("p.txt",
                "TXT1\npsNode ALLOCATE\n iValue 1\n EndStruct\nEndStruct\n"
                "psNode present\n iValue 2\n psNext Allocate\n  iValue 3\n  EndStruct\n EndStruct\nEndStruct\n"
                "psNode null\nEndStruct\npsNode Null\nEndStruct\npsNode NULL\nEndStruct\n");
  CStructFile sf;
  const int slot = sf.OpenRead("p.txt", false);
  stEverything e{};
  ASSERT_TRUE(sf.Read(slot, &e, &kEverythingDesc));
  ASSERT_NE(e.psNode, nullptr);
  // Kept so that the next read can be shown to reuse this address.
  stNode* const block = e.psNode;
  EXPECT_EQ(block->iValue, 1);
  EXPECT_EQ(block->psNext, nullptr);  // the new block is zero-filled
  // A block already there is read into; nothing new is allocated.
  ASSERT_TRUE(sf.Read(slot, &e, &kEverythingDesc));
  EXPECT_EQ(e.psNode, block);
  EXPECT_EQ(block->iValue, 2);
  ASSERT_NE(block->psNext, nullptr);
  EXPECT_EQ(block->psNext->iValue, 3);
  // "null" in any case drops the reader's blocks (the leak checker watches this).
  ASSERT_TRUE(sf.Read(slot, &e, &kEverythingDesc));
  EXPECT_EQ(e.psNode, nullptr);
  // The caller's own block is read into, and a null over it leaves it to the caller.
  stNode mine{5, nullptr};
  e.psNode = &mine;
  ASSERT_TRUE(sf.Read(slot, &e, &kEverythingDesc));
  EXPECT_EQ(e.psNode, nullptr);
  // The old value is still there: the null neither wrote to the caller's node nor freed it, and
  // freeing a node on the stack would be an error.
  EXPECT_EQ(mine.iValue, 5);
  // Set again because the last read cleared it; this round covers the spelling NULL.
  e.psNode = &mine;
  ASSERT_TRUE(sf.Read(slot, &e, &kEverythingDesc));
  EXPECT_EQ(e.psNode, nullptr);
}

TEST(StructFileRead, BinaryPointerIntoCallersBlock) {
  fixtures::TempDir dir;
  stNode a, b;
  const stEverything e = SampleEverything(&a, &b);
  ASSERT_TRUE(fixtures::WriteStructFile("p.bin", 3, {{&e, &kEverythingDesc}}));
  CStructFile sf;
  const int slot = sf.OpenRead("p.bin", false);
  // The node is the caller's but its psNext is null, so a single read fills one block of the
  // caller's and allocates the next. Ownership therefore has to be known block by block, not for
  // the chain as a whole.
  stNode mine{0, nullptr};
  stEverything got{};
  got.psNode = &mine;
  ASSERT_TRUE(sf.Read(slot, &got, &kEverythingDesc));
  EXPECT_EQ(got.psNode, &mine);
  EXPECT_EQ(mine.iValue, 11);
  ASSERT_NE(mine.psNext, nullptr);
  EXPECT_EQ(mine.psNext->iValue, 22);
  CStructFile::FreeRecord(&got, &kEverythingDesc);
  EXPECT_EQ(got.psNode, &mine);  // not ours to free
  // The second node came from the reader, so FreeRecord reaches it through the caller's node,
  // frees it and clears the link.
  EXPECT_EQ(mine.psNext, nullptr);
}

// A file written with fields the reader does not know (a newer layout) still reads whole:
// nested and pointed records and arrays of them end no record early.
TEST(StructFileRead, UnknownFieldsArePassedOverWhole) {
  fixtures::TempDir dir;
  // The bike setup comes first, at offset 0, so the offsets in kBikeSetupDesc hold for Wide as
  // they are.
  struct Wide {
    stBikeSetup s;
    stGearing asExtra[2];
    stBikeSetup* psExtra;
    float afOld[6];
  };
  // Unknown fields go into the middle and to the end: three known floats, asExtra and afOld, the
  // three known nested records, then psExtra, which makes 3 + 2 + 3 + 1 = 9 entries.
  stStructField wide[9];
  std::memcpy(wide, kBikeSetupDesc.psFields, sizeof(stStructField) * 3);
  wide[3] = {"asExtra", SF_STRUCT, static_cast<std::int32_t>(offsetof(Wide, asExtra)), &kGearingDesc, 2};
  wide[4] = {"afOld", SF_FLOAT, static_cast<std::int32_t>(offsetof(Wide, afOld)), nullptr, 6};
  std::memcpy(wide + 5, kBikeSetupDesc.psFields + 3, sizeof(stStructField) * 3);
  wide[8] = {"psExtra", SF_POINTER, static_cast<std::int32_t>(offsetof(Wide, psExtra)), &kBikeSetupDesc, 1};
  const stStructDesc wideDesc = {sizeof(Wide), 9, wide};
  stBikeSetup inner = SampleSetup();
  // psExtra's record uses the same field names as the outer one, so its values must differ: iTyre
  // is 9 inside and 4 outside, fRake 24 inside and 30 outside. A reader that took the inner fields
  // for its own would return the inner values.
  inner.sRear.iTyre = 9;
  Wide w{SampleSetup(), {SampleGearing(), SampleGearing()}, &inner, {1, 2, 3, 4, 5, 6}};
  w.s.sRear.iTyre = 4;
  w.s.fRake = 30;
  // Text forms alone: binary ones store values without names, so a reader has no way to notice an
  // unknown field there.
  for (int format : {0, 2}) {
    ASSERT_TRUE(fixtures::WriteStructFile("w.txt", format, {{&w, &wideDesc}, {&w, &wideDesc}}));
    CStructFile sf;
    const int slot = sf.OpenRead("w.txt", false);
    for (int r = 0; r < 2; ++r) {
      stBikeSetup got{};
      EXPECT_TRUE(sf.Read(slot, &got, &kBikeSetupDesc)) << format << " record " << r;
      EXPECT_EQ(got.fRake, 30.0f) << format << " record " << r;
      EXPECT_EQ(got.sFront.iTyre, -1) << format << " record " << r;
      EXPECT_EQ(got.sRear.iTyre, 4) << format << " record " << r;
      EXPECT_EQ(got.sEngine.fRFinal, 2.75f) << format << " record " << r;
    }
    stBikeSetup none{};
    // Two reads must use up the file. Had one stopped at an EndStruct inside psExtra, lines would
    // be left for this read to find.
    EXPECT_FALSE(sf.Read(slot, &none, &kBikeSetupDesc));
  }
}

TEST(StructFileSections, TextSections) {
  fixtures::TempDir dir;
  stGearing a = SampleGearing(), b = a, c = a;
  a.fRFinal = 1;
  b.fRFinal = 2;
  c.fRFinal = 3;
  const std::string bytes = fixtures::StructFileBuilder(2)
                                .Section("Alpha")
                                .Record(&a, kGearingDesc)
                                .Raw("@@  Beta with more words\n")
                                .Record(&b, kGearingDesc)
                                .Raw("@@gamma\n")
                                .Record(&c, kGearingDesc)
                                .Bytes();
  // Written with slashes and a small x, opened with backslashes and a capital X; both must lead to
  // the same file.
  dir.WriteFile("data/tracks/x/Results.txt", bytes);
  fixtures::MessageBoxRecorder boxes;
  CStructFile sf;
  const int slot = sf.OpenRead("data\\tracks\\X\\Results.txt", false);
  struct Step {
    const char* name;
    bool found;
    float final;  // of the record read next
  };
  // The names run backwards through the file, so a search has to reach headers before the current
  // position. A name ends at its first blank and case counts: "Beta" matches its long header,
  // while "with" and "Gamma" match none. After those two the read starts at the top, passes over
  // the Alpha header and gives 1.
  const Step steps[] = {{"gamma", true, 3}, {"Beta", true, 2}, {"Alpha", true, 1}, {"Gamma", false, 1}, {"with", false, 1}};
  for (const Step& s : steps) {
    EXPECT_EQ(sf.FindSection(slot, s.name), s.found) << s.name;
    stGearing got{};
    sf.Read(slot, &got, &kGearingDesc);  // a missing section leaves the file at its start
    EXPECT_EQ(got.fRFinal, s.final) << s.name;
  }
  // One box for each of the two missing names, and none for the three that were found.
  ASSERT_EQ(boxes.Calls().size(), 2u);
  EXPECT_EQ(boxes.Calls()[0].caption, "Section not found");
  EXPECT_EQ(boxes.Calls()[0].text, "Gamma");
  EXPECT_EQ(boxes.Calls()[0].type, MB_OK | MB_ICONERROR);
}

TEST(StructFileSections, BinarySections) {
  fixtures::TempDir dir;
  stGearing a = SampleGearing(), b = a, c = a;
  // In little-endian order 3.0f is 00 00 40 40, and 40 is the code of the at-sign.
  a.fRFinal = 3.0f;  // its bytes hold two at-signs, which open a header of their own
  // 5.0f is 00 00 A0 40, so three at-signs stand in a row before "Third", and a search that pairs
  // the first two must still recognise the name.
  b.fRFinal = 5.0f;  // its last byte is an at-sign, which pairs with the next header's first
  c.fRFinal = 7.0f;
  const std::string bytes = fixtures::StructFileBuilder(3)
                                .Section("First")
                                .Record(&a, kGearingDesc)
                                .Section("Second", "xyz")
                                .Record(&b, kGearingDesc)
                                .Section("Third")
                                .Record(&c, kGearingDesc)
                                .Bytes();
  dir.WriteFile("s.bin", bytes);
  fixtures::MessageBoxRecorder boxes;
  CStructFile sf;
  const int slot = sf.OpenRead("s.bin", false);
  const struct {
    const char* name;
    float final;
  } finds[] = {{"Second", 5.0f}, {"First", 3.0f}, {"Third", 7.0f}};
  for (const auto& s : finds) {
    ASSERT_TRUE(sf.FindSection(slot, s.name)) << s.name;
    stGearing got{};
    EXPECT_TRUE(sf.Read(slot, &got, &kGearingDesc));
    EXPECT_EQ(got.fRFinal, s.final);
  }
  // Case counts in binary files too. The single box below belongs to this search, so the three
  // successful ones raised none.
  EXPECT_FALSE(sf.FindSection(slot, "second"));
  EXPECT_EQ(boxes.Calls().size(), 1u);
}

// The header is written into the file, yet in forms 0 and 1 FindSection fails, reports the name in
// a box and leaves the file at its start.
TEST(StructFileSections, MarkerFormsHaveNoSections) {
  fixtures::TempDir dir;
  const stGearing g = SampleGearing();
  for (int format : {0, 1}) {
    dir.WriteFile("m.dat", fixtures::StructFileBuilder(format).Section("Alpha").Record(&g, kGearingDesc).Bytes());
    fixtures::MessageBoxRecorder boxes;
    CStructFile sf;
    const int slot = sf.OpenRead("m.dat", false);
    EXPECT_FALSE(sf.FindSection(slot, "Alpha"));
    ASSERT_EQ(boxes.Calls().size(), 1u);
    EXPECT_EQ(boxes.Calls()[0].text, "Alpha");
    stGearing got{};
    // The record still reads because the skip to the marker digit passes over the header as well:
    // "Alpha" holds no digit that could be taken for a marker.
    EXPECT_TRUE(sf.Read(slot, &got, &kGearingDesc));  // from the start again
    EXPECT_EQ(got.fRFinal, 2.75f);
  }
}

}  // namespace
