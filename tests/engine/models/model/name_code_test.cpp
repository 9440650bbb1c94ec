#include "engine/models/model/name_code.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

std::uint32_t Code(const char* name) { return static_cast<std::uint32_t>(NameToCode(name)); }

struct CodeCase {
  const char* name;
  std::uint32_t code;
};

TEST(NameToCode, WorkedValues) {
  const CodeCase cases[] = {
      {"abc", 0xD0131211u},      // one group 0x00434241
      {"", 0xCFCFCFD0u},         // the first group is always taken
      {"abc_", 0x2F131211u},     // exactly four characters: prefix kept
      {"ABC_D", 0xCFCFD014u},    // prefix skipped: same as "D"
      {"D", 0xCFCFD014u},
      {"abcdefgh", 0xA638FAECu}, // two groups, second weight
      {"BACK", 0x1B131112u},
  };
  for (const CodeCase& c : cases) EXPECT_EQ(Code(c.name), c.code) << '"' << c.name << '"';
}

// The third group takes the third weight, the fourth wraps to weight 1.
TEST(NameToCode, WeightsCycleAndSumWraps) {
  auto group = [](const char* four) {
    std::uint32_t g = 0;
    for (int i = 0; i < 4; ++i) g |= static_cast<std::uint32_t>(static_cast<unsigned char>(four[i])) << (8 * i);
    return g - 0x30303030u;
  };
  const char* name = "ABCDEFGHIJKLMNOPQ";  // 17 characters: five groups, the last "Q\0\0\0"
  std::uint32_t expected = group("ABCD") * 1u + group("EFGH") * 0x2F2F2F2Fu + group("IJKL") * 0x9DF44AA1u +
                           group("MNOP") * 1u + group(std::string("Q\0\0\0", 4).c_str()) * 0x2F2F2F2Fu;
  EXPECT_EQ(Code(name), expected);
  // A multiple of four stops at the zero that follows.
  EXPECT_EQ(Code("ABCDEFGH"), group("ABCD") + group("EFGH") * 0x2F2F2F2Fu);
}

TEST(NameToCode, CaseAndPrefixRules) {
  EXPECT_EQ(NameToCode("abc"), NameToCode("ABC"));
  EXPECT_EQ(NameToCode("Wheel_Front"), NameToCode("WHEEL_FRONT"));
  EXPECT_EQ(NameToCode("ABC_D"), NameToCode("XYZ_D"));
  EXPECT_EQ(NameToCode("abc_xyz"), NameToCode("XYZ"));
  // Underscore not at index 3: hashed whole.
  EXPECT_NE(NameToCode("AB_CD"), NameToCode("CD"));
  EXPECT_NE(NameToCode("AB_CD"), NameToCode("D"));
  // Five characters: two groups, the second one character and three zeros.
  EXPECT_NE(NameToCode("ABCDE"), NameToCode("ABCD"));
  // Only a-z change case: other bytes hash as they are.
  EXPECT_NE(NameToCode("\xe9t\xe9"), NameToCode("\xc9T\xc9"));
}

TEST(NameToCode, LongNamesStopAtTheWorkingBuffer) {
  const std::string base(36, 'A');
  // Characters beyond the 36-byte copy do not take part, and nothing reads past it.
  EXPECT_EQ(NameToCode(base.c_str()), NameToCode((base + "XYZ").c_str()));
  EXPECT_NE(NameToCode(base.c_str()), NameToCode(std::string(35, 'A').c_str()));
  const std::string prefixed = "ABC_" + std::string(40, 'Q');
  EXPECT_EQ(NameToCode(prefixed.c_str()), NameToCode(("XYZ_" + std::string(32, 'Q')).c_str()));
  EXPECT_EQ(NameToCode(nullptr), NameToCode(""));
}

TEST(NameToCode, LeavesTheNameAlone) {
  char name[] = "wheel";
  NameToCode(name);
  EXPECT_STREQ(name, "wheel");
}

TEST(StrUpper, UpperCasesInPlace) {
  char text[] = "Gfx\\track_01.mtp";
  EXPECT_EQ(StrUpper(text), text);
  EXPECT_STREQ(text, "GFX\\TRACK_01.MTP");
  char other[] = "\xe9z{";
  StrUpper(other);
  EXPECT_STREQ(other, "\xe9Z{");
}

TEST(NameKeys, StoreNameAndCode) {
  name_key key;
  std::memset(&key, 0x55, sizeof key);
  EXPECT_EQ(key.set("rider_head"), NameToCode("rider_head"));
  EXPECT_STREQ(key.szName, "rider_head");
  EXPECT_EQ(key.iCode, NameToCode("RIDER_HEAD"));

  const std::string longName(40, 'n');
  key.set(longName.c_str());
  EXPECT_EQ(std::strlen(key.szName), 31u);
  EXPECT_EQ(key.iCode, NameToCode(std::string(31, 'n').c_str()));

  code_key ck{};
  EXPECT_EQ(ck.set("abc"), static_cast<int>(0xD0131211u));
  EXPECT_EQ(ck.iCode, static_cast<int>(0xD0131211u));
}

}  // namespace
