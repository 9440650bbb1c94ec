#pragma once
// Bit readers and the run-level code table shared by the transform codecs.
#include <cstddef>
#include <cstdint>

#include "platform/win32/win32_types.h"

// Reads least significant bit first; past the end it reads zeros.
class LsbBits {
 public:
  LsbBits(const BYTE* p, size_t n) : p_(p), n_(n) {}
  // k <= 32 bits.
  std::uint32_t Peek(int k) const {
    if (k <= 0) return 0;
    const size_t byte = pos_ / 8;
    std::uint64_t v = 0;
    if (byte + 8 <= n_) {
      for (int i = 7; i >= 0; --i) v = (v << 8) | p_[byte + i];
    } else {
      for (int i = 7; i >= 0; --i) v = (v << 8) | (byte + i < n_ ? p_[byte + i] : 0);
    }
    v >>= pos_ % 8;
    return static_cast<std::uint32_t>(k >= 32 ? v : v & ((std::uint64_t{1} << k) - 1));
  }
  void Skip(int k) { pos_ += k; }
  std::uint32_t Get(int k) {
    std::uint32_t v = Peek(k);
    Skip(k);
    return v;
  }
  bool Past() const { return pos_ / 8 >= n_; }

 private:
  const BYTE* p_;
  size_t n_;
  size_t pos_ = 0;
};

// Reads most significant bit first from little-endian words of `word_bytes` (2 or 4).
class MsbBits {
 public:
  MsbBits(const BYTE* p, size_t n, int word_bytes) : p_(p), n_(n), wb_(word_bytes) {}
  // k <= 32 bits: the words that hold them, most significant first, in one 64-bit window.
  std::uint32_t Peek(int k) const {
    if (k <= 0) return 0;
    const size_t wbits = static_cast<size_t>(wb_) * 8;
    const size_t word = pos_ / wbits;
    const int words = wb_ == 2 ? 4 : 2;
    std::uint64_t v = 0;
    for (int i = 0; i < words; ++i) v = (v << wbits) | Word(word + i);
    v <<= pos_ % wbits;
    return static_cast<std::uint32_t>(v >> (64 - k));
  }
  void Skip(int k) { pos_ += k; }
  std::uint32_t Get(int k) {
    std::uint32_t v = Peek(k);
    Skip(k);
    return v;
  }
  std::int32_t Signed(int k) {
    std::uint32_t v = Get(k);
    return static_cast<std::int32_t>(v << (32 - k)) >> (32 - k);
  }
  bool Past() const { return pos_ / 8 >= n_ + 4; }

 private:
  // Word `i` of the stream; bytes past the end read as zeros.
  std::uint64_t Word(size_t i) const {
    const size_t at = i * static_cast<size_t>(wb_);
    std::uint64_t v = 0;
    if (at + static_cast<size_t>(wb_) <= n_) {
      for (int b = wb_ - 1; b >= 0; --b) v = (v << 8) | p_[at + b];
    } else {
      for (int b = wb_ - 1; b >= 0; --b) v = (v << 8) | (at + b < n_ ? p_[at + b] : 0);
    }
    return v;
  }
  const BYTE* p_;
  size_t n_;
  int wb_;
  size_t pos_ = 0;
};

// Decoded run-level code: the code's length without its sign bit.
struct RunLevel {
  std::uint8_t len;  // 0: no such code
  std::uint8_t run;
  std::uint8_t level;
  std::uint8_t kind;  // 0 run-level, 1 end of block, 2 escape
};

// Table for the coefficients after the first, looked up by the next 16 bits.
const RunLevel& LookUpRunLevel(std::uint32_t next16);

// Block position of each coefficient in coding order.
extern const std::uint8_t kTransposedZigzag[64];

// A coded value times its quantiser, wrapped to 32 bits as the original arithmetic did: a damaged
// stream's levels and quantisers can overflow the product, which then gives bad pixels, not
// undefined behaviour.
inline std::int32_t Dequantise(std::int32_t value, std::int32_t q) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(value) * static_cast<std::uint32_t>(q));
}

// Reads the run-level coded coefficients after the first of one block into `coef`, dequantised
// by `q` and placed in transposed zigzag order, up to the end-of-block code. `escape_level`
// reads the level of an escape code (its six run bits already read). Returns -1 when the stream
// is damaged, else 1 when any coefficient was coded and 0 when none was.
template <typename EscapeLevel>
int ReadAcCoefficients(MsbBits& b, const std::int32_t* q, std::int32_t* coef, EscapeLevel escape_level) {
  int coded = 0;
  int pos = 0;
  for (;;) {
    const RunLevel& rl = LookUpRunLevel(b.Peek(16));
    if (rl.len == 0) return -1;
    b.Skip(rl.len);
    if (rl.kind == 1) return coded;
    int run, level;
    if (rl.kind == 2) {
      run = static_cast<int>(b.Get(6));
      level = escape_level(b);
    } else {
      run = rl.run;
      level = b.Get(1) ? -rl.level : rl.level;
    }
    pos += run + 1;
    if (pos > 63) return -1;
    const int z = kTransposedZigzag[pos];
    coef[z] = Dequantise(level, q[z]);
    coded = 1;
    if (b.Past()) return -1;
  }
}

struct RunLevelCode {
  const char* bits;
  int run, level;
};
// The run-level codes themselves (without sign), for tests and writers.
extern const RunLevelCode kRunLevelCodes[];
extern const int kRunLevelCodeCount;

// DC size codes: luma and chroma. Returns the size, or -1 when no code matches.
int DcSize(MsbBits& b, bool chroma);
extern const char* const kDcLumaCodes[9];
extern const char* const kDcChromaCodes[9];
