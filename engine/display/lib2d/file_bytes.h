#pragma once
// Whole-file reads through a mixer file object, and a bounds-checked little-endian reader, so
// every size and offset a file states is checked against the bytes that are really there.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/mixer/whole_file.h"

namespace lib2d {

using mixer::ReadWholeFile;

class ByteReader {
 public:
  ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  explicit ByteReader(const std::vector<std::uint8_t>& v) : ByteReader(v.data(), v.size()) {}

  std::size_t Left() const { return size_ - pos_; }
  std::size_t Pos() const { return pos_; }
  bool Has(std::size_t n) const { return n <= Left(); }
  bool Skip(std::size_t n) {
    if (!Has(n)) return false;
    pos_ += n;
    return true;
  }
  bool Seek(std::size_t pos) {
    if (pos > size_) return false;
    pos_ = pos;
    return true;
  }
  const std::uint8_t* Here() const { return data_ + pos_; }
  bool Bytes(void* out, std::size_t n) {
    if (!Has(n)) return false;
    if (n) std::memcpy(out, data_ + pos_, n);
    pos_ += n;
    return true;
  }
  bool U8(std::uint8_t* v) { return Bytes(v, 1); }
  bool U16(std::uint16_t* v) {
    std::uint8_t b[2];
    if (!Bytes(b, 2)) return false;
    *v = std::uint16_t(b[0] | (b[1] << 8));
    return true;
  }
  bool U32(std::uint32_t* v) {
    std::uint8_t b[4];
    if (!Bytes(b, 4)) return false;
    *v = std::uint32_t(b[0]) | (std::uint32_t(b[1]) << 8) | (std::uint32_t(b[2]) << 16) | (std::uint32_t(b[3]) << 24);
    return true;
  }
  bool I32(std::int32_t* v) {
    std::uint32_t u;
    if (!U32(&u)) return false;
    *v = std::int32_t(u);
    return true;
  }
  // `count` little-endian i32 values.
  bool I32s(std::int32_t* out, std::size_t count) {
    if (count > Left() / 4) return false;
    for (std::size_t i = 0; i < count; ++i) I32(&out[i]);
    return true;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// Little-endian writes into a byte vector.
inline void PutU32(std::vector<std::uint8_t>* out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(std::uint8_t(v >> (8 * i)));
}
inline void PutI32s(std::vector<std::uint8_t>* out, const std::int32_t* v, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) PutU32(out, std::uint32_t(v[i]));
}

// Writes `bytes` to `path` (resolved like every game path) with the C library; false when the
// file cannot be created or written.
bool WriteWholeFile(const std::string& path, const std::vector<std::uint8_t>& bytes, bool text = false);

// `name` up to its first '.'.
std::string UpToFirstDot(const std::string& name);
// `name` with its last extension (after the last '.' of the last path component) replaced.
std::string ReplaceLastExtension(const std::string& name, const char* extension);
std::string UpperCase(std::string s);

}  // namespace lib2d
