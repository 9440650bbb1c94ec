/*
 * Turns wire records into bytes and back, with the checks that guard the incoming side.
 * DecodeFrame reads the two-byte length, then passes the body through a Reader to ReadBody, which
 * picks the field reader for the kind. The Reader does no bounds checks while reading, so the code
 * asks Has for the bytes first. EncodeFrame writes the same fields in the same order, so a change
 * to a kind's layout has to be made on both sides. Datagrams have a fixed five-byte header and go
 * through their own pair of functions without a length field.
 */
#include "platform/hollink/wire.h"

#include <cstring>

namespace hollink::wire {

namespace {

// Five 32-bit fields make 20 bytes and the name with its terminator 128, which leaves 16 bytes for
// adwUser. ReadSession, PutSession and this number must change together.
constexpr std::size_t kSessionBytes = 164;
constexpr std::size_t kNameBytes = 2 * kNameChars;
constexpr std::size_t kPlayerBytes = 1 + kNameBytes;

class Reader {
 public:
  Reader(const std::uint8_t* p, std::size_t n) : p_(p), n_(n) {}
  // The subtraction cannot wrap as long as at_ never passes n_, which holds when reads are
  // preceded by a Has for their size.
  bool Has(std::size_t k) const { return n_ - at_ >= k; }
  std::uint8_t U8() { return p_[at_++]; }
  std::uint16_t U16() {
    // The low byte comes first: 0x34, 0x12 gives 0x1234. Building the value from bytes makes it
    // independent of the host's byte order and of alignment.
    const std::uint16_t v = static_cast<std::uint16_t>(p_[at_] | (p_[at_ + 1] << 8));
    at_ += 2;
    return v;
  }
  std::uint32_t U32() {
    // The low half is read in its own statement because C++ does not fix the order in which the
    // two operands of | are evaluated.
    const std::uint32_t lo = U16();
    return lo | (static_cast<std::uint32_t>(U16()) << 16);
  }
  // `chars` wide characters into `out`, which holds one more for the terminator.
  void Wide(char16_t* out, std::size_t chars) {
    for (std::size_t i = 0; i < chars; ++i) out[i] = static_cast<char16_t>(U16());
    out[chars] = 0;
  }
  bool AtEnd() const { return at_ == n_; }

 private:
  const std::uint8_t* p_;
  std::size_t n_;
  std::size_t at_ = 0;
};

void Put8(std::vector<std::uint8_t>* o, std::uint32_t v) { o->push_back(static_cast<std::uint8_t>(v)); }
void Put16(std::vector<std::uint8_t>* o, std::uint32_t v) {
  Put8(o, v & 0xFF);
  Put8(o, (v >> 8) & 0xFF);
}
void Put32(std::vector<std::uint8_t>* o, std::uint32_t v) {
  Put16(o, v & 0xFFFF);
  Put16(o, v >> 16);
}
// Exactly `chars` characters: the text, then zeros.
void PutWide(std::vector<std::uint8_t>* o, const char16_t* text, std::size_t chars) {
  bool ended = false;
  for (std::size_t i = 0; i < chars; ++i) {
    // Nothing behind the terminator is read or sent, so leftovers in a fixed array do not reach
    // the wire. A text that fills all the characters goes out without a terminator.
    if (!ended && text[i] == 0) ended = true;
    Put16(o, ended ? 0 : text[i]);
  }
}

void ReadSession(Reader& r, stRuxelSession* s) {
  s->dwSize = r.U32();
  s->dwFlags = r.U32();
  s->dwSessionKey = r.U32();
  s->dwMaxPlayers = r.U32();
  s->dwCurrentPlayers = r.U32();
  for (auto& w : s->adwUser) w = r.U32();
  r.Wide(s->szName, 63);
  // The two bytes are consumed but their value is dropped, since Wide has already terminated the
  // name itself.
  r.U16();  // the stored terminator's place
}

void PutSession(std::vector<std::uint8_t>* o, const stRuxelSession& s) {
  Put32(o, s.dwSize);
  Put32(o, s.dwFlags);
  Put32(o, s.dwSessionKey);
  Put32(o, s.dwMaxPlayers);
  Put32(o, s.dwCurrentPlayers);
  for (auto w : s.adwUser) Put32(o, w);
  PutWide(o, s.szName, 63);
  Put16(o, 0);
}

bool ReadJoin(Reader& r, Record* out) {
  // The fixed part is 4 + 2 + 32 + 1 = 39 bytes, ending with the password's character count.
  if (!r.Has(4 + 2 + kNameBytes + 1)) return false;
  out->sessionKey = r.U32();
  out->datagramPort = r.U16();
  r.Wide(out->name, kNameChars);
  out->passwordChars = r.U8();
  // The count is compared with the array size before anything is copied. A count of 5 then needs
  // 10 more bytes.
  if (out->passwordChars > kPasswordChars || !r.Has(2u * out->passwordChars)) return false;
  r.Wide(out->password, out->passwordChars);
  return true;
}

bool ReadPlayers(Reader& r, Record* out) {
  if (!r.Has(1)) return false;
  out->playerCount = r.U8();
  // An entry takes 33 bytes, so a count of 3 needs 99. The limit on the count keeps the loop
  // inside players.
  if (out->playerCount > kMaxPlayers || !r.Has(kPlayerBytes * out->playerCount)) return false;
  for (int i = 0; i < out->playerCount; ++i) {
    out->players[i].slot = r.U8();
    r.Wide(out->players[i].name, kNameChars);
    // Slots must be below kMaxPlayers. Slot 0 is accepted here, while a join accept refuses it.
    if (out->players[i].slot >= kMaxPlayers) return false;
  }
  return true;
}

bool ReadChat(Reader& r, Record* out) {
  if (!r.Has(6)) return false;
  out->to = r.U16();
  out->from = r.U16();
  out->textChars = r.U16();
  if (out->textChars > kMaxChatChars || !r.Has(2u * out->textChars)) return false;
  r.Wide(out->text, out->textChars);
  return true;
}

// The body after the kind byte; every byte must be used.
bool ReadBody(Reader& r, Record* out) {
  switch (out->kind) {
    case Kind::kEnumRequest:
    case Kind::kBye:
      break;
    case Kind::kEnumReply:
    case Kind::kSessionDesc:
      if (!r.Has(kSessionBytes)) return false;
      ReadSession(r, &out->session);
      // The size field inside the record must agree with the wire size, which rejects a peer with
      // another session layout.
      if (out->session.dwSize != kSessionBytes || out->session.dwMaxPlayers > kMaxPlayers) return false;
      break;
    case Kind::kJoinRequest:
      if (!ReadJoin(r, out)) return false;
      break;
    case Kind::kJoinAccept:
      if (!r.Has(1)) return false;
      out->slot = r.U8();
      if (out->slot == 0 || out->slot >= kMaxPlayers) return false;
      break;
    case Kind::kJoinRefuse:
      if (!r.Has(4)) return false;
      out->code = r.U32();
      break;
    case Kind::kPlayers:
      if (!ReadPlayers(r, out)) return false;
      break;
    case Kind::kChat:
      if (!ReadChat(r, out)) return false;
      break;
    default:
      return false;
  }
  // Bytes left over make the frame bad, so a body that is too long is refused just like one that
  // is too short.
  return r.AtEnd();
}

}  // namespace

int WideLength(const char16_t* text, int limit) {
  if (!text) return 0;
  // The test runs up to and including `limit`, so a text of exactly `limit` characters is
  // accepted. The buffer must be readable up to its terminator or for limit + 1 characters.
  for (int i = 0; i <= limit; ++i)
    if (text[i] == 0) return i;
  return -1;
}

Decoded DecodeFrame(const std::uint8_t* data, std::size_t size, std::size_t* used, Record* out) {
  // kNeedMore leaves both outputs untouched, so the caller can try again with the same start once
  // more bytes have arrived.
  if (size < kFrameHeader) return Decoded::kNeedMore;
  const std::size_t body = static_cast<std::size_t>(data[0] | (data[1] << 8));
  // An empty body would lack the kind byte. An oversized length is refused at once instead of
  // waiting for bytes that would never be accepted.
  if (body == 0 || body > kMaxFrameBody) return Decoded::kBad;
  if (size - kFrameHeader < body) return Decoded::kNeedMore;
  Reader r(data + kFrameHeader, body);
  *out = Record{};
  out->kind = static_cast<Kind>(r.U8());
  // On kBad `out` may be partly filled and `*used` is not set. As an example of success, the bytes
  // 1, 0, 9 are a kBye with a body of 1 and set `*used` to 3.
  if (!ReadBody(r, out)) return Decoded::kBad;
  *used = kFrameHeader + body;
  return Decoded::kOk;
}

void EncodeFrame(const Record& r, std::vector<std::uint8_t>* out) {
  // The body is built apart because its length has to go out in front of it. The counts in `r`
  // must fit their arrays, since that many entries are read.
  std::vector<std::uint8_t> b;
  Put8(&b, static_cast<std::uint8_t>(r.kind));
  switch (r.kind) {
    case Kind::kEnumReply:
    case Kind::kSessionDesc:
      PutSession(&b, r.session);
      break;
    case Kind::kJoinRequest: {
      Put32(&b, r.sessionKey);
      Put16(&b, r.datagramPort);
      PutWide(&b, r.name, kNameChars);
      Put8(&b, r.passwordChars);
      PutWide(&b, r.password, r.passwordChars);
      break;
    }
    case Kind::kJoinAccept:
      Put8(&b, r.slot);
      break;
    case Kind::kJoinRefuse:
      Put32(&b, r.code);
      break;
    case Kind::kPlayers:
      Put8(&b, r.playerCount);
      for (int i = 0; i < r.playerCount; ++i) {
        Put8(&b, r.players[i].slot);
        PutWide(&b, r.players[i].name, kNameChars);
      }
      break;
    case Kind::kChat:
      Put16(&b, r.to);
      Put16(&b, r.from);
      Put16(&b, r.textChars);
      PutWide(&b, r.text, r.textChars);
      break;
    // Kinds without fields end up here and send only the kind byte.
    default:
      break;
  }
  Put16(out, static_cast<std::uint32_t>(b.size()));
  out->insert(out->end(), b.begin(), b.end());
}

bool DecodeDatagram(const std::uint8_t* data, std::size_t size, Datagram* out) {
  if (size < kDatagramHeader || data[0] != 'D') return false;
  // The header size was checked above, so this subtraction cannot wrap. A datagram with no data
  // bytes is accepted with length 0.
  if (size - kDatagramHeader > static_cast<std::size_t>(kMaxDataLength)) return false;
  out->to = static_cast<std::uint16_t>(data[1] | (data[2] << 8));
  out->from = static_cast<std::uint16_t>(data[3] | (data[4] << 8));
  // This points into the caller's buffer, so the Datagram is valid only as long as that buffer is.
  out->data = data + kDatagramHeader;
  out->length = size - kDatagramHeader;
  return true;
}

void EncodeDatagram(std::uint16_t to, std::uint16_t from, const void* data, std::size_t length,
                    std::vector<std::uint8_t>* out) {
  // Unlike EncodeFrame, which appends, this replaces the contents of `out`. For that reason `data`
  // must not point into `out`.
  out->clear();
  Put8(out, 'D');
  Put16(out, to);
  Put16(out, from);
  const auto* p = static_cast<const std::uint8_t*>(data);
  out->insert(out->end(), p, p + length);
}

}  // namespace hollink::wire
