/*
 * Fills wire records, encodes them into byte buffers and writes each buffer behind the lead byte
 * that tells the target which decoder to run. Frames of several kinds share a stream, since the
 * target decodes one after another and stops at the first that fails. One record is reused
 * throughout, so fields last until it is reset.
 */
#include "tests/fuzz/hollink_seeds.h"

#include <fstream>
#include <string>
#include <vector>

#include "platform/hollink/wire.h"

namespace {

void Put(const std::filesystem::path& dir, const std::string& name, std::uint8_t lead,
         const std::vector<std::uint8_t>& bytes) {
  std::ofstream f(dir / name, std::ios::binary);
  f.put(static_cast<char>(lead));
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Does not copy the terminator: the destination must have room and already hold a zero after the
// text.
void CopyText(char16_t* to, const char16_t* from) {
  while (*from) *to++ = *from++;
}

}  // namespace

void HollinkSeeds(const std::filesystem::path& dir) {
  using hollink::wire::Kind;
  using hollink::wire::Record;
  std::filesystem::create_directories(dir);
  std::vector<std::uint8_t> stream;
  Record r;
  r.kind = Kind::kEnumRequest;
  hollink::wire::EncodeFrame(r, &stream);
  r.kind = Kind::kJoinRequest;
  r.sessionKey = 0x1234;
  r.datagramPort = 40000;
  CopyText(r.name, u"Rider");
  // The count must match the text below; the target expects a zero at password[3].
  r.passwordChars = 3;
  CopyText(r.password, u"key");
  hollink::wire::EncodeFrame(r, &stream);
  // Resetting drops the name, password and port of the join request before the reply is built.
  r = Record{};
  r.kind = Kind::kJoinAccept;
  r.slot = 2;
  hollink::wire::EncodeFrame(r, &stream);
  r.kind = Kind::kPlayers;
  r.playerCount = 2;
  r.players[1].slot = 2;
  CopyText(r.players[0].name, u"Host");
  CopyText(r.players[1].name, u"Rider");
  hollink::wire::EncodeFrame(r, &stream);
  Put(dir, "join", 0, stream);

  // Emptied so that the second file holds none of the join frames.
  stream.clear();
  r = Record{};
  r.kind = Kind::kEnumReply;
  r.session.dwSize = 164;
  r.session.dwMaxPlayers = 8;
  CopyText(r.session.szName, u"Sunday race");
  hollink::wire::EncodeFrame(r, &stream);
  // Only the kind changes, so this frame is encoded from the same session as the reply.
  r.kind = Kind::kSessionDesc;
  hollink::wire::EncodeFrame(r, &stream);
  r = Record{};
  r.kind = Kind::kChat;
  r.to = hollink::kToAll;
  r.from = 3;
  r.textChars = 5;
  CopyText(r.text, u"hello");
  hollink::wire::EncodeFrame(r, &stream);
  r = Record{};
  r.kind = Kind::kJoinRefuse;
  r.code = hollink::kErrBadPassword;
  hollink::wire::EncodeFrame(r, &stream);
  r.kind = Kind::kBye;
  hollink::wire::EncodeFrame(r, &stream);
  Put(dir, "session-chat", 0, stream);

  std::vector<std::uint8_t> datagram;
  // Ten digits and the terminator make 11 bytes, and sizeof sends them all.
  const char token[11] = "0000000001";
  hollink::wire::EncodeDatagram(hollink::kToHost, 1, token, sizeof(token), &datagram);
  Put(dir, "datagram-token", 1, datagram);
  const std::vector<std::uint8_t> input(17, 0x5A);
  hollink::wire::EncodeDatagram(hollink::kToAll, 0, input.data(), input.size(), &datagram);
  Put(dir, "datagram-input", 1, datagram);
}
