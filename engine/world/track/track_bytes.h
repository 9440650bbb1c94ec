#pragma once
// Reading of the track and grid files: the whole file through a mixer file object, then a
// little-endian cursor whose first failure sticks, so a decoder reads item after item and
// checks once per step whether the bytes held out.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/mixer/whole_file.h"

namespace track_io {

// The message box of a file that opened but cannot be sound: "Corrupt file <file>: <why>".
void ReportCorrupt(const char* caption, const std::string& file, const std::string& why);

class Cursor {
 public:
  Cursor(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  bool Ok() const { return ok_; }
  std::size_t Left() const { return ok_ ? size_ - pos_ : 0; }
  // True when `count` items of `size` bytes are still there (no overflow in the product).
  bool Holds(std::uint64_t count, std::uint64_t size) const {
    return ok_ && (size == 0 || count <= Left() / size);
  }
  // The next `n` bytes, or null (and failed) when fewer are left.
  const std::uint8_t* Take(std::size_t n) {
    if (!ok_ || n > size_ - pos_) {
      ok_ = false;
      return nullptr;
    }
    const std::uint8_t* p = data_ + pos_;
    pos_ += n;
    return p;
  }
  std::uint32_t U32() {
    const std::uint8_t* p = Take(4);
    return p ? Le32(p) : 0;
  }
  float F32() {
    const std::uint32_t u = U32();
    float f;
    std::memcpy(&f, &u, 4);
    return f;
  }

  static std::uint16_t Le16(const std::uint8_t* p) { return std::uint16_t(p[0] | (p[1] << 8)); }
  static std::uint32_t Le32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) | (std::uint32_t(p[1]) << 8) | (std::uint32_t(p[2]) << 16) |
           (std::uint32_t(p[3]) << 24);
  }
  static float LeF32(const std::uint8_t* p) {
    const std::uint32_t u = Le32(p);
    float f;
    std::memcpy(&f, &u, 4);
    return f;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

}  // namespace track_io
