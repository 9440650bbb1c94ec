#pragma once
// Bit readers and the run-level code table shared by the transform codecs.
#include <cstddef>
#include <cstdint>

#include "platform/win32/win32_types.h"

// Reads least significant bit first; past the end it reads zeros.
class LsbBits {
 public:
  LsbBits(const BYTE* p, size_t n) : p_(p), n_(n) {}
  std::uint32_t Peek(int k) const {
    std::uint32_t v = 0;
    for (int i = 0; i < k; ++i) {
      size_t b = pos_ + i;
      if (b / 8 < n_ && ((p_[b / 8] >> (b % 8)) & 1)) v |= 1u << i;
    }
    return v;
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
  std::uint32_t Peek(int k) const {
    std::uint32_t v = 0;
    for (int i = 0; i < k; ++i) v = (v << 1) | Bit(pos_ + i);
    return v;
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
  std::uint32_t Bit(size_t b) const {
    const size_t wbits = static_cast<size_t>(wb_) * 8;
    size_t word = b / wbits, in = b % wbits;
    size_t byte = word * wb_ + (wbits - 1 - in) / 8;
    if (byte >= n_) return 0;
    return (p_[byte] >> ((wbits - 1 - in) % 8)) & 1;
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
