// The peers' messages against bytes worked out by hand from the message table, and the form
// checks of the decoder.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "race/net/net_messages.h"

namespace {

// Takes ints so that tables can mix decimal and hex without casts; values must lie in 0 to 255, or
// they are cut to a byte.
std::vector<unsigned char> Bytes(std::initializer_list<int> v) { return std::vector<unsigned char>(v.begin(), v.end()); }

TEST(NetMessages, EncodeMatchesHandWorkedBytes) {
  unsigned char out[32];
  // Input: frame 0x01020304, sender 5, resent and sent on, word 255/0/-1/0x81.
  ASSERT_EQ(EncodeNetInput({0x01020304u, 5, 0x09, {255, 0, 0xFF, 0x81}}, out), 16u);
  EXPECT_EQ(std::vector<unsigned char>(out, out + 16),
            Bytes({17, 0, 0, 0, 4, 3, 2, 1, 5, 9, 0, 0, 255, 0, 255, 0x81}));
  ASSERT_EQ(EncodeNetSync(out), 1u);
  EXPECT_EQ(out[0], 40);
  // 299 is 0x12B, so it goes out low byte first as 2B 01 00 00.
  ASSERT_EQ(EncodeNetResend({299, 14, 3, 0}, out), 20u);
  EXPECT_EQ(std::vector<unsigned char>(out, out + 20),
            Bytes({51, 0, 0, 0, 0x2B, 1, 0, 0, 14, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0}));
  // 0x10000 sets only the third byte, which tells a full 32-bit frame from one cut to 16 bits.
  ASSERT_EQ(EncodeNetQuit({2, 0x10000}, out), 12u);
  EXPECT_EQ(std::vector<unsigned char>(out, out + 12), Bytes({115, 0, 0, 0, 2, 0, 0, 0, 0, 0, 1, 0}));
}

TEST(NetMessages, DecodeReadsHandAssembledBytes) {
  stNetMessage m;
  // Padding bytes are not looked at.
  const auto input = Bytes({17, 7, 7, 7, 0x10, 0, 0, 0, 15, 1, 7, 7, 10, 20, 0x80, 4});
  ASSERT_TRUE(DecodeNetMessage(input.data(), input.size(), &m));
  EXPECT_EQ(m.bCode, 17);
  EXPECT_EQ(m.sInput.dwFrame, 16u);
  EXPECT_EQ(m.sInput.bPlayer, 15);
  EXPECT_EQ(m.sInput.bFlags, 1);
  EXPECT_EQ(m.sInput.sInput.bThrottle, 10);
  EXPECT_EQ(m.sInput.sInput.bBrake, 20);
  // 0x80 would be -128 as a signed byte; SteeringValue gives -127, so both directions reach
  // equally far.
  EXPECT_EQ(SteeringValue(m.sInput.sInput), -127);
  EXPECT_EQ(m.sInput.sInput.bButtons, 4);

  // The huge count comes through unchanged: the decoder checks the form, and the client bounds the
  // range to the frames it holds.
  const auto resend = Bytes({51, 0, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 2, 0, 0, 0, 3, 0, 0, 0});
  ASSERT_TRUE(DecodeNetMessage(resend.data(), resend.size(), &m));
  EXPECT_EQ(m.sResend.dwFirst, 1u);
  EXPECT_EQ(m.sResend.dwCount, 0xFFFFFFFFu);
  EXPECT_EQ(m.sResend.dwPlayer, 2u);
  EXPECT_EQ(m.sResend.dwRequester, 3u);

  const auto quit = Bytes({115, 0, 0, 0, 1, 0, 0, 0, 0x2C, 1, 0, 0});
  ASSERT_TRUE(DecodeNetMessage(quit.data(), quit.size(), &m));
  EXPECT_EQ(m.sQuit.dwPlayer, 1u);
  EXPECT_EQ(m.sQuit.dwFrame, 300u);
}

TEST(NetMessages, LengthMustFitTheCode) {
  struct Case {
    int code;
    std::size_t length;
    bool taken;
  };
  const Case cases[] = {
      {17, 16, true},  {17, 15, false}, {17, 17, false}, {40, 1, true},    {40, 2, false},
      {51, 20, true},  {51, 19, false}, {51, 21, false}, {115, 12, true},  {115, 11, false},
      {115, 16, false}, {65, 1, true},  {65, 8, true},   {65, 256, true},  {65, 257, false},
      {99, 16, false}, {0, 1, false},   {16, 16, false}, {255, 12, false},
  };
  for (const Case& c : cases) {
    // Zeros apart from the code, so only code and length decide. Each length is at least 1, which
    // `bytes[0]` needs.
    std::vector<unsigned char> bytes(c.length, 0);
    bytes[0] = static_cast<unsigned char>(c.code);
    stNetMessage m;
    // A value that none of the codes in the table has, so a write to a refused output shows.
    m.bCode = 77;
    EXPECT_EQ(DecodeNetMessage(bytes.data(), bytes.size(), &m), c.taken) << c.code << " of " << c.length;
    if (!c.taken) {
      EXPECT_EQ(m.bCode, 77) << "a refused message leaves the output alone";
    }
  }
  stNetMessage m;
  EXPECT_FALSE(DecodeNetMessage(nullptr, 16, &m));
  // The code byte is a valid one, so it is the length of 0 that gets it refused.
  const unsigned char one = 17;
  EXPECT_FALSE(DecodeNetMessage(&one, 0, &m));
}

}  // namespace
