/*
 * Checks the two decoders of name lists, one for text and one for fixed binary records. Both are
 * fed by the fixture writers and by input put together by hand, so a mistake shared by a writer
 * and its decoder would still show.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/world/scene/object_names.h"
#include "tests/fixtures/object_library_writer.h"

namespace {

const std::uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const std::uint8_t*>(s.data()); }

TEST(ObjectNames, ListFileNamesInOrderBoundedTo63) {
  std::vector<std::string> names;
  const std::string long_name(100, 'x');
  const std::string list = fixtures::WriteLst({"Wheel", long_name, "Sky"});
  ASSERT_TRUE(DecodeListFile(Bytes(list), list.size(), &names));
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0], "Wheel");
  EXPECT_EQ(names[1], std::string(63, 'x'));  // the rest of it is not a name of its own
  EXPECT_EQ(names[2], "Sky");
  // Hand-written text: tabs and spaces, a count beyond the names, a count below them.
  const std::string text = "5\n  Cone\tCone2 ";
  // The count of 5 is an upper bound: the text ends after two names and that is no error. The
  // names of the previous call are replaced.
  ASSERT_TRUE(DecodeListFile(Bytes(text), text.size(), &names));
  EXPECT_EQ(names, (std::vector<std::string>{"Cone", "Cone2"}));
  const std::string fewer = fixtures::WriteLst({"a", "b", "c"}, 1);
  ASSERT_TRUE(DecodeListFile(Bytes(fewer), fewer.size(), &names));
  EXPECT_EQ(names, (std::vector<std::string>{"a"}));
  // Refused are a missing count, a negative one, one that is no number and one too large for 32
  // bits.
  for (const std::string bad : {"", "  ", "-2 a", "x a", "99999999999 a"})
    EXPECT_FALSE(DecodeListFile(Bytes(bad), bad.size(), &names)) << bad;
}

TEST(ObjectNames, MaterialNamesAreRecordsOf64Bytes) {
  // Hand-assembled: count 2, "slick" padded with zeros, a full 64-byte name without a zero.
  std::string bytes("\x02\x00\x00\x00", 4);
  bytes += std::string("slick") + std::string(59, '\0');
  bytes += std::string(64, 'm');
  std::vector<std::string> names;
  std::string why;
  ASSERT_TRUE(DecodeMaterialNames(Bytes(bytes), bytes.size(), &names, &why)) << why;
  EXPECT_EQ(names, (std::vector<std::string>{"slick", std::string(64, 'm')}));
  EXPECT_EQ(fixtures::WriteMtn({"slick", std::string(64, 'm')}), bytes);
  // The file takes 4 + 2 x 64 = 132 bytes, and any shorter length must fail with a reason.
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    EXPECT_FALSE(DecodeMaterialNames(Bytes(bytes), n, &names, &why)) << n;
    EXPECT_FALSE(why.empty());
  }
  // 0x7FFFFFFF records of 64 bytes need more than 32 bits to count, while the file holds just one.
  const std::string huge = fixtures::WriteMtn({"a"}, 0x7FFFFFFF);
  EXPECT_FALSE(DecodeMaterialNames(Bytes(huge), huge.size(), &names, &why));
  const std::string none = fixtures::WriteMtn({});
  ASSERT_TRUE(DecodeMaterialNames(Bytes(none), none.size(), &names, &why));
  EXPECT_TRUE(names.empty());
}

}  // namespace
