/*
 * Checks the frame and datagram codec against bytes assembled by hand, and the seeded dice that
 * decide which messages are lost. Small helpers build a body, Frame puts its length in front, and
 * Decode runs the decoder, which answers kBad, kNeedMore or kOk. Encoding is checked the other
 * way, by comparing its output with literal bytes, so a mistake shared by encoder and decoder
 * cannot hide. Numbers and UTF-16 characters are low byte first throughout. The tests need no
 * sockets and no set-up order.
 */
#include "platform/hollink/wire.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/hollink/knobs.h"

using hollink::wire::Decoded;
using hollink::wire::Kind;
using hollink::wire::Record;
using Bytes = std::vector<std::uint8_t>;

namespace {

// A frame: the body's length, then the body as given.
Bytes Frame(const Bytes& body) {
  Bytes f = {static_cast<std::uint8_t>(body.size() & 0xFF), static_cast<std::uint8_t>(body.size() >> 8)};
  f.insert(f.end(), body.begin(), body.end());
  return f;
}

// Writes exactly chars characters: a shorter string is padded with zeros, a longer one is cut, and
// no terminator is added. "Host" at 16 gives 32 bytes, 8 of them text.
Bytes Wide(const std::u16string& s, std::size_t chars) {
  Bytes b;
  for (std::size_t i = 0; i < chars; ++i) {
    const char16_t c = i < s.size() ? s[i] : 0;
    b.push_back(static_cast<std::uint8_t>(c & 0xFF));
    b.push_back(static_cast<std::uint8_t>(c >> 8));
  }
  return b;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Decoded Decode(const Bytes& b, Record* r = nullptr, std::size_t* used = nullptr) {
  Record local;
  std::size_t u = 0;
  return hollink::wire::DecodeFrame(b.data(), b.size(), used ? used : &u, r ? r : &local);
}

// Join request body: kind, key, port, 16-character name, password count and characters.
Bytes JoinBody(std::uint8_t pwChars, std::size_t pwBytes) {
  // Key 0x12345678 and port 12345 (0x3039). The password's count and its byte length are separate
  // arguments so that they can disagree: 3 characters need 6 bytes, and a case gives only 4.
  Bytes b = {3, 0x78, 0x56, 0x34, 0x12, 0x39, 0x30};
  b = Cat({b, Wide(u"Rider", 16), {pwChars}});
  b.resize(b.size() + pwBytes, 'a');
  return b;
}

// Nine 32-bit words and a 64-character name take 36 + 128 = 164 bytes, which is the value a
// correct size word holds. The kind byte is not included in it.
Bytes SessionBody(std::uint8_t kind, std::uint32_t size, std::uint32_t maxPlayers) {
  Bytes b = {kind};
  for (std::uint32_t w : {size, 0u, 1u, maxPlayers, 1u, 0u, 0u, 0u, 0u})
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
  return Cat({b, Wide(u"Session", 64)});
}

}  // namespace

TEST(HollinkWire, MalformedFramesAreRefused) {
  struct Case {
    const char* what;
    Bytes bytes;
  };
  Bytes oversize(2 + 1025, 0);
  oversize[0] = 0x01;
  oversize[1] = 0x04;  // 1025
  // The byte is removed before Frame computes the length, so the frame itself is complete. Its
  // body is too short for its kind, which must give kBad, not a wait for more.
  Bytes cutSession = SessionBody(2, 164, 4);
  cutSession.pop_back();
  // Cases that test a limit keep their counts and lengths in agreement, so the limit alone is left
  // to refuse them: 65 password characters come with 130 bytes, 17 players with 17 * 33 (a slot
  // byte and 16 characters each), 256 chat characters with 512.
  const Case cases[] = {
      {"empty body", {0, 0}},
      {"body over the limit", oversize},
      {"unknown kind", Frame({42})},
      {"kind zero", Frame({0})},
      {"enumeration request with a byte more", Frame({1, 0})},
      {"session reply short", Frame(cutSession)},
      {"session reply with a wrong size word", Frame(SessionBody(2, 160, 4))},
      {"session of 17 players", Frame(SessionBody(8, 164, 17))},
      {"join password of 65 characters", Frame(JoinBody(65, 130))},
      {"join password shorter than its count", Frame(JoinBody(3, 4))},
      {"join password longer than its count", Frame(JoinBody(1, 4))},
      {"join without name", Frame({3, 1, 0, 0, 0, 1, 0})},
      {"accept of slot 0 (the host's)", Frame({4, 0})},
      {"accept of slot 16", Frame({4, 16})},
      {"accept of slot 255", Frame({4, 255})},
      {"refusal short", Frame({5, 1, 0})},
      {"17 players", Frame(Cat({{6, 17}, Bytes(17 * 33, 0)}))},
      {"player in slot 16", Frame(Cat({{6, 1, 16}, Wide(u"x", 16)}))},
      {"players shorter than their count", Frame(Cat({{6, 2, 1}, Wide(u"x", 16)}))},
      {"chat of 256 characters", Frame(Cat({{7, 0xFF, 0xFF, 0, 0, 0x00, 0x01}, Bytes(512, 'a')}))},
      {"chat shorter than its count", Frame(Cat({{7, 0xFF, 0xFF, 0, 0, 3, 0}, Bytes(4, 'a')}))},
      {"chat header cut", Frame({7, 0xFF, 0xFF, 0})},
      {"bye with a byte more", Frame({9, 1})},
  };
  for (const Case& c : cases) EXPECT_EQ(Decode(c.bytes), Decoded::kBad) << c.what;
}

TEST(HollinkWire, PartialFramesWaitForMore) {
  const Bytes whole = Frame(Cat({{7, 0xFF, 0xFF, 0, 0, 2, 0}, Wide(u"hi", 2)}));
  for (std::size_t n = 0; n < whole.size(); ++n) {
    const Bytes part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
    EXPECT_EQ(Decode(part), Decoded::kNeedMore) << n << " bytes";
  }
  // used must cover the first frame only, 13 of the 16 bytes, so that a reader can continue with
  // the next one.
  std::size_t used = 0;
  Bytes two = Cat({whole, Frame({9})});
  Record r;
  ASSERT_EQ(Decode(two, &r, &used), Decoded::kOk);
  EXPECT_EQ(used, whole.size());
  EXPECT_EQ(std::u16string(r.text), u"hi");
}

TEST(HollinkWire, HandAssembledRecordsDecodeToTheirFields) {
  Record r;
  // Join: key 0x12345678, port 12345, name "Rider", password "ab".
  Bytes join = Cat({{3, 0x78, 0x56, 0x34, 0x12, 0x39, 0x30}, Wide(u"Rider", 16), {2, 'a', 0, 'b', 0}});
  ASSERT_EQ(Decode(Frame(join), &r), Decoded::kOk);
  EXPECT_EQ(r.kind, Kind::kJoinRequest);
  EXPECT_EQ(r.sessionKey, 0x12345678u);
  EXPECT_EQ(r.datagramPort, 12345);
  EXPECT_EQ(std::u16string(r.name), u"Rider");
  EXPECT_EQ(std::u16string(r.password, r.passwordChars), u"ab");
  // The password travels with a count and no terminator; the decoder adds the zero.
  EXPECT_EQ(r.password[2], 0);

  // A name filling all 16 characters comes out terminated.
  Bytes players = Cat({{6, 2, 0}, Wide(u"Host", 16), {5}, Wide(u"ABCDEFGHIJKLMNOP", 16)});
  ASSERT_EQ(Decode(Frame(players), &r), Decoded::kOk);
  ASSERT_EQ(r.playerCount, 2);
  EXPECT_EQ(r.players[1].slot, 5);
  EXPECT_EQ(std::u16string(r.players[1].name), u"ABCDEFGHIJKLMNOP");

  ASSERT_EQ(Decode(Frame(SessionBody(2, 164, 4)), &r), Decoded::kOk);
  EXPECT_EQ(r.session.dwSessionKey, 1u);
  EXPECT_EQ(r.session.dwMaxPlayers, 4u);
  EXPECT_EQ(std::u16string(r.session.szName), u"Session");
}

TEST(HollinkWire, EncodedFramesAreTheDocumentedBytes) {
  Record chat;
  chat.kind = Kind::kChat;
  chat.to = 0xFFFF;
  chat.from = 3;
  chat.textChars = 2;
  chat.text[0] = u'o';
  chat.text[1] = u'k';
  Bytes out;
  hollink::wire::EncodeFrame(chat, &out);
  // The body is 1 kind byte, 2 each for target, sender and count, and 4 of text: 11. The length
  // does not count its own two bytes.
  EXPECT_EQ(out, (Bytes{11, 0, 7, 0xFF, 0xFF, 3, 0, 2, 0, 'o', 0, 'k', 0}));
  Record refuse;
  refuse.kind = Kind::kJoinRefuse;
  refuse.code = 0x1004;
  out.clear();
  hollink::wire::EncodeFrame(refuse, &out);
  EXPECT_EQ(out, (Bytes{5, 0, 5, 0x04, 0x10, 0, 0}));
}

TEST(HollinkWire, Datagrams) {
  hollink::wire::Datagram d;
  EXPECT_FALSE(hollink::wire::DecodeDatagram(nullptr, 0, &d));
  const Bytes shortOne = {'D', 1, 0, 2};
  EXPECT_FALSE(hollink::wire::DecodeDatagram(shortOne.data(), shortOne.size(), &d));
  const Bytes wrongMagic = {'X', 1, 0, 2, 0, 9};
  EXPECT_FALSE(hollink::wire::DecodeDatagram(wrongMagic.data(), wrongMagic.size(), &d));
  // A datagram has no length field: the payload is whatever follows the 5 header bytes. This one
  // is the longest accepted, and a single byte more is refused.
  Bytes longest(5 + hollink::kMaxDataLength, 0);
  longest[0] = 'D';
  EXPECT_TRUE(hollink::wire::DecodeDatagram(longest.data(), longest.size(), &d));
  longest.push_back(0);
  EXPECT_FALSE(hollink::wire::DecodeDatagram(longest.data(), longest.size(), &d));
  const Bytes ok = {'D', 0xFE, 0xFF, 2, 0, 9, 8};
  ASSERT_TRUE(hollink::wire::DecodeDatagram(ok.data(), ok.size(), &d));
  EXPECT_EQ(d.to, 0xFFFE);
  EXPECT_EQ(d.from, 2);
  EXPECT_EQ(d.length, 2u);
  EXPECT_EQ(d.data[1], 8);
}

TEST(HollinkKnobs, LossIsSeededAndSparesTheReadyToken) {
  // At a loss of 1 only the exempt form gets through: ten digits and the closing zero, 11 bytes.
  // One letter among the digits, or a length of 10, takes the exemption away.
  const char token[11] = "0000000042";
  const char notToken[11] = "00000000x2";
  hollink::LossDice all;
  all.Reset(1.0f, 7);
  EXPECT_FALSE(all.Lose(token, 11));
  EXPECT_TRUE(all.Lose(notToken, 11));
  EXPECT_TRUE(all.Lose(token, 10));  // not a token: too short

  hollink::LossDice a, b;
  a.Reset(0.3f, 99);
  b.Reset(0.3f, 99);
  int lost = 0;
  for (int i = 0; i < 1000; ++i) {
    const bool la = a.Lose("x", 1);
    EXPECT_EQ(la, b.Lose("x", 1));
    lost += la ? 1 : 0;
  }
  // About 300 of 1000 are expected at 0.3. The bounds lie nearly seven standard deviations away,
  // and the fixed seed repeats the same run.
  EXPECT_GT(lost, 200);
  EXPECT_LT(lost, 400);
}
